// The signal layer: the one-dimensional kernels that smooth closed outlines.
//
// Samples are floats; every sum is accumulated in double. Lengths and radii are 64-bit so that a
// host's radius or a long outline never overflows the window arithmetic.
#pragma once

#include <cstdint>

#define SGNL_API __attribute__((visibility("default")))

namespace Sgnl {

inline constexpr int32_t MaxButterworthOrder = 12;

// A digital Butterworth low-pass of `order` (1..12) and cutoff `cutoff` (relative to the sampling
// rate, strictly inside (0, 0.5)), designed by the bilinear transform with prewarping in double
// and written to `taps` as 2(order + 1) floats: b0..bN, then a0..aN with a0 = 1. The gain is 1 at
// DC and 1/sqrt(2) at the cutoff. Returns false, writing nothing, for an order or cutoff outside
// those ranges (NaN included).
SGNL_API bool DesignButterworthLowpass(int32_t order, double cutoff, float* taps);
// The same design in double, before the conversion to float (which, for a high order and a narrow
// cutoff, moves the poles enough to change the response: direct-form float taps do that).
SGNL_API bool DesignButterworthLowpass(int32_t order, double cutoff, double* taps);

// A direct-form IIR filter of order N from 2(N + 1) taps as DesignButterworthLowpass writes them,
// starting from a zero state; the state (double) carries over between Filter calls so that a
// warm-up and the filtering proper are one stream.
class SGNL_API CIirFilter {
public:
    // `order` 1..12 and taps with a0 != 0; false otherwise.
    bool Init(const float* taps, int32_t order);
    // out[i] for in[i], i < count; `in` and `out` may be the same array; `out` may be null for a
    // warm-up whose output is not kept.
    void Filter(const float* in, float* out, int64_t count);
    // Filter of `count` copies of `value`, output dropped. Stops early once the state no longer
    // changes (every further copy would leave it so), so a long warm-up of a narrow filter ends.
    void FeedConstant(float value, int64_t count);

private:
    int32_t m_order = 0;
    double m_b[MaxButterworthOrder + 1] = {};
    double m_a[MaxButterworthOrder + 1] = {};
    // Transposed direct form II: m_state[k] holds the pending sum for the output k + 1 steps on.
    double m_state[MaxButterworthOrder] = {};
};

// The running median of 2·radius + 1 samples of a closed sequence: out[i] is the median of
// in[i - radius] .. in[i + radius], indices taken modulo `count` (the sequence repeats around). A
// radius whose window is wider than the sequence is reduced to (count - 1) / 2, so the window never
// holds a sample twice. `out` must not alias `in`. radius 0 copies. NaN sorts above every number.
SGNL_API void MedianFilterClosed(const float* in, float* out, int64_t count, int64_t radius);

// The closed sequence upsampled by `zoom` (at least 1) with the triangular window 1, 2, .., zoom,
// .., 2, 1 (unnormalised, so the values come out scaled by zoom): out[k·zoom + j] =
// (zoom - j)·in[k - 1] + j·in[k] for 0 <= j < zoom, with in[-1] = in[count - 1]. `out` holds
// count·zoom samples and must not alias `in`.
SGNL_API void UpsampleLinearClosed(const float* in, float* out, int64_t count, int32_t zoom);

} // namespace Sgnl
