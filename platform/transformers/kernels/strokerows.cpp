// The stroke kernels are single forward passes; a stroke being written is kept open in `out`
// until the next one is known not to join it.
#include "kernels/strokerows.h"

#include <algorithm>

#include "rle/rlelines.h"

namespace Transformers {

using Image::CRleStroke;

namespace {

// Appends [s, e) to the line being written in [begin, out), joining it to the last stroke when
// they overlap or touch (strokes come in ascending start order).
CRleStroke* Append(CRleStroke* begin, CRleStroke* out, int32_t s, int32_t e)
{
    if (out != begin && s <= out[-1].End) {
        out[-1].End = static_cast<int16_t>(std::max<int32_t>(out[-1].End, e));
        return out;
    }
    *out = {static_cast<int16_t>(s), static_cast<int16_t>(e)};
    return out + 1;
}

CRleStroke* Terminate(CRleStroke* out)
{
    *out = RleTerminator;
    return out + 1;
}

} // namespace

CRleStroke* WidenRleLine(const CRleStroke* line, int32_t width, int32_t before, int32_t after, CRleStroke* out)
{
    CRleStroke* const begin = out;
    for (; !IsRleTerminator(*line); ++line) {
        const int32_t s = std::max<int32_t>(0, line->Start - before);
        const int32_t e = static_cast<int32_t>(std::min<int64_t>(width, int64_t{line->End} + after));
        out = Append(begin, out, s, e);
    }
    return Terminate(out);
}

CRleStroke* NarrowRleLine(const CRleStroke* line, int32_t before, int32_t after, CRleStroke* out)
{
    for (; !IsRleTerminator(*line); ++line) {
        const int64_t s = int64_t{line->Start} + before;
        const int64_t e = int64_t{line->End} - after;
        if (s < e) {
            *out++ = {static_cast<int16_t>(s), static_cast<int16_t>(e)};
        }
    }
    return Terminate(out);
}

CRleStroke* ErodeRleLine(const CRleStroke* line, int32_t width, int32_t radius, CRleStroke* out)
{
    for (; !IsRleTerminator(*line); ++line) {
        const int64_t s = line->Start == 0 ? 0 : int64_t{line->Start} + radius;
        const int64_t e = line->End == width ? width : int64_t{line->End} - radius;
        if (s < e) {
            *out++ = {static_cast<int16_t>(s), static_cast<int16_t>(e)};
        }
    }
    return Terminate(out);
}

CRleStroke* KeepLongRuns(const CRleStroke* line, int32_t length, CRleStroke* out)
{
    for (; !IsRleTerminator(*line); ++line) {
        if (line->End - line->Start >= length) {
            *out++ = *line;
        }
    }
    return Terminate(out);
}

CRleStroke* FillShortGaps(const CRleStroke* line, int32_t length, CRleStroke* out)
{
    CRleStroke* const begin = out;
    for (; !IsRleTerminator(*line); ++line) {
        if (out != begin && line->Start - out[-1].End < length) {
            out[-1].End = line->End;
        } else {
            *out++ = *line;
        }
    }
    return Terminate(out);
}

CRleStroke* PaintRleRuns(const CRleStroke* line, const CRleStroke* runs, bool black, CRleStroke* out)
{
    if (black) {
        return UniteRleLines(line, runs, out);
    }
    // line minus runs: walk both; every part of a stroke of `line` outside the strokes of `runs`.
    for (; !IsRleTerminator(*line); ++line) {
        int32_t s = line->Start;
        const int32_t e = line->End;
        while (!IsRleTerminator(*runs) && runs->End <= s) {
            ++runs;
        }
        const CRleStroke* r = runs;
        while (s < e) {
            if (IsRleTerminator(*r) || r->Start >= e) {
                *out++ = {static_cast<int16_t>(s), static_cast<int16_t>(e)};
                break;
            }
            if (r->Start > s) {
                *out++ = {static_cast<int16_t>(s), r->Start};
            }
            s = std::max<int32_t>(s, r->End);
            if (r->End <= e) {
                ++r;
            }
        }
        runs = r;
    }
    return Terminate(out);
}

CRleStroke* DropRuns(const CRleStroke* line, const CRleStroke* removed, CRleStroke* out)
{
    for (; !IsRleTerminator(*line); ++line) {
        if (!IsRleTerminator(*removed) && removed->Start == line->Start) {
            ++removed;
            continue;
        }
        *out++ = *line;
    }
    return Terminate(out);
}

} // namespace Transformers
