// Image::CCrop: the default quadrangle, the launch test, the candidate search, the estimation and
// the hypotheses, and perspective removal along a hypothesis.
#include "crop/crop.h"

#include <algorithm>
#include <cstdlib>

#include "Image/coordinatesconverter.h"
#include "Image/imageinfo.h"
#include "Image/region.h"
#include "Vtrl/errors.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "edges/curvesmerger.h"
#include "edges/imagecurve.h"
#include "edges/removeperspectivedistortion.h"
#include "edges/sheetcropgenerator.h"
#include "services/patternsmanager.h"

namespace Image {

namespace {

// Finds a page in an image as four corners and straightens it along them. FindHypotheses stores
// the image, the parameters and the default quadrangle in members that ShouldLaunch, Estimate,
// ToHypothesis and Fallback read, so those make sense only after it. Side candidates are
// collected, filtered and merged, the default quadrangle's sides are added, and a classifier model
// scores the combinations; each record becomes one hypothesis. When the search is not launched or
// yields nothing, the default quadrangle is the answer. Crop takes the first hypothesis and hands
// it to RemovePerspective, which uses its arguments only.
const Vtrl::CClassRegistration<CCrop, ICrop> g_registration(CropName);

// Width and height must both reach this for a search to start; a 63 x 500 image gets the default
// quadrangle.
constexpr int32_t MinSide = 64;
// Output mode 2 looks for nearly axis-parallel edges: tan 3 degrees.
constexpr double RectangleSlopeRatio = 0.052407779283041196;
// How far (in levels) the colour outside a side must differ from the colour inside.
constexpr int32_t ContrastMargin = 10;

struct CSideQuery {
    bool Horizontal;
    // Start and EndMargin are shares cut off at the two ends: on a 1000 pixel width the left side
    // is looked for in 0 to 600 and the right in 400 to 1000, so the middle serves both.
    double Start;
    double EndMargin;
};
// Left, top, right, bottom: the left, upper, right and lower 60 % of the image.
constexpr CSideQuery SideQueries[4] = {{false, 0.0, 0.4}, {true, 0.0, 0.4}, {false, 0.4, 0.0}, {true, 0.4, 0.0}};
constexpr double MaxTiltDegrees = 45.0;

Vtrl::CSize ImageSize(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return Vtrl::CSize(info->GetWidth(), info->GetHeight());
}

bool IsHorizontalSide(size_t side)
{
    return side == CSidesHypotheses::Top || side == CSidesHypotheses::Bottom;
}

// Builds a new list instead of erasing in place, so index i keeps matching keep[i]; the kept
// curves stay in order.
void ReplaceList(Vtrl::CObjectArray<IImageCurve>& list, const std::vector<bool>& keep)
{
    Vtrl::CObjectArray<IImageCurve> kept;
    for (int32_t i = 0; i < list.GetSize(); ++i) {
        if (keep[static_cast<size_t>(i)]) {
            kept.Add(list[i]);
        }
    }
    list = std::move(kept);
}

} // namespace

std::array<Vtrl::CPoint, 4> ComputeCropDefaultQuadrangle(const Vtrl::CPtr<IImage>& image,
                                                         const Vtrl::CPtr<ICropParams>& params)
{
    Vtrl::CheckInternal(!image.IsNull() && !params.IsNull());
    const Vtrl::CPtr<ICoordinatesConverter> converter = params->GetCoordinatesConverter();
    if (converter.IsNull()) {
        const Vtrl::CSize size = ImageSize(image);
        // Without a converter the far corners lie at the full size, (100, 80) for a 100 x 80
        // image, while the mapped branch below starts from the last pixel, (99, 79).
        return {Vtrl::CPoint(0, 0), Vtrl::CPoint(size.cx, 0), Vtrl::CPoint(size.cx, size.cy), Vtrl::CPoint(0, size.cy)};
    }
    const Vtrl::CSize source = converter->GetSourceSize();
    const bool clip = !converter->IsValid();
    std::array<Vtrl::CPoint, 4> mapped = {Vtrl::CPoint(0, 0), Vtrl::CPoint(source.cx - 1, 0),
                                          Vtrl::CPoint(source.cx - 1, source.cy - 1), Vtrl::CPoint(0, source.cy - 1)};
    for (Vtrl::CPoint& point : mapped) {
        converter->ConvertPoint(point, clip);
    }
    size_t first = 0;
    for (size_t i = 1; i < mapped.size(); ++i) {
        // The corner with the smallest x + y becomes corner 0, the earlier one on a tie. After a
        // quarter turn the mapped corners (79, 0), (79, 99), (0, 99), (0, 0) give first = 3, and
        // reading on from there gives (0, 0), (79, 0), (79, 99), (0, 99).
        if (int64_t{mapped[i].x} + mapped[i].y < int64_t{mapped[first].x} + mapped[first].y) {
            first = i;
        }
    }
    const auto at = [&](size_t k) { return mapped[(first + k) % 4]; };
    // Mapped corners may lie anywhere, so the turn is taken in 64 bits.
    const Vtrl::CPoint p0 = at(0), p1 = at(1), p2 = at(2);
    const int64_t turn =
        (int64_t{p1.x} - p0.x) * (int64_t{p2.y} - p1.y) - (int64_t{p2.x} - p1.x) * (int64_t{p1.y} - p0.y);
    std::array<Vtrl::CPoint, 4> quadrangle;
    for (size_t k = 0; k < 4; ++k) {
        // A negative turn means the mapping mirrored the corners, so they are read backwards: (99,
        // 0), (0, 0), (0, 79), (99, 79) has first = 1 and becomes (0, 0), (99, 0), (99, 79), (0,
        // 79). Adding 4 keeps the unsigned index from wrapping below 0.
        quadrangle[k] = turn >= 0 ? at(k) : mapped[(first + 4 - k) % 4];
    }
    return quadrangle;
}

void SelectCropSidesByContrast(CSidesHypotheses& sides, bool outsideHigher, bool contrast)
{
    if (!outsideHigher && !contrast) {
        return;
    }
    for (size_t side = 0; side < sides.Sides.size(); ++side) {
        auto& list = sides.Sides[side];
        // Left and top have the outside on the negative side, right and bottom on the positive.
        const bool outsideNegative = side == CSidesHypotheses::Left || side == CSidesHypotheses::Top;
        std::vector<bool> keep(static_cast<size_t>(list.GetSize()));
        for (int32_t i = 0; i < list.GetSize(); ++i) {
            const int32_t positive = list[i]->GetPositiveSideColor();
            const int32_t negative = list[i]->GetNegativeSideColor();
            const int32_t difference = negative - positive;
            // A curve with an unknown colour (-1) stays. With outside 200 and inside 180, a left
            // curve has difference 20 and a right curve -20, and both pass either filter; a
            // difference of exactly 10 fails. Contrast accepts both signs, so when it is set
            // outsideHigher changes nothing.
            keep[static_cast<size_t>(i)] =
                positive == -1 || negative == -1 || (contrast && std::abs(difference) > ContrastMargin) ||
                (outsideHigher && (outsideNegative ? difference > ContrastMargin : difference < -ContrastMargin));
        }
        ReplaceList(list, keep);
    }
}

void FilterCropSidesBySlope(CSidesHypotheses& sides, double slopeLimit)
{
    Vtrl::CheckInternal(slopeLimit >= 0.0);
    for (size_t side = 0; side < sides.Sides.size(); ++side) {
        auto& list = sides.Sides[side];
        std::vector<bool> keep(static_cast<size_t>(list.GetSize()));
        for (int32_t i = 0; i < list.GetSize(); ++i) {
            const CImageCurvePoint first = list[i]->GetFirstPoint();
            const CImageCurvePoint last = list[i]->GetLastPoint();
            const double dx = std::abs(static_cast<double>(first.X) - last.X);
            const double dy = std::abs(static_cast<double>(first.Y) - last.Y);
            keep[static_cast<size_t>(i)] = IsHorizontalSide(side) ? dx >= dy * slopeLimit : dy >= dx * slopeLimit;
        }
        ReplaceList(list, keep);
    }
}

Vtrl::CPtr<CSidesHypotheses> FindCropSideCandidates(const Vtrl::CPtr<IImage>& image,
                                                    const Vtrl::CPtr<ICropParams>& params,
                                                    const std::array<Vtrl::CPoint, 4>& quadrangle)
{
    Vtrl::CheckInternal(!image.IsNull() && !params.IsNull());
    const Vtrl::CPtr<CSheetCropHypotesesGeneratorParamsNew> generatorParams(
        new CSheetCropHypotesesGeneratorParamsNew());
    const Vtrl::CPtr<ICoordinatesConverter> converter = params->GetCoordinatesConverter();
    if (!converter.IsNull()) {
        const Vtrl::CSize source = converter->GetSourceSize();
        Vtrl::CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
        region->SetRect(Vtrl::CRect(0, 0, source.cx - 1, source.cy - 1));
        // The region is the source frame carried over by the converter, with the same clip rule as
        // the default quadrangle.
        converter->ConvertRegion(region, !converter->IsValid());
        generatorParams->SetSearchRegion(region);
    }
    if (params->GetOutputMode() == 2) {
        generatorParams->SetMaxSlopeRatio(RectangleSlopeRatio);
    }
    const bool outsideHigher = params->GetOutsideHigherFilter();
    const bool contrast = params->GetContrastFilter();
    // SelectCropSidesByContrast reads these colours, so they must be requested before Generate
    // runs; without a filter they are not asked for.
    if (outsideHigher || contrast) {
        generatorParams->SetComputeSideColors(true);
    }
    CSheetCropHypotesesGeneratorNew generator;
    generator.Generate(image, generatorParams);

    const Vtrl::CPtr<CSidesHypotheses> sides(new CSidesHypotheses());
    for (size_t side = 0; side < sides->Sides.size(); ++side) {
        const CSideQuery& query = SideQueries[side];
        generator.GetCurves(query.Horizontal, query.Start, query.EndMargin, MaxTiltDegrees, sides->Sides[side]);
    }
    SelectCropSidesByContrast(*sides, outsideHigher, contrast);

    CCurvesMerger merger;
    const Vtrl::CPtr<ICurvesMergerParams> mergerParams(new CCurvesMergerParams());
    const Vtrl::CSize size = ImageSize(image);
    for (auto& list : sides->Sides) {
        Vtrl::CObjectArray<IImageCurve> merged;
        merger.Merge(list, mergerParams, size, merged);
        list = std::move(merged);
    }
    // Takes the limit back from the generator parameters, so their own value applies in the output
    // modes that set none here.
    FilterCropSidesBySlope(*sides, generatorParams->GetMaxSlopeRatio());

    // Added after every filter, so the default border cannot be dropped and stands last in its
    // list. Side k runs from corner k - 1 to corner k: left from 3 to 0, top from 0 to 1, right
    // from 1 to 2, bottom from 2 to 3.
    for (size_t side = 0; side < sides->Sides.size(); ++side) {
        const Vtrl::CPoint from = quadrangle[(side + 3) % 4];
        const Vtrl::CPoint to = quadrangle[side];
        // A converter may fold two corners onto one point: that side has no border to offer.
        if (from != to) {
            sides->Sides[side].Add(CreateTwoPointImageCurve(from, to));
        }
    }
    return sides;
}

bool CCrop::ShouldLaunch() const
{
    const TImageColorType type = m_image->GetColorType();
    if (type != ICT_Gray && type != ICT_RGB) {
        return false;
    }
    const Vtrl::CSize size = ImageSize(m_image);
    if (size.cx < MinSide || size.cy < MinSide) {
        return false;
    }
    // Without the launch criteria, colour type and size alone decide.
    if (!m_params->GetUseLaunchCriteria()) {
        return true;
    }
    const Vtrl::CPtr<ICropLaunchCriteriaClassifier> classifier =
        Vtrl::CreateObject<ICropLaunchCriteriaClassifier>(CropLaunchCriteriaClassifierName);
    Vtrl::CheckInternal(!classifier.IsNull());
    return classifier->ShouldLaunch(m_image);
}

std::vector<CCropCombinationRecord> CCrop::Estimate(const Vtrl::CPtr<CSidesHypotheses>& sides) const
{
    Vtrl::CheckInternal(!sides.IsNull());
    Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
    GetServicesCorePatternsManager()->GetCropClassifierModel(m_params->GetClassifierModel(), model);
    Vtrl::CheckInternal(!model.IsNull());
    CCropEstimator estimator;
    estimator.Initialize(m_image, sides);
    std::vector<CCropCombinationRecord> records;
    estimator.FindBestCombinations(Vtrl::CPtr<Nvrx::IModel>(model.Get()), m_params->GetHypothesesCount(), records);
    return records;
}

Vtrl::CPtr<CCropHypothesis> CCrop::ToHypothesis(const CCropCombinationRecord& record,
                                                const CSidesHypotheses& sides) const
{
    const Vtrl::CPtr<CCropHypothesis> hypothesis(new CCropHypothesis());
    hypothesis->SetConfidence(record.Score);
    hypothesis->SetAspectRatio(m_params->GetAspectRatio());
    uint32_t bits = 0;
    for (size_t side = 0; side < sides.Sides.size(); ++side) {
        const auto& list = sides.Sides[side];
        // The index points into the lists that were given to Estimate, so the same sides object
        // must be passed here, unchanged.
        const int32_t index = record.Indexes[static_cast<int32_t>(side)];
        Vtrl::CheckInternal(index >= 0 && index < list.GetSize());
        if (list[index]->IsDefault()) {
            // Bit k marks side k as default, in the order left, top, right, bottom; default top
            // and bottom give 2 + 8 = 10.
            bits |= 1u << side;
        }
    }
    hypothesis->SetSideBits(bits);
    const int32_t mode = m_params->GetOutputMode();
    std::array<Vtrl::CPoint, 4> corners = record.Corners;
    // Mode 2 always returns the upright bounding rectangle, mode 1 only when some side is a
    // default one; otherwise the corners stay as found. Corners (10, 12), (200, 8), (205, 300),
    // (6, 296) become left 6, top 8, right 205, bottom 300.
    if (mode == 2 || (mode == 1 && bits != 0)) {
        int32_t left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
        for (const Vtrl::CPoint& c : corners) {
            left = std::min(left, c.x);
            right = std::max(right, c.x);
            top = std::min(top, c.y);
            bottom = std::max(bottom, c.y);
        }
        corners = {Vtrl::CPoint(left, top), Vtrl::CPoint(right, top), Vtrl::CPoint(right, bottom),
                   Vtrl::CPoint(left, bottom)};
    }
    for (int32_t k = 0; k < 4; ++k) {
        hypothesis->SetCorner(k, corners[static_cast<size_t>(k)]);
    }
    return hypothesis;
}

Vtrl::CPtr<CCropHypothesis> CCrop::Fallback() const
{
    // No confidence is set here, so it stays at the value a new hypothesis starts with.
    const Vtrl::CPtr<CCropHypothesis> hypothesis(new CCropHypothesis());
    for (int32_t k = 0; k < 4; ++k) {
        hypothesis->SetCorner(k, m_quadrangle[static_cast<size_t>(k)]);
    }
    hypothesis->SetSideBits(CCropHypothesis::AllSidesDefault);
    hypothesis->SetAspectRatio(m_params->GetAspectRatio());
    return hypothesis;
}

void CCrop::FindHypotheses(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ICropParams>& params,
                           Vtrl::CObjectArray<ICropHypothesis>& hypotheses)
{
    Vtrl::CheckInternal(!image.IsNull() && !params.IsNull());
    // The list must come in empty, since its size later tells whether the search found anything.
    Vtrl::CheckInternal(hypotheses.GetSize() == 0);
    // These members are overwritten by each search, so one object cannot serve two searches at the
    // same time.
    m_image = image;
    m_params = params;
    m_quadrangle = ComputeCropDefaultQuadrangle(image, params);
    if (ShouldLaunch()) {
        const Vtrl::CPtr<CSidesHypotheses> sides = FindCropSideCandidates(image, params, m_quadrangle);
        for (const CCropCombinationRecord& record : Estimate(sides)) {
            hypotheses.Add(Vtrl::CPtr<ICropHypothesis>(ToHypothesis(record, *sides).Get()));
        }
    }
    // Guarantees at least one hypothesis, which FindBest relies on.
    if (hypotheses.GetSize() == 0) {
        hypotheses.Add(Vtrl::CPtr<ICropHypothesis>(Fallback().Get()));
    }
}

void CCrop::RemovePerspective(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                              const Vtrl::CPtr<ICropHypothesis>& hypothesis,
                              const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    Vtrl::CheckInternal(!image.IsNull() && !hypothesis.IsNull());
    CRemovePerspectiveDistortion removal;
    Vtrl::CPoint corners[4];
    for (int32_t k = 0; k < 4; ++k) {
        hypothesis->GetCorner(k, corners[k]);
    }
    removal.SetTopLeft(corners[0]);
    removal.SetTopRight(corners[1]);
    removal.SetBottomRight(corners[2]);
    removal.SetBottomLeft(corners[3]);
    const double ratio = hypothesis->GetAspectRatio();
    // 0 leaves the ratio unset in the removal; any other value must be 1 or more.
    if (ratio != 0.0) {
        Vtrl::CheckInternal(ratio >= 1.0);
        removal.SetAspectRatio(ratio);
    }
    removal.Apply(result, image, chain);
}

Vtrl::CPtr<ICropHypothesis> CCrop::FindBest(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ICropParams>& params)
{
    Vtrl::CheckInternal(!params.IsNull());
    // Only the first hypothesis is returned, so asking for more is an internal error.
    Vtrl::CheckInternal(params->GetHypothesesCount() == 1);
    Vtrl::CObjectArray<ICropHypothesis> hypotheses;
    FindHypotheses(image, params, hypotheses);
    Vtrl::CheckInternal(hypotheses.GetSize() > 0);
    return hypotheses[0];
}

void CCrop::Crop(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ICropParams>& params,
                 const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    // The corners are found in this image's coordinates, so the same image must go to both calls.
    const Vtrl::CPtr<ICropHypothesis> best = FindBest(image, params);
    RemovePerspective(result, image, best, chain);
}

} // namespace Image
