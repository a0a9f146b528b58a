// The AVX2 form of a row of Sobel magnitudes: 32 columns at a time in 16-bit lanes, the edge
// columns and the tail by the pixel rule.
#include "algorithms/gradientmagnitude.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace {

LUMIVEX_AVX2 inline __m256i Widen(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Magnitudes of the 16 columns x .. x + 15 (1 <= x, x + 16 <= width - 1): at most 2040 before the
// shift, so 16-bit lanes hold every sum.
LUMIVEX_AVX2 inline __m256i Magnitudes16(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t x)
{
    const __m256i aL = Widen(above + x - 1), aC = Widen(above + x), aR = Widen(above + x + 1);
    const __m256i rL = Widen(row + x - 1), rR = Widen(row + x + 1);
    const __m256i bL = Widen(below + x - 1), bC = Widen(below + x), bR = Widen(below + x + 1);
    const __m256i sL = _mm256_add_epi16(_mm256_add_epi16(aL, bL), _mm256_slli_epi16(rL, 1));
    const __m256i sR = _mm256_add_epi16(_mm256_add_epi16(aR, bR), _mm256_slli_epi16(rR, 1));
    const __m256i gx = _mm256_sub_epi16(sR, sL);
    const __m256i dC = _mm256_sub_epi16(bC, aC);
    const __m256i gy = _mm256_add_epi16(_mm256_add_epi16(_mm256_sub_epi16(bL, aL), _mm256_sub_epi16(bR, aR)),
                                        _mm256_slli_epi16(dC, 1));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_abs_epi16(gx), _mm256_abs_epi16(gy)), 3);
}

inline uint8_t Magnitude(const uint8_t* p, const uint8_t* c, const uint8_t* n, int32_t x, int32_t width)
{
    const int32_t l = std::max(x - 1, 0), r = std::min(x + 1, width - 1);
    const int32_t gx = (p[r] + 2 * c[r] + n[r]) - (p[l] + 2 * c[l] + n[l]);
    const int32_t gy = (n[l] + 2 * n[x] + n[r]) - (p[l] + 2 * p[x] + p[r]);
    return static_cast<uint8_t>((std::abs(gx) + std::abs(gy)) >> 3);
}

} // namespace

LUMIVEX_AVX2 void CalculateSobelRowAvx2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width,
                                        uint8_t* out)
{
    int32_t x = 1;
    for (; x + 33 <= width; x += 32) {
        const __m256i low = Magnitudes16(above, row, below, x);
        const __m256i high = Magnitudes16(above, row, below, x + 16);
        // The pack works within 128-bit halves: put the quarters back in column order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
    }
    for (; x < width; ++x) {
        out[x] = Magnitude(above, row, below, x, width);
    }
    if (width > 0) {
        out[0] = Magnitude(above, row, below, 0, width);
    }
}

#endif
