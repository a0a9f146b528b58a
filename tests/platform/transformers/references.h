// Dense references of the module's transformers: every result computed pixel by pixel from the
// definitions, on TransformerTesting::CDense images (black and white as bytes 1 and 0).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Image/colordescription.h"
#include "Image/imagepixels.h"
#include "Vtrl/geometry.h"
#include "transformertesting.h"

namespace TransformerTesting {

using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::TImageColorType;

// Repeats the border: a coordinate outside the image takes the nearest pixel inside. For a size of
// 23, -1 gives 0 and 23 gives 22. The size has to be at least 1, as std::clamp needs its bounds in
// order.
inline int Clamp(int v, int size)
{
    return std::clamp(v, 0, size - 1);
}

// Membership in the union: a point in several rectangles counts once, and an empty list contains
// nothing.
inline bool InRects(const std::vector<Vtrl::CRect>& rects, int x, int y)
{
    return std::any_of(rects.begin(), rects.end(), [&](const Vtrl::CRect& r) { return r.Contains({x, y}); });
}

// Black and white bytes 0/1 as 0/255 and back (above 127 black): what the dense kernels see.
inline CDense To255(const CDense& bw)
{
    CDense out = bw;
    for (uint8_t& b : out.bytes) {
        b = b != 0 ? 255 : 0;
    }
    return out;
}
// The cut lies between 127 and 128, so a mean of exactly half black, which rounds to 128, turns
// black.
inline CDense From255(const CDense& gray)
{
    CDense out = gray;
    for (uint8_t& b : out.bytes) {
        b = b > 127 ? 1 : 0;
    }
    return out;
}

// The darkness of pixel (x, y) of a dense image of the kind.
inline uint8_t DarknessAt(const CDense& in, TImageColorType kind, int x, int y)
{
    // Gray bytes hold darkness already and pass unchanged, while colour is reduced by the
    // library's own ColorToGray, so the references share its rounding. The return after the switch
    // covers values outside the three types.
    switch (kind) {
    case ICT_RLE:
        return in.At(x, y) != 0 ? 255 : 0;
    case ICT_Gray:
        return in.At(x, y);
    case ICT_RGB:
        return Image::ColorToGray(in.At(x, y, 0), in.At(x, y, 1), in.At(x, y, 2));
    }
    return 0;
}

// Inverted inside the rectangles (everywhere when `whole`).
inline CDense InvertedRef(const CDense& in, TImageColorType kind, const std::vector<Vtrl::CRect>& rects, bool whole)
{
    CDense out = in;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            // Asking for membership, instead of looping over the rectangles, keeps a pixel in an
            // overlap from being inverted twice and so ending up unchanged.
            if (whole || InRects(rects, x, y)) {
                for (int c = 0; c < in.pixelBytes; ++c) {
                    uint8_t& v = out.At(x, y, c);
                    // Black and white bytes are 0 and 1, so they flip with 1 - v; 255 - v would
                    // turn them into 255 and 254.
                    v = kind == ICT_RLE ? uint8_t(1 - v) : uint8_t(255 - v);
                }
            }
        }
    }
    return out;
}

inline CDense MirroredRef(const CDense& in, bool leftRight)
{
    // The copy supplies the size; pixels are always read from the input, so those already written
    // don't come back in.
    CDense out = in;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            for (int c = 0; c < in.pixelBytes; ++c) {
                out.At(x, y, c) = leftRight ? in.At(in.width - 1 - x, y, c) : in.At(x, in.height - 1 - y, c);
            }
        }
    }
    return out;
}

inline CDense TransposedRef(const CDense& in)
{
    // Width and height change places, and the loops run over the result: its pixel (x, y) comes
    // from (y, x).
    CDense out(in.height, in.width, in.pixelBytes);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < in.pixelBytes; ++c) {
                out.At(x, y, c) = in.At(y, x, c);
            }
        }
    }
    return out;
}

// The box mean over size x size pixels, borders repeated; black and white: the majority.
inline CDense AveragedRef(const CDense& source, TImageColorType kind, int size)
{
    // Worked on 0 and 255 so that the rounded mean decides the majority. In a 3 x 3 window, 5
    // black pixels give (1275 + 4) / 9 = 142, black, and 4 give (1020 + 4) / 9 = 113, white.
    const CDense in = kind == ICT_RLE ? To255(source) : source;
    CDense out = in;
    // Assumes an odd size: the window spans 2 * r + 1 pixels, which equals the size only then, and
    // n has to match the pixels summed.
    const int r = size / 2;
    const uint32_t n = uint32_t(size * size);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            for (int c = 0; c < in.pixelBytes; ++c) {
                uint32_t sum = 0;
                for (int dy = -r; dy <= r; ++dy) {
                    for (int dx = -r; dx <= r; ++dx) {
                        sum += in.At(Clamp(x + dx, in.width), Clamp(y + dy, in.height), c);
                    }
                }
                out.At(x, y, c) = uint8_t((sum + n / 2) / n);
            }
        }
    }
    return kind == ICT_RLE ? From255(out) : out;
}

// The flag picks the meaning of the gray byte: darkness as it is, or its complement, so that black
// is 255 in one and 0 in the other.
inline CDense GrayRef(const CDense& in, TImageColorType kind, bool lightness)
{
    CDense out(in.width, in.height, 1);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            const uint8_t d = DarknessAt(in, kind, x, y);
            out.At(x, y) = lightness ? uint8_t(255 - d) : d;
        }
    }
    return out;
}

inline CDense RGBRef(const CDense& in, TImageColorType kind)
{
    CDense out(in.width, in.height, 3);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Colour is copied. The other types give the same lightness in all three channels,
                // so a black pixel becomes 0, 0, 0.
                out.At(x, y, c) = kind == ICT_RGB ? in.At(x, y, c) : uint8_t(255 - DarknessAt(in, kind, x, y));
            }
        }
    }
    return out;
}

inline CDense ThresholdRef(const CDense& in, TImageColorType kind, int threshold)
{
    CDense out(in.width, in.height, 1);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            // Strictly above: at a threshold of 100, darkness 100 gives white (0) and 101 gives
            // black (1). Black and white input ignores the threshold.
            out.At(x, y) = kind == ICT_RLE ? in.At(x, y) : uint8_t(DarknessAt(in, kind, x, y) > threshold);
        }
    }
    return out;
}

// The cut of the region `rects` (in source coordinates) over its bounding box `box`.
inline CDense CutRef(const CDense& in, TImageColorType kind, const std::vector<Vtrl::CRect>& rects,
                     const Vtrl::CRect& box, const Image::CColorDescription& fill)
{
    CDense out(box.Width(), box.Height(), in.pixelBytes);
    // In the channel order of colour pixels: blue, green, red.
    const uint8_t fillBytes[3] = {fill.Blue, fill.Green, fill.Red};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const int sx = box.left + x;
            const int sy = box.top + y;
            // The image bounds are needed besides the region, because the rectangles may reach
            // past the source, where there is no pixel to read.
            const bool inside = sx >= 0 && sx < in.width && sy >= 0 && sy < in.height && InRects(rects, sx, sy);
            for (int c = 0; c < in.pixelBytes; ++c) {
                out.At(x, y, c) = inside             ? in.At(sx, sy, c)
                                  : kind == ICT_RGB  ? fillBytes[c]
                                  : kind == ICT_Gray ? fill.Darkness
                                                     : uint8_t(fill.Darkness > 127);
            }
        }
    }
    return out;
}

// Half size: the 2 x 2 box mean, or the 1 3 3 1 weighted mean over 4 x 4 pixels.
inline CDense HalvedRef(const CDense& source, TImageColorType kind, bool smooth)
{
    const CDense in = kind == ICT_RLE ? To255(source) : source;
    // An odd last column gets no pixel of its own: a width of 301 gives 150. The maximum keeps a
    // width of 1 from becoming 0.
    const int w = std::max(1, in.width / 2);
    const int h = std::max(1, in.height / 2);
    const int weights[4] = {1, 3, 3, 1};
    CDense out(w, h, in.pixelBytes);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < in.pixelBytes; ++c) {
                uint32_t sum = 0;
                if (smooth) {
                    for (int i = 0; i < 4; ++i) {
                        for (int j = 0; j < 4; ++j) {
                            // The window starts one pixel before the 2 x 2 block: for x = 0 it
                            // covers columns -1 to 2, with -1 clamped to 0. The weights sum to 8
                            // on each axis, 64 together, and adding 32 rounds to nearest.
                            sum += uint32_t(weights[i] * weights[j]) *
                                   in.At(Clamp(2 * x - 1 + j, in.width), Clamp(2 * y - 1 + i, in.height), c);
                        }
                    }
                    out.At(x, y, c) = uint8_t((sum + 32) / 64);
                } else {
                    for (int i = 0; i < 2; ++i) {
                        for (int j = 0; j < 2; ++j) {
                            sum += in.At(Clamp(2 * x + j, in.width), Clamp(2 * y + i, in.height), c);
                        }
                    }
                    // Two black pixels of four give (510 + 2) / 4 = 128, so for black and white a
                    // tie becomes black.
                    out.At(x, y, c) = uint8_t((sum + 2) / 4);
                }
            }
        }
    }
    return kind == ICT_RLE ? From255(out) : out;
}

// Double size: linear interpolation between pixel centres; black and white pixels repeated.
inline CDense DoubledRef(const CDense& in, TImageColorType kind)
{
    CDense out(2 * in.width, 2 * in.height, in.pixelBytes);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < in.pixelBytes; ++c) {
                if (kind == ICT_RLE) {
                    out.At(x, y, c) = in.At(x / 2, y / 2);
                    continue;
                }
                const int nx = x / 2;
                // The neighbour on the side where this half of the pixel lies: x = 5 is the right
                // half of source pixel 2 and leans to 3, while x = 4 leans to 1. At the border the
                // neighbour is the pixel itself.
                const int fx = Clamp(x % 2 ? nx + 1 : nx - 1, in.width);
                const int ny = y / 2;
                const int fy = Clamp(y % 2 ? ny + 1 : ny - 1, in.height);
                // Three quarters for the near pixel and one quarter for the far one on each axis
                // give 9, 3, 3 and 1, out of 16.
                const uint32_t sum =
                    9u * in.At(nx, ny, c) + 3u * in.At(fx, ny, c) + 3u * in.At(nx, fy, c) + in.At(fx, fy, c);
                out.At(x, y, c) = uint8_t((sum + 8) / 16);
            }
        }
    }
    return out;
}

// A random region of rectangles around and inside a width x height image.
inline std::vector<Vtrl::CRect> RandomRects(std::mt19937& random, int width, int height)
{
    std::vector<Vtrl::CRect> rects;
    // One to four rectangles, so the list is never empty, which BoundingBox relies on.
    const int count = 1 + int(random() % 4);
    for (int i = 0; i < count; ++i) {
        const int l = int(random() % size_t(width + 4)) - 2;
        const int t = int(random() % size_t(height + 4)) - 2;
        // At least one pixel and at most the image's size on each axis. The corner can start 2
        // pixels before the image or just past it, so a rectangle may lie wholly outside. Values
        // in braces are evaluated left to right, which keeps the sequence for a seed fixed.
        rects.push_back({l, t, l + 1 + int(random() % size_t(width)), t + 1 + int(random() % size_t(height))});
    }
    return rects;
}

inline Vtrl::CRect BoundingBox(const std::vector<Vtrl::CRect>& rects)
{
    // Starts from the first rectangle, so the list must not be empty; starting from zeros would
    // wrongly pull the origin into the box.
    Vtrl::CRect box = rects[0];
    for (const Vtrl::CRect& r : rects) {
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
    }
    return box;
}

} // namespace TransformerTesting
