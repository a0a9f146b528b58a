// The projective matrix of four point pairs: the worked examples, random convex quadrangles
// against an independent solver, and the systems without a unique solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "Image/imageerrors.h"
#include "internalerror.h"
#include "transforms/projectivematrix.h"

namespace {

using Quad = CFPoint[4];

// Gaussian elimination with partial pivoting in long double on the same 8 x 8 system.
bool SolveReference(const Quad& s, const Quad& t, long double h[8])
{
    // One row for each equation and one column for each of the eight unknowns, with the right-hand
    // side in column 8. The ninth matrix entry is taken as 1, which leaves eight unknowns for the
    // eight equations of four point pairs.
    long double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const long double x = s[i].x, y = s[i].y, u = t[i].x, v = t[i].y;
        long double* r0 = a[2 * i];
        long double* r1 = a[2 * i + 1];
        // From u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), multiplied out so that the unknowns
        // stand on the left and u alone on the right. The next row does the same for v with h3, h4
        // and h5.
        r0[0] = x, r0[1] = y, r0[2] = 1, r0[6] = -x * u, r0[7] = -y * u, r0[8] = u;
        r1[3] = x, r1[4] = y, r1[5] = 1, r1[6] = -x * v, r1[7] = -y * v, r1[8] = v;
    }
    for (int k = 0; k < 8; ++k) {
        // Taking the largest remaining entry of the column as pivot keeps the factors at most 1 in
        // size and so limits the growth of rounding errors.
        int pivot = k;
        for (int i = k + 1; i < 8; ++i) {
            if (std::fabs(a[i][k]) > std::fabs(a[pivot][k])) {
                pivot = i;
            }
        }
        // The largest candidate is zero, so the column has no pivot and the system no unique
        // solution; h is left unwritten.
        if (a[pivot][k] == 0) {
            return false;
        }
        std::swap(a[k], a[pivot]);
        for (int i = k + 1; i < 8; ++i) {
            const long double f = a[i][k] / a[k][k];
            for (int j = k; j < 9; ++j) {
                a[i][j] -= f * a[k][j];
            }
        }
    }
    // Solves from the last unknown upwards, because each row needs the values of h with a higher
    // index.
    for (int i = 7; i >= 0; --i) {
        long double sum = a[i][8];
        for (int j = i + 1; j < 8; ++j) {
            sum -= a[i][j] * h[j];
        }
        h[i] = sum / a[i][i];
    }
    return true;
}

// Applies the matrix with the division by the third coordinate. With the matrix of
// DoubledSquareIsAScale, (1, 1) has d = 1 and goes to (2, 2). The point must not make d zero.
CFPoint Map(const double (&m)[9], CFPoint p)
{
    const double d = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / d, (m[3] * p.x + m[4] * p.y + m[5]) / d};
}

// Whether the call raised ERR_IMAGE_MATH_LA_SINGULAR_MATRIX and left `m` untouched.
bool RaisesSingular(const Quad& s, const Quad& t)
{
    double m[9];
    // Fills the output with a value that the handler can recognise, to show that a failed call
    // wrote nothing.
    std::fill(std::begin(m), std::end(m), 7.0);
    try {
        Image::CalculateProjectiveMatrix(s, t, m);
    } catch (const Vtrl::CCheckException& error) {
        // A different check error is recorded as a failure here, although the function still
        // returns true.
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX));
        for (const double value : m) {
            EXPECT_EQ(value, 7.0);
        }
        return true;
    }
    return false;
}

TEST(ProjectiveMatrix, SameCornersGiveTheIdentity)
{
    const Quad square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    double m[9];
    Image::CalculateProjectiveMatrix(square, square, m);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(m[i], identity[i], 1e-15) << i;
    }
    // Compared exactly, unlike the other entries: the last entry is the fixed scale of the matrix.
    EXPECT_EQ(m[8], 1.0);
}

TEST(ProjectiveMatrix, DoubledSquareIsAScale)
{
    const Quad source = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Quad target = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    double m[9];
    Image::CalculateProjectiveMatrix(source, target, m);
    const double expected[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(m[i], expected[i], 1e-15) << i;
    }
}

TEST(ProjectiveMatrix, RandomConvexQuadranglesMatchAnIndependentSolver)
{
    // The fixed seed repeats the same sequence on each run, so a failing trial number can be run
    // again.
    std::mt19937 random(5150);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A convex quadrangle: four angles, one in each quarter turn, around a centre, at radii of
    // 0.6 to 1 of the size.
    const auto convex = [&](Quad& q, double size) {
        const double cx = size * (0.5 + unit(random)), cy = size * (0.5 + unit(random));
        for (int i = 0; i < 4; ++i) {
            // Corner i lies between 0.2 and 0.8 of its quarter turn, so corner 0 is at 18 to 72
            // degrees and neighbours are at least 36 degrees apart. This keeps the systems away
            // from the singular ones.
            const double angle = (i + 0.2 + 0.6 * unit(random)) * std::numbers::pi / 2;
            const double radius = size * (0.6 + 0.4 * unit(random));
            q[i] = {cx + radius * std::cos(angle), cy + radius * std::sin(angle)};
        }
    };
    for (int trial = 0; trial < 500; ++trial) {
        SCOPED_TRACE(trial);
        const double size = trial % 3 == 0 ? 1.0 : trial % 3 == 1 ? 300.0 : 3000.0;
        Quad s, t;
        convex(s, size);
        // Even trials map to an upright rectangle and odd ones to a second quadrangle. As the size
        // repeats every three trials, both kinds meet each of the three sizes.
        if (trial % 2 == 0) {
            const double w = size * (0.5 + unit(random)), h = size * (0.5 + unit(random));
            // The corners follow the turn of the source: its corner 0 lies towards positive x and
            // y and goes to (w, h). Another order could cross the sides of the target.
            t[0] = {w, h}, t[1] = {0, h}, t[2] = {0, 0}, t[3] = {w, 0};
        } else {
            convex(t, size);
        }
        double m[9];
        Image::CalculateProjectiveMatrix(s, t, m);
        EXPECT_EQ(m[8], 1.0);
        for (int i = 0; i < 4; ++i) {
            const CFPoint p = Map(m, s[i]);
            // The tolerance grows with the coordinates: 1e-9 for size 1 and 3e-6 for size 3000.
            EXPECT_NEAR(p.x, t[i].x, 1e-9 * size) << i;
            EXPECT_NEAR(p.y, t[i].y, 1e-9 * size) << i;
        }
        long double reference[8];
        ASSERT_TRUE(SolveReference(s, t, reference));
        // Entries in the units of their terms: h0, h1, h3, h4 unitless, h2 and h5 in the size,
        // h6 and h7 in one over it.
        const double scale[8] = {1, 1, size, 1, 1, size, 1 / size, 1 / size};
        for (int i = 0; i < 8; ++i) {
            const double r = static_cast<double>(reference[i]);
            // Relative to the entry when it is large, but never tighter than its natural unit
            // allows, as an entry near zero would otherwise demand an almost exact match.
            EXPECT_NEAR(m[i], r, 1e-9 * std::max(std::fabs(r), scale[i])) << i;
        }
    }
}

TEST(ProjectiveMatrix, SystemsWithoutAUniqueSolutionRaiseTheSingularMatrixError)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Quad target = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Quad degenerate[] = {
        {{0, 0}, {0, 0}, {1, 1}, {0, 1}},                   // two equal points at the origin
        {{5, 7}, {5, 7}, {1, 1}, {0, 1}},                   // two equal points elsewhere
        {{0, 0}, {1, 0}, {2, 0}, {0, 1}},                   // three collinear points
        {{0, 0}, {1000, 0}, {2000, 0}, {0, 1000}},          // the same in pixels
        {{100, 200}, {1300, 500}, {2500, 800}, {40, 3000}}, // collinear off the axes
        {{1, 1}, {2, 2}, {3, 3}, {4, 4}},                   // all on one line
        {{3, 3}, {3, 3}, {3, 3}, {3, 3}},                   // one point
    };
    for (const Quad& s : degenerate) {
        SCOPED_TRACE(s[1].x);
        EXPECT_TRUE(RaisesSingular(s, target));
    }
    const Quad square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const double bad : {nan, inf, -inf}) {
        for (int corner = 0; corner < 4; ++corner) {
            // Fresh copies for each corner, so exactly one coordinate is bad in each call. The
            // source and the target are spoiled in turn, each against a good partner.
            Quad s = {square[0], square[1], square[2], square[3]};
            Quad t = {target[0], target[1], target[2], target[3]};
            s[corner].x = bad;
            EXPECT_TRUE(RaisesSingular(s, target));
            t[corner].y = bad;
            EXPECT_TRUE(RaisesSingular(square, t));
        }
    }
    // Huge finite coordinates whose products overflow.
    const Quad huge = {{0, 0}, {1e300, 0}, {1e300, 1e300}, {0, 1e300}};
    // 1e300 times 1e300 exceeds the range of a double and becomes infinite, so finite input can
    // still lead to the singular matrix error.
    EXPECT_TRUE(RaisesSingular(huge, huge));
}

TEST(ProjectiveMatrix, WrongPointCountsAreTheInternalError)
{
    Vtrl::CArray<CFPoint> four;
    for (const CFPoint p : {CFPoint{0, 0}, CFPoint{1, 0}, CFPoint{1, 1}, CFPoint{0, 1}}) {
        four.Add(p);
    }
    // The copy is cut to three points while the first array has to keep its four for the calls
    // below.
    Vtrl::CArray<CFPoint> three = four;
    three.SetSize(3);
    Vtrl::CArray<CFPoint> five = four;
    five.Add({2, 2});
    double m[9];
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("projectivematrix.cpp",
                                                   [&] { Image::CalculateProjectiveMatrix(three, four, m); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("projectivematrix.cpp",
                                                   [&] { Image::CalculateProjectiveMatrix(four, five, m); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        "projectivematrix.cpp", [&] { Image::CalculateProjectiveMatrix(Vtrl::CArray<CFPoint>(), four, m); }));
    // The same overload accepts four points on both sides, so the errors above come from the
    // counts.
    Image::CalculateProjectiveMatrix(four, four, m);
    EXPECT_NEAR(m[0], 1.0, 1e-15);
}

} // namespace
