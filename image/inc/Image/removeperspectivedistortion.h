// Image::IRemovePerspectiveDistortion ("Image.RemovePerspectiveDistortion"): a quadrangle of an
// image, a photographed page, straightened into an upright rectangle that keeps its area, by the
// outside projective transformation, or the coordinate converter of that mapping.
//
// Corners are source pixels; any int32 values are accepted (crop corners lie past the image and
// hosts set any point). A new object has all corners (0, 0), no aspect ratio, no fixed output size
// and a black fill.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* RemovePerspectiveDistortionName = u"Image.RemovePerspectiveDistortion";

class VTRL_API IRemovePerspectiveDistortion : public virtual Vtrl::IObject {
public:
    virtual void SetTopLeft(Vtrl::CPoint point) = 0;
    virtual void SetTopRight(Vtrl::CPoint point) = 0;
    virtual void SetBottomLeft(Vtrl::CPoint point) = 0;
    virtual void SetBottomRight(Vtrl::CPoint point) = 0;
    // The real page's long side over its short side, at least 1; 0 (the default) takes the ratio
    // estimated from the corners. Any other value is the internal error.
    virtual void SetAspectRatio(double ratio) = 0;
    // The colour of output pixels that map outside the image.
    virtual void SetFillColor(uint8_t red, uint8_t green, uint8_t blue) = 0;
    // The straightened image, of the fixed output size or else of the area-keeping size (limited to
    // the image's width and height, at least 1 x 1). With `chain`, the projective converter is
    // appended to it. A null image or a degenerate quadrangle (three corners on a line, or no size
    // that can be estimated) is the internal error; the transformation's failures pass through.
    virtual void Apply(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                       const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) = 0;
    // The converter from the coordinates of an image of `imageSize` (at least 1 x 1, the internal
    // error otherwise) to those of the output Apply would give.
    virtual void CreateCoordinatesConverter(Vtrl::CPtr<ICoordinatesConverter>& converter, Vtrl::CSize imageSize) = 0;
    // Fixes the output size; 0 x 0 changes nothing, a negative component is the internal error. A
    // size with one zero component is refused when it is used.
    virtual void SetOutputSize(Vtrl::CSize size) = 0;
};

} // namespace Image
