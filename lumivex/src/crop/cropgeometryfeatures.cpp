// The crop limitations and geometry features.
#include "crop/cropgeometryfeatures.h"

#include <cmath>

#include "Vtrl/errors.h"
#include "toolset/quadrangle.h"

namespace Image {

using Tolvar::Geometry::CFSegment;
using Tolvar::Geometry::CHomogeneousPoint;

namespace {

// The corner as a finite point; a corner at infinity is the internal error.
CFPoint FiniteCorner(const CCropEstimatorGeometryHelper& geometry, int32_t corner, const CSideIndexes& hypothesis)
{
    // Corner k is the meeting point of the chosen candidates of side k and of the side after it,
    // so changing one side's candidate moves two corners.
    const CHomogeneousPoint& p = geometry.GetCorner(corner, hypothesis[corner], hypothesis[NextCropSide(corner)]);
    // Holds for hypotheses that passed CQuadrangleExistence; calculating a feature on one that was
    // not tested first can end here.
    Vtrl::CheckInternal(p.IsFinite());
    return CFPoint(p.x / p.w, p.y / p.w);
}

// Twice the signed area of the quadrangle, positive for corners clockwise on the screen.
double TwiceSignedArea(const std::array<CFPoint, 4>& p)
{
    // Sums the trapezoids between the sides and the x axis. For the square (0,0), (10,0), (10,10),
    // (0,10) three terms vanish and the last is 10 * 20 = 200, twice the area of 100. The opposite
    // corner order gives -200.
    return (p[3].x - p[0].x) * (p[0].y + p[3].y) + (p[0].x - p[1].x) * (p[1].y + p[0].y) +
           (p[1].x - p[2].x) * (p[2].y + p[1].y) + (p[2].x - p[3].x) * (p[2].y + p[3].y);
}

int64_t Cross(Vtrl::CPoint a, Vtrl::CPoint b)
{
    // Widened before multiplying, since 50000 * 50000 already exceeds 32 bits. With y pointing
    // down, the result is positive when b lies clockwise of a on the screen.
    return int64_t{a.x} * b.y - int64_t{a.y} * b.x;
}

Vtrl::CPoint Minus(Vtrl::CPoint a, Vtrl::CPoint b)
{
    return Vtrl::CPoint(a.x - b.x, a.y - b.y);
}

double Dot(const CFPoint& p, const CFPoint& u)
{
    return p.x * u.x + p.y * u.y;
}

// Serves for corner numbers too, which share the range 0 to 3.
void CheckSide(int32_t side)
{
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount);
}

} // namespace

CGeometryFeature::CGeometryFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry) : m_geometry(geometry)
{
    Vtrl::CheckInternal(!geometry.IsNull());
}

CQuadrangleExistence::CQuadrangleExistence(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                                           const Vtrl::CRect& imageRect)
    : CGeometryFeature(geometry)
{
    // Corners may lie outside the image by a fifth of its extent. The right and bottom edges are
    // exclusive, hence the - 1: a width of 1000 allows x from -200 to 1199.
    const double width = imageRect.right - imageRect.left;
    const double height = imageRect.bottom - imageRect.top;
    m_xmin = imageRect.left - 0.2 * width;
    m_xmax = (imageRect.right - 1) + 0.2 * width;
    m_ymin = imageRect.top - 0.2 * height;
    m_ymax = (imageRect.bottom - 1) + 0.2 * height;
}

bool CQuadrangleExistence::IsSatisfied(const CSideIndexes& hypothesis) const
{
    for (const CHomogeneousPoint& p : Geometry().GetHomogeneousCorners(hypothesis)) {
        if (!p.IsFinite()) {
            return false;
        }
        const double x = p.x / p.w;
        const double y = p.y / p.w;
        // Written as a negated range test so that a NaN coordinate is refused as well.
        if (!(m_xmin <= x && x <= m_xmax && m_ymin <= y && y <= m_ymax)) {
            return false;
        }
    }
    return true;
}

bool CCornersMismatch::IsSatisfied(const CSideIndexes& hypothesis) const
{
    // Compares whole pixels: corners at x 9.8 and 10.2 in the same row both round to 10 and are
    // refused. Diagonal pairs are tested as well as neighbours, which CQuadrangleConvexity depends
    // on.
    const std::array<Vtrl::CPoint, 4> p = Geometry().GetRoundedCorners(hypothesis);
    for (size_t i = 0; i < p.size(); ++i) {
        for (size_t j = i + 1; j < p.size(); ++j) {
            if (p[i] == p[j]) {
                return false;
            }
        }
    }
    return true;
}

bool CQuadrangleConvexity::IsSatisfied(const CSideIndexes& hypothesis) const
{
    const std::array<Vtrl::CPoint, 4> p = Geometry().GetRoundedCorners(hypothesis);
    // A precondition that CCornersMismatch establishes, so it must stay ahead of this limitation
    // in the list.
    Vtrl::CheckInternal(p[0] != p[2] && p[1] != p[3]);
    // Each diagonal must have the other two corners strictly on its two sides, in the clockwise order.
    const Vtrl::CPoint d02 = Minus(p[2], p[0]);
    const Vtrl::CPoint d13 = Minus(p[3], p[1]);
    // For the square (0,0), (10,0), (10,10), (0,10) the products are -100, 100, 100 and -100, so
    // it passes. Three corners in line make a product 0 and are refused, as is a counterclockwise
    // order.
    return Cross(d02, Minus(p[1], p[0])) < 0 && Cross(d02, Minus(p[3], p[0])) > 0 &&
           Cross(d13, Minus(p[0], p[1])) > 0 && Cross(d13, Minus(p[2], p[1])) < 0;
}

// The minimum is a twentieth of the image: 40000 square pixels for 1000 by 800. The product is
// formed in 64 bits.
CAreaLimitation::CAreaLimitation(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, const Vtrl::CRect& imageRect)
    : CGeometryFeature(geometry),
      m_minimumArea(0.05 * static_cast<double>(int64_t{imageRect.Width()} * imageRect.Height()))
{
}

bool CAreaLimitation::IsSatisfied(const CSideIndexes& hypothesis) const
{
    // The sign is kept, so a counterclockwise quadrangle fails whatever its size. Both sides of
    // the comparison are doubled, which saves the halving.
    return TwiceSignedArea(Geometry().GetCorners(hypothesis)) > 2 * m_minimumArea;
}

CSideLengthLimitation::CSideLengthLimitation(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                                             const Vtrl::CRect& imageRect)
    : CGeometryFeature(geometry), m_minimumVerticalLength(0.1 * imageRect.Height()),
      m_minimumHorizontalLength(0.1 * imageRect.Width())
{
}

bool CSideLengthLimitation::IsSatisfied(const CSideIndexes& hypothesis) const
{
    // Left, right, top, bottom: the order of the tests, the first failure rejects.
    static constexpr int32_t Order[] = {0, 2, 1, 3};
    for (const int32_t side : Order) {
        // Measures the candidate's own segment, not the distance between the corners that
        // CSidePartFeature uses. A long side supported by a short segment is therefore refused;
        // for 1000 by 800 the segment must exceed 80 pixels on the left and right, 100 at the top
        // and bottom.
        const CFSegment& s = Geometry().GetSideSegment(side, hypothesis[side]);
        const double minimum = side % 2 == 0 ? m_minimumVerticalLength : m_minimumHorizontalLength;
        if (!(std::hypot(s.x2 - s.x1, s.y2 - s.y1) > minimum)) {
            return false;
        }
    }
    return true;
}

bool CAngleLimitation::IsSatisfied(const CSideIndexes& hypothesis) const
{
    for (int32_t k = 0; k < CropSideCount; ++k) {
        const double angle = Geometry().GetCornerAngle(k, hypothesis[k], hypothesis[NextCropSide(k)]);
        // Both limits are themselves allowed, and the negation refuses a NaN angle.
        if (!(MinimumAngle <= angle && angle <= MaximumAngle)) {
            return false;
        }
    }
    return true;
}

CSidePartFeature::CSidePartFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, int32_t side, int32_t norm)
    : CGeometryFeature(geometry), m_side(side), m_norm(norm)
{
    CheckSide(side);
    Vtrl::CheckInternal(norm > 0);
}

double CSidePartFeature::Calculate(const CSideIndexes& hypothesis) const
{
    // Side k runs from the corner before it to corner k: Left goes from bottom left up to top
    // left. The result can exceed 1, because corners may lie outside the image.
    const CFPoint start = FiniteCorner(Geometry(), PreviousCropSide(m_side), hypothesis);
    const CFPoint end = FiniteCorner(Geometry(), m_side, hypothesis);
    return std::hypot(end.x - start.x, end.y - start.y) / m_norm;
}

CAreaPartFeature::CAreaPartFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, int32_t imageArea)
    : CGeometryFeature(geometry), m_imageArea(imageArea)
{
    Vtrl::CheckInternal(imageArea > 0);
}

double CAreaPartFeature::Calculate(const CSideIndexes& hypothesis) const
{
    // Uses the unrounded corners, and 2.0 makes the divisor a double before it is multiplied.
    return std::fabs(TwiceSignedArea(Geometry().GetCorners(hypothesis))) / (2.0 * m_imageArea);
}

CAngleFeature::CAngleFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, int32_t corner)
    : CGeometryFeature(geometry), m_corner(corner)
{
    CheckSide(corner);
}

double CAngleFeature::Calculate(const CSideIndexes& hypothesis) const
{
    return Geometry().GetCornerAngle(m_corner, hypothesis[m_corner], hypothesis[NextCropSide(m_corner)]);
}

CConvergenceAngleFeature::CConvergenceAngleFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                                                   int32_t firstSide, int32_t secondSide)
    : CGeometryFeature(geometry), m_firstSide(firstSide), m_secondSide(secondSide)
{
    // Restricted to left with right and top with bottom, in that order, because swapping the two
    // would flip the sign of the angle.
    Vtrl::CheckInternal((firstSide == 0 && secondSide == 2) || (firstSide == 1 && secondSide == 3));
}

double CConvergenceAngleFeature::Calculate(const CSideIndexes& hypothesis) const
{
    const CFPoint u = Geometry().GetSideDirection(m_firstSide, hypothesis[m_firstSide]);
    const CFPoint reversed = Geometry().GetSideDirection(m_secondSide, hypothesis[m_secondSide]);
    // Directions follow the outline, so opposite sides point opposite ways; reversing the second
    // makes parallel sides give 0.
    const CFPoint v(-reversed.x, -reversed.y);
    const double theta = std::acos(Tolvar::Geometry::GetFVectorsAngleCos(u, v));
    // The cross product supplies the sign that acos loses. With Left pointing straight up, (0,
    // -1), and the reversed Right leaning outwards, (0.1, -0.995), it is 0.1, so the angle is
    // about +0.1: positive when the sides spread towards the top.
    return u.x * v.y - u.y * v.x >= 0 ? theta : -theta;
}

double CAspectRatioFeature::Calculate(const CSideIndexes& hypothesis) const
{
    const std::array<Vtrl::CPoint, 4> p = Geometry().GetRoundedCorners(hypothesis);
    // The last two corners are swapped on purpose: the call passes them row by row, bottom left
    // before bottom right, not around the outline.
    return EstimateQuadrangleAspectRatio(p[0], p[1], p[3], p[2]);
}

CCoveredPartRatioFeature::CCoveredPartRatioFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                                                   const Vtrl::CPtr<CCropEstimatorDefaultSidesHelper>& defaults,
                                                   int32_t side)
    : CGeometryFeature(geometry), m_defaults(defaults), m_side(side)
{
    Vtrl::CheckInternal(!defaults.IsNull());
    CheckSide(side);
}

double CCoveredPartRatioFeature::Calculate(const CSideIndexes& hypothesis) const
{
    const int32_t index = hypothesis[m_side];
    // The default candidate is answered with the sentinel before its segment or the corners are
    // read.
    if (index == m_defaults->GetDefaultIndex(m_side)) {
        return -1;
    }
    const CFSegment& segment = Geometry().GetSideSegment(m_side, index);
    const CFPoint u = Geometry().GetSideDirection(m_side, index);
    const double a = Dot(FiniteCorner(Geometry(), PreviousCropSide(m_side), hypothesis), u);
    const double b = Dot(FiniteCorner(Geometry(), m_side, hypothesis), u);
    // Corners that coincide or run backwards along the side give 0, which also keeps the division
    // below from a zero or NaN length.
    if (!(b - a > 0)) {
        return 0;
    }
    const double t1 = Dot(segment.GetFirst(), u);
    const double t2 = Dot(segment.GetSecond(), u);
    // The overlap of the traced stretch with the side, as a share of the side. With the side from
    // 0 to 100 and the segment from 20 to 130, it is (100 - 20) / 100 = 0.8; a segment from 120 to
    // 150 gives -20, raised to 0.
    return std::fmax(std::fmin(t2, b) - std::fmax(t1, a), 0.0) / (b - a);
}

CCornerPositionFeature::CCornerPositionFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                                               const Vtrl::CRect& imageRect, int32_t corner, bool horizontal)
    : CGeometryFeature(geometry), m_imageRect(imageRect), m_corner(corner), m_horizontal(horizontal)
{
    CheckSide(corner);
    // Keeps the extents that Calculate divides by above zero.
    Vtrl::CheckInternal(!imageRect.IsEmpty());
}

double CCornerPositionFeature::Calculate(const CSideIndexes& hypothesis) const
{
    const CFPoint p = FiniteCorner(Geometry(), m_corner, hypothesis);
    // The rectangle's origin is not subtracted, so the value is a share of the image only for a
    // rectangle starting at 0, as CreateFeatures passes. Accepted corners outside the image give
    // values below 0 or above 1.
    return m_horizontal ? p.x / (m_imageRect.right - m_imageRect.left) : p.y / (m_imageRect.bottom - m_imageRect.top);
}

CSideAngleFeature::CSideAngleFeature(const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry, int32_t side)
    : CGeometryFeature(geometry), m_side(side)
{
    CheckSide(side);
}

double CSideAngleFeature::Calculate(const CSideIndexes& hypothesis) const
{
    // The x coefficient of the side's line, which is 0 for a horizontal line. Dropping the sign
    // gives a line the same value when all its coefficients are negated.
    return std::fmin(std::fabs(Geometry().GetSideLine(m_side, hypothesis[m_side]).a), 1.0);
}

} // namespace Image
