// 3x3 matrix determinant test and inversion, and a dense row-major matrix container.
//
// A 3x3 matrix is nine doubles stored row by row: m[3 * row + column].
#pragma once

#include <cstdint>
#include <limits>

#include "Image/imageerrors.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"

// The threshold of singularity: the double epsilon 2^-52.
inline constexpr double Matrix3x3SingularityLimit = std::numeric_limits<double>::epsilon();

// The determinant of a 3x3 matrix, always formed with the same terms in the same order.
double GetMatrix3x3Determinant(const double* matrix);

// Whether the absolute determinant is below 2^-52 or the determinant is not a number.
bool IsMatrix3x3Singular(const double* matrix);

// Writes the inverse (adjugate over determinant) to `result`, which may be `matrix` itself.
// A singular matrix (IsMatrix3x3Singular) raises ERR_IMAGE_MATH_LA_SINGULAR_MATRIX and leaves
// `result` unchanged.
void InvertMatrix3x3(double* result, const double* matrix);

// A rows x columns matrix of T stored row after row (element (r, c) at r * columns + c).
template <class T> class CMatrixContainer {
public:
    int GetRows() const { return m_rows; }
    int GetColumns() const { return m_columns; }

    // Resizes to rows x columns; both must be >= 0 and the product must fit in an int
    // (internal error otherwise). Elements the array adds are default-initialised (plain
    // values stay uninitialised); kept elements keep their array positions, not their
    // (row, column).
    void SetSize(int rows, int columns, Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
    {
        Vtrl::CheckInternal(rows >= 0 && columns >= 0, where);
        const int64_t count = int64_t{rows} * columns;
        Vtrl::CheckInternal(count <= std::numeric_limits<int32_t>::max(), where);
        m_elements.SetSize(static_cast<int>(count));
        m_rows = rows;
        m_columns = columns;
    }

    // Element (row, column); the caller keeps both in range.
    T& operator()(int row, int column) { return m_elements[row * m_columns + column]; }
    const T& operator()(int row, int column) const { return m_elements[row * m_columns + column]; }

    // The elements row after row.
    Vtrl::CArray<T>& GetElements() { return m_elements; }
    const Vtrl::CArray<T>& GetElements() const { return m_elements; }

private:
    int m_rows = 0;
    int m_columns = 0;
    Vtrl::CArray<T> m_elements;
};
