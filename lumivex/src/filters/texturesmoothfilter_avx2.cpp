// The AVX2 kernels of the texture smoothing: the weights, 32 at a time from the absolute
// differences, the table looked up with byte shuffles (the weight depends on |d| / 2 only, 0 to
// 127: eight tables of 16, each chosen by the high bits of the index); and the weighted means of
// the row engine, 32 columns at a time in 16-bit lanes with the quotient in single precision, as
// the SSE2 loop of texturesmoothfilter.cpp does for 16.
#include "filters/texturesmoothfilter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdlib>

#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace Image {

LUMIVEX_AVX2 void TextureWeightsRowAvx2(const uint8_t* a, const uint8_t* b, int32_t count, uint8_t* out)
{
    alignas(32) static constexpr std::array<uint8_t, 128> ByHalf = [] {
        std::array<uint8_t, 128> table{};
        for (int k = 0; k < 128; ++k) {
            table[static_cast<size_t>(k)] = TextureWeights[static_cast<size_t>(2 * k)];
        }
        return table;
    }();
    __m256i tables[8];
    for (int t = 0; t < 8; ++t) {
        const __m128i half = _mm_load_si128(reinterpret_cast<const __m128i*>(ByHalf.data() + 16 * t));
        tables[t] = _mm256_broadcastsi128_si256(half);
    }
    const __m256i low7 = _mm256_set1_epi8(0x7F);
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i d = _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
        const __m256i k = _mm256_and_si256(_mm256_srli_epi16(d, 1), low7);
        const __m256i group = _mm256_and_si256(_mm256_srli_epi16(k, 4), low4);
        const __m256i index = _mm256_and_si256(k, low4);
        __m256i w = _mm256_setzero_si256();
        for (int t = 0; t < 8; ++t) {
            const __m256i pick = _mm256_cmpeq_epi8(group, _mm256_set1_epi8(static_cast<char>(t)));
            w = _mm256_or_si256(w, _mm256_and_si256(pick, _mm256_shuffle_epi8(tables[t], index)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), w);
    }
    for (; i < count; ++i) {
        out[i] = TextureWeights[static_cast<size_t>(std::abs(a[i] - b[i]))];
    }
}

namespace {

LUMIVEX_AVX2 inline __m256i Load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The numerator reaches 57375, above the signed 16-bit range: widen as unsigned. Unpacking and
// packing both work within 128-bit halves, so the columns come back in order.
LUMIVEX_AVX2 inline __m256i Quotient(__m256i num, __m256i den)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256 lowNum = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(num, zero));
    const __m256 highNum = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(num, zero));
    const __m256 lowDen = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(den, zero));
    const __m256 highDen = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(den, zero));
    return _mm256_packs_epi32(_mm256_cvttps_epi32(_mm256_div_ps(lowNum, lowDen)),
                              _mm256_cvttps_epi32(_mm256_div_ps(highNum, highDen)));
}

} // namespace

LUMIVEX_AVX2 int32_t SmoothTextureColumnsAvx2(const uint8_t* const (&values)[8], const uint8_t* const (&weights)[8],
                                              const uint8_t* centre, int32_t x, int32_t lastInner, uint8_t* out)
{
    constexpr int32_t Block = 32;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i centreWeight = _mm256_set1_epi16(25);
    for (; x + Block - 1 <= lastInner; x += Block) {
        const __m256i c = Load(centre + x);
        __m256i numLow = _mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), centreWeight);
        __m256i numHigh = _mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), centreWeight);
        __m256i denLow = centreWeight;
        __m256i denHigh = centreWeight;
        for (int i = 0; i < 8; ++i) {
            const __m256i w = Load(weights[i] + x);
            const __m256i v = Load(values[i] + x);
            const __m256i wLow = _mm256_unpacklo_epi8(w, zero);
            const __m256i wHigh = _mm256_unpackhi_epi8(w, zero);
            numLow = _mm256_add_epi16(numLow, _mm256_mullo_epi16(wLow, _mm256_unpacklo_epi8(v, zero)));
            numHigh = _mm256_add_epi16(numHigh, _mm256_mullo_epi16(wHigh, _mm256_unpackhi_epi8(v, zero)));
            denLow = _mm256_add_epi16(denLow, wLow);
            denHigh = _mm256_add_epi16(denHigh, wHigh);
        }
        const __m256i result = _mm256_packus_epi16(Quotient(numLow, denLow), Quotient(numHigh, denHigh));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), result);
    }
    return x;
}

} // namespace Image

#endif
