// Doors of the transformation services to classes being built beside it: their declarations
// live here until their own headers arrive, then move there (each block says where).
#pragma once

#include <cstdint>

#include "Image/binarization.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class IImageTransformationServices;

// --- Moves to binarization/reclinebinarizer.h ---------------------------------------------------
// The line-driven binarizer (CRecLineBinarizer) constructed with (image, parameters, debug
// folder), run once and destroyed: its result, or null when the line is unusable.
Vtrl::CPtr<IBinarizationResult> BinarizeTextLine(const Vtrl::CPtr<IImage>& image,
                                                 const Vtrl::CPtr<IBinarizationParams>& params,
                                                 const Vtrl::CUnicodeString& debugFolder);

// --- Moves to filters/inpainting.h --------------------------------------------------------------
// The gray or colour `image` with the pixels that the black-and-white `mask` (same size) marks
// filled from their surroundings; the result has the image's size and colour type.
Vtrl::CPtr<IImage> InpaintImage(IImageServices& services, const Vtrl::CPtr<IImage>& image,
                                const Vtrl::CPtr<IImage>& mask, int32_t maskPrepared, int32_t mode);
// The gray or colour `image` with `rect` (inside the image) filled from its surroundings.
Vtrl::CPtr<IImage> InpaintRectangle(IImageServices& services, const Vtrl::CPtr<IImage>& image, const Vtrl::CRect& rect);
// `image` (black-and-white, gray or colour) without the specks that its black-and-white
// companion and the garbage-removal parameters find.
Vtrl::CPtr<IImage> RemoveGarbageFromColorImage(IImageTransformationServices& services, const Vtrl::CPtr<IImage>& image,
                                               const Vtrl::CPtr<IImage>& bwImage,
                                               const Vtrl::CPtr<Vtrl::IObject>& params);

} // namespace Image
