// The region algebra against a dense bitmap model, its canonical form, queries, row lines and archive form.
#include "rle/region.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/bitset.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "regiontestutil.h"
#include "rle/regionbands.h"

namespace {

using RegionTest::CDense;
using RegionTest::DenseOf;
using RegionTest::IntMax;
using RegionTest::IntMin;
using RegionTest::RandomRects;
using RegionTest::RegionOf;
using RegionTest::RowRunsOf;
using Rgn::CRegion;
using Rgn::TCombine;
using Vtrl::CRect;

// GetRects writes into an array the caller provides. The expectations below list rectangles band
// by band from the top, and from left to right within a band.
Vtrl::CArray<CRect> RectsOf(const CRegion& region)
{
    Vtrl::CArray<CRect> rects;
    region.GetRects(rects);
    return rects;
}

// Copying into std::vector gives an element by element ==, so one assertion checks count, order
// and coordinates together.
std::vector<CRect> Vector(const Vtrl::CArray<CRect>& rects)
{
    return std::vector<CRect>(rects.begin(), rects.end());
}

// Truth table for a single pixel, used as the reference for Combine and for the segment combiners.
// Difference is the one operation where the order of a and b matters. The final return is reached
// only for a value outside the four enumerators.
bool DenseOp(TCombine op, bool a, bool b)
{
    switch (op) {
    case TCombine::Union:
        return a || b;
    case TCombine::Intersection:
        return a && b;
    case TCombine::ExclusiveOr:
        return a != b;
    case TCombine::Difference:
        return a && !b;
    }
    return false;
}

// --- Building ----------------------------------------------------------------------------

TEST(RegionTest, EmptyRegionLayout)
{
    const CRegion region;
    EXPECT_TRUE(region.IsCanonical());
    EXPECT_TRUE(region.IsEmpty());
    // The empty region counts as a rectangle; QueriesMatchDense builds the same rule into its
    // model.
    EXPECT_TRUE(region.IsRectangle());
    // The two bands are the one starting at IntMin and the sentinel at IntMax. The single segment
    // is the end marker that closes the top band's empty list, as in the "empty region" case of
    // the canonical form check.
    EXPECT_EQ(region.GetBands().GetSize(), 2);
    EXPECT_EQ(region.GetSegments().GetSize(), 1);
    EXPECT_TRUE(region.GetBands().IsInline());
    EXPECT_TRUE(region.GetSegments().IsInline());
    EXPECT_EQ(region.GetBoundingRect(), CRect(0, 0, 0, 0));
    EXPECT_EQ(region.GetArea(), 0);
}

TEST(RegionTest, OneRectangleLivesInline)
{
    // Area is (7 - 2) * (9 - 3) = 30, since right and bottom are exclusive. Such a region needs
    // four bands and four segments, which must still fit the inline storage.
    const CRegion region(CRect(2, 3, 7, 9));
    EXPECT_TRUE(region.IsCanonical());
    EXPECT_TRUE(region.GetBands().IsInline());
    EXPECT_TRUE(region.GetSegments().IsInline());
    EXPECT_EQ(region.GetBoundingRect(), CRect(2, 3, 7, 9));
    EXPECT_EQ(region.GetArea(), 30);
    EXPECT_TRUE(region.IsRectangle());
}

TEST(RegionTest, EmptyRectanglesGiveTheEmptyRegion)
{
    // Zero width, zero height, left beyond right and top beyond bottom. All four must vanish
    // through the constructor, the rectangle list and AddRect alike, not be swapped into a valid
    // rectangle.
    for (const CRect& r : {CRect(5, 0, 5, 10), CRect(0, 5, 10, 5), CRect(9, 0, 3, 10), CRect(0, 9, 10, 3)}) {
        EXPECT_TRUE(CRegion(r).IsEmpty());
        EXPECT_TRUE(RegionOf({r}).IsEmpty());
        CRegion added;
        added.AddRect(r);
        EXPECT_TRUE(added.IsEqual(CRegion()));
    }
}

// Rectangle lists that touch or continue one another collapse into the fewest bands.
TEST(RegionTest, SetRectsEdgeCases)
{
    struct Case {
        std::vector<CRect> input;
        std::vector<CRect> expected;
    };
    // In the sixth case the rectangles overlap in row 1 only: row 0 holds [0, 4), row 1 the union
    // of [0, 4) and [2, 6), which is [0, 6), and row 2 holds [2, 6). Three different rows give
    // three bands. In the last case row 1 is empty, so the equal rows 0 and 2 must not merge.
    const Case cases[] = {
        {{{0, 0, 10, 5}, {0, 5, 10, 8}}, {{0, 0, 10, 8}}},
        {{{0, 0, 5, 1}, {5, 0, 10, 1}}, {{0, 0, 10, 1}}},
        {{{0, 0, 10, 10}, {2, 2, 4, 4}}, {{0, 0, 10, 10}}},
        {{{0, 0, 4, 1}, {6, 0, 8, 1}}, {{0, 0, 4, 1}, {6, 0, 8, 1}}},
        {{{0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0, 2, 2}}, {{0, 0, 2, 2}}},
        {{{0, 0, 4, 2}, {2, 1, 6, 3}}, {{0, 0, 4, 1}, {0, 1, 6, 2}, {2, 2, 6, 3}}},
        {{{0, 0, 3, 1}, {0, 2, 3, 3}}, {{0, 0, 3, 1}, {0, 2, 3, 3}}},
    };
    for (const Case& c : cases) {
        Vtrl::CArray<CRect> input;
        for (const CRect& r : c.input) {
            input.Add(r);
        }
        CRegion region;
        region.SetRects(input);
        EXPECT_TRUE(region.IsCanonical());
        EXPECT_EQ(Vector(RectsOf(region)), c.expected);
    }
}

TEST(RegionTest, AddRectAppendsBelowAndCombinesOtherwise)
{
    // The new rectangle starts at the old bottom with the same columns, so the existing band grows
    // by one row. The count stays at four bands: empty above, the rectangle, empty below from row
    // 6, and the sentinel.
    CRegion region(CRect(0, 0, 10, 5));
    region.AddRect(CRect(0, 5, 10, 6));
    EXPECT_TRUE(region.IsCanonical());
    EXPECT_EQ(Vector(RectsOf(region)), std::vector<CRect>{CRect(0, 0, 10, 6)});
    EXPECT_EQ(region.GetBands().GetSize(), 4);

    // A rectangle beside the first covers the same rows, so it cannot be appended below. The band
    // gets a second segment instead.
    CRegion side(CRect(0, 0, 10, 5));
    side.AddRect(CRect(20, 0, 30, 5));
    EXPECT_TRUE(side.IsCanonical());
    EXPECT_EQ(Vector(RectsOf(side)), (std::vector<CRect>{CRect(0, 0, 10, 5), CRect(20, 0, 30, 5)}));

    // Rows 5 and 6 stay uncovered, so an empty band has to stand between two bands with equal
    // columns.
    CRegion gap(CRect(0, 0, 10, 5));
    gap.AddRect(CRect(0, 7, 10, 9));
    EXPECT_TRUE(gap.IsCanonical());
    EXPECT_EQ(Vector(RectsOf(gap)), (std::vector<CRect>{CRect(0, 0, 10, 5), CRect(0, 7, 10, 9)}));

    // The rows touch but the left edges differ by one column, so the two bands must stay apart.
    CRegion different(CRect(0, 0, 10, 5));
    different.AddRect(CRect(1, 5, 10, 6));
    EXPECT_TRUE(different.IsCanonical());
    EXPECT_EQ(Vector(RectsOf(different)), (std::vector<CRect>{CRect(0, 0, 10, 5), CRect(1, 5, 10, 6)}));
}

// Rectangles added one by one, in random order, against the dense model and SetRects.
TEST(RegionTest, RandomAddRectMatchesSetRects)
{
    // A fixed seed repeats the same sequence in each run, so a failure can be reproduced. The
    // random tests below follow the same pattern.
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        const Vtrl::CArray<CRect> rects = RandomRects(random, 1 + trial % 25);
        CRegion added;
        for (const CRect& r : rects) {
            added.AddRect(r);
            EXPECT_TRUE(added.IsCanonical());
        }
        CRegion swept;
        swept.SetRects(rects);
        EXPECT_TRUE(swept.IsCanonical());
        // ASSERT leaves the test at the first wrong trial. Once swept matches the pixels,
        // comparing added with swept below also ties added to the dense model.
        ASSERT_EQ(DenseOf(swept), DenseOf(rects));
        EXPECT_TRUE(added.IsEqual(swept));
    }
}

// Rows built top to bottom take the in-place path and still merge equal rows.
TEST(RegionTest, AddRectRowByRow)
{
    CDense model;
    CRegion region;
    std::mt19937 random(5);
    for (int y = 0; y < 40; ++y) {
        const int left = static_cast<int>(random() % 4);
        // Rows with content come in pairs such as 1 and 2 or 4 and 5. When a pair draws the same
        // left edge its rows must merge into one band, while the empty row after it must leave a
        // gap.
        const int right = y % 3 == 0 ? left : left + 5; // every third row empty
        region.AddRect(CRect(left, y, right, y + 1));
        model.Fill(CRect(left, y, right, y + 1));
        EXPECT_TRUE(region.IsCanonical());
    }
    EXPECT_EQ(DenseOf(region), model);
}

// Two rectangle lists of one pixel set give identical arrays.
TEST(RegionTest, CanonicalFormIsUnique)
{
    std::mt19937 random(3);
    for (int trial = 0; trial < 200; ++trial) {
        const Vtrl::CArray<CRect> rects = RandomRects(random, 1 + trial % 30);
        CRegion fromRects;
        fromRects.SetRects(rects);
        const CDense dense = DenseOf(rects);
        // The runs are one row high, so a tall rectangle arrives in slices. Shuffling them makes
        // SetRects restore both the order and the tall bands.
        Vtrl::CArray<CRect> runs = RowRunsOf(dense);
        std::shuffle(runs.begin(), runs.end(), random);
        CRegion fromRuns;
        fromRuns.SetRects(runs);
        EXPECT_TRUE(fromRuns.IsCanonical());
        EXPECT_TRUE(fromRects.IsEqual(fromRuns));
        // Single pixels, in reverse order.
        Vtrl::CArray<CRect> pixels;
        // The index is a signed int because the loop ends when it drops below zero, which a size_t
        // never does.
        for (int i = static_cast<int>(dense.bits.size()) - 1; i >= 0; --i) {
            if (dense.bits[static_cast<size_t>(i)] != 0) {
                // Undoes the row by row layout of the bitmap: the remainder of i by the width is
                // the column and the quotient is the row, both relative to the model's origin.
                const int x = dense.x0 + i % dense.width;
                const int y = dense.y0 + i / dense.width;
                pixels.Add(CRect(x, y, x + 1, y + 1));
            }
        }
        CRegion fromPixels;
        fromPixels.SetRects(pixels);
        EXPECT_TRUE(fromRects.IsEqual(fromPixels));
    }
}

// The checker itself: each rule of the canonical form broken once.
TEST(RegionTest, CanonicalFormCheckRefusesEachBrokenRule)
{
    using Rgn::CBand;
    using Rgn::CSegment;
    // Closes a band's segment list. A band without pixels has a list that consists of this marker
    // alone.
    constexpr CSegment End = Rgn::SegmentEndMarker;
    struct CCase {
        const char* name;
        std::vector<CBand> bands;
        std::vector<CSegment> segments;
        bool canonical;
    };
    // A band is its first row and the index where its list starts. In "one rectangle", rows from
    // IntMin use list 0 (empty), rows 0 to 4 use list 1 with {0, 4}, rows from 5 on use list 3
    // (empty again), and the sentinel carries 4, the total number of segments. The other cases are
    // small variations of this layout.
    const CCase cases[] = {
        {"empty region", {{IntMin, 0}, {IntMax, 1}}, {End}, true},
        {"one rectangle", {{IntMin, 0}, {0, 1}, {5, 3}, {IntMax, 4}}, {End, {0, 4}, End, End}, true},
        {"two segments", {{IntMin, 0}, {0, 1}, {5, 4}, {IntMax, 5}}, {End, {0, 4}, {6, 9}, End, End}, true},
        {"unbounded plane", {{IntMin, 0}, {IntMax, 2}}, {{IntMin, IntMax}, End}, true},
        {"one band only", {{IntMin, 0}}, {End}, false},
        {"first band not at the top", {{0, 0}, {IntMax, 1}}, {End}, false},
        {"sentinel not at the bottom", {{IntMin, 0}, {7, 1}}, {End}, false},
        {"sentinel not at the segment count", {{IntMin, 0}, {IntMax, 1}}, {End, End}, false},
        {"band starts not rising", {{IntMin, 0}, {5, 1}, {5, 3}, {IntMax, 4}}, {End, {0, 4}, End, End}, false},
        {"band without a list", {{IntMin, 0}, {0, 1}, {3, 1}, {IntMax, 3}}, {End, {0, 4}, End}, false},
        {"list without its end marker", {{IntMin, 0}, {0, 1}, {IntMax, 3}}, {End, {0, 4}, {6, 8}}, false},
        {"end marker inside a list", {{IntMin, 0}, {0, 1}, {5, 4}, {IntMax, 5}}, {End, {0, 4}, End, End, End}, false},
        {"empty segment", {{IntMin, 0}, {0, 1}, {5, 3}, {IntMax, 4}}, {End, {4, 4}, End, End}, false},
        {"reversed segment", {{IntMin, 0}, {0, 1}, {5, 3}, {IntMax, 4}}, {End, {4, 2}, End, End}, false},
        {"touching segments", {{IntMin, 0}, {0, 1}, {5, 4}, {IntMax, 5}}, {End, {0, 4}, {4, 9}, End, End}, false},
        {"unsorted segments", {{IntMin, 0}, {0, 1}, {5, 4}, {IntMax, 5}}, {End, {6, 9}, {0, 4}, End, End}, false},
        {"equal neighbouring lists",
         {{IntMin, 0}, {0, 1}, {5, 3}, {8, 5}, {IntMax, 6}},
         {End, {0, 4}, End, {0, 4}, End, End},
         false},
        {"two empty bands in a row", {{IntMin, 0}, {0, 1}, {IntMax, 2}}, {End, End}, false},
    };
    for (const CCase& c : cases) {
        // The check takes plain arrays with their counts, so broken forms can be tested without
        // putting them into a region.
        EXPECT_EQ(Rgn::IsCanonicalForm(c.bands.data(), static_cast<int>(c.bands.size()), c.segments.data(),
                                       static_cast<int>(c.segments.size())),
                  c.canonical)
            << c.name;
    }
}

TEST(RegionTest, SetFromRleLinesMatchesDense)
{
    std::mt19937 random(17);
    for (int trial = 0; trial < 50; ++trial) {
        // At least one row, because SetFromRleLines refuses a count of zero.
        const int rows = 1 + trial % 20;
        // The remainder is cast to int before 4 is subtracted. In the generator's unsigned type a
        // value below 4 would wrap instead of giving an origin from -4 to 4.
        const Vtrl::CPoint origin(static_cast<int>(random() % 9) - 4, static_cast<int>(random() % 9) - 4);
        std::vector<Image::CRleStroke> lines;
        CDense model;
        std::vector<Image::CRleStroke> previous;
        for (int y = 0; y < rows; ++y) {
            std::vector<Image::CRleStroke> line;
            if (y > 0 && random() % 3 == 0) {
                line = previous; // repeated rows continue a band
            } else {
                // Strokes are 1 to 5 pixels long and at least one pixel apart, so they are sorted
                // and never touch. A stroke starts at 39 at most and therefore ends at 44 at most.
                // When the first draw stops the loop, the row is just its terminator.
                int x = static_cast<int>(random() % 4);
                while (x < 40 && random() % 5 != 0) {
                    const int end = x + 1 + static_cast<int>(random() % 5);
                    line.push_back({static_cast<int16_t>(x), static_cast<int16_t>(end)});
                    x = end + 1 + static_cast<int>(random() % 4);
                }
                line.push_back(RleTerminator);
            }
            for (const auto& s : line) {
                if (!IsRleTerminator(s)) {
                    model.Fill(CRect(s.Start + origin.x, y + origin.y, s.End + origin.x, y + origin.y + 1));
                }
            }
            // The rows lie one after another without an index, so the terminator is what separates
            // a row from the next. An empty row still needs one.
            lines.insert(lines.end(), line.begin(), line.end());
            previous = line;
        }
        CRegion region;
        region.SetFromRleLines(lines.data(), rows, origin);
        EXPECT_TRUE(region.IsCanonical());
        EXPECT_EQ(DenseOf(region), model);
        EXPECT_TRUE(region.IsEqual(CRegion(region)));
        // Rebuilding the region from the model's row runs checks a second way in: both must end in
        // the same canonical arrays, not just the same pixels.
        CRegion swept;
        swept.SetRects(RowRunsOf(model));
        EXPECT_TRUE(region.IsEqual(swept));
    }
}

TEST(RegionTest, SetFromRleLinesRefusesBadArguments)
{
    // A null pointer, a row count of zero and an origin at either end of the y range are refused.
    // IntMin is where the first band starts, and a row at IntMax - 1 would end at IntMax, the
    // start of the sentinel.
    CRegion region;
    EXPECT_THROW(region.SetFromRleLines(nullptr, 1, {}), Vtrl::CInternalError);
    EXPECT_THROW(region.SetFromRleLines(&RleTerminator, 0, {}), Vtrl::CInternalError);
    EXPECT_THROW(region.SetFromRleLines(&RleTerminator, 1, Vtrl::CPoint(0, IntMin)), Vtrl::CInternalError);
    EXPECT_THROW(region.SetFromRleLines(&RleTerminator, 1, Vtrl::CPoint(0, IntMax - 1)), Vtrl::CInternalError);
    // The region was empty before the refused calls and must still be.
    EXPECT_TRUE(region.IsEmpty());
}

TEST(RegionTest, SetFromBitSetRowsMatchesDense)
{
    std::mt19937 random(23);
    for (int trial = 0; trial < 60; ++trial) {
        // Row counts run from 0 to 11, so unlike the RLE form an empty list of rows is valid input
        // and gives the empty region.
        const int rows = trial % 12;
        const Vtrl::CPoint origin(static_cast<int>(random() % 9) - 4, static_cast<int>(random() % 9) - 4);
        Vtrl::CArray<Vtrl::CDynamicBitSet> sets;
        sets.SetSize(rows);
        CDense model;
        for (int y = 0; y < rows; ++y) {
            if (y > 0 && random() % 3 == 0) {
                sets[y] = sets[y - 1];
                if (random() % 2 == 0) {
                    sets[y].Grow(sets[y].GetWordCount() + 2); // equal despite extra zero words
                }
            } else {
                // Kind 0 is one run of 64 ones from bit 5 to bit 68, kind 1 sets about a third of
                // the bits, and kinds 2 and 3 leave the row empty.
                const int kind = static_cast<int>(random() % 4);
                for (int bit = 0; bit < 70; ++bit) {
                    // Runs of ones across whole words, sparse bits and empty rows.
                    const bool set = kind == 0 ? (bit >= 5 && bit < 69) : kind == 1 ? random() % 3 == 0 : false;
                    if (set) {
                        sets[y].Set(bit);
                    }
                }
                // An empty row that nevertheless holds words must be treated like the untouched
                // row of kind 2.
                if (kind == 3) {
                    sets[y].Grow(3);
                }
            }
            // The model is read back from the finished sets, so copied and grown rows need no
            // separate handling. The range goes past bit 69, the last one that can be set, to show
            // that growing added no ones.
            for (int bit = 0; bit < 96; ++bit) {
                if (sets[y].Has(bit)) {
                    model.Set(origin.x + bit, origin.y + y);
                }
            }
        }
        CRegion region;
        region.SetFromBitSetRows(sets, origin);
        EXPECT_TRUE(region.IsCanonical());
        EXPECT_EQ(DenseOf(region), model);
    }
}

TEST(RegionTest, SetFromBitSetRowsRunsToTheLastWord)
{
    Vtrl::CArray<Vtrl::CDynamicBitSet> sets;
    sets.SetSize(1);
    // The run covers bits 0 to 63 and must end at 64, not spill over or be split. The lone bit 95
    // must give [95, 96), although no zero bit of its own follows to end the run.
    sets[0].SetRange(0, 64);
    sets[0].Set(95);
    CRegion region;
    region.SetFromBitSetRows(sets, Vtrl::CPoint(0, 0));
    EXPECT_EQ(Vector(RectsOf(region)), (std::vector<CRect>{CRect(0, 0, 64, 1), CRect(95, 0, 96, 1)}));
}

// --- Set operations ----------------------------------------------------------------------

TEST(RegionTest, CombineMatchesDense)
{
    std::mt19937 random(7);
    for (const TCombine op : {TCombine::Union, TCombine::Intersection, TCombine::ExclusiveOr, TCombine::Difference}) {
        for (int trial = 0; trial < 300; ++trial) {
            // Both counts run through 0 to 19 but are paired differently: trial 3 combines 3
            // rectangles with 21 % 20 = 1, and trial 0 combines two empty regions.
            const Vtrl::CArray<CRect> rectsA = RandomRects(random, trial % 20);
            const Vtrl::CArray<CRect> rectsB = RandomRects(random, (trial * 7) % 20);
            CRegion a;
            a.SetRects(rectsA);
            CRegion b;
            b.SetRects(rectsB);
            const CDense da = DenseOf(rectsA);
            const CDense db = DenseOf(rectsB);
            // Combine overwrites its left operand, so the test works on a copy.
            CRegion result = a;
            result.Combine(b, op);
            EXPECT_TRUE(result.IsCanonical());
            CDense expected;
            // Default models share one size and origin, so index i is the same pixel in da, db and
            // expected.
            for (size_t i = 0; i < expected.bits.size(); ++i) {
                expected.bits[i] = DenseOp(op, da.bits[i] != 0, db.bits[i] != 0) ? 1 : 0;
            }
            ASSERT_EQ(DenseOf(result), expected) << "operation " << static_cast<int>(op) << " trial " << trial;
            // Matching pixels alone would not show a result with needlessly split bands. Equality
            // with a freshly built region does.
            CRegion swept;
            swept.SetRects(RowRunsOf(expected));
            EXPECT_TRUE(result.IsEqual(swept));
        }
    }
}

// Dense bitmaps whose rows change often (many short segments per band, pieces of the two
// operands touching everywhere) and that repeat rows (long bands), against the dense model.
CDense RandomBitmap(std::mt19937& random, double density, double rowRepeat)
{
    CDense d;
    std::bernoulli_distribution pixel(density);
    std::bernoulli_distribution repeat(rowRepeat);
    for (int y = 0; y < d.height; ++y) {
        // The first row has no row above to copy, so y > 0 is tested before the draw.
        const bool same = y > 0 && repeat(random);
        for (int x = 0; x < d.width; ++x) {
            const size_t at = static_cast<size_t>(y * d.width + x);
            // A repeated row takes the pixel one width earlier in the array, which is the one
            // directly above, and draws nothing from the pixel distribution.
            d.bits[at] = same ? d.bits[at - static_cast<size_t>(d.width)] : (pixel(random) ? 1 : 0);
        }
    }
    return d;
}

TEST(RegionTest, CombineOfDenseBitmapsMatchesDense)
{
    std::mt19937 random(2029);
    const double densities[] = {0.05, 0.5, 0.95};
    const double repeats[] = {0.0, 0.8};
    for (const TCombine op : {TCombine::Union, TCombine::Intersection, TCombine::ExclusiveOr, TCombine::Difference}) {
        for (int trial = 0; trial < 24; ++trial) {
            // The trial number is split into digits that pick the settings. Trial 10 gives a
            // density 10 % 3 = 1 (0.5) and repeat 10 / 3 % 2 = 1 (0.8), and b density 10 / 6 % 3 =
            // 1 (0.5) and repeat 10 / 18 % 2 = 0 (0.0).
            const CDense da = RandomBitmap(random, densities[trial % 3], repeats[trial / 3 % 2]);
            const CDense db = RandomBitmap(random, densities[trial / 6 % 3], repeats[trial / 18 % 2]);
            const CRegion a = RegionOf(da);
            const CRegion b = RegionOf(db);
            CDense expected;
            for (size_t i = 0; i < expected.bits.size(); ++i) {
                expected.bits[i] = DenseOp(op, da.bits[i] != 0, db.bits[i] != 0) ? 1 : 0;
            }
            CRegion result = a;
            result.Combine(b, op);
            EXPECT_TRUE(result.IsCanonical());
            ASSERT_EQ(DenseOf(result), expected) << "operation " << static_cast<int>(op) << " trial " << trial;
            EXPECT_TRUE(result.IsEqual(RegionOf(expected)));
            // With itself as the other operand.
            CRegion self = a;
            // Target and operand are one object here, so Combine may not overwrite its bands while
            // it still needs them as input. Union and intersection must return the region
            // unchanged, the other two must empty it.
            self.Combine(self, op);
            CDense selfExpected;
            for (size_t i = 0; i < selfExpected.bits.size(); ++i) {
                selfExpected.bits[i] = DenseOp(op, da.bits[i] != 0, da.bits[i] != 0) ? 1 : 0;
            }
            EXPECT_TRUE(self.IsEqual(RegionOf(selfExpected)));
        }
    }
}

// The segment combiners on lists whose ends reach the int32 limits, against a model that
// decides every elementary interval between the lists' boundaries on its own.
TEST(RegionTest, SegmentCombinersMatchAnIntervalModelAtTheInt32Limits)
{
    using Rgn::CSegment;
    // A list of ascending, non-touching segments over coordinates drawn from `values`.
    const std::vector<int32_t> values = {IntMin, IntMin + 1, IntMin + 2, -2,         -1,         0,
                                         1,      2,          3,          IntMax - 2, IntMax - 1, IntMax};
    std::mt19937 random(77);
    // Captures by reference so that successive calls advance the same generator and give different
    // lists.
    auto randomList = [&] {
        std::vector<int32_t> boundaries;
        for (const int32_t v : values) {
            if (std::bernoulli_distribution(0.45)(random)) {
                boundaries.push_back(v);
            }
        }
        // Boundaries are used in pairs as start and end, so an odd one left over is dropped. They
        // ascend because values does, which keeps each segment non-empty and the list sorted.
        if (boundaries.size() % 2 != 0) {
            boundaries.pop_back();
        }
        std::vector<CSegment> list;
        // Written as k + 1 < size() because size() - 1 would wrap for an empty list. That case is
        // wanted: it returns a list holding just the end marker.
        for (size_t k = 0; k + 1 < boundaries.size(); k += 2) {
            // Drop a segment that would touch the one before.
            if (list.empty() || list.back().x1 < boundaries[k]) {
                list.push_back(CSegment{boundaries[k], boundaries[k + 1]});
            }
        }
        list.push_back(Rgn::SegmentEndMarker);
        return list;
    };
    // Compares the whole segment with the marker rather than one coordinate, since a real segment
    // may end at IntMax too. The end x1 is exclusive.
    auto inside = [](const std::vector<CSegment>& list, int64_t x) {
        for (const CSegment& s : list) {
            if (!(s == Rgn::SegmentEndMarker) && s.x0 <= x && x < s.x1) {
                return true;
            }
        }
        return false;
    };
    struct CCombiner {
        TCombine op;
        // Takes the two input lists and the output buffer and returns how many segments it wrote.
        // The end marker is included in that count, as the comparison with expected shows.
        int (*combine)(const CSegment*, const CSegment*, CSegment*);
    };
    const CCombiner combiners[] = {{TCombine::Union, Rgn::UniteSegments},
                                   {TCombine::Intersection, Rgn::IntersectSegments},
                                   {TCombine::ExclusiveOr, Rgn::XorSegments},
                                   {TCombine::Difference, Rgn::SubtractSegments}};
    for (int trial = 0; trial < 2000; ++trial) {
        const std::vector<CSegment> a = randomList();
        const std::vector<CSegment> b = randomList();
        // The list boundaries are drawn from these same coordinates, so neither list can change
        // between two neighbouring cuts. Testing the left cut therefore decides the whole
        // interval.
        std::vector<int64_t> cuts(values.begin(), values.end());
        for (const CCombiner& c : combiners) {
            // The model: each interval [cut, next cut) is wholly in or out of each list.
            std::vector<CSegment> expected;
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                if (!DenseOp(c.op, inside(a, cuts[k]), inside(b, cuts[k]))) {
                    continue;
                }
                const auto x0 = static_cast<int32_t>(cuts[k]);
                const auto x1 = static_cast<int32_t>(cuts[k + 1]);
                // Neighbouring intervals that are both in the result become one segment: [0, 1)
                // and [1, 2) give {0, 2}. The combiners must join touching pieces in the same way.
                if (!expected.empty() && expected.back().x1 == x0) {
                    expected.back().x1 = x1;
                } else {
                    expected.push_back(CSegment{x0, x1});
                }
            }
            expected.push_back(Rgn::SegmentEndMarker);
            // The filler {7, 7} is an empty segment and can never appear in expected, so an entry
            // that was counted but not written shows up as a difference.
            std::vector<CSegment> out(a.size() + b.size() + 1, CSegment{7, 7});
            const int count = c.combine(a.data(), b.data(), out.data());
            // Checked before the resize, which would otherwise enlarge the vector and hide a count
            // beyond the buffer.
            ASSERT_LE(static_cast<size_t>(count), out.size());
            out.resize(static_cast<size_t>(count));
            EXPECT_EQ(out, expected) << "operation " << static_cast<int>(c.op) << " trial " << trial;
        }
    }
}

TEST(RegionTest, CombineEdgeCases)
{
    const CRegion r = RegionOf({{0, 0, 10, 10}, {20, 5, 30, 15}});
    // Here the operand is an equal but separate region; the next two blocks pass the object to
    // itself.
    CRegion x = r;
    x.Combine(r, TCombine::ExclusiveOr);
    EXPECT_TRUE(x.IsEmpty());
    CRegion d = r;
    d.Combine(d, TCombine::Difference);
    EXPECT_TRUE(d.IsEmpty());
    CRegion self = r;
    self.Combine(self, TCombine::Union);
    EXPECT_TRUE(self.IsEqual(r));
    // An empty operand is tried on both sides, since a union has to copy the rest of whichever
    // operand still has bands.
    CRegion u = r;
    u.Combine(CRegion(), TCombine::Union);
    EXPECT_TRUE(u.IsEqual(r));
    CRegion e;
    e.Combine(r, TCombine::Union);
    EXPECT_TRUE(e.IsEqual(r));

    // The two share the edge x = 4 but no pixel, as right edges are exclusive. The intersection is
    // empty, while union and exclusive or both join them into [0, 8).
    const CRegion left(CRect(0, 0, 4, 1));
    const CRegion right(CRect(4, 0, 8, 1));
    CRegion i = left;
    i.Combine(right, TCombine::Intersection);
    EXPECT_TRUE(i.IsEmpty());
    CRegion j = left;
    j.Combine(right, TCombine::Union);
    EXPECT_EQ(Vector(RectsOf(j)), std::vector<CRect>{CRect(0, 0, 8, 1)});
    CRegion k = left;
    k.Combine(right, TCombine::ExclusiveOr);
    EXPECT_EQ(Vector(RectsOf(k)), std::vector<CRect>{CRect(0, 0, 8, 1)});
}

// Rectangles that reach the int32 limits make unbounded regions; the merges must not take a
// segment that ends at INT32_MAX for the end marker.
TEST(RegionTest, UnboundedRegionsCombine)
{
    const CRegion plane(CRect(IntMin, IntMin, IntMax, IntMax));
    EXPECT_TRUE(plane.IsCanonical());
    EXPECT_TRUE(plane.IsRectangle());
    EXPECT_EQ(plane.GetBoundingRect(), CRect(IntMin, IntMin, IntMax, IntMax));
    // GetArea refuses the unbounded plane, whereas GetAreaInRect and GetIntersectionArea answer
    // IntMax for it in AreasSaturate.
    EXPECT_THROW(plane.GetArea(), Vtrl::CInternalError);
    EXPECT_TRUE(plane.PtInRegion(IntMin, IntMin));
    EXPECT_TRUE(plane.PtInRegion(IntMax - 1, IntMax - 1));
    // IntMax is the exclusive edge, so IntMax - 1 is the largest coordinate inside.
    EXPECT_FALSE(plane.PtInRegion(IntMax, 0));
    EXPECT_FALSE(plane.PtInRegion(0, IntMax));

    // In row 1 the added [1, 8) bridges [0, 2) and [5, IntMax), giving [0, IntMax). Rows 0 and 2
    // keep the gap from 2 to 5, so the one band splits into three.
    const CRegion tail = RegionOf({{5, 0, IntMax, 3}, {0, 0, 2, 3}});
    CRegion u = tail;
    u.Combine(CRegion(CRect(1, 1, 8, 2)), TCombine::Union);
    EXPECT_TRUE(u.IsCanonical());
    EXPECT_EQ(
        Vector(RectsOf(u)),
        (std::vector<CRect>{{0, 0, 2, 1}, {5, 0, IntMax, 1}, {0, 1, IntMax, 2}, {0, 2, 2, 3}, {5, 2, IntMax, 3}}));

    CRegion hole = plane;
    hole.Combine(CRegion(CRect(0, 0, 2, 2)), TCombine::Difference);
    EXPECT_TRUE(hole.IsCanonical());
    EXPECT_FALSE(hole.PtInRegion(1, 1));
    EXPECT_TRUE(hole.PtInRegion(2, 1));
    // Filling the hole again must also merge the bands that it had split, or the result would not
    // equal the plane.
    CRegion back = hole;
    back.Combine(CRegion(CRect(0, 0, 2, 2)), TCombine::ExclusiveOr);
    EXPECT_TRUE(back.IsEqual(plane));
    CRegion inside = plane;
    inside.Combine(tail, TCombine::Intersection);
    EXPECT_TRUE(inside.IsEqual(tail));
    CRegion none = hole;
    none.Combine(plane, TCombine::Difference);
    EXPECT_TRUE(none.IsEmpty());
}

// --- Queries -----------------------------------------------------------------------------

TEST(RegionTest, QueriesMatchDense)
{
    std::mt19937 random(29);
    for (int trial = 0; trial < 200; ++trial) {
        const Vtrl::CArray<CRect> rectsA = RandomRects(random, trial % 15);
        const Vtrl::CArray<CRect> rectsB = RandomRects(random, (trial * 3) % 15);
        CRegion a;
        a.SetRects(rectsA);
        CRegion b;
        b.SetRects(rectsB);
        const CDense da = DenseOf(rectsA);
        const CDense db = DenseOf(rectsB);

        EXPECT_EQ(a.GetArea(), da.Count());
        // The limits start the wrong way round so that the first pixel found sets all four. The
        // maxima take x + 1 and y + 1 because right and bottom are exclusive.
        int minX = IntMax, minY = IntMax, maxX = IntMin, maxY = IntMin;
        for (int y = -2; y < 52; ++y) {
            for (int x = -2; x < 52; ++x) {
                ASSERT_EQ(a.PtInRegion(x, y), da.Get(x, y)) << x << "," << y;
                if (da.Get(x, y)) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x + 1);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y + 1);
                }
            }
        }
        EXPECT_EQ(a.GetBoundingRect(), da.Count() == 0 ? CRect() : CRect(minX, minY, maxX, maxY));
        // A region is a rectangle when its pixels fill its bounding box: 5 pixels in a 2 by 3 box
        // do not. The empty case is tested first because the limits are then still at their
        // starting values, and the subtraction is done in 64 bits.
        const bool isRectangle = da.Count() == 0 || da.Count() == (int64_t{maxX} - minX) * (int64_t{maxY} - minY);
        EXPECT_EQ(a.IsRectangle(), isRectangle);

        bool shared = false;
        // Starts as true, so an empty b is contained in any a, even an empty one.
        bool contains = true;
        int64_t common = 0;
        for (size_t i = 0; i < da.bits.size(); ++i) {
            shared = shared || (da.bits[i] && db.bits[i]);
            contains = contains && (!db.bits[i] || da.bits[i]);
            common += da.bits[i] && db.bits[i];
        }
        EXPECT_EQ(a.IntersectsRegion(b), shared);
        EXPECT_EQ(a.ContainsRegion(b), contains);
        EXPECT_EQ(a.GetIntersectionArea(b), common);

        for (int q = 0; q < 20; ++q) {
            const CRect r = RandomRects(random, 1, -4, 52)[0];
            int64_t inRect = 0;
            // A rectangle without pixels leaves this true and the count at 0: it is contained
            // everywhere and intersects nothing.
            bool all = true;
            for (int y = r.top; y < r.bottom; ++y) {
                for (int x = r.left; x < r.right; ++x) {
                    inRect += da.Get(x, y);
                    all = all && da.Get(x, y);
                }
            }
            EXPECT_EQ(a.GetAreaInRect(r), inRect);
            EXPECT_EQ(a.IntersectsRect(r), inRect > 0);
            EXPECT_EQ(a.ContainsRect(r), all);
        }
    }
}

TEST(RegionTest, QueryEdgeCases)
{
    const CRegion r(CRect(2, 3, 6, 8));
    EXPECT_TRUE(r.PtInRegion(2, 3));
    EXPECT_FALSE(r.PtInRegion(6, 3));
    EXPECT_FALSE(r.PtInRegion(2, 8));
    // The empty rectangle lies on the region's own edge and still intersects nothing. The next one
    // lies far outside and still counts as contained.
    EXPECT_FALSE(r.IntersectsRect(CRect(2, 3, 2, 8)));
    EXPECT_TRUE(r.ContainsRect(CRect(100, 100, 100, 100)));
    EXPECT_FALSE(RegionOf({{0, 0, 2, 1}, {3, 0, 5, 1}}).IsRectangle());
    EXPECT_TRUE(RegionOf({{0, 0, 2, 1}, {2, 0, 5, 1}}).IsRectangle());
    EXPECT_FALSE(RegionOf({{0, 0, 2, 1}, {0, 2, 2, 3}}).IsRectangle());
    // A rectangle that starts at IntMin has no empty band above it, and one that ends at IntMax
    // has none below. IsRectangle therefore cannot expect a fixed number of bands.
    EXPECT_TRUE(CRegion(CRect(IntMin, 0, 5, IntMax)).IsRectangle());
    EXPECT_TRUE(CRegion(CRect(0, IntMin, 5, 9)).IsRectangle());
    EXPECT_TRUE(CRegion(CRect(0, 4, 5, IntMax)).IsRectangle());
}

TEST(RegionTest, BandBoundingRects)
{
    const CRegion r = RegionOf({{0, 0, 2, 2}, {5, 1, 9, 3}});
    Vtrl::CArray<CRect> out;
    // An entry already in the array must be gone afterwards: the call replaces the contents
    // instead of appending.
    out.Add(CRect(1, 1, 1, 1));
    r.GetBandBoundingRects(out);
    // The middle rectangle spans row 1 from 0 to 9 across the gap between 2 and 5, as it bounds
    // the band and not its segments.
    EXPECT_EQ(Vector(out), (std::vector<CRect>{{0, 0, 2, 1}, {0, 1, 9, 2}, {5, 2, 9, 3}}));
}

// Areas are summed in 64 bits and saturate instead of wrapping.
TEST(RegionTest, AreasSaturate)
{
    // 100000 * 100000 is 10,000,000,000, well above IntMax (2,147,483,647).
    const CRegion big(CRect(0, 0, 100000, 100000));
    EXPECT_EQ(big.GetArea(), IntMax);
    EXPECT_EQ(big.GetAreaInRect(CRect(-5, -5, 200000, 200000)), IntMax);
    EXPECT_EQ(big.GetAreaInRect(CRect(0, 0, 1000, 1000)), 1000000);
    EXPECT_EQ(big.GetIntersectionArea(big), IntMax);
    // 46340 squared is 2,147,395,600, the largest square that still fits; 46341 squared is
    // 2,147,488,281 and would not. The exact value must come back, not the saturated one.
    const CRegion justBelow(CRect(0, 0, 46340, 46340));
    EXPECT_EQ(justBelow.GetArea(), 46340 * 46340);
    // The width of 4,000,000,000 does not fit 32 bits by itself, so it has to be widened before
    // left is subtracted, not just before the multiplication.
    const CRegion wide(CRect(-2000000000, 0, 2000000000, 2));
    EXPECT_EQ(wide.GetArea(), IntMax);
    const CRegion plane(CRect(IntMin, IntMin, IntMax, IntMax));
    EXPECT_EQ(plane.GetAreaInRect(CRect(IntMin, IntMin, IntMax, IntMax)), IntMax);
    EXPECT_EQ(plane.GetIntersectionArea(plane), IntMax);
    EXPECT_EQ(plane.GetIntersectionArea(CRegion(CRect(1, 1, 4, 4))), 9);
}

TEST(RegionTest, CachesFollowChanges)
{
    CRegion r(CRect(0, 0, 2, 2));
    // Asking before the change fills the cached values, so one that AddRect or Combine failed to
    // drop would be returned again below.
    EXPECT_EQ(r.GetArea(), 4);
    EXPECT_EQ(r.GetBoundingRect(), CRect(0, 0, 2, 2));
    r.AddRect(CRect(5, 5, 6, 6));
    EXPECT_EQ(r.GetArea(), 5);
    EXPECT_EQ(r.GetBoundingRect(), CRect(0, 0, 6, 6));
    r.Combine(CRegion(CRect(0, 0, 1, 1)), TCombine::Difference);
    EXPECT_EQ(r.GetArea(), 4);
    CRegion copy;
    copy = r;
    EXPECT_EQ(copy.GetArea(), 4);
    // A moved-from region must be the empty region, with its area reset too, and not just some
    // valid state.
    CRegion moved(std::move(copy));
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.GetArea(), 0);
    EXPECT_TRUE(moved.IsEqual(r));
}

// --- Row lines ---------------------------------------------------------------------------

TEST(RegionTest, RleLinesMatchDense)
{
    std::mt19937 random(31);
    for (int trial = 0; trial < 50; ++trial) {
        const Vtrl::CArray<CRect> rects = RandomRects(random, trial % 20);
        CRegion region;
        region.SetRects(rects);
        const CDense dense = DenseOf(rects);
        // Rows in order, then in random order, through the cache.
        std::vector<int> rows;
        // Rows above and below the pixels are included; their lines must hold just the terminator.
        for (int y = -3; y < 52; ++y) {
            rows.push_back(y);
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (const int y : rows) {
                // The line comes from the region's row cache, so it is read completely before the
                // next row is asked for.
                const Image::CRleStroke* line = region.GetRleLine(y);
                std::vector<Image::CRleStroke> expected;
                // The loop has no step of its own. It either skips one clear pixel or runs to the
                // end of a stroke, which leaves x on the first clear pixel as the exclusive end.
                for (int x = 0; x < 52;) {
                    if (!dense.Get(x, y)) {
                        ++x;
                        continue;
                    }
                    const int start = x;
                    while (dense.Get(x, y)) {
                        ++x;
                    }
                    expected.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
                }
                expected.push_back(RleTerminator);
                // Compares up to and including the terminator. A line that is too short differs at
                // its own terminator, and ASSERT then stops before anything behind it is read.
                for (size_t k = 0; k < expected.size(); ++k) {
                    ASSERT_EQ(line[k], expected[k]) << "row " << y;
                }
            }
            std::shuffle(rows.begin(), rows.end(), random);
        }
    }
}

TEST(RegionTest, RleLineEdgeCases)
{
    // Coordinates are checked per row when its line is asked for: row 0 works although rows 1 and
    // 2 cannot be expressed. An end of 32767 and a start of -1 are both refused, even though
    // int16_t could hold them.
    const CRegion r = RegionOf({{0, 0, 32766, 1}, {3, 1, 32767, 2}, {-1, 2, 4, 3}});
    EXPECT_EQ(r.GetRleLine(0)[0], (Image::CRleStroke{0, 32766}));
    EXPECT_TRUE(IsRleTerminator(r.GetRleLine(0)[1]));
    EXPECT_THROW(r.GetRleLine(1), Vtrl::CInternalError);
    EXPECT_THROW(r.GetRleLine(2), Vtrl::CInternalError);
    // Rows outside the region, up to the int32 limits, give an empty line and do not throw.
    EXPECT_TRUE(IsRleTerminator(r.GetRleLine(-100)[0]));
    EXPECT_TRUE(IsRleTerminator(r.GetRleLine(3)[0]));
    EXPECT_TRUE(IsRleTerminator(r.GetRleLine(IntMax)[0]));
    EXPECT_TRUE(IsRleTerminator(r.GetRleLine(IntMin)[0]));
    // Row 0 is asked for again after the refused rows and the empty ones, which must not have left
    // a wrong line in the cache.
    EXPECT_EQ(r.GetRleLine(0)[0], (Image::CRleStroke{0, 32766}));
    // Copies keep the cached row; changes drop it.
    CRegion copy;
    copy = r;
    EXPECT_EQ(copy.GetRleLine(0)[0], (Image::CRleStroke{0, 32766}));
    copy.Combine(CRegion(CRect(0, 0, 10, 1)), TCombine::Difference);
    EXPECT_EQ(copy.GetRleLine(0)[0], (Image::CRleStroke{10, 32766}));
}

// --- Archive form ------------------------------------------------------------------------

std::vector<uint8_t> Store(CRegion& region)
{
    Vtrl::CMemoryFile file;
    {
        // The inner block closes and destroys the archive before the file's buffer is read, so
        // nothing written is still pending.
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        region.Serialize(archive);
        archive.Close();
    }
    // Returns a copy, because the file and its buffer end with this function.
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Builds the archive form by hand: a 32-bit count, then left, top, right and bottom as 32-bit
// values. The count is a separate argument so that a test can make it disagree with the
// rectangles.
std::vector<uint8_t> Bytes(int32_t count, std::initializer_list<CRect> rects)
{
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &count, 4);
    for (const CRect& r : rects) {
        const int32_t fields[4] = {r.left, r.top, r.right, r.bottom};
        // The old size is the offset of the new rectangle. data() is called after the resize,
        // since growing may move the buffer.
        const size_t at = bytes.size();
        bytes.resize(at + 16);
        std::memcpy(bytes.data() + at, fields, 16);
    }
    return bytes;
}

void Load(CRegion& region, const std::vector<uint8_t>& bytes)
{
    // The name given here is what DamagedArchivesAreRefused expects as the error's first
    // parameter. The bytes must outlive the file, which holds even for a temporary passed by the
    // caller.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"region.qvdat");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    region.Serialize(archive);
}

TEST(RegionTest, ArchiveRoundTrip)
{
    std::mt19937 random(37);
    for (int trial = 0; trial < 40; ++trial) {
        CRegion region;
        region.SetRects(RandomRects(random, trial % 20));
        const std::vector<uint8_t> bytes = Store(region);
        // Four bytes for the count and sixteen per rectangle, so 3 rectangles take 52 bytes.
        EXPECT_EQ(bytes.size(), 4 + 16 * RectsOf(region).GetSize());
        // Starts with content so that a load which added to the region instead of replacing it
        // would fail.
        CRegion loaded(CRect(1, 1, 3, 3));
        Load(loaded, bytes);
        EXPECT_TRUE(loaded.IsCanonical());
        EXPECT_TRUE(loaded.IsEqual(region));
    }
    CRegion empty;
    EXPECT_EQ(Store(empty), Bytes(0, {}));
    CRegion plane(CRect(IntMin, IntMin, IntMax, IntMax));
    CRegion loaded;
    Load(loaded, Store(plane));
    EXPECT_TRUE(loaded.IsEqual(plane));
}

// Stored rectangles in any order, overlapping or repeated, load as the canonical region.
TEST(RegionTest, ArchiveLoadsUnorderedRectanglesCanonically)
{
    CRegion region;
    // The list is unsorted, repeats {0, 0, 10, 10} and ends with a rectangle of zero width, which
    // is dropped without an error. Three rectangles remain to be united.
    Load(region, Bytes(5, {{20, 5, 30, 9}, {0, 0, 10, 10}, {5, 5, 25, 6}, {0, 0, 10, 10}, {5, 5, 5, 9}}));
    EXPECT_TRUE(region.IsCanonical());
    EXPECT_TRUE(region.IsEqual(RegionOf({{0, 0, 10, 10}, {20, 5, 30, 9}, {5, 5, 25, 6}})));
    CRegion nothing(CRect(0, 0, 1, 1));
    Load(nothing, Bytes(1, {{5, 5, 5, 9}}));
    EXPECT_TRUE(nothing.IsEmpty());
}

TEST(RegionTest, DamagedArchivesAreRefused)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Points to the expected error, so the handler can test the exception against it.
        const Vtrl::CError* error;
    };
    const std::vector<uint8_t> full = Bytes(2, {{0, 0, 1, 1}, {2, 2, 3, 3}});
    // Two rectangles need 4 + 32 = 36 bytes. Cutting three leaves 33, so the count is readable but
    // the last field is not.
    const std::vector<uint8_t> truncated(full.begin(), full.end() - 3);
    // A reversed rectangle is an error, unlike one of zero width, which the test above loads. With
    // two bytes not even the count can be read, and that gives the end of archive error instead.
    const Case cases[] = {
        {"negative count", Bytes(-1, {}), &Vtrl::ERR_BAD_ARCHIVE},
        {"count beyond the bytes", Bytes(0x7FFFFFFF, {{0, 0, 1, 1}}), &Vtrl::ERR_BAD_ARCHIVE},
        {"truncated", truncated, &Vtrl::ERR_BAD_ARCHIVE},
        {"right < left", Bytes(2, {{0, 0, 1, 1}, {5, 5, 4, 9}}), &Vtrl::ERR_BAD_ARCHIVE},
        {"bottom < top", Bytes(1, {{0, 9, 4, 5}}), &Vtrl::ERR_BAD_ARCHIVE},
        {"no count", {1, 2}, &Vtrl::ERR_END_OF_ARCHIVE},
    };
    for (const Case& c : cases) {
        const CRegion before = RegionOf({{1, 1, 4, 4}, {6, 0, 8, 2}});
        CRegion region = before;
        try {
            Load(region, c.bytes);
            // Reached only when the load did not throw. An exception of an unrelated type is not
            // caught here and fails the test through the framework.
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const Vtrl::CCheckException& e) {
            EXPECT_TRUE(e.Is(*c.error)) << c.name << ": " << e.what();
            if (e.Is(Vtrl::ERR_BAD_ARCHIVE)) {
                EXPECT_EQ(e.GetParam(0), Vtrl::CUnicodeString(u"region.qvdat")) << c.name;
            }
        }
        // A refused load must leave the old contents whole. In "right < left" a good rectangle
        // precedes the bad one, so a region filled while reading would already have changed.
        EXPECT_TRUE(region.IsEqual(before)) << c.name;
        EXPECT_TRUE(region.IsCanonical());
    }
}

} // namespace
