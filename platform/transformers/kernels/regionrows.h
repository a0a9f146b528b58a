// Transformers::CRegionRows: the rows of a region inside a window, as run-length lines in window coordinates.
//
// The transformers that act inside a region (inversion, cut) take the caller's region once, when
// they are run, and keep its rows in this immutable form: the result stays the same whatever the
// caller later does with its region object, a fetcher reads rows without a virtual call or a
// cache, and every row is already clipped to the image, so the line kernels never test bounds.
//
// Window coordinates: row y and column x of the rows are pixel (window.left + x, window.top + y).
#pragma once

#include <cstdint>
#include <vector>

#include "Image/rlestroke.h"
#include "Vtrl/geometry.h"

namespace Transformers {

class CRegionRows {
public:
    // The pixels of the union of `count` rectangles (any order, overlapping or not; empty ones add
    // nothing) that lie inside `window`. The window must not be empty and at most RleMaxWidth
    // pixels wide, and `rects` must not be null when `count` is above 0 (internal error otherwise).
    CRegionRows(const Vtrl::CRect* rects, int32_t count, const Vtrl::CRect& window);

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // Whether no row holds a pixel.
    bool IsEmpty() const { return m_empty; }
    // Whether every row of the window is covered completely.
    bool IsFull() const { return m_full; }

    // Row y as a terminated run-length line of strokes inside 0..width; rows outside
    // 0..height - 1 are empty. Valid as long as the object lives.
    const Image::CRleStroke* GetRow(int32_t y) const;

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_empty = true;
    bool m_full = false;
    // Band i covers rows m_tops[i] up to m_tops[i + 1] (the last one up to the height) and has the
    // line that starts at m_runs[m_firsts[i]]. Band 0 starts at row 0.
    std::vector<int32_t> m_tops;
    std::vector<int32_t> m_firsts;
    std::vector<Image::CRleStroke> m_runs;
};

} // namespace Transformers
