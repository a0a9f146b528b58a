// CImageColorTypeDetector: in which form (0 black-and-white, 1 gray, 2 colour) a page or a region
// of it is to be stored.
//
// Not built yet: the definitions are pending (transforms/services/transformationpending.cpp).
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/object.h"

namespace Image {

class CImageColorTypeDetector {
public:
    // Over `image` and an optional `region` (inside the image).
    CImageColorTypeDetector(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region);
    // Over `image`, a second (mask) image and a coordinates converter.
    CImageColorTypeDetector(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& secondImage,
                            const Vtrl::CPtr<ICoordinatesConverter>& converter);
    // 0 for a black-and-white image, 2 when the image is colour and passes the colour test, else
    // 1 or 0 from the gray test.
    int32_t Detect(uint32_t flags) const;

private:
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IImage> m_secondImage;
    Vtrl::CPtr<ICoordinatesConverter> m_converter;
    Vtrl::CPtr<IRegion> m_region;
};

} // namespace Image
