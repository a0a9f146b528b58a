// The AVX2 resampling passes. Compiled for the baseline processor; only these functions use AVX2
// (and never FMA: a fused multiply-add would round once where the scalar pass rounds twice), and
// they run only when StretchKernelsAvailable() says so.
#include "toolset/stretchkernels.h"

#include <cstring>

#include "Vtrl/errors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace Image {

namespace {

// Eight bytes from `p` as eight floats.
LUMIVEX_AVX2 inline __m256 LoadBytes(const uint8_t* p)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// The group's eight sums truncated and held to 0..255.
LUMIVEX_AVX2 inline __m128i ToBytes(__m256 v)
{
    const __m256i whole = _mm256_cvttps_epi32(v);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
    return _mm_packus_epi16(words, words);
}

template <CStretchRowPlan::TReach R>
LUMIVEX_AVX2 void StretchRowReach(const float* row, const CStretchRowPlan& plan, uint8_t* out)
{
    const CStretchRowPlan::CGroup* groups = plan.GetGroups();
    const CStretchRowPlan::CTap* taps = plan.GetTaps();
    const int32_t groupCount = plan.GetGroupCount();
    const int32_t valueCount = plan.GetValueCount();
    const __m256 half = _mm256_set1_ps(0.5f);
    for (int32_t g = 0; g < groupCount; ++g) {
        const CStretchRowPlan::CGroup& group = groups[g];
        const CStretchRowPlan::CTap* tap = taps + group.FirstTap;
        const float* base = row + group.Base;
        __m256 v = half;
        if constexpr (R == CStretchRowPlan::Reach8) {
            const __m256 window = _mm256_loadu_ps(base);
            for (int32_t k = 0; k < group.TapCount; ++k) {
                const __m256i position = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap[k].Position));
                const __m256 value = _mm256_permutevar8x32_ps(window, position);
                v = _mm256_add_ps(v, _mm256_mul_ps(value, _mm256_loadu_ps(tap[k].Weight)));
            }
        } else if constexpr (R == CStretchRowPlan::Reach16) {
            const __m256 low = _mm256_loadu_ps(base);
            const __m256 high = _mm256_loadu_ps(base + 8);
            for (int32_t k = 0; k < group.TapCount; ++k) {
                const __m256i position = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap[k].Position));
                const __m256 fromLow = _mm256_permutevar8x32_ps(low, position);
                const __m256 fromHigh = _mm256_permutevar8x32_ps(high, position);
                const __m256 value = _mm256_blendv_ps(fromLow, fromHigh, _mm256_castsi256_ps(position));
                v = _mm256_add_ps(v, _mm256_mul_ps(value, _mm256_loadu_ps(tap[k].Weight)));
            }
        } else {
            for (int32_t k = 0; k < group.TapCount; ++k) {
                const __m256i position = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap[k].Position));
                const __m256 value = _mm256_i32gather_ps(row, position, 4);
                v = _mm256_add_ps(v, _mm256_mul_ps(value, _mm256_loadu_ps(tap[k].Weight)));
            }
        }
        const __m128i bytes = ToBytes(v);
        const int32_t first = 8 * g;
        if (first + 8 <= valueCount) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + first), bytes);
        } else {
            uint8_t last[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(last), bytes);
            std::memcpy(out + first, last, static_cast<size_t>(valueCount - first));
        }
    }
}

} // namespace

LUMIVEX_AVX2 void AccumulateLinesVector(const uint8_t* const* lines, const float* weights, int32_t count,
                                        int64_t length, float* row)
{
    Vtrl::CheckInternal(count >= 1);
    int64_t k = 0;
    // Thirty-two values at a time, every source line of the entry added while they stay in
    // registers: the row is written once.
    for (; k + 32 <= length; k += 32) {
        const __m256 w0 = _mm256_set1_ps(weights[0]);
        const uint8_t* p = lines[0] + k;
        __m256 a0 = _mm256_mul_ps(LoadBytes(p), w0);
        __m256 a1 = _mm256_mul_ps(LoadBytes(p + 8), w0);
        __m256 a2 = _mm256_mul_ps(LoadBytes(p + 16), w0);
        __m256 a3 = _mm256_mul_ps(LoadBytes(p + 24), w0);
        for (int32_t j = 1; j < count; ++j) {
            const __m256 w = _mm256_set1_ps(weights[j]);
            const uint8_t* q = lines[j] + k;
            a0 = _mm256_add_ps(_mm256_mul_ps(LoadBytes(q), w), a0);
            a1 = _mm256_add_ps(_mm256_mul_ps(LoadBytes(q + 8), w), a1);
            a2 = _mm256_add_ps(_mm256_mul_ps(LoadBytes(q + 16), w), a2);
            a3 = _mm256_add_ps(_mm256_mul_ps(LoadBytes(q + 24), w), a3);
        }
        _mm256_storeu_ps(row + k, a0);
        _mm256_storeu_ps(row + k + 8, a1);
        _mm256_storeu_ps(row + k + 16, a2);
        _mm256_storeu_ps(row + k + 24, a3);
    }
    for (; k + 8 <= length; k += 8) {
        __m256 a = _mm256_mul_ps(LoadBytes(lines[0] + k), _mm256_set1_ps(weights[0]));
        for (int32_t j = 1; j < count; ++j) {
            a = _mm256_add_ps(_mm256_mul_ps(LoadBytes(lines[j] + k), _mm256_set1_ps(weights[j])), a);
        }
        _mm256_storeu_ps(row + k, a);
    }
    // The first product alone equals the scalar 0 + product: every product is at least +0.
    for (; k < length; ++k) {
        float a = static_cast<float>(lines[0][k]) * weights[0];
        for (int32_t j = 1; j < count; ++j) {
            a = static_cast<float>(lines[j][k]) * weights[j] + a;
        }
        row[k] = a;
    }
}

LUMIVEX_AVX2 void StretchRowVector(const float* row, const CStretchRowPlan& plan, uint8_t* out)
{
    switch (plan.GetReach()) {
    case CStretchRowPlan::Reach8:
        StretchRowReach<CStretchRowPlan::Reach8>(row, plan, out);
        return;
    case CStretchRowPlan::Reach16:
        StretchRowReach<CStretchRowPlan::Reach16>(row, plan, out);
        return;
    case CStretchRowPlan::ReachAll:
        StretchRowReach<CStretchRowPlan::ReachAll>(row, plan, out);
        return;
    }
    Vtrl::InternalError();
}

} // namespace Image

#else

namespace Image {

// No vectorised kernels on this processor: StretchKernelsAvailable() is false and these are
// never called.
void AccumulateLinesVector(const uint8_t* const*, const float*, int32_t, int64_t, float*)
{
    Vtrl::InternalError();
}

void StretchRowVector(const float*, const CStretchRowPlan&, uint8_t*)
{
    Vtrl::InternalError();
}

} // namespace Image

#endif
