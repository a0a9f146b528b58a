// The named error of the image math library.
#pragma once

#include "Vtrl/errors.h"

// A 3x3 matrix to be inverted has a determinant of absolute value below 2^-52 (or not a number).
inline constexpr Vtrl::CError ERR_IMAGE_MATH_LA_SINGULAR_MATRIX{u"ERR_IMAGE_MATH_LA_SINGULAR_MATRIX"};
