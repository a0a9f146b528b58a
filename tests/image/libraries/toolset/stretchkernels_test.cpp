// The resampling passes: the vectorised kernels give the bytes and bits of the scalar ones.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "toolset/stretchkernels.h"
#include "toolset/stretchtables.h"

namespace {

using Image::CStretchRowPlan;
using Image::CStretchWeightTable;

// Checks the two float passes of the resampling, one summing weighted source lines into a row and
// one weighing that row into bytes, and the integer kernels that do both at once for whole
// factors. The scalar functions are the reference: the vector ones get the same input and must
// give equal bits or bytes, and the integer kernels must match the two float passes run in
// sequence. The vector checks run only where StretchKernelsAvailable says so. Fixed seeds make a
// failure repeatable.
std::vector<uint8_t> RandomBytes(size_t count, std::mt19937& random)
{
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

TEST(StretchKernels, TheScalarVerticalPassAddsInIncreasingLineOrder)
{
    // 200 x 0.1f + 7 x 0.7f and 7 x 0.7f + 200 x 0.1f round differently in single precision: the
    // order is part of the result.
    const uint8_t a[1] = {200};
    const uint8_t b[1] = {7};
    const uint8_t* lines[2] = {a, b};
    const float weights[2] = {0.1f, 0.7f};
    float row[1] = {0};
    Image::AccumulateLinesScalar(lines, weights, 2, 1, row);
    const float expected = 7.0f * 0.7f + (200.0f * 0.1f + 0.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(row[0]), std::bit_cast<uint32_t>(expected));
}

TEST(StretchKernels, TheVectorisedVerticalPassGivesTheScalarBits)
{
    if (!Image::StretchKernelsAvailable()) {
        GTEST_SKIP() << "no vector kernels on this processor";
    }
    std::mt19937 random(5);
    // Lengths on both sides of 8 and 32 make code that works in blocks meet its leftovers. Length
    // 0 must leave even the first value alone, and 7440 is a colour row of 2480 pixels.
    for (const int64_t length : {0, 1, 7, 8, 9, 31, 32, 33, 63, 100, 7440}) {
        for (int32_t count = 1; count <= 7; ++count) {
            std::vector<std::vector<uint8_t>> sources;
            std::vector<const uint8_t*> lines;
            std::vector<float> weights;
            // The weights need not add up to 1 here, as the two results are compared only with
            // each other.
            std::uniform_real_distribution<float> weight(0.0f, 1.0f);
            for (int32_t j = 0; j < count; ++j) {
                sources.push_back(RandomBytes(static_cast<size_t>(length), random));
                // The pointer stays good when sources grows, because the inner vectors are moved
                // and keep their buffers.
                lines.push_back(sources.back().data());
                weights.push_back(weight(random));
            }
            // The extra value is a guard. Bytes and weights are never negative, so no sum can
            // produce -1.
            std::vector<float> scalar(static_cast<size_t>(length) + 1, -1.0f);
            std::vector<float> vector = scalar;
            Image::AccumulateLinesScalar(lines.data(), weights.data(), count, length, scalar.data());
            Image::AccumulateLinesVector(lines.data(), weights.data(), count, length, vector.data());
            for (size_t k = 0; k < scalar.size(); ++k) {
                // Comparing bit patterns lets no rounding difference pass, and it tells 0.0 from
                // -0.0, which == does not.
                ASSERT_EQ(std::bit_cast<uint32_t>(scalar[k]), std::bit_cast<uint32_t>(vector[k]))
                    << "length " << length << ", " << count << " lines, value " << k;
            }
            EXPECT_EQ(vector.back(), -1.0f) << "nothing written past the row";
        }
    }
}

// Rows of vertical sums (values 0..255.x, as the vertical pass makes them) through every layout
// of the horizontal pass, gray and colour.
TEST(StretchKernels, TheVectorisedHorizontalPassGivesTheScalarBytes)
{
    if (!Image::StretchKernelsAvailable()) {
        GTEST_SKIP() << "no vector kernels on this processor";
    }
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(0.0f, 255.99f);
    // Source and target lengths: reductions, equal lengths and enlargements, mixed so that each of
    // the three reaches turns up, as the end of the test demands.
    const std::pair<int32_t, int32_t> lengths[] = {{1, 1},      {1, 9},       {2, 4},       {3, 2},       {5, 8},
                                                   {7, 3},      {8, 8},       {9, 16},      {17, 16},     {31, 1},
                                                   {31, 93},    {100, 37},    {100, 99},    {99, 100},    {100, 160},
                                                   {2480, 918}, {2480, 3968}, {2480, 1240}, {2480, 2477}, {5000, 3}};
    bool reached[3] = {false, false, false};
    for (const auto& [n, m] : lengths) {
        CStretchWeightTable table;
        Image::BuildStretchWeights(n, m, table);
        for (const int32_t channels : {1, 3}) {
            SCOPED_TRACE(std::to_string(n) + " -> " + std::to_string(m) + ", channels " + std::to_string(channels));
            CStretchRowPlan plan;
            plan.Build(table, channels);
            // The reach is used as an index, so its values have to stay within 0..2 or the array
            // must grow.
            reached[plan.GetReach()] = true;
            ASSERT_EQ(plan.GetValueCount(), channels * m);
            // Neither pass is told how long the row is, so the caller has to provide the padding
            // after the last value.
            std::vector<float> row(static_cast<size_t>(channels * n + Image::StretchRowPadding), 0.0f);
            for (int32_t k = 0; k < channels * n; ++k) {
                row[static_cast<size_t>(k)] = value(random);
            }
            // A byte past the line that neither pass may touch.
            std::vector<uint8_t> scalar(static_cast<size_t>(channels * m) + 1, 0xA5);
            std::vector<uint8_t> vector = scalar;
            Image::StretchRowScalar(row.data(), table, channels, scalar.data());
            Image::StretchRowVector(row.data(), plan, vector.data());
            ASSERT_EQ(scalar, vector);
            EXPECT_EQ(vector.back(), 0xA5);
        }
    }
    // Without these checks a change in how the plan picks its reach could leave one layout untried
    // while the comparisons above still pass.
    EXPECT_TRUE(reached[CStretchRowPlan::Reach8]);
    EXPECT_TRUE(reached[CStretchRowPlan::Reach16]);
    EXPECT_TRUE(reached[CStretchRowPlan::ReachAll]);
}

TEST(StretchKernels, TheHorizontalPassRoundsTheWeightedMeanHalfUp)
{
    // 2 -> 4: centres at -0.25, 0.25, 0.75, 1.25 over the values 0 and 255.
    CStretchWeightTable table;
    Image::BuildStretchWeights(2, 4, table);
    std::vector<float> row = {0.0f, 255.0f};
    row.resize(row.size() + Image::StretchRowPadding, 0.0f);
    uint8_t out[4];
    Image::StretchRowScalar(row.data(), table, 1, out);
    // The weights are 1, then 0.75 and 0.25, then 0.25 and 0.75, then 1, so the means are 0,
    // 63.75, 191.25 and 255. Adding a half and truncating gives 64 and 191 for the middle two.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 64, 191, 255}));
    // A condition instead of a skip, so that the scalar result is checked on every processor.
    if (Image::StretchKernelsAvailable()) {
        CStretchRowPlan plan;
        plan.Build(table, 1);
        uint8_t vector[4];
        Image::StretchRowVector(row.data(), plan, vector);
        EXPECT_EQ(std::vector<uint8_t>(vector, vector + 4), (std::vector<uint8_t>{0, 64, 191, 255}));
    }
}

// --- Whole-factor reductions ------------------------------------------------------------------------

TEST(StretchKernels, OnlyTablesOfWholeFactorsTwoToFourTakeTheIntegerKernels)
{
    // Factor 0 means that no integer kernel applies: 5 -> 1 is whole but above 4, 3508 -> 1169
    // misses by one pixel because 3 x 1169 = 3507, 3 -> 3 is a factor of 1, and 2 -> 4 enlarges.
    const struct {
        int32_t n;
        int32_t m;
        int32_t factor;
    } cases[] = {{2, 1, 2},       {6, 2, 3},       {4, 1, 4}, {134, 67, 2}, {201, 67, 3},
                 {2480, 620, 4},  {3508, 877, 4},  {5, 1, 0}, {10, 2, 0},   {7, 3, 0},
                 {2481, 1240, 0}, {3508, 1169, 0}, {3, 3, 0}, {2, 4, 0},    {1, 1, 0}};
    for (const auto& c : cases) {
        CStretchWeightTable table;
        Image::BuildStretchWeights(c.n, c.m, table);
        EXPECT_EQ(Image::WholeReductionFactor(table, c.n), c.factor) << c.n << " -> " << c.m;
    }
}

// The integer kernels against the float passes over the same tables, for every factor, both pixel
// sizes and target widths 1..67 (the vector kernels' blocks of 32 and their tails), on random
// lines and on lines of 255 and 254 (the largest sums, where the float passes err the most).
TEST(StretchKernels, TheIntegerReductionGivesTheFloatPassesBytes)
{
    std::mt19937 random(29);
    for (int32_t k = 2; k <= 4; ++k) {
        for (const int32_t channels : {1, 3}) {
            for (int32_t width = 1; width <= 67; ++width) {
                SCOPED_TRACE("factor " + std::to_string(k) + ", channels " + std::to_string(channels) + ", width " +
                             std::to_string(width));
                const int32_t values = channels * k * width;
                CStretchWeightTable horizontal;
                Image::BuildStretchWeights(k * width, width, horizontal);
                CStretchWeightTable vertical;
                // Only the weights of the middle entry are used. The k random lines stand for the
                // source lines of that entry, so its First plays no part.
                Image::BuildStretchWeights(k * 3, 3, vertical);
                ASSERT_EQ(Image::WholeReductionFactor(horizontal, k * width), k);
                for (int32_t pattern = 0; pattern < 3; ++pattern) {
                    std::vector<std::vector<uint8_t>> sources;
                    std::vector<const uint8_t*> lines;
                    for (int32_t j = 0; j < k; ++j) {
                        sources.push_back(RandomBytes(static_cast<size_t>(values), random));
                        if (pattern > 0) {
                            for (uint8_t& byte : sources.back()) {
                                // The conditional binds more loosely than |, so pattern 1 gives
                                // 255 throughout and pattern 2 gives 254 or 255 by the random low
                                // bit: 0x36 becomes 254 and 0x37 becomes 255.
                                byte = static_cast<uint8_t>(pattern == 1 ? 255 : 254 | (byte & 1));
                            }
                        }
                        lines.push_back(sources.back().data());
                    }
                    std::vector<float> row(static_cast<size_t>(values + Image::StretchRowPadding), 0.0f);
                    Image::AccumulateLinesScalar(lines.data(), vertical[1].Weights, k, values, row.data());
                    std::vector<uint8_t> expected(static_cast<size_t>(channels * width) + 1, 0xA5);
                    Image::StretchRowScalar(row.data(), horizontal, channels, expected.data());
                    std::vector<uint8_t> scalar(expected.size(), 0xA5);
                    // Takes the lines straight to bytes, with neither weights nor a float row.
                    // With k = 4 each result stands for 4 x 4 = 16 source values of its channel.
                    Image::ReduceLinesScalar(lines.data(), k, channels, width, scalar.data());
                    ASSERT_EQ(scalar, expected) << "pattern " << pattern;
                    if (Image::StretchKernelsAvailable()) {
                        std::vector<uint8_t> vector(expected.size(), 0xA5);
                        Image::ReduceLinesVector(lines.data(), k, channels, width, vector.data());
                        ASSERT_EQ(vector, expected) << "pattern " << pattern;
                    }
                }
            }
        }
    }
}

} // namespace
