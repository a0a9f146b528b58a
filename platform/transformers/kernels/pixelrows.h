// Whole-line kernels over gray and colour rows: inversion, mirroring, cutting, colority conversions.
//
// A gray row is `width` darkness bytes (0 white, 255 black); a colour row is `width` pixels of
// three bytes, blue, green, red. Kernels that treat every byte alike (inversion, copies) take a
// byte count and so serve both. Source and destination rows never overlap. Run lists are
// terminated run-length lines (Image/rlestroke.h) whose strokes lie inside the row; the kernels
// trust them and check nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/imagepixels.h"
#include "Image/rlestroke.h"

namespace Transformers {

// --- Inversion ---------------------------------------------------------------------------------

// dst[i] = 255 - src[i] for `bytes` bytes.
void InvertBytes(const uint8_t* src, uint8_t* dst, size_t bytes);

// A row of `width` pixels of `pixelBytes` bytes (1 gray, 3 colour): the pixels inside the
// strokes of `runs` inverted, the others copied.
void InvertBytesInRuns(const uint8_t* src, uint8_t* dst, int32_t width, int32_t pixelBytes,
                       const Image::CRleStroke* runs);

// --- Mirror ------------------------------------------------------------------------------------

// dst[x] = src[width - 1 - x].
void MirrorGrayRow(const Image::CGrayColor* src, Image::CGrayColor* dst, int32_t width);
void MirrorRGBRow(const Image::CRGBColor* src, Image::CRGBColor* dst, int32_t width);

// --- Cut ---------------------------------------------------------------------------------------

// A row of `width` pixels of `pixelBytes` bytes: inside the strokes of `runs` pixel x is source
// pixel x + sourceLeft (the strokes must only cover pixels whose source pixel lies in the source
// row), elsewhere it is `fill` (`pixelBytes` bytes). `src` may be null when `runs` is empty.
void CopyRunsWithFill(const uint8_t* src, int32_t sourceLeft, uint8_t* dst, int32_t width, int32_t pixelBytes,
                      const uint8_t* fill, const Image::CRleStroke* runs);

// `count` pixels of `pixelBytes` bytes, each set to `fill`.
void FillPixels(uint8_t* dst, int32_t count, int32_t pixelBytes, const uint8_t* fill);

// --- Colority conversions ------------------------------------------------------------------------

// The darkness of each colour pixel (Image::ColorToGray).
void RGBToDarknessRow(const Image::CRGBColor* src, Image::CGrayColor* dst, int32_t width);
// The lightness of each colour pixel: 255 - darkness, the luminance.
void RGBToLightnessRow(const Image::CRGBColor* src, Image::CGrayColor* dst, int32_t width);
// The colour of each gray pixel: every channel 255 - darkness.
void GrayToRGBRow(const Image::CGrayColor* src, Image::CRGBColor* dst, int32_t width);

// The run-length line of the pixels whose byte is above `threshold`. `out` needs
// RleLineRoom(width) words; returns the position past the terminator.
Image::CRleStroke* ThresholdGrayRow(const Image::CGrayColor* src, int32_t width, uint8_t threshold,
                                    Image::CRleStroke* out);
// The same on the darkness of colour pixels; `scratch` holds `width` bytes.
Image::CRleStroke* ThresholdRGBRow(const Image::CRGBColor* src, int32_t width, uint8_t threshold,
                                   Image::CGrayColor* scratch, Image::CRleStroke* out);

// A dense row of `width` pixels of `pixelBytes` bytes from a run-length line: every byte of a
// black pixel `black`, of a white pixel `white`.
void RleLineToBytes(const Image::CRleStroke* line, int32_t width, int32_t pixelBytes, uint8_t black, uint8_t white,
                    uint8_t* dst);

} // namespace Transformers
