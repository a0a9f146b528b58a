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

// The group's eight sums truncated and held to 0..255 (in the low eight bytes).
LUMIVEX_AVX2 inline __m128i ToBytes(__m256 v)
{
    const __m256i whole = _mm256_cvttps_epi32(v);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
    return _mm_packus_epi16(words, words);
}

// Four groups' sums as 32 bytes in order.
LUMIVEX_AVX2 inline __m256i ToBytes(__m256 a, __m256 b, __m256 c, __m256 d)
{
    const __m256i ab = _mm256_packs_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b));
    const __m256i cd = _mm256_packs_epi32(_mm256_cvttps_epi32(c), _mm256_cvttps_epi32(d));
    // Per 128-bit half: a0-3 b0-3 c0-3 d0-3 | a4-7 b4-7 c4-7 d4-7; the dwords back in order.
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The eight sums of one group: 0.5, then value x weight for each tap in order. K > 0 is the tap
// count of every group, K = 0 the group's own.
template <CStretchRowPlan::TReach R, int K>
LUMIVEX_AVX2 inline __m256 GroupSum(const float* row, const CStretchRowPlan::CGroup& group,
                                    const CStretchRowPlan::CTap* taps)
{
    const CStretchRowPlan::CTap* tap = taps + group.FirstTap;
    const int32_t count = K > 0 ? K : group.TapCount;
    __m256 v = _mm256_set1_ps(0.5f);
    if constexpr (R == CStretchRowPlan::Reach8) {
        const __m256 window = _mm256_loadu_ps(row + group.Base);
        for (int32_t k = 0; k < count; ++k) {
            const __m256i position = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap[k].Position));
            const __m256 value = _mm256_permutevar8x32_ps(window, position);
            v = _mm256_add_ps(v, _mm256_mul_ps(value, _mm256_loadu_ps(tap[k].Weight)));
        }
    } else if constexpr (R == CStretchRowPlan::Reach16) {
        const __m256 low = _mm256_loadu_ps(row + group.Base);
        const __m256 high = _mm256_loadu_ps(row + group.Base + 8);
        for (int32_t k = 0; k < count; ++k) {
            const __m256i position = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap[k].Position));
            const __m256 fromLow = _mm256_permutevar8x32_ps(low, position);
            const __m256 fromHigh = _mm256_permutevar8x32_ps(high, position);
            const __m256 value = _mm256_blendv_ps(fromLow, fromHigh, _mm256_castsi256_ps(position));
            v = _mm256_add_ps(v, _mm256_mul_ps(value, _mm256_loadu_ps(tap[k].Weight)));
        }
    } else {
        for (int32_t k = 0; k < count; ++k) {
            const __m256i position = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap[k].Position));
            const __m256 value = _mm256_i32gather_ps(row, position, 4);
            v = _mm256_add_ps(v, _mm256_mul_ps(value, _mm256_loadu_ps(tap[k].Weight)));
        }
    }
    return v;
}

template <CStretchRowPlan::TReach R, int K>
LUMIVEX_AVX2 void StretchRowShape(const float* row, const CStretchRowPlan& plan, uint8_t* out)
{
    const CStretchRowPlan::CGroup* groups = plan.GetGroups();
    const CStretchRowPlan::CTap* taps = plan.GetTaps();
    const int32_t valueCount = plan.GetValueCount();
    // Groups whose eight values all lie in the line, four at a time and then one by one.
    const int32_t whole = valueCount / 8;
    int32_t g = 0;
    for (; g + 4 <= whole; g += 4) {
        const __m256 a = GroupSum<R, K>(row, groups[g], taps);
        const __m256 b = GroupSum<R, K>(row, groups[g + 1], taps);
        const __m256 c = GroupSum<R, K>(row, groups[g + 2], taps);
        const __m256 d = GroupSum<R, K>(row, groups[g + 3], taps);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), ToBytes(a, b, c, d));
    }
    for (; g < whole; ++g) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * g), ToBytes(GroupSum<R, K>(row, groups[g], taps)));
    }
    if (g < plan.GetGroupCount()) {
        uint8_t last[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(last), ToBytes(GroupSum<R, K>(row, groups[g], taps)));
        std::memcpy(out + 8 * g, last, static_cast<size_t>(valueCount - 8 * g));
    }
}

template <CStretchRowPlan::TReach R>
LUMIVEX_AVX2 void StretchRowReach(const float* row, const CStretchRowPlan& plan, uint8_t* out)
{
    switch (plan.GetUniformTaps()) {
    case 1:
        return StretchRowShape<R, 1>(row, plan, out);
    case 2:
        return StretchRowShape<R, 2>(row, plan, out);
    case 3:
        return StretchRowShape<R, 3>(row, plan, out);
    case 4:
        return StretchRowShape<R, 4>(row, plan, out);
    default:
        return StretchRowShape<R, 0>(row, plan, out);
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
