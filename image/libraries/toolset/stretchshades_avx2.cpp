// The AVX2 shading pass of the reduction of black-and-white lines to gray. Compiled for the
// baseline processor; only this function uses AVX2, and it runs only when
// StretchKernelsAvailable() says so.
#include "Vtrl/errors.h"
#include "toolset/stretchshades.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace Image {

__attribute__((target("avx2"))) void ShadeBoxesVector(uint32_t* counts, int32_t* fullRuns, const uint8_t* longBox,
                                                      const CBoxShading& shading, int32_t low, int32_t high,
                                                      uint8_t* out)
{
    Vtrl::CheckInternal(int64_t{shading.ShortWidth + 1} * shading.Rows <= MaxVectorShadeArea);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i shortWidth = _mm256_set1_epi32(static_cast<int32_t>(shading.ShortWidth));
    const __m256i rows = _mm256_set1_epi32(static_cast<int32_t>(shading.Rows));
    const __m256i shortArea = _mm256_set1_epi32(static_cast<int32_t>(shading.ShortWidth * shading.Rows));
    const __m256i lastLane = _mm256_set1_epi32(7);
    // The running sum of fullRuns before the current eight boxes, in every lane.
    __m256i carry = zero;
    int32_t c = low;
    for (; c + 8 <= high + 1; c += 8) {
        // The running sum within the eight: two steps inside each half, then the first half's
        // total added to the second half.
        __m256i covering = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fullRuns + c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(fullRuns + c), zero);
        covering = _mm256_add_epi32(covering, _mm256_slli_si256(covering, 4));
        covering = _mm256_add_epi32(covering, _mm256_slli_si256(covering, 8));
        const __m256i halfTotals = _mm256_shuffle_epi32(covering, 0xFF);
        covering = _mm256_add_epi32(covering, _mm256_permute2x128_si256(halfTotals, halfTotals, 0x08));
        covering = _mm256_add_epi32(covering, carry);
        carry = _mm256_permutevar8x32_epi32(covering, lastLane);

        const __m256i kind = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(longBox + c)));
        const __m256i black = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + c)),
                                               _mm256_mullo_epi32(covering, _mm256_add_epi32(shortWidth, kind)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(counts + c), zero);
        // area = short area, plus one column of rows for a long box; numerator 255 black + area / 2.
        const __m256i area = _mm256_add_epi32(shortArea, _mm256_and_si256(_mm256_sub_epi32(zero, kind), rows));
        const __m256i numerator =
            _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(black, 8), black), _mm256_srli_epi32(area, 1));
        const __m256i shades =
            _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(numerator), _mm256_cvtepi32_ps(area)));
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(shades), _mm256_extracti128_si256(shades, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(words, words));
    }
    int32_t covering = _mm256_cvtsi256_si32(carry);
    for (; c <= high; ++c) {
        covering += fullRuns[c];
        fullRuns[c] = 0;
        const uint32_t kind = longBox[c];
        const uint32_t width = shading.ShortWidth + kind;
        const uint32_t black = counts[c] + static_cast<uint32_t>(covering) * width;
        counts[c] = 0;
        const uint32_t area = width * shading.Rows;
        out[c] = static_cast<uint8_t>((255 * black + area / 2) / area);
    }
    fullRuns[high + 1] = 0;
}

} // namespace Image

#else

namespace Image {

// No vectorised kernels on this processor: StretchKernelsAvailable() is false and this is never
// called.
void ShadeBoxesVector(uint32_t*, int32_t*, const uint8_t*, const CBoxShading&, int32_t, int32_t, uint8_t*)
{
    Vtrl::InternalError();
}

} // namespace Image

#endif
