// The crop geometry helper, the six limitations and the geometry features: the border hypothesis,
// corners at infinity, the bounds of every limitation exactly at and just past their limits, Traced
// Part and Side Angle cases, and random convex quadrangles against formulas written from corners.
#include "crop/cropgeometryfeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "edges/imagecurve.h"
#include "internalerror.h"
#include "syntheticphoto.h"
#include "toolset/quadrangle.h"

namespace {

using Image::CCropEstimatorDefaultSidesHelper;
using Image::CCropEstimatorGeometryHelper;
using Image::CCropSideSegments;
using Image::CSideIndexes;
using TestSupport::RaisesInternalError;
using Tolvar::Geometry::CFSegment;
using Vtrl::CPtr;
using Vtrl::CRect;

// Index 0 on all four sides. Most tests here give a side a single candidate, so this is the one
// combination they can ask for.
constexpr CSideIndexes FirstOfEachGeometry{{0, 0, 0, 0}};

CPtr<CCropEstimatorGeometryHelper> GeometryOfSegments(const CCropSideSegments& segments)
{
    // The constructor itself refuses a zero-length segment with an internal error, so a test that
    // expects this must build the helper inside the checked lambda.
    return CPtr<CCropEstimatorGeometryHelper>(new CCropEstimatorGeometryHelper(segments));
}

// One segment per side along the sides of a quadrangle (top left, top right, bottom right, bottom
// left), each from its end corner to its start corner (against the clockwise run, to exercise the
// orientation).
CCropSideSegments QuadrangleSegments(const std::array<CFPoint, 4>& q)
{
    CCropSideSegments s;
    for (int32_t k = 0; k < 4; ++k) {
        // Side k ends at corner k and starts at the corner before it, with k + 3 standing for k -
        // 1 so that the index stays positive. Side 0 (left) therefore runs from corner 3 to corner
        // 0, side 1 (top) from 0 to 1, side 2 (right) from 1 to 2 and side 3 (bottom) from 2 to 3.
        const CFPoint& start = q[static_cast<size_t>((k + 3) % 4)];
        const CFPoint& end = q[static_cast<size_t>(k)];
        s[static_cast<size_t>(k)].emplace_back(end, start);
    }
    return s;
}

// The six limitations in their order, over one helper.
struct CGeometryLimitations {
    // Shared by the six limitations, which differ in what they read from it.
    CPtr<CCropEstimatorGeometryHelper> geometry;
    // The image rectangle, which the existence, area and side length checks need. Mismatch,
    // convexity and angles depend on the geometry alone.
    CRect rect;
    // The index of the first limitation that rejects, 6 when all pass.
    int FirstFailure(const CSideIndexes& h) const
    {
        // The position in this array is the number the tests expect: 0 existence, 1 mismatch, 2
        // convexity, 3 area, 4 side length, 5 angle. Reordering it changes the meaning of the
        // expected values below.
        const CPtr<Image::ISheetHypothesisLimitation> all[] = {
            new Image::CQuadrangleExistence(geometry, rect),  new Image::CCornersMismatch(geometry),
            new Image::CQuadrangleConvexity(geometry),        new Image::CAreaLimitation(geometry, rect),
            new Image::CSideLengthLimitation(geometry, rect), new Image::CAngleLimitation(geometry)};
        // Stops at the first rejection, so a shape that breaks several rules reports the lowest
        // index and the later checks are not run on it. A corner at infinity is thus caught by the
        // existence check before anything asks for finite corners.
        for (int k = 0; k < 6; ++k) {
            if (!all[k]->IsSatisfied(h)) {
                return k;
            }
        }
        return 6;
    }
};

TEST(CropGeometryFeatures, BorderHypothesis)
{
    const int32_t w = 400;
    const int32_t h = 300;
    Image::CSidesHypotheses sides;
    const Vtrl::CPoint corners[] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (int32_t k = 0; k < 4; ++k) {
        // The curves run corner to corner along the image border in clockwise order. They are not
        // marked as non-default, so they count as the border candidates that the default sides
        // helper looks for.
        sides.Sides[static_cast<size_t>(k)].Add(Image::CreateTwoPointImageCurve(corners[(k + 3) % 4], corners[k]));
    }
    const CPtr<CCropEstimatorGeometryHelper> geometry = GeometryOfSegments(Image::CollectCropSideSegments(sides));
    const CPtr<CCropEstimatorDefaultSidesHelper> defaults(new CCropEstimatorDefaultSidesHelper(sides));
    const CRect rect(0, 0, w, h);
    // The full image must pass all six limitations, since it is the fallback hypothesis made of
    // the default sides alone.
    EXPECT_EQ((CGeometryLimitations{geometry, rect}.FirstFailure(FirstOfEachGeometry)), 6);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(defaults->GetDefaultIndex(k), 0);
        // Even sides (left, right) are measured against the height and odd ones (top, bottom)
        // against the width, so the full border gives 300 / 300 and 400 / 400.
        EXPECT_DOUBLE_EQ(Image::CSidePartFeature(geometry, k, k % 2 == 0 ? h : w).Calculate(FirstOfEachGeometry), 1);
        EXPECT_DOUBLE_EQ(Image::CAngleFeature(geometry, k).Calculate(FirstOfEachGeometry), M_PI / 2);
        // A default side has no traced line to measure, and -1 marks that case. It lies outside
        // the 0 to 1 range of real ratios, so the two can't be confused.
        EXPECT_EQ(Image::CCoveredPartRatioFeature(geometry, defaults, k).Calculate(FirstOfEachGeometry), -1);
        // The feature is the absolute sine of the side's direction: 1 for the vertical left and
        // right, 0 for the horizontal top and bottom.
        EXPECT_EQ(Image::CSideAngleFeature(geometry, k).Calculate(FirstOfEachGeometry), k % 2 == 0 ? 1 : 0);
        const Vtrl::CPoint c = corners[k];
        // Integer division is exact here, because a border corner has x equal to 0 or w and y
        // equal to 0 or h, giving 0 or 1.
        EXPECT_EQ(Image::CCornerPositionFeature(geometry, rect, k, true).Calculate(FirstOfEachGeometry), c.x / w);
        EXPECT_EQ(Image::CCornerPositionFeature(geometry, rect, k, false).Calculate(FirstOfEachGeometry), c.y / h);
    }
    EXPECT_DOUBLE_EQ(Image::CAreaPartFeature(geometry, w * h).Calculate(FirstOfEachGeometry), 1);
    // Opposite border sides are parallel, so both pairs converge at an angle of exactly 0.
    EXPECT_EQ(Image::CConvergenceAngleFeature(geometry, 0, 2).Calculate(FirstOfEachGeometry), 0);
    EXPECT_EQ(Image::CConvergenceAngleFeature(geometry, 1, 3).Calculate(FirstOfEachGeometry), 0);
    EXPECT_DOUBLE_EQ(Image::CAspectRatioFeature(geometry).Calculate(FirstOfEachGeometry), static_cast<double>(w) / h);
    // The segments run clockwise whichever end the curve gave first.
    const CFSegment left = geometry->GetSideSegment(0, 0);
    // Clockwise on a screen with y growing downward means that the left side climbs, from y = 300
    // to y = 0.
    EXPECT_EQ(left.y1, h);
    EXPECT_EQ(left.y2, 0);
}

TEST(CropGeometryFeatures, LimitationBounds)
{
    const int32_t w = 400;
    const int32_t h = 300;
    const CRect rect(0, 0, w, h);
    using Q = std::array<CFPoint, 4>;
    // Corners may leave the image by a limited margin: -80 is a fifth of the width 400 beyond the
    // left edge, and 359 is one less than 300 plus a fifth of the height. The area must exceed 5 %
    // of 120000, which is 6000: 100 x 60 is exactly that and fails, 100 x 60.5 = 6050 passes. The
    // collinear case is convex before rounding, so it shows that convexity is judged on rounded
    // corners: (200, 0.4) becomes (200, 0).
    struct CCase {
        const char* name;
        Q corners;
        // The value FirstFailure must return: the index of the rejecting limitation, or 6 when the
        // shape is accepted.
        int firstFailure;
    } const cases[] = {
        {"a plain page", Q{{{50, 40}, {350, 40}, {350, 260}, {50, 260}}}, 6},
        {"corner exactly on the widened left bound", Q{{{-80, 0}, {350, 0}, {350, 260}, {-80, 260}}}, 6},
        {"corner just beyond it", Q{{{-80.001, 0}, {350, 0}, {350, 260}, {-80.001, 260}}}, 0},
        {"corner exactly on the widened bottom bound", Q{{{50, 40}, {350, 40}, {350, 359}, {50, 359}}}, 6},
        {"corner just beyond it", Q{{{50, 40}, {350, 40}, {350, 359.001}, {50, 359.001}}}, 0},
        {"anticlockwise square", Q{{{350, 40}, {50, 40}, {50, 260}, {350, 260}}}, 2},
        // The third corner rounds onto the line of the first two.
        {"three collinear rounded corners", Q{{{0, 0}, {100, 0}, {200, 0.4}, {0, 100}}}, 2},
        {"exactly 5 % of the area", Q{{{100, 100}, {200, 100}, {200, 160}, {100, 160}}}, 3},
        {"just above 5 %", Q{{{100, 100}, {200, 100}, {200, 160.5}, {100, 160.5}}}, 6},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ((CGeometryLimitations{GeometryOfSegments(QuadrangleSegments(c.corners)), rect}.FirstFailure(
                      FirstOfEachGeometry)),
                  c.firstFailure)
            << c.name;
    }
}

TEST(CropGeometryFeatures, SideLengthIsTheCandidateSegment)
{
    const CRect rect(0, 0, 400, 300);
    // The side must be longer than a tenth of its image dimension. For the left side that is 0.1 *
    // 300 = 30, so 30 itself is refused and 30.5 passes.
    for (const auto& [length, passes] : {std::pair{30.0, false}, std::pair{30.5, true}}) {
        CCropSideSegments s = QuadrangleSegments({{{50, 40}, {350, 40}, {350, 260}, {50, 260}}});
        // A short left segment on the side's line: the quadrangle is the same, the candidate shorter.
        s[0][0] = CFSegment(50, 200, 50, 200 - length);
        EXPECT_EQ((CGeometryLimitations{GeometryOfSegments(s), rect}.FirstFailure(FirstOfEachGeometry)), passes ? 6 : 4)
            << length;
    }
}

// A quadrangle whose top-left angle is `degrees` (top along the x axis, left leaving it downward),
// the other three angles between 70 and 125 degrees.
std::array<CFPoint, 4> QuadrangleWithTopLeftAngle(double degrees)
{
    // With y growing downward, a positive angle from the x axis turns clockwise on the screen, so
    // the left side points down into the page.
    const double r = degrees * M_PI / 180;
    // The length keeps the other corners inside the limits. At 125 degrees a left side of 300
    // would leave about 61.6 degrees at the bottom left, while 200 gives about 73.2. At 65 degrees
    // a side of 200 would leave about 61.1 degrees at the bottom right, while 300 gives about
    // 80.8.
    const double length = degrees < 90 ? 300 : 200;
    const CFPoint bottomLeft(100 + length * std::cos(r), 100 + length * std::sin(r));
    return {CFPoint(100, 100), CFPoint(400, 100), CFPoint(400, 400), bottomLeft};
}

TEST(CropGeometryFeatures, AngleLimits)
{
    const CRect rect(0, 0, 600, 600);
    // In degrees. The corners come from sines and cosines and can't hit 65 or 125 exactly, so the
    // accepted cases stay a hair inside the limits, where rounding can't flip the result.
    const double eps = 1e-9;
    struct CCase {
        double degrees;
        bool passes;
    } const cases[] = {{65 + eps, true}, {64.9, false}, {125 - eps, true}, {125.1, false}, {90, true}};
    for (const CCase& c : cases) {
        const CPtr<CCropEstimatorGeometryHelper> geometry =
            GeometryOfSegments(QuadrangleSegments(QuadrangleWithTopLeftAngle(c.degrees)));
        // Checks the measured angle first, so that a wrong verdict below points to the limitation
        // and not to the helper.
        EXPECT_NEAR(geometry->GetCornerAngle(0, 0, 0), c.degrees * M_PI / 180, 1e-12);
        for (int32_t k = 1; k < 4; ++k) {
            const double other = geometry->GetCornerAngle(k, 0, 0) * 180 / M_PI;
            // With the other three corners within the limits, the verdict depends on the top-left
            // angle alone.
            EXPECT_TRUE(other > 65 && other < 125) << c.degrees << " corner " << k << ": " << other;
        }
        // The limitation is called directly and not through FirstFailure, so no earlier check can
        // hide its answer.
        EXPECT_EQ(Image::CAngleLimitation(geometry).IsSatisfied(FirstOfEachGeometry), c.passes) << c.degrees;
    }
}

TEST(CropGeometryFeatures, CornersAtInfinity)
{
    // Left and top on one line: their corner is the direction (-b, a, 0).
    CCropSideSegments s = QuadrangleSegments({{{50, 40}, {350, 40}, {350, 260}, {50, 260}}});
    // Lies on y = 40, the same line as the top side, so the two lines have no single crossing
    // point.
    s[0][0] = CFSegment(10, 40, 30, 40);
    const CPtr<CCropEstimatorGeometryHelper> geometry = GeometryOfSegments(s);
    const Tolvar::Geometry::CHomogeneousPoint c = geometry->GetCorner(0, 0, 0);
    // Compared exactly: for these integer coordinates the direction products cancel without
    // rounding.
    EXPECT_EQ(c.w, 0);
    // The existence check answers false instead of raising, which makes it the one to ask before
    // the calls below.
    EXPECT_FALSE(Image::CQuadrangleExistence(geometry, CRect(0, 0, 400, 300)).IsSatisfied(FirstOfEachGeometry));
    // Finite corners can't be returned here, so asking for them is a programming error. The same
    // holds for the rounded corners and for a feature built on a corner.
    EXPECT_TRUE(RaisesInternalError([&] { geometry->GetCorners(FirstOfEachGeometry); }));
    EXPECT_TRUE(RaisesInternalError([&] { geometry->GetRoundedCorners(FirstOfEachGeometry); }));
    EXPECT_TRUE(RaisesInternalError([&] {
        Image::CCornerPositionFeature(geometry, CRect(0, 0, 400, 300), 0, true).Calculate(FirstOfEachGeometry);
    }));
    // Parallel left and top: w = 0 as well.
    s[0][0] = CFSegment(10, 60, 30, 60);
    EXPECT_EQ(GeometryOfSegments(s)->GetCorner(0, 0, 0).w, 0);
}

TEST(CropGeometryFeatures, TracedPartAndSideAngle)
{
    const std::array<CFPoint, 4> q{{{100, 100}, {500, 100}, {500, 400}, {100, 400}}};
    Image::CSidesHypotheses sides; // no border candidates
    for (int32_t k = 0; k < 4; ++k) {
        // The position of these curves plays no part in the results, because the geometry comes
        // from separate segments. They are there so that the default sides helper has a candidate
        // on each side.
        sides.Sides[static_cast<size_t>(k)].Add(Image::CreateTwoPointImageCurve({1, 1}, {2, 2}));
        // Without this the sides would count as border candidates and the traced ratio would be -1
        // whatever the segment.
        sides.Sides[static_cast<size_t>(k)][0]->SetDefault(false);
    }
    const CPtr<CCropEstimatorDefaultSidesHelper> defaults(new CCropEstimatorDefaultSidesHelper(sides));
    // The top runs from x = 100 to x = 500, so its length is 400. A segment is clipped to that
    // stretch before it is divided: 100 to 300 gives 200 / 400 = 0.5, 0 to 700 gives 1 and not
    // 1.75, and 600 to 700 shares nothing with the side and gives 0.
    struct CCase {
        const char* name;
        CFSegment top;
        double traced;
    } const cases[] = {
        {"corner to corner", {100, 100, 500, 100}, 1},
        {"beyond both corners", {0, 100, 700, 100}, 1},
        {"the left half", {100, 100, 300, 100}, 0.5},
        {"wholly beyond the end", {600, 100, 700, 100}, 0},
    };
    for (const CCase& c : cases) {
        CCropSideSegments s = QuadrangleSegments(q);
        // The replacement stays on y = 100, so the corners don't move and the ratio alone changes.
        s[1][0] = c.top;
        const CPtr<CCropEstimatorGeometryHelper> geometry = GeometryOfSegments(s);
        EXPECT_DOUBLE_EQ(Image::CCoveredPartRatioFeature(geometry, defaults, 1).Calculate(FirstOfEachGeometry),
                         c.traced)
            << c.name;
    }
    // Left and right exchanged: the top's corners project in reverse order.
    CCropSideSegments swapped = QuadrangleSegments(q);
    // The left line is now x = 500 and the right one x = 100, so the top would start at (500, 100)
    // and end at (100, 100). The ratio must come out as 0, not as a negative number.
    std::swap(swapped[0], swapped[2]);
    EXPECT_EQ(Image::CCoveredPartRatioFeature(GeometryOfSegments(swapped), defaults, 1).Calculate(FirstOfEachGeometry),
              0);

    CCropSideSegments s = QuadrangleSegments(q);
    // A vertical left and a horizontal top give the exact extremes of the sine, 1 and 0.
    s[0][0] = CFSegment(10, 500, 10, 20);
    s[1][0] = CFSegment(20, 10, 500, 10);
    const CPtr<CCropEstimatorGeometryHelper> geometry = GeometryOfSegments(s);
    EXPECT_EQ(Image::CSideAngleFeature(geometry, 0).Calculate(FirstOfEachGeometry), 1);
    EXPECT_EQ(Image::CSideAngleFeature(geometry, 1).Calculate(FirstOfEachGeometry), 0);
}

TEST(CropGeometryFeatures, Refusals)
{
    CCropSideSegments s = QuadrangleSegments({{{50, 40}, {350, 40}, {350, 260}, {50, 260}}});
    const CPtr<CCropEstimatorGeometryHelper> geometry = GeometryOfSegments(s);
    // Each side holds one candidate, so index 1 is already past the end. The next line tries the
    // other end of the range with -1.
    EXPECT_TRUE(RaisesInternalError([&] { geometry->GetCorner(0, 1, 0); }));
    EXPECT_TRUE(RaisesInternalError([&] { geometry->GetCorners(CSideIndexes{{0, 0, -1, 0}}); }));
    // A zero norm would be divided by later. It is refused in the constructor, so no Calculate
    // call is needed to see the error.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CSidePartFeature(geometry, 0, 0); }));
    // Convergence is defined for opposite sides, 0 with 2 or 1 with 3. Sides 0 and 1 are
    // neighbours.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CConvergenceAngleFeature(geometry, 0, 1); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CAngleFeature(geometry, 4); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CCornersMismatch(nullptr); }));
    // A segment whose ends coincide has no direction and so defines no line, and the helper
    // refuses it when it is built.
    s[2][0] = CFSegment(7, 7, 7, 7);
    EXPECT_TRUE(RaisesInternalError([&] { GeometryOfSegments(s); }));
    Image::CSidesHypotheses two;
    // Neither curve is marked as non-default, so side 0 has two border candidates, while the
    // helper can name one default index per side.
    two.Sides[0].Add(Image::CreateTwoPointImageCurve({0, 0}, {0, 9}));
    two.Sides[0].Add(Image::CreateTwoPointImageCurve({1, 0}, {1, 9}));
    EXPECT_TRUE(RaisesInternalError([&] { CCropEstimatorDefaultSidesHelper helper(two); }));
}

// The interior angle at b of the polygon a, b, c (clockwise on the screen), in radians.
double InteriorAngleAt(const CFPoint& a, const CFPoint& b, const CFPoint& c)
{
    // Both directions start at b. As y grows downward, atan2 values increase clockwise on the
    // screen.
    const double toA = std::atan2(a.y - b.y, a.x - b.x);
    const double toC = std::atan2(c.y - b.y, c.x - b.x);
    // Turning from the next corner to the previous one sweeps the inside of a clockwise polygon.
    // For b = (0, 0), c = (400, 0) and a = (0, 300) it is pi / 2 - 0, a right angle.
    double angle = toA - toC;
    // The difference lies between -2 pi and 2 pi, so one correction is enough to bring it into [0,
    // 2 pi). A reflex corner then shows as more than pi, which an arc cosine would hide.
    while (angle < 0) {
        angle += 2 * M_PI;
    }
    while (angle >= 2 * M_PI) {
        angle -= 2 * M_PI;
    }
    return angle;
}

TEST(CropGeometryFeatures, RandomQuadranglesAgainstCornerFormulas)
{
    // A fixed seed repeats the same sequence in each run, so a failing quadrangle can be found
    // again by the seed printed at the end.
    std::mt19937 random(7);
    // The first end lies at -0.3 to 0.4 of the side and the second, taken as 1 minus such a value,
    // at 0.6 to 1.3. The ends can't meet or swap, a candidate covers at least a fifth of its side,
    // and it may overshoot a corner.
    std::uniform_real_distribution<double> along(-0.3, 0.4);
    const int32_t w = 1200;
    const int32_t h = 900;
    const CRect rect(0, 0, w, h);
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const auto photo = TestSupport::MakePerspectiveCorners(w, h, seed, 0.12);
        std::array<CFPoint, 4> q;
        for (size_t k = 0; k < 4; ++k) {
            q[k] = CFPoint(photo[k].X, photo[k].Y);
        }
        // Each candidate a random stretch of its side's line, ends in random order.
        CCropSideSegments s;
        std::array<std::pair<double, double>, 4> stretches;
        for (int32_t k = 0; k < 4; ++k) {
            const CFPoint& a = q[static_cast<size_t>((k + 3) % 4)];
            const CFPoint& b = q[static_cast<size_t>(k)];
            const double t1 = along(random);
            const double t2 = 1 - along(random);
            // Kept in side order, from start to end, so that the expected traced part doesn't
            // depend on the order in which the segment's ends are stored.
            stretches[static_cast<size_t>(k)] = {t1, t2};
            const CFPoint p1(a.x + t1 * (b.x - a.x), a.y + t1 * (b.y - a.y));
            const CFPoint p2(a.x + t2 * (b.x - a.x), a.y + t2 * (b.y - a.y));
            // Either end may come first, so the helper has to orient the segment itself.
            s[static_cast<size_t>(k)].push_back(random() % 2 ? CFSegment(p1, p2) : CFSegment(p2, p1));
        }
        const CPtr<CCropEstimatorGeometryHelper> geometry = GeometryOfSegments(s);
        Image::CSidesHypotheses sides;
        for (int32_t k = 0; k < 4; ++k) {
            sides.Sides[static_cast<size_t>(k)].Add(Image::CreateTwoPointImageCurve({0, 0}, {5, 5}));
            sides.Sides[static_cast<size_t>(k)][0]->SetDefault(false);
        }
        const CPtr<CCropEstimatorDefaultSidesHelper> defaults(new CCropEstimatorDefaultSidesHelper(sides));
        const std::array<CFPoint, 4> corners = geometry->GetCorners(FirstOfEachGeometry);
        double area = 0;
        for (size_t k = 0; k < 4; ++k) {
            // The helper has to recover the corners by crossing lines known from partial
            // stretches, hence a tolerance wider than for the features.
            EXPECT_NEAR(corners[k].x, q[k].x, 1e-7);
            EXPECT_NEAR(corners[k].y, q[k].y, 1e-7);
            // Shoelace sum, twice the area and positive for a clockwise run with y downward. A 400
            // x 300 rectangle gives 240000, and the halving follows where the area is compared.
            area += q[k].x * q[(k + 1) % 4].y - q[(k + 1) % 4].x * q[k].y;
        }
        bool anglesInRange = true;
        bool lengthsInRange = true;
        for (int32_t k = 0; k < 4; ++k) {
            const auto K = static_cast<size_t>(k);
            const double angle = InteriorAngleAt(q[(K + 3) % 4], q[K], q[(K + 1) % 4]);
            EXPECT_NEAR(Image::CAngleFeature(geometry, k).Calculate(FirstOfEachGeometry), angle, 1e-9);
            anglesInRange = anglesInRange && angle >= 65 * M_PI / 180 && angle <= 125 * M_PI / 180;
            const CFPoint& a = q[(K + 3) % 4];
            const double norm = k % 2 == 0 ? h : w;
            const CFSegment& candidate = s[K][0];
            // Uses the random stretch and not the corner distance, with a strict comparison, as
            // the side length limitation does.
            lengthsInRange =
                lengthsInRange && std::hypot(candidate.x2 - candidate.x1, candidate.y2 - candidate.y1) > 0.1 * norm;
            EXPECT_NEAR(Image::CSidePartFeature(geometry, k, static_cast<int32_t>(norm)).Calculate(FirstOfEachGeometry),
                        std::hypot(q[K].x - a.x, q[K].y - a.y) / norm, 1e-9);
            const auto [t1, t2] = stretches[K];
            // The stretch is cut to the side's own range from 0 to 1. With t1 = -0.2 and t2 = 0.9
            // it is 0.9, with t1 = 0.3 and t2 = 1.2 it is 0.7.
            const double traced = std::max(std::min(t2, 1.0) - std::max(t1, 0.0), 0.0);
            EXPECT_NEAR(Image::CCoveredPartRatioFeature(geometry, defaults, k).Calculate(FirstOfEachGeometry), traced,
                        1e-9);
            EXPECT_NEAR(Image::CSideAngleFeature(geometry, k).Calculate(FirstOfEachGeometry),
                        std::fabs(std::sin(std::atan2(q[K].y - a.y, q[K].x - a.x))), 1e-12);
            EXPECT_NEAR(Image::CCornerPositionFeature(geometry, rect, k, true).Calculate(FirstOfEachGeometry),
                        q[K].x / w, 1e-9);
        }
        EXPECT_NEAR(Image::CAreaPartFeature(geometry, w * h).Calculate(FirstOfEachGeometry), area / 2 / (w * h), 1e-9);
        // Convergence: the angle from the left side's upward direction to the right side's upward one.
        const double leftUp = std::atan2(q[0].y - q[3].y, q[0].x - q[3].x);
        const double rightUp = std::atan2(q[1].y - q[2].y, q[1].x - q[2].x);
        // The remainder brings the difference of two atan2 values back to the range from -pi to
        // pi, as they may lie on different sides of the jump at pi.
        EXPECT_NEAR(Image::CConvergenceAngleFeature(geometry, 0, 2).Calculate(FirstOfEachGeometry),
                    std::remainder(rightUp - leftUp, 2 * M_PI), 1e-9);
        // Length is tested before angles, so a short candidate gives 4 even when an angle is out
        // of range too. Results 0 to 3 are never expected: these quadrangles must pass existence,
        // mismatch, convexity and area.
        EXPECT_EQ((CGeometryLimitations{geometry, rect}.FirstFailure(FirstOfEachGeometry)), !lengthsInRange ? 4
                                                                                            : anglesInRange ? 6
                                                                                                            : 5)
            << seed;
    }
}

} // namespace
