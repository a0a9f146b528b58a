// Working images for the text-line skew tests: gray edge-like images at about 100 dpi whose
// near-vertical "text lines" (columns of short strokes broken by word gaps) lean by known angles.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "services.h"

namespace SkewTesting {

// One band of rows [fromRow, toRow) whose lines lean by `angleDegrees`: the column of a line
// falls by tan(angle) per row down (the finder's positive angle).
struct CLeaningRows {
    int32_t fromRow;
    int32_t toRow;
    double angleDegrees;
};

// Darkness of a page `width` x `height` of lines every `pitch` columns, 4 pixels thick and
// antialiased, with word gaps of 6 rows every 25 to 60 rows; the rows of each band lean by its
// angle about the band's middle row. Deterministic for a seed.
inline std::vector<uint8_t> LeaningLines(int32_t width, int32_t height, const std::vector<CLeaningRows>& bands,
                                         uint32_t seed = 7, int32_t pitch = 16)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 0);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> word(25, 60);
    const int32_t margin = int32_t(height * 0.5) + 2 * pitch;
    for (int32_t line = -margin / pitch; line < (width + margin) / pitch; ++line) {
        // The rows where this line has ink.
        std::vector<uint8_t> ink(size_t(height), 0);
        for (int32_t y = int32_t(random() % 30); y < height;) {
            const int32_t end = std::min(height, y + word(random));
            std::fill(ink.begin() + y, ink.begin() + end, uint8_t{1});
            y = end + 6;
        }
        for (const CLeaningRows& band : bands) {
            const double slope = std::tan(band.angleDegrees * M_PI / 180);
            const double middle = (band.fromRow + band.toRow) / 2.0;
            for (int32_t y = band.fromRow; y < band.toRow; ++y) {
                if (ink[size_t(y)] == 0) {
                    continue;
                }
                const double centre = pitch * (line + 0.5) - (y - middle) * slope;
                for (int32_t x = std::max(0, int32_t(centre) - 4); x < std::min(width, int32_t(centre) + 5); ++x) {
                    const double cover = std::clamp(2.5 - std::fabs(x + 0.5 - centre), 0.0, 1.0);
                    uint8_t& p = pixels[size_t(y) * width + x];
                    p = uint8_t(std::min(255.0, p + 255 * cover));
                }
            }
        }
    }
    return pixels;
}

inline Vtrl::CPtr<Image::IImage> GrayImageOf(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                                             int32_t resolutionDpi = 100)
{
    const Vtrl::CPtr<Image::IImage> image =
        TestSupport::Services()->CreateMappedGrayImage(width, height, resolutionDpi, 4);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        std::copy_n(pixels.data() + size_t(y) * width, width, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

// Black where the darkness passes `threshold`.
inline Vtrl::CPtr<Image::IImage> BWImageOf(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                                           uint8_t threshold = 127, int32_t resolutionDpi = 100)
{
    const Vtrl::CPtr<Image::IImage> image = TestSupport::Services()->CreateMemoryRLEImage(width, height, resolutionDpi);
    const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        Image::CRleStroke* out = writer->BeginLine(y);
        const uint8_t* row = pixels.data() + size_t(y) * width;
        for (int32_t x = 0; x < width;) {
            if (row[x] <= threshold) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < width && row[x] > threshold) {
                ++x;
            }
            *out++ = {int16_t(start), int16_t(x)};
        }
        *out++ = RleTerminator;
        writer->EndLine(y, out);
        writer->UnlockLine(y);
    }
    return image;
}

inline double MeanDarkness(const std::vector<uint8_t>& pixels)
{
    double sum = 0;
    for (const uint8_t p : pixels) {
        sum += p;
    }
    return pixels.empty() ? 0 : sum / double(pixels.size());
}

} // namespace SkewTesting
