// The old fast quality estimate of a gray page: one number, normally 0..255, from the tails of
// four neighbour-difference histograms.
//
// Not built yet: the definitions are pending (transforms/services/transformationpending.cpp).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// Over `rect` (inside the gray `image`).
int32_t EstimateImageQualityOld(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step, const Vtrl::CRect& rect);
// Over the gray `image` minus max(1, `marginPercent` of its size) on every side.
int32_t EstimateImageQualityOldWithMargins(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step,
                                           int32_t marginPercent);

} // namespace Image
