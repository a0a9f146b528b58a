// Rotation of black-and-white run-length lines by small angles, on the runs themselves.
//
// Geometry as in rotationgeometry.h (C, S the Q15 cosine and sine, w x h the source, w2 x h2 the
// result of CalculateRotatedSize). A source point (xs, ys), in pixels, lands at
//     x' = FX + C xs - S ys,   y' = FY + S xs + C ys   (Q15),
// where (FX, FY) is the landing place of source pixel (0, 0) and puts the centres on each other.
// Every black run [s, e) of source row a is the segment of the row's centre line from x = s - 0.5
// to x = e - 0.5; projected, it crosses the result rows as horizontal pieces. Pieces are kept as
// spans in coordinates shifted by half a pixel, so that result pixel p covers
// [32768 p, 32768 (p + 1)) and result row r holds the pieces whose shifted y' lies in
// [32768 r, 32768 (r + 1)). A result pixel is black when the spans of its row cover at least half
// of it. With a black background, the area outside the rotated source rectangle is covered by
// spans too, bounded by the edges between the rectangle's corners.
//
// The runs of a source row that reach a band of result rows are contiguous (y' grows or falls
// along the row), so a band finds them by binary search and each run is visited about once.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/rlestroke.h"
#include "toolset/rotationgeometry.h"

namespace Image {

// A covered piece [Start, End) of one result row, Q15 in the half-pixel-shifted coordinates.
struct CSpan {
    int32_t Start;
    int32_t End;
};

// The spans of the rows [First, First + Rows.size()) of a result `width` pixels wide.
struct CSpanRows {
    CSpanRows(int32_t first, int32_t count, int32_t width)
        : First(first), Limit(int64_t{32768} * width), Rows(static_cast<size_t>(count))
    {
    }

    // Adds [start, end), clipped to the line [0, 32768 width), to result row `row` when the row is
    // one of these and the clipped span is not empty.
    void Add(int64_t row, int64_t start, int64_t end)
    {
        const int64_t k = row - First;
        if (k < 0 || k >= static_cast<int64_t>(Rows.size())) {
            return;
        }
        start = start < 0 ? 0 : start;
        end = end > Limit ? Limit : end;
        if (start < end) {
            Rows[static_cast<size_t>(k)].push_back({static_cast<int32_t>(start), static_cast<int32_t>(end)});
        }
    }

    int32_t First;
    int64_t Limit;
    std::vector<std::vector<CSpan>> Rows;
};

// The projection of one small-angle rotation: a w x h source turned by an angle whose Q15 sine is
// not 0 and whose cosine is above 0 (the rotation of at most 20 degrees either way).
class CRunRotation {
public:
    // Sizes 1..32512 each (the result of the sampling set-up); a zero sine or a cosine not above 0
    // is the internal error.
    explicit CRunRotation(const CRotationSampling& sampling);

    // (w2 32768 + (h - 1) S - (w - 1) C - 32768) / 2 and (h2 32768 - (h - 1) C - (w - 1) S - 32768) / 2,
    // truncating towards zero.
    int64_t ForwardX() const { return m_forwardX; }
    int64_t ForwardY() const { return m_forwardY; }
    // |C 32768 / S|: the distance along a projected row between two result rows.
    int64_t Step() const { return m_step; }

    // The source rows [first, end) whose centre lines can reach result rows [rowFirst, rowEnd),
    // within 0..h.
    void SourceRowRange(int32_t rowFirst, int32_t rowEnd, int32_t& first, int32_t& end) const;

    // Adds the pieces of the runs of source row `row` (a valid run-length line) that fall into the
    // result rows of `rows`.
    void ProjectRow(int32_t row, const CRleStroke* line, CSpanRows& rows) const;

    // Adds, to the rows of `rows`, the spans of a black background left of the rotated source
    // rectangle (`left`) or right of it.
    void AddBackgroundSpans(bool left, CSpanRows& rows) const;

private:
    struct CCorner {
        int64_t X;
        int64_t Y;
    };
    void AddEdgeSpans(bool left, CCorner from, CCorner to, int32_t rowFirst, int32_t rowEnd, CSpanRows& rows) const;

    int64_t m_cos;
    int64_t m_sin;
    int32_t m_width;
    int32_t m_height;
    int32_t m_resultWidth;
    int32_t m_resultHeight;
    int64_t m_forwardX;
    int64_t m_forwardY;
    int64_t m_step;
    CCorner m_left;
    CCorner m_right;
    CCorner m_top;
    CCorner m_bottom;
};

// Writes the run-length line of one result row of `width` pixels (1..32766) from its spans: the
// spans are clipped to [0, 32768 width), joined, and every pixel they cover for at least half
// (16384) is black. `spans` is reordered. `out` needs RleLineRoom(width) words; returns the
// position past the terminator.
CRleStroke* SpansToRleLine(std::vector<CSpan>& spans, int32_t width, CRleStroke* out);

} // namespace Image
