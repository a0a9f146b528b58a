// The profile quality: the moving average against a dense model, the moments, the
// autocorrelation walk, the combinations and the kinds.
#include "skew/intensityprofile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "internalerror.h"

namespace {

using Image::CIntensityProfile;
using Image::CQuality;

// The mean of the items within `half` of k, clipped to the profile; the global mean when the
// profile is shorter than one window.
std::vector<double> DenseMovingAverage(const std::vector<float>& p, int32_t half)
{
    const int32_t n = int32_t(p.size());
    std::vector<double> out(p.size());
    for (int32_t k = 0; k < n; ++k) {
        // The window holds 2 * half + 1 items, so with half 6 a profile of 12 uses the global mean
        // and one of 13 the first real window. At k = 0 that window is clipped to items 0 .. 6.
        const int32_t from = n < 2 * half + 1 ? 0 : std::max(0, k - half);
        const int32_t to = n < 2 * half + 1 ? n - 1 : std::min(n - 1, k + half);
        double sum = 0;
        for (int32_t i = from; i <= to; ++i) {
            sum += p[size_t(i)];
        }
        // Divides by the number of items really in the window; dividing by the full width would
        // pull the average down at both ends.
        out[size_t(k)] = sum / (to - from + 1);
    }
    return out;
}

// Text-like: dark lines `pitch` apart on a slow slope, plus noise.
std::vector<float> LinesProfile(int32_t n, int32_t pitch, float contrast, uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0, 2);
    std::vector<float> p(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        // The first third of each pitch carries the contrast, so with pitch 12 items 0 .. 3 are
        // raised and 4 .. 11 are not. The slope adds 12 over 600 items, which the detrending has
        // to take away.
        p[size_t(k)] = 40 + 0.02f * k + (k % pitch < pitch / 3 ? contrast : 0.0f) + noise(random);
    }
    return p;
}

TEST(IntensityProfile, MovingAverageAgainstDenseModel)
{
    std::mt19937 random(4);
    std::uniform_real_distribution<float> value(0, 255);
    // Band height 2: window 12, half-width 6; profiles shorter than 13 use the global mean.
    for (const int32_t n : {1, 5, 12, 13, 14, 30, 257}) {
        std::vector<float> p(static_cast<size_t>(n));
        for (float& x : p) {
            x = value(random);
        }
        CIntensityProfile profile(p.data(), n, 10, 10, 2);
        profile.Detrend(12);
        const std::vector<double> expected = DenseMovingAverage(p, 6);
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_NEAR(profile.GetMovingAverage()[size_t(k)], expected[size_t(k)], 1e-4) << n << " at " << k;
            // Exact, unlike the line above: the detrended value must be the plain float difference
            // from the stored average, whatever rounding that average carries.
            EXPECT_EQ(profile.GetDetrended()[size_t(k)], p[size_t(k)] - profile.GetMovingAverage()[size_t(k)]);
        }
    }
}

TEST(IntensityProfile, MomentsOfTheDetrendedValues)
{
    const std::vector<float> p = LinesProfile(300, 12, 50, 5);
    CIntensityProfile profile(p.data(), 300, 50, 400, 20);
    profile.Detrend(120);
    double a = 0, b = 0;
    // `a` is the mean square and `b` the mean fourth power of the detrended values. No further
    // mean is subtracted.
    profile.ComputeMoments(a, b);
    double squares = 0, fourths = 0;
    for (const float v : profile.GetDetrended()) {
        squares += double(v) * v;
        fourths += double(v) * v * v * v;
    }
    // The tolerance scales with the moment itself, as the fourth powers are far larger than the
    // squares.
    EXPECT_NEAR(a, squares / 300, 1e-9 * a);
    EXPECT_NEAR(b, fourths / 300, 1e-9 * b);
}

TEST(IntensityProfile, FlatProfilesRateZero)
{
    const std::vector<float> constant(200, 77.0f);
    for (const int32_t kind : {0, 1, 2}) {
        // Both moments of a constant profile are 0, so the ratio a * a / b used by kind 2 would be
        // 0 / 0. The rating must still come out as zero.
        EXPECT_EQ(CIntensityProfile(constant.data(), 200, 50, 400, 20).GetQuality(kind), CQuality()) << kind;
    }
    // Short: the moving average is the global mean.
    const std::vector<float> shortOne = {1, 2, 3};
    CIntensityProfile profile(shortOne.data(), 3, 50, 400, 20);
    profile.Detrend(120);
    EXPECT_EQ(profile.GetMovingAverage(), std::vector<float>(3, 2.0f));
}

TEST(IntensityProfile, PeriodicityWalk)
{
    // Even items at the global mean and odd ones about it: every detrended value the walk reads
    // (even positions) is 0, so R[0] = 0, while the contrast is not.
    std::vector<float> oddOnly(400, 50.0f);
    for (size_t k = 1; k < oddOnly.size(); k += 2) {
        oddOnly[k] = k % 4 == 1 ? 80.0f : 20.0f;
    }
    CIntensityProfile odd(oddOnly.data(), 400, 50, 400, 100);
    // The window of 601 items is longer than the 400 of the profile, so the global mean of exactly
    // 50 is used everywhere. A sliding window would be clipped at the ends, and the even items
    // would no longer be exactly 0.
    odd.Detrend(600);
    EXPECT_EQ(odd.MeasurePeriodicity(), 0);
    EXPECT_EQ(CIntensityProfile(oddOnly.data(), 400, 50, 400, 100).GetQuality(0), CQuality());
    // Kind 1 rates the contrast alone, which the odd items provide with their swings of 30 either
    // way; kind 0 multiplies by the periodicity and so falls to zero.
    EXPECT_GT(CIntensityProfile(oddOnly.data(), 400, 50, 400, 100).GetQuality(1), CQuality());

    // A ramp: its autocorrelation falls without a turning point.
    std::vector<float> ramp(200);
    for (size_t k = 0; k < ramp.size(); ++k) {
        ramp[k] = float(k);
    }
    CIntensityProfile monotone(ramp.data(), 200, 50, 400, 5);
    // Again a window longer than the profile: subtracting the global mean, 99.5, keeps the ramp,
    // while a short window would flatten its middle to 0.
    monotone.Detrend(1000);
    EXPECT_EQ(monotone.MeasurePeriodicity(), 0);

    // Lines every 12 items: R swings between about +1 and -0.5 at lags 0, 12, 24 ... (every 4th).
    const std::vector<float> lines = LinesProfile(600, 12, 60, 6);
    CIntensityProfile periodic(lines.data(), 600, 50, 400, 20);
    periodic.Detrend(120);
    const double swing = periodic.MeasurePeriodicity();
    EXPECT_GT(swing, 4);
    const std::vector<float>& r = periodic.GetAutocorrelation();
    ASSERT_EQ(r.size(), 40u);
    EXPECT_EQ(r[0], 1.0f);
    // The walk by hand over the normalised values.
    double total = 0, previous = 0;
    // Repeats the walk independently. The first turning point is only remembered; each later one
    // adds its distance from the one before, and the last value closes the sum. For 1, -0.5, 0.9,
    // -0.4 the turns are -0.5 and 0.9, giving 1.4, and the end adds 1.3, in total 2.7.
    bool seen = false, rising = r[0] < r[1];
    for (size_t k = 2; k < r.size(); ++k) {
        // Equal neighbours are no turn and keep the direction, so a flat stretch does not count
        // twice.
        const bool turn = (r[k] > r[k - 1] && !rising) || (r[k] < r[k - 1] && rising);
        if (turn) {
            if (seen) {
                total += std::fabs(double(r[k - 1]) - previous);
            }
            previous = r[k - 1];
            seen = true;
            rising = !rising;
        }
    }
    // Without any turning point the sum stays 0, which is the answer the ramp above gets.
    total += seen ? std::fabs(double(r.back()) - previous) : 0;
    EXPECT_EQ(swing, total);
}

TEST(IntensityProfile, KindsAndCombinations)
{
    const std::vector<float> lines = LinesProfile(600, 12, 60, 7);
    const auto quality = [&](int32_t kind) {
        return CIntensityProfile(lines.data(), 600, 50, 400, 20).GetQuality(kind);
    };
    CIntensityProfile parts(lines.data(), 600, 50, 400, 20);
    // GetQuality detrends by itself with a window of six band heights, 6 * 20 = 120, so the parts
    // must use the same window to match it exactly.
    parts.Detrend(120);
    double a = 0, b = 0;
    parts.ComputeMoments(a, b);
    const double periodicity = parts.MeasurePeriodicity();
    // The contrast is the mean square set against 400, the fourth constructor argument.
    const CQuality contrast = Image::SoftQuality(a / 400);
    EXPECT_EQ(quality(1), contrast);
    EXPECT_EQ(quality(0), contrast * Image::SoftQuality(periodicity / 4));
    // The ratio a * a / b is at most 1 in exact arithmetic, and std::min holds it there under
    // rounding. A ratio of 0.15 gives the factor 0.7 + 0.3 = 1, and 0.075 gives 0.85.
    EXPECT_EQ(quality(2), contrast * Image::SoftQuality(periodicity / 4) *
                              Image::SoftQuality(0.7 + 0.3 * (std::min(1.0, a * a / b) / 0.15)));
    EXPECT_EQ(CIntensityProfile::CombineThree(contrast, periodicity, a, b),
              Image::MultiplyQualities(CIntensityProfile::CombineTwo(contrast, periodicity),
                                       Image::SoftQuality(0.7 + 0.3 * (std::min(1.0, a * a / b) / 0.15))));
    // Sharper lines rate higher than smeared ones.
    const std::vector<float> faint = LinesProfile(600, 12, 8, 7);
    // The same seed gives the same noise, so the two profiles differ only in the contrast of their
    // lines, 8 against 60.
    EXPECT_LT(CIntensityProfile(faint.data(), 600, 50, 400, 20).GetQuality(0), quality(0));
}

TEST(IntensityProfile, KernelPathsAgreeExactly)
{
    if (!Image::CProfileKernels::VectorAvailable()) {
        GTEST_SKIP() << "no vectorised kernels on this processor";
    }
    // The window for band height 20 is 121 items, so 37 takes the global-mean path and the others
    // the sliding one.
    for (const int32_t n : {37, 200, 601, 1375}) {
        const std::vector<float> lines = LinesProfile(n, 11, 40, uint32_t(n));
        for (const int32_t kind : {0, 1, 2}) {
            // Exact equality is demanded. Float addition depends on its grouping, so a vector
            // kernel that grouped its sums differently from the scalar one could round differently
            // and fail here.
            EXPECT_EQ(
                CIntensityProfile(lines.data(), n, 50, 400, 20, Image::CProfileKernels::Scalar()).GetQuality(kind),
                CIntensityProfile(lines.data(), n, 50, 400, 20, Image::CProfileKernels::Vector()).GetQuality(kind));
        }
    }
}

TEST(IntensityProfile, InternalErrors)
{
    const std::vector<float> p(50, 1.0f);
    // This and the next three checks set one argument to 0 and leave the others valid, so each
    // refusal belongs to that argument alone.
    EXPECT_TRUE(
        TestSupport::RaisesInternalErrorIn("intensityprofile.cpp", [&] { CIntensityProfile(p.data(), 0, 1, 1, 1); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalErrorIn("intensityprofile.cpp", [&] { CIntensityProfile(p.data(), 50, 0, 1, 1); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalErrorIn("intensityprofile.cpp", [&] { CIntensityProfile(p.data(), 50, 1, 0, 1); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalErrorIn("intensityprofile.cpp", [&] { CIntensityProfile(p.data(), 50, 1, 1, 0); }));
    // Kinds run from 0 to 2; the profile itself is valid, so it is the kind that is refused.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("intensityprofile.cpp",
                                                   [&] { CIntensityProfile(p.data(), 50, 1, 1, 20).GetQuality(3); }));
    // Lag 6 lies well inside the 50 items, so the refusal concerns the lag itself and not a lack
    // of data.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("intensityprofile.cpp",
                                                   [&] { Image::AutocorrelationAtLag(p.data(), 50, 6); }));
}

} // namespace
