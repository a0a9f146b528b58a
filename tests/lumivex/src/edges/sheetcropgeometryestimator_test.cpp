// The geometry scores of a candidate sheet: the ramps, the whole-image rectangle, orientation and
// bounds, the angle ramps of the best-sheet setting, the aspect and sides-angle tests, and random
// quadrangles against a direct transcription in doubles.
#include "edges/sheetcropgeometryestimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "internalerror.h"

namespace {

using Image::CSheetCropGeometryEstimator;
using Image::CSheetCropGeometryRamps;
using Image::LinearRamp;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;

// With no ramps passed, the defaults of CSheetCropGeometryRamps apply, so a test overrides only
// the thresholds it is about. The aspect test has to be switched on separately through
// SetAspectTest.
CSheetCropGeometryEstimator GeometryFor(Vtrl::CSize size, const CSheetCropGeometryRamps& ramps = {})
{
    CSheetCropGeometryEstimator estimator;
    estimator.Configure(ramps, size);
    return estimator;
}

// The best-sheet generator's angle ramps: full from 65 to 120, zero at 45 and 145.
CSheetCropGeometryRamps BestSheetRamps()
{
    // The side and area thresholds keep their defaults. With these angles, 55 gives (55 - 45) /
    // (65 - 45) = 0.5 on the low ramp, and 150 gives (145 - 150) / (145 - 120) = -0.2 on the high
    // one.
    CSheetCropGeometryRamps ramps;
    ramps.LowAngleFull = 65;
    ramps.LowAngleZero = 45;
    ramps.HighAngleFull = 120;
    ramps.HighAngleZero = 145;
    return ramps;
}

TEST(SheetCropGeometry, LinearRampExamplesAndItsOneRefusal)
{
    // Which threshold is larger sets the direction: full above zero rises with v, full below zero
    // falls. The result is cut off at 1 but not at 0, so 0.05 on the ramp from 0.1 to 0.15 gives
    // (0.05 - 0.1) / 0.05 = -1. Callers rely on that sign to detect a refusal.
    struct {
        double full, zero, v, expected;
    } const cases[] = {
        {0.15, 0.1, 0.125, 0.5}, {65, 45, 55, 0.5},  {120, 145, 150, -0.2}, {0.15, 0.1, 0.15, 1},
        {0.15, 0.1, 7, 1},       {120, 145, 100, 1}, {0.15, 0.1, 0.1, 0},   {0.15, 0.1, 0.05, -1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(LinearRamp(c.full, c.zero, c.v), c.expected, 1e-12) << c.full << " " << c.zero << " " << c.v;
    }
    // Equal thresholds leave a zero-width slope to divide by, so they raise the error instead of
    // giving an infinite score.
    EXPECT_TRUE(RaisesInternalError([] { LinearRamp(1, 1, 0.5); }));
}

TEST(SheetCropGeometry, TheWholeImageRectangleScoresOne)
{
    CSheetCropGeometryEstimator g = GeometryFor({1000, 800});
    // Corners are passed as top left, top right, bottom left, bottom right, not in walking order.
    // They are the last pixels, so the ratios stay just under 1 and must still lie in the full
    // range of every ramp.
    EXPECT_DOUBLE_EQ(g.Estimate({0, 0}, {999, 0}, {0, 799}, {999, 799}), 1.0);
    const Image::CSheetGeometryInfo& info = g.GetInfo();
    // Left and right lengths are divided by the image height, 799 / 800, while top and bottom are
    // divided by the width, 999 / 1000.
    EXPECT_DOUBLE_EQ(info.LeftSideRatio, 0.99875);
    EXPECT_DOUBLE_EQ(info.RightSideRatio, 0.99875);
    EXPECT_DOUBLE_EQ(info.TopSideRatio, 0.999);
    EXPECT_DOUBLE_EQ(info.BottomSideRatio, 0.999);
    EXPECT_DOUBLE_EQ(info.AreaRatio, 999.0 * 799 / 800000);
    for (const double angle : {info.TopLeftAngle, info.TopRightAngle, info.BottomLeftAngle, info.BottomRightAngle}) {
        EXPECT_NEAR(angle, 90, 1e-12);
    }
    // The aspect test is off: its entry is never measured.
    EXPECT_EQ(info.AspectRatioEstimate, 0);
    // A test that is off scores 1, which leaves a product of scores unchanged.
    EXPECT_EQ(g.GetAspectScore(), 1);
    EXPECT_EQ(g.GetSidesAngleScore(), 1);
}

TEST(SheetCropGeometry, WrongOrientationAndNonConvexQuadranglesAreRefusedKeepingTheLastMeasurements)
{
    CSheetCropGeometryEstimator g = GeometryFor({1000, 800});
    g.Estimate({0, 0}, {999, 0}, {0, 799}, {999, 799});
    // This is a copy, not a reference, so the refused calls below cannot change what they are
    // compared with.
    const Image::CSheetGeometryInfo kept = g.GetInfo();
    struct {
        CPoint tl, tr, bl, br;
    } const refused[] = {
        {{999, 0}, {0, 0}, {0, 799}, {999, 799}},   // top corners swapped
        {{0, 0}, {999, 0}, {999, 799}, {0, 799}},   // bottom corners swapped: a bow tie
        {{0, 799}, {999, 799}, {0, 0}, {999, 0}},   // mirrored top to bottom: counter-clockwise
        {{0, 0}, {999, 0}, {0, 799}, {300, 300}},   // a reflex corner
        {{0, 0}, {500, 0}, {0, 799}, {1000, 0}},    // a corner on a side's line
        {{10, 10}, {10, 10}, {0, 799}, {999, 799}}, // two corners in one
    };
    // Each refusal must set the three scores to -1 yet leave the info of the last measured
    // quadrangle in place. A caller that reads GetInfo after a refusal therefore sees older data
    // and has to check the result first.
    for (const auto& q : refused) {
        EXPECT_EQ(g.Estimate(q.tl, q.tr, q.bl, q.br), -1);
        EXPECT_EQ(g.GetSidesScore(), -1);
        EXPECT_EQ(g.GetAreaScore(), -1);
        EXPECT_EQ(g.GetAnglesScore(), -1);
        EXPECT_EQ(g.GetInfo(), kept);
    }
    // The labels turned a quarter turn keep the clockwise order and pass.
    EXPECT_GT(g.Estimate({999, 0}, {999, 799}, {0, 0}, {0, 799}), 0);
}

TEST(SheetCropGeometry, TheBoundsReachHalfTheImageOutsideRightAndBottomExclusive)
{
    // The odd size pins down the rounding: 1001 gives a left bound of -(1001 / 2) = -500 and a
    // right bound of 3003 / 2 = 1501. Multiplying after the division would give 1500 instead.
    for (const Vtrl::CSize size : {Vtrl::CSize(1000, 800), Vtrl::CSize(1001, 801)}) {
        CSheetCropGeometryEstimator g = GeometryFor(size);
        const int32_t w = size.cx;
        const int32_t h = size.cy;
        EXPECT_EQ(g.GetBounds(), Vtrl::CRect(-(w / 2), -(h / 2), 3 * w / 2, 3 * h / 2));
        const CPoint tr(w - 1, 0);
        const CPoint bl(0, h - 1);
        const CPoint br(w - 1, h - 1);
        // The left and top bounds belong to the allowed area, the right and bottom ones do not.
        // For width 1000, x = -500 and x = 1499 pass while -501 and 1500 are refused.
        EXPECT_GT(g.Estimate({-(w / 2), 0}, tr, bl, br), 0);
        EXPECT_EQ(g.Estimate({-(w / 2) - 1, 0}, tr, bl, br), -1);
        EXPECT_GT(g.Estimate({0, 0}, {3 * w / 2 - 1, 0}, bl, br), 0);
        EXPECT_EQ(g.Estimate({0, 0}, {3 * w / 2, 0}, bl, br), -1);
        EXPECT_GT(g.Estimate({0, 0}, tr, {0, 3 * h / 2 - 1}, br), 0);
        EXPECT_EQ(g.Estimate({0, 0}, tr, {0, 3 * h / 2}, br), -1);
        EXPECT_EQ(g.Estimate({0, -(h / 2) - 1}, tr, bl, br), -1);
    }
    // Corners far outside never reach the products, however large.
    CSheetCropGeometryEstimator g = GeometryFor({1000, 800});
    // The differences between these corners are 2^32 - 1, and a product of two of them is near
    // 2^64, beyond a signed 64-bit integer. The bounds check must therefore come before the
    // orientation test.
    EXPECT_EQ(
        g.Estimate({INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MAX}), -1);
}

TEST(SheetCropGeometry, AreaProductsPassThirtyTwoBitsOnTheLargestImages)
{
    // Corners near the bounds of a 32512-pixel image: the shoelace products reach about 10^10.
    const int32_t s = 32512;
    CSheetCropGeometryEstimator g = GeometryFor({s, s});
    // The square runs from -16256 to 48767 on both axes, so its side is 65023 = 2 * 32512 - 1.
    // Even 48767 squared, about 2.38 * 10^9, is more than a signed 32-bit integer holds.
    g.Estimate({-(s / 2), -(s / 2)}, {3 * s / 2 - 1, -(s / 2)}, {-(s / 2), 3 * s / 2 - 1},
               {3 * s / 2 - 1, 3 * s / 2 - 1});
    const double side = 2.0 * s - 1;
    EXPECT_DOUBLE_EQ(g.GetInfo().AreaRatio, side * side / (static_cast<double>(s) * s));
    // The area ratio is nearly 4 and the side ratios nearly 2, but the ramps stop at 1, so an
    // oversized sheet gains nothing.
    EXPECT_DOUBLE_EQ(g.GetTotal(), 1.0);
}

TEST(SheetCropGeometry, TheBestSheetAngleRampsRefuseOneHundredFiftyAndHalveFiftyFive)
{
    CSheetCropGeometryEstimator g = GeometryFor({2000, 2000}, BestSheetRamps());
    // From the top left corner, one side runs along (1000, 0) and the other along (-866, 500),
    // which makes 150 degrees. Estimate reports a plain -1, while GetAnglesScore keeps the raw
    // ramp value of -0.2 that caused the refusal.
    EXPECT_EQ(g.Estimate({500, 500}, {1500, 500}, {-366, 1000}, {1500, 1500}), -1);
    EXPECT_NEAR(g.GetInfo().TopLeftAngle, 150, 1e-3);
    EXPECT_NEAR(g.GetAnglesScore(), -0.2, 1e-4);

    CSheetCropGeometryEstimator h = GeometryFor({1000, 1000}, BestSheetRamps());
    // The left side runs along (574, 819), whose slope is close to 55 degrees. Whole-pixel corners
    // cannot hit the angle exactly; an error of 0.05 degrees moves a ramp 20 degrees wide by
    // 0.0025, hence the tolerances below.
    const double total = h.Estimate({0, 0}, {1000, 0}, {574, 819}, {820, 770});
    EXPECT_NEAR(h.GetInfo().TopLeftAngle, 55, 0.05);
    // The other three corners lie inside the full range: the angles score is the low ramp at 55.
    EXPECT_NEAR(h.GetAnglesScore(), 0.5, 3e-3);
    EXPECT_DOUBLE_EQ(h.GetAnglesScore(), LinearRamp(65, 45, h.GetInfo().TopLeftAngle));
    // The left and right sides are far from parallel here, yet only three factors enter the total:
    // with default settings neither the aspect nor the sides-angle test takes part.
    EXPECT_DOUBLE_EQ(total, h.GetSidesScore() * h.GetAreaScore() * h.GetAnglesScore());
}

TEST(SheetCropGeometry, AspectTestAllowsTwiceTheToleranceOnlyUnderWeakPerspective)
{
    struct {
        int32_t width, height;
        double score;
    } const rectangles[] = {
        {1520, 1000, 1}, // 1.52: d = 0.02
        {730, 1000, 1},  // 0.73: d = 0.0633 from 1 / 1.5, a rectangle has no perspective
        {1000, 1000, 0}, // 1: d = 0.333
        {1600, 1000, 0}, // 1.6: d = 0.1
    };
    for (const auto& r : rectangles) {
        CSheetCropGeometryEstimator g = GeometryFor({r.width, r.height});
        // Mode 2 accepts the sheet in either orientation by taking the smaller distance to 1.5 or
        // to 1 / 1.5.
        g.SetAspectTest(true, 1.5, 2);
        g.Estimate({0, 0}, {r.width, 0}, {0, r.height}, {r.width, r.height});
        EXPECT_NEAR(g.GetInfo().AspectRatioEstimate, static_cast<double>(r.width) / r.height, 1e-12);
        EXPECT_EQ(g.GetPerspectiveStrength(), 0);
        EXPECT_EQ(g.GetAspectScore(), r.score) << r.width;
        // A zero aspect score must also keep the total from being positive, so a sheet of the
        // wrong shape cannot win on its other scores.
        EXPECT_EQ(g.GetTotal() > 0, r.score > 0);
    }
    // A trapezoid in strong perspective is held to the narrow tolerance.
    CSheetCropGeometryEstimator g = GeometryFor({1000, 1000});
    g.SetAspectTest(true, 1.5, 2);
    g.Estimate({300, 200}, {700, 260}, {100, 900}, {950, 780});
    // The expectation below uses only the narrow tolerance, which applies from a strength of 0.005
    // upwards. With a weaker shape it would no longer hold, so the test stops here.
    ASSERT_GE(g.GetPerspectiveStrength(), 0.005);
    const double r = g.GetInfo().AspectRatioEstimate;
    const double d = std::fmin(std::fabs(1.5 - r), std::fabs(r - 1 / 1.5));
    EXPECT_EQ(g.GetAspectScore(), d < 0.05 ? 1 : 0);
    // Both limits are exclusive. A distance of 0.0633 passes at strength 0.004 but not at 0.005,
    // and at strength 0 a distance of 0.0999 passes while 0.1 fails.
    struct {
        double distance, strength, score;
    } const rule[] = {{0.02, 0.5, 1}, {0.0633, 0.004, 1}, {0.0633, 0.005, 0},
                      {0.0999, 0, 1}, {0.1, 0, 0},        {0.05, 0, 1}};
    for (const auto& c : rule) {
        EXPECT_EQ(Image::AspectScore(c.distance, c.strength), c.score) << c.distance << " " << c.strength;
    }
    // Modes 0 and 1 compare with one side each; another mode passes everything.
    for (const auto& [mode, width, score] :
         {std::tuple{0, 1520, 0.0}, std::tuple{1, 1520, 1.0}, std::tuple{0, 667, 1.0}, std::tuple{1, 667, 0.0},
          std::tuple{7, 3000, 1.0}}) {
        CSheetCropGeometryEstimator m = GeometryFor({width, 1000});
        m.SetAspectTest(true, 1.5, mode);
        m.Estimate({0, 0}, {width, 0}, {0, 1000}, {width, 1000});
        EXPECT_EQ(m.GetAspectScore(), score) << mode << " " << width;
    }
}

TEST(SheetCropGeometry, SidesAngleRampsDownToTheMaximum)
{
    CSheetCropGeometryRamps ramps;
    // The score falls from 1 for parallel sides to 0 at this angle. Moving the bottom right corner
    // to x = 824 tilts the right side by atan(0.176), about 10 degrees, giving 0.5; x = 616 tilts
    // it by about 21 degrees, which is negative and refused.
    ramps.MaxSidesAngle = 20;
    CSheetCropGeometryEstimator g = GeometryFor({1000, 1000}, ramps);
    g.Estimate({0, 0}, {1000, 0}, {0, 1000}, {1000, 1000});
    EXPECT_EQ(g.GetSidesAngleScore(), 1);
    g.Estimate({0, 0}, {1000, 0}, {0, 1000}, {824, 1000});
    EXPECT_NEAR(g.GetSidesAngleScore(), 0.5, 2e-3);
    EXPECT_GT(g.GetTotal(), 0);
    EXPECT_EQ(g.Estimate({0, 0}, {1000, 0}, {0, 1000}, {616, 1000}), -1);
    EXPECT_LT(g.GetSidesAngleScore(), 0);
}

TEST(SheetCropGeometry, MisuseIsTheInternalError)
{
    CSheetCropGeometryEstimator unconfigured;
    EXPECT_TRUE(RaisesInternalError([&] { unconfigured.Estimate({0, 0}, {9, 0}, {0, 9}, {9, 9}); }));
    CSheetCropGeometryEstimator g = GeometryFor({100, 100});
    // Configuring is not enough: the total and the measurements can be read only after an
    // Estimate.
    EXPECT_TRUE(RaisesInternalError([&] { g.GetTotal(); }));
    EXPECT_TRUE(RaisesInternalError([&] { g.GetInfo(); }));
    // SetBounds replaces the rectangle that Configure derived from the size. An empty one is
    // reported as an error rather than as a refusal of every corner.
    g.SetBounds(Vtrl::CRect(0, 0, 0, 100));
    EXPECT_TRUE(RaisesInternalError([&] { g.Estimate({0, 0}, {9, 0}, {0, 9}, {9, 9}); }));
    // Configure accepts the empty size; the error is raised only when Estimate is called.
    CSheetCropGeometryEstimator empty = GeometryFor({0, 0});
    EXPECT_TRUE(RaisesInternalError([&] { empty.Estimate({0, 0}, {9, 0}, {0, 9}, {9, 9}); }));
}

// A direct transcription of the scores in doubles, for comparison.
double GeometryOracleRamp(double full, double zero, double v)
{
    if (full > zero) {
        return v >= full ? 1 : (v - zero) / (full - zero);
    }
    return v <= full ? 1 : (zero - v) / (zero - full);
}

double GeometryOracleAngle(CPoint v, CPoint p, CPoint q)
{
    const double ax = p.x - v.x, ay = p.y - v.y, bx = q.x - v.x, by = q.y - v.y;
    const double na = std::hypot(ax, ay), nb = std::hypot(bx, by);
    // A corner without a direction, and below a straight or folded one, gets the angle 0. On a low
    // ramp from 45 to 65 that is (0 - 45) / 20 = -2.25, so the quadrangle is refused.
    if (na == 0 || nb == 0) {
        return 0;
    }
    const double c = (ax * bx + ay * by) / (na * nb);
    return c > -1 && c < 1 ? std::acos(c) * 180 / M_PI : 0;
}

// The checks run in the order bounds, orientation, sides, area, angles, and the first failure
// returns -1. Neither the aspect nor the sides-angle score is modelled, so this matches Estimate
// only while both are neutral.
double GeometryOracleTotal(Vtrl::CSize size, const CSheetCropGeometryRamps& r, CPoint tl, CPoint tr, CPoint bl,
                           CPoint br)
{
    const Vtrl::CRect b(-(size.cx / 2), -(size.cy / 2), 3 * size.cx / 2, 3 * size.cy / 2);
    for (const CPoint p : {tl, tr, bl, br}) {
        if (p.x < b.left || p.x >= b.right || p.y < b.top || p.y >= b.bottom) {
            return -1;
        }
    }
    // With y pointing down, a positive result means a clockwise turn: (0, 0), (10, 0), (10, 10)
    // gives 10 * 10 - 0 * 10 = 100. Coordinates become doubles before the subtraction.
    const auto cross = [](CPoint o, CPoint u, CPoint v) {
        return (double(u.x) - o.x) * (double(v.y) - o.y) - (double(u.y) - o.y) * (double(v.x) - o.x);
    };
    // Each triple leaves out one corner, and all four are needed. With corners (0, 0), (999, 0),
    // (0, 799) and a reflex (300, 300), the first three are positive and only the last, -258801,
    // exposes the shape. Strict comparison also refuses three corners on a line.
    if (!(cross(tl, tr, br) > 0 && cross(tl, br, bl) > 0 && cross(bl, tl, tr) > 0 && cross(bl, tr, br) > 0)) {
        return -1;
    }
    const auto len = [](CPoint u, CPoint v) { return std::hypot(double(u.x) - v.x, double(u.y) - v.y); };
    double product = 1;
    for (const double ratio :
         {len(tl, bl) / size.cy, len(tr, br) / size.cy, len(tl, tr) / size.cx, len(bl, br) / size.cx}) {
        product *= GeometryOracleRamp(r.SideFull, r.SideZero, ratio);
        // Every ramp is tested by itself, since two negative factors would multiply to a positive
        // product.
        if (!(GeometryOracleRamp(r.SideFull, r.SideZero, ratio) > 0)) {
            return -1;
        }
    }
    // The shoelace sum needs the corners in walking order. In parameter order the outline crosses
    // itself, and a 10 x 10 square would sum to 0 instead of 200, twice its area.
    const CPoint path[] = {tl, tr, br, bl};
    double twice = 0;
    for (int i = 0; i < 4; ++i) {
        twice += double(path[i].x) * path[(i + 1) % 4].y - double(path[(i + 1) % 4].x) * path[i].y;
    }
    const double area = GeometryOracleRamp(r.AreaFull, r.AreaZero, std::fabs(twice) / 2 / size.cx / size.cy);
    if (!(area > 0)) {
        return -1;
    }
    product *= area;
    // The first argument is the corner and the other two are its neighbours along the outline,
    // never the opposite corner.
    for (const double a : {GeometryOracleAngle(tl, tr, bl), GeometryOracleAngle(tr, tl, br),
                           GeometryOracleAngle(bl, tl, br), GeometryOracleAngle(br, tr, bl)}) {
        const double low = GeometryOracleRamp(r.LowAngleFull, r.LowAngleZero, a);
        const double high = GeometryOracleRamp(r.HighAngleFull, r.HighAngleZero, a);
        if (!(low > 0) || !(high > 0)) {
            return -1;
        }
        product *= low * high;
    }
    return product;
}

TEST(SheetCropGeometry, RandomQuadranglesAgreeWithADirectTranscription)
{
    // The fixed seed repeats the same quadrangles on every run.
    std::mt19937 random(91);
    const Vtrl::CSize size(640, 480);
    CSheetCropGeometryRamps ramps;
    // A wide side ramp makes partial scores common, so factors are compared and not just ones and
    // refusals. A 96-pixel left side is 0.2 of the height and scores 0.5.
    ramps.SideFull = 0.3;
    ramps.SideZero = 0.1;
    CSheetCropGeometryEstimator g = GeometryFor(size, ramps);
    // Offsets of up to 260 keep the corners inside the bounds, for example x from -200 to 840
    // against -320 to 960. Refusals here therefore come from the shape, the sides, the area or the
    // angles.
    std::uniform_int_distribution<int32_t> jitter(-260, 260);
    // Agreement on -1 alone would prove little, so the limits at the end require between 10% and
    // 90% of the 4000 quadrangles to be accepted.
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        const CPoint tl(60 + jitter(random), 40 + jitter(random));
        const CPoint tr(580 + jitter(random), 40 + jitter(random));
        const CPoint bl(60 + jitter(random), 440 + jitter(random));
        const CPoint br(580 + jitter(random), 440 + jitter(random));
        const double expected = GeometryOracleTotal(size, ramps, tl, tr, bl, br);
        const double total = g.Estimate(tl, tr, bl, br);
        ASSERT_NEAR(total, expected, 1e-9) << tl.x << "," << tl.y << " " << tr.x << "," << tr.y << " " << bl.x << ","
                                           << bl.y << " " << br.x << "," << br.y;
        accepted += total > 0;
    }
    // Both outcomes are well represented.
    EXPECT_GT(accepted, 400);
    EXPECT_LT(accepted, 3600);
}

} // namespace
