// Planar geometry in double precision: lines, segments, intersections and angle cosines.
#include "tolvar/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Vtrl/errors.h"

namespace Tolvar::Geometry {

namespace {

double Cross(double ux, double uy, double vx, double vy)
{
    return ux * vy - uy * vx;
}

double ClampCosine(double value)
{
    return std::min(1.0, std::max(-1.0, value));
}

// Both ends of `first` strictly on one side of the line through `second`: they cannot meet.
bool EndsOnOneSide(const CFSegment& first, const CFSegment& second)
{
    const double dx = second.x2 - second.x1;
    const double dy = second.y2 - second.y1;
    const double l = Cross(dx, dy, first.x1 - second.x1, first.y1 - second.y1);
    const double m = Cross(dx, dy, first.x2 - second.x1, first.y2 - second.y1);
    return (l < 0 && m < 0) || (l > 0 && m > 0);
}

// The middle of the overlap of both segments' projections onto `line`.
CFPoint OverlapMiddleOnLine(const CFLine& line, const CFSegment& segment1, const CFSegment& segment2)
{
    const double s1 = line.GetParameter(segment1.GetFirst());
    const double s2 = line.GetParameter(segment1.GetSecond());
    const double t1 = line.GetParameter(segment2.GetFirst());
    const double t2 = line.GetParameter(segment2.GetSecond());
    const double low = std::max(std::min(s1, s2), std::min(t1, t2));
    const double high = std::min(std::max(s1, s2), std::max(t1, t2));
    return line.GetSegment(low, high).GetMiddle();
}

} // namespace

// --- CFLine ------------------------------------------------------------------

CFLine::CFLine(double lineA, double lineB, double lineC)
{
    Vtrl::CheckInternal(std::abs(lineA) + std::abs(lineB) > Tolerance);
    const double length = std::sqrt(lineA * lineA + lineB * lineB);
    Vtrl::CheckInternal(length > 0);
    a = lineA / length;
    b = lineB / length;
    c = lineC / length;
}

CFLine::CFLine(const CFPoint& p, const CFPoint& q)
{
    const double lineA = p.y - q.y;
    const double lineB = q.x - p.x;
    *this = CFLine(lineA, lineB, -(lineA * p.x + lineB * p.y));
}

CFLine::CFLine(const CFSegment& segment) : CFLine(segment.GetFirst(), segment.GetSecond()) {}

bool CFLine::IsSameLine(const CFLine& other) const
{
    if (std::abs(a * other.b - b * other.a) > Tolerance) {
        return false;
    }
    if (std::abs(b) > Tolerance) {
        return std::abs(b * other.c - other.b * c) <= Tolerance;
    }
    return std::abs(a * other.c - other.a * c) <= Tolerance;
}

CFSegment CFLine::GetSegment(double t1, double t2) const
{
    Vtrl::CheckInternal(a != 0 || b != 0);
    return CFSegment(GetPointAt(t1), GetPointAt(t2));
}

// --- CFSegment ---------------------------------------------------------------

bool CFSegment::IsDegenerate() const
{
    return std::abs(x2 - x1) + std::abs(y2 - y1) <= Tolerance;
}

bool CFSegment::Intersects(const CFSegment& other) const
{
    if (std::max(std::min(x1, x2), std::min(other.x1, other.x2)) >
        std::min(std::max(x1, x2), std::max(other.x1, other.x2))) {
        return false;
    }
    if (std::max(std::min(y1, y2), std::min(other.y1, other.y2)) >
        std::min(std::max(y1, y2), std::max(other.y1, other.y2))) {
        return false;
    }
    return !EndsOnOneSide(other, *this) && !EndsOnOneSide(*this, other);
}

bool CFSegment::GetIntersection(const CFSegment& other, CFPoint& point) const
{
    if (!Intersects(other)) {
        return false;
    }
    if (IsDegenerate()) {
        point = GetMiddle();
        return true;
    }
    if (other.IsDegenerate()) {
        point = other.GetMiddle();
        return true;
    }
    const CFLine line(*this);
    const CHomogeneousPoint crossing = IntersectLines(line, CFLine(other));
    if (crossing.w > Tolerance) {
        point = CFPoint(crossing.x / crossing.w, crossing.y / crossing.w);
    } else {
        // Lines within Tolerance of parallel that still share a point run side by side over
        // their whole overlap. They need not pass IsSameLine (two long segments meeting at a
        // very small angle far from the origin), so the overlap is taken without that test.
        point = OverlapMiddleOnLine(line, *this, other);
    }
    return true;
}

bool CFSegment::GetIntersectionWithLine(const CFLine& line, CFPoint& point) const
{
    const double s = line.GetValue(GetFirst());
    if (std::abs(s) >= Tolerance) {
        const double t = line.GetValue(GetSecond());
        if (std::abs(t) >= Tolerance && s * t >= 0) {
            return false;
        }
    }
    // A degenerate segment has no line of its own; it touches the line where it lies.
    if (IsDegenerate()) {
        point = GetMiddle();
        return true;
    }
    const CHomogeneousPoint crossing = IntersectLines(CFLine(*this), line);
    if (crossing.w > Tolerance) {
        point = CFPoint(crossing.x / crossing.w, crossing.y / crossing.w);
    } else {
        point = GetMiddle();
    }
    return true;
}

// --- Free functions ----------------------------------------------------------

CFPoint CHomogeneousPoint::ToFPoint() const
{
    Vtrl::CheckInternal(w > Tolerance);
    return CFPoint(x / w, y / w);
}

CHomogeneousPoint IntersectLines(const CFLine& line1, const CFLine& line2)
{
    CHomogeneousPoint result(line1.b * line2.c - line1.c * line2.b, line1.c * line2.a - line1.a * line2.c,
                             line1.a * line2.b - line1.b * line2.a);
    if (!(result.w >= 0)) {
        result = CHomogeneousPoint(-result.x, -result.y, -result.w);
    }
    if (std::abs(result.x) <= Tolerance && std::abs(result.y) <= Tolerance && std::abs(result.w) <= Tolerance) {
        return CHomogeneousPoint(-line1.b, line1.a, 0);
    }
    return result;
}

namespace {

void CheckQuadrangleLine(const CFLine& line)
{
    Vtrl::CheckInternal(std::abs(line.a * line.a + line.b * line.b - 1) <= QuadrangleDegeneracy);
}

CFPoint GetQuadrangleCorner(const CFLine& line1, const CFLine& line2)
{
    const CHomogeneousPoint crossing = IntersectLines(line1, line2);
    Vtrl::CheckInternal(std::abs(crossing.w) > QuadrangleDegeneracy);
    return CFPoint(crossing.x / crossing.w, crossing.y / crossing.w);
}

} // namespace

CFQuadrangle IntersectQuadrangleLines(const CFLine& side1, const CFLine& side2, const CFLine& end1, const CFLine& end2)
{
    CheckQuadrangleLine(side1);
    CheckQuadrangleLine(side2);
    CheckQuadrangleLine(end1);
    CheckQuadrangleLine(end2);
    return CFQuadrangle{{GetQuadrangleCorner(side1, end2), GetQuadrangleCorner(end2, side2),
                         GetQuadrangleCorner(side2, end1), GetQuadrangleCorner(end1, side1)}};
}

CFPoint GetSegmentsOverlapMiddle(const CFSegment& segment1, const CFSegment& segment2)
{
    const CFLine line(segment1);
    Vtrl::CheckInternal(line.IsSameLine(CFLine(segment2)));
    return OverlapMiddleOnLine(line, segment1, segment2);
}

double GetFVectorsAngleCos(const CFPoint& u, const CFPoint& v)
{
    const double lengths = std::sqrt((u.x * u.x + u.y * u.y) * (v.x * v.x + v.y * v.y));
    Vtrl::CheckInternal(lengths > 0);
    return ClampCosine((u.x * v.x + u.y * v.y) / lengths);
}

double GetVectorsAngleCos(const Vtrl::CPoint& u, const Vtrl::CPoint& v)
{
    Vtrl::CheckInternal(u.x != 0 || u.y != 0);
    Vtrl::CheckInternal(v.x != 0 || v.y != 0);
    // Each product fits in 64 bits; only their sum for four coordinates of -2^31 does not.
    int64_t dot = 0;
    if (__builtin_add_overflow(int64_t{u.x} * v.x, int64_t{u.y} * v.y, &dot)) {
        dot = std::numeric_limits<int64_t>::max();
    }
    const uint64_t uLength = static_cast<uint64_t>(int64_t{u.x} * u.x) + static_cast<uint64_t>(int64_t{u.y} * u.y);
    const uint64_t vLength = static_cast<uint64_t>(int64_t{v.x} * v.x) + static_cast<uint64_t>(int64_t{v.y} * v.y);
    return ClampCosine(static_cast<double>(dot) /
                       std::sqrt(static_cast<double>(uLength) * static_cast<double>(vLength)));
}

} // namespace Tolvar::Geometry
