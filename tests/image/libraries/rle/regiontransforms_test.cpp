// Region transforms against dense models: doubling, halving, scaling, offset, inflate and transpose.
#include "rle/region.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/rational.h"
#include "regiontestutil.h"

namespace {

using RegionTest::CDense;
using RegionTest::DenseOf;
using RegionTest::IntMax;
using RegionTest::IntMin;
using RegionTest::RandomRects;
using RegionTest::RegionOf;
using RegionTest::RowRunsOf;
using Rgn::CRegion;
using Vtrl::CRect;
using Vtrl::rational;

// The list keeps the order of GetRects, so comparing it with an expected list checks how the
// region is cut into rectangles, not only which pixels it covers.
std::vector<CRect> RectListOf(const CRegion& region)
{
    Vtrl::CArray<CRect> rects;
    region.GetRects(rects);
    return std::vector<CRect>(rects.begin(), rects.end());
}

// Random regions inside [-12, 20)^2, so that halving and growing stay inside the dense window.
CRegion RandomRegion(std::mt19937& random, int count)
{
    CRegion region;
    region.SetRects(RandomRects(random, count, -12, 20));
    return region;
}

// Plain `/` rounds toward zero, which would map both -1 and 1 to 0 and shift negative pixels. Here
// -1 gives -(2 / 2) = -1, -3 gives -(4 / 2) = -2 and -4 gives -(5 / 2) = -2.
int FloorDiv2(int v)
{
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

TEST(RegionTransformsTest, ScaleBy2ThenHalvingIsTheIdentity)
{
    std::mt19937 random(41);
    for (int trial = 0; trial < 200; ++trial) {
        const CRegion region = RandomRegion(random, trial % 12);
        CRegion doubled = region;
        doubled.ScaleBy2();
        EXPECT_TRUE(doubled.IsCanonical());
        CDense expected;
        const CDense source = DenseOf(region);
        // The model works backwards, asking for each output pixel which source pixel it came from.
        // Source coordinates in [-12, 20) double to [-24, 40), which the loops cover.
        for (int y = -24; y < 72; ++y) {
            for (int x = -24; x < 72; ++x) {
                if (source.Get(FloorDiv2(x), FloorDiv2(y))) {
                    expected.Set(x, y);
                }
            }
        }
        ASSERT_EQ(DenseOf(doubled), expected);
        // After doubling, every 2 by 2 block is either full or empty, so "any pixel set" and "all
        // pixels set" agree and both halvings must give back the source.
        CRegion outer = doubled;
        outer.HalveOuter();
        EXPECT_TRUE(outer.IsCanonical());
        EXPECT_TRUE(outer.IsEqual(region));
        CRegion inner = doubled;
        inner.HalveInner();
        EXPECT_TRUE(inner.IsCanonical());
        EXPECT_TRUE(inner.IsEqual(region));
    }
}

// Output pixel (x, y) of the outer halving is set when any of the four source pixels is; of
// the inner halving when all four are; negative coordinates included.
TEST(RegionTransformsTest, HalvingMatchesDense)
{
    std::mt19937 random(43);
    for (int trial = 0; trial < 300; ++trial) {
        const CRegion region = RandomRegion(random, trial % 15);
        const CDense source = DenseOf(region);
        CDense any;
        CDense all;
        // Source coordinates in [-12, 20) halve to [-6, 10), so the loops leave a margin of two
        // pixels on each side. Output -1 reads source pixels -2 and -1.
        for (int y = -8; y < 12; ++y) {
            for (int x = -8; x < 12; ++x) {
                const bool p[4] = {source.Get(2 * x, 2 * y), source.Get(2 * x + 1, 2 * y), source.Get(2 * x, 2 * y + 1),
                                   source.Get(2 * x + 1, 2 * y + 1)};
                any.Set(x, y, p[0] || p[1] || p[2] || p[3]);
                all.Set(x, y, p[0] && p[1] && p[2] && p[3]);
            }
        }
        CRegion outer = region;
        outer.HalveOuter();
        EXPECT_TRUE(outer.IsCanonical());
        ASSERT_EQ(DenseOf(outer), any) << "trial " << trial;
        EXPECT_TRUE(outer.IsEqual(RegionOf(any)));
        CRegion inner = region;
        inner.HalveInner();
        EXPECT_TRUE(inner.IsCanonical());
        ASSERT_EQ(DenseOf(inner), all) << "trial " << trial;
        EXPECT_TRUE(inner.IsEqual(RegionOf(all)));
    }
}

struct CInflateCase {
    int dx;
    int dy;
};

// Growing by (dx, dy) is dilation by a (2dx + 1) x (2dy + 1) box; a negative amount keeps a
// pixel when every pixel within that many columns (rows) is set. Horizontal first.
CDense InflateDense(const CDense& source, int dx, int dy)
{
    // The first pass writes to its own image, so a pixel already grown or shrunk is not read again
    // as source. With an amount of 0 only k = 0 is visited and the pixel is copied.
    CDense horizontal;
    for (int y = source.y0; y < source.y0 + source.height; ++y) {
        for (int x = source.x0; x < source.x0 + source.width; ++x) {
            bool any = false;
            bool all = true;
            for (int k = -std::abs(dx); k <= std::abs(dx); ++k) {
                any = any || source.Get(x + k, y);
                all = all && source.Get(x + k, y);
            }
            horizontal.Set(x, y, dx >= 0 ? any : all);
        }
    }
    // The order of the passes matters when the signs differ. Take pixels (0, 0), (1, 1) and (2, 2)
    // with (1, -1): growing the columns first sets column 1 in all three rows, so shrinking the
    // rows keeps pixel (1, 1). Shrinking the rows first would leave nothing to grow.
    CDense result;
    for (int y = source.y0; y < source.y0 + source.height; ++y) {
        for (int x = source.x0; x < source.x0 + source.width; ++x) {
            bool any = false;
            bool all = true;
            for (int k = -std::abs(dy); k <= std::abs(dy); ++k) {
                any = any || horizontal.Get(x, y + k);
                all = all && horizontal.Get(x, y + k);
            }
            result.Set(x, y, dy >= 0 ? any : all);
        }
    }
    return result;
}

TEST(RegionTransformsTest, InflateMatchesDenseBox)
{
    const CInflateCase cases[] = {{0, 0},  {1, 0},   {0, 1},  {1, 1},  {2, 3},  {3, 2},  {-1, 0},
                                  {0, -1}, {-1, -1}, {-2, 1}, {2, -1}, {1, -2}, {-1, 2}, {-3, -2}};
    std::mt19937 random(47);
    for (const CInflateCase& c : cases) {
        for (int trial = 0; trial < 60; ++trial) {
            const CRegion region = RandomRegion(random, trial % 12);
            const CDense expected = InflateDense(DenseOf(region), c.dx, c.dy);
            CRegion inflated = region;
            inflated.Inflate(c.dx, c.dy);
            EXPECT_TRUE(inflated.IsCanonical());
            ASSERT_EQ(DenseOf(inflated), expected) << c.dx << "," << c.dy << " trial " << trial;
            // Inflate has to equal InflateX followed by InflateY, in that order, for mixed signs
            // too.
            CRegion separate = region;
            separate.InflateX(c.dx);
            separate.InflateY(c.dy);
            EXPECT_TRUE(separate.IsCanonical());
            EXPECT_TRUE(separate.IsEqual(inflated)) << c.dx << "," << c.dy;
        }
    }
}

TEST(RegionTransformsTest, OffsetAndTransposeMatchDense)
{
    std::mt19937 random(53);
    for (int trial = 0; trial < 100; ++trial) {
        const CRegion region = RandomRegion(random, trial % 12);
        const CDense source = DenseOf(region);
        // The generator returns an unsigned value, so the remainder is cast before 4 is
        // subtracted; otherwise 0 - 4 would wrap. The offsets run from -4 to 4.
        const int dx = static_cast<int>(random() % 9) - 4;
        const int dy = static_cast<int>(random() % 9) - 4;
        CDense moved;
        CDense transposed;
        for (int y = -12; y < 20; ++y) {
            for (int x = -12; x < 20; ++x) {
                if (source.Get(x, y)) {
                    moved.Set(x + dx, y + dy);
                    transposed.Set(y, x);
                }
            }
        }
        CRegion offset = region;
        offset.Offset(dx, dy);
        EXPECT_TRUE(offset.IsCanonical());
        EXPECT_EQ(DenseOf(offset), moved);
        CRegion swapped = region;
        swapped.Transpose();
        EXPECT_TRUE(swapped.IsCanonical());
        EXPECT_EQ(DenseOf(swapped), transposed);
        swapped.Transpose();
        EXPECT_TRUE(swapped.IsEqual(region));
    }
}

// Scaling by whole numbers blows every pixel up; by 1 it changes nothing.
TEST(RegionTransformsTest, ScaleByWholeFactors)
{
    std::mt19937 random(59);
    for (int trial = 0; trial < 60; ++trial) {
        const CRegion region = RandomRegion(random, trial % 10);
        CRegion same = region;
        same.Scale(rational(1), rational(1));
        EXPECT_TRUE(same.IsEqual(region));
        CRegion doubled = region;
        doubled.ScaleBy2();
        CRegion scaled = region;
        scaled.Scale(rational(2), rational(2));
        EXPECT_TRUE(scaled.IsCanonical());
        EXPECT_TRUE(scaled.IsEqual(doubled));
        CRegion stretched = region;
        stretched.Scale(rational(3), rational(1));
        EXPECT_TRUE(stretched.IsCanonical());
        const CDense source = DenseOf(region);
        for (int y = -12; y < 20; ++y) {
            for (int x = -36; x < 60; ++x) {
                // Division by 3 rounded down, so that negative output columns find their source:
                // -1 gives -(3 / 3) = -1, -3 gives -(5 / 3) = -1 and -4 gives -(6 / 3) = -2. The
                // columns -36 to 59 are three times the source range.
                const int sx = x >= 0 ? x / 3 : -((2 - x) / 3);
                ASSERT_EQ(stretched.PtInRegion(x, y), source.Get(sx, y)) << x << "," << y;
            }
        }
    }
}

// Growing can merge runs: 0..1 and 2..3 grown by 1 become -1..2 and 1..4, hence the single run
// -1..4. Shrinking 0..2 by 1 gives 1..1, which is empty and disappears.
TEST(RegionTransformsTest, EdgeCases)
{
    struct Case {
        const char* name;
        std::vector<CRect> input;
        void (*apply)(CRegion&);
        std::vector<CRect> expected;
    };
    // HalveOuter rounds the left and top edges down and the right and bottom edges up; HalveInner
    // does the reverse. Columns -3..-1 thus become -2..0 for the outer and the empty -1..-1 for
    // the inner, while Scale by 1/2 gives -2..-1. In "HalveOuter rows -3" output row -2 covers
    // source rows -4 and -3, one from each band, so it takes the union of their runs, 0..3, and
    // joins the lower band.
    const Case cases[] = {
        {"ScaleBy2 pixel", {{1, 1, 2, 2}}, [](CRegion& r) { r.ScaleBy2(); }, {{2, 2, 4, 4}}},
        {"HalveOuter pixel", {{3, 3, 4, 4}}, [](CRegion& r) { r.HalveOuter(); }, {{1, 1, 2, 2}}},
        {"HalveInner pixel", {{3, 3, 4, 4}}, [](CRegion& r) { r.HalveInner(); }, {}},
        {"HalveInner block", {{2, 2, 4, 4}}, [](CRegion& r) { r.HalveInner(); }, {{1, 1, 2, 2}}},
        {"HalveOuter straddle", {{1, 0, 3, 1}}, [](CRegion& r) { r.HalveOuter(); }, {{0, 0, 2, 1}}},
        {"HalveOuter negative", {{-3, 0, -1, 2}}, [](CRegion& r) { r.HalveOuter(); }, {{-2, 0, 0, 1}}},
        {"HalveInner negative", {{-3, 0, -1, 2}}, [](CRegion& r) { r.HalveInner(); }, {}},
        {"HalveInner -4", {{-4, 0, -2, 2}}, [](CRegion& r) { r.HalveInner(); }, {{-2, 0, -1, 1}}},
        {"HalveOuter rows -3",
         {{0, -5, 2, -3}, {0, -3, 5, 0}},
         [](CRegion& r) { r.HalveOuter(); },
         {{0, -3, 1, -2}, {0, -2, 3, 0}}},
        {"ScaleByHalf pixel", {{3, 3, 4, 4}}, [](CRegion& r) { r.ScaleByHalf(); }, {{1, 1, 2, 2}}},
        {"Scale thirds", {{0, 0, 2, 2}}, [](CRegion& r) { r.Scale(rational(1, 3), rational(1, 3)); }, {}},
        {"Scale thirds kept",
         {{0, 0, 2, 2}, {5, 5, 6, 6}},
         [](CRegion& r) { r.Scale(rational(1, 3), rational(1, 3)); },
         {{0, 0, 1, 1}, {1, 1, 2, 2}}},
        {"Scale negative x",
         {{-3, 0, -1, 1}},
         [](CRegion& r) { r.Scale(rational(1, 2), rational(1)); },
         {{-2, 0, -1, 1}}},
        {"InflateX -1 gone", {{0, 0, 2, 1}}, [](CRegion& r) { r.InflateX(-1); }, {}},
        {"InflateX -1", {{0, 0, 3, 1}}, [](CRegion& r) { r.InflateX(-1); }, {{1, 0, 2, 1}}},
        {"InflateX 1 joins", {{0, 0, 1, 1}, {2, 0, 3, 1}}, [](CRegion& r) { r.InflateX(1); }, {{-1, 0, 4, 1}}},
        {"Inflate 1 1", {{5, 5, 6, 6}}, [](CRegion& r) { r.Inflate(1, 1); }, {{4, 4, 7, 7}}},
        {"InflateY 2", {{0, 5, 1, 6}}, [](CRegion& r) { r.InflateY(2); }, {{0, 3, 1, 8}}},
        {"InflateY -1", {{0, 0, 1, 3}}, [](CRegion& r) { r.InflateY(-1); }, {{0, 1, 1, 2}}},
        {"Offset", {{0, 0, 1, 1}}, [](CRegion& r) { r.Offset(3, -2); }, {{3, -2, 4, -1}}},
        {"Transpose", {{0, 0, 3, 1}}, [](CRegion& r) { r.Transpose(); }, {{0, 0, 1, 3}}},
        {"HalveOuter empty", {}, [](CRegion& r) { r.HalveOuter(); }, {}},
        {"Transpose empty", {}, [](CRegion& r) { r.Transpose(); }, {}},
    };
    for (const Case& c : cases) {
        Vtrl::CArray<CRect> input;
        for (const CRect& r : c.input) {
            input.Add(r);
        }
        CRegion region;
        region.SetRects(input);
        c.apply(region);
        EXPECT_TRUE(region.IsCanonical());
        EXPECT_EQ(RectListOf(region), c.expected) << c.name;
    }
}

TEST(RegionTransformsTest, ZeroAmountsKeepTheCaches)
{
    CRegion region(CRect(0, 0, 4, 4));
    // The address is kept, not the strokes, so the later comparison would notice a line rebuilt
    // elsewhere even if its content were the same. Zero amounts must leave the region's stored
    // lines alone.
    const Image::CRleStroke* line = region.GetRleLine(1);
    region.InflateX(0);
    region.InflateY(0);
    region.Inflate(0, 0);
    EXPECT_EQ(region.GetRleLine(1), line);
    EXPECT_EQ(RectListOf(region), std::vector<CRect>{CRect(0, 0, 4, 4)});
}

TEST(RegionTransformsTest, CachesAreClearedByTransforms)
{
    // Area, bounding rectangle and a line are queried before the first transform so that any
    // cached values exist by then. Row 5 is chosen because it lies below the 4 rows at first and
    // inside the 8 rows after doubling.
    CRegion region(CRect(0, 0, 4, 4));
    EXPECT_EQ(region.GetArea(), 16);
    EXPECT_EQ(region.GetBoundingRect(), CRect(0, 0, 4, 4));
    EXPECT_EQ(region.GetRleLine(5)[0], RleTerminator);
    region.ScaleBy2();
    EXPECT_EQ(region.GetArea(), 64);
    EXPECT_EQ(region.GetBoundingRect(), CRect(0, 0, 8, 8));
    EXPECT_EQ(region.GetRleLine(5)[0], (Image::CRleStroke{0, 8}));
    region.Offset(1, 0);
    EXPECT_EQ(region.GetRleLine(5)[0], (Image::CRleStroke{1, 9}));
    // The region is now (1, 0, 9, 8). Column 1 has lost its partner 0 and column 8 its partner 9,
    // so columns 1..4 and rows 0..4 remain, 3 * 4 = 12.
    region.HalveInner();
    EXPECT_EQ(region.GetArea(), 12);
}

// Results outside int32 are refused before the region changes.
TEST(RegionTransformsTest, OverflowIsRefusedUnchanged)
{
    struct Case {
        const char* name;
        CRect input;
        void (*apply)(CRegion&);
    };
    // Doubling 1100000000 gives 2200000000, beyond the int32 maximum of 2147483647. The two
    // "Offset y" cases are stricter: their results are exactly IntMax and IntMin, which fit an
    // int32 but are still refused when a shift produces them. An edge already at IntMin is not
    // treated as infinite by ScaleBy2, so doubling it is refused too.
    const Case cases[] = {
        {"ScaleBy2 x", {0, 0, 1100000000, 1}, [](CRegion& r) { r.ScaleBy2(); }},
        {"ScaleBy2 y", {0, -1100000000, 1, 0}, [](CRegion& r) { r.ScaleBy2(); }},
        {"Offset x", {IntMax - 5, 0, IntMax - 1, 1}, [](CRegion& r) { r.Offset(10, 0); }},
        {"Offset y into the sentinel", {0, 0, 1, IntMax - 1}, [](CRegion& r) { r.Offset(0, 1); }},
        {"Offset y into the first band", {0, IntMin + 1, 1, 0}, [](CRegion& r) { r.Offset(0, -1); }},
        {"InflateX", {IntMin + 1, 0, 0, 1}, [](CRegion& r) { r.InflateX(2); }},
        {"Inflate", {0, IntMax - 2, 1, IntMax - 1}, [](CRegion& r) { r.Inflate(1, 2); }},
        {"Scale", {0, 0, 1200000000, 1}, [](CRegion& r) { r.Scale(rational(2), rational(1)); }},
        {"Unbounded ScaleBy2", {IntMin, 0, 5, 1}, [](CRegion& r) { r.ScaleBy2(); }},
    };
    for (const Case& c : cases) {
        CRegion region(c.input);
        // The copy is taken before the call because the transforms work in place; it shows that a
        // refused call has not changed part of the region.
        const CRegion before = region;
        EXPECT_THROW(c.apply(region), Vtrl::CInternalError) << c.name;
        EXPECT_TRUE(region.IsEqual(before)) << c.name;
    }
    // Shrinking an unbounded region stays in range.
    CRegion tail(CRect(IntMin, 0, 10, 4));
    // The edge at IntMin moves like any other: left becomes IntMin + 2 and right 10 - 2 = 8, while
    // rows 0..4 shrink to 1..3.
    tail.Inflate(-2, -1);
    EXPECT_EQ(RectListOf(tail), std::vector<CRect>{CRect(IntMin + 2, 1, 8, 3)});
}

} // namespace
