// The stroke kernels are single forward passes over the strokes, with no allocation.
#include "kernels/strokerows.h"

#include <algorithm>

#include "rle/rlelines.h"

namespace Transformers {

using Image::CRleStroke;

namespace {

CRleStroke* Terminate(CRleStroke* out)
{
    *out = RleTerminator;
    return out + 1;
}

} // namespace

CRleStroke* WidenRleLine(const CRleStroke* line, int32_t width, int32_t before, int32_t after, CRleStroke* out)
{
    if (IsRleTerminator(*line)) {
        return Terminate(out);
    }
    // The open stroke [s, e) grows while the next widened stroke reaches it; strokes come in
    // ascending order, so their widened starts do too.
    int32_t s = std::max<int32_t>(0, line->Start - before);
    int32_t e = line->End + after;
    for (++line; !IsRleTerminator(*line); ++line) {
        const int32_t next = line->Start - before;
        if (next > e) {
            *out++ = {static_cast<int16_t>(s), static_cast<int16_t>(std::min(e, width))};
            s = next;
        }
        e = line->End + after;
    }
    *out++ = {static_cast<int16_t>(s), static_cast<int16_t>(std::min(e, width))};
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
    // line minus runs. A run that covers whole strokes (a painted area over text) skips them in a
    // tight loop; the terminator's start (32767) ends every such skip.
    const CRleStroke* r = runs;
    while (!IsRleTerminator(*line)) {
        int32_t s = line->Start;
        const int32_t e = line->End;
        while (!IsRleTerminator(*r) && r->End <= s) {
            ++r;
        }
        if (IsRleTerminator(*r) || r->Start >= e) {
            *out++ = *line++;
            continue;
        }
        if (r->Start > s) {
            *out++ = {static_cast<int16_t>(s), r->Start};
        }
        if (r->End >= e) {
            const int32_t covered = r->End;
            ++line;
            while (line->Start < covered && line->End <= covered) {
                ++line;
            }
            continue;
        }
        // The run ends inside the stroke: the rest of the stroke meets the following runs.
        s = r->End;
        ++r;
        while (!IsRleTerminator(*r) && r->Start < e) {
            if (r->Start > s) {
                *out++ = {static_cast<int16_t>(s), r->Start};
            }
            if (r->End >= e) {
                s = e;
                break;
            }
            s = r->End;
            ++r;
        }
        if (s < e) {
            *out++ = {static_cast<int16_t>(s), static_cast<int16_t>(e)};
        }
        ++line;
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
