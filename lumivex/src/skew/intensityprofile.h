// Image::CIntensityProfile: how clearly a projection profile of a stripe shows text lines.
//
// A profile taken along the text lines alternates strongly and regularly between dark lines and
// light gaps; one taken across them is smeared. The profile is first detrended by a centred
// moving average over 6 band heights; then three measures of the detrended values v rate it, each
// squashed into 0..1 by SoftQuality:
//   - contrast: the mean of v^2 against the stripe's variance;
//   - periodicity: the summed swing of the normalised autocorrelation of v between its turning
//     points, over lags 0, 4, 8 .. up to 8 band heights (every second item of v only);
//   - peakedness: mean(v^2)^2 / mean(v^4), the inverse flatness of v.
// The search (kind 0) multiplies contrast and periodicity, the fine pass (kind 1) takes the
// contrast alone, and the final rating (kind 2) multiplies all three.
//
// The profile, the moving average, the detrended values and the autocorrelation are floats, the
// window sums and the moments doubles; each value has one summation order on every kernel path.
#pragma once

#include <cstdint>
#include <vector>

#include "skew/profilekernels.h"
#include "toolset/quality.h"

namespace Image {

class CIntensityProfile {
public:
    enum TKind : int32_t {
        PQK_Search = 0,
        PQK_Fine = 1,
        PQK_Final = 2,
    };

    // `profile`: n > 0 values, not owned, alive while the object is used; `mean` and `variance`:
    // the stripe's, both above 0; `bandHeight` above 0. Each is the internal error otherwise.
    CIntensityProfile(const float* profile, int32_t n, double mean, double variance, int32_t bandHeight,
                      const CProfileKernels& kernels = CProfileKernels::Best());

    // The quality of the given kind (TKind; another value is the internal error).
    CQuality GetQuality(int32_t kind);

    // The centred moving average over `window` (half-width window / 2, clipped to the profile; the
    // global mean when the profile is shorter than one window), and the profile less it.
    void Detrend(int32_t window);
    // The mean of v^2 and of v^4 over the detrended values.
    void ComputeMoments(double& meanSquare, double& meanFourth) const;
    // The autocorrelation walk over the detrended values; 0 when its lag-0 value is at most 1e-7.
    double MeasurePeriodicity();
    // Contrast times SoftQuality(periodicity / 4); and that times the peakedness quality.
    static CQuality CombineTwo(const CQuality& contrast, double periodicity);
    static CQuality CombineThree(const CQuality& contrast, double periodicity, double meanSquare,
                                 double meanFourth);

    const std::vector<float>& GetMovingAverage() const { return m_movingAverage; }
    const std::vector<float>& GetDetrended() const { return m_detrended; }
    // Normalised by the lag-0 value after MeasurePeriodicity (when that was above 1e-7).
    const std::vector<float>& GetAutocorrelation() const { return m_autocorrelation; }

private:
    const float* m_profile;
    int32_t m_count;
    double m_mean;
    double m_variance;
    int32_t m_bandHeight;
    const CProfileKernels* m_kernels;
    std::vector<float> m_movingAverage;
    std::vector<float> m_detrended;
    std::vector<float> m_autocorrelation;
    std::vector<double> m_prefix;
    std::vector<float> m_work;
};

// 2 (v[0] v[lag] + v[2] v[lag + 2] + ...) over the even k with k + lag < n, summed in rising k in
// floats; `lag` a multiple of 4 (the internal error otherwise), n >= 0.
float AutocorrelationAtLag(const float* v, int32_t n, int32_t lag);

} // namespace Image
