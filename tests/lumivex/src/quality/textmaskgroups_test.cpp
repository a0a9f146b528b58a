// The text mask splitter's groups and cluster cuts: the nearness and colour boundaries, merged
// colours as truncated member-weighted means, band cuts and their scores, the order in which new
// candidates enter the list, and whole spatial splits of planted clusters.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "quality/textmaskgroups.h"

namespace {

using Image::CColorArea;
using Image::CColorGroup;
using Image::CSplitCandidate;
using Vtrl::CRect;

CColorArea GroupsTestArea(CRect rect, uint8_t blue = 0, uint8_t green = 0, uint8_t red = 0, int32_t index = 0)
{
    return {rect, Image::ColorDescriptionFromBgr(blue, green, red), index};
}

CColorGroup GroupsTestGroup(CRect rect, uint8_t gray, std::vector<int32_t> members)
{
    CColorGroup group;
    group.Rect = rect;
    group.Color = Image::ColorDescriptionFromBgr(gray, gray, gray);
    for (const int32_t m : members) {
        group.Members.Add(m);
    }
    return group;
}

std::vector<int32_t> GroupsTestMembers(const CColorGroup& group)
{
    return {group.Members.begin(), group.Members.end()};
}

int32_t GroupCountOf(std::vector<CColorArea> areas, bool byColor)
{
    Vtrl::CArray<CColorGroup> groups;
    Image::BuildTextGroups(areas.data(), static_cast<int32_t>(areas.size()), byColor, groups);
    return groups.GetSize();
}

TEST(TextMaskGroups, NearnessAndColourBoundaries)
{
    const CRect first(100, 100, 120, 130);
    const struct {
        const char* name;
        CRect second;
        uint8_t blue, green, red;
        int32_t groups;
    } cases[] = {
        {"29 apart horizontally", {149, 100, 170, 130}, 0, 0, 0, 1},
        {"30 apart horizontally", {150, 100, 170, 130}, 0, 0, 0, 2},
        {"29 apart on the left", {50, 100, 71, 130}, 0, 0, 0, 1},
        {"30 apart on the left", {50, 100, 70, 130}, 0, 0, 0, 2},
        {"31 apart vertically", {100, 161, 120, 190}, 0, 0, 0, 1},
        {"32 apart vertically", {100, 162, 120, 190}, 0, 0, 0, 2},
        {"overlapping", {110, 90, 140, 140}, 0, 0, 0, 1},
        {"near both ways at the corner", {149, 161, 170, 190}, 0, 0, 0, 1},
        {"colour 25 apart", {130, 100, 140, 130}, 25, 0, 0, 1},
        {"colour 26 apart", {130, 100, 140, 130}, 0, 26, 0, 2},
        {"colour 18 and 18 apart (25.46) is close", {130, 100, 140, 130}, 18, 18, 0, 1},
        {"colour sqrt 651 apart", {130, 100, 140, 130}, 25, 5, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CColorArea> areas{GroupsTestArea(first), GroupsTestArea(c.second, c.blue, c.green, c.red, 1)};
        EXPECT_EQ(GroupCountOf(areas, true), c.groups);
        // Without the colour test only the distance counts.
        EXPECT_EQ(GroupCountOf(areas, false), Image::IsNearTextGroup(c.second, first) ? 1 : 2);
    }
    EXPECT_TRUE(Image::AreTextColorsClose(Image::ColorDescriptionFromBgr(0, 0, 0),
                                          Image::ColorDescriptionFromBgr(25, 5, 0))); // 650
}

// A group of two members of gray 10 and one of 21 make 41 / 3 = 13, truncated (rounding gives 14);
// the groups in between stay in order, the merged group goes last with the members in list order.
TEST(TextMaskGroups, MergingKeepsOrderAndTruncatesWeightedMeans)
{
    Vtrl::CArray<CColorGroup> groups;
    groups.Add(GroupsTestGroup({0, 0, 5, 5}, 200, {0}));
    groups.Add(GroupsTestGroup({10, 10, 20, 20}, 10, {1, 2}));
    groups.Add(GroupsTestGroup({50, 50, 60, 60}, 100, {3}));
    groups.Add(GroupsTestGroup({30, 5, 40, 12}, 21, {4}));
    Vtrl::CArray<int32_t> indices;
    indices.Add(1);
    indices.Add(3);
    Image::MergeColorGroups(groups, indices);
    ASSERT_EQ(groups.GetSize(), 3);
    EXPECT_EQ(groups[0].Color.Blue, 200);
    EXPECT_EQ(groups[1].Color.Blue, 100);
    EXPECT_EQ(groups[2].Rect, CRect(10, 5, 40, 20));
    EXPECT_EQ(GroupsTestMembers(groups[2]), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(groups[2].Color, Image::ColorDescriptionFromBgr(13, 13, 13));

    // Three areas in a row: the second joins the first (blues 10 and 30 make 20), the third joins
    // that group with weights 2 and 1.
    const std::vector<CColorArea> areas{GroupsTestArea({0, 0, 10, 10}, 10, 0, 0, 0),
                                        GroupsTestArea({20, 0, 30, 10}, 30, 0, 0, 1),
                                        GroupsTestArea({40, 0, 50, 10}, 40, 0, 0, 2)};
    Vtrl::CArray<CColorGroup> built;
    Image::BuildTextGroups(areas.data(), 3, true, built);
    ASSERT_EQ(built.GetSize(), 1);
    EXPECT_EQ(built[0].Color.Blue, 26); // (2 x 20 + 40) / 3 = 26.67
    EXPECT_EQ(GroupsTestMembers(built[0]), (std::vector<int32_t>{0, 1, 2}));
}

// An area that bridges two older groups joins both: the lower index absorbs the higher, then the
// area; the groups made later than the lower one keep their order before the merged group.
TEST(TextMaskGroups, ABridgeJoinsItsGroupsInIndexOrder)
{
    const std::vector<CColorArea> areas{
        GroupsTestArea({0, 0, 10, 10}, 0, 0, 0, 0),      // group A
        GroupsTestArea({500, 0, 510, 10}, 0, 0, 0, 1),   // far away: B
        GroupsTestArea({100, 0, 110, 10}, 0, 0, 0, 2),   // C, 90 right of A
        GroupsTestArea({35, 0, 75, 10}, 0, 0, 0, 3),     // 25 from A and 25 from C
        GroupsTestArea({500, 300, 510, 310}, 0, 0, 0, 4) // D
    };
    Vtrl::CArray<CColorGroup> groups;
    Image::BuildTextGroups(areas.data(), 5, false, groups);
    ASSERT_EQ(groups.GetSize(), 3);
    EXPECT_EQ(GroupsTestMembers(groups[0]), std::vector<int32_t>{1});
    EXPECT_EQ(GroupsTestMembers(groups[1]), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(groups[1].Rect, CRect(0, 0, 110, 10));
    EXPECT_EQ(GroupsTestMembers(groups[2]), std::vector<int32_t>{4});
}

// The grouping as its definition states it: every area tested against every group in order, the
// joined groups merged by MergeColorGroups.
void PlainTextGroups(const std::vector<CColorArea>& areas, bool byColor, Vtrl::CArray<CColorGroup>& groups)
{
    for (int32_t i = 0; i < static_cast<int32_t>(areas.size()); ++i) {
        Vtrl::CArray<int32_t> joined;
        for (int32_t g = 0; g < groups.GetSize(); ++g) {
            if (Image::IsNearTextGroup(areas[i].Rect, groups[g].Rect) &&
                (!byColor || Image::AreTextColorsClose(areas[i].Color, groups[g].Color))) {
                joined.Add(g);
            }
        }
        groups.Add(GroupsTestGroup(areas[i].Rect, 0, {i}));
        groups[groups.GetSize() - 1].Color = areas[i].Color;
        if (joined.GetSize() > 0) {
            joined.Add(groups.GetSize() - 1);
            Image::MergeColorGroups(groups, joined);
        }
    }
}

// The grid search gives exactly the groups of the plain loop: sparse and dense specks, long lines
// that reach across many cells, a few colours (so that colours merge and drift) or many.
TEST(TextMaskGroups, TheGridGivesThePlainLoopsGroups)
{
    const struct {
        int count;
        int32_t size;   // of the page
        int32_t extent; // largest area side
        int colours;
    } cases[] = {{300, 2000, 20, 3},    {2000, 3000, 12, 50}, {800, 600, 8, 4},
                 {400, 30000, 3000, 2}, {1, 10, 5, 1},        {1500, 1200, 40, 256}};
    std::mt19937 random(17);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " areas on " << c.size);
        std::vector<CColorArea> areas;
        for (int i = 0; i < c.count; ++i) {
            const int32_t x = static_cast<int32_t>(random() % static_cast<uint32_t>(c.size));
            const int32_t y = static_cast<int32_t>(random() % static_cast<uint32_t>(c.size));
            const bool line = random() % 10 == 0;
            const int32_t w =
                1 + static_cast<int32_t>(random() % static_cast<uint32_t>(line ? c.extent * 20 : c.extent));
            const int32_t h = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(c.extent));
            const uint8_t shade = static_cast<uint8_t>(random() % static_cast<uint32_t>(c.colours) * (256 / c.colours));
            areas.push_back(GroupsTestArea({x, y, std::min(x + w, 32766), y + h}, shade,
                                           static_cast<uint8_t>(shade / 2 + random() % 20), 0, i));
        }
        for (const bool byColor : {true, false}) {
            Vtrl::CArray<CColorGroup> expected, actual;
            PlainTextGroups(areas, byColor, expected);
            Image::BuildTextGroups(areas.data(), static_cast<int32_t>(areas.size()), byColor, actual);
            ASSERT_EQ(actual.GetSize(), expected.GetSize()) << byColor;
            for (int32_t g = 0; g < expected.GetSize(); ++g) {
                ASSERT_EQ(actual[g].Rect, expected[g].Rect) << g;
                ASSERT_EQ(actual[g].Color, expected[g].Color) << g;
                ASSERT_EQ(GroupsTestMembers(actual[g]), GroupsTestMembers(expected[g])) << g;
            }
        }
    }
}

Vtrl::CArray<CColorArea> BlockCluster(std::vector<CRect> rects)
{
    Vtrl::CArray<CColorArea> areas;
    for (size_t i = 0; i < rects.size(); ++i) {
        areas.Add(GroupsTestArea(rects[i], 0, 0, 0, static_cast<int32_t>(i)));
    }
    return areas;
}

CRect UnionOfRects(const Vtrl::CArray<CColorArea>& areas)
{
    CRect u = areas[0].Rect;
    for (const CColorArea& a : areas) {
        u = {std::min(u.left, a.Rect.left), std::min(u.top, a.Rect.top), std::max(u.right, a.Rect.right),
             std::max(u.bottom, a.Rect.bottom)};
    }
    return u;
}

// Two 100 x 100 blocks one above the other: 200 empty rows score 100 x 200, 90 rows 9000; side by
// side the left/right cut scores the same way.
TEST(TextMaskSplitCuts, BlocksApartScoreTheFreedArea)
{
    const struct {
        const char* name;
        std::vector<CRect> rects;
        int64_t score;
        CRect first, second;
    } cases[] = {
        {"200 rows", {{0, 0, 100, 100}, {0, 300, 100, 400}}, 20000, {0, 0, 100, 100}, {0, 300, 100, 400}},
        {"90 rows", {{0, 0, 100, 100}, {0, 190, 100, 290}}, 9000, {0, 0, 100, 100}, {0, 190, 100, 290}},
        {"200 columns", {{300, 0, 400, 100}, {0, 0, 100, 100}}, 20000, {0, 0, 100, 100}, {300, 0, 400, 100}},
        // Unequal blocks: (400 - 100) 100 + (400 - 400) 100 + 400 x 50.
        {"a tall and a short block",
         {{0, 0, 100, 400}, {150, 0, 250, 100}},
         50000,
         {0, 0, 100, 400},
         {150, 0, 250, 100}},
        {"touching blocks", {{0, 0, 100, 100}, {0, 100, 100, 200}}, -1, {0, 0, 100, 200}, {0, 0, 100, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vtrl::CArray<CColorArea> areas = BlockCluster(c.rects);
        CSplitCandidate candidate;
        candidate.ClusterIndex = 7;
        Image::FindBestClusterSplit(areas, UnionOfRects(areas), candidate);
        EXPECT_EQ(candidate.Score, c.score);
        EXPECT_EQ(candidate.First, c.first);
        EXPECT_EQ(candidate.Second, c.second);
        EXPECT_EQ(candidate.ClusterIndex, 7);
        if (c.score > 0) {
            ASSERT_EQ(candidate.SecondPart.GetSize(), 1);
            EXPECT_EQ(areas[candidate.SecondPart[0]].Rect, c.second);
        }
    }
}

// On random clusters of several bands, every cut leaves both parts non-empty and disjoint, the
// parts' rectangles are the unions of their areas, and the score is the freed area.
TEST(TextMaskSplitCuts, CutsOfRandomClustersPartitionTheAreas)
{
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<CRect> rects;
        const int count = 2 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            const int32_t x = static_cast<int32_t>(random() % 600), y = static_cast<int32_t>(random() % 600);
            rects.push_back(
                {x, y, x + 1 + static_cast<int32_t>(random() % 40), y + 1 + static_cast<int32_t>(random() % 40)});
        }
        Vtrl::CArray<CColorArea> areas = BlockCluster(rects);
        const CRect cluster = UnionOfRects(areas);
        CSplitCandidate candidate;
        Image::FindBestClusterSplit(areas, cluster, candidate);
        if (candidate.Score < 0) {
            EXPECT_EQ(candidate.SecondPart.GetSize(), 0);
            continue;
        }
        const std::set<int32_t> second(candidate.SecondPart.begin(), candidate.SecondPart.end());
        ASSERT_EQ(second.size(), static_cast<size_t>(candidate.SecondPart.GetSize()));
        ASSERT_GT(second.size(), 0u);
        ASSERT_LT(second.size(), static_cast<size_t>(areas.GetSize()));
        Vtrl::CArray<CColorArea> firstAreas, secondAreas;
        for (int32_t i = 0; i < areas.GetSize(); ++i) {
            (second.count(i) != 0 ? secondAreas : firstAreas).Add(areas[i]);
        }
        EXPECT_EQ(candidate.First, UnionOfRects(firstAreas));
        EXPECT_EQ(candidate.Second, UnionOfRects(secondAreas));
        const auto area = [](const CRect& r) { return int64_t{r.Width()} * r.Height(); };
        EXPECT_EQ(candidate.Score, area(cluster) - area(candidate.First) - area(candidate.Second));
    }
}

CSplitCandidate ScoredCandidate(int64_t score, int32_t cluster)
{
    CSplitCandidate candidate;
    candidate.Score = score;
    candidate.ClusterIndex = cluster;
    return candidate;
}

TEST(TextMaskSplitCuts, NewCandidatesEnterBeforeTheFirstLowerScore)
{
    const struct {
        const char* name;
        int64_t kept, splitOff;
        int32_t position;
        std::vector<int32_t> clusters; // of the list after the insertion; kept is 8, split-off 9
    } cases[] = {
        {"equal scores: the split-off first, after the equal ones", 30000, 30000, 1, {0, 1, 2, 9, 8, 3}},
        {"kept higher", 40000, 20000, 1, {0, 8, 1, 2, 9, 3}},
        {"split-off higher, before the position nothing moves", 20000, 60000, 1, {0, 9, 1, 2, 8, 3}},
        {"both lowest: appended", 500, 900, 1, {0, 1, 2, 3, 9, 8}},
        {"a -1 is never inserted", -1, 15000, 2, {0, 1, 2, 9, 3}},
        {"neither", -1, -1, 0, {0, 1, 2, 3}},
        {"from the end", 90000, 80000, 4, {0, 1, 2, 3, 8, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vtrl::CArray<CSplitCandidate> list;
        for (const auto& [score, cluster] : {std::pair{50000, 0}, {30000, 1}, {30000, 2}, {12000, 3}}) {
            list.Add(ScoredCandidate(score, cluster));
        }
        Image::InsertSplitCandidates(ScoredCandidate(c.kept, 8), ScoredCandidate(c.splitOff, 9), list, c.position);
        std::vector<int32_t> clusters;
        for (const CSplitCandidate& candidate : list) {
            clusters.push_back(candidate.ClusterIndex);
        }
        EXPECT_EQ(clusters, c.clusters);
    }
}

// One cluster of areas index 0..n-1, with the record of the clustering.
struct CSplitTestClusters {
    Vtrl::CArray<CRect> rects;
    Vtrl::CArray<Vtrl::CArray<CColorArea>> areas;
    Nvrx::CClusteringResult result;

    void AddCluster(std::vector<CRect> blocks, float blue)
    {
        Vtrl::CArray<CColorArea> list;
        for (const CRect& block : blocks) {
            list.Add(GroupsTestArea(block, 0, 0, 0, result.Data.GetSize()));
            result.Data.Add(result.ClusterCount);
        }
        rects.Add(UnionOfRects(list));
        areas.Add(std::move(list));
        Nvrx::CClusterCenter centre;
        centre.Mean = Nvrx::CFloatVector(3, blue);
        centre.Disp = Nvrx::CFloatVector(3, 0.5f);
        result.Clusters.push_back(centre);
        ++result.ClusterCount;
    }
};

TEST(TextMaskSplitCuts, SplittingStopsAtTheMaximumAndBelowTheLeastScore)
{
    // Cluster 0: three blocks in a column, 200 rows apart; cluster 1: two blocks 90 rows apart.
    const std::vector<CRect> column{{0, 0, 100, 100}, {0, 300, 100, 400}, {0, 600, 100, 700}};
    const std::vector<CRect> close{{500, 0, 600, 100}, {500, 190, 600, 290}};
    const struct {
        int32_t maxLayers;
        int32_t clusters;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {100, 4}, {INT32_MAX, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLayers);
        CSplitTestClusters clusters;
        clusters.AddCluster(column, 0.25f);
        clusters.AddCluster(close, 0.75f);
        Image::SplitClustersSpatially(c.maxLayers, clusters.rects, clusters.areas, clusters.result);
        ASSERT_EQ(clusters.result.ClusterCount, c.clusters);
        ASSERT_EQ(clusters.rects.GetSize(), c.clusters);
        ASSERT_EQ(clusters.areas.GetSize(), c.clusters);
        ASSERT_EQ(clusters.result.Clusters.size(), static_cast<size_t>(c.clusters));
        for (int32_t k = 0; k < c.clusters; ++k) {
            ASSERT_GT(clusters.areas[k].GetSize(), 0);
            EXPECT_EQ(clusters.rects[k], UnionOfRects(clusters.areas[k]));
            for (const CColorArea& area : clusters.areas[k]) {
                EXPECT_EQ(clusters.result.Data[area.Index], k);
            }
        }
        // Cluster 1 is never cut; the clusters cut off take cluster 0's centre and a fresh record.
        EXPECT_EQ(clusters.rects[1], CRect(500, 0, 600, 290));
        for (int32_t k = 2; k < c.clusters; ++k) {
            const Nvrx::CClusterCenter& centre = clusters.result.Clusters[static_cast<size_t>(k)];
            EXPECT_EQ(centre.Mean[0], 0.25f);
            EXPECT_EQ(centre.Disp[2], 1.0f);
            EXPECT_EQ(centre.Norm, 3.0 * 0.0625);
            EXPECT_EQ(centre.Weight, 0.0);
        }
        if (c.clusters == 4) {
            // The first cut frees the most: one block off the two others, then the pair is cut.
            EXPECT_EQ(clusters.rects[0], CRect(0, 0, 100, 100));
            EXPECT_EQ(clusters.rects[2], CRect(0, 300, 100, 400));
            EXPECT_EQ(clusters.rects[3], CRect(0, 600, 100, 700));
        }
    }
}

} // namespace
