// Integer geometry records. Rectangles are half-open: (left, top, right, bottom)
// covers left <= x < right and top <= y < bottom.
#pragma once

#include <cstdint>

namespace Vtrl {

// Plain value records for integer points, sizes and rectangles, usable in constant expressions;
// they default to zeros, compare member by member and store their arguments unchecked.
struct CPoint {
    int32_t x = 0;
    int32_t y = 0;
    constexpr CPoint() = default;
    constexpr CPoint(int32_t px, int32_t py) : x(px), y(py) {}
    friend constexpr bool operator==(const CPoint&, const CPoint&) = default;
};

struct CSize {
    int32_t cx = 0;
    int32_t cy = 0;
    constexpr CSize() = default;
    constexpr CSize(int32_t width, int32_t height) : cx(width), cy(height) {}
    friend constexpr bool operator==(const CSize&, const CSize&) = default;
};

struct CRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    constexpr CRect() = default;
    constexpr CRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
    // Negative when the edges are reversed: left 10 and right 4 give -6. The difference must fit
    // int32_t.
    constexpr int32_t Width() const { return right - left; }
    constexpr int32_t Height() const { return bottom - top; }
    // Compares the edges directly, so no subtraction can overflow; reversed edges count as empty.
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    // An empty rectangle contains no point, since no coordinate can satisfy both bounds.
    constexpr bool Contains(CPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    // Compares edges, not coverage: two empty rectangles at different positions are unequal.
    friend constexpr bool operator==(const CRect&, const CRect&) = default;
};

} // namespace Vtrl
