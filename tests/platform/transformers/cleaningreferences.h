// Dense references of the painting, replacement and black-and-white cleaning transformers: each
// works pixel by pixel on a dense image (black and white as bytes 1 and 0), the obviously correct
// model of what the run-length kernels compute.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Image/colordescription.h"
#include "Image/imagepixels.h"
#include "Vtrl/geometry.h"
#include "references.h"
#include "transformertesting.h"

namespace TransformerTesting {

// --- Along the rows ----------------------------------------------------------------------------

// The runs of a dense row: [start, end) pairs.
inline std::vector<std::pair<int, int>> RowRuns(const CDense& in, int y)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < in.width;) {
        if (in.At(x, y) == 0) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < in.width && in.At(x, y) != 0) {
            ++x;
        }
        runs.emplace_back(start, x);
    }
    return runs;
}

inline CDense WidenedRef(const CDense& in, int before, int after)
{
    CDense out(in.width, in.height, 1);
    for (int y = 0; y < in.height; ++y) {
        for (const auto& [s, e] : RowRuns(in, y)) {
            for (int x = std::max(0, s - before); x < std::min(in.width, e + after); ++x) {
                out.At(x, y) = 1;
            }
        }
    }
    return out;
}

inline CDense NarrowedRef(const CDense& in, int before, int after)
{
    CDense out(in.width, in.height, 1);
    for (int y = 0; y < in.height; ++y) {
        for (const auto& [s, e] : RowRuns(in, y)) {
            for (int x = s + before; x < e - after; ++x) {
                out.At(x, y) = 1;
            }
        }
    }
    return out;
}

inline CDense LongRunsRef(const CDense& in, int length)
{
    CDense out(in.width, in.height, 1);
    for (int y = 0; y < in.height; ++y) {
        for (const auto& [s, e] : RowRuns(in, y)) {
            for (int x = s; x < e && e - s >= length; ++x) {
                out.At(x, y) = 1;
            }
        }
    }
    return out;
}

inline CDense GapsFilledRef(const CDense& in, int length)
{
    CDense out = in;
    for (int y = 0; y < in.height; ++y) {
        const auto runs = RowRuns(in, y);
        for (size_t i = 1; i < runs.size(); ++i) {
            if (runs[i].first - runs[i - 1].second < length) {
                for (int x = runs[i - 1].second; x < runs[i].first; ++x) {
                    out.At(x, y) = 1;
                }
            }
        }
    }
    return out;
}

// --- Binary morphology ---------------------------------------------------------------------------

// Erosion (every pixel of the window inside the image black) or dilation (any black) by the
// rectangle of radius (rx, ry), the window clipped to the image.
inline CDense ErodedOrDilatedRef(const CDense& in, bool dilate, int rx, int ry)
{
    CDense out(in.width, in.height, 1);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            bool all = true;
            bool any = false;
            for (int v = std::max(0, y - ry); v <= std::min(in.height - 1, y + ry); ++v) {
                for (int u = std::max(0, x - rx); u <= std::min(in.width - 1, x + rx); ++u) {
                    all = all && in.At(u, v) != 0;
                    any = any || in.At(u, v) != 0;
                }
            }
            out.At(x, y) = (dilate ? any : all) ? 1 : 0;
        }
    }
    return out;
}

// Operation 0 erosion, 1 dilation, 2 opening, 3 closing.
inline CDense MorphologyRef(const CDense& in, int operation, int rx, int ry)
{
    switch (operation) {
    case 0:
        return ErodedOrDilatedRef(in, false, rx, ry);
    case 1:
        return ErodedOrDilatedRef(in, true, rx, ry);
    case 2:
        return ErodedOrDilatedRef(ErodedOrDilatedRef(in, false, rx, ry), true, rx, ry);
    default:
        return ErodedOrDilatedRef(ErodedOrDilatedRef(in, true, rx, ry), false, rx, ry);
    }
}

// --- Specks --------------------------------------------------------------------------------------

// The image without its connected black areas of at most `maxArea` pixels (8-connected, or
// 4-connected when `four`) that lie wholly inside `inside` (a dense mask of the image's size; an
// empty mask is the whole image), by flood fill.
inline CDense SpecksRemovedRef(const CDense& in, int64_t maxArea, bool four, const CDense& inside = {})
{
    CDense out = in;
    std::vector<int> label(size_t(in.width) * size_t(in.height), -1);
    std::vector<std::pair<int, int>> area;
    std::vector<std::pair<int, int>> stack;
    for (int y0 = 0; y0 < in.height; ++y0) {
        for (int x0 = 0; x0 < in.width; ++x0) {
            if (in.At(x0, y0) == 0 || label[size_t(y0) * size_t(in.width) + size_t(x0)] >= 0) {
                continue;
            }
            area.clear();
            stack.assign(1, {x0, y0});
            label[size_t(y0) * size_t(in.width) + size_t(x0)] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                area.emplace_back(x, y);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dx == 0 && dy == 0) || (four && dx != 0 && dy != 0)) {
                            continue;
                        }
                        const int u = x + dx;
                        const int v = y + dy;
                        if (u < 0 || v < 0 || u >= in.width || v >= in.height || in.At(u, v) == 0) {
                            continue;
                        }
                        int& l = label[size_t(v) * size_t(in.width) + size_t(u)];
                        if (l < 0) {
                            l = 1;
                            stack.emplace_back(u, v);
                        }
                    }
                }
            }
            bool within = int64_t(area.size()) <= maxArea;
            for (const auto& [x, y] : area) {
                within = within && (inside.bytes.empty() || inside.At(x, y) != 0);
            }
            if (within) {
                for (const auto& [x, y] : area) {
                    out.At(x, y) = 0;
                }
            }
        }
    }
    return out;
}

// The dense mask of rectangles clipped to a width x height image.
inline CDense RectsMask(const std::vector<Vtrl::CRect>& rects, int width, int height)
{
    CDense mask(width, height, 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            mask.At(x, y) = InRects(rects, x, y) ? 1 : 0;
        }
    }
    return mask;
}

// --- Painting and replacement ----------------------------------------------------------------------

struct CPaintRef {
    std::vector<Vtrl::CRect> rects;
    Image::CColorDescription color;
};

// The pixel (x, y) set to the colour as the painting transformer paints it.
inline void PaintPixel(CDense& image, TImageColorType kind, int x, int y, const Image::CColorDescription& color)
{
    if (kind == ICT_RLE) {
        image.At(x, y) = color.IsLight != 0 ? 0 : 1;
    } else if (kind == ICT_Gray) {
        image.At(x, y) = color.Darkness;
    } else {
        image.At(x, y, 0) = color.Blue;
        image.At(x, y, 1) = color.Green;
        image.At(x, y, 2) = color.Red;
    }
}

// The items painted in order; with a companion (dense black and white), only the pixels that are
// black (kind 0) or white (kind 1) in it.
inline CDense PaintedRef(const CDense& in, TImageColorType kind, const std::vector<CPaintRef>& items,
                         const CDense* companion = nullptr, int replacementKind = 0)
{
    CDense out = in;
    for (const CPaintRef& item : items) {
        for (int y = 0; y < in.height; ++y) {
            for (int x = 0; x < in.width; ++x) {
                if (!InRects(item.rects, x, y)) {
                    continue;
                }
                if (companion != nullptr && (companion->At(x, y) != 0) != (replacementKind == 0)) {
                    continue;
                }
                PaintPixel(out, kind, x, y, item.color);
            }
        }
    }
    return out;
}

} // namespace TransformerTesting
