// The seven colour converters of the PDF colour spaces (Image/colorconverters.h).
//
// Without a transform the converters still give colours: when the module makes no transform at
// SetUp, DeviceCMYK uses the plain CMYK formula of the colour-space streams, and CalGray and Lab
// take their XYZ (adapted from their white point to D65) through the CalRGB encoding to sRGB; an
// ICCBased converter whose fallback profile gives no transform either decodes its values as
// gray (1 = white), RGB or CMYK by those formulas. XYZ handed to the module's D50 XYZ profile is
// first adapted from the colour space's white point to D50 (Bradford), so that the white point
// itself comes out white.
#pragma once

#include "Image/colorconverters.h"

namespace Image {

// Profiles and transform of a converter, released through the helper when the converter goes.
class CColorConverterState {
public:
    CColorConverterState() = default;
    ~CColorConverterState();
    CColorConverterState(const CColorConverterState&) = delete;
    CColorConverterState& operator=(const CColorConverterState&) = delete;

protected:
    // The helper, which must have its module loaded (the internal error otherwise), for a SetUp
    // that must not have run before (the internal error otherwise).
    Vtrl::CPtr<IColorManagementSystemHelper> BeginSetUp();
    // Makes the transform from the profiles, when both exist.
    void MakeTransform(IColorManagementSystemHelper& helper, int32_t inputFormat, int32_t outputFormat);
    void CheckSetUp() const;

    ColorProfileHandle m_ownedInput = nullptr;
    ColorProfileHandle m_borrowedInput = nullptr;
    ColorProfileHandle m_output = nullptr;
    ColorTransformHandle m_transform = nullptr;
    bool m_setUp = false;
};

class CDeviceCMYKToRGBConverter : public IDeviceCMYKToRGBConverter, private CColorConverterState {
public:
    void SetUp() override;
    uint8_t* Convert(uint8_t* output, double c, double m, double y, double k) override;
};

class CCalGrayToGrayConverter : public ICalGrayToGrayConverter, private CColorConverterState {
public:
    void SetUp(const double whitePoint[3], double gamma) override;
    uint8_t* Convert(uint8_t* output, double a) override;

private:
    double m_white[3] = {0, 0, 0};
    double m_gamma = 1;
};

class CCalRGBToRGBConverter : public ICalRGBToRGBConverter {
public:
    void SetUp(double gammaRed, double gammaGreen, double gammaBlue, const double matrix[9],
               const double whitePoint[3]) override;
    uint8_t* Convert(uint8_t* output, double a, double b, double c) override;

private:
    bool m_setUp = false;
    double m_gamma[3] = {1, 1, 1};
    double m_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double m_white[3] = {0, 0, 0};
};

class CLabToRGBConverter : public ILabToRGBConverter, private CColorConverterState {
public:
    void SetUp(const double whitePoint[3]) override;
    uint8_t* Convert(uint8_t* output, double l, double a, double b) override;

private:
    double m_white[3] = {0, 0, 0};
};

class CColorConverterFromOneComponentICCBasedColorSpace : public IColorConverterFromOneComponentICCBasedColorSpace,
                                                          private CColorConverterState {
public:
    bool SetUp(ColorProfileHandle inputProfile) override;
    uint8_t* Convert(uint8_t* output, double value) override;
};

class CColorConverterFromThreeComponentsICCBasedColorSpace
    : public IColorConverterFromThreeComponentsICCBasedColorSpace,
      private CColorConverterState {
public:
    bool SetUp(ColorProfileHandle inputProfile) override;
    uint8_t* Convert(uint8_t* output, const double values[3]) override;
};

class CColorConverterFromFourComponentsICCBasedColorSpace : public IColorConverterFromFourComponentsICCBasedColorSpace,
                                                            private CColorConverterState {
public:
    bool SetUp(ColorProfileHandle inputProfile) override;
    uint8_t* Convert(uint8_t* output, const double values[4]) override;
};

} // namespace Image
