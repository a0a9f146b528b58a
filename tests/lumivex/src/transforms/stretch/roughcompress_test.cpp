// The rough-compress fetchers against whole-pixel box means, the line cap included.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "stretchtesting.h"
#include "transforms/stretch/roughcompress.h"

namespace {

using namespace StretchTesting;

// Box boundaries: floor((i n + m / 2) / m).
std::vector<int64_t> Boxes(int64_t n, int64_t m)
{
    // The list has m + 1 entries, from 0 to exactly n, so box i runs from entry i up to but not
    // including entry i + 1.
    std::vector<int64_t> p;
    for (int64_t i = 0; i <= m; ++i) {
        p.push_back((i * n + m / 2) / m);
    }
    return p;
}

// Expected pixels computed straight from the definition: each box is summed pixel by pixel and
// channel by channel, with the number of lines limited as in a 32-bit accumulator.
std::vector<uint8_t> OracleRough(const std::vector<uint8_t>& source, int sw, int sh, int channels, int tw, int th)
{
    const std::vector<int64_t> x = Boxes(sw, tw);
    const std::vector<int64_t> y = Boxes(sh, th);
    int64_t widest = 1;
    for (int c = 0; c < tw; ++c) {
        // The widest box decides the cap for the whole image, so narrower boxes stop at the same
        // line although their sums would have room for more.
        widest = std::max(widest, x[static_cast<size_t>(c + 1)] - x[static_cast<size_t>(c)]);
    }
    // With this many lines even a box of nothing but 255 sums to no more than 2^31 - 1. Boxes 10
    // pixels wide could still add 2147483647 / 2550 = 842150 lines, so the cap matters only for
    // very wide boxes.
    const int64_t cap = INT32_MAX / (widest * 255);
    std::vector<uint8_t> out;
    for (int t = 0; t < th; ++t) {
        const int64_t first = y[static_cast<size_t>(t)];
        const int64_t end = std::min(y[static_cast<size_t>(t + 1)], first + cap);
        for (int c = 0; c < tw; ++c) {
            for (int channel = 0; channel < channels; ++channel) {
                int64_t sum = 0;
                for (int64_t j = first; j < end; ++j) {
                    for (int64_t i = x[static_cast<size_t>(c)]; i < x[static_cast<size_t>(c + 1)]; ++i) {
                        sum += source[static_cast<size_t>((j * sw + i) * channels + channel)];
                    }
                }
                // The area counts the lines really added, not the full height of the box;
                // otherwise a capped box would come out too dark.
                const int64_t area = (x[static_cast<size_t>(c + 1)] - x[static_cast<size_t>(c)]) * (end - first);
                // The integer division drops the fraction, unlike the rounded shares of the
                // black-and-white reduction: 0 and 255 average to 127, not 128.
                out.push_back(static_cast<uint8_t>(sum / area));
            }
        }
    }
    return out;
}

class RoughCompress : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
};

template <TImageColorType C> void CheckSizes()
{
    const int sides[] = {1, 2, 3, 7, 10, 31, 200};
    uint32_t seed = 3;
    for (const int sw : sides) {
        for (const int sh : sides) {
            // Each target side is at most the source side, as the constructor demands, and
            // rounding up keeps it at 1 or more. The last two sizes reduce one axis more strongly
            // than the other.
            for (const auto& [tw, th] : std::vector<std::pair<int, int>>{
                     {1, 1}, {sw, sh}, {(sw + 4) / 5, (sh + 4) / 5}, {(sw + 1) / 2, sh}, {sw, (sh + 2) / 3}}) {
                SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(tw) + "x" +
                             std::to_string(th));
                const std::vector<uint8_t> pixels = RandomPixels(C, sw, sh, seed++);
                const Vtrl::CPtr<CDenseImage> source = Dense(C, sw, sh, pixels);
                auto* fetcher = new Image::CRoughCompressImpl<C>(source, tw, th);
                ASSERT_EQ(ReadPixels(Cached(C, tw, th, fetcher)), OracleRough(pixels, sw, sh, Channels(C), tw, th));
                EXPECT_EQ(source->GetOutstandingHolds(), 0);
            }
        }
    }
}

TEST_F(RoughCompress, GrayIsTheMeanOfEachBoxRoundedDown)
{
    CheckSizes<ICT_Gray>();
}

TEST_F(RoughCompress, ColourIsTheMeanOfEachBoxPerChannel)
{
    CheckSizes<ICT_RGB>();
}

TEST_F(RoughCompress, BoxesOfTenColumnsIntoThreePutTheWiderOneInTheMiddle)
{
    const Vtrl::CPtr<CDenseImage> source = RandomImage(ICT_Gray, 10, 10, 1);
    // Only the column boundaries are asked for, so the fetcher lives on the stack and no pixel is
    // read. They are 11 / 3 = 3, 21 / 3 = 7 and 31 / 3 = 10, which makes boxes of 3, 4 and 3
    // columns.
    const Image::CGrayRoughCompressImpl fetcher(source, 3, 3);
    const auto& columns = fetcher.GetColumnBoundaries();
    EXPECT_EQ(std::vector<int32_t>(columns.begin(), columns.end()), (std::vector<int32_t>{0, 3, 7, 10}));
}

TEST_F(RoughCompress, TallBoxRowsAverageTheirFirstLinesUpToTheCap)
{
    // Boxes 32512 pixels wide: a target line adds at most (2^31 - 1) / (32512 x 255) = 259 lines,
    // so the black lines below them do not count.
    const int32_t width = 32512;
    const int32_t height = 300;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0);
    std::fill(pixels.begin() + int64_t{259} * width, pixels.end(), uint8_t{255});
    // A single value of 200 spread over 32512 x 259 pixels is far below 1, so the mean still
    // rounds down to 0.
    pixels[0] = 200;
    const Vtrl::CPtr<CDenseImage> source = Dense(ICT_Gray, width, height, pixels);
    auto* fetcher = new Image::CGrayRoughCompressImpl(source, 1, 1);
    EXPECT_EQ(fetcher->GetLineCap(), 259);
    EXPECT_EQ(ReadPixels(Cached(ICT_Gray, 1, 1, fetcher)), std::vector<uint8_t>{0});
    // The lines beyond the cap were not even read.
    EXPECT_EQ(source->GetLockCount(259), 0);
}

TEST_F(RoughCompress, ATargetLargerThanTheSourceIsRefused)
{
    const Vtrl::CPtr<CDenseImage> source = RandomImage(ICT_Gray, 10, 10, 1);
    EXPECT_TRUE(RaisesInternalError([&] { Image::CGrayRoughCompressImpl f(source, 11, 10); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CRGBRoughCompressImpl f(source, 10, 11); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CGrayRoughCompressImpl f(source, 0, 1); }));
    // A width of 32513 also exceeds the 10 columns of the source, yet the size error is expected:
    // the limit has to be checked before the comparison with the source.
    EXPECT_EQ(CheckErrorAndParameterOf([&] { Image::CGrayRoughCompressImpl f(source, 32513, 1); }),
              "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512");
}

} // namespace
