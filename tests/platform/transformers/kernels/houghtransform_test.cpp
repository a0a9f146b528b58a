// The dyadic lines and the fast Hough transform of a band of shifts against the direct sums
// along them.
#include "kernels/houghtransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Vtrl/errors.h"

namespace {

using Transformers::CFastHoughTransform;
using Transformers::DyadicLineOffset;

// Checks each line at both ends, at every step and in its mirror image, for all shifts of each
// power of two up to 1024.
TEST(HoughTransform, DyadicLinesRunFromXToXPlusTAndStayCloseToTheStraightLine)
{
    for (int n = 1; n <= 1024; n *= 2) {
        // The allowed distance grows with the number of halvings: 0 for n 1, 0.5 for n 8, about
        // 1.67 for n 1024. The tiny addend absorbs floating-point rounding.
        const double bound = std::log2(n) / 6 + 1e-9;
        double worst = 0;
        for (int t = -(n - 1); t <= n - 1; ++t) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", t " << t);
            ASSERT_EQ(DyadicLineOffset(n, t, 0), 0);
            ASSERT_EQ(DyadicLineOffset(n, t, n - 1), t);
            for (int r = 0; r < n; ++r) {
                const int p = DyadicLineOffset(n, t, r);
                ASSERT_EQ(DyadicLineOffset(n, -t, r), -p) << "the mirror image";
                if (r > 0) {
                    // A digital line: one step at most, always the same way.
                    const int step = p - DyadicLineOffset(n, t, r - 1);
                    ASSERT_TRUE(t >= 0 ? step == 0 || step == 1 : step == 0 || step == -1) << r;
                }
                // With n 1 the only row is 0 and the divisor would be 0, so the straight line is
                // taken as 0 there.
                const double straight = n == 1 ? 0 : double(r) * t / (n - 1);
                worst = std::max(worst, std::abs(p - straight));
            }
        }
        EXPECT_LE(worst, bound) << "n " << n;
    }
    // Shifts reach only from -(n - 1) to n - 1, so 8 is one too many for 8 rows; the next call
    // fails because 6 is not a power of two.
    EXPECT_THROW(DyadicLineOffset(8, 8, 0), Vtrl::CInternalError);
    EXPECT_THROW(DyadicLineOffset(6, 1, 0), Vtrl::CInternalError);
}

TEST(HoughTransform, BandsOfShiftsMatchTheDirectSums)
{
    std::mt19937 random(301);
    for (const int n : {1, 2, 8, 32, 128}) {
        // Widths below n make most steep lines leave the image, while 3 * n leaves room for lines
        // that stay inside from end to end.
        for (const int width : {1, 3, n + 5, 3 * n}) {
            std::vector<uint8_t> image(size_t(n) * size_t(width));
            for (uint8_t& b : image) {
                b = static_cast<uint8_t>(random() % 256);
            }
            CFastHoughTransform transform(width, n);
            // Bands: all shifts, one shift, and random bands, on one object (it keeps buffers).
            std::vector<std::pair<int, int>> bands = {{-(n - 1), 2 * n - 1}, {0, 1}, {n - 1, 1}};
            for (int k = 0; k < 4; ++k) {
                const int first = -(n - 1) + static_cast<int>(random() % static_cast<uint32_t>(2 * n - 1));
                // Keeps the last shift, first + count - 1, within n - 1. For n 8 and first 5 the
                // count is 1 to 3, so the band ends at 7 at the latest.
                const int count = 1 + static_cast<int>(random() % static_cast<uint32_t>(n - first));
                bands.push_back({first, count});
            }
            for (const auto& [first, count] : bands) {
                SCOPED_TRACE(testing::Message()
                             << "n " << n << ", width " << width << ", shifts " << first << " + " << count);
                // The filler is far above any real sum (at most 128 * 255 = 32640), so an entry
                // that Compute skips, or adds to without setting it first, fails the comparison.
                std::vector<uint32_t> sums(size_t(count) * size_t(width), 0xDEADBEEF);
                std::vector<uint32_t*> rows(static_cast<size_t>(count));
                for (int k = 0; k < count; ++k) {
                    rows[size_t(k)] = sums.data() + size_t(k) * size_t(width);
                }
                int asked = 0;
                transform.Compute(
                    first, count,
                    [&](int r) {
                        EXPECT_EQ(r, asked++) << "rows asked in order, once";
                        return image.data() + size_t(r) * size_t(width);
                    },
                    rows.data());
                EXPECT_EQ(asked, n);
                for (int k = 0; k < count; ++k) {
                    for (int x = 0; x < width; ++x) {
                        uint32_t expected = 0;
                        for (int r = 0; r < n; ++r) {
                            const int u = x + DyadicLineOffset(n, first + k, r);
                            // Pixels off either side of the row count as zero: the line is cut at
                            // the border, not clamped to it or wrapped round.
                            if (u >= 0 && u < width) {
                                expected += image[size_t(r) * size_t(width) + size_t(u)];
                            }
                        }
                        ASSERT_EQ(rows[size_t(k)][x], expected) << "shift " << first + k << ", x " << x;
                    }
                }
            }
        }
    }
    CFastHoughTransform transform(10, 16);
    std::vector<uint32_t> row(10);
    // Compute takes a table of row pointers, so for a band of one shift the address of this single
    // pointer serves as the table.
    uint32_t* out = row.data();
    std::vector<uint8_t> line(10);
    EXPECT_THROW(transform.Compute(
                     16, 1, [&](int) { return line.data(); }, &out),
                 Vtrl::CInternalError);
    EXPECT_THROW(CFastHoughTransform(10, 12), Vtrl::CInternalError);
}

} // namespace
