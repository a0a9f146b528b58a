// The skew converter: offsets rounded with halves toward zero, target sizes, rectangles and regions.
#include <gtest/gtest.h>

#include <limits>

#include "convertertesting.h"

namespace {

using namespace ConverterTest;

// Checks that a skew moves whole lines along one axis by an offset depending on the line's index
// alone, and that the target grows by the largest offset. Points come first, as table cases and as
// doubles; rectangles and regions are then held to the same offsets, with and without clipping.
// The last tests use extreme sizes and slopes, where results must stay exact, saturate or raise an
// internal error. The converters come from the Skew helper, which takes the source size, the
// direction and the slope as a numerator and a denominator.
struct CPointCase {
    const char* name;
    Vtrl::CSize source;
    bool horizontal;
    int32_t numerator;
    int32_t denominator;
    Vtrl::CSize target;
    Vtrl::CPoint point;
    // Expected with clipping off; converting it back must give point again.
    Vtrl::CPoint forward;
};

TEST(SkewConverter, IntegerPointsAndTargetSizes)
{
    // A positive slope n/d shifts line i by i x n / d, a negative one by (last - i) x |n| / d, so
    // offsets do not go below zero inside the image. For -5/2 with 9 columns, column 7 gives 1 x 5
    // / 2 = 2.5, rounded to 2, and the height grows by 8 x 5 / 2 = 20 to 40.
    const CPointCase cases[] = {
        {"h 1/2 bottom line", {100, 11}, true, 1, 2, {105, 11}, {0, 10}, {5, 10}},
        {"h 1/2 half rounds toward zero", {100, 11}, true, 1, 2, {105, 11}, {0, 1}, {0, 1}},
        {"h 1/2 three halves", {100, 11}, true, 1, 2, {105, 11}, {0, 3}, {1, 3}},
        {"h -1/2 top line", {100, 11}, true, -1, 2, {105, 11}, {0, 0}, {5, 0}},
        {"h -1/2 bottom line", {100, 11}, true, -1, 2, {105, 11}, {0, 10}, {0, 10}},
        {"h -1/2 half of one", {100, 11}, true, -1, 2, {105, 11}, {0, 9}, {0, 9}},
        {"v 1/3", {11, 100}, false, 1, 3, {11, 103}, {9, 0}, {9, 3}},
        {"v 1/3 four thirds", {11, 100}, false, 1, 3, {11, 103}, {4, 0}, {4, 1}},
        {"slope 0", {40, 30}, true, 0, 1, {40, 30}, {17, 23}, {17, 23}},
        {"v -5/2 halves", {9, 20}, false, -5, 2, {9, 40}, {7, 0}, {7, 2}},
    };
    for (const CPointCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TConverter skew = Skew(c.source, c.horizontal, c.numerator, c.denominator);
        EXPECT_EQ(skew->GetSourceSize(), c.source);
        EXPECT_EQ(skew->GetTargetSize(), c.target);
        Vtrl::CPoint point = c.point;
        skew->ConvertPoint(point, false);
        EXPECT_EQ(point, c.forward);
        // The round trip is exact despite the rounding: the coordinate that selects the offset
        // does not move, so the way back subtracts the very same offset.
        skew->ConvertPointBack(point, false);
        EXPECT_EQ(point, c.point);
    }
}

TEST(SkewConverter, DoublePointsShiftExactly)
{
    const TConverter positive = Skew(Vtrl::CSize(100, 11), true, 1, 2);
    CFPoint a(0, 10);
    positive->ConvertPoint(a, false);
    EXPECT_EQ(a, CFPoint(5.0, 10.0));
    // The integer point (0, 1) stays at x = 0 because its half is rounded off; the double point
    // keeps the 0.5.
    CFPoint half(0, 1);
    positive->ConvertPoint(half, false);
    EXPECT_EQ(half, CFPoint(0.5, 1.0));
    positive->ConvertPointBack(half, false);
    EXPECT_EQ(half, CFPoint(0.0, 1.0));
    const TConverter negative = Skew(Vtrl::CSize(100, 11), true, -1, 2);
    CFPoint b(0, 0);
    negative->ConvertPoint(b, false);
    EXPECT_EQ(b, CFPoint(5.0, 0.0));
    negative->ConvertPointBack(b, false);
    EXPECT_EQ(b, CFPoint(0.0, 0.0));
    const TConverter vertical = Skew(Vtrl::CSize(11, 100), false, 1, 3);
    CFPoint c(9, 1);
    vertical->ConvertPoint(c, false);
    EXPECT_DOUBLE_EQ(c.y, 4.0);
}

TEST(SkewConverter, RectangleIsTheBoxOfItsConvertedCorners)
{
    const TConverter skew = Skew(Vtrl::CSize(100, 11), true, 1, 2);
    // The offset is 0 at the top and D(11 / 2) = 5 at the exclusive bottom, so the box runs from 0
    // + 0 to 10 + 5.
    Vtrl::CRect rect(0, 0, 10, 11);
    skew->ConvertRect(rect, false);
    EXPECT_EQ(rect, Vtrl::CRect(0, 0, 15, 11));
    // Going back does not restore the original: the box takes the smallest left, 0 - 5, and the
    // largest right, 15 - 0. A box of a box can only keep or gain area here.
    skew->ConvertRectBack(rect, false);
    EXPECT_EQ(rect, Vtrl::CRect(-5, 0, 15, 11));
    const TConverter vertical = Skew(Vtrl::CSize(11, 100), false, -1, 3);
    Vtrl::CRect column(0, 10, 1, 20);
    vertical->ConvertRect(column, false);
    // off(0) = D(10 / 3) = 3, off(1) = D(3) = 3: rows 13 .. 23.
    EXPECT_EQ(column, Vtrl::CRect(0, 13, 1, 23));
}

// Clamping the exclusive corners as points would end a clipped rectangle one pixel short.
TEST(SkewConverter, ClippedRectangleKeepsItsLastRowAndColumn)
{
    const TConverter skew = Skew(Vtrl::CSize(100, 11), true, 1, 2);
    Vtrl::CRect whole(0, 0, 100, 11);
    skew->ConvertRect(whole, true);
    EXPECT_EQ(whole, Vtrl::CRect(0, 0, 105, 11));
    // Cut to the source first, this becomes the whole image and gives the same 105 x 11.
    Vtrl::CRect beyond(-50, -50, 500, 500);
    skew->ConvertRect(beyond, true);
    EXPECT_EQ(beyond, Vtrl::CRect(0, 0, 105, 11));
    Vtrl::CRect back(0, 0, 105, 11);
    // Unclipped, the left edge would be 0 - 5 and the right 105 - 0; the result is cut to the
    // source again, which restores 0 .. 100.
    skew->ConvertRectBack(back, true);
    EXPECT_EQ(back, Vtrl::CRect(0, 0, 100, 11));
    // Every pixel of the converted region of a clipped rectangle lies in its converted rectangle.
    const Vtrl::CRect cases[] = {{90, 5, 100, 11}, {0, 0, 100, 11}, {50, 10, 120, 20}};
    for (const Vtrl::CRect& r : cases) {
        Vtrl::CRect converted = r;
        skew->ConvertRect(converted, true);
        // For the first case the offsets run from D(5 / 2) = 2 to 5, so the box is columns 92 ..
        // 105; a right edge clamped to 104 would lose the last pixel of row 10.
        Vtrl::CPtr<IRegion> region = RegionOfRects({r});
        skew->ConvertRegion(region, true);
        for (const auto& [x, y] : PixelsOf(*region)) {
            EXPECT_TRUE(converted.Contains(Vtrl::CPoint(x, y))) << r << " " << x << "," << y;
        }
    }
}

TEST(SkewConverter, EmptyRectangleStaysEmpty)
{
    const TConverter skew = Skew(Vtrl::CSize(100, 11), true, 1, 2);
    // Without special handling of empty input, the offsets 0 and 5 would turn this zero-width line
    // into a box five columns wide.
    Vtrl::CRect line(5, 0, 5, 11);
    skew->ConvertRect(line, false);
    EXPECT_EQ(line, Vtrl::CRect(5, 0, 5, 11));
    // Nothing is left after the cut to the source width of 100; emptiness alone is checked, not
    // the coordinates.
    Vtrl::CRect outside(200, 0, 300, 11);
    skew->ConvertRect(outside, true);
    EXPECT_TRUE(outside.IsEmpty());
}

TEST(SkewConverter, RegionRowsMoveAsTheirPoints)
{
    const TConverter skew = Skew(Vtrl::CSize(100, 3), true, -1, 2);
    // With three rows and slope -1/2 the offsets are D(2 / 2) = 1, D(1 / 2) = 0 and 0, so the
    // lower two rows stay together as one band.
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(0, 0, 10, 3)});
    // Kept for its address alone: the conversion puts another region object into the pointer
    // passed to it, so this one may be gone afterwards and must not be dereferenced.
    IRegion* before = region.Get();
    skew->ConvertRegion(region, false);
    EXPECT_NE(region.Get(), before);
    EXPECT_EQ(PixelsOf(*region), PixelsOf(*RegionOfRects({Vtrl::CRect(1, 0, 11, 1), Vtrl::CRect(0, 1, 10, 3)})));
    EXPECT_TRUE(IsCanonical(*region));
}

TEST(SkewConverter, TallBandsAreSplitOnlyWhereTheOffsetChanges)
{
    // A band of 2^30 rows with a slope of 1/2^28 has five offsets: five bands, not a row each.
    const TConverter skew = Skew(Vtrl::CSize(100, 1 << 30), true, 1, 1 << 28);
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(0, 0, 10, 1 << 30)});
    skew->ConvertRegion(region, false);
    Vtrl::CArray<Vtrl::CRect> rects;
    region->GetRects(rects);
    // Rows reach (2^30 - 1) / 2^28, just under 4, which rounds to 4: offsets 0 to 4. A half still
    // rounds down, so offset 1 starts at row 2^27 + 1. The loop indexes by this count, hence the
    // assertion that stops the test.
    ASSERT_EQ(rects.GetSize(), 5);
    for (int i = 0; i < rects.GetSize(); ++i) {
        EXPECT_EQ(rects[i].left, i);
        // A point with x = 0 comes out with the bare offset, which ties each band's first row to
        // the point rule.
        Vtrl::CPoint first(0, rects[i].top);
        skew->ConvertPoint(first, false);
        EXPECT_EQ(first.x, i);
    }
}

TEST(SkewConverter, WideSegmentsAreSplitOnlyWhereTheOffsetChanges)
{
    const TConverter skew = Skew(Vtrl::CSize(1 << 30, 100), false, -1, 1 << 28);
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(0, 0, 1 << 30, 10)});
    skew->ConvertRegion(region, false);
    Vtrl::CArray<Vtrl::CRect> columns;
    // Swapping the axes makes the pieces come out as bands ordered by source column, each with a
    // single left edge. The negative slope makes the offset fall from 4 at column 0 to 0 at the
    // last.
    region->Transpose();
    region->GetRects(columns);
    ASSERT_EQ(columns.GetSize(), 5);
    for (int i = 0; i < columns.GetSize(); ++i) {
        // Transposed: left is the row offset, top the first column of the piece.
        EXPECT_EQ(columns[i].left, 4 - i);
        Vtrl::CPoint first(columns[i].top, 0);
        skew->ConvertPoint(first, false);
        EXPECT_EQ(first.y, 4 - i);
    }
}

TEST(SkewConverter, HugeSlopesAreExactOrRefusedNeverWrapped)
{
    const int32_t max = std::numeric_limits<int32_t>::max();
    // Row 999 would need an offset of 999 x max, so no int32 target width exists and construction
    // itself fails.
    EXPECT_TRUE(RaisesInternalError([&] { Skew(Vtrl::CSize(100, 1000), true, max, 1); }));
    // The one nonzero offset inside the image is max - 200, giving a width of 100 + max - 200,
    // which still fits.
    const TConverter steep = Skew(Vtrl::CSize(100, 2), true, max - 200, 1);
    EXPECT_EQ(steep->GetTargetSize(), Vtrl::CSize(max - 100, 2));
    // Far outside the image the offset does not fit int32: the point saturates.
    Vtrl::CPoint far(0, 1000000);
    steep->ConvertPoint(far, false);
    EXPECT_EQ(far, Vtrl::CPoint(max, 1000000));
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(0, 0, 10, 3)});
    // Row 2 lies outside the two-row image and its offset, 2 x (max - 200), overflows. Unlike a
    // point, a region is refused rather than saturated.
    EXPECT_TRUE(RaisesInternalError([&] { steep->ConvertRegion(region, false); }));
    // The same region is used again, so the failed call must have left it as it was. Clipping
    // drops row 2, and row 1 ends at 10 + max - 200 = max - 190.
    steep->ConvertRegion(region, true);
    EXPECT_EQ(region->GetBoundingRect(), Vtrl::CRect(0, 0, max - 190, 2));
}

TEST(SkewConverter, NullRegionIsAnInternalError)
{
    const TConverter skew = Skew(Vtrl::CSize(10, 10), false, 1, 4);
    // The null check has to hold in both directions and whether or not clipping is asked for.
    Vtrl::CPtr<IRegion> none;
    EXPECT_TRUE(RaisesInternalError([&] { skew->ConvertRegion(none, true); }));
    EXPECT_TRUE(RaisesInternalError([&] { skew->ConvertRegionBack(none, false); }));
}

} // namespace
