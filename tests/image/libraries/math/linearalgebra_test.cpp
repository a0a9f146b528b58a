// Tests of the 3x3 determinant test and inversion and of the dense matrix container.
#include "math/linearalgebra.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "Vtrl/errors.h"

namespace {

using Matrix = std::array<double, 9>;

// Plain row-major product, element (r, c) at index 3 * r + c. It is written out here so that the
// inverses are checked without relying on the library's own arithmetic. The zero initialisation
// matters because the loop accumulates.
Matrix Multiply(const Matrix& x, const Matrix& y)
{
    Matrix product{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                product[3 * r + c] += x[3 * r + k] * y[3 * k + c];
            }
        }
    }
    return product;
}

// Checks both halves of the failure contract: the singular-matrix error is raised, and the output
// is not written. An exception of another type is not caught here and fails the test through
// gtest.
void ExpectSingularityError(const Matrix& matrix)
{
    Matrix result;
    result.fill(7);
    try {
        InvertMatrix3x3(result.data(), matrix.data());
        // Not a fatal failure, so the loop below still reports whether the output was changed.
        ADD_FAILURE() << "no error for a singular matrix";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX));
    }
    for (double value : result) {
        EXPECT_EQ(value, 7); // untouched
    }
}

TEST(LinearAlgebra, HandComputedInverses)
{
    struct Case {
        const char* name;
        Matrix matrix;
        Matrix inverse;
    };
    // The third matrix has determinant 1 * (0 - 24) - 2 * (0 - 20) + 3 * (0 - 5) = 1, hence an
    // inverse of whole numbers. The fourth has 4 * 13 - 7 * 7 + 2 * 3 = 9, hence the ninths. The
    // permutation has a zero as its first element, so an inversion that simply divided by it would
    // fail; its inverse is its transpose.
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"diagonal", {2, 0, 0, 0, 4, 0, 0, 0, 8}, {0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125}},
        {"unimodular", {1, 2, 3, 0, 1, 4, 5, 6, 0}, {-24, 18, 5, 20, -15, -4, -5, 4, 1}},
        {"determinant 9",
         {4, 7, 2, 3, 6, 1, 2, 5, 3},
         {13.0 / 9, -11.0 / 9, -5.0 / 9, -7.0 / 9, 8.0 / 9, 2.0 / 9, 3.0 / 9, -6.0 / 9, 3.0 / 9}},
        {"permutation", {0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
        {"translation homography", {1, 0, 5, 0, 1, -3, 0, 0, 1}, {1, 0, -5, 0, 1, 3, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsMatrix3x3Singular(c.matrix.data()));
        Matrix inverse;
        InvertMatrix3x3(inverse.data(), c.matrix.data());
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(inverse[i], c.inverse[i], 1e-15) << i;
        }
        // In place gives the same values.
        Matrix inPlace = c.matrix;
        // Source and destination are the same array, so the routine must finish reading the input
        // before it overwrites it. The comparison is exact: both ways must give the same doubles.
        InvertMatrix3x3(inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, inverse);
    }
}

TEST(LinearAlgebra, DiagonalInverseIsExact)
{
    // The entries and the determinant 64 are powers of two, so the reciprocals have exact doubles
    // and no tolerance is needed.
    const Matrix matrix{2, 0, 0, 0, 4, 0, 0, 0, 8};
    Matrix inverse;
    InvertMatrix3x3(inverse.data(), matrix.data());
    EXPECT_EQ(inverse, (Matrix{0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125}));
}

TEST(LinearAlgebra, SingularAndNearSingularMatrices)
{
    constexpr double Epsilon = 2.220446049250313e-16;
    struct Case {
        const char* name;
        Matrix matrix;
        bool singular;
    };
    // The threshold applies to the magnitude of the determinant and is strict: exactly 2^-52 is
    // still regular, the next smaller case is singular, and -1e-15 is regular despite its sign.
    // The last two rows require non-finite input to count as singular. A plain "less than epsilon"
    // test would miss a NaN determinant, since every ordered comparison with NaN is false.
    const Case cases[] = {
        {"two equal rows", {1, 2, 3, 1, 2, 3, 4, 5, 6}, true},
        {"dependent rows", {1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
        {"zero matrix", {0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"zero column", {1, 0, 3, 4, 0, 6, 7, 0, 9}, true},
        {"determinant 1e-17", {1e-17, 0, 0, 0, 1, 0, 0, 0, 1}, true},
        {"determinant 1e-15", {1e-15, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"determinant exactly 2^-52", {Epsilon, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"determinant just below 2^-52", {Epsilon, 0, 0, 0, 0.9999999999999999, 0, 0, 0, 1}, true},
        {"negative determinant -1e-15", {-1e-15, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"not a number", {1, 0, 0, 0, std::nan(""), 0, 0, 0, 1}, true},
        {"infinite entry", {std::numeric_limits<double>::infinity(), 0, 0, 0, 1, 0, 0, 0, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The predicate and the inversion must agree: whatever the predicate calls singular makes
        // InvertMatrix3x3 throw, and whatever it calls regular must not.
        EXPECT_EQ(IsMatrix3x3Singular(c.matrix.data()), c.singular);
        if (c.singular) {
            ExpectSingularityError(c.matrix);
        } else {
            Matrix inverse;
            EXPECT_NO_THROW(InvertMatrix3x3(inverse.data(), c.matrix.data()));
        }
    }
}

TEST(LinearAlgebra, DeterminantMatchesCofactorExpansion)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-10, 10);
    for (int i = 0; i < 1000; ++i) {
        Matrix m;
        for (double& x : m) {
            x = value(random);
        }
        const double expected = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                                m[2] * (m[3] * m[7] - m[4] * m[6]);
        // Each of the six products can reach 1000, so sums can be several thousand, where
        // neighbouring doubles lie about 1e-12 apart. The two formulas may round differently, and
        // 1e-11 leaves room for that.
        EXPECT_NEAR(GetMatrix3x3Determinant(m.data()), expected, 1e-11);
    }
}

TEST(LinearAlgebra, RandomMatricesTimesTheirInverseAreTheIdentity)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-100, 100);
    int tested = 0;
    for (int i = 0; i < 2000; ++i) {
        Matrix m;
        for (double& x : m) {
            x = value(random);
        }
        // Keep reasonably conditioned matrices: the residual bound scales with the condition.
        if (std::abs(GetMatrix3x3Determinant(m.data())) < 1000) {
            continue;
        }
        ++tested;
        Matrix inverse;
        InvertMatrix3x3(inverse.data(), m.data());
        const Matrix left = Multiply(m, inverse);
        // The product is checked from both sides because with rounding a small residual on one
        // side does not guarantee one on the other.
        const Matrix right = Multiply(inverse, m);
        for (int k = 0; k < 9; ++k) {
            // Indices 0, 4 and 8 are the diagonal of a row-major 3x3 matrix.
            const double identity = k % 4 == 0 ? 1 : 0;
            EXPECT_NEAR(left[k], identity, 1e-9);
            EXPECT_NEAR(right[k], identity, 1e-9);
        }
    }
    // Guards against a filter that skips nearly everything: more than half of the 2000 matrices
    // must really have been inverted.
    EXPECT_GT(tested, 1000);
}

TEST(LinearAlgebra, NearSingularButRegularMatrixStillInverts)
{
    // Rows nearly dependent: det = 1e-10, far above 2^-52, so the inverse exists and is large.
    const Matrix m{1, 2, 3, 4, 5, 6, 7, 8, 9 + 1e-10 / -3};
    // The determinant of 1..9 is 0, and it changes by 1 * 5 - 2 * 4 = -3 per unit of the last
    // entry. Adding 1e-10 / -3 there therefore gives 1e-10.
    ASSERT_FALSE(IsMatrix3x3Singular(m.data()));
    Matrix inverse;
    InvertMatrix3x3(inverse.data(), m.data());
    const Matrix product = Multiply(m, inverse);
    for (int k = 0; k < 9; ++k) {
        // The inverse has entries around 1e11, so the products cancel from about 1e12 down to 0 or
        // 1. Doubles of that size are about 1e-4 apart, hence the loose tolerance.
        EXPECT_NEAR(product[k], k % 4 == 0 ? 1 : 0, 1e-4);
    }
}

TEST(MatrixContainer, SizesAndRowMajorLayout)
{
    CMatrixContainer<double> matrix;
    EXPECT_EQ(matrix.GetRows(), 0);
    EXPECT_EQ(matrix.GetColumns(), 0);

    // The dimensions are kept as given even when one of them is zero and there are no elements.
    matrix.SetSize(0, 5);
    EXPECT_EQ(matrix.GetRows(), 0);
    EXPECT_EQ(matrix.GetColumns(), 5);
    EXPECT_EQ(matrix.GetElements().GetSize(), 0);

    matrix.SetSize(3, 4);
    EXPECT_EQ(matrix.GetElements().GetSize(), 12);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The value encodes its position, so the flat check below can tell rows from columns:
            // index 7 with four columns is row 1, column 3, value 13.
            matrix(r, c) = r * 10 + c;
        }
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(matrix.GetElements()[i], (i / 4) * 10 + i % 4);
    }
    // Reading through a const reference exercises the const form of the element access.
    const CMatrixContainer<double>& constant = matrix;
    EXPECT_EQ(constant(2, 3), 23);

    matrix.SetSize(5, 0);
    EXPECT_EQ(matrix.GetElements().GetSize(), 0);
}

TEST(MatrixContainer, HoldsRecords)
{
    struct Point {
        double x = 1, y = 2, w = 3;
    };
    CMatrixContainer<Point> points;
    points.SetSize(2, 3);
    EXPECT_EQ(points(1, 2).w, 3); // types with a constructor get it
    points(1, 2).w = 0;
    // With three columns, element (1, 2) lies at 1 * 3 + 2 = 5, so the write above must show up
    // here.
    EXPECT_EQ(points.GetElements()[5].w, 0);
}

TEST(MatrixContainer, BadSizesAreInternalErrors)
{
    CMatrixContainer<double> matrix;
    matrix.SetSize(2, 2);
    EXPECT_THROW(matrix.SetSize(-1, 3), Vtrl::CInternalError);
    EXPECT_THROW(matrix.SetSize(3, -1), Vtrl::CInternalError);
    // In 32 bits this product wraps to 0 and would pass for an empty matrix, so the element count
    // has to be checked without wrapping.
    EXPECT_THROW(matrix.SetSize(65536, 65536), Vtrl::CInternalError); // 2^32 elements
    // A refused SetSize leaves the earlier dimensions and storage in place.
    EXPECT_EQ(matrix.GetRows(), 2);
    EXPECT_EQ(matrix.GetColumns(), 2);
    EXPECT_EQ(matrix.GetElements().GetSize(), 4);
}

} // namespace
