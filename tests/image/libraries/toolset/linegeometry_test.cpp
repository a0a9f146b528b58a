// Tests of the line geometry: rounding, intersections, angles and segment crossings, with tables
// of parallel, touching and collinear cases, coordinates at the int32 limits, and dense oracles.
#include "toolset/linegeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

#include "Vtrl/errors.h"
#include "internalerror.h"

namespace {

using Vtrl::CPoint;

// Literal tables fix the rounding, touching and overflow rules first, and seeded random loops then
// check the same functions against a known answer, an exact oracle or their own result at a
// smaller scale. The random loops lean on the tables: the scaling tests, for instance, take the
// small-scale answer as given. Min and Max bound the coordinates, so a difference of two of them
// can reach 2^32 - 1, which no longer fits in 32 bits.
constexpr int32_t Min = INT32_MIN;
constexpr int32_t Max = INT32_MAX;

using TestSupport::RaisesInternalError;

// ------------------------------------------------------------------------------------------------
// Rounding
// ------------------------------------------------------------------------------------------------

TEST(RoundHalfAwayFromZero, Table)
{
    // Halves move away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3. Values beyond
    // the range stick to the nearest limit, infinities included, and NaN gives 0. The row
    // 2147483646.5 rounds up exactly onto Max, and 2147483647.4 must not be pushed past it.
    const struct {
        double value;
        int32_t expected;
    } rows[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.4999, 0},
        {-0.4999, 0},
        {0.5, 1},
        {-0.5, -1},
        {2.5, 3},
        {-2.5, -3},
        {2.4999, 2},
        {-7.25, -7},
        {2147483646.5, Max},
        {2147483647.0, Max},
        {2147483647.4, Max},
        {-2147483647.5, Min},
        {-2147483648.0, Min},
        {1e12, Max},
        {-1e12, Min},
        {std::numeric_limits<double>::infinity(), Max},
        {-std::numeric_limits<double>::infinity(), Min},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(RoundHalfAwayFromZero(row.value), row.expected) << row.value;
    }
}

// ------------------------------------------------------------------------------------------------
// Intersections of lines
// ------------------------------------------------------------------------------------------------

TEST(GetLinesIntersection, Table)
{
    // The points name infinite lines, so a crossing outside both segments still counts. Each
    // coordinate is rounded and limited on its own. In the nearly parallel row y = x / 1000000
    // meets y = 1 + x / 1000001 at x = 1000001000000, y = 1000001: x sticks to Max while y stays
    // exact.
    const struct {
        const char* name;
        CPoint p1, p2, p3, p4;
        CPoint expected;
    } rows[] = {
        {"diagonals of a square", {0, 0}, {10, 10}, {0, 10}, {10, 0}, {5, 5}},
        {"point order inside a line does not matter", {10, 10}, {0, 0}, {10, 0}, {0, 10}, {5, 5}},
        {"x of 2.5 rounds to 3", {0, 0}, {5, 10}, {0, 5}, {10, 5}, {3, 5}},
        {"x of -2.5 rounds to -3", {0, 0}, {-5, 10}, {0, 5}, {10, 5}, {-3, 5}},
        {"y of -2.5 rounds to -3", {0, 0}, {10, -5}, {5, 0}, {5, 10}, {5, -3}},
        {"crossing outside both segments", {0, 0}, {1, 0}, {100, 1}, {100, 2}, {100, 0}},
        {"touching ends", {0, 0}, {4, 4}, {4, 4}, {8, 0}, {4, 4}},
        {"axis lines at the int32 limits", {Min, Max}, {Max, Max}, {Min, Min}, {Min, Max}, {Min, Max}},
        {"axes through the whole int32 range", {Min, 0}, {Max, 0}, {0, Min}, {0, Max}, {0, 0}},
        {"diagonals of a square of side 2^31",
         {-1073741824, -1073741824},
         {1073741824, 1073741824},
         {-1073741824, 1073741824},
         {1073741824, -1073741824},
         {0, 0}},
        {"nearly parallel lines meet beyond int32", {0, 0}, {1000000, 1}, {0, 1}, {1000001, 2}, {Max, 1000001}},
        {"and on the negative side", {0, 0}, {-1000000, 1}, {0, 1}, {-1000001, 2}, {Min, 1000001}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(GetLinesIntersection(row.p1, row.p2, row.p3, row.p4), row.expected) << row.name;
    }
}

TEST(GetLinesIntersection, ParallelCollinearAndDegenerateLinesAreInternalErrors)
{
    // A line whose two points coincide has direction (0, 0), so its determinant with the other
    // line is zero just as for parallel lines. The last row has directions (2^32 - 1, 2^32 - 1)
    // and (2^32 - 2, 2^32 - 2): their products need more than 64 bits, yet the difference must
    // come out as exactly zero.
    const struct {
        const char* name;
        CPoint p1, p2, p3, p4;
    } rows[] = {
        {"parallel", {0, 0}, {10, 0}, {0, 5}, {10, 5}},
        {"parallel, opposite directions", {0, 0}, {10, 3}, {10, 8}, {0, 5}},
        {"one line", {0, 0}, {10, 10}, {20, 20}, {30, 30}},
        {"first line a point", {3, 3}, {3, 3}, {0, 5}, {10, 5}},
        {"second line a point", {0, 0}, {10, 10}, {7, 1}, {7, 1}},
        {"parallel at the int32 limits", {Min, Min}, {Max, Max}, {Min + 1, Min}, {Max, Max - 1}},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(RaisesInternalError([&] { GetLinesIntersection(row.p1, row.p2, row.p3, row.p4); })) << row.name;
    }
}

TEST(FindLinesIntersection, AnswersFalseWhereThereIsNoCrossingToStore)
{
    // The same geometry as the two tables above, but a crossing beyond int32 is answered with
    // false instead of being limited. One coordinate out of range is enough: in the last row y =
    // 1000000 x meets y = 1000001 (x - 1) at x = 1000001, which fits, and y = 1000001000000, which
    // does not.
    const struct {
        const char* name;
        CPoint p1, p2, p3, p4;
        bool found;
        CPoint expected;
    } rows[] = {
        {"diagonals of a square", {0, 0}, {10, 10}, {0, 10}, {10, 0}, true, {5, 5}},
        {"x of -2.5 rounds to -3", {0, 0}, {-5, 10}, {0, 5}, {10, 5}, true, {-3, 5}},
        {"axis lines at the int32 limits", {Min, Max}, {Max, Max}, {Min, Min}, {Min, Max}, true, {Min, Max}},
        {"parallel", {0, 0}, {10, 0}, {0, 5}, {10, 5}, false, {}},
        {"one line", {0, 0}, {10, 10}, {20, 20}, {30, 30}, false, {}},
        {"first line a point", {3, 3}, {3, 3}, {0, 5}, {10, 5}, false, {}},
        {"second line a point", {0, 0}, {10, 10}, {7, 1}, {7, 1}, false, {}},
        {"nearly parallel lines meet beyond int32", {0, 0}, {1000000, 1}, {0, 1}, {1000001, 2}, false, {}},
        {"and on the negative side", {0, 0}, {-1000000, 1}, {0, 1}, {-1000001, 2}, false, {}},
        {"y beyond int32 alone", {0, 0}, {1, 1000000}, {1, 0}, {2, 1000001}, false, {}},
    };
    for (const auto& row : rows) {
        // The marker (-7, -7) is no row's expected crossing, so the second check shows that a
        // false answer leaves the output argument untouched.
        CPoint crossing(-7, -7);
        EXPECT_EQ(FindLinesIntersection(row.p1, row.p2, row.p3, row.p4, crossing), row.found) << row.name;
        EXPECT_EQ(crossing, row.found ? row.expected : CPoint(-7, -7)) << row.name;
        // Both functions must agree wherever a crossing can be stored. The other rows are left out
        // because there GetLinesIntersection raises an error or limits the coordinates.
        if (row.found) {
            EXPECT_EQ(GetLinesIntersection(row.p1, row.p2, row.p3, row.p4), crossing) << row.name;
        }
    }
}

// Lines through a known integer point X anywhere in the int32 plane, given by points far apart
// along each line, must meet exactly at X: the 64-bit products of the naive form overflow here.
TEST(GetLinesIntersection, RecoversKnownCrossingsAcrossTheWholeRange)
{
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // may map the generator's numbers differently in another one, so nothing here may depend on
    // particular draws.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int32_t> coordinate(Min, Max);
    // The largest offset along a line is 40000 x 50000 = 2000000000, just under 2^31. Two points
    // of one line can therefore lie up to 4000000000 apart.
    std::uniform_int_distribution<int32_t> direction(-40000, 40000);
    std::uniform_int_distribution<int32_t> factor(-50000, 50000);
    // Draws a new factor on each call, so two calls with the same direction give two independent
    // points of one line through x. The sums are 64-bit because x plus the offset can leave the
    // int32 range.
    const auto along = [&](CPoint x, int64_t dx, int64_t dy, CPoint& point) {
        const int64_t k = factor(random);
        const int64_t px = x.x + k * dx;
        const int64_t py = x.y + k * dy;
        // The test must come before the narrowing casts: a wrapped coordinate would give a point
        // off the line, and the expected crossing would no longer be x.
        if (px < Min || px > Max || py < Min || py > Max) {
            return false;
        }
        point = CPoint(static_cast<int32_t>(px), static_cast<int32_t>(py));
        return true;
    };
    int tested = 0;
    // Only accepted cases count, so rejected draws never reduce the 3000 comparisons.
    while (tested < 3000) {
        const CPoint x(coordinate(random), coordinate(random));
        // Held in 64 bits because the determinant below can reach 2 x 40000 x 40000 = 3200000000,
        // more than an int32 holds.
        const int64_t ax = direction(random), ay = direction(random), bx = direction(random), by = direction(random);
        // Zero means parallel directions or a direction of (0, 0), which have no single crossing
        // to recover.
        if (ax * by - ay * bx == 0) {
            continue;
        }
        CPoint p1, p2, p3, p4;
        // The chain stops at the first point that falls outside the plane. Equal points come from
        // drawing the same factor twice and would leave no line to pass.
        if (!along(x, ax, ay, p1) || !along(x, ax, ay, p2) || !along(x, bx, by, p3) || !along(x, bx, by, p4) ||
            p1 == p2 || p3 == p4) {
            continue;
        }
        // The crossing is an integer point by construction, so the comparison is exact and allows
        // no rounding slack. The first failure ends the test and prints the four points.
        ASSERT_EQ(GetLinesIntersection(p1, p2, p3, p4), x) << p1.x << "," << p1.y << " " << p2.x << "," << p2.y << " "
                                                           << p3.x << "," << p3.y << " " << p4.x << "," << p4.y;
        ++tested;
    }
}

// ------------------------------------------------------------------------------------------------
// Angles
// ------------------------------------------------------------------------------------------------

TEST(GetAngleAtVertex, Table)
{
    const double pi = std::numbers::pi;
    // The result is in radians, unsigned and independent of the order of the rays. A straight
    // angle gives 0 and not pi, the same value as for two rays in one direction or a ray of length
    // 0, so a caller cannot tell these cases apart by the result.
    const struct {
        const char* name;
        CPoint vertex, a, b;
        double expected;
    } rows[] = {
        {"right angle", {0, 0}, {10, 0}, {0, 10}, pi / 2},
        {"right angle away from the origin", {5, 5}, {5, -100}, {90, 5}, pi / 2},
        {"45 degrees", {0, 0}, {10, 0}, {7, 7}, pi / 4},
        {"135 degrees", {0, 0}, {10, 0}, {-7, 7}, 3 * pi / 4},
        {"order of the rays does not matter", {0, 0}, {-7, 7}, {10, 0}, 3 * pi / 4},
        {"straight angle gives 0", {0, 0}, {-10, 0}, {10, 0}, 0},
        {"one direction gives 0", {0, 0}, {5, 0}, {10, 0}, 0},
        {"a at the vertex gives 0", {4, 4}, {4, 4}, {10, 0}, 0},
        {"b at the vertex gives 0", {4, 4}, {10, 0}, {4, 4}, 0},
        {"right angle across the int32 plane", {Min, Min}, {Max, Min}, {Min, Max}, pi / 2},
        {"45 degrees across the int32 plane", {Min, Min}, {Max, Min}, {Max, Max}, pi / 4},
    };
    for (const auto& row : rows) {
        EXPECT_NEAR(GetAngleAtVertex(row.vertex, row.a, row.b), row.expected, 1e-12) << row.name;
    }
}

TEST(GetAngleBetweenSegments, Table)
{
    // These results are in degrees, and opposite directions give 180, unlike the straight angle in
    // GetAngleAtVertex. Only directions matter, not where the segments lie, and a segment of
    // length 0 gives 0. The row with 46341 is there because its square, 2147488281, is the first
    // square beyond int32.
    const struct {
        const char* name;
        CPoint p0, p1, q0, q1;
        double expected;
    } rows[] = {
        {"opposite directions", {0, 0}, {1, 0}, {0, 0}, {-1, 0}, 180},
        {"perpendicular", {0, 0}, {1, 0}, {0, 0}, {0, 1}, 90},
        {"45 degrees, placed apart", {10, 10}, {11, 10}, {-5, 3}, {-4, 4}, 45},
        {"one direction", {0, 0}, {3, 4}, {10, 10}, {16, 18}, 0},
        {"first of length 0", {5, 5}, {5, 5}, {0, 0}, {1, 0}, 0},
        {"second of length 0", {0, 0}, {1, 0}, {7, 7}, {7, 7}, 0},
        // Squared lengths and dot products beyond the 32-bit range.
        {"perpendicular, long", {0, 0}, {100000, 0}, {0, 0}, {0, 100000}, 90},
        {"opposite, long", {0, 0}, {100000, 0}, {0, 0}, {-100000, 0}, 180},
        {"45 degrees just past 46340", {0, 0}, {46341, 0}, {0, 0}, {46341, 46341}, 45},
        {"perpendicular across the int32 plane", {Min, 0}, {Max, 0}, {0, Min}, {0, Max}, 90},
        {"opposite across the int32 plane", {Min, Min}, {Max, Max}, {Max, Max}, {Min, Min}, 180},
        {"one direction across the int32 plane", {Min, Min}, {Max, Max}, {0, 0}, {1, 1}, 0},
    };
    for (const auto& row : rows) {
        // Near 0 and 180 degrees the arc cosine turns one rounding step of the cosine into 1e-6 degrees.
        EXPECT_NEAR(GetAngleBetweenSegments(row.p0, row.p1, row.q0, row.q1), row.expected, 1e-5) << row.name;
    }
}

// The angle between two vectors does not change when both are scaled by the same large factor, up
// to the limits of int32.
TEST(GetAngleBetweenSegments, UnchangedByLargeScaling)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> small(-60, 60);
    for (int i = 0; i < 2000; ++i) {
        const CPoint u(small(random), small(random));
        const CPoint w(small(random), small(random));
        // The unscaled call supplies the expected value, so this test shows consistency between
        // scales, while the table above fixes the actual angles. Zero vectors are not filtered
        // out: they stay zero when scaled and give 0 both times.
        const double angle = GetAngleBetweenSegments({0, 0}, u, {0, 0}, w);
        const int32_t k = 35000000; // 60 x k is just below 2^31
        const CPoint bigU(u.x * k, u.y * k);
        const CPoint bigW(w.x * k, w.y * k);
        ASSERT_NEAR(GetAngleBetweenSegments({0, 0}, bigU, {0, 0}, bigW), angle, 1e-5)
            << u.x << "," << u.y << " " << w.x << "," << w.y;
        // Runs each segment from the negated point to the point itself, which keeps the direction
        // but doubles the length. A coordinate difference can now reach 4200000000, so it no
        // longer fits in 32 bits although both end points do.
        ASSERT_NEAR(GetAngleBetweenSegments(CPoint(-bigU.x, -bigU.y), bigU, CPoint(-bigW.x, -bigW.y), bigW), angle,
                    1e-5);
    }
}

// ------------------------------------------------------------------------------------------------
// Segment crossings
// ------------------------------------------------------------------------------------------------

TEST(DoSegmentsIntersect, Table)
{
    // Touching follows a half-open rule: an end lying on the other segment's line counts as being
    // on the negative side. A segment from (5, 0) to (5, 5) thus crosses the one from (0, 0) to
    // (10, 0), while (5, 0) to (5, -5) does not. Collinear segments have all ends on the same side
    // by this rule and never cross, however much they overlap.
    const struct {
        const char* name;
        CPoint a, b, c, d;
        bool expected;
    } rows[] = {
        {"proper crossing", {0, 0}, {10, 0}, {5, -5}, {5, 5}, true},
        {"proper crossing, diagonals", {0, 0}, {10, 10}, {0, 10}, {10, 0}, true},
        {"touching end, other end on the positive side", {0, 0}, {10, 0}, {5, 0}, {5, 5}, true},
        {"touching end, other end on the negative side", {0, 0}, {10, 0}, {5, 0}, {5, -5}, false},
        {"T with the stem ending on the first segment from above", {5, -5}, {5, 0}, {0, 0}, {10, 0}, false},
        {"T with the stem ending on the first segment from below", {5, 5}, {5, 0}, {0, 0}, {10, 0}, true},
        {"shared end point", {0, 0}, {10, 0}, {0, 0}, {5, 5}, false},
        {"shared end point, other order", {10, 0}, {0, 0}, {0, 0}, {5, 5}, false},
        {"collinear overlapping", {0, 0}, {10, 0}, {5, 0}, {15, 0}, false},
        {"collinear, one inside the other", {0, 0}, {10, 10}, {2, 2}, {3, 3}, false},
        {"collinear identical", {0, 0}, {10, 10}, {0, 0}, {10, 10}, false},
        {"collinear apart", {0, 0}, {10, 0}, {20, 0}, {30, 0}, false},
        {"parallel, boxes overlap", {0, 0}, {10, 2}, {0, 1}, {10, 3}, false},
        {"boxes apart", {0, 0}, {1, 1}, {5, 5}, {6, 4}, false},
        {"boxes overlap, lines cross outside", {0, 0}, {10, 10}, {6, 0}, {10, 3}, false},
        {"first segment a point on the second", {5, 0}, {5, 0}, {0, 0}, {10, 0}, false},
        {"proper crossing across the int32 plane", {Min, Min}, {Max, Max}, {Min, Max}, {Max, Min}, true},
        {"collinear across the int32 plane", {Min, Min}, {Max, Max}, {0, 0}, {Max, Max}, false},
        // The lines cross at x = y = Max - 4.74: just beyond the end of the first segment, or just before.
        {"near miss across the int32 plane", {Min, Min}, {Max - 5, Max - 5}, {Max - 10, Max}, {Max, Max - 9}, false},
        {"near hit across the int32 plane", {Min, Min}, {Max - 4, Max - 4}, {Max - 10, Max}, {Max, Max - 9}, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DoSegmentsIntersect(row.a, row.b, row.c, row.d), row.expected) << row.name;
    }
}

// Exact rational oracle for segments in general position (no three of the four end points on one
// line): the segments cross exactly when the crossing of their lines lies strictly inside both,
// 0 < s < 1 and 0 < t < 1 for a + s (b - a) = c + t (d - c).
bool CrossesStrictly(CPoint a, CPoint b, CPoint c, CPoint d)
{
    // The differences are taken in the coordinates' own type before widening, so the points must
    // be small; the test below draws from -20 to 20 and gets differences of at most 40.
    const int64_t rx = b.x - a.x, ry = b.y - a.y, sx = d.x - c.x, sy = d.y - c.y;
    const int64_t denominator = rx * sy - ry * sx;
    // Parallel segments and segments of length 0 end here, before the ratios s and t lose their
    // meaning.
    if (denominator == 0) {
        return false;
    }
    // Crossing both sides of a + s r = c + t s' with one direction removes the other unknown,
    // which leaves s and t as two integers over a common denominator.
    const int64_t qx = c.x - a.x, qy = c.y - a.y;
    int64_t s = qx * sy - qy * sx; // s / denominator
    int64_t t = qx * ry - qy * rx; // t / denominator
    int64_t den = denominator;
    // Changing all three signs keeps both ratios and lets the range check work without division.
    // For the diagonals (0, 0)-(10, 10) and (0, 10)-(10, 0) the denominator is -200 and s and t
    // are -100; after the change 100 lies between 0 and 200, so they cross halfway.
    if (den < 0) {
        den = -den;
        s = -s;
        t = -t;
    }
    return s > 0 && s < den && t > 0 && t < den;
}

// Cross product of p - o and q - o: positive on one side of the line, negative on the other, and
// zero when the three points are collinear or two of them coincide. For (0, 0), (10, 0), (5, 5) it
// is 10 x 5 = 50.
int64_t Orientation(CPoint o, CPoint p, CPoint q)
{
    return (int64_t{p.x} - o.x) * (int64_t{q.y} - o.y) - (int64_t{p.y} - o.y) * (int64_t{q.x} - o.x);
}

TEST(DoSegmentsIntersect, MatchesAnExactOracleInGeneralPosition)
{
    std::mt19937 random(99);
    std::uniform_int_distribution<int32_t> coordinate(-20, 20);
    int tested = 0;
    while (tested < 20000) {
        const CPoint a(coordinate(random), coordinate(random)), b(coordinate(random), coordinate(random));
        const CPoint c(coordinate(random), coordinate(random)), d(coordinate(random), coordinate(random));
        // Rejects touching, collinear and coinciding ends. The oracle is strict and would disagree
        // with the half-open rule there, so without this filter correct answers would fail.
        // Parallel segments apart from each other still pass and must give false.
        if (Orientation(a, b, c) == 0 || Orientation(a, b, d) == 0 || Orientation(c, d, a) == 0 ||
            Orientation(c, d, b) == 0) {
            continue;
        }
        ASSERT_EQ(DoSegmentsIntersect(a, b, c, d), CrossesStrictly(a, b, c, d))
            << a.x << "," << a.y << " " << b.x << "," << b.y << " " << c.x << "," << c.y << " " << d.x << "," << d.y;
        ++tested;
    }
}

// Crossing is unchanged by a positive scaling and a translation that take small segments (touching
// and collinear ones included) out to the limits of int32.
TEST(DoSegmentsIntersect, UnchangedByScalingToTheInt32Limits)
{
    std::mt19937 random(5);
    // Only 81 different points exist, so touching, collinear and coinciding ends turn up often
    // among the 20000 cases.
    std::uniform_int_distribution<int32_t> coordinate(-4, 4);
    const int32_t k = 536870911; // 4 k + 1 < 2^31: the points reach both ends of the int32 range
    for (int i = 0; i < 20000; ++i) {
        CPoint p[4];
        for (CPoint& point : p) {
            point = CPoint(coordinate(random), coordinate(random));
        }
        // The function's own answer at small scale is the reference, so no general position is
        // needed. Scaling by a positive factor and shifting keep the sign of every orientation,
        // zeros included, and with them the half-open rule.
        const bool expected = DoSegmentsIntersect(p[0], p[1], p[2], p[3]);
        // The shift goes after the scaling and only into y. The lowest y is -4 x 536870911 - 1 =
        // -2147483645, still inside int32.
        const auto big = [&](CPoint q) { return CPoint(q.x * k, q.y * k - 1); };
        ASSERT_EQ(DoSegmentsIntersect(big(p[0]), big(p[1]), big(p[2]), big(p[3])), expected)
            << p[0].x << "," << p[0].y << " " << p[1].x << "," << p[1].y << " " << p[2].x << "," << p[2].y << " "
            << p[3].x << "," << p[3].y;
    }
}

} // namespace
