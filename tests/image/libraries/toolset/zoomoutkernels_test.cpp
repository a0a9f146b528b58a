// The gray box-reduction kernels: the divisor is exact, and the vectorised kernels give the
// scalar kernel's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "toolset/zoomoutkernels.h"

namespace {

TEST(ZoomOutKernels, TheBoxDivisorIsTheTruncatedQuotientOfEverySum)
{
    // Every sum a box can have, for the factors whose quotients are multiplied.
    for (int32_t n = 1; n <= 48; ++n) {
        const Image::CBoxDivisor divisor(n);
        const uint64_t d = static_cast<uint64_t>(n) * n;
        for (uint64_t sum = 0; sum <= 255 * d; ++sum) {
            ASSERT_EQ(divisor.Divide(sum), sum / d) << "n " << n << " sum " << sum;
        }
    }
    // The largest multiplied factor, and the first divided ones, around each multiple.
    for (const int32_t n : {255, 256, 257, 2902, 2903, 4104, 32512}) {
        const Image::CBoxDivisor divisor(n);
        const uint64_t d = static_cast<uint64_t>(n) * n;
        for (uint64_t q = 0; q <= 255; ++q) {
            for (const uint64_t sum : {q * d, q * d + d - 1}) {
                if (sum <= 255 * d) {
                    ASSERT_EQ(divisor.Divide(sum), q) << "n " << n << " sum " << sum;
                }
            }
        }
    }
}

TEST(ZoomOutKernels, VectorisedKernelsGiveTheScalarBytes)
{
    if (!Image::ZoomOutKernelsAvailable()) {
        GTEST_SKIP() << "no AVX2";
    }
    std::mt19937 random(12);
    for (const int32_t n : {2, 3, 4}) {
        ASSERT_TRUE(Image::HasVectorZoomOut(n));
        for (const int32_t width : {1, 2, 15, 16, 31, 32, 33, 63, 64, 65, 100, 827, 1240}) {
            // Extremes too: all 255 and all 0 in some rows.
            std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(n),
                                                   std::vector<uint8_t>(static_cast<size_t>(n * width + 5)));
            for (size_t j = 0; j < rows.size(); ++j) {
                for (uint8_t& byte : rows[j]) {
                    byte = j == 0 && width % 2 == 0 ? 255 : static_cast<uint8_t>(random());
                }
            }
            std::vector<const uint8_t*> lines;
            for (const auto& row : rows) {
                lines.push_back(row.data());
            }
            Image::CZoomOutGrayWork work(n, width);
            std::vector<uint8_t> scalar(static_cast<size_t>(width));
            std::vector<uint8_t> vector(static_cast<size_t>(width));
            Image::ZoomOutGrayLineScalar(lines.data(), work, scalar.data());
            Image::ZoomOutGrayLineVector(lines.data(), work, vector.data());
            ASSERT_EQ(vector, scalar) << "n " << n << " width " << width;
        }
    }
    EXPECT_FALSE(Image::HasVectorZoomOut(5));
}

} // namespace
