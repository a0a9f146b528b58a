// Drawn paper shapes for the receipt tests, benchmarks and the example host's test photo: turned
// rectangles and dense masks of filled convex polygons, in plain C++ (no library object).
//
// A pixel (x, y) belongs to a drawn polygon when the point (x, y) lies inside it or on its boundary,
// so a rectangle with corners (0, 0) and (99, 59) fills exactly the pixels x = 0..99, y = 0..59, as
// the outline polygons of the simplifier name them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace ReceiptShapes {

struct CCorner {
    double x = 0;
    double y = 0;
};

// The pixels of a window 0 <= x < width, 0 <= y < height.
struct CMask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;

    CMask(int w, int h) : width(w), height(h), bits(static_cast<size_t>(w) * static_cast<size_t>(h), 0) {}
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool Get(int x, int y) const { return Inside(x, y) && bits[static_cast<size_t>(y) * width + x] != 0; }
    void Set(int x, int y, bool on = true)
    {
        if (Inside(x, y)) {
            bits[static_cast<size_t>(y) * width + x] = on ? 1 : 0;
        }
    }
    int64_t Count() const
    {
        int64_t n = 0;
        for (uint8_t b : bits) {
            n += b;
        }
        return n;
    }
};

// The corners of a w x h rectangle centred at (cx, cy) and turned by `angleDegrees` (clockwise on
// the screen), in clockwise order from the corner that is top-left before turning.
inline std::vector<CCorner> TurnedRectangle(double cx, double cy, double w, double h, double angleDegrees)
{
    const double t = angleDegrees * 3.14159265358979323846 / 180;
    const double c = std::cos(t);
    const double s = std::sin(t);
    const double hx[4] = {-w / 2, w / 2, w / 2, -w / 2};
    const double hy[4] = {-h / 2, -h / 2, h / 2, h / 2};
    std::vector<CCorner> corners;
    for (int i = 0; i < 4; ++i) {
        corners.push_back({cx + hx[i] * c - hy[i] * s, cy + hx[i] * s + hy[i] * c});
    }
    return corners;
}

// Whether (x, y) lies inside or on the convex polygon (either orientation), with a margin of 1e-9.
inline bool InsideConvex(const std::vector<CCorner>& polygon, double x, double y)
{
    const size_t n = polygon.size();
    bool negative = false;
    bool positive = false;
    for (size_t i = 0; i < n; ++i) {
        const CCorner& a = polygon[i];
        const CCorner& b = polygon[(i + 1) % n];
        const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        negative = negative || cross < -1e-9;
        positive = positive || cross > 1e-9;
    }
    return !(negative && positive);
}

// Sets (or clears) every pixel of the window inside the convex polygon.
inline void FillConvex(CMask& mask, const std::vector<CCorner>& polygon, bool on = true)
{
    double top = polygon[0].y;
    double bottom = polygon[0].y;
    double left = polygon[0].x;
    double right = polygon[0].x;
    for (const CCorner& c : polygon) {
        top = std::min(top, c.y);
        bottom = std::max(bottom, c.y);
        left = std::min(left, c.x);
        right = std::max(right, c.x);
    }
    const int y0 = std::max(0, static_cast<int>(std::floor(top)));
    const int y1 = std::min(mask.height - 1, static_cast<int>(std::ceil(bottom)));
    const int x0 = std::max(0, static_cast<int>(std::floor(left)));
    const int x1 = std::min(mask.width - 1, static_cast<int>(std::ceil(right)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (InsideConvex(polygon, x, y)) {
                mask.Set(x, y, on);
            }
        }
    }
}

// The 8-connected piece of the mask holding pixel (x, y) (empty when that pixel is not set).
inline CMask EightConnectedPiece(const CMask& mask, int x, int y)
{
    CMask piece(mask.width, mask.height);
    if (!mask.Get(x, y)) {
        return piece;
    }
    std::vector<std::pair<int, int>> pending{{x, y}};
    piece.Set(x, y);
    while (!pending.empty()) {
        const auto [px, py] = pending.back();
        pending.pop_back();
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (mask.Get(px + dx, py + dy) && !piece.Get(px + dx, py + dy)) {
                    piece.Set(px + dx, py + dy);
                    pending.emplace_back(px + dx, py + dy);
                }
            }
        }
    }
    return piece;
}

} // namespace ReceiptShapes
