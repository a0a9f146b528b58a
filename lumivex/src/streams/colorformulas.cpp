// Colour formulas of the PDF colour spaces.
#include "streams/colorformulas.h"

#include <algorithm>

namespace Image {

namespace {

// These formulas carry colours between CalRGB, L*a*b*, XYZ and sRGB bytes. CalRgbToXyz and
// LabToXyz produce XYZ relative to a given white, AdaptWhitePoint moves XYZ to another white in
// place, and XyzToBgrBytes encodes the result. They keep no state, so calls may come in any order.
constexpr double Bradford[3][3] = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
constexpr double BradfordInverse[3][3] = {
    {0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}};

void Multiply(const double m[3][3], const double v[3], double out[3])
{
    for (int r = 0; r < 3; ++r) {
        out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
    }
}

double SrgbCompand(double v)
{
    // Negative input takes the linear branch, so std::pow never sees a negative base.
    return v >= 0.0031308 ? 1.055 * std::pow(v, 0.4166666666666667) - 0.055 : 12.92 * v;
}

uint8_t ToByte(double v)
{
    const double scaled = FiniteOrZero(v) * 255;
    // Half away from zero, then clamped.
    const double rounded = scaled < 0 ? std::ceil(scaled - 0.5) : std::floor(scaled + 0.5);
    return static_cast<uint8_t>(std::clamp(rounded, 0.0, 255.0));
}

} // namespace

void CalRgbToXyz(const double gamma[3], const double matrix[9], const double whitePoint[3], double a, double b,
                 double c, double xyz[3])
{
    const double p[3] = {std::pow(a, gamma[0]), std::pow(b, gamma[1]), std::pow(c, gamma[2])};
    for (int r = 0; r < 3; ++r) {
        const double* row = matrix + 3 * r;
        const double v = row[0] * p[0] + row[1] * p[1] + row[2] * p[2];
        // Dividing by the row sum makes a = b = c = 1 land on the white point; a row sum of 0
        // gives a non-finite quotient and so 0.
        xyz[r] = FiniteOrZero(v * whitePoint[r] / (row[0] + row[1] + row[2]));
    }
}

void LabToXyz(double l, double a, double b, const double whitePoint[3], double xyz[3])
{
    const double fy = l * 0.008620689655172414 + 0.13793103448275862;
    // Example: l = 100, a = b = 0 gives 1 for all three, so the result is the white point itself.
    const double f[3] = {fy + a * 0.002, fy, fy - b * 0.005};
    for (int i = 0; i < 3; ++i) {
        const double t = f[i];
        const double inverse = t >= 0.20689655172413793 ? t * t * t : (t - 0.13793103448275862) * 0.12841854934601665;
        xyz[i] = FiniteOrZero(inverse * whitePoint[i]);
    }
}

void AdaptWhitePoint(const double from[3], const double to[3], double xyz[3])
{
    double coneFrom[3], coneTo[3], cone[3];
    Multiply(Bradford, from, coneFrom);
    Multiply(Bradford, to, coneTo);
    Multiply(Bradford, xyz, cone);
    for (int i = 0; i < 3; ++i) {
        // The scaling happens in cone space, one factor per cone; a zero source cone ends as 0.
        cone[i] = FiniteOrZero(cone[i] * coneTo[i] / coneFrom[i]);
    }
    Multiply(BradfordInverse, cone, xyz);
    for (int i = 0; i < 3; ++i) {
        xyz[i] = FiniteOrZero(xyz[i]);
    }
}

void XyzToBgrBytes(const double xyz[3], uint8_t bgr[3])
{
    const double x = FiniteOrZero(xyz[0]), y = FiniteOrZero(xyz[1]), z = FiniteOrZero(xyz[2]);
    // The D65 white gives about 3.0800 - 1.5371 - 0.5429 = 1.0, hence byte 255.
    const double red = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double green = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
    const double blue = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    bgr[0] = ToByte(SrgbCompand(blue));
    bgr[1] = ToByte(SrgbCompand(green));
    bgr[2] = ToByte(SrgbCompand(red));
}

} // namespace Image
