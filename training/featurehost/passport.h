// The passport-pages networks' crops, cut from the passport finder's working image as its neural
// check cuts them: the picture's working image (CPassportFinderNew::PrepareWorkingImage at the
// finder's working size), a page quadrangle mapped into it by the working image's own converter and
// rounded to pixels, the finder's page extraction (ExtractPassportPages at the page aspect ratio
// 1.41, turned on black), and the crop checker's stretch to the networks' 80 x 80 input.
#pragma once

#include <array>
#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Vtrl/object.h"

namespace FeatureHost {

class CPassportCropCutter {
public:
    // `picture` is a colour image (required).
    explicit CPassportCropCutter(const Vtrl::CPtr<Image::IImage>& picture);

    // The 80 x 80 colour crop of the quadrangle `corners` (x0, y0, .. x3, y3: the picture's
    // pixel-edge coordinates, the frame spanning 0 .. width, in the finder's page order 0 top left,
    // 1 top right, 2 bottom left, 3 bottom right), turned clockwise by `turn` degrees (0, 90, 180
    // or 270; another value is the internal error). A quadrangle the perspective removal cannot
    // straighten (three corners on a line) is its internal error.
    Vtrl::CPtr<Image::IImage> Cut(const std::array<double, 8>& corners, int32_t turn) const;

    const Vtrl::CPtr<Image::IImage>& GetWorkingImage() const { return m_working; }

private:
    Vtrl::CPtr<Image::ICompoundCoordinatesConverter> m_converter;
    Vtrl::CPtr<Image::IImage> m_working;
};

} // namespace FeatureHost
