// Generated form fields for the tests and benchmarks of the field tools and finders: a dense field
// sheared on the way in as a slanted scan gives it, handwriting-like pen strokes in a cell, specks
// of noise, and the run-length lines of the result.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/rlestroke.h"
#include "Vtrl/geometry.h"

namespace TestSupport {

// A dense black-and-white field whose pixels are sheared on the way in: (x, y) lands on
// (x, y + round(tan(slant) x)).
class CShearedField {
public:
    CShearedField(int32_t width, int32_t height, double slantDegrees)
        : m_width(width), m_height(height), m_pixels(size_t(width) * size_t(height), 0),
          m_tangent(std::tan(slantDegrees * 3.14159265358979323846 / 180))
    {
    }

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    bool IsBlack(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < m_width && y < m_height && m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
    }

    void Put(int x, int y) { Set(x, y, 1); }
    // Whitens the pixel Put(x, y) would blacken.
    void Erase(int x, int y) { Set(x, y, 0); }
    void Fill(int left, int top, int right, int bottom)
    {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                Put(x, y);
            }
        }
    }

    // Terminated run-length lines, one after another.
    std::vector<Image::CRleStroke> Lines() const
    {
        std::vector<Image::CRleStroke> lines;
        for (int y = 0; y < m_height; ++y) {
            const uint8_t* row = m_pixels.data() + size_t(y) * size_t(m_width);
            for (int x = 0; x < m_width;) {
                if (row[x] == 0) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < m_width && row[x] != 0) {
                    ++x;
                }
                lines.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
            }
            lines.push_back(RleTerminator);
        }
        return lines;
    }

private:
    void Set(int x, int y, uint8_t value)
    {
        const int sheared = y + static_cast<int>(std::lround(m_tangent * x));
        if (x >= 0 && x < m_width && sheared >= 0 && sheared < m_height) {
            m_pixels[size_t(sheared) * size_t(m_width) + size_t(x)] = value;
        }
    }

    int32_t m_width;
    int32_t m_height;
    std::vector<uint8_t> m_pixels;
    double m_tangent;
};

// Pen strokes of `thickness` wandering through the cell [left, right) x [top, bottom).
inline void WriteInCell(CShearedField& field, std::mt19937& random, int left, int top, int right, int bottom,
                        int thickness)
{
    std::uniform_int_distribution<int> step(-1, 1);
    const int strokes = 2 + static_cast<int>(random() % 2);
    for (int s = 0; s < strokes; ++s) {
        int x = left + static_cast<int>(random() % std::max(1, right - left - thickness));
        int y = top + static_cast<int>(random() % std::max(1, bottom - top - thickness));
        int dx = step(random), dy = step(random) == 0 ? 1 : -1;
        const int length = (bottom - top) * 2;
        for (int k = 0; k < length; ++k) {
            field.Fill(x, y, x + thickness, y + thickness);
            if (k % 6 == 0) {
                dx = step(random);
                dy = step(random);
            }
            x = std::clamp(x + dx, left, right - thickness);
            y = std::clamp(y + dy, top, bottom - thickness);
        }
    }
}

// `count` square specks of 1 .. `size` pixels anywhere in the field (before shearing).
inline void AddSpecks(CShearedField& field, std::mt19937& random, int count, int size)
{
    for (int i = 0; i < count; ++i) {
        const int side = 1 + static_cast<int>(random() % static_cast<uint32_t>(std::max(1, size)));
        const int x = static_cast<int>(random() % static_cast<uint32_t>(field.Width()));
        const int y = static_cast<int>(random() % static_cast<uint32_t>(field.Height()));
        field.Fill(x, y, x + side, y + side);
    }
}

// What a generated frame field holds: the drawn lines (before shearing; empty when not drawn) and
// their thickness.
struct CDrawnFrame {
    Vtrl::CRect Upper;
    Vtrl::CRect Lower;
    Vtrl::CRect Left;
    Vtrl::CRect Right;
    int32_t Thickness = 0;
};

struct CFrameFieldSpec {
    int32_t Width = 1200;
    int32_t Height = 200;
    int32_t Dpi = 300;
    double SlantDegrees = 0;
    bool Upper = true;
    bool Sides = true;
    // Gaps cut into every drawn line, each a twentieth of the line long.
    int32_t Breaks = 0;
    // Handwriting in cells of `TextPitch` pixels between the lines.
    bool Text = true;
    int32_t TextPitch = 40;
    int32_t Specks = 0;
    uint32_t Seed = 1;
};

// A frame (or, without the upper line and the sides, an underline) of lines a hundredth of an inch
// thick inside a margin, with breaks, text and specks, then sheared.
// A frame (`frame`: upper line and sides) or an underline with handwriting-like text every fifth of
// an inch, `breaks` gaps in its lines and `specks` specks.
inline CFrameFieldSpec FrameFieldSpec(int32_t width, int32_t height, int32_t dpi, double slant, bool frame,
                                      int32_t breaks, int32_t specks, uint32_t seed)
{
    CFrameFieldSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Dpi = dpi;
    spec.SlantDegrees = slant;
    spec.Upper = frame;
    spec.Sides = frame;
    spec.Breaks = breaks;
    spec.Specks = specks;
    spec.TextPitch = dpi / 5;
    spec.Seed = seed;
    return spec;
}

inline CDrawnFrame DrawFrameField(CShearedField& field, const CFrameFieldSpec& spec)
{
    std::mt19937 random(spec.Seed);
    CDrawnFrame drawn;
    const int line = std::max(1, static_cast<int>(std::lround(spec.Dpi / 100.0)));
    drawn.Thickness = line;
    const int marginX = spec.Width / 40;
    const int marginY = spec.Height / 8;
    const int left = marginX, right = spec.Width - marginX;
    const int top = marginY, bottom = spec.Height - marginY;
    drawn.Lower = {left, bottom - line, right, bottom};
    if (spec.Upper) {
        drawn.Upper = {left, top, right, top + line};
    }
    if (spec.Sides) {
        drawn.Left = {left, top, left + line, bottom};
        drawn.Right = {right - line, top, right, bottom};
    }
    const int pen = line;
    if (spec.Text) {
        const int textTop = spec.Upper ? top + line + 3 : top;
        const int textLeft = spec.Sides ? left + line + 3 : left;
        const int textRight = spec.Sides ? right - line - 3 : right;
        for (int x = textLeft; x + spec.TextPitch <= textRight; x += spec.TextPitch) {
            WriteInCell(field, random, x + 2, textTop, x + spec.TextPitch - 2, bottom - line - 3, pen);
        }
    }
    for (const Vtrl::CRect& rect : {drawn.Upper, drawn.Lower, drawn.Left, drawn.Right}) {
        if (rect.IsEmpty()) {
            continue;
        }
        field.Fill(rect.left, rect.top, rect.right, rect.bottom);
        // Breaks: gaps a twentieth of the line long at random places along it.
        const bool horizontal = rect.Width() > rect.Height();
        const int length = horizontal ? rect.Width() : rect.Height();
        for (int b = 0; b < spec.Breaks; ++b) {
            const int gap = std::max(2, length / 20);
            const int at = length / 8 + static_cast<int>(random() % static_cast<uint32_t>(std::max(1, length * 3 / 4)));
            for (int k = at; k < std::min(length, at + gap); ++k) {
                for (int t = 0; t < line; ++t) {
                    field.Erase(horizontal ? rect.left + k : rect.left + t, horizontal ? rect.top + t : rect.top + k);
                }
            }
        }
    }
    AddSpecks(field, random, spec.Specks, line + 1);
    return drawn;
}

} // namespace TestSupport
