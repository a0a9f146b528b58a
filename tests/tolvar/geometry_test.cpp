// Tests of double-precision lines, segments, their intersections and the angle cosines.
#include "tolvar/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "Vtrl/errors.h"

namespace {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CFSegment;
using Tolvar::Geometry::CHomogeneousPoint;
using Tolvar::Geometry::GetFVectorsAngleCos;
using Tolvar::Geometry::GetSegmentsOverlapMiddle;
using Tolvar::Geometry::GetVectorsAngleCos;
using Tolvar::Geometry::IntersectLines;

// Distance of a point from the closed segment.
double DistanceToSegment(const CFSegment& s, const CFPoint& p)
{
    const double dx = s.x2 - s.x1;
    const double dy = s.y2 - s.y1;
    const double lengthSquared = dx * dx + dy * dy;
    // t is where the point's foot lies along the segment, 0 at the first end and 1 at the second.
    // A segment of zero length takes t = 0, which avoids dividing by zero and measures to its
    // single point.
    double t = lengthSquared > 0 ? ((p.x - s.x1) * dx + (p.y - s.y1) * dy) / lengthSquared : 0;
    // Beyond an end the nearest point is that end, so t is kept within 0 to 1.
    t = std::fmin(1.0, std::fmax(0.0, t));
    return std::hypot(p.x - (s.x1 + t * dx), p.y - (s.y1 + t * dy));
}

TEST(Geometry, LineThroughPointsIsNormalisedWithDirectionToSecondPoint)
{
    // The coefficients (0, 1, 0) fix the sign as well: the direction (b, -a) is (1, 0), from the
    // first point to the second. The opposite signs would describe the same points but the other
    // direction.
    const CFLine horizontal(CFPoint(0, 0), CFPoint(2, 0));
    EXPECT_EQ(horizontal.a, 0);
    EXPECT_EQ(horizontal.b, 1);
    EXPECT_EQ(horizontal.c, 0);

    std::mt19937 random(17);
    std::uniform_real_distribution<double> coordinate(-1000, 1000);
    for (int i = 0; i < 500; ++i) {
        const CFPoint p(coordinate(random), coordinate(random));
        const CFPoint q(coordinate(random), coordinate(random));
        const CFLine line(p, q);
        // The tolerance matters beyond this test: IntersectQuadrangleLines refuses lines that are
        // off unit length by more than 1e-15.
        EXPECT_NEAR(line.a * line.a + line.b * line.b, 1, 1e-15);
        EXPECT_NEAR(line.GetValue(p), 0, 1e-9);
        EXPECT_NEAR(line.GetValue(q), 0, 1e-9);
        // The parameter grows from p to q along (b, -a), and GetPointAt inverts GetParameter.
        EXPECT_LT(line.GetParameter(p), line.GetParameter(q));
        const CFPoint back = line.GetPointAt(line.GetParameter(q));
        EXPECT_NEAR(back.x, q.x, 1e-9);
        EXPECT_NEAR(back.y, q.y, 1e-9);
        const CFLine fromSegment{CFSegment(p, q)};
        // Compared exactly: a line made from a segment has to equal the one made from its two
        // ends, down to the last bit and the sign.
        EXPECT_EQ(fromSegment.a, line.a);
        EXPECT_EQ(fromSegment.b, line.b);
        EXPECT_EQ(fromSegment.c, line.c);
    }
}

TEST(Geometry, LineFromCoefficientsDividesByNormLength)
{
    // The normal (3, -4) has length 5, and c is divided by it too, so that GetValue gives a true
    // distance.
    const CFLine line(3, -4, 10);
    EXPECT_DOUBLE_EQ(line.a, 0.6);
    EXPECT_DOUBLE_EQ(line.b, -0.8);
    EXPECT_DOUBLE_EQ(line.c, 2);
}

TEST(Geometry, DegenerateLinesAreInternalErrors)
{
    EXPECT_THROW(CFLine(CFPoint(1, 2), CFPoint(1, 2)), Vtrl::CInternalError);
    // The points differ by 4e-9 along both axes, about 5.7e-9 in all, which counts as the same
    // point.
    EXPECT_THROW(CFLine(CFPoint(1, 2), CFPoint(1 + 4e-9, 2 + 4e-9)), Vtrl::CInternalError);
    // This normal is about 7.1e-9 long and is refused, while the 2e-8 of the last check is
    // accepted; the limit lies between them.
    EXPECT_THROW(CFLine(5e-9, 5e-9, 1), Vtrl::CInternalError);
    EXPECT_THROW(CFLine(0, 0, 0), Vtrl::CInternalError);
    // NaN compares false with every number, so a test that merely asks whether the length is below
    // the limit would let it through.
    EXPECT_THROW(CFLine(std::nan(""), 1, 0), Vtrl::CInternalError);
    EXPECT_THROW(CFLine(CFSegment(3, 3, 3, 3)), Vtrl::CInternalError);
    // A default-made line can be declared but has no direction yet, so asking it for a segment is
    // an error.
    EXPECT_THROW(CFLine().GetSegment(0, 1), Vtrl::CInternalError);
    EXPECT_NO_THROW(CFLine(2e-8, 0, 1));
}

TEST(Geometry, IsSameLineTable)
{
    // Two lines are the same when their points are, whichever way they run, so coefficients that
    // differ only by a common sign have to match.
    struct Case {
        CFLine first, second;
        bool expected;
    };
    const Case cases[] = {
        {CFLine(0, 1, -2), CFLine(0, 1, -2), true},
        {CFLine(0, 1, -2), CFLine(0, -1, 2), true},        // opposite normals
        {CFLine(0, 1, -2), CFLine(0, 1, -2.5), false},     // parallel, distinct
        {CFLine(1, 0, 3), CFLine(-1, 0, -3), true},        // vertical: the a c branch
        {CFLine(1, 0, 3), CFLine(1, 0, 3.1), false},       // vertical, distinct
        {CFLine(1, 1, 0), CFLine(1, -1, 0), false},        // crossing
        {CFLine(0, 1, -2), CFLine(0, 1, -2 - 5e-9), true}, // within the tolerance
        {CFLine(CFPoint(0, 0), CFPoint(4, 4)), CFLine(CFPoint(6, 6), CFPoint(1, 1)), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.first.IsSameLine(c.second), c.expected)
            << c.first.a << "," << c.first.b << "," << c.first.c << " vs " << c.second.a << "," << c.second.b << ","
            << c.second.c;
        // The answer may not depend on which line is asked.
        EXPECT_EQ(c.second.IsSameLine(c.first), c.expected);
    }
}

TEST(Geometry, GetSegmentRunsBetweenParameters)
{
    const CFLine line(CFPoint(0, 1), CFPoint(1, 1)); // (0, 1, -1): t is x
    // The parameters may lie outside the two points that made the line: -2 and 5 give the ends
    // (-2, 1) and (5, 1).
    const CFSegment segment = line.GetSegment(-2, 5);
    EXPECT_EQ(segment.x1, -2);
    EXPECT_EQ(segment.y1, 1);
    EXPECT_EQ(segment.x2, 5);
    EXPECT_EQ(segment.y2, 1);
}

TEST(Geometry, IntersectLinesCrossingParallelAndSame)
{
    const CFLine horizontal(0, 1, -2); // y = 2
    const CFLine vertical(1, 0, -3);   // x = 3
    // The cross product of (0, 1, -2) and (1, 0, -3) is (-3, -2, -1); with w made positive it is
    // (3, 2, 1), the point (3, 2).
    const CHomogeneousPoint crossing = IntersectLines(horizontal, vertical);
    EXPECT_GT(crossing.w, 0);
    ASSERT_TRUE(crossing.IsFinite());
    EXPECT_DOUBLE_EQ(crossing.ToFPoint().x, 3);
    EXPECT_DOUBLE_EQ(crossing.ToFPoint().y, 2);
    // The order of the lines changes the sign of w, which is then made positive.
    const CHomogeneousPoint swapped = IntersectLines(vertical, horizontal);
    EXPECT_GT(swapped.w, 0);
    EXPECT_DOUBLE_EQ(swapped.x / swapped.w, 3);
    EXPECT_DOUBLE_EQ(swapped.y / swapped.w, 2);

    // For y = 2 and y = 5 the cross product is (-3, 0, 0): w is zero, and what remains is a
    // direction along x.
    const CHomogeneousPoint parallel = IntersectLines(horizontal, CFLine(0, 1, -5));
    EXPECT_EQ(parallel.w, 0);
    EXPECT_FALSE(parallel.IsFinite());
    EXPECT_NE(parallel.x, 0); // a finite direction along the lines
    EXPECT_EQ(parallel.y, 0);
    // A point at infinity has no plain coordinates, as w would be the divisor, so callers ask
    // IsFinite first.
    EXPECT_THROW(parallel.ToFPoint(), Vtrl::CInternalError);

    const CFLine slanted(CFPoint(0, 0), CFPoint(3, 4));
    // The same line run backwards. The cross product would vanish here and give no direction, so
    // the result is (-b, a) of the first line.
    const CHomogeneousPoint same = IntersectLines(slanted, CFLine(CFPoint(6, 8), CFPoint(-3, -4)));
    EXPECT_EQ(same.x, -slanted.b);
    EXPECT_EQ(same.y, slanted.a);
    EXPECT_EQ(same.w, 0);
}

TEST(Geometry, QuadrangleCornersRunFromSide1End2)
{
    using Tolvar::Geometry::CFQuadrangle;
    using Tolvar::Geometry::IntersectQuadrangleLines;
    // Sides y = 10 and y = 60, ends x = 5 and x = 95.
    const CFLine side1(0, 1, -10);
    // The four normals point into the quadrangle: at (50, 30) the lines have the values 20, 30, 45
    // and 45.
    const CFLine side2(0, -1, 60);
    const CFLine end1(1, 0, -5);
    const CFLine end2(-1, 0, 95);
    const CFQuadrangle q = IntersectQuadrangleLines(side1, side2, end1, end2);
    // Side 1 meets end 2 at (95, 10), then end 2 meets side 2, side 2 meets end 1, and end 1 meets
    // side 1.
    const CFPoint expected[4] = {{95, 10}, {95, 60}, {5, 60}, {5, 10}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(q.Corners[i].x, expected[i].x) << i;
        EXPECT_DOUBLE_EQ(q.Corners[i].y, expected[i].y) << i;
    }
    // A turned quadrangle: every corner lies on its two lines.
    const CFLine s1(CFPoint(0, 0), CFPoint(100, 7));
    const CFLine s2(CFPoint(3, 60), CFPoint(-97, 53));
    const CFLine e1(CFPoint(0, 0), CFPoint(-7, 100));
    const CFLine e2(CFPoint(100, 7), CFPoint(93, 107));
    const CFQuadrangle t = IntersectQuadrangleLines(s1, s2, e1, e2);
    // The two lines through each corner, in the order of the corners.
    const CFLine* lines[4][2] = {{&s1, &e2}, {&e2, &s2}, {&s2, &e1}, {&e1, &s1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(lines[i][0]->GetValue(t.Corners[i]), 0, 1e-9) << i;
        EXPECT_NEAR(lines[i][1]->GetValue(t.Corners[i]), 0, 1e-9) << i;
    }

    // A line off unit length by more than 1e-15, and two parallel lines, are internal errors.
    CFLine stretched = end1;
    // Written straight into the field, because the constructor would divide the extra length away.
    stretched.a = 1 + 1e-14;
    EXPECT_THROW(IntersectQuadrangleLines(side1, side2, stretched, end2), Vtrl::CInternalError);
    // The first call takes side 1 for an end as well, so a line would have to meet itself; the
    // second has the end y = 30, parallel to both sides.
    EXPECT_THROW(IntersectQuadrangleLines(side1, side2, end1, side1), Vtrl::CInternalError);
    EXPECT_THROW(IntersectQuadrangleLines(side1, side2, CFLine(0, 1, -30), end2), Vtrl::CInternalError);
}

TEST(Geometry, IntersectLinesOfRandomLinesLiesOnBoth)
{
    std::mt19937 random(23);
    std::uniform_real_distribution<double> coordinate(-500, 500);
    for (int i = 0; i < 500; ++i) {
        // The language leaves open in which order these arguments are drawn, so the lines may
        // differ between compilers; the checks hold for whatever comes.
        const CFLine first(CFPoint(coordinate(random), coordinate(random)),
                           CFPoint(coordinate(random), coordinate(random)));
        const CFLine second(CFPoint(coordinate(random), coordinate(random)),
                            CFPoint(coordinate(random), coordinate(random)));
        const CHomogeneousPoint crossing = IntersectLines(first, second);
        EXPECT_GE(crossing.w, 0);
        // For unit normals w is the sine of the angle between the lines. Below 1e-3, about 0.06
        // degrees, dividing by it would magnify the rounding too much for the tolerances here.
        if (crossing.w > 1e-3) {
            const CFPoint p = crossing.ToFPoint();
            // The tolerance grows with the coordinates, because nearly parallel lines may meet
            // hundreds of thousands of units away, where rounding errors are larger too.
            EXPECT_NEAR(first.GetValue(p), 0, 1e-8 * (1 + std::abs(p.x) + std::abs(p.y)));
            EXPECT_NEAR(second.GetValue(p), 0, 1e-8 * (1 + std::abs(p.x) + std::abs(p.y)));
        }
    }
}

struct SegmentCase {
    const char* name;
    CFSegment first, second;
    bool intersects;
    CFPoint point; // the expected common point when they intersect
};

TEST(Geometry, SegmentIntersectionTable)
{
    // Where collinear segments overlap, the expected point is the middle of the common part: 0 to
    // 4 and 2 to 6 share 2 to 4, so x is 3. A touch shares a single point, which is then the
    // answer.
    const SegmentCase cases[] = {
        {"crossing", {0, 0, 4, 4}, {0, 4, 4, 0}, true, {2, 2}},
        {"crossing off-centre", {0, 0, 6, 0}, {1, -1, 1, 3}, true, {1, 0}},
        {"parallel disjoint", {0, 0, 4, 0}, {0, 1, 4, 1}, false, {}},
        {"parallel slanted disjoint", {0, 0, 4, 4}, {1, 0, 5, 4}, false, {}},
        {"collinear overlapping", {0, 0, 4, 0}, {2, 0, 6, 0}, true, {3, 0}},
        {"collinear overlapping reversed", {4, 0, 0, 0}, {6, 0, 2, 0}, true, {3, 0}},
        {"coincident", {1, 1, 5, 5}, {5, 5, 1, 1}, true, {3, 3}},
        {"collinear contained", {0, 0, 10, 0}, {3, 0, 5, 0}, true, {4, 0}},
        {"collinear vertical overlap", {2, 0, 2, 4}, {2, 3, 2, 9}, true, {2, 3.5}},
        {"collinear disjoint", {0, 0, 2, 0}, {3, 0, 5, 0}, false, {}},
        {"collinear touching ends", {0, 0, 2, 0}, {2, 0, 5, 0}, true, {2, 0}},
        {"touching at end points", {0, 0, 2, 2}, {2, 2, 4, 0}, true, {2, 2}},
        {"end on the other's inside", {0, 0, 4, 0}, {2, 0, 2, 3}, true, {2, 0}},
        {"boxes overlap, no crossing", {0, 0, 4, 4}, {3, 0, 4, 1}, false, {}},
        {"line would cross, segment short", {0, 0, 4, 0}, {2, 1, 2, 3}, false, {}},
        {"degenerate on the segment", {0, 0, 4, 0}, {1, 0, 1, 0}, true, {1, 0}},
        {"degenerate first on the segment", {3, 3, 3, 3}, {0, 0, 6, 6}, true, {3, 3}},
        {"degenerate off the segment", {0, 0, 4, 0}, {1, 1, 1, 1}, false, {}},
        {"two equal degenerate", {2, 2, 2, 2}, {2, 2, 2, 2}, true, {2, 2}},
    };
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.first.Intersects(c.second), c.intersects);
        EXPECT_EQ(c.second.Intersects(c.first), c.intersects);
        // A mark that no case expects as its point: when there is no intersection, GetIntersection
        // has to leave the caller's point as it was.
        CFPoint point(-99, -99);
        ASSERT_EQ(c.first.GetIntersection(c.second, point), c.intersects);
        if (c.intersects) {
            EXPECT_NEAR(point.x, c.point.x, 1e-12);
            EXPECT_NEAR(point.y, c.point.y, 1e-12);
        } else {
            EXPECT_EQ(point, CFPoint(-99, -99));
        }
    }
}

// Exact orientation of integer points; the oracle for Intersects.
int Orientation(const CFSegment& s, double x, double y)
{
    // Twice the signed area of the triangle made by the segment and the point. Grid coordinates
    // from 0 to 6 keep it within 72, so the doubles hold it exactly and the cast loses nothing.
    const int64_t value = static_cast<int64_t>((s.x2 - s.x1) * (y - s.y1) - (s.y2 - s.y1) * (x - s.x1));
    return (value > 0) - (value < 0);
}

bool OnSegment(const CFSegment& s, double x, double y)
{
    // Only a test of the bounding box, so it is right just for points already known to lie on the
    // segment's line; the oracle checks for orientation zero first. A segment of zero length has
    // orientation zero for every point, and there the box alone decides.
    return std::fmin(s.x1, s.x2) <= x && x <= std::fmax(s.x1, s.x2) && std::fmin(s.y1, s.y2) <= y &&
           y <= std::fmax(s.y1, s.y2);
}

// The textbook test: proper crossing, or an end of one lying on the other.
bool OracleIntersects(const CFSegment& s, const CFSegment& t)
{
    const int o1 = Orientation(s, t.x1, t.y1);
    const int o2 = Orientation(s, t.x2, t.y2);
    const int o3 = Orientation(t, s.x1, s.y1);
    const int o4 = Orientation(t, s.x2, s.y2);
    // A proper crossing needs the ends of each segment strictly on opposite sides of the other; a
    // zero means a touch or a common line and is left to the checks below.
    if (o1 * o2 < 0 && o3 * o4 < 0) {
        return true;
    }
    // For (0, 0)-(4, 0) and (2, 0)-(6, 0) the four orientations are zero, and the end (2, 0)
    // inside the first box settles it.
    return (o1 == 0 && OnSegment(s, t.x1, t.y1)) || (o2 == 0 && OnSegment(s, t.x2, t.y2)) ||
           (o3 == 0 && OnSegment(t, s.x1, s.y1)) || (o4 == 0 && OnSegment(t, s.x2, s.y2));
}

TEST(Geometry, RandomGridSegmentsMatchExactOracle)
{
    // A small grid gives many parallel, collinear, touching and degenerate pairs.
    std::mt19937 random(5);
    // Seven values for a coordinate make 49 grid points, so about one segment in 49 shrinks to a
    // point.
    std::uniform_int_distribution<int> coordinate(0, 6);
    int intersecting = 0;
    for (int i = 0; i < 20000; ++i) {
        const CFSegment s(coordinate(random), coordinate(random), coordinate(random), coordinate(random));
        const CFSegment t(coordinate(random), coordinate(random), coordinate(random), coordinate(random));
        const bool expected = OracleIntersects(s, t);
        ASSERT_EQ(s.Intersects(t), expected) << s.x1 << "," << s.y1 << "-" << s.x2 << "," << s.y2 << " / " << t.x1
                                             << "," << t.y1 << "-" << t.x2 << "," << t.y2;
        CFPoint point;
        ASSERT_EQ(s.GetIntersection(t, point), expected);
        if (expected) {
            ++intersecting;
            // Overlapping segments have many common points, so the result is not compared with a
            // chosen one: it has to lie on both.
            EXPECT_LE(DistanceToSegment(s, point), 1e-9);
            EXPECT_LE(DistanceToSegment(t, point), 1e-9);
        }
    }
    // Guards against a run in which hardly any pair meets and the checks on the point prove
    // little.
    EXPECT_GT(intersecting, 1000);
}

TEST(Geometry, NearlyParallelSegmentsMeetingAtAnEndGiveAPointOnBoth)
{
    // The lines meet at an angle below the tolerance but are not one line within it (their
    // offsets differ at the origin); the segments touch at (20000, 1).
    const CFSegment s(0, 0, 20000, 1);
    // The slopes are 1/20000 and 1/19999 and differ by about 2.5e-9, yet at the origin this line
    // passes about 5e-5 away from the first.
    const CFSegment t(1, 0, 20000, 1);
    ASSERT_TRUE(s.Intersects(t));
    ASSERT_FALSE(CFLine(s).IsSameLine(CFLine(t)));
    CFPoint point;
    ASSERT_TRUE(s.GetIntersection(t, point));
    // Looser than the 1e-9 of the grid test: at so small an angle a rounding error moves the
    // crossing far along the lines.
    EXPECT_LE(DistanceToSegment(s, point), 1e-3);
    EXPECT_LE(DistanceToSegment(t, point), 1e-3);
    // An overlap needs one common line, which these two do not have, so GetIntersection has to
    // find their point in another way.
    EXPECT_THROW(GetSegmentsOverlapMiddle(s, t), Vtrl::CInternalError);
}

TEST(Geometry, SegmentsOverlapMiddle)
{
    // The second segment runs backwards; sorted along the line, 0 to 4 and 2 to 6 share 2 to 4,
    // with its middle at 3.
    const CFPoint middle = GetSegmentsOverlapMiddle(CFSegment(0, 0, 4, 0), CFSegment(6, 0, 2, 0));
    EXPECT_DOUBLE_EQ(middle.x, 3);
    EXPECT_DOUBLE_EQ(middle.y, 0);
    // The common part runs from (4, 3) to (8, 6), which puts the middle at (6, 4.5).
    const CFPoint slanted = GetSegmentsOverlapMiddle(CFSegment(0, 0, 8, 6), CFSegment(4, 3, 12, 9));
    EXPECT_NEAR(slanted.x, 6, 1e-12);
    EXPECT_NEAR(slanted.y, 4.5, 1e-12);
    EXPECT_THROW(GetSegmentsOverlapMiddle(CFSegment(0, 0, 4, 0), CFSegment(0, 1, 4, 1)), Vtrl::CInternalError);
    // A segment of zero length gives no line and is refused here, although GetIntersection answers
    // (1, 0) for the same pair in the table above.
    EXPECT_THROW(GetSegmentsOverlapMiddle(CFSegment(0, 0, 4, 0), CFSegment(1, 0, 1, 0)), Vtrl::CInternalError);
}

TEST(Geometry, SegmentIntersectionWithLineTable)
{
    // With y = 0 as the line, the sign of y tells the side of an end. A segment that lies along
    // the line gives its middle, so 1 to 5 gives 3.
    const CFLine axis(0, 1, 0); // y = 0
    struct Case {
        const char* name;
        CFSegment segment;
        bool expected;
        CFPoint point;
    };
    const Case cases[] = {
        {"crossing", {1, -1, 3, 1}, true, {2, 0}},
        {"both above", {0, 1, 5, 2}, false, {}},
        {"both below", {0, -1, 5, -2}, false, {}},
        {"first end on the line", {4, 0, 6, 3}, true, {4, 0}},
        {"second end on the line", {6, 3, 4, 0}, true, {4, 0}},
        {"end within the tolerance", {4, 5e-9, 6, 3}, true, {4, 0}},
        {"along the line", {1, 0, 5, 0}, true, {3, 0}},
        {"degenerate on the line", {2, 0, 2, 0}, true, {2, 0}},
        {"degenerate off the line", {2, 1, 2, 1}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFPoint point(-99, -99);
        ASSERT_EQ(c.segment.GetIntersectionWithLine(axis, point), c.expected);
        if (c.expected) {
            // Wider than in the segment table, since an end 5e-9 off the line counts as on it, and
            // both that end and its foot (4, 0) pass.
            EXPECT_NEAR(point.x, c.point.x, 1e-8);
            EXPECT_NEAR(point.y, c.point.y, 1e-8);
        } else {
            EXPECT_EQ(point, CFPoint(-99, -99));
        }
    }
}

TEST(Geometry, IntegerVectorCosines)
{
    constexpr int32_t Min = std::numeric_limits<int32_t>::min();
    constexpr int32_t Max = std::numeric_limits<int32_t>::max();
    struct Case {
        Vtrl::CPoint u, v;
        double expected;
    };
    // The cosine is the dot product over the two lengths: (3, 4) and (-3, -4) give -25 / (5 x 5) =
    // -1. The extreme components try the 64-bit sums, where (Min, Min) with itself gives 2^63, one
    // more than fits.
    const Case cases[] = {
        {{1, 0}, {0, 1}, 0},          {{3, 4}, {-3, -4}, -1},
        {{3, 4}, {6, 8}, 1},          {{1, 0}, {1, 1}, std::sqrt(0.5)},
        {{Min, Min}, {Min, Min}, 1}, // the dot product saturates at 2^63 - 1
        {{Max, Max}, {Max, Max}, 1},  {{Min, 0}, {Max, 0}, -1},
        {{Min, Min}, {Max, Max}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(GetVectorsAngleCos(c.u, c.v), c.expected, 1e-15)
            << c.u.x << "," << c.u.y << " / " << c.v.x << "," << c.v.y;
    }
    // A zero vector has no direction, so it is refused in either place instead of leading to a
    // division by zero.
    EXPECT_THROW(GetVectorsAngleCos({0, 0}, {1, 0}), Vtrl::CInternalError);
    EXPECT_THROW(GetVectorsAngleCos({1, 0}, {0, 0}), Vtrl::CInternalError);
}

TEST(Geometry, CosinesAreClampedForParallelVectors)
{
    std::mt19937 random(31);
    std::uniform_int_distribution<int32_t> component(-100000, 100000);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    for (int i = 0; i < 2000; ++i) {
        // Setting the lowest bit makes y odd and so never zero, which keeps out the zero vector
        // that the function refuses.
        const Vtrl::CPoint u(component(random), component(random) | 1);
        // The factor runs from 1 to 7, so the multiplied components stay near 700000 at most, well
        // within 32 bits.
        const int32_t k = 1 + i % 7;
        const double same = GetVectorsAngleCos(u, Vtrl::CPoint(u.x * k, u.y * k));
        const double opposite = GetVectorsAngleCos(u, Vtrl::CPoint(-u.x * k, -u.y * k));
        // The bound is exact and apart from the tolerance below: a result a hair above 1 would
        // look close enough, yet std::acos would give NaN for it.
        EXPECT_LE(same, 1);
        EXPECT_NEAR(same, 1, 1e-15);
        EXPECT_GE(opposite, -1);
        EXPECT_NEAR(opposite, -1, 1e-15);

        const CFPoint f(real(random), real(random));
        // From 0.1 to about 740. Such factors round the two components separately, so the vectors
        // are only almost parallel, and the quotient may land on either side of 1.
        const double scale = 0.1 + i * 0.37;
        const double fSame = GetFVectorsAngleCos(f, CFPoint(f.x * scale, f.y * scale));
        const double fOpposite = GetFVectorsAngleCos(f, CFPoint(-f.x * scale, -f.y * scale));
        EXPECT_LE(fSame, 1);
        EXPECT_NEAR(fSame, 1, 1e-15);
        EXPECT_GE(fOpposite, -1);
        EXPECT_NEAR(fOpposite, -1, 1e-15);
    }
}

TEST(Geometry, DoubleVectorCosines)
{
    EXPECT_NEAR(GetFVectorsAngleCos(CFPoint(1, 0), CFPoint(0, 2)), 0, 1e-15);
    EXPECT_NEAR(GetFVectorsAngleCos(CFPoint(1, 1), CFPoint(1, 0)), std::sqrt(0.5), 1e-15);
    // The lengths are 0.5 and 5 and the dot product is -2.5, so the cosine is -1 although 0.3 and
    // 0.4 have no exact double.
    EXPECT_NEAR(GetFVectorsAngleCos(CFPoint(0.3, 0.4), CFPoint(-3, -4)), -1, 1e-15);
    EXPECT_THROW(GetFVectorsAngleCos(CFPoint(0, 0), CFPoint(1, 0)), Vtrl::CInternalError);
    EXPECT_THROW(GetFVectorsAngleCos(CFPoint(1, 0), CFPoint(0, 0)), Vtrl::CInternalError);
    // NaN has to raise an error too, or it would pass through the division and reach the caller as
    // a cosine.
    EXPECT_THROW(GetFVectorsAngleCos(CFPoint(std::nan(""), 0), CFPoint(1, 0)), Vtrl::CInternalError);
}

} // namespace
