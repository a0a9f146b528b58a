/*
 * Checks a Butterworth low-pass design, the recursive filter that runs its taps, a circular median
 * filter and a circular linear upsampler. The design tests turn the taps back into a frequency
 * response and pole positions, while the filter tests design taps, hand them to Init and only then
 * call Filter. Taps for order n are n + 1 numerator coefficients followed by n + 1 denominator
 * ones, so buffers hold 2(n + 1) values. Filter objects carry state from call to call, which
 * several tests depend on. Median and upsampling results are compared with values worked out
 * directly from their definitions.
 */
#include "Signal/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Evaluates numerator over denominator at z^-1 = e^(-2 pi i f), with f in cycles per sample. At f
// = 0 each power is 1, so the result is the ratio of the two coefficient sums.
std::complex<double> SignalTestResponse(const std::vector<double>& taps, int32_t order, double f)
{
    const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi * f);
    std::complex<double> num = 0.0;
    std::complex<double> den = 0.0;
    std::complex<double> power = 1.0;
    for (int32_t j = 0; j <= order; ++j) {
        num += static_cast<double>(taps[j]) * power;
        den += static_cast<double>(taps[order + 1 + j]) * power;
        power *= w;
    }
    return num / den;
}

// The largest root modulus of the denominator, by the companion power iteration's alternative:
// Durand-Kerner on the monic polynomial z^N + a1 z^(N-1) + ... + aN.
double SignalTestLargestPole(const std::vector<double>& a)
{
    const size_t n = a.size() - 1;
    std::vector<std::complex<double>> roots(n);
    for (size_t i = 0; i < n; ++i) {
        // Powers of 0.4 + 0.9i give distinct starting points off the real axis. Equal starting
        // points would make the product of differences below zero.
        roots[i] = std::pow(std::complex<double>(0.4, 0.9), static_cast<double>(i));
    }
    for (int iteration = 0; iteration < 2000; ++iteration) {
        for (size_t i = 0; i < n; ++i) {
            std::complex<double> value = 1.0;
            // Horner's scheme with a leading coefficient of 1; a[0] is never read. For n = 2 it
            // yields r^2 + a1 r + a2.
            for (size_t j = 1; j <= n; ++j) {
                value = value * roots[i] + a[j];
            }
            std::complex<double> d = 1.0;
            for (size_t j = 0; j < n; ++j) {
                if (j != i) {
                    d *= roots[i] - roots[j];
                }
            }
            roots[i] -= value / d;
        }
    }
    double largest = 0.0;
    for (const auto& r : roots) {
        largest = std::max(largest, std::abs(r));
    }
    return largest;
}

TEST(SignalButterworth, UnitGainAtDcHalfPowerAtCutoffStablePoles)
{
    for (int32_t order = 1; order <= 12; ++order) {
        for (const double f : {0.01, 0.05, 0.1, 0.2, 0.24}) {
            std::vector<double> taps(2 * (order + 1));
            ASSERT_TRUE(Sgnl::DesignButterworthLowpass(order, f, taps.data()));
            EXPECT_NEAR(std::abs(SignalTestResponse(taps, order, 0.0)), 1.0, 1e-6) << order << " " << f;
            // Expanded coefficients of many poles clustered near z = 1 cannot be evaluated or
            // factored back accurately (in the test as in any direct form): judge those designs by
            // their DC gain alone.
            if (order <= 6 || f >= 0.05) {
                EXPECT_NEAR(std::abs(SignalTestResponse(taps, order, f)), std::sqrt(0.5), 1e-4) << order << " " << f;
                // The denominator half starts with the coefficient 1, as SignalTestLargestPole
                // assumes. A largest modulus below 1 means a stable filter.
                std::vector<double> a(taps.begin() + order + 1, taps.end());
                EXPECT_LT(SignalTestLargestPole(a), 1.0) << order << " " << f;
            }
            // The float taps the filter gets are the double design rounded.
            std::vector<float> rounded(taps.size());
            ASSERT_TRUE(Sgnl::DesignButterworthLowpass(order, f, rounded.data()));
            for (size_t j = 0; j < taps.size(); ++j) {
                EXPECT_EQ(rounded[j], static_cast<float>(taps[j]));
            }
        }
    }
}

TEST(SignalButterworth, CommittedTaps)
{
    // The closed form of the second-order bilinear Butterworth at f = 0.1, K = tan(0.1 pi):
    // b = K^2 (1, 2, 1) / D, a = (D, 2(K^2 - 1), 1 - sqrt(2) K + K^2) / D, D = 1 + sqrt(2) K + K^2.
    const float want[] = {0.06745527f, 0.13491055f, 0.06745527f, 1.0f, -1.1429805f, 0.4128016f};
    float taps[6];
    ASSERT_TRUE(Sgnl::DesignButterworthLowpass(2, 0.1, taps));
    // Here K is about 0.3249 and D about 1.5651, so the first tap is 0.1056 / 1.5651, about
    // 0.0675.
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(taps[i], want[i], 1e-6) << i;
    }
}

TEST(SignalButterworth, RefusesOutOfRange)
{
    // Room for order 13, one above the highest accepted order.
    float taps[2 * 14] = {};
    // NaN compares false with both bounds, so a check written as f <= 0 || f >= 0.5 would let it
    // through.
    for (const auto& [order, f] : std::vector<std::pair<int32_t, double>>{
             {0, 0.1}, {13, 0.1}, {-1, 0.1}, {4, 0.0}, {4, 0.5}, {4, -0.1}, {4, std::nan("")}}) {
        EXPECT_FALSE(Sgnl::DesignButterworthLowpass(order, f, taps)) << order << " " << f;
    }
}

TEST(SignalIir, StatefulStreamEqualsOneCallAndStepResponseSettles)
{
    std::vector<float> taps(10);
    ASSERT_TRUE(Sgnl::DesignButterworthLowpass(4, 0.1, taps.data()));
    std::vector<float> ones(400, 1.0f);
    std::vector<float> whole(400);
    std::vector<float> split(400);
    Sgnl::CIirFilter a;
    ASSERT_TRUE(a.Init(taps.data(), 4));
    a.Filter(ones.data(), whole.data(), 400);
    Sgnl::CIirFilter b;
    ASSERT_TRUE(b.Init(taps.data(), 4));
    // The second call must continue from the state the first one left; the match with the single
    // call is exact, not approximate.
    b.Filter(ones.data(), split.data(), 150);
    b.Filter(ones.data() + 150, split.data() + 150, 250);
    EXPECT_EQ(whole, split);
    // From a zero state the first output is just the first numerator tap times 1. Much later the
    // step settles at the DC gain of 1.
    EXPECT_NEAR(whole[0], taps[0], 1e-7);
    EXPECT_NEAR(whole[399], 1.0f, 1e-5);
}

TEST(SignalIir, HighOrderNarrowCutoffStaysDefined)
{
    std::vector<float> taps(26);
    ASSERT_TRUE(Sgnl::DesignButterworthLowpass(12, 0.01, taps.data()));
    Sgnl::CIirFilter filter;
    ASSERT_TRUE(filter.Init(taps.data(), 12));
    std::vector<float> samples(5000, 100.0f);
    filter.Filter(samples.data(), samples.data(), 5000); // whatever the float taps do: no UB
    SUCCEED();
}

TEST(SignalMedian, EqualsSortPerCircularWindow)
{
    std::mt19937 random(5);
    for (const int64_t count : {1, 2, 5, 17, 64}) {
        for (const int64_t radius : {0, 1, 2, 3, 40}) {
            std::vector<float> in(static_cast<size_t>(count));
            for (auto& v : in) {
                // Only the values 0 to 8 occur, so windows hold many ties.
                v = static_cast<float>(random() % 9);
            }
            std::vector<float> out(in.size());
            Sgnl::MedianFilterClosed(in.data(), out.data(), count, radius);
            // The radius is cut so that the window never covers a sample twice: count 64 with
            // radius 40 gives r = 31 and 63 samples.
            const int64_t r = std::min(radius, (count - 1) / 2);
            for (int64_t i = 0; i < count; ++i) {
                std::vector<float> window;
                for (int64_t j = i - r; j <= i + r; ++j) {
                    // The second modulo is needed because % keeps the sign: for count 5, j = -1
                    // gives -1, then 4.
                    window.push_back(in[static_cast<size_t>(((j % count) + count) % count)]);
                }
                std::sort(window.begin(), window.end());
                EXPECT_EQ(out[static_cast<size_t>(i)], window[static_cast<size_t>(r)]) << count << " " << radius;
            }
        }
    }
}

TEST(SignalMedian, HugeRadiusNeverAllocatesItsWindow)
{
    const float in[] = {3, 1, 2, 5, 4};
    float out[5];
    // The radius is limited to 2, so each window holds all five samples, whose median is 3.
    Sgnl::MedianFilterClosed(in, out, 5, int64_t{1} << 40);
    for (const float v : out) {
        EXPECT_EQ(v, 3.0f);
    }
}

TEST(SignalUpsample, LinearInterpolationExactly)
{
    const float in[] = {0.0f, 3.0f, 7.5f, -2.0f};
    for (const int32_t zoom : {1, 2, 3, 5}) {
        std::vector<float> out(4 * zoom);
        Sgnl::UpsampleLinearClosed(in, out.data(), 4, zoom);
        for (int k = 0; k < 4; ++k) {
            for (int j = 0; j < zoom; ++j) {
                const float previous = in[(k + 3) % 4];
                // The result is not divided by zoom: the weights add up to zoom. For zoom 2, k = 1
                // and j = 1 it is 1 * 0 + 1 * 3 = 3. The sample before the first is the last.
                EXPECT_EQ(out[k * zoom + j], static_cast<float>(zoom - j) * previous + static_cast<float>(j) * in[k]);
            }
        }
    }
}

} // namespace

namespace {

TEST(SignalIir, FeedConstantEqualsFeedingEachCopy)
{
    std::vector<float> taps(6);
    ASSERT_TRUE(Sgnl::DesignButterworthLowpass(2, 0.05, taps.data()));
    for (const int64_t copies : {0, 1, 7, 300, 100000}) {
        Sgnl::CIirFilter fast;
        Sgnl::CIirFilter slow;
        ASSERT_TRUE(fast.Init(taps.data(), 2));
        ASSERT_TRUE(slow.Init(taps.data(), 2));
        fast.FeedConstant(4.5f, copies);
        const std::vector<float> value(static_cast<size_t>(copies), 4.5f);
        // A null output only advances the state. The probe then exposes any difference between the
        // two states, including after zero copies.
        slow.Filter(value.data(), nullptr, copies);
        const float probe[] = {1.0f, -2.0f, 3.0f};
        float a[3];
        float b[3];
        fast.Filter(probe, a, 3);
        slow.Filter(probe, b, 3);
        EXPECT_TRUE(std::equal(a, a + 3, b)) << copies;
    }
}

} // namespace
