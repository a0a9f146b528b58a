// The run-length stretchers against dense bit rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stretchtesting.h"
#include "transforms/stretch/rlestretchers.h"

namespace {

using namespace StretchTesting;

// Target pixel c of a line copies the source pixel whose moved boundaries hold it: source pixel x
// covers target columns floor((x W + sw / 2) / sw) .. floor(((x + 1) W + sw / 2) / sw) - 1; line
// t copies source line floor(t sh / H).
std::vector<uint8_t> OracleNeighbour(const std::vector<uint8_t>& bits, int64_t sw, int64_t sh, int64_t tw, int64_t th)
{
    // The result starts white, so only the columns of black source pixels have to be written.
    std::vector<uint8_t> out(static_cast<size_t>(tw * th), 0);
    for (int64_t t = 0; t < th; ++t) {
        const int64_t s = t * sh / th;
        for (int64_t x = 0; x < sw; ++x) {
            if (bits[static_cast<size_t>(s * sw + x)] == 0) {
                continue;
            }
            // With sw = 2 and tw = 5 the boundaries are 0, 3 and 5: pixel 0 fills columns 0..2 and
            // pixel 1 columns 3..4. When reducing, the range can be empty and a black pixel
            // vanishes: with sw = 10 and tw = 3, pixel 0 runs from 5 / 10 = 0 to 8 / 10 = 0.
            for (int64_t c = (x * tw + sw / 2) / sw; c < ((x + 1) * tw + sw / 2) / sw; ++c) {
                out[static_cast<size_t>(t * tw + c)] = 1;
            }
        }
    }
    return out;
}

// The share of black pixels of each box, rounded half up; boxes floor((i n + m / 2) / m).
std::vector<uint8_t> OracleGray(const std::vector<uint8_t>& bits, int64_t sw, int64_t sh, int64_t tw, int64_t th)
{
    std::vector<uint8_t> out;
    for (int64_t t = 0; t < th; ++t) {
        // Adjacent boxes share a boundary, so no source line is counted twice or left out. Ten
        // lines into three give the boundaries 0, 3, 7 and 10.
        const int64_t top = (t * sh + th / 2) / th;
        const int64_t bottom = ((t + 1) * sh + th / 2) / th;
        for (int64_t c = 0; c < tw; ++c) {
            const int64_t left = (c * sw + tw / 2) / tw;
            const int64_t right = ((c + 1) * sw + tw / 2) / tw;
            int64_t black = 0;
            for (int64_t j = top; j < bottom; ++j) {
                for (int64_t i = left; i < right; ++i) {
                    black += bits[static_cast<size_t>(j * sw + i)];
                }
            }
            // The area is at least 1 only while the target is no larger than the source on either
            // axis. An enlarging case would produce an empty box and a division by zero here.
            const int64_t area = (right - left) * (bottom - top);
            // Adding half the area before the integer division rounds half up: one black pixel of
            // four gives (255 + 2) / 4 = 64, two give (510 + 2) / 4 = 128.
            out.push_back(static_cast<uint8_t>((255 * black + area / 2) / area));
        }
    }
    return out;
}

class RleStretchers : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
};

TEST_F(RleStretchers, NearestNeighbourMovesTheRunEndsAsTheDenseRowsSay)
{
    const int sides[] = {1, 2, 3, 4, 7, 10, 31, 200};
    uint32_t seed = 9;
    for (const int sw : sides) {
        for (const int sh : sides) {
            // The targets are one pixel, the source size, each axis enlarged on its own, and a
            // reduced width with a changed height. The halves and thirds are rounded up so that a
            // source side of 1 still gives a target side of 1.
            for (const auto& [tw, th] : std::vector<std::pair<int, int>>{
                     {1, 1}, {sw, sh}, {2 * sw + 1, sh}, {sw, 3 * sh}, {(sw + 1) / 2, 2 * sh}, {(sw + 2) / 3, 5}}) {
                for (const double share : {0.2, 0.6}) {
                    SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(tw) + "x" +
                                 std::to_string(th));
                    const std::vector<uint8_t> bits = RandomPixels(ICT_RLE, sw, sh, seed++, share);
                    const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RLE, sw, sh, bits);
                    auto* fetcher = new Image::CRleByNeighbourStretcher(source, tw, th);
                    // A mismatch ends the whole test through ASSERT, which keeps one broken size
                    // from flooding the log. The pixels are compared before the holds because
                    // reading them is what drives the fetcher.
                    ASSERT_EQ(ReadPixels(Cached(ICT_RLE, tw, th, fetcher)), OracleNeighbour(bits, sw, sh, tw, th));
                    // The image made by Cached was a temporary of the statement above, so by now
                    // the reading is over and each hold on a source line must have been given
                    // back.
                    EXPECT_EQ(source->GetOutstandingHolds(), 0);
                }
            }
        }
    }
}

TEST_F(RleStretchers, GrayReductionIsTheRoundedShareOfBlackInEachBox)
{
    const int sides[] = {1, 2, 3, 5, 10, 31, 200};
    uint32_t seed = 21;
    for (const int sw : sides) {
        for (const int sh : sides) {
            // No target here exceeds its source on either axis: the fetcher refuses that, and
            // OracleGray would divide by zero. (sh + 6) / 7 is 1 for heights up to 7 and 29 for
            // 200.
            for (const auto& [tw, th] : std::vector<std::pair<int, int>>{
                     {1, 1}, {sw, sh}, {(sw + 1) / 2, (sh + 1) / 2}, {(sw + 2) / 3, sh}, {sw, (sh + 6) / 7}}) {
                for (const double share : {0.05, 0.5, 0.95}) {
                    SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(tw) + "x" +
                                 std::to_string(th));
                    const std::vector<uint8_t> bits = RandomPixels(ICT_RLE, sw, sh, seed++, share);
                    const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RLE, sw, sh, bits);
                    auto* fetcher = new Image::CRleGrayscaleStretcher(source, tw, th);
                    // The source is black and white but the target is gray, so the cached image
                    // has another colour type than the source.
                    ASSERT_EQ(ReadPixels(Cached(ICT_Gray, tw, th, fetcher)), OracleGray(bits, sw, sh, tw, th));
                    EXPECT_EQ(source->GetOutstandingHolds(), 0);
                }
            }
        }
    }
}

TEST_F(RleStretchers, LargeBoxesAreDividedExactly)
{
    // Boxes of 32512 x 300 pixels: more than 8,421,504 black pixels pass 2^31 - 1 once multiplied
    // by 255, and the shade is not looked up.
    const int32_t width = 32512;
    const int32_t height = 300;
    std::vector<uint8_t> bits(static_cast<size_t>(width) * height, 1);
    for (int32_t x = 0; x < 1000; ++x) {
        // The indexes go up to 999 x 7 = 6993, below the width of 32512, so this clears 1000
        // different pixels of the first line.
        bits[static_cast<size_t>(x) * 7] = 0;
    }
    const Vtrl::CPtr<CDenseImage> source = Dense(ICT_RLE, width, height, bits);
    auto* fetcher = new Image::CRleGrayscaleStretcher(source, 1, 1);
    // The sums are kept in 64 bits because 255 x 9,752,600 = 2,486,913,000 does not fit a signed
    // 32-bit integer. With half the area added, the division by 9,753,600 gives 255.
    const int64_t area = int64_t{width} * height;
    const int64_t black = area - 1000;
    EXPECT_EQ(ReadPixels(Cached(ICT_Gray, 1, 1, fetcher)),
              std::vector<uint8_t>{static_cast<uint8_t>((255 * black + area / 2) / area)});
}

TEST_F(RleStretchers, BlocksAndLimits)
{
    const Vtrl::CPtr<CDenseImage> source = RandomImage(ICT_RLE, 100, 100, 1);
    // 262,144 bytes of target lines a call: (width + 3) / 2 words of 4 bytes, or width bytes.
    EXPECT_EQ(Image::CRleByNeighbourStretcher(source, 1000, 10).GetLinesPerBlock(), 262144 / (501 * 4));
    // One line takes (32512 + 3) / 2 = 16257 words, or 65028 bytes, and 262144 / 65028 rounds down
    // to 4.
    EXPECT_EQ(Image::CRleByNeighbourStretcher(source, 32512, 10).GetLinesPerBlock(), 4);
    EXPECT_EQ(Image::CRleGrayscaleStretcher(source, 100, 10).GetLinesPerBlock(), 2621);
    // The gray reduction refuses a target one pixel larger than the source, checked here on each
    // axis by itself. The nearest-neighbour stretcher above took a width of 1000 from the same
    // source.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CRleGrayscaleStretcher f(source, 101, 10); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CRleGrayscaleStretcher f(source, 10, 101); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CRleByNeighbourStretcher f(nullptr, 10, 10); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CRleByNeighbourStretcher f(source, 0, 10); }));
    // The limit is 32512 a side, so 32513 is the first size refused. It has an error of its own
    // that carries the limit, unlike the zero width above.
    EXPECT_EQ(CheckErrorAndParameterOf([&] { Image::CRleByNeighbourStretcher f(source, 10, 32513); }),
              "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512");
    // A source that is not black and white fails at the first fetch.
    const Vtrl::CPtr<CDenseImage> gray = RandomImage(ICT_Gray, 10, 10, 1);
    // The constructor must accept the gray source here, since only the read is wrapped in the
    // check for an internal error.
    const Vtrl::CPtr<Image::IImage> image = Cached(ICT_RLE, 5, 5, new Image::CRleByNeighbourStretcher(gray, 5, 5));
    EXPECT_TRUE(RaisesInternalError([&] { ReadPixels(image); }));
    const Vtrl::CPtr<Image::IImage> reduced = Cached(ICT_Gray, 5, 5, new Image::CRleGrayscaleStretcher(gray, 5, 5));
    EXPECT_TRUE(RaisesInternalError([&] { ReadPixels(reduced); }));
}

} // namespace
