// Blocked transposition and line reversal for the quarter and half turns.
#include "toolset/rotationtranspose.h"

#include <algorithm>
#include <cstring>

#include "Vtrl/errors.h"

#if defined(__SSE2__)
#include <tmmintrin.h>
// SSE2 is known at compile time here, so the gray kernels need no run-time test. The header
// included above also declares the SSSE3 shuffles. Only TransposeColorVector uses them, under its
// own target attribute, and HasSsse3 decides at run time whether it may be called.
#define LUMIVEX_ROTATION_SSE2 1
#endif

namespace Image {

namespace {

// The scalar loops would work with another size, but TransposeTile would not: 16 is the number of
// gray pixels in one register, and its four rounds of interleaving are written for 16 rows.
constexpr int32_t Tile = 16;

// Reference for both pixel types, also called by the vector kernels for the edges their tiles
// leave over. Row and column indices count from the pointers passed in, so a caller that advances
// source or target must shift targetX or sourceX to match.
template <class Pixel>
void TransposeScalar(const Pixel* const* source, int32_t rowCount, int32_t sourceX, int32_t columnCount,
                     Pixel* const* target, int32_t targetX, bool reversed)
{
    // Tiles keep the reads of a band of rows and the writes of a band of target rows in the cache.
    for (int32_t c0 = 0; c0 < columnCount; c0 += Tile) {
        const int32_t c1 = std::min(columnCount, c0 + Tile);
        for (int32_t r0 = 0; r0 < rowCount; r0 += Tile) {
            const int32_t r1 = std::min(rowCount, r0 + Tile);
            for (int32_t c = c0; c < c1; ++c) {
                Pixel* out = target[c];
                for (int32_t r = r0; r < r1; ++r) {
                    // With targetX = 99, source row 3 lands at x = 96 when reversed; with targetX
                    // = 0 it lands at x = 3 when not.
                    out[reversed ? targetX - r : targetX + r] = source[r][sourceX + c];
                }
            }
        }
    }
}

#if LUMIVEX_ROTATION_SSE2

// One 16 x 16 tile: target[c][targetX + r] = rows[r][sourceX + c]. Four rounds of interleaving, of
// bytes, words, double words and quad words, leave column c in register c.
void TransposeTile(const CGrayColor* const* rows, int32_t sourceX, CGrayColor* const* target, int32_t targetX)
{
    __m128i a[Tile];
    for (int r = 0; r < Tile; ++r) {
        a[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + sourceX));
    }
    // t[i], t[8 + i]: columns 0..7 and 8..15 of rows 2i, 2i + 1, one 16-bit unit per column.
    __m128i t[Tile];
    for (int i = 0; i < 8; ++i) {
        t[i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        t[8 + i] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    // u[4m + i]: columns 4m..4m + 3 of rows 4i..4i + 3.
    __m128i u[Tile];
    // g = 0 handles columns 0..7 and g = 8 columns 8..15. The two halves never mix again after the
    // first round.
    for (int g = 0; g < Tile; g += 8) {
        for (int i = 0; i < 4; ++i) {
            u[g + i] = _mm_unpacklo_epi16(t[g + 2 * i], t[g + 2 * i + 1]);
            u[g + 4 + i] = _mm_unpackhi_epi16(t[g + 2 * i], t[g + 2 * i + 1]);
        }
    }
    // v[4m + 2p + i]: columns 4m + 2p, 4m + 2p + 1 of rows 8i..8i + 7.
    __m128i v[Tile];
    for (int g = 0; g < Tile; g += 4) {
        for (int i = 0; i < 2; ++i) {
            v[g + i] = _mm_unpacklo_epi32(u[g + 2 * i], u[g + 2 * i + 1]);
            v[g + 2 + i] = _mm_unpackhi_epi32(u[g + 2 * i], u[g + 2 * i + 1]);
        }
    }
    // For g = 0, v[0] holds columns 0 and 1 of rows 0..7 and v[1] the same columns of rows 8..15.
    // Joining the low halves gives the whole of column 0, joining the high halves column 1.
    for (int g = 0; g < Tile; g += 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target[g] + targetX), _mm_unpacklo_epi64(v[g], v[g + 1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target[g + 1] + targetX), _mm_unpackhi_epi64(v[g], v[g + 1]));
    }
}

void TransposeVector(const CGrayColor* const* source, int32_t rowCount, int32_t sourceX, int32_t columnCount,
                     CGrayColor* const* target, int32_t targetX, bool reversed)
{
    // Rounds down to whole tiles: 37 columns and 20 rows give fullColumns = 32 and fullRows = 16.
    const int32_t fullColumns = columnCount / Tile * Tile;
    const int32_t fullRows = rowCount / Tile * Tile;
    for (int32_t c0 = 0; c0 < fullColumns; c0 += Tile) {
        for (int32_t r0 = 0; r0 < fullRows; r0 += Tile) {
            if (reversed) {
                // Rows taken bottom up come out as reversed columns.
                const CGrayColor* rows[Tile];
                for (int r = 0; r < Tile; ++r) {
                    rows[r] = source[r0 + Tile - 1 - r];
                }
                // TransposeTile only writes left to right, so the tile starts at its lowest x.
                // Source row r0 + q sits in rows[15 - q] and lands at targetX - r0 - 15 + (15 - q)
                // = targetX - r0 - q, the same place the scalar loop gives it.
                TransposeTile(rows, sourceX + c0, target + c0, targetX - r0 - (Tile - 1));
            } else {
                TransposeTile(source + r0, sourceX + c0, target + c0, targetX + r0);
            }
        }
    }
    // The rest: the rows below the last whole tile, then the columns right of it.
    if (fullRows < rowCount) {
        // The scalar loop counts rows from 0 again, so targetX moves by fullRows in the direction
        // of writing. With 37 columns and 20 rows this call does rows 16..19 of columns 0..31, and
        // the next one columns 32..36 of all 20 rows, so the corner is written once.
        TransposeScalar(source + fullRows, rowCount - fullRows, sourceX, fullColumns, target,
                        reversed ? targetX - fullRows : targetX + fullRows, reversed);
    }
    if (fullColumns < columnCount) {
        TransposeScalar(source, rowCount, sourceX + fullColumns, columnCount - fullColumns, target + fullColumns,
                        targetX, reversed);
    }
}

void ReverseVector(const CGrayColor* source, int32_t count, CGrayColor* target)
{
    int32_t k = 0;
    for (; k + Tile <= count; k += Tile) {
        // Takes the last sixteen pixels not yet used. For count = 20 the only vector step moves
        // source[4..19] to target[0..15], and the loop below moves source[3..0] to target[16..19].
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + count - Tile - k));
        // SSE2 has no general byte shuffle, so the reversal takes three steps: the four double
        // words are reversed, then the two words within each, then the two bytes within each word.
        v = _mm_shuffle_epi32(v, 0x1B);
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + k), v);
    }
    for (; k < count; ++k) {
        target[k] = source[count - 1 - k];
    }
}

// Colour tiles of 4 x 4 pixels with SSSE3 byte shuffles: each row's four pixels are spread to
// 32-bit lanes, the 4 x 4 lanes transposed, each column packed back to twelve bytes.
__attribute__((target("ssse3"))) void TransposeColorVector(const CRGBColor* const* source, int32_t rowCount,
                                                           int32_t sourceX, int32_t columnCount,
                                                           CRGBColor* const* target, int32_t targetX, bool reversed)
{
    constexpr int32_t Side = 4;
    // An index of -1 makes the shuffle write a zero byte, which fills the fourth byte of each
    // lane.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    // The reversed mask takes the lanes in the order 3, 2, 1, 0, so the rows of a tile can be
    // loaded top down in both directions.
    const __m128i pack = reversed ? _mm_setr_epi8(12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2, -1, -1, -1, -1)
                                  : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // A sixteen-byte load reads five and a third pixels: only where they all lie among the columns asked.
    int32_t fullColumns = 0;
    // The load at column c0 touches pixels c0..c0 + 5, hence the 6. For columnCount = 10 the
    // result is 8, for 9 it is 4, so at least two columns of a non-empty block are left to the
    // scalar call.
    while (fullColumns + 6 <= columnCount) {
        fullColumns += Side;
    }
    const int32_t fullRows = rowCount / Side * Side;
    for (int32_t c0 = 0; c0 < fullColumns; c0 += Side) {
        for (int32_t r0 = 0; r0 < fullRows; r0 += Side) {
            __m128i e[Side];
            for (int r = 0; r < Side; ++r) {
                e[r] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(source[r0 + r] + sourceX + c0)), spread);
            }
            // The 32-bit lanes are pixels now: t0 holds columns 0 and 1 of rows 0 and 1, t2 the
            // same columns of rows 2 and 3. Joining their low halves gives column 0 in row order.
            const __m128i t0 = _mm_unpacklo_epi32(e[0], e[1]);
            const __m128i t1 = _mm_unpackhi_epi32(e[0], e[1]);
            const __m128i t2 = _mm_unpacklo_epi32(e[2], e[3]);
            const __m128i t3 = _mm_unpackhi_epi32(e[2], e[3]);
            const __m128i columns[Side] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                                           _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
            // Leftmost pixel of the tile. Reversed, row r0 belongs at targetX - r0 and row r0 + 3
            // three pixels further left.
            const int32_t x = reversed ? targetX - r0 - (Side - 1) : targetX + r0;
            for (int c = 0; c < Side; ++c) {
                const __m128i packed = _mm_shuffle_epi8(columns[c], pack);
                uint8_t* out = reinterpret_cast<uint8_t*>(target[c0 + c] + x);
                // Eight bytes and then four make exactly the twelve of four pixels. A sixteen-byte
                // store would spill over the next pixels, which in the reversed direction belong
                // to the tile written just before.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
                const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
                std::memcpy(out + 8, &last, sizeof last);
            }
        }
    }
    if (fullRows < rowCount) {
        TransposeScalar(source + fullRows, rowCount - fullRows, sourceX, fullColumns, target,
                        reversed ? targetX - fullRows : targetX + fullRows, reversed);
    }
    if (fullColumns < columnCount) {
        TransposeScalar(source, rowCount, sourceX + fullColumns, columnCount - fullColumns, target + fullColumns,
                        targetX, reversed);
    }
}

bool HasSsse3()
{
    // The static is initialised on the first call only, so later calls just read the stored
    // answer.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

#endif

// Decides for the gray kernels. Best and Vector both take SSE2 where it is compiled in; elsewhere
// Best falls back to the scalar loop and an explicit request for Vector fails the internal check.
bool UseVector(TRotationKernel kernel)
{
#if LUMIVEX_ROTATION_SSE2
    return kernel != TRotationKernel::Scalar;
#else
    Vtrl::CheckInternal(kernel != TRotationKernel::Vector);
    return false;
#endif
}

} // namespace

void TransposeBlock(const CGrayColor* const* source, int32_t rowCount, int32_t sourceX, int32_t columnCount,
                    CGrayColor* const* target, int32_t targetX, bool reversed, TRotationKernel kernel)
{
#if LUMIVEX_ROTATION_SSE2
    if (UseVector(kernel)) {
        TransposeVector(source, rowCount, sourceX, columnCount, target, targetX, reversed);
        return;
    }
#else
    // The result is false in this build; the call is kept for its check of the kernel argument.
    static_cast<void>(UseVector(kernel));
#endif
    TransposeScalar(source, rowCount, sourceX, columnCount, target, targetX, reversed);
}

void TransposeBlock(const CRGBColor* const* source, int32_t rowCount, int32_t sourceX, int32_t columnCount,
                    CRGBColor* const* target, int32_t targetX, bool reversed, TRotationKernel kernel)
{
#if LUMIVEX_ROTATION_SSE2
    if (kernel != TRotationKernel::Scalar && HasSsse3()) {
        TransposeColorVector(source, rowCount, sourceX, columnCount, target, targetX, reversed);
        return;
    }
#endif
    // Reached for Scalar, or when the processor or the build has no SSSE3. Best then runs the
    // scalar loop, while Vector fails here and is not quietly replaced.
    Vtrl::CheckInternal(kernel != TRotationKernel::Vector);
    TransposeScalar(source, rowCount, sourceX, columnCount, target, targetX, reversed);
}

void ReverseLine(const CGrayColor* source, int32_t count, CGrayColor* target, TRotationKernel kernel)
{
#if LUMIVEX_ROTATION_SSE2
    if (UseVector(kernel)) {
        ReverseVector(source, count, target);
        return;
    }
#else
    static_cast<void>(UseVector(kernel));
#endif
    std::reverse_copy(source, source + count, target);
}

// Colour lines have a single path, so the kernel argument changes nothing.
void ReverseLine(const CRGBColor* source, int32_t count, CRGBColor* target, TRotationKernel /*kernel*/)
{
    std::reverse_copy(source, source + count, target);
}

CRleStroke* ReverseRleLine(const CRleStroke* line, int32_t width, CRleStroke* target)
{
    const CRleStroke* end = line;
    // The search has no other bound than the terminator, so the line must contain one. An empty
    // line stops at once and yields a lone terminator.
    while (!IsRleTerminator(*end)) {
        ++end;
    }
    // Reads from the last run back while writing forward, which keeps the output in ascending
    // order. For width = 100 the runs [10, 20) and [50, 60) become [40, 50) and [80, 90). The
    // target must be a separate buffer, or early writes would destroy runs not yet read.
    while (end != line) {
        --end;
        *target++ = CRleStroke{static_cast<int16_t>(width - end->End), static_cast<int16_t>(width - end->Start)};
    }
    *target++ = RleTerminator;
    return target;
}

} // namespace Image
