// The texture smoothing filter against a per-pixel reference written from the rule, on both of
// its paths, with the worked values of the rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filters/texturesmoothfilter.h"
#include "stretchtesting.h"

namespace {

using Image::CTextureSmoothFilter;
using namespace StretchTesting;

// The rule itself: each of the 9 places of the 3 x 3 window, rows and columns outside the image
// replaced by the centre's own row (first and last row) or by the centre itself (columns).
std::vector<uint8_t> Reference(const std::vector<uint8_t>& p, int32_t w, int32_t h)
{
    // Builds the result in a separate buffer, because each pixel needs the original values of its
    // neighbours. Both filter paths are compared with this slow form, so it must stay free of the
    // filter's own table and kernels.
    std::vector<uint8_t> out(p.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t c = p[static_cast<size_t>(y * w + x)];
            // Numerator and denominator are both summed over the nine places, so the result is a
            // weighted mean and cannot leave the range of a byte.
            int64_t num = 0, den = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    int32_t weight = 0, n = 0;
                    if (dx == 0 && dy == 0) {
                        // The centre gets the weight of a zero difference: 255 / (0 / 2 + 10) = 25
                        // in integer division.
                        weight = 25;
                        n = c;
                    } else if (x + dx < 0 || x + dx >= w) {
                        // At a left or right border three places fall outside the row, and each
                        // adds the centre once more with weight 25.
                        weight = 25;
                        n = c;
                    } else {
                        // Rows are clamped, so in the first row dy = -1 reads row 0 again. The
                        // side neighbours there count twice, and the place above the centre is the
                        // centre itself.
                        const int32_t yy = std::clamp(y + dy, 0, h - 1);
                        n = p[static_cast<size_t>(yy * w + x + dx)];
                        // Both divisions truncate, so differences 0 and 1 give 25 alike. The
                        // largest difference, 255, still gives 255 / 137 = 1, so no neighbour
                        // drops out and the denominator cannot be zero.
                        weight = 255 / (std::abs(n - c) / 2 + 10);
                    }
                    num += weight * n;
                    den += weight;
                }
            }
            // The mean is truncated, not rounded: 6375 / 33 = 193.18 becomes 193.
            out[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(num / den);
        }
    }
    return out;
}

class TextureSmooth : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
};

// The indices sit at steps of the formula: 12 gives 255 / 16 = 15, 235 gives 255 / 127 = 2, and
// 236 gives 255 / 128 = 1.
TEST_F(TextureSmooth, WeightTableFollowsTheFormula)
{
    EXPECT_EQ(Image::TextureWeights[0], 25);
    EXPECT_EQ(Image::TextureWeights[1], 25);
    EXPECT_EQ(Image::TextureWeights[12], 15);
    EXPECT_EQ(Image::TextureWeights[235], 2);
    EXPECT_EQ(Image::TextureWeights[236], 1);
    EXPECT_EQ(Image::TextureWeights[255], 1);
}

TEST_F(TextureSmooth, WeightKernelsGiveTheTableForEveryPair)
{
    // Every pair of bytes, in rows long enough for the vector blocks and with a tail.
    std::vector<uint8_t> a, b;
    // The two loops make 65536 pairs in both orders of subtraction, so a kernel that gets the
    // absolute difference wrong for one sign fails.
    for (int32_t x = 0; x < 256; ++x) {
        for (int32_t y = 0; y < 256; ++y) {
            a.push_back(static_cast<uint8_t>(x));
            b.push_back(static_cast<uint8_t>(y));
        }
    }
    // One more pair makes 65537 entries, an odd count that no even block size divides, so the tail
    // code runs too.
    a.push_back(3);
    b.push_back(250);
    const int32_t count = static_cast<int32_t>(a.size());
    std::vector<uint8_t> expected(a.size()), scalar(a.size()), dispatched(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // The expectation comes from the formula and not from the weight table. The bytes are
        // promoted to int before subtraction, so 3 - 250 is -247 and does not wrap.
        expected[i] = static_cast<uint8_t>(255 / (std::abs(a[i] - b[i]) / 2 + 10));
    }
    Image::TextureWeightsRowScalar(a.data(), b.data(), count, scalar.data());
    Image::TextureWeightsRow(a.data(), b.data(), count, dispatched.data());
    EXPECT_EQ(scalar, expected);
    EXPECT_EQ(dispatched, expected);
#if defined(__x86_64__) || defined(__i386__)
    // The AVX2 kernel may be called directly only behind this test, since its instructions would
    // stop the program on a processor without them.
    if (Image::TextureWeightsUseAvx2()) {
        std::vector<uint8_t> avx2(a.size());
        Image::TextureWeightsRowAvx2(a.data(), b.data(), count, avx2.data());
        EXPECT_EQ(avx2, expected);
    }
#endif
}

TEST_F(TextureSmooth, BothPathsEqualTheRuleOnRandomPages)
{
    std::vector<int32_t> widths;
    // These 68 consecutive widths cover every remainder of a division by 32 or 16, starting from
    // the narrowest page that is filtered.
    for (int32_t w = 3; w <= 70; ++w) {
        widths.push_back(w);
    }
    // Several blocks of 32 columns with tails of 16 and fewer.
    for (const int32_t w : {97, 114, 131}) {
        widths.push_back(w);
    }
    for (const int32_t w : widths) {
        for (const int32_t h : {3, 4, 17}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h);
            // Random bytes, and bytes of small differences where the weights vary most.
            for (const uint32_t seed : {1u, 2u}) {
                std::vector<uint8_t> pixels = RandomPixels(ICT_Gray, w, h, seed * 1000 + static_cast<uint32_t>(w * h));
                if (seed == 2) {
                    for (size_t i = 0; i < pixels.size(); ++i) {
                        // Values lie in 120 to 159, so differences reach at most 39 and the
                        // weights run from 25 down to 255 / 29 = 8.
                        pixels[i] = static_cast<uint8_t>(120 + pixels[i] % 40);
                    }
                }
                const std::vector<uint8_t> expected = Reference(pixels, w, h);
                const CTextureSmoothFilter filter(Dense(ICT_Gray, w, h, pixels));
                // Each path is forced in turn, then the filter chooses by itself. A fault in one
                // path thus shows even for sizes where the filter would pick the other.
                ASSERT_EQ(ReadPixels(filter.Apply(true, Image::TSP_PixelByPixel)), expected);
                ASSERT_EQ(ReadPixels(filter.Apply(true, Image::TSP_Rows)), expected);
                ASSERT_EQ(ReadPixels(filter.Apply(true)), expected);
            }
        }
    }
}

TEST_F(TextureSmooth, WorkedValuesOfTheRule)
{
    // A single bright interior pixel on 0.
    std::vector<uint8_t> spot(25, 0);
    // Index 12 is pixel (2, 2) of the 5 x 5 page, whose window lies fully inside.
    spot[12] = 255;
    const std::vector<uint8_t> smoothed = ReadPixels(CTextureSmoothFilter(Dense(ICT_Gray, 5, 5, spot)).Apply(true));
    // The centre has weight 25 and the eight zeros weight 1 each: 25 * 255 / 33 = 193. For its
    // neighbour (1, 1), eight zeros weigh 25 and the spot 1, giving 255 / 201 = 1.
    EXPECT_EQ(smoothed[12], 193);
    EXPECT_EQ(smoothed[6], 1);
    EXPECT_EQ(smoothed[18], 1);
    // One side of a sharp edge: three neighbours of 255 above, five of 0.
    std::vector<uint8_t> edge(25, 0);
    for (int x = 0; x < 5; ++x) {
        edge[static_cast<size_t>(5 + x)] = 255;
        edge[static_cast<size_t>(x)] = 255;
    }
    // Six zeros, the centre included, weigh 25 each and the three bright pixels 1 each: 765 / 153
    // = 5.
    EXPECT_EQ(ReadPixels(CTextureSmoothFilter(Dense(ICT_Gray, 5, 5, edge)).Apply(true))[12], 5);
    // The 3 x 3 corner: (1, 0) counts twice, (0, 0) itself once more with weight 25.
    const std::vector<uint8_t> small = {10, 40, 70, 20, 50, 80, 30, 60, 90};
    const std::vector<uint8_t> corner = ReadPixels(CTextureSmoothFilter(Dense(ICT_Gray, 3, 3, small)).Apply(true));
    const auto w = [](int d) { return 255 / (std::abs(d) / 2 + 10); };
    // The centre, 10, is counted five times: itself, three places left of the page and the
    // repeated row above. With weights 10, 17 and 8 for differences 30, 10 and 40 this is 2790 /
    // 170 = 16.
    const int num = 125 * 10 + 2 * w(30) * 40 + w(10) * 20 + w(40) * 50;
    const int den = 125 + 2 * w(30) + w(10) + w(40);
    EXPECT_EQ(corner[0], num / den);
    // A constant page stays.
    const std::vector<uint8_t> flat(40 * 5, 77);
    EXPECT_EQ(ReadPixels(CTextureSmoothFilter(Dense(ICT_Gray, 40, 5, flat)).Apply(true)), flat);
}

TEST_F(TextureSmooth, NarrowPagesComeBackAsTheSourceAndOtherTypesAreRefused)
{
    // One page is too narrow and the other too low, so either side below 3 must be enough to skip
    // the filter.
    for (const auto& [w, h] : {std::pair{2, 100}, std::pair{100, 2}}) {
        const Vtrl::CPtr<Image::IImage> source = RandomImage(ICT_Gray, w, h, 3);
        // Pointers are compared because the source object itself is expected back, not an equal
        // copy.
        EXPECT_EQ(CTextureSmoothFilter(source).Apply(false).Get(), source.Get());
    }
    // The constructor alone must raise the error, as Apply is not called here.
    EXPECT_TRUE(RaisesInternalError([] { CTextureSmoothFilter(RandomImage(ICT_RGB, 8, 8, 4)); }));
    EXPECT_TRUE(RaisesInternalError([] { CTextureSmoothFilter(nullptr); }));
}

TEST_F(TextureSmooth, MappedAndMemoryResultsHoldTheSameBytesAndTheSourceInformation)
{
    // The resolution is set to 240 explicitly, so that a result carrying some fixed default
    // instead of the source's value is noticed.
    const Vtrl::CPtr<Image::IImage> source = Dense(ICT_Gray, 131, 29, RandomPixels(ICT_Gray, 131, 29, 9), 240);
    const CTextureSmoothFilter filter(source);
    // Confirms that this size takes the row path when no path is named, so both comparisons below
    // are about that path.
    EXPECT_TRUE(filter.UsesRowEngine());
    const Vtrl::CPtr<Image::IImage> mapped = filter.Apply(false);
    const Vtrl::CPtr<Image::IImage> memory = filter.Apply(true);
    EXPECT_EQ(ReadPixels(mapped), ReadPixels(memory));
    for (const auto& image : {mapped, memory}) {
        const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
        EXPECT_EQ(info->GetWidth(), 131);
        EXPECT_EQ(info->GetHeight(), 29);
        EXPECT_EQ(info->GetHorizontalResolution(), 240);
    }
}

} // namespace
