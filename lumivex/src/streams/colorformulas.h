// Colour formulas shared by the colour converters and the PDF colour-space streams: the CalRGB
// steps, CIE L*a*b* to XYZ, Bradford white-point adaptation, XYZ to sRGB bytes, the gray darkness
// of a blue, green, red pixel, and the CMYK formula used without colour management.
//
// Every value that comes from data may be non-finite (row sums of 0, huge gammas): each formula
// turns a non-finite intermediate into 0 before it is rounded, clamped or handed on.
#pragma once

#include <cmath>
#include <cstdint>

namespace Image {

// The white points the formulas adapt between.
inline constexpr double WhiteD50[3] = {0.9642, 1.0, 0.8249};
inline constexpr double WhiteD65[3] = {0.9505, 1.0, 1.089};

// `v`, or 0 when it is not finite.
inline double FiniteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// The CalRGB decoding to XYZ: (a, b, c) in 0..1 raised to the gammas, through the matrix m0 .. m8 (rows
// X, Y, Z), each row scaled by the white point over the row's sum. Non-finite results give 0.
void CalRgbToXyz(const double gamma[3], const double matrix[9], const double whitePoint[3], double a, double b,
                 double c, double xyz[3]);

// CIE L*a*b* to XYZ for the white point `whitePoint` (the inverse with the constants of the PDF
// colour spaces: 6/29 as the threshold, 3 (6/29)^2 below it).
void LabToXyz(double l, double a, double b, const double whitePoint[3], double xyz[3]);

// Adapts `xyz`, relative to the white `from`, to the white `to` (the Bradford transform): the
// source white itself goes to `to` exactly, within rounding. Non-finite input or whites give 0.
void AdaptWhitePoint(const double from[3], const double to[3], double xyz[3]);

// XYZ relative to the D65 white to sRGB bytes (the CalRGB encoding to sRGB): the linear sRGB matrix, the
// sRGB transfer curve, times 255 rounded half away from zero and clamped; written blue, green, red.
void XyzToBgrBytes(const double xyz[3], uint8_t bgr[3]);

// The library's gray darkness of a pixel: 255 - ((3735 B + 19235 G + 9798 R + 16384) >> 15).
inline uint8_t DarknessOfBgr(const uint8_t bgr[3])
{
    return static_cast<uint8_t>(255 - ((3735 * bgr[0] + 19235 * bgr[1] + 9798 * bgr[2] + 16384) >> 15));
}

// CMYK without colour management, on 8-bit values: red = (255 - C)(255 - K) / 255, green from M,
// blue from Y, each truncated; written blue, green, red.
inline void CmykBytesToBgr(int c, int m, int y, int k, uint8_t bgr[3])
{
    bgr[0] = static_cast<uint8_t>((255 - y) * (255 - k) / 255);
    bgr[1] = static_cast<uint8_t>((255 - m) * (255 - k) / 255);
    bgr[2] = static_cast<uint8_t>((255 - c) * (255 - k) / 255);
}

// A value in 0..1 (clamped; non-finite as 0) as an 8-bit value, rounded half up.
inline int UnitToByte(double v)
{
    const double clamped = std::fmin(1.0, std::fmax(0.0, FiniteOrZero(v)));
    return static_cast<int>(std::floor(clamped * 255 + 0.5));
}

} // namespace Image
