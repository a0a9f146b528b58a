// CImageColorityAdjuster: the smallest colour type that represents an image without loss.
//
// Not built yet: the definitions are pending (transforms/services/transformationpending.cpp).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/object.h"

namespace Image {

class CImageColorityAdjuster {
public:
    // Over `image` (required).
    explicit CImageColorityAdjuster(const Vtrl::CPtr<IImage>& image);
    // 0 when every pixel inside `region` (null: the whole image; inside the image) is 0 or 255,
    // 1 when every colour pixel has three equal bytes, else 2; a black-and-white image gives 0.
    int32_t DetectMinimalColorType(const Vtrl::CPtr<IRegion>& region) const;

private:
    Vtrl::CPtr<IImage> m_image;
};

} // namespace Image
