// Tests of region connectivity: components and holes against a dense flood fill, band chains.
#include "rle/regionconnectivity.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Vtrl/errors.h"
#include "regiontestutil.h"

namespace {

using RegionTest::CDense;
using RegionTest::DenseOf;
using RegionTest::IntMax;
using RegionTest::IntMin;
using RegionTest::RegionOf;
using Vtrl::CRect;

// 4-connected labels of the pixels where `member` holds inside [box); -1 elsewhere.
template <class Member> std::vector<int> FloodLabels(const CDense& d, const CRect& box, Member member, int& count)
{
    // The array covers the whole window of `d`, not just `box`, so an index means the same pixel
    // here as in `d.bits`; callers walk labels and bits with one counter. `box` has to lie inside
    // the window, because `index` does no range check.
    std::vector<int> labels(static_cast<size_t>(d.width * d.height), -1);
    auto index = [&d](int x, int y) { return static_cast<size_t>((y - d.y0) * d.width + (x - d.x0)); };
    count = 0;
    std::vector<std::pair<int, int>> stack;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            if (!member(x, y) || labels[index(x, y)] >= 0) {
                continue;
            }
            // A pixel gets its label when it is pushed, not when it is popped, so it enters the
            // stack only once even if several neighbours reach it.
            labels[index(x, y)] = count;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                const int nx[4] = {px - 1, px + 1, px, px};
                const int ny[4] = {py, py, py - 1, py + 1};
                for (int k = 0; k < 4; ++k) {
                    // The bounds are tested first, so `member` and `index` are not called for a
                    // neighbour outside the box.
                    if (nx[k] >= box.left && nx[k] < box.right && ny[k] >= box.top && ny[k] < box.bottom &&
                        member(nx[k], ny[k]) && labels[index(nx[k], ny[k])] < 0) {
                        labels[index(nx[k], ny[k])] = count;
                        stack.push_back({nx[k], ny[k]});
                    }
                }
            }
            ++count;
        }
    }
    return labels;
}

// Asserts that `parts` are canonical, disjoint regions whose pixels are exactly the labelled
// pixels, one part per label, `expected[l]` of label l selecting whether it must be a part.
void ExpectPartition(const std::vector<int>& labels, const std::vector<bool>& expected,
                     const Vtrl::CArray<Rgn::CRegion>& parts)
{
    // Maps each pixel to the part that covers it, -1 for none. `dense.bits` is read with the index
    // used for `labels`, so `DenseOf` must use the same window as the set that was flooded.
    std::vector<int> partOf(labels.size(), -1);
    for (int p = 0; p < parts.GetSize(); ++p) {
        EXPECT_TRUE(parts[p].IsCanonical());
        ASSERT_FALSE(parts[p].IsEmpty());
        const CDense dense = DenseOf(parts[p]);
        for (size_t i = 0; i < labels.size(); ++i) {
            if (dense.bits[i] != 0) {
                ASSERT_EQ(partOf[i], -1) << "parts overlap";
                partOf[i] = p;
            }
        }
    }
    std::vector<int> partOfLabel(expected.size(), -2);
    int expectedParts = 0;
    for (size_t l = 0; l < expected.size(); ++l) {
        expectedParts += expected[l] ? 1 : 0;
    }
    // Equal counts also catch two components merged into one part. Parts are non-empty and
    // disjoint, and the loop below keeps each label within one part and every other pixel out of
    // all parts, so equal counts make the match one to one. Two labels covered by a single part
    // fail here with 1 against 2.
    ASSERT_EQ(parts.GetSize(), expectedParts);
    for (size_t i = 0; i < labels.size(); ++i) {
        const int label = labels[i];
        if (label < 0 || !expected[static_cast<size_t>(label)]) {
            ASSERT_EQ(partOf[i], -1) << "pixel " << i << " outside every expected part";
            continue;
        }
        ASSERT_GE(partOf[i], 0);
        if (partOfLabel[static_cast<size_t>(label)] == -2) {
            partOfLabel[static_cast<size_t>(label)] = partOf[i];
        }
        ASSERT_EQ(partOfLabel[static_cast<size_t>(label)], partOf[i]) << "a flood component split";
    }
}

CRect DenseBox(const CDense& d)
{
    return CRect(d.x0, d.y0, d.x0 + d.width, d.y0 + d.height);
}

// Random pixel sets: scattered pixels (many tiny components, diagonal contacts) and unions of
// rectangles (large shapes with enclosed holes).
CDense RandomDense(uint32_t seed)
{
    std::mt19937 random(seed);
    CDense d;
    if (seed % 2 == 0) {
        // seed % 5 moves the density from 0.3 to 0.7 in steps of 0.1: seed 6 gives 0.4, seed 4
        // gives 0.7.
        std::bernoulli_distribution on(0.3 + 0.1 * (seed % 5));
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 70; ++x) {
                if (on(random)) {
                    d.Set(x, y);
                }
            }
        }
    } else {
        for (const CRect& r : RegionTest::RandomRects(random, 10 + static_cast<int>(seed % 40), -20, 90)) {
            d.Fill(r);
        }
    }
    return d;
}

// Even and odd seeds alternate between the two kinds of random set. ExpectPartition accepts the
// parts in any order, so this test says nothing about order.
TEST(RegionConnectivity, ComponentsEqualFloodFill)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const CDense d = RandomDense(seed);
        const Rgn::CRegion region = RegionOf(d);
        Vtrl::CArray<Rgn::CRegion> components;
        components.Add(Rgn::CRegion(CRect(0, 0, 1, 1))); // emptied first
        Rgn::GetConnectedComponents(region, components);
        int count = 0;
        const std::vector<int> labels = FloodLabels(
            d, DenseBox(d), [&d](int x, int y) { return d.Get(x, y); }, count);
        ExpectPartition(labels, std::vector<bool>(static_cast<size_t>(count), true), components);
    }
}

TEST(RegionConnectivity, HolesAndFillHolesEqualFloodFill)
{
    int totalHoles = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const CDense d = RandomDense(seed);
        const Rgn::CRegion region = RegionOf(d);
        // Only the bounding box is flooded. Background outside it cannot be enclosed, and a piece
        // that touches a side of the box connects to that outside, which is what the side test
        // below relies on.
        const CRect box = region.GetBoundingRect();
        int count = 0;
        const std::vector<int> labels = FloodLabels(
            d, box, [&d](int x, int y) { return !d.Get(x, y); }, count);
        // A background piece is a hole unless it reaches a side of the bounding box.
        std::vector<bool> enclosed(static_cast<size_t>(count), true);
        auto index = [&d](int x, int y) { return static_cast<size_t>((y - d.y0) * d.width + (x - d.x0)); };
        for (int y = box.top; y < box.bottom; ++y) {
            for (int x = box.left; x < box.right; ++x) {
                const bool side = x == box.left || x == box.right - 1 || y == box.top || y == box.bottom - 1;
                if (side && labels[index(x, y)] >= 0) {
                    enclosed[static_cast<size_t>(labels[index(x, y)])] = false;
                }
            }
        }
        Vtrl::CArray<Rgn::CRegion> holes;
        Rgn::GetHoles(region, holes);
        ExpectPartition(labels, enclosed, holes);
        totalHoles += holes.GetSize();

        // The expected fill comes from the flood labels and not from the `holes` output, so
        // FillHoles is checked independently of what GetHoles returned.
        CDense filled = d;
        for (size_t i = 0; i < labels.size(); ++i) {
            if (labels[i] >= 0 && enclosed[static_cast<size_t>(labels[i])]) {
                filled.bits[i] = 1;
            }
        }
        Rgn::CRegion result = region;
        Rgn::FillHoles(result);
        EXPECT_TRUE(result.IsCanonical());
        EXPECT_TRUE(result.IsEqual(RegionOf(filled)));
    }
    // The random sets must exercise enclosed pieces at all.
    EXPECT_GT(totalHoles, 40);
}

// Set pixels and background both connect through sides only, and the table pins down what follows.
// Two pixels that meet at corner (1, 1) are two components. In the ring of corners the four pixels
// do not join, giving 4 components, yet pixel (1, 1) has all four side neighbours set, so it is
// still 1 hole.
TEST(RegionConnectivity, ComponentCases)
{
    struct CCase {
        const char* name;
        std::initializer_list<CRect> rects;
        int components;
        int holes;
    };
    const CCase cases[] = {
        {"diagonal pixels", {CRect(0, 0, 1, 1), CRect(1, 1, 2, 2)}, 2, 0},
        {"side by side", {CRect(0, 0, 1, 1), CRect(1, 0, 2, 1)}, 1, 0},
        {"U joined at the bottom", {CRect(0, 0, 1, 3), CRect(2, 0, 3, 3), CRect(0, 3, 3, 4)}, 1, 0},
        {"square with a hole", {CRect(0, 0, 3, 1), CRect(0, 1, 1, 2), CRect(2, 1, 3, 2), CRect(0, 2, 3, 3)}, 1, 1},
        {"ring of corners", {CRect(1, 0, 2, 1), CRect(0, 1, 1, 2), CRect(2, 1, 3, 2), CRect(1, 2, 2, 3)}, 4, 1},
        {"empty", {}, 0, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgn::CRegion region = RegionOf(c.rects);
        Vtrl::CArray<Rgn::CRegion> out;
        // `out` serves both calls, so GetHoles has to replace what the first call left: for the
        // ring, 4 components must give way to 1 hole, not add up to 5.
        Rgn::GetConnectedComponents(region, out);
        EXPECT_EQ(out.GetSize(), c.components);
        Rgn::GetHoles(region, out);
        EXPECT_EQ(out.GetSize(), c.holes);
    }
}

TEST(RegionConnectivity, SquareWithHole)
{
    const Rgn::CRegion square = RegionOf({CRect(0, 0, 3, 1), CRect(0, 1, 1, 2), CRect(2, 1, 3, 2), CRect(0, 2, 3, 3)});
    Vtrl::CArray<Rgn::CRegion> holes;
    Rgn::GetHoles(square, holes);
    ASSERT_EQ(holes.GetSize(), 1);
    EXPECT_TRUE(holes[0].IsEqual(Rgn::CRegion(CRect(1, 1, 2, 2))));
    Rgn::CRegion filled = square;
    Rgn::FillHoles(filled);
    EXPECT_TRUE(filled.IsEqual(Rgn::CRegion(CRect(0, 0, 3, 3))));

    // Open at the top: the gap reaches the top of the bounding box.
    Rgn::CRegion open = RegionOf({CRect(0, 0, 1, 3), CRect(2, 0, 3, 3), CRect(0, 3, 3, 4)});
    Rgn::GetHoles(open, holes);
    EXPECT_EQ(holes.GetSize(), 0);
    const Rgn::CRegion before = open;
    Rgn::FillHoles(open);
    EXPECT_TRUE(open.IsEqual(before));
}

TEST(RegionConnectivity, MergedComponentKeepsThePlaceOfTheLeftmostPiece)
{
    // Row 0 opens the right arm R of a U and then a separate blob C; row 1 opens the left arm.
    // The bottom joins the arms through the left arm first, so the U takes the left arm's
    // place, after C.
    const Rgn::CRegion u = RegionOf({CRect(0, 1, 1, 4), CRect(4, 0, 5, 4), CRect(0, 4, 5, 5)});
    const Rgn::CRegion c(CRect(8, 0, 10, 2));
    Rgn::CRegion region = u;
    region.Combine(c, Rgn::TCombine::Union);
    Vtrl::CArray<Rgn::CRegion> out;
    Rgn::GetConnectedComponents(region, out);
    ASSERT_EQ(out.GetSize(), 2);
    // Ordering components by their first pixel, row by row, would put the U first, because its
    // pixel (4, 0) comes before (8, 0). The order expected here is the other way round.
    EXPECT_TRUE(out[0].IsEqual(c));
    EXPECT_TRUE(out[1].IsEqual(u));
}

TEST(RegionConnectivity, UnboundedComponents)
{
    // Edges at IntMin and IntMax rule out a dense model, so the components are compared as
    // regions. Both rectangles have rows 0 to 9, but columns 10 to 19 between them stay empty.
    Rgn::CRegion region(CRect(IntMin, IntMin, 10, 10));
    region.AddRect(CRect(20, 0, 30, IntMax));
    Vtrl::CArray<Rgn::CRegion> out;
    Rgn::GetConnectedComponents(region, out);
    ASSERT_EQ(out.GetSize(), 2);
    EXPECT_TRUE(out[0].IsCanonical());
    EXPECT_TRUE(out[1].IsCanonical());
    EXPECT_TRUE(out[0].IsEqual(Rgn::CRegion(CRect(IntMin, IntMin, 10, 10))));
    EXPECT_TRUE(out[1].IsEqual(Rgn::CRegion(CRect(20, 0, 30, IntMax))));
}

std::vector<CRect> Rects(const Vtrl::CArray<CRect>& rects)
{
    return std::vector<CRect>(rects.begin(), rects.end());
}

Vtrl::CArray<CRect> List(std::initializer_list<CRect> rects)
{
    Vtrl::CArray<CRect> list;
    for (const CRect& r : rects) {
        list.Add(r);
    }
    return list;
}

// A link rectangle fills the empty rows between two neighbours. Its columns run between the larger
// left edge and the smaller right edge, whichever comes first: 0..2 and 5..7 give 2..5, 0..4 and
// 2..6 give the shared 2..4. For 0..2 and 2..4 both edges are 2, which would leave the link empty,
// so it takes the column to the left, 1..2.
TEST(RegionConnectivity, ConnectRectChain)
{
    struct CCase {
        std::initializer_list<CRect> in;
        std::vector<CRect> out;
    };
    const CCase cases[] = {
        {{CRect(0, 0, 2, 1), CRect(5, 3, 7, 4)}, {CRect(0, 0, 2, 1), CRect(2, 1, 5, 3), CRect(5, 3, 7, 4)}},
        {{CRect(0, 0, 4, 1), CRect(2, 3, 6, 4)}, {CRect(0, 0, 4, 1), CRect(2, 1, 4, 3), CRect(2, 3, 6, 4)}},
        {{CRect(0, 0, 2, 1), CRect(2, 3, 4, 4)}, {CRect(0, 0, 2, 1), CRect(1, 1, 2, 3), CRect(2, 3, 4, 4)}},
        {{CRect(0, 0, 2, 1), CRect(0, 1, 2, 2)}, {CRect(0, 0, 2, 1), CRect(0, 1, 2, 2)}},
        {{CRect(0, 0, 2, 1), CRect(5, 2, 6, 3), CRect(0, 4, 1, 5)},
         {CRect(0, 0, 2, 1), CRect(2, 1, 5, 2), CRect(5, 2, 6, 3), CRect(1, 3, 5, 4), CRect(0, 4, 1, 5)}},
        {{}, {}},
    };
    for (const CCase& c : cases) {
        Vtrl::CArray<CRect> rects = List(c.in);
        Rgn::ConnectRectChain(rects);
        EXPECT_EQ(Rects(rects), c.out);
    }
}

// Where two neighbours share no column, the last row of the upper one is widened to span both. (0,
// 0, 2, 3) above (2, 3, 4, 5) is split into rows 0-1 with columns 0..2 and row 2 with columns
// 0..4; an upper rectangle one row high is widened without a split. A shared column, as in the
// fifth case, leaves the list as it is.
TEST(RegionConnectivity, JoinDiagonalRectNeighbours)
{
    struct CCase {
        std::initializer_list<CRect> in;
        std::vector<CRect> out;
    };
    const CCase cases[] = {
        {{CRect(0, 0, 2, 3), CRect(2, 3, 4, 5)}, {CRect(0, 0, 2, 2), CRect(0, 2, 4, 3), CRect(2, 3, 4, 5)}},
        {{CRect(0, 0, 2, 1), CRect(2, 1, 4, 2)}, {CRect(0, 0, 4, 1), CRect(2, 1, 4, 2)}},
        {{CRect(4, 0, 6, 1), CRect(0, 1, 2, 2)}, {CRect(0, 0, 6, 1), CRect(0, 1, 2, 2)}},
        {{CRect(4, 0, 6, 2), CRect(0, 2, 4, 3)}, {CRect(4, 0, 6, 1), CRect(0, 1, 6, 2), CRect(0, 2, 4, 3)}},
        {{CRect(0, 0, 3, 1), CRect(2, 1, 4, 2)}, {CRect(0, 0, 3, 1), CRect(2, 1, 4, 2)}},
        {{}, {}},
    };
    for (const CCase& c : cases) {
        Vtrl::CArray<CRect> rects = List(c.in);
        Rgn::JoinDiagonalRectNeighbours(rects);
        EXPECT_EQ(Rects(rects), c.out);
    }
    // These rectangles share columns 0 and 1, but row 1 between them is empty. The function
    // requires each rectangle to start where the previous one ends.
    Vtrl::CArray<CRect> gap = List({CRect(0, 0, 2, 1), CRect(0, 2, 2, 3)});
    EXPECT_THROW(Rgn::JoinDiagonalRectNeighbours(gap), Vtrl::CInternalError);
}

TEST(RegionConnectivity, BandChainOperations)
{
    // Rows 0-1: two runs with a gap; row 2 empty; row 3: a run to the right, not sharing a
    // column with the rows above.
    const Rgn::CRegion region = RegionOf({CRect(0, 0, 2, 2), CRect(4, 0, 5, 2), CRect(6, 3, 8, 4)});

    Rgn::CRegion gaps = region;
    Rgn::FillBandGaps(gaps);
    EXPECT_TRUE(gaps.IsEqual(RegionOf({CRect(0, 0, 5, 2), CRect(6, 3, 8, 4)})));

    Rgn::CRegion connected = region;
    // Gaps are filled first, then the empty row is bridged: the upper run ends at 5 and the lower
    // starts at 6, so the link is 5..6. It meets both runs only at corners.
    Rgn::ConnectBands(connected);
    EXPECT_TRUE(connected.IsEqual(RegionOf({CRect(0, 0, 5, 2), CRect(5, 2, 6, 3), CRect(6, 3, 8, 4)})));

    Vtrl::CArray<CRect> rects;
    // Those corner contacts are widened here as well. Row 1 grows to 0..6 to share column 5 with
    // the link, and row 2 to 5..8 to share columns 6 and 7 with the last run.
    Rgn::GetConnectedBandRects(region, rects);
    EXPECT_EQ(Rects(rects),
              (std::vector<CRect>{CRect(0, 0, 5, 1), CRect(0, 1, 6, 2), CRect(5, 2, 8, 3), CRect(6, 3, 8, 4)}));

    // Joining diagonals does not bridge the empty row 2: the call throws, and the region must be
    // left as it was.
    Rgn::CRegion gapRow = region;
    EXPECT_THROW(Rgn::JoinDiagonalBands(gapRow), Vtrl::CInternalError);
    EXPECT_TRUE(gapRow.IsEqual(region));

    Rgn::CRegion diagonal = RegionOf({CRect(0, 0, 2, 1), CRect(2, 1, 4, 2)});
    EXPECT_FALSE(Rgn::IsConnectedBandChain(diagonal));
    Rgn::JoinDiagonalBands(diagonal);
    EXPECT_TRUE(diagonal.IsEqual(RegionOf({CRect(0, 0, 4, 1), CRect(2, 1, 4, 2)})));
    EXPECT_TRUE(Rgn::IsConnectedBandChain(diagonal));

    // Column 2 is shared, so this chain holds. Two runs in one row or an empty row between bands
    // break it, while the empty region counts as a chain.
    EXPECT_TRUE(Rgn::IsConnectedBandChain(RegionOf({CRect(0, 0, 3, 2), CRect(2, 2, 5, 3)})));
    EXPECT_FALSE(Rgn::IsConnectedBandChain(RegionOf({CRect(0, 0, 1, 1), CRect(2, 0, 3, 1)})));
    EXPECT_FALSE(Rgn::IsConnectedBandChain(RegionOf({CRect(0, 0, 3, 1), CRect(0, 2, 3, 3)})));
    EXPECT_TRUE(Rgn::IsConnectedBandChain(Rgn::CRegion()));
}

} // namespace
