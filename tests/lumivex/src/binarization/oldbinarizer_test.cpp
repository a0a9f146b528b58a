// The old binarizer: the row decisions on hand-made records (flags, weights, candidates and their
// acceptance, undecided cells, the refinement), its parameters and their archive, the
// transformer and its fetcher, and whole pages measured by F-measure against their ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/oldbinarization.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "binarization/greydecisions.h"
#include "binarization/oldbinarizationparams.h"
#include "binarization/oldbinarizer.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "stretchtesting.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"

namespace {

using namespace Image;
using namespace StretchTesting;
using TestSupport::CheckErrorOf;

CCluster Cluster(int low, int high, int leftValley, int rightValley, int mass = 1000, int peakHeight = 100)
{
    CCluster c;
    c.low = low;
    c.high = high;
    c.leftValley = leftValley;
    c.rightValley = rightValley;
    c.mass = mass;
    c.centroid = (low + high) / 2;
    c.peakBin = c.centroid;
    c.peakHeight = peakHeight;
    return c;
}

CStripDesc Desc(std::vector<CCluster> clusters, std::vector<CBinRange> ranges = {}, int threshold = -1)
{
    CStripDesc d;
    d.clusters = std::move(clusters);
    d.ranges = std::move(ranges);
    d.threshold = threshold;
    return d;
}

// The five arrays and the scratch of one cell, zero unless set.
struct CCell {
    std::vector<int32_t> h64a = std::vector<int32_t>(64), h64b = std::vector<int32_t>(64),
                         h65a = std::vector<int32_t>(65), h65b = std::vector<int32_t>(65),
                         h65c = std::vector<int32_t>(65), ratio = std::vector<int32_t>(65),
                         weights = std::vector<int32_t>(64);
    CCellViews Views()
    {
        return CCellViews{h64a.data(), h64b.data(),  h65a.data(),    h65b.data(),
                          h65c.data(), ratio.data(), weights.data(), true};
    }
};

// --- Cluster flags and cell thresholds ------------------------------------------------------------

TEST(OldBinarizerCandidates, DecideCellThresholdRules)
{
    // Clusters: paper core 5-12 (valleys 2..20), ink core 40-50 (valleys 30..60).
    const std::vector<CCluster> two = {Cluster(5, 12, 2, 20), Cluster(40, 50, 30, 60)};
    struct Case {
        std::vector<CCluster> clusters;
        std::vector<CBinRange> ranges;
        int candidate, threshold;
    };
    const Case cases[] = {
        {two, {}, -1, -1},                            // no candidate
        {two, {}, 25, 25},                            // in the gap between the clusters' valleys
        {two, {}, 8, -1},                             // in a core
        {two, {}, 45, -1},                            // in a core
        {two, {}, 16, 16},                            // in a valley, no range
        {two, {}, 21, 21},                            // right valley + 1 still belongs to the cluster
        {two, {{3, 15}}, 16, 20},                     // covered paper: to its right valley
        {two, {{38, 52}}, 33, 30},                    // covered ink: to its left valley
        {two, {{8, 9}}, 16, 16},                      // a range holding the centroid without covering
        {{Cluster(5, 12, 2, 20)}, {{3, 15}}, 16, -1}, // one covered cluster rejects its valley span
        {{Cluster(5, 12, 2, 20)}, {{3, 15}}, 21, -1},
        {{Cluster(5, 12, 2, 20)}, {{3, 15}}, 22, 22},
    };
    for (const Case& c : cases) {
        CStripDesc desc = Desc(c.clusters, c.ranges);
        desc.candidate = c.candidate;
        DecideCellThreshold(desc);
        EXPECT_EQ(desc.threshold, c.threshold) << c.candidate;
    }
}

TEST(OldBinarizerCandidates, RangesCoverClusters)
{
    const CCluster c = Cluster(10, 20, 5, 25); // centroid 15
    struct Case {
        std::vector<CBinRange> ranges;
        bool covers;
    };
    const Case cases[] = {
        {{{12, 19}}, true},           // overlap 7: width 10 < 14
        {{{15, 20}}, false},          // overlap 5: width 10 is not below 10
        {{{14, 20}}, true},           // overlap 6
        {{{0, 15}}, false},           // centroid not inside [first, end)
        {{{14, 16}, {0, 64}}, false}, // only the first range holding the centroid counts
        {{{0, 5}, {10, 30}}, true},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(RangeCoversCluster(Desc({c}, k.ranges), c), k.covers);
    }
}

TEST(OldBinarizerCandidates, WeightFactors)
{
    // s = 77: lo = 1200, hi = 3000.
    const int64_t lo = 1200, hi = 3000;
    EXPECT_EQ(CountFactor(0, lo, hi), 1024);
    EXPECT_EQ(CountFactor(lo, lo, hi), 896);
    EXPECT_EQ(CountFactor(hi, lo, hi), 0);
    EXPECT_EQ(CountFactor(hi + 1, lo, hi), 0);
    EXPECT_EQ(CountFactor(lo - 1, lo, hi), 897);
    EXPECT_EQ(CountFactor(2100, lo, hi), 447); // floor(-786.5) = -787: 787 / 1800 x 1024
    EXPECT_EQ(SignedFactor(99), 1024);
    EXPECT_EQ(SignedFactor(100), 1024);
    EXPECT_EQ(SignedFactor(149), 1024 - 49 * 128 / 50);
    EXPECT_EQ(SignedFactor(150), 896);
    EXPECT_EQ(SignedFactor(399), 896 / 250);
    EXPECT_EQ(SignedFactor(400), 0);
    // Balance: 1024 when the smaller side is above 1/8 and below 2/5 of the larger.
    EXPECT_EQ(BalanceFactor(100, 300), 1024);
    EXPECT_EQ(BalanceFactor(300, 100), 1024);
    EXPECT_EQ(BalanceFactor(100, 800), 896); // exactly 1/8
    EXPECT_EQ(BalanceFactor(101, 800), 1024);
    EXPECT_EQ(BalanceFactor(400, 1000), 896); // exactly 2/5
    EXPECT_EQ(BalanceFactor(399, 1000), 1024);
    EXPECT_EQ(BalanceFactor(500, 500), 896);
    // Mixing: same zone 2v / (u + 2v); else 4v / (u + 4v) when v < u, v / (v + 4u) otherwise.
    struct Mix {
        int64_t u, v;
        double w;
    };
    const Mix mixes[] = {
        {0, 0, 1.0},
        {100, 100, 2.0 / 3},           // both low
        {2000, 1500, 3000.0 / 5000},   // both middle
        {4000, 5000, 10000.0 / 14000}, // both high
        {4000, 100, 400.0 / 4400},     // high and low, v < u
        {100, 4000, 4000.0 / 4400},    // low and high, v > u
        {2000, 100, 400.0 / 2400},     // middle and low
        {1200, 1200, 1200.0 / 6000},   // exactly lo is in no zone
        {100, 0, 0.0},
    };
    for (const Mix& m : mixes) {
        EXPECT_DOUBLE_EQ(MixingFraction(m.u, m.v, lo, hi), m.w) << m.u << ", " << m.v;
    }
}

TEST(OldBinarizerCandidates, RatioArrayCutsItsTails)
{
    CCell cell;
    // Populated bins 10..30 (count 100, above ceil(77 x 50 / 77) = 50) with a contrast that
    // first falls (10-12), rises to a peak at 20 and falls again, then rises at the end (28-30).
    const int contrast[] = {50, 40, 30, 35, 40, 45, 50, 55, 60, 65, 70, 65, 60, 55, 50, 45, 40, 35, 30, 40, 50};
    for (int i = 10; i <= 30; ++i) {
        cell.h65a[size_t(i)] = 100;
        cell.h65b[size_t(i)] = contrast[i - 10] * 100 / 1024 * 1024 / 100 == 0 ? 0 : contrast[i - 10] * 100;
    }
    cell.h65a[40] = 50; // not above the population limit: no ratio
    cell.h65b[40] = 100000;
    const CCellViews views = cell.Views();
    ComputeRatioArray(views, 77);
    // Before smoothing: bins 10..11 (the falling head) and 29..30 (the rising tail) are cut, so
    // the ratio is 0 well outside 12..28 after the five-bin smoothing.
    std::vector<int32_t> expected(65, 0);
    for (int i = 12; i <= 28; ++i) {
        expected[size_t(i)] = contrast[i - 10] * 1024;
    }
    Smooth121(expected.data(), 1, 63);
    BoxSmooth65Inner(expected.data(), 63);
    EXPECT_EQ(cell.ratio, expected);
    // A bin without pairs between populated ones has ratio 0, never a division by zero.
    CCell gap;
    gap.h65a[10] = gap.h65a[12] = 100;
    gap.h65b[10] = gap.h65b[12] = 1000;
    gap.h65a[14] = 100;
    gap.h65b[14] = 500;
    const CCellViews gapViews = gap.Views();
    ComputeRatioArray(gapViews, 77);
    for (int32_t r : gap.ratio) {
        EXPECT_GE(r, 0);
    }
}

TEST(OldBinarizerCandidates, WeightsOfAnEmptyCellAreFlat)
{
    CCell cell;
    const CCellViews views = cell.Views();
    ComputeBinWeights(views, 77);
    EXPECT_EQ(cell.weights[0], 0);
    EXPECT_EQ(cell.weights[63], 0);
    for (int i = 1; i <= 62; ++i) {
        EXPECT_EQ(cell.weights[size_t(i)], 1024) << i;
    }
}

TEST(OldBinarizerCandidates, LargeSumsStayExact)
{
    // H65b near 3 x 10^6 per bin: 1024 x H65b passes 2^31.
    CCell cell;
    for (int i = 20; i <= 40; ++i) {
        cell.h65a[size_t(i)] = 12000;
        cell.h65b[size_t(i)] = 3000000 + (i == 30 ? 100000 : 0);
    }
    const CCellViews views = cell.Views();
    ComputeRatioArray(views, 77);
    for (int32_t r : cell.ratio) {
        EXPECT_GE(r, 0);
    }
    EXPECT_GT(cell.ratio[30], 3000000LL * 1024 / 12000 / 2);
}

TEST(OldBinarizerCandidates, CandidateFromTheWeights)
{
    struct Case {
        std::vector<std::pair<int, int32_t>> weights; // bin, weight (others 0)
        int candidate;
    };
    const Case cases[] = {
        {{{30, 149}}, -1},                                                        // never reaches 150
        {{{20, 200}, {21, 200}, {22, 200}, {23, 200}, {24, 200}, {25, 200}}, 22}, // plateau 20-25
        {{{30, 150}}, 30},
        {{{14, 300}, {40, 200}}, 14},
        {{{2, 900}, {30, 200}}, 30}, // bins below the paper's core are not searched
    };
    for (const Case& c : cases) {
        CCell cell;
        cell.h65b[30] = 1;
        for (const auto& [bin, weight] : c.weights) {
            cell.weights[size_t(bin)] = weight;
        }
        CStripDesc desc = Desc({Cluster(3, 10, 0, 12), Cluster(50, 60, 45, 63)});
        desc.clusters[0].flags[1] = StageBackground;
        desc.clusters[1].flags[1] = StageForeground;
        FindThresholdCandidate(cell.Views(), desc);
        EXPECT_EQ(desc.candidate, c.candidate);
    }
    // No pairs at all: no candidate.
    CCell empty;
    std::fill(empty.weights.begin(), empty.weights.end(), 1000);
    CStripDesc desc = Desc({});
    FindThresholdCandidate(empty.Views(), desc);
    EXPECT_EQ(desc.candidate, -1);
}

TEST(OldBinarizerCandidates, FitToSingleClusterOnBothSides)
{
    // One ink cluster 40-50; raw pixels: 10 below bin 20, 1000 in 40-50, a few in 20-39.
    CCell cell;
    cell.h64a[5] = 10;
    for (int i = 20; i < 40; ++i) {
        cell.h64a[size_t(i)] = 1;
        cell.h65a[size_t(i)] = 10;
    }
    for (int i = 40; i <= 50; ++i) {
        cell.h64a[size_t(i)] = 100;
    }
    {
        CStripDesc desc = Desc({Cluster(40, 50, 30, 55)});
        desc.candidate = 20; // light side thin: the candidate walks up while the mass stays below 14
        FitToSingleCluster(cell.Views(), desc);
        EXPECT_EQ(desc.candidate, 24); // 10, 11, 12, 13, 14: stops at bin 24
    }
    {
        cell.h65a[22] = 15; // the pair count reaches 1.5 x that of the candidate bin first
        CStripDesc desc = Desc({Cluster(40, 50, 30, 55)});
        desc.candidate = 20;
        FitToSingleCluster(cell.Views(), desc);
        EXPECT_EQ(desc.candidate, 22);
        cell.h65a[22] = 10;
    }
    // Paper cluster 5-15 with a thin dark side: the candidate walks down toward it.
    CCell paper;
    for (int i = 5; i <= 15; ++i) {
        paper.h64a[size_t(i)] = 100;
    }
    for (int i = 16; i < 40; ++i) {
        paper.h65a[size_t(i)] = 10;
    }
    paper.h64a[30] = 1;
    paper.h64a[31] = 1;
    paper.h64a[45] = 4;
    {
        CStripDesc desc = Desc({Cluster(5, 15, 0, 20)});
        desc.candidate = 35; // above: bins 35..63 hold 4; limit ceil(5.6) = 6
        FitToSingleCluster(paper.Views(), desc);
        EXPECT_EQ(desc.candidate, 30); // 4, then bin 31 and 30 pass above: 6 at i = 30
    }
    {
        CStripDesc desc = Desc({Cluster(5, 15, 0, 20)});
        desc.candidate = 17; // the mass stays below its limit: reaches the core, stops next to it
        paper.h64a[30] = paper.h64a[31] = 0;
        paper.h64a[45] = 100;
        FitToSingleCluster(paper.Views(), desc);
        EXPECT_EQ(desc.candidate, 16);
        desc.candidate = 17; // the far side is not thin: 8 x 200 is not below 1000
        paper.h64a[46] = 100;
        FitToSingleCluster(paper.Views(), desc);
        EXPECT_EQ(desc.candidate, 17);
    }
    {
        CStripDesc desc = Desc({Cluster(5, 15, 0, 20)});
        desc.candidate = 10; // inside the cluster: unchanged
        FitToSingleCluster(paper.Views(), desc);
        EXPECT_EQ(desc.candidate, 10);
        CStripDesc two = Desc({Cluster(5, 15, 0, 20), Cluster(40, 50, 30, 55)});
        two.candidate = 20;
        FitToSingleCluster(paper.Views(), two);
        EXPECT_EQ(two.candidate, 20);
    }
}

TEST(OldBinarizerFlags, PropagationSweepsOverThreeCells)
{
    const CCellGeometry g = MakeCellGeometry(24, 8, 8, 8);
    CStripRow previous(g), middle(g), next(g);
    middle.lines = 8;
    // Stage 0: cell 0's paper is background, cell 2's ink foreground. The rules read the
    // neighbours' stage-0 flags, so each reaches the next cell only; a cell keeps its own stage-0
    // flag otherwise.
    for (int i = 0; i < 3; ++i) {
        middle.descriptors[size_t(i)] = Desc({Cluster(5, 15, 0, 20, 1000), Cluster(40, 50, 30, 55, 300)});
    }
    middle.descriptors[0].clusters[0].flags[0] = StageBackground;
    middle.descriptors[2].clusters[1].flags[0] = StageForeground;
    PropagateFlags(previous, middle, next, 0);
    const int32_t paperFlags[] = {StageBackground, StageBackground, StageUnset};
    const int32_t inkFlags[] = {StageUnset, StageForeground, StageForeground};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(middle.descriptors[size_t(i)].clusters[0].flags[1], paperFlags[i]) << i;
        EXPECT_EQ(middle.descriptors[size_t(i)].clusters[1].flags[1], inkFlags[i]) << i;
    }
    // A light neighbour cannot mark a cluster more than twice as heavy as the cluster itself.
    CStripRow light(g);
    light.lines = 8;
    light.descriptors[0] = Desc({Cluster(5, 15, 0, 20, 5000)});
    light.descriptors[0].clusters[0].flags[0] = StageBackground;
    light.descriptors[1] = Desc({Cluster(5, 15, 0, 20, 2000)});
    light.descriptors[2] = Desc({Cluster(5, 15, 0, 20, 2501)});
    light.descriptors[2].clusters[0].flags[0] = StageBackground;
    PropagateFlags(previous, light, next, 0);
    EXPECT_EQ(light.descriptors[1].clusters[0].flags[1], StageUnset); // 2 x 2000 <= 5000
    CStripRow heavier(g);
    heavier.lines = 8;
    heavier.descriptors[0] = Desc({Cluster(5, 15, 0, 20, 5000)});
    heavier.descriptors[0].clusters[0].flags[0] = StageBackground;
    heavier.descriptors[1] = Desc({Cluster(5, 15, 0, 20, 2501)});
    PropagateFlags(previous, heavier, next, 0);
    EXPECT_EQ(heavier.descriptors[1].clusters[0].flags[1], StageBackground); // 5002 > 5000

    // Stage 2: the thresholds' flags are copied to stage 3 and carried; a cell without flags takes
    // its neighbours'.
    for (int i = 0; i < 3; ++i) {
        for (CCluster& c : middle.descriptors[size_t(i)].clusters) {
            std::fill(c.flags + 2, c.flags + 5, 0);
        }
    }
    middle.descriptors[1].threshold = 30;
    SetFlagsFromThreshold(middle.descriptors[1], 2);
    PropagateFlags(previous, middle, next, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(middle.descriptors[size_t(i)].clusters[0].flags[3], StageBackground) << i;
        EXPECT_EQ(middle.descriptors[size_t(i)].clusters[1].flags[3], StageForeground) << i;
    }
    // Stage 4: only unanimous neighbours mark.
    middle.descriptors[0].clusters[1].flags[4] = StageForeground;
    middle.descriptors[2].clusters[1].flags[4] = StageBackground;
    PropagateFlags(previous, middle, next, 4);
    EXPECT_EQ(middle.descriptors[1].clusters[1].flags[4], StageUnset);
    middle.descriptors[2].clusters[1].flags[4] = StageForeground;
    PropagateFlags(previous, middle, next, 4);
    EXPECT_EQ(middle.descriptors[1].clusters[1].flags[4], StageForeground);
    EXPECT_THROW(PropagateFlags(previous, middle, next, 1), Vtrl::CInternalError);
}

TEST(OldBinarizerFlags, ClustersBeforeTheLastBackgroundBecomeBackground)
{
    CStripDesc cell = Desc({Cluster(2, 6, 0, 8), Cluster(12, 18, 9, 20), Cluster(40, 50, 30, 55)});
    cell.clusters[1].flags[0] = StageBackground;
    ApplyNeighbourRules(cell, EmptyStripDesc(), EmptyStripDesc(), EmptyStripDesc(), EmptyStripDesc(), 1, 0);
    EXPECT_EQ(cell.clusters[0].flags[0], StageBackground);
    EXPECT_EQ(cell.clusters[2].flags[0], StageUnset);
}

// --- Undecided cells ---------------------------------------------------------------------------------

TEST(OldBinarizerUndecided, ResolutionFromFlagsAndMasses)
{
    struct Case {
        std::vector<int> masses;     // per cluster
        std::vector<int32_t> stage4; // per cluster
        std::vector<CBinRange> ranges;
        bool lenient;
        int threshold;
    };
    // Clusters: 5-12 (valleys 2..20), 25-32 (22..36), 45-55 (40..60).
    const Case cases[] = {
        {{1000, 1000}, {1, 2}, {}, false, 22},       // equal masses: the foreground's left valley
        {{1001, 1000}, {1, 2}, {}, false, 21},       // light heavier: after the background's valley
        {{500, 200, 400}, {1, 1, 2}, {}, false, 37}, // light 700 > dark 400
        {{500, 200, 400}, {1, 2, 2}, {}, false, 22}, // dark 600 >= light 500
        {{1000, 1000}, {1, 0}, {}, false, -1},       // strict: nothing
        {{1000, 1000}, {0, 1}, {}, true, 37},        // lenient: background is the last cluster
        {{1000, 1000}, {2, 0}, {}, true, 2},         // lenient: foreground is the first cluster
        {{1000, 900}, {0, 0}, {}, false, 21},        // two unflagged clusters split by mass
        {{1000, 900}, {0, 0}, {{4, 14}}, false, -1}, // a covering range blocks the split
        {{1000, 900, 800}, {0, 0, 0}, {}, true, -1},
    };
    for (const Case& c : cases) {
        std::vector<CCluster> clusters;
        const CCluster shapes[] = {Cluster(5, 12, 2, 20), Cluster(25, 32, 22, 36), Cluster(45, 55, 40, 60)};
        for (size_t i = 0; i < c.masses.size(); ++i) {
            CCluster k = c.masses.size() == 2 && i == 1 ? shapes[1] : shapes[i];
            k.mass = c.masses[i];
            k.flags[4] = c.stage4[i];
            clusters.push_back(k);
        }
        CStripDesc desc = Desc(clusters, c.ranges);
        ResolveUndecidedCell(desc, c.lenient);
        EXPECT_EQ(desc.threshold, c.threshold);
    }
}

TEST(OldBinarizerUndecided, Similarity)
{
    const CStripDesc cell = Desc({Cluster(5, 15, 0, 20, 1000, 300), Cluster(40, 50, 30, 55, 1000, 100)});
    struct Case {
        CStripDesc neighbour;
        bool similar;
    };
    const Case cases[] = {
        {EmptyStripDesc(), false},
        {Desc({Cluster(6, 16, 0, 20, 1000, 301), Cluster(41, 51, 30, 55, 1000, 299)}), true},
        {Desc({Cluster(6, 16, 0, 20, 1000, 900), Cluster(41, 51, 30, 55, 1000, 100)}), false}, // 300/900 = 1/3
        {Desc({Cluster(6, 16, 0, 20, 1000, 899), Cluster(41, 51, 30, 55, 1000, 100)}), true},
        {Desc({Cluster(6, 16, 0, 20, 1000, 0), Cluster(41, 51, 30, 55, 1000, 100)}), false}, // zero height
        {Desc({Cluster(6, 16, 0, 20, 1000, 300)}), false},                                   // the ink is not minor
        {Desc({}, {}, 20), false}, // decided, but nothing matches
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSimilar(cell, c.neighbour), c.similar);
    }
    // A minor cluster may go unmatched: 16 x 50 < 1050.
    const CStripDesc minor = Desc({Cluster(5, 15, 0, 20, 1000, 300), Cluster(40, 50, 30, 55, 50, 10)});
    EXPECT_TRUE(IsMinorCluster(minor, 1));
    EXPECT_TRUE(IsSimilar(minor, Desc({Cluster(6, 16, 0, 20, 1000, 300)})));
}

TEST(OldBinarizerUndecided, FillFromNeighbours)
{
    const CStripDesc shape = Desc({Cluster(5, 15, 0, 20, 1000, 300), Cluster(40, 50, 30, 55, 1000, 100)});
    auto with = [&](int threshold) {
        CStripDesc d = shape;
        d.threshold = threshold;
        return d;
    };
    const CStripDesc& none = EmptyStripDesc();
    const CStripDesc unlike = Desc({Cluster(30, 40, 20, 50, 1000, 300)}, {}, 33);
    // Left and right similar, thresholds 20 and 27: their mean; 20 and 28: the left one.
    EXPECT_EQ(FillThresholdFromNeighbours(shape, none, none, none, with(20), with(27), none, none, none, false), 23);
    EXPECT_EQ(FillThresholdFromNeighbours(shape, none, none, none, with(20), with(28), none, none, none, false), 20);
    EXPECT_EQ(FillThresholdFromNeighbours(shape, none, none, none, with(20), with(28), none, none, none, true), 20);
    // Up first, then up-left, then up-right.
    EXPECT_EQ(FillThresholdFromNeighbours(shape, with(31), with(30), with(32), unlike, none, none, none, none, false),
              30);
    EXPECT_EQ(FillThresholdFromNeighbours(shape, with(31), unlike, with(32), unlike, none, none, none, none, false),
              31);
    // Nothing similar: from the row above, up-right left out of the three-cell mean.
    EXPECT_EQ(FillThresholdFromNeighbours(shape, unlike, unlike, unlike, unlike, none, none, none, none, false), 33);
    const CStripDesc a = Desc({Cluster(30, 40, 20, 50, 1000, 300)}, {}, 20);
    const CStripDesc b = Desc({Cluster(30, 40, 20, 50, 1000, 300)}, {}, 30);
    const CStripDesc c = Desc({Cluster(30, 40, 20, 50, 1000, 300)}, {}, 61);
    EXPECT_EQ(FillThresholdFromNeighbours(shape, a, b, c, none, none, none, none, none, false), (20 + 30) * 2 / 4);
    EXPECT_EQ(FillThresholdFromNeighbours(shape, none, b, c, none, none, none, none, none, false), (30 + 61) / 2);
    EXPECT_EQ(FillThresholdFromNeighbours(shape, a, b, none, none, none, none, none, none, false), 25);
    EXPECT_EQ(FillThresholdFromNeighbours(shape, none, b, none, none, none, none, none, none, false), 30);
    // A lone cell of the first row: the default bin 47.
    EXPECT_EQ(FillThresholdFromNeighbours(shape, none, none, none, none, none, none, none, none, false), 47);
    EXPECT_EQ(FillThresholdFromNeighbours(Desc({}), none, none, none, none, none, none, none, none, false), 47);
}

TEST(OldBinarizerUndecided, RowFillGivesEveryCellAThreshold)
{
    const CCellGeometry g = MakeCellGeometry(24, 8, 8, 8);
    CStripRow previous(g), middle(g), next(g);
    middle.lines = 8;
    middle.descriptors[0] = Desc({Cluster(5, 15, 0, 20, 1000, 300)});
    middle.descriptors[1] = Desc({Cluster(5, 15, 0, 20, 1000, 300)}, {}, 22);
    middle.descriptors[2] = Desc({Cluster(5, 15, 0, 20, 1000, 300)});
    FillUndecidedCells(previous, middle, next);
    EXPECT_EQ(middle.descriptors[0].threshold, 47); // nothing on the left or above
    EXPECT_EQ(middle.descriptors[1].threshold, 22);
    EXPECT_EQ(middle.descriptors[2].threshold, 22); // left decided before the fill, similar
}

// --- The refinement ------------------------------------------------------------------------------------

TEST(OldBinarizerRefinement, Shoulders)
{
    // A peak at 20 falling steeply, then a shoulder where the fall slows and resumes.
    std::vector<int32_t> v(65, 0);
    const int32_t right[] = {1000, 800, 600, 560, 540, 300, 100, 50, 20, 0};
    for (int i = 0; i < 10; ++i) {
        v[size_t(20 + i)] = right[i];
    }
    EXPECT_EQ(FindRightShoulder(v.data(), 20, 63, 1, 4), 23); // the fall slows at 23, then resumes
    EXPECT_EQ(FindRightShoulder(v.data(), 61, 63, 1, 4), -1); // too near the end
    // The level ends the walk: with q = 3/4, 560 is below 750 before the shoulder.
    EXPECT_EQ(FindRightShoulder(v.data(), 20, 63, 3, 4), -1);
    std::vector<int32_t> m(65, 0);
    for (int i = 0; i < 10; ++i) {
        m[size_t(20 - i)] = right[i];
    }
    EXPECT_EQ(FindLeftShoulder(m.data(), 20, 1, 4), 17);
    EXPECT_EQ(FindLeftShoulder(m.data(), 3, 1, 4), -1);
    // The left walk's level comes from bin 0.
    m[0] = 4000;
    EXPECT_EQ(FindLeftShoulder(m.data(), 20, 1, 4), -1);
}

TEST(OldBinarizerRefinement, DistinctPeaksNeedRoomAtBothEnds)
{
    struct Case {
        int sumPeak, countPeak, grayPeak;
        bool distinct;
    };
    const Case cases[] = {
        {20, 20, 30, true}, {3, 20, 30, false},  {61, 20, 30, false}, {20, 3, 30, false},  {20, 61, 30, false},
        {20, 20, 3, false}, {20, 20, 60, false}, {20, 40, 59, true},  {20, 30, 33, false}, // peaks within 3 bins and a
                                                                                           // smooth gray peak: no
                                                                                           // shoulder
    };
    for (const Case& c : cases) {
        CCell cell;
        cell.h65b[size_t(c.sumPeak)] = 100;
        cell.h65a[size_t(c.countPeak)] = 100;
        for (int i = 0; i < 64; ++i) {
            cell.h64b[size_t(i)] = std::max(0, 1000 - 30 * std::abs(i - c.grayPeak));
        }
        EXPECT_EQ(HasDistinctPeaks(cell.Views()), c.distinct) << c.sumPeak << " " << c.countPeak << " " << c.grayPeak;
    }
}

TEST(OldBinarizerRefinement, ThresholdSearches)
{
    // Mostly dark: pairs peak at 40 (count), contrast peaks at 30; curvature dips at 34.
    CCell dark;
    for (int i = 0; i < 65; ++i) {
        dark.h65a[size_t(i)] = std::max(0, 1000 - 40 * std::abs(i - 40));
        dark.h65b[size_t(i)] = std::max(0, 500 - 30 * std::abs(i - 50));
        dark.h65c[size_t(i)] = 100 + 5 * std::abs(i - 45);
    }
    // j = 45 (first local minimum of the curvature from 40), k = 50 (the contrast's peak):
    // the lowest curvature over 40..50 is at 45 < 50.
    EXPECT_EQ(FindThresholdMostlyDark(dark.Views()), 45);
    CCell flat;
    EXPECT_EQ(FindThresholdMostlyDark(flat.Views()), -1); // no contrast peak
    EXPECT_EQ(FindThresholdMostlyLight(flat.Views()), -1);
    // Mostly light: the mirror.
    CCell light;
    for (int i = 0; i < 65; ++i) {
        light.h65a[size_t(i)] = std::max(0, 1000 - 40 * std::abs(i - 24));
        light.h65b[size_t(i)] = std::max(0, 500 - 30 * std::abs(i - 14));
        light.h65c[size_t(i)] = 100 + 5 * std::abs(i - 19);
    }
    EXPECT_EQ(FindThresholdMostlyLight(light.Views()), 19);
}

TEST(OldBinarizerRefinement, SearchesFindABinWheneverThePeaksAreDistinct)
{
    // The first maximum of H65b lies in 4..60 and is itself a peak, so neither search gives -1
    // once HasDistinctPeaks holds: refined thresholds stay bins (the fetcher keeps a cell's
    // threshold should one ever be -1, rather than write -1 into the knots).
    std::mt19937 random(17);
    int distinct = 0;
    for (int round = 0; round < 2000; ++round) {
        CCell cell;
        const int peaks[3] = {static_cast<int>(random() % 64), static_cast<int>(random() % 64),
                              static_cast<int>(random() % 64)};
        for (int i = 0; i < 65; ++i) {
            cell.h65a[size_t(i)] = std::max(0, 3000 - int(random() % 40) * std::abs(i - peaks[0]) * 10);
            cell.h65b[size_t(i)] = std::max(0, 90000 - int(random() % 60) * std::abs(i - peaks[1]) * 100);
            cell.h65c[size_t(i)] = static_cast<int32_t>(random() % 500);
        }
        for (int i = 0; i < 64; ++i) {
            cell.h64b[size_t(i)] = std::max(0, 1000 - int(random() % 30) * std::abs(i - peaks[2]));
        }
        SmoothCellHistograms(cell.h64b.data(), cell.h65a.data(), cell.h65b.data(), cell.h65c.data());
        if (!HasDistinctPeaks(cell.Views())) {
            continue;
        }
        ++distinct;
        const int dark = FindThresholdMostlyDark(cell.Views());
        const int light = FindThresholdMostlyLight(cell.Views());
        ASSERT_GE(dark, 0) << round;
        ASSERT_LE(dark, 63) << round;
        ASSERT_GE(light, 0) << round;
        ASSERT_LE(light, 63) << round;
    }
    EXPECT_GT(distinct, 100);
}

// --- Parameters, geometry, transformer and fetcher ---------------------------------------------------

TEST(OldBinarizer, Geometry)
{
    struct Case {
        int32_t dpi, cellWidth, cellHeight, sizeMeasure;
    };
    const Case cases[] = {
        {0, 8, 8, 8},
        {-300, 8, 8, 8},
        {200, 56, 50, 52},
        {300, 80, 75, 77},
        {4800, 1200, 1200, 1200},
        {4801, 1200, 1200, 1200},
        {1000000000, 1200, 1200, 1200},
        {20, 8, 8, 8},
        {33, 16, 9, 12},
    };
    for (const Case& c : cases) {
        const CCellGeometry g = ComputeOldBinarizerGeometry(1000, 700, c.dpi);
        EXPECT_EQ(g.cellWidth, c.cellWidth) << c.dpi;
        EXPECT_EQ(g.cellHeight, c.cellHeight) << c.dpi;
        EXPECT_EQ(g.cellArea, c.cellWidth * c.cellHeight) << c.dpi;
        EXPECT_EQ(g.sizeMeasure, c.sizeMeasure) << c.dpi;
        EXPECT_EQ(g.columns, (1000 + c.cellWidth - 1) / c.cellWidth);
        EXPECT_EQ(g.lastColumnWidth, 1000 - (g.columns - 1) * c.cellWidth);
        EXPECT_NO_THROW(CHistoRow{g});
    }
}

std::vector<uint8_t> StoreParams(COldBinarizationParams& params)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    params.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void LoadParams(COldBinarizationParams& params, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    params.Serialize(archive);
}

TEST(OldBinarizer, ParametersAndTheirArchive)
{
    Prepare();
    const Vtrl::CPtr<IOldBinarizationParams> created =
        Vtrl::CreateObject<IOldBinarizationParams>(OldBinarizationParamsName);
    EXPECT_FALSE(created->GetRefineSingleClusterCells());
    COldBinarizationParams params;
    EXPECT_EQ(StoreParams(params), (std::vector<uint8_t>{0, 0}));
    params.SetRefineSingleClusterCells(true);
    EXPECT_EQ(StoreParams(params), (std::vector<uint8_t>{0, 1}));
    COldBinarizationParams loaded;
    LoadParams(loaded, {0, 1});
    EXPECT_TRUE(loaded.GetRefineSingleClusterCells());
    EXPECT_EQ(CheckErrorOf([&] { LoadParams(loaded, {0, 2}); }), "ERR_BAD_ARCHIVE");
    EXPECT_TRUE(loaded.GetRefineSingleClusterCells());
    EXPECT_NE(CheckErrorOf([&] { LoadParams(loaded, {0}); }), "");
    EXPECT_NE(CheckErrorOf([&] { LoadParams(loaded, {1, 0}); }), "");
    EXPECT_TRUE(loaded.GetRefineSingleClusterCells());
}

// A page of darkness: paper `paper` plus `ramp` across the width, letters (8 x 12 blocks with a
// hole, every 16 x 24 pixels inside a margin) `contrast` darker, light noise. `ink` receives the
// truth.
std::vector<uint8_t> OldTextPage(int32_t w, int32_t h, int paper, int ramp, int contrast, uint32_t seed,
                                 std::vector<uint8_t>* ink = nullptr)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(size_t(w) * h);
    if (ink != nullptr) {
        ink->assign(size_t(w) * h, 0);
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cx = x % 16, cy = y % 24;
            const bool inside = x >= 40 && x < w - 40 && y >= 40 && y < h - 40;
            const bool isInk =
                inside && cx >= 4 && cx < 12 && cy >= 6 && cy < 18 && !(cx >= 6 && cx < 10 && cy >= 9 && cy < 15);
            const int base = paper + ramp * x / w;
            pixels[size_t(y) * w + x] =
                static_cast<uint8_t>(std::min(255, (isInk ? base + contrast : base) + int(random() % 7)));
            if (ink != nullptr) {
                (*ink)[size_t(y) * w + x] = isInk ? 1 : 0;
            }
        }
    }
    return pixels;
}

Vtrl::CPtr<IImage> Binarize(const Vtrl::CPtr<IImage>& source, bool refine = false,
                            ICompoundCoordinatesConverter* chain = nullptr)
{
    COldBinarizationParams* params = new COldBinarizationParams();
    params->SetRefineSingleClusterCells(refine);
    const Vtrl::CPtr<Vtrl::IObject> owner(params);
    return COldBinarizer().Transform(source.Get(), params, chain);
}

double FMeasure(const std::vector<uint8_t>& bits, const std::vector<uint8_t>& truth)
{
    int64_t tp = 0, fp = 0, fn = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        tp += bits[i] && truth[i];
        fp += bits[i] && !truth[i];
        fn += !bits[i] && truth[i];
    }
    const double precision = tp + fp > 0 ? double(tp) / double(tp + fp) : 0;
    const double recall = tp + fn > 0 ? double(tp) / double(tp + fn) : 0;
    return precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
}

TEST(OldBinarizer, BlackAndWhiteSourcesComeBackAndEveryRunGetsItsConverter)
{
    Prepare();
    const Vtrl::CPtr<IImage> source = RandomImage(ICT_RLE, 40, 30, 5);
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    const Vtrl::CPtr<IImage> result = Binarize(source, false, chain.Get());
    EXPECT_EQ(result.Get(), source.Get());
    ASSERT_EQ(chain->GetCount(), 1);
    EXPECT_NE(dynamic_cast<const CIdenticalCoordinatesConverter*>(&*chain->GetAt(0)), nullptr);
    const Vtrl::CPtr<IImage> gray = Dense(ICT_Gray, 64, 48, OldTextPage(64, 48, 20, 0, 150, 1));
    const Vtrl::CPtr<CCompoundCoordinatesConverter> grayChain(new CCompoundCoordinatesConverter());
    Binarize(gray, false, grayChain.Get());
    EXPECT_EQ(grayChain->GetCount(), 1);
    Vtrl::CSize size;
    EXPECT_TRUE(COldBinarizer().GetResultSize(Vtrl::CSize(64, 48), nullptr, size));
    EXPECT_EQ(size, Vtrl::CSize(64, 48));
    EXPECT_TRUE(RaisesInternalError([&] { COldBinarizer().Transform(nullptr, nullptr, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { COldBinarizer().Transform(gray.Get(), nullptr, nullptr); }));
    const Vtrl::CPtr<COldBinarizationParams> params(new COldBinarizationParams());
    EXPECT_TRUE(COldBinarizer().AcceptsParams(params.Get()));
    EXPECT_FALSE(COldBinarizer().AcceptsParams(nullptr));
}

TEST(OldBinarizer, UnequalResolutionsAreRefusedBeforeAnyWork)
{
    Prepare();
    const Vtrl::CPtr<CImageInfo> info(new CImageInfo(64, 48, 300, 200));
    const Vtrl::CPtr<IImage> page(new CMemoryGrayImage(Vtrl::CPtr<IImageInfo>(info.Get()), 1));
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    EXPECT_TRUE(RaisesInternalError([&] { Binarize(page, false, chain.Get()); }));
    EXPECT_EQ(chain->GetCount(), 0);
    EXPECT_TRUE(RaisesInternalError([&] { CBinarizationImpl(page, false); }));
}

TEST(OldBinarizer, ResultKeepsTheSourcesSizeResolutionAndMetadata)
{
    Prepare();
    const Vtrl::CPtr<CImageInfo> info(new CImageInfo(120, 90, 200, 200));
    info->SetMetadata(Vtrl::CreateObject<IMetadata>(u"Image.RootMetadata"));
    const Vtrl::CPtr<IImage> page(new CMemoryGrayImage(Vtrl::CPtr<IImageInfo>(info.Get()), 1));
    {
        const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(page);
        const std::vector<uint8_t> pixels = OldTextPage(120, 90, 20, 0, 150, 3);
        for (int y = 0; y < 90; ++y) {
            std::copy_n(pixels.data() + y * 120, 120, writer->LockLine(y));
            writer->UnlockLine(y);
        }
    }
    const Vtrl::CPtr<IImage> result = Binarize(page);
    EXPECT_EQ(result->GetColorType(), ICT_RLE);
    const Vtrl::CPtr<IImageInfo> out = result->GetImageInfo();
    EXPECT_EQ(out->GetWidth(), 120);
    EXPECT_EQ(out->GetHeight(), 90);
    EXPECT_EQ(out->GetHorizontalResolution(), 200);
    EXPECT_EQ(out->GetVerticalResolution(), 200);
    EXPECT_EQ(out->GetMetadata().Get(), info->GetMetadata().Get());
}

TEST(OldBinarizer, ColourPagesGoThroughTheirGray)
{
    Prepare();
    const int w = 160, h = 120;
    const std::vector<uint8_t> gray = OldTextPage(w, h, 20, 30, 150, 4);
    // A neutral colour page whose gray (255 - luminance) is the gray page.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < gray.size(); ++i) {
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(255 - gray[i]);
    }
    const Vtrl::CPtr<IImage> colour = Dense(ICT_RGB, w, h, rgb);
    const Vtrl::CPtr<IImage> fromColour = Binarize(colour);
    const Vtrl::CPtr<IImage> fromGray = Binarize(Dense(ICT_Gray, w, h, gray));
    EXPECT_EQ(ReadPixels(fromColour), ReadPixels(fromGray));
}

TEST(OldBinarizer, LinesInAnyOrderEqualATopToBottomRead)
{
    Prepare();
    const int w = 333, h = 250;
    for (bool refine : {false, true}) {
        const Vtrl::CPtr<IImage> page = Dense(ICT_Gray, w, h, OldTextPage(w, h, 30, 60, 120, 8), 150);
        const Vtrl::CPtr<IImage> result = Binarize(page, refine);
        EXPECT_EQ(ReadPixelsShuffled(result, 11), ReadPixels(result));
    }
}

TEST(OldBinarizer, LineEndsAndEmptyLines)
{
    Prepare();
    // A white page with a black last column: every line is one stroke ending at the width, except
    // the all-white first line.
    const int w = 50, h = 20;
    std::vector<uint8_t> pixels(size_t(w) * h, 0);
    for (int y = 1; y < h; ++y) {
        pixels[size_t(y) * w + w - 1] = 255;
    }
    const Vtrl::CPtr<IImage> source = Dense(ICT_Gray, w, h, pixels, 0);
    const Vtrl::CPtr<CBinarizationImpl> fetcher(new CBinarizationImpl(source, false));
    const Vtrl::CPtr<IImage> result =
        Services()->CreateCachedRLEImage(fetcher->GetResultInfo(), Vtrl::CPtr<IRLEImageFetcher>(fetcher.Get()));
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(result);
    const CRleStroke* first = reader->LockLine(0);
    EXPECT_TRUE(IsRleTerminator(first[0]));
    reader->UnlockLine(0);
    for (int y = 1; y < h; ++y) {
        const CRleStroke* line = reader->LockLine(y);
        ASSERT_FALSE(IsRleTerminator(line[0]));
        EXPECT_EQ(line[0].End, w) << y;
        EXPECT_TRUE(IsRleTerminator(line[1]));
        reader->UnlockLine(y);
    }
}

// --- Whole pages ----------------------------------------------------------------------------------------

TEST(OldBinarizerPages, TextIsFoundOnRampsAndAtLowContrast)
{
    Prepare();
    struct Case {
        const char* name;
        int paper, ramp, contrast, dpi;
        double minimum;
    };
    const Case cases[] = {
        {"clean", 20, 0, 160, 300, 0.97},       {"illumination ramp", 10, 90, 120, 300, 0.95},
        {"low contrast", 60, 0, 45, 300, 0.90}, {"low contrast on a ramp", 40, 50, 50, 300, 0.85},
        {"150 dpi", 20, 40, 100, 150, 0.95},
    };
    const int w = 640, h = 480;
    for (const Case& c : cases) {
        for (bool refine : {false, true}) {
            std::vector<uint8_t> ink;
            const std::vector<uint8_t> pixels = OldTextPage(w, h, c.paper, c.ramp, c.contrast, 21, &ink);
            const Vtrl::CPtr<IImage> result = Binarize(Dense(ICT_Gray, w, h, pixels, c.dpi), refine);
            const double f = FMeasure(ReadPixels(result), ink);
            EXPECT_GE(f, c.minimum) << c.name << (refine ? " refined" : "");
        }
    }
}

} // namespace
