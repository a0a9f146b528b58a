// The rotate converter: the angle reduction, quarter turns as exact permutations, Q15 points and
// rectangles, region rotation against a dense model, double points, clipping and archives.
//
// The dense model of a region rotation computes everything from scratch with the fixed-point
// formulas: the Q15 cosine and sine, the offsets, the target box, the bilinear sample of every
// pixel of the target box, and the thin pixels counted pixel by pixel.
#include "transforms/converters/rotateconverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "Vtrl/module.h"
#include "convertertesting.h"
#include "streamfile.h"
#include "transforms/converters/rotationangle.h"

namespace {

using namespace ConverterTest;
using Image::CRotateCoordinatesConverter;
using Vtrl::CPoint;
using Vtrl::CRect;
using Vtrl::CSize;
using Vtrl::rational;

// Builds a converter behind the common interface. The angle is an exact fraction in degrees, and
// the constructor raises when the sizes do not fit it.
TConverter Rotate(CSize source, CSize target, rational angle)
{
    return Make<CRotateCoordinatesConverter>(source, target, angle);
}

// The result size of a rotation, as the rotated images have it: the rounded extent of the
// rotated pixel centres plus one.
CSize RotatedSize(CSize size, double degrees)
{
    // Degrees to radians, with the factor pi / 180 written out.
    const double t = degrees * 0.017453292519943295;
    // Scales to Q15 with halves rounded away from zero, so that an angle and its negative give
    // values of equal size.
    const auto q15 = [](double z) { return static_cast<int64_t>(z > 0 ? std::trunc(z + 0.5) : std::trunc(z - 0.5)); };
    const int64_t c = q15(std::cos(t) * 32768.0);
    const int64_t s = q15(std::sin(t) * 32768.0);
    // The extent runs between pixel centres, hence size minus one. For 100 x 50 at 30 degrees the
    // cosine is 28378 and the sine 16384, so a is 28378 * 99 + 16384 * 49 = 3612238.
    const int64_t a = std::llabs(c * (size.cx - 1)) + std::llabs(s * (size.cy - 1));
    const int64_t b = std::llabs(c * (size.cy - 1)) + std::llabs(s * (size.cx - 1));
    // Adding 16384, half of 32768, before the shift rounds to the nearest pixel: 3612238 gives
    // 110, and one more makes a width of 111. The height comes to 93 in the same way.
    return CSize(static_cast<int32_t>(((a + 16384) >> 15) + 1), static_cast<int32_t>(((b + 16384) >> 15) + 1));
}

// --- The angle ------------------------------------------------------------------------------------

TEST(RotationAngle, ReducesExactlyIntoZeroTo360)
{
    struct CCase {
        rational angle;
        rational reduced;
    };
    // The reduction is the numerator modulo 360 times the denominator: -1/2 becomes 720/2 - 1/2 =
    // 719/2. A value already below 360, such as 181/2, stays as it is.
    const CCase cases[] = {
        {rational(-90), rational(270)},
        {rational(450), rational(90)},
        {rational(720), rational(0)},
        {rational(-360), rational(0)},
        {rational(360), rational(0)},
        {rational(-1, 2), rational(719, 2)},
        {rational(181, 2), rational(181, 2)},
        {rational(180, 2), rational(90)},
        {rational(1, 10000000), rational(1, 10000000)},
        {rational(INT32_MIN), rational(232)},
        {rational(INT32_MAX), rational(127)},
        // 360 d leaves 32 bits for these denominators, the reduced angles do not.
        {rational(-2147483647, 10000000), rational(1452516353, 10000000)},
        {rational(2147483647, 6000000), rational(2147483647, 6000000)},
        {rational(-2147483647, 6000000), rational(12516353, 6000000)},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle.Numerator() << "/" << c.angle.Denominator());
        EXPECT_EQ(Image::RotationAngle::Normalize(c.angle), c.reduced);
    }
    // -1/10^7 reduces to 3599999999/10^7.
    EXPECT_TRUE(RaisesInternalError([] { Image::RotationAngle::Normalize(rational(-1, 10000000)); }));
    // The numerator 3599999999 is above INT32_MAX, so the reduced angle cannot be held in 32 bits,
    // and the constructor passes the error on.
    EXPECT_TRUE(
        RaisesInternalError([] { CRotateCoordinatesConverter(CSize(10, 10), CSize(10, 10), rational(-1, 10000000)); }));
}

TEST(RotationAngle, QuartersCompareExactlyAndTheBackwardAngleIsExact)
{
    using Image::RotationAngle::TQuarter;
    EXPECT_EQ(Image::RotationAngle::QuarterOf(rational(0)), TQuarter::Zero);
    EXPECT_EQ(Image::RotationAngle::QuarterOf(rational(90)), TQuarter::Ninety);
    EXPECT_EQ(Image::RotationAngle::QuarterOf(rational(180)), TQuarter::OneEighty);
    EXPECT_EQ(Image::RotationAngle::QuarterOf(rational(270)), TQuarter::TwoSeventy);
    // 179.999999 degrees is not taken for a half turn; quarter turns are recognised by exact
    // comparison and not by a tolerance.
    EXPECT_EQ(Image::RotationAngle::QuarterOf(rational(179999999, 1000000)), TQuarter::None);
    // The complement is 360 minus the angle, held in integers wider than 32 bits. Small angles
    // whose backward angle does not fit a 32-bit fraction can thus still be constructed.
    const auto back = Image::RotationAngle::Complement(rational(1, 10000000));
    EXPECT_EQ(back.numerator, 3599999999);
    EXPECT_EQ(back.denominator, 10000000);
    // Q15 of tiny angles: 1/1000 degree gives a sine of 1, 1/100000 one of 0.
    EXPECT_EQ(Image::RotationAngle::CosineSineQ15(rational(1, 1000)).sine, 1);
    // The cosine reaches the full 32768, one more than a signed 16-bit integer can hold.
    EXPECT_EQ(Image::RotationAngle::CosineSineQ15(rational(1, 1000)).cosine, 32768);
    // The sine of 1/100000 degree scales to about 0.006 and rounds to 0, while 1/1000 degree
    // scales to about 0.57 and rounds to 1.
    EXPECT_EQ(Image::RotationAngle::CosineSineQ15(rational(1, 100000)).sine, 0);
    // A negative angle is accepted here without being reduced first: the sine of -30 degrees is
    // -0.5, or -16384.
    EXPECT_EQ(Image::RotationAngle::CosineSineQ15(rational(-30)).sine, -16384);
    EXPECT_EQ(Image::RotationAngle::CosineSineQ15(rational(60)).cosine, 16384);
}

// --- Construction and quarter turns ----------------------------------------------------------------

TEST(RotateConverter, SizesMustFitTheReducedAngle)
{
    // A quarter turn by 90 or 270 degrees needs exchanged sizes, and 0 or 180 needs equal ones.
    // The check uses the reduced angle, so -90 is judged as 270.
    EXPECT_TRUE(RaisesInternalError([] { Rotate({100, 50}, {100, 50}, rational(90)); }));
    EXPECT_TRUE(RaisesInternalError([] { Rotate({100, 50}, {50, 100}, rational(180)); }));
    EXPECT_TRUE(RaisesInternalError([] { Rotate({100, 50}, {50, 100}, rational(0)); }));
    EXPECT_TRUE(RaisesInternalError([] { Rotate({100, 50}, {100, 50}, rational(-90)); }));
    // -270 reduces to 90, which makes the exchanged sizes right, and the converter reports the
    // reduced angle.
    const TConverter minus270 = Rotate({100, 50}, {50, 100}, rational(-270));
    EXPECT_EQ(dynamic_cast<CRotateCoordinatesConverter&>(*minus270).GetAngle(), rational(90));
    // Other angles take any sizes.
    EXPECT_NO_THROW(Rotate({100, 50}, {3, 7}, rational(30)));
    EXPECT_NO_THROW(Rotate({100, 50}, {100, 50}, rational(720)));
    EXPECT_NO_THROW(Rotate({100, 50}, {50, 100}, rational(450)));
    EXPECT_TRUE(CRotateCoordinatesConverter::IsConsistent({0, 0}, {0, 0}, rational(0)));
    // IsConsistent expects an angle that is already reduced: 360 and -1/2 are refused although
    // these equal sizes would suit angle 0. The constructor reduces first, which is why 720 passes
    // above.
    EXPECT_FALSE(CRotateCoordinatesConverter::IsConsistent({5, 5}, {5, 5}, rational(360)));
    EXPECT_FALSE(CRotateCoordinatesConverter::IsConsistent({5, 5}, {5, 5}, rational(-1, 2)));
}

TEST(RotateConverter, TheStatedQuarterTurnExamples)
{
    const TConverter turn = Rotate({100, 50}, {50, 100}, rational(90));
    CPoint point(0, 0);
    turn->ConvertPoint(point, false);
    // The turn is x' = 49 - y and y' = x: the top left pixel goes to the top right corner of the
    // 50 x 100 target.
    EXPECT_EQ(point, CPoint(49, 0));
    turn->ConvertPointBack(point, false);
    EXPECT_EQ(point, CPoint(0, 0));
    CRect rect(10, 5, 20, 15);
    turn->ConvertRect(rect, false);
    // The x edges come from the y edges: 50 - 15 = 35 and 50 - 5 = 45. The y edges are the old x
    // edges, 10 and 20.
    EXPECT_EQ(rect, CRect(35, 10, 45, 20));
    turn->ConvertRectBack(rect, false);
    EXPECT_EQ(rect, CRect(10, 5, 20, 15));
}

// The pixel maps of the quarter turns of a w x h source: where source pixel (x, y) goes.
CPoint QuarterMap(int quarter, CPoint p, CSize source)
{
    // Source gives the size before the turn. Mapping back from 90 degrees is the 270 case with the
    // target as source: (49, 0) in 50 x 100 gives (0, 0).
    switch (quarter) {
    case 90:
        return CPoint(source.cy - 1 - p.y, p.x);
    case 180:
        return CPoint(source.cx - 1 - p.x, source.cy - 1 - p.y);
    case 270:
        return CPoint(p.y, source.cx - 1 - p.x);
    default:
        return p;
    }
}

TEST(RotateConverter, QuarterTurnsArePermutationsOfPointsRectanglesAndRegions)
{
    std::mt19937 random(17);
    // The sides differ, so that confusing width and height would show up in the results.
    const CSize source(23, 14);
    for (const int quarter : {0, 90, 180, 270}) {
        SCOPED_TRACE(quarter);
        const CSize target = quarter % 180 == 0 ? source : CSize(source.cy, source.cx);
        // Adding two full turns sends the angle through the reduction too: 90 is passed in as 810.
        const TConverter converter = Rotate(source, target, rational(quarter + 720));
        // Every pixel, both ways.
        for (int32_t y = 0; y < source.cy; ++y) {
            for (int32_t x = 0; x < source.cx; ++x) {
                CPoint p(x, y);
                // Clipping is on but must have no effect, as a quarter turn maps each source pixel
                // to a pixel of the target.
                converter->ConvertPoint(p, true);
                EXPECT_EQ(p, QuarterMap(quarter, CPoint(x, y), source));
                converter->ConvertPointBack(p, true);
                EXPECT_EQ(p, CPoint(x, y));
            }
        }
        // Rectangles and regions: the image of their pixels.
        for (int i = 0; i < 40; ++i) {
            // The coordinates go beyond the 23 x 14 image on both sides; without clipping the same
            // formulas hold there.
            const Vtrl::CPtr<IRegion> region = RandomRegion(random, 6, -4, 30);
            TPixels expected;
            for (const auto& [x, y] : PixelsOf(*region)) {
                const CPoint q = QuarterMap(quarter, CPoint(x, y), source);
                expected.emplace(q.x, q.y);
            }
            Vtrl::CPtr<IRegion> turned = region->Duplicate();
            converter->ConvertRegion(turned, false);
            EXPECT_EQ(PixelsOf(*turned), expected);
            // The comparison of pixels cannot tell how the rectangles are split and ordered, so
            // the form of the region is checked on its own.
            EXPECT_TRUE(IsCanonical(*turned));
            converter->ConvertRegionBack(turned, false);
            // No resampling takes place in a quarter turn, so mapping back restores the region
            // exactly, unlike at other angles.
            EXPECT_TRUE(turned->IsEqual(*region));

            const CRect box = region->GetBoundingRect();
            CRect rect = box;
            converter->ConvertRect(rect, false);
            // A quarter turn keeps edges parallel to the axes, so the turned box must equal the
            // box of the turned pixels.
            EXPECT_EQ(rect, RegionOfPixels(expected)->GetBoundingRect());
        }
    }
}

TEST(RotateConverter, AtAngleZeroValuesAreOnlyLimited)
{
    // 360 reduces to 0, so this is the angle zero case reached through the reduction.
    const TConverter converter = Rotate({30, 20}, {30, 20}, rational(360));
    CPoint point(-5, 100);
    converter->ConvertPoint(point, true);
    EXPECT_EQ(point, CPoint(0, 19));
    point = CPoint(-5, 100);
    converter->ConvertPointBack(point, false);
    EXPECT_EQ(point, CPoint(-5, 100));
    CRect rect(-3, 4, 50, 9);
    converter->ConvertRect(rect, true);
    EXPECT_EQ(rect, CRect(0, 4, 30, 9));
    Vtrl::CPtr<IRegion> region = RegionOfRects({{-3, -3, 5, 5}, {25, 15, 40, 40}});
    converter->ConvertRegionBack(region, true);
    EXPECT_EQ(PixelsOf(*region), PixelsOf(*RegionOfRects({{0, 0, 5, 5}, {25, 15, 30, 20}})));
    CFPoint fpoint(3.25, -0.75);
    converter->ConvertPoint(fpoint, true);
    // Only y lies outside, and it goes from -0.75 to -0.5; x comes back bit for bit.
    EXPECT_EQ(fpoint, CFPoint(3.25, -0.5));
    fpoint = CFPoint(3.25, 7.5);
    converter->ConvertPointBack(fpoint, false);
    // The backward double conversion is granted a small rounding error even at angle zero.
    EXPECT_NEAR(fpoint.x, 3.25, 1e-12);
    EXPECT_NEAR(fpoint.y, 7.5, 1e-12);
}

TEST(RotateConverter, EmptyRectanglesAndRegionsStayAsTheyAreEvenWhenClipped)
{
    for (const int angle : {0, 90, 180, 30}) {
        SCOPED_TRACE(angle);
        const CSize source(40, 30);
        // Each angle needs a target that its constructor accepts: exchanged for 90, equal for 0
        // and 180, and the turned extent for 30.
        const CSize target = angle == 90 ? CSize(30, 40) : angle == 30 ? RotatedSize(source, 30) : source;
        const TConverter converter = Rotate(source, target, rational(angle));
        // One rectangle of zero width and two with right below left. They lie in part outside the
        // image and must keep their edges even so.
        for (const CRect empty : {CRect(500, 600, 500, 700), CRect(10, 10, 5, 20), CRect(-90, -90, -95, -80)}) {
            CRect rect = empty;
            converter->ConvertRect(rect, true);
            EXPECT_EQ(rect, empty);
            converter->ConvertRectBack(rect, true);
            EXPECT_EQ(rect, empty);
        }
        Vtrl::CPtr<IRegion> region = NewRegion();
        converter->ConvertRegion(region, true);
        EXPECT_TRUE(region->IsEmpty());
        converter->ConvertRegionBack(region, false);
        EXPECT_TRUE(region->IsEmpty());
        // A region wholly outside the source is empty once limited.
        region = RegionOfRects({{100, 100, 120, 130}});
        converter->ConvertRegion(region, true);
        EXPECT_TRUE(region->IsEmpty());
        Vtrl::CPtr<IRegion> none;
        // Null raises at each of these angles, zero included, and without clipping too, where the
        // identical converter accepts it.
        EXPECT_TRUE(RaisesInternalError([&] { converter->ConvertRegion(none, false); }));
        EXPECT_TRUE(RaisesInternalError([&] { converter->ConvertRegionBack(none, true); }));
    }
}

// --- Q15 points and rectangles ----------------------------------------------------------------------

// The fixed-point rotation from (from) to (to) at `degrees`, computed from its definition.
struct CModel {
    // Cosine and sine in Q15, where 32768 stands for 1. All fields are 64 bits wide, as a
    // coordinate times 32768 leaves 32 bits quickly.
    int64_t c;
    int64_t s;
    // Offsets added after the forward rotation, also in Q15.
    int64_t fx;
    int64_t fy;
    // Offsets for the way back, where the rotation is applied with the sine negated.
    int64_t bx;
    int64_t by;

    // The sizes decide the offsets and the angle decides c and s. To model the backward direction,
    // callers exchange the sizes and pass 360 minus the angle.
    CModel(CSize from, CSize to, double degrees)
    {
        const double t = degrees * 0.017453292519943295;
        const auto q15 = [](double z) {
            return static_cast<int64_t>(z > 0 ? std::trunc(z + 0.5) : std::trunc(z - 0.5));
        };
        c = q15(std::cos(t) * 32768.0);
        s = q15(std::sin(t) * 32768.0);
        const int64_t wf = from.cx, hf = from.cy, wt = to.cx, ht = to.cy;
        // Chosen so that the centre of the one image goes to the centre of the other. For 100 x 50
        // to 50 x 100 at 90 degrees, c is 0 and s is 32768, so fx is 49 * 32768 and pixel (0, 0)
        // lands at x = 49. The division truncates toward zero, which matters for odd negative
        // sums.
        fx = (wt * 32768 + s * (hf - 1) - c * (wf - 1) - 32768) / 2;
        fy = (ht * 32768 - s * (wf - 1) - c * (hf - 1) - 32768) / 2;
        // The same rule solved for the way back: x = c x' + s y' + bx, with the two centres
        // exchanged.
        bx = (wf * 32768 - s * (ht - 1) - c * (wt - 1) - 32768) / 2;
        by = (hf * 32768 + s * (wt - 1) - c * (ht - 1) - 32768) / 2;
    }

    // Rounds Q15 to whole pixels, halves away from zero. The negative side is handled on its own:
    // -16384 gives -1, where adding 16384 and shifting would give 0.
    static int64_t Round(int64_t v) { return v >= 0 ? (v + 16384) >> 15 : -((16384 - v) >> 15); }
    // Where the centre of from-pixel (x, y) goes, rounded.
    CPoint Point(int64_t x, int64_t y) const
    {
        // Rounding comes last, after the full sum in 64 bits; rounding single terms would shift
        // some pixels by one.
        return CPoint(static_cast<int32_t>(Round(c * x - s * y + fx)), static_cast<int32_t>(Round(s * x + c * y + fy)));
    }
    // The Q15 position of the lattice point (x, y), the pixel corner (x - 0.5, y - 0.5).
    std::pair<int64_t, int64_t> Corner(int64_t x, int64_t y) const
    {
        // The corner lies half a pixel before the centre on both axes, so half of c and of s is
        // taken off in Q15. Each half is truncated separately, and combining them could differ by
        // one unit: 2/2 - 1/2 is 1 while (2 - 1)/2 is 0.
        return {fx + s / 2 - c / 2 + c * x - s * y, fy - c / 2 - s / 2 + s * x + c * y};
    }
    // The to-pixels whose centres lie in the bounding box of the rectangle's mapped corners (or,
    // for a rectangle one pixel thin, between its two rounded end pixels), found by looking at the
    // centres one by one.
    CRect Rect(const CRect& r) const
    {
        // A one pixel wide or high rectangle could fall between the pixel centres, so its end
        // pixels are mapped instead. The rectangle (5, 20, 95, 21) uses (5, 20) and (94, 20), and
        // a lone pixel uses itself twice.
        if (r.right == r.left + 1 || r.bottom == r.top + 1) {
            const CPoint a = Point(r.left, r.top);
            const CPoint b = Point(r.right - 1, r.bottom - 1);
            // The turn can reverse the order of the two ends, hence min and max; one is added
            // because right and bottom are exclusive.
            return CRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1);
        }
        int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
        // The edges are taken without subtracting one, as these are lattice corners and not
        // pixels. All four combinations are needed, since which corner is outermost depends on the
        // angle.
        for (const int64_t x : {int64_t{r.left}, int64_t{r.right}}) {
            for (const int64_t y : {int64_t{r.top}, int64_t{r.bottom}}) {
                const auto [X, Y] = Corner(x, y);
                minX = std::min(minX, X);
                maxX = std::max(maxX, X);
                minY = std::min(minY, Y);
                maxY = std::max(maxY, Y);
            }
        }
        int64_t left = INT64_MAX, right = INT64_MIN, top = INT64_MAX, bottom = INT64_MIN;
        // The division truncates toward zero, so the search starts two pixels early and ends two
        // late; the test inside decides exactly.
        for (int64_t p = minX / 32768 - 2; p <= maxX / 32768 + 2; ++p) {
            // The centre of pixel p lies at p * 32768. A centre exactly on the edge of the box
            // counts at both ends.
            if (p * 32768 >= minX && p * 32768 <= maxX) {
                left = std::min(left, p);
                right = std::max(right, p + 1);
            }
        }
        for (int64_t p = minY / 32768 - 2; p <= maxY / 32768 + 2; ++p) {
            if (p * 32768 >= minY && p * 32768 <= maxY) {
                top = std::min(top, p);
                bottom = std::max(bottom, p + 1);
            }
        }
        return CRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                     static_cast<int32_t>(bottom));
    }
};

// The angles of the region and point tests, with the degrees of their backward direction.
struct CAngle {
    // The angle as handed to the converter, possibly not reduced.
    rational angle;
    // The reduced angle in degrees for the model: -7/2 becomes 356.5. The backward value is 360
    // minus it.
    double forward;
    double backward;
};
// Quarter turns are left out, as they have exact tests of their own. All four quadrants occur,
// with signs of cosine and sine to match, and 1/1000 degree gives a sine of just one unit.
const CAngle Angles[] = {
    {rational(3), 3, 357},
    {rational(30), 30, 330},
    {rational(45), 45, 315},
    {rational(137), 137, 223},
    {rational(233), 233, 127},
    {rational(-7, 2), 356.5, 3.5},
    {rational(1, 1000), 0.001, 359.999},
};

TEST(RotateConverter, TheRotatorsHoldTheStatedCosineSineAndOffsets)
{
    for (const CAngle& a : Angles) {
        const CSize source(100, 50);
        const CSize target = RotatedSize(source, a.forward);
        // The concrete class is used because the rotators are not reached through the converter
        // interface here.
        CRotateCoordinatesConverter converter(source, target, a.angle);
        const CModel forward(source, target, a.forward);
        // The way back is modelled as a rotation of its own from target to source, with separately
        // rounded values.
        const CModel backward(target, source, a.backward);
        for (const auto& [rotator, model] : {std::pair{&converter.GetForwardRotator(), &forward},
                                             std::pair{&converter.GetBackwardRotator(), &backward}}) {
            // Compared as integers: one unit of difference in c or s would move points by more the
            // farther they are from the origin.
            EXPECT_EQ(rotator->GetCosine(), model->c);
            EXPECT_EQ(rotator->GetSine(), model->s);
            EXPECT_EQ(rotator->GetForwardX(), model->fx);
            EXPECT_EQ(rotator->GetForwardY(), model->fy);
            EXPECT_EQ(rotator->GetBackwardX(), model->bx);
            EXPECT_EQ(rotator->GetBackwardY(), model->by);
        }
    }
}

TEST(RotateConverter, IntegerPointsAndRectanglesFollowTheFixedPointRules)
{
    std::mt19937 random(5);
    for (const CAngle& a : Angles) {
        SCOPED_TRACE(a.forward);
        const CSize source(100, 50);
        const CSize target = RotatedSize(source, a.forward);
        const TConverter converter = Rotate(source, target, a.angle);
        const CModel forward(source, target, a.forward);
        const CModel backward(target, source, a.backward);
        // The range reaches well past the 100 x 50 image, since unclipped points follow the same
        // formula outside it.
        for (const CPoint& p : SamplePoints(random, 200, -200, 300)) {
            CPoint q = p;
            converter->ConvertPoint(q, false);
            EXPECT_EQ(q, forward.Point(p.x, p.y));
            q = p;
            converter->ConvertPointBack(q, false);
            EXPECT_EQ(q, backward.Point(p.x, p.y));
        }
        for (CRect r : SampleRects(random, 300, -60, 160)) {
            // Empty rectangles are returned unchanged, a rule with its own test, and the model
            // assumes a rectangle with pixels.
            if (r.IsEmpty()) {
                continue;
            }
            // About one in four is cut to a single column, so that the thin rule is exercised
            // often enough.
            if (random() % 4 == 0) {
                r.right = r.left + 1;
            }
            CRect q = r;
            converter->ConvertRect(q, false);
            EXPECT_EQ(q, forward.Rect(r)) << r;
            // The backward conversion starts again from the original rectangle, not from the
            // turned one, so each direction is checked alone.
            q = r;
            converter->ConvertRectBack(q, false);
            EXPECT_EQ(q, backward.Rect(r)) << r;
        }
    }
}

TEST(RotateConverter, PointsComeBackWithinAPixel)
{
    // 111 x 93 is the turned extent of 100 x 50 at 30 degrees, so the whole image fits into the
    // target.
    const TConverter converter = Rotate({100, 50}, {111, 93}, rational(30));
    for (int32_t y = 0; y < 50; ++y) {
        for (int32_t x = 0; x < 100; ++x) {
            CPoint p(x, y);
            converter->ConvertPoint(p, true);
            // The assertion stops at the first point outside the target, as the way back would say
            // little after that.
            ASSERT_TRUE(p.x >= 0 && p.x < 111 && p.y >= 0 && p.y < 93);
            converter->ConvertPointBack(p, true);
            // Rounding moves a point by up to half a pixel per axis, 0.71 in length. Turned back
            // and rounded again the error stays under 1.5, so whole coordinates differ by one at
            // most.
            EXPECT_LE(std::abs(p.x - x), 1);
            EXPECT_LE(std::abs(p.y - y), 1);
        }
    }
}

TEST(RotateConverter, ClippedPointsAndRectanglesAreLimitedBeforeAndAfter)
{
    const TConverter converter = Rotate({100, 50}, {111, 93}, rational(30));
    const CModel forward({100, 50}, {111, 93}, 30);
    CPoint point(-50, 400);
    converter->ConvertPoint(point, true);
    // (-50, 400) is limited to the source pixel (0, 49) before the turn. Turning first and
    // limiting afterwards would end at another pixel.
    const CPoint clamped = forward.Point(0, 49);
    EXPECT_EQ(point, CPoint(std::clamp(clamped.x, 0, 110), std::clamp(clamped.y, 0, 92)));
    // A far point rotates far outside without the limits.
    point = CPoint(-5000, 0);
    converter->ConvertPoint(point, false);
    EXPECT_EQ(point, forward.Point(-5000, 0));
    CRect rect(-20, -20, 300, 300);
    converter->ConvertRect(rect, true);
    // The rectangle reaches past the source on all sides, so the first limit leaves the entire
    // image, and its turned box is then cut to the target.
    CRect expected = forward.Rect(CRect(0, 0, 100, 50));
    expected = CRect(std::max(expected.left, 0), std::max(expected.top, 0), std::min(expected.right, 111),
                     std::min(expected.bottom, 93));
    EXPECT_EQ(rect, expected);
}

TEST(RotateConverter, ValuesFarOutsideSaturateAndLargeSizesDoNotOverflow)
{
    // Sides of 2^30: every offset and product leaves 32 bits.
    const CSize huge(1 << 30, 1 << 30);
    const CSize target = RotatedSize(huge, 30);
    const TConverter converter = Rotate(huge, target, rational(30));
    const CModel model(huge, target, 30);
    CPoint point((1 << 30) - 1, 12345);
    converter->ConvertPoint(point, false);
    EXPECT_EQ(point, model.Point((1 << 30) - 1, 12345));
    // The centre goes to the centre.
    CFPoint centre(((1 << 30) - 1) / 2.0, ((1 << 30) - 1) / 2.0);
    converter->ConvertPoint(centre, false);
    // The tolerance is wider than elsewhere, since coordinates near 10^9 leave fewer digits behind
    // the point.
    EXPECT_NEAR(centre.x, (target.cx - 1) / 2.0, 1e-3);
    EXPECT_NEAR(centre.y, (target.cy - 1) / 2.0, 1e-3);
    point = CPoint(INT32_MAX, INT32_MIN);
    converter->ConvertPoint(point, false);
    // x is about 0.87 * 2^31 + 0.5 * 2^31 plus the offset, beyond the range, so it stops at
    // INT32_MAX. y is not tested, as it does not have to saturate.
    EXPECT_EQ(point.x, INT32_MAX);
    CRect rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    converter->ConvertRect(rect, false);
    // All four sides of the turned box lie beyond the int32 range and stop at its ends.
    EXPECT_EQ(rect, CRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
}

TEST(RotateConverter, DoublePointsRotateAboutTheCentresAndComeBack)
{
    std::mt19937 random(3);
    for (const CAngle& a : Angles) {
        SCOPED_TRACE(a.forward);
        const CSize source(100, 50);
        const CSize target = RotatedSize(source, a.forward);
        const TConverter converter = Rotate(source, target, a.angle);
        const double t = a.forward * 0.017453292519943295;
        for (const CFPoint& p : SampleFPoints(random, 100, -30, 130)) {
            CFPoint q = p;
            converter->ConvertPoint(q, false);
            // The distance to the centres is kept, and the turn is clockwise on the screen.
            const double dx = p.x - 49.5;
            const double dy = p.y - 24.5;
            // With y pointing down this matrix turns clockwise. The double path must follow the
            // true cosine and sine to 1e-9, which Q15 values could not reach.
            EXPECT_NEAR(q.x - (target.cx - 1) / 2.0, dx * std::cos(t) - dy * std::sin(t), 1e-9);
            EXPECT_NEAR(q.y - (target.cy - 1) / 2.0, dx * std::sin(t) + dy * std::cos(t), 1e-9);
            converter->ConvertPointBack(q, false);
            EXPECT_NEAR(q.x, p.x, 1e-9);
            EXPECT_NEAR(q.y, p.y, 1e-9);
        }
    }
    // A quarter turn agrees with the integer rule up to the rounding of the cosine.
    const TConverter turn = Rotate({100, 50}, {50, 100}, rational(90));
    CFPoint p(12, 7);
    turn->ConvertPoint(p, false);
    // The integer rule gives 49 - 7 = 42 and 12; the double path may miss these by the tiny error
    // in the cosine of 90 degrees.
    EXPECT_NEAR(p.x, 42, 1e-9);
    EXPECT_NEAR(p.y, 12, 1e-9);
    // Limited to the source first, (-0.5, 49.49999999999999) turns onto the target's corner.
    p = CFPoint(-3, 70);
    turn->ConvertPoint(p, true);
    EXPECT_NEAR(p.x, -0.5, 1e-9);
    EXPECT_NEAR(p.y, -0.5, 1e-9);
}

// --- Regions ----------------------------------------------------------------------------------------

// A pixel set as a dense mask over its bounding box.
struct CMask {
    // Smallest box around the set, with exclusive right and bottom edges.
    CRect box;
    // One byte for each pixel of the box, row after row, 1 where the pixel is in the set.
    std::vector<uint8_t> bits;

    explicit CMask(const TPixels& pixels)
    {
        // The set must have at least one pixel. For an empty one the limits would keep their
        // starting values, and the box would have no meaningful width or height.
        int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
        for (const auto& [x, y] : pixels) {
            l = std::min(l, x);
            t = std::min(t, y);
            r = std::max(r, x + 1);
            b = std::max(b, y + 1);
        }
        box = CRect(l, t, r, b);
        bits.assign(static_cast<size_t>(box.Width()) * static_cast<size_t>(box.Height()), 0);
        for (const auto& [x, y] : pixels) {
            bits[static_cast<size_t>(y - t) * static_cast<size_t>(box.Width()) + static_cast<size_t>(x - l)] = 1;
        }
    }
    // Pixels outside the box read as clear, so callers may ask for neighbours and samples anywhere
    // without a bounds test. The coordinates are 64 bits wide so that none has to be narrowed
    // before the comparison.
    bool At(int64_t x, int64_t y) const
    {
        return x >= box.left && x < box.right && y >= box.top && y < box.bottom &&
               bits[static_cast<size_t>(y - box.top) * static_cast<size_t>(box.Width()) +
                    static_cast<size_t>(x - box.left)] != 0;
    }
};

// The contacts of a region pixel with the boundary, pixel by pixel: 2 for each of its top and
// bottom neighbours outside the region; on the side of a neighbour (above or below) inside, 1 for
// each of its left and right sides where that neighbour and the pixel do not both continue.
int DenseContacts(const CMask& mask, int64_t x, int64_t y)
{
    int count = 0;
    // Each side, above and below, adds at most 2, so 4 is the highest count. The top left corner
    // pixel of a large block gets 2 from above and 1 for its missing left side below, 3 in all; an
    // inner pixel gets 0.
    for (const int64_t dy : {-1, 1}) {
        if (!mask.At(x, y + dy)) {
            count += 2;
            continue;
        }
        for (const int64_t dx : {-1, 1}) {
            // The side counts unless both the pixel beside this one and the one diagonal to it are
            // set, so a run that ends in either row is a contact.
            if (!(mask.At(x + dx, y) && mask.At(x + dx, y + dy))) {
                ++count;
            }
        }
    }
    return count;
}

// The contacts counted the way the rasteriser describes them: events of the rows on each side of
// every boundary line, sorted, taken in pairs.
std::map<std::pair<int64_t, int64_t>, int> EventContacts(const CMask& mask)
{
    std::map<std::pair<int64_t, int64_t>, int> counts;
    // The runs of set pixels in one row, each as a start and an exclusive end, from left to right.
    const auto segments = [&](int64_t y) {
        std::vector<std::pair<int64_t, int64_t>> list;
        for (int64_t x = mask.box.left; x < mask.box.right; ++x) {
            // A run starts where the left neighbour is clear, so runs are as long as possible and
            // two in one row never touch.
            if (mask.At(x, y) && !mask.At(x - 1, y)) {
                int64_t e = x;
                while (mask.At(e, y)) {
                    ++e;
                }
                list.emplace_back(x, e);
            }
        }
        return list;
    };
    // Line y separates row y - 1 from row y. The loop includes the bottom edge itself, so the
    // underside of the last row is seen as well.
    for (int64_t y = mask.box.top; y <= mask.box.bottom; ++y) {
        struct CEvent {
            int64_t x;
            // 0 and 1 are the start and end of a run in the row above the line, 2 and 3 those of a
            // run in the row below it.
            int code;
        };
        std::vector<CEvent> events;
        for (const auto& [l, r] : segments(y)) {
            events.push_back({l, 2});
            events.push_back({r, 3});
        }
        for (const auto& [l, r] : segments(y - 1)) {
            events.push_back({l, 0});
            events.push_back({r, 1});
        }
        // At equal x an end sorts before a start, so runs that meet only at a corner are not taken
        // as overlapping.
        const auto key = [](const CEvent& e) { return 2 * e.x + ((e.code == 0 || e.code == 2) ? 1 : 0); };
        std::sort(events.begin(), events.end(), [&](const CEvent& a, const CEvent& b) { return key(a) < key(b); });
        EXPECT_EQ(events.size() % 2, 0u);
        // An event switches one row on or off. Between the first and second event of a pair
        // exactly one of the two rows is set, and between pairs both or neither.
        for (size_t i = 0; i + 1 < events.size(); i += 2) {
            const int64_t g = events[i].x;
            const int64_t e = events[i + 1].x;
            const int l = events[i].code;
            const int m = events[i + 1].code;
            EXPECT_LE(g, e);
            // Both rows start or end at the same column, so no stretch lies between them, but the
            // side is still a contact for the pixel in each row.
            if (g == e) {
                const bool starts = (l == 0 || l == 2) && (m == 0 || m == 2);
                const bool ends = (l == 1 || l == 3) && (m == 1 || m == 3);
                EXPECT_TRUE(starts || ends);
                // The first column of the runs at a start, and the last one at an end, as ends are
                // exclusive.
                const int64_t column = starts ? g : g - 1;
                ++counts[{column, y - 1}];
                ++counts[{column, y}];
                continue;
            }
            // The row that is set between the two events: the lower one if the upper run has just
            // ended or the lower one started, else the upper one.
            const int64_t row = (l == 1 || l == 2) ? y : y - 1;
            for (int64_t x = g; x < e; ++x) {
                // These pixels have a clear neighbour across the line, which counts 2.
                counts[{x, row}] += 2;
            }
            // The pair began with a run ending, so both rows were set in the column before g. One
            // of them stops there, which is a side contact for both pixels.
            if (l == 1 || l == 3) {
                ++counts[{g - 1, y - 1}];
                ++counts[{g - 1, y}];
            }
            // The mirrored case: the second run starts at e, and from that column on both rows are
            // set.
            if (m == 0 || m == 2) {
                ++counts[{e, y - 1}];
                ++counts[{e, y}];
            }
        }
    }
    return counts;
}

// The dense model of a region rotation from (from) to (to): every pixel of the target box sampled
// from the 0/255 mask and kept at 127 or more, plus the thin pixels mapped forward.
TPixels DenseRotation(const TPixels& pixels, const CModel& model)
{
    const CMask mask(pixels);
    // The box is computed from the mask's own box by the rectangle rule, so samples outside it are
    // not looked at.
    const CRect target = model.Rect(mask.box);
    TPixels result;
    for (int64_t y = target.top; y < target.bottom; ++y) {
        for (int64_t x = target.left; x < target.right; ++x) {
            // Each target pixel is mapped back into the source, so the result has no holes, which
            // mapping source pixels forward could leave.
            const int64_t xs = model.bx + model.c * x + model.s * y;
            const int64_t ys = model.by - model.s * x + model.c * y;
            // The shift rounds down and the mask keeps the matching fraction, also below zero: -1
            // gives pixel -1 with a fraction of 32767.
            const int64_t i = xs >> 15;
            const int64_t j = ys >> 15;
            const int64_t fx = xs & 32767;
            const int64_t fy = ys & 32767;
            // Bilinear weights of the four pixels around the sample. Each product is shifted on
            // its own, so the sum can fall a few units short of 32768; adding first and shifting
            // once would differ near the threshold.
            const int64_t sum = (mask.At(i, j) ? ((32768 - fy) * (32768 - fx)) >> 15 : 0) +
                                (mask.At(i, j + 1) ? (fy * (32768 - fx)) >> 15 : 0) +
                                (mask.At(i + 1, j) ? ((32768 - fy) * fx) >> 15 : 0) +
                                (mask.At(i + 1, j + 1) ? (fx * fy) >> 15 : 0);
            // Scales the weight to 0..255 with rounding; the shift binds tighter than the
            // comparison. A sample half covered has a sum of 16384, gives 128, and is kept.
            if (((255 * sum) + 16384) >> 15 >= 127) {
                result.emplace(static_cast<int32_t>(x), static_cast<int32_t>(y));
            }
        }
    }
    for (const auto& [x, y] : pixels) {
        // A count of 4 marks a thin pixel. The samples may all miss such a pixel, so it is carried
        // over by the point rule, and the set absorbs those already present.
        if (DenseContacts(mask, x, y) == 4) {
            const CPoint p = model.Point(x, y);
            result.emplace(p.x, p.y);
        }
    }
    return result;
}

// Random rectangle sets with holes, one-pixel lines and lone pixels.
std::vector<Vtrl::CPtr<IRegion>> SampleRegions(std::mt19937& random)
{
    std::vector<Vtrl::CPtr<IRegion>> regions;
    for (int i = 0; i < 12; ++i) {
        regions.push_back(RandomRegion(random, 1 + static_cast<int>(random() % 12), 0, 40));
    }
    // A frame with a hole, with a pixel in the hole.
    Vtrl::CPtr<IRegion> frame = RegionOfRects({{3, 4, 30, 25}});
    // Cutting the hole leaves a frame 3 to 5 pixels thick, and the rectangle added next is a lone
    // pixel surrounded by the hole.
    frame->SubtractRect(CRect(6, 8, 25, 20));
    frame->AddRect(CRect(12, 12, 13, 13));
    regions.push_back(frame);
    // One pixel wide and one pixel high lines, a diagonal staircase, a plus sign, a lone pixel.
    regions.push_back(RegionOfRects({{5, 2, 6, 40}}));
    regions.push_back(RegionOfRects({{1, 9, 60, 10}, {1, 30, 60, 31}}));
    std::vector<CRect> stairs;
    for (int k = 0; k < 20; ++k) {
        // The pixels of the staircase touch at their corners alone, so each has clear neighbours
        // on all four sides.
        stairs.emplace_back(k, k, k + 1, k + 1);
    }
    regions.push_back(RegionOfRects(stairs));
    regions.push_back(RegionOfRects({{10, 9, 13, 10}, {11, 8, 12, 11}}));
    regions.push_back(RegionOfRects({{7, 7, 8, 8}}));
    regions.push_back(RegionOfRects({{0, 0, 10, 10}}));
    // A rectangle away from the origin and at negative coordinates.
    regions.push_back(RegionOfRects({{-30, -12, -2, 5}, {-40, 8, -39, 9}}));
    return regions;
}

TEST(RegionRotation, TheContactCountIsFourExactlyWhereThePixelFormulaSaysSo)
{
    std::mt19937 random(29);
    for (const Vtrl::CPtr<IRegion>& region : SampleRegions(random)) {
        const TPixels pixels = PixelsOf(*region);
        const CMask mask(pixels);
        // Two independent counts are compared: one by scanning boundary lines, the other from the
        // neighbours of each pixel.
        const auto counts = EventContacts(mask);
        for (const auto& [where, count] : counts) {
            EXPECT_LE(count, 4);
            EXPECT_TRUE(mask.At(where.first, where.second)) << "only region pixels collect contacts";
        }
        for (const auto& [x, y] : pixels) {
            const auto found = counts.find({x, y});
            // A pixel without an entry has met no boundary, as inside a large block, and counts as
            // 0.
            const int count = found == counts.end() ? 0 : found->second;
            EXPECT_EQ(count, DenseContacts(mask, x, y)) << x << ", " << y;
            // Pixels between two outside neighbours, vertically or horizontally, are thin.
            if ((!mask.At(x, y - 1) && !mask.At(x, y + 1)) || (!mask.At(x - 1, y) && !mask.At(x + 1, y))) {
                EXPECT_EQ(count, 4);
            }
        }
    }
    // The centre of a plus sign collects four contacts although its four neighbours are inside.
    const CMask plus(PixelsOf(*RegionOfRects({{10, 9, 13, 10}, {11, 8, 12, 11}})));
    // Above the centre is a set pixel with clear pixels on both sides of it, which makes 2, and
    // the same holds below.
    EXPECT_EQ(DenseContacts(plus, 11, 9), 4);
}

TEST(RegionRotation, EqualsTheDenseModelBothWays)
{
    std::mt19937 random(41);
    const std::vector<Vtrl::CPtr<IRegion>> regions = SampleRegions(random);
    for (const CAngle& a : Angles) {
        // The sample regions reach from -40 to 60, beyond this 50 x 40 source, and without
        // clipping they are rotated in full.
        const CSize source(50, 40);
        const CSize target = RotatedSize(source, a.forward);
        const TConverter converter = Rotate(source, target, a.angle);
        const CModel forward(source, target, a.forward);
        const CModel backward(target, source, a.backward);
        for (size_t i = 0; i < regions.size(); ++i) {
            SCOPED_TRACE(testing::Message() << a.forward << " degrees, region " << i);
            const TPixels pixels = PixelsOf(*regions[i]);
            Vtrl::CPtr<IRegion> turned = regions[i]->Duplicate();
            converter->ConvertRegion(turned, false);
            EXPECT_EQ(PixelsOf(*turned), DenseRotation(pixels, forward));
            EXPECT_TRUE(IsCanonical(*turned));
            // The way back starts from the original region. Resampling loses detail, so a round
            // trip would not return it, and each direction is compared with its own model.
            Vtrl::CPtr<IRegion> back = regions[i]->Duplicate();
            converter->ConvertRegionBack(back, false);
            EXPECT_EQ(PixelsOf(*back), DenseRotation(pixels, backward));
        }
    }
}

TEST(RegionRotation, TheStatedExamples)
{
    // A 10 x 10 square at 45 degrees becomes the diamond of the samples alone: no thin pixels.
    const CSize source(10, 10);
    // At 45 degrees the extent is 2 * 23170 * 9 / 32768, about 12.7, so the target is 14 x 14.
    const CSize target = RotatedSize(source, 45);
    const TConverter diamond = Rotate(source, target, rational(45));
    Vtrl::CPtr<IRegion> square = RegionOfRects({{0, 0, 10, 10}});
    diamond->ConvertRegion(square, false);
    const TPixels pixels = PixelsOf(*square);
    EXPECT_EQ(pixels, DenseRotation(PixelsOf(*RegionOfRects({{0, 0, 10, 10}})), CModel(source, target, 45)));
    // A rotation keeps the area of 100 pixels roughly; the bounds would catch a diamond that came
    // out filled or hollow even if the model shared the error.
    EXPECT_GT(pixels.size(), 80u);
    EXPECT_LT(pixels.size(), 120u);

    // A one pixel high line keeps its pixels through the thin pixels, where no sample reaches
    // 127: at 30 degrees every pixel of the line maps onto a pixel of the result.
    const TConverter turn = Rotate({100, 50}, {111, 93}, rational(30));
    Vtrl::CPtr<IRegion> line = RegionOfRects({{5, 20, 95, 21}});
    turn->ConvertRegion(line, true);
    const CModel model({100, 50}, {111, 93}, 30);
    for (int32_t x = 5; x < 95; ++x) {
        // Each of the 90 line pixels is followed by the point rule, which is the rule that thin
        // pixels are carried over with.
        const CPoint p = model.Point(x, 20);
        EXPECT_TRUE(line->PtInRegion(p)) << x;
    }
    EXPECT_GE(line->GetArea(), 90);
}

TEST(RegionRotation, ClippedRegionsAreLimitedToBothImages)
{
    std::mt19937 random(7);
    const CSize source(30, 20);
    const CSize target = RotatedSize(source, 30);
    const TConverter converter = Rotate(source, target, rational(30));
    const CModel forward(source, target, 30);
    for (int i = 0; i < 20; ++i) {
        const Vtrl::CPtr<IRegion> region = RandomRegion(random, 8, -10, 40);
        TPixels inside;
        for (const auto& [x, y] : PixelsOf(*region)) {
            // The region is cut to the source before the turn. The cut makes new edges, which
            // change the samples and thin pixels near them, so cutting only afterwards would not
            // be equivalent.
            if (x >= 0 && x < source.cx && y >= 0 && y < source.cy) {
                inside.emplace(x, y);
            }
        }
        TPixels expected;
        // The mask cannot be built from an empty set; with nothing inside the source the expected
        // result is simply empty.
        if (!inside.empty()) {
            for (const auto& [x, y] : DenseRotation(inside, forward)) {
                // The second limit, to the target, applies after the turn.
                if (x >= 0 && x < target.cx && y >= 0 && y < target.cy) {
                    expected.emplace(x, y);
                }
            }
        }
        Vtrl::CPtr<IRegion> turned = region->Duplicate();
        converter->ConvertRegion(turned, true);
        EXPECT_EQ(PixelsOf(*turned), expected);
    }
}

TEST(RegionRotation, BoxesBeyondTwiceTheImageLimitAreRefusedBeforeAnythingChanges)
{
    // The image is far larger than the regions below, so clipping cannot shrink them and the
    // refusal comes from their own extent.
    const CSize huge(1 << 20, 1 << 20);
    const TConverter converter = Rotate(huge, RotatedSize(huge, 10), rational(10));
    // 70000 pixels wide: refused, and the region is left as it was.
    Vtrl::CPtr<IRegion> wide = RegionOfRects({{0, 0, 70000, 3}});
    const Vtrl::CPtr<IRegion> original = wide->Duplicate();
    EXPECT_TRUE(RaisesInternalError([&] { converter->ConvertRegion(wide, false); }));
    EXPECT_TRUE(wide->IsEqual(*original));
    // The region lies within the 2^20 source, so the limit leaves it as wide as before and it is
    // refused again, still unchanged.
    EXPECT_TRUE(RaisesInternalError([&] { converter->ConvertRegion(wide, true); }));
    EXPECT_TRUE(wide->IsEqual(*original));
    // 60000 wide at 10 degrees turns into a box about 10,400 high: accepted.
    Vtrl::CPtr<IRegion> line = RegionOfRects({{0, 0, 60000, 1}});
    converter->ConvertRegion(line, false);
    const CModel model(huge, RotatedSize(huge, 10), 10);
    // Testing every 97th pixel keeps the test quick; the step is a prime, so it does not follow a
    // power of two pattern.
    for (int32_t x = 0; x < 60000; x += 97) {
        EXPECT_TRUE(line->PtInRegion(model.Point(x, 0))) << x;
    }
    // 60000 wide and 40000 high at 45 degrees would be about 70,700 wide once turned.
    const TConverter diagonal = Rotate(huge, RotatedSize(huge, 45), rational(45));
    // Both pieces are one pixel thin, with few pixels in all, yet their common box is 60000 x
    // 40000. The refusal depends on the box and not on the area, and here on the turned box:
    // (60000 + 40000) * 0.7071.
    Vtrl::CPtr<IRegion> block = RegionOfRects({{0, 0, 60000, 1}, {0, 39999, 1, 40000}});
    EXPECT_TRUE(RaisesInternalError([&] { diagonal->ConvertRegion(block, false); }));
    // A region reaching the int32 limits has no rotation either.
    Vtrl::CPtr<IRegion> edge = RegionOfRects({{0, INT32_MAX - 5, 10, INT32_MAX}});
    EXPECT_TRUE(RaisesInternalError([&] { converter->ConvertRegion(edge, false); }));
}

// Sizes far apart at a tiny angle put samples far from the mapped outline (the Q15 errors grow
// with the coordinates): they must read outside the bits as clear, never beside them.
TEST(RegionRotation, SamplesFarFromTheOutlineReadNothingOutsideTheBits)
{
    // The sine of this angle is about 6.88 in Q15 and rounds to 7. That error is tiny per pixel
    // but grows to some 1,380 pixels at x = 385876023.
    const TConverter converter = Rotate({100, 58}, {771752047, 23808}, rational(29184, 2425088));
    for (const bool back : {false, true}) {
        // Corner, centre and last pixels of both images. They are used in both directions, so
        // coordinates of the wide image are also fed to the small one.
        for (const CPoint at : {CPoint(0, 0), CPoint(50, 29), CPoint(97, 56), CPoint(99, 57), CPoint(385876023, 11904),
                                CPoint(771752046, 23807)}) {
            Vtrl::CPtr<IRegion> region = RegionOfRects({{at.x - 3, at.y - 2, at.x + 4, at.y + 5},
                                                        {at.x + 6, at.y, at.x + 7, at.y + 9},
                                                        {at.x - 8, at.y + 12, at.x + 2, at.y + 13}});
            for (const bool clip : {false, true}) {
                Vtrl::CPtr<IRegion> copy = region->Duplicate();
                // There and back again, as a caller maps a region and returns.
                for (const bool direction : {back, !back}) {
                    // Taken anew before each step, as the state to compare with after a refusal is
                    // the one this step started from.
                    const Vtrl::CPtr<IRegion> before = copy->Duplicate();
                    // No result pixels are compared here. A step may succeed or raise
                    // CInternalError, but after an error the region must be as it was.
                    try {
                        if (direction) {
                            converter->ConvertRegionBack(copy, clip);
                        } else {
                            converter->ConvertRegion(copy, clip);
                        }
                    } catch (const Vtrl::CInternalError&) {
                        // Refused (a result beyond the int32 range): unchanged.
                        EXPECT_TRUE(copy->IsEqual(*before));
                    }
                }
            }
        }
    }
}

TEST(RegionRotation, OneConverterServesSeveralThreadsAtOnce)
{
    // One converter is shared by the threads below, so a conversion must not keep working data in
    // it.
    const TConverter converter = Rotate({200, 150}, RotatedSize({200, 150}, 20), rational(20));
    std::mt19937 random(11);
    std::vector<Vtrl::CPtr<IRegion>> regions;
    for (int i = 0; i < 8; ++i) {
        regions.push_back(RandomRegion(random, 40, 0, 150));
    }
    std::vector<TPixels> expected;
    for (const auto& region : regions) {
        Vtrl::CPtr<IRegion> copy = region->Duplicate();
        // The expected results are made on this thread before any other thread starts, so they
        // cannot be affected by parallel use.
        converter->ConvertRegion(copy, true);
        expected.push_back(PixelsOf(*copy));
    }
    // One counter per thread. They are separate ints, so the threads need no lock.
    std::vector<int> mismatches(regions.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < regions.size(); ++t) {
        // t is captured by value, as the loop goes on changing it while the thread runs; the rest
        // is shared by reference and outlives the threads.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                Vtrl::CPtr<IRegion> copy = regions[t]->Duplicate();
                converter->ConvertRegion(copy, true);
                // The comparison is evaluated first and adds 0 or 1. The checks themselves wait
                // until all threads have ended.
                mismatches[t] += PixelsOf(*copy) != expected[t];
                // Point conversions are mixed in so that both kinds of work run on the shared
                // converter at once; the result is not compared.
                CPoint p(17, 33);
                converter->ConvertPointBack(p, false);
            }
        });
    }
    for (std::thread& thread : threads) {
        // The counters may be read only after the join, which also makes the threads' writes
        // visible here.
        thread.join();
    }
    for (const int m : mismatches) {
        EXPECT_EQ(m, 0);
    }
}

// --- Archives -------------------------------------------------------------------------------------

TEST(RotateConverterArchive, StoresVersionSizesAndTheReducedAngle)
{
    CRotateCoordinatesConverter converter({100, 50}, {111, 93}, rational(-330));
    // The layout is version, source size, target size, then numerator and denominator. -330 is
    // stored as 30/1, so the angle that was passed in cannot be recovered.
    EXPECT_EQ(TestSupport::StoredBytes(converter),
              CArchiveBytes().Version(0).Size(100, 50).Size(111, 93).Int(30).Int(1).Bytes());
    // -540 plus two full turns is 180, for which equal sizes are required.
    CRotateCoordinatesConverter half({7, 9}, {7, 9}, rational(-540));
    EXPECT_EQ(TestSupport::StoredBytes(half), CArchiveBytes().Version(0).Size(7, 9).Size(7, 9).Int(180).Int(1).Bytes());
    // -1/2 becomes 719/2, which shows that a fraction is stored exactly and not as a rounded
    // number of degrees.
    CRotateCoordinatesConverter fine({7, 9}, {8, 10}, rational(-1, 2));
    EXPECT_EQ(TestSupport::StoredBytes(fine),
              CArchiveBytes().Version(0).Size(7, 9).Size(8, 10).Int(719).Int(2).Bytes());
}

TEST(RotateConverterArchive, RoundTripsConvertAsTheOriginal)
{
    Vtrl::InitializeModules();
    std::mt19937 random(23);
    for (const CAngle& a : Angles) {
        const CSize source(60, 45);
        const TConverter converter = Rotate(source, RotatedSize(source, a.forward), a.angle);
        const std::vector<uint8_t> record = StoredRecord(converter.Get());
        // Buffers of 1 and 7 bytes make stored values straddle refills, while 4096 takes the
        // record in one piece.
        for (const int bufferSize : {1, 7, 4096}) {
            const TConverter loaded = LoadRecord(record, bufferSize);
            ASSERT_NE(dynamic_cast<CRotateCoordinatesConverter*>(loaded.Get()), nullptr);
            // Storing the loaded object again must give the same bytes, so nothing is lost or
            // reduced differently on the way.
            EXPECT_EQ(StoredRecord(loaded.Get()), record);
            const Vtrl::CPtr<IRegion> region = RandomRegion(random, 10, 0, 60);
            Vtrl::CPtr<IRegion> a1 = region->Duplicate();
            Vtrl::CPtr<IRegion> a2 = region->Duplicate();
            converter->ConvertRegion(a1, true);
            loaded->ConvertRegion(a2, true);
            EXPECT_TRUE(a1->IsEqual(*a2));
            CFPoint p(3.5, 17.25);
            CFPoint q = p;
            converter->ConvertPointBack(p, false);
            loaded->ConvertPointBack(q, false);
            // Exact equality is right here, as both converters hold the same sizes and angle and
            // perform the same operations.
            EXPECT_EQ(p, q);
        }
    }
    // Through a file of unknown length too.
    const TConverter turn = Rotate({100, 50}, {50, 100}, rational(90));
    const std::vector<uint8_t> record = StoredRecord(turn.Get());
    TestSupport::CStreamFile stream(record);
    Vtrl::CArchive archive(stream, Vtrl::CArchive::Load);
    TConverter streamed;
    Vtrl::ReadObject(archive, streamed);
    EXPECT_EQ(StoredRecord(streamed.Get()), record);
}

TEST(RotateConverterArchive, DamagedArchivesRaiseTheNamedErrors)
{
    Vtrl::InitializeModules();
    const char16_t* const name = u"Image.RotateCoordinatesConverter";
    struct CCase {
        // A label that names the case in a failure message.
        const char* what;
        CArchiveBytes bytes;
        // The name of the expected error. Impossible sizes and a zero denominator count as a bad
        // archive, while an unknown version, an angle not reduced, or sizes that do not fit it
        // count as a bad version.
        const char* error;
    };
    // Each entry departs from a valid record in one respect, so the error can be traced to it. In
    // the case 180/2 the fraction equals 90, so the equal 10 x 20 sizes no longer fit although the
    // numerator alone would suggest a half turn.
    const CCase cases[] = {
        {"angle 360", CArchiveBytes().Object(name).Version(0).Size(10, 20).Size(10, 20).Int(360).Int(1),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"angle -90", CArchiveBytes().Object(name).Version(0).Size(10, 20).Size(20, 10).Int(-90).Int(1),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"90 with equal sizes", CArchiveBytes().Object(name).Version(0).Size(10, 20).Size(10, 20).Int(90).Int(1),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"180/2 with equal sizes", CArchiveBytes().Object(name).Version(0).Size(10, 20).Size(10, 20).Int(180).Int(2),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"0 with other sizes", CArchiveBytes().Object(name).Version(0).Size(10, 20).Size(10, 21).Int(0).Int(1),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"size 0", CArchiveBytes().Object(name).Version(0).Size(0, 20).Size(10, 20).Int(30).Int(1), "ERR_BAD_ARCHIVE"},
        {"negative size", CArchiveBytes().Object(name).Version(0).Size(10, 20).Size(-5, 20).Int(30).Int(1),
         "ERR_BAD_ARCHIVE"},
        {"size above 2^30", CArchiveBytes().Object(name).Version(0).Size(10, 20).Size((1 << 30) + 1, 20).Int(30).Int(1),
         "ERR_BAD_ARCHIVE"},
        {"denominator 0", CArchiveBytes().Object(name).Version(0).Size(10, 20).Size(10, 20).Int(30).Int(0),
         "ERR_BAD_ARCHIVE"},
        {"version 1", CArchiveBytes().Object(name).Version(1).Size(10, 20).Size(10, 20).Int(30).Int(1),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"truncated", CArchiveBytes().Object(name).Version(0).Size(10, 20).Size(10, 20).Int(30), "ERR_END_OF_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckErrorOf([&] { LoadRecord(c.bytes.Bytes()); }), c.error);
    }
    // The loaded angle is taken as stored, not reduced again: 30 degrees with any sizes loads.
    const TConverter loaded =
        LoadRecord(CArchiveBytes().Object(name).Version(0).Size(10, 20).Size(3, 4).Int(60).Int(2).Bytes());
    // 60/2 comes back as 30: the fraction is in lowest terms, which is different from reducing the
    // angle by full turns.
    EXPECT_EQ(dynamic_cast<CRotateCoordinatesConverter&>(*loaded).GetAngle(), rational(30));
    EXPECT_EQ(loaded->GetTargetSize(), CSize(3, 4));
}

TEST(RotateConverter, ChainsWithTheOtherConverters)
{
    // Two quarter turns make a half turn; a turn and its inverse make nothing.
    const CSize source(31, 17);
    // The target of the first turn, 17 x 31, has to be the source of the second. Pixel (x, y) goes
    // to (16 - y, x) and then to (30 - x, 16 - y), the half turn of a 31 x 17 image.
    const auto chain = Compound({Rotate(source, {17, 31}, rational(90)), Rotate({17, 31}, source, rational(90))});
    const TConverter half = Rotate(source, source, rational(180));
    std::mt19937 random(2);
    for (const CPoint& p : SamplePoints(random, 50, -5, 40)) {
        CPoint a = p;
        CPoint b = p;
        chain->ConvertPoint(a, false);
        half->ConvertPoint(b, false);
        EXPECT_EQ(a, b);
    }
    const TConverter turn = Rotate(source, RotatedSize(source, 12), rational(12));
    const TConverter inverse = Inverse(turn);
    EXPECT_EQ(inverse->GetSourceSize(), turn->GetTargetSize());
    CFPoint p(4.25, 9.5);
    turn->ConvertPoint(p, false);
    // The forward conversion of the inverse is the backward conversion of the turn, so the point
    // returns to its start.
    inverse->ConvertPoint(p, false);
    // Double points are not rounded to pixels, so the round trip is good to 1e-9 where integer
    // points may be off by one.
    EXPECT_NEAR(p.x, 4.25, 1e-9);
    EXPECT_NEAR(p.y, 9.5, 1e-9);
}

} // namespace
