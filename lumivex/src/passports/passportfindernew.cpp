// Image::CPassportFinderNew: the working image, the fold candidates and the edge curves.
#include "passports/passportfindernew.h"

#include <cmath>

#include "Image/imageinfo.h"
#include "Image/stretchparams.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "edges/curvesmerger.h"
#include "edges/imagecurve.h"
#include "imagemodel/region/regionimpl.h"
#include "lines/linefindernew.h"
#include "passports/passportworkingimage.h"
#include "transforms/converters/identicalconverter.h"

namespace Image {

namespace {

// Line finder values of the edge search: a tight suppression and only clear seeds.
constexpr int32_t EdgeSuppressionRadius = 1;
constexpr uint8_t EdgeMinSeedStrength = 5;

// The line finder reads a 3 x 3 neighbourhood around each pixel; on anything smaller there are no
// lines to find, and a photograph of a few pixels is a valid image that simply holds no passport.
bool CanHoldLines(const Vtrl::CRect& rect)
{
    return rect.Width() >= 3 && rect.Height() >= 3;
}

void RunLineFinder(const CLineFinderNewValues& values, const Vtrl::CPtr<IImage>& image, int32_t direction,
                   const Vtrl::CPtr<IRegion>& region, Vtrl::CObjectArray<IImageCurve>& lines)
{
    // Built afresh for each run, so the values and lines of one search cannot carry over into the
    // next.
    CLineFinderNew finder;
    finder.SetValues(values);
    finder.Find(image, direction, region);
    finder.GetLines(lines);
}

} // namespace

Vtrl::CPtr<IImage> CPassportFinderNew::PrepareWorkingImage(const Vtrl::CPtr<IImage>& image, int32_t workingSize,
                                                           const Vtrl::CPtr<ICompoundCoordinatesConverter>& converter)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_RGB);
    Vtrl::CheckInternal(!converter.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(width >= 1 && height >= 1);
    // The pixel count in 64 bits: for the library's sides (up to 32512) the int32 product, and no
    // overflow for a host's image that reports larger ones.
    const double scale = workingSize / std::sqrt(static_cast<double>(int64_t{width} * height));
    // A 4000 x 3000 photo has a scale of 500 / 3464.1 = 0.144 at the default working size and
    // shrinks to about 577 x 433. A 400 x 300 one has 1.44 and keeps its size, as does a scale of
    // exactly 1.
    Vtrl::CPtr<IImage> reduced = image;
    if (scale < 1) {
        reduced = StretchImage(image, scale, SM_Area, converter);
    } else {
        converter->Append(Vtrl::CPtr<ICoordinatesConverter>(new CIdenticalCoordinatesConverter({width, height})).Get());
    }
    // Both filters come after the reduction, so they handle about workingSize squared pixels at
    // most, however large the photo is.
    const Vtrl::CPtr<IImage> even = RunShadowsHighlightsTransformer(
        reduced, Vtrl::CreateObject<IShadowsHighlightsParams>(ShadowsHighlightsParamsName));
    return ComputeHighPassImage(even);
}

Vtrl::CPtr<ICompoundCoordinatesConverter> CPassportFinderNew::BeginSearch(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<ICompoundCoordinatesConverter> converter =
        Vtrl::CreateObject<ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    // The member is replaced only once the preparation has succeeded; if it throws, the previous
    // working image and rectangle stay in place.
    SetWorkingImage(PrepareWorkingImage(image, m_workingSize, converter));
    return converter;
}

void CPassportFinderNew::SetWorkingImage(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // Image and rectangle change together, because the searches take their pixels from one and
    // their bounds from the other.
    m_workingImage = image;
    m_workingRect = Vtrl::CRect(0, 0, info->GetWidth(), info->GetHeight());
}

Vtrl::CRect CPassportFinderNew::FoldBand(const Vtrl::CRect& rect, double margin, bool vertical)
{
    // With a margin of 0.3, a width of 500 loses 150 at either side, leaving columns 150 to 350 at
    // full height. Rounding can use up a tiny side: a width of 2 loses round(0.6) = 1 at either
    // side and nothing is left, which the caller has to test for.
    Vtrl::CRect band = rect;
    if (vertical) {
        const auto inset = static_cast<int32_t>(std::lround(rect.Width() * margin));
        band.left += inset;
        band.right -= inset;
    } else {
        const auto inset = static_cast<int32_t>(std::lround(rect.Height() * margin));
        band.top += inset;
        band.bottom -= inset;
    }
    return band;
}

void CPassportFinderNew::KeepLongestFoldLines(Vtrl::CObjectArray<IImageCurve>& vertical,
                                              Vtrl::CObjectArray<IImageCurve>& horizontal, int32_t count)
{
    // i and j count the lines taken from the front of each list, so cutting the lists to these
    // sizes at the end keeps the longest ones without moving any. With point counts 90, 40
    // (vertical) and 70, 40 (horizontal) and a count of 3, the merge takes 90, then 70, then the
    // horizontal 40, leaving one vertical and two horizontal lines. It stops early when both lists
    // run out, and a count of zero or less empties both.
    int32_t i = 0;
    int32_t j = 0;
    while (i + j < count) {
        const bool verticalLeft = i < vertical.GetSize();
        const bool horizontalLeft = j < horizontal.GetSize();
        if (!verticalLeft && !horizontalLeft) {
            break;
        }
        if (verticalLeft && (!horizontalLeft || vertical[i]->GetPointsCount() > horizontal[j]->GetPointsCount())) {
            ++i;
        } else {
            ++j;
        }
    }
    vertical.SetSize(i);
    horizontal.SetSize(j);
}

void CPassportFinderNew::OrientFoldLines(Vtrl::CObjectArray<IImageCurve>& lines, bool vertical)
{
    for (int32_t k = 0; k < lines.GetSize(); ++k) {
        const CImageCurvePoint first = lines[k]->GetFirstPoint();
        const CImageCurvePoint last = lines[k]->GetLastPoint();
        // A line whose ends share the compared coordinate stays as it is. The direction matters
        // because the side test of the spread search changes sign when a line is reversed.
        if (vertical ? first.Y > last.Y : first.X > last.X) {
            lines[k] = lines[k]->CreateReversed();
        }
    }
}

void CPassportFinderNew::FindFoldLinesInBand(const Vtrl::CPtr<IImage>& feature, bool vertical,
                                             Vtrl::CObjectArray<IImageCurve>& out) const
{
    Vtrl::CheckInternal(!feature.IsNull());
    Vtrl::CheckInternal(out.IsEmpty());
    const Vtrl::CRect band = FoldBand(m_workingRect, m_bandMargin, vertical);
    // The 3 x 3 test is made on the whole working rectangle, not on the band: a working image 5
    // pixels wide has a band of one column at the default margin, and that is still searched.
    if (!CanHoldLines(m_workingRect) || band.IsEmpty()) {
        return;
    }
    const Vtrl::CPtr<IRegion> region(new CRegionImpl());
    region->SetRect(band);
    CLineFinderNewValues values;
    values.HistogramBinCount = m_foldDirectionBins;
    // Direction 0 asks for vertical lines and 1 for horizontal ones; the edge search passes 2 and
    // parts the two directions itself.
    RunLineFinder(values, feature, vertical ? 0 : 1, region, out);
    OrientFoldLines(out, vertical);
}

void CPassportFinderNew::FindVerticalFoldLines(const Vtrl::CPtr<IImage>& feature,
                                               Vtrl::CObjectArray<IImageCurve>& out) const
{
    FindFoldLinesInBand(feature, true, out);
}

void CPassportFinderNew::FindHorizontalFoldLines(const Vtrl::CPtr<IImage>& feature,
                                                 Vtrl::CObjectArray<IImageCurve>& out) const
{
    FindFoldLinesInBand(feature, false, out);
}

void CPassportFinderNew::FindFoldLines(Vtrl::CObjectArray<IImageCurve>& vertical,
                                       Vtrl::CObjectArray<IImageCurve>& horizontal, int32_t count) const
{
    Vtrl::CheckInternal(!m_workingImage.IsNull());
    Vtrl::CheckInternal(vertical.IsEmpty() && horizontal.IsEmpty());
    // Computed once and shared by both direction searches.
    const Vtrl::CPtr<IImage> feature = ComputeRedDominanceImage(m_workingImage);
    FindHorizontalFoldLines(feature, horizontal);
    FindVerticalFoldLines(feature, vertical);
    // KeepLongestFoldLines compares only the fronts of the lists, so both must be sorted by then;
    // otherwise a long line behind a short one could be cut off.
    SortImageCurvesByPointCount(vertical);
    SortImageCurvesByPointCount(horizontal);
    KeepLongestFoldLines(vertical, horizontal, count);
}

void CPassportFinderNew::FindEdgeLines(Vtrl::CObjectArray<IImageCurve>& vertical,
                                       Vtrl::CObjectArray<IImageCurve>& horizontal) const
{
    Vtrl::CheckInternal(!m_workingImage.IsNull());
    Vtrl::CheckInternal(vertical.IsEmpty() && horizontal.IsEmpty());
    if (!CanHoldLines(m_workingRect)) {
        return;
    }
    CLineFinderNewValues values;
    values.SuppressionRadius = EdgeSuppressionRadius;
    values.MinSeedStrength = EdgeMinSeedStrength;
    Vtrl::CObjectArray<IImageCurve> lines;
    RunLineFinder(values, m_workingImage, 2, nullptr, lines);
    // Parted before merging, so that the merger is never offered a vertical curve to join with a
    // horizontal one.
    Vtrl::CObjectArray<IImageCurve> verticalLines;
    Vtrl::CObjectArray<IImageCurve> horizontalLines;
    for (int32_t k = 0; k < lines.GetSize(); ++k) {
        (lines[k]->IsHorizontal() ? horizontalLines : verticalLines).Add(lines[k]);
    }
    const Vtrl::CPtr<ICurvesMergerParams> params(new CCurvesMergerParams());
    params->SetExtraFlag(true);
    const Vtrl::CSize size(m_workingRect.Width(), m_workingRect.Height());
    CCurvesMerger merger;
    merger.Merge(horizontalLines, params, size, horizontal);
    merger.Merge(verticalLines, params, size, vertical);
}

} // namespace Image
