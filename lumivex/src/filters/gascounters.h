// ComputeGasCounters: the counter rows of a colour photograph of gas meters.
//
// Not built yet: the definition is pending (transforms/services/transformationpending.cpp).
#pragma once

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// A colour `image` is binarized and its areas of the counters' colour found; one rectangle per
// area is appended to `counters` (from the left border to where the coloured area begins). The
// image the counters were found on is returned; any other image is returned as it is.
Vtrl::CPtr<IImage> ComputeGasCounters(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<Vtrl::CRect>& counters);

} // namespace Image
