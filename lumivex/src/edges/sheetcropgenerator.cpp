// Image::CSheetCropHypotesesGeneratorNew and its parameters: the working image, the two line
// searches, the side colours and the side test.
#include "edges/sheetcropgenerator.h"

#include <cmath>
#include <cstdlib>

#include "Image/coordinatesconverter.h"
#include "Image/imageerrors.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "Vtrl/sort.h"
#include "edges/imagecurve.h"
#include "edges/regioncolorcalculator.h"
#include "imagemodel/region/regionimpl.h"
#include "lines/linefindernew.h"
#include "lines/segmentslinesurroundingcreator.h"

namespace Image {

namespace {

// Finds line curves in an image in two searches, one per axis, and later hands out those with a
// small enough tilt and a position within a given band. Generate copies the parameters into plain
// values, shrinks or enlarges the source to a working image, runs one finder twice on it,
// optionally measures the colours beside each curve, and scales the curves back into two member
// lists. GetCurves only filters and sorts those lists, so it needs a completed Generate and can
// then be called repeatedly with other limits. The archive order of the parameters is kept in one
// visitor shared by storing and loading.
const Vtrl::CClassRegistration<CSheetCropHypotesesGeneratorNew, ISheetCropHypotesesGeneratorNew>
    g_generatorRegistration(SheetCropHypotesesGeneratorNewName);
const Vtrl::CClassRegistration<CSheetCropHypotesesGeneratorParamsNew, ISheetCropHypotesesGeneratorParamsNew>
    g_paramsRegistration(SheetCropHypotesesGeneratorParamsNewName, Vtrl::CF_Archive);

// The archived values, in archive order; `visit` is called with each field.
template <class Values, class Visit> void VisitArchivedFields(Values& v, const Visit& visit)
{
    // The sequence of these calls is the archive format, so a moved or inserted field makes
    // existing archives load into the wrong members. MaxSlopeRatio and ComputeSideColors are not
    // visited and therefore are not archived.
    visit(v.WorkSize);
    visit(v.MorphologySize);
    visit(v.SuppressionRadius);
    visit(v.MinSeedStrength);
    visit(v.MinStartSegmentMean);
    visit(v.MinNextSegmentMean);
    visit(v.NextSegmentMeanFactor);
    visit(v.MinLinePointCount);
    visit(v.MinLineMean);
    visit(v.HistogramBinCount);
    visit(v.HistogramGradientThreshold);
    visit(v.HistogramPeakPercent);
    visit(v.SegmentLength);
    visit(v.NextSegmentAngle);
    visit(v.SurroundingWidth);
    // Holds its place in the stream: without it the two doubles that follow would be read from the
    // wrong position.
    visit(v.SpareInt);
    visit(v.CandidateMeanWeight);
    visit(v.MaxLineTurnAngle);
}

// The values a parameters object of any implementation holds (the spare int is not reachable and
// keeps its default).
CSheetCropGeneratorValues ValuesOf(const ISheetCropHypotesesGeneratorParamsNew& p)
{
    CSheetCropGeneratorValues v;
    v.WorkSize = p.GetWorkSize();
    v.MorphologySize = p.GetMorphologySize();
    v.SuppressionRadius = p.GetSuppressionRadius();
    v.MinSeedStrength = p.GetMinSeedStrength();
    v.MinStartSegmentMean = p.GetMinStartSegmentMean();
    v.MinNextSegmentMean = p.GetMinNextSegmentMean();
    v.NextSegmentMeanFactor = p.GetNextSegmentMeanFactor();
    v.MinLinePointCount = p.GetMinLinePointCount();
    v.MinLineMean = p.GetMinLineMean();
    v.HistogramBinCount = p.GetHistogramBinCount();
    v.HistogramGradientThreshold = p.GetHistogramGradientThreshold();
    v.HistogramPeakPercent = p.GetHistogramPeakPercent();
    v.SegmentLength = p.GetSegmentLength();
    v.NextSegmentAngle = p.GetNextSegmentAngle();
    v.SurroundingWidth = p.GetSurroundingWidth();
    v.CandidateMeanWeight = p.GetCandidateMeanWeight();
    v.MaxLineTurnAngle = p.GetMaxLineTurnAngle();
    v.MaxSlopeRatio = p.GetMaxSlopeRatio();
    v.ComputeSideColors = p.GetComputeSideColors();
    return v;
}

// The region of the working image the lines are searched in.
Vtrl::CPtr<IRegion> WorkingSearchRegion(const Vtrl::CPtr<IRegion>& sourceRegion,
                                        const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain, Vtrl::CSize workSize)
{
    const Vtrl::CRect workRect(0, 0, workSize.cx, workSize.cy);
    Vtrl::CPtr<IRegion> region;
    if (!sourceRegion.IsNull()) {
        // The steps below change the region in place, so they work on a duplicate and leave the
        // caller's region as it was.
        region = sourceRegion->Duplicate();
        chain->ConvertRegion(region, !chain->IsValid());
        region->Inflate(-2, -2);
        // The caller's region may reach past the image, so the mapped region is cut to the working
        // image last.
        region->IntersectRect(workRect);
    } else {
        region = new CRegionImpl();
        // A 400 x 225 working image gives the rectangle 1, 1, 399, 224.
        region->SetRect(Vtrl::CRect(1, 1, workSize.cx - 1, workSize.cy - 1));
    }
    return region;
}

// The working image opened across (direction 2) or along (direction 1) the rows.
Vtrl::CPtr<IImage> OpenedImage(const Vtrl::CPtr<IImage>& work, int32_t size, int32_t direction)
{
    const Vtrl::CPtr<IGrayMorphologyParams> params =
        Vtrl::CreateObject<IGrayMorphologyParams>(GrayMorphologyParamsName);
    params->SetSize(size);
    params->SetOperation(4);
    params->SetDirection(direction);
    return RunGrayMorphologyTransformer(work, params);
}

// One line search of the held finder.
void SearchLines(CLineFinderNew& finder, const CLineFinderNewValues& values, const Vtrl::CPtr<IImage>& image,
                 int32_t direction, const Vtrl::CPtr<IRegion>& region, Vtrl::CObjectArray<IImageCurve>& curves)
{
    // The values are set before each Find, and the curves are fetched before the same finder
    // starts its next search.
    finder.SetValues(values);
    finder.Find(image, direction, region);
    finder.GetLines(curves);
}

// The side colours of every curve, in working coordinates.
void MeasureSideColors(const Vtrl::CPtr<IImage>& work, const Vtrl::CObjectArray<IImageCurve>& vertical,
                       const Vtrl::CObjectArray<IImageCurve>& horizontal)
{
    const Vtrl::CPtr<IImage> gray = work->GetColorType() == ICT_Gray ? work : ConvertColorityToGray(work);
    CRegionColorCalculator calculator;
    calculator.Prepare(ApplyGrayMorphology(gray, 5, 4));
    for (const Vtrl::CObjectArray<IImageCurve>* list : {&vertical, &horizontal}) {
        for (int32_t i = 0; i < list->GetSize(); ++i) {
            const Vtrl::CPtr<IImageCurve>& curve = (*list)[i];
            // The bands start 3 pixels away from the curve on either side, which keeps the line
            // itself out of both medians. The colours are stored on the curve objects, so the
            // const lists do not prevent it.
            curve->SetPositiveSideColor(calculator.GetMedianColor(CreateSegmentsLineSurrounding(curve, 3, 6)));
            curve->SetNegativeSideColor(calculator.GetMedianColor(CreateSegmentsLineSurrounding(curve, -6, -3)));
        }
    }
}

// The curves of one search scaled back, those of the wanted axis appended to `list`. A
// scaled copy whose points no longer fit a line with two distinct ends (an enlarged working image
// can merge the points of a short curve) is dropped: it has no axis and no tilt.
void AppendScaled(const Vtrl::CObjectArray<IImageCurve>& found, double factor, bool horizontal,
                  Vtrl::CObjectArray<IImageCurve>& list)
{
    for (int32_t i = 0; i < found.GetSize(); ++i) {
        const Vtrl::CPtr<IImageCurve> scaled = found[i]->CreateScaled(factor);
        Vtrl::CPoint a;
        Vtrl::CPoint b;
        if (!FitImageCurveEnds(scaled->GetPoints(), a, b) || a == b) {
            continue;
        }
        // A curve that leans to the other axis is dropped, not moved to the other list. The axis
        // is asked of the scaled copy, since that is the curve GetCurves will later test.
        if (scaled->IsHorizontal() == horizontal) {
            list.Add(scaled);
        }
    }
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int64_t RoundHalfAway(double value)
{
    return static_cast<int64_t>(std::round(value));
}

} // namespace

CLineFinderNewValues CSheetCropGeneratorValues::ToLineFinderValues() const
{
    // WorkSize, MorphologySize and ComputeSideColors are left out because they steer Generate
    // itself and not the finder.
    CLineFinderNewValues v;
    v.ReservedValue = 0;
    v.SuppressionRadius = SuppressionRadius;
    v.MinSeedStrength = MinSeedStrength;
    v.MinStartSegmentMean = MinStartSegmentMean;
    v.MinNextSegmentMean = MinNextSegmentMean;
    v.NextSegmentMeanFactor = NextSegmentMeanFactor;
    v.MinLinePointCount = MinLinePointCount;
    v.MinLineMean = MinLineMean;
    v.HistogramBinCount = HistogramBinCount;
    v.HistogramGradientThreshold = HistogramGradientThreshold;
    v.HistogramPeakPercent = HistogramPeakPercent;
    v.SegmentLength = SegmentLength;
    v.NextSegmentAngle = NextSegmentAngle;
    v.SurroundingWidth = SurroundingWidth;
    v.CandidateMeanWeight = CandidateMeanWeight;
    v.MaxLineTurnAngle = MaxLineTurnAngle;
    v.MaxSlopeRatio = MaxSlopeRatio;
    return v;
}

void CSheetCropHypotesesGeneratorParamsNew::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        VisitArchivedFields(m_values, [&](const auto& field) { archive << field; });
        return;
    }
    // Reading goes into a copy, so an exception halfway leaves m_values whole. The copy starts
    // from the current values and not from the defaults, which lets the fields that are not
    // archived survive a load.
    CSheetCropGeneratorValues loaded = m_values;
    VisitArchivedFields(loaded, [&](auto& field) { archive >> field; });
    m_values = loaded;
}

void CSheetCropHypotesesGeneratorNew::Generate(const Vtrl::CPtr<IImage>& image,
                                               const Vtrl::CPtr<ISheetCropHypotesesGeneratorParamsNew>& params)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!params.IsNull());
    const CSheetCropGeneratorValues values = ValuesOf(*params);
    // A size of 0 would make the scale 0 and its inverse, used to map the curves back, infinite.
    if (values.WorkSize <= 0) {
        Vtrl::GenerateCheck(ERR_IMAGE_BAD_PARAM_CALL, Vtrl::Format(u"work size %d", values.WorkSize));
    }
    // The lists of an earlier Generate belong to another image: a second run starts empty.
    m_vertical.SetSize(0);
    m_horizontal.SetSize(0);
    // Stays false until the last line, so if a step below throws, GetCurves refuses to run on
    // half-filled lists.
    m_generated = false;
    m_params = params;
    m_source = image;
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_sourceSize = Vtrl::CSize(info->GetWidth(), info->GetHeight());

    // Gives the working image an area of about WorkSize squared and keeps the proportions: 1600 x
    // 900 with WorkSize 300 has the root 1200, so the scale is 0.25 and the working image about
    // 400 x 225. The sides are cast before multiplying because their product can pass 32 bits. A
    // source smaller than WorkSize squared is enlarged.
    const double scale =
        values.WorkSize / std::sqrt(static_cast<double>(m_sourceSize.cx) * static_cast<double>(m_sourceSize.cy));
    const Vtrl::CPtr<ICompoundCoordinatesConverter> chain =
        Vtrl::CreateObject<ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    // The stretch is handed the chain that WorkingSearchRegion then uses to map the search region,
    // so it has to come first.
    const Vtrl::CPtr<IImage> work = StretchImage(image, scale, SM_Area, chain);
    const Vtrl::CPtr<IImageInfo> workInfo = work->GetImageInfo();
    // Read back from the image itself, as the stretched sides are whole pixels and need not equal
    // source size times scale.
    const Vtrl::CSize workSize(workInfo->GetWidth(), workInfo->GetHeight());
    const Vtrl::CPtr<IRegion> region = WorkingSearchRegion(params->GetSearchRegion(), chain, workSize);

    Vtrl::CPtr<IImage> verticalSearch = work;
    Vtrl::CPtr<IImage> horizontalSearch = work;
    if (values.MorphologySize > 0) {
        // Each search gets its own opening: across the rows for vertical lines, along them for
        // horizontal ones. With the default size 0 both searches share the plain working image.
        verticalSearch = OpenedImage(work, values.MorphologySize, 2);
        horizontalSearch = OpenedImage(work, values.MorphologySize, 1);
    }

    const CLineFinderNewValues finderValues = values.ToLineFinderValues();
    CLineFinderNew finder;
    Vtrl::CObjectArray<IImageCurve> vertical;
    Vtrl::CObjectArray<IImageCurve> horizontal;
    SearchLines(finder, finderValues, verticalSearch, 0, region, vertical);
    SearchLines(finder, finderValues, horizontalSearch, 1, region, horizontal);
    // Called only once both searches have handed over their curves.
    finder.DestroyEmbedded();

    // Must precede the scaling: the bands are counted in working pixels, and the curves match the
    // working image only until then.
    if (values.ComputeSideColors) {
        MeasureSideColors(work, vertical, horizontal);
    }
    // For the scale 0.25 the factor is 4, so a working point at 100 returns to about 400 in the
    // source.
    const double factor = 1 / scale;
    AppendScaled(vertical, factor, false, m_vertical);
    AppendScaled(horizontal, factor, true, m_horizontal);
    m_generated = true;
}

bool CSheetCropHypotesesGeneratorNew::PassesSideTest(IImageCurve& curve, bool horizontal, double start,
                                                     double endMargin, double maxTiltDegrees, Vtrl::CSize sourceSize)
{
    Vtrl::CPoint e0;
    Vtrl::CPoint e1;
    curve.GetEnds(e0, e1);
    const double along = horizontal ? static_cast<double>(e0.x) - e1.x : static_cast<double>(e0.y) - e1.y;
    const double across = horizontal ? static_cast<double>(e0.y) - e1.y : static_cast<double>(e0.x) - e1.x;
    // The absolute ratio makes the order of the ends irrelevant. A vertical curve from (10, 0) to
    // (30, 400) has 20 / 400 = 0.05, about 2.9 degrees. If only the distance along the axis is 0,
    // the ratio is infinite and the tilt 90 degrees.
    const double tiltDegrees = std::atan(std::fabs(across / along)) * 180 / M_PI;
    // Written so that an undefined tilt (0 / 0) is refused too.
    if (!(tiltDegrees <= maxTiltDegrees)) {
        return false;
    }
    // Position is judged across the curve's axis: a horizontal curve by y against the height, a
    // vertical one by x against the width.
    const int64_t extent = horizontal ? sourceSize.cy : sourceSize.cx;
    // The sum is formed in 64 bits and the halving drops the fraction, so ends at 101 and 104 give
    // 102.
    const int64_t middle = horizontal ? (int64_t{e0.y} + e1.y) / 2 : (int64_t{e0.x} + e1.x) / 2;
    // Both limits are included. For an extent of 1000, start 0.1 and endMargin 0.5 accept middles
    // from 100 to 500; start 0.6 with endMargin 0.6 asks for 600 to 400 and accepts nothing.
    return middle >= RoundHalfAway(start * static_cast<double>(extent)) &&
           middle <= RoundHalfAway((1 - endMargin) * static_cast<double>(extent));
}

void CSheetCropHypotesesGeneratorNew::GetCurves(bool horizontal, const double& start, const double& endMargin,
                                                const double& maxTiltDegrees, Vtrl::CObjectArray<IImageCurve>& curves)
{
    // The array must arrive empty because the sort below runs over all of it and would mix in the
    // caller's earlier entries.
    Vtrl::CheckInternal(curves.GetSize() == 0);
    Vtrl::CheckInternal(m_generated);
    const Vtrl::CObjectArray<IImageCurve>& list = horizontal ? m_horizontal : m_vertical;
    for (int32_t i = 0; i < list.GetSize(); ++i) {
        if (PassesSideTest(*list[i], horizontal, start, endMargin, maxTiltDegrees, m_sourceSize)) {
            // The held curve itself is handed out, so a change the caller makes to it is seen by
            // later calls too.
            curves.Add(list[i]);
        }
    }
    // Curves with the most points come first; the comparison sets no order between equal counts.
    Vtrl::QuickSort(curves.begin(), curves.GetSize(),
                    [](const Vtrl::CPtr<IImageCurve>& a, const Vtrl::CPtr<IImageCurve>& b) {
                        return a->GetPointsCount() > b->GetPointsCount();
                    });
}

} // namespace Image
