// The grid finder: subsets of few candidates in their fixed order, chains over a period with
// interpolated nodes, the retry with a longer period, and the least-squares fit.
#include "lines/gridfinder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Image::CCandidates;
using Image::CGridNodes;

CCandidates GridCandidates(const std::vector<std::pair<int, int>>& intervals)
{
    CCandidates candidates;
    for (const auto& [first, last] : intervals) {
        candidates.Add({first, last, 1});
    }
    return candidates;
}

// Candidates `width` columns wide every `pitch` columns from 0, leaving out the indices in `missing`.
CCandidates EvenGridCandidates(int count, int pitch, int width, std::vector<int> missing = {})
{
    CCandidates candidates;
    for (int i = 0; i < count; ++i) {
        if (std::find(missing.begin(), missing.end(), i) == missing.end()) {
            candidates.Add({i * pitch, i * pitch + width - 1, 1});
        }
    }
    return candidates;
}

std::vector<std::pair<int, int>> GridNodeList(const CGridNodes& nodes)
{
    std::vector<std::pair<int, int>> list;
    for (const Image::CGridNode& node : nodes) {
        list.emplace_back(node.Position, node.Candidate);
    }
    return list;
}

using CGridNodeList = std::vector<std::pair<int, int>>;

TEST(GridFinder, TransitionCostsCountSkipsPeriodsAndMisfit)
{
    const CCandidates candidates = GridCandidates({{9, 10}, {11, 13}, {49, 51}, {90, 93}});
    struct CCase {
        int a, b, p, expected;
    };
    const CCase cases[] = {
        {1, 2, 36, 0},   // one whole period: 10 + 20 - 30
        {1, 2, 18, 20},  // two periods
        {0, 1, 18, -12}, // a gap of 1 at period 18: 0 periods, misfit 1/18 costs 8
        {0, 2, 38, 14},  // one skipped candidate, misfit 1/38 costs 4
        {1, 3, 38, 34},  // gap 77: two periods, one skipped candidate, misfit 1/38
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::GetTransitionCost(candidates, c.a, c.b, c.p), c.expected) << c.a << " " << c.b << " " << c.p;
    }
}

TEST(GridFinder, FiveEvenCandidatesFormTheFullGrid)
{
    CGridNodes nodes;
    ASSERT_TRUE(Image::FindGrid(EvenGridCandidates(5, 40, 4), nodes, -1, 1));
    EXPECT_EQ(GridNodeList(nodes), (CGridNodeList{{1, 0}, {41, 1}, {81, 2}, {121, 3}, {161, 4}}));
}

TEST(GridFinder, SubsetsAreTriedInTheirOrderAndTheFirstOfEqualCostsWins)
{
    // {1, 2} (mean spacing 36) and {0, 1, 2} (18, one node interpolated) both cost 8; {1, 2} comes
    // first in the order of the subsets (binary 011 before 111).
    CGridNodes nodes;
    ASSERT_TRUE(Image::FindGrid(GridCandidates({{9, 10}, {11, 13}, {49, 51}}), nodes, -1, 4));
    EXPECT_EQ(GridNodeList(nodes), (CGridNodeList{{12, 1}, {50, 2}}));
    // No subset reaches the minimal period: true, without nodes.
    ASSERT_TRUE(Image::FindGrid(GridCandidates({{9, 10}, {11, 13}, {49, 51}}), nodes, -1, 100));
    EXPECT_TRUE(nodes.IsEmpty());
    // A single candidate has no subset of two.
    ASSERT_TRUE(Image::FindGrid(GridCandidates({{9, 10}}), nodes, -1, 1));
    EXPECT_TRUE(nodes.IsEmpty());
    // Candidates on one column have a spacing of 0: with a minimal period of 0 no subset still
    // qualifies, and no cost is divided by 0.
    ASSERT_TRUE(Image::FindGrid(GridCandidates({{0, 0}, {0, 0}, {0, 0}}), nodes, -1, 0));
    EXPECT_TRUE(nodes.IsEmpty());
}

TEST(GridFinder, ChainsInterpolateMissingNodes)
{
    struct CCase {
        const char* name;
        CCandidates candidates;
        int period;
        CGridNodeList expected;
    };
    const CCase cases[] = {
        {"centres 0, 10, 20, 40, 50 at period 10",
         GridCandidates({{-1, 1}, {9, 11}, {19, 21}, {39, 41}, {49, 51}}),
         10,
         {{0, 0}, {10, 1}, {20, 2}, {30, -1}, {40, 3}, {50, 4}}},
        {"four periods apart: never joined, the last of equal chains stays",
         GridCandidates({{0, 1}, {41, 42}}),
         10,
         {{41, 1}}},
        {"a missing box among seven, period from the typical distance",
         EvenGridCandidates(8, 40, 4, {3}),
         -1,
         {{1, 0}, {41, 1}, {81, 2}, {121, -1}, {161, 3}, {201, 4}, {241, 5}, {281, 6}}},
        {"half the pitch given: the typical distance above it fits better",
         EvenGridCandidates(7, 40, 4),
         20,
         {{1, 0}, {41, 1}, {81, 2}, {121, 3}, {161, 4}, {201, 5}, {241, 6}}},
    };
    for (const CCase& c : cases) {
        CGridNodes nodes;
        ASSERT_TRUE(Image::FindGrid(c.candidates, nodes, c.period, 1)) << c.name;
        EXPECT_EQ(GridNodeList(nodes), c.expected) << c.name;
    }
}

TEST(GridFinder, FindGridFailsWithoutCandidatesOrPeriod)
{
    CGridNodes nodes;
    EXPECT_FALSE(Image::FindGrid(CCandidates(), nodes, -1, 1));
    EXPECT_FALSE(Image::FindGrid(CCandidates(), nodes, 10, 1));
    EXPECT_FALSE(Image::FindGrid(EvenGridCandidates(7, 40, 4), nodes, 0, 1));
    // Six candidates on one column: no distance of 1 or more.
    EXPECT_FALSE(Image::FindGrid(EvenGridCandidates(6, 0, 1), nodes, -1, 1));
    EXPECT_EQ(Image::GetTypicalDistance(EvenGridCandidates(6, 0, 1), 1), -1);
    EXPECT_EQ(Image::GetTypicalDistance(EvenGridCandidates(8, 40, 4, {3}), 1), 40);
    EXPECT_EQ(Image::GetTypicalDistance(EvenGridCandidates(8, 40, 4, {3}), 41), 80);
}

TEST(GridFinder, FitGivesPeriodAndOffset)
{
    struct CCase {
        std::vector<int> positions;
        double period, offset;
    };
    const CCase cases[] = {
        {{5, 15, 25}, 10, 5},
        {{5, 15, 25, 35, 45, 55}, 10, 5},
        {{0, 15, 25, 35, 45, 70}, 10, 5}, // the outer nodes do not count from six up
        {{3, 4}, 1, 3},
    };
    for (const CCase& c : cases) {
        CGridNodes nodes;
        for (const int position : c.positions) {
            nodes.Add({position, -1});
        }
        double period = 0, offset = 0;
        ASSERT_TRUE(Image::FitGrid(nodes, period, offset));
        EXPECT_DOUBLE_EQ(period, c.period) << c.positions.size();
        EXPECT_DOUBLE_EQ(offset, c.offset) << c.positions.size();
    }
    CGridNodes one;
    one.Add({5, 0});
    double period = 0, offset = 0;
    EXPECT_FALSE(Image::FitGrid(one, period, offset));
    EXPECT_FALSE(Image::FitGrid(CGridNodes(), period, offset));
}

} // namespace
