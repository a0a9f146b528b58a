// 3x3 matrix determinant test and inversion.
#include "math/linearalgebra.h"

#include <cmath>

// Expands the determinant into six signed products and inverts by scaling the adjugate with its
// reciprocal. The singularity test and the inversion share that determinant and the same limit, so
// a matrix the test accepts is one the inversion can handle.
double GetMatrix3x3Determinant(const double* m)
{
    Vtrl::CheckInternal(m != nullptr);
    return m[0] * m[4] * m[8] - m[2] * m[4] * m[6] + m[3] * m[2] * m[7] - m[5] * m[0] * m[7] + m[1] * m[5] * m[6] -
           m[1] * m[3] * m[8];
}

bool IsMatrix3x3Singular(const double* matrix)
{
    // The comparison is negated because any comparison with NaN is false, which makes a NaN
    // determinant count as singular.
    return !(std::abs(GetMatrix3x3Determinant(matrix)) >= Matrix3x3SingularityLimit);
}

void InvertMatrix3x3(double* result, const double* matrix)
{
    Vtrl::CheckInternal(result != nullptr);
    const double determinant = GetMatrix3x3Determinant(matrix);
    if (!(std::abs(determinant) >= Matrix3x3SingularityLimit)) {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX);
    }
    // Every entry is read before the first is written, so result may be matrix.
    const double m00 = matrix[0], m01 = matrix[1], m02 = matrix[2];
    const double m10 = matrix[3], m11 = matrix[4], m12 = matrix[5];
    const double m20 = matrix[6], m21 = matrix[7], m22 = matrix[8];
    const double r = 1 / determinant;
    // Cofactors go in transposed, so result[1] uses m01, not m10. For the diagonal 2, 4, 5 the
    // determinant is 40 and this entry is 20 / 40 = 0.5.
    result[0] = (m11 * m22 - m12 * m21) * r;
    result[1] = (m02 * m21 - m01 * m22) * r;
    result[2] = (m01 * m12 - m02 * m11) * r;
    result[3] = (m20 * m12 - m10 * m22) * r;
    result[4] = (m00 * m22 - m20 * m02) * r;
    result[5] = (m10 * m02 - m00 * m12) * r;
    result[6] = (m10 * m21 - m20 * m11) * r;
    result[7] = (m20 * m01 - m00 * m21) * r;
    result[8] = (m00 * m11 - m10 * m01) * r;
}
