// The identical, shift, mirror, transpose and inverse converters: their arithmetic, clipping and
// boundary cases.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "convertertesting.h"
#include "tolvar/pixelgeometry.h"

namespace {

using namespace ConverterTest;

// Distance that clipping keeps a double coordinate below the image size. For a width of 100 the
// largest clipped x is 100 - 0.50000000000001, a hair under 99.5; the lower bound is plain -0.5.
constexpr double LastInside = 0.50000000000001;

TEST(ClipLimits, UpperDoubleBoundIsTheStatedConstant)
{
    // The bits are compared as well as the decimal text: 0x3FE0000000000000 is 0.5, and the low
    // byte 0x5A adds 90 steps of 2^-53, about 1e-14.
    EXPECT_EQ(std::bit_cast<uint64_t>(Tolvar::PixelGeometry::UpperEdgeInset), 0x3FE000000000005AULL);
    EXPECT_EQ(Tolvar::PixelGeometry::UpperEdgeInset, LastInside);
    // A clamped point stays inside the last pixel: below w - 0.5, which belongs to the next one.
    EXPECT_LT(100 - Tolvar::PixelGeometry::UpperEdgeInset, 99.5);
    // NaN fails every ordered comparison, so the clamp has to send it somewhere on purpose: it
    // takes the lower bound, not NaN and not the upper bound.
    EXPECT_EQ(Tolvar::PixelGeometry::ClampCentred(std::nan(""), 10), -0.5);
}

TEST(PixelGeometry, CornerAndCentredCoordinatesDifferByHalfAPixel)
{
    using namespace Tolvar::PixelGeometry;
    // The corner (0, 0) of pixel 0 is its centred position (-0.5, -0.5); the pixel's centre in
    // corner coordinates is (0.5, 0.5).
    EXPECT_EQ(CornerToCentred(CFPoint(0, 0)), CFPoint(-0.5, -0.5));
    // In centred coordinates the centre of pixel (3, 4) is (3, 4) itself; half a pixel is added on
    // the way to corner coordinates.
    EXPECT_EQ(CentredToCorner(PixelCentre(Vtrl::CPoint(3, 4))), CFPoint(3.5, 4.5));
    // 7.25 becomes 6.75 and returns; these values are exact in binary, so plain equality holds.
    EXPECT_EQ(CentredToCorner(CornerToCentred(CFPoint(7.25, -2))), CFPoint(7.25, -2));
}

// --- Identical -----------------------------------------------------------------------------------

TEST(IdenticalConverter, WithoutClipNothingHappensNotEvenTheRegionTest)
{
    // The values below lie outside 100 x 50 on purpose, so a limit applied by mistake would change
    // them.
    const TConverter identical = Identical(Vtrl::CSize(100, 50));
    Vtrl::CPoint point(-5, 10000);
    identical->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(-5, 10000));
    Vtrl::CRect rect(-3, -3, 200, 200);
    identical->ConvertRectBack(rect, false);
    EXPECT_EQ(rect, Vtrl::CRect(-3, -3, 200, 200));
    // A null handle is accepted while there is nothing to do. With clipping the region has to be
    // intersected, so the same handle raises an internal error.
    Vtrl::CPtr<IRegion> none;
    identical->ConvertRegion(none, false);
    EXPECT_TRUE(none.IsNull());
    EXPECT_TRUE(RaisesInternalError([&] { identical->ConvertRegion(none, true); }));
}

TEST(IdenticalConverter, WithClipLimitsOnce)
{
    const TConverter identical = Identical(Vtrl::CSize(100, 50));
    Vtrl::CPoint point(-5, 10000);
    identical->ConvertPoint(point, true);
    // Integer points are limited to the last pixel, size minus one: -5 becomes 0 and 10000 becomes
    // 49.
    EXPECT_EQ(point, Vtrl::CPoint(0, 49));
    CFPoint fpoint(-3, 200);
    identical->ConvertPointBack(fpoint, true);
    // Double points have other bounds than integer ones: -3 goes to -0.5, the outer edge of pixel
    // 0, and 200 to just under 49.5.
    EXPECT_EQ(fpoint, CFPoint(-0.5, 50 - LastInside));
    Vtrl::CRect rect(-3, 10, 200, 20);
    identical->ConvertRect(rect, true);
    // The right edge of a rectangle is exclusive, so it is limited to 100 and not to 99.
    EXPECT_EQ(rect, Vtrl::CRect(0, 10, 100, 20));
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(-10, -10, 5, 5), Vtrl::CRect(90, 40, 120, 60)});
    // The raw pointer is kept to show that limiting changes the region in place and does not put
    // another object into the handle.
    IRegion* object = region.Get();
    identical->ConvertRegion(region, true);
    EXPECT_EQ(region.Get(), object);
    EXPECT_EQ(PixelsOf(*region), PixelsOf(*RegionOfRects({Vtrl::CRect(0, 0, 5, 5), Vtrl::CRect(90, 40, 100, 50)})));
}

// --- Shift ---------------------------------------------------------------------------------------

TEST(ShiftConverter, MovesByTheTargetOrigin)
{
    // The forward direction subtracts the origin (10, 5) and the backward direction adds it: (12,
    // 7) becomes (2, 2) and returns.
    const TConverter shift = Shift(Vtrl::CSize(100, 80), Vtrl::CSize(30, 20), Vtrl::CPoint(10, 5));
    EXPECT_EQ(shift->GetSourceSize(), Vtrl::CSize(100, 80));
    EXPECT_EQ(shift->GetTargetSize(), Vtrl::CSize(30, 20));
    Vtrl::CPoint point(12, 7);
    shift->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(2, 2));
    shift->ConvertPointBack(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(12, 7));
    // Limited to the source as (99, 0), shifted to (89, -5), limited to the target.
    Vtrl::CPoint far(200, -3);
    shift->ConvertPoint(far, true);
    EXPECT_EQ(far, Vtrl::CPoint(29, 0));
    CFPoint fpoint(12.25, 7.5);
    shift->ConvertPoint(fpoint, false);
    EXPECT_EQ(fpoint, CFPoint(2.25, 2.5));
    Vtrl::CRect rect(5, 0, 50, 30);
    shift->ConvertRect(rect, true);
    // The rectangle already fits the source, moves to (-5, -5, 40, 25), and is then cut to the 30
    // x 20 target.
    EXPECT_EQ(rect, Vtrl::CRect(0, 0, 30, 20));
    Vtrl::CRect empty(40, 40, 40, 50);
    shift->ConvertRect(empty, true);
    // An empty rectangle is returned untouched, neither moved nor limited, although its edges lie
    // beyond the target.
    EXPECT_EQ(empty, Vtrl::CRect(40, 40, 40, 50));
}

TEST(ShiftConverter, ExtremeShiftsSaturateInsteadOfWrapping)
{
    const int32_t min = std::numeric_limits<int32_t>::min();
    const int32_t max = std::numeric_limits<int32_t>::max();
    // Subtracting INT32_MIN adds 2^31, the largest move there is; negating the origin in 32 bits
    // would overflow.
    const TConverter shift = Shift(Vtrl::CSize(10, 10), Vtrl::CSize(10, 10), Vtrl::CPoint(min, min));
    Vtrl::CPoint point(5, -5);
    shift->ConvertPoint(point, false);
    // 5 + 2^31 exceeds the range and stops at max, while -5 + 2^31 is 2147483643, which is max - 4
    // and fits exactly.
    EXPECT_EQ(point, Vtrl::CPoint(max, max - 4));
    Vtrl::CPoint back(-5, -5);
    shift->ConvertPointBack(back, false);
    // Backwards the origin is added: -5 + INT32_MIN lies below the range and stops at min.
    EXPECT_EQ(back, Vtrl::CPoint(min, min));
    // Negating INT32_MIN: a region of negative coordinates moves by 2^31 and stays in range.
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(-10, -8, -2, -2)});
    shift->ConvertRegion(region, false);
    EXPECT_EQ(region->GetBoundingRect(), Vtrl::CRect(max - 9, max - 7, max - 1, max - 1));
    Vtrl::CPtr<IRegion> tooFar = RegionOfRects({Vtrl::CRect(0, 0, 2, 2)});
    // A region, unlike a point, does not saturate: its left edge 0 would move to 2^31, so the call
    // raises and the region must stay as it was.
    EXPECT_TRUE(RaisesInternalError([&] { shift->ConvertRegion(tooFar, false); }));
    EXPECT_EQ(tooFar->GetBoundingRect(), Vtrl::CRect(0, 0, 2, 2));
    // Clipped, only pixels that land in the target move, so no shift is too large.
    shift->ConvertRegion(tooFar, true);
    EXPECT_TRUE(tooFar->IsEmpty());
    // Backwards this origin would put the right edge of the 100 pixel region at max + 50. With
    // clipping the result is empty, as nothing lands in the source, and no error is raised.
    const TConverter far = Shift(Vtrl::CSize(100, 100), Vtrl::CSize(100, 100), Vtrl::CPoint(max - 50, 0));
    Vtrl::CPtr<IRegion> whole = RegionOfRects({Vtrl::CRect(0, 0, 100, 100)});
    far->ConvertRegionBack(whole, true);
    EXPECT_TRUE(whole->IsEmpty());
    Vtrl::CPtr<IRegion> partly = RegionOfRects({Vtrl::CRect(0, 0, 100, 100)});
    const TConverter near = Shift(Vtrl::CSize(100, 100), Vtrl::CSize(100, 100), Vtrl::CPoint(60, 0));
    near->ConvertRegionBack(partly, true);
    // The region moves to 60..160 and the source ends at 100, so 40 columns remain.
    EXPECT_EQ(PixelsOf(*partly), PixelsOf(*RegionOfRects({Vtrl::CRect(60, 0, 100, 100)})));
}

TEST(ShiftConverter, EmptyRegionStaysAndNullRegionIsAnInternalError)
{
    const TConverter shift = Shift(Vtrl::CSize(100, 80), Vtrl::CSize(30, 20), Vtrl::CPoint(10, 5));
    Vtrl::CPtr<IRegion> empty = NewRegion();
    shift->ConvertRegion(empty, true);
    EXPECT_TRUE(empty->IsEmpty());
    Vtrl::CPtr<IRegion> none;
    // A null region raises here even without clipping, where the identical converter lets it pass.
    EXPECT_TRUE(RaisesInternalError([&] { shift->ConvertRegionBack(none, false); }));
}

// --- Mirror --------------------------------------------------------------------------------------

TEST(MirrorConverter, FlipsOneAxisAndIsItsOwnInverse)
{
    // With true the x axis is flipped, x' = 99 - x, so 0 and 99 change places; the flag false
    // further down flips y.
    const TConverter mirror = Mirror(Vtrl::CSize(100, 50), true);
    Vtrl::CPoint point(0, 7);
    mirror->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(99, 7));
    CFPoint fpoint(0.0, 7.0);
    mirror->ConvertPoint(fpoint, false);
    EXPECT_EQ(fpoint, CFPoint(99.0, 7.0));
    Vtrl::CRect rect(10, 0, 20, 5);
    mirror->ConvertRect(rect, false);
    // Edges are exclusive on the right, so they mirror as width minus edge and swap roles: left is
    // 100 - 20 = 80 and right is 100 - 10 = 90.
    EXPECT_EQ(rect, Vtrl::CRect(80, 0, 90, 5));
    mirror->ConvertRectBack(rect, false);
    EXPECT_EQ(rect, Vtrl::CRect(10, 0, 20, 5));
    mirror->ConvertPointBack(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(0, 7));

    const TConverter flipY = Mirror(Vtrl::CSize(100, 50), false);
    Vtrl::CRect vertical(10, 0, 20, 5);
    flipY->ConvertRect(vertical, false);
    // The y edges 0 and 5 become 50 - 5 = 45 and 50 - 0 = 50; x stays.
    EXPECT_EQ(vertical, Vtrl::CRect(10, 45, 20, 50));
}

TEST(MirrorConverter, ClippedRectangleOutsideTheImageStaysAsTheIntersectionLeftIt)
{
    const TConverter mirror = Mirror(Vtrl::CSize(100, 50), true);
    Vtrl::CRect outside(200, 10, 300, 20);
    mirror->ConvertRect(outside, true);
    // Once the intersection is empty the mirror step is skipped; flipping the empty result would
    // give it x edges at the width, 100.
    EXPECT_EQ(outside, Vtrl::CRect());
    Vtrl::CRect partly(-10, 10, 10, 20);
    mirror->ConvertRect(partly, true);
    // First limited to 0..10, then mirrored to 90..100. Mirroring alone would give 90..110.
    EXPECT_EQ(partly, Vtrl::CRect(90, 10, 100, 20));
}

TEST(MirrorConverter, RegionOfUnboundedExtentIsAnInternalErrorAndLeftUnchanged)
{
    const int32_t max = std::numeric_limits<int32_t>::max();
    const TConverter mirror = Mirror(Vtrl::CSize(100, 50), false);
    // The bottom edge is INT32_MAX. The mirror refuses such a region although 50 - INT32_MAX would
    // itself still fit into 32 bits.
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(0, 0, 10, max)});
    EXPECT_TRUE(RaisesInternalError([&] { mirror->ConvertRegion(region, false); }));
    EXPECT_EQ(region->GetBoundingRect(), Vtrl::CRect(0, 0, 10, max));
    // Clipped first, the same region mirrors.
    mirror->ConvertRegion(region, true);
    // Limited to 50 rows the region spans the full height, so flipping y gives the same box.
    EXPECT_EQ(region->GetBoundingRect(), Vtrl::CRect(0, 0, 10, 50));
}

// The lower end of the double clip range, -0.5, mirrors onto w - 0.5, the edge of the pixel after
// the last one: a clipped result is limited again.
TEST(MirrorConverter, ClippedDoublePointStaysInsideTheImage)
{
    const TConverter mirror = Mirror(Vtrl::CSize(100, 50), true);
    CFPoint point(-7, 3);
    mirror->ConvertPoint(point, true);
    // -7 is limited to -0.5, which mirrors to 99 + 0.5 = 99.5 and is then pulled back to just
    // below it.
    EXPECT_EQ(point, CFPoint(100 - LastInside, 3));
    CFPoint top(3, -7);
    Mirror(Vtrl::CSize(100, 50), false)->ConvertPointBack(top, true);
    EXPECT_EQ(top, CFPoint(3, 50 - LastInside));
    CFPoint free(-7, 3);
    mirror->ConvertPoint(free, false);
    // Without clipping the plain formula applies: 99 + 7 = 106, outside the image.
    EXPECT_EQ(free, CFPoint(106, 3));
}

// --- Transpose -----------------------------------------------------------------------------------

TEST(TransposeConverter, SwapsTheAxes)
{
    const TConverter transpose = Transpose(Vtrl::CSize(100, 50));
    EXPECT_EQ(transpose->GetTargetSize(), Vtrl::CSize(50, 100));
    Vtrl::CPoint point(12, 7);
    transpose->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(7, 12));
    Vtrl::CRect rect(10, 5, 20, 15);
    transpose->ConvertRect(rect, false);
    EXPECT_EQ(rect, Vtrl::CRect(5, 10, 15, 20));
    // The source rectangle held the source point, so the swapped ones must agree as well; this
    // ties the point rule to the rectangle rule.
    EXPECT_TRUE(rect.Contains(point));
    // Limited to the source (99, 49), swapped, then limited to the target.
    Vtrl::CPoint far(500, 500);
    transpose->ConvertPoint(far, true);
    EXPECT_EQ(far, Vtrl::CPoint(49, 99));
    Vtrl::CPoint back(500, 500);
    transpose->ConvertPointBack(back, true);
    // Backwards the order of limits is reversed: to the target first, (49, 99), then swapped to
    // (99, 49), which fits the source.
    EXPECT_EQ(back, Vtrl::CPoint(99, 49));
}

TEST(TransposeConverter, SizesThatAreNotExchangedAreAnInternalError)
{
    // The target must be the source with width and height exchanged. A 40 x 40 square is its own
    // exchange, so the second pair is accepted.
    EXPECT_TRUE(
        RaisesInternalError([] { Image::CTransposeCoordinatesConverter(Vtrl::CSize(100, 50), Vtrl::CSize(100, 50)); }));
    EXPECT_FALSE(
        RaisesInternalError([] { Image::CTransposeCoordinatesConverter(Vtrl::CSize(40, 40), Vtrl::CSize(40, 40)); }));
}

// --- Inverse -------------------------------------------------------------------------------------

TEST(InverseConverter, ConvertsForwardAsTheWrappedConvertsBack)
{
    const TConverter shift = Shift(Vtrl::CSize(100, 80), Vtrl::CSize(30, 20), Vtrl::CPoint(10, 5));
    const TConverter inverse = Inverse(shift);
    EXPECT_EQ(inverse->GetSourceSize(), Vtrl::CSize(30, 20));
    EXPECT_EQ(inverse->GetTargetSize(), Vtrl::CSize(100, 80));
    EXPECT_TRUE(inverse->IsValid());
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(17);
    for (const bool clip : {false, true}) {
        for (const Vtrl::CPoint& p : SamplePoints(random, 50, -20, 120)) {
            // Each operation works in place, so both converters need their own copy of the sample.
            Vtrl::CPoint a = p;
            Vtrl::CPoint b = p;
            inverse->ConvertPoint(a, clip);
            shift->ConvertPointBack(b, clip);
            EXPECT_EQ(a, b);
            a = p;
            b = p;
            inverse->ConvertPointBack(a, clip);
            shift->ConvertPoint(b, clip);
            EXPECT_EQ(a, b);
        }
        // The range from -20 to 120 reaches beyond both images, 100 x 80 and 30 x 20, so the
        // clipped pass really limits values.
        for (const Vtrl::CRect& r : SampleRects(random, 50, -20, 120)) {
            Vtrl::CRect a = r;
            Vtrl::CRect b = r;
            inverse->ConvertRect(a, clip);
            shift->ConvertRectBack(b, clip);
            EXPECT_EQ(a, b);
        }
        Vtrl::CPtr<IRegion> a = RandomRegion(random, 10, -10, 60);
        // A second handle to the same region would be converted twice; the duplicate keeps the two
        // results apart.
        Vtrl::CPtr<IRegion> b = a->Duplicate();
        inverse->ConvertRegion(a, clip);
        shift->ConvertRegionBack(b, clip);
        EXPECT_TRUE(a->IsEqual(*b));
    }
}

TEST(InverseConverter, WithoutWrappedConverterEveryOperationIsAnInternalError)
{
    // The default constructor accepts having no converter and the error comes with the first use,
    // whereas passing nullptr to the other constructor raises at once.
    const TConverter empty = Make<Image::CInverseCoordinatesConverter>();
    EXPECT_TRUE(RaisesInternalError([&] { empty->GetSourceSize(); }));
    EXPECT_TRUE(RaisesInternalError([&] { empty->IsValid(); }));
    Vtrl::CPoint point;
    EXPECT_TRUE(RaisesInternalError([&] { empty->ConvertPoint(point, false); }));
    Vtrl::CPtr<Image::CInverseCoordinatesConverter> inverse(new Image::CInverseCoordinatesConverter());
    EXPECT_TRUE(RaisesInternalError([&] { inverse->Simplify(); }));
    EXPECT_TRUE(RaisesInternalError([] { Image::CInverseCoordinatesConverter(nullptr); }));
}

TEST(InverseConverter, SimplifiesOverAnIdenticalToThatConverter)
{
    const TConverter identical = Identical(Vtrl::CSize(10, 10));
    Vtrl::CPtr<Image::CInverseCoordinatesConverter> inverse(new Image::CInverseCoordinatesConverter(identical.Get()));
    // The inverse of an identity is that identity, so Simplify hands back the wrapped object
    // itself and not an equal copy.
    EXPECT_EQ(inverse->Simplify().Get(), identical.Get());
    const TConverter mirror = Mirror(Vtrl::CSize(10, 10), true);
    Vtrl::CPtr<Image::CInverseCoordinatesConverter> other(new Image::CInverseCoordinatesConverter(mirror.Get()));
    // A mirror is its own inverse too, but Simplify does not use that and returns the inverse
    // converter unchanged. The cast gives both pointers the interface type before they are
    // compared.
    EXPECT_EQ(other->Simplify().Get(), static_cast<ICoordinatesConverter*>(other.Get()));
}

} // namespace
