// The running minimum and maximum along rows and across rows against brute-force windows.
#include "kernels/morphologyrows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Transformers::TExtreme;

uint8_t Brute(const std::vector<uint8_t>& values, int centre, int radius, TExtreme extreme)
{
    const int lo = std::max(0, centre - radius);
    const int hi = std::min(int(values.size()) - 1, centre + radius);
    const auto first = values.begin() + lo;
    const auto last = values.begin() + hi + 1;
    return extreme == TExtreme::Min ? *std::min_element(first, last) : *std::max_element(first, last);
}

TEST(MorphologyRows, AlongARowEveryWindowIsItsBruteForceExtreme)
{
    std::mt19937 random(311);
    std::vector<uint8_t> scratch;
    for (const int width : {1, 2, 3, 7, 64, 1001}) {
        for (const int radius : {0, 1, 2, 3, 10, 32, 33, 40, 700}) {
            std::vector<uint8_t> row(static_cast<size_t>(width));
            for (uint8_t& b : row) {
                b = static_cast<uint8_t>(random() % 256);
            }
            for (const TExtreme extreme : {TExtreme::Min, TExtreme::Max}) {
                std::vector<uint8_t> out(row.size(), 0xCD);
                Transformers::ExtremeAlongRow(extreme, row.data(), width, radius, out.data(), scratch);
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(out[size_t(x)], Brute(row, x, radius, extreme))
                        << "width " << width << ", radius " << radius << ", x " << x;
                }
            }
        }
    }
}

TEST(MorphologyRows, AcrossRowsEveryWindowIsItsBruteForceExtreme)
{
    std::mt19937 random(312);
    std::vector<uint8_t> scratch;
    const int width = 33;
    for (const int count : {1, 2, 5, 40}) {
        for (const int radius : {0, 1, 4, 19}) {
            // The window rows: count + 2 radius of them, as a fetcher hands them over.
            const int n = count + 2 * radius;
            std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(n), std::vector<uint8_t>(width));
            std::vector<const uint8_t*> in;
            for (auto& row : rows) {
                for (uint8_t& b : row) {
                    b = static_cast<uint8_t>(random() % 256);
                }
                in.push_back(row.data());
            }
            for (const TExtreme extreme : {TExtreme::Min, TExtreme::Max}) {
                std::vector<std::vector<uint8_t>> outs(static_cast<size_t>(count), std::vector<uint8_t>(width, 0xCD));
                std::vector<uint8_t*> out;
                for (auto& row : outs) {
                    out.push_back(row.data());
                }
                Transformers::ExtremeAcrossRows(extreme, in.data(), count, radius, width, out.data(), scratch);
                for (int t = 0; t < count; ++t) {
                    for (int x = 0; x < width; ++x) {
                        std::vector<uint8_t> column;
                        for (int i = t; i <= t + 2 * radius; ++i) {
                            column.push_back(rows[size_t(i)][size_t(x)]);
                        }
                        ASSERT_EQ(outs[size_t(t)][size_t(x)], Brute(column, radius, radius, extreme))
                            << "count " << count << ", radius " << radius << ", row " << t << ", x " << x;
                    }
                }
            }
        }
    }
}

TEST(MorphologyRows, SubtractionStopsAtZero)
{
    const std::vector<uint8_t> a = {0, 10, 200, 255, 5};
    const std::vector<uint8_t> b = {0, 20, 100, 0, 5};
    std::vector<uint8_t> out(5);
    Transformers::SubtractRows(a.data(), b.data(), 5, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 100, 255, 0}));
}

} // namespace
