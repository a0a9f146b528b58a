// Image::IImageRotationParams ("Image.RotationParams"): the parameters of the rotational
// transformer "Image.RotationalImageTransformer".
//
// Angles are degrees as exact fractions, clockwise as the image is seen on the screen (x to the
// right, y downwards): 90 degrees takes pixel (x, y) of a w x h image to (h - 1 - y, x) of an
// h x w image. Any angle is accepted; the transformer reduces it exactly into [0, 360).
//
// A new object holds angle 0, a white background (blue, green, red 255, darkness 0, light,
// packed 0x00FFFFFF) and every flag false. The setters store their value unchanged.
#pragma once

#include "Image/colordescription.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

inline constexpr const char16_t* RotationParamsName = u"Image.RotationParams";
inline constexpr const char16_t* RotationalImageTransformerName = u"Image.RotationalImageTransformer";

class VTRL_API IImageRotationParams : public virtual Vtrl::IObject {
public:
    virtual Vtrl::rational GetAngle() const = 0;
    // The rotation angle in degrees, clockwise positive.
    virtual void SetAngle(const Vtrl::rational& angleDegrees) = 0;
    virtual CColorDescription GetBackgroundColor() const = 0;
    // The colour of result pixels that no source pixel covers; every field is copied.
    virtual void SetBackgroundColor(const CColorDescription& color) = 0;
    virtual bool GetPreserveBackground() const = 0;
    // Arbitrary angles, gray and colour: a result pixel whose interpolation neighbours include a
    // pixel of the background colour takes the background colour exactly.
    virtual void SetPreserveBackground(bool preserve) = 0;
    virtual bool GetPlainBorder() const = 0;
    // Arbitrary angles, gray and colour: a result pixel whose interpolation neighbourhood reaches
    // outside the source takes the background colour exactly instead of a blend with it.
    virtual void SetPlainBorder(bool plain) = 0;
    virtual bool GetRotateBWThroughGray() const = 0;
    // Arbitrary angles, black-and-white sources: rotate through a gray image even where the
    // run-length small-angle rotation could be used.
    virtual void SetRotateBWThroughGray(bool throughGray) = 0;
};

} // namespace Image
