// The dynamic range calculator: the level rules on constructed histograms, the cluster steps, and
// the black and white levels of synthetic pages with known ink and paper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Vtrl/module.h"
#include "internalerror.h"
#include "quality/dynamicrangecalculator.h"
#include "stretchtesting.h"
#include "transforms/levels.h"

namespace {

using namespace StretchTesting;
using Image::CDynamicRangeCalculator;
using TestSupport::RaisesInternalError;

class DynamicRange : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A static initialised by a lambda runs once per process, in whichever test comes first,
        // so the module is not loaded again for each test.
        static const bool loaded = [] {
            Prepare();
            Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
            return true;
        }();
        (void)loaded;
    }
};

// Builds a region from one rectangle. Right and bottom are exclusive, as the pixel counts of the
// accumulated histogram below show.
Vtrl::CPtr<Image::IRegion> Rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect(Vtrl::CRect(left, top, right, bottom));
    return region;
}

// A gray page of `paper` luminance with ink of `ink` luminance in 8 x 8 squares every 16 pixels
// inside the text area (the right half), each pixel off by up to `noise`; stored as darkness.
Vtrl::CPtr<CDenseImage> Page(int32_t ink, int32_t paper, int32_t noise, uint32_t seed, TImageColorType type = ICT_Gray,
                             bool colouredInk = false)
{
    const int32_t width = 256, height = 256;
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Ink covers a quarter of the right half and none of the left, so the left half is
            // plain paper.
            const bool isInk = x >= 128 && x % 16 < 8 && y % 16 < 8;
            const int32_t base = isInk ? ink : paper;
            // The remainder runs from 0 to 2 x noise, so noise 2 gives offsets -2 to 2 and noise 0
            // gives exact values. One number is drawn per pixel whatever the image type, so a gray
            // and a colour page with the same seed have the same luminances.
            const int32_t luminance =
                std::clamp(base + static_cast<int32_t>(random() % (2 * noise + 1)) - noise, 0, 255);
            if (type == ICT_Gray) {
                pixels.push_back(static_cast<uint8_t>(255 - luminance));
            } else if (isInk && colouredInk) {
                // Red alone carries the ink: luminance 40 becomes (120, 0, 0), whose channel mean
                // is still 40 although the colour is far from neutral. The cap at 255 would break
                // this for ink above 85.
                pixels.insert(pixels.end(), {static_cast<uint8_t>(std::min(255, 3 * luminance)), 0, 0});
            } else {
                const auto v = static_cast<uint8_t>(luminance);
                pixels.insert(pixels.end(), {v, v, v});
            }
        }
    }
    return Dense(type, width, height, pixels);
}

// The two regions together cover the whole 256 x 256 page: plain paper on the left, text on the
// right.
Vtrl::CObjectArray<Image::IRegion> Listed()
{
    Vtrl::CObjectArray<Image::IRegion> regions;
    regions.Add(Rect(0, 0, 128, 256));   // paper
    regions.Add(Rect(128, 0, 256, 256)); // text
    return regions;
}

// Both ends are inclusive: Flat(20, 230, n) fills bins 20 to 230 and leaves the others at zero.
std::vector<int32_t> Flat(int32_t from, int32_t to, int32_t count)
{
    std::vector<int32_t> h(256, 0);
    for (int32_t i = from; i <= to; ++i) {
        h[static_cast<size_t>(i)] = count;
    }
    return h;
}

// FindLevels of a constructed block-mean histogram with nothing to refine.
std::pair<int32_t, int32_t> Levels(const CDynamicRangeCalculator& calculator, const std::vector<int32_t>& blockMeans)
{
    THistogram h, none = {};
    std::copy(blockMeans.begin(), blockMeans.end(), h);
    // No level can be -7, so a result that still holds it shows that FindLevels did not write the
    // output.
    int32_t low = -7, high = -7;
    calculator.FindLevels(h, none, low, high);
    return {low, high};
}

TEST_F(DynamicRange, LevelRulesWithoutRefinement)
{
    const Vtrl::CPtr<CDenseImage> image = Page(40, 230, 0, 1);
    const CDynamicRangeCalculator calculator(image, Rect(0, 0, 256, 256), Listed());
    // The levels lie 5 outside the populated bins: 20 - 5 = 15 and 230 + 5 = 235. The next lines
    // check the ends: 3 - 5 is raised to 0, and 252 + 5 is lowered to 255.
    EXPECT_EQ(Levels(calculator, Flat(20, 230, 1000)), std::make_pair(15, 235));
    EXPECT_EQ(Levels(calculator, Flat(3, 230, 1000)).first, 0);
    EXPECT_EQ(Levels(calculator, Flat(75, 230, 1000)).first, 0) << "above 70";
    // 70 is the last first bin that counts as black and gives 65; from 75 the level falls back to
    // 0. White mirrors this: 210 gives 215, while 205 falls back to 255.
    EXPECT_EQ(Levels(calculator, Flat(70, 230, 1000)).first, 65);
    EXPECT_EQ(Levels(calculator, Flat(20, 205, 1000)).second, 255) << "below 210";
    EXPECT_EQ(Levels(calculator, Flat(20, 252, 1000)).second, 255);
    EXPECT_EQ(Levels(calculator, Flat(20, 210, 1000)).second, 215);

    // Bins at a three-thousandth of the peak or below do not count; 64-bit products.
    std::vector<int32_t> h = Flat(20, 230, 3000000);
    // With a peak of 3,000,000 the limit is exactly 1000, so these bins are ignored and 1001 is
    // the first count that matters. Multiplying a peak bin by 3000 gives 9,000,000,000, which does
    // not fit in 32 bits.
    h[10] = 1000;
    h[240] = 1000;
    EXPECT_EQ(Levels(calculator, h), std::make_pair(15, 235));
    h[240] = 1001;
    EXPECT_EQ(Levels(calculator, h).second, 245);

    // No cluster: the outputs stay.
    EXPECT_EQ(Levels(calculator, std::vector<int32_t>(256, 0)), std::make_pair(-7, -7));
}

TEST_F(DynamicRange, LastBinFallsBackToTheEndOfTheLastCluster)
{
    const Vtrl::CPtr<CDenseImage> image = Page(40, 230, 0, 1);
    const CDynamicRangeCalculator calculator(image, Rect(0, 0, 256, 256), Listed());
    // A strong mass up to 240 and a faint tail to 255 that the clusterizer drops.
    std::vector<int32_t> h = Flat(20, 240, 100000);
    // The tail bins pass the three-thousandth rule, as 100000 / 3000 is about 33 and they hold 40.
    // The bin rule alone would therefore put the white end at 255.
    for (int32_t i = 241; i < 256; ++i) {
        h[static_cast<size_t>(i)] = 40;
    }
    THistogram counts;
    std::copy(h.begin(), h.end(), counts);
    Vtrl::CArray<CHistogramCluster> clusters;
    ClusterHistogram(counts, 0, 256, clusters);
    // These assertions guard the setup: without a cluster the index below would be -1, and if the
    // last cluster reached 255 the fallback would not be exercised.
    ASSERT_GT(clusters.GetSize(), 0);
    const int32_t end = clusters[clusters.GetSize() - 1].High;
    ASSERT_LT(end, 255);
    EXPECT_EQ(Levels(calculator, h), std::make_pair(15, std::min(end + 5, 255)));
}

TEST_F(DynamicRange, LevelsFromClusters)
{
    const CDynamicRangeCalculator gray(Page(40, 230, 0, 1), Rect(0, 0, 256, 256), Listed());
    const auto cluster = [](int32_t peak) { return CHistogramCluster{peak - 5, peak + 5, peak, 100}; };
    // The low level is the peak, but at most the given limit: 12 stays and 30 becomes 20. A peak
    // of 72 is still taken; from 73 the answer is -1, meaning no level.
    EXPECT_EQ(gray.GetLowLevelFromCluster(cluster(12), 20), 12);
    EXPECT_EQ(gray.GetLowLevelFromCluster(cluster(30), 20), 20);
    EXPECT_EQ(gray.GetLowLevelFromCluster(cluster(72), 20), 20);
    EXPECT_EQ(gray.GetLowLevelFromCluster(cluster(73), 20), -1) << "t = 20 + 47 + 5";
    // The high level is the peak plus 5, but at most the limit: 187 gives 192, and 238 would give
    // 243 and is held at 240. The lowest accepted peak is 240 - 48 - 5 = 187.
    EXPECT_EQ(gray.GetHighLevelFromCluster(cluster(187), 240), 192);
    EXPECT_EQ(gray.GetHighLevelFromCluster(cluster(186), 240), -1) << "t = 240 - 48 - 5";
    EXPECT_EQ(gray.GetHighLevelFromCluster(cluster(238), 240), 240);

    // A colour page: clusters of neutral cells count, coloured ones do not.
    const CDynamicRangeCalculator neutral(Page(40, 230, 0, 1, ICT_RGB), Rect(0, 0, 256, 256), Listed());
    const CDynamicRangeCalculator coloured(Page(40, 230, 0, 1, ICT_RGB, true), Rect(0, 0, 256, 256), Listed());
    // The cluster spans the whole luminance range, so the answer depends on the colour of the
    // page's cells and not on where the cluster lies.
    const CHistogramCluster everything{0, 256, 128, 100};
    EXPECT_FALSE(neutral.IsClusterColored(everything));
    EXPECT_TRUE(coloured.IsClusterColored(everything));
    EXPECT_EQ(neutral.GetHighLevelFromCluster(CHistogramCluster{0, 256, 230, 100}, 240), 235);
    EXPECT_EQ(coloured.GetHighLevelFromCluster(CHistogramCluster{0, 256, 230, 100}, 240), -1);

    // A calculator can be constructed for a black and white image; the error comes when a level or
    // a histogram is asked of it.
    const CDynamicRangeCalculator bw(Dense(ICT_RLE, 4, 4, std::vector<uint8_t>(16, 0)), Rect(0, 0, 4, 4), Listed());
    EXPECT_TRUE(RaisesInternalError([&] { bw.GetLowLevelFromCluster(cluster(12), 20); }));
    THistogram out;
    EXPECT_TRUE(RaisesInternalError([&] { bw.AccumulateHistogram(out); }));
}

TEST_F(DynamicRange, AccumulatedHistogramCountsTheListedRegionsInsideTheRegion)
{
    const Vtrl::CPtr<CDenseImage> image = Page(40, 230, 0, 1);
    Vtrl::CObjectArray<Image::IRegion> regions;
    regions.Add(Rect(0, 0, 100, 10));      // 100 x 10 paper, half inside
    regions.Add(Rect(128, 0, 136, 8));     // one ink square
    regions.Add(Rect(-50, -50, 300, -10)); // outside
    const CDynamicRangeCalculator calculator(image, Rect(50, 0, 256, 256), regions);
    THistogram h;
    calculator.AccumulateHistogram(h);
    std::vector<int32_t> expected(256, 0);
    // Only columns 50 to 99 of the first rectangle lie in the region, giving 50 x 10 paper pixels;
    // the ink square adds 8 x 8 = 64. With noise 0 each falls into one exact bin, and the
    // rectangle outside the page adds nothing.
    expected[230] = 50 * 10;
    expected[40] = 64;
    EXPECT_EQ(std::vector<int32_t>(std::begin(h), std::end(h)), expected);

    Vtrl::CObjectArray<Image::IRegion> withNull = regions;
    withNull.Add(nullptr);
    // Construction is outside the checked lambda: a null entry in the list is met only when the
    // regions are walked.
    const CDynamicRangeCalculator broken(image, Rect(0, 0, 256, 256), withNull);
    EXPECT_TRUE(RaisesInternalError([&] { broken.AccumulateHistogram(h); }));
}

TEST_F(DynamicRange, MissingImageOrRegionIsTheInternalError)
{
    EXPECT_TRUE(RaisesInternalError([] { CDynamicRangeCalculator(nullptr, Rect(0, 0, 1, 1), Listed()); }));
    EXPECT_TRUE(RaisesInternalError([] { CDynamicRangeCalculator(Page(40, 230, 0, 1), nullptr, Listed()); }));
}

TEST_F(DynamicRange, PagesWithKnownInkAndPaper)
{
    struct Case {
        int32_t ink, paper;
        int32_t blackLow, blackHigh, whiteLow, whiteHigh;
    };
    // Ranges are used because noise of 2 spreads each tone over five values: ink 40 covers 38 to
    // 42. Where ink is too light or paper too dark, the level is pinned, so both bounds are the
    // same number.
    const Case cases[] = {
        {40, 230, 30, 40, 228, 240},  // a clean scan: the ends of the populated bins
        {10, 250, 0, 10, 248, 255},   // full range already
        {120, 180, 70, 70, 210, 210}, // dull: black at most 70, white at least 210
        {60, 200, 50, 60, 210, 210},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ink) + " on " + std::to_string(c.paper));
        Image::CColorDescription black, white;
        Image::FindBlackAndWhiteLevels(Page(c.ink, c.paper, 2, 9), Rect(0, 0, 256, 256), Listed(), black, white);
        // One channel is enough to read the level; the comparison with LevelDescription below then
        // checks the remaining fields.
        const int32_t b = black.Red, w = white.Red;
        EXPECT_GE(b, c.blackLow);
        EXPECT_LE(b, c.blackHigh);
        EXPECT_GE(w, c.whiteLow);
        EXPECT_LE(w, c.whiteHigh);
        EXPECT_EQ(black, Image::LevelDescription(b));
        EXPECT_EQ(white, Image::LevelDescription(w));
    }
    // A neutral colour page measures like its gray page.
    Image::CColorDescription black, white, grayBlack, grayWhite;
    // Seed and noise match the gray page, so both hold the same luminances and the levels must be
    // equal, not merely close.
    Image::FindBlackAndWhiteLevels(Page(40, 230, 2, 9, ICT_RGB), Rect(0, 0, 256, 256), Listed(), black, white);
    Image::FindBlackAndWhiteLevels(Page(40, 230, 2, 9), Rect(0, 0, 256, 256), Listed(), grayBlack, grayWhite);
    EXPECT_EQ(black, grayBlack);
    EXPECT_EQ(white, grayWhite);
}

TEST_F(DynamicRange, BlackAndWhitePagesAndEmptyListsKeepTheDefaults)
{
    Image::CColorDescription black, white;
    const Vtrl::CPtr<CDenseImage> bw = Dense(ICT_RLE, 8, 8, std::vector<uint8_t>(64, 1));
    // The listed regions reach far beyond this 8 x 8 image, yet the call succeeds and gives plain
    // black and white.
    Image::FindBlackAndWhiteLevels(bw, Rect(0, 0, 8, 8), Listed(), black, white);
    EXPECT_EQ(black, (Image::CColorDescription{0, 0, 0, 255, 0, 0}));
    EXPECT_EQ(white, (Image::CColorDescription{255, 255, 255, 0, 1, 0xFFFFFF}));
    // Clearing the results keeps the values of the previous call from satisfying the next checks.
    black = white = {};
    // Measured over the listed regions, a page with this ink and paper gives 70 and 210 in the
    // cases above. Getting 0 and 255 shows that an empty list leaves the defaults.
    Image::FindBlackAndWhiteLevels(Page(120, 180, 0, 3), Rect(0, 0, 256, 256), {}, black, white);
    EXPECT_EQ(black, Image::LevelDescription(0));
    EXPECT_EQ(white, Image::LevelDescription(255));
    EXPECT_TRUE(RaisesInternalError(
        [&] { Image::FindBlackAndWhiteLevels(nullptr, Rect(0, 0, 8, 8), Listed(), black, white); }));
    // A null region is refused even for a black and white page, whose levels do not depend on
    // measurement.
    EXPECT_TRUE(RaisesInternalError([&] { Image::FindBlackAndWhiteLevels(bw, nullptr, Listed(), black, white); }));
}

} // namespace
