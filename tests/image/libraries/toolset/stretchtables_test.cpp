// The weight, index and spreading tables of the resampling fetchers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "internalerror.h"
#include "toolset/stretchtables.h"

namespace {

using Image::CStretchWeights;
using Image::CStretchWeightTable;

struct CEntry {
    int32_t first;
    int32_t last;
    std::vector<float> weights;
    friend bool operator==(const CEntry&, const CEntry&) = default;
};

void PrintTo(const CEntry& entry, std::ostream* out)
{
    *out << "(" << entry.first << ", " << entry.last << ", [";
    for (const float w : entry.weights) {
        *out << " " << w;
    }
    *out << " ])";
}

std::vector<CEntry> Entries(int32_t n, int32_t m)
{
    CStretchWeightTable table;
    Image::BuildStretchWeights(n, m, table);
    std::vector<CEntry> entries;
    for (int32_t i = 0; i < table.GetSize(); ++i) {
        const CStretchWeights w = table[i];
        entries.push_back({w.First, w.Last, std::vector<float>(w.Weights, w.Weights + w.GetCount())});
    }
    return entries;
}

using TestSupport::RaisesInternalError;

TEST(StretchWeights, TheExamplesOfEachKind)
{
    const float third = 1.0f / 1.5f;
    const struct {
        int32_t n;
        int32_t m;
        std::vector<CEntry> expected;
    } rows[] = {
        // Enlargement: centres at -0.25, 0.25, 0.75 and 1.25.
        {2, 4, {{0, 0, {1}}, {0, 1, {0.75f, 0.25f}}, {0, 1, {0.25f, 0.75f}}, {1, 1, {1}}}},
        // Reduction by 1.5: the middle pixel is shared, the weights normalised by the float 1 / 1.5.
        {3, 2, {{0, 1, {1 * third, 0.5f * third}}, {1, 2, {0.5f * third, 1 * third}}}},
        // The same length copies: (i, i + 1, [1, 0]) inside.
        {3, 3, {{0, 0, {1}}, {1, 2, {1, 0}}, {2, 2, {1}}}},
        // One source pixel repeats; one target pixel averages with 1 / n.
        {1, 3, {{0, 0, {1}}, {0, 0, {1}}, {0, 0, {1}}}},
        {4, 1, {{0, 3, {0.25f, 0.25f, 0.25f, 0.25f}}}},
        {7, 1, {{0, 6, std::vector<float>(7, 1.0f / 7.0f)}}},
        // Halving: whole pixels, no ends to drop.
        {4, 2, {{0, 1, {0.5f, 0.5f}}, {2, 3, {0.5f, 0.5f}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.n) + " -> " + std::to_string(row.m));
        EXPECT_EQ(Entries(row.n, row.m), row.expected);
    }
}

// What every table keeps, for every pair of lengths up to 70 and some long ones: entries inside the
// source, in order, weights at least 0 adding up to 1, and reductions covering exactly the pixels
// their target pixel touches (ends of less than 2^-23 dropped). Both ways of dropping an end occur.
TEST(StretchWeights, TablesCoverTheSourceInOrderAndAddUpToOne)
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t n = 1; n <= 70; ++n) {
        for (int32_t m = 1; m <= 70; ++m) {
            pairs.push_back({n, m});
        }
    }
    for (const auto& pair : std::vector<std::pair<int32_t, int32_t>>{
             {2480, 918}, {2480, 3968}, {3508, 1298}, {32512, 1}, {1, 32512}, {32512, 32511}, {32511, 32512}}) {
        pairs.push_back(pair);
    }
    int firstDropped = 0;
    int lastDropped = 0;
    for (const auto& [n, m] : pairs) {
        SCOPED_TRACE(std::to_string(n) + " -> " + std::to_string(m));
        CStretchWeightTable table;
        Image::BuildStretchWeights(n, m, table);
        ASSERT_EQ(table.GetSize(), m);
        int32_t maxTaps = 0;
        for (int32_t i = 0; i < m; ++i) {
            const CStretchWeights w = table[i];
            ASSERT_LE(0, w.First);
            ASSERT_LE(w.First, w.Last);
            ASSERT_LT(w.Last, n);
            maxTaps = std::max(maxTaps, w.GetCount());
            if (i > 0) {
                ASSERT_LE(table[i - 1].First, w.First);
                ASSERT_LE(table[i - 1].Last, w.Last);
            }
            double sum = 0;
            for (int32_t k = 0; k < w.GetCount(); ++k) {
                ASSERT_GE(w.Weights[k], 0.0f);
                sum += w.Weights[k];
            }
            ASSERT_NEAR(sum, 1.0, 2e-5);
            if (m < n) {
                const double r = static_cast<double>(n) / m;
                const int32_t first = static_cast<int32_t>(std::floor(i * r));
                const int32_t last = std::min(n, static_cast<int32_t>(std::ceil(i * r + r))) - 1;
                ASSERT_TRUE(w.First == first || w.First == first + 1);
                ASSERT_TRUE(w.Last == last || w.Last == last - 1);
                firstDropped += w.First == first + 1;
                lastDropped += w.Last == last - 1;
            }
        }
        EXPECT_EQ(table.GetMaxTaps(), maxTaps);
    }
    EXPECT_GT(firstDropped, 0);
    EXPECT_GT(lastDropped, 0);
}

TEST(StretchWeights, LengthsOutsideOneToTheLimitAreRefused)
{
    CStretchWeightTable table;
    for (const auto& [n, m] : std::vector<std::pair<int32_t, int32_t>>{
             {0, 5}, {5, 0}, {-1, 5}, {Image::MaxImageSide + 1, 5}, {5, Image::MaxImageSide + 1}}) {
        EXPECT_TRUE(RaisesInternalError([&] { Image::BuildStretchWeights(n, m, table); })) << n << " -> " << m;
    }
}

TEST(NeighbourIndexes, FixedPointPositionsFromTheFirstToTheLastPixel)
{
    const struct {
        int32_t n;
        int32_t m;
        std::vector<int32_t> expected;
    } rows[] = {
        // step = (3 x 32768 - 32768) / 4 = 16384.
        {3, 5, {0, 1, 1, 2, 2}},
        // One target pixel: the middle one, (n - 1) / 2.
        {1, 1, {0}},
        {2, 1, {0}},
        {5, 1, {2}},
        {6, 1, {2}},
        {4, 4, {0, 1, 2, 3}},
        {1, 3, {0, 0, 0}},
        {10, 3, {0, 5, 9}},
        {5, 2, {0, 4}},
    };
    for (const auto& row : rows) {
        Vtrl::CMallocArray<int32_t> indexes;
        Image::BuildNeighbourIndexes(row.n, row.m, indexes);
        EXPECT_EQ(std::vector<int32_t>(indexes.begin(), indexes.end()), row.expected) << row.n << " -> " << row.m;
    }
    for (int32_t n = 1; n <= 60; ++n) {
        for (int32_t m = 2; m <= 60; ++m) {
            Vtrl::CMallocArray<int32_t> indexes;
            Image::BuildNeighbourIndexes(n, m, indexes);
            const int64_t step = (int64_t{32768} * n - 32768) / (m - 1);
            for (int32_t i = 0; i < m; ++i) {
                ASSERT_EQ(indexes[i], (i * step + 16384) >> 15);
            }
            ASSERT_EQ(indexes[0], 0);
            ASSERT_GE(indexes[m - 1], n - 2);
        }
    }
    Vtrl::CMallocArray<int32_t> indexes;
    EXPECT_TRUE(RaisesInternalError([&] { Image::BuildNeighbourIndexes(0, 3, indexes); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::BuildNeighbourIndexes(3, 0, indexes); }));
}

// The spreading as the fetchers describe it: an error term that carries into the next part.
std::vector<int32_t> SpreadByCarry(int32_t n, int32_t m, int32_t start)
{
    const int32_t q = m < n ? n / m : 0;
    const int32_t r = m < n ? n % m : n;
    std::vector<int32_t> p{0};
    int64_t error = start;
    for (int32_t i = 1; i <= m; ++i) {
        error += r;
        const bool carry = error >= m;
        p.push_back(p.back() + q + (carry ? 1 : 0));
        if (carry) {
            error -= m;
        }
    }
    return p;
}

TEST(SpreadEvenly, EqualsTheCarriedErrorAndSpreadsTheLongerParts)
{
    const struct {
        int32_t n;
        int32_t m;
        int32_t start;
        std::vector<int32_t> expected;
    } rows[] = {
        // Ten columns into three boxes from half a box: the longer box in the middle.
        {10, 3, 1, {0, 3, 7, 10}},
        // Target columns of the source boundaries of width 2 -> 5 and 10 -> 3 (nearest).
        {5, 2, 1, {0, 3, 5}},
        {3, 10, 5, {0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3}},
        // Source lines of 7 target lines from 3 (truncated).
        {3, 7, 0, {0, 0, 0, 1, 1, 2, 2, 3}},
        {4, 2, 1, {0, 2, 4}},
        {0, 3, 1, {0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        Vtrl::CMallocArray<int32_t> boundaries;
        Image::SpreadEvenly(row.n, row.m, row.start, boundaries);
        EXPECT_EQ(std::vector<int32_t>(boundaries.begin(), boundaries.end()), row.expected)
            << row.n << " over " << row.m << " from " << row.start;
    }
    for (int32_t n = 0; n <= 40; ++n) {
        for (int32_t m = 1; m <= 40; ++m) {
            for (const int32_t start : {0, m / 2, m - 1}) {
                Vtrl::CMallocArray<int32_t> boundaries;
                Image::SpreadEvenly(n, m, start, boundaries);
                ASSERT_EQ(std::vector<int32_t>(boundaries.begin(), boundaries.end()), SpreadByCarry(n, m, start))
                    << n << " over " << m << " from " << start;
            }
        }
    }
    // Products in 64 bits.
    Vtrl::CMallocArray<int32_t> boundaries;
    Image::SpreadEvenly(32512, 32512, 16256, boundaries);
    EXPECT_EQ(boundaries[32511], 32511);
    EXPECT_EQ(boundaries[32512], 32512);
    EXPECT_TRUE(RaisesInternalError([&] { Image::SpreadEvenly(5, 0, 0, boundaries); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::SpreadEvenly(5, 3, 3, boundaries); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::SpreadEvenly(-1, 3, 0, boundaries); }));
}

} // namespace
