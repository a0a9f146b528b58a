// Line intersections, angles and segment crossings in exact integer arithmetic.
#include "toolset/linegeometry.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"
#include "toolset/widearithmetic.h"

using Toolset::Wide;

int32_t RoundHalfAwayFromZero(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    const double shifted = v > 0 ? v + 0.5 : v - 0.5;
    if (!(shifted < 2147483648.0)) {
        return INT32_MAX;
    }
    if (!(shifted > -2147483649.0)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(shifted);
}

namespace {

// The exact crossing of the two lines in doubles; false for parallel lines and for a line whose
// points coincide.
bool ComputeLinesCrossing(Vtrl::CPoint p1, Vtrl::CPoint p2, Vtrl::CPoint p3, Vtrl::CPoint p4, double& x, double& y)
{
    const int64_t dx12 = int64_t{p1.x} - p2.x;
    const int64_t dy12 = int64_t{p1.y} - p2.y;
    const int64_t dx34 = int64_t{p3.x} - p4.x;
    const int64_t dy34 = int64_t{p3.y} - p4.y;
    const Wide d = Wide{dx12} * dy34 - Wide{dy12} * dx34;
    if (d == 0) {
        return false;
    }
    const Wide c1 = Wide{p1.x} * p2.y - Wide{p1.y} * p2.x;
    const Wide c2 = Wide{p3.x} * p4.y - Wide{p3.y} * p4.x;
    // The numerators stay below 2^97 and D is not 0, so both quotients are finite.
    const double scale = 1.0 / static_cast<double>(d);
    x = static_cast<double>(c1 * dx34 - Wide{dx12} * c2) * scale;
    y = static_cast<double>(c1 * dy34 - Wide{dy12} * c2) * scale;
    return true;
}

// Whether v rounds half away from zero to an int32.
bool RoundsIntoInt32(double v)
{
    const double shifted = v > 0 ? v + 0.5 : v - 0.5;
    return shifted < 2147483648.0 && shifted > -2147483649.0;
}

} // namespace

Vtrl::CPoint GetLinesIntersection(Vtrl::CPoint p1, Vtrl::CPoint p2, Vtrl::CPoint p3, Vtrl::CPoint p4)
{
    double x = 0;
    double y = 0;
    Vtrl::CheckInternal(ComputeLinesCrossing(p1, p2, p3, p4, x, y));
    return {RoundHalfAwayFromZero(x), RoundHalfAwayFromZero(y)};
}

bool FindLinesIntersection(Vtrl::CPoint p1, Vtrl::CPoint p2, Vtrl::CPoint p3, Vtrl::CPoint p4, Vtrl::CPoint& crossing)
{
    double x = 0;
    double y = 0;
    if (!ComputeLinesCrossing(p1, p2, p3, p4, x, y) || !RoundsIntoInt32(x) || !RoundsIntoInt32(y)) {
        return false;
    }
    crossing = Vtrl::CPoint(RoundHalfAwayFromZero(x), RoundHalfAwayFromZero(y));
    return true;
}

double GetAngleAtVertex(Vtrl::CPoint vertex, Vtrl::CPoint a, Vtrl::CPoint b)
{
    if (a == vertex || b == vertex) {
        return 0;
    }
    const double ux = static_cast<double>(int64_t{a.x} - vertex.x);
    const double uy = static_cast<double>(int64_t{a.y} - vertex.y);
    const double wx = static_cast<double>(int64_t{b.x} - vertex.x);
    const double wy = static_cast<double>(int64_t{b.y} - vertex.y);
    const double cosine = (ux * wx + uy * wy) / (std::sqrt(wx * wx + wy * wy) * std::sqrt(ux * ux + uy * uy));
    if (cosine >= 1 || cosine <= -1) {
        return 0;
    }
    return std::acos(cosine);
}

double GetAngleBetweenSegments(Vtrl::CPoint p0, Vtrl::CPoint p1, Vtrl::CPoint q0, Vtrl::CPoint q1)
{
    const Wide ux = int64_t{p1.x} - p0.x;
    const Wide uy = int64_t{p1.y} - p0.y;
    const Wide wx = int64_t{q1.x} - q0.x;
    const Wide wy = int64_t{q1.y} - q0.y;
    const Wide uu = ux * ux + uy * uy;
    const Wide ww = wx * wx + wy * wy;
    if (uu <= 0 || ww <= 0) {
        return 0;
    }
    const double cosine = static_cast<double>(ux * wx + uy * wy) /
                          (std::sqrt(static_cast<double>(ww)) * std::sqrt(static_cast<double>(uu)));
    if (cosine > 1) {
        return 0;
    }
    if (cosine < -1) {
        return 180;
    }
    return std::acos(cosine) * 180 * 0.3183098861837907;
}

namespace {

// The cross product of (p - o) and (q - o), exact.
Wide CrossAround(Vtrl::CPoint o, Vtrl::CPoint p, Vtrl::CPoint q)
{
    const Wide px = int64_t{p.x} - o.x;
    const Wide py = int64_t{p.y} - o.y;
    const Wide qx = int64_t{q.x} - o.x;
    const Wide qy = int64_t{q.y} - o.y;
    return px * qy - py * qx;
}

// 1 for a positive value, -1 for zero and below: the convention of DoSegmentsIntersect.
int SignZeroNegative(Wide v)
{
    return v > 0 ? 1 : -1;
}

} // namespace

bool DoSegmentsIntersect(Vtrl::CPoint a, Vtrl::CPoint b, Vtrl::CPoint c, Vtrl::CPoint d)
{
    if (std::max(std::min(a.x, b.x), std::min(c.x, d.x)) > std::min(std::max(a.x, b.x), std::max(c.x, d.x)) ||
        std::max(std::min(a.y, b.y), std::min(c.y, d.y)) > std::min(std::max(a.y, b.y), std::max(c.y, d.y))) {
        return false;
    }
    // c and d on different sides of a-b (cross((a - c), (b - c)) is the side of c), then a and b
    // on different sides of c-d.
    return SignZeroNegative(CrossAround(c, a, b)) * SignZeroNegative(CrossAround(d, a, b)) == -1 &&
           SignZeroNegative(CrossAround(a, c, d)) * SignZeroNegative(CrossAround(b, c, d)) == -1;
}
