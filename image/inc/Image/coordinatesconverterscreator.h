// Image::ICoordinatesConvertersCreator ("Image.CoordinatesConvertersCreator"): elementary
// coordinate converters for code that does not know their classes.
//
// The host, the outside transformer module and the analysers get the converter of a step here:
//
//   Vtrl::CPtr<Image::ICoordinatesConvertersCreator> creator =
//       Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName);
//   chain->Append(creator->CreateShiftConverter(sourceSize, targetSize, shift).Get());
//
// Each operation builds one new converter and hands it out with one reference owned by the
// caller; the creator adds nothing to the arguments, so every rule on the values is the
// converter's own (coordinatesconverter.h). A construction that fails raises its internal error
// and hands out nothing. The creator is stateless and has no archive form; every creation by name
// gives a new creator.
#pragma once

#include <array>

#include "Image/coordinatesconverter.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

// The registered name of the creator.
inline constexpr const char16_t* CoordinatesConvertersCreatorName = u"Image.CoordinatesConvertersCreator";

class VTRL_API ICoordinatesConvertersCreator : public virtual Vtrl::IObject {
public:
    // The identity over an image of `size`: conversions change nothing but the clip limits.
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateIdenticalConverter(Vtrl::CSize size) const = 0;
    // A sub-image: the target's origin lies at `shift` in source coordinates (the converter of a
    // cut). No check is made on the values.
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateShiftConverter(Vtrl::CSize sourceSize, Vtrl::CSize targetSize,
                                                                   Vtrl::CPoint shift) const = 0;
    // A rotation about the image centres by `angleDegrees` (clockwise on screen, any value; it is
    // reduced exactly into [0, 360)). The sizes must fit the reduced angle: equal for 0 and 180,
    // exchanged for 90 and 270, any for other angles; that, and a reduced angle that is no 32-bit
    // fraction (-1/10^7 reduces to 3599999999/10^7), are the internal error.
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateRotateConverter(Vtrl::CSize sourceSize, Vtrl::CSize targetSize,
                                                                    const Vtrl::rational& angleDegrees) const = 0;
    // A stretch between the two sizes; a side of 0 or less is the internal error.
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateStretchConverter(Vtrl::CSize sourceSize,
                                                                     Vtrl::CSize targetSize) const = 0;
    // A mirror over an image of `size`: x becomes width - 1 - x when `flipX`, else y becomes
    // height - 1 - y.
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateMirrorConverter(Vtrl::CSize size, bool flipX) const = 0;
    // A transposition (x and y exchanged); the target must be the source with width and height
    // exchanged (internal error otherwise).
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateTransposeConverter(Vtrl::CSize sourceSize,
                                                                       Vtrl::CSize targetSize) const = 0;
    // The converter turned around, holding a reference to it; null is the internal error.
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateInverseConverter(ICoordinatesConverter* converter) const = 0;
    // A shear of an image of `size`: lines shifted along x when `horizontal`, else columns along
    // y, by `slope` pixels per pixel of the other coordinate; the target is the source widened (or
    // heightened) by the largest shift.
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateSkewConverter(Vtrl::CSize size, bool horizontal,
                                                                  const Vtrl::rational& slope) const = 0;
    // A projective mapping from source to target through the 3 x 3 matrix (row-major); a singular
    // matrix is the internal error.
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateProjectiveConverter(Vtrl::CSize sourceSize, Vtrl::CSize targetSize,
                                                                        const std::array<double, 9>& matrix) const = 0;
};

} // namespace Image
