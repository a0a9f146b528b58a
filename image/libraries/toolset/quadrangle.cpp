// Aspect-ratio estimates, convexity and area of quadrangles.
//
// The perspective estimate works in homogeneous image coordinates relative to the principal
// point. A rectangle's corners X1, X2 = X1 + A, X3 = X1 + B, X4 = X1 + A + B project to m1..m4 up
// to unknown depths; fixing the depth of m1 to 1, the other depths satisfy
// depth4 m4 = k2 m2 + k3 m3 - m1, and the triple products give k2 and k3. Then P = k2 m2 - m1 and
// Q = k3 m3 - m1 are the sides A and B seen through the camera matrix diag(f, f, 1); A . B = 0
// gives f, and |A| / |B| follows with f eliminated.
#include "toolset/quadrangle.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Vtrl/errors.h"
#include "toolset/linegeometry.h"
#include "toolset/widearithmetic.h"

using Toolset::Wide;

namespace {

double Distance(Vtrl::CPoint p, Vtrl::CPoint q)
{
    const Wide dx = int64_t{p.x} - q.x;
    const Wide dy = int64_t{p.y} - q.y;
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

struct CHomogeneous {
    double x;
    double y;
    double w;
};

CHomogeneous Cross(const CHomogeneous& p, const CHomogeneous& q)
{
    return {p.y * q.w - p.w * q.y, p.w * q.x - p.x * q.w, p.x * q.y - p.y * q.x};
}

double Dot(const CHomogeneous& p, const CHomogeneous& q)
{
    return p.x * q.x + p.y * q.y + p.w * q.w;
}

// k m - first, component by component.
CHomogeneous ScaledMinus(double k, const CHomogeneous& m, const CHomogeneous& first)
{
    return {k * m.x - first.x, k * m.y - first.y, k * m.w - first.w};
}

} // namespace

double EstimateQuadrangleAspectRatio(Vtrl::CPoint topLeft, Vtrl::CPoint topRight, Vtrl::CPoint bottomLeft,
                                     Vtrl::CPoint bottomRight)
{
    const Vtrl::CPoint crossing = GetLinesIntersection(topLeft, bottomRight, topRight, bottomLeft);
    const int64_t meanX = (int64_t{topLeft.x} + topRight.x + bottomLeft.x + bottomRight.x) / 4;
    const int64_t meanY = (int64_t{topLeft.y} + topRight.y + bottomLeft.y + bottomRight.y) / 4;
    const double top = Distance(topLeft, topRight);
    const double bottom = Distance(bottomLeft, bottomRight);
    const double left = Distance(topLeft, bottomLeft);
    const double right = Distance(topRight, bottomRight);
    const double offsetX = static_cast<double>(std::llabs(crossing.x - meanX));
    const double offsetY = static_cast<double>(std::llabs(crossing.y - meanY));
    return ((top + bottom) * 0.5 + 2 * offsetX) / ((left + right) * 0.5 + 2 * offsetY);
}

double EstimateRectangleAspectRatio(Vtrl::CSize imageSize, Vtrl::CPoint topLeft, Vtrl::CPoint topRight,
                                    Vtrl::CPoint bottomLeft, Vtrl::CPoint bottomRight, bool plain,
                                    double* perspectiveStrength)
{
    if (perspectiveStrength != nullptr) {
        *perspectiveStrength = 0;
    }
    const auto plainEstimate = [&] {
        return EstimateQuadrangleAspectRatio(topLeft, topRight, bottomLeft, bottomRight);
    };
    if (plain) {
        return plainEstimate();
    }
    const int32_t centreX = imageSize.cx / 2;
    const int32_t centreY = imageSize.cy / 2;
    const auto relative = [&](Vtrl::CPoint p) {
        return CHomogeneous{static_cast<double>(int64_t{p.x} - centreX), static_cast<double>(int64_t{p.y} - centreY),
                            1.0};
    };
    const CHomogeneous m1 = relative(topLeft);
    const CHomogeneous m2 = relative(topRight);
    const CHomogeneous m3 = relative(bottomLeft);
    const CHomogeneous m4 = relative(bottomRight);

    const CHomogeneous m1m4 = Cross(m1, m4);
    const double denominator2 = Dot(Cross(m2, m4), m3);
    const double denominator3 = Dot(Cross(m3, m4), m2);
    if (!(std::fabs(denominator2) > 0) || !(std::fabs(denominator3) > 0)) {
        return plainEstimate();
    }
    const double k2 = Dot(m1m4, m3) / denominator2;
    const double k3 = Dot(m1m4, m2) / denominator3;
    const double strength = std::fabs((k3 - 1) * (k2 - 1));
    if (perspectiveStrength != nullptr) {
        *perspectiveStrength = strength;
    }
    if (strength < 0.001) {
        return plainEstimate();
    }
    const CHomogeneous p = ScaledMinus(k2, m2, m1);
    const CHomogeneous q = ScaledMinus(k3, m3, m1);
    const double x1 = q.w * p.x - p.w * q.x;
    const double x2 = q.w * p.y - p.w * q.y;
    const double t = -(q.x * x1 + q.y * x2) * q.w;
    if (std::fabs(t) < 0.001) {
        return plainEstimate();
    }
    const double r = (p.x * x1 + p.y * x2) * p.w / t;
    if (r > 0) {
        return std::sqrt(r);
    }
    return plainEstimate();
}

bool IsQuadrangleConvex(const Tolvar::Geometry::CPolygon& quadrangle)
{
    Vtrl::CheckInternal(quadrangle.GetPointCount() >= 4);
    const Vtrl::CPoint* p = quadrangle.GetPoints();
    if (p[1] == p[3] || p[0] == p[2]) {
        return false;
    }
    // The line through `from` and `to` as b x + a y + c = 0, evaluated exactly at `point`.
    const auto side = [](Vtrl::CPoint from, Vtrl::CPoint to, Vtrl::CPoint point) {
        const Wide b = int64_t{to.y} - from.y;
        const Wide a = int64_t{from.x} - to.x;
        const Wide c = Wide{to.x} * from.y - Wide{to.y} * from.x;
        return b * point.x + a * point.y + c;
    };
    return side(p[1], p[3], p[0]) < 0 && side(p[1], p[3], p[2]) > 0 && side(p[2], p[0], p[1]) < 0 &&
           side(p[2], p[0], p[3]) > 0;
}

double CalculateQuadrangleArea(const Tolvar::Geometry::CPolygon& polygon)
{
    const int count = polygon.GetPointCount();
    const Vtrl::CPoint* p = polygon.GetPoints();
    Wide sum = 0;
    for (int i = 0; i < count; ++i) {
        const Vtrl::CPoint& from = p[i];
        const Vtrl::CPoint& to = p[i + 1 < count ? i + 1 : 0];
        sum += Wide{int64_t{from.x} - to.x} * (int64_t{to.y} + from.y);
    }
    return std::fabs(static_cast<double>(sum)) * 0.5;
}
