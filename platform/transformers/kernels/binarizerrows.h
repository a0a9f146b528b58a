// Row kernels of the fast binarizer: a local adaptive threshold of the Sauvola kind, computed on a
// coarse grid of nodes and interpolated between them.
//
// Geometry. The page is cut into cells of BinarizerCell x BinarizerCell pixels (the last column and
// row of cells may be narrower). Threshold nodes sit on the cell corners: node (i, j) at the
// continuous point (4 i, 4 j), for i = 0 .. cell columns and j = 0 .. cell rows. A node's window is
// the BinarizerWindowCells x BinarizerWindowCells cells around it, cells i - 4 .. i + 3 and
// j - 4 .. j + 3 (32 x 32 pixels, the usual Sauvola window at 300 dpi), clipped to the page.
// Pixel (x, y), whose centre is (x + 0.5, y + 0.5), takes its threshold bilinearly from the four
// nodes around its centre: with x = 4 i + r, node i weighs (7 - 2 r) / 8 and node i + 1
// (2 r + 1) / 8; likewise down. Interpolating a coarse threshold surface costs a fraction of a
// per-pixel window and smooths the surface, which on degraded pages loses nothing against the
// per-pixel Sauvola and usually gains a little.
//
// Threshold. With m and s the mean and the deviation of the lightness (255 - darkness) in a node's
// window, the Sauvola threshold is T = m (1 + k (s / R - 1)), k = 0.35, R = 128: a pixel is ink
// when its lightness is at most T. A window whose deviation is at most FlatDeviation levels holds
// no ink (flat paper, a flat stain, a flat dark area), and deviations up to twice that blend
// towards that, so that the noise of a flat area never turns into specks. Nodes are kept as
// darkness bytes, 255 - T rounded down (255: no ink): a pixel is ink when its darkness is above
// its node's value.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/rlestroke.h"

namespace Transformers {

inline constexpr int32_t BinarizerCell = 4;
inline constexpr int32_t BinarizerWindowCells = 8;

// Cells across a side of `pixels` pixels (at least 1), and the nodes on it (one more).
constexpr int32_t BinarizerCellCount(int32_t pixels)
{
    return (pixels + BinarizerCell - 1) / BinarizerCell;
}
constexpr int32_t BinarizerNodeCount(int32_t pixels)
{
    return BinarizerCellCount(pixels) + 1;
}

// The statistics of the cells of one cell row: darkness sums and sums of squares, one per cell.
struct CCellRow {
    std::vector<uint32_t> sums;
    std::vector<uint32_t> squares;
};

// Makes the cell rows of a page `width` pixels wide from its lines.
class CCellRowBuilder {
public:
    explicit CCellRowBuilder(int32_t width);
    // Starts a cell row.
    void Clear();
    // Adds one line of the cell row (`width` darkness bytes).
    void AddLine(const uint8_t* line);
    // The cell row of the lines added since Clear.
    void Finish(CCellRow& cells) const;

private:
    int32_t m_width;
    // Per column of pixels, over the lines added so far.
    std::vector<uint16_t> m_columnSums;
    std::vector<uint32_t> m_columnSquares;
};

// The node thresholds of a page of `width` x `height` pixels, node row after node row. The window
// sums slide down with the rows: Start at a node row, then Next for each following one.
// `cellRow(c)` returns the finished CCellRow of cell row c; the calls ask for the cell rows of the
// window inside the page (max(0, j - 4) .. min(cell rows, j + 4) - 1 for node row j) and, when
// moving on, for the one that leaves it.
class CNodeThresholds {
public:
    static constexpr double K = 0.35;
    static constexpr double Range = 128;
    static constexpr double FlatDeviation = 4;

    CNodeThresholds(int32_t width, int32_t height);

    // Node row j (0 .. BinarizerNodeCount(height) - 1) into `out` (BinarizerNodeCount(width) bytes).
    template <class CellRowOf> void Start(int32_t j, CellRowOf&& cellRow, uint8_t* out)
    {
        ClearColumns();
        for (int32_t c = WindowFirst(j); c < WindowEnd(j); ++c) {
            AddColumns(cellRow(c), 1);
        }
        m_row = j;
        FinishRow(out);
    }
    // The next node row.
    template <class CellRowOf> void Next(CellRowOf&& cellRow, uint8_t* out)
    {
        const int32_t j = m_row + 1;
        if (WindowFirst(j) > WindowFirst(m_row)) {
            AddColumns(cellRow(WindowFirst(m_row)), -1);
        }
        if (WindowEnd(j) > WindowEnd(m_row)) {
            AddColumns(cellRow(WindowEnd(m_row)), 1);
        }
        m_row = j;
        FinishRow(out);
    }

private:
    int32_t WindowFirst(int32_t j) const { return j < BinarizerWindowCells / 2 ? 0 : j - BinarizerWindowCells / 2; }
    int32_t WindowEnd(int32_t j) const
    {
        return j + BinarizerWindowCells / 2 > m_cellRows ? m_cellRows : j + BinarizerWindowCells / 2;
    }
    void ClearColumns();
    void AddColumns(const CCellRow& cells, int32_t sign);
    void FinishRow(uint8_t* out);

    int32_t m_width;
    int32_t m_height;
    int32_t m_cellColumns;
    int32_t m_cellRows;
    int32_t m_row = 0;
    std::vector<uint32_t> m_columnSums;
    std::vector<uint32_t> m_columnSquares;
    // Per node: 1 / the width of its window, and the window's sums of the current row.
    std::vector<float> m_inverseWidths;
    std::vector<float> m_nodeMeans;
    std::vector<float> m_nodeDeviations;
};

// A node row spread over the pixels of a line: value(x) = 8 x the node value interpolated between
// the nodes left and right of pixel x's centre (`nodes` holds BinarizerNodeCount(width) bytes,
// `out` width values).
void SpreadNodeRow(const uint8_t* nodes, int32_t width, uint16_t* out);

// Line y of the result: `line` the darkness row, `above` and `below` the spread node rows of the
// nodes above and below its centre (node rows y / 4 and y / 4 + 1), `lineInCell` = y mod 4.
// `mask` holds `width` bytes. Writes the run-length line of the ink pixels into `out`
// (RleLineRoom(width) words) and returns the end past its terminator.
Image::CRleStroke* BinarizeLine(const uint8_t* line, const uint16_t* above, const uint16_t* below, int32_t lineInCell,
                                int32_t width, uint8_t* mask, Image::CRleStroke* out);

} // namespace Transformers
