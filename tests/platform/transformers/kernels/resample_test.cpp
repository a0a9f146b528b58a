// Smoothing and scale-by-two kernels against straightforward weighted sums with clamped borders.
#include "kernels/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "transformertesting.h"

namespace {

using namespace TransformerTesting;

// Coordinates off the image take the nearest border pixel: for size 5, -1 becomes 0 and 5 becomes
// 4. The size must be at least 1, or the limits would be in the wrong order.
int Clamp(int v, int size)
{
    return std::clamp(v, 0, size - 1);
}

TEST(Resample, ExactDividerOverItsWholeRange)
{
    // Every divisor the box averager uses, every numerator it can form.
    for (uint32_t size = 1; size <= uint32_t(Transformers::CBoxAverager::MaxBoxSize); size += 2) {
        const uint32_t n = size * size;
        const Transformers::CExactDivider divide(n);
        // The largest numerator is a window full of 255 plus the rounding half: for size 3, n is 9
        // and the range ends at 2295 + 4 = 2299.
        for (uint32_t x = 0; x <= 255 * n + n / 2; ++x) {
            ASSERT_EQ(divide(x), x / n) << x << " / " << n;
        }
    }
    // The limits of its contract.
    for (const uint32_t n : {1u, 2u, 3u, 7u, 4095u, 4096u}) {
        const Transformers::CExactDivider divide(n);
        // The values sit where a quotient changes, as n - 1 gives 0 and n gives 1, and at the top
        // of the range, just below 2 to the 21st.
        for (const uint32_t x : {0u, 1u, n - 1, n, (1u << 21) - 1, (1u << 21) - n}) {
            ASSERT_EQ(divide(x), x / n) << x << " / " << n;
        }
    }
    // Divisors run from 1 to 4096; zero and 4097 are the nearest values outside.
    EXPECT_THROW(Transformers::CExactDivider(0), Vtrl::CInternalError);
    EXPECT_THROW(Transformers::CExactDivider(4097), Vtrl::CInternalError);
}

// The box mean of the image around (x, y), borders repeated.
uint8_t BoxMean(const CDense& image, int x, int y, int c, int size)
{
    // For an odd size the window from -r to r has exactly size pixels each way; an even size would
    // not match the divisor below.
    const int r = size / 2;
    uint32_t sum = 0;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            sum += image.At(Clamp(x + dx, image.width), Clamp(y + dy, image.height), c);
        }
    }
    const uint32_t n = uint32_t(size * size);
    // Adding half the divisor rounds to nearest: for n 9 a sum of 13 gives 17 / 9 = 1, and 14
    // gives 18 / 9 = 2.
    return uint8_t((sum + n / 2) / n);
}

TEST(Resample, BoxAveragerSlidingDownTheImage)
{
    std::mt19937 random(31);
    for (const int pixelBytes : {1, 3}) {
        for (const int size : {1, 3, 5, 63}) {
            // Several images are smaller than the 63-pixel box, so a border row or column is
            // counted many times in one window.
            for (const auto& [width, height] : {std::pair{1, 1}, {2, 9}, {37, 20}, {5, 70}}) {
                const CDense image = RandomPixels(random, width, height, pixelBytes);
                Transformers::CBoxAverager averager(width, pixelBytes, size);
                const int r = size / 2;
                // The first line from scratch, then slide: what a fetcher does over a band.
                for (int dy = -r; dy <= r; ++dy) {
                    averager.AddRow(image.Row(Clamp(dy, height)));
                }
                std::vector<uint8_t> out(size_t(width) * size_t(pixelBytes));
                for (int y = 0; y < height; ++y) {
                    averager.GetRow(out.data());
                    for (int x = 0; x < width; ++x) {
                        for (int c = 0; c < pixelBytes; ++c) {
                            ASSERT_EQ(out[size_t(x * pixelBytes + c)], BoxMean(image, x, y, c, size))
                                << "size " << size << " at " << x << "," << y;
                        }
                    }
                    averager.AddRow(image.Row(Clamp(y + r + 1, height)));
                    averager.RemoveRow(image.Row(Clamp(y - r, height)));
                }
                averager.Clear();
                averager.AddRow(image.Row(0));
                averager.GetRow(out.data());
            }
        }
    }
    // The size must be odd and have a centre pixel. 65 is refused too: its square, 4225, is beyond
    // the divider's 4096. The last call fails on two bytes per pixel.
    EXPECT_THROW(Transformers::CBoxAverager(5, 1, 2), Vtrl::CInternalError);
    EXPECT_THROW(Transformers::CBoxAverager(5, 1, 65), Vtrl::CInternalError);
    EXPECT_THROW(Transformers::CBoxAverager(5, 2, 3), Vtrl::CInternalError);
}

TEST(Resample, HalvingBothKinds)
{
    std::mt19937 random(32);
    for (const int pixelBytes : {1, 3}) {
        for (const int width : {1, 2, 3, 4, 5, 16, 33, 100}) {
            const CDense image = RandomPixels(random, width, 4, pixelBytes);
            // An odd last column has no partner and gets no result pixel of its own: width 5 gives
            // 2. Width 1 still gives one pixel.
            const int resultWidth = std::max(1, width / 2);
            std::vector<uint8_t> box(size_t(resultWidth * pixelBytes));
            std::vector<uint8_t> smooth(box.size());
            std::vector<uint16_t> scratch(size_t(width * pixelBytes));
            // The box kernel takes just the middle two of the four rows, the same pair that has
            // the greater weight in the smooth one.
            Transformers::HalveBoxRows(image.Row(1), image.Row(2), width, pixelBytes, resultWidth, box.data());
            const uint8_t* rows[4] = {image.Row(0), image.Row(1), image.Row(2), image.Row(3)};
            Transformers::HalveSmoothRows(rows, width, pixelBytes, resultWidth, scratch.data(), smooth.data());
            const int weights[4] = {1, 3, 3, 1};
            for (int x = 0; x < resultWidth; ++x) {
                for (int c = 0; c < pixelBytes; ++c) {
                    const int a = Clamp(2 * x, width);
                    // Clamping matters only at width 1, where the missing right neighbour repeats
                    // pixel 0; otherwise 2 * x + 1 is inside the row.
                    const int b = Clamp(2 * x + 1, width);
                    const uint32_t boxSum =
                        image.At(a, 1, c) + image.At(b, 1, c) + image.At(a, 2, c) + image.At(b, 2, c);
                    ASSERT_EQ(box[size_t(x * pixelBytes + c)], (boxSum + 2) / 4) << "width " << width << " x " << x;
                    uint32_t sum = 0;
                    for (int i = 0; i < 4; ++i) {
                        for (int j = 0; j < 4; ++j) {
                            // Covers columns 2 * x - 1 to 2 * x + 2, one beyond the halved pair on
                            // each side. The weights add up to 8 each way, 64 together, and 32 is
                            // the rounding half.
                            sum += uint32_t(weights[i] * weights[j]) * image.At(Clamp(2 * x - 1 + j, width), i, c);
                        }
                    }
                    ASSERT_EQ(smooth[size_t(x * pixelBytes + c)], (sum + 32) / 64) << "width " << width << " x " << x;
                }
            }
        }
    }
    // Flat areas stay flat; the extremes do not overflow.
    const std::vector<uint8_t> white(8, 255);
    const uint8_t* rows[4] = {white.data(), white.data(), white.data(), white.data()};
    std::vector<uint8_t> out(4);
    std::vector<uint16_t> scratch(8);
    // White is the largest case: the full sum is 64 * 255 = 16320, which fits in 16 bits, and with
    // 32 added it divides back to 255.
    Transformers::HalveSmoothRows(rows, 8, 1, 4, scratch.data(), out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(4, 255));
}

TEST(Resample, DoublingInterpolatesBetweenCentres)
{
    std::mt19937 random(33);
    for (const int pixelBytes : {1, 3}) {
        for (const int width : {1, 2, 3, 17, 64}) {
            const CDense image = RandomPixels(random, width, 2, pixelBytes);
            std::vector<uint8_t> out(size_t(2 * width * pixelBytes));
            std::vector<uint16_t> scratch(size_t(width * pixelBytes));
            Transformers::DoubleRows(image.Row(0), image.Row(1), width, pixelBytes, scratch.data(), out.data());
            for (int x = 0; x < 2 * width; ++x) {
                const int near = x / 2;
                // Each source pixel yields two result pixels, and each leans towards the neighbour
                // on its own side: result 2 has near 1 and far 0, result 3 has near 1 and far 2.
                // At the row's ends far becomes near itself.
                const int far = Clamp(x % 2 ? near + 1 : near - 1, width);
                for (int c = 0; c < pixelBytes; ++c) {
                    // Weights of 3 to 1 across and 3 to 1 down multiply to 9, 3, 3 and 1, which
                    // add up to 16. The first row passed is the nearer one, so swapping the two
                    // rows gives the other result line of the pair.
                    const uint32_t sum = 9u * image.At(near, 0, c) + 3u * image.At(far, 0, c) +
                                         3u * image.At(near, 1, c) + image.At(far, 1, c);
                    ASSERT_EQ(out[size_t(x * pixelBytes + c)], (sum + 8) / 16) << "width " << width << " x " << x;
                }
            }
        }
    }
}

} // namespace
