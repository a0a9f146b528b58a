// Colour from luminance and chroma (full-range BT.601 in Q15) without clipping the hue.
//
// A colour is (Y, Cb, Cr): Y the luminance 0 .. 255 and the chroma bytes offset by 128. Back to
// blue, green, red with y = 32768 Y + 16384, cb = Cb - 128, cr = Cr - 128 and the chroma terms
//   tR = 45940 cr,  tG = -11275 cb - 23401 cr,  tB = 58066 cb:
// the plain conversion is R = (y + tR) >> 15, G = (y + tG) >> 15, B = (y + tB) >> 15 (arithmetic
// shift), each clamped to 0 .. 255. Clamping a channel changes the hue. The in-gamut conversion
// instead scales all three chroma terms by one factor, the largest that brings every channel into
// -1 .. 256, so that the luminance and the hue stay and the clamp only takes off rounding.
//
// The document keeps its chroma one sample per 2 x 2 block; a reduced chroma sample is the mean
// of its pixels' chroma, so when one pixel of the block needed its chroma reduced, the others get
// theirs raised by as much (the pair and quad conversions), and the block's mean stays.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Image/imagepixels.h"

namespace Image {

// The plain conversion of (Y, Cb, Cr), each 0 .. 255.
inline CRGBColor ConvertYCbCrToBgr(int32_t luminance, int32_t cb, int32_t cr)
{
    const int32_t y = 32768 * luminance + 16384;
    const int32_t b = cb - 128;
    const int32_t r = cr - 128;
    return {static_cast<uint8_t>(std::clamp((y + 58066 * b) >> 15, 0, 255)),
            static_cast<uint8_t>(std::clamp((y - 11275 * b - 23401 * r) >> 15, 0, 255)),
            static_cast<uint8_t>(std::clamp((y + 45940 * r) >> 15, 0, 255))};
}

// The luminances Low .. High that keep all three plain channels of one chroma in -1 .. 256 (Low
// > High when none does). The channels grow with the luminance, so the set is one interval; a
// pair or block whose luminances all lie in it is its plain conversions.
struct CGamutRange {
    uint8_t Low;
    uint8_t High;
};

// The ranges of all 65536 chroma pairs, entry cb x 256 + cr, built on first use.
const CGamutRange* GetGamutRanges();

// The range of the chroma (cb, cr).
inline CGamutRange GetGamutRange(uint8_t cb, uint8_t cr)
{
    return GetGamutRanges()[cb * 256 + cr];
}

namespace YCbCrDetail {

// The in-gamut conversion of a colour whose plain channels (red, green, blue) leave -1 .. 256.
CRGBColor ReduceIntoGamut(int32_t luminance, const int32_t (&terms)[3], int32_t (&values)[3], double& factor);

} // namespace YCbCrDetail

// The in-gamut conversion of ycc = (Y, Cb, Cr). `factor` receives the chroma scale used, 1.0 when
// the plain values all lay in -1 .. 256, else the largest scale in [0, 1) that brings the channel
// furthest out to 0 or 255. Inline for the common colour that needs no reduction.
inline CRGBColor ConvertYCbCrToBgrInGamut(const uint8_t (&ycc)[3], double& factor)
{
    const int32_t luminance = ycc[0];
    const int32_t y = 32768 * luminance + 16384;
    const int32_t cb = ycc[1] - 128;
    const int32_t cr = ycc[2] - 128;
    const int32_t terms[3] = {45940 * cr, -11275 * cb - 23401 * cr, 58066 * cb};
    int32_t values[3] = {(y + terms[0]) >> 15, (y + terms[1]) >> 15, (y + terms[2]) >> 15};
    // -1 .. 256 as one unsigned comparison each.
    if (static_cast<uint32_t>(values[0] + 1) <= 257u && static_cast<uint32_t>(values[1] + 1) <= 257u &&
        static_cast<uint32_t>(values[2] + 1) <= 257u) {
        factor = 1.0;
        return {static_cast<uint8_t>(std::clamp(values[2], 0, 255)),
                static_cast<uint8_t>(std::clamp(values[1], 0, 255)),
                static_cast<uint8_t>(std::clamp(values[0], 0, 255))};
    }
    return YCbCrDetail::ReduceIntoGamut(luminance, terms, values, factor);
}

// Two pixels of stored luminance g0, g1 (255 - Y) sharing the chroma (cb, cr). The pixel further
// from mid-gray (|g - 127|, g0 on a tie) is converted in gamut with factor f; when f < 1 the
// other pixel's chroma is multiplied by 2 - f (rounded half away from zero, held to -128 .. 127)
// before its plain conversion.
void ConvertLumaPairToBgrInGamut(uint8_t g0, uint8_t g1, uint8_t cb, uint8_t cr, CRGBColor& bgr0, CRGBColor& bgr1);

// A 2 x 2 block (row one left, right, row two left, right) of stored luminance sharing the chroma
// (cb, cr). The pixels go in order of decreasing |g - 127|; each of the first three is converted in
// gamut with the chroma so far, and a factor f < 1 multiplies the chroma of the rest by
// 1 + (1 - f) / 3, 1 + (1 - f) / 2 and 1 + (1 - f) after the first, second and third pixel. The
// last pixel gets the plain conversion.
void ConvertLumaQuadToBgrInGamut(uint8_t g0, uint8_t g1, uint8_t g2, uint8_t g3, uint8_t cb, uint8_t cr,
                                 CRGBColor& bgr0, CRGBColor& bgr1, CRGBColor& bgr2, CRGBColor& bgr3);

} // namespace Image
