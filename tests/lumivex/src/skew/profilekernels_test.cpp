// The vectorised profile kernels against the scalar ones, float for float, and the batched
// autocorrelation against its single-lag definition.
#include "skew/profilekernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "skew/intensityprofile.h"

namespace {

using Image::CProfileKernels;

// The generator comes by reference, so two calls in a row give different vectors, yet a fixed seed
// repeats them on every run. With a deviation of 40 around 3 the values take both signs, and n of
// 0 gives an empty vector.
std::vector<float> RandomFloats(std::mt19937& random, int32_t n)
{
    std::normal_distribution<float> value(3.0f, 40.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) {
        x = value(random);
    }
    return v;
}

// Compares the bytes and not the values: memcmp tells 0.0 from -0.0, which == would not. The check
// for empty vectors comes first because data() of an empty vector may be null, which memcmp must
// not be given.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The sizes sit on and around multiples of 8 and 16, so that whole blocks and leftover elements
// both occur. 157 is the first size for which all 40 lags fit, since the last is 4 * 39 = 156; 161
// does the same for 41 lags.
const int32_t KernelSizes[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 157, 158, 159, 160, 161, 163, 640, 1001};

TEST(ProfileKernels, ScalarAutocorrelationIsTheDefinition)
{
    std::mt19937 random(1);
    for (const int32_t n : KernelSizes) {
        const std::vector<float> v = RandomFloats(random, n);
        std::vector<float> out(40), work(size_t(n) + 8);
        CProfileKernels::Scalar().autocorrelations(v.data(), n, 40, out.data(), work.data());
        for (int32_t i = 0; i < 40; ++i) {
            // Entry i holds lag 4 * i, and a lag that reaches past the data must read exactly 0.
            // For n = 9, entries 0 to 2 hold lags 0, 4 and 8, and entry 3, lag 12, is 0.
            EXPECT_EQ(out[size_t(i)], 4 * i < n ? Image::AutocorrelationAtLag(v.data(), n, 4 * i) : 0.0f);
        }
    }
}

TEST(ProfileKernels, VectorKernelsGiveTheScalarFloats)
{
    if (!CProfileKernels::VectorAvailable()) {
        GTEST_SKIP() << "no vectorised kernels on this processor";
    }
    const CProfileKernels& scalar = CProfileKernels::Scalar();
    const CProfileKernels& vector = CProfileKernels::Vector();
    std::mt19937 random(2);
    for (const int32_t n : KernelSizes) {
        const std::vector<float> a = RandomFloats(random, n), b = RandomFloats(random, n);
        for (const int32_t lags : {0, 3, 8, 16, 40, 41}) {
            std::vector<float> s(static_cast<size_t>(lags)), v(static_cast<size_t>(lags)), work(size_t(n) + 8);
            scalar.autocorrelations(a.data(), n, lags, s.data(), work.data());
            vector.autocorrelations(a.data(), n, lags, v.data(), work.data());
            EXPECT_TRUE(SameBits(s, v)) << n << " values, " << lags << " lags";
        }
        // Both copies run through the same chain, so scaling starts from the sums that adding left
        // behind. A difference in an early step can therefore show up again in the later checks.
        std::vector<float> s = a, v = a;
        scalar.addFloats(s.data(), b.data(), n);
        vector.addFloats(v.data(), b.data(), n);
        EXPECT_TRUE(SameBits(s, v)) << n;
        scalar.scaleFloats(s.data(), n, 1.0f / 165);
        vector.scaleFloats(v.data(), n, 1.0f / 165);
        EXPECT_TRUE(SameBits(s, v)) << n;
        scalar.blendFloats(s.data(), a.data(), 0.37f, b.data(), 0.63f, n);
        vector.blendFloats(v.data(), a.data(), 0.37f, b.data(), 0.63f, n);
        EXPECT_TRUE(SameBits(s, v)) << n;

        std::vector<uint8_t> row(static_cast<size_t>(n));
        for (uint8_t& x : row) {
            x = uint8_t(random());
        }
        // Starting at 1000 shows that the row is added and not stored over the sums; the largest
        // result, 1255, fits in 16 bits. Passing data() + 3 gives the kernels a start 6 bytes into
        // the buffer, and comparing the whole vectors also covers the three elements before it.
        std::vector<uint16_t> sumsScalar(size_t(n) + 3, 1000), sumsVector(size_t(n) + 3, 1000);
        scalar.addRowToSums(sumsScalar.data() + 3, row.data(), n);
        vector.addRowToSums(sumsVector.data() + 3, row.data(), n);
        EXPECT_EQ(sumsScalar, sumsVector);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(sumsScalar[size_t(i) + 3], 1000 + row[size_t(i)]);
        }
    }
}

} // namespace
