// Tests of the region simplifier: the outlines of cut rectangles, the boundary trace on every small
// shape and on random blobs, Douglas-Peucker and the vertex removals.
#include "passports/regionsimplifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "internalerror.h"
#include "receiptshapes.h"

namespace {

using ReceiptShapes::CMask;
using Vtrl::CPoint;

// Copies the points in order, so that EXPECT_EQ compares whole outlines, the starting vertex
// included.
std::vector<CPoint> ToVector(const Vtrl::CArray<CPoint>& points)
{
    return std::vector<CPoint>(points.begin(), points.end());
}

Vtrl::CArray<CPoint> ToArray(const std::vector<CPoint>& points)
{
    Vtrl::CArray<CPoint> out;
    for (const CPoint& p : points) {
        out.Add(p);
    }
    return out;
}

// Asks keep once for each pixel, row by row, and writes the answer either way. The conditions in
// the tests are therefore in pixel coordinates, with x from 0 to width - 1 and y from 0 to height
// - 1.
CMask SimplifierMaskWhere(int width, int height, const std::function<bool(int, int)>& keep)
{
    CMask mask(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            mask.Set(x, y, keep(x, y));
        }
    }
    return mask;
}

// Runs the whole simplifier on a mask. The output array is new for each call because
// SimplifyRegionToPolygon raises an internal error when it is given one that already holds points.
std::vector<CPoint> SimplifyMask(const CMask& mask, double tolerance = 1.0, double angle = 4.0, double fraction = 0.005)
{
    Vtrl::CArray<CPoint> out;
    // The region made by RegionOf is a temporary that lives until the end of this statement, so
    // the raw pointer from Get() holds for the whole call but must not be kept.
    Image::SimplifyRegionToPolygon(ReceiptShapes::RegionOf(mask).Get(), tolerance, angle, fraction, out);
    return ToVector(out);
}

// Gives the raw boundary, pixel by pixel, before any simplification. A closed trace ends by
// repeating its first two points, and the tests below rely on that.
std::vector<CPoint> TraceMask(const CMask& mask)
{
    Vtrl::CArray<CPoint> out;
    Image::TraceRegionOutline(*ReceiptShapes::RegionOf(mask), out);
    return ToVector(out);
}

// Twice the signed area; positive for a polygon running clockwise on the screen (y down).
int64_t SimplifierShoelace(const std::vector<CPoint>& polygon)
{
    int64_t sum = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const CPoint& a = polygon[i];
        const CPoint& b = polygon[(i + 1) % polygon.size()];
        // The products are widened to 64 bits before they are multiplied, and the modulo above
        // supplies the closing edge. The square (0,0), (10,0), (10,10), (0,10) gives 0 + 100 + 100
        // + 0 = 200, twice its area.
        sum += int64_t{a.x} * b.y - int64_t{b.x} * a.y;
    }
    return sum;
}

// Corners are pixel positions, so a 100 x 60 mask ends at (99, 59). A cut of 10 leaves a slanted
// edge from (10, 0) to (0, 10), about 14.1 long, which gives way to the corner (0, 0); a cut of 20
// leaves one of about 28.3, which stays. The restored corner comes last in the list, so that
// outline starts at (99, 0).
TEST(RegionSimplifier, CutRectanglesGiveTheirCorners)
{
    struct Case {
        const char* name;
        int cut; // pixels with x + y < cut are removed
        std::vector<CPoint> expected;
    };
    const Case cases[] = {
        {"whole", 0, {{0, 0}, {99, 0}, {99, 59}, {0, 59}}},
        {"corner restored", 10, {{99, 0}, {99, 59}, {0, 59}, {0, 0}}},
        {"long cut stays", 20, {{20, 0}, {99, 0}, {99, 59}, {0, 59}, {0, 20}}},
    };
    for (const Case& c : cases) {
        const CMask mask = SimplifierMaskWhere(100, 60, [&c](int x, int y) { return x + y >= c.cut; });
        EXPECT_EQ(SimplifyMask(mask), c.expected) << c.name;
    }
}

TEST(RegionSimplifier, LonePixelsAndEmptyRegions)
{
    // A lone pixel, and a start pixel whose region lies elsewhere: the start point twice.
    CMask lone(8, 8);
    lone.Set(3, 2);
    EXPECT_EQ(SimplifyMask(lone), (std::vector<CPoint>{{3, 2}, {3, 2}}));
    // The second pixel is detached and later in row order. The trace starts at the first pixel and
    // follows neighbours, so it never gets there and the result is unchanged.
    lone.Set(6, 7);
    EXPECT_EQ(SimplifyMask(lone), (std::vector<CPoint>{{3, 2}, {3, 2}}));
    EXPECT_EQ(TraceMask(lone), (std::vector<CPoint>{{3, 2}}));

    // An empty region is valid input and gives no points, unlike a null region, which is an
    // internal error.
    EXPECT_TRUE(SimplifyMask(CMask(4, 4)).empty());
    EXPECT_TRUE(TraceMask(CMask(4, 4)).empty());

    // Two pixels: a closed trace back and forth that Douglas-Peucker keeps only the start of.
    CMask pair(4, 4);
    pair.Set(1, 1);
    pair.Set(2, 1);
    // The trace stops when the start is followed by the second point again, so even two pixels
    // give four points.
    EXPECT_EQ(TraceMask(pair), (std::vector<CPoint>{{1, 1}, {2, 1}, {1, 1}, {2, 1}}));
    // The pixel (2, 1) is 1 away from the start, and a point has to be farther than the tolerance
    // of 1.0 to be kept.
    EXPECT_EQ(SimplifyMask(pair), (std::vector<CPoint>{{1, 1}}));
}

// Each call breaks one requirement and leaves the others met, so a failure points to a single
// check. The array out is shared by all the calls and has to stay empty until the last one.
TEST(RegionSimplifier, BrokenRequirementsAreInternalErrors)
{
    const Vtrl::CPtr<Image::IRegion> region =
        ReceiptShapes::RegionOf(SimplifierMaskWhere(5, 5, [](int, int) { return true; }));
    Vtrl::CArray<CPoint> out;
    const auto simplify = [&out](const Image::IRegion* r, double tolerance, double angle, double fraction) {
        return TestSupport::RaisesInternalErrorIn(
            "regionsimplifier.cpp", [&] { Image::SimplifyRegionToPolygon(r, tolerance, angle, fraction, out); });
    };
    EXPECT_TRUE(simplify(nullptr, 1, 4, 0.005));
    EXPECT_TRUE(simplify(region.Get(), 0, 4, 0.005));
    // NaN compares false with everything, so a check written as tolerance <= 0 would let it pass;
    // this case pins down that it is rejected.
    EXPECT_TRUE(simplify(region.Get(), std::numeric_limits<double>::quiet_NaN(), 4, 0.005));
    // Zero is a legal angle and a legal fraction, as the next test uses them, while the tolerance
    // must be above zero.
    EXPECT_TRUE(simplify(region.Get(), 1, -0.5, 0.005));
    EXPECT_TRUE(simplify(region.Get(), 1, 4, -0.001));
    // All the arguments of the next call are valid; what breaks the requirement is the point
    // already in the output.
    out.Add(CPoint(0, 0));
    EXPECT_TRUE(simplify(region.Get(), 1, 4, 0.005));
}

TEST(RegionSimplifier, ZeroThresholdsRemoveNothingAndTrianglesStay)
{
    // A top side sagging by 3 pixels: Douglas-Peucker keeps the bend, the flat vertex step removes it.
    const CMask stepped =
        SimplifierMaskWhere(200, 120, [](int x, int y) { return y * 100 >= 3 * (x <= 100 ? x : 200 - x); });
    // The top side falls 3 pixels over 100 and rises again, a turn of about 1.7 + 1.7 = 3.4
    // degrees. That is below the default 4, so the bend goes; with a threshold of 0 it stays,
    // being farther than 1.0 from the straight side.
    const std::vector<CPoint> defaults = SimplifyMask(stepped);
    const std::vector<CPoint> strict = SimplifyMask(stepped, 1.0, 0.0, 0.0);
    EXPECT_LT(defaults.size(), strict.size());
    // On this shape the later steps may drop vertices but not invent any, so each default vertex
    // must also be in the strict outline.
    for (const CPoint& p : defaults) {
        EXPECT_NE(std::find(strict.begin(), strict.end(), p), strict.end()) << p.x << "," << p.y;
    }

    // Collinear and tiny vertices stay when the thresholds are 0.
    const std::vector<CPoint> square{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {9, 10}, {0, 10}};
    Vtrl::CArray<CPoint> points = ToArray(square);
    // The vertices (5, 0) and (9, 10) turn by exactly 0 degrees and span triangles of area 0. Both
    // comparisons are strict, so 0 is not below a threshold of 0.
    Image::RemoveFlatVertices(points, 0);
    Image::RemoveSmallTriangles(points, 0);
    EXPECT_EQ(ToVector(points), square);

    // A triangle is never reduced, however flat or small.
    const std::vector<CPoint> flat{{0, 0}, {5, 0}, {10, 0}};
    points = ToArray(flat);
    // No turn reaches 360 degrees and no triangle here comes near the largest budget, so the
    // minimum of three vertices is all that can stop the removal.
    Image::RemoveFlatVertices(points, 360);
    Image::RemoveSmallTriangles(points, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(ToVector(points), flat);
    // The same minimum seen through the whole simplifier, with a coarse angle of 60 degrees and a
    // fraction of 0.5.
    const CMask triangle = SimplifierMaskWhere(120, 120, [](int x, int y) { return x <= y; });
    EXPECT_EQ(SimplifyMask(triangle, 1.0, 60.0, 0.5), (std::vector<CPoint>{{0, 0}, {119, 119}, {0, 119}}));
}

// Removing a vertex changes the turn at both its neighbours, so the order of removal decides which
// vertices survive. The cases are built so that a different order gives a different outline.
TEST(RegionSimplifier, VertexRemovalOrder)
{
    // The flattest vertex goes first; between equal angles the first visited (1, 2, ..., n - 1, 0).
    struct Case {
        const char* name;
        std::vector<CPoint> points;
        double threshold;
        std::vector<CPoint> expected;
    };
    const Case flatCases[] = {
        // 1.909 and 1.432 degrees; once the flatter goes, the other turns by 2.73.
        {"flattest first",
         {{0, 0}, {30, 1}, {60, 1}, {100, 0}, {100, 100}, {0, 100}},
         2.5,
         {{0, 0}, {30, 1}, {100, 0}, {100, 100}, {0, 100}}},
        {"threshold strict",
         {{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}},
         0,
         {{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}}},
        // Vertices 0 and 5 turn by the same angle; 5 is visited first, and vertex 0 then stays.
        {"vertex 0 visited last",
         {{60, 1}, {100, 0}, {100, 100}, {0, 100}, {0, 0}, {40, 1}},
         2,
         {{60, 1}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}},
    };
    // In the last case vertices 0 and 5 both turn by 1.43 degrees. Once (40, 1) is gone, vertex 0
    // turns by 0.95 + 1.43 = 2.39, above the threshold of 2. The opposite order would have kept
    // (40, 1) instead.
    for (const Case& c : flatCases) {
        Vtrl::CArray<CPoint> points = ToArray(c.points);
        Image::RemoveFlatVertices(points, c.threshold);
        EXPECT_EQ(ToVector(points), c.expected) << c.name;
    }

    // Small triangles of areas 10 (vertex 1), 20 (vertex 3) and 20 (vertex 5): the smallest goes
    // first, the budget runs out, and an area at the initial budget is never removed.
    const std::vector<CPoint> notched{{0, 0}, {10, 1}, {20, 0}, {22, 10}, {20, 20}, {12, 22}, {0, 20}};
    struct TriangleCase {
        int64_t budget;
        std::vector<CPoint> expected;
    };
    // A triangle must be smaller than the initial budget, and removal goes on while some budget is
    // left. With 21, area 10 goes and leaves 11, then an area of 20 goes although it is more than
    // 11, and the overdrawn budget ends the loop. With 31, the remainders are 21 and 1, so the
    // third triangle goes too. With 11, the areas of 20 are over the initial budget and stay.
    const TriangleCase triangleCases[] = {
        {0, notched},
        {10, notched},
        {11, {{0, 0}, {20, 0}, {22, 10}, {20, 20}, {12, 22}, {0, 20}}},
        {21, {{0, 0}, {20, 0}, {20, 20}, {12, 22}, {0, 20}}},
        {31, {{0, 0}, {20, 0}, {20, 20}, {0, 20}}},
    };
    for (const TriangleCase& c : triangleCases) {
        Vtrl::CArray<CPoint> points = ToArray(notched);
        Image::RemoveSmallTriangles(points, c.budget);
        EXPECT_EQ(ToVector(points), c.expected) << c.budget;
    }
}

// A short edge whose two neighbouring edges stand at about a right angle is replaced by the point
// where those neighbours would meet.
TEST(RegionSimplifier, ChamferedCorners)
{
    struct Case {
        const char* name;
        std::vector<CPoint> points;
        std::vector<CPoint> expected;
    };
    // In the first cases the cut edge runs from the last vertex back to the first, so the
    // wrap-around is tested as well. Its length is 14.1 for the cut of 10 and 21.2 for the cut of
    // 15. In the third case the edge is short, about 11.7, but the side from (0, 59) to (4, 10)
    // leans by 4.7 degrees, and that alone keeps the corner cut.
    const Case cases[] = {
        {"one cut corner", {{10, 0}, {99, 0}, {99, 59}, {0, 59}, {0, 10}}, {{99, 0}, {99, 59}, {0, 59}, {0, 0}}},
        {"cut of 15 stays",
         {{15, 0}, {99, 0}, {99, 59}, {0, 59}, {0, 0 + 15}},
         {{15, 0}, {99, 0}, {99, 59}, {0, 59}, {0, 15}}},
        {"neighbours off the right angle",
         {{10, 0}, {99, 0}, {99, 59}, {0, 59}, {4, 10}},
         {{10, 0}, {99, 0}, {99, 59}, {0, 59}, {4, 10}}},
        // Every edge short and meeting its neighbours' neighbours at 90 degrees: all would go.
        {"small octagon kept",
         {{5, 0}, {15, 0}, {20, 5}, {20, 15}, {15, 20}, {5, 20}, {0, 15}, {0, 5}},
         {{5, 0}, {15, 0}, {20, 5}, {20, 15}, {15, 20}, {5, 20}, {0, 15}, {0, 5}}},
        {"two points", {{0, 0}, {5, 0}}, {{0, 0}, {5, 0}}},
    };
    for (const Case& c : cases) {
        Vtrl::CArray<CPoint> points = ToArray(c.points);
        Image::ReplaceChamferedCorners(points);
        EXPECT_EQ(ToVector(points), c.expected) << c.name;
    }
    // The scrap of paper itself: an octagon of about 21 pixels keeps an outline.
    const CMask scrap = SimplifierMaskWhere(21, 21, [](int x, int y) {
        // Each term cuts one corner. Row 0 keeps x from 5 to 15, which gives the same eight
        // corners as the octagon above.
        return x + y >= 5 && (20 - x) + y >= 5 && x + (20 - y) >= 5 && (20 - x) + (20 - y) >= 5;
    });
    // The exact vertices are left open; what matters is that enough of them remain to enclose an
    // area.
    EXPECT_GE(SimplifyMask(scrap).size(), 3u);
}

TEST(RegionSimplifier, PointToLineDistance)
{
    struct Case {
        CPoint p1, p2, q;
        double expected;
    };
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    // The distance is to the endless line, not to the segment: (-30, -4) lies far beyond the end
    // and is still 4 away. It has no sign, as the third case has a cross product of -25 over a
    // length of 5. When both line points coincide, it is the distance to that point, here that of
    // (3, 4).
    const Case cases[] = {
        {{0, 0}, {10, 0}, {3, 4}, 4},
        {{0, 0}, {10, 0}, {-30, -4}, 4},
        {{0, 0}, {3, 4}, {4, -3}, 5},
        {{2, 2}, {2, 2}, {5, 6}, 5},
        // Far coordinates: the cross product needs more than 64 bits.
        {{small, small}, {big, small}, {0, big}, 4294967295.0},
    };
    // In the last case both factors are 4294967295, and their product of about 1.8e19 is beyond
    // the int64_t maximum of about 9.2e18.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Image::GetPointToLineDistance(c.p1, c.p2, c.q), c.expected);
    }
}

// The output holds the split points strictly between the two ends; the ends themselves are left to
// the caller, so a straight line gives nothing.
TEST(RegionSimplifier, DouglasPeuckerKeepsSplitPointsInOrder)
{
    struct Case {
        const char* name;
        std::vector<CPoint> points;
        double tolerance;
        std::vector<CPoint> expected;
    };
    // With equal maxima, the split at (1, 3) makes a new chord to (4, 0). The point (2, 0) was on
    // the old chord but is 1.41 from the new one, so it is kept. In the nested case (15, 8) is
    // found first, then (10, 0), then (5, 5), yet they come out in the order of the line. In the
    // closed range the ends coincide, so distances are measured from that point and (10, 10)
    // splits first.
    const Case cases[] = {
        {"straight", {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}}, 1.0, {}},
        {"farther than the tolerance", {{0, 0}, {1, 0}, {2, 2}, {3, 0}, {4, 0}}, 1.0, {{2, 2}}},
        {"first of equal maxima", {{0, 0}, {1, 3}, {2, 0}, {3, 3}, {4, 0}}, 1.0, {{1, 3}, {2, 0}, {3, 3}}},
        {"nested", {{0, 0}, {5, 5}, {10, 0}, {15, 8}, {20, 0}}, 2.0, {{5, 5}, {10, 0}, {15, 8}}},
        {"closed range", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1.0, {{10, 0}, {10, 10}, {0, 10}}},
    };
    for (const Case& c : cases) {
        Vtrl::CArray<CPoint> out;
        // Both indices are inclusive, so the last one is the size less 1.
        Image::SimplifyPolylineDouglasPeucker(ToArray(c.points), c.tolerance, 0, static_cast<int>(c.points.size()) - 1,
                                              out);
        EXPECT_EQ(ToVector(out), c.expected) << c.name;
    }
}

// The trace's properties on one mask whose pixels are 8-connected: every point in the region with
// a neighbour outside, consecutive points 8-neighbours, s followed by the second point at the end
// (and only there), the region's bounding box, and every pixel that touches the outer background
// (4-neighbours) visited.
void CheckTraceProperties(const CMask& mask, const char* what)
{
    const std::vector<CPoint> trace = TraceMask(mask);
    ASSERT_FALSE(trace.empty()) << what;
    int top = -1;
    int startX = -1;
    int left = mask.width, right = -1, bottom = -1;
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            if (mask.Get(x, y)) {
                // The first set pixel in row order is where the trace has to start. It also fixes
                // the top of the bounding box, as rows are visited downwards.
                if (top < 0) {
                    top = y;
                    startX = x;
                }
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = y;
            }
        }
    }
    const CPoint start(startX, top);
    ASSERT_EQ(trace.front(), start) << what;
    // A lone pixel has no neighbour to step to, so there is no closing pair to check and the reads
    // of trace[1] below would be out of range.
    if (mask.Count() == 1) {
        EXPECT_EQ(trace.size(), 1u) << what;
        return;
    }
    ASSERT_GE(trace.size(), 3u) << what;
    EXPECT_EQ(trace[trace.size() - 2], start) << what;
    EXPECT_EQ(trace.back(), trace[1]) << what;
    // The ending is the first time s is followed by the second point.
    for (size_t i = 1; i + 2 < trace.size(); ++i) {
        EXPECT_FALSE(trace[i] == start && trace[i + 1] == trace[1]) << what << " at " << i;
    }
    int tl = trace[0].x, tr = trace[0].x, tt = trace[0].y, tb = trace[0].y;
    std::set<std::pair<int, int>> visited;
    for (size_t i = 0; i < trace.size(); ++i) {
        const CPoint& p = trace[i];
        ASSERT_TRUE(mask.Get(p.x, p.y)) << what;
        bool outsideNeighbour = false;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                // The pixel itself is among the nine but is known to be set, so it cannot make
                // this true. At the rim of the mask the neighbours have off-mask coordinates, and
                // Get must answer false for those.
                outsideNeighbour = outsideNeighbour || !mask.Get(p.x + dx, p.y + dy);
            }
        }
        EXPECT_TRUE(outsideNeighbour) << what;
        if (i > 0) {
            const int ddx = std::abs(p.x - trace[i - 1].x);
            const int ddy = std::abs(p.y - trace[i - 1].y);
            // A maximum of exactly 1 rules out both a jump and a repeated point, while a diagonal
            // step counts as 1.
            EXPECT_EQ(std::max(ddx, ddy), 1) << what;
        }
        tl = std::min(tl, p.x);
        tr = std::max(tr, p.x);
        tt = std::min(tt, p.y);
        tb = std::max(tb, p.y);
        visited.insert({p.x, p.y});
    }
    EXPECT_EQ(tl, left) << what;
    EXPECT_EQ(tr, right) << what;
    EXPECT_EQ(tt, top) << what;
    EXPECT_EQ(tb, bottom) << what;

    // The outer background: 4-connected to the outside of the window.
    const int w = mask.width + 2;
    const int h = mask.height + 2;
    std::vector<uint8_t> outer(static_cast<size_t>(w * h), 0);
    std::vector<std::pair<int, int>> stack{{-1, -1}};
    outer[0] = 1;
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        const int nx[4] = {x - 1, x + 1, x, x};
        const int ny[4] = {y, y, y - 1, y + 1};
        // The background spreads through four neighbours because the shape is connected through
        // eight. A diagonal step would slip between two pixels that touch at a corner and mark an
        // enclosed hole as outside.
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < -1 || ny[k] < -1 || nx[k] > mask.width || ny[k] > mask.height) {
                continue;
            }
            // The margin shifts both coordinates by one. In a 4 x 4 mask w is 6, so (-1, -1) is
            // cell 0 and (0, 0) is cell 7.
            uint8_t& seen = outer[static_cast<size_t>((ny[k] + 1) * w + nx[k] + 1)];
            if (seen == 0 && !mask.Get(nx[k], ny[k])) {
                seen = 1;
                stack.push_back({nx[k], ny[k]});
            }
        }
    }
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            if (!mask.Get(x, y)) {
                continue;
            }
            // The four cells are left, right, above and below in the shifted grid. A pixel that
            // borders just a hole, or meets the outside just at a corner, is not required in the
            // trace.
            const bool touches =
                outer[static_cast<size_t>((y + 1) * w + x)] || outer[static_cast<size_t>((y + 1) * w + x + 2)] ||
                outer[static_cast<size_t>(y * w + x + 1)] || outer[static_cast<size_t>((y + 2) * w + x + 1)];
            if (touches) {
                EXPECT_TRUE(visited.count({x, y}) == 1) << what << ": boundary pixel " << x << "," << y << " missed";
            }
        }
    }
}

// Fills from the first set pixel and compares the number of pixels reached with the number set. An
// empty mask reaches 0 and counts as not connected.
bool IsEightConnected(const CMask& mask)
{
    std::vector<uint8_t> seen(mask.bits.size(), 0);
    std::vector<std::pair<int, int>> stack;
    // The break below leaves the inner loop alone; the test for an empty stack ends the outer one,
    // so there is exactly one seed.
    for (int y = 0; y < mask.height && stack.empty(); ++y) {
        for (int x = 0; x < mask.width; ++x) {
            if (mask.Get(x, y)) {
                stack.push_back({x, y});
                seen[static_cast<size_t>(y * mask.width + x)] = 1;
                break;
            }
        }
    }
    int64_t reached = static_cast<int64_t>(stack.size());
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                // Get is asked first, so that an off-mask neighbour is turned down before its
                // coordinates are used as an index into seen.
                if (mask.Get(x + dx, y + dy) && seen[static_cast<size_t>((y + dy) * mask.width + x + dx)] == 0) {
                    seen[static_cast<size_t>((y + dy) * mask.width + x + dx)] = 1;
                    ++reached;
                    stack.push_back({x + dx, y + dy});
                }
            }
        }
    }
    return reached == mask.Count() && reached > 0;
}

TEST(RegionSimplifier, TraceOfEverySmallShape)
{
    // Every 8-connected pixel set of a 4 x 4 window.
    int shapes = 0;
    // Starts at 1 to leave out the empty mask, which has no trace to check.
    for (uint32_t bits = 1; bits < (1u << 16); ++bits) {
        CMask mask(4, 4);
        for (int i = 0; i < 16; ++i) {
            // Bit i is the pixel (i % 4, i / 4); bit 6, for example, is x = 2, y = 1.
            mask.Set(i % 4, i / 4, ((bits >> i) & 1) != 0);
        }
        if (!IsEightConnected(mask)) {
            continue;
        }
        ++shapes;
        CheckTraceProperties(mask, "small shape");
        // A failed ASSERT leaves the helper but not this test. Stopping here reports the bits of
        // the first bad shape instead of thousands of follow-up failures.
        if (HasFailure()) {
            ADD_FAILURE() << "shape bits " << bits;
            return;
        }
    }
    // Guards against a connectivity filter that rejects nearly everything and lets the test pass
    // without checking much.
    EXPECT_GT(shapes, 10000);
}

TEST(RegionSimplifier, TraceOfRandomBlobs)
{
    // The fixed seed repeats the same blobs on every run with a given standard library. The
    // distributions may map the same random numbers differently in another one.
    std::mt19937 random(104);
    for (int trial = 0; trial < 300; ++trial) {
        CMask mask(40, 40);
        // A random walk of discs, then holes punched and one-pixel spurs added.
        int x = 20, y = 20;
        std::uniform_int_distribution<int> step(-2, 2);
        std::uniform_int_distribution<int> radius(0, 3);
        const int discs = 5 + trial % 30;
        for (int i = 0; i < discs; ++i) {
            const int r = radius(random);
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    if (dx * dx + dy * dy <= r * r) {
                        mask.Set(x + dx, y + dy);
                    }
                }
            }
            // The centre stays between 4 and 35 and the radius is at most 3, so every disc lies
            // within 1 to 38, inside the mask.
            x = std::clamp(x + step(random), 4, 35);
            y = std::clamp(y + step(random), 4, 35);
        }
        std::uniform_int_distribution<int> coordinate(0, 39);
        for (int i = 0; i < 20; ++i) {
            mask.Set(coordinate(random), coordinate(random), false);
        }
        for (int i = 0; i < 30; ++i) {
            const int px = coordinate(random);
            const int py = coordinate(random);
            if (mask.Get(px, py)) {
                // A step of up to 2 can join the blob as a spur, land on a set pixel, or leave a
                // pixel detached.
                mask.Set(px + step(random), py + step(random));
            }
        }
        // Keep the 8-connected component of the first pixel.
        CMask component(40, 40);
        std::vector<std::pair<int, int>> stack;
        for (int py = 0; py < 40 && stack.empty(); ++py) {
            for (int px = 0; px < 40; ++px) {
                if (mask.Get(px, py)) {
                    stack.push_back({px, py});
                    component.Set(px, py);
                    break;
                }
            }
        }
        while (!stack.empty()) {
            const auto [px, py] = stack.back();
            stack.pop_back();
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // The component doubles as the visited mark, so each pixel is pushed once at
                    // most.
                    if (mask.Get(px + dx, py + dy) && !component.Get(px + dx, py + dy)) {
                        component.Set(px + dx, py + dy);
                        stack.push_back({px + dx, py + dy});
                    }
                }
            }
        }
        CheckTraceProperties(component, "random blob");
        const std::vector<CPoint> polygon = SimplifyMask(component);
        // No minimum of three vertices is asked for here, since a tiny blob may shrink to a single
        // point, as the pair of pixels above does.
        EXPECT_FALSE(polygon.empty());
        if (HasFailure()) {
            ADD_FAILURE() << "trial " << trial;
            return;
        }
    }
}

// The half diagonal of a 260 x 120 rectangle is about 143, so around (200, 200) it fits the 400 x
// 400 mask at every angle.
TEST(RegionSimplifier, TurnedRectanglesRunClockwiseWithFourCorners)
{
    for (double angle : {0.0, 3.0, 7.0, 20.0, 45.0, 63.0, 90.0, 135.0}) {
        CMask mask(400, 400);
        const std::vector<ReceiptShapes::CCorner> corners = ReceiptShapes::TurnedRectangle(200, 200, 260, 120, angle);
        ReceiptShapes::FillConvex(mask, corners);
        const std::vector<CPoint> polygon = SimplifyMask(mask);
        // The slanted sides are pixel staircases, and every step has to disappear within the
        // tolerance for exactly four vertices to remain.
        EXPECT_EQ(polygon.size(), 4u) << angle;
        EXPECT_GT(SimplifierShoelace(polygon), 0) << angle;
        // Each drawn corner has an outline vertex within two pixels.
        for (const ReceiptShapes::CCorner& c : corners) {
            // Starts above any distance possible in the mask, so the first vertex always replaces
            // it. The nearest vertex is searched for because the outline may begin at a different
            // corner than the drawn list.
            double nearest = 1e9;
            for (const CPoint& p : polygon) {
                nearest = std::min(nearest, std::hypot(p.x - c.x, p.y - c.y));
            }
            EXPECT_LT(nearest, 2.0) << angle;
        }
    }
}

} // namespace
