// The profile quality: detrending, moments, the autocorrelation walk and the combinations.
#include "skew/intensityprofile.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"

namespace Image {

// The profile and the kernels are kept as pointers; nothing is computed until GetQuality or one of
// the steps is called.
CIntensityProfile::CIntensityProfile(const float* profile, int32_t n, double mean, double variance,
                                     int32_t bandHeight, const CProfileKernels& kernels)
    : m_profile(profile), m_count(n), m_mean(mean), m_variance(variance), m_bandHeight(bandHeight),
      m_kernels(&kernels)
{
    Vtrl::CheckInternal(profile != nullptr && n > 0);
    Vtrl::CheckInternal(mean > 0);
    // GetQuality divides by the variance to get the contrast, so zero has to stop here.
    Vtrl::CheckInternal(variance > 0);
    Vtrl::CheckInternal(bandHeight > 0);
}

// Prefix sums in doubles turn each window sum into one subtraction, so the cost does not grow with
// the window. An even window still covers an odd span: 90 gives a half-width of 45 and 91 values.
void CIntensityProfile::Detrend(int32_t window)
{
    const int32_t n = m_count;
    Vtrl::CheckInternal(n > 0 && window >= 0);
    const int32_t m = window / 2;
    m_movingAverage.resize(size_t(n));
    m_detrended.resize(size_t(n));
    m_prefix.resize(size_t(n) + 1);
    // prefix[k] is the sum of the first k values, so values a..b sum to prefix[b + 1] - prefix[a].
    m_prefix[0] = 0;
    for (int32_t k = 0; k < n; ++k) {
        m_prefix[size_t(k) + 1] = m_prefix[size_t(k)] + m_profile[k];
    }
    const double* prefix = m_prefix.data();
    // Past this test n is at least 2 m + 1, which keeps k + m + 1 within the prefix array in the
    // left-edge loop below.
    if (int64_t{n} < 2 * int64_t{m} + 1) {
        std::fill(m_movingAverage.begin(), m_movingAverage.end(), static_cast<float>(prefix[n] / n));
    } else {
        // At the left edge the window is cut to values 0..k + m, and the divisor shrinks with it.
        for (int32_t k = 0; k < m; ++k) {
            m_movingAverage[size_t(k)] = static_cast<float>(prefix[k + m + 1] / (k + m + 1));
        }
        const double full = 2.0 * m + 1;
        for (int32_t k = m; k < n - m; ++k) {
            m_movingAverage[size_t(k)] = static_cast<float>((prefix[k + m + 1] - prefix[k - m]) / full);
        }
        // At the right edge the values k - m..n - 1 remain. With n = 10, m = 2 and k = 8 these are
        // 6..9, and the divisor is 10 - 8 + 2 = 4.
        for (int32_t k = std::max(m, n - m); k < n; ++k) {
            m_movingAverage[size_t(k)] = static_cast<float>((prefix[n] - prefix[k - m]) / (n - k + m));
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        m_detrended[size_t(k)] = m_profile[k] - m_movingAverage[size_t(k)];
    }
}

// Needs Detrend first; the size check catches a call made before it.
void CIntensityProfile::ComputeMoments(double& meanSquare, double& meanFourth) const
{
    Vtrl::CheckInternal(m_count > 0 && m_detrended.size() == size_t(m_count));
    double squares = 0, fourths = 0;
    for (const float v : m_detrended) {
        const double s = double{v} * v;
        squares += s;
        fourths += s * s;
    }
    meanSquare = squares / m_count;
    meanFourth = fourths / m_count;
}

float AutocorrelationAtLag(const float* v, int32_t n, int32_t lag)
{
    Vtrl::CheckInternal(lag >= 0 && lag % 4 == 0);
    float sum = 0;
    // A lag of n or more leaves the loop empty and gives 0.
    for (int64_t k = 0; k < int64_t{n} - lag; k += 2) {
        sum += v[k] * v[k + lag];
    }
    return 2 * sum;
}

double CIntensityProfile::MeasurePeriodicity()
{
    // Lag index i stands for a distance of 4 i values, so a band height of 15 gives 30 lags at
    // distances 0 to 116.
    const int32_t lags = 2 * m_bandHeight;
    m_autocorrelation.resize(size_t(lags));
    m_work.resize(size_t(m_count) + 8);
    m_kernels->autocorrelations(m_detrended.data(), m_count, lags, m_autocorrelation.data(), m_work.data());
    float* r = m_autocorrelation.data();
    // A nearly flat profile would be divided by almost nothing; on this path the autocorrelation
    // stays unnormalised.
    if (double{r[0]} <= 1e-7) {
        return 0;
    }
    Vtrl::CheckInternal(lags >= 3);
    // Copied first, because the loop turns r[0] into 1 in its first step and the later items still
    // need the old value.
    const float r0 = r[0];
    for (int32_t i = 0; i < lags; ++i) {
        r[i] /= r0;
    }
    // The turning points of R, and the swing between each and the one before.
    bool rising = r[0] < r[1];
    // The first turning point has nothing to be compared with, so the initial fall from r[0] = 1
    // is not counted.
    bool seen = false;
    float previous = 0;
    double total = 0;
    const auto turn = [&](float extremum) {
        if (seen) {
            total += std::fabs(double{extremum} - previous);
        }
        previous = extremum;
        seen = true;
    };
    // R = 1, 0.2, 0.6, 0.1 turns at 0.2 and at 0.6, a swing of 0.4, and the closing step to 0.1
    // adds 0.5, total 0.9. Equal neighbours are no turn: the direction holds until the values move
    // again.
    for (int32_t k = 2; k < lags; ++k) {
        if (r[k] > r[k - 1] && !rising) {
            turn(r[k - 1]);
            rising = true;
        } else if (r[k] < r[k - 1] && rising) {
            turn(r[k - 1]);
            rising = false;
        }
    }
    // The last stretch ends at the last lag, not at a turning point. An R that never turns keeps a
    // total of 0.
    if (seen) {
        total += std::fabs(double{r[lags - 1]} - previous);
    }
    return total;
}

CQuality CIntensityProfile::CombineTwo(const CQuality& contrast, double periodicity)
{
    return MultiplyQualities(contrast, SoftQuality(periodicity / 4));
}

CQuality CIntensityProfile::CombineThree(const CQuality& contrast, double periodicity, double meanSquare,
                                         double meanFourth)
{
    // The square of a mean never exceeds the mean of the squares, so the ratio passes 1 only by
    // rounding. The fourth moment must be above 0, which GetQuality ensures.
    const double peakedness = std::min(1.0, meanSquare * meanSquare / meanFourth);
    // A peakedness of 0.15 gives exactly 1 before squashing, 0 would give 0.7 and the largest, 1,
    // gives 2.7.
    return MultiplyQualities(CombineTwo(contrast, periodicity), SoftQuality(0.7 + 0.3 * (peakedness / 0.15)));
}

CQuality CIntensityProfile::GetQuality(int32_t kind)
{
    Vtrl::CheckInternal(kind == PQK_Search || kind == PQK_Fine || kind == PQK_Final);
    Detrend(6 * m_bandHeight);
    double a = 0, b = 0;
    ComputeMoments(a, b);
    // A profile with nothing left after detrending gets the default quality; this also protects
    // the division by b in CombineThree.
    if (a <= 1e-14 || b <= 1e-14) {
        return CQuality();
    }
    const CQuality contrast = SoftQuality(a / m_variance);
    // Leaves before the autocorrelation, whose work grows with the profile length times the number
    // of lags.
    if (kind == PQK_Fine) {
        return contrast;
    }
    const double periodicity = MeasurePeriodicity();
    return kind == PQK_Search ? CombineTwo(contrast, periodicity) : CombineThree(contrast, periodicity, a, b);
}

} // namespace Image
