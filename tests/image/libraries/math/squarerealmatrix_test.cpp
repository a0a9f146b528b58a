// The QR inversion of square matrices: products with the inverse, the singular cases, the sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "internalerror.h"
#include "math/squarerealmatrix.h"

namespace {

// The generator is passed by reference, so successive calls continue one sequence and give
// different matrices. The shift puts the diagonal entries between 15 and 35, while the others stay
// within 10 of zero.
CSquareRealMatrix RandomMatrix(int32_t n, std::mt19937& random)
{
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    CSquareRealMatrix m(n);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            m(i, j) = value(random);
        }
        m(i, i) += 25.0; // diagonally dominant: well conditioned
    }
    return m;
}

TEST(SquareRealMatrix, IdentityAndZero)
{
    CSquareRealMatrix m;
    m.SetIdentity(3);
    ASSERT_EQ(m.GetSize(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            EXPECT_EQ(m(i, j), i == j ? 1.0 : 0.0);
        }
    }
    // Sizes set explicitly start at 1, and 5000 is already beyond the upper limit. An empty matrix
    // comes only from default construction, as the last test uses it.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { m.SetIdentity(0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { m.SetZero(-1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { m.SetZero(5000); }));
}

TEST(SquareRealMatrix, InverseTimesMatrixIsTheIdentity)
{
    std::mt19937 random(17);
    // Size 1 covers the case with nothing to eliminate; the larger ones let rounding build up over
    // more steps.
    for (const int32_t n : {1, 2, 3, 5, 8, 13}) {
        for (int trial = 0; trial < 20; ++trial) {
            const CSquareRealMatrix m = RandomMatrix(n, random);
            CSquareRealMatrix inverse;
            ASSERT_TRUE(InvertMatrix(m, inverse));
            ASSERT_EQ(inverse.GetSize(), n);
            for (int32_t i = 0; i < n; ++i) {
                for (int32_t j = 0; j < n; ++j) {
                    double sum = 0;
                    for (int32_t k = 0; k < n; ++k) {
                        sum += m(i, k) * inverse(k, j);
                    }
                    EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << n << " " << i << " " << j;
                }
            }
        }
    }
}

TEST(SquareRealMatrix, HandComputedInverse)
{
    // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is {6, -7, -2, 4} divided by 10.
    CSquareRealMatrix m(2);
    m(0, 0) = 4;
    m(0, 1) = 7;
    m(1, 0) = 2;
    m(1, 1) = 6;
    CSquareRealMatrix inverse;
    ASSERT_TRUE(InvertMatrix(m, inverse));
    EXPECT_NEAR(inverse(0, 0), 0.6, 1e-15);
    EXPECT_NEAR(inverse(0, 1), -0.7, 1e-15);
    EXPECT_NEAR(inverse(1, 0), -0.2, 1e-15);
    EXPECT_NEAR(inverse(1, 1), 0.4, 1e-15);
    // A zero on the diagonal needs the rotation, not a pivot.
    CSquareRealMatrix swap(2);
    // Only the two off-diagonal elements are assigned; the test relies on the sizing constructor
    // having zeroed the diagonal.
    swap(0, 1) = 1;
    swap(1, 0) = 1;
    // The inverse still holds the previous result, which a successful call must overwrite
    // completely.
    ASSERT_TRUE(InvertMatrix(swap, inverse));
    EXPECT_NEAR(inverse(0, 0), 0, 1e-15);
    EXPECT_NEAR(inverse(0, 1), 1, 1e-15);
    EXPECT_NEAR(inverse(1, 0), 1, 1e-15);
    EXPECT_NEAR(inverse(1, 1), 0, 1e-15);
}

TEST(SquareRealMatrix, SingularMatricesAreRefusedAndLeaveTheOutputAlone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double values[9];
    };
    // Two separate criteria are covered. The 1e-6 diagonal is perfectly conditioned but has
    // determinant 1e-18 and is refused for that alone, while the matrix with large entries passes
    // the determinant test and must be refused for its lost rank. In "dependent columns" the
    // second column is twice the first.
    const Case cases[] = {
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"equal rows", {1, 2, 3, 1, 2, 3, 4, 5, 7}},
        {"dependent columns", {1, 2, 3, 2, 4, 6.5, 3, 6, 1}},
        {"zero column", {0, 2, 3, 0, 4, 6.5, 0, 6, 1}},
        {"determinant below the epsilon", {1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1e-6}},
        // Row 2 is 0.1 times row 0, rounded: the determinant of R comes out near 1e-3, far above
        // the epsilon, and only the ratio of R's diagonal entries shows the lost rank.
        {"rank deficient with large entries", {3e6, 1e6, 4e6, 1, 5, 9, 3e6 * 0.1, 1e6 * 0.1, 4e6 * 0.1}},
        {"not a number", {1, 0, 0, 0, nan, 0, 0, 0, 1}},
        {"infinite", {1, 0, 0, 0, 1, 0, 0, 0, inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSquareRealMatrix m(3);
        for (int32_t i = 0; i < 9; ++i) {
            // Unpacks the row-major list: i = 5 goes to row 1, column 2.
            m(i / 3, i % 3) = c.values[i];
        }
        CSquareRealMatrix inverse;
        // The output starts as a 2x2 identity while the input is 3x3, so either a resize or a
        // write before the refusal would be noticed.
        inverse.SetIdentity(2);
        // Singular input is an expected outcome here and gives false, whereas InvertMatrix3x3
        // raises an error for it.
        EXPECT_FALSE(InvertMatrix(m, inverse));
        // Fatal on purpose: the element reads below make sense only if the size is still 2.
        ASSERT_EQ(inverse.GetSize(), 2);
        EXPECT_EQ(inverse(0, 0), 1.0);
        EXPECT_EQ(inverse(0, 1), 0.0);
    }
}

// Misuse by the caller raises the internal error instead of returning false, so it cannot be
// mistaken for a singular matrix.
TEST(SquareRealMatrix, EmptyMatrixOrSelfIsTheInternalError)
{
    CSquareRealMatrix empty;
    CSquareRealMatrix inverse;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { InvertMatrix(empty, inverse); }));
    CSquareRealMatrix m;
    m.SetIdentity(2);
    // The identity is invertible, so only the shared input and output can cause the error. Unlike
    // InvertMatrix3x3, this function does not work in place.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { InvertMatrix(m, m); }));
}

} // namespace
