// The old fast quality estimate of a gray page: one number for its sharpness and contrast, from
// the tails of four neighbour-difference histograms over a sparse grid.
//
// The rectangle is read in this estimate's own way: the sampled lines run from its `bottom` value
// (included) up to its `top` value (excluded), so `top` is the larger; columns run from `left`
// (included) to `right` (excluded). A sample (x, y) also reads column x - 1 and line y - 1, so a
// left or bottom value of 0 is taken as 1. A rectangle that is empty in this reading (right <=
// left or top <= bottom, such as an ordinary one with top 0) samples nothing and gives 255.
//
// The result runs from -1 to 255: 255 when the share asks for nothing (share 0 or below, empty
// rectangle); -1 when no difference but 0 reaches the share, as on a flat image, and for shares
// above 1000 per mille, which ask for more samples than the grid holds. Integer divisions
// truncate.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// The estimate over `rect` of the gray `image`: every `step`-th pixel (1 or more) of every
// `step`-th line is sampled, and each histogram's tail holds `a` per mille of
// ((right - left) / step x (top - bottom) / step) samples. A null or non-gray image, a step below
// 1 and a rectangle with a value outside the image (left, right in 0..width; bottom, top in
// 0..height) are the internal error.
int32_t EstimateImageQualityOld(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step, const Vtrl::CRect& rect);
// The estimate over the gray `image` less a margin of m = max(`marginPercent` x side / 100, 1)
// pixels on every side: the rectangle (mx, height - my, width - mx, my) read as above. A margin
// above the image's size is the internal error; one that reaches the middle leaves the rectangle
// empty (255).
int32_t EstimateImageQualityOldWithMargins(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step,
                                           int32_t marginPercent);

} // namespace Image
