// The oriented gradient: a gray or colour image turned into three gray planes of its size, the
// horizontal and vertical 3 x 3 Sobel derivatives around 127 and a gradient magnitude, written
// line by line into planes that the caller made.
//
// Derivatives of one channel at pixel x of row y, a the row above, c the row, b the row below (the
// top and bottom rows repeat themselves as their missing neighbours):
//   gx = (a[x-1] + 2 c[x-1] + b[x-1]) - (a[x+1] + 2 c[x+1] + b[x+1])   (left minus right)
//   gy = (a[x-1] + 2 a[x] + a[x+1]) - (b[x-1] + 2 b[x] + b[x+1])       (above minus below)
// Plane value of g (-1020..1020): 127 + g x 127 / 1020 rounded half away from zero (0..254).
// Magnitude: gray (|gy / 4| + |gx / 4|) / 2 (integer divisions toward zero); colour, from the
// channel of the largest gx^2 + gy^2 (ties keep blue before green before red), sqrt(gx^2 + gy^2) / 8
// rounded half away from zero, at most 255; the derivative planes take that channel's values.
// Columns 0 and W - 1 repeat columns 1 and W - 2.
#pragma once

#include <cstdint>

#include "Image/image.h"

namespace Image {

// The caller's object; a run records the image's size in it.
class COrientedGradientCalculator {
public:
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }

private:
    friend void ComputeOrientedGradient(COrientedGradientCalculator&, const Vtrl::CPtr<IImage>&,
                                        const Vtrl::CPtr<IImage>&, const Vtrl::CPtr<IImage>&,
                                        const Vtrl::CPtr<IImage>&);
    int32_t m_width = 0;
    int32_t m_height = 0;
};

// Fills the three planes from `image`. Before any plane is written, each of these is the internal
// error: the image not gray or colour, a plane missing or not gray, the image below 3 x 3, a plane
// of another size.
void ComputeOrientedGradient(COrientedGradientCalculator& calculator, const Vtrl::CPtr<IImage>& image,
                             const Vtrl::CPtr<IImage>& xPlane, const Vtrl::CPtr<IImage>& yPlane,
                             const Vtrl::CPtr<IImage>& magnitudePlane);

// The line kernels, for x in 1..width - 2 and then the edge columns copied; `width` at least 3.
void OrientedGradientGrayLine(const uint8_t* above, const uint8_t* line, const uint8_t* below, int32_t width,
                              uint8_t* xOut, uint8_t* yOut, uint8_t* magnitudeOut);
// Colour rows hold blue, green, red bytes per pixel.
void OrientedGradientColorLine(const uint8_t* above, const uint8_t* line, const uint8_t* below, int32_t width,
                               uint8_t* xOut, uint8_t* yOut, uint8_t* magnitudeOut);

// The plane value of a derivative g in -1020..1020.
inline uint8_t GradientPlaneValue(int32_t g)
{
    int32_t v = g * 127;
    v = v > 0 ? v + 510 : v - 510;
    v = v / 1020 + 127;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace Image
