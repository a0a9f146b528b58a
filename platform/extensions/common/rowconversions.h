// Whole-row sample conversions of the format modules: between the files' samples (brightness, red
// first, alpha, CMYK, 1 to 16 bits) and the library's pixels (darkness bytes, blue first).
//
// Every function converts `count` pixels from `in` to `out`; `in` and `out` may be the same buffer
// where the output is not longer than the input (marked "in place").
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/imagepixels.h"

namespace Formats {

// out = 255 - in: brightness to darkness and back. In place.
void InvertBytes(const uint8_t* in, uint8_t* out, size_t count);

// Three-byte pixels with the first and third bytes exchanged: red first to blue first and back. In place.
void SwapRedBlue(const uint8_t* in, uint8_t* out, size_t count);

// Alpha composed over white, for unassociated alpha (colour values independent of alpha):
//   v = (c x a + 255 x (255 - a) + 127) / 255,
// and for associated (premultiplied) alpha: v = min(255, c + 255 - a).
uint8_t ComposeOverWhite(uint8_t value, uint8_t alpha, bool associated);
// Gray-and-alpha pairs of brightness to darkness bytes. In place.
void GrayAlphaToDarkness(const uint8_t* in, uint8_t* out, size_t count, bool associated);
// Red, green, blue, alpha (then `extra` further samples skipped) to blue, green, red. In place.
void RgbaToBgr(const uint8_t* in, size_t samplesPerPixel, Image::CRGBColor* out, size_t count, bool associated);
// Red, green, blue (then samplesPerPixel - 3 samples skipped) to blue, green, red. In place.
void RgbToBgr(const uint8_t* in, size_t samplesPerPixel, Image::CRGBColor* out, size_t count);

// CMYK ink (0 none, 255 full; then samplesPerPixel - 4 samples skipped) to blue, green, red:
//   red = (255 - C) (255 - K) / 255, green = (255 - M) (255 - K) / 255, blue = (255 - Y) (255 - K) / 255,
// rounded down. The one CMYK formula of every format module. In place.
void CmykToBgr(const uint8_t* in, size_t samplesPerPixel, Image::CRGBColor* out, size_t count);

// 16-bit samples to 8 bits, v x 255 / 65535 to the nearest. In place.
void Scale16To8(const uint16_t* in, uint8_t* out, size_t count);

// Samples of `bits` (1, 2 or 4) packed from the most significant bit, to bytes scaled to 0..255
// (v x 255 / (2^bits - 1)). Not in place.
void ExpandPackedSamples(const uint8_t* in, int bits, uint8_t* out, size_t count);
// Packed samples of `bits` (1, 2, 4 or 8) to one byte each, unscaled (palette indexes). Not in place
// for bits below 8.
void UnpackIndexes(const uint8_t* in, int bits, uint8_t* out, size_t count);

} // namespace Formats
