// The zoom-out fetchers: gray box means and the black-and-white strict majority.
#include "transforms/stretch/zoomout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

namespace {

// Result pixels one call fills.
constexpr int64_t ZoomOutBlockBytes = 260000;

// The even bits of x (bits 0, 2, ..., 62) packed into the low 32 bits, in order.
inline uint64_t PackEvenBits(uint64_t x)
{
    x &= 0x5555555555555555u;
    x = (x | (x >> 1)) & 0x3333333333333333u;
    x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Fu;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFu;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFu;
    x = (x | (x >> 16)) & 0x00000000FFFFFFFFu;
    return x;
}

// The 32 boxes of two columns of two lines in the words a and b (64 columns each), bit c for box
// c: three or four black pixels, that is one line black in both columns and the other in at least
// one.
inline uint64_t MajorityOf2x2(uint64_t a, uint64_t b)
{
    constexpr uint64_t Even = 0x5555555555555555u;
    const uint64_t a0 = a & Even;
    const uint64_t a1 = (a >> 1) & Even;
    const uint64_t b0 = b & Even;
    const uint64_t b1 = (b >> 1) & Even;
    return PackEvenBits((a0 & a1 & (b0 | b1)) | (b0 & b1 & (a0 | a1)));
}

// The black count of each group of four columns (nibble k, 0..4) of the word x.
inline uint64_t NibbleCounts(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555u;
    return (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
}

// The 16 boxes of four columns of four lines in the words r0..r3, bit c for box c: nine or more of
// the sixteen pixels black.
inline uint64_t MajorityOf4x4(uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3)
{
    constexpr uint64_t Low = 0x0F0F0F0F0F0F0F0Fu;
    // Two lines per nibble (at most 8), then the four lines of even and of odd boxes per byte (at
    // most 16); adding 119 sets a byte's top bit exactly from 9, and never carries out of it.
    const uint64_t upper = NibbleCounts(r0) + NibbleCounts(r1);
    const uint64_t lower = NibbleCounts(r2) + NibbleCounts(r3);
    const uint64_t even = (upper & Low) + (lower & Low);
    const uint64_t odd = ((upper >> 4) & Low) + ((lower >> 4) & Low);
    constexpr uint64_t Top = 0x8080808080808080u;
    constexpr uint64_t Bias = 0x7777777777777777u;
    // Byte j: bit 0 box 2j, bit 1 box 2j + 1; then the pairs of bits packed in order.
    uint64_t x = (((even + Bias) & Top) >> 7) | (((odd + Bias) & Top) >> 6);
    x = (x | (x >> 6)) & 0x000F000F000F000Fu;
    x = (x | (x >> 12)) & 0x000000FF000000FFu;
    x = (x | (x >> 24)) & 0x000000000000FFFFu;
    return x;
}

// The runs of `line` within [0, limit) as a bit row of `words` 64-bit words (bit i of word k is
// column 64 k + i). A damaged line is read safely: runs are held to the row, and a run that does
// not start after the one before starts where that one ended.
//
// Every word is only stored, never read back: the word last written is kept in a register and
// carried into the next run when that starts in the same word, so no store waits on a load.
void RunsToBits(const CRleStroke* line, int32_t limit, uint64_t* bits, int32_t words)
{
    std::memset(bits, 0, static_cast<size_t>(words) * sizeof(uint64_t));
    int32_t previousEnd = 0;
    uint64_t pending = 0;
    int32_t pendingWord = -1;
    for (const CRleStroke* run = line; !IsRleTerminator(*run); ++run) {
        const int32_t a = std::max<int32_t>(run->Start, previousEnd);
        const int32_t b = std::min<int32_t>(run->End, limit);
        if (a >= b) [[unlikely]] {
            continue;
        }
        previousEnd = b;
        const int32_t first = a >> 6;
        const int32_t last = (b - 1) >> 6;
        const bool same = first == last;
        const uint64_t head = ~uint64_t{0} << (a & 63);
        const uint64_t tail = ~uint64_t{0} >> (63 - ((b - 1) & 63));
        const uint64_t carried = first == pendingWord ? pending : 0;
        const uint64_t start = carried | (head & (same ? tail : ~uint64_t{0}));
        bits[first] = start;
        for (int32_t k = first + 1; k < last; ++k) {
            bits[k] = ~uint64_t{0};
        }
        pending = same ? start : tail;
        bits[last] = pending;
        pendingWord = last;
    }
}

// The runs of the bit row of `width` pixels (bits past the width clear) into `out`, terminator
// included; returns the position past it. `out` needs RleLineRoom(width) words.
CRleStroke* BitsToRuns(const uint64_t* bits, int32_t width, CRleStroke* out)
{
    // Boundaries are written as the 16-bit halves of the stroke words, start and end in turn.
    int16_t* half = reinterpret_cast<int16_t*>(out);
    const int32_t words = (width + 63) / 64;
    uint64_t colour = 0; // of the last pixel so far, 1 black
    for (int32_t k = 0; k < words; ++k) {
        const uint64_t x = bits[k];
        if (x == (uint64_t{0} - colour)) {
            continue;
        }
        uint64_t changes = x ^ ((x << 1) | colour);
        colour = x >> 63;
        const int32_t base = 64 * k;
        while (changes != 0) {
            *half++ = static_cast<int16_t>(base + std::countr_zero(changes));
            changes &= changes - 1;
        }
    }
    CRleStroke* end = out + (half - reinterpret_cast<int16_t*>(out)) / 2;
    if (((half - reinterpret_cast<int16_t*>(out)) & 1) != 0) {
        // Black up to the last pixel.
        *half = static_cast<int16_t>(width);
        ++end;
    }
    *end++ = RleTerminator;
    return end;
}

} // namespace

// --- Shared ----------------------------------------------------------------------------------------

CZoomOutBase::CZoomOutBase(const Vtrl::CPtr<IImage>& source, int32_t n, TImageColorType type)
    : m_source(source), m_factor(n)
{
    Vtrl::CheckInternal(source != nullptr);
    Vtrl::CheckInternal(source->GetColorType() == type);
    Vtrl::CheckInternal(n > 1);
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    Vtrl::CheckInternal(info != nullptr);
    m_sourceWidth = info->GetWidth();
    m_sourceHeight = info->GetHeight();
    Vtrl::CheckInternal(m_sourceWidth >= 1 && m_sourceHeight >= 1);
    m_width = m_sourceWidth / n;
    m_height = m_sourceHeight / n;
    Vtrl::CheckInternal(m_width >= 1 && m_height >= 1);
    // One count for both kinds: a run-length result line is rarely longer than its width in bytes.
    m_linesPerBlock = static_cast<int32_t>(std::max<int64_t>(1, ZoomOutBlockBytes / m_width));
    m_info = GetImageServices()->CreateImageInfo(m_width, m_height, info->GetHorizontalResolution() / n,
                                                 info->GetVerticalResolution() / n, nullptr, nullptr);
}

// --- Gray --------------------------------------------------------------------------------------------

CZoomOutImpl::CZoomOutImpl(const Vtrl::CPtr<IImage>& source, int32_t n, bool vectorised)
    : CZoomOutBase(source, n, ICT_Gray), m_vectorised(vectorised), m_work(n, m_width)
{
    m_lines.SetSize(n);
}

void CZoomOutImpl::FetchLines(int32_t y, IGrayImageWriter& writer)
{
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_height);
    const int32_t n = m_factor;
    CSourceWindow<ICT_Gray> window(m_source, n);
    const uint8_t** lines = m_lines.GetPtr();
    for (int32_t t = block.Start; t < block.End; ++t) {
        const int32_t top = n * t;
        window.Cover(top, top + n - 1);
        for (int32_t j = 0; j < n; ++j) {
            lines[j] = window.Line(top + j);
        }
        CGrayColor* out = writer.LockLine(t);
        Vtrl::CheckInternal(out != nullptr);
        if (m_vectorised) {
            ZoomOutGrayLine(lines, m_work, out);
        } else {
            ZoomOutGrayLineScalar(lines, m_work, out);
        }
        writer.UnlockLine(t);
    }
    window.Release();
}

// --- Black and white -----------------------------------------------------------------------------

CZoomOutRle::CZoomOutRle(const Vtrl::CPtr<IImage>& source, int32_t n, bool bitParallel)
    : CZoomOutBase(source, n, ICT_RLE), m_threshold(int64_t{n} * n / 2),
      m_bitParallel(bitParallel && (n == 2 || n == 4))
{
    m_lines.SetSize(n);
    if (m_bitParallel) {
        // n source rows of n W columns and the result row of W.
        const int32_t sourceWords = (n * m_width + 63) / 64;
        m_bits.SetSize(n * sourceWords + (m_width + 63) / 64);
        return;
    }
    const int32_t columns = n * m_width;
    m_boxOf.SetSize(columns);
    for (int32_t x = 0; x < columns; ++x) {
        m_boxOf[x] = x / n;
    }
    m_partial.SetSize(m_width + 1);
    m_covering.SetSize(m_width + 1);
}

void CZoomOutRle::FetchLines(int32_t y, IRLEImageWriter& writer)
{
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_height);
    const int32_t n = m_factor;
    CSourceWindow<ICT_RLE> window(m_source, n);
    const CRleStroke** lines = m_lines.GetPtr();
    for (int32_t t = block.Start; t < block.End; ++t) {
        const int32_t top = n * t;
        window.Cover(top, top + n - 1);
        for (int32_t j = 0; j < n; ++j) {
            lines[j] = window.Line(top + j);
        }
        CRleStroke* const room = writer.BeginLine(t);
        Vtrl::CheckInternal(room != nullptr);
        CRleStroke* end = m_bitParallel ? MajorityOfBits(lines, room) : CountBoxes(lines, room);
        writer.EndLine(t, end);
        writer.UnlockLine(t);
    }
    window.Release();
}

CRleStroke* CZoomOutRle::CountBoxes(const CRleStroke* const* lines, CRleStroke* out)
{
    const int32_t n = m_factor;
    const int32_t limit = n * m_width;
    const int32_t* boxOf = m_boxOf.GetPtr();
    int64_t* partial = m_partial.GetPtr();
    int64_t* covering = m_covering.GetPtr();
    int32_t low = m_width;
    int32_t high = -1;
    // Each run adds its share to the boxes of its two ends and, through the differences, n to every
    // box it covers whole. Runs of a damaged line are held to the row and to the run before, so no
    // pixel counts twice and no box passes n x n.
    for (int32_t j = 0; j < n; ++j) {
        int32_t previousEnd = 0;
        for (const CRleStroke* run = lines[j]; !IsRleTerminator(*run); ++run) {
            const int32_t a = std::max<int32_t>(run->Start, previousEnd);
            const int32_t b = std::min<int32_t>(run->End, limit);
            if (a >= b) [[unlikely]] {
                continue;
            }
            previousEnd = b;
            const int32_t first = boxOf[a];
            const int32_t last = boxOf[b - 1];
            if (first == last) {
                partial[first] += b - a;
            } else {
                partial[first] += int64_t{first + 1} * n - a;
                partial[last] += b - int64_t{last} * n;
                covering[first + 1] += 1;
                covering[last] -= 1;
            }
            low = std::min(low, first);
            high = std::max(high, last);
        }
    }

    CRleStroke* o = out;
    if (high >= 0) {
        const int64_t threshold = m_threshold;
        int64_t whole = 0;
        int32_t open = -1;
        for (int32_t c = low; c <= high; ++c) {
            whole += covering[c];
            const bool black = partial[c] + whole * n > threshold;
            partial[c] = 0;
            covering[c] = 0;
            if (black && open < 0) {
                open = c;
            } else if (!black && open >= 0) {
                *o++ = {static_cast<int16_t>(open), static_cast<int16_t>(c)};
                open = -1;
            }
        }
        covering[high + 1] = 0;
        if (open >= 0) {
            *o++ = {static_cast<int16_t>(open), static_cast<int16_t>(high + 1)};
        }
    }
    *o++ = RleTerminator;
    return o;
}

CRleStroke* CZoomOutRle::MajorityOfBits(const CRleStroke* const* lines, CRleStroke* out)
{
    const int32_t n = m_factor;
    bool empty = true;
    for (int32_t j = 0; j < n; ++j) {
        empty = empty && IsRleTerminator(lines[j][0]);
    }
    if (empty) {
        // Margins and the gaps between text lines: nothing to count.
        *out++ = RleTerminator;
        return out;
    }
    const int32_t width = m_width;
    const int32_t sourceWords = (n * width + 63) / 64;
    uint64_t* rows = m_bits.GetPtr();
    uint64_t* result = rows + int64_t{n} * sourceWords;
    for (int32_t j = 0; j < n; ++j) {
        RunsToBits(lines[j], n * width, rows + int64_t{j} * sourceWords, sourceWords);
    }
    // Each source word gives 64 / n result bits, n source words one result word. The source bits
    // past n W are clear, so the result bits past W are.
    const int32_t resultWords = (width + 63) / 64;
    for (int32_t k = 0; k < resultWords; ++k) {
        uint64_t word = 0;
        for (int32_t part = 0; part < n; ++part) {
            const int32_t s = n * k + part;
            if (s >= sourceWords) {
                break;
            }
            const uint64_t boxes = n == 2 ? MajorityOf2x2(rows[s], rows[sourceWords + s])
                                          : MajorityOf4x4(rows[s], rows[sourceWords + s], rows[2 * sourceWords + s],
                                                          rows[3 * sourceWords + s]);
            word |= boxes << (64 / n * part);
        }
        result[k] = word;
    }
    return BitsToRuns(result, width, out);
}

} // namespace Image
