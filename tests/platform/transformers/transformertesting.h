// Shared helpers of the transformer tests: dense images of the three colour types, random content,
// and conversions between run-length lines and dense rows, as the obviously correct models.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Image/imagepixels.h"
#include "Image/rlestroke.h"

namespace TransformerTesting {

using Strokes = std::vector<Image::CRleStroke>;

// The terminated run-length line of a dense row (non-zero bytes black).
inline Strokes ToLine(const uint8_t* row, int width)
{
    Strokes line;
    for (int x = 0; x < width;) {
        if (row[x] == 0) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < width && row[x] != 0) {
            ++x;
        }
        line.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
    }
    line.push_back(RleTerminator);
    return line;
}

inline Strokes ToLine(const std::vector<uint8_t>& row)
{
    return ToLine(row.data(), static_cast<int>(row.size()));
}

// The dense row (1 black, 0 white) of a line of `width` pixels.
inline std::vector<uint8_t> ToDense(const Image::CRleStroke* line, int width)
{
    std::vector<uint8_t> row(static_cast<size_t>(width), 0);
    for (const Image::CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
        for (int x = s->Start; x < s->End; ++x) {
            row[static_cast<size_t>(x)] = 1;
        }
    }
    return row;
}

// Whether a line is valid for the width: ascending, non-empty strokes that never touch.
inline bool IsValidLine(const Strokes& line, int width)
{
    if (line.empty() || !IsRleTerminator(line.back())) {
        return false;
    }
    int previousEnd = -1;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const Image::CRleStroke s = line[i];
        if (s.Start <= previousEnd || s.Start < 0 || s.End <= s.Start || s.End > width) {
            return false;
        }
        previousEnd = s.End;
    }
    return true;
}

// A dense image: `width` x `height` pixels of `pixelBytes` bytes (1 for gray and for black and
// white, where a byte is 1 for black and 0 for white; 3 for colour), rows one after another.
struct CDense {
    int width = 0;
    int height = 0;
    int pixelBytes = 1;
    std::vector<uint8_t> bytes;

    CDense() = default;
    CDense(int w, int h, int p) : width(w), height(h), pixelBytes(p), bytes(size_t(w) * size_t(h) * size_t(p), 0) {}
    uint8_t* Row(int y) { return bytes.data() + size_t(y) * size_t(width) * size_t(pixelBytes); }
    const uint8_t* Row(int y) const { return bytes.data() + size_t(y) * size_t(width) * size_t(pixelBytes); }
    uint8_t& At(int x, int y, int c = 0) { return Row(y)[size_t(x) * size_t(pixelBytes) + size_t(c)]; }
    uint8_t At(int x, int y, int c = 0) const { return Row(y)[size_t(x) * size_t(pixelBytes) + size_t(c)]; }
    std::vector<uint8_t> RowVector(int y) const
    {
        return std::vector<uint8_t>(Row(y), Row(y) + size_t(width) * size_t(pixelBytes));
    }
    friend bool operator==(const CDense&, const CDense&) = default;
};

// Whether two dense images are equal; when they are not, where they first differ.
inline ::testing::AssertionResult SameImage(const CDense& actual, const CDense& expected)
{
    if (actual.width != expected.width || actual.height != expected.height ||
        actual.pixelBytes != expected.pixelBytes) {
        return ::testing::AssertionFailure()
               << "size " << actual.width << " x " << actual.height << " x " << actual.pixelBytes << ", expected "
               << expected.width << " x " << expected.height << " x " << expected.pixelBytes;
    }
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            for (int c = 0; c < actual.pixelBytes; ++c) {
                if (actual.At(x, y, c) != expected.At(x, y, c)) {
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") byte " << c << " is " << int(actual.At(x, y, c))
                           << ", expected " << int(expected.At(x, y, c));
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Random bytes with flat patches and edges, as pages have, not only noise.
inline CDense RandomPixels(std::mt19937& random, int width, int height, int pixelBytes)
{
    CDense image(width, height, pixelBytes);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < image.bytes.size(); ++i) {
        image.bytes[i] = static_cast<uint8_t>(
            random() % 4 == 0 && i >= size_t(pixelBytes) ? image.bytes[i - size_t(pixelBytes)] : byte(random));
    }
    // Some extreme values, which find overflows and off-by-one thresholds.
    for (int k = 0; k < width * height / 8; ++k) {
        image.bytes[random() % image.bytes.size()] = (random() % 2) != 0 ? 255 : 0;
    }
    return image;
}

// A random black-and-white image (bytes 0 and 1) whose rows change colour with probability `changeRate`
// at each pixel and repeat the row above with probability `repeatRate`.
inline CDense RandomBW(std::mt19937& random, int width, int height, double changeRate = 0.2, double repeatRate = 0.3)
{
    CDense image(width, height, 1);
    std::bernoulli_distribution change(changeRate);
    std::bernoulli_distribution repeat(repeatRate);
    for (int y = 0; y < height; ++y) {
        if (y > 0 && repeat(random)) {
            std::copy(image.Row(y - 1), image.Row(y - 1) + width, image.Row(y));
            continue;
        }
        uint8_t black = static_cast<uint8_t>(random() % 2);
        for (int x = 0; x < width; ++x) {
            if (change(random)) {
                black ^= 1;
            }
            image.At(x, y) = black;
        }
    }
    return image;
}

// The lines of a black-and-white dense image, each terminated.
inline std::vector<Strokes> ToLines(const CDense& image)
{
    std::vector<Strokes> lines;
    for (int y = 0; y < image.height; ++y) {
        lines.push_back(ToLine(image.Row(y), image.width));
    }
    return lines;
}

inline CDense FromLines(const std::vector<Strokes>& lines, int width)
{
    CDense image(width, static_cast<int>(lines.size()), 1);
    for (int y = 0; y < image.height; ++y) {
        const std::vector<uint8_t> row = ToDense(lines[size_t(y)].data(), width);
        std::copy(row.begin(), row.end(), image.Row(y));
    }
    return image;
}

// A random valid line of `width` pixels.
inline Strokes RandomLine(std::mt19937& random, int width, double changeRate = 0.2)
{
    std::vector<uint8_t> row(static_cast<size_t>(width));
    std::bernoulli_distribution change(changeRate);
    uint8_t black = static_cast<uint8_t>(random() % 2);
    for (int x = 0; x < width; ++x) {
        if (change(random)) {
            black ^= 1;
        }
        row[size_t(x)] = black;
    }
    return ToLine(row);
}

} // namespace TransformerTesting
