// The output size and the projective matrix that straighten the quadrangle of a photographed page
// into an upright rectangle: one computation for the perspective-removal object of the library and
// for the outside module's perspective-removal transformer, so that the two always agree.
//
// Corners are in source pixels, in the aspect-ratio order of toolset/quadrangle.h (top-left,
// top-right, bottom-left, bottom-right). They come from detection, so any int32 values are
// accepted and every product is formed in 64 bits or doubles.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"

namespace Image {

struct CPerspectiveCorners {
    Vtrl::CPoint TopLeft;
    Vtrl::CPoint TopRight;
    Vtrl::CPoint BottomLeft;
    Vtrl::CPoint BottomRight;
};

// Whether the corners make no quadrangle a page can be straightened from: three of them on one
// line (two equal ones included), or diagonals that do not cross in one point (parallel).
bool IsDegenerateQuadrangle(const CPerspectiveCorners& corners);

// The output size that keeps the quadrangle's area: with r the width / height estimate of
// EstimateRectangleAspectRatio (the source size, the corners) and c = r when `aspectRatio` is 0,
// else the given ratio oriented like the picture (aspectRatio when r >= 1, 1 / aspectRatio
// otherwise), L = sqrt(area x c) gives the width L and the height L / c, each rounded half away
// from zero, limited to the source width and height and raised to at least 1.
// `aspectRatio` must be 0 or at least 1 and `sourceSize` at least 1 x 1 (the internal error
// otherwise); a degenerate quadrangle raises ERR_IMAGE_MATH_LA_SINGULAR_MATRIX.
Vtrl::CSize GetPerspectiveOutputSize(Vtrl::CSize sourceSize, const CPerspectiveCorners& corners, double aspectRatio);

// The matrix, nine doubles row-major with the last entry 1, that maps the corners top-left,
// top-right, bottom-left and bottom-right onto (0, 0), (w, 0), (0, h) and (w, h) of a w x h
// output (each at least 1, the internal error otherwise), by the four-point solver of
// math/projectivesolve.h. A degenerate quadrangle raises ERR_IMAGE_MATH_LA_SINGULAR_MATRIX.
void ComputePerspectiveMatrix(const CPerspectiveCorners& corners, Vtrl::CSize outputSize, double (&matrix)[9]);

} // namespace Image
