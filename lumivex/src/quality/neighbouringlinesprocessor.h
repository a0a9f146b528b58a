// Image::CNeighbouringLinesProcessor: the foreground of three neighbouring rows over one segment
// of a row, and for every pixel of the segment its foreground neighbours (3 x 3) or the
// foreground of its 2 x 2 chroma block.
//
// Foreground is black in black-and-white (run-length) lines, or a darkness of at least the
// threshold in gray lines; inverted, it is the complement inside the image, so that columns and
// rows outside the image are never foreground. A segment [start, end) is read over the extended
// segment [start - 1, end + 1), whose relative column c is image column start - 1 + c: the
// columns just outside the segment are the neighbours of its edge pixels.
//
// Only pixels of the image are ever foreground: inverting leaves out the columns left and right
// of the image and the rows above and below it, so that an edge pixel's count never includes
// pixels that do not exist.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"
#include "Image/rlestroke.h"
#include "Vtrl/array.h"

namespace Image {

class CNeighbouringLinesProcessor {
public:
    using CLine = Vtrl::CFastArray<CRleStroke, 8>;

    enum class TLineKind : uint8_t {
        Gray = 0,
        RunLength = 1,
    };
    // The rows of the three lines.
    enum TRow : int { PreviousRow = 0, CurrentRow = 1, NextRow = 2 };

    // The rows the processor reads, set before each call: the image width (1 .. RleMaxWidth), and
    // the run-length lines (each a valid line of the width) or the gray lines (`width` bytes
    // each). Null stands for a row outside the image, which has no foreground, inverted or not:
    // a caller holding the iterator's slots passes null for a slot of Row -1, whose empty line
    // would turn all foreground when inverted.
    void SetRunLengthLines(int32_t width, const CRleStroke* previous, const CRleStroke* current,
                           const CRleStroke* next);
    void SetGrayLines(int32_t width, const CGrayColor* previous, const CGrayColor* current, const CGrayColor* next,
                      int32_t thresholdDarkness);

    // The strokes of `line` inside [max(from, 0), to), moved so that column `from` becomes 0;
    // inverted, the complement inside [max(from, 0), min(to, width)). `out` gets a terminated line.
    static void ExtractRleLine(const CRleStroke* line, int32_t from, int32_t to, int32_t width, CLine& out,
                               bool invert);
    // The strokes of the pixels of `line` whose darkness is at least `thresholdDarkness` inside
    // [max(from, 0), min(to, width)), relative to `from`; inverted, their complement there. A null
    // line has no foreground (inverted: none either, as it stands for a row outside the image).
    static void ThresholdGrayLine(const CGrayColor* line, int32_t from, int32_t to, int32_t width,
                                  int32_t thresholdDarkness, CLine& out, bool invert);

    // The foreground strokes of the current row inside [start, end), in image columns, into `out`
    // (terminated). 0 <= start < end <= width (the internal error otherwise).
    void ComputeCurrentLine(CLine& out, bool invert, int32_t start, int32_t end);
    // As ComputeCurrentLine, and counts[x - start] = the foreground pixels among the eight
    // neighbours of every pixel x of [start, end), 0 .. 8, for foreground and background pixels
    // alike. `counts` gets end - start items.
    void ComputeNeighbourCounts(CLine& out, Vtrl::CArray<uint8_t>& counts, bool invert, int32_t start, int32_t end);
    // After ComputeNeighbourCounts: counts[x - start] = the foreground pixels (0 .. 4) of the 2 x 2
    // chroma block of every pixel x of the segment, over the current row and `partner` (the
    // previous or the next row). Columns pair as (0, 1), (2, 3), ... with `horizontalPhase` 0; with
    // 1 column 0 stands alone and columns pair as (1, 2), (3, 4), ....
    void ComputeBlockCounts(TRow partner, int32_t horizontalPhase, Vtrl::CArray<uint8_t>& counts);

private:
    // Extracts row `row` over the extended segment into m_lines[row].
    void ExtractRow(int row, bool invert);
    // The strokes of m_lines[CurrentRow] inside the segment, in image columns.
    void CurrentStrokesOfSegment(CLine& out) const;
    void CheckSegment(int32_t start, int32_t end) const;

    int32_t m_width = 0;
    TLineKind m_kind = TLineKind::RunLength;
    int32_t m_threshold = 0;
    const CRleStroke* m_rleLines[3] = {nullptr, nullptr, nullptr};
    const CGrayColor* m_grayLines[3] = {nullptr, nullptr, nullptr};
    // The rows over the extended segment, in relative columns.
    CLine m_lines[3];
    Vtrl::CArray<int32_t> m_differences;
    int32_t m_start = 0;
    int32_t m_end = 0;
};

} // namespace Image
