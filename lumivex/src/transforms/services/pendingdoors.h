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

} // namespace Image
