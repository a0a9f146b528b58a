// Rectangle filling of the transformation services: what lies inside a rectangle removed by
// filling it from its surroundings.
//
// Gray and colour images inpaint only the clipped piece of the image and paste the filled piece
// into one copy of the image. Black-and-white images paint the rectangle white or black, after
// the colour that dominates its surroundings.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// The width of the border of a rectangle that mode 1 fills from.
inline constexpr int32_t FillRectangleBorder = 3;

// `rect` (right and bottom exclusive) filled in `image` (required):
//   - clip = rect inside the image; an empty clip gives the image itself;
//   - inner = rect shrunk by FillRectangleBorder on every side, inside clip;
//   - mode 1: an empty inner gives the image itself, an inner equal to clip (a rectangle that
//     covers the image with its border outside it) a blank image of the image's background;
//   - gray and colour: mode 1 inpaints inner from the rest of clip, mode 0 inpaints what `mask`
//     (a black-and-white image of the image's size) marks inside clip; another mode is the
//     internal error. The result is a copy of the image with the filled clip pasted in;
//   - black-and-white (`mask` unused): mode 0 paints clip, every other mode inner, white when at
//     most half of the probe (clip in mode 0, else the ring between clip and inner) is black,
//     else black.
Vtrl::CPtr<IImage> FillRectangle(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask,
                                 const Vtrl::CRect& rect, int32_t mode);

// A new blank image of the size, resolution and colour type of `image` in its background colour
// (the image services' background colour in mode 1).
Vtrl::CPtr<IImage> FillImageWithBackground(const Vtrl::CPtr<IImage>& image);

// A copy of the gray or colour `image` with `piece` (of the same colour type) placed with its top
// left pixel at `position`; the part of the piece outside the image is dropped; a piece wholly
// outside gives the image itself.
Vtrl::CPtr<IImage> PasteImage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& piece, Vtrl::CPoint position);

} // namespace Image
