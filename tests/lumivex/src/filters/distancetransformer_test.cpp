// The distance transform against the brute-force nearest black pixel, the worked values, images
// without black (the sentinel terms that must not overflow) and the separations of both metrics.
#include "filters/distancetransformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "filtertesting.h"
#include "internalerror.h"

namespace {

using namespace FilterTesting;
using Image::CDistanceTransformer;
using TestSupport::RaisesInternalError;

// Runs the distance transform and compares it with a search over all pixels, with values worked
// out by hand and with bounds for images without black. Metric 0 is the straight-line distance and
// metric 1 the sum of the horizontal and vertical steps. Results are indexed by row and then by
// column, and their shape is checked before values are read. The separation of two rows is also
// tested directly; it depends on the column height and metric given to SetSize, so that call has
// to come first.
CDistanceTransformer::CResult Distances(const Vtrl::CPtr<CDenseImage>& image, int32_t metric)
{
    CDistanceTransformer transformer;
    CDistanceTransformer::CResult result;
    transformer.Transform(Vtrl::CPtr<Image::IImage>(image.Get()), metric, result);
    return result;
}

// The distance of every pixel to the nearest black one by trying all of them; -1 without black.
std::vector<double> BruteForce(const std::vector<uint8_t>& bits, int32_t width, int32_t height, int32_t metric)
{
    // Each pixel visits the whole image, so the work grows with the square of the pixel count: 50
    // x 50 already means 6,250,000 visits per metric.
    std::vector<double> out(bits.size(), -1);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The best value stays an integer until the end, and -1 means that no black pixel has
            // been met yet.
            int64_t best = -1;
            for (int32_t v = 0; v < height; ++v) {
                for (int32_t u = 0; u < width; ++u) {
                    if (bits[static_cast<size_t>(v * width + u)] == 0) {
                        continue;
                    }
                    const int64_t dx = std::abs(u - x);
                    const int64_t dy = std::abs(v - y);
                    // Metric 0 keeps the square here and takes the root once at the end. With dx =
                    // 3 and dy = 4 it stores 25 and returns 5, while metric 1 returns 7.
                    const int64_t d = metric == 0 ? dx * dx + dy * dy : dx + dy;
                    if (best < 0 || d < best) {
                        best = d;
                    }
                }
            }
            out[static_cast<size_t>(y * width + x)] =
                best < 0 ? -1 : (metric == 0 ? std::sqrt(static_cast<double>(best)) : static_cast<double>(best));
        }
    }
    return out;
}

// A failed ASSERT ends only this helper, not the test that called it. The row count is checked
// first because the loop indexes the rows.
void ExpectShape(const CDistanceTransformer::CResult& result, int32_t width, int32_t height)
{
    ASSERT_EQ(result.GetSize(), height);
    for (int32_t y = 0; y < height; ++y) {
        ASSERT_EQ(result[y].GetSize(), width);
    }
}

TEST(DistanceTransform, MatchesTheNearestBlackPixelOnRandomImages)
{
    Prepare();
    struct CCase {
        int32_t width, height;
        double blackShare;
    };
    // Single pixels, single rows and single columns are included, as are shares so low that a
    // random image may hold hardly any black.
    const CCase cases[] = {{1, 1, 0.5},    {1, 17, 0.2},  {23, 1, 0.1},    {2, 2, 0.3},  {7, 5, 0.05},
                           {31, 29, 0.01}, {40, 33, 0.2}, {17, 64, 0.002}, {64, 3, 0.5}, {50, 50, 0.9}};
    uint32_t seed = 11;
    for (const CCase& c : cases) {
        for (const int32_t metric : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << c.width << " x " << c.height << " share " << c.blackShare << " metric " << metric);
            std::vector<uint8_t> bits = RandomPixels(ICT_RLE, c.width, c.height, ++seed, c.blackShare);
            // The remainder is always a valid index. Without this pixel a sparse image could stay
            // white, and the search would then report -1, which the transform does not.
            bits[static_cast<size_t>(seed % bits.size())] = 1; // at least one black pixel
            const auto result = Distances(Dense(ICT_RLE, c.width, c.height, bits), metric);
            ExpectShape(result, c.width, c.height);
            const std::vector<double> expected = BruteForce(bits, c.width, c.height, metric);
            for (int32_t y = 0; y < c.height; ++y) {
                for (int32_t x = 0; x < c.width; ++x) {
                    // Exact comparison works because both values come from the same whole number,
                    // directly for metric 1 and through one square root for metric 0.
                    ASSERT_EQ(result[y][x], expected[static_cast<size_t>(y * c.width + x)]) << x << ", " << y;
                }
            }
        }
    }
}

TEST(DistanceTransform, TheWorkedValuesOfOneCornerPixel)
{
    Prepare();
    std::vector<uint8_t> bits(9, 0);
    // The black pixel is at row 0, column 0. The opposite corner is 2 away in both directions,
    // which gives the root of 4 + 4 in metric 0 and 2 + 2 in metric 1.
    bits[0] = 1;
    const auto euclid = Distances(Dense(ICT_RLE, 3, 3, bits), 0);
    EXPECT_EQ(euclid[0][0], 0.0);
    EXPECT_EQ(euclid[0][1], 1.0);
    EXPECT_EQ(euclid[1][1], std::sqrt(2.0));
    EXPECT_EQ(euclid[2][2], std::sqrt(8.0));
    const auto blocks = Distances(Dense(ICT_RLE, 3, 3, bits), 1);
    EXPECT_EQ(blocks[1][1], 2.0);
    EXPECT_EQ(blocks[2][2], 4.0);
}

// Without black every row carries infinity = W^2 + H^2 + 1; the column terms square it (62 bits at
// the largest sides) and must neither overflow nor drop below it.
TEST(DistanceTransform, ImagesWithoutBlackGiveAtLeastInfinityEverywhere)
{
    Prepare();
    struct CCase {
        int32_t width, height;
    };
    const CCase cases[] = {{1, 1}, {3, 3}, {1, 32512}, {32512, 1}, {5, 32512}, {32512, 2}};
    for (const CCase& c : cases) {
        for (const int32_t metric : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " metric " << metric);
            // This exceeds any squared distance inside the image. At 3 x 3 it is 9 + 9 + 1 = 19,
            // while the largest real square is 8.
            const double infinity = double(c.width) * c.width + double(c.height) * c.height + 1;
            const auto result = Distances(
                Dense(ICT_RLE, c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height, 0)), metric);
            ExpectShape(result, c.width, c.height);
            for (int32_t y = 0; y < c.height; ++y) {
                for (int32_t x = 0; x < c.width; ++x) {
                    ASSERT_GE(result[y][x], infinity) << x << ", " << y;
                    // The lower bound alone would accept a floating-point infinity, so finiteness
                    // is checked separately.
                    ASSERT_TRUE(std::isfinite(result[y][x]));
                }
            }
        }
    }
}

// The longest columns with one black pixel at either end: every distance is exact.
TEST(DistanceTransform, LongColumnsAndRowsWithOneBlackPixel)
{
    Prepare();
    for (const bool tall : {true, false}) {
        for (const int32_t metric : {0, 1}) {
            const int32_t width = tall ? 1 : 32512;
            const int32_t height = tall ? 32512 : 1;
            std::vector<uint8_t> bits(32512, 0);
            // Black is only at the last index, so index i lies 32511 - i away and index 0 the full
            // 32511. Along a single line both metrics agree.
            bits.back() = 1;
            const auto result = Distances(Dense(ICT_RLE, width, height, bits), metric);
            for (int32_t i = 0; i < 32512; ++i) {
                const double value = tall ? result[i][0] : result[0][i];
                ASSERT_EQ(value, 32511.0 - i) << i;
            }
        }
    }
}

TEST(DistanceTransform, ResultRowsAreResizedAndOverwritten)
{
    Prepare();
    CDistanceTransformer::CResult result;
    // The result starts with too many rows, a first row that is too long and a stale value. All of
    // that must be gone after the transform.
    result.SetSize(9);
    result[0].SetSize(40);
    result[0][0] = 123;
    CDistanceTransformer transformer;
    transformer.Transform(Vtrl::CPtr<Image::IImage>(Dense(ICT_RLE, 2, 3, {1, 0, 0, 0, 0, 0}).Get()), 1, result);
    ExpectShape(result, 2, 3);
    EXPECT_EQ(result[0][0], 0.0);
    // Row 2, column 1 is two steps down and one step across from the black pixel.
    EXPECT_EQ(result[2][1], 3.0);
}

TEST(DistanceTransform, SeparationsOfBothMetricsStayInsideTheColumn)
{
    CDistanceTransformer transformer;
    // No image is needed here: the size and the metric are all that the separation works with. The
    // column has 20 rows.
    transformer.SetSize(10, 20, 1);
    const int64_t inf = transformer.GetInfinity();
    EXPECT_EQ(inf, 100 + 400 + 1);
    struct CCase {
        int32_t metric, r1, r2;
        int64_t g1, g2;
        int32_t expected;
    };
    // The answer is the last row where the earlier term is still no higher than the later one. It
    // is -1 if there is no such row and the height, 20, if there is no later winner. Ties go to
    // the earlier row: in the second case the gap of 3 between the rows equals the difference of
    // the terms, so the answer is 20. For rows 0 and 19 with an infinite later term the quotient
    // (361 + 501 * 501) / 38 is about 6614 and is limited to 20.
    const CCase cases[] = {
        {1, 2, 5, 0, 0, 3},      // (0 - 0 + 2 + 5) / 2
        {1, 2, 5, 0, 3, 20},     // the later term is never lower: the column's end, not +infinity
        {1, 2, 5, 0, inf, 20},   // a row without black
        {1, 2, 5, 4, 0, -1},     // the earlier term is never lower
        {1, 2, 5, inf, 0, -1},   //
        {1, 0, 19, inf, inf, 9}, // equal infinities meet halfway, no overflow
        {0, 2, 5, 0, 0, 3},      // (25 - 4) / 6 = 3.5
        {0, 0, 1, 0, 0, 0},      // 1 / 2
        {0, 0, 19, 0, inf, 20},  // far beyond the column
        {0, 0, 19, inf, 0, -1},  // far before it
        {0, 3, 4, inf, inf, 3},  // 7 / 2 = 3.5, exactly, with squares of infinity
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "metric " << c.metric << " " << c.r1 << " " << c.r2 << " " << c.g1 << " "
                                        << c.g2);
        transformer.SetSize(10, 20, c.metric);
        EXPECT_EQ(transformer.Separation(c.r1, c.r2, c.g1, c.g2), c.expected);
    }
    // At the largest sides the infinity term squared still separates exactly.
    transformer.SetSize(32512, 32512, 0);
    // Here infinity is 2114060289 and its square about 4.5e18, which still fits a signed 64-bit
    // integer.
    const int64_t big = transformer.GetInfinity();
    // The two squares cancel, leaving (10201 - 10000) / 2 = 100.5, rounded down to 100. Rounded
    // arithmetic on such squares could lose this small difference.
    EXPECT_EQ(transformer.Separation(100, 101, big, big), 100);
    // The quotient is about 6.9e13, far more than a 32-bit row number holds, so it has to be
    // limited to the height before it is narrowed.
    EXPECT_EQ(transformer.Separation(0, 32511, 0, big), 32512);
    // Two equal rows would make the divisor zero, so the rows must differ.
    EXPECT_TRUE(RaisesInternalError([&] { transformer.Separation(4, 4, 0, 0); }));
}

TEST(DistanceTransform, RefusesOtherMetricsAndImageTypes)
{
    Prepare();
    CDistanceTransformer transformer;
    CDistanceTransformer::CResult result;
    // A proper black-and-white image, so in the next two calls only the metric can be the reason
    // for the refusal.
    const Vtrl::CPtr<Image::IImage> bw(Dense(ICT_RLE, 3, 3, std::vector<uint8_t>(9, 0)).Get());
    EXPECT_TRUE(RaisesInternalError([&] { transformer.Transform(bw, 2, result); }));
    EXPECT_TRUE(RaisesInternalError([&] { transformer.Transform(bw, -1, result); }));
    const Vtrl::CPtr<Image::IImage> gray(RandomImage(ICT_Gray, 3, 3, 1).Get());
    EXPECT_TRUE(RaisesInternalError([&] { transformer.Transform(gray, 0, result); }));
}

} // namespace
