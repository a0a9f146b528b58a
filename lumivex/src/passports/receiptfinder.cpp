// Image::CReceiptFinder and its parameters: the working image, the two line searches with the
// text kept out, the side curves and their text test, the estimator's choice and the polygon.
#include "passports/receiptfinder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Image/coordinatesconverterscreator.h"
#include "Image/curvesmerger.h"
#include "Image/imageinfo.h"
#include "Image/region.h"
#include "Image/sheetcropestimator.h"
#include "Image/stretchparams.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/sort.h"
#include "edges/croplineextrapolator.h"
#include "edges/sheettopolygonconverter.h"
#include "lines/imagelevel.h"
#include "lines/segmenthistogramchecker.h"
#include "toolset/linegeometry.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

// The registrations tie both classes to their names; the parameters carry the archive flag, as
// they are the class with a Serialize.
const Vtrl::CClassRegistration<CReceiptFinder, IReceiptFinder> g_finderRegistration(ReceiptFinderClassName);
const Vtrl::CClassRegistration<CReceiptFinderParams, IReceiptFinderParams>
    g_paramsRegistration(ReceiptFinderParamsClassName, Vtrl::CF_Archive);

// Codes of "Image.GrayMorphologyParams": the opening (dark details narrower than the element go),
// with an element across the rows (for vertical edges) or along them (for horizontal ones).
constexpr int32_t OpeningOperation = 4;
constexpr int32_t ElementAcrossRows = 2;
constexpr int32_t ElementAlongRows = 1;
// The largest element the gray morphology takes ("Image.GrayMorphologyParams" refuses more).
constexpr int32_t MaxMorphologySize = 200;
// The largest cover half-width: the cover of a line is a region inflated by it, and a host's
// value must not size one unchecked.
constexpr int32_t MaxSurroundingWidth = 1024;
// The line finder's gradient needs this many pixels each way.
constexpr int32_t MinLineSearchSide = 3;
// A side curve is at least this share of the working image across its axis.
constexpr double MinSideLengthShare = 0.2;
// Compared with IImageCurve::GetAverageWeight in FilterSideCurves; a curve at exactly this weight
// is kept.
constexpr double MinSideAverageWeight = 1.0;
// The merger's least merged length, as a share of the image side.
constexpr double MergedMinLengthRatio = 0.15;
constexpr double ExtensionTolerance = 2.0;
// Other-text rectangles lose this much on the left and on the right, and go when narrower than
// the least width afterwards.
constexpr int64_t OtherTextNarrowing = 2;
constexpr int64_t OtherTextMinWidth = 6;

// The archived values, in archive order; `visit` is called with each field.
template <class Values, class Visit> void VisitArchivedFields(Values& v, const Visit& visit)
{
    // One list serves both storing and loading, so the two cannot drift apart. Moving, adding or
    // removing a line changes the archive layout, and archives already written as version 0 would
    // then be read into the wrong fields.
    visit(v.MorphologySize);
    visit(v.ProcessingSize);
    visit(v.MinSegmentStrength);
    visit(v.MinSegmentAverageWeight);
    visit(v.MinSearchDistance);
    visit(v.SearchDistanceFactor);
    visit(v.LevelRadius);
    visit(v.GradientThreshold);
    visit(v.DominantDirectionPercent);
    visit(v.SurroundingWidth);
    visit(v.DirectionBins);
    visit(v.SuppressionRadius);
    visit(v.SheetEstimatorSetting);
}

int32_t SaturateToInt32(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t RoundHalfAway(double value)
{
    // A half goes away from zero: 7.5 becomes 8 and -7.5 becomes -8.
    return static_cast<int64_t>(std::round(value));
}

Vtrl::CSize SizeOf(const IImage& image)
{
    const Vtrl::CPtr<IImageInfo> info = image.GetImageInfo();
    return Vtrl::CSize(info->GetWidth(), info->GetHeight());
}

// Both sides must reach the minimum: an image of 2 x 500 is not searched at all, not even along
// its long side.
bool IsLineSearchable(Vtrl::CSize size)
{
    return size.cx >= MinLineSearchSide && size.cy >= MinLineSearchSide;
}

// `direction` is ElementAcrossRows or ElementAlongRows. FindLineSegments calls this only for a
// size above 0, and IsUsable has already held the size to MaxMorphologySize.
Vtrl::CPtr<IImage> OpenedImage(const Vtrl::CPtr<IImage>& image, int32_t size, int32_t direction)
{
    const Vtrl::CPtr<IGrayMorphologyParams> params =
        Vtrl::CreateObject<IGrayMorphologyParams>(GrayMorphologyParamsName);
    params->SetSize(size);
    params->SetOperation(OpeningOperation);
    params->SetDirection(direction);
    return RunGrayMorphologyTransformer(image, params);
}

// Goes through ToLineFinderValues, so that renaming and clamping the receipt fields happens in one
// place and only plain copying is left here.
Vtrl::CPtr<ILineFinderNewParams> CreateLineFinderParams(const CReceiptFinderValues& values)
{
    const CLineFinderNewValues v = values.ToLineFinderValues();
    const Vtrl::CPtr<ILineFinderNewParams> params =
        Vtrl::CreateObject<ILineFinderNewParams>(LineFinderNewParamsClassName);
    params->SetMinSeedStrength(v.MinSeedStrength);
    params->SetMinStartSegmentMean(v.MinStartSegmentMean);
    params->SetMinNextSegmentMean(v.MinNextSegmentMean);
    params->SetNextSegmentMeanFactor(v.NextSegmentMeanFactor);
    params->SetSegmentLength(v.SegmentLength);
    params->SetHistogramGradientThreshold(v.HistogramGradientThreshold);
    params->SetHistogramPeakPercent(v.HistogramPeakPercent);
    params->SetSurroundingWidth(v.SurroundingWidth);
    params->SetHistogramBinCount(v.HistogramBinCount);
    params->SetSuppressionRadius(v.SuppressionRadius);
    return params;
}

Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew> CreateEstimatorParams(const CReceiptFinderValues& values)
{
    const Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew> params =
        Vtrl::CreateObject<ISheetCropHypotesesEstimatorParamsNew>(SheetCropHypotesesEstimatorParamsNewName);
    params->SetOutsideWeightFactor(3.0);
    params->SetWeightBlendRatio(0.3);
    // The only estimator value taken from the finder's parameters: the generally named
    // SheetEstimatorSetting ends up as the limit of the sides angle. The others are fixed here.
    params->SetMaxSidesAngle(values.SheetEstimatorSetting);
    params->SetSpareRatio(0.3);
    params->SetBorderSideFactor(0.5);
    return params;
}

// Half-open: the left and top edges belong to the rectangle, the right and bottom ones do not. In
// a rectangle from 0 to 10, x = 9 is inside and x = 10 is not, and a rectangle of no width holds
// no point.
bool IsInside(Vtrl::CPoint p, const Vtrl::CRect& rect)
{
    return p.x >= rect.left && p.x < rect.right && p.y >= rect.top && p.y < rect.bottom;
}

} // namespace

// Applied both to values loaded from an archive and to those of the caller's parameter object in
// Find. ProcessingSize must be at least 1 because PrepareWorkingImage divides by it.
// MorphologySize has no lower bound, since 0 or less simply turns the opening off, and
// MinSegmentStrength needs no check because ToLineFinderValues clamps it.
bool CReceiptFinderValues::IsUsable() const
{
    const bool finite = std::isfinite(MinSegmentAverageWeight) && std::isfinite(MinSearchDistance) &&
                        std::isfinite(SearchDistanceFactor) && std::isfinite(SheetEstimatorSetting);
    return finite && MorphologySize <= MaxMorphologySize && ProcessingSize >= 1 && LevelRadius >= 1 &&
           LevelRadius <= MaxImageLevelRadius && SurroundingWidth >= 1 && SurroundingWidth <= MaxSurroundingWidth &&
           DirectionBins >= 2 && DirectionBins <= MaxSegmentHistogramBins && DirectionBins % 2 == 0 &&
           SuppressionRadius >= 0;
}

// The receipt fields reach the line finder under other names, so changing one by its name alone
// can surprise: MinSearchDistance becomes the least mean of a following segment,
// SearchDistanceFactor the factor on that mean, and LevelRadius the segment length. The strength
// must fit a byte: -20 becomes 0 and 300 becomes 255.
CLineFinderNewValues CReceiptFinderValues::ToLineFinderValues() const
{
    CLineFinderNewValues v;
    v.MinSeedStrength = static_cast<uint8_t>(std::clamp(MinSegmentStrength, 0, 255));
    v.MinStartSegmentMean = MinSegmentAverageWeight;
    v.MinNextSegmentMean = MinSearchDistance;
    v.NextSegmentMeanFactor = SearchDistanceFactor;
    v.SegmentLength = LevelRadius;
    v.HistogramGradientThreshold = GradientThreshold;
    v.HistogramPeakPercent = DominantDirectionPercent;
    v.SurroundingWidth = SurroundingWidth;
    v.HistogramBinCount = DirectionBins;
    v.SuppressionRadius = SuppressionRadius;
    return v;
}

// Takes the values once through the interface, so any implementation of the parameters will do.
// They come back unchecked; Find tests them with IsUsable before using them.
CReceiptFinderValues ReceiptFinderValuesOf(const IReceiptFinderParams& p)
{
    CReceiptFinderValues v;
    v.MorphologySize = p.GetMorphologySize();
    v.ProcessingSize = p.GetProcessingSize();
    v.MinSegmentStrength = p.GetMinSegmentStrength();
    v.MinSegmentAverageWeight = p.GetMinSegmentAverageWeight();
    v.MinSearchDistance = p.GetMinSearchDistance();
    v.SearchDistanceFactor = p.GetSearchDistanceFactor();
    v.LevelRadius = p.GetLevelRadius();
    v.GradientThreshold = p.GetGradientThreshold();
    v.DominantDirectionPercent = p.GetDominantDirectionPercent();
    v.SurroundingWidth = p.GetSurroundingWidth();
    v.DirectionBins = p.GetDirectionBins();
    v.SuppressionRadius = p.GetSuppressionRadius();
    v.SheetEstimatorSetting = p.GetSheetEstimatorSetting();
    return v;
}

void CReceiptFinderParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        VisitArchivedFields(m_values, [&](const auto& field) { archive << field; });
        return;
    }
    // Read into a separate object, so that m_values is not touched field by field while the
    // archive has yet to prove usable.
    CReceiptFinderValues loaded;
    VisitArchivedFields(loaded, [&](auto& field) { archive >> field; });
    if (!loaded.IsUsable()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    m_values = loaded;
}

// Clears what a previous Find left behind. The null finders matter most: CollectSideCurves and
// ExcludeText take a null m_verticalFinder as "no line search was made". The source, its size and
// the parameter values are not cleared here; Find sets them itself.
void CReceiptFinder::Reset()
{
    m_done = false;
    m_processable = false;
    m_scale = 1;
    m_working = nullptr;
    m_workingSize = Vtrl::CSize(0, 0);
    m_mainLines.DeleteAll();
    m_otherText.DeleteAll();
    m_converter = nullptr;
    m_verticalFinder = nullptr;
    m_horizontalFinder = nullptr;
}

// Does the image work once and keeps the result for GetPolygon. The steps depend on each other:
// the converter needs the working size, and excluding the text needs both the converter and the
// finders. Null parameters mean a default CReceiptFinderParams. For an image that is neither gray
// nor colour it returns early with m_processable false, and GetPolygon then adds nothing.
void CReceiptFinder::Find(const Vtrl::CPtr<IImage>& image, const Vtrl::CArray<CReceiptTextRect>& text,
                          const Vtrl::CPtr<IReceiptFinderParams>& params)
{
    Vtrl::CheckInternal(!image.IsNull());
    Reset();
    m_source = image;
    m_params = params.IsNull() ? Vtrl::CPtr<IReceiptFinderParams>(new CReceiptFinderParams()) : params;
    const TImageColorType type = image->GetColorType();
    if (type != ICT_Gray && type != ICT_RGB) {
        return;
    }
    m_processable = true;
    m_values = ReceiptFinderValuesOf(*m_params);
    Vtrl::CheckInternal(m_values.IsUsable());
    m_sourceSize = SizeOf(*image);
    Vtrl::CheckInternal(m_sourceSize.cx >= 1 && m_sourceSize.cy >= 1);

    const Vtrl::CPtr<IShadowsHighlightsParams> correction =
        Vtrl::CreateObject<IShadowsHighlightsParams>(ShadowsHighlightsParamsName);
    PrepareWorkingImage(RunShadowsHighlightsTransformer(image, correction));
    const Vtrl::CPtr<ICoordinatesConvertersCreator> creator =
        Vtrl::CreateObject<ICoordinatesConvertersCreator>(CoordinatesConvertersCreatorName);
    m_converter = creator->CreateStretchConverter(m_sourceSize, m_workingSize);
    FindLineSegments();
    ExcludeText(text);
    // Set last, so a Find broken off by a failed check leaves the flag false and GetPolygon
    // refuses to work on half-built state.
    m_done = true;
}

// Shrinks the image so that the geometric mean of its sides is about ProcessingSize. For 4000 x
// 1000 pixels and a ProcessingSize of 1000 the mean is 2000, so x is 2, the image is stretched by
// 0.5 and m_scale is 2. An image that is already small enough is used as it is, never enlarged.
void CReceiptFinder::PrepareWorkingImage(const Vtrl::CPtr<IImage>& corrected)
{
    const double x = (1.0 / m_values.ProcessingSize) *
                     std::sqrt(static_cast<double>(m_sourceSize.cx) * static_cast<double>(m_sourceSize.cy));
    if (x > 1) {
        m_working = StretchImage(corrected, 1 / x, SM_Area);
        m_scale = x;
    } else {
        m_working = corrected;
        m_scale = 1;
    }
    // Read back from the image itself, because the stretched sides are whole pixels and need not
    // equal the source size divided by m_scale.
    m_workingSize = SizeOf(*m_working);
}

void CReceiptFinder::FindLineSegments()
{
    // A working image too small for the gradient has no lines: the border sides alone answer.
    if (!IsLineSearchable(m_workingSize)) {
        return;
    }
    // Without an opening both searches run on the same working image.
    Vtrl::CPtr<IImage> across = m_working;
    Vtrl::CPtr<IImage> along = m_working;
    if (m_values.MorphologySize > 0) {
        across = OpenedImage(m_working, m_values.MorphologySize, ElementAcrossRows);
        along = OpenedImage(m_working, m_values.MorphologySize, ElementAlongRows);
    }
    // Both finders are created together, past the size test, so the other methods need to test
    // only m_verticalFinder for null.
    m_verticalFinder = Vtrl::CreateObject<ILineFinderNew>(LineFinderNewClassName);
    m_horizontalFinder = Vtrl::CreateObject<ILineFinderNew>(LineFinderNewClassName);
    const Vtrl::CPtr<ILineFinderNewParams> params = CreateLineFinderParams(m_values);
    m_verticalFinder->SetParams(params);
    m_verticalFinder->Find(across, 0, nullptr);
    m_horizontalFinder->SetParams(params);
    m_horizontalFinder->Find(along, 1, nullptr);
}

// Sorts the text by height around the median height of the kind 0 rectangles. Kind 0 goes to
// `mainLines` when its height is from 0.5 to 1.5 medians and to `otherText` otherwise; kind 1 goes
// to `otherText` from 0.8 to 1.2 medians and is dropped outside that band, as is every further
// kind. For a median of 15 the bands are 8 to 23 and 12 to 18, both ends included.
void CReceiptFinder::ClassifyTextRects(const Vtrl::CArray<CReceiptTextRect>& text, Vtrl::CArray<Vtrl::CRect>& mainLines,
                                       Vtrl::CArray<Vtrl::CRect>& otherText)
{
    Vtrl::CheckInternal(mainLines.GetSize() == 0 && otherText.GetSize() == 0);
    const auto heightOf = [](const CReceiptTextRect& item) { return int64_t{item.Bottom} - item.Top; };
    Vtrl::CArray<int64_t> heights;
    for (const CReceiptTextRect& item : text) {
        if (item.Kind == 0) {
            heights.Add(heightOf(item));
        }
    }
    // With no kind 0 rectangle there is no median to measure by, so both lists stay empty even if
    // there are rectangles of kind 1.
    if (heights.GetSize() == 0) {
        return;
    }
    Vtrl::QuickSort(heights.begin(), heights.GetSize(), [](int64_t a, int64_t b) { return a > b; });
    // For an even count this is the element just past the middle, not the mean of the middle two.
    const double median = static_cast<double>(heights[heights.GetSize() / 2]);
    const int64_t mainLow = RoundHalfAway(0.5 * median);
    const int64_t mainHigh = RoundHalfAway(1.5 * median);
    const int64_t minorLow = RoundHalfAway(0.8 * median);
    const int64_t minorHigh = RoundHalfAway(1.2 * median);
    for (const CReceiptTextRect& item : text) {
        const int64_t height = heightOf(item);
        const Vtrl::CRect rect(item.Left, item.Top, item.Right, item.Bottom);
        if (item.Kind == 0) {
            (height >= mainLow && height <= mainHigh ? mainLines : otherText).Add(rect);
        } else if (item.Kind == 1 && height >= minorLow && height <= minorHigh) {
            otherText.Add(rect);
        }
    }
}

// A rectangle 10 wide keeps 6 and stays; one 9 wide would keep 5 and goes. ExcludeText calls this
// after the conversion, so both limits are in working pixels.
void CReceiptFinder::NarrowOtherText(Vtrl::CArray<Vtrl::CRect>& otherText)
{
    // Runs backwards so that deleting an element does not shift those still to be visited.
    for (int32_t i = otherText.GetSize() - 1; i >= 0; --i) {
        const int64_t left = int64_t{otherText[i].left} + OtherTextNarrowing;
        const int64_t right = int64_t{otherText[i].right} - OtherTextNarrowing;
        if (right - left < OtherTextMinWidth) {
            otherText.DeleteAt(i);
            continue;
        }
        otherText[i].left = SaturateToInt32(left);
        otherText[i].right = SaturateToInt32(right);
    }
}

// Turns the text rectangles into working coordinates and takes the main lines out of both line
// searches. The other text is not excluded from the searches; it counts only later, as weaker
// evidence in IsSideCurveRejected. Both lists are filled even when no search was made.
void CReceiptFinder::ExcludeText(const Vtrl::CArray<CReceiptTextRect>& text)
{
    ClassifyTextRects(text, m_mainLines, m_otherText);
    for (Vtrl::CRect& rect : m_mainLines) {
        m_converter->ConvertRect(rect, false);
    }
    for (Vtrl::CRect& rect : m_otherText) {
        m_converter->ConvertRect(rect, false);
    }
    NarrowOtherText(m_otherText);
    if (m_mainLines.GetSize() == 0 || m_verticalFinder.IsNull()) {
        return;
    }
    const Vtrl::CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRects(m_mainLines);
    m_verticalFinder->ExcludeRegion(region);
    m_horizontalFinder->ExcludeRegion(region);
}

// Turns the state left by Find into a polygon: side curves are collected, filtered per side and
// handed to the estimator. When no sheet comes out, the answer is the rectangle of the whole
// source image. `polygon` must be empty on entry, and it is left alone when the image type was not
// processable.
void CReceiptFinder::GetPolygon(Vtrl::CArray<Vtrl::CPoint>& polygon)
{
    if (!m_processable) {
        return;
    }
    Vtrl::CheckInternal(m_done);
    Vtrl::CheckInternal(polygon.GetSize() == 0);
    CSideCurves sides;
    CollectSideCurves(sides);
    FilterSideCurves(sides.Left, RS_Left);
    FilterSideCurves(sides.Right, RS_Right);
    FilterSideCurves(sides.Top, RS_Top);
    FilterSideCurves(sides.Bottom, RS_Bottom);
    const Vtrl::CPtr<ISheetHypothesisNew> best = BuildBestSheet(sides);
    if (best.IsNull()) {
        GetImageRectPolygon(polygon);
        return;
    }
    // The best sheet is in working pixels, so the converter is given the source image and the
    // scale between the two.
    CSheetToPolygonConverter converter(m_source, m_scale);
    converter.Convert(best, polygon);
}

// The vertical and horizontal lines are merged separately, each against the working size. Without
// finders the lists stay empty and only the image borders added in BuildBestSheet compete.
void CReceiptFinder::CollectSideCurves(CSideCurves& sides)
{
    if (m_verticalFinder.IsNull()) {
        return;
    }
    Vtrl::CObjectArray<IImageCurve> vertical;
    Vtrl::CObjectArray<IImageCurve> horizontal;
    m_verticalFinder->GetLines(vertical);
    m_horizontalFinder->GetLines(horizontal);
    const Vtrl::CPtr<ICurvesMerger> merger = Vtrl::CreateObject<ICurvesMerger>(CurvesMergerClassName);
    const Vtrl::CPtr<ICurvesMergerParams> params = Vtrl::CreateObject<ICurvesMergerParams>(CurvesMergerParamsClassName);
    params->SetMinLengthRatio(MergedMinLengthRatio);
    Vtrl::CObjectArray<IImageCurve> mergedVertical;
    Vtrl::CObjectArray<IImageCurve> mergedHorizontal;
    merger->Merge(vertical, params, m_workingSize, mergedVertical);
    merger->Merge(horizontal, params, m_workingSize, mergedHorizontal);
    OfferToBothSides(mergedVertical, sides.Left, sides.Right);
    OfferToBothSides(mergedHorizontal, sides.Top, sides.Bottom);
}

// A line found in the image does not tell which side of the receipt it is, so it stands as a
// candidate for both. Each list is then filtered on its own, and a line may survive as a left side
// while it is dropped as a right one.
void CReceiptFinder::OfferToBothSides(const Vtrl::CObjectArray<IImageCurve>& curves,
                                      Vtrl::CObjectArray<IImageCurve>& first, Vtrl::CObjectArray<IImageCurve>& second)
{
    for (const Vtrl::CPtr<IImageCurve>& curve : curves) {
        first.Add(curve);
        second.Add(curve);
    }
}

void CReceiptFinder::FilterSideCurves(Vtrl::CObjectArray<IImageCurve>& curves, int32_t side) const
{
    const bool across = side == RS_Left || side == RS_Right;
    // The length is measured against the side the curve runs along: in a working image of 600 x
    // 1000 a left or right side needs at least 200, a top or bottom one at least 120.
    const double minLength = MinSideLengthShare * (across ? m_workingSize.cy : m_workingSize.cx);
    for (int32_t i = curves.GetSize() - 1; i >= 0; --i) {
        const IImageCurve& curve = *curves[i];
        // The estimator takes only curves whose ends differ; the merger makes no other, but a
        // curve that folds back onto its start cannot be a side either.
        const bool degenerate =
            curve.GetFirstPoint().X == curve.GetLastPoint().X && curve.GetFirstPoint().Y == curve.GetLastPoint().Y;
        // The text test comes last because it extends the polyline and walks all text rectangles;
        // the cheap tests spare most of that work for curves that fail them.
        if (degenerate || curve.GetLength() < minLength || curve.GetAverageWeight() < MinSideAverageWeight ||
            IsSideCurveRejected(curve, side, m_workingSize, m_mainLines, m_otherText)) {
            curves.DeleteAt(i);
        }
    }
}

// Extends the curve through the working image, so that text is tested against the whole side and
// not just the stretch that was found. Repeated neighbouring points are merged first. A curve that
// cannot be extended is returned as its remaining points, possibly a single one or none.
void CReceiptFinder::ExtendSidePolyline(const IImageCurve& curve, Vtrl::CSize workingSize,
                                        Vtrl::CArray<Vtrl::CPoint>& extended)
{
    Vtrl::CheckInternal(extended.GetSize() == 0);
    Vtrl::CArray<Vtrl::CPoint> points;
    for (const CImageCurvePoint& p : curve.GetPoints()) {
        const Vtrl::CPoint q(p.X, p.Y);
        if (points.GetSize() == 0 || points[points.GetSize() - 1] != q) {
            points.Add(q);
        }
    }
    // The extrapolator needs two different ends to draw the line between them.
    if (points.GetSize() < 2 || points[0] == points[points.GetSize() - 1]) {
        extended.AddArray(points);
        return;
    }
    const CCropLineExtrapolator extrapolator(Vtrl::CRect(0, 0, workingSize.cx, workingSize.cy), ExtensionTolerance);
    extrapolator.Extrapolate(points, extended);
}

// Decides whether text speaks against `curve` as the given side. A left or right side is rejected
// as soon as it meets one main line; text beyond it does not count. For a top or bottom side, main
// lines beyond it count as much as those it meets, and other text adds smaller shares: two met and
// one beyond give 8 + 3 = 11 and the curve stays, three met give 12 and it goes.
bool CReceiptFinder::IsSideCurveRejected(const IImageCurve& curve, int32_t side, Vtrl::CSize workingSize,
                                         const Vtrl::CArray<Vtrl::CRect>& mainLines,
                                         const Vtrl::CArray<Vtrl::CRect>& otherText)
{
    if (mainLines.GetSize() == 0 && otherText.GetSize() == 0) {
        return false;
    }
    Vtrl::CArray<Vtrl::CPoint> extended;
    ExtendSidePolyline(curve, workingSize, extended);
    if (extended.GetSize() == 0) {
        return false;
    }
    int64_t mainMet = 0;
    int64_t mainBeyond = 0;
    for (const Vtrl::CRect& rect : mainLines) {
        // A rectangle that is met is not also counted as beyond, so each one adds a single share.
        if (DoesPolylineMeetRect(extended, rect)) {
            ++mainMet;
        } else if (IsRectBeyondCurve(extended, rect, side)) {
            ++mainBeyond;
        }
    }
    if (side == RS_Left || side == RS_Right) {
        return mainMet >= 1;
    }
    int64_t otherMet = 0;
    int64_t otherBeyond = 0;
    for (const Vtrl::CRect& rect : otherText) {
        if (DoesPolylineMeetRect(extended, rect)) {
            ++otherMet;
        } else if (IsRectBeyondCurve(extended, rect, side)) {
            ++otherBeyond;
        }
    }
    // G + B + G2 / 3 + B2 / 4 >= 1, times 12.
    return 12 * mainMet + 12 * mainBeyond + 4 * otherMet + 3 * otherBeyond >= 12;
}

// Tells whether the centre of `rect` lies outside the curve as seen from the sheet: left of a left
// side, above a top side, and so on. For a left side from (10, 0) to (30, 100) and a centre of
// (10, 50), the crossing is 2000 / 100 = 20; 10 x 100 is less than 2000, so the rectangle is
// beyond. A centre exactly on the curve is not.
bool CReceiptFinder::IsRectBeyondCurve(const Vtrl::CArray<Vtrl::CPoint>& polyline, const Vtrl::CRect& rect,
                                       int32_t side)
{
    Vtrl::CheckInternal(polyline.GetSize() > 0);
    Vtrl::CheckInternal(side >= RS_Left && side <= RS_Bottom);
    const int64_t cx = (int64_t{rect.left} + rect.right) / 2;
    const int64_t cy = (int64_t{rect.top} + rect.bottom) / 2;
    // Along the side's axis a (x for top and bottom) and across it b.
    const bool horizontal = side == RS_Top || side == RS_Bottom;
    const int64_t a = horizontal ? cx : cy;
    const int64_t b = horizontal ? cy : cx;
    const auto along = [&](Vtrl::CPoint p) { return int64_t{horizontal ? p.x : p.y}; };
    const auto across = [&](Vtrl::CPoint p) { return int64_t{horizontal ? p.y : p.x}; };
    // The polyline's crossing of the centre's line as the fraction num / den (den > 0) of the
    // segment that spans it; beyond both ends, the nearer end.
    const int32_t last = polyline.GetSize() - 1;
    // At equal distance the first end is taken. This value stands only if no segment below spans
    // the centre.
    const bool nearerLast = std::llabs(a - along(polyline[last])) < std::llabs(a - along(polyline[0]));
    Toolset::Wide num = across(polyline[nearerLast ? last : 0]);
    Toolset::Wide den = 1;
    for (int32_t i = 0; i < last; ++i) {
        const int64_t a0 = along(polyline[i]);
        const int64_t a1 = along(polyline[i + 1]);
        // A segment with a0 == a1 has no single crossing and would give a zero denominator. Of
        // several spanning segments the first one decides.
        if (a0 == a1 || a < std::min(a0, a1) || a > std::max(a0, a1)) {
            continue;
        }
        const int64_t b0 = across(polyline[i]);
        const int64_t b1 = across(polyline[i + 1]);
        const int64_t span = a1 - a0;
        // The wide type is needed because both differences can take 33 bits, so their product can
        // exceed 64.
        num = Toolset::Wide{b0} * span + Toolset::Wide{b1 - b0} * (a - a0);
        den = span;
        // Making the denominator positive lets the comparison below multiply by it without turning
        // the inequality round.
        if (den < 0) {
            num = -num;
            den = -den;
        }
        break;
    }
    // Compares b with num / den by multiplying across, which stays exact where a division would
    // round.
    const Toolset::Wide scaled = Toolset::Wide{b} * den;
    return side == RS_Left || side == RS_Top ? scaled < num : scaled > num;
}

// True when a segment has an end inside the rectangle or touches its top, bottom or left edge. The
// right edge needs no test of its own: a segment that passes through with both ends outside
// crosses the outline twice, so it also meets one of the other three. A polyline of one point has
// no segment and meets nothing.
bool CReceiptFinder::DoesPolylineMeetRect(const Vtrl::CArray<Vtrl::CPoint>& polyline, const Vtrl::CRect& rect)
{
    const Vtrl::CPoint topLeft(rect.left, rect.top);
    const Vtrl::CPoint topRight(rect.right, rect.top);
    const Vtrl::CPoint bottomLeft(rect.left, rect.bottom);
    const Vtrl::CPoint bottomRight(rect.right, rect.bottom);
    for (int32_t i = 0; i + 1 < polyline.GetSize(); ++i) {
        const Vtrl::CPoint p = polyline[i];
        const Vtrl::CPoint q = polyline[i + 1];
        if (IsInside(p, rect) || IsInside(q, rect) || DoSegmentsIntersect(p, q, topLeft, topRight) ||
            DoSegmentsIntersect(p, q, bottomLeft, bottomRight) || DoSegmentsIntersect(p, q, topLeft, bottomLeft)) {
            return true;
        }
    }
    return false;
}

// Lets the estimator choose among the filtered curves and the four image borders. The borders are
// added after Initialize, so each side has a candidate even when its list is empty. Returns null
// when the estimator builds no hypothesis, which GetPolygon answers with the image rectangle.
Vtrl::CPtr<ISheetHypothesisNew> CReceiptFinder::BuildBestSheet(const CSideCurves& sides) const
{
    const Vtrl::CPtr<ISheetCropHypotesesEstiamtorNew> estimator =
        Vtrl::CreateObject<ISheetCropHypotesesEstiamtorNew>(SheetCropHypotesesEstiamtorNewName);
    estimator->Initialize(m_working, sides.Left, sides.Right, sides.Top, sides.Bottom, CreateEstimatorParams(m_values));
    const int32_t w = m_workingSize.cx;
    const int32_t h = m_workingSize.cy;
    estimator->AddCurve(Vtrl::CPoint(0, 0), Vtrl::CPoint(w, 0), RS_Top);
    estimator->AddCurve(Vtrl::CPoint(0, h), Vtrl::CPoint(w, h), RS_Bottom);
    estimator->AddCurve(Vtrl::CPoint(0, 0), Vtrl::CPoint(0, h), RS_Left);
    estimator->AddCurve(Vtrl::CPoint(w, 0), Vtrl::CPoint(w, h), RS_Right);
    Vtrl::CObjectArray<ISheetHypothesisNew> hypotheses;
    estimator->BuildHypotheses(1, hypotheses);
    return hypotheses.GetSize() == 0 ? nullptr : hypotheses[0];
}

// The corners are in source pixels already, so nothing is converted; they run from the top-left by
// way of the top-right, and the far edges are at w and h, not w - 1 and h - 1.
void CReceiptFinder::GetImageRectPolygon(Vtrl::CArray<Vtrl::CPoint>& polygon) const
{
    const int32_t w = m_sourceSize.cx;
    const int32_t h = m_sourceSize.cy;
    polygon.Add(Vtrl::CPoint(0, 0));
    polygon.Add(Vtrl::CPoint(w, 0));
    polygon.Add(Vtrl::CPoint(w, h));
    polygon.Add(Vtrl::CPoint(0, h));
}

} // namespace Image
