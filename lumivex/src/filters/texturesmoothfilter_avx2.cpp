// The AVX2 kernel of the texture weights: 32 weights at a time from the absolute differences, the
// table looked up with byte shuffles (the weight depends on |d| / 2 only, 0 to 127: eight tables
// of 16, each chosen by the high bits of the index).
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

} // namespace Image

#endif
