// Thumbnails and the black-and-white to gray reduction of the transformation services.
//
// Both results are lazy: only a fetcher is built here and wrapped in a cached image of the image
// services; pixels are computed when the image's lines are read.
//   - A thumbnail fits the image into a box with its aspect kept, touching the box on at least
//     one side. Gray and colour images are reduced by area resampling, or by integer box means
//     when the reduction is five times or more in both directions (each source pixel is then
//     read once). A black-and-white image is reduced straight to gray on its runs when the
//     thumbnail is not larger than the image; otherwise it goes through its gray conversion.
//   - Sizes from a scale are rounded half away from zero and raised to at least 1.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// The resolution of an image of `source` size and `resolutionDpi` reduced to `target`: 0 for 0,
// else resolution / ratio rounded half away from zero and at least 1, the ratio taken along the
// width when the target is wider than tall, else along the height. Sizes below 1 and a negative
// resolution are the internal error.
int32_t CalculateThumbnailResolution(Vtrl::CSize target, Vtrl::CSize source, int32_t resolutionDpi);

// `image` (required, at least 1 x 1) fitted into `size` (both sides at least 1): a cached gray or
// colour image. With unequal resolutions the fit size is the size the image services' resolution
// decision gives for an A4 page at 300 dpi, and the resolution the larger of the two.
Vtrl::CPtr<IImage> CreateThumbnail(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size);

// The black-and-white `image` (required) reduced to a cached gray image of `size` (1 to the
// image's size on each side); the image's two resolutions must be equal. Each pixel is the share
// of black in its box.
Vtrl::CPtr<IImage> StretchBWToGray(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size);

} // namespace Image
