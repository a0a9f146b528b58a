// CSheetCropGeometryEstimator: bounds, convexity, then the partial scores of one quadrangle.
#include "edges/sheetcropgeometryestimator.h"

#include <cmath>
#include <cstdlib>

#include "Vtrl/errors.h"
#include "toolset/linegeometry.h"
#include "toolset/quadrangle.h"

namespace Image {

namespace {

// Scores how plausible four corners are as the outline of a sheet in an image of known size.
// Configure must come first, as it stores the ramps and derives the bounds for the corners;
// SetAspectTest is optional and affects later estimates only. Estimate refuses corners that are
// out of bounds or not strictly convex, then multiplies five partial scores into a total that is
// either positive or -1. The partial scores and the measured ratios and angles stay in members,
// and the getters refuse to run before the first Estimate.
constexpr double DegreesPerRadian = 57.29577951308232;

// With y pointing down, a positive result means v is turned clockwise from u on screen: (1, 0) and
// (0, 1) give 1.
int64_t Cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy)
{
    return ux * vy - uy * vx;
}

// cross(b - a, c - a) for the corners' integer coordinates.
int64_t CrossAt(Vtrl::CPoint a, Vtrl::CPoint b, Vtrl::CPoint c)
{
    // The coordinates are widened before subtracting, so the differences cannot overflow 32 bits.
    return Cross(int64_t{b.x} - a.x, int64_t{b.y} - a.y, int64_t{c.x} - a.x, int64_t{c.y} - a.y);
}

double Distance(Vtrl::CPoint a, Vtrl::CPoint b)
{
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Half-open: a corner exactly on the right or bottom bound is outside.
bool Inside(const Vtrl::CRect& bounds, Vtrl::CPoint p)
{
    return p.x >= bounds.left && p.x < bounds.right && p.y >= bounds.top && p.y < bounds.bottom;
}

} // namespace

// Gives 1 at `full` and beyond, 0 at `zero`, and goes negative past `zero` without being clamped.
// With full 10 and zero 5, 8 gives 0.6 and 3 gives -0.4. With full 0 and zero 20 the ramp falls
// the other way, and 5 gives 0.75.
double LinearRamp(double full, double zero, double v)
{
    Vtrl::CheckInternal(full != zero);
    if (full > zero) {
        return v >= full ? 1.0 : 1.0 - (full - v) / (full - zero);
    }
    return v <= full ? 1.0 : 1.0 - (full - v) / (full - zero);
}

// A distance below 0.05 passes at any strength; from 0.05 up to 0.1 it passes only under weak
// perspective. So 0.07 scores 1 at strength 0.001 and 0 at strength 0.01. An undefined distance
// fails every comparison and scores 0.
double AspectScore(double distance, double perspectiveStrength)
{
    if (distance < 0.05) {
        return 1;
    }
    if (perspectiveStrength >= 0.005) {
        return 0;
    }
    return distance < 0.1 ? 1 : 0;
}

void CSheetCropGeometryEstimator::Configure(const CSheetCropGeometryRamps& ramps, Vtrl::CSize imageSize)
{
    m_ramps = ramps;
    m_imageSize = imageSize;
    // Corners may lie up to half an image outside on each side: 1000 x 800 gives x from -500 to
    // 1500 and y from -400 to 1200. The tripling is done in 64 bits.
    m_bounds =
        Vtrl::CRect(-(imageSize.cx / 2), -(imageSize.cy / 2), static_cast<int32_t>(3 * int64_t{imageSize.cx} / 2),
                    static_cast<int32_t>(3 * int64_t{imageSize.cy} / 2));
    m_configured = true;
}

void CSheetCropGeometryEstimator::SetAspectTest(bool on, double target, int32_t mode)
{
    m_aspectOn = on;
    m_aspectTarget = target;
    m_aspectMode = mode;
}

double CSheetCropGeometryEstimator::Estimate(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br)
{
    Vtrl::CheckInternal(m_configured);
    // An image with a zero or negative side has empty bounds and stops here, which also protects
    // the later divisions by width and height.
    Vtrl::CheckInternal(m_bounds.left < m_bounds.right && m_bounds.top < m_bounds.bottom);
    m_cornersSet = true;
    // The bounds come first: they keep every difference below and in the products within 64 bits.
    const bool accepted = Inside(m_bounds, tl) && Inside(m_bounds, tr) && Inside(m_bounds, bl) &&
                          Inside(m_bounds, br) && CrossAt(tl, tr, br) > 0 && CrossAt(tl, br, bl) > 0 &&
                          CrossAt(bl, tl, tr) > 0 && CrossAt(bl, tr, br) > 0;
    // Four positive products mean that the corners run clockwise on screen and turn at each one.
    // Zero is refused too, which rules out coinciding corners and three corners on one line.
    if (!accepted) {
        m_total = m_anglesScore = m_sidesScore = m_areaScore = -1;
        return m_total;
    }
    m_sidesScore = ScoreSides(tl, tr, bl, br);
    m_areaScore = ScoreArea(tl, tr, bl, br);
    m_anglesScore = ScoreAngles(tl, tr, bl, br);
    m_aspectScore = m_aspectOn ? ScoreAspect(tl, tr, bl, br) : 1.0;
    // Compares the directions of the left and right sides, parallel ones scoring 1. A limit of 0
    // or less switches the test off and keeps two equal ramp ends away from LinearRamp.
    m_sidesAngleScore =
        m_ramps.MaxSidesAngle > 0 ? LinearRamp(0, m_ramps.MaxSidesAngle, GetAngleBetweenSegments(tl, bl, tr, br)) : 1.0;
    // Each factor is tested by itself because two negative ones would multiply to a positive
    // total: -0.5 x -0.4 is 0.2.
    const bool positive =
        m_sidesScore > 0 && m_areaScore > 0 && m_anglesScore > 0 && m_aspectScore > 0 && m_sidesAngleScore > 0;
    m_total = positive ? m_sidesScore * m_areaScore * m_anglesScore * m_aspectScore * m_sidesAngleScore : -1;
    return m_total;
}

double CSheetCropGeometryEstimator::ScoreSides(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br)
{
    const double width = m_imageSize.cx;
    const double height = m_imageSize.cy;
    // All four ratios are stored before the loop, so the info is complete even when the loop
    // returns early.
    m_info.LeftSideRatio = Distance(tl, bl) / height;
    m_info.RightSideRatio = Distance(tr, br) / height;
    m_info.TopSideRatio = Distance(tl, tr) / width;
    m_info.BottomSideRatio = Distance(bl, br) / width;
    double score = 1;
    for (const double ratio :
         {m_info.LeftSideRatio, m_info.RightSideRatio, m_info.TopSideRatio, m_info.BottomSideRatio}) {
        const double ramp = LinearRamp(m_ramps.SideFull, m_ramps.SideZero, ratio);
        // Returning the failed ramp at once keeps a second negative one from cancelling it; the
        // negated test also catches an undefined ratio.
        if (!(ramp > 0)) {
            return ramp;
        }
        score *= ramp;
    }
    return score;
}

double CSheetCropGeometryEstimator::ScoreArea(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br)
{
    // The shoelace sum of the path tl, tr, br, bl; each product passes 32 bits inside the bounds.
    const int64_t sum =
        (int64_t{tl.y} + tr.y) * (int64_t{tl.x} - tr.x) + (int64_t{tr.x} - br.x) * (int64_t{tr.y} + br.y) +
        (int64_t{br.x} - bl.x) * (int64_t{br.y} + bl.y) + (int64_t{bl.x} - tl.x) * (int64_t{bl.y} + tl.y);
    // The sum is twice the area, hence the 2 in the divisor: a 500 x 400 rectangle in a 1000 x 800
    // image gives 400000 / 1600000 = 0.25. Corners outside the image can bring the ratio above 1.
    m_info.AreaRatio = static_cast<double>(std::llabs(sum)) /
                       (2.0 * static_cast<double>(m_imageSize.cx) * static_cast<double>(m_imageSize.cy));
    return LinearRamp(m_ramps.AreaFull, m_ramps.AreaZero, m_info.AreaRatio);
}

double CSheetCropGeometryEstimator::ScoreAngles(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br)
{
    m_info.TopLeftAngle = GetAngleAtVertex(tl, tr, bl) * DegreesPerRadian;
    m_info.TopRightAngle = GetAngleAtVertex(tr, tl, br) * DegreesPerRadian;
    m_info.BottomLeftAngle = GetAngleAtVertex(bl, tl, br) * DegreesPerRadian;
    m_info.BottomRightAngle = GetAngleAtVertex(br, tr, bl) * DegreesPerRadian;
    double score = 1;
    for (const double angle :
         {m_info.TopLeftAngle, m_info.TopRightAngle, m_info.BottomLeftAngle, m_info.BottomRightAngle}) {
        // Each angle has to pass a ramp against being too narrow and one against being too wide.
        // If 80 is full and 60 zero on the low side, 70 degrees contributes 0.5 there.
        const double low = LinearRamp(m_ramps.LowAngleFull, m_ramps.LowAngleZero, angle);
        if (!(low > 0)) {
            return low;
        }
        const double high = LinearRamp(m_ramps.HighAngleFull, m_ramps.HighAngleZero, angle);
        if (!(high > 0)) {
            return high;
        }
        score *= low * high;
    }
    return score;
}

double CSheetCropGeometryEstimator::ScoreAspect(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br)
{
    // A strictly convex quadrangle has crossing diagonals, so the estimate never meets parallel ones.
    double strength = 0;
    const double r = EstimateRectangleAspectRatio(m_imageSize, tl, tr, bl, br, false, &strength);
    m_perspectiveStrength = strength;
    m_info.AspectRatioEstimate = r;
    double d = 0;
    // Mode 0 compares with the inverse of the target, 1 with the target, 2 with the nearer of
    // both. For target 1.4 and estimate 0.7 the distances are about 0.014, 0.7 and 0.014, so only
    // mode 1 scores 0.
    switch (m_aspectMode) {
    case 0:
        d = std::fabs(r - 1 / m_aspectTarget);
        break;
    case 1:
        d = std::fabs(m_aspectTarget - r);
        break;
    case 2:
        d = std::fmin(std::fabs(m_aspectTarget - r), std::fabs(r - 1 / m_aspectTarget));
        break;
    // The distance stays 0 for other modes, so they score 1.
    default:
        break;
    }
    return AspectScore(d, strength);
}

double CSheetCropGeometryEstimator::GetTotal() const
{
    // Estimate sets the flag before it tests the corners, so a refused quadrangle can be queried
    // too and reports -1 here.
    Vtrl::CheckInternal(m_cornersSet);
    return m_total;
}

const CSheetGeometryInfo& CSheetCropGeometryEstimator::GetInfo() const
{
    Vtrl::CheckInternal(m_cornersSet);
    // The reference is to the member, so the next Estimate changes what the caller sees through
    // it.
    return m_info;
}

double CSheetCropGeometryEstimator::GetSidesScore() const
{
    Vtrl::CheckInternal(m_cornersSet);
    return m_sidesScore;
}

double CSheetCropGeometryEstimator::GetAreaScore() const
{
    Vtrl::CheckInternal(m_cornersSet);
    return m_areaScore;
}

double CSheetCropGeometryEstimator::GetAnglesScore() const
{
    Vtrl::CheckInternal(m_cornersSet);
    return m_anglesScore;
}

double CSheetCropGeometryEstimator::GetAspectScore() const
{
    Vtrl::CheckInternal(m_cornersSet);
    // Reads 1 after an accepted quadrangle when the aspect test is off.
    return m_aspectScore;
}

double CSheetCropGeometryEstimator::GetSidesAngleScore() const
{
    Vtrl::CheckInternal(m_cornersSet);
    return m_sidesAngleScore;
}

} // namespace Image
