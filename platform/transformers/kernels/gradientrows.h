// The gradient magnitude of a row from the 3 x 3 Sobel differences.
//
// For pixel x of the middle row, with the border pixels repeated outside the image:
//   gx = (up[x+1] + 2 mid[x+1] + down[x+1]) - (up[x-1] + 2 mid[x-1] + down[x-1])
//   gy = (down[x-1] + 2 down[x] + down[x+1]) - (up[x-1] + 2 up[x] + up[x+1])
// and the magnitude is sqrt(gx^2 + gy^2) / 4 rounded to nearest and limited to 255, so that a
// sharp step of height h across the pixel gives h. A colour pixel takes the channel whose
// gradient is the largest. The result does not depend on the polarity of the values: darkness
// and lightness give the same magnitude.
#pragma once

#include <cstdint>
#include <vector>

namespace Transformers {

// `up`, `mid` and `down` hold `width` pixels of `pixelBytes` bytes (1 or 3); writes `width`
// bytes. `scratch` is resized as needed.
void GradientMagnitudeRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t width, int32_t pixelBytes,
                          uint8_t* out, std::vector<int32_t>& scratch);

} // namespace Transformers
