// CImageColorityAdjuster: the smallest colour type that represents an image, or a region of it,
// without loss, and the image reduced to that type.
//
// A colour image whose pixels all have three equal bytes is in fact gray; a gray or neutral colour
// image whose pixels are all pure black or pure white is in fact black-and-white. Gray pixels are
// darkness (255 black), colour bytes lightness (0 black). Every scan stops at the first pixel that
// decides the answer, and the black-and-white page is written in the same pass that proves a page
// pure, so a pure page is read once.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/object.h"

namespace Image {

class CImageColorityAdjuster {
public:
    // Over `image` (required, the internal error otherwise).
    explicit CImageColorityAdjuster(const Vtrl::CPtr<IImage>& image);

    // 0 when every pixel inside `region` (null: the whole image) is pure black or white, 1 when
    // every colour pixel there is neutral, else 2; a black-and-white image gives 0. The region's
    // bounding rectangle must lie inside the image (the internal error otherwise).
    int32_t DetectMinimalColorType(const Vtrl::CPtr<IRegion>& region) const;

    // The whole image reduced to its minimal colour type, made on the first call and shared by
    // the later ones: a new memory black-and-white image, a lazily computed gray image of a
    // neutral colour image, or the image itself.
    Vtrl::CPtr<IImage> GetAdjustedImage();

private:
    int32_t DetectGrayRegionColorType(const IRegion& region) const;
    int32_t DetectRgbRegionColorType(const IRegion& region) const;
    // Writes the black-and-white page when the image is pure: 0 (made), else the colour type the
    // scan proved (1 or 2).
    int32_t TryConvertToBlackAndWhite();
    void ComputeAdjustedImage();

    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IImage> m_adjusted;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

} // namespace Image
