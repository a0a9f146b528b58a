// Shared helpers of the run-length tests: a dense model of a line and random valid lines.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "Image/rlestroke.h"

namespace RleTest {

using Strokes = std::vector<Image::CRleStroke>;
using Dense = std::vector<bool>;

// The line of a dense row, terminator included: the obviously correct model.
inline Strokes ToLine(const Dense& row)
{
    Strokes line;
    const int width = static_cast<int>(row.size());
    for (int x = 0; x < width;) {
        if (!row[x]) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < width && row[x]) {
            ++x;
        }
        line.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
    }
    line.push_back(RleTerminator);
    return line;
}

// The dense row of `width` pixels of a line.
inline Dense ToDense(const Image::CRleStroke* line, int width)
{
    Dense row(static_cast<size_t>(width), false);
    for (const Image::CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
        for (int x = s->Start; x < s->End; ++x) {
            row[static_cast<size_t>(x)] = true;
        }
    }
    return row;
}

// A random row whose colour changes at each pixel with probability `changeRate`.
inline Dense RandomRow(std::mt19937& random, int width, double changeRate)
{
    std::bernoulli_distribution change(changeRate);
    Dense row(static_cast<size_t>(width));
    bool black = std::bernoulli_distribution(0.5)(random);
    for (int x = 0; x < width; ++x) {
        if (change(random)) {
            black = !black;
        }
        row[static_cast<size_t>(x)] = black;
    }
    return row;
}

} // namespace RleTest
