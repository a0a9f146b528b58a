// Image::IColorTextMask: one colour layer of a text mask, as the transformation services' text mask
// split (IImageTransformationServices::SplitTextMaskByColors) hands it out.
//
// The layer's mask is a black-and-white image cut to the layer's extent (grown by one pixel on each
// side where the page allows); its pixel (x, y) is the page pixel (x, y) + GetOffset(). The object
// is not serialisable (archiving it is the framework's internal error) and never changes once made.
#pragma once

#include "Image/image.h"
#include "Image/imagepixels.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class VTRL_API IColorTextMask : public virtual Vtrl::IObject {
public:
    // The layer's black-and-white mask, with an added reference.
    virtual Vtrl::CPtr<IImage> GetMask() const = 0;
    // The position in the page of the mask's top-left pixel.
    virtual Vtrl::CPoint GetOffset() const = 0;
    // The layer's colour.
    virtual CRGBColor GetColor() const = 0;
};

} // namespace Image
