// The spread search around one fold: the fold ends and split lines, top and bottom edges, the cut at
// the fold, the matching of pieces across it, the outer page sides, the polarity groups, the page
// pair score and the spread made of two pages, the pieces and parts without a crossing or a curve,
// coordinates beyond 32-bit products, the search on drawn page outlines and on the drawn spread, and
// the refusals.
#include "passports/passportspreadpages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "edges/imagecurve.h"
#include "edges/sheethypothesisnew.h"
#include "internalerror.h"
#include "passports/passportfindernew.h"
#include "passportspread.h"
#include "services.h"
#include "toolset/linegeometry.h"

namespace {

using Image::CPassportFinderNew;
using Image::IImageCurve;
using Image::ISheetHypothesisNew;
using Vtrl::CObjectArray;
using Vtrl::CPoint;
using Vtrl::CPtr;

// A finder whose working image is a plain colour image of `width` x `height`.
CPassportFinderNew SpreadFinderOfSize(int32_t width, int32_t height)
{
    // The finder is returned by value, so its type must stay movable or copyable. The size given
    // here fixes the expected numbers of the tests below: in 600 x 400 an upright fold at x = 300
    // is extended to (300, 0) and (300, 400), and the split lines run from x = 0 to x = 600.
    CPassportFinderNew finder;
    finder.SetWorkingImage(TestSupport::Services()->CreateMappedRGBImage(width, height, 300, 4));
    return finder;
}

// A curve along the polyline `vertices`, a point at every pixel step of each segment (the ends of
// the polyline included once), each with weight 100 and the gradient (gx, gy).
CPtr<IImageCurve> SpreadPolyline(const std::vector<CPoint>& vertices, int32_t gx = 0, int32_t gy = 0)
{
    Vtrl::CArray<Image::CImageCurvePoint> points;
    // Written as k + 1 < size because size() is unsigned: size() - 1 would wrap to a huge number
    // for an empty vector. One vertex gives no points, two give one segment.
    for (size_t k = 0; k + 1 < vertices.size(); ++k) {
        const CPoint a = vertices[k];
        const CPoint b = vertices[k + 1];
        // The longer of the two axis distances, so neighbouring points differ by at most one pixel
        // in x and in y. From (100, 50) to (200, 52) that is 100 steps and 101 points. The floor
        // of 1 keeps the division below defined when two neighbouring vertices coincide.
        const int32_t steps = std::max({std::abs(b.x - a.x), std::abs(b.y - a.y), 1});
        // Only the first segment emits its start. Later segments begin at step 1, because their
        // start is the end of the segment before and would otherwise appear twice and upset the
        // point counts that the tests compare.
        for (int32_t i = k == 0 ? 0 : 1; i <= steps; ++i) {
            const double t = double(i) / steps;
            // Rounded to the nearest pixel, not truncated. On the segment (200, 52) to (300, 55),
            // step 99 gives y = 52 + 2.97 = 54.97, stored as 55, which is the point (299, 55) that
            // the cutting test expects as the last one left of the fold.
            points.Add({static_cast<int32_t>(std::lround(a.x + t * (b.x - a.x))),
                        static_cast<int32_t>(std::lround(a.y + t * (b.y - a.y))), 100, gx, gy});
        }
    }
    Vtrl::CArray<CPoint> polyline;
    for (const CPoint v : vertices) {
        polyline.Add(v);
    }
    // front() and back() need at least one vertex, so callers must not pass an empty polyline.
    const CPoint first = vertices.front();
    const CPoint last = vertices.back();
    const CPtr<IImageCurve> curve(new Image::CImageCurve());
    // The length is the straight distance between the two ends, not the way along the polyline. A
    // closed polyline such as (100, 100), (200, 60), (100, 100) has distance 0 and is given 1
    // instead.
    curve->Initialize(points, polyline, std::max(1.0, std::hypot(last.x - first.x, last.y - first.y)));
    return curve;
}

// A curve of the given points (weight 100, no gradient) and vertices.
CPtr<IImageCurve> SpreadCurveOf(const std::vector<CPoint>& points, const std::vector<CPoint>& vertices)
{
    // Points and vertices are taken as given and need not agree with each other. That lets a test
    // put, say, two points but just one vertex on a side of the fold, which SpreadPolyline could
    // not do.
    Vtrl::CArray<Image::CImageCurvePoint> records;
    for (const CPoint p : points) {
        records.Add({p.x, p.y, 100, 0, 0});
    }
    Vtrl::CArray<CPoint> polyline;
    for (const CPoint v : vertices) {
        polyline.Add(v);
    }
    const CPtr<IImageCurve> curve(new Image::CImageCurve());
    // The length is a fixed 10 whatever the points are, so no expectation may rest on the length
    // of a curve made here.
    curve->Initialize(records, polyline, 10);
    return curve;
}

// The list holds the same curve objects as its arguments, not clones. Several tests depend on this
// when they compare raw pointers to tell whether a curve was passed on or replaced.
CObjectArray<IImageCurve> SpreadCurves(std::initializer_list<CPtr<IImageCurve>> curves)
{
    CObjectArray<IImageCurve> list;
    for (const CPtr<IImageCurve>& curve : curves) {
        list.Add(curve);
    }
    return list;
}

// Drops the weight and gradient of the curve point, so the end can be compared with a CPoint or
// handed to the line geometry helpers.
CPoint SpreadFirstPoint(const IImageCurve& curve)
{
    return {curve.GetFirstPoint().X, curve.GetFirstPoint().Y};
}

// The last of the points, not the last vertex. After a cut the two differ: a left part can end at
// the point (299, 55) while its last vertex is (200, 52).
CPoint SpreadLastPoint(const IImageCurve& curve)
{
    return {curve.GetLastPoint().X, curve.GetLastPoint().Y};
}

// The sign of side(p; a->b) in long double, exact for the coordinates of these tests.
int32_t SpreadSideOracle(CPoint p, CPoint a, CPoint b)
{
    // The coordinates are widened before subtracting, since a difference of two int32 values can
    // need 33 bits. The products go to long double because two such differences multiplied can
    // pass the int64 range too. With the fold (300, 0) to (300, 400), the point (299, 55) gives 0
    // x 55 - 400 x (-1) = 400, so positive means left of a fold running down the image.
    const long double side = static_cast<long double>(int64_t{b.x} - a.x) * (int64_t{p.y} - a.y) -
                             static_cast<long double>(int64_t{b.y} - a.y) * (int64_t{p.x} - a.x);
    // A point on the line gives exactly 0. Callers test for greater than 0, which puts such a
    // point on the right of the fold.
    return side > 0 ? 1 : side < 0 ? -1 : 0;
}

// --- Fold ends, split lines and the parting of edges -----------------------------------------------

TEST(PassportSpreadPages, FoldEndsAndSplitLinesFollowTheFold)
{
    // p and q are the expected ends of the fold once it is extended to the top and bottom rows of
    // the image; from and to are the ends of the shorter curve it is built from.
    struct CCase {
        const char* name;
        CPoint from;
        CPoint to;
        CPoint p;
        CPoint q;
        CPassportFinderNew::CSplitLines lines;
    };
    // The split lines cross the fold perpendicularly at 33% and 67% of its extended length: 0.33 x
    // 400 = 132 and 0.67 x 400 = 268. In the slanted case the upper line meets x = 0 at 132 + 29.3
    // = 161.3, so 161, and x = 600 at 132 - 30.7 = 101.3, so 101. The lower line gives 298.7 and
    // 238.7, rounded to 299 and 239.
    const CCase cases[] = {
        {"upright", {300, 10}, {300, 390}, {300, 0}, {300, 400}, {{0, 132}, {600, 132}, {0, 268}, {600, 268}}},
        // x = 290 + (y - 100) / 10: M1 = (293, 132), M2 = (307, 268), perpendicular slope -0.1.
        {"slanted", {290, 100}, {310, 300}, {280, 0}, {320, 400}, {{0, 161}, {600, 101}, {0, 299}, {600, 239}}},
    };
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPoint p;
        CPoint q;
        // A failed call must end the test here, as p and q would hold no fold ends to compare or
        // to build the split lines from.
        ASSERT_TRUE(finder.GetFoldEnds(SpreadPolyline({c.from, c.to}), p, q));
        EXPECT_EQ(p, c.p);
        EXPECT_EQ(q, c.q);
        const CPassportFinderNew::CSplitLines lines = finder.GetSplitLines(p, q);
        EXPECT_EQ(lines.UpperStart, c.lines.UpperStart);
        EXPECT_EQ(lines.UpperEnd, c.lines.UpperEnd);
        EXPECT_EQ(lines.LowerStart, c.lines.LowerStart);
        EXPECT_EQ(lines.LowerEnd, c.lines.LowerEnd);
    }
}

// One straight edge at a time is offered, and its place is read from which list grew. The two
// limits are not symmetric: a point exactly on a split line counts as above it. So an edge
// touching y = 132 can still be a top edge, while one touching y = 268 is no bottom edge; starting
// at y = 269 makes it one.
TEST(PassportSpreadPages, HorizontalEdgesAreTopOrBottomBySplitLineMembership)
{
    enum { Top, Bottom, Neither };
    struct CCase {
        CPoint from;
        CPoint to;
        int kind;
    };
    // The split lines of the upright fold are y = 132 and y = 268.
    const CCase cases[] = {
        {{100, 100}, {250, 120}, Top},     {{100, 132}, {250, 110}, Top},     {{100, 132}, {250, 132}, Top},
        {{100, 120}, {250, 140}, Neither}, {{100, 200}, {250, 210}, Neither}, {{100, 268}, {250, 300}, Neither},
        {{100, 268}, {250, 268}, Neither}, {{100, 269}, {250, 300}, Bottom},  {{350, 390}, {550, 380}, Bottom},
    };
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.from.x << ", " << c.from.y << ") - (" << c.to.x << ", " << c.to.y
                                        << ")");
        // Declared inside the loop so that the sizes checked below belong to this edge alone.
        CObjectArray<IImageCurve> top;
        CObjectArray<IImageCurve> bottom;
        finder.SplitHorizontalEdges({300, 0}, {300, 400}, SpreadCurves({SpreadPolyline({c.from, c.to})}), top, bottom);
        EXPECT_EQ(top.GetSize(), c.kind == Top ? 1 : 0);
        EXPECT_EQ(bottom.GetSize(), c.kind == Bottom ? 1 : 0);
    }
}

// Cutting assigns points and vertices to the two sides separately, by their own position. No new
// point or vertex is made at the fold, so the parts end at the nearest existing ones.
TEST(PassportSpreadPages, AnEdgeAcrossTheFoldIsCutThereWithTheOnFoldPointOnTheRight)
{
    // The edge has 401 points, x = 100 to 500. The 200 points up to x = 299 go left and the 201
    // from x = 300 go right. Of the vertices, 100 and 200 go left, and 300, 400 and 500 go right.
    const CPtr<IImageCurve> edge = SpreadPolyline({{100, 50}, {200, 52}, {300, 55}, {400, 57}, {500, 60}}, 3, -40);
    CObjectArray<IImageCurve> left;
    CObjectArray<IImageCurve> right;
    Image::SplitCurvesByFold({300, 0}, {300, 400}, SpreadCurves({edge}), left, right);
    // Both sizes are asserted, not just expected, because the lines below index the first element.
    ASSERT_EQ(left.GetSize(), 1);
    ASSERT_EQ(right.GetSize(), 1);
    EXPECT_EQ(SpreadFirstPoint(*left[0]), CPoint(100, 50));
    EXPECT_EQ(SpreadLastPoint(*left[0]), CPoint(299, 55));
    EXPECT_EQ(SpreadFirstPoint(*right[0]), CPoint(300, 55));
    EXPECT_EQ(SpreadLastPoint(*right[0]), CPoint(500, 60));
    // Together the parts have as many points as the edge, so the cut neither loses the point on
    // the fold nor puts it in both parts.
    EXPECT_EQ(left[0]->GetPointsCount() + right[0]->GetPointsCount(), edge->GetPointsCount());
    EXPECT_EQ(left[0]->GetVertices().GetSize(), 2);
    EXPECT_EQ(right[0]->GetVertices().GetSize(), 3);
    // The length of a part is the distance between its own first and last vertices. On the left
    // that is (100, 50) to (200, 52), although its points run on to x = 299; on the right it is
    // (300, 55) to (500, 60).
    EXPECT_DOUBLE_EQ(left[0]->GetLength(), std::hypot(100, 2));
    EXPECT_DOUBLE_EQ(right[0]->GetLength(), std::hypot(200, 5));
    // Gradients must come through the cut unchanged, since the polarity groups are formed from
    // their sums.
    EXPECT_EQ(right[0]->GetPoints()[0].GradientY, -40);

    // Curves on one side are shared, not cut; the fold itself counts as right.
    const CPtr<IImageCurve> onLeft = SpreadPolyline({{100, 50}, {299, 50}});
    const CPtr<IImageCurve> onFold = SpreadPolyline({{300, 50}, {300, 90}});
    // The lists still hold the parts of the first cut. They are emptied so that the counts below
    // speak only of the new curves.
    left.DeleteAll();
    right.DeleteAll();
    Image::SplitCurvesByFold({300, 0}, {300, 400}, SpreadCurves({onLeft, onFold}), left, right);
    ASSERT_EQ(left.GetSize(), 1);
    ASSERT_EQ(right.GetSize(), 1);
    // Compares addresses: a curve wholly on one side is handed on as the same object, so it keeps
    // its own length and vertices.
    EXPECT_EQ(left[0].Get(), onLeft.Get());
    EXPECT_EQ(right[0].Get(), onFold.Get());
}

// A piece is extended as a straight line through its first and last points, and the place where
// that line meets the fold is its crossing. It stays only if some piece on the other side crosses
// closer than a tenth of the fold's length.
TEST(PassportSpreadPages, PiecesSurviveOnlyWithACrossingNearOneOnTheOtherSide)
{
    // These pieces stop 10 pixels short of the fold or start 10 pixels past it, so the crossing
    // (300, y) exists only on their extension. Two pieces at heights y1 and y2 therefore cross the
    // fold exactly |y1 - y2| apart.
    const auto leftPiece = [](int32_t y) { return SpreadPolyline({{100, y}, {290, y}}); };
    const auto rightPiece = [](int32_t y) { return SpreadPolyline({{310, y}, {500, y}}); };
    // A piece whose ends coincide, one parallel to the fold, one whose crossing lies beyond int32.
    const CPtr<IImageCurve> closed = SpreadPolyline({{100, 100}, {200, 60}, {100, 100}});
    // It runs along x = 100 beside a fold at x = 300, so the two lines never meet.
    const CPtr<IImageCurve> parallel = SpreadPolyline({{100, 90}, {100, 110}});
    // The line climbs almost 2e9 rows per column. At x = 300, ten columns from its start, it would
    // be near y = 2e10, far above the int32 limit of about 2.1e9, so no crossing can be stored.
    const CPtr<IImageCurve> far = SpreadCurveOf({{290, 100}, {291, 2000000000}}, {{290, 100}, {291, 2000000000}});
    struct CCase {
        const char* name;
        std::vector<CPtr<IImageCurve>> left;
        std::vector<CPtr<IImageCurve>> right;
        // Entry i tells whether piece i of the list above it survives. Each flag list must be as
        // long as its list of pieces, because it is indexed by the position of the piece.
        std::vector<bool> leftKept;
        std::vector<bool> rightKept;
    };
    // The comparison is strict: 39 apart is kept and 40 is not. In the case with two pieces on
    // each side, 300 and 330 are 30 apart and keep each other. 100 is 100 away from its nearest
    // partner 200, and 200 is 100 away from both 100 and 300, so both of those go.
    const CCase cases[] = {
        // The fold is 400 long: the tolerance is 40.
        {"39 apart", {leftPiece(100)}, {rightPiece(139)}, {true}, {true}},
        {"40 apart", {leftPiece(100)}, {rightPiece(140)}, {false}, {false}},
        {"no right piece", {leftPiece(100), leftPiece(120)}, {}, {false, false}, {}},
        {"nearest counts",
         {leftPiece(100), leftPiece(300)},
         {rightPiece(200), rightPiece(330)},
         {false, true},
         {false, true}},
        {"no crossing",
         {closed, parallel, far, leftPiece(100)},
         {rightPiece(100)},
         {false, false, false, true},
         {true}},
        {"only pieces without a crossing", {closed, parallel, far}, {rightPiece(100)}, {false, false, false}, {false}},
    };
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CObjectArray<IImageCurve> left;
        for (const CPtr<IImageCurve>& piece : c.left) {
            left.Add(piece);
        }
        CObjectArray<IImageCurve> right;
        for (const CPtr<IImageCurve>& piece : c.right) {
            right.Add(piece);
        }
        // The lists are filtered in place. They were filled from the case above, so c.left and
        // c.right still hold the full input for the comparison.
        finder.KeepEdgesMatchedAcrossFold({300, 0}, {300, 400}, left, right);
        // Builds the expected survivors from the flags and compares addresses in order, so a piece
        // that was replaced by a copy or moved within the list fails as well.
        const auto expectKept = [](const std::vector<CPtr<IImageCurve>>& given, const std::vector<bool>& kept,
                                   const CObjectArray<IImageCurve>& result) {
            std::vector<IImageCurve*> expected;
            for (size_t i = 0; i < given.size(); ++i) {
                if (kept[i]) {
                    expected.push_back(given[i].Get());
                }
            }
            std::vector<IImageCurve*> actual;
            for (const CPtr<IImageCurve>& piece : result) {
                actual.push_back(piece.Get());
            }
            EXPECT_EQ(actual, expected);
        };
        expectKept(c.left, c.leftKept, left);
        expectKept(c.right, c.rightKept, right);
    }
}

// A side must lie wholly in front of or behind a zone 102 pixels wide on either hand of the fold.
// Since a point on a boundary counts as right of it, x = 198 is already too close to be a left
// side, while x = 402 is just far enough to be a right one. An edge with one end in the zone, such
// as 395 to 410, is neither.
TEST(PassportSpreadPages, VerticalEdgesAreOuterSidesOnlyClearOfTheFoldZone)
{
    enum { Left, Right, Neither };
    struct CCase {
        int32_t x0;
        int32_t x1;
        int kind;
    };
    // The boundaries of the upright fold in 600 x 400 run at x = 198 and x = 402; on a boundary
    // counts as right of it.
    const CCase cases[] = {
        {100, 120, Left},    {197, 197, Left},    {198, 198, Neither}, {150, 250, Neither}, {190, 210, Neither},
        {300, 300, Neither}, {401, 401, Neither}, {402, 402, Right},   {395, 410, Neither}, {500, 520, Right},
    };
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << " - " << c.x1);
        CObjectArray<IImageCurve> left;
        CObjectArray<IImageCurve> right;
        finder.SplitVerticalEdges({300, 0}, {300, 400}, SpreadCurves({SpreadPolyline({{c.x0, 50}, {c.x1, 350}})}), left,
                                  right);
        EXPECT_EQ(left.GetSize(), c.kind == Left ? 1 : 0);
        EXPECT_EQ(right.GetSize(), c.kind == Right ? 1 : 0);
    }

    // Largest first, cut to the side candidate limit.
    CObjectArray<IImageCurve> many;
    // Edge i runs from y = 300 - 3i to 380 and so has 81 + 3i points: 81 for the first, 258 for
    // the last. All counts differ, which makes the expected order unique, and the edges are added
    // smallest first so that an unsorted result fails. Their x of 100 to 159 keeps them all left
    // of the boundary at 198. There must be at least as many edges as the candidate limit.
    for (int32_t i = 0; i < 60; ++i) {
        many.Add(SpreadPolyline({{100 + i, 300 - 3 * i}, {100 + i, 380}}));
    }
    CObjectArray<IImageCurve> left;
    CObjectArray<IImageCurve> right;
    finder.SplitVerticalEdges({300, 0}, {300, 400}, many, left, right);
    ASSERT_EQ(left.GetSize(), CPassportFinderNew::DefaultSideCandidateLimit);
    EXPECT_TRUE(right.IsEmpty());
    // The last edge added has the most points, so it must come first and must not be lost when the
    // list is cut to the limit.
    EXPECT_EQ(left[0].Get(), many[59].Get());
    for (int32_t i = 1; i < left.GetSize(); ++i) {
        EXPECT_GT(left[i - 1]->GetPointsCount(), left[i]->GetPointsCount());
    }
}

// --- Pieces and parts that make no curve or have no crossing ----------------------------------------

TEST(PassportSpreadPages, SidesOfACrossingCurveThatMakeNoCurveGiveNoPart)
{
    // Points and vertices are set apart so that a case can break one condition on one side while
    // the other side still makes a curve. The flags say which parts are expected.
    struct CCase {
        const char* name;
        std::vector<CPoint> points;
        std::vector<CPoint> vertices;
        bool left;
        bool right;
    };
    // A part needs at least two points, at least two vertices and a first vertex that differs from
    // its last. In the third case the left vertices are x = 290, 280, 290, which begin and end at
    // one place and so give no length.
    const CCase cases[] = {
        {"one point on the left",
         {{299, 50}, {300, 50}, {301, 50}},
         {{280, 50}, {290, 50}, {310, 50}, {320, 50}},
         false,
         true},
        {"one vertex on the left",
         {{298, 50}, {299, 50}, {300, 50}, {301, 50}},
         {{290, 50}, {310, 50}, {320, 50}},
         false,
         true},
        {"left vertices back at their start",
         {{298, 50}, {299, 50}, {300, 50}, {301, 50}},
         {{290, 50}, {280, 50}, {290, 50}, {310, 50}, {320, 50}},
         false,
         true},
        // The left points run out and back along one row: no line can be fitted to them.
        {"left points without a line",
         {{299, 50}, {298, 50}, {299, 50}, {300, 50}, {301, 50}},
         {{280, 50}, {290, 50}, {310, 50}, {320, 50}},
         false,
         true},
        {"no vertex on the right", {{298, 50}, {299, 50}, {300, 50}, {301, 50}}, {{280, 50}, {290, 50}}, true, false},
        {"both sides whole",
         {{298, 50}, {299, 50}, {300, 50}, {301, 50}},
         {{280, 50}, {290, 50}, {310, 50}, {320, 50}},
         true,
         true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CPtr<IImageCurve> curve = SpreadCurveOf(c.points, c.vertices);
        // A side that makes no curve comes back as a null part, not as an error. The list version
        // below must agree with it and add nothing for such a side, so its output never holds a
        // null for it.
        const Image::CFoldParts parts = Image::SplitCurveByFold({300, 0}, {300, 400}, curve);
        EXPECT_EQ(!parts.Left.IsNull(), c.left);
        EXPECT_EQ(!parts.Right.IsNull(), c.right);
        CObjectArray<IImageCurve> left;
        CObjectArray<IImageCurve> right;
        Image::SplitCurvesByFold({300, 0}, {300, 400}, SpreadCurves({curve}), left, right);
        EXPECT_EQ(left.GetSize(), c.left ? 1 : 0);
        EXPECT_EQ(right.GetSize(), c.right ? 1 : 0);
    }
}

// A fold that yields no line is an ordinary outcome of the data and is answered with false or an
// empty result. This differs from a null or horizontal fold, which raises an internal error.
TEST(PassportSpreadPages, AFoldWithoutEndsAddsNothing)
{
    // Its first and last points coincide, so no line runs through them.
    const CPtr<IImageCurve> fold = SpreadCurveOf({{300, 200}, {300, 100}, {301, 300}, {300, 200}},
                                                 {{300, 200}, {300, 100}, {301, 300}, {300, 200}});
    // Needed for the test to mean anything: a horizontal fold would be refused with an internal
    // error before its ends were looked at. This one spans 1 pixel in x and 200 in y.
    ASSERT_FALSE(fold->IsHorizontal());
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    CPoint p;
    CPoint q;
    EXPECT_FALSE(finder.GetFoldEnds(fold, p, q));
    CObjectArray<Image::IPassportHypotesis> results;
    const CObjectArray<IImageCurve> vertical = SpreadCurves({SpreadPolyline({{100, 30}, {100, 370}}, -40, 0)});
    const CObjectArray<IImageCurve> horizontal = SpreadCurves({SpreadPolyline({{80, 50}, {520, 50}}, 0, -40)});
    const CPassportFinderNew::CSpreadSearchCounts counts =
        finder.AddSpreadHypotheses(fold, vertical, horizontal, results);
    EXPECT_TRUE(results.IsEmpty());
    EXPECT_EQ(counts.Left.Runs + counts.Right.Runs, 0);
}

// --- Beyond 32-bit products ----------------------------------------------------------------------------

TEST(PassportSpreadPages, SideTestsAndDistancesHoldFarBeyondThirtyTwoBitProducts)
{
    // side(p; a->b) = 4e9 x 2 - 1 x 2e9 = 6e9: left of the flat line, whatever 32 bits would say.
    EXPECT_EQ(Image::SideOfLine({0, 2}, {-2000000000, 0}, {2000000000, 1}), 1);
    // Here the value is 4e9 x (-2) - 1 x 2e9 = -1e10, which also lies outside 32 bits.
    EXPECT_EQ(Image::SideOfLine({0, -2}, {-2000000000, 0}, {2000000000, 1}), -1);
    // The point is the second end of the line, so both products are equal and their difference is
    // exactly 0. Each has a size of about (2^32 - 1)^2 = 1.8e19, beyond the int64 limit of about
    // 9.2e18, so widening to 64 bits alone would not be enough.
    EXPECT_EQ(Image::SideOfLine({INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}), 0);
    // The first product is 0 and the second is -(2^32 - 1)^2, which makes the result about +1.8e19
    // and the expected sign 1.
    EXPECT_EQ(Image::SideOfLine({INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}),
              SpreadSideOracle({INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}));

    // A fold 50000 long (its squared length leaves int32): the tolerance is 5000.
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    // The lines cross the fold at y = 20000 and y = 24999, which is 4999 apart and just inside the
    // tolerance. The left piece really lies at x = 100 to 200, right of this fold: matching trusts
    // the list a piece is in and looks only at the crossings.
    CObjectArray<IImageCurve> left = SpreadCurves({SpreadPolyline({{100, 20000}, {200, 20000}})});
    CObjectArray<IImageCurve> right = SpreadCurves({SpreadPolyline({{40000, 24999}, {40100, 24999}})});
    finder.KeepEdgesMatchedAcrossFold({0, 0}, {0, 50000}, left, right);
    EXPECT_EQ(left.GetSize(), 1);
    EXPECT_EQ(right.GetSize(), 1);

    // Generated corners far outside the image: fold sides 4e9 long, 1000 apart at the top.
    const auto page = [](CPoint tl, CPoint tr, CPoint bl, CPoint br) {
        // Leaves the score unset, as only the corners enter the pair score.
        const CPtr<ISheetHypothesisNew> sheet(new Image::CSheetHypotesisNew());
        sheet->SetTopLeftCorner(tl);
        sheet->SetTopRightCorner(tr);
        sheet->SetBottomLeftCorner(bl);
        sheet->SetBottomRightCorner(br);
        return sheet;
    };
    const CPtr<ISheetHypothesisNew> wideLeft =
        page({-2000000000, -2000000000}, {0, -2000000000}, {-2000000000, 2000000000}, {0, 2000000000});
    const CPtr<ISheetHypothesisNew> wideRight =
        page({1000, -2000000000}, {2000000000, -2000000000}, {0, 2000000000}, {2000000000, 2000000000});
    // The top corners next to the fold are 1000 apart and the bottom ones coincide at (0,
    // 2000000000), so only the top factor is below 1. The tolerance is 0.05 times the sum of both
    // fold sides, a tenth of their mean: about 4e8. The score is thus near 1 - 1000 / 4e8 =
    // 0.9999975, and the narrow bound of 1e-12 shows any loss in the large squares.
    const double rightSide = std::hypot(1000.0, 4e9);
    EXPECT_NEAR(finder.ScorePagePair(wideLeft, wideRight), 1 - 1000 / ((4e9 + rightSide) * 0.05), 1e-12);
}

// --- Pairs and spreads -------------------------------------------------------------------------------------

CPtr<ISheetHypothesisNew> SpreadPage(CPoint tl, CPoint tr, CPoint bl, CPoint br, double score = 1)
{
    // The corners are stored as given, with no check that they form a proper quadrangle. The
    // default score of 1 makes the score of a spread equal to its pair score, which the pairing
    // test below uses.
    const CPtr<ISheetHypothesisNew> sheet(new Image::CSheetHypotesisNew());
    sheet->SetTopLeftCorner(tl);
    sheet->SetTopRightCorner(tr);
    sheet->SetBottomLeftCorner(bl);
    sheet->SetBottomRightCorner(br);
    sheet->SetScore(score);
    return sheet;
}

// The score is the product of a top and a bottom factor. Each factor is 1 minus the distance
// between the two corners meeting at the fold, divided by a tenth of the mean fold side, and it
// does not go below 0.
TEST(PassportSpreadPages, PairScoreMeasuresHowTheFoldSideCornersMeet)
{
    // Its fold side runs from (300, 50) to (300, 350) and is 300 long. Only the fold side of the
    // right page changes between the cases.
    const CPtr<ISheetHypothesisNew> left = SpreadPage({0, 50}, {300, 50}, {0, 350}, {300, 350});
    struct CCase {
        const char* name;
        CPoint topLeft;
        CPoint bottomLeft;
        double score;
    };
    // In the first case the top corners are hypot(4, 3) = 5 apart and the bottom ones meet, so the
    // second factor is 1. With both fold sides 300 long the tolerance is 30: a distance of 30
    // gives 0, and 29 at top and bottom gives (1/30) x (1/30) = 1/900.
    const CCase cases[] = {
        // Fold sides 300 and 297.03 long, the tolerance 29.85: f = 1 - 5 / 29.85.
        {"four and three off at the top", {304, 53}, {300, 350}, 0.8325},
        {"meeting exactly", {300, 50}, {300, 350}, 1},
        {"30 apart top and bottom", {300, 20}, {300, 320}, 0},
        {"30 apart at the top only", {330, 50}, {330, 350}, 0},
        {"29 apart top and bottom", {300, 21}, {300, 321}, 1.0 / 900},
    };
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    const CPtr<IImageCurve> fold = SpreadPolyline({{300, 10}, {300, 390}});
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CPtr<ISheetHypothesisNew> right = SpreadPage(c.topLeft, {600, 50}, c.bottomLeft, {600, 350});
        const double score = finder.ScorePagePair(left, right);
        // The bound matches the expected 0.8325, which is written to four places.
        EXPECT_NEAR(score, c.score, 5e-5);
        CObjectArray<Image::IPassportHypotesis> results;
        CObjectArray<ISheetHypothesisNew> lefts;
        lefts.Add(left);
        CObjectArray<ISheetHypothesisNew> rights;
        rights.Add(right);
        finder.PairPages(fold, lefts, rights, results);
        // A pair that scores 0 is dropped and not stored as a spread of score 0.
        ASSERT_EQ(results.GetSize(), c.score > 0 ? 1 : 0);
        if (!results.IsEmpty()) {
            // Both pages score 1, so the product of page scores and pair score is the pair score
            // itself.
            EXPECT_DOUBLE_EQ(results[0]->GetScore(), score);
        }
    }
    // Fold sides of length 0 meet nowhere, even at one point.
    const CPtr<ISheetHypothesisNew> leftPoint = SpreadPage({0, 50}, {300, 50}, {0, 50}, {300, 50});
    // All four corners at the fold are the point (300, 50), so both the distance and the tolerance
    // are 0. The plain formula would divide 0 by 0; the expected answer is 0.
    const CPtr<ISheetHypothesisNew> rightPoint = SpreadPage({300, 50}, {600, 50}, {300, 50}, {600, 50});
    EXPECT_EQ(finder.ScorePagePair(leftPoint, rightPoint), 0);
}

TEST(PassportSpreadPages, ASpreadHoldsCopiesOfBothQuadranglesAndTheProductOfTheScores)
{
    // The three factors 0.5, 0.8 and 0.9 all differ from 1, so leaving any of them out of the
    // product would show.
    const CPtr<ISheetHypothesisNew> left = SpreadPage({10, 20}, {300, 25}, {12, 380}, {301, 379}, 0.5);
    const CPtr<ISheetHypothesisNew> right = SpreadPage({300, 24}, {590, 30}, {302, 381}, {588, 377}, 0.8);
    Image::CSheetGeometryInfo info;
    info.TopLeftAngle = 91;
    info.AreaRatio = 0.4;
    // Only the left page gets geometry info. The second page must then still report the default,
    // which shows that each page takes the info of its own source.
    left->SetInfo(info);
    for (const bool horizontal : {false, true}) {
        const CPtr<Image::IPassportHypotesis> spread = Image::CreatePassportHypothesis(left, right, horizontal, 0.9);
        EXPECT_DOUBLE_EQ(spread->GetScore(), 0.5 * 0.8 * 0.9);
        EXPECT_NEAR(spread->GetScore(), 0.36, 1e-15);
        EXPECT_EQ(spread->GetFoldDirection(), horizontal ? Image::PFD_Horizontal : Image::PFD_Vertical);
        EXPECT_EQ(spread->GetOrientation(), horizontal ? 2 : 0);
        const CPtr<Image::ISheetHypotesis> first = spread->GetFirstPage();
        const CPtr<Image::ISheetHypotesis> second = spread->GetSecondPage();
        EXPECT_EQ(first->GetTopLeftCorner(), CPoint(10, 20));
        EXPECT_EQ(first->GetTopRightCorner(), CPoint(300, 25));
        EXPECT_EQ(first->GetBottomLeftCorner(), CPoint(12, 380));
        EXPECT_EQ(first->GetBottomRightCorner(), CPoint(301, 379));
        EXPECT_EQ(second->GetTopLeftCorner(), CPoint(300, 24));
        EXPECT_EQ(second->GetBottomRightCorner(), CPoint(588, 377));
        EXPECT_EQ(first->GetInfo(), info);
        EXPECT_EQ(second->GetInfo(), Image::CSheetGeometryInfo());
        // The page scores of 0.5 and 0.8 go into the spread's score only. The pages inside the
        // spread stay at 0.
        EXPECT_EQ(first->GetScore(), 0);
        EXPECT_EQ(second->GetScore(), 0);
    }
}

// The outlines of a spread of two 200 x 300 pages (width / height 2/3, the generator's aspect)
// either side of a fold at x = 300 in 600 x 400, each side with the gradient sign of its group. A
// part cut off at the fold needs two vertices of its own, as the line finder's curves have.
struct CSpreadOutlines {
    CPtr<IImageCurve> Fold = SpreadPolyline({{300, 10}, {300, 390}});
    // The order matters to later tests, which pick curves by index: 0 is the outer side of the
    // left page and 1 that of the right, and below 0 is the top edge and 1 the bottom. The sides
    // run from y = 30 to 370 and the edges from x = 80 to 520, 20 pixels past the corners, so the
    // corners come from crossing lines and not from curve ends.
    CObjectArray<IImageCurve> Vertical =
        SpreadCurves({SpreadPolyline({{100, 30}, {100, 370}}, -40, 0), SpreadPolyline({{500, 30}, {500, 370}}, 40, 0)});
    // A vertex every 110 pixels, so that each side of the fold keeps two.
    CObjectArray<IImageCurve> Horizontal =
        SpreadCurves({SpreadPolyline({{80, 50}, {190, 50}, {410, 50}, {520, 50}}, 0, -40),
                      SpreadPolyline({{80, 350}, {190, 350}, {410, 350}, {520, 350}}, 0, 40)});
};

// Follows the whole path for one fold: the outlines are sorted into six candidate lists, each page
// is generated once from all candidates and once from those of the right polarity, and each left
// page is then paired with each right page.
TEST(PassportSpreadPages, DrawnOutlinesGiveTheirSpreadOnceFromEachGeneratorRunPair)
{
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    const CSpreadOutlines outlines;
    CPassportFinderNew::CPageSideCandidates sides;
    // The two horizontal edges cross the fold, so each must give one piece per page. The vertices
    // at x = 80 and 190 go left, those at 410 and 520 go right.
    ASSERT_TRUE(finder.BuildPageSideCandidates(outlines.Fold, outlines.Vertical, outlines.Horizontal, sides));
    EXPECT_EQ(sides.LeftSides.GetSize(), 1);
    EXPECT_EQ(sides.RightSides.GetSize(), 1);
    EXPECT_EQ(sides.TopLeft.GetSize(), 1);
    EXPECT_EQ(sides.TopRight.GetSize(), 1);
    EXPECT_EQ(sides.BottomLeft.GetSize(), 1);
    EXPECT_EQ(sides.BottomRight.GetSize(), 1);

    CObjectArray<Image::IPassportHypotesis> results;
    const CPassportFinderNew::CSpreadSearchCounts counts =
        finder.AddSpreadHypotheses(outlines.Fold, outlines.Vertical, outlines.Horizontal, results);
    EXPECT_EQ(counts.Left.Runs, 2);
    EXPECT_EQ(counts.Right.Runs, 2);
    // Every side is in its polarity group, so both runs find the same quadrangle: two left pages,
    // two right pages and four spreads of equal score.
    ASSERT_EQ(counts.LeftPages, 2);
    // Asserted together with the left count, as 2 x 2 pages is what makes the four scored pairs
    // and four results below.
    ASSERT_EQ(counts.RightPages, 2);
    EXPECT_EQ(counts.ScoredPairs, 4);
    ASSERT_EQ(results.GetSize(), 4);
    for (const CPtr<Image::IPassportHypotesis>& spread : results) {
        // Exact equality is intended: both runs work on the same curves, so the scores must not
        // differ even in the last bit.
        EXPECT_EQ(spread->GetScore(), results[0]->GetScore());
        EXPECT_GT(spread->GetScore(), 0);
        EXPECT_EQ(spread->GetFoldDirection(), Image::PFD_Vertical);
        EXPECT_EQ(spread->GetOrientation(), 0);
        const CPtr<Image::ISheetHypotesis> first = spread->GetFirstPage();
        const CPtr<Image::ISheetHypotesis> second = spread->GetSecondPage();
        EXPECT_EQ(first->GetTopLeftCorner(), CPoint(100, 50));
        EXPECT_EQ(first->GetTopRightCorner(), CPoint(300, 50));
        EXPECT_EQ(first->GetBottomLeftCorner(), CPoint(100, 350));
        EXPECT_EQ(first->GetBottomRightCorner(), CPoint(300, 350));
        EXPECT_EQ(second->GetTopLeftCorner(), CPoint(300, 50));
        EXPECT_EQ(second->GetBottomRightCorner(), CPoint(500, 350));
        EXPECT_EQ(first->GetScore(), 0);
    }

    // What earlier folds added is sorted in with the new spreads.
    CObjectArray<Image::IPassportHypotesis> mixed;
    // A spread as an earlier fold might have left it, scoring 0.001 x 1 x 1 = 0.001, far below the
    // four new ones. It is put in first and has to end up last.
    mixed.Add(Image::CreatePassportHypothesis(SpreadPage({0, 0}, {1, 0}, {0, 1}, {1, 1}, 0.001),
                                              SpreadPage({0, 0}, {1, 0}, {0, 1}, {1, 1}), false, 1));
    finder.AddSpreadHypotheses(outlines.Fold, outlines.Vertical, outlines.Horizontal, mixed);
    ASSERT_EQ(mixed.GetSize(), 5);
    // The result list is ordered from the highest score down over old and new spreads alike. The
    // test on the drawn spread relies on this when it takes element 0 as the best.
    EXPECT_DOUBLE_EQ(mixed[4]->GetScore(), 0.001);
}

// A spread needs both pages, and a page needs an outer side, a top and a bottom. The two pages are
// generated independently of each other, so losing one outer side still leaves the runs for the
// other page.
TEST(PassportSpreadPages, AMissingListOfEitherPageAddsNothing)
{
    struct CCase {
        const char* name;
        bool leftSide;
        bool rightSide;
        bool top;
    };
    const CCase cases[] = {
        {"no left-page side", false, true, true},
        {"no right-page side", true, false, true},
        {"no top edge", true, true, false},
    };
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CSpreadOutlines outlines;
        CObjectArray<IImageCurve> vertical;
        if (c.leftSide) {
            vertical.Add(outlines.Vertical[0]);
        }
        if (c.rightSide) {
            vertical.Add(outlines.Vertical[1]);
        }
        CObjectArray<IImageCurve> horizontal;
        if (c.top) {
            // The top edge crosses the fold and supplies the top of both pages. Leaving it out
            // therefore stops both of them, unlike a missing outer side.
            horizontal.Add(outlines.Horizontal[0]);
        }
        horizontal.Add(outlines.Horizontal[1]);
        CObjectArray<Image::IPassportHypotesis> results;
        const CPassportFinderNew::CSpreadSearchCounts counts =
            finder.AddSpreadHypotheses(outlines.Fold, vertical, horizontal, results);
        EXPECT_TRUE(results.IsEmpty());
        // Without a left side the left page has 0 runs while the right page still has its 2,
        // although nothing can be paired in the end.
        EXPECT_EQ(counts.Left.Runs, c.leftSide && c.top ? 2 : 0);
        EXPECT_EQ(counts.Right.Runs, c.rightSide && c.top ? 2 : 0);
    }
    // An empty list of sides makes no page.
    CObjectArray<ISheetHypothesisNew> pages;
    const CSpreadOutlines outlines;
    const CObjectArray<IImageCurve> none;
    // Calls the generator directly, past the checks of the full search: with no sides it reports 0
    // runs and leaves the page list alone, and it does not raise an error.
    EXPECT_EQ(finder.GenerateLeftPages(outlines.Fold, none, outlines.Horizontal, outlines.Horizontal, pages).Runs, 0);
    EXPECT_TRUE(pages.IsEmpty());
}

// `curve` with the gradient of every point negated.
CPtr<IImageCurve> SpreadFlipped(const CPtr<IImageCurve>& curve)
{
    Vtrl::CArray<Image::CImageCurvePoint> points;
    // Each point is taken by value, so negating it leaves the original curve as it was. The same
    // candidates are used again for the next combinations.
    for (Image::CImageCurvePoint point : curve->GetPoints()) {
        point.GradientX = -point.GradientX;
        point.GradientY = -point.GradientY;
        points.Add(point);
    }
    const CPtr<IImageCurve> flipped(new Image::CImageCurve());
    // Vertices and length stay the same, so only the polarity changes. The left side has 341
    // points of gradient -40; its sum goes from -13640 to 13640 and moves the curve to the other
    // group.
    flipped->Initialize(points, curve->GetVertices(), curve->GetLength());
    return flipped;
}

TEST(PassportSpreadPages, TheFilteredRunTakesEachSideFromItsPolarityGroup)
{
    // Tops and left-page sides from the group of sums 0 or less, bottoms and right-page sides from
    // the positive one: a side of the other sign leaves only the unfiltered run.
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    const CSpreadOutlines outlines;
    CPassportFinderNew::CPageSideCandidates sides;
    ASSERT_TRUE(finder.BuildPageSideCandidates(outlines.Fold, outlines.Vertical, outlines.Horizontal, sides));
    for (const bool leftPage : {true, false}) {
        // -1 flips nothing, 0 flips the outer side, 1 the top and 2 the bottom, matching the order
        // of the lists below.
        for (int32_t flipped = -1; flipped < 3; ++flipped) {
            SCOPED_TRACE(testing::Message() << (leftPage ? "left" : "right") << " page, flipped list " << flipped);
            CObjectArray<IImageCurve> lists[3];
            // The order of side, top and bottom must match the argument order of the page
            // generators called below.
            const CObjectArray<IImageCurve>* given[3] = {leftPage ? &sides.LeftSides : &sides.RightSides,
                                                         leftPage ? &sides.TopLeft : &sides.TopRight,
                                                         leftPage ? &sides.BottomLeft : &sides.BottomRight};
            for (int32_t k = 0; k < 3; ++k) {
                // Each list holds exactly one curve. Flipping it leaves the filtered run without a
                // candidate for that place, so that run does not take place.
                lists[k].Add(k == flipped ? SpreadFlipped((*given[k])[0]) : (*given[k])[0]);
            }
            CObjectArray<ISheetHypothesisNew> pages;
            const CPassportFinderNew::CPageGenerationCounts counts =
                leftPage ? finder.GenerateLeftPages(outlines.Fold, lists[0], lists[1], lists[2], pages)
                         : finder.GenerateRightPages(outlines.Fold, lists[0], lists[1], lists[2], pages);
            // The run over all candidates ignores the sign and always remains, which is why a flip
            // costs one run and one page and not both.
            EXPECT_EQ(counts.Runs, flipped < 0 ? 2 : 1);
            EXPECT_EQ(pages.GetSize(), flipped < 0 ? 2 : 1);
        }
    }
}

// --- Properties on random curves and folds ----------------------------------------------------------

CPtr<IImageCurve> RandomSpreadCurve(std::mt19937& random, int32_t pointCount, int32_t vertexCount)
{
    // Points and vertices are drawn independently and form no connected line. The cut and the
    // polarity sum treat them one by one, so that is enough and reaches more arrangements than
    // smooth curves would.
    std::uniform_int_distribution<int32_t> coordinate(0, 600);
    std::uniform_int_distribution<int32_t> gradient(-127, 127);
    Vtrl::CArray<Image::CImageCurvePoint> points;
    for (int32_t i = 0; i < pointCount; ++i) {
        points.Add({coordinate(random), coordinate(random), 50, gradient(random), gradient(random)});
    }
    Vtrl::CArray<CPoint> vertices;
    for (int32_t i = 0; i < vertexCount; ++i) {
        vertices.Add({coordinate(random), coordinate(random)});
    }
    const CPtr<IImageCurve> curve(new Image::CImageCurve());
    // The stored length of 1 does not fit the vertices. A part that simply took over the length of
    // its source would be found out by the length check of the cutting test.
    curve->Initialize(points, vertices, 1);
    return curve;
}

TEST(PassportSpreadPages, ACutPutsEveryPointAndVertexOnExactlyItsSide)
{
    std::mt19937 random(9817);
    std::uniform_int_distribution<int32_t> foldX(0, 600);
    std::uniform_int_distribution<int32_t> count(2, 12);
    for (int32_t round = 0; round < 400; ++round) {
        // The ends lie in rows 0 and 600, so the fold can lean either way but never shrinks to a
        // point and always runs downward. That keeps the positive side on the left.
        const CPoint p(foldX(random), 0);
        const CPoint q(foldX(random), 600);
        const CPtr<IImageCurve> curve = RandomSpreadCurve(random, count(random), count(random));
        const Image::CFoldParts parts = Image::SplitCurveByFold(p, q, curve);
        for (int32_t side = 0; side < 2; ++side) {
            std::vector<Image::CImageCurvePoint> points;
            for (const Image::CImageCurvePoint& point : curve->GetPoints()) {
                // Side 0 takes the points strictly left of the fold and side 1 all others, so one
                // on the fold is expected on the right only. The vertices below follow the same
                // rule.
                if ((SpreadSideOracle({point.X, point.Y}, p, q) > 0) == (side == 0)) {
                    points.push_back(point);
                }
            }
            std::vector<CPoint> vertices;
            for (const CPoint vertex : curve->GetVertices()) {
                if ((SpreadSideOracle(vertex, p, q) > 0) == (side == 0)) {
                    vertices.push_back(vertex);
                }
            }
            // Decides whether this side should give a part at all. The order of the conditions
            // matters: the size is checked before front() and back() are read, as they are
            // undefined for an empty vector.
            const bool whole = points.size() >= 2 && vertices.size() >= 2 && vertices.front() != vertices.back();
            const CPtr<IImageCurve>& part = side == 0 ? parts.Left : parts.Right;
            // Must stop the test on a mismatch, since the lines below read through the part and it
            // may be null.
            ASSERT_EQ(!part.IsNull(), whole) << "round " << round << ", side " << side;
            if (whole) {
                EXPECT_EQ(std::vector<Image::CImageCurvePoint>(part->GetPoints().begin(), part->GetPoints().end()),
                          points);
                EXPECT_EQ(std::vector<CPoint>(part->GetVertices().begin(), part->GetVertices().end()), vertices);
                // Recomputed from the vertices that fell on this side, because the part does not
                // keep the length of the curve it came from.
                EXPECT_DOUBLE_EQ(part->GetLength(), std::hypot(vertices.back().x - vertices.front().x,
                                                               vertices.back().y - vertices.front().y));
            }
        }
    }
}

TEST(PassportSpreadPages, PolarityGroupsFollowTheSummedGradientAcrossEachCurve)
{
    std::mt19937 random(4411);
    std::uniform_int_distribution<int32_t> count(2, 30);
    CObjectArray<IImageCurve> curves;
    for (int32_t i = 0; i < 300; ++i) {
        curves.Add(RandomSpreadCurve(random, count(random), 2));
    }
    // Sums of exactly 0 go to the first group.
    curves.Add(SpreadPolyline({{10, 10}, {200, 10}}, 40, 0));
    // This curve is vertical, so the sum is taken over GradientX and is 0, although each GradientY
    // is 40. The curve before it is the same case for a horizontal one.
    curves.Add(SpreadPolyline({{10, 10}, {10, 200}}, 0, 40));
    CObjectArray<IImageCurve> first;
    CObjectArray<IImageCurve> second;
    Image::SplitCurvesByPolarity(curves, first, second);
    std::vector<IImageCurve*> expectedFirst;
    std::vector<IImageCurve*> expectedSecond;
    for (const CPtr<IImageCurve>& curve : curves) {
        // The direction is asked of the curve itself, since the component to sum is the one across
        // it: y for a horizontal curve and x for a vertical one. For a horizontal curve with
        // GradientY of 5, -8 and 3 the sum is 0 and the first group gets it.
        const bool horizontal = curve->IsHorizontal();
        int64_t sum = 0;
        for (const Image::CImageCurvePoint& point : curve->GetPoints()) {
            sum += horizontal ? point.GradientY : point.GradientX;
        }
        (sum <= 0 ? expectedFirst : expectedSecond).push_back(curve.Get());
    }
    std::vector<IImageCurve*> actualFirst;
    for (const CPtr<IImageCurve>& curve : first) {
        actualFirst.push_back(curve.Get());
    }
    std::vector<IImageCurve*> actualSecond;
    for (const CPtr<IImageCurve>& curve : second) {
        actualSecond.push_back(curve.Get());
    }
    EXPECT_EQ(actualFirst, expectedFirst);
    EXPECT_EQ(actualSecond, expectedSecond);
    // Guards against an empty test: with a seed or ranges that filled one group only, the
    // comparisons above would say little.
    EXPECT_FALSE(expectedFirst.empty());
    EXPECT_FALSE(expectedSecond.empty());
}

TEST(PassportSpreadPages, MatchingAcrossTheFoldAgreesWithARecountOfEveryPair)
{
    std::mt19937 random(7302);
    // Starts at 0, so rounds where one or both lists are empty occur too. With nothing on the
    // other side no piece may survive.
    std::uniform_int_distribution<int32_t> size(0, 25);
    std::uniform_int_distribution<int32_t> foldX(150, 450);
    // Crossings on a coarse grid, so that distances of exactly the tolerance occur.
    std::uniform_int_distribution<int32_t> row(-2, 44);
    std::uniform_int_distribution<int32_t> tilt(-30, 30);
    // One value of these twenty selects a piece parallel to the fold, so about 5% of the pieces
    // have no crossing.
    std::uniform_int_distribution<int32_t> kind(0, 19);
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    for (int32_t round = 0; round < 200; ++round) {
        const CPoint p(foldX(random), 0);
        const CPoint q(foldX(random), 400);
        const auto piece = [&](bool leftSide) {
            // The rows range from -20 to 440, so pieces also lie above and below the 400 rows of
            // the image.
            const int32_t y = row(random) * 10;
            const int32_t k = kind(random);
            if (k == 0) {
                // Parallel to the fold.
                return SpreadPolyline({{p.x - 50, 0}, {q.x - 50, 400}});
            }
            const int32_t x0 = leftSide ? 20 : 580;
            // The piece reaches from near the image edge halfway to the top end of the fold. With
            // that at x = 300 a left piece covers x = 20 to 160 and a right one 580 to 440. The
            // two ends are tilted separately, so the crossing has to be found by extending a
            // slanted line.
            return SpreadPolyline({{x0, y + tilt(random)}, {(x0 + p.x) / 2, y + tilt(random)}});
        };
        CObjectArray<IImageCurve> left;
        CObjectArray<IImageCurve> right;
        for (int32_t n = size(random); n > 0; --n) {
            left.Add(piece(true));
        }
        for (int32_t n = size(random); n > 0; --n) {
            right.Add(piece(false));
        }
        // The recount: every pair measured.
        const double tolerance = 0.1 * std::sqrt(double(p.x - q.x) * (p.x - q.x) + double(p.y - q.y) * (p.y - q.y));
        const auto crossings = [&](const CObjectArray<IImageCurve>& pieces) {
            std::vector<std::pair<bool, CPoint>> found;
            for (const CPtr<IImageCurve>& c : pieces) {
                CPoint crossing;
                // The flag is kept with the point because the point means nothing without a
                // crossing. The ends are the first and last points of the curve, not its vertices.
                const bool has = FindLinesIntersection(p, q, SpreadFirstPoint(*c), SpreadLastPoint(*c), crossing);
                found.emplace_back(has, crossing);
            }
            return found;
        };
        const auto leftCrossings = crossings(left);
        const auto rightCrossings = crossings(right);
        // Plain comparison of each piece with each one opposite. Matching may be done faster, but
        // it has to keep the same pieces as this.
        const auto survivors = [&](const CObjectArray<IImageCurve>& pieces,
                                   const std::vector<std::pair<bool, CPoint>>& own,
                                   const std::vector<std::pair<bool, CPoint>>& other) {
            std::vector<IImageCurve*> kept;
            for (size_t i = 0; i < own.size(); ++i) {
                bool matched = false;
                // The test of own[i].first sits in the loop condition, so a piece without a
                // crossing is compared with nothing and cannot match.
                for (size_t j = 0; j < other.size() && own[i].first; ++j) {
                    matched = matched ||
                              (other[j].first && std::hypot(double(own[i].second.x - other[j].second.x),
                                                            double(own[i].second.y - other[j].second.y)) < tolerance);
                }
                if (matched) {
                    kept.push_back(pieces[static_cast<int32_t>(i)].Get());
                }
            }
            return kept;
        };
        // Both expected lists must be made before the call below, which shortens left and right in
        // place. They are worked out from the full lists, so dropping a piece on one side does not
        // cost its partner its match.
        const std::vector<IImageCurve*> expectedLeft = survivors(left, leftCrossings, rightCrossings);
        const std::vector<IImageCurve*> expectedRight = survivors(right, rightCrossings, leftCrossings);
        finder.KeepEdgesMatchedAcrossFold(p, q, left, right);
        std::vector<IImageCurve*> actualLeft;
        for (const CPtr<IImageCurve>& c : left) {
            actualLeft.push_back(c.Get());
        }
        std::vector<IImageCurve*> actualRight;
        for (const CPtr<IImageCurve>& c : right) {
            actualRight.push_back(c.Get());
        }
        // Addresses are compared in order, so the survivors must keep their original sequence. The
        // test stops at the first round that differs and names it.
        ASSERT_EQ(actualLeft, expectedLeft) << "round " << round;
        ASSERT_EQ(actualRight, expectedRight) << "round " << round;
    }
}

// --- The drawn spread, from the photograph ------------------------------------------------------------

CFPoint SpreadToWorking(const Image::ICoordinatesConverter& converter, const TestSupport::CPhotoPoint& p)
{
    // The drawing's pixel (x, y) covers [x, x + 1); the converters centre it on (x, y).
    CFPoint point(p.X - 0.5, p.Y - 0.5);
    // Converts from the photograph to the working image. A drawn x of 10.5, the middle of pixel
    // 10, has become 10 by this point.
    converter.ConvertPoint(point, false);
    return point;
}

TEST(PassportSpreadPages, TheDrawnSpreadIsTheBestHypothesisWithinThreeWorkingPixels)
{
    // Has to come before the search begins. The tests above set a ready working image, whereas
    // this one has the finder derive it from the photograph.
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    for (const uint32_t seed : {1u, 2u}) {
        TestSupport::CPassportSpreadSpec spec;
        spec.Seed = seed;
        // The two drawings lean and shear in opposite directions, so a mistake in the sign of a
        // slope cannot pass both.
        spec.RotationDegrees = seed == 1 ? 4 : -3;
        spec.Shear = seed == 1 ? 0.04 : -0.03;
        const TestSupport::CPassportSpread spread = TestSupport::MakePassportSpread(spec);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        CPassportFinderNew finder;
        // This call must precede the line searches, since it gives the finder its working image.
        // The converter it returns is the link between that image and the photograph, needed for
        // the corner comparison.
        const CPtr<Image::ICompoundCoordinatesConverter> converter = finder.BeginSearch(spread.CreateImage());
        CObjectArray<IImageCurve> folds;
        CObjectArray<IImageCurve> across;
        finder.FindFoldLines(folds, across, 5);
        CObjectArray<IImageCurve> vertical;
        CObjectArray<IImageCurve> horizontal;
        // The edges are searched once and used for each fold in turn; only how they are parted
        // depends on the fold.
        finder.FindEdgeLines(vertical, horizontal);
        CObjectArray<Image::IPassportHypotesis> results;
        for (const CPtr<IImageCurve>& fold : folds) {
            // The spreads of all folds gather in one list, which is sorted again with each call.
            // After the last fold, element 0 is therefore the best over all folds.
            finder.AddSpreadHypotheses(fold, vertical, horizontal, results);
        }
        ASSERT_FALSE(results.IsEmpty());
        const CPtr<Image::IPassportHypotesis> best = results[0];
        EXPECT_EQ(best->GetFoldDirection(), Image::PFD_Vertical);
        for (int32_t page = 0; page < 2; ++page) {
            const CPtr<Image::ISheetHypotesis> sheet = page == 0 ? best->GetFirstPage() : best->GetSecondPage();
            // The same corner order as the drawn pages have: top-left, top-right, bottom-left,
            // bottom-right. Index k must mean the same corner in both.
            const CPoint corners[4] = {sheet->GetTopLeftCorner(), sheet->GetTopRightCorner(),
                                       sheet->GetBottomLeftCorner(), sheet->GetBottomRightCorner()};
            for (int32_t k = 0; k < 4; ++k) {
                const CFPoint drawn = SpreadToWorking(*converter, spread.Pages[page][k]);
                // The distance is measured in pixels of the working image, not of the photograph,
                // so the drawn corner is converted first.
                EXPECT_LE(std::hypot(corners[k].x - drawn.x, corners[k].y - drawn.y), 3.0)
                    << "page " << page << ", corner " << k << ": (" << corners[k].x << ", " << corners[k].y
                    << ") against (" << drawn.x << ", " << drawn.y << ")";
            }
        }
    }
}

// --- Refusals ------------------------------------------------------------------------------------------

TEST(PassportSpreadPages, ProgrammingErrorsAreRefused)
{
    // The calls below each break one precondition and leave the other arguments acceptable as far
    // as possible, so that the error can be put down to the one at fault.
    const CPassportFinderNew finder = SpreadFinderOfSize(600, 400);
    // It spans 580 pixels in x and 10 in y, so it counts as horizontal. The spread search takes
    // upright folds only.
    const CPtr<IImageCurve> horizontalFold = SpreadPolyline({{10, 200}, {590, 210}});
    const CPtr<IImageCurve> fold = SpreadPolyline({{300, 10}, {300, 390}});
    const CObjectArray<IImageCurve> none;
    CObjectArray<IImageCurve> withNull;
    withNull.Add(nullptr);
    CObjectArray<IImageCurve> out1;
    CObjectArray<IImageCurve> out2;
    CObjectArray<Image::IPassportHypotesis> results;
    CObjectArray<ISheetHypothesisNew> pages;
    // One real page, so that the pairing and scoring calls fail because of the empty list or the
    // null beside it.
    pages.Add(SpreadPage({0, 0}, {1, 0}, {0, 1}, {1, 1}));
    CPoint p;
    CPoint q;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.GetFoldEnds(nullptr, p, q); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.GetFoldEnds(horizontalFold, p, q); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { finder.AddSpreadHypotheses(horizontalFold, none, none, results); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.GetSplitLines({300, 400}, {300, 400}); }));
    // The ends have to be given top first. The same two points in the opposite order are refused,
    // as are two equal ones.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.GetSplitLines({300, 400}, {300, 0}); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::SplitCurveByFold({300, 0}, {300, 400}, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        Image::SplitCurvesByFold({300, 0}, {300, 400}, withNull, out1, out2);
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::SplitCurvesByPolarity(withNull, out1, out2); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        finder.SplitHorizontalEdges({300, 0}, {300, 400}, withNull, out1, out2);
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        finder.SplitVerticalEdges({300, 0}, {300, 400}, withNull, out1, out2);
    }));
    // Pairing refuses an empty list on either side. A caller must therefore check that both pages
    // were found before it pairs them, as a missing page is an ordinary case for the full search.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.PairPages(fold, pages, {}, results); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.PairPages(fold, {}, pages, results); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.PairPages(nullptr, pages, pages, results); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.ScorePagePair(pages[0], nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.ScorePagePair(nullptr, pages[0]); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { Image::CreatePassportHypothesis(nullptr, pages[0], false, 1); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { Image::CreatePassportHypothesis(pages[0], nullptr, false, 1); }));
    // A null fold is refused even though the candidate lists are empty, while the same empty lists
    // with a real fold simply give no page.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.GenerateLeftPages(nullptr, none, none, none, pages); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.GenerateRightPages(nullptr, none, none, none, pages); }));
    // No working image was set here, and the fold itself is valid. The search needs the image size
    // to extend the fold to the top and bottom rows.
    const CPassportFinderNew noImage;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { noImage.AddSpreadHypotheses(fold, none, none, results); }));
}

} // namespace
