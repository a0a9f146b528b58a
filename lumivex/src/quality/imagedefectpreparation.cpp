// The defect analyser's preparation.
#include "quality/imagedefectpreparation.h"

#include <algorithm>
#include <cmath>

#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "filters/substractimages.h"
#include "quality/imagenoisestatisticscollectorimpl.h"
#include "quality/imagesketchprocessor.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

// Turns a gray working image into a noise level, a cleaned edge image and edge statistics for the
// defect detectors. Prepare stores the working image, measures noise on its half-size copy and
// passes the sketch found there to PickMaskedEdges, which confines the full working-size edges to
// the neighbourhood of that sketch. The steps share the object's public fields, so WorkingImage
// must be set before PickMaskedEdges, and CellStatistics must be filled before FindFullestCell.
constexpr double PreparationEpsilon = 2.220446049250313e-16;
// Applied at the sketch's own scale, before stretching, so in the working image the widening is
// about twice as broad.
constexpr int32_t SketchMaskWidening = 6;
// Counted in pixels of the stretched mask, not of the sketch.
constexpr int32_t SketchMaskMargin = 32;
constexpr int32_t EdgeGarbageSize = 2;
constexpr int32_t EdgeCellSize = 64;
// Cells with more samples than this make the edge statistics.
constexpr int64_t WellFilledCellSamples = 16;

} // namespace

// Callers here pass the larger sigma first, so a spot darker than its surroundings comes out above
// 128 and a brighter one below; contours are where the result crosses 128.
Vtrl::CPtr<IImage> MakeDifferenceOfGaussians(const Vtrl::CPtr<IImage>& image, double sigma1, double sigma2)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImage> a = GaussSmoothImageInteger(image, sigma1);
    const Vtrl::CPtr<IImage> b = GaussSmoothImageInteger(image, sigma2);
    return GetImageServices()->CreateCachedGrayImage(image->GetImageInfo(), new CSubstractImagesForGrayImpl(a, b));
}

Vtrl::CPtr<IImage> MakeSketchMask(const Vtrl::CPtr<IImage>& sketch, const Vtrl::CPtr<IImageInfo>& information)
{
    Vtrl::CheckInternal(!information.IsNull());
    const Vtrl::CPtr<IImage> result = GetImageServices()->CreateMemoryRLEImage(information);
    const int32_t width = information->GetWidth();
    const int32_t height = information->GetHeight();
    // Nearest neighbour creates no intermediate grays, so the stretched mask remains black and
    // white and can be read as strokes.
    const Vtrl::CPtr<IImage> stretched = StretchImageToSize(
        ApplyMorphologicalFilter(sketch, SketchMaskWidening), Vtrl::CSize{width, height},
        information->GetHorizontalResolution(), information->GetVerticalResolution(), SM_NearestNeighbour);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(stretched);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateBWWriter(result);
    // Columns 32..width - 33 of rows 33..height - 33.
    const int32_t left = SketchMaskMargin;
    // Stroke ends are exclusive: at width 200 this is 168 and column 167 is the last kept. At
    // width 64 or less no stroke survives the clipping.
    const int32_t right = width - SketchMaskMargin;
    for (int32_t y = 0; y < height; ++y) {
        CRleStroke* const room = writer->BeginLine(y);
        CRleStroke* out = room;
        if (y > SketchMaskMargin && y < height - SketchMaskMargin) {
            CLockedBWRow row(*reader, y);
            for (const CRleStroke* s = row.Get(); !IsRleTerminator(*s); ++s) {
                // A stroke 20..40 is cut to 32..40; a stroke 10..30 becomes 32..30 and is dropped
                // by the test below.
                const int32_t start = std::max<int32_t>(s->Start, left);
                const int32_t end = std::min<int32_t>(s->End, right);
                if (start < end) {
                    *out++ = CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(end)};
                }
            }
        }
        *out++ = RleTerminator;
        // Rows in the margin are written too, holding just the terminator, so every line of the
        // result is defined.
        writer->EndLine(y, out);
        writer->UnlockLine(y);
    }
    return result;
}

Vtrl::CPtr<IImage> RemoveEdgeGarbage(const Vtrl::CPtr<IImage>& image)
{
    return RemoveGarbage(image, nullptr, EdgeGarbageSize);
}

// A noise level of 2 gives 7.4, hence 8; 0.5 gives 2, raised to 4; 100 gives 370, lowered to 254.
int32_t ComputeEdgeThreshold(double noiseLevel)
{
    // The edge picker takes 1..254; a noise level above 254 / 3.7 would ask for more.
    const double threshold = std::clamp(std::ceil(noiseLevel * 3.7), 4.0, 254.0);
    // std::clamp hands a NaN back unchanged, and converting it to an integer would be undefined,
    // so it takes the strictest threshold.
    return std::isnan(threshold) ? 254 : static_cast<int32_t>(threshold);
}

// NoiseMaskSize is not reset here, so preparing the same object again starts from the size the
// previous run left.
void CImageDefectPreparation::Prepare(const Vtrl::CPtr<IImage>& workingImage)
{
    Vtrl::CheckInternal(!workingImage.IsNull() && workingImage->GetColorType() == ICT_Gray);
    WorkingImage = workingImage;
    const Vtrl::CPtr<IImage> sketch = MeasureNoise(DownscaleTwiceWithSmoothing(workingImage));
    PickMaskedEdges(sketch, NoiseLevel);
}

Vtrl::CPtr<IImage> CImageDefectPreparation::MeasureNoise(const Vtrl::CPtr<IImage>& halfImage)
{
    const CImageSketchProcessor sketcher(MakeDifferenceOfGaussians(halfImage, 3.5, 1.9));
    const Vtrl::CPtr<IImage> sketch = sketcher.GetSketchImage();
    NoiseLevel = EstimateNoiseLevel(halfImage, sketch, NoiseMaskSize);
    return sketch;
}

void CImageDefectPreparation::PickMaskedEdges(const Vtrl::CPtr<IImage>& sketch, double noiseLevel)
{
    Vtrl::CheckInternal(!WorkingImage.IsNull());
    NoiseLevel = noiseLevel;
    EdgeSource = MakeDifferenceOfGaussians(WorkingImage, 2.0, 1.0);
    CImageEdgePicker picker;
    const Vtrl::CPtr<IImage> edges = picker.PickEdges(
        EdgeSource, CImageEdgePickerParams(ComputeEdgeThreshold(noiseLevel), 1, EdgeCellSize), CellStatistics);
    // The cell statistics were gathered before this masking, so they also count edges that the
    // mask removes from EdgeImage.
    const Vtrl::CPtr<IImage> masked =
        IntersectBWImages(*GetImageServices(), edges, MakeSketchMask(sketch, WorkingImage->GetImageInfo()));
    // Specks go last, so that fragments cut off by the mask are removed as well.
    EdgeImage = RemoveEdgeGarbage(masked);
    // Starts afresh, since Merge would otherwise add to the samples of an earlier call.
    EdgeStatistics = CSignalAccumulator();
    for (int32_t i = 0; i < CellStatistics.Cells.GetSize(); ++i) {
        // A cell with 16 samples is left out, one with 17 is merged.
        if (CellStatistics.Cells[i].Count > WellFilledCellSamples) {
            EdgeStatistics.Merge(CellStatistics.Cells[i]);
        }
    }
    const double mean = EdgeStatistics.Count == 0 ? 0.0 : EdgeStatistics.GetMean();
    // The epsilon keeps a noise level of 0 from dividing by zero; the ratio is then huge, or 0
    // when no cell was well filled. At ordinary levels it has no visible effect: mean 20 over
    // noise 2 gives 10.
    ContrastToNoiseRatio = mean / (noiseLevel + PreparationEpsilon);
}

CSignalAccumulator CImageDefectPreparation::FindFullestCell() const
{
    Vtrl::CheckInternal(CellStatistics.Rows >= 1 && CellStatistics.Columns >= 1 && CellStatistics.Cells.GetSize() >= 1);
    int32_t best = 0;
    int64_t bestCount = 0;
    for (int32_t i = 0; i < CellStatistics.Cells.GetSize(); ++i) {
        // The strict comparison keeps the first of equal cells: counts 5, 9, 9 select index 1.
        if (CellStatistics.Cells[i].Count > bestCount) {
            bestCount = CellStatistics.Cells[i].Count;
            best = i;
        }
    }
    return CellStatistics.Cells[best];
}

} // namespace Image
