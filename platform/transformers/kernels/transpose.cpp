// Transposition kernels. Gray blocks go through 16 x 16 SSE2 tiles where the tile is whole, colour
// blocks through the vectorised 4 x 4 tiles (vectorkernels.h); both keep the source rows and
// result rows of a tile within a few cache lines.
#include "kernels/transpose.h"

#include <algorithm>
#include <cstring>

#include "Vtrl/errors.h"
#include "kernels/vectorkernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Transformers {

using Image::CGrayColor;
using Image::CRGBColor;
using Image::CRleStroke;

namespace {

#if defined(__SSE2__)
// dst[j][dstX + i] = src[i][srcX + j] for a whole 16 x 16 tile.
void TransposeGrayTile16(const CGrayColor* const* src, int32_t srcX, CGrayColor* const* dst, int32_t dstX)
{
    // At the start r[i] holds source row i; after the four rounds r[j] holds source column j, its
    // byte i coming from row i. Each round doubles the number of rows gathered in a register and
    // halves the number of columns.
    __m128i r[16];
    for (int i = 0; i < 16; ++i) {
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i] + srcX));
    }
    // Four rounds of interleaving: bytes, 16-bit, 32-bit and 64-bit units.
    __m128i t[16];
    // Bytes of row pairs: t[2i] takes columns 0 .. 7 of rows 2i and 2i + 1, t[2i + 1] their
    // columns 8 .. 15.
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    // Now r[4i + k] holds columns 4k .. 4k + 3 of rows 4i .. 4i + 3. The index order here is what
    // makes the last round come out in column order.
    for (int i = 0; i < 4; ++i) {
        r[4 * i] = _mm_unpacklo_epi16(t[4 * i], t[4 * i + 2]);
        r[4 * i + 1] = _mm_unpackhi_epi16(t[4 * i], t[4 * i + 2]);
        r[4 * i + 2] = _mm_unpacklo_epi16(t[4 * i + 1], t[4 * i + 3]);
        r[4 * i + 3] = _mm_unpackhi_epi16(t[4 * i + 1], t[4 * i + 3]);
    }
    // Now t[8i + m] holds columns 2m and 2m + 1 of rows 8i .. 8i + 7, so the last round only has
    // to join t[k] with t[k + 8].
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 4; ++k) {
            t[8 * i + 2 * k] = _mm_unpacklo_epi32(r[8 * i + k], r[8 * i + k + 4]);
            t[8 * i + 2 * k + 1] = _mm_unpackhi_epi32(r[8 * i + k], r[8 * i + k + 4]);
        }
    }
    for (int k = 0; k < 8; ++k) {
        r[2 * k] = _mm_unpacklo_epi64(t[k], t[k + 8]);
        r[2 * k + 1] = _mm_unpackhi_epi64(t[k], t[k + 8]);
    }
    for (int j = 0; j < 16; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[j] + dstX), r[j]);
    }
}
#endif

} // namespace

void TransposeGrayBlock(const CGrayColor* const* src, int32_t rows, int32_t srcX, int32_t columns,
                        CGrayColor* const* dst, int32_t dstX)
{
    int32_t i0 = 0;
#if defined(__SSE2__)
    // With 35 rows and 20 columns, the tiles cover rows 0 .. 31 of columns 0 .. 15, the inner
    // remainder loop columns 16 .. 19 of those rows, and the final loop rows 32 .. 34 of all
    // columns.
    for (; i0 + 16 <= rows; i0 += 16) {
        // The next stripe's source bytes are on their way while this one is transposed.
        for (int32_t i = i0 + 16; i < i0 + 32 && i < rows; ++i) {
            for (int32_t j = 0; j < columns; j += 64) {
                _mm_prefetch(reinterpret_cast<const char*>(src[i] + srcX + j), _MM_HINT_T0);
            }
        }
        int32_t j0 = 0;
        for (; j0 + 16 <= columns; j0 += 16) {
            TransposeGrayTile16(src + i0, srcX + j0, dst + j0, dstX + i0);
        }
        for (int32_t j = j0; j < columns; ++j) {
            for (int32_t i = i0; i < i0 + 16; ++i) {
                dst[j][dstX + i] = src[i][srcX + j];
            }
        }
    }
#endif
    // Rows below the last whole stripe. Without SSE2 i0 is still 0, and this loop does the whole
    // block.
    for (int32_t j = 0; j < columns; ++j) {
        for (int32_t i = i0; i < rows; ++i) {
            dst[j][dstX + i] = src[i][srcX + j];
        }
    }
}

void TransposeRGBBlock(const CRGBColor* const* src, int32_t rows, int32_t srcX, int32_t columns, CRGBColor* const* dst,
                       int32_t dstX)
{
    (Kernels::UseSsse3() ? Kernels::TransposeRGBBlockSsse3 : Kernels::TransposeRGBBlockScalar)(src, rows, srcX, columns,
                                                                                               dst, dstX);
}

void CRleColumnBuilder::Begin(int32_t first, int32_t count, int32_t height)
{
    // Source rows become positions in the result lines, which are stored as int16_t, hence the
    // upper limit on the height.
    Vtrl::CheckInternal(first >= 0 && count >= 1 && height >= 1 && height <= RleMaxWidth);
    m_first = first;
    m_count = count;
    m_height = height;
    m_row = 0;
    m_open.assign(static_cast<size_t>(count), -1);
    // The outer vector only grows; after a wider band, entries from count on keep old lines and
    // are not part of this band.
    if (m_columns.size() < static_cast<size_t>(count)) {
        m_columns.resize(static_cast<size_t>(count));
    }
    for (int32_t j = 0; j < count; ++j) {
        m_columns[static_cast<size_t>(j)].clear();
    }
    m_previous.clear();
}

// Strokes are half-open and must run left to right. With first 10 and count 8, strokes 5..12 and
// 15..30 give 0, 2, 5, 8.
void CRleColumnBuilder::ClipLine(const CRleStroke* line, std::vector<int32_t>& out) const
{
    out.clear();
    const int32_t from = m_first;
    const int32_t to = m_first + m_count;
    const CRleStroke* s = line;
    while (!IsRleTerminator(*s) && s->End <= from) {
        ++s;
    }
    for (; !IsRleTerminator(*s) && s->Start < to; ++s) {
        out.push_back(std::max<int32_t>(s->Start, from) - from);
        out.push_back(std::min<int32_t>(s->End, to) - from);
    }
}

// Flips the colour of columns from .. to - 1 at line m_row. A white column opens a run there; a
// black one gets the finished run [open, m_row), whose end is exclusive because line m_row is
// already white.
void CRleColumnBuilder::Toggle(int32_t from, int32_t to)
{
    for (int32_t j = from; j < to; ++j) {
        int32_t& open = m_open[static_cast<size_t>(j)];
        if (open < 0) {
            open = m_row;
            continue;
        }
        m_columns[static_cast<size_t>(j)].push_back({static_cast<int16_t>(open), static_cast<int16_t>(m_row)});
        open = -1;
    }
}

// With previous boundaries 2, 6 and current ones 4, 9, the merge yields 2, 4, 6, 9: columns 2 and
// 3 turn white, columns 6 .. 8 turn black, and columns 4 and 5 stay black untouched.
void CRleColumnBuilder::AddLine(const CRleStroke* line)
{
    Vtrl::CheckInternal(m_row < m_height);
    ClipLine(line, m_current);
    // The columns that change colour at this line: the symmetric difference of the two lines'
    // boundary lists, taken pairwise. Equal boundaries cancel.
    size_t a = 0;
    size_t b = 0;
    int32_t pending = -1;
    const auto boundary = [&](int32_t x) {
        if (pending < 0) {
            pending = x;
        } else {
            Toggle(pending, x);
            pending = -1;
        }
    };
    // Both lists have even length and a cancellation removes one entry from each, so an even
    // number reaches the lambda and nothing is left pending at the end.
    while (a < m_previous.size() || b < m_current.size()) {
        if (b == m_current.size() || (a < m_previous.size() && m_previous[a] < m_current[b])) {
            boundary(m_previous[a++]);
        } else if (a == m_previous.size() || m_current[b] < m_previous[a]) {
            boundary(m_current[b++]);
        } else {
            ++a;
            ++b;
        }
    }
    // The swap keeps both buffers' room; the stale list left in m_current is cleared by the next
    // ClipLine. The row advances only now, since Toggle records m_row as the place of the change.
    std::swap(m_previous, m_current);
    ++m_row;
}

// To be called once per Begin: a second call would append to the columns again.
void CRleColumnBuilder::Finish()
{
    Vtrl::CheckInternal(m_row == m_height);
    for (int32_t j = 0; j < m_count; ++j) {
        std::vector<CRleStroke>& line = m_columns[static_cast<size_t>(j)];
        const int32_t open = m_open[static_cast<size_t>(j)];
        // A column still black on the last line has seen no change to close its run, so the run
        // ends at the image height.
        if (open >= 0) {
            line.push_back({static_cast<int16_t>(open), static_cast<int16_t>(m_height)});
        }
        line.push_back(RleTerminator);
    }
}

} // namespace Transformers
