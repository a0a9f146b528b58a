// SSSE3 variants of the row kernels. Each function is compiled for SSSE3 by its own target
// attribute, so nothing else in the build depends on the instruction set, and is only reached
// through the dispatch point when the processor has it.
//
// Three-byte pixels are moved with byte shuffles: 16-byte loads and stores that reach past the
// pixels a step needs are only made where those bytes still lie inside the row (or are
// overwritten by the next step), and the tails go through the scalar variants.
#include "kernels/vectorkernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

#define LUMIVEX_SSSE3 __attribute__((target("ssse3")))

namespace Transformers::Kernels {

using Image::CGrayColor;
using Image::CRGBColor;

namespace {

constexpr char Z = static_cast<char>(0x80); // a shuffle index that gives a zero byte

} // namespace

namespace {

// Result bytes x .. x + 15 of a reversed row of `width` bytes.
LUMIVEX_SSSE3 inline void Reverse16(const CGrayColor* src, CGrayColor* dst, int32_t width, int32_t x)
{
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + width - 16 - x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_shuffle_epi8(v, reverse));
}

} // namespace

LUMIVEX_SSSE3 void MirrorGrayRowSsse3(const CGrayColor* src, CGrayColor* dst, int32_t width)
{
    int32_t x = 0;
    for (; x + 64 <= width; x += 64) {
        Reverse16(src, dst, width, x);
        Reverse16(src, dst, width, x + 16);
        Reverse16(src, dst, width, x + 32);
        Reverse16(src, dst, width, x + 48);
    }
    for (; x + 16 <= width; x += 16) {
        Reverse16(src, dst, width, x);
    }
    for (; x < width; ++x) {
        dst[x] = src[width - 1 - x];
    }
}

namespace {

// Result pixels x .. x + 4 of a reversed row of `width` colour pixels, x + 6 <= width. The load
// starts one byte before the five source pixels, so it ends with their last byte; the store's
// sixteenth byte is the first byte of pixel x + 5, which a later step or the tail writes.
LUMIVEX_SSSE3 inline void Reverse5(const uint8_t* in, uint8_t* out, int32_t width, int32_t x)
{
    const __m128i reverse = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, Z);
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * static_cast<size_t>(width - 5 - x) - 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * static_cast<size_t>(x)), _mm_shuffle_epi8(v, reverse));
}

} // namespace

LUMIVEX_SSSE3 void MirrorRGBRowSsse3(const CRGBColor* src, CRGBColor* dst, int32_t width)
{
    const auto* in = reinterpret_cast<const uint8_t*>(src);
    auto* out = reinterpret_cast<uint8_t*>(dst);
    int32_t x = 0;
    for (; x + 21 <= width; x += 20) {
        Reverse5(in, out, width, x);
        Reverse5(in, out, width, x + 5);
        Reverse5(in, out, width, x + 10);
        Reverse5(in, out, width, x + 15);
    }
    for (; x + 6 <= width; x += 5) {
        Reverse5(in, out, width, x);
    }
    for (; x < width; ++x) {
        dst[x] = src[width - 1 - x];
    }
}

namespace {

// The luminance of the four pixels in the low 12 bytes of `v`, as four 32-bit values.
LUMIVEX_SSSE3 inline __m128i Luma4(__m128i v)
{
    // Words (B, G) and (R, 1) of each pixel, weighed and summed in pairs by pmaddwd.
    const __m128i blueGreen = _mm_setr_epi8(0, Z, 1, Z, 3, Z, 4, Z, 6, Z, 7, Z, 9, Z, 10, Z);
    const __m128i redOne = _mm_setr_epi8(2, Z, Z, Z, 5, Z, Z, Z, 8, Z, Z, Z, 11, Z, Z, Z);
    const __m128i one = _mm_set1_epi32(1 << 16);
    const __m128i weightsBG = _mm_set1_epi32((19235 << 16) | 3735);
    const __m128i weightsR1 = _mm_set1_epi32((16384 << 16) | 9798);
    const __m128i bg = _mm_madd_epi16(_mm_shuffle_epi8(v, blueGreen), weightsBG);
    const __m128i r1 = _mm_madd_epi16(_mm_or_si128(_mm_shuffle_epi8(v, redOne), one), weightsR1);
    return _mm_srli_epi32(_mm_add_epi32(bg, r1), 15);
}

} // namespace

LUMIVEX_SSSE3 void RGBToGrayRowSsse3(const CRGBColor* src, CGrayColor* dst, int32_t width, bool darkness)
{
    const auto* in = reinterpret_cast<const uint8_t*>(src);
    const __m128i flip = _mm_set1_epi8(darkness ? static_cast<char>(0xFF) : 0);
    const auto load = [in](int32_t x) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * static_cast<size_t>(x)));
    };
    int32_t x = 0;
    // Sixteen pixels a step; the last load reads four bytes past them, which lie in the row
    // while two more pixels follow.
    for (; x + 18 <= width; x += 16) {
        const __m128i low = _mm_packs_epi32(Luma4(load(x)), Luma4(load(x + 4)));
        const __m128i high = _mm_packs_epi32(Luma4(load(x + 8)), Luma4(load(x + 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_xor_si128(_mm_packus_epi16(low, high), flip));
    }
    if (x < width) {
        RGBToGrayRowScalar(src + x, dst + x, width - x, darkness);
    }
}

namespace {

// Four pixels (12 bytes) from `p` into four 32-bit lanes, without reading past them.
LUMIVEX_SSSE3 inline __m128i LoadPixels4(const CRGBColor* p)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(p);
    uint32_t tail;
    std::memcpy(&tail, bytes + 8, 4);
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                                         _mm_cvtsi32_si128(static_cast<int>(tail)));
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z));
}

// The four pixels of four 32-bit lanes as 12 bytes at `p`.
LUMIVEX_SSSE3 inline void StorePixels4(CRGBColor* p, __m128i v)
{
    auto* bytes = reinterpret_cast<uint8_t*>(p);
    const __m128i packed = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), packed);
    const auto tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
    std::memcpy(bytes + 8, &tail, 4);
}

} // namespace

LUMIVEX_SSSE3 void TransposeRGBBlockSsse3(const CRGBColor* const* src, int32_t rows, int32_t srcX, int32_t columns,
                                          CRGBColor* const* dst, int32_t dstX)
{
    const int32_t wholeRows = rows & ~3;
    const int32_t wholeColumns = columns & ~3;
    for (int32_t i = 0; i < wholeRows; i += 4) {
        for (int32_t j = 0; j < wholeColumns; j += 4) {
            const __m128i r0 = LoadPixels4(src[i] + srcX + j);
            const __m128i r1 = LoadPixels4(src[i + 1] + srcX + j);
            const __m128i r2 = LoadPixels4(src[i + 2] + srcX + j);
            const __m128i r3 = LoadPixels4(src[i + 3] + srcX + j);
            const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
            const __m128i t1 = _mm_unpackhi_epi32(r0, r1);
            const __m128i t2 = _mm_unpacklo_epi32(r2, r3);
            const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
            StorePixels4(dst[j] + dstX + i, _mm_unpacklo_epi64(t0, t2));
            StorePixels4(dst[j + 1] + dstX + i, _mm_unpackhi_epi64(t0, t2));
            StorePixels4(dst[j + 2] + dstX + i, _mm_unpacklo_epi64(t1, t3));
            StorePixels4(dst[j + 3] + dstX + i, _mm_unpackhi_epi64(t1, t3));
        }
    }
    // The columns right of the whole tiles, then the rows below them.
    if (wholeColumns < columns) {
        TransposeRGBBlockScalar(src, wholeRows, srcX + wholeColumns, columns - wholeColumns, dst + wholeColumns, dstX);
    }
    if (wholeRows < rows) {
        TransposeRGBBlockScalar(src + wholeRows, rows - wholeRows, srcX, columns, dst, dstX + wholeRows);
    }
}

} // namespace Transformers::Kernels

#endif
