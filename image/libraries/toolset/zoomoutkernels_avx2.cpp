// The AVX2 gray box reductions by 2, 3 and 4. Compiled for the baseline processor; only these
// functions use AVX2, and they run only when ZoomOutKernelsAvailable() says so.
//
// Factors 2 and 4 add byte pairs with vpmaddubsw (16-bit sums), the lines with 16-bit adds and, at
// 4, the pairs of pairs with vpmaddwd; n x n is a power of two there, so the mean is a shift.
// Factor 3 adds the three lines in 16 bits and the triples along the row one by one.
#include "toolset/zoomoutkernels.h"

#include "Vtrl/errors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace Image {

namespace {

// The box of column c, for the columns the vector loops leave over.
inline uint8_t BoxMean(const uint8_t* const* lines, int32_t n, int32_t c, const CBoxDivisor& divisor)
{
    uint64_t sum = 0;
    for (int32_t j = 0; j < n; ++j) {
        const uint8_t* p = lines[j] + int64_t{c} * n;
        for (int32_t i = 0; i < n; ++i) {
            sum += p[i];
        }
    }
    return divisor.Divide(sum);
}

LUMIVEX_AVX2 inline __m256i Load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LUMIVEX_AVX2 void ZoomOutBy2(const uint8_t* const* lines, int32_t width, const CBoxDivisor& divisor, uint8_t* out)
{
    const __m256i ones = _mm256_set1_epi8(1);
    const uint8_t* a = lines[0];
    const uint8_t* b = lines[1];
    int32_t c = 0;
    // 32 results from 64 bytes of each line.
    for (; c + 32 <= width; c += 32) {
        const int64_t x = 2 * int64_t{c};
        const __m256i low =
            _mm256_add_epi16(_mm256_maddubs_epi16(Load(a + x), ones), _mm256_maddubs_epi16(Load(b + x), ones));
        const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(Load(a + x + 32), ones),
                                              _mm256_maddubs_epi16(Load(b + x + 32), ones));
        const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(low, 2), _mm256_srli_epi16(high, 2));
        // packus works per 128-bit half: low0 high0 | low1 high1; the quarters back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    for (; c < width; ++c) {
        out[c] = BoxMean(lines, 2, c, divisor);
    }
}

LUMIVEX_AVX2 void ZoomOutBy4(const uint8_t* const* lines, int32_t width, const CBoxDivisor& divisor, uint8_t* out)
{
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    int32_t c = 0;
    // 32 results from 128 bytes of each line, in four groups of eight.
    for (; c + 32 <= width; c += 32) {
        const int64_t x = 4 * int64_t{c};
        __m256i quads[4];
        for (int k = 0; k < 4; ++k) {
            __m256i pairs = _mm256_maddubs_epi16(Load(lines[0] + x + 32 * k), ones8);
            for (int j = 1; j < 4; ++j) {
                pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(Load(lines[j] + x + 32 * k), ones8));
            }
            quads[k] = _mm256_srli_epi32(_mm256_madd_epi16(pairs, ones16), 4);
        }
        const __m256i words01 = _mm256_packs_epi32(quads[0], quads[1]);
        const __m256i words23 = _mm256_packs_epi32(quads[2], quads[3]);
        // Per 128-bit half: q0 q1 q2 q3 (four each) | the other four of each; dwords back in order.
        const __m256i bytes = _mm256_packus_epi16(words01, words23);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c),
                            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
    for (; c < width; ++c) {
        out[c] = BoxMean(lines, 4, c, divisor);
    }
}

// ceil(2^16 / 9): s x 7282 / 2^16 = s / 9 + 2 s / (9 x 2^16), and 2 s < 2^16 for every sum s of
// a 3 x 3 box (at most 2295), so the floor is s / 9. Checked for every such sum below.
constexpr uint32_t NinthMultiplier = 7282;
constexpr bool DividesBy9()
{
    for (uint32_t sum = 0; sum <= 9 * 255; ++sum) {
        if (((sum * NinthMultiplier) >> 16) != sum / 9) {
            return false;
        }
    }
    return true;
}
static_assert(DividesBy9());

LUMIVEX_AVX2 void ZoomOutBy3(const uint8_t* const* lines, int32_t width, CZoomOutGrayWork& work, uint8_t* out)
{
    const int64_t columns = 3 * int64_t{width};
    uint16_t* sums = work.GetColumnSums16();
    int64_t x = 0;
    for (; x + 16 <= columns; x += 16) {
        __m256i sum = _mm256_setzero_si256();
        for (int j = 0; j < 3; ++j) {
            sum = _mm256_add_epi16(
                sum, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[j] + x))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x), sum);
    }
    for (; x < columns; ++x) {
        sums[x] = static_cast<uint16_t>(lines[0][x] + lines[1][x] + lines[2][x]);
    }
    // Left to the compiler to vectorise: the triples along the row, divided by 9 by a multiplication
    // (exact for every box sum, DividesBy9).
    for (int32_t c = 0; c < width; ++c) {
        const uint16_t* box = sums + 3 * int64_t{c};
        const uint32_t sum = uint32_t{box[0]} + box[1] + box[2];
        out[c] = static_cast<uint8_t>((sum * NinthMultiplier) >> 16);
    }
}

} // namespace

bool HasVectorZoomOut(int32_t n)
{
    return n == 2 || n == 3 || n == 4;
}

void ZoomOutGrayLineVector(const uint8_t* const* lines, CZoomOutGrayWork& work, uint8_t* out)
{
    Vtrl::CheckInternal(ZoomOutKernelsAvailable());
    switch (work.GetFactor()) {
    case 2:
        ZoomOutBy2(lines, work.GetWidth(), work.GetDivisor(), out);
        return;
    case 3:
        ZoomOutBy3(lines, work.GetWidth(), work, out);
        return;
    case 4:
        ZoomOutBy4(lines, work.GetWidth(), work.GetDivisor(), out);
        return;
    default:
        Vtrl::InternalError();
    }
}

} // namespace Image

#else

namespace Image {

bool HasVectorZoomOut(int32_t)
{
    return false;
}

void ZoomOutGrayLineVector(const uint8_t* const*, CZoomOutGrayWork&, uint8_t*)
{
    Vtrl::InternalError();
}

} // namespace Image

#endif
