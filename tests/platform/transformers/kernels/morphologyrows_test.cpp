// The running minimum and maximum along rows and across rows against brute-force windows.
#include "kernels/morphologyrows.h"

#include "kernels/morphologykernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Transformers::TExtreme;

// The window is cut at the ends of the values rather than padded. With 7 values, centre 1 and
// radius 3 it covers indices 0 to 4. The values must not be empty and the centre must lie among
// them, or the range would be invalid.
uint8_t Brute(const std::vector<uint8_t>& values, int centre, int radius, TExtreme extreme)
{
    const int lo = std::max(0, centre - radius);
    const int hi = std::min(int(values.size()) - 1, centre + radius);
    const auto first = values.begin() + lo;
    // One past the last index, as the standard algorithms take a half-open range; at least the
    // centre itself is in it, so dereferencing their result is valid.
    const auto last = values.begin() + hi + 1;
    return extreme == TExtreme::Min ? *std::min_element(first, last) : *std::max_element(first, last);
}

TEST(MorphologyRows, AlongARowEveryWindowIsItsBruteForceExtreme)
{
    std::mt19937 random(311);
    // One scratch vector serves every call, so the size and bytes left by an earlier width or
    // radius must not influence a later result.
    std::vector<uint8_t> scratch;
    for (const int width : {1, 2, 3, 7, 64, 1001}) {
        // Radius 0 must return the row unchanged. Radius 700 exceeds all the widths but 1001, so
        // there every window is the entire row, while at width 1001 pixel 0 still sees only 0 to
        // 700.
        for (const int radius : {0, 1, 2, 3, 10, 32, 33, 40, 700}) {
            std::vector<uint8_t> row(static_cast<size_t>(width));
            for (uint8_t& b : row) {
                b = static_cast<uint8_t>(random() % 256);
            }
            for (const TExtreme extreme : {TExtreme::Min, TExtreme::Max}) {
                // Refilled for each extreme, so the maximum pass cannot be satisfied by bytes the
                // minimum pass left behind.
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
            // Each row is a separate allocation, so the kernel has to go through the pointer table
            // and cannot count on a fixed distance between rows.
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
                // Unlike the pass along a row, this one has no border to cut: the caller supplies
                // radius rows above the first result row and radius rows below the last.
                Transformers::ExtremeAcrossRows(extreme, in.data(), count, radius, width, out.data(), scratch);
                for (int t = 0; t < count; ++t) {
                    for (int x = 0; x < width; ++x) {
                        std::vector<uint8_t> column;
                        // Result row t is centred on input row t + radius. For count 5 and radius
                        // 4 there are 13 input rows, and result row 4 takes rows 4 to 12, the last
                        // ones present.
                        for (int i = t; i <= t + 2 * radius; ++i) {
                            column.push_back(rows[size_t(i)][size_t(x)]);
                        }
                        // The column holds exactly 2 * radius + 1 values, so centring at radius
                        // makes Brute cover all of it with nothing cut off.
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
    // The pairs cover 10 - 20, which must give 0 and not wrap to 246, the full range 255 - 0, an
    // ordinary difference, and equal values both at zero and above it.
    const std::vector<uint8_t> a = {0, 10, 200, 255, 5};
    const std::vector<uint8_t> b = {0, 20, 100, 0, 5};
    std::vector<uint8_t> out(5);
    Transformers::SubtractRows(a.data(), b.data(), 5, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 100, 255, 0}));
}

// The AVX2 window kernels against the scalar ones, byte for byte, over the widths of their 64- and
// 32-byte blocks and tails; and the dispatched passes at every width 1..67 and every direct radius.
TEST(MorphologyRows, TheVectorKernelsGiveTheScalarBytes)
{
    // The AVX2 kernels are called directly below, and on a processor without these instructions
    // they would stop the program, so the check has to come first.
    if (!Transformers::Kernels::MorphologyAvx2Available()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    namespace K = Transformers::Kernels;
    std::mt19937 random(313);
    // Width 0 is included: no result byte is due then, and only the guard byte remains to be
    // compared.
    for (int width = 0; width <= 200; ++width) {
        for (const int span : {1, 2, 3, 7, 17}) {
            // The row is span bytes longer than the result, so that windows starting near the last
            // result byte still have input to read.
            std::vector<uint8_t> row(static_cast<size_t>(width + span));
            for (uint8_t& b : row) {
                b = static_cast<uint8_t>(random() % 256);
            }
            std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(span), std::vector<uint8_t>(row.size()));
            std::vector<const uint8_t*> in;
            for (auto& r : rows) {
                for (uint8_t& b : r) {
                    b = static_cast<uint8_t>(random() % 256);
                }
                in.push_back(r.data());
            }
            for (const TExtreme extreme : {TExtreme::Min, TExtreme::Max}) {
                // One byte more than the width serves as a guard, and the copy below gives both
                // buffers the same start.
                std::vector<uint8_t> scalar(static_cast<size_t>(width) + 1, 0xCD);
                std::vector<uint8_t> vector = scalar;
                K::WindowExtremeScalar(extreme, row.data(), width, span, scalar.data());
                K::WindowExtremeAvx2(extreme, row.data(), width, span, vector.data());
                ASSERT_EQ(scalar, vector) << "window, width " << width << ", span " << span;
                // These calls reuse the buffers of the window kernels. Note the argument order:
                // the window kernels take width then span, the row kernels span then width.
                K::RowsExtremeScalar(extreme, in.data(), span, width, scalar.data());
                K::RowsExtremeAvx2(extreme, in.data(), span, width, vector.data());
                ASSERT_EQ(scalar, vector) << "rows, width " << width << ", span " << span;
                // Comparing the two buffers would not notice both kernels overwriting the guard
                // with the same value, so it is checked against its filler as well.
                EXPECT_EQ(vector.back(), 0xCD);
            }
        }
    }
}

TEST(MorphologyRows, EveryWidthAndDirectRadiusGivesTheBruteForceExtremes)
{
    std::mt19937 random(314);
    std::vector<uint8_t> scratch;
    for (int width = 1; width <= 67; ++width) {
        // Goes one past MaxDirectRadius, so both sides of that limit are compared with the same
        // reference.
        for (int radius = 0; radius <= Transformers::Kernels::MaxDirectRadius + 1; ++radius) {
            const int count = 3;
            // Three result rows need 3 + 2 * radius input rows: 3 at radius 0, 5 at radius 1.
            const int n = count + 2 * radius;
            std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(n), std::vector<uint8_t>(size_t(width)));
            std::vector<const uint8_t*> in;
            for (auto& row : rows) {
                for (uint8_t& b : row) {
                    b = static_cast<uint8_t>(random() % 256);
                }
                in.push_back(row.data());
            }
            for (const TExtreme extreme : {TExtreme::Min, TExtreme::Max}) {
                std::vector<uint8_t> along(size_t(width), 0xCD);
                // The first of the stacked rows doubles as the input of the pass along a row,
                // where windows are cut at the row's ends.
                Transformers::ExtremeAlongRow(extreme, rows[0].data(), width, radius, along.data(), scratch);
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(along[size_t(x)], Brute(rows[0], x, radius, extreme))
                        << "along, width " << width << ", radius " << radius << ", x " << x;
                }
                std::vector<std::vector<uint8_t>> outs(size_t(count), std::vector<uint8_t>(size_t(width), 0xCD));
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
                        // The full column is the window, as each result row has all of its 2 *
                        // radius + 1 input rows.
                        ASSERT_EQ(outs[size_t(t)][size_t(x)], Brute(column, radius, radius, extreme))
                            << "across, width " << width << ", radius " << radius << ", row " << t << ", x " << x;
                    }
                }
            }
        }
    }
}

} // namespace
