// The two pixel coordinate conventions of the library and the one conversion between them.
//
// Corner coordinates (regions, rectangles, run-length lines, Vtrl::CRect): pixel (x, y) is the
// unit square whose top-left corner is (x, y); it covers [x, x + 1) x [y, y + 1), and an image of
// width w spans [0, w).
//
// Centred coordinates (CFPoint, the planar geometry of tolvar/geometry.h, the double points of
// the coordinate converters, the skew and rotation code): pixel (i, j) is centred on (i, j); it
// covers [i - 0.5, i + 0.5) x [j - 0.5, j + 0.5), and an image of width w spans [-0.5, w - 0.5).
//
// An integer pixel position (Vtrl::CPoint) names the same pixel in both: the square with corner
// (x, y) is the one centred on (x, y). Only continuous positions differ, by half a pixel. Convert
// with CornerToCentred and CentredToCorner, never with a literal 0.5 at the call site.
// docs/geometry.md says where each convention holds.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "Vtrl/geometry.h"
#include "tolvar/geometry.h"

namespace Tolvar::PixelGeometry {

// The continuous position `corner`, given in corner coordinates, in centred coordinates.
constexpr CFPoint CornerToCentred(const CFPoint& corner)
{
    return CFPoint(corner.x - 0.5, corner.y - 0.5);
}

// The continuous position `centred`, given in centred coordinates, in corner coordinates.
constexpr CFPoint CentredToCorner(const CFPoint& centred)
{
    return CFPoint(centred.x + 0.5, centred.y + 0.5);
}

// The centre of pixel `pixel` in centred coordinates.
constexpr CFPoint PixelCentre(const Vtrl::CPoint& pixel)
{
    return CFPoint(pixel.x, pixel.y);
}

// What the highest centred coordinate of an image of size n stays below: a clamped position is
// at most n - UpperEdgeInset, which is inside the last pixel (n - 0.5 would be the first pixel
// outside). The double 0.50000000000001, bit pattern 0x3FE000000000005A.
inline constexpr double UpperEdgeInset = std::bit_cast<double>(uint64_t{0x3FE000000000005A});

// The lowest centred coordinate of any image: the left (top) edge of pixel 0.
inline constexpr double LowerEdge = -0.5;

// The centred coordinate limited to the extent of an image of size n along that axis:
// [-0.5, n - UpperEdgeInset]. The lower bound is applied first, so for n = 0 the result is the
// upper bound; NaN gives the lower bound.
inline double ClampCentred(double value, int32_t n)
{
    const double upper = static_cast<double>(n) - UpperEdgeInset;
    if (!(value >= LowerEdge)) {
        value = LowerEdge;
    }
    if (value > upper) {
        value = upper;
    }
    return value;
}

} // namespace Tolvar::PixelGeometry
