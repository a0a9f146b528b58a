// The stretch converter: corner-to-corner points, edge-scaled rectangles and regions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "convertertesting.h"

namespace {

using namespace ConverterTest;

// Checks the scaling between two sizes, which follows different rules for different inputs. Points
// map first pixel to first and last to last, by (T - 1) / (F - 1); rectangle edges map by T / F
// and are rounded; region edges map by T / F and are floored. Tables and hand-computed values
// cover points and rectangles, while regions are compared with a pixel-by-pixel model. The
// remaining tests cover clipping, refused sizes and how far an integer round trip may drift.
struct CIntCase {
    Vtrl::CSize source;
    Vtrl::CSize target;
    // True runs the case from target to source, so point is then in target coordinates and is
    // clamped to the target.
    bool back;
    bool clip;
    Vtrl::CPoint point;
    Vtrl::CPoint expected;
};

TEST(StretchConverter, IntegerPointsScaleCornerToCornerRoundingHalfAwayFromZero)
{
    const Vtrl::CSize s(100, 50);
    const Vtrl::CSize t(200, 100);
    const CIntCase cases[] = {
        {s, t, false, false, {99, 49}, {199, 99}},
        // 50 x 199 / 99 = 100.5 and 25 x 99 / 49 = 50.51.
        {s, t, false, false, {50, 25}, {101, 51}},
        {s, t, false, false, {0, 0}, {0, 0}},
        // 9999 / 199 = 50.25 and 2499 / 99 = 25.24.
        {s, t, true, false, {101, 51}, {50, 25}},
        // Clamped to (0, 7) before scaling.
        {s, t, false, true, {-5, 7}, {0, 14}},
        {s, t, false, true, {500, 500}, {199, 99}},
        // Negative values round away from zero too: -1 x 199 / 99 = -2.01.
        {s, t, false, false, {-1, -1}, {-2, -2}},
        // A source of width 1: every x becomes 0.
        {{1, 10}, {7, 10}, false, false, {5, 3}, {0, 3}},
    };
    // The last case has F - 1 = 0, so x cannot be computed by the ratio and must not cause a
    // division by zero; y still follows its own axis, 3 x 9 / 9 = 3.
    for (const CIntCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point << (c.back ? " back" : "") << (c.clip ? " clip" : ""));
        const TConverter stretch = Stretch(c.source, c.target);
        Vtrl::CPoint point = c.point;
        if (c.back) {
            stretch->ConvertPointBack(point, c.clip);
        } else {
            stretch->ConvertPoint(point, c.clip);
        }
        EXPECT_EQ(point, c.expected);
    }
}

TEST(StretchConverter, DoublePointsAreNotRounded)
{
    const TConverter stretch = Stretch(Vtrl::CSize(100, 50), Vtrl::CSize(200, 100));
    // Already inside the image, so the clamp leaves it alone and only the scaling shows.
    CFPoint point(0.5, 0.5);
    stretch->ConvertPoint(point, true);
    // Compared for exact equality, so the expected value multiplies before it divides; another
    // order could differ in the last bit.
    EXPECT_EQ(point, CFPoint(199.0 * 0.5 / 99.0, 99.0 * 0.5 / 49.0));
    const TConverter square = Stretch(Vtrl::CSize(100, 100), Vtrl::CSize(50, 50));
    CFPoint far(-3, 200);
    // For doubles a pixel spans half a unit to each side of its centre, so the clamp range reaches
    // from -0.5 to just below 99.5 and not from 0 to 99.
    square->ConvertPoint(far, true);
    // Clamped first to (-0.5, 99.49999999999999).
    EXPECT_EQ(far, CFPoint(49.0 * -0.5 / 99.0, 49.0 * (100 - 0.50000000000001) / 99.0));
}

TEST(StretchConverter, RectangleEdgesScaleByTheSizeRatio)
{
    const TConverter stretch = Stretch(Vtrl::CSize(100, 50), Vtrl::CSize(200, 100));
    // Edges use the size ratio 200 / 100 and not 199 / 99, so that adjacent rectangles still share
    // an edge and the whole image maps to the whole target.
    Vtrl::CRect rect(10, 10, 20, 20);
    stretch->ConvertRect(rect, false);
    EXPECT_EQ(rect, Vtrl::CRect(20, 20, 40, 40));
    Vtrl::CRect whole(0, 0, 100, 50);
    stretch->ConvertRect(whole, false);
    EXPECT_EQ(whole, Vtrl::CRect(0, 0, 200, 100));
    // 2 / 3 rounds to 1 and 4 / 3 to 1: an empty rectangle.
    const TConverter shrink = Stretch(Vtrl::CSize(3, 3), Vtrl::CSize(2, 2));
    Vtrl::CRect small(1, 1, 2, 2);
    shrink->ConvertRect(small, false);
    EXPECT_EQ(small, Vtrl::CRect(1, 1, 1, 1));
    // An empty rectangle is handed back untouched, not even scaled: 5 does not become 10.
    Vtrl::CRect empty(5, 5, 5, 9);
    stretch->ConvertRect(empty, false);
    EXPECT_EQ(empty, Vtrl::CRect(5, 5, 5, 9));
}

// Enlarging, the scaled edges rise strictly, so a region scales pixel by pixel: target column X
// belongs to source column x when floor(x T / F) <= X < floor((x + 1) T / F).
TEST(StretchConverter, EnlargedRegionMatchesTheDenseModel)
{
    std::mt19937 random(5);
    const Vtrl::CSize sizes[][2] = {{{30, 20}, {45, 50}}, {{17, 9}, {17, 31}}, {{8, 8}, {64, 13}}, {{10, 7}, {30, 14}}};
    for (const auto& pair : sizes) {
        const Vtrl::CSize from = pair[0];
        const Vtrl::CSize to = pair[1];
        const TConverter stretch = Stretch(from, to);
        // Integer division truncates toward zero, so negative values take the ceiling of their
        // magnitude instead. For v = -1, t = 45, f = 30 that is -((45 + 29) / 30) = -2, the floor
        // of -1.5, where plain division gives -1.
        const auto floorScale = [](int64_t v, int64_t t, int64_t f) {
            return v >= 0 ? v * t / f : -((-v * t + f - 1) / f);
        };
        for (int trial = 0; trial < 10; ++trial) {
            Vtrl::CPtr<IRegion> region = RandomRegion(random, 6, -4, 36);
            TPixels expected;
            for (const auto& [x, y] : PixelsOf(*region)) {
                // The next pixel's start is this one's end, so neighbours leave no gap and do not
                // overlap. From 30 to 45 columns, column 1 covers floor(1.5) = 1 up to 3, two
                // columns, while column 0 covers one.
                for (int64_t X = floorScale(x, to.cx, from.cx); X < floorScale(x + 1, to.cx, from.cx); ++X) {
                    for (int64_t Y = floorScale(y, to.cy, from.cy); Y < floorScale(y + 1, to.cy, from.cy); ++Y) {
                        expected.emplace(static_cast<int32_t>(X), static_cast<int32_t>(Y));
                    }
                }
            }
            // Converted as a copy, since the original is needed for the comparison after the way
            // back.
            Vtrl::CPtr<IRegion> converted = region->Duplicate();
            stretch->ConvertRegion(converted, false);
            EXPECT_EQ(PixelsOf(*converted), expected);
            // By whole factors every scaled edge divides exactly: back, the region is what it was.
            if (to.cx % from.cx == 0 && to.cy % from.cy == 0) {
                // Among the sizes above this is reached by 10 x 7 to 30 x 14, with factors 3 and
                // 2.
                stretch->ConvertRegionBack(converted, false);
                EXPECT_TRUE(converted->IsEqual(*region));
            }
        }
    }
}

TEST(StretchConverter, RegionClipsBeforeAndAfter)
{
    const TConverter stretch = Stretch(Vtrl::CSize(10, 10), Vtrl::CSize(20, 30));
    // Cut to the 10 x 10 source, the rectangles become (0, 0, 3, 3) and (8, 8, 10, 10); scaling by
    // 2 and 3 then gives the expected edges.
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(-5, -5, 3, 3), Vtrl::CRect(8, 8, 40, 40)});
    stretch->ConvertRegion(region, true);
    EXPECT_EQ(PixelsOf(*region), PixelsOf(*RegionOfRects({Vtrl::CRect(0, 0, 6, 9), Vtrl::CRect(16, 24, 20, 30)})));
}

TEST(StretchConverter, SizesBelowOneAreAnInternalError)
{
    // One bad dimension in either size is enough, be it zero or negative.
    EXPECT_TRUE(RaisesInternalError([] { Stretch(Vtrl::CSize(0, 5), Vtrl::CSize(5, 5)); }));
    EXPECT_TRUE(RaisesInternalError([] { Stretch(Vtrl::CSize(5, 5), Vtrl::CSize(5, -1)); }));
    // The factory's object converts nothing before it is loaded.
    const TConverter unloaded = Make<Image::CStretchCoordinatesConverter>();
    // Not empty, so the call cannot pass merely because an empty rectangle needs no scaling.
    Vtrl::CRect rect(0, 0, 5, 5);
    EXPECT_TRUE(RaisesInternalError([&] { unloaded->ConvertRect(rect, false); }));
}

TEST(StretchConverter, IntegerRoundTripIsExactWhenEnlargingAndWithinTheStepWhenShrinking)
{
    std::mt19937 random(11);
    const Vtrl::CSize sizes[][2] = {{{100, 50}, {200, 100}}, {{37, 91}, {38, 400}}, {{300, 200}, {31, 7}}};
    for (const auto& pair : sizes) {
        const TConverter stretch = Stretch(pair[0], pair[1]);
        // Source pixels per target pixel, corner to corner. The cast comes first to keep the
        // fraction, and each target side must exceed 1.
        const double stepX = static_cast<double>(pair[0].cx - 1) / (pair[1].cx - 1);
        const double stepY = static_cast<double>(pair[0].cy - 1) / (pair[1].cy - 1);
        for (int i = 0; i < 500; ++i) {
            const Vtrl::CPoint p(std::uniform_int_distribution<int>(0, pair[0].cx - 1)(random),
                                 std::uniform_int_distribution<int>(0, pair[0].cy - 1)(random));
            Vtrl::CPoint q = p;
            stretch->ConvertPoint(q, true);
            stretch->ConvertPointBack(q, true);
            // Rounding forward errs by at most half a target pixel, or step / 2 source pixels.
            // With a step up to 1 the second rounding removes that error; above 1 it adds up to
            // another half, within the 1 allowed. From 300 to 31 columns the step is 299 / 30 =
            // 9.97: x = 5 gives 0.502, rounded to 1, which returns as 10, off by 5 with 5.98
            // allowed.
            EXPECT_LE(std::abs(q.x - p.x), stepX <= 1 ? 0 : stepX / 2 + 1) << p;
            EXPECT_LE(std::abs(q.y - p.y), stepY <= 1 ? 0 : stepY / 2 + 1) << p;
        }
    }
}

} // namespace
