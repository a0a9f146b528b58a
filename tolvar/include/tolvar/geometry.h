// Planar geometry in double precision: points, unit-normal lines, segments and their intersections.
//
// Every comparison uses the one absolute tolerance Tolerance (1e-8). A line (a, b, c) is the set
// a x + b y + c = 0 with the unit normal (a, b); its points are parametrised as
// P(t) = (-a c + b t, -b c - a t), and the parameter of a point (x, y) on the line is b x - a y,
// so t runs along the direction (b, -a). For the line through p and q that direction points from
// p to q. Failed preconditions raise the internal error.
#pragma once

#include "Vtrl/geometry.h"

// A continuous point: pixel (i, j) is centred at (i, j).
struct CFPoint {
    double x = 0;
    double y = 0;
    constexpr CFPoint() = default;
    constexpr CFPoint(double px, double py) : x(px), y(py) {}
    friend constexpr bool operator==(const CFPoint&, const CFPoint&) = default;
};

namespace Tolvar::Geometry {

// The absolute tolerance of every geometric comparison.
inline constexpr double Tolerance = 1e-8;

class CFSegment;

// The line a x + b y + c = 0 with a^2 + b^2 = 1 after construction. A default line is (0, 0, 0)
// and serves only as a placeholder to be assigned.
class CFLine {
public:
    double a = 0;
    double b = 0;
    double c = 0;

    constexpr CFLine() = default;
    // The line of the coefficients, normalised; abs(a) + abs(b) must exceed Tolerance.
    CFLine(double a, double b, double c);
    // The line through p and q (a = p.y - q.y, b = q.x - p.x), normalised; the points must
    // differ by more than Tolerance in abs(dx) + abs(dy). The direction (b, -a) points to q.
    CFLine(const CFPoint& p, const CFPoint& q);
    // The line through the segment's first and second end, as above.
    explicit CFLine(const CFSegment& segment);

    // a x + b y + c: the signed distance of the point from the line.
    double GetValue(const CFPoint& point) const { return a * point.x + b * point.y + c; }
    // The parameter b x - a y of a point (of its projection onto the line).
    double GetParameter(const CFPoint& point) const { return b * point.x - a * point.y; }
    // The point of parameter t.
    CFPoint GetPointAt(double t) const { return CFPoint(-a * c + b * t, -b * c - a * t); }

    // Whether both lines are one line within Tolerance; lines with opposite normals compare equal.
    bool IsSameLine(const CFLine& other) const;
    // The segment from the point of parameter t1 to that of t2; (a, b) must not be (0, 0).
    CFSegment GetSegment(double t1, double t2) const;
};

// A segment from (x1, y1) to (x2, y2); it may be degenerate.
class CFSegment {
public:
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;

    constexpr CFSegment() = default;
    constexpr CFSegment(double px1, double py1, double px2, double py2) : x1(px1), y1(py1), x2(px2), y2(py2) {}
    constexpr CFSegment(const CFPoint& first, const CFPoint& second)
        : x1(first.x), y1(first.y), x2(second.x), y2(second.y)
    {
    }

    CFPoint GetFirst() const { return CFPoint(x1, y1); }
    CFPoint GetSecond() const { return CFPoint(x2, y2); }
    CFPoint GetMiddle() const { return CFPoint((x1 + x2) / 2, (y1 + y2) / 2); }
    // Whether abs(x2 - x1) + abs(y2 - y1) <= Tolerance.
    bool IsDegenerate() const;

    // Whether the segments share a point; touching ends and collinear overlaps count. The test
    // is exact (no tolerance): bounding ranges on both axes, then the four side tests.
    bool Intersects(const CFSegment& other) const;
    // A common point of the two segments: the crossing of their lines, the middle of a
    // degenerate segment, or the middle of the overlap of collinear segments. False when the
    // segments do not intersect; `point` is then left unchanged.
    bool GetIntersection(const CFSegment& other, CFPoint& point) const;
    // The crossing of the segment with the line. False when both ends lie strictly on one side
    // (each at least Tolerance away); the segment's middle when it runs along the line.
    bool GetIntersectionWithLine(const CFLine& line, CFPoint& point) const;
};

// A point (x / w, y / w) when w > Tolerance, else the direction (x, y) of a point at infinity.
class CHomogeneousPoint {
public:
    double x = 0;
    double y = 0;
    double w = 0;

    constexpr CHomogeneousPoint() = default;
    constexpr CHomogeneousPoint(double px, double py, double pw) : x(px), y(py), w(pw) {}

    bool IsFinite() const { return w > Tolerance; }
    // The finite point (x / w, y / w); a point at infinity is the internal error.
    CFPoint ToFPoint() const;
};

// The crossing of two lines as the cross product of their coefficients, made w >= 0; parallel
// lines give w = 0 and a direction, and one line (all three parts within Tolerance) gives its
// direction (-b1, a1, 0).
CHomogeneousPoint IntersectLines(const CFLine& line1, const CFLine& line2);

// The quadrangle between two side lines and two end lines that cross them: its corners, in this
// order, side1 x end2, end2 x side2, side2 x end1 and end1 x side1, each the IntersectLines point
// divided out. The construction runs on its own threshold of QuadrangleDegeneracy (1e-15), far
// tighter than Tolerance: every line must be normalised to within it (|a^2 + b^2 - 1|), and a
// corner whose w is within it (two parallel lines) is the internal error.
inline constexpr double QuadrangleDegeneracy = 1e-15;
struct CFQuadrangle {
    CFPoint Corners[4];
};
CFQuadrangle IntersectQuadrangleLines(const CFLine& side1, const CFLine& side2, const CFLine& end1, const CFLine& end2);

// The middle of the common part of two segments on one line (IsSameLine, else the internal
// error); both segments must be non-degenerate. Disjoint segments give the middle of the gap.
CFPoint GetSegmentsOverlapMiddle(const CFSegment& segment1, const CFSegment& segment2);

// The cosine of the angle between two vectors, clamped to [-1, 1]; the product of their lengths
// must be positive.
double GetFVectorsAngleCos(const CFPoint& u, const CFPoint& v);

// The cosine of the angle between two integer vectors, clamped to [-1, 1]: the dot product in
// 64 bits (2^63 - 1 for the one case that does not fit), over the root of the product of the
// squared lengths. Neither vector may be (0, 0).
double GetVectorsAngleCos(const Vtrl::CPoint& u, const Vtrl::CPoint& v);

} // namespace Tolvar::Geometry
