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

// Bytes of result lines one call fills.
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

// The runs of `line` within [0, limit) as a bit row of `words` 64-bit words (bit i of word k is
// column 64 k + i). A damaged line is read safely: runs are held to the row, and a run that does
// not start after the one before starts where that one ended.
void RunsToBits(const CRleStroke* line, int32_t limit, uint64_t* bits, int32_t words)
{
    std::memset(bits, 0, static_cast<size_t>(words) * sizeof(uint64_t));
    int32_t previousEnd = 0;
    for (const CRleStroke* run = line; !IsRleTerminator(*run); ++run) {
        const int32_t a = std::max<int32_t>(run->Start, previousEnd);
        const int32_t b = std::min<int32_t>(run->End, limit);
        if (a >= b) [[unlikely]] {
            continue;
        }
        previousEnd = b;
        const int32_t first = a >> 6;
        const int32_t last = (b - 1) >> 6;
        const uint64_t head = ~uint64_t{0} << (a & 63);
        const uint64_t tail = ~uint64_t{0} >> (63 - ((b - 1) & 63));
        if (first == last) {
            bits[first] |= head & tail;
        } else {
            bits[first] |= head;
            for (int32_t k = first + 1; k < last; ++k) {
                bits[k] = ~uint64_t{0};
            }
            bits[last] = tail;
        }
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
    const int64_t lineBytes = type == ICT_RLE ? 4 * int64_t{RleLineRoom(m_width)} : m_width;
    m_linesPerBlock = static_cast<int32_t>(std::max<int64_t>(1, ZoomOutBlockBytes / lineBytes));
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
    : CZoomOutBase(source, n, ICT_RLE), m_threshold(int64_t{n} * n / 2), m_bitParallel(bitParallel && n == 2)
{
    m_lines.SetSize(n);
    if (m_bitParallel) {
        // Two source rows of 2 W columns and the result row of W.
        const int32_t sourceWords = (2 * m_width + 63) / 64;
        m_bits.SetSize(2 * sourceWords + (m_width + 63) / 64 + 1);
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
        CRleStroke* end = m_bitParallel ? MajorityOfPairs(lines, room) : CountBoxes(lines, room);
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

CRleStroke* CZoomOutRle::MajorityOfPairs(const CRleStroke* const* lines, CRleStroke* out)
{
    const int32_t width = m_width;
    const int32_t sourceWords = (2 * width + 63) / 64;
    uint64_t* upper = m_bits.GetPtr();
    uint64_t* lower = upper + sourceWords;
    uint64_t* result = lower + sourceWords;
    RunsToBits(lines[0], 2 * width, upper, sourceWords);
    RunsToBits(lines[1], 2 * width, lower, sourceWords);
    // A box of two columns of two lines holds three or four black pixels when one of its lines is
    // black in both columns and the other in at least one.
    constexpr uint64_t Even = 0x5555555555555555u;
    const int32_t resultWords = (width + 63) / 64;
    for (int32_t k = 0; k < resultWords; ++k) {
        uint64_t word = 0;
        for (int32_t half = 0; half < 2; ++half) {
            const int32_t s = 2 * k + half;
            if (s >= sourceWords) {
                break;
            }
            const uint64_t a = upper[s];
            const uint64_t b = lower[s];
            const uint64_t a0 = a & Even;
            const uint64_t a1 = (a >> 1) & Even;
            const uint64_t b0 = b & Even;
            const uint64_t b1 = (b >> 1) & Even;
            const uint64_t majority = (a0 & a1 & (b0 | b1)) | (b0 & b1 & (a0 | a1));
            word |= PackEvenBits(majority) << (32 * half);
        }
        result[k] = word;
    }
    return BitsToRuns(result, width, out);
}

} // namespace Image
