// The AVX2 profile kernels. Compiled for the baseline processor; only these functions use AVX2,
// and they run only when CProfileKernels::VectorAvailable() says so.
//
// The autocorrelation runs eight lags at once. For an even k = 4 q + r (r is 0 or 2), the terms
// v[k] v[k + 4 i] of the lags i0 .. i0 + 7 need v[4 (q + i) + r], which are eight neighbours in
// the copy of every fourth item of v starting at r: one load per k, and each lag's sum still
// takes its terms in rising k. Each lag then finishes alone over the k that only it has.
#include "skew/profilekernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace Image {

namespace {

LUMIVEX_AVX2 void AddRowToSumsAvx2(uint16_t* sums, const uint8_t* row, int32_t count)
{
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i wide = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        __m256i* target = reinterpret_cast<__m256i*>(sums + i);
        _mm256_storeu_si256(target, _mm256_add_epi16(_mm256_loadu_si256(target), wide));
    }
    for (; i < count; ++i) {
        sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
    }
}

LUMIVEX_AVX2 void AddFloatsAvx2(float* out, const float* in, int32_t count)
{
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), _mm256_loadu_ps(in + i)));
    }
    for (; i < count; ++i) {
        out[i] += in[i];
    }
}

LUMIVEX_AVX2 void ScaleFloatsAvx2(float* values, int32_t count, float factor)
{
    const __m256 f = _mm256_set1_ps(factor);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_ps(values + i, _mm256_mul_ps(_mm256_loadu_ps(values + i), f));
    }
    for (; i < count; ++i) {
        values[i] *= factor;
    }
}

LUMIVEX_AVX2 void BlendFloatsAvx2(float* out, const float* a, float wa, const float* b, float wb, int32_t count)
{
    const __m256 fa = _mm256_set1_ps(wa), fb = _mm256_set1_ps(wb);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 left = _mm256_mul_ps(fa, _mm256_loadu_ps(a + i));
        const __m256 right = _mm256_mul_ps(fb, _mm256_loadu_ps(b + i));
        _mm256_storeu_ps(out + i, _mm256_add_ps(left, right));
    }
    for (; i < count; ++i) {
        out[i] = wa * a[i] + wb * b[i];
    }
}

LUMIVEX_AVX2 void AutocorrelationsAvx2(const float* v, int32_t n, int32_t lagCount, float* out, float* work)
{
    // work[0 ..) every fourth item from 0, work[quarter ..) every fourth item from 2.
    const int32_t quarter = (n + 3) / 4;
    float* const from0 = work;
    float* const from2 = work + quarter;
    for (int32_t j = 0; 4 * j < n; ++j) {
        from0[j] = v[4 * j];
    }
    for (int32_t j = 0; 4 * j + 2 < n; ++j) {
        from2[j] = v[4 * j + 2];
    }
    int32_t i0 = 0;
    // Groups of eight lags whose largest, 4 (i0 + 7), still leaves a term.
    for (; i0 + 8 <= lagCount && int64_t{4} * (i0 + 7) < n; i0 += 8) {
        const int32_t lastLag = 4 * (i0 + 7);
        __m256 sums = _mm256_setzero_ps();
        int32_t k = 0;
        for (; k < n - lastLag; k += 2) {
            const float* copy = (k & 2) != 0 ? from2 : from0;
            const __m256 terms = _mm256_mul_ps(_mm256_set1_ps(v[k]), _mm256_loadu_ps(copy + k / 4 + i0));
            sums = _mm256_add_ps(sums, terms);
        }
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, sums);
        for (int32_t l = 0; l < 8; ++l) {
            const int32_t lag = 4 * (i0 + l);
            float sum = lanes[l];
            for (int32_t kk = k; kk < n - lag; kk += 2) {
                sum += v[kk] * v[kk + lag];
            }
            out[i0 + l] = 2 * sum;
        }
    }
    for (; i0 < lagCount; ++i0) {
        const int64_t lag = int64_t{4} * i0;
        float sum = 0;
        for (int64_t k = 0; k < n - lag; k += 2) {
            sum += v[k] * v[k + lag];
        }
        out[i0] = lag < n ? 2 * sum : 0.0f;
    }
}

} // namespace

const CProfileKernels* ProfileKernelsAvx2()
{
    static const CProfileKernels kernels{AddRowToSumsAvx2, AddFloatsAvx2, ScaleFloatsAvx2, BlendFloatsAvx2,
                                         AutocorrelationsAvx2};
    return &kernels;
}

} // namespace Image

#else

namespace Image {

const CProfileKernels* ProfileKernelsAvx2()
{
    return nullptr;
}

} // namespace Image

#endif
