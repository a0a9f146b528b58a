// The projective converter: the homography and its inverse, rounding, singular matrices, points
// at infinity.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "convertertesting.h"

namespace {

using namespace ConverterTest;

// Row by row: entries 0 to 2 form the x numerator, 3 to 5 the y numerator and 6 to 8 the common
// denominator, here 1 everywhere.
const std::vector<double> IdentityMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(ProjectiveConverter, IdentityMatrixConvertsEverythingToItself)
{
    const TConverter projective = Projective(Vtrl::CSize(40, 30), Vtrl::CSize(40, 30), IdentityMatrix);
    std::mt19937 random(3);
    for (const bool back : {false, true}) {
        for (const Vtrl::CPoint& p : SamplePoints(random, 100, -50, 100)) {
            Vtrl::CPoint q = p;
            // The conditional operator serves only to call one of two methods; neither result is
            // used.
            back ? projective->ConvertPointBack(q, false) : projective->ConvertPoint(q, false);
            EXPECT_EQ(q, p);
        }
        for (const CFPoint& p : SampleFPoints(random, 100, -50, 100)) {
            CFPoint q = p;
            back ? projective->ConvertPointBack(q, false) : projective->ConvertPoint(q, false);
            // Exact equality is fair for doubles here, as multiplying by 1, adding 0 and dividing
            // by 1 lose nothing.
            EXPECT_EQ(q, p);
        }
        for (const Vtrl::CRect& r : SampleRects(random, 100, -50, 100)) {
            Vtrl::CRect q = r;
            back ? projective->ConvertRectBack(q, false) : projective->ConvertRect(q, false);
            EXPECT_EQ(q, r);
        }
        Vtrl::CPtr<IRegion> region = RandomRegion(random, 12, -10, 50);
        // Both handles share one object at this point. The conversion must put a new object into
        // converted, or region would change along with it.
        Vtrl::CPtr<IRegion> converted = region;
        back ? projective->ConvertRegionBack(converted, false) : projective->ConvertRegion(converted, false);
        // A new object, even without clipping; the old one is not changed.
        EXPECT_NE(converted.Get(), region.Get());
        EXPECT_TRUE(converted->IsEqual(*region));
        Vtrl::CPtr<IRegion> clipped = region->Duplicate();
        back ? projective->ConvertRegionBack(clipped, true) : projective->ConvertRegion(clipped, true);
        Vtrl::CPtr<IRegion> expected = region->Duplicate();
        // With the identity matrix the limits to source and target are the same 40 x 30 box, so
        // clipping amounts to one intersection.
        expected->IntersectRect(Vtrl::CRect(0, 0, 40, 30));
        EXPECT_TRUE(clipped->IsEqual(*expected));
    }
}

TEST(ProjectiveConverter, RoundsHalfAwayFromZero)
{
    const TConverter doubling = Projective(Vtrl::CSize(10, 10), Vtrl::CSize(20, 20), {2, 0, 0, 0, 2, 0, 0, 0, 1});
    Vtrl::CPoint point(3, 4);
    doubling->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(6, 8));
    doubling->ConvertPointBack(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(3, 4));
    Vtrl::CPoint half(5, 5);
    // The backward map halves: 5 / 2 = 2.5 rounds to 3, and below -2.5 rounds to -3 and -0.5 to
    // -1. Rounding half up would give -2 and 0.
    doubling->ConvertPointBack(half, false);
    EXPECT_EQ(half, Vtrl::CPoint(3, 3));
    Vtrl::CPoint negativeHalf(-5, -1);
    doubling->ConvertPointBack(negativeHalf, false);
    EXPECT_EQ(negativeHalf, Vtrl::CPoint(-3, -1));
}

TEST(ProjectiveConverter, RectangleIsTheBoxOfItsMappedCorners)
{
    // A perspective that narrows the image toward its bottom: the square maps to a trapezoid.
    const std::vector<double> m = {1, 0, 0, 0, 1, 0, 0, 0.05, 1};
    const TConverter projective = Projective(Vtrl::CSize(10, 10), Vtrl::CSize(10, 10), m);
    // Computes the forward map directly from the matrix, so that the expected box does not come
    // from the converter itself.
    const auto map = [&](double x, double y) {
        const double d = 1 / (m[6] * x + m[7] * y + m[8]);
        return CFPoint((m[0] * x + m[1] * y + m[2]) * d, (m[3] * x + m[4] * y + m[5]) * d);
    };
    const auto round = [](double v) { return static_cast<int32_t>(v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5)); };
    // The rectangle's edges are mapped as they stand, with right and bottom at 10 and not at the
    // last pixel 9.
    const CFPoint corners[4] = {map(0, 0), map(10, 0), map(10, 10), map(0, 10)};
    Vtrl::CRect expected(round(corners[0].x), round(corners[0].y), round(corners[0].x), round(corners[0].y));
    for (const CFPoint& c : corners) {
        expected.left = std::min(expected.left, round(c.x));
        expected.top = std::min(expected.top, round(c.y));
        expected.right = std::max(expected.right, round(c.x));
        expected.bottom = std::max(expected.bottom, round(c.y));
    }
    Vtrl::CRect rect(0, 0, 10, 10);
    projective->ConvertRect(rect, false);
    EXPECT_EQ(rect, expected);
    // By hand: at y = 10 the denominator is 1.5, so (10, 10) goes to (6.67, 6.67) and the bottom
    // rounds to 7, while (10, 0) stays and keeps the right edge at 10.
    EXPECT_EQ(rect, Vtrl::CRect(0, 0, 10, 7));
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(0, 0, 10, 10)});
    projective->ConvertRegion(region, false);
    EXPECT_EQ(region->GetBoundingRect(), expected);
}

TEST(ProjectiveConverter, SingularMatricesAreRefused)
{
    const auto make = [](std::vector<double> m) { Projective(Vtrl::CSize(10, 10), Vtrl::CSize(10, 10), m); };
    // Determinants 1e-17 and 1e-15.
    EXPECT_TRUE(RaisesInternalError([&] { make({1e-5, 0, 0, 0, 1e-5, 0, 0, 0, 1e-7}); }));
    // The limit for the determinant lies between these two values: 1e-15 is accepted while 1e-17
    // counts as singular.
    EXPECT_FALSE(RaisesInternalError([&] { make({1e-5, 0, 0, 0, 1e-5, 0, 0, 0, 1e-5}); }));
    // The second row is twice the first, so the determinant is zero though no entry looks extreme.
    EXPECT_TRUE(RaisesInternalError([&] { make({1, 2, 3, 2, 4, 6, 0, 0, 1}); }));
    // Entries that are not finite, and a matrix whose inverse overflows.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(RaisesInternalError([&] { make({inf, 0, 0, 0, 1, 0, 0, 0, 1}); }));
    EXPECT_TRUE(RaisesInternalError([&] { make({std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1}); }));
    // The determinant is 1e300 on paper, but the product 1e300 * 1e300 is already beyond the
    // double range of about 1.8e308.
    EXPECT_TRUE(RaisesInternalError([&] { make({1e300, 0, 0, 0, 1e300, 0, 0, 0, 1e-300}); }));
}

// The denominator m6 x + m7 y + m8 is zero on the line x = -1.
TEST(ProjectiveConverter, PointsAtInfinityConvertDeterministically)
{
    const TConverter projective = Projective(Vtrl::CSize(100, 100), Vtrl::CSize(100, 100), {1, 0, 0, 0, 1, 0, 1, 0, 1});
    const int32_t min = std::numeric_limits<int32_t>::min();
    const int32_t max = std::numeric_limits<int32_t>::max();
    struct CCase {
        Vtrl::CPoint point;
        Vtrl::CPoint expected;
    };
    // -1 / 0 is minus infinity, 5 / 0 plus infinity, 0 / 0 NaN (the lower bound).
    const CCase cases[] = {
        {{-1, 5}, {min, max}},
        {{-1, -5}, {min, min}},
        {{-1, 0}, {min, min}},
    };
    for (const CCase& c : cases) {
        // The second pass with the same input checks that the result depends on nothing left over
        // from the first.
        for (int repeat = 0; repeat < 2; ++repeat) {
            Vtrl::CPoint point = c.point;
            projective->ConvertPoint(point, false);
            EXPECT_EQ(point, c.expected) << c.point;
        }
    }
    // Without clipping a double point is not limited: x = -1 / 0 stays infinite and y = 0 / 0
    // stays NaN, for the caller to handle.
    CFPoint fpoint(-1, 0);
    projective->ConvertPoint(fpoint, false);
    EXPECT_TRUE(std::isinf(fpoint.x) && std::isnan(fpoint.y));
}

// The image of a rectangle that the line at infinity crosses is unbounded (in two pieces); the
// box of its corners alone would be a small rectangle between them.
TEST(ProjectiveConverter, RectangleAcrossTheLineAtInfinityCoversThePlane)
{
    const int32_t min = std::numeric_limits<int32_t>::min();
    const int32_t max = std::numeric_limits<int32_t>::max();
    // The denominator x - 50 vanishes on the column x = 50.
    const TConverter projective =
        Projective(Vtrl::CSize(100, 100), Vtrl::CSize(100, 100), {1, 0, 0, 0, 1, 0, 1, 0, -50});
    // At x = 47 the denominator is -3 and at 53 it is 3, so the corners land near x = -15.7 and
    // 17.7; their box would miss everything farther out.
    Vtrl::CRect across(47, -3, 53, 3);
    projective->ConvertRect(across, false);
    EXPECT_EQ(across, Vtrl::CRect(min, min, max, max));
    // The right edge lies exactly on x = 50, where the denominator is zero. Touching counts as
    // crossing, so after clipping the whole target remains.
    Vtrl::CRect touching(40, 0, 50, 10);
    projective->ConvertRect(touching, true);
    EXPECT_EQ(touching, Vtrl::CRect(0, 0, 100, 100));
    // Entirely on one side, the corners suffice: 60 / 10 = 6 and 70 / 20 = 3.5, which rounds to 4.
    // The larger x gives the smaller result, so the edges change places.
    Vtrl::CRect beside(60, 0, 70, 10);
    projective->ConvertRect(beside, false);
    EXPECT_EQ(beside, Vtrl::CRect(4, 0, 6, 1));
    // The first rectangle crosses the line and covers the target alone; the second cannot add
    // anything.
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(40, 0, 60, 10), Vtrl::CRect(0, 90, 5, 95)});
    projective->ConvertRegion(region, true);
    EXPECT_EQ(PixelsOf(*region), PixelsOf(*RegionOfRects({Vtrl::CRect(0, 0, 100, 100)})));
}

TEST(ProjectiveConverter, ClippedNonFinitePointsLandOnTheLowerBound)
{
    // The inverse maps onto the line at infinity where m6 x + m8 = 0 in target coordinates.
    const TConverter projective = Projective(Vtrl::CSize(50, 50), Vtrl::CSize(50, 50), {1, 0, 0, 0, 1, 0, 1, 0, 1});
    // NaN has to be replaced before the map is applied, otherwise the denominator x + 1 would
    // spread it into y as well.
    CFPoint nan(std::nan(""), 3);
    projective->ConvertPoint(nan, true);
    EXPECT_TRUE(std::isfinite(nan.x) && std::isfinite(nan.y));
    // Limited to the source: (-0.5, 3), mapped through d = 1 / 0.5 to (-1, 6), limited to the target.
    EXPECT_EQ(nan, CFPoint(-0.5, 6));
}

TEST(ProjectiveConverter, DoubleRoundTripsReturnTheStartingPoint)
{
    std::mt19937 random(23);
    std::uniform_real_distribution<double> small(-0.2, 0.2);
    // For samples up to 199 the two tilt terms add up to at most 0.398 in size, so the denominator
    // stays above 0.6 and no point comes near infinity.
    std::uniform_real_distribution<double> tilt(-0.001, 0.001);
    for (int trial = 0; trial < 20; ++trial) {
        // A braced list is evaluated from left to right, so the fixed seed yields the same
        // matrices each time.
        const std::vector<double> m = {1 + small(random), small(random),     10 * small(random),
                                       small(random),     1 + small(random), 10 * small(random),
                                       tilt(random),      tilt(random),      1};
        const TConverter projective = Projective(Vtrl::CSize(200, 300), Vtrl::CSize(220, 310), m);
        for (const CFPoint& p : SampleFPoints(random, 50, 0, 199)) {
            CFPoint q = p;
            projective->ConvertPoint(q, false);
            projective->ConvertPointBack(q, false);
            EXPECT_NEAR(q.x, p.x, 1e-9);
            EXPECT_NEAR(q.y, p.y, 1e-9);
        }
    }
}

TEST(ProjectiveConverter, NullRegionIsAnInternalError)
{
    const TConverter projective = Projective(Vtrl::CSize(10, 10), Vtrl::CSize(10, 10), IdentityMatrix);
    Vtrl::CPtr<IRegion> none;
    // The check for null does not depend on clipping.
    EXPECT_TRUE(RaisesInternalError([&] { projective->ConvertRegion(none, false); }));
}

} // namespace
