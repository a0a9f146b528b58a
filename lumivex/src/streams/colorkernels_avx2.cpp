// The AVX2 colour kernels. Compiled for the baseline processor; only these functions use AVX2, and
// they run only when ColorKernelsUseAvx2() says so. They give the bytes of the scalar kernels.
#include "streams/colorkernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Turns rows of blue, green, red pixels into darkness bytes, joins a darkness plane and two chroma
// planes back into pixels, and marks the 2 x 2 blocks whose plain conversion would leave the byte
// range. Each kernel goes through its row in fixed steps of 16 or 32 items and hands the rest to
// its scalar counterpart, so both must round alike or a row would change character part way. No
// state is kept between calls. The helpers carry the same target attribute as the kernels, which
// lets them be inlined there. On other processor families the three names forward to the scalar
// code.
#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace Image {

namespace {

constexpr char Z = static_cast<char>(0x80); // a shuffle index that gives a zero byte

// The luminance of pixels 0 .. 3 of `low` and 0 .. 3 of `high` (12 bytes each) as eight 32-bit
// values: pmaddwd sums (B, G) x (3735, 19235) and (R, 1) x (9798, 16384) exactly in 32 bits.
LUMIVEX_AVX2 inline __m256i Luma8(const uint8_t* low, const uint8_t* high)
{
    // Each load takes 16 bytes although 12 are used, so four bytes past each group must be
    // readable. The groups sit in separate 128-bit halves because the byte shuffle cannot move
    // bytes from one half to the other.
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    // Widens blue and green to neighbouring 16-bit words, so that one multiply-add weighs and sums
    // both.
    const __m256i blueGreen = _mm256_setr_epi8(0, Z, 1, Z, 3, Z, 4, Z, 6, Z, 7, Z, 9, Z, 10, Z, 0, Z, 1, Z, 3, Z, 4, Z,
                                               6, Z, 7, Z, 9, Z, 10, Z);
    const __m256i redOne = _mm256_setr_epi8(2, Z, Z, Z, 5, Z, Z, Z, 8, Z, Z, Z, 11, Z, Z, Z, 2, Z, Z, Z, 5, Z, Z, Z, 8,
                                            Z, Z, Z, 11, Z, Z, Z);
    // A 1 in the word above each red: times 16384 it becomes the half that rounds the shift by 15.
    const __m256i one = _mm256_set1_epi32(1 << 16);
    // The three weights sum to 32768, so white gives (255 x 32768 + 16384) >> 15 = 255 and no
    // result passes a byte. Pure red gives (255 x 9798 + 16384) >> 15 = 76.
    const __m256i weightsBG = _mm256_set1_epi32((19235 << 16) | 3735);
    const __m256i weightsR1 = _mm256_set1_epi32((16384 << 16) | 9798);
    const __m256i bg = _mm256_madd_epi16(_mm256_shuffle_epi8(v, blueGreen), weightsBG);
    const __m256i r1 = _mm256_madd_epi16(_mm256_or_si256(_mm256_shuffle_epi8(v, redOne), one), weightsR1);
    return _mm256_srli_epi32(_mm256_add_epi32(bg, r1), 15);
}

} // namespace

LUMIVEX_AVX2 void RGBToDarknessRowAvx2(const CRGBColor* in, CGrayColor* out, int32_t width)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(in);
    // The packs work within each 128-bit half and leave the groups of four pixels as a0 b0 c0 d0
    // a1 b1 c1 d1; this order of 32-bit lanes restores a0 a1 b0 b1 c0 c1 d0 d1.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // XOR with 255 equals 255 - luminance for a byte, which turns luminance into stored darkness.
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0xFF));
    int32_t x = 0;
    // 32 pixels a step; the last load reads four bytes past pixel x + 31, which lie in the row
    // while two more pixels follow.
    for (; x + 34 <= width; x += 32) {
        // The last load covers bytes 84 .. 99 from p. With 33 pixels left the row holds only 99
        // bytes, one too few, so 32 or 33 remaining pixels are left to the scalar kernel.
        const uint8_t* p = bytes + 3 * static_cast<size_t>(x);
        const __m256i a = Luma8(p, p + 12);
        const __m256i b = Luma8(p + 24, p + 36);
        const __m256i c = Luma8(p + 48, p + 60);
        const __m256i d = Luma8(p + 72, p + 84);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        const __m256i luma = _mm256_permutevar8x32_epi32(packed, order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_xor_si256(luma, flip));
    }
    // At most 33 pixels remain here; a narrow row is done by the scalar kernel alone.
    if (x < width) {
        RGBToDarknessRowScalar(in + x, out + x, width - x);
    }
}

namespace {

// Sixteen 16-bit values as sixteen bytes, held to 0 .. 255.
LUMIVEX_AVX2 inline __m128i ToBytes(__m256i v)
{
    // The unsigned saturation of the pack does the clamping: 433 becomes 255 and -40 becomes 0.
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Sixteen bytes from `p` as sixteen 16-bit values less `offset`.
LUMIVEX_AVX2 inline __m256i LoadWords(const uint8_t* p, __m256i offset)
{
    // The offset is zero for luminance and 128 for chroma, so the results lie in -128 .. 255 and
    // leave ample room in signed 16 bits for the sums that follow.
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), offset);
}

} // namespace

LUMIVEX_AVX2 void MergeYCbCrRowAvx2(const CGrayColor* luma, const uint8_t* cb, const uint8_t* cr, CRGBColor* out,
                                    int32_t width)
{
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi16(128);
    // The full weight 45940 does not fit a signed 16-bit factor, so v x 45940 / 32768 is taken as
    // v plus the rounded product with the tail. The whole part is exact and only the tail is
    // rounded.
    const __m256i redTail = _mm256_set1_epi16(13172);  // 45940 - 32768
    const __m256i blueTail = _mm256_set1_epi16(25298); // 58066 - 32768
    // The lower word weighs Cb and the upper one Cr, matching the interleaving of u and v below.
    // The mask keeps the sign bits of -11275 out of the upper word.
    const __m256i greenWeights = _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(-23401) << 16) | (static_cast<uint32_t>(-11275) & 0xFFFF)));
    const __m256i round = _mm256_set1_epi32(16384);
    // Where the bytes of 16 planar blue, green and red values go in 48 interleaved bytes.
    const __m128i b0 = _mm_setr_epi8(0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z, 5);
    // Output byte 3i is blue, 3i + 1 green and 3i + 2 red. Each of the 48 places is filled by one
    // mask and zeroed by the two others, so an OR joins them. The first 16 bytes end with blue 5,
    // hence the next 16 start with green 5.
    const __m128i g0 = _mm_setr_epi8(Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z);
    const __m128i r0 = _mm_setr_epi8(Z, Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z);
    const __m128i b1 = _mm_setr_epi8(Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z, 10, Z);
    const __m128i g1 = _mm_setr_epi8(5, Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z, 10);
    const __m128i r1 = _mm_setr_epi8(Z, 5, Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z);
    const __m128i b2 = _mm_setr_epi8(Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15, Z, Z);
    const __m128i g2 = _mm_setr_epi8(Z, Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15, Z);
    const __m128i r2 = _mm_setr_epi8(10, Z, Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15);
    int32_t x = 0;
    // A step reads 16 bytes of each plane and writes 48, exactly its own pixels, so it needs no
    // spare pixels as the darkness kernel does.
    for (; x + 16 <= width; x += 16) {
        // Y = 255 - stored luminance.
        const __m256i y = _mm256_sub_epi16(_mm256_set1_epi16(255), LoadWords(luma + x, zero));
        const __m256i u = LoadWords(cb + x, half);
        const __m256i v = LoadWords(cr + x, half);
        // Stored luminance 155 and Cr 228 give y = 100 and v = 100; the tail is (1317200 + 16384)
        // >> 15 = 40 and red is 240.
        const __m256i red = _mm256_add_epi16(_mm256_add_epi16(y, v), _mm256_mulhrs_epi16(v, redTail));
        const __m256i blue = _mm256_add_epi16(_mm256_add_epi16(y, u), _mm256_mulhrs_epi16(u, blueTail));
        // Both green products are summed in 32 bits and rounded once; rounding each alone could
        // change the result by one. Cb 128 and Cr 228 give (-2340100 + 16384) >> 15 = -71, so y =
        // 100 becomes 29.
        const __m256i low = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), greenWeights), round), 15);
        const __m256i high = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), greenWeights), round), 15);
        // The unpacks and this pack all work within 128-bit halves, so the sixteen terms come back
        // in pixel order without a permute.
        const __m256i green = _mm256_add_epi16(y, _mm256_packs_epi32(low, high));
        const __m128i b = ToBytes(blue);
        const __m128i g = ToBytes(green);
        const __m128i r = ToBytes(red);
        uint8_t* o = bytes + 3 * static_cast<size_t>(x);
        const __m128i o0 =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b0), _mm_shuffle_epi8(g, g0)), _mm_shuffle_epi8(r, r0));
        const __m128i o1 =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b1), _mm_shuffle_epi8(g, g1)), _mm_shuffle_epi8(r, r1));
        const __m128i o2 =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b2), _mm_shuffle_epi8(g, g2)), _mm_shuffle_epi8(r, r2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), o0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), o1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), o2);
    }
    if (x < width) {
        MergeYCbCrRowScalar(luma + x, cb + x, cr + x, out + x, width - x);
    }
}

LUMIVEX_AVX2 void FindBlocksLeavingGamutAvx2(const uint8_t* upper, const uint8_t* lower, const uint8_t* cb,
                                             const uint8_t* cr, int32_t count, uint8_t* leaves)
{
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const __m256i white = _mm256_set1_epi16(255);
    const __m256i redTail = _mm256_set1_epi16(13172);
    const __m256i blueTail = _mm256_set1_epi16(25298);
    const __m256i greenWeights = _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(-23401) << 16) | (static_cast<uint32_t>(-11275) & 0xFFFF)));
    const __m256i round = _mm256_set1_epi32(16384);
    // The comparisons are strict, so a channel may overshoot by one on either side: only sums of
    // -2 and below or 257 and above mark a block.
    const __m256i belowLow = _mm256_set1_epi16(-1);
    const __m256i aboveHigh = _mm256_set1_epi16(256);
    const __m256i one = _mm256_set1_epi8(1);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // A block has two stored luminances in each row, so 16 blocks take 32 bytes from `upper`
        // and `lower` but 16 from each chroma row.
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + 2 * i));
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + 2 * i));
        const __m256i most = _mm256_max_epu8(u, l);
        const __m256i least = _mm256_min_epu8(u, l);
        // Per block (one 16-bit word of two columns): the darkest and lightest stored byte.
        const __m256i darkest = _mm256_max_epi16(_mm256_and_si256(most, lowByte), _mm256_srli_epi16(most, 8));
        const __m256i lightest = _mm256_min_epi16(_mm256_and_si256(least, lowByte), _mm256_srli_epi16(least, 8));
        // The stored bytes are darkness, so the largest gives the lowest Y and the smallest the
        // highest.
        const __m256i yLow = _mm256_sub_epi16(white, darkest);
        const __m256i yHigh = _mm256_sub_epi16(white, lightest);
        // The chroma terms: a plain channel is Y + its term, exactly (colorkernels.h).
        const __m256i b = LoadWords(cb + i, half);
        const __m256i r = LoadWords(cr + i, half);
        const __m256i red = _mm256_add_epi16(r, _mm256_mulhrs_epi16(r, redTail));
        const __m256i blue = _mm256_add_epi16(b, _mm256_mulhrs_epi16(b, blueTail));
        const __m256i low = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, r), greenWeights), round), 15);
        const __m256i high = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, r), greenWeights), round), 15);
        const __m256i green = _mm256_packs_epi32(low, high);
        // The four pixels of a block share their chroma terms, so the smallest term with the
        // lowest Y and the largest with the highest Y decide for all twelve channel values.
        const __m256i smallest = _mm256_min_epi16(_mm256_min_epi16(red, green), blue);
        const __m256i largest = _mm256_max_epi16(_mm256_max_epi16(red, green), blue);
        // With a darkest byte of 250, yLow is 5; a green term of -71 then gives -66 and the block
        // is marked.
        const __m256i under = _mm256_cmpgt_epi16(belowLow, _mm256_add_epi16(yLow, smallest));
        const __m256i over = _mm256_cmpgt_epi16(_mm256_add_epi16(yHigh, largest), aboveHigh);
        const __m256i words = _mm256_or_si256(under, over);
        // Sixteen words to sixteen bytes in order: the pack works per half, the permute joins them.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(leaves + i), _mm256_castsi256_si128(_mm256_and_si256(bytes, one)));
    }
    if (i < count) {
        FindBlocksLeavingGamutScalar(upper + 2 * i, lower + 2 * i, cb + i, cr + i, count - i, leaves + i);
    }
}

} // namespace Image

#else

namespace Image {

// Never called where the processor has no AVX2; kept so that every build links.
void RGBToDarknessRowAvx2(const CRGBColor* in, CGrayColor* out, int32_t width)
{
    RGBToDarknessRowScalar(in, out, width);
}
void MergeYCbCrRowAvx2(const CGrayColor* luma, const uint8_t* cb, const uint8_t* cr, CRGBColor* out, int32_t width)
{
    MergeYCbCrRowScalar(luma, cb, cr, out, width);
}
void FindBlocksLeavingGamutAvx2(const uint8_t* upper, const uint8_t* lower, const uint8_t* cb, const uint8_t* cr,
                                int32_t count, uint8_t* leaves)
{
    FindBlocksLeavingGamutScalar(upper, lower, cb, cr, count, leaves);
}

} // namespace Image

#endif
