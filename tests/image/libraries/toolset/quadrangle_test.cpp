// Tests of the quadrangle functions: the plain and the perspective aspect ratio (against projected
// rectangles of known shape), convexity (against the four corner turns) and area (against the
// polygon's own fan area), with degenerate, parallel and int32-limit cases.
#include "toolset/quadrangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "Vtrl/errors.h"
#include "internalerror.h"
#include "toolset/linegeometry.h"

namespace {

using Tolvar::Geometry::CPolygon;
using Vtrl::CPoint;

constexpr int32_t Min = INT32_MIN;
constexpr int32_t Max = INT32_MAX;

using TestSupport::RaisesInternalError;

CPolygon Polygon(const std::vector<CPoint>& points)
{
    return CPolygon(points.data(), static_cast<int>(points.size()));
}

// ------------------------------------------------------------------------------------------------
// Plain aspect ratio
// ------------------------------------------------------------------------------------------------

// Corners in aspect-ratio order: top-left, top-right, bottom-left, bottom-right.
struct CCorners {
    CPoint tl, tr, bl, br;
};

TEST(EstimateQuadrangleAspectRatio, Table)
{
    const struct {
        const char* name;
        CCorners corners;
        double expected;
    } rows[] = {
        {"axis-parallel 40 x 20", {{0, 0}, {40, 0}, {0, 20}, {40, 20}}, 2.0},
        {"axis-parallel 20 x 40, placed away", {{100, 50}, {120, 50}, {100, 90}, {120, 90}}, 0.5},
        {"square turned by 45 degrees", {{10, 0}, {20, 10}, {0, 10}, {10, 20}}, 1.0},
        // The diagonals cross at (20, 6.67), rounded to (20, 7); the corners' mean is (20, 10).
        {"symmetric trapezoid", {{10, 0}, {30, 0}, {0, 20}, {40, 20}}, 30.0 / (std::sqrt(500.0) + 2 * 3)},
        // The mean x is -6 / 4, which is -1 with division toward zero; the diagonals cross at
        // (-1.6, 1.6), rounded to (-2, 2).
        {"mean divided toward zero", {{-4, 0}, {0, 0}, {-4, 4}, {2, 4}}, (5.0 + 2) / ((4 + std::sqrt(20.0)) / 2)},
        // Sides of 2^32 - 1 and 2^31: their squares leave 32 bits, and 64 bits once added. The
        // diagonals cross at (-0.5, 0), rounded to (-1, 0); the mean is (0, 0).
        {"sides across the int32 range",
         {{Min, -1073741824}, {Max, -1073741824}, {Min, 1073741824}, {Max, 1073741824}},
         (4294967295.0 + 2) / 2147483648.0},
    };
    for (const auto& row : rows) {
        const CCorners& c = row.corners;
        EXPECT_DOUBLE_EQ(EstimateQuadrangleAspectRatio(c.tl, c.tr, c.bl, c.br), row.expected) << row.name;
    }
}

// Callers test for degenerate quadrangles first: parallel diagonals are a programming error.
TEST(EstimateQuadrangleAspectRatio, ParallelDiagonalsAreInternalErrors)
{
    const struct {
        const char* name;
        CCorners corners;
    } rows[] = {
        {"four corners on one line", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}},
        {"parallel diagonals", {{0, 0}, {0, 5}, {10, 5}, {10, 0}}},
        {"a diagonal of length 0", {{3, 3}, {10, 0}, {0, 10}, {3, 3}}},
    };
    for (const auto& row : rows) {
        const CCorners& c = row.corners;
        EXPECT_TRUE(RaisesInternalError([&] { EstimateQuadrangleAspectRatio(c.tl, c.tr, c.bl, c.br); })) << row.name;
        EXPECT_TRUE(RaisesInternalError([&] {
            EstimateRectangleAspectRatio({100, 100}, c.tl, c.tr, c.bl, c.br, true);
        })) << row.name;
    }
}

// ------------------------------------------------------------------------------------------------
// Perspective aspect ratio
// ------------------------------------------------------------------------------------------------

// A width x height rectangle in space, turned by `tiltX` about the x axis and `tiltY` about the y
// axis (radians), centred at (0, 0, distance), seen by a pinhole camera of focal length `focal`
// whose principal point is the centre of `image`; corners rounded to pixels.
CCorners Project(double width, double height, double tiltX, double tiltY, double distance, double focal,
                 Vtrl::CSize image, double shiftX = 0, double shiftY = 0)
{
    const auto corner = [&](double x, double y) {
        // Turn about x, then about y, then move.
        const double y1 = y * std::cos(tiltX);
        const double z1 = y * std::sin(tiltX);
        const double x2 = x * std::cos(tiltY) + z1 * std::sin(tiltY);
        const double z2 = -x * std::sin(tiltY) + z1 * std::cos(tiltY);
        const double px = x2 + shiftX, py = y1 + shiftY, pz = z2 + distance;
        return CPoint(RoundHalfAwayFromZero(focal * px / pz + image.cx / 2),
                      RoundHalfAwayFromZero(focal * py / pz + image.cy / 2));
    };
    return {corner(-width / 2, -height / 2), corner(width / 2, -height / 2), corner(-width / 2, height / 2),
            corner(width / 2, height / 2)};
}

// Both tilts are needed: with one pair of sides parallel in the image that direction has no
// vanishing point, the focal length cannot be told, and the estimate is the plain one.
TEST(EstimateRectangleAspectRatio, RecoversTheShapeOfProjectedRectangles)
{
    const Vtrl::CSize image(4000, 3000);
    const struct {
        const char* name;
        double width, height, tiltX, tiltY, shiftX, shiftY;
    } rows[] = {
        {"A4 upright, tilted forward and a little sideways", 210, 297, 0.5, 0.15, 0, 0},
        {"A4 upright, tilted sideways and a little forward", 210, 297, 0.12, 0.6, 0, 0},
        {"A4 landscape, tilted both ways", 297, 210, 0.4, -0.35, 0, 0},
        {"card, tilted both ways, off centre", 86, 54, -0.45, 0.3, 30, -20},
        {"square, strongly tilted", 200, 200, 0.8, 0.2, -15, 10},
    };
    for (const auto& row : rows) {
        const CCorners c =
            Project(row.width, row.height, row.tiltX, row.tiltY, 600, 3000, image, row.shiftX, row.shiftY);
        double strength = -1;
        const double estimate = EstimateRectangleAspectRatio(image, c.tl, c.tr, c.bl, c.br, false, &strength);
        const double truth = row.width / row.height;
        EXPECT_NEAR(estimate, truth, 0.01 * truth) << row.name;
        EXPECT_GE(strength, 0.001) << row.name;
        // The plain estimate misses the perspective; the flag asks for it.
        const double plain = EstimateQuadrangleAspectRatio(c.tl, c.tr, c.bl, c.br);
        EXPECT_EQ(EstimateRectangleAspectRatio(image, c.tl, c.tr, c.bl, c.br, true, &strength), plain) << row.name;
        EXPECT_EQ(strength, 0) << row.name;
    }
}

// A parallelogram has k2 = k3 = 1, no perspective to measure: the plain estimate, strength 0.
TEST(EstimateRectangleAspectRatio, ParallelogramsGiveThePlainEstimate)
{
    const CCorners rows[] = {
        {{0, 0}, {40, 0}, {0, 20}, {40, 20}},
        {{10, 10}, {50, 14}, {6, 40}, {46, 44}},
        {{Min, Min}, {Max, Min}, {Min, Max}, {Max, Max}},
    };
    for (const CCorners& c : rows) {
        double strength = -1;
        EXPECT_EQ(EstimateRectangleAspectRatio({1000, 800}, c.tl, c.tr, c.bl, c.br, false, &strength),
                  EstimateQuadrangleAspectRatio(c.tl, c.tr, c.bl, c.br));
        EXPECT_EQ(strength, 0);
    }
    // The axis-parallel rectangle seen head-on: w / h.
    EXPECT_DOUBLE_EQ(EstimateRectangleAspectRatio({100, 100}, {0, 0}, {40, 0}, {0, 20}, {40, 20}, false), 2.0);
}

// A rectangle tilted about one axis only keeps its width sides parallel: k2 = 1, no focal length,
// the plain estimate with strength 0.
TEST(EstimateRectangleAspectRatio, OneVanishingPointGivesThePlainEstimate)
{
    const Vtrl::CSize image(4000, 3000);
    const CCorners c = Project(210, 297, 0.5, 0.0, 600, 3000, image);
    ASSERT_EQ(c.tl.y, c.tr.y);
    ASSERT_EQ(c.bl.y, c.br.y);
    double strength = -1;
    EXPECT_EQ(EstimateRectangleAspectRatio(image, c.tl, c.tr, c.bl, c.br, false, &strength),
              EstimateQuadrangleAspectRatio(c.tl, c.tr, c.bl, c.br));
    EXPECT_LT(strength, 0.001);
}

// Three corners on one line make a triple product 0: nothing to measure, the plain estimate.
TEST(EstimateRectangleAspectRatio, CollinearCornersGiveThePlainEstimate)
{
    const CCorners c{{0, 0}, {10, 0}, {0, 10}, {5, 5}};
    double strength = -1;
    EXPECT_EQ(EstimateRectangleAspectRatio({640, 480}, c.tl, c.tr, c.bl, c.br, false, &strength),
              EstimateQuadrangleAspectRatio(c.tl, c.tr, c.bl, c.br));
    EXPECT_EQ(strength, 0);
}

// The principal point is the image centre: the same corners read in a differently sized image
// describe another camera and give another estimate.
TEST(EstimateRectangleAspectRatio, DependsOnThePrincipalPoint)
{
    const Vtrl::CSize image(4000, 3000);
    const CCorners c = Project(210, 297, 0.5, 0.3, 600, 3000, image);
    const double atCentre = EstimateRectangleAspectRatio(image, c.tl, c.tr, c.bl, c.br, false);
    const double offCentre = EstimateRectangleAspectRatio({2000, 1500}, c.tl, c.tr, c.bl, c.br, false);
    EXPECT_NEAR(atCentre, 210.0 / 297, 0.01);
    EXPECT_GT(std::fabs(offCentre - atCentre), 0.02);
}

// ------------------------------------------------------------------------------------------------
// Convexity
// ------------------------------------------------------------------------------------------------

TEST(IsQuadrangleConvex, Table)
{
    const struct {
        const char* name;
        std::vector<CPoint> points;
        bool expected;
    } rows[] = {
        {"square, clockwise on the screen", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true},
        {"the same square from another corner", {{10, 0}, {10, 10}, {0, 10}, {0, 0}}, true},
        {"square, counter-clockwise", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, false},
        {"turned square", {{5, 0}, {10, 5}, {5, 10}, {0, 5}}, true},
        {"sheet in perspective", {{103, 87}, {911, 120}, {980, 1310}, {40, 1260}}, true},
        {"equal opposite corners 0 and 2", {{0, 0}, {10, 0}, {0, 0}, {0, 10}}, false},
        {"equal opposite corners 1 and 3", {{0, 0}, {10, 0}, {10, 10}, {10, 0}}, false},
        {"all corners equal", {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, false},
        {"dart (one corner inside)", {{0, 0}, {10, 0}, {3, 3}, {0, 10}}, false},
        {"corner on the diagonal", {{0, 0}, {10, 0}, {5, 5}, {0, 10}}, false},
        {"bow-tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, false},
        {"corners on one line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false},
        {"square of the whole int32 plane", {{Min, Min}, {Max, Min}, {Max, Max}, {Min, Max}}, true},
        {"and counter-clockwise", {{Min, Min}, {Min, Max}, {Max, Max}, {Max, Min}}, false},
        // The diagonal from (Max, Min) to (Min, Max) is the line x + y = -1; the side values reach
        // 2^64 and must be exact to tell these three apart.
        {"corner just beyond the huge diagonal", {{Min, Min}, {Max, Min}, {0, 0}, {Min, Max}}, true},
        {"corner on the huge diagonal", {{Min, Min}, {Max, Min}, {0, -1}, {Min, Max}}, false},
        {"corner just inside the huge diagonal", {{Min, Min}, {Max, Min}, {-1, -1}, {Min, Max}}, false},
        {"more than four points: the first four count", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {-50, 3}}, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsQuadrangleConvex(Polygon(row.points)), row.expected) << row.name;
    }
}

// Oracle: a quadrangle is strictly convex with the screen-clockwise winding exactly when all four
// corner turns cross(P[i+1] - P[i], P[i+2] - P[i+1]) are positive.
TEST(IsQuadrangleConvex, MatchesTheCornerTurns)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> coordinate(-6, 6);
    int convex = 0;
    for (int i = 0; i < 50000; ++i) {
        std::vector<CPoint> p(4);
        for (CPoint& point : p) {
            point = CPoint(coordinate(random), coordinate(random));
        }
        bool allPositive = true;
        for (int k = 0; k < 4; ++k) {
            const CPoint a = p[k], b = p[(k + 1) % 4], c = p[(k + 2) % 4];
            const int64_t turn = int64_t{b.x - a.x} * (c.y - b.y) - int64_t{b.y - a.y} * (c.x - b.x);
            allPositive = allPositive && turn > 0;
        }
        convex += allPositive ? 1 : 0;
        ASSERT_EQ(IsQuadrangleConvex(Polygon(p)), allPositive)
            << p[0].x << "," << p[0].y << " " << p[1].x << "," << p[1].y << " " << p[2].x << "," << p[2].y << " "
            << p[3].x << "," << p[3].y;
    }
    EXPECT_GT(convex, 1000); // both answers were exercised
}

TEST(IsQuadrangleConvex, FewerThanFourPointsOrNoBodyAreInternalErrors)
{
    EXPECT_TRUE(RaisesInternalError([] { IsQuadrangleConvex(Polygon({{0, 0}, {10, 0}, {10, 10}})); }));
    EXPECT_TRUE(RaisesInternalError([] { IsQuadrangleConvex(Polygon({})); }));
    EXPECT_TRUE(RaisesInternalError([] { IsQuadrangleConvex(CPolygon()); }));
}

// ------------------------------------------------------------------------------------------------
// Area
// ------------------------------------------------------------------------------------------------

TEST(CalculateQuadrangleArea, Table)
{
    const double side = 4294967295.0;
    const struct {
        const char* name;
        std::vector<CPoint> points;
        double expected;
    } rows[] = {
        {"10 x 10 square, clockwise", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 100},
        {"10 x 10 square, counter-clockwise", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 100},
        {"sheet in perspective", {{0, 0}, {8, 1}, {9, 12}, {-1, 10}}, 94.5},
        {"triangle", {{0, 0}, {4, 0}, {0, 3}}, 6},
        {"bow-tie: the two halves cancel", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 0},
        {"no points", {}, 0},
        {"one point", {{5, 5}}, 0},
        {"two points", {{5, 5}, {9, 1}}, 0},
        {"square of the whole int32 plane", {{Min, Min}, {Max, Min}, {Max, Max}, {Min, Max}}, side * side},
    };
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(CalculateQuadrangleArea(Polygon(row.points)), row.expected) << row.name;
    }
    EXPECT_TRUE(RaisesInternalError([] { CalculateQuadrangleArea(CPolygon()); }));
}

// Oracle: the polygon's own area (a fan from vertex 0, exact in integers) for any polygon.
TEST(CalculateQuadrangleArea, MatchesTheFanArea)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> coordinate(-100000, 100000);
    std::uniform_int_distribution<int> count(0, 9);
    for (int i = 0; i < 5000; ++i) {
        std::vector<CPoint> p(count(random));
        for (CPoint& point : p) {
            point = CPoint(coordinate(random), coordinate(random));
        }
        const CPolygon polygon = Polygon(p);
        ASSERT_DOUBLE_EQ(CalculateQuadrangleArea(polygon), polygon.GetArea()) << p.size() << " points";
    }
}

} // namespace
