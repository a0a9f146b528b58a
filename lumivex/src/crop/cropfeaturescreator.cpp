// The crop feature set: its helpers, limitations and named features, and the derived features.
#include "crop/cropfeaturescreator.h"

#include <cmath>

#include "Image/imageinfo.h"
#include "Vtrl/errors.h"
#include "crop/cropgeometryfeatures.h"
#include "toolset/linegeometry.h"

namespace Image {

namespace {

// The table arrives as a bare pointer without its length, so count must equal the number of names
// in it; the range check then stops a bad value from reading past the end.
Vtrl::CUnicodeString TableName(const char16_t* const* names, int32_t count, int32_t value)
{
    if (value < 0 || value >= count) {
        Vtrl::InternalError();
    }
    return names[value];
}

} // namespace

// These names are part of the feature names that AddDerivedFeatures looks up, so both places must
// build them through this function.
Vtrl::CUnicodeString GetCropSideName(int32_t side)
{
    static const char16_t* const names[] = {u"Left", u"Top", u"Right", u"Bottom"};
    return TableName(names, 4, side);
}

// Corner k is where side k meets the next side: corner 0, top left, joins Left and Top, and corner
// 3 joins Bottom and Left.
Vtrl::CUnicodeString GetCropCornerName(int32_t corner)
{
    static const char16_t* const names[] = {u"TopLeft", u"TopRight", u"BottomRight", u"BottomLeft"};
    return TableName(names, 4, corner);
}

Vtrl::CUnicodeString GetCropChannelName(int32_t channel)
{
    static const char16_t* const names[] = {u"Blue", u"Green", u"Red"};
    return TableName(names, 3, channel);
}

// --- Derived features ---------------------------------------------------------------------------

CMultiplyFeature::CMultiplyFeature(const Vtrl::CPtr<ISheetHypothesisFeature>& first,
                                   const Vtrl::CPtr<ISheetHypothesisFeature>& second)
    : m_first(first), m_second(second)
{
    Vtrl::CheckInternal(!first.IsNull() && !second.IsNull());
}

// Sentinels get no special treatment: -1 times 0.4 gives -0.4, and two -1 operands give 1.
double CMultiplyFeature::Calculate(const CSideIndexes& hypothesis) const
{
    return m_first->Calculate(hypothesis) * m_second->Calculate(hypothesis);
}

CDivideFeature::CDivideFeature(const Vtrl::CPtr<ISheetHypothesisFeature>& first,
                               const Vtrl::CPtr<ISheetHypothesisFeature>& second)
    : m_first(first), m_second(second)
{
    Vtrl::CheckInternal(!first.IsNull() && !second.IsNull());
}

double CDivideFeature::Calculate(const CSideIndexes& hypothesis) const
{
    const double divisor = m_second->Calculate(hypothesis);
    // The negated comparison also sends a NaN divisor to -1. The size is tested without the sign,
    // so -0.5 divides normally while 0.0005 and -0.0005 both give -1.
    if (!(std::fabs(divisor) >= MinimumDivisor)) {
        return -1;
    }
    return m_first->Calculate(hypothesis) / divisor;
}

CSubFeature::CSubFeature(const Vtrl::CPtr<ISheetHypothesisFeature>& first,
                         const Vtrl::CPtr<ISheetHypothesisFeature>& second)
    : m_first(first), m_second(second)
{
    Vtrl::CheckInternal(!first.IsNull() && !second.IsNull());
}

// Operands of -1 are subtracted like any other number: two of them cancel to 0, and -1 less 120
// gives -121.
double CSubFeature::Calculate(const CSideIndexes& hypothesis) const
{
    return m_first->Calculate(hypothesis) - m_second->Calculate(hypothesis);
}

// --- Feature set --------------------------------------------------------------------------------

CCropFeaturesCreator::CCropFeaturesCreator(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<CSidesHypotheses>& sides)
    : m_image(image), m_sides(sides)
{
    // Has to come before CreateHelpers, which dereferences the side lists, and CreateFeatures,
    // which dereferences the image.
    Vtrl::CheckInternal(!image.IsNull() && !sides.IsNull());
    // The order is fixed: features are constructed with the helper pointers, and derived features
    // find their operands among the features already added.
    CreateHelpers();
    CreateFeatures();
    AddDerivedFeatures();
}

void CCropFeaturesCreator::CreateHelpers()
{
    // The segments are collected once and given to both the geometry and the vanishing point
    // helper, so a candidate index means the same segment in both. The weights and colours helpers
    // take the geometry helper, so it must exist before them.
    const CCropSideSegments segments = CollectCropSideSegments(*m_sides);
    m_defaults = new CCropEstimatorDefaultSidesHelper(*m_sides);
    m_geometry = new CCropEstimatorGeometryHelper(segments);
    m_weights = new CCropEstimatorWeightsHelper(m_geometry, m_sides);
    m_vanishingPoint = new CCropEstimatorVanishingPointHelper(m_image, segments);
    m_colors = new CCropEstimatorColorsHelper(m_image, m_geometry, m_sides);
}

// Wraps a freshly allocated feature in a CPtr and appends it. The position it lands on is its
// index in the feature vector, so the order of the calls is the layout the classifier reads.
void CCropFeaturesCreator::Add(const Vtrl::CUnicodeString& name, ISheetHypothesisFeature* feature)
{
    m_features.push_back({Vtrl::CPtr<ISheetHypothesisFeature>(feature), name});
}

void CCropFeaturesCreator::CreateFeatures()
{
    const Vtrl::CPtr<IImageInfo> info = m_image->GetImageInfo();
    const Vtrl::CRect rect(0, 0, info->GetWidth(), info->GetHeight());
    const Vtrl::CPtr<CCropEstimatorGeometryHelper>& g = m_geometry;
    // The later limitations read the corners as finite points, which only the first guarantees.
    m_limitations = {new CQuadrangleExistence(g, rect),  new CCornersMismatch(g),
                     new CQuadrangleConvexity(g),        new CAreaLimitation(g, rect),
                     new CSideLengthLimitation(g, rect), new CAngleLimitation(g)};

    m_features.reserve(CropFeatureCount);
    // Left and Right are divided by the image height, Top and Bottom by the width. On an image
    // 1000 wide and 800 high, a side of 400 pixels counts 0.5 on the left but 0.4 at the top.
    for (int32_t side = 0; side < CropSideCount; ++side) {
        Add(u"Side Part " + GetCropSideName(side),
            new CSidePartFeature(g, side, side % 2 == 0 ? rect.Height() : rect.Width()));
    }
    Add(u"Area Part", new CAreaPartFeature(g, rect.Width() * rect.Height()));
    for (int32_t corner = 0; corner < CropSideCount; ++corner) {
        Add(u"Angle " + GetCropCornerName(corner), new CAngleFeature(g, corner));
    }
    Add(u"Vertical Convergence", new CConvergenceAngleFeature(g, CSidesHypotheses::Left, CSidesHypotheses::Right));
    Add(u"Horizontal Convergence", new CConvergenceAngleFeature(g, CSidesHypotheses::Top, CSidesHypotheses::Bottom));
    for (int32_t side = 0; side < CropSideCount; ++side) {
        Add(u"Traced Part " + GetCropSideName(side), new CCoveredPartRatioFeature(g, m_defaults, side));
    }
    // The two coordinates of a corner stay next to each other: bottom right, corner 2, takes
    // positions 19 and 20. Two separate loops would change the layout.
    for (int32_t corner = 0; corner < CropSideCount; ++corner) {
        Add(u"Horizontal Corner Position " + GetCropCornerName(corner),
            new CCornerPositionFeature(g, rect, corner, true));
        Add(u"Vertical Corner Position " + GetCropCornerName(corner),
            new CCornerPositionFeature(g, rect, corner, false));
    }
    Add(u"Aspect Ratio", new CAspectRatioFeature(g));
    for (int32_t side = 0; side < CropSideCount; ++side) {
        Add(u"Side Angle " + GetCropSideName(side), new CSideAngleFeature(g, side));
    }
    Add(u"First Vanishing Line", new CSideVanishingPointFeature(m_vanishingPoint, true));
    Add(u"Second Vanishing Line", new CSideVanishingPointFeature(m_vanishingPoint, false));
    Add(u"Vanishing Point Confidence", new CVanishingPointConfidenceFeature(m_vanishingPoint));
    // Interleaved by side like the corner positions, so Bottom, side 3, takes positions 37 and 38.
    for (int32_t side = 0; side < CropSideCount; ++side) {
        Add(u"Average Weight " + GetCropSideName(side),
            new CInsidePointsAverageWeightFeature(m_weights, m_defaults, side));
        Add(u"Out To In Weight " + GetCropSideName(side), new COutToInPointWeightFeature(m_weights, m_defaults, side));
    }
    for (int32_t side = 0; side < CropSideCount; ++side) {
        for (int32_t channel = 0; channel < CropColorChannelCount; ++channel) {
            const Vtrl::CUnicodeString suffix = GetCropChannelName(channel) + u" " + GetCropSideName(side);
            // Both features are held in a CPtr before they are stored because the difference
            // feature shares these same objects. For Right and Green the three land at 39 + 18 + 3
            // = 60, 61 and 62.
            const Vtrl::CPtr<ISheetHypothesisFeature> inside(new CInsideColorFeature(m_colors, side, channel));
            const Vtrl::CPtr<ISheetHypothesisFeature> outside(new COutsideColorFeature(m_colors, side, channel));
            m_features.push_back({inside, u"Inside Color " + suffix});
            m_features.push_back({outside, u"Outside Color " + suffix});
            Add(u"Color Diff Feature " + suffix, new CSubFeature(inside, outside));
        }
    }
}

// Operands are looked up by name, so renaming a base feature in CreateFeatures without changing it
// here ends in the internal error during construction. A derived feature keeps its operands and
// calculates them again for a hypothesis instead of reading the finished vector.
void CCropFeaturesCreator::AddDerivedFeatures()
{
    for (int32_t side = 0; side < CropSideCount; ++side) {
        const Vtrl::CUnicodeString name = GetCropSideName(side);
        const Vtrl::CPtr<ISheetHypothesisFeature> weight = FindFeature(u"Average Weight " + name);
        const Vtrl::CPtr<ISheetHypothesisFeature> traced = FindFeature(u"Traced Part " + name);
        Add(u"Weight x Length " + name, new CMultiplyFeature(weight, FindFeature(u"Side Part " + name)));
        Add(u"Weight x Traced Part " + name, new CMultiplyFeature(weight, traced));
        Add(u"Out To In Weight x Traced Part " + name,
            new CMultiplyFeature(FindFeature(u"Out To In Weight " + name), traced));
    }
    // Opposite sides share the same norm, which cancels: parts 0.6 and 0.8 give 0.75, the ratio of
    // the lengths. The smallest accepted divisor is therefore measured in parts of the image
    // extent, not in pixels.
    Add(u"Vertical Sides Ratio", new CDivideFeature(FindFeature(u"Side Part Left"), FindFeature(u"Side Part Right")));
    Add(u"Horizontal Sides Ratio", new CDivideFeature(FindFeature(u"Side Part Top"), FindFeature(u"Side Part Bottom")));
    // Catches a feature added or dropped without updating the count (75 base, 12 per side and 2
    // ratios), but not two features that changed places.
    Vtrl::CheckInternal(m_features.size() == static_cast<size_t>(CropFeatureCount));
}

Vtrl::CPtr<ISheetHypothesisFeature> CCropFeaturesCreator::FindFeature(const Vtrl::CUnicodeString& name) const
{
    for (const CNamedObjectRef& named : m_features) {
        if (named.Name == name) {
            return named.Feature;
        }
    }
    Vtrl::InternalError();
}

bool CCropFeaturesCreator::CalculateFeatures(const CSideIndexes& hypothesis, Nvrx::CSparseFloatVector& features) const
{
    // The order of the list matters here: the first limitation rejects infinite corners and the
    // second coinciding ones, and later limitations raise the internal error or divide by zero
    // without that.
    for (const Vtrl::CPtr<ISheetHypothesisLimitation>& limitation : m_limitations) {
        if (!limitation->IsSatisfied(hypothesis)) {
            return false;
        }
    }
    // Filled locally and moved out at the end, so the caller's vector stays untouched even if a
    // feature throws halfway.
    Nvrx::CSparseFloatVector vector(static_cast<int>(m_features.size()));
    for (size_t j = 0; j < m_features.size(); ++j) {
        vector.SetAt(static_cast<int>(j), static_cast<float>(m_features[j].Feature->Calculate(hypothesis)));
    }
    features = std::move(vector);
    return true;
}

bool CCropFeaturesCreator::GetCorners(const CSideIndexes& hypothesis, std::array<Vtrl::CPoint, 4>& corners) const
{
    const std::array<Tolvar::Geometry::CHomogeneousPoint, 4> homogeneous =
        m_geometry->GetHomogeneousCorners(hypothesis);
    for (size_t k = 0; k < corners.size(); ++k) {
        const Tolvar::Geometry::CHomogeneousPoint& p = homogeneous[k];
        // Must precede the division by the weight, which is zero or nearly so for sides that are
        // parallel or almost parallel.
        if (!p.IsFinite()) {
            return false;
        }
        // Homogeneous (5, -7, 2) is the point (2.5, -3.5) and becomes (3, -4).
        corners[k] = Vtrl::CPoint(RoundHalfAwayFromZero(p.x / p.w), RoundHalfAwayFromZero(p.y / p.w));
    }
    return true;
}

} // namespace Image
