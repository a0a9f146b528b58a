// The AVX2 resampling passes. Compiled for the baseline processor; only these functions use AVX2
// (and never FMA: a fused multiply-add would round once where the scalar pass rounds twice), and
// they run only when StretchKernelsAvailable() says so.
#include "toolset/stretchkernels.h"

#include <algorithm>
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

// The sums of the 16 adjacent byte pairs of the 32 bytes at `p`, as words in order.
LUMIVEX_AVX2 inline __m256i PairSums(const uint8_t* p)
{
    return _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8(1));
}

// Gray by 2: 32 target pixels from 64 bytes of each of the two lines.
LUMIVEX_AVX2 int32_t ReduceGrayBy2(const uint8_t* const* lines, int32_t targetWidth, uint8_t* out)
{
    const __m256i two = _mm256_set1_epi16(2);
    int32_t c = 0;
    for (; c + 32 <= targetWidth; c += 32) {
        const uint8_t* a = lines[0] + 2 * int64_t{c};
        const uint8_t* b = lines[1] + 2 * int64_t{c};
        const __m256i low = _mm256_add_epi16(_mm256_add_epi16(PairSums(a), PairSums(b)), two);
        const __m256i high = _mm256_add_epi16(_mm256_add_epi16(PairSums(a + 32), PairSums(b + 32)), two);
        const __m256i bytes = _mm256_packus_epi16(_mm256_srli_epi16(low, 2), _mm256_srli_epi16(high, 2));
        // Per 128-bit half: targets 0-7 16-23 | 8-15 24-31.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    return c;
}

// Gray by 4: 32 target pixels from 128 bytes of each of the four lines.
LUMIVEX_AVX2 int32_t ReduceGrayBy4(const uint8_t* const* lines, int32_t targetWidth, uint8_t* out)
{
    const __m256i eight = _mm256_set1_epi16(8);
    int32_t c = 0;
    for (; c + 32 <= targetWidth; c += 32) {
        __m256i pairs[4];
        for (int32_t q = 0; q < 4; ++q) {
            const int64_t offset = 4 * int64_t{c} + 32 * q;
            pairs[q] = _mm256_add_epi16(_mm256_add_epi16(PairSums(lines[0] + offset), PairSums(lines[1] + offset)),
                                        _mm256_add_epi16(PairSums(lines[2] + offset), PairSums(lines[3] + offset)));
        }
        // Sums of four columns, at most 4080: targets 0-3 8-11 | 4-7 12-15 and 16-19 24-27 | 20-23 28-31.
        const __m256i first = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(pairs[0], pairs[1]), eight), 4);
        const __m256i second = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(pairs[2], pairs[3]), eight), 4);
        const __m256i bytes = _mm256_packus_epi16(first, second);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c),
                            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
    return c;
}

// Colour by 2: 8 target pixels (24 bytes) from 48 bytes of each of the two lines. Within 16 bytes
// the two source pixels of a target pixel's channel are brought next to each other (bytes ch and
// 3 + ch of each 6), so that one multiply-add of pairs sums them; the two 12-byte groups of each
// half are then packed together. The 4 bytes stored past the 24 are made again by the next block
// or the scalar tail, which the loop leaves room for.
LUMIVEX_AVX2 int32_t ReduceColourBy2(const uint8_t* const* lines, int32_t targetWidth, uint8_t* out)
{
    const __m256i pairs =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -128, -128, -128, -128));
    const __m256i compact =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -128, -128, -128, -128));
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    // Two groups of 12 source bytes (two target pixels each), `offset` and `offset` + 24 bytes on.
    const auto sums = [&](int64_t offset) LUMIVEX_AVX2 {
        __m256i sum = _mm256_setzero_si256();
        for (int32_t j = 0; j < 2; ++j) {
            const uint8_t* p = lines[j] + offset;
            const __m256i bytes =
                _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24), reinterpret_cast<const __m128i*>(p));
            sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, pairs), ones));
        }
        return _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
    };
    int32_t c = 0;
    // Loads reach 51 bytes past 6 c, stores 27 past 3 c: both inside the lines while c + 10 <= width.
    for (; c + 10 <= targetWidth; c += 8) {
        const int64_t offset = 6 * int64_t{c};
        // Per 128-bit half: target pixels 0-1 and 2-3 | 4-5 and 6-7 of the block.
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(sums(offset), sums(offset + 12)), compact);
        uint8_t* target = out + 3 * int64_t{c};
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 12), _mm256_extracti128_si256(bytes, 1));
    }
    return c;
}

// The other shapes: the column sums of the K lines as words, sixteen at a time, then the K
// columns of each target value added one by one; `chunk` target pixels at a time.
template <int32_t K, int32_t Channels>
LUMIVEX_AVX2 void ReduceByColumnSums(const uint8_t* const* lines, int32_t targetWidth, uint8_t* out)
{
    constexpr int32_t chunk = 256;
    constexpr int32_t values = K * Channels * chunk;
    constexpr uint32_t area = K * K;
    alignas(32) uint16_t sums[values];
    for (int32_t start = 0; start < targetWidth; start += chunk) {
        const int32_t pixels = std::min(chunk, targetWidth - start);
        const int64_t base = int64_t{K} * Channels * start;
        const int32_t count = K * Channels * pixels;
        int32_t k = 0;
        for (; k + 16 <= count; k += 16) {
            __m256i sum = _mm256_setzero_si256();
            for (int32_t j = 0; j < K; ++j) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[j] + base + k));
                sum = _mm256_add_epi16(sum, _mm256_cvtepu8_epi16(bytes));
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(sums + k), sum);
        }
        for (; k < count; ++k) {
            uint16_t sum = 0;
            for (int32_t j = 0; j < K; ++j) {
                sum = static_cast<uint16_t>(sum + lines[j][base + k]);
            }
            sums[k] = sum;
        }
        uint8_t* target = out + int64_t{Channels} * start;
        for (int32_t c = 0; c < pixels; ++c) {
            for (int32_t channel = 0; channel < Channels; ++channel) {
                const uint16_t* column = sums + Channels * K * c + channel;
                uint32_t sum = 0;
                for (int32_t i = 0; i < K; ++i) {
                    sum += column[Channels * i];
                }
                target[Channels * c + channel] = static_cast<uint8_t>((2 * sum + area) / (2 * area));
            }
        }
    }
}

template <int32_t Channels>
LUMIVEX_AVX2 void ReduceByColumnSums(const uint8_t* const* lines, int32_t factor, int32_t targetWidth, uint8_t* out)
{
    switch (factor) {
    case 2:
        return ReduceByColumnSums<2, Channels>(lines, targetWidth, out);
    case 3:
        return ReduceByColumnSums<3, Channels>(lines, targetWidth, out);
    case 4:
        return ReduceByColumnSums<4, Channels>(lines, targetWidth, out);
    default:
        Vtrl::InternalError();
    }
}

} // namespace

LUMIVEX_AVX2 void ReduceLinesVector(const uint8_t* const* lines, int32_t factor, int32_t channels, int32_t targetWidth,
                                    uint8_t* out)
{
    Vtrl::CheckInternal((channels == 1 || channels == 3) && factor >= 2 && factor <= 4);
    if (channels == 3) {
        if (factor != 2) {
            ReduceByColumnSums<3>(lines, factor, targetWidth, out);
            return;
        }
        const int32_t done = ReduceColourBy2(lines, targetWidth, out);
        const uint8_t* rest[2] = {lines[0] + 6 * int64_t{done}, lines[1] + 6 * int64_t{done}};
        ReduceByColumnSums<2, 3>(rest, targetWidth - done, out + 3 * int64_t{done});
        return;
    }
    if (factor == 3) {
        ReduceByColumnSums<1>(lines, factor, targetWidth, out);
        return;
    }
    const auto reduce = factor == 2 ? ReduceGrayBy2 : ReduceGrayBy4;
    const int32_t done = reduce(lines, targetWidth, out);
    if (done < targetWidth && targetWidth >= 32) {
        // The last 32 target pixels once more, over some already made: the same bytes again.
        const int32_t start = targetWidth - 32;
        const uint8_t* last[4];
        for (int32_t j = 0; j < factor; ++j) {
            last[j] = lines[j] + int64_t{factor} * start;
        }
        reduce(last, 32, out + start);
    } else if (done < targetWidth) {
        const uint8_t* rest[4];
        for (int32_t j = 0; j < factor; ++j) {
            rest[j] = lines[j] + int64_t{factor} * done;
        }
        ReduceLinesScalar(rest, factor, 1, targetWidth - done, out + done);
    }
}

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

void ReduceLinesVector(const uint8_t* const*, int32_t, int32_t, int32_t, uint8_t*)
{
    Vtrl::InternalError();
}

} // namespace Image

#endif
