/*
 * Finds the foreground strokes of a row segment and counts the foreground around each of its
 * pixels. A caller first sets three lines, run-length or gray, and then asks for a segment. Both
 * kinds of line are turned into strokes over the segment widened by one column on each side, and
 * the counts come from sums over those strokes. The widened strokes and the segment bounds stay in
 * the object, and ComputeBlockCounts reuses them, so it must follow ComputeNeighbourCounts for the
 * same segment.
 */
#include "quality/neighbouringlinesprocessor.h"

#include <algorithm>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// Room for any line of a window of `columns` pixels, terminator included.
int32_t WindowRoom(int32_t columns)
{
    // A window wholly outside the image has a negative width, which counts as zero here so that
    // the terminator still has room.
    return RleLineRoom(std::max(columns, 0)) + 1;
}

CRleStroke Stroke(int32_t start, int32_t end)
{
    // The casts silently drop high bits, so both columns must fit into int16_t.
    return {static_cast<int16_t>(start), static_cast<int16_t>(end)};
}

} // namespace

void CNeighbouringLinesProcessor::SetRunLengthLines(int32_t width, const CRleStroke* previous,
                                                    const CRleStroke* current, const CRleStroke* next)
{
    Vtrl::CheckInternal(width >= 1 && width <= RleMaxWidth);
    m_width = width;
    m_kind = TLineKind::RunLength;
    // Just the pointers are kept: the lines must stay locked and unchanged until the computing
    // calls are done, and must be set again after the rows move.
    m_rleLines[PreviousRow] = previous;
    m_rleLines[CurrentRow] = current;
    m_rleLines[NextRow] = next;
}

void CNeighbouringLinesProcessor::SetGrayLines(int32_t width, const CGrayColor* previous, const CGrayColor* current,
                                               const CGrayColor* next, int32_t thresholdDarkness)
{
    Vtrl::CheckInternal(width >= 1 && width <= RleMaxWidth);
    m_width = width;
    // Selects which set of pointers ExtractRow reads; run-length pointers set earlier stay but are
    // ignored.
    m_kind = TLineKind::Gray;
    m_threshold = thresholdDarkness;
    m_grayLines[PreviousRow] = previous;
    m_grayLines[CurrentRow] = current;
    m_grayLines[NextRow] = next;
}

void CNeighbouringLinesProcessor::ExtractRleLine(const CRleStroke* line, int32_t from, int32_t to, int32_t width,
                                                 CLine& out, bool invert)
{
    const int32_t low = std::max(from, 0);
    // Without inversion the strokes of a valid line already end within the width. The complement
    // has no such bound and must be cut at the image edge.
    const int32_t high = invert ? std::min(to, width) : to;
    out.SetSize(WindowRoom(high - low));
    CRleStroke* o = out.GetPtr();
    if (invert) {
        // cursor is the first column not yet known to be black; each gap between it and the next
        // stroke becomes a stroke. With strokes [2, 5) and [7, 9), from 1, to 11 and width 10, the
        // result is [0, 1), [4, 6) and [8, 9), relative to column 1.
        int32_t cursor = low;
        for (const CRleStroke* s = line; s->Start < high; ++s) {
            if (s->End <= low) {
                continue;
            }
            if (s->Start > cursor) {
                *o++ = Stroke(cursor - from, s->Start - from);
            }
            cursor = std::max<int32_t>(cursor, s->End);
        }
        if (cursor < high) {
            *o++ = Stroke(cursor - from, high - from);
        }
    } else {
        // There is no separate terminator test: the loop relies on the terminator's Start not
        // being below high.
        for (const CRleStroke* s = line; s->Start < high; ++s) {
            const int32_t a = std::max<int32_t>(s->Start, low);
            const int32_t b = std::min<int32_t>(s->End, high);
            if (a < b) {
                *o++ = Stroke(a - from, b - from);
            }
        }
    }
    *o++ = RleTerminator;
    out.SetSize(static_cast<int>(o - out.GetPtr()));
}

void CNeighbouringLinesProcessor::ThresholdGrayLine(const CGrayColor* line, int32_t from, int32_t to, int32_t width,
                                                    int32_t thresholdDarkness, CLine& out, bool invert)
{
    const int32_t low = std::max(from, 0);
    const int32_t high = std::min(to, width);
    out.SetSize(WindowRoom(high - low));
    CRleStroke* o = out.GetPtr();
    if (line != nullptr) {
        for (int32_t x = low; x < high;) {
            // Comparing with invert serves both cases in one loop. Darkness 10, 200, 180, 20 with
            // threshold 128 and from 0 gives [1, 3), and inverted [0, 1) and [3, 4).
            if ((line[x] >= thresholdDarkness) == invert) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < high && (line[x] >= thresholdDarkness) != invert) {
                ++x;
            }
            *o++ = Stroke(start - from, x - from);
        }
    }
    *o++ = RleTerminator;
    out.SetSize(static_cast<int>(o - out.GetPtr()));
}

void CNeighbouringLinesProcessor::CheckSegment(int32_t start, int32_t end) const
{
    // The width is 0 until one of the setters has run, so computing without lines ends in the
    // internal error.
    Vtrl::CheckInternal(m_width >= 1);
    Vtrl::CheckInternal(start >= 0 && start < end && end <= m_width);
}

void CNeighbouringLinesProcessor::ExtractRow(int row, bool invert)
{
    if (m_kind == TLineKind::RunLength) {
        // ExtractRleLine reads its line unconditionally, so a null one is handled here;
        // ThresholdGrayLine tests for null itself.
        if (m_rleLines[row] == nullptr) {
            m_lines[row].SetSize(0);
            m_lines[row].Add(RleTerminator);
            return;
        }
        ExtractRleLine(m_rleLines[row], m_start - 1, m_end + 1, m_width, m_lines[row], invert);
    } else {
        ThresholdGrayLine(m_grayLines[row], m_start - 1, m_end + 1, m_width, m_threshold, m_lines[row], invert);
    }
}

// Cuts off the two extra columns and moves back to image columns. For segment [10, 14) last is 5
// and shift is 9, so a relative stroke [0, 3), image columns 9 to 11, becomes [10, 12).
void CNeighbouringLinesProcessor::CurrentStrokesOfSegment(CLine& out) const
{
    // Relative columns 1 .. n - 2 are the segment.
    const int32_t last = m_end - m_start + 1;
    const int32_t shift = m_start - 1;
    out.SetSize(m_lines[CurrentRow].GetSize());
    CRleStroke* o = out.GetPtr();
    for (const CRleStroke* s = m_lines[CurrentRow].GetPtr(); !IsRleTerminator(*s); ++s) {
        const int32_t a = std::max<int32_t>(s->Start, 1);
        const int32_t b = std::min<int32_t>(s->End, last);
        if (a < b) {
            *o++ = Stroke(a + shift, b + shift);
        }
    }
    *o++ = RleTerminator;
    out.SetSize(static_cast<int>(o - out.GetPtr()));
}

void CNeighbouringLinesProcessor::ComputeCurrentLine(CLine& out, bool invert, int32_t start, int32_t end)
{
    CheckSegment(start, end);
    m_start = start;
    m_end = end;
    // Extracts the current row alone; the other two entries of m_lines keep what an earlier call
    // left, so ComputeBlockCounts cannot build on this call.
    ExtractRow(CurrentRow, invert);
    CurrentStrokesOfSegment(out);
}

void CNeighbouringLinesProcessor::ComputeNeighbourCounts(CLine& out, Vtrl::CArray<uint8_t>& counts, bool invert,
                                                         int32_t start, int32_t end)
{
    CheckSegment(start, end);
    m_start = start;
    m_end = end;
    for (int row = 0; row < 3; ++row) {
        ExtractRow(row, invert);
    }
    const int32_t n = end - start + 2;
    // Column counts of the three rows (0 .. 3) from a difference array over the extended segment.
    m_differences.SetSize(0);
    // One item more than the columns, because a stroke that reaches the right end has End equal to
    // n and is subtracted there.
    m_differences.SetSize(n + 1);
    int32_t* d = m_differences.GetPtr();
    std::fill(d, d + n + 1, 0);
    for (const CLine& line : m_lines) {
        for (const CRleStroke* s = line.GetPtr(); !IsRleTerminator(*s); ++s) {
            ++d[s->Start];
            --d[s->End];
        }
    }
    for (int32_t c = 1; c < n; ++c) {
        d[c] += d[c - 1];
    }
    const int32_t length = end - start;
    counts.SetSize(length);
    uint8_t* count = counts.GetPtr();
    for (int32_t i = 0; i < length; ++i) {
        // Pixel i lies in relative column i + 1, so the three terms are its left, own and right
        // columns. The sum is at most 9, reached when the whole 3 x 3 square is foreground, and
        // the loop below brings that to 8.
        count[i] = static_cast<uint8_t>(d[i] + d[i + 1] + d[i + 2]);
    }
    // A pixel is not its own neighbour.
    for (const CRleStroke* s = m_lines[CurrentRow].GetPtr(); !IsRleTerminator(*s); ++s) {
        const int32_t a = std::max<int32_t>(s->Start, 1);
        const int32_t b = std::min<int32_t>(s->End, n - 1);
        for (int32_t c = a; c < b; ++c) {
            --count[c - 1];
        }
    }
    CurrentStrokesOfSegment(out);
}

void CNeighbouringLinesProcessor::ComputeBlockCounts(TRow partner, int32_t horizontalPhase,
                                                     Vtrl::CArray<uint8_t>& counts)
{
    // The bounds are both 0 before the first computation, so calling this too early fails here.
    Vtrl::CheckInternal(m_end > m_start && (partner == PreviousRow || partner == NextRow));
    Vtrl::CheckInternal(horizontalPhase == 0 || horizontalPhase == 1);
    const int32_t n = m_end - m_start + 2;
    m_differences.SetSize(0);
    m_differences.SetSize(n + 1);
    int32_t* d = m_differences.GetPtr();
    std::fill(d, d + n + 1, 0);
    // Works on the strokes already extracted, so each column now sums to 0, 1 or 2, and inversion
    // is as in the earlier call.
    for (const CLine* line : {&m_lines[CurrentRow], &m_lines[partner]}) {
        for (const CRleStroke* s = line->GetPtr(); !IsRleTerminator(*s); ++s) {
            ++d[s->Start];
            --d[s->End];
        }
    }
    for (int32_t c = 1; c < n; ++c) {
        d[c] += d[c - 1];
    }
    const int32_t length = m_end - m_start;
    counts.SetSize(length);
    uint8_t* count = counts.GetPtr();
    for (int32_t i = 0; i < length; ++i) {
        // A column x whose (x - phase) is odd closes its pair, whose other column is x - 1; any
        // other column opens one with x + 1. Two's-complement parity, so that with phase 1 column 0
        // closes a pair with column -1, which holds nothing.
        const int32_t x = m_start + i;
        const int32_t c = i + 1;
        const int32_t other = ((x - horizontalPhase) & 1) != 0 ? c - 1 : c + 1;
        // The partner column can lie one outside the segment, which the widened strokes still
        // cover. With phase 0, columns 10 and 11 pair: current row black in both and partner row
        // black in 10 gives 2 + 1 = 3 for both pixels.
        count[i] = static_cast<uint8_t>(d[c] + d[other]);
    }
}

} // namespace Image
