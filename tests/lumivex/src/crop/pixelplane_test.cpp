// The crop engines' pixel planes: area averaging against the exact average, the gray and colour
// downscaling through images, the colour statistics and channel choice, and the edge map.
#include "crop/pixelplane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "internalerror.h"
#include "services.h"

namespace {

using Image::CPixelPlane;
using TestSupport::RaisesInternalError;

// Runs one pass over a packed row, with a step of 1 byte on both sides. The target may be longer
// than the source, in which case one source pixel is spread over several targets.
std::vector<uint8_t> AveragedRow(const std::vector<uint8_t>& source, int32_t m)
{
    std::vector<uint8_t> target(static_cast<size_t>(m));
    Image::AreaAveragePass(source.data(), static_cast<int32_t>(source.size()), 1, target.data(), m, 1);
    return target;
}

Vtrl::CPtr<Image::IImage> PlaneTestGrayImage(int32_t w, int32_t h, const std::vector<uint8_t>& pixels)
{
    const auto image = TestSupport::Services()->CreateMappedGrayImage(w, h, 300, 4);
    const auto writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < h; ++y) {
        // The source rows are packed, so row y starts at y * w. Each line is unlocked before the
        // next is locked, and the writer goes away on return, before the caller reads the image.
        std::copy_n(&pixels[static_cast<size_t>(y) * w], w, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

// Blue, green, red a pixel.
Vtrl::CPtr<Image::IImage> PlaneTestColorImage(int32_t w, int32_t h, const std::vector<uint8_t>& pixels)
{
    const auto image = TestSupport::Services()->CreateMappedRGBImage(w, h, 300, 4);
    const auto writer = Image::CreateRGBImageWriter(image);
    for (int32_t y = 0; y < h; ++y) {
        // The locked line is addressed as bytes, three to a pixel, so the blue, green, red order
        // of the input goes into the image unchanged.
        std::copy_n(&pixels[static_cast<size_t>(y) * w * 3], 3 * w, reinterpret_cast<uint8_t*>(writer->LockLine(y)));
        writer->UnlockLine(y);
    }
    return image;
}

CPixelPlane PlaneOf(int32_t w, int32_t h, const std::vector<uint8_t>& bytes)
{
    CPixelPlane plane;
    // The stride equals the width, so the rows have no padding and a single copy fills the plane.
    // The caller must pass no more than w * h bytes.
    plane.Resize(w, h, 8, w);
    std::copy(bytes.begin(), bytes.end(), plane.Pixels.begin());
    return plane;
}

TEST(PixelPlaneAreaAverage, WorkedCases)
{
    struct CCase {
        std::vector<uint8_t> source;
        int32_t m;
        std::vector<uint8_t> expected;
    };
    // For 4 to 2 each target averages two pixels: (10 + 20) / 2 = 15. For 2 to 5 a target spans
    // 0.4 of a pixel; the middle one covers 0.8 to 1.2, ideally (0.2 * 10 + 0.2 * 200) / 0.4 =
    // 105, and truncation brings it to 102. The last case cuts 127.5 to 127.
    const CCase cases[] = {
        {{10, 20, 30, 40}, 2, {15, 35}},
        {{10, 200}, 5, {7, 7, 102, 197, 197}},
        {{9}, 1, {9}},
        {{0, 255}, 1, {127}},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(AveragedRow(c.source, c.m), c.expected);
    }
}

// Within the engines' reductions (up to 256 times) white stays 253 or above; the truncated ratio
// costs more only beyond them (4032 to 1 gives 251).
TEST(PixelPlaneAreaAverage, ConstantWhiteNeverWraps)
{
    for (int32_t n : {2, 3, 7, 100, 641, 4032, 32000}) {
        // Tries roughly 37 target sizes or fewer per length, reductions only. The first size is n
        // / 256 rounded down but at least 1: 32000 starts at 125, exactly 256 to 1, while 641
        // starts at 2.
        for (int32_t m = std::max(1, n / 256); m < n; m += std::max(1, n / 37)) {
            for (uint8_t v : AveragedRow(std::vector<uint8_t>(static_cast<size_t>(n), 255), m)) {
                // A sum that passed 255 would wrap to a small byte, so the lower bound catches
                // overflow as well as too much truncation.
                ASSERT_GE(v, 253) << n << " -> " << m;
            }
        }
    }
}

// Against the exact average over the same 16.16 intervals, never above it and less than three
// levels below: the two partial pixels and the final product each truncate (the truncated ratio
// adds under one level for reductions up to 256 times). The intervals themselves drift from the
// ideal ones by the truncated step, which the engines accept.
TEST(PixelPlaneAreaAverage, WithinTheTruncationOfTheExactAverage)
{
    // The fixed seed repeats the same trials on each run, so a reported pair of sizes can be
    // reproduced.
    std::mt19937 random(88);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t n = 2 + static_cast<int32_t>(random() % 1500);
        // With n from 2 to 1501, m runs from about n / 256 up to n or slightly above, so equal
        // sizes and small enlargements are tried too.
        const int32_t m = std::max(1, n / 256) + static_cast<int32_t>(random() % n);
        std::vector<uint8_t> source(static_cast<size_t>(n));
        for (uint8_t& v : source) {
            v = static_cast<uint8_t>(random());
        }
        const std::vector<uint8_t> ours = AveragedRow(source, m);
        // The step is a 16.16 number rounded down: for 2 to 5 it is 131072 / 5 = 26214, not
        // 26214.4. The reference must use the same rounded step, or it would average over other
        // intervals than the pass does.
        const int64_t step = int64_t{n} * 65536 / m;
        for (int32_t j = 0; j < m; ++j) {
            const double a = static_cast<double>(j * step) / 65536;
            const double b = a + static_cast<double>(step) / 65536;
            double sum = 0;
            // Starts at the pixel that contains a. Since the step is rounded down, b stays at or
            // below n, so the interval does not leave the row.
            for (int32_t i = static_cast<int32_t>(a); i < n && i < b; ++i) {
                // The weight is the part of pixel i inside the interval: for 0.8 to 1.2, pixels 0
                // and 1 weigh 0.2 each.
                sum += source[static_cast<size_t>(i)] * (std::min<double>(i + 1, b) - std::max<double>(i, a));
            }
            // Divides by the ideal interval length n / m, not by b - a, so the slightly short
            // interval lowers the reference as well.
            const double exact = sum * m / n;
            ASSERT_LE(ours[static_cast<size_t>(j)], exact + 1e-9) << n << " -> " << m << " at " << j;
            ASSERT_GT(ours[static_cast<size_t>(j)], exact - 3) << n << " -> " << m << " at " << j;
        }
    }
}

// Rows then columns, through a gray and a colour image, equal the reference pass applied by hand.
TEST(PixelPlaneDownscale, ImagesEqualTheReferencePasses)
{
    std::mt19937 random(7);
    const int32_t w = 53;
    const int32_t h = 41;
    std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
    std::vector<uint8_t> colour(static_cast<size_t>(w) * h * 3);
    for (uint8_t& v : gray) {
        v = static_cast<uint8_t>(random());
    }
    for (uint8_t& v : colour) {
        v = static_cast<uint8_t>(random());
    }
    // Neither size divides its source, so both directions meet partial pixels. A width of 17 also
    // makes a colour row of 51 bytes, which needs padding.
    const int32_t tw = 17;
    const int32_t th = 12;
    // Reference: one channel c of `pixels` with `channels` bytes a pixel.
    const auto reference = [&](const std::vector<uint8_t>& pixels, int32_t channels, int32_t c) {
        // Rows come first because each pass truncates; columns first could give other bytes.
        std::vector<uint8_t> rows(static_cast<size_t>(tw) * h);
        for (int32_t y = 0; y < h; ++y) {
            Image::AreaAveragePass(&pixels[static_cast<size_t>(y) * w * channels + c], w, channels, &rows[y * tw], tw,
                                   1);
        }
        std::vector<uint8_t> out(static_cast<size_t>(tw) * th);
        for (int32_t x = 0; x < tw; ++x) {
            // The same pass serves for columns: it starts at byte x and steps a whole row of tw
            // bytes on both sides.
            Image::AreaAveragePass(&rows[x], h, tw, &out[x], th, tw);
        }
        return out;
    };
    CPixelPlane rows;
    CPixelPlane plane;
    Image::DownscaleGrayRows(PlaneTestGrayImage(w, h, gray), tw, rows);
    EXPECT_EQ(rows.Stride, tw);
    Image::DownscaleGrayColumns(rows, th, plane);
    ASSERT_EQ(plane.Width, tw);
    ASSERT_EQ(plane.Height, th);
    const std::vector<uint8_t> expectedGray = reference(gray, 1, 0);
    // One run over all 17 * 12 bytes is right only while the gray plane has no padding between its
    // rows.
    EXPECT_TRUE(std::equal(expectedGray.begin(), expectedGray.end(), plane.Pixels.begin()));

    Image::DownscaleColorRows(PlaneTestColorImage(w, h, colour), tw, rows);
    EXPECT_EQ(rows.BitsPerPixel, 24);
    // Colour rows are padded to a multiple of 4 bytes: 51 becomes 54 / 4 * 4 = 52.
    EXPECT_EQ(rows.Stride, (3 * tw + 3) / 4 * 4);
    CPixelPlane colourPlane;
    CPixelPlane luma;
    Image::CColorStatistics statistics;
    Image::DownscaleColorColumns(rows, th, colourPlane, luma, statistics);
    EXPECT_EQ(colourPlane.Stride, rows.Stride);
    for (int32_t c = 0; c < 3; ++c) {
        const std::vector<uint8_t> expected = reference(colour, 3, c);
        for (int32_t y = 0; y < th; ++y) {
            for (int32_t x = 0; x < tw; ++x) {
                // Read through Row because the plane is padded while the reference is packed; one
                // running index would drift by a byte a row.
                ASSERT_EQ(colourPlane.Row(y)[3 * x + c], expected[static_cast<size_t>(y) * tw + x]) << c;
            }
        }
    }
    int64_t lumaCount = 0;
    for (int32_t y = 0; y < th; ++y) {
        for (int32_t x = 0; x < tw; ++x) {
            const uint8_t* p = colourPlane.Row(y) + 3 * x;
            // The weights add up to 256, so the shift by 8 keeps a gray pixel's value as it is.
            // Luma comes from the downscaled channels, after their truncation, not from the source
            // image.
            ASSERT_EQ(luma.Row(y)[x], (150 * p[1] + 77 * p[2] + 29 * p[0]) >> 8);
        }
    }
    for (int32_t count : statistics.Luma) {
        lumaCount += count;
    }
    // Each target pixel is counted once in the histogram: 17 * 12 = 204.
    EXPECT_EQ(lumaCount, tw * th);
}

TEST(PixelPlaneChannel, VarianceAndChoice)
{
    std::array<int32_t, 256> histogram{};
    histogram[10] = 1;
    histogram[20] = 1;
    // The mean is 15 and both values lie 5 away, so the variance is 25. A histogram without counts
    // has no mean and raises the internal error.
    EXPECT_EQ(Image::HistogramVariance(histogram), 25);
    EXPECT_TRUE(RaisesInternalError([] { Image::HistogramVariance({}); }));

    // Equal channels: the three variances equal the luma variance.
    std::mt19937 random(3);
    const int32_t w = 40;
    const int32_t h = 30;
    std::vector<uint8_t> equal(static_cast<size_t>(w) * h * 3);
    std::vector<uint8_t> bluish(equal.size());
    // In the first image the channels are equal, so luma is v too. In the second, blue takes the
    // whole byte range while green stays within 120 to 127 and red within 120 to 124, which leaves
    // blue with by far the largest variance.
    for (size_t i = 0; i < equal.size(); i += 3) {
        const uint8_t v = static_cast<uint8_t>(random());
        equal[i] = equal[i + 1] = equal[i + 2] = v;
        bluish[i] = v;
        bluish[i + 1] = static_cast<uint8_t>(120 + v % 8);
        bluish[i + 2] = static_cast<uint8_t>(120 + v % 5);
    }
    const auto statisticsOf = [&](const std::vector<uint8_t>& pixels, CPixelPlane& colourPlane, CPixelPlane& luma) {
        CPixelPlane rows;
        Image::DownscaleColorRows(PlaneTestColorImage(w, h, pixels), 20, rows);
        Image::CColorStatistics statistics;
        Image::DownscaleColorColumns(rows, 15, colourPlane, luma, statistics);
        return statistics;
    };
    CPixelPlane colourPlane;
    CPixelPlane luma;
    const Image::CColorStatistics same = statisticsOf(equal, colourPlane, luma);
    // Luma must win the tie at each of these factors; a colour channel is taken only if it beats
    // luma.
    for (int32_t factor : {100, 150, 400}) {
        EXPECT_EQ(Image::ChooseChannel(same, factor), Image::PC_Luma) << factor;
    }
    // A copy is needed because the next call writes into luma. Extracting luma from the colour
    // plane must give the same bytes as the downscaling did.
    const CPixelPlane lumaBefore = luma;
    Image::ExtractChannel(colourPlane, Image::PC_Luma, luma);
    EXPECT_TRUE(std::equal(luma.Pixels.begin(), luma.Pixels.end(), lumaBefore.Pixels.begin()));

    const Image::CColorStatistics blue = statisticsOf(bluish, colourPlane, luma);
    ASSERT_EQ(Image::ChooseChannel(blue, 150), Image::PC_Blue);
    Image::ExtractChannel(colourPlane, Image::PC_Blue, luma);
    EXPECT_EQ(luma.Stride, 20);
    for (int32_t y = 0; y < 15; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            ASSERT_EQ(luma.Row(y)[x], colourPlane.Row(y)[3 * x]);
        }
    }
}

TEST(PixelPlaneEdgeMap, CodesOfGradients)
{
    struct CCase {
        int32_t dx;
        int32_t dy;
        int32_t code;
    };
    // The code is 4 times the magnitude, rounded down and capped at 63, plus a direction from 0 to
    // 3, so it fits a byte. For (7, 7) the magnitude 9.89 gives 9 and the diagonal gives 1: 37.
    // Opposite gradients share a direction, as (10, 0) and (-10, 0) do, and a zero gradient has
    // code 1.
    const CCase cases[] = {
        {0, 0, 1},
        {10, 0, 40},
        {0, 10, 42},
        {-10, 0, 40},
        {7, 7, 4 * 9 + 1},
        {7, -7, 4 * 9 + 3},
        {255, 255, 4 * 63 + 1},
        {-3, 4, 4 * 5 + 3},
        {100, 41, 4 * 63 + 0},
        {100, 42, 4 * 63 + 1}, // tan 22.5° lies between 0.41 and 0.42
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::EdgeCode(c.dx, c.dy), c.code) << c.dx << ", " << c.dy;
    }
}

TEST(PixelPlaneEdgeMap, ConstantPlaneAndStepEdge)
{
    // Even with both thresholds at 0 a plane without gradients must come out black, whatever its
    // gray level.
    for (uint8_t value : {0, 77, 255}) {
        CPixelPlane plane = PlaneOf(12, 9, std::vector<uint8_t>(12 * 9, value));
        Image::BuildEdgeMap(plane, 0, 0, 128);
        for (uint8_t v : plane.Pixels) {
            ASSERT_EQ(v, 0);
        }
    }
    // Columns 0..9 dark, 10.. bright: only column 10 keeps the edge.
    const int32_t w = 20;
    const int32_t h = 12;
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 10; x < w; ++x) {
            bytes[static_cast<size_t>(y) * w + x] = 255;
        }
    }
    CPixelPlane plane = PlaneOf(w, h, bytes);
    Image::BuildEdgeMap(plane, 6, 18, 144);
    // The code 252 halves to 126, and 126 + 255 - 144 = 237 is the weight of a kept pixel. The
    // largest code, 255, halves to 127, so an offset of 126 would already give 256 and leave the
    // byte range.
    const uint8_t kept = static_cast<uint8_t>((Image::EdgeCode(255, 0) >> 1) + 255 - 144);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The outermost rows and columns must be zero even where the step crosses them, at
            // column 10 of rows 0 and 11.
            const bool inner = y > 0 && y < h - 1 && x > 0 && x < w - 1;
            EXPECT_EQ(plane.Row(y)[x], inner && x == 10 ? kept : 0) << x << ", " << y;
        }
    }
    // Support: a lone kept pixel has neighbours of magnitude sum 2 x 63 < 200.
    CPixelPlane lonely = PlaneOf(w, h, bytes);
    // Only the support threshold differs from the run above: the sum 126 passes 18 but not 200, so
    // the whole edge disappears.
    Image::BuildEdgeMap(lonely, 6, 200, 144);
    for (uint8_t v : lonely.Pixels) {
        ASSERT_EQ(v, 0);
    }
    // A plane one pixel wide has no inner pixels with neighbours on both sides; it is refused with
    // the internal error instead of giving an empty map.
    CPixelPlane narrow = PlaneOf(1, 5, std::vector<uint8_t>(5));
    EXPECT_TRUE(RaisesInternalError([&] { Image::BuildEdgeMap(narrow, 0, 0, 128); }));
}

TEST(PixelPlane, MoveLeavesTheSourceEmpty)
{
    CPixelPlane plane = PlaneOf(4, 3, std::vector<uint8_t>(12, 5));
    CPixelPlane moved = std::move(plane);
    EXPECT_EQ(moved.Width, 4);
    EXPECT_EQ(moved.Pixels.GetSize(), 12);
    // Reading the moved-from plane is intended. Its sizes must drop to 0 together with its pixels,
    // or a loop over Width and Height would run into a buffer that is gone.
    EXPECT_EQ(plane.Width, 0);
    EXPECT_EQ(plane.Height, 0);
    EXPECT_EQ(plane.Pixels.GetSize(), 0);
}

} // namespace
