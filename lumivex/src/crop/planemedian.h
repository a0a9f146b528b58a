// The square median filter of the crop engines' 8-bit planes.
//
// Every output pixel is the middle value (rank ((2r + 1)² - 1) / 2 from 0) of the (2r + 1)² source
// pixels around it, coordinates beyond a border repeating the border pixel, also on planes
// narrower than the window. Each row keeps a running histogram of its window with a 16-bin coarse
// index beside the 256 fine bins: a step right adds and removes 2r + 1 pixels, and the median is
// found in at most 16 coarse and 16 fine steps.
#pragma once

#include <cstdint>

#include "crop/pixelplane.h"

namespace Image {

// One pass of radius `radius` over the 8-bit plane, in place (size and stride kept). A radius
// below 1 or not below the plane's height is the internal error, raised before any pixel changes.
void MedianFilterPlane(CPixelPlane& plane, int32_t radius);

} // namespace Image
