// Image::CImageServices: the doors to the analysers of other subsystems (GetImageBackgroundColor, FindSkewAngles,
// DetectBarcodeOrientation).
//
// The background colour of an image is the rounded mean of the largest cluster of a gray histogram
// of sampled rows. A region given with it may reach past the
// image (image modifications hand over such areas): it is cut to the image first, so that no row or
// run outside the image is ever read.
#include "services/imageservices.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Image/imagereaders.h"
#include "Image/region.h"
#include "Image/transformfunctions.h"
#include "quality/simplehistogramclustersfinder.h"
#include "skew/barcodeorientationdetector.h"
#include "skew/skewangles.h"
#include "skew/skewdetection.h"
#include "toolset/bwimageoperations.h"

namespace Image {

namespace {

// Rows of a tall page sampled for its background: the least sample height, and how many bands.
constexpr int64_t MinSampleRows = 300;
constexpr int64_t SampleBandCount = 11;
constexpr double SkewAnglePrecision = 1e-8;

using CGrayHistogram = std::array<int64_t, 256>;

struct CBand {
    int32_t Begin;
    int32_t End;
};

constexpr CColorDescription WhiteRecord{255, 255, 255, 0, 1, 0x00FFFFFF};
constexpr CColorDescription BlackRecord{0, 0, 0, 255, 0, 0};

CColorDescription GrayRecord(int32_t darkness)
{
    const auto level = static_cast<uint8_t>(255 - darkness);
    return CColorDescription{level,
                             level,
                             level,
                             static_cast<uint8_t>(darkness),
                             darkness < 127 ? 1 : 0,
                             static_cast<int32_t>(level) * 0x010101};
}

// The rows top..bottom to sample: all of them, or (mode 0 on a tall range) eleven bands spread
// over the range, the last one reaching its bottom.
std::vector<CBand> SampleBands(int32_t top, int32_t bottom, int32_t mode, int32_t verticalDpi)
{
    const int64_t height = int64_t{bottom} - top;
    if (mode != 0) {
        return {CBand{top, bottom}};
    }
    // The resolution comes from a file: 3 x a huge value must not wrap.
    const int64_t sample =
        verticalDpi != 0 ? std::max<int64_t>(MinSampleRows, std::llround(3.0 * verticalDpi)) : MinSampleRows;
    const int64_t m = std::max(height / 10, sample);
    if (m >= height) {
        return {CBand{top, bottom}};
    }
    const int64_t rows = m / SampleBandCount;
    const int64_t step = (height - rows) / (SampleBandCount - 1);
    std::vector<CBand> bands;
    for (int64_t k = 0; k < SampleBandCount; ++k) {
        const int64_t begin = top + k * step;
        const int64_t end = k == SampleBandCount - 1 ? bottom : begin + rows;
        Vtrl::CheckInternal(begin >= top && begin <= end && end <= bottom);
        bands.push_back(CBand{static_cast<int32_t>(begin), static_cast<int32_t>(end)});
    }
    return bands;
}

void AddToHistogram(CGrayHistogram& histogram, const CGrayColor* pixels, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        ++histogram[pixels[i]];
    }
}

CGrayHistogram HistogramOfBands(const Vtrl::CPtr<IImage>& gray, const std::vector<CBand>& bands, const IRegion* region)
{
    CGrayHistogram histogram{};
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gray);
    for (const CBand& band : bands) {
        for (int32_t y = band.Begin; y < band.End; ++y) {
            const CGrayColor* line = reader->LockLine(y);
            if (region == nullptr) {
                AddToHistogram(histogram, line, gray->GetImageInfo()->GetWidth());
            } else {
                for (const CRleStroke* run = region->GetRleLine(y); !IsRleTerminator(*run); ++run) {
                    AddToHistogram(histogram, line + run->Start, run->End - run->Start);
                }
            }
            reader->UnlockLine(y);
        }
    }
    return histogram;
}

} // namespace

CColorDescription CImageServices::GetImageBackgroundColor(const Vtrl::CPtr<IImage>& image, int32_t mode,
                                                          const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CRect imageRect(0, 0, info->GetWidth(), info->GetHeight());
    Vtrl::CPtr<IRegion> clipped;
    if (!region.IsNull()) {
        clipped = region->Duplicate();
        clipped->IntersectRect(imageRect);
    }
    const TImageColorType type = image->GetColorType();
    if (type == ICT_RLE) {
        const bool white = clipped.IsNull() ? IsMostlyWhite(image) : IsMostlyWhiteInRegion(image, clipped);
        return white ? WhiteRecord : BlackRecord;
    }
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    const Vtrl::CPtr<IImage> gray = ConvertColorityToGray(image);
    const Vtrl::CRect range = clipped.IsNull() ? imageRect : clipped->GetBoundingRect();
    const std::vector<CBand> bands = SampleBands(range.top, range.bottom, mode, info->GetVerticalResolution());
    const CGrayHistogram histogram = HistogramOfBands(gray, bands, clipped.Get());

    CSimpleHistogramClustersFinder finder(histogram);
    std::vector<CSimpleHistogramCluster> clusters;
    std::vector<int64_t> smoothed;
    finder.FindClusters(clusters, smoothed);
    Vtrl::CheckInternal(!clusters.empty());
    const CSimpleHistogramCluster* largest = &clusters[0];
    for (const CSimpleHistogramCluster& cluster : clusters) {
        if (cluster.Count > largest->Count) {
            largest = &cluster;
        }
    }
    const int64_t level = largest->GetMean();
    Vtrl::CheckInternal(level < 256);
    return GrayRecord(static_cast<int32_t>(level));
}

Vtrl::CPtr<ISkewAngles> CImageServices::FindSkewAngles(const Vtrl::CPtr<IImage>& image,
                                                       const Vtrl::CPtr<IImage>& secondImage, uint32_t flags)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CArray<double> found;
    const double main = FindSkewAnglesCore(image, secondImage, flags, found);
    Vtrl::CArray<Vtrl::rational> angles;
    for (int i = 0; i < found.GetSize(); ++i) {
        angles.Add(Vtrl::rational(found[i], SkewAnglePrecision));
    }
    const Vtrl::CPtr<CSkewAngles> result(new CSkewAngles);
    result->SetAngles(angles, Vtrl::rational(main, SkewAnglePrecision));
    result->SetAttributes(0, static_cast<int32_t>(flags & SkewRequestBits));
    return Vtrl::CPtr<ISkewAngles>(result.Get());
}

int32_t CImageServices::DetectBarcodeOrientation(const Vtrl::CPtr<IImage>& image)
{
    CBarcodeOrientationDetector detector;
    return detector.Detect(image);
}

} // namespace Image
