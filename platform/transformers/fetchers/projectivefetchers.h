// The fetcher of projective transformations (perspective removal and the projective
// transformation), in files of its own beside fetchers.h.
#pragma once

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Vtrl/object.h"
#include "fetchers/fetchers.h"
#include "kernels/projectiverows.h"

namespace Transformers {

// The output of `sampling` (kernels/projectiverows.h) over `source`, of the source's colour type:
// gray pixels bilinear with the fill's darkness outside, colour pixels bilinear with its blue,
// green and red, black-and-white pixels the nearest source pixel with white outside when the fill
// is light, black otherwise. The sampling's source size must be the source's (the
// internal error otherwise). Each band locks once the source rows it reaches.
CAnyFetcher CreateProjectiveFetcher(const Vtrl::CPtr<Image::IImage>& source, const CProjectiveSampling& sampling,
                                    const Image::CColorDescription& fill);

} // namespace Transformers
