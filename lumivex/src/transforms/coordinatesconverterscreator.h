// Image::CCoordinatesConvertersCreator ("Image.CoordinatesConvertersCreator"): the elementary
// converters for code that does not know their classes (Image/coordinatesconverterscreator.h).
#pragma once

#include "Image/coordinatesconverterscreator.h"

namespace Image {

// Stateless; each operation passes its arguments unchanged to the converter's constructor.
class CCoordinatesConvertersCreator : public ICoordinatesConvertersCreator {
public:
    // A single size describes the request; there is no separate target size to pass.
    Vtrl::CPtr<ICoordinatesConverter> CreateIdenticalConverter(Vtrl::CSize size) const override;
    Vtrl::CPtr<ICoordinatesConverter> CreateShiftConverter(Vtrl::CSize sourceSize, Vtrl::CSize targetSize,
                                                           Vtrl::CPoint shift) const override;
    // The angle is a rational, so a fraction such as 1/3 can be given exactly.
    Vtrl::CPtr<ICoordinatesConverter> CreateRotateConverter(Vtrl::CSize sourceSize, Vtrl::CSize targetSize,
                                                            const Vtrl::rational& angleDegrees) const override;
    // Each component of both sizes must be at least 1; the converter's constructor raises the
    // internal error otherwise.
    Vtrl::CPtr<ICoordinatesConverter> CreateStretchConverter(Vtrl::CSize sourceSize,
                                                             Vtrl::CSize targetSize) const override;
    Vtrl::CPtr<ICoordinatesConverter> CreateMirrorConverter(Vtrl::CSize size, bool flipX) const override;
    // The two sizes must mirror each other, such as 300 x 200 with 200 x 300, or the constructor
    // raises the internal error.
    Vtrl::CPtr<ICoordinatesConverter> CreateTransposeConverter(Vtrl::CSize sourceSize,
                                                               Vtrl::CSize targetSize) const override;
    // Takes a raw pointer, while the result comes back in a CPtr like the others.
    Vtrl::CPtr<ICoordinatesConverter> CreateInverseConverter(ICoordinatesConverter* converter) const override;
    Vtrl::CPtr<ICoordinatesConverter> CreateSkewConverter(Vtrl::CSize size, bool horizontal,
                                                          const Vtrl::rational& slope) const override;
    // The array type fixes the matrix at nine values when the caller is compiled.
    Vtrl::CPtr<ICoordinatesConverter> CreateProjectiveConverter(Vtrl::CSize sourceSize, Vtrl::CSize targetSize,
                                                                const std::array<double, 9>& matrix) const override;
};

} // namespace Image
