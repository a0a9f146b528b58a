// A square matrix of doubles and its inversion through a QR decomposition by Givens rotations.
//
// The inversion is meant for the small dense systems of the geometry (the 8 x 8 system of a
// projective matrix from four point pairs): Q R is built column by column with one rotation per
// entry below the diagonal, R is inverted by back substitution and the inverse is R^-1 Q^T. Every
// sum is formed in index order, so a matrix always gives the same bits.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"

// A size x size matrix of doubles stored row after row (element (r, c) at r * size + c).
class CSquareRealMatrix {
public:
    CSquareRealMatrix() = default;
    // A size x size matrix of zeros; size 1 .. 4096 (the internal error otherwise).
    explicit CSquareRealMatrix(int32_t size) { SetZero(size); }

    // Size `size` (1 .. 4096, the internal error otherwise), every element 0.
    void SetZero(int32_t size);
    // Size `size` (1 .. 4096, the internal error otherwise), the identity.
    void SetIdentity(int32_t size);

    int32_t GetSize() const { return m_size; }
    // Element (row, column); the caller keeps both in 0 .. size - 1.
    double& operator()(int32_t row, int32_t column) { return m_values[row * m_size + column]; }
    double operator()(int32_t row, int32_t column) const { return m_values[row * m_size + column]; }
    // The elements row after row (size x size of them).
    const double* GetValues() const { return m_values.GetPtr(); }

private:
    void Resize(int32_t size);

    int32_t m_size = 0;
    Vtrl::CMallocArray<double> m_values;
};

// Writes the inverse of `matrix` to `inverse` (which takes its size) and returns true; returns
// false, leaving `inverse` untouched, when the matrix is singular. Singular means that the
// determinant (the product of R's diagonal) is at most the double epsilon 2^-52 in magnitude or not
// a number, or that R is numerically rank deficient: its smallest diagonal magnitude is at most
// size x 2^-52 times its largest, the point below which the inverse holds no correct digit. A
// matrix with an element that is not finite is singular as well. An empty matrix is the internal
// error; `inverse` may not be `matrix`.
bool InvertMatrix(const CSquareRealMatrix& matrix, CSquareRealMatrix& inverse);
