// Tests of polygon regions: scan conversion against a brute-force rasteriser, outline fills.
#include "rle/polygonregion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "Vtrl/errors.h"
#include "regiontestutil.h"
#include "rle/regionconnectivity.h"

namespace {

using RegionTest::CDense;
using RegionTest::DenseOf;
using RegionTest::RegionOf;
using Vtrl::CPoint;
using Vtrl::CRect;
using TPolygon = std::vector<CPoint>;

// The brute-force fill. Pixel (x, y) stands for the point (x, y) of the plane. On the line of
// row y, every point p where the boundary meets the line marks the pixels floor(p) and
// ceil(p) (a horizontal edge on the row marks all its pixels); every pixel whose point is
// inside the polygon by the even-odd rule is set too.
CDense Reference(const TPolygon& polygon)
{
    CDense d;
    const int n = static_cast<int>(polygon.size());
    for (int y = d.y0; y < d.y0 + d.height; ++y) {
        for (int x = d.x0; x < d.x0 + d.width; ++x) {
            bool boundary = false;
            bool inside = false;
            for (int k = 0; k < n; ++k) {
                const CPoint a = polygon[static_cast<size_t>(k)];
                const CPoint b = polygon[static_cast<size_t>((k + 1) % n)];
                if (a.y == y && b.y == y) {
                    boundary = boundary || (x >= std::min(a.x, b.x) && x <= std::max(a.x, b.x));
                } else if (std::min(a.y, b.y) <= y && y <= std::max(a.y, b.y)) {
                    // p = a.x + num / den with den > 0; floor(p) <= x <= ceil(p) is |p - x| < 1.
                    int64_t num = int64_t{y - a.y} * (b.x - a.x);
                    int64_t den = b.y - a.y;
                    if (den < 0) {
                        num = -num;
                        den = -den;
                    }
                    const int64_t offset = num - int64_t{x - a.x} * den; // (p - x) * den
                    boundary = boundary || (offset > -den && offset < den);
                }
                // Ray to the right, half-open in y.
                if ((a.y > y) != (b.y > y)) {
                    int64_t num = int64_t{y - a.y} * (b.x - a.x) - int64_t{x - a.x} * (b.y - a.y);
                    if (b.y < a.y) {
                        num = -num;
                    }
                    if (num > 0) {
                        inside = !inside;
                    }
                }
            }
            if (boundary || inside) {
                d.Set(x, y);
            }
        }
    }
    return d;
}

Rgn::CRegion Fill(const TPolygon& polygon)
{
    Rgn::CRegion region;
    Rgn::SetPolygon(region, polygon.data(), static_cast<int>(polygon.size()));
    return region;
}

Rgn::CRegion Outline(const TPolygon& polygon)
{
    Rgn::CRegion region;
    Rgn::SetPolygonOutline(region, polygon.data(), static_cast<int>(polygon.size()));
    return region;
}

void ExpectMatchesReference(const TPolygon& polygon)
{
    const Rgn::CRegion region = Fill(polygon);
    EXPECT_TRUE(region.IsCanonical());
    const CDense expected = Reference(polygon);
    const CDense actual = DenseOf(region);
    if (actual == expected) {
        return;
    }
    std::ostringstream text;
    for (const CPoint& p : polygon) {
        text << "(" << p.x << "," << p.y << ") ";
    }
    for (int y = expected.y0; y < expected.y0 + expected.height; ++y) {
        for (int x = expected.x0; x < expected.x0 + expected.width; ++x) {
            if (actual.Get(x, y) != expected.Get(x, y)) {
                ADD_FAILURE() << "polygon " << text.str() << ": pixel (" << x << ", " << y << ") is "
                              << (actual.Get(x, y) ? "set" : "clear");
                return;
            }
        }
    }
}

TEST(PolygonRegion, Cases)
{
    struct CCase {
        const char* name;
        TPolygon polygon;
        std::initializer_list<CRect> expected;
    };
    const CCase cases[] = {
        {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {CRect(0, 0, 11, 11)}},
        {"triangle",
         {{0, 0}, {4, 4}, {0, 4}},
         {CRect(0, 0, 1, 1), CRect(0, 1, 2, 2), CRect(0, 2, 3, 3), CRect(0, 3, 4, 4), CRect(0, 4, 5, 5)}},
        {"one row", {{3, 2}, {9, 2}, {5, 2}}, {CRect(3, 2, 10, 3)}},
        {"one point", {{3, 2}}, {CRect(3, 2, 4, 3)}},
        {"no vertex", {}, {}},
        // Apex pointing up: its own pixel on row 0; row 2 from the crossings at x = 1 and 5.
        {"apex",
         {{3, 0}, {6, 3}, {0, 3}},
         {CRect(3, 0, 4, 1), CRect(2, 1, 5, 2), CRect(1, 2, 6, 3), CRect(0, 3, 7, 4)}},
        // Out and back along one line: only the line's pixels.
        // Row 5 meets the slanted edge at 2.5 (columns 2 and 3) and the vertical one at 3: the
        // two crossings share a midpoint column, yet the row must still start at column 2.
        {"sliver",
         {{0, 0}, {3, 0}, {3, 6}},
         {CRect(0, 0, 4, 1), CRect(0, 1, 4, 2), CRect(1, 2, 4, 3), CRect(1, 3, 4, 4), CRect(2, 4, 4, 5),
          CRect(2, 5, 4, 6), CRect(3, 6, 4, 7)}},
        {"spike",
         {{0, 0}, {2, 4}, {0, 0}},
         {CRect(0, 0, 1, 1), CRect(0, 1, 2, 2), CRect(1, 2, 2, 3), CRect(1, 3, 3, 4), CRect(2, 4, 3, 5)}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgn::CRegion region = Fill(c.polygon);
        EXPECT_TRUE(region.IsCanonical());
        EXPECT_TRUE(region.IsEqual(RegionOf(c.expected)));
        ExpectMatchesReference(c.polygon);
    }
}

TEST(PolygonRegion, DegeneratePolygonsMatchReference)
{
    const TPolygon polygons[] = {
        {{0, 0}, {5, 5}},
        {{0, 0}, {5, 5}, {10, 10}},
        {{0, 0}, {0, 0}, {4, 0}, {4, 3}, {4, 3}, {0, 3}},
        {{2, 2}, {2, 2}, {2, 2}},
        {{0, 0}, {6, 0}, {6, 0}, {3, 0}, {3, 5}},
        {{0, 5}, {3, 5}, {3, 0}, {3, 5}, {8, 5}, {8, 9}, {0, 9}},
        {{0, 0}, {10, 0}, {0, 6}, {10, 6}},               // bow-tie
        {{0, 0}, {8, 0}, {8, 4}, {4, 4}, {4, 0}, {0, 4}}, // runs of two edges on row 0 and row 4
        {{5, 0}, {10, 5}, {5, 10}, {0, 5}},
        {{0, 3}, {4, 3}, {4, 0}, {6, 0}, {6, 6}, {8, 6}, {8, 3}, {12, 3}, {12, 9}, {0, 9}},
    };
    for (const TPolygon& polygon : polygons) {
        ExpectMatchesReference(polygon);
    }
}

TPolygon ConvexHull(std::vector<CPoint> points)
{
    std::sort(points.begin(), points.end(), [](CPoint a, CPoint b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    auto cross = [](CPoint o, CPoint a, CPoint b) {
        return int64_t{a.x - o.x} * (b.y - o.y) - int64_t{a.y - o.y} * (b.x - o.x);
    };
    TPolygon hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) {
            --k;
        }
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) {
            --k;
        }
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

TEST(PolygonRegion, RandomPolygonsMatchReference)
{
    std::mt19937 random(31337);
    std::uniform_int_distribution<int> coordinate(-20, 90);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        // Convex: the hull of random points; triangles among them.
        std::vector<CPoint> points(static_cast<size_t>(3 + round % 12));
        for (CPoint& p : points) {
            p = CPoint(coordinate(random), coordinate(random));
        }
        const TPolygon hull = ConvexHull(points);
        ExpectMatchesReference(hull);
        ExpectMatchesReference(TPolygon(points.begin(), points.begin() + 3));

        // Concave: star-shaped around a centre, angles in order, radii at random; the grid
        // of small radii makes many vertices share rows and horizontal edges.
        const int vertices = 5 + round % 20;
        std::uniform_real_distribution<double> radius(round % 3 == 0 ? 2.0 : 5.0, round % 3 == 0 ? 12.0 : 50.0);
        TPolygon star;
        for (int k = 0; k < vertices; ++k) {
            const double angle = 6.283185307179586 * k / vertices;
            const double r = radius(random);
            star.push_back(CPoint(35 + static_cast<int>(std::lround(r * std::cos(angle))),
                                  35 + static_cast<int>(std::lround(r * std::sin(angle)))));
        }
        ExpectMatchesReference(star);

        // Axis-parallel staircases: every row crossing is a horizontal run or a vertical edge.
        TPolygon stairs;
        int x = 0;
        int y = 0;
        stairs.push_back(CPoint(0, 0));
        for (int k = 0; k < 6; ++k) {
            x += 1 + static_cast<int>(random() % 8);
            stairs.push_back(CPoint(x, y));
            y += 1 + static_cast<int>(random() % 8);
            stairs.push_back(CPoint(x, y));
        }
        stairs.push_back(CPoint(0, y));
        ExpectMatchesReference(stairs);
    }
}

// The clipped fill against the whole fill intersected with the rectangle: random polygons inside,
// across and around the rectangle, far-reaching ones among them, and empty and one-row rectangles.
TEST(PolygonRegion, FillInsideARectangleEqualsTheClippedFill)
{
    std::mt19937 random(2718);
    std::uniform_int_distribution<int> near(-30, 90);
    std::uniform_int_distribution<int> far(-4000, 4000);
    const CRect clips[] = {CRect(0, 0, 60, 45), CRect(10, 20, 11, 70), CRect(-5, 30, 80, 31), CRect(5, 5, 5, 40)};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::vector<CPoint> points(static_cast<size_t>(1 + round % 7));
        for (CPoint& p : points) {
            p = round % 4 == 3 ? CPoint(far(random), far(random)) : CPoint(near(random), near(random));
        }
        const TPolygon polygons[] = {points, ConvexHull(points)};
        for (const TPolygon& polygon : polygons) {
            for (const CRect& clip : clips) {
                Rgn::CRegion expected = Fill(polygon);
                expected.Combine(Rgn::CRegion(clip), Rgn::TCombine::Intersection);
                Rgn::CRegion actual(CRect(1, 1, 2, 2));
                Rgn::SetPolygonInRect(actual, polygon.data(), static_cast<int>(polygon.size()), clip);
                EXPECT_TRUE(actual.IsCanonical());
                EXPECT_TRUE(actual.IsEqual(expected))
                    << clip.left << "," << clip.top << "," << clip.right << "," << clip.bottom;
            }
        }
    }
    // Rows far outside the rectangle cost nothing: a polygon of 2^31 rows around a small one.
    const CPoint tall[] = {{-1000000000, -1000000000}, {1000000000, -1000000000}, {0, 1000000000}};
    Rgn::CRegion clipped;
    Rgn::SetPolygonInRect(clipped, tall, 3, CRect(0, 0, 64, 48));
    EXPECT_TRUE(clipped.IsEqual(Rgn::CRegion(CRect(0, 0, 64, 48))));
    EXPECT_THROW(Rgn::SetPolygonInRect(clipped, tall, -1, CRect(0, 0, 1, 1)), Vtrl::CInternalError);
}

TEST(PolygonRegion, Outline)
{
    struct CCase {
        const char* name;
        TPolygon polygon;
        std::initializer_list<CRect> expected;
    };
    const CCase cases[] = {
        {"row", {{0, 0}, {5, 0}}, {CRect(0, 0, 6, 1)}},
        {"diagonal step", {{0, 0}, {1, 1}}, {CRect(0, 0, 2, 2)}},
        {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {CRect(0, 0, 11, 11)}},
        // A U shape is filled to its row-wise hull.
        {"U", {{0, 0}, {2, 0}, {2, 4}, {6, 4}, {6, 0}, {8, 0}, {8, 6}, {0, 6}}, {CRect(0, 0, 9, 7)}},
        {"steep", {{0, 0}, {1, 3}}, {CRect(0, 0, 1, 1), CRect(0, 1, 2, 3), CRect(1, 3, 2, 4)}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgn::CRegion region = Outline(c.polygon);
        EXPECT_TRUE(region.IsCanonical());
        EXPECT_TRUE(region.IsEqual(RegionOf(c.expected)));
    }
    EXPECT_TRUE(Outline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}).IsEqual(Fill({{0, 0}, {10, 0}, {10, 10}, {0, 10}})));
}

TEST(PolygonRegion, OutlineOfConvexPolygons)
{
    // The outline of a convex polygon is one run per row, 4-connected without holes, holds every
    // vertex and covers the scan conversion but for one column at either end of a row (the
    // digital lines of shallow edges reach further along a row than its crossing points).
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> coordinate(-20, 90);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::vector<CPoint> points(static_cast<size_t>(3 + round % 10));
        for (CPoint& p : points) {
            p = CPoint(coordinate(random), coordinate(random));
        }
        const TPolygon hull = ConvexHull(points);
        const Rgn::CRegion outline = Outline(hull);
        EXPECT_TRUE(outline.IsCanonical());
        Vtrl::CArray<CRect> bands;
        outline.GetBandBoundingRects(bands);
        Vtrl::CArray<CRect> rects;
        outline.GetRects(rects);
        EXPECT_EQ(rects.GetSize(), bands.GetSize());
        Vtrl::CArray<Rgn::CRegion> parts;
        Rgn::GetConnectedComponents(outline, parts);
        EXPECT_EQ(parts.GetSize(), 1);
        Rgn::GetHoles(outline, parts);
        EXPECT_EQ(parts.GetSize(), 0);
        for (const CPoint& p : hull) {
            EXPECT_TRUE(outline.PtInRegion(p));
        }
        const Rgn::CRegion fill = Fill(hull);
        Rgn::CRegion wideOutline = outline;
        wideOutline.InflateX(1);
        EXPECT_TRUE(wideOutline.ContainsRegion(fill));
        EXPECT_EQ(outline.GetBoundingRect(), fill.GetBoundingRect());
    }
}

TEST(PolygonRegion, Errors)
{
    const Rgn::CRegion before(CRect(1, 2, 3, 4));
    Rgn::CRegion region = before;
    const CPoint one[] = {{0, 0}};
    EXPECT_THROW(Rgn::SetPolygonOutline(region, one, 1), Vtrl::CInternalError);
    EXPECT_THROW(Rgn::SetPolygonOutline(region, nullptr, 3), Vtrl::CInternalError);
    EXPECT_THROW(Rgn::SetPolygon(region, one, -1), Vtrl::CInternalError);
    EXPECT_THROW(Rgn::SetPolygon(region, nullptr, 2), Vtrl::CInternalError);
    const CPoint far[] = {{0, 0}, {RegionTest::IntMax - 1, 5}, {0, 5}};
    EXPECT_THROW(Rgn::SetPolygon(region, far, 3), Vtrl::CInternalError);
    EXPECT_THROW(Rgn::SetPolygonOutline(region, far, 3), Vtrl::CInternalError);
    const CPoint low[] = {{RegionTest::IntMin, 0}, {0, 5}};
    EXPECT_THROW(Rgn::SetPolygon(region, low, 2), Vtrl::CInternalError);
    EXPECT_TRUE(region.IsEqual(before));

    // The widest polygon the coordinates allow: exact crossings over the whole int32 range.
    const CPoint wide[] = {{RegionTest::IntMin + 1, 0},
                           {RegionTest::IntMax - 2, 0},
                           {RegionTest::IntMax - 2, 2},
                           {RegionTest::IntMin + 1, 3}};
    Rgn::SetPolygon(region, wide, 4);
    EXPECT_TRUE(region.IsCanonical());
    EXPECT_EQ(region.GetBoundingRect(), CRect(RegionTest::IntMin + 1, 0, RegionTest::IntMax - 1, 4));
    EXPECT_TRUE(region.ContainsRect(CRect(RegionTest::IntMin + 1, 0, RegionTest::IntMax - 1, 3)));
}

TEST(PolygonRegion, RowCountBeyondInt32IsOutOfMemoryNotOverflow)
{
    // The rows from INT32_MIN + 1 to INT32_MAX - 2 number 2^32 - 2: their count once overflowed
    // int32; now it is refused at once, before any row is scanned, and the region is unchanged.
    const Rgn::CRegion before(CRect(1, 2, 3, 4));
    Rgn::CRegion region = before;
    const CPoint tall[] = {{0, RegionTest::IntMin + 1}, {0, RegionTest::IntMax - 2}};
    EXPECT_THROW(Rgn::SetPolygon(region, tall, 2), Vtrl::CMemoryException);
    EXPECT_TRUE(region.IsEqual(before));
}

} // namespace
