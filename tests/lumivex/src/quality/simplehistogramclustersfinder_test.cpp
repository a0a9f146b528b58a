// The simple histogram clusters finder: the edge cases of the cut, the merge scores, the trimming,
// 64-bit counts, and the invariants on random histograms.
#include "quality/simplehistogramclustersfinder.h"

#include <gtest/gtest.h>

#include <random>

#include "internalerror.h"

namespace {

using Image::CSimpleHistogramCluster;
using Image::CSimpleHistogramClustersFinder;
using TestSupport::RaisesInternalError;

// Runs the finder on made-up histograms and checks the bins, counts, peaks and means of the
// clusters it returns. Clusters does the whole run on a fresh finder and drops the smoothed
// histogram, while some tests call SmoothHistogram and then BuildClusters themselves to see the
// clusters at that earlier stage. AddBump supplies triangular peaks whose limits are known
// exactly. The random test recomputes the sums of each cluster from the raw histogram, and the
// last test covers input that must be refused.
std::vector<CSimpleHistogramCluster> Clusters(std::vector<int64_t> histogram)
{
    CSimpleHistogramClustersFinder finder(std::move(histogram));
    std::vector<CSimpleHistogramCluster> clusters;
    std::vector<int64_t> smoothed;
    finder.FindClusters(clusters, smoothed);
    return clusters;
}

// A bump of `height` centred at `centre` with half-width `radius` (a triangle).
void AddBump(std::vector<int64_t>& h, int32_t centre, int32_t radius, int64_t height)
{
    for (int32_t b = centre - radius; b <= centre + radius; ++b) {
        // The part of a bump that falls outside the histogram is dropped, so a centre may lie
        // right at either end.
        if (b >= 0 && b < static_cast<int32_t>(h.size())) {
            // Multiplied before dividing, so the slope survives integer division: with radius 6
            // and height 900 the centre gets 900 and the bins 6 away get 900 / 7 = 128.
            // Overlapping bumps add up.
            h[b] += height * (radius + 1 - std::abs(b - centre)) / (radius + 1);
        }
    }
}

TEST(SimpleHistogramClusters, EqualCountsAreOneClusterOverEveryBin)
{
    const std::vector<CSimpleHistogramCluster> clusters = Clusters(std::vector<int64_t>(40, 7));
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].FirstBin, 0);
    EXPECT_EQ(clusters[0].LastBin, 39);
    // All 40 bins of 7 are kept; nothing is trimmed at the ends.
    EXPECT_EQ(clusters[0].Count, 280);
}

TEST(SimpleHistogramClusters, ABumpsZeroTailIsCutIntoItsClusterAndTrimmedAway)
{
    std::vector<int64_t> empty(64, 0);
    // Despite its name, the histogram now holds counts in bins 14..26 and zeros elsewhere.
    AddBump(empty, 20, 6, 900);
    CSimpleHistogramClustersFinder finder(empty);
    finder.SmoothHistogram();
    finder.BuildClusters();
    ASSERT_EQ(finder.Clusters().size(), 1u);
    // At this stage the zero tail still belongs to the cluster, up to the last bin.
    EXPECT_EQ(finder.Clusters().back().LastBin, 63);
    const std::vector<CSimpleHistogramCluster> clusters = Clusters(empty);
    ASSERT_EQ(clusters.size(), 1u);
    // After the whole run the cluster must lie within the bump, whose outermost nonzero bins are
    // 20 - 6 = 14 and 20 + 6 = 26.
    EXPECT_LE(clusters[0].LastBin, 26);
    EXPECT_GE(clusters[0].FirstBin, 14);

    std::vector<int64_t> rising = empty;
    for (int32_t b = 40; b < 64; ++b) {
        // A ramp from 1 at bin 40 to 24 at bin 63, so the counts are still rising where the
        // histogram ends.
        rising[b] = b - 39;
    }
    CSimpleHistogramClustersFinder second(rising);
    second.SmoothHistogram();
    second.BuildClusters();
    EXPECT_EQ(second.Clusters().back().LastBin, 63);
}

TEST(SimpleHistogramClusters, LargeClustersMeetingAtZeroStayApart)
{
    std::vector<int64_t> h(100, 0);
    // The two bumps fill bins 13..37 and 58..82, with only zeros between them.
    AddBump(h, 25, 12, 5000);
    AddBump(h, 70, 12, 4000);
    const std::vector<CSimpleHistogramCluster> clusters = Clusters(h);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].PeakBin, 25);
    EXPECT_EQ(clusters[1].PeakBin, 70);
}

TEST(SimpleHistogramClusters, AnInnerSmallClusterScoresAboveEveryLargePair)
{
    std::vector<int64_t> h(120, 0);
    AddBump(h, 30, 20, 100000);
    AddBump(h, 90, 20, 100000);
    // About 900 counts against some 2100000 in each large bump.
    AddBump(h, 55, 2, 300);
    for (int64_t& v : h) {
        v += 50;
    }
    CSimpleHistogramClustersFinder finder(h);
    finder.SmoothHistogram();
    finder.BuildClusters();
    const std::vector<CSimpleHistogramCluster>& built = finder.Clusters();
    ASSERT_GE(built.size(), 3u);
    bool sawSmall = false;
    for (size_t i = 0; i + 1 < built.size(); ++i) {
        // A pair is small if either side holds under a hundredth of the total, here about 42000 of
        // 4.2 million.
        const bool small = built[i].Count < finder.Total() / 100 || built[i + 1].Count < finder.Total() / 100;
        if (small) {
            EXPECT_GE(finder.GetMergeScore(built[i], built[i + 1]), 10000);
            sawSmall = true;
        } else {
            EXPECT_LT(finder.GetMergeScore(built[i], built[i + 1]), 10000);
        }
    }
    // Without this the test would also pass if no small cluster had been built.
    EXPECT_TRUE(sawSmall);
}

TEST(SimpleHistogramClusters, OnePageSizedBinGivesOneClusterWithAnExactMean)
{
    std::vector<int64_t> h(256, 0);
    // These 1057030144 counts still fit in 32 bits, but the weighted sum is 200 times that,
    // 211406028800, and does not.
    h[200] = int64_t{32512} * 32512;
    const std::vector<CSimpleHistogramCluster> clusters = Clusters(h);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].Count, int64_t{32512} * 32512);
    EXPECT_EQ(clusters[0].GetMean(), 200);
    EXPECT_EQ(clusters[0].PeakBin, 200);
}

TEST(SimpleHistogramClusters, RandomHistogramsGiveOrderedDisjointClustersHoldingTheirPeaks)
{
    std::mt19937 random(29);
    for (int trial = 0; trial < 400; ++trial) {
        // At least two bins, since the constructor refuses a single one.
        const auto bins = static_cast<int32_t>(2 + random() % 300);
        std::vector<int64_t> h(bins, 0);
        const int bumps = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < bumps; ++k) {
            AddBump(h, static_cast<int32_t>(random() % bins), static_cast<int32_t>(random() % 20),
                    static_cast<int64_t>(random() % 100000));
        }
        for (int64_t& v : h) {
            v += static_cast<int64_t>(random() % 4 == 0 ? random() % 30 : 0);
        }
        CSimpleHistogramClustersFinder probe(h);
        probe.SmoothHistogram();
        bool anySmoothed = false;
        for (const int64_t v : probe.Smoothed()) {
            anySmoothed = anySmoothed || v != 0;
        }
        // Decided by the smoothed counts and not by h: when they are all zero the run must be
        // refused, whatever h itself holds.
        if (!anySmoothed) {
            EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Clusters(h); }));
            continue;
        }
        const std::vector<CSimpleHistogramCluster> clusters = Clusters(h);
        // Starting at -1 lets the first cluster begin at bin 0. The strict comparison below
        // forbids overlap but allows gaps between clusters.
        int32_t previousLast = -1;
        for (const CSimpleHistogramCluster& c : clusters) {
            EXPECT_GT(c.FirstBin, previousLast);
            EXPECT_LE(c.FirstBin, c.LastBin);
            EXPECT_GE(c.PeakBin, c.FirstBin);
            EXPECT_LE(c.PeakBin, c.LastBin);
            // The peak and both sums refer to the raw histogram, not the smoothed one.
            EXPECT_EQ(c.PeakValue, h[c.PeakBin]);
            int64_t count = 0;
            int64_t weighted = 0;
            for (int32_t b = c.FirstBin; b <= c.LastBin; ++b) {
                count += h[b];
                weighted += int64_t{b} * h[b];
                EXPECT_LE(h[b], c.PeakValue);
            }
            EXPECT_EQ(c.Count, count);
            EXPECT_EQ(c.WeightedSum, weighted);
            previousLast = c.LastBin;
        }
    }
}

TEST(SimpleHistogramClusters, RefusesWhatCannotBeClustered)
{
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([] { CSimpleHistogramClustersFinder finder(std::vector<int64_t>(1, 5)); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { Clusters(std::vector<int64_t>(10, 0)); }));
    // A cluster that was never filled has no mean, so GetMean must raise instead of returning a
    // number.
    CSimpleHistogramCluster empty;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { empty.GetMean(); }));
}

} // namespace
