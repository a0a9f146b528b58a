// The passport finder's pixel stages: the high-pass working image and the red-dominance image.
//
// High pass: every byte of every colour pixel becomes trunc((p - b) / 2) + 127, b being the byte
// of the image smoothed by a Gaussian of sigma 20, so that page edges and the fold keep their
// contrast whatever the lighting does at larger scales; the value lies in 0 .. 254.
//
// Red dominance of a pixel (B, G, R) with luma Y = (3735 B + 19235 G + 9798 R + 16384) >> 15 and
// the chroma excess e(c) = min(255, max(0, 2 (c - Y))) of each channel:
//   ((255 - e(G)) (255 - e(B)) e(R)) >> 16, in 0 .. 253,
// high where the pixel is clearly redder than its brightness and neither greener nor bluer. The
// image is then closed by gray morphology code 3, size 3 (a 5 x 5 square): gaps narrower than the
// element between high values fill, so that a fold seen as dashes (the stitches, a worn crease)
// becomes one line for the line finder, while a lone speck stays a speck and no thin line widens.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagepixels.h"
#include "Vtrl/object.h"

namespace Image {

// The sigma of the smoothing the high pass subtracts, in working pixels.
inline constexpr double PassportHighPassSigma = 20.0;

// trunc((p - b) / 2) + 127 for `count` bytes.
void HighPassRow(const uint8_t* pixels, const uint8_t* blurred, int32_t count, uint8_t* out);

// The red dominance of `width` pixels, before the closing.
void RedDominanceRow(const CRGBColor* pixels, int32_t width, CGrayColor* out);

// The high pass of a colour image (required; any other colour type is the internal error): a new
// writable mapped colour image of the same size and information.
Vtrl::CPtr<IImage> ComputeHighPassImage(const Vtrl::CPtr<IImage>& image);

// The closed red dominance of a colour image (required; any other colour type is the internal
// error): a gray image of the same size and information. The bytes are red dominance, not
// darkness, though the morphology reads them as darkness (high values are what it closes).
Vtrl::CPtr<IImage> ComputeRedDominanceImage(const Vtrl::CPtr<IImage>& image);

} // namespace Image
