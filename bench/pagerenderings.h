// Gray and colour renderings of the benchmark text page (pagegenerator.h), for the gray and colour benchmarks.
//
// The strokes of MakeRleTextPage are inked on a paper with a faint texture: each pixel takes the
// ink in proportion to how much of a 3 x 3 neighbourhood (weights 1 2 1 / 2 4 2 / 1 2 1) is black,
// so glyph edges are soft as in a scan, and paper and ink carry a little noise from the seed. The
// pages are plain byte buffers, row after row without padding, so that the library and the peer
// libraries can be fed the same pixels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/rlestroke.h"
#include "pagegenerator.h"

namespace BenchPage {

// The 0/1 mask (1 black) of the text page, row after row.
inline std::vector<uint8_t> TextPageMask(uint32_t seed, int width, int height)
{
    int64_t strokes = 0;
    const std::vector<Image::CRleStroke> lines = MakeRleTextPage(seed, width, height, strokes);
    std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    const Image::CRleStroke* word = lines.data();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (; !IsRleTerminator(*word); ++word) {
            std::fill(row + word->Start, row + word->End, uint8_t{1});
        }
        ++word;
    }
    return mask;
}

// Ink coverage 0..16 of every pixel: the 1 2 1 / 2 4 2 / 1 2 1 sum of the mask, the border repeated.
inline std::vector<uint8_t> TextPageCoverage(uint32_t seed, int width, int height)
{
    const std::vector<uint8_t> mask = TextPageMask(seed, width, height);
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return static_cast<int>(mask[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]);
    };
    std::vector<uint8_t> coverage(mask.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sum = at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1) + 2 * at(x - 1, y) + 4 * at(x, y) +
                            2 * at(x + 1, y) + at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1);
            coverage[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                static_cast<uint8_t>(sum);
        }
    }
    return coverage;
}

// Darkness bytes (0 white, 255 black, the library's gray convention): paper about 12, ink about
// 215. A peer library that works on brightness rotates the same bytes; only the meaning differs.
inline std::vector<uint8_t> RenderGrayTextPage(uint32_t seed, int width, int height)
{
    const std::vector<uint8_t> coverage = TextPageCoverage(seed, width, height);
    std::mt19937 random(seed ^ 0x9E3779B9u);
    std::vector<uint8_t> page(coverage.size());
    for (size_t i = 0; i < page.size(); ++i) {
        const int paper = 10 + static_cast<int>(random() % 5);
        const int ink = 205 + static_cast<int>(random() % 21);
        page[i] = static_cast<uint8_t>(paper + (ink - paper) * coverage[i] / 16);
    }
    return page;
}

// Blue, green, red bytes (3 x width x height): dark blue ink on cream paper.
inline std::vector<uint8_t> RenderColorTextPage(uint32_t seed, int width, int height)
{
    const std::vector<uint8_t> coverage = TextPageCoverage(seed, width, height);
    std::mt19937 random(seed ^ 0x85EBCA6Bu);
    constexpr int Paper[3] = {228, 242, 249};
    constexpr int Ink[3] = {120, 42, 24};
    std::vector<uint8_t> page(3 * coverage.size());
    for (size_t i = 0; i < coverage.size(); ++i) {
        const uint32_t noise = random();
        for (int c = 0; c < 3; ++c) {
            const int paper = Paper[c] - static_cast<int>((noise >> (8 * c)) % 5);
            const int ink = Ink[c] + static_cast<int>((noise >> (8 * c + 4)) % 9);
            page[3 * i + static_cast<size_t>(c)] = static_cast<uint8_t>(paper + (ink - paper) * coverage[i] / 16);
        }
    }
    return page;
}

} // namespace BenchPage
