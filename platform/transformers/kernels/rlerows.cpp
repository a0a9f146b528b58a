// Run-length line kernels: single passes over the strokes, never over pixels.
#include "kernels/rlerows.h"

#include "rle/rlelines.h"

namespace Transformers {

using Image::CRleStroke;

namespace {

// Appends strokes in ascending order, joining a stroke to the one before when they touch.
class CStrokeAppender {
public:
    // Finish writes a terminator even when nothing was added, so an empty result is a valid line.
    explicit CStrokeAppender(CRleStroke* out) : m_begin(out), m_out(out) {}
    void Add(int32_t start, int32_t end)
    {
        // CutRleLine passes empty pieces freely, for instance the fill before a run that starts at
        // 0.
        if (start >= end) {
            return;
        }
        // Only the end moves: [2, 5) followed by [5, 9) becomes [2, 9).
        if (m_out != m_begin && m_out[-1].End == start) {
            m_out[-1].End = static_cast<int16_t>(end);
            return;
        }
        *m_out++ = {static_cast<int16_t>(start), static_cast<int16_t>(end)};
    }
    CRleStroke* Finish()
    {
        *m_out++ = RleTerminator;
        return m_out;
    }

private:
    // Start of the output, so that Add never looks at a stroke before the first one.
    CRleStroke* m_begin;
    CRleStroke* m_out;
};

} // namespace

// An empty line counts 1, its terminator.
int32_t RleLineWords(const CRleStroke* line)
{
    const CRleStroke* end = line;
    while (!IsRleTerminator(*end)) {
        ++end;
    }
    return static_cast<int32_t>(end - line) + 1;
}

CRleStroke* MirrorRleLine(const CRleStroke* line, int32_t width, CRleStroke* out)
{
    const int32_t words = RleLineWords(line);
    // Index words - 2 is the last stroke; going backwards keeps the result ascending. With width
    // 10, [1, 3) [6, 7) becomes [3, 4) [7, 9).
    for (int32_t i = words - 2; i >= 0; --i) {
        *out++ = {static_cast<int16_t>(width - line[i].End), static_cast<int16_t>(width - line[i].Start)};
    }
    *out++ = RleTerminator;
    return out;
}

CRleStroke* InvertRleLineInRuns(const CRleStroke* line, const CRleStroke* runs, CRleStroke* out)
{
    if (IsRleTerminator(*runs)) {
        const int32_t words = RleLineWords(line);
        for (int32_t i = 0; i < words; ++i) {
            out[i] = line[i];
        }
        return out + words;
    }
    // The exclusive or flips a pixel exactly where `runs` is black.
    return XorRleLines(line, runs, out);
}

CRleStroke* CutRleLine(const CRleStroke* source, int32_t sourceLeft, const CRleStroke* inside, int32_t width,
                       bool fillBlack, CRleStroke* out)
{
    CStrokeAppender result(out);
    const CRleStroke* stroke = source;
    int32_t x = 0;
    // `source` is read only inside this loop, which is why it may be null when `inside` is empty.
    for (const CRleStroke* run = inside; !IsRleTerminator(*run); ++run) {
        if (fillBlack) {
            result.Add(x, run->Start);
        }
        // The source strokes that meet [run->Start, run->End) in result coordinates.
        const int32_t from = run->Start + sourceLeft;
        const int32_t to = run->End + sourceLeft;
        // `stroke` only moves forward because the runs ascend.
        while (stroke->End <= from && !IsRleTerminator(*stroke)) {
            ++stroke;
        }
        // A separate cursor, since a stroke reaching past this run may also meet the next one.
        // With sourceLeft 10, run [0, 5) and stroke [12, 20) give [2, 5).
        for (const CRleStroke* s = stroke; s->Start < to && !IsRleTerminator(*s); ++s) {
            const int32_t start = s->Start > from ? s->Start : from;
            const int32_t end = s->End < to ? s->End : to;
            result.Add(start - sourceLeft, end - sourceLeft);
        }
        x = run->End;
    }
    // With no runs x is still 0, so the whole row turns black.
    if (fillBlack) {
        result.Add(x, width);
    }
    return result.Finish();
}

CRleStroke* DoubleRleLine(const CRleStroke* line, CRleStroke* out)
{
    // White gaps double too, so strokes stay apart; ends must not exceed 16383 to fit int16_t.
    for (; !IsRleTerminator(*line); ++line) {
        *out++ = {static_cast<int16_t>(2 * line->Start), static_cast<int16_t>(2 * line->End)};
    }
    *out++ = RleTerminator;
    return out;
}

} // namespace Transformers
