// The projective matrix from four point pairs.
#include "math/projectivesolve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "math/squarerealmatrix.h"

// Turns four point pairs into eight linear equations, solves them with the inverse from
// InvertMatrix, then maps the source points through the solution to confirm it. All failures raise
// the same singular matrix error, and the output is written only after the last check.
void SolveProjectiveMatrix(const double (&sourceX)[4], const double (&sourceY)[4], const double (&targetX)[4],
                           const double (&targetY)[4], double (&matrix)[9])
{
    // The constructor zeroes the system, so the loop sets only the nonzero columns of each row.
    CSquareRealMatrix system(8);
    double b[8];
    for (int32_t i = 0; i < 4; ++i) {
        const double x = sourceX[i];
        const double y = sourceY[i];
        const double u = targetX[i];
        const double v = targetY[i];
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(u) || !std::isfinite(v)) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX);
        }
        const int32_t r = 2 * i;
        system(r, 0) = x;
        system(r, 1) = y;
        system(r, 2) = 1.0;
        // Multiplying u = (...) / (h6 x + h7 y + 1) by its denominator moves these terms to the
        // left. The pair (2, 3) to (10, 20) gives -20 and -30 here, with 10 on the right side.
        system(r, 6) = -x * u;
        system(r, 7) = -y * u;
        b[r] = u;
        system(r + 1, 3) = x;
        system(r + 1, 4) = y;
        system(r + 1, 5) = 1.0;
        system(r + 1, 6) = -x * v;
        system(r + 1, 7) = -y * v;
        b[r + 1] = v;
    }

    CSquareRealMatrix inverse;
    if (!InvertMatrix(system, inverse)) {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX);
    }
    double h[8];
    for (int32_t i = 0; i < 8; ++i) {
        double sum = 0.0;
        for (int32_t j = 0; j < 8; ++j) {
            sum += inverse(i, j) * b[j];
        }
        // Finite inputs can still overflow in the products or the sum.
        if (!std::isfinite(sum)) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX);
        }
        h[i] = sum;
    }
    // Collinear source points do not always make the system singular: with targets that are not
    // collinear the solution exists but sends the collinear points to 0 / 0. Only a matrix that
    // really takes every source point onto its target is a result.
    double scale = 1.0;
    for (int32_t i = 0; i < 4; ++i) {
        scale = std::max({scale, std::abs(targetX[i]), std::abs(targetY[i])});
    }
    // The tolerance grows with the targets: a largest coordinate of 2000 allows an error of 0.002.
    const double tolerance = 1e-6 * scale;
    for (int32_t i = 0; i < 4; ++i) {
        const double x = sourceX[i];
        const double y = sourceY[i];
        // A zero d needs no test of its own, since the infinity or NaN it produces fails the
        // negated comparison below.
        const double d = h[6] * x + h[7] * y + 1.0;
        const double u = (h[0] * x + h[1] * y + h[2]) / d;
        const double v = (h[3] * x + h[4] * y + h[5]) / d;
        if (!(std::abs(u - targetX[i]) <= tolerance && std::abs(v - targetY[i]) <= tolerance)) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX);
        }
    }
    for (int32_t i = 0; i < 8; ++i) {
        matrix[i] = h[i];
    }
    matrix[8] = 1.0;
}
