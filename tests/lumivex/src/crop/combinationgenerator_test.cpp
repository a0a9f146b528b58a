// The best-first combination generator: the stated sequence, every combination once in order of
// total on random sets against a full enumeration, the bound of three pushes per combination, and
// the set limits.
#include "crop/combinationgenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "internalerror.h"

namespace {

using Image::CCombinationElement;
using Image::CCombinationGenerator;
using TestSupport::RaisesInternalError;

// Sets of the given values; element i of set s gets the index 100 s + i.
CCombinationGenerator GeneratorOfValues(const std::vector<std::vector<double>>& values)
{
    // The index tells set and element apart: element 2 of set 1 gets 102. It stays unique as long
    // as a set has at most 100 values. Sets are added in order, so position s of a combination
    // belongs to set s.
    CCombinationGenerator generator;
    for (size_t s = 0; s < values.size(); ++s) {
        std::vector<CCombinationElement> set;
        for (size_t i = 0; i < values[s].size(); ++i) {
            set.push_back({static_cast<int32_t>(100 * s + i), values[s][i]});
        }
        generator.AddSet(set);
    }
    return generator;
}

std::vector<double> ValuesOf(const std::vector<CCombinationElement>& combination)
{
    std::vector<double> values;
    for (const CCombinationElement& e : combination) {
        values.push_back(e.Value);
    }
    return values;
}

TEST(CombinationGenerator, TheStatedSequence)
{
    // The total of a step is its distance from the best combination, not the sum of its values:
    // taking 5 for 10 and 6 for 7 gives -5 - 1 = -6.
    struct CStep {
        std::vector<double> values;
        double total;
    };
    struct CCase {
        const char* what;
        std::vector<std::vector<double>> sets;
        std::vector<CStep> steps;
    } const cases[] = {
        {"four sides",
         {{10, 5}, {8}, {7, 6}, {9}},
         {{{10, 8, 7, 9}, 0}, {{10, 8, 6, 9}, -1}, {{5, 8, 7, 9}, -5}, {{5, 8, 6, 9}, -6}}},
        {"unsorted sets",
         {{5, 10}, {8}, {6, 7}, {9}},
         {{{10, 8, 7, 9}, 0}, {{10, 8, 6, 9}, -1}, {{5, 8, 7, 9}, -5}, {{5, 8, 6, 9}, -6}}},
        {"one candidate per side", {{3}, {1}, {4}, {1}}, {{{3, 1, 4, 1}, 0}}},
        {"one set", {{2, 9, 4}}, {{{9}, 0}, {{4}, -5}, {{2}, -7}}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CCombinationGenerator generator = GeneratorOfValues(c.sets);
        std::vector<CCombinationElement> combination;
        for (const CStep& step : c.steps) {
            ASSERT_TRUE(generator.GetNext(combination));
            EXPECT_EQ(ValuesOf(combination), step.values);
            EXPECT_EQ(generator.GetCurrentTotal(), step.total);
        }
        // The end is a lasting state: a further call returns false again and raises no error.
        EXPECT_FALSE(generator.GetNext(combination));
        EXPECT_FALSE(generator.HasMore());
        EXPECT_FALSE(generator.GetNext(combination));
    }
}

TEST(CombinationGenerator, BestTotalAddsTheBaseAndEveryBestValue)
{
    CCombinationGenerator generator = GeneratorOfValues({{10, 5}, {8}, {7, 6}, {9}});
    generator.SetBaseValue(2.5);
    std::vector<CCombinationElement> combination;
    ASSERT_TRUE(generator.GetNext(combination));
    // The best total is 2.5 + 34 = 36.5, whereas the current total of the first combination is the
    // base value alone, as it loses nothing against the best.
    EXPECT_EQ(generator.GetBestTotal(), 2.5 + 10 + 8 + 7 + 9);
    EXPECT_EQ(generator.GetCurrentTotal(), 2.5);
}

TEST(CombinationGenerator, RandomSetsGiveEveryCombinationOnceInOrderOfTotal)
{
    // A fixed seed and plain remainders are used because the C++ standard fixes the output of
    // mt19937 but not that of its distributions, so the rounds are the same on each platform.
    std::mt19937 random(2024);
    for (int round = 0; round < 200; ++round) {
        const int setCount = 1 + static_cast<int>(random() % 4);
        std::vector<std::vector<double>> values(static_cast<size_t>(setCount));
        for (auto& set : values) {
            const int size = 1 + static_cast<int>(random() % 5);
            for (int i = 0; i < size; ++i) {
                // Small integers, so that totals are exact and ties are frequent.
                set.push_back(static_cast<double>(random() % 12));
            }
        }
        CCombinationGenerator generator = GeneratorOfValues(values);
        // The full enumeration: every index tuple with the sum of its values below the best.
        std::map<std::vector<int32_t>, double> expected;
        // One index per set, with set 0 turning fastest.
        std::vector<size_t> odometer(values.size(), 0);
        double best = 0;
        for (const auto& set : values) {
            best += *std::max_element(set.begin(), set.end());
        }
        for (;;) {
            std::vector<int32_t> key;
            double sum = 0;
            for (size_t s = 0; s < values.size(); ++s) {
                key.push_back(static_cast<int32_t>(100 * s + odometer[s]));
                sum += values[s][odometer[s]];
            }
            expected[key] = sum - best;
            size_t s = 0;
            // A digit that reaches the size of its set goes back to 0 and carries into the next.
            // With sizes 2 and 3 the tuples run (0, 0), (1, 0), (0, 1) up to (1, 2); the carry out
            // of the last set then makes s equal to the set count and ends the loop.
            while (s < values.size() && ++odometer[s] == values[s].size()) {
                odometer[s++] = 0;
            }
            if (s == values.size()) {
                break;
            }
        }
        std::map<std::vector<int32_t>, double> seen;
        std::vector<CCombinationElement> combination;
        // No base value is set, so the best combination has total 0 and no total may exceed it.
        double last = 0;
        int64_t returned = 0;
        while (generator.GetNext(combination)) {
            ++returned;
            ASSERT_EQ(combination.size(), values.size());
            std::vector<int32_t> key;
            for (const CCombinationElement& e : combination) {
                key.push_back(e.Index);
            }
            // The key is made of indices, not values, so two combinations with equal values still
            // count as different; emplace reports false for a key already seen.
            ASSERT_TRUE(seen.emplace(key, generator.GetCurrentTotal()).second) << "round " << round << ": twice";
            // This has to come before expected[key], which would insert an absent key and spoil
            // the size comparison at the end.
            ASSERT_EQ(expected.count(key), 1u);
            EXPECT_EQ(generator.GetCurrentTotal(), expected[key]) << "round " << round;
            // Ties are allowed, so the order is not strict.
            EXPECT_LE(generator.GetCurrentTotal(), last) << "round " << round;
            last = generator.GetCurrentTotal();
            // Checked after each combination, so the bound holds when a caller stops early too.
            EXPECT_LE(generator.GetPushCount(), 3 * returned);
        }
        // Each key seen is new and expected, so equal counts mean that none was left out.
        EXPECT_EQ(seen.size(), expected.size()) << "round " << round;
    }
}

TEST(CombinationGenerator, SetsAreCutToTheirBestSixtyFour)
{
    std::vector<double> many;
    // The values ascend, so a cut made before sorting would keep 0 to 63. The right cut keeps 36
    // to 99.
    for (int i = 0; i < 100; ++i) {
        many.push_back(i);
    }
    CCombinationGenerator generator = GeneratorOfValues({many, {1, 0}});
    std::vector<CCombinationElement> combination;
    int count = 0;
    double lowest = 1e9;
    while (generator.GetNext(combination)) {
        ++count;
        lowest = std::min(lowest, combination[0].Value);
    }
    EXPECT_EQ(count, 64 * 2);
    EXPECT_EQ(lowest, 36);
    EXPECT_EQ(generator.GetSet(0).size(), 64u);
    EXPECT_EQ(generator.GetSet(0).front().Value, 99);
}

TEST(CombinationGenerator, MisuseIsTheInternalError)
{
    std::vector<CCombinationElement> combination;
    // One empty set leaves no combination to form. That is an error, not the false that marks the
    // end of a sequence; having no sets at all is treated alike.
    CCombinationGenerator empty = GeneratorOfValues({{1, 2}, {}});
    EXPECT_TRUE(RaisesInternalError([&] { empty.GetNext(combination); }));
    CCombinationGenerator none;
    EXPECT_TRUE(RaisesInternalError([&] { none.GetNext(combination); }));
    CCombinationGenerator started = GeneratorOfValues({{1}});
    ASSERT_TRUE(started.GetNext(combination));
    // The sets are fixed once the first combination has been taken.
    EXPECT_TRUE(RaisesInternalError([&] { started.AddSet({{0, 1.0}}); }));
    EXPECT_TRUE(RaisesInternalError([&] { started.GetSet(1); }));
}

} // namespace
