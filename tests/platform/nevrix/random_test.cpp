// Random numbers: the exact sequence of a seed and the mappings to ranges.
#include <gtest/gtest.h>

#include <vector>

#include "Nvrx/random.h"
#include "internalerror.h"

namespace {

TEST(Random, SequenceOfASeedIsFixed)
{
    // xoshiro256** over SplitMix64, computed by an independent implementation.
    struct CCase {
        uint64_t seed;
        uint64_t first[4];
    };
    const CCase cases[] = {
        {0, {0x99ec5f36cb75f2b4ull, 0xbf6e1f784956452aull, 0x1a5f849d4933e6e0ull, 0x6aa594f1262d2d2cull}},
        {0x0BADF00D, {0x5602ecfb966be0c3ull, 0x337d8d2c14ec5c5aull, 0x2392b776053a6e2eull, 0x4de35c258744d204ull}},
    };
    for (const CCase& c : cases) {
        Nvrx::CRandom random(c.seed);
        for (uint64_t expected : c.first) {
            EXPECT_EQ(random.Next(), expected);
        }
        // Four numbers have been drawn by now, so getting the first one again shows that Reset
        // restores the whole state.
        random.Reset(c.seed);
        EXPECT_EQ(random.Next(), c.first[0]);
    }
    Nvrx::CRandom byDefault;
    // Fixes the default seed and the mapping to double together: the value is the first number of
    // the 0x0BADF00D row divided by 2^64.
    EXPECT_DOUBLE_EQ(byDefault.Uniform(0.0, 1.0), 0.335982142851591);
}

TEST(Random, UniformStaysInItsHalfOpenRange)
{
    Nvrx::CRandom random(7);
    for (int i = 0; i < 10000; ++i) {
        const double value = random.Uniform(-2.0, 3.0);
        ASSERT_GE(value, -2.0);
        ASSERT_LT(value, 3.0);
    }
    // An empty range is allowed and yields its bound; a reversed one is an error.
    EXPECT_EQ(random.Uniform(1.5, 1.5), 1.5);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { random.Uniform(1.0, 0.0); }));
}

TEST(Random, UniformIntCoversItsRangeEvenly)
{
    struct CCase {
        int low;
        int high;
    };
    const CCase cases[] = {{0, 0}, {0, 1}, {-3, 3}, {0, 9}};
    for (const CCase& c : cases) {
        // A new generator with the same seed makes each case independent of the others and of
        // their order.
        Nvrx::CRandom random(11);
        const int span = c.high - c.low + 1;
        std::vector<int> counts(static_cast<size_t>(span));
        // Draws grow with the span, so the expected count per value is 20000 in each case; {-3, 3}
        // has 7 values and takes 140000 draws.
        const int draws = 20000 * span;
        for (int i = 0; i < draws; ++i) {
            const int value = random.UniformInt(c.low, c.high);
            ASSERT_GE(value, c.low);
            ASSERT_LE(value, c.high);
            ++counts[static_cast<size_t>(value - c.low)];
        }
        for (int count : counts) {
            // The standard deviation of a count is below sqrt(20000), about 141, so 600 is more
            // than four of them.
            EXPECT_NEAR(count, 20000, 600);
        }
    }
    Nvrx::CRandom random(1);
    // The full int range must not overflow the span arithmetic.
    for (int i = 0; i < 100; ++i) {
        // The span is 2^32, one more than 32 bits can hold. Every int is a valid result, so there
        // is nothing to compare.
        random.UniformInt(INT32_MIN, INT32_MAX);
    }
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { random.UniformInt(1, 0); }));
}

} // namespace
