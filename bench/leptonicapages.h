// The benchmark pages as Leptonica images, for the benchmarks that run Leptonica beside the library.
// Leptonica keeps pixels in 32-bit words, most significant first, so bytes go in one by one.
#pragma once

#if LUMIVEX_HAVE_LEPTONICA

#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>

#include "Image/rlestroke.h"

namespace BenchPage {

// An 8 bpp image of `width` x `height` gray bytes.
inline PIX* GrayPix(const uint8_t* gray, int width, int height)
{
    PIX* pix = pixCreate(width, height, 8);
    for (int y = 0; y < height; ++y) {
        l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * static_cast<size_t>(pixGetWpl(pix));
        const uint8_t* row = gray + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            SET_DATA_BYTE(line, x, row[x]);
        }
    }
    return pix;
}

// A 32 bpp image of `width` x `height` pixels of blue, green, red bytes.
inline PIX* ColorPix(const uint8_t* bgr, int width, int height)
{
    PIX* pix = pixCreate(width, height, 32);
    for (int y = 0; y < height; ++y) {
        l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * static_cast<size_t>(pixGetWpl(pix));
        const uint8_t* row = bgr + 3 * static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            composeRGBPixel(row[3 * x + 2], row[3 * x + 1], row[3 * x], line + x);
        }
    }
    return pix;
}

// A 1 bpp image, a pixel set (black) where its `mask` byte is not 0 (or is 0 with `invert`).
inline PIX* MaskPix(const uint8_t* mask, int width, int height, bool invert = false)
{
    PIX* pix = pixCreate(width, height, 1);
    for (int y = 0; y < height; ++y) {
        l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * static_cast<size_t>(pixGetWpl(pix));
        const uint8_t* row = mask + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            if ((row[x] != 0) != invert) {
                SET_DATA_BIT(line, x);
            }
        }
    }
    return pix;
}

// A 1 bpp image of `height` terminated run-length lines one after another, strokes set.
inline PIX* RlePix(const Image::CRleStroke* lines, int width, int height)
{
    PIX* pix = pixCreate(width, height, 1);
    for (int y = 0; y < height; ++y, ++lines) {
        l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * static_cast<size_t>(pixGetWpl(pix));
        for (; !IsRleTerminator(*lines); ++lines) {
            for (int x = lines->Start; x < lines->End; ++x) {
                SET_DATA_BIT(line, x);
            }
        }
    }
    return pix;
}

} // namespace BenchPage

#endif
