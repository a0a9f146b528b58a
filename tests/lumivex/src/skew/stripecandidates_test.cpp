// The stripe layout, the split, the exclusion of outliers, the rating and the pooling rules of the
// stripe candidates, on stripes with given angles and qualities.
#include "skew/stripecandidates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "internalerror.h"

namespace {

using Image::CExactFraction;
using Image::CQuality;
using Image::CRowRange;
using Image::SkewStripe;

TEST(StripeLayout, RowsOfEachStripe)
{
    struct CLayout {
        int32_t height, resolution;
        std::vector<CRowRange> stripes;
    };
    // A stripe is 1.8 times the resolution high but at least 120 rows, cut to the page height.
    // Neighbours overlap: n full stripes lead to 2n - 1 stripes spread evenly from the first row
    // to the last. For height 300 at 100 dpi, 180 rows give n = 390 / 180 = 2, so three stripes 60
    // apart. Starts are rounded, 67.5 to 68 and 202.5 to 203.
    const CLayout layouts[] = {
        {300, 100, {{0, 180}, {60, 240}, {120, 300}}},
        {150, 100, {{0, 150}}},
        {180, 0, {{0, 120}, {30, 150}, {60, 180}}},
        {100, 0, {{0, 100}}},
        {14, 300, {{0, 14}}},
        // c = max(120, min(450, 180)) = 180, n = (450 + 90) / 180 = 3, five stripes 67.5 apart.
        {450, 100, {{0, 180}, {68, 248}, {135, 315}, {203, 383}, {270, 450}}},
    };
    for (const CLayout& layout : layouts) {
        std::vector<SkewStripe> stripes;
        Image::BuildStripes(layout.height, layout.resolution, stripes);
        // Must stop the test on a mismatch, because the loop indexes the expected stripes by the
        // actual count.
        ASSERT_EQ(stripes.size(), layout.stripes.size()) << layout.height;
        for (size_t i = 0; i < stripes.size(); ++i) {
            ASSERT_EQ(stripes[i].ranges.size(), 1u);
            EXPECT_EQ(stripes[i].ranges[0], layout.stripes[i]) << layout.height << " stripe " << i;
            EXPECT_FALSE(stripes[i].found);
            EXPECT_EQ(stripes[i].quality, Image::NotMeasuredQuality());
        }
    }
}

// A found stripe of rows [start, start + size).
SkewStripe FoundStripe(int32_t start, int32_t size, double angle, double quality)
{
    SkewStripe stripe;
    stripe.ranges = {{start, start + size}};
    stripe.found = true;
    stripe.angleDegrees = angle;
    stripe.quality = Image::MakeQuality(quality);
    return stripe;
}

// Stripes of 20 rows, 10 apart, with the given angles and qualities (quality 0: not found).
std::vector<SkewStripe> StripesOf(const std::vector<std::pair<double, double>>& anglesAndQualities)
{
    // An unfound stripe is given quality 0.5 here, not 0, so code that looked at the quality
    // without checking the found mark would give a different result.
    std::vector<SkewStripe> stripes;
    for (size_t i = 0; i < anglesAndQualities.size(); ++i) {
        const auto [angle, quality] = anglesAndQualities[i];
        stripes.push_back(FoundStripe(int32_t(10 * i), 20, angle, quality == 0 ? 0.5 : quality));
        stripes.back().found = quality != 0;
    }
    return stripes;
}

// A gap of 1 degree between steady groups splits them, while one of 0.6 leaves a single candidate
// at the mean of 1.2. The split is an index into all stripes, unfound ones included, and -1 means
// none.
TEST(StripeCandidates, SplitOnlyWhereTheGroupsDifferClearly)
{
    struct CCase {
        std::vector<std::pair<double, double>> stripes;
        int32_t split;
        std::vector<double> angles;
    };
    const CCase cases[] = {
        {{{1.0, 0.8}, {1.0, 0.8}, {1.0, 0.8}, {2.0, 0.8}, {2.0, 0.8}, {2.0, 0.8}}, 3, {1.0, 2.0}},
        {{{0.9, 0.8}, {0.9, 0.8}, {0.9, 0.8}, {1.5, 0.8}, {1.5, 0.8}, {1.5, 0.8}}, -1, {1.2}},
        // The unfound stripes take no part; the split falls on the first found stripe of the lower group.
        {{{1.0, 0.8}, {0, 0}, {1.0, 0.8}, {0, 0}, {2.0, 0.8}, {2.0, 0.8}}, 4, {1.0, 2.0}},
        {{{1.0, 0.8}}, -1, {1.0}},
    };
    for (const CCase& c : cases) {
        std::vector<SkewStripe> stripes = StripesOf(c.stripes);
        EXPECT_EQ(Image::FindStripeSplit(stripes), c.split);
        std::vector<Image::SkewCandidate> candidates;
        // Width 100 asks for an extent of 20 rows, which even one stripe reaches, so no candidate
        // is lost to its extent here.
        Image::CollectStripeCandidates(stripes, candidates, 100);
        ASSERT_EQ(candidates.size(), c.angles.size());
        for (size_t i = 0; i < candidates.size(); ++i) {
            EXPECT_NEAR(candidates[i].angleDegrees, c.angles[i], 1e-12);
        }
    }
}

TEST(StripeCandidates, NoFoundStripeNoCandidate)
{
    std::vector<SkewStripe> stripes = StripesOf({{1.0, 0}, {2.0, 0}});
    // Starts with three stale entries, which the call must clear even though it has nothing to
    // add.
    std::vector<Image::SkewCandidate> candidates(3);
    Image::CollectStripeCandidates(stripes, candidates, 100);
    EXPECT_TRUE(candidates.empty());
}

TEST(StripeCandidates, ExtentThresholds)
{
    // Three stripes of 20 rows, 10 apart: extent 40. One candidate needs round(0.2 w); each of two
    // needs half of it.
    for (const auto& [width, kept] : {std::pair{200, 1}, std::pair{202, 1}, std::pair{203, 0}}) {
        // round(0.2 x 202) = 40 is just met by the extent of 40, while round(0.2 x 203) = 41 is
        // not. Reaching the limit exactly is enough.
        std::vector<SkewStripe> stripes = StripesOf({{1.0, 0.8}, {1.0, 0.8}, {1.0, 0.8}});
        std::vector<Image::SkewCandidate> candidates;
        Image::CollectStripeCandidates(stripes, candidates, width);
        EXPECT_EQ(candidates.size(), size_t(kept)) << width;
    }
    for (const auto& [width, kept] : {std::pair{300, 2}, std::pair{307, 2}, std::pair{310, 0}}) {
        // Halves of extent 30 and 30; e / 2 = round(0.2 w) / 2.
        std::vector<SkewStripe> stripes = StripesOf({{1.0, 0.8}, {1.0, 0.8}, {2.0, 0.8}, {2.0, 0.8}});
        // The half is an integer division: width 307 gives 61 / 2 = 30, which both groups of 30
        // rows meet. Width 310 gives 62 / 2 = 31, and both are dropped.
        std::vector<Image::SkewCandidate> candidates;
        Image::CollectStripeCandidates(stripes, candidates, width);
        EXPECT_EQ(candidates.size(), size_t(kept)) << width;
    }
}

TEST(StripeCandidates, WeakerOfTwoRemovedAtAQuarter)
{
    // Equal spreads and extents: the final qualities are exactly 0.8 and 0.2 times the same factors.
    for (const auto& [weak, kept] : {std::pair{0.2, 1}, std::pair{0.21, 2}}) {
        // A quality of 0.2 is exactly a quarter of 0.8 and is removed, so the limit itself counts
        // as too weak; 0.21 stays. Exact fractions make this tie reliable.
        std::vector<SkewStripe> stripes =
            StripesOf({{1.0, 0.8}, {1.0, 0.8}, {1.0, 0.8}, {2.0, weak}, {2.0, weak}, {2.0, weak}});
        std::vector<Image::SkewCandidate> candidates;
        Image::CollectStripeCandidates(stripes, candidates, 100);
        ASSERT_EQ(candidates.size(), size_t(kept)) << weak;
        EXPECT_NEAR(candidates[0].angleDegrees, 1.0, 1e-12);
    }
}

TEST(StripeCandidates, WeakCandidateBelowOneTwentiethRemoved)
{
    // Extent 50 of stripes of 20: cover 0.3 x 2.5 / 3.5 + 0.7 = 0.914; 0.06 x 0.914 stays, 0.05 x 0.914 goes.
    for (const auto& [quality, kept] : {std::pair{0.06, 1}, std::pair{0.05, 0}}) {
        // Equal angles give no split and no variance, so the rating is the mean quality times the
        // cover factor alone. The extent of 50 is well above the 20 rows asked for, which leaves
        // the quality to decide.
        std::vector<SkewStripe> stripes = StripesOf({{1.0, quality}, {1.0, quality}, {1.0, quality}, {1.0, quality}});
        std::vector<Image::SkewCandidate> candidates;
        Image::CollectStripeCandidates(stripes, candidates, 100);
        EXPECT_EQ(candidates.size(), size_t(kept)) << quality;
    }
}

// Ten stripes: three strong ones at `angle` and seven weak outliers 3 degrees away, which the
// exclusion removes, leaving 3 < floor(0.4 x 10).
std::vector<std::pair<double, double>> FewSurvivors(double angle)
{
    // The outliers lie on both sides and weigh little, so they barely move the mean: (4 x 3 - 3 x
    // 3) x 0.05 / 3.35 is about 0.045 degrees. The strong stripes therefore stay close to it and
    // survive the exclusion.
    return {{angle + 3, 0.05}, {angle - 3, 0.05}, {angle, 1.0},      {angle + 3, 0.05}, {angle - 3, 0.05},
            {angle, 1.0},      {angle + 3, 0.05}, {angle - 3, 0.05}, {angle, 1.0},      {angle + 3, 0.05}};
}

TEST(StripeCandidates, TooFewSurvivorsRateZero)
{
    std::vector<SkewStripe> stripes = StripesOf(FewSurvivors(0.5));
    const Image::SkewCandidate candidate = Image::MakeSkewCandidate(stripes, 0, 10, 20);
    EXPECT_EQ(candidate.stripeCount, 3);
    EXPECT_NEAR(candidate.angleDegrees, 0.5, 1e-12);
    EXPECT_EQ(candidate.finalQuality, CQuality());
    // Stripes 2, 5 and 8 cover rows 20 to 40, 50 to 70 and 80 to 100, which do not overlap, so the
    // extent is 3 x 20.
    EXPECT_EQ(candidate.extent, 60);
    for (size_t i = 0; i < stripes.size(); ++i) {
        // The exclusion leaves its marks on the stripes passed in; the strong ones are those with
        // index 2, 5 and 8.
        EXPECT_EQ(stripes[i].excluded, i % 3 != 2) << i;
    }
}

TEST(StripeCandidates, BothHalvesOfASplitAtZeroQuality)
{
    std::vector<std::pair<double, double>> all = FewSurvivors(0.0);
    for (const auto& s : FewSurvivors(2.0)) {
        all.push_back(s);
    }
    std::vector<SkewStripe> stripes = StripesOf(all);
    const int32_t split = Image::FindStripeSplit(stripes);
    // The split bounds both ranges below, so -1 has to stop the test.
    ASSERT_NE(split, -1);
    EXPECT_EQ(Image::MakeSkewCandidate(stripes, 0, split, 20).finalQuality, CQuality());
    EXPECT_EQ(Image::MakeSkewCandidate(stripes, split, 20, 20).finalQuality, CQuality());
    std::vector<Image::SkewCandidate> candidates;
    Image::CollectStripeCandidates(stripes, candidates, 100);
    // With both halves rated zero, neither may survive as the stronger of the two.
    EXPECT_TRUE(candidates.empty());
}

TEST(StripeCandidates, StatisticsAgainstDirectSums)
{
    // A stripe weighs its rows times its quality: 20 x 0.5 = 10 and 30 x 0.25 = 7.5. The other two
    // have high qualities and distant angles, so counting either by mistake would show in every
    // figure.
    std::vector<SkewStripe> stripes = {FoundStripe(0, 20, 1.0, 0.5), FoundStripe(10, 30, 2.0, 0.25),
                                       FoundStripe(20, 20, 7.0, 0.9), FoundStripe(30, 20, 3.0, 0.7)};
    stripes[2].excluded = true;
    stripes[3].found = false;
    const Image::SkewCandidate s = Image::ComputeStripeStatistics(stripes, 0, 4);
    // Weights 10 and 7.5.
    const double angle = (10 * 1.0 + 7.5 * 2.0) / 17.5;
    EXPECT_EQ(s.stripeCount, 2);
    EXPECT_NEAR(s.angleDegrees, angle, 1e-12);
    EXPECT_NEAR(s.variance, (10 * (1 - angle) * (1 - angle) + 7.5 * (2 - angle) * (2 - angle)) / 17.5, 1e-12);
    // The mean quality is weighted by rows, 17.5 over 20 + 30 rows, which is 0.35.
    EXPECT_EQ(s.meanQuality, Image::MakeQuality(17.5 / 50));
    // This range holds just the excluded and the unfound stripe. It yields a count of 0 and
    // unmeasured qualities, not a division by zero.
    const Image::SkewCandidate none = Image::ComputeStripeStatistics(stripes, 2, 4);
    EXPECT_EQ(none.stripeCount, 0);
    EXPECT_EQ(none.meanQuality, Image::NotMeasuredQuality());
    EXPECT_EQ(none.finalQuality, Image::NotMeasuredQuality());
}

TEST(StripeCandidates, UnionOfUsedRows)
{
    // The stripes are deliberately not in row order, as the union must not depend on it.
    std::vector<SkewStripe> stripes = {FoundStripe(50, 20, 1, 0.5), FoundStripe(0, 30, 1, 0.5),
                                       FoundStripe(30, 10, 1, 0.5), FoundStripe(100, 10, 1, 0.5),
                                       FoundStripe(200, 10, 1, 0.5)};
    stripes[4].excluded = true;
    // [0, 30) and [30, 40) touch, [50, 70) and [100, 110) stand apart; the excluded stripe is left out.
    EXPECT_EQ(Image::UnionStripeExtent(stripes, 0, 5), 40 + 20 + 10);
    EXPECT_EQ(Image::UnionStripeExtent(stripes, 4, 5), 0);
}

TEST(StripeCandidates, RatingCountsAndFactors)
{
    const CQuality mean = Image::MakeQuality(0.75);
    // At least floor(0.4 x total) stripes must have been used: 3 of 10 is below 4 and rates zero.
    // For a total of 1 that limit is 0, yet no used stripe still rates zero.
    EXPECT_EQ(Image::RateSkewCandidate(0, mean, 100, 3, 10, 100), CQuality());
    EXPECT_EQ(Image::RateSkewCandidate(0, mean, 100, 0, 1, 100), CQuality());
    // Variance 0, extent = one stripe: 0.75 x 1 x 0.85.
    EXPECT_EQ(Image::RateSkewCandidate(0, mean, 100, 4, 10, 100), mean * Image::MakeQuality(0.85));
    // Variance 0.64 / 3: spread 1/2; extent 3 stripes: 0.3 x 3 / 4 + 0.7 = 0.925.
    EXPECT_EQ(Image::RateSkewCandidate(0.64 / 3, mean, 300, 1, 1, 100),
              mean * CExactFraction(1, 2) * Image::MakeQuality(0.925));
}

TEST(StripeCandidates, RatingWithTheLargestDenominators)
{
    // Factors near 2e-6 are 1 / n with n above 3 x 10^5; the product of three needs about 40 bits,
    // beyond a 32-bit fraction.
    const CQuality mean = Image::MakeQuality(2.1e-6);
    // The fraction is the one with the smallest denominator within a millionth of the value: 1 /
    // 322581 is just under 3.1e-6, and 1 / 322580 just over.
    EXPECT_EQ(mean, CExactFraction(1, 322581));
    // Chosen by solving the spread factor 1 / (1 + 3 x variance / 0.64) for 1.9e-6, which becomes
    // 1 / 344828 in the same way.
    const double variance = 0.64 / 3 * (1 / 1.9e-6 - 1);
    const CQuality rating = Image::RateSkewCandidate(variance, mean, 1, 1, 1, 999983);
    // The cover factor with an extent of 1 row in 999983 is so close to 0.7 that it becomes 7 /
    // 10. The denominator is multiplied in the wide type, since it is about 1.1 x 10^12.
    EXPECT_EQ(rating, CExactFraction(7, Toolset::Wide(322581) * 344828 * 10));
    EXPECT_LT(rating, mean);
}

TEST(StripeCandidates, InternalErrors)
{
    std::vector<SkewStripe> stripes = StripesOf({{1.0, 0}, {1.0, 0.5}});
    // The range [0, 1) holds no found stripe. Building a candidate from it is an error, whereas
    // collecting candidates in that case gives an empty list.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::MakeSkewCandidate(stripes, 0, 1, 20); }));
    // A found stripe without rows has no weight, and the statistics reject it.
    stripes[1].ranges = {{10, 10}};
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::ComputeStripeStatistics(stripes, 0, 2); }));
}

} // namespace
