// The colour converters of the PDF colour spaces: single colour values of DeviceCMYK, CalGray,
// CalRGB, Lab and ICCBased spaces to the library's colour bytes (blue, green, red) or darkness
// bytes. A format module creates one by name, sets it up once with the page's colour-space
// parameters, then converts values one at a time.
//
// Each interface has two operations in this order: 0 SetUp, 1 Convert. Convert returns `output`.
// Converters other than CalRGB need the colour-management module (IColorManagementSystemHelper::
// IsLoaded): SetUp without it, a second SetUp, or Convert before SetUp, is the internal error.
// A converter is used by one thread at a time.
#pragma once

#include <cstdint>

#include "Image/colormanagement.h"
#include "Vtrl/object.h"

namespace Image {

// "Image.DeviceCMYKToRGBConverter": c, m, y, k in 0..1 through the default CMYK profile to sRGB.
class VTRL_API IDeviceCMYKToRGBConverter : public virtual Vtrl::IObject {
public:
    virtual void SetUp() = 0;
    // Three bytes blue, green, red.
    virtual uint8_t* Convert(uint8_t* output, double c, double m, double y, double k) = 0;
};

// "Image.CalGrayToGrayConverter": a in 0..1, raised to the gamma, as XYZ of the white point.
class VTRL_API ICalGrayToGrayConverter : public virtual Vtrl::IObject {
public:
    virtual void SetUp(const double whitePoint[3], double gamma) = 0;
    // One darkness byte.
    virtual uint8_t* Convert(uint8_t* output, double a) = 0;
};

// "Image.CalRGBToRGBConverter": computed by formula, without the module. SetUp may be repeated.
class VTRL_API ICalRGBToRGBConverter : public virtual Vtrl::IObject {
public:
    // `matrix` holds m0 .. m8 in the order given by the colour space.
    virtual void SetUp(double gammaRed, double gammaGreen, double gammaBlue, const double matrix[9],
                       const double whitePoint[3]) = 0;
    // Three bytes blue, green, red of a, b, c in 0..1.
    virtual uint8_t* Convert(uint8_t* output, double a, double b, double c) = 0;
};

// "Image.LabToRGBConverter": L*, a*, b* relative to the set-up white point.
class VTRL_API ILabToRGBConverter : public virtual Vtrl::IObject {
public:
    virtual void SetUp(const double whitePoint[3]) = 0;
    // Three bytes blue, green, red.
    virtual uint8_t* Convert(uint8_t* output, double l, double a, double b) = 0;
};

// "Image.ColorConverterFromOneComponentICCBasedColorSpace" and its three- and four-component
// siblings: values through the caller's profile (which stays the caller's). SetUp is true when
// that profile is used, false when the converter fell back to a profile of its own (gray, sRGB,
// the default CMYK profile).
class VTRL_API IColorConverterFromOneComponentICCBasedColorSpace : public virtual Vtrl::IObject {
public:
    virtual bool SetUp(ColorProfileHandle inputProfile) = 0;
    // One darkness byte.
    virtual uint8_t* Convert(uint8_t* output, double value) = 0;
};

class VTRL_API IColorConverterFromThreeComponentsICCBasedColorSpace : public virtual Vtrl::IObject {
public:
    virtual bool SetUp(ColorProfileHandle inputProfile) = 0;
    // Three bytes blue, green, red.
    virtual uint8_t* Convert(uint8_t* output, const double values[3]) = 0;
};

class VTRL_API IColorConverterFromFourComponentsICCBasedColorSpace : public virtual Vtrl::IObject {
public:
    virtual bool SetUp(ColorProfileHandle inputProfile) = 0;
    // Three bytes blue, green, red of four values in 0..1.
    virtual uint8_t* Convert(uint8_t* output, const double values[4]) = 0;
};

} // namespace Image
