// The square matrix of doubles and its QR inversion.
#include "math/squarerealmatrix.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Inverts a square matrix by rotating it into an upper triangular R while collecting the rotations
// in Q, then multiplying the inverse of R by the transpose of Q. Rank is judged from R's diagonal
// before anything is divided by it. Work happens in local matrices, so the caller's output changes
// only on success.
constexpr int32_t MaxMatrixSize = 4096;
constexpr double Epsilon = std::numeric_limits<double>::epsilon();

} // namespace

void CSquareRealMatrix::Resize(int32_t size)
{
    Vtrl::CheckInternal(size >= 1 && size <= MaxMatrixSize);
    // At the 4096 limit the product is 16777216, well inside int32.
    m_values.SetSize(size * size);
    m_size = size;
}

void CSquareRealMatrix::SetZero(int32_t size)
{
    Resize(size);
    std::fill(m_values.GetPtr(), m_values.GetPtr() + size * size, 0.0);
}

void CSquareRealMatrix::SetIdentity(int32_t size)
{
    SetZero(size);
    for (int32_t i = 0; i < size; ++i) {
        (*this)(i, i) = 1.0;
    }
}

bool InvertMatrix(const CSquareRealMatrix& matrix, CSquareRealMatrix& inverse)
{
    const int32_t n = matrix.GetSize();
    Vtrl::CheckInternal(n >= 1);
    Vtrl::CheckInternal(&matrix != &inverse);
    const double* values = matrix.GetValues();
    for (int32_t i = 0; i < n * n; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }

    CSquareRealMatrix q;
    q.SetIdentity(n);
    CSquareRealMatrix r = matrix;
    for (int32_t k = 0; k + 1 < n; ++k) {
        for (int32_t j = k + 1; j < n; ++j) {
            const double below = r(j, k);
            const double diagonal = r(k, k);
            // The rotation moves the entry below into the diagonal. With diagonal 3 and below 4,
            // length is 5, c is 0.6 and s is -0.8, so the lower entry becomes -2.4 + 2.4 = 0.
            const double length = std::sqrt(below * below + diagonal * diagonal);
            double c = 1.0;
            double s = 0.0;
            // When both entries are zero the identity rotation stays, avoiding 0 / 0.
            if (length != 0.0) {
                c = diagonal / length;
                s = -below / length;
            }
            // Q's columns take the opposite rotation to R's rows, which keeps Q times R equal to
            // the input.
            for (int32_t m = 0; m < n; ++m) {
                const double qk = q(m, k);
                const double qj = q(m, j);
                q(m, k) = c * qk - s * qj;
                q(m, j) = s * qk + c * qj;
            }
            r(k, k) = length;
            r(j, k) = 0.0;
            for (int32_t m = k + 1; m < n; ++m) {
                const double rk = r(k, m);
                const double rj = r(j, m);
                r(k, m) = c * rk - s * rj;
                r(j, m) = s * rk + c * rj;
            }
        }
    }

    double determinant = 1.0;
    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double d = r(i, i);
        determinant *= d;
        // std::min and std::max drop a NaN passed second, so only the determinant reveals one.
        smallest = std::min(smallest, std::abs(d));
        largest = std::max(largest, std::abs(d));
    }
    // The absolute test alone misses collinear points given in pixels: rounding leaves a last
    // diagonal entry of 1e-13 that the large entries lift far above the epsilon.
    if (!(std::abs(determinant) > Epsilon) || !(smallest > n * Epsilon * largest)) {
        return false;
    }

    // R^-1, upper triangular, by back substitution column by column from the last.
    CSquareRealMatrix rInverse(n);
    for (int32_t i = n - 1; i >= 0; --i) {
        rInverse(i, i) = 1.0 / r(i, i);
        // Rows run upwards because each sum needs the entries below it in column i. For R with
        // rows (2, 1) and (0, 4), the corner is 0.25 and the entry above it -0.5 * 0.25 = -0.125.
        for (int32_t j = i - 1; j >= 0; --j) {
            double sum = 0.0;
            for (int32_t m = j + 1; m <= i; ++m) {
                sum += r(j, m) * rInverse(m, i);
            }
            rInverse(j, i) = -(1.0 / r(j, j)) * sum;
        }
    }

    CSquareRealMatrix result(n);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int32_t m = 0; m < n; ++m) {
                // Swapped indices read Q as its transpose.
                sum += rInverse(i, m) * q(j, m);
            }
            result(i, j) = sum;
        }
    }
    inverse = std::move(result);
    return true;
}
