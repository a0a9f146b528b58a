// Tests of the integer and double polygons (area, edges, copy-on-write) and of the convex hull.
#include "tolvar/polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"

namespace {

using Tolvar::Geometry::BuildConvexHull;
using Tolvar::Geometry::CFPolygon;
using Tolvar::Geometry::CPolygon;
using Vtrl::CPoint;

// Two int32 coordinates can differ by up to 2^32 - 1, so a product of two differences comes close
// to 2^64 and overflows int64_t. The oracle therefore multiplies in 128 bits. The __extension__
// prefix keeps pedantic builds from warning about the non-standard type.
__extension__ typedef __int128 Int128;

constexpr int32_t MinCoordinate = std::numeric_limits<int32_t>::min();
constexpr int32_t MaxCoordinate = std::numeric_limits<int32_t>::max();

// Lets the tests look at the shared body.
class CPolygonProbe : public CPolygon {
public:
    using CPolygon::CPolygon;
    // The using declaration does not inherit the base's copy constructor, so wrapping an existing
    // CPolygon needs this one.
    explicit CPolygonProbe(const CPolygon& polygon) : CPolygon(polygon) {}
    // Hands out the raw pointer without adding a reference, so looking at the body does not
    // disturb the counts the tests compare.
    const CBody* GetBody() const { return m_body.Get(); }
};

std::vector<CPoint> PointsOf(const CPolygon& polygon)
{
    std::vector<CPoint> points;
    for (int i = 0; i < polygon.GetPointCount(); ++i) {
        points.push_back(polygon.GetPoint(i));
    }
    return points;
}

// Starts from a polygon without a body and lets BuildConvexHull fill it. An empty input passes a
// count of 0 with a data pointer that may be null, which the hull must accept.
std::vector<CPoint> Hull(const std::vector<CPoint>& points)
{
    CPolygon hull;
    BuildConvexHull(hull, points.data(), static_cast<int>(points.size()));
    return PointsOf(hull);
}

// Positive when q lies left of the direction o -> p (y pointing up), zero when the three are
// collinear. For o (0,0), p (2,0), q (0,2) it is 2 * 2 - 0 * 0 = 4. Each coordinate is widened
// before the subtraction, since the difference itself may not fit in int32.
Int128 Cross(const CPoint& o, const CPoint& p, const CPoint& q)
{
    return Int128{int64_t{p.x} - o.x} * (int64_t{q.y} - o.y) - Int128{int64_t{p.y} - o.y} * (int64_t{q.x} - o.x);
}

// Only tests whether c is in the bounding box of a and b. That means "on the segment" just for a
// collinear c, so the caller must have found a zero cross product first.
bool Between(const CPoint& a, const CPoint& b, const CPoint& c)
{
    return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
           c.y <= std::max(a.y, b.y);
}

// The hull by brute force: a -> b is a hull edge when every point lies strictly to its left or
// on the closed segment [a, b]. The walk starts at the lowest, then leftmost point.
std::vector<CPoint> OracleHull(const std::vector<CPoint>& input)
{
    // Copies are dropped first, so the walk meets each position once and the number of distinct
    // points bounds its length.
    std::vector<CPoint> points;
    for (const CPoint& p : input) {
        if (std::find(points.begin(), points.end(), p) == points.end()) {
            points.push_back(p);
        }
    }
    if (points.empty()) {
        return {};
    }
    CPoint start = points[0];
    for (const CPoint& p : points) {
        if (p.y < start.y || (p.y == start.y && p.x < start.x)) {
            start = p;
        }
    }
    // Finds the vertex that follows a. Of several points along one side only the farthest
    // qualifies: from (0,0) with (1,0) and (2,0) present, b = (1,0) fails because (2,0) is
    // collinear but outside the segment, while b = (2,0) passes. This keeps points in the middle
    // of a side out of the result. The pointer refers into points, which no longer changes.
    auto next = [&](const CPoint& a) -> const CPoint* {
        for (const CPoint& b : points) {
            if (b == a) {
                continue;
            }
            bool edge = true;
            for (const CPoint& c : points) {
                const Int128 cross = Cross(a, b, c);
                if (cross < 0 || (cross == 0 && !Between(a, b, c))) {
                    edge = false;
                    break;
                }
            }
            if (edge) {
                return &b;
            }
        }
        // Reached when a is the only distinct point; the walk then ends with a one-vertex hull.
        return nullptr;
    };
    // With two distinct points the walk goes to the other one and back to the start, which gives a
    // two-vertex hull without a special case.
    std::vector<CPoint> hull{start};
    for (const CPoint* p = next(start); p != nullptr && !(*p == start); p = next(*p)) {
        hull.push_back(*p);
        // A correct walk visits each distinct point at most once. Without this limit a wrong edge
        // test could circle forever without meeting the start again.
        if (hull.size() > points.size()) {
            ADD_FAILURE() << "oracle walk does not close";
            break;
        }
    }
    return hull;
}

TEST(Polygon, HullEdgeCaseTable)
{
    // The expected lists fix the order as well as the set: counterclockwise, beginning at the
    // lowest and then leftmost point. "two points" thus starts with (3,1), because 1 is the
    // smaller y.
    struct Case {
        const char* name;
        std::vector<CPoint> input;
        std::vector<CPoint> expected;
    };
    const Case cases[] = {
        {"no points", {}, {}},
        {"one point", {{5, 7}}, {{5, 7}}},
        {"two points", {{3, 1}, {0, 2}}, {{3, 1}, {0, 2}}},
        {"all equal", {{2, 2}, {2, 2}, {2, 2}, {2, 2}}, {{2, 2}}},
        {"two distinct with copies", {{1, 1}, {4, 0}, {1, 1}, {4, 0}, {1, 1}}, {{4, 0}, {1, 1}}},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, {{0, 0}, {2, 0}}},
        {"collinear shuffled with copies", {{2, 2}, {0, 0}, {3, 3}, {1, 1}, {3, 3}, {0, 0}}, {{0, 0}, {3, 3}}},
        {"square with centre", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        {"square given backwards", {{0, 2}, {2, 2}, {2, 0}, {0, 0}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        {"lowest row: leftmost first", {{5, 0}, {3, 0}, {4, 3}, {9, 0}}, {{3, 0}, {9, 0}, {4, 3}}},
        {"points on every edge",
         {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {1, 1}},
         {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        {"collinear on the closing ray", {{0, 0}, {4, 0}, {2, 2}, {1, 1}, {3, 3}}, {{0, 0}, {4, 0}, {3, 3}}},
        {"extreme coordinates",
         {{MinCoordinate, MinCoordinate},
          {MaxCoordinate, MinCoordinate},
          {MaxCoordinate, MaxCoordinate},
          {MinCoordinate, MaxCoordinate},
          {0, 0},
          {MinCoordinate, 0}},
         {{MinCoordinate, MinCoordinate},
          {MaxCoordinate, MinCoordinate},
          {MaxCoordinate, MaxCoordinate},
          {MinCoordinate, MaxCoordinate}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hull(c.input), c.expected);
        // The oracle is held to the same hand-written answers, since the random tests below rely
        // on it.
        EXPECT_EQ(OracleHull(c.input), c.expected);
    }
}

// Returns void because the ASSERT macros need it. A fatal failure leaves only this function, so
// the calling loop goes on with its next round.
void CheckAgainstOracle(const std::vector<CPoint>& points)
{
    const std::vector<CPoint> hull = Hull(points);
    ASSERT_EQ(hull, OracleHull(points));
    // Every turn is strictly left, and every input point is inside or on the hull.
    const size_t n = hull.size();
    // Fewer than three vertices make no turn. The indices wrap, so with n = 4 and k = 3 the corner
    // checked is 3, 0, 1.
    if (n >= 3) {
        for (size_t k = 0; k < n; ++k) {
            ASSERT_GT(Cross(hull[k], hull[(k + 1) % n], hull[(k + 2) % n]), 0);
            for (const CPoint& p : points) {
                ASSERT_GE(Cross(hull[k], hull[(k + 1) % n], p), 0);
            }
        }
    }
}

TEST(Polygon, RandomHullsMatchBruteForceOnSmallGrid)
{
    // A small grid gives many duplicate and collinear points.
    std::mt19937 random(2024);
    for (int round = 0; round < 600; ++round) {
        const int count = 1 + static_cast<int>(random() % 40);
        // A side of 1 puts every point at (0,0), so the one-vertex hull is covered too.
        const int side = 1 + static_cast<int>(random() % 8);
        std::vector<CPoint> points;
        for (int i = 0; i < count; ++i) {
            points.emplace_back(static_cast<int32_t>(random() % side), static_cast<int32_t>(random() % side));
        }
        SCOPED_TRACE(round);
        CheckAgainstOracle(points);
    }
}

TEST(Polygon, RandomHullsMatchBruteForceOnCollinearSets)
{
    std::mt19937 random(77);
    for (int round = 0; round < 200; ++round) {
        // The remainder is made signed before 3 is subtracted; in unsigned arithmetic a result
        // below zero would wrap. Steps run from -3 to 3, and when both are 0 all points coincide
        // at (10,10).
        const int32_t dx = static_cast<int32_t>(random() % 7) - 3;
        const int32_t dy = static_cast<int32_t>(random() % 7) - 3;
        std::vector<CPoint> points;
        const int count = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            const int32_t k = static_cast<int32_t>(random() % 9) - 4;
            points.emplace_back(10 + k * dx, 10 + k * dy);
        }
        SCOPED_TRACE(round);
        CheckAgainstOracle(points);
    }
}

TEST(Polygon, RandomHullsMatchBruteForceAtInt32Limits)
{
    // Differences need 33 bits and cross products 66: the hull must stay exact.
    std::mt19937 random(99);
    const int32_t values[] = {MinCoordinate, MinCoordinate + 1, -1, 0, 1, MaxCoordinate - 1, MaxCoordinate};
    for (int round = 0; round < 300; ++round) {
        std::vector<CPoint> points;
        const int count = 1 + static_cast<int>(random() % 25);
        for (int i = 0; i < count; ++i) {
            // About half the points come from the boundary values, which makes equal and collinear
            // extremes likely; the rest spread over the whole int32 range. The modulus 7 must
            // match the length of values.
            if (random() % 2 == 0) {
                points.emplace_back(values[random() % 7], values[random() % 7]);
            } else {
                points.emplace_back(static_cast<int32_t>(random()), static_cast<int32_t>(random()));
            }
        }
        SCOPED_TRACE(round);
        CheckAgainstOracle(points);
    }
}

TEST(Polygon, HullMayUseTheHullsOwnPoints)
{
    const CPoint square[] = {{0, 2}, {1, 1}, {2, 2}, {2, 0}, {0, 0}};
    CPolygon polygon(square, 5);
    // The copy shares the body whose points are the input below. The hull must therefore neither
    // overwrite points it still has to read nor change what the copy sees.
    const CPolygon copy = polygon;
    BuildConvexHull(polygon, polygon.GetPoints(), polygon.GetPointCount());
    EXPECT_EQ(PointsOf(polygon), (std::vector<CPoint>{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
    EXPECT_EQ(PointsOf(copy), (std::vector<CPoint>(std::begin(square), std::end(square))));
}

TEST(Polygon, HullArgumentErrors)
{
    CPolygon hull;
    EXPECT_THROW(BuildConvexHull(hull, nullptr, 3), Vtrl::CInternalError);
    const CPoint one{1, 1};
    EXPECT_THROW(BuildConvexHull(hull, &one, -1), Vtrl::CInternalError);
    // Null is accepted when the count is 0. The result is a polygon with a body and no points, so
    // GetPointCount answers 0 instead of throwing as it does without a body.
    BuildConvexHull(hull, nullptr, 0);
    EXPECT_EQ(hull.GetPointCount(), 0);
    EXPECT_EQ(hull.GetBoundingRect(), Vtrl::CRect());
}

TEST(Polygon, AreaTable)
{
    // The result is the absolute half of the signed sum. For "concave" the cross terms are 0, 16,
    // -4, 8 and 0, so the sum is 20 and the area 10. In "full int32 range" the exact product needs
    // 64 bits, more than a double holds, so the expected value is that product rounded once, and
    // EXPECT_EQ tolerates no further error.
    struct Case {
        const char* name;
        std::vector<CPoint> points;
        double expected;
    };
    const Case cases[] = {
        {"no points", {}, 0},
        {"one point", {{3, 3}}, 0},
        {"two points", {{0, 0}, {5, 5}}, 0},
        {"square", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, 4},
        {"square clockwise", {{0, 0}, {0, 2}, {2, 2}, {2, 0}}, 4},
        {"triangle", {{1, 1}, {5, 1}, {1, 4}}, 6},
        {"concave", {{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}}, 10},
        // Self-crossing: the absolute value of the signed fan sum (the bow tie's halves cancel).
        {"bow tie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 0},
        {"crossed quadrangle", {{0, 0}, {4, 0}, {0, 4}, {2, 4}}, 4},
        {"full int32 range",
         {{MinCoordinate, MinCoordinate},
          {MaxCoordinate, MinCoordinate},
          {MaxCoordinate, MaxCoordinate},
          {MinCoordinate, MaxCoordinate}},
         static_cast<double>(Int128{int64_t{MaxCoordinate} - MinCoordinate} *
                             (int64_t{MaxCoordinate} - MinCoordinate))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CPolygon polygon(c.points.data(), static_cast<int>(c.points.size()));
        EXPECT_EQ(polygon.GetArea(), c.expected);
    }
}

TEST(Polygon, EdgesWrapToTheFirstVertex)
{
    const CPoint points[] = {{0, 0}, {4, 0}, {4, 3}};
    const CPolygon polygon(points, 3);
    EXPECT_EQ(polygon.GetEdge(0), std::make_pair(CPoint(0, 0), CPoint(4, 0)));
    EXPECT_EQ(polygon.GetEdge(1), std::make_pair(CPoint(4, 0), CPoint(4, 3)));
    EXPECT_EQ(polygon.GetEdge(2), std::make_pair(CPoint(4, 3), CPoint(0, 0)));
    // One vertex still has an edge, from the point to itself. With no vertices even index 0 is out
    // of range.
    const CPolygon single(points, 1);
    EXPECT_EQ(single.GetEdge(0), std::make_pair(CPoint(0, 0), CPoint(0, 0)));
    const CPolygon empty(points, 0);
    EXPECT_THROW(empty.GetEdge(0), Vtrl::CInternalError);
}

TEST(Polygon, PolygonWithoutBodyIsAnInternalError)
{
    // A default-constructed polygon has no body, which differs from one built with zero points:
    // here even the point count throws.
    const CPolygon unbuilt;
    EXPECT_FALSE(unbuilt.HasBody());
    EXPECT_THROW(unbuilt.GetPointCount(), Vtrl::CInternalError);
    EXPECT_THROW(unbuilt.GetPoint(0), Vtrl::CInternalError);
    EXPECT_THROW(unbuilt.GetArea(), Vtrl::CInternalError);
    EXPECT_THROW(unbuilt.GetBoundingRect(), Vtrl::CInternalError);

    const CPoint points[] = {{1, 2}, {3, 4}};
    CPolygon source(points, 2);
    // The move takes the body away, and AddPoint on the source throws rather than creating a new
    // one.
    CPolygon moved = std::move(source);
    EXPECT_EQ(moved.GetPointCount(), 2);
    EXPECT_FALSE(source.HasBody()); // NOLINT(bugprone-use-after-move): the moved-from state is the subject
    EXPECT_THROW(source.AddPoint({0, 0}), Vtrl::CInternalError);

    EXPECT_THROW(CPolygon(nullptr, 2), Vtrl::CInternalError);
    EXPECT_THROW(CPolygon(points, -1), Vtrl::CInternalError);
}

TEST(Polygon, CopiesShareTheBodyUntilOneChanges)
{
    const CPoint points[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const CPolygonProbe original(points, 4);
    CPolygonProbe copy(original);
    EXPECT_EQ(copy.GetBody(), original.GetBody());
    EXPECT_EQ(original.GetBody()->GetRefCount(), 2);
    EXPECT_TRUE(original.GetBody()->Points.IsInline());

    // The first write to a shared body gives the copy its own, so both counts end at 1 and the
    // original keeps (4,4).
    copy.SetPoint(2, {9, 9});
    EXPECT_NE(copy.GetBody(), original.GetBody());
    EXPECT_EQ(original.GetBody()->GetRefCount(), 1);
    EXPECT_EQ(copy.GetBody()->GetRefCount(), 1);
    EXPECT_EQ(original.GetPoint(2), CPoint(4, 4));
    EXPECT_EQ(copy.GetPoint(2), CPoint(9, 9));
    EXPECT_EQ(original.GetArea(), 16);

    // A private body is changed in place.
    const auto* body = copy.GetBody();
    copy.AddPoint({-1, 2});
    EXPECT_EQ(copy.GetBody(), body);
    EXPECT_EQ(copy.GetPointCount(), 5);
    EXPECT_EQ(original.GetPointCount(), 4);
}

TEST(Polygon, DuplicateCopiesIntoAnExactBufferWithoutReferences)
{
    std::vector<CPoint> points;
    for (int i = 0; i < 7; ++i) {
        points.emplace_back(i, i * i);
    }
    const CPolygonProbe polygon(points.data(), 7);
    // The new body belongs to no smart pointer and starts at count 0, so the test must delete it.
    // The checks in between are EXPECT, which do not return early and so cannot skip that delete.
    CPolygon::CBody* copy = polygon.GetBody()->Duplicate();
    EXPECT_EQ(copy->GetRefCount(), 0);
    EXPECT_EQ(copy->Points.GetSize(), 7);
    EXPECT_EQ(copy->Points.GetBufferSize(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(copy->Points[i], points[i]);
    }
    delete copy;
}

TEST(Polygon, BoundingRectFollowsChanges)
{
    const CPoint points[] = {{3, -2}, {7, 5}, {-1, 4}};
    CPolygon polygon(points, 3);
    // Right and bottom lie one past the largest coordinates: x runs from -1 to 7 and y from -2 to
    // 5, which gives 8 and 6.
    EXPECT_EQ(polygon.GetBoundingRect(), Vtrl::CRect(-1, -2, 8, 6));
    polygon.SetPoint(0, {10, 10});
    EXPECT_EQ(polygon.GetBoundingRect(), Vtrl::CRect(-1, 4, 11, 11));
    BuildConvexHull(polygon, points, 3);
    EXPECT_EQ(polygon.GetBoundingRect(), Vtrl::CRect(-1, -2, 8, 6));
    // One past MaxCoordinate does not fit in int32, so right and bottom stay at the maximum here.
    const CPoint extreme[] = {{MaxCoordinate, MaxCoordinate}, {MinCoordinate, MinCoordinate}};
    EXPECT_EQ(CPolygon(extreme, 2).GetBoundingRect(),
              Vtrl::CRect(MinCoordinate, MinCoordinate, MaxCoordinate, MaxCoordinate));
}

TEST(Polygon, DoublePolygonAreaAndCopyOnWrite)
{
    const CFPoint points[] = {{0, 0}, {2.5, 0}, {2.5, 2}, {0, 2}};
    const CFPolygon original(points, 4);
    EXPECT_DOUBLE_EQ(original.GetArea(), 5);
    CFPolygon copy = original;
    // Moving the corner from 2.5 to 5 makes a trapezoid with parallel sides 5 and 2.5 and height
    // 2, hence the area 7.5 below.
    copy.SetPoint(1, {5, 0});
    EXPECT_EQ(original.GetPoint(1), CFPoint(2.5, 0));
    EXPECT_EQ(copy.GetPoint(1), CFPoint(5, 0));
    EXPECT_DOUBLE_EQ(copy.GetArea(), 7.5);
    EXPECT_EQ(copy.GetEdge(3), std::make_pair(CFPoint(0, 2), CFPoint(0, 0)));
    EXPECT_EQ(CFPolygon(points, 2).GetArea(), 0);
    EXPECT_THROW(CFPolygon().GetArea(), Vtrl::CInternalError);
}

} // namespace
