// The nearest-neighbour fetchers of gray and colour images against their integer formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stretchtesting.h"
#include "transforms/stretch/stretchbyneighbour.h"

namespace {

using namespace StretchTesting;

// The source index of target index i, in 15-bit fixed point.
int32_t NeighbourOf(int64_t i, int64_t n, int64_t m)
{
    // A single target pixel has no step, since m - 1 would be a division by zero. It takes the
    // middle source pixel, the lower one for an even count: n = 4 gives index 1.
    if (m == 1) {
        return static_cast<int32_t>((n - 1) / 2);
    }
    // The step is (n - 1) / (m - 1) scaled by 32768, and adding 16384 rounds to the nearest index.
    // For n = 3 and m = 5 the step is 65536 / 4 = 16384, which gives the indexes 0, 1, 1, 2, 2.
    // For n = 1 the step is 0 and each target pixel copies the only source pixel.
    return static_cast<int32_t>((i * ((32768 * n - 32768) / (m - 1)) + 16384) >> 15);
}

std::vector<uint8_t> OracleByNeighbour(const std::vector<uint8_t>& source, int sw, int sh, int channels, int tw, int th)
{
    std::vector<uint8_t> out;
    for (int t = 0; t < th; ++t) {
        // Both axes use the same index formula, and the line index stays fixed while the columns
        // run. The chosen pixel is copied with its channels unchanged, without any averaging.
        const int s = NeighbourOf(t, sh, th);
        for (int c = 0; c < tw; ++c) {
            const int x = NeighbourOf(c, sw, tw);
            for (int channel = 0; channel < channels; ++channel) {
                out.push_back(source[static_cast<size_t>((s * sw + x) * channels + channel)]);
            }
        }
    }
    return out;
}

class NeighbourFetchers : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
};

// Shared by the gray and the colour test; C selects the pixel layout, the fetcher and the number
// of channels the expected values are built with.
template <TImageColorType C> void CheckNeighbourSizes()
{
    const int sides[] = {1, 2, 3, 7, 31, 200};
    uint32_t seed = 1;
    for (const int sw : sides) {
        for (const int sh : sides) {
            // The fixed sizes 7 x 5 and 600 x 2 do not follow the source, so depending on it they
            // enlarge one axis while reducing the other. Source sides of 1 bring in the zero step.
            for (const auto& [tw, th] : std::vector<std::pair<int, int>>{
                     {1, 1}, {sw, sh}, {2 * sw + 1, sh}, {sw, 3 * sh}, {(sw + 1) / 2, 5 * sh}, {7, 5}, {600, 2}}) {
                SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(tw) + "x" +
                             std::to_string(th));
                const std::vector<uint8_t> pixels = RandomPixels(C, sw, sh, seed++);
                const Vtrl::CPtr<CDenseImage> source = Dense(C, sw, sh, pixels);
                auto* fetcher = new Image::CStretchByNeighbourImpl<C>(source, tw, th);
                ASSERT_EQ(ReadPixels(Cached(C, tw, th, fetcher)),
                          OracleByNeighbour(pixels, sw, sh, Channels(C), tw, th));
                EXPECT_EQ(source->GetOutstandingHolds(), 0);
            }
        }
    }
}

TEST_F(NeighbourFetchers, GrayCopiesTheSourcePixelOfTheFixedPointIndexes)
{
    CheckNeighbourSizes<ICT_Gray>();
}

TEST_F(NeighbourFetchers, ColourCopiesTheSourcePixelOfTheFixedPointIndexes)
{
    CheckNeighbourSizes<ICT_RGB>();
}

TEST_F(NeighbourFetchers, ConsecutiveTargetLinesOfOneSourceLineLockItOnce)
{
    const Vtrl::CPtr<CDenseImage> source = RandomImage(ICT_Gray, 50, 10, 4);
    auto* fetcher = new Image::CGrayStretchByNeighbourImpl(source, 60, 100);
    // The counts below hold only if the 100 target lines fit into one block, so the test stops
    // here if they do not.
    ASSERT_GE(fetcher->GetLinesPerBlock(), 100);
    ReadPixels(Cached(ICT_Gray, 60, 100, fetcher));
    // One block: every source line once.
    for (int32_t y = 0; y < 10; ++y) {
        // Going from 10 lines to 100 uses each source line for several consecutive target lines,
        // so a count above 1 would mean that the line was locked again for a later copy.
        EXPECT_EQ(source->GetLockCount(y), 1) << "line " << y;
    }
    EXPECT_EQ(source->GetOutstandingHolds(), 0);
}

TEST_F(NeighbourFetchers, SizesOutsideTheLimitsAreRefusedBeforeAnythingIsBuilt)
{
    const Vtrl::CPtr<CDenseImage> source = RandomImage(ICT_Gray, 4, 4, 1);
    EXPECT_TRUE(RaisesInternalError([&] { Image::CGrayStretchByNeighbourImpl f(nullptr, 4, 4); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CGrayStretchByNeighbourImpl f(source, 0, 4); }));
    // A negative side gets the same internal error as zero, while a side above the limit has the
    // size error checked below.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CRGBStretchByNeighbourImpl f(source, 4, -3); }));
    EXPECT_EQ(CheckErrorAndParameterOf([&] { Image::CGrayStretchByNeighbourImpl f(source, 32513, 4); }),
              "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512");
    // The source claims 32513 columns but has an empty pixel list: the size must be refused from
    // the dimensions alone, before a line is read.
    const Vtrl::CPtr<CDenseImage> huge = Dense(ICT_Gray, 32513, 2, {});
    EXPECT_EQ(CheckErrorAndParameterOf([&] { Image::CGrayStretchByNeighbourImpl f(huge, 4, 4); }),
              "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512");
}

} // namespace
