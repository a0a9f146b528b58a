// A page of text-like strokes for the benchmarks: lines of words of random glyphs, from a fixed seed.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "Image/rlestroke.h"

namespace BenchPage {

// A4 at 300 dots per inch.
constexpr int A4Width = 2480;
constexpr int A4Height = 3508;

// One glyph: for each of its rows, strokes relative to the glyph's left edge.
struct CGlyph {
    int width;
    std::vector<std::vector<std::pair<int, int>>> rows;
};

// Glyphs made of stems (vertical runs of the same strokes) and bars, as letters are, so that
// neighbouring rows often repeat and bars join the stems.
inline std::vector<CGlyph> MakeGlyphs(std::mt19937& random, int height)
{
    std::vector<CGlyph> glyphs(64);
    for (CGlyph& glyph : glyphs) {
        glyph.width = 12 + static_cast<int>(random() % 10);
        glyph.rows.resize(static_cast<size_t>(height));
        const int stems = 2 + static_cast<int>(random() % 2);
        std::vector<std::pair<int, int>> stem;
        int x = static_cast<int>(random() % 3);
        for (int s = 0; s < stems && x + 3 < glyph.width; ++s) {
            const int w = 2 + static_cast<int>(random() % 3);
            stem.push_back({x, x + w});
            x += w + 2 + static_cast<int>(random() % 4);
        }
        for (int y = 0; y < height; ++y) {
            if (random() % 9 == 0) {
                glyph.rows[static_cast<size_t>(y)].push_back({0, glyph.width - 2});
            } else {
                glyph.rows[static_cast<size_t>(y)] = stem;
            }
        }
    }
    return glyphs;
}

// The run-length lines (each terminated, one after another) of a width x height page (width at
// most 32766) with text lines 36 pixels high and 14-pixel gaps, words of 2 to 9 glyphs
// separated by spaces, within 120-pixel margins. `strokes` receives the stroke count.
inline std::vector<Image::CRleStroke> MakeRleTextPage(uint32_t seed, int width, int height, int64_t& strokes)
{
    std::mt19937 random(seed);
    constexpr int LineHeight = 36;
    const std::vector<CGlyph> glyphs = MakeGlyphs(random, LineHeight);
    std::vector<std::vector<Image::CRleStroke>> rows(static_cast<size_t>(height));
    for (int top = 120 + static_cast<int>(random() % 8); top + LineHeight < height - 120; top += LineHeight + 14) {
        std::vector<std::pair<int, const CGlyph*>> placed;
        for (int x = 120; x < width - 160;) {
            const int letters = 2 + static_cast<int>(random() % 8);
            for (int k = 0; k < letters && x < width - 160; ++k) {
                const CGlyph& glyph = glyphs[random() % glyphs.size()];
                placed.push_back({x, &glyph});
                x += glyph.width + 2;
            }
            x += 14 + static_cast<int>(random() % 6);
        }
        for (int y = 0; y < LineHeight; ++y) {
            auto& row = rows[static_cast<size_t>(top + y)];
            for (const auto& [x, glyph] : placed) {
                for (const auto& [s, e] : glyph->rows[static_cast<size_t>(y)]) {
                    row.push_back({static_cast<int16_t>(x + s), static_cast<int16_t>(x + e)});
                }
            }
        }
    }
    std::vector<Image::CRleStroke> lines;
    strokes = 0;
    for (const auto& row : rows) {
        lines.insert(lines.end(), row.begin(), row.end());
        lines.push_back(RleTerminator);
        strokes += static_cast<int64_t>(row.size());
    }
    return lines;
}

} // namespace BenchPage
