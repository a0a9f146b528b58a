// The inner loops of the skew search's profiles, scalar and vectorised.
//
// Every kernel works element by element, and where an element is a sum (the band sums, the
// autocorrelation at one lag) its terms are added in one fixed order, the scalar loop's. The
// vectorised kernels run across elements (positions, lags), never across the terms of one sum,
// so both give identical floats; a test holds them to it. Floats are added and multiplied without
// contraction (the build passes -ffp-contract=off, and the vector kernels use no FMA).
#pragma once

#include <cstdint>

namespace Image {

struct CProfileKernels {
    // sums[i] += row[i], i < count. The caller keeps every sum within 16 bits.
    void (*addRowToSums)(uint16_t* sums, const uint8_t* row, int32_t count);
    // out[i] += in[i].
    void (*addFloats)(float* out, const float* in, int32_t count);
    // values[i] *= factor.
    void (*scaleFloats)(float* values, int32_t count, float factor);
    // out[i] = wa a[i] + wb b[i] (each product rounded, then the sum).
    void (*blendFloats)(float* out, const float* a, float wa, const float* b, float wb, int32_t count);
    // out[i] = 2 (v[0] v[4 i] + v[2] v[4 i + 2] + v[4] v[4 i + 4] + ...), the sum over the even k
    // with k + 4 i < n taken in rising k, for i < lagCount; 0 where 4 i >= n. `work` holds at
    // least n + 8 floats (the vector kernel's de-interleaved copy of v).
    void (*autocorrelations)(const float* v, int32_t n, int32_t lagCount, float* out, float* work);

    // The reference kernels.
    static const CProfileKernels& Scalar();
    // Whether the vectorised kernels run on this processor (AVX2), tested once.
    static bool VectorAvailable();
    // The vectorised kernels; only when VectorAvailable().
    static const CProfileKernels& Vector();
    // The vectorised kernels where they run, the scalar ones otherwise.
    static const CProfileKernels& Best();
};

} // namespace Image
