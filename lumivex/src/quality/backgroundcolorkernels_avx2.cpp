// The AVX2 background colour kernels. Compiled for the baseline processor; only these functions
// use AVX2, and they run only when BackgroundColorKernelsUseAvx2() says so. They give the results
// of the scalar kernels.
#include "quality/backgroundcolorkernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace Image {

namespace {

// Sixteen bytes from `p` as sixteen 16-bit values less `offset`.
LUMIVEX_AVX2 inline __m256i LoadWords(const uint8_t* p, __m256i offset)
{
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), offset);
}

// Sixteen 16-bit values 0 .. 255 as sixteen bytes.
LUMIVEX_AVX2 inline __m128i ToBytes(__m256i v)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

} // namespace

// The plain channels are Y plus a chroma term, exactly (streams/colorkernels.h gives the forms),
// computed as in the colour merge; a pixel with a channel outside -1 .. 256 needs the in-gamut
// reduction and is done again by the scalar kernel.
LUMIVEX_AVX2 void ConvertBackgroundSpanAvx2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int32_t count,
                                            uint16_t* bins, uint32_t* pixels)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i white = _mm256_set1_epi16(255);
    const __m256i redTail = _mm256_set1_epi16(13172);  // 45940 - 32768
    const __m256i blueTail = _mm256_set1_epi16(25298); // 58066 - 32768
    const __m256i greenWeights = _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(-23401) << 16) | (static_cast<uint32_t>(-11275) & 0xFFFF)));
    const __m256i round = _mm256_set1_epi32(16384);
    const __m256i belowLow = _mm256_set1_epi16(-1);
    const __m256i aboveHigh = _mm256_set1_epi16(256);
    const __m256i upperBits = _mm256_set1_epi16(0xF0);
    const __m128i ones = _mm_set1_epi8(1);
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i y = _mm256_sub_epi16(white, LoadWords(luma + x, zero));
        const __m256i u = LoadWords(cb + x, half);
        const __m256i v = LoadWords(cr + x, half);
        const __m256i red = _mm256_add_epi16(_mm256_add_epi16(y, v), _mm256_mulhrs_epi16(v, redTail));
        const __m256i blue = _mm256_add_epi16(_mm256_add_epi16(y, u), _mm256_mulhrs_epi16(u, blueTail));
        const __m256i low = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), greenWeights), round), 15);
        const __m256i high = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), greenWeights), round), 15);
        const __m256i green = _mm256_add_epi16(y, _mm256_packs_epi32(low, high));
        const __m256i smallest = _mm256_min_epi16(_mm256_min_epi16(red, green), blue);
        const __m256i largest = _mm256_max_epi16(_mm256_max_epi16(red, green), blue);
        const __m256i outside =
            _mm256_or_si256(_mm256_cmpgt_epi16(belowLow, smallest), _mm256_cmpgt_epi16(largest, aboveHigh));
        const __m256i r = _mm256_min_epi16(_mm256_max_epi16(red, zero), white);
        const __m256i g = _mm256_min_epi16(_mm256_max_epi16(green, zero), white);
        const __m256i b = _mm256_min_epi16(_mm256_max_epi16(blue, zero), white);
        const __m256i bin = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(r, upperBits), 4), _mm256_and_si256(g, upperBits)),
            _mm256_srli_epi16(b, 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + x), bin);
        const __m128i b8 = ToBytes(b);
        const __m128i g8 = ToBytes(g);
        const __m128i r8 = ToBytes(r);
        const __m128i blueGreenLow = _mm_unpacklo_epi8(b8, g8);
        const __m128i blueGreenHigh = _mm_unpackhi_epi8(b8, g8);
        const __m128i redOneLow = _mm_unpacklo_epi8(r8, ones);
        const __m128i redOneHigh = _mm_unpackhi_epi8(r8, ones);
        auto* out = reinterpret_cast<__m128i*>(pixels + x);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(blueGreenLow, redOneLow));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(blueGreenLow, redOneLow));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(blueGreenHigh, redOneHigh));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(blueGreenHigh, redOneHigh));
        // Two mask bits per pixel.
        for (auto redo = static_cast<uint32_t>(_mm256_movemask_epi8(outside)); redo != 0; redo &= redo - 1) {
            const int32_t i = x + (__builtin_ctz(redo) >> 1);
            redo &= redo - 1;
            ConvertBackgroundSpanScalar(luma + i, cb + i, cr + i, 1, bins + i, pixels + i);
        }
    }
    if (x < count) {
        ConvertBackgroundSpanScalar(luma + x, cb + x, cr + x, count - x, bins + x, pixels + x);
    }
}

// Sixteen pixels at a time. A group whose pixels share one bin (most of a plain background) is
// summed in registers and added to its bin at once; the pixels of any other group are added one by
// one, even and odd ones to the two tables, so that neighbours of one colour chain through a
// bin's store at half the rate.
LUMIVEX_AVX2 void CountBackgroundRunAvx2(const uint16_t* bins, const uint32_t* pixels, int32_t count,
                                         CBackgroundPartialBin* table)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const auto addPixel = [table, bins, pixels](int32_t i, int32_t half) LUMIVEX_AVX2 {
        auto* at = reinterpret_cast<__m128i*>(table + (half * BackgroundPartialBins + bins[i]));
        const __m128i word = _mm_cvtsi32_si128(static_cast<int32_t>(pixels[i]));
        _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_cvtepu8_epi32(word)));
    };
    for (int32_t x = 0; x < count; x += 16) {
        const int32_t n = count - x < 16 ? count - x : 16;
        const uint16_t bin = bins[x];
        const __m256i groupBins = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bins + x));
        const __m256i valid = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(n)), lanes);
        const __m256i same = _mm256_cmpeq_epi16(groupBins, _mm256_set1_epi16(static_cast<int16_t>(bin)));
        if (_mm256_movemask_epi8(_mm256_or_si256(same, _mm256_xor_si256(valid, _mm256_set1_epi8(-1)))) == -1) {
            // The valid words widened to 16 bits and folded to four sums (at most 16 x 255 each).
            const __m256i low = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x)),
                                                 _mm256_cvtepi16_epi32(_mm256_castsi256_si128(valid)));
            const __m256i high = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x + 8)),
                                                  _mm256_cvtepi16_epi32(_mm256_extracti128_si256(valid, 1)));
            const __m256i wide =
                _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(low, zero), _mm256_unpackhi_epi8(low, zero)),
                                 _mm256_add_epi16(_mm256_unpacklo_epi8(high, zero), _mm256_unpackhi_epi8(high, zero)));
            const __m128i folded = _mm_add_epi16(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
            const __m128i four = _mm_add_epi16(folded, _mm_srli_si128(folded, 8));
            auto* at = reinterpret_cast<__m128i*>(table + bin);
            _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_cvtepu16_epi32(four)));
        } else if (n == 16) {
            for (int32_t i = x; i < x + 16; i += 2) {
                addPixel(i, 0);
                addPixel(i + 1, 1);
            }
        } else {
            for (int32_t i = 0; i < n; ++i) {
                addPixel(x + i, i & 1);
            }
        }
    }
}

} // namespace Image

#else

namespace Image {

// Never called where the processor has no AVX2; kept so that every build links.
void ConvertBackgroundSpanAvx2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int32_t count, uint16_t* bins,
                               uint32_t* pixels)
{
    ConvertBackgroundSpanScalar(luma, cb, cr, count, bins, pixels);
}
void CountBackgroundRunAvx2(const uint16_t* bins, const uint32_t* pixels, int32_t count, CBackgroundPartialBin* table)
{
    CountBackgroundRunScalar(bins, pixels, count, table);
}

} // namespace Image

#endif
