// Perspective removal's output size and matrix, and the position-driven bilinear sampler that the
// projective transformation shares with the rotation.
#include "toolset/perspectiveremoval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "toolset/rotationbilinear.h"

namespace {

using Image::CPerspectiveCorners;
using Vtrl::CPoint;
using Vtrl::CSize;

// The closed form of the square-to-quadrangle map, scaled to the output and inverted: the
// independent model of the matrix.
void ClosedForm(const CPerspectiveCorners& c, CSize size, double (&m)[9])
{
    // The corners are numbered around the outline, with bottom right as 2 and bottom left as 3.
    // Swapping these two would describe a quadrangle whose sides cross.
    const double x0 = c.TopLeft.x, y0 = c.TopLeft.y, x1 = c.TopRight.x, y1 = c.TopRight.y;
    const double x2 = c.BottomRight.x, y2 = c.BottomRight.y, x3 = c.BottomLeft.x, y3 = c.BottomLeft.y;
    // Both sums are zero exactly when the diagonals share their midpoint, that is, for a
    // parallelogram. The map is then affine and its last row is 0, 0, 1.
    const double sx = x0 - x1 + x2 - x3;
    const double sy = y0 - y1 + y2 - y3;
    double h[9];
    if (sx == 0 && sy == 0) {
        const double a[9] = {x1 - x0, x2 - x1, x0, y1 - y0, y2 - y1, y0, 0, 0, 1};
        std::copy(a, a + 9, h);
    } else {
        // p and q are the perspective terms of the last row. They make each corner of the unit
        // square land on its own corner: (1, 0) gives x = (x1 + p x1) / (1 + p) = x1. The
        // determinant is zero when corners 1, 2 and 3 lie on one line, so callers must pass a
        // proper quadrangle.
        const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
        const double det = dx1 * dy2 - dx2 * dy1;
        const double p = (sx * dy2 - sy * dx2) / det;
        const double q = (dx1 * sy - dy1 * sx) / det;
        const double a[9] = {x1 - x0 + p * x1, x3 - x0 + q * x3, x0, y1 - y0 + p * y1, y3 - y0 + q * y3, y0, p, q, 1};
        std::copy(a, a + 9, h);
    }
    // Dividing the first two columns lets the map take output pixels instead of the unit square: x
    // = cx then stands for 1. Both sizes must be non-zero.
    for (int r = 0; r < 3; ++r) {
        h[3 * r] /= size.cx;
        h[3 * r + 1] /= size.cy;
    }
    // Inverse by cofactors, expanded along the first row. The inversion turns the map from output
    // to source into one from source to output, the direction of the matrix under test.
    const double a = h[4] * h[8] - h[5] * h[7];
    const double b = h[5] * h[6] - h[3] * h[8];
    const double cc = h[3] * h[7] - h[4] * h[6];
    const double det = h[0] * a + h[1] * b + h[2] * cc;
    const double inv[9] = {a,  h[2] * h[7] - h[1] * h[8], h[1] * h[5] - h[2] * h[4],
                           b,  h[0] * h[8] - h[2] * h[6], h[2] * h[3] - h[0] * h[5],
                           cc, h[1] * h[6] - h[0] * h[7], h[0] * h[4] - h[1] * h[3]};
    // Normalised to a last entry of 1, as the four-point solver gives.
    const double last = inv[8] / det;
    for (int i = 0; i < 9; ++i) {
        m[i] = inv[i] / det / last;
    }
}

TEST(PerspectiveRemoval, OutputSizes)
{
    // A ratio of 0 keeps the measured 200 x 100. With 1.5 the expected size keeps about the same
    // area of 20000: sqrt(20000 x 1.5) = 173.2 and sqrt(20000 / 1.5) = 115.5 give 173 x 115.
    const CPerspectiveCorners rect{{0, 0}, {200, 0}, {0, 100}, {200, 100}};
    EXPECT_EQ(Image::GetPerspectiveOutputSize({400, 300}, rect, 0), CSize(200, 100));
    EXPECT_EQ(Image::GetPerspectiveOutputSize({400, 300}, rect, 1.5), CSize(173, 115));
    // For an upright quadrangle the same ratio applies the other way round, so the longer side
    // stays vertical.
    const CPerspectiveCorners tall{{0, 0}, {100, 0}, {0, 200}, {100, 200}};
    EXPECT_EQ(Image::GetPerspectiveOutputSize({400, 300}, tall, 1.5), CSize(115, 173));
    // The quadrangle measures 1400 x 1300 and reaches outside the image, and the result is held to
    // the image's own size.
    const CPerspectiveCorners huge{{-500, -500}, {900, -500}, {-500, 800}, {900, 800}};
    EXPECT_EQ(Image::GetPerspectiveOutputSize({400, 300}, huge, 0), CSize(400, 300));
    // A sliver keeps at least one pixel.
    const CPerspectiveCorners sliver{{0, 0}, {1, 0}, {0, 1}, {2, 1}};
    const CSize small = Image::GetPerspectiveOutputSize({400, 300}, sliver, 0);
    EXPECT_GE(small.cx, 1);
    EXPECT_GE(small.cy, 1);
    // A ratio below 1 other than 0 is refused, and so is an image without width.
    EXPECT_THROW(Image::GetPerspectiveOutputSize({400, 300}, rect, 0.5), Vtrl::CInternalError);
    EXPECT_THROW(Image::GetPerspectiveOutputSize({0, 300}, rect, 0), Vtrl::CInternalError);
}

TEST(PerspectiveRemoval, IdentityForTheRectangleAtItsSize)
{
    double m[9];
    Image::ComputePerspectiveMatrix({{0, 0}, {200, 0}, {0, 100}, {200, 100}}, {200, 100}, m);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(m[i], identity[i], 1e-12) << i;
    }
}

TEST(PerspectiveRemoval, SolverMatchesTheClosedForm)
{
    std::mt19937 random(3);
    // The corners start 800 and 600 apart and move by at most 60, so the quadrangle cannot become
    // degenerate and the closed form never divides by zero.
    std::uniform_int_distribution<int> jitter(-60, 60);
    for (int round = 0; round < 200; ++round) {
        const CPerspectiveCorners c{{100 + jitter(random), 100 + jitter(random)},
                                    {900 + jitter(random), 100 + jitter(random)},
                                    {100 + jitter(random), 700 + jitter(random)},
                                    {900 + jitter(random), 700 + jitter(random)}};
        // The size changes with each round, so a mix-up of width and height or a fixed scale would
        // show.
        const CSize size(700 + round, 500 + round / 2);
        double solved[9];
        double closed[9];
        Image::ComputePerspectiveMatrix(c, size, solved);
        ClosedForm(c, size, closed);
        for (int i = 0; i < 9; ++i) {
            // The tolerance grows with the entry: the shifts are far larger than the perspective
            // terms, and one absolute limit would not suit both.
            EXPECT_NEAR(solved[i], closed[i], 1e-9 * (1 + std::abs(closed[i]))) << "round " << round << " entry " << i;
        }
        // The corners land on the output's corners.
        const CPoint corners[4] = {c.TopLeft, c.TopRight, c.BottomLeft, c.BottomRight};
        // Paired by index with the corners above, where index 2 is bottom left and so maps to (0,
        // cy). The targets are the full width and height, not the last pixel's index.
        const double tx[4] = {0, double(size.cx), 0, double(size.cx)};
        const double ty[4] = {0, 0, double(size.cy), double(size.cy)};
        for (int k = 0; k < 4; ++k) {
            // The matrix works in homogeneous coordinates, so both results must be divided by w to
            // become pixel positions.
            const double w = solved[6] * corners[k].x + solved[7] * corners[k].y + solved[8];
            EXPECT_NEAR((solved[0] * corners[k].x + solved[1] * corners[k].y + solved[2]) / w, tx[k], 1e-6);
            EXPECT_NEAR((solved[3] * corners[k].x + solved[4] * corners[k].y + solved[5]) / w, ty[k], 1e-6);
        }
    }
}

TEST(PerspectiveRemoval, DegenerateQuadranglesAreSingular)
{
    // In turn: two equal corners, three corners on one line, sides that cross each other although
    // no three corners are collinear, and three collinear corners whose coordinate differences
    // overflow 32 bits.
    const CPerspectiveCorners cases[] = {
        {{0, 0}, {0, 0}, {0, 9}, {19, 9}},
        {{0, 0}, {10, 0}, {19, 0}, {19, 9}},
        {{0, 0}, {0, 1}, {10, 1}, {10, 0}},
        {{INT32_MIN, 0}, {0, 0}, {INT32_MAX, 0}, {5, 5}},
    };
    for (const CPerspectiveCorners& c : cases) {
        EXPECT_TRUE(Image::IsDegenerateQuadrangle(c));
        try {
            double m[9];
            Image::ComputePerspectiveMatrix(c, {10, 10}, m);
            // Reached only when no exception came; an exception of another type leaves the test
            // and fails it as well.
            ADD_FAILURE() << "a degenerate quadrangle gave a matrix";
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_TRUE(error.Is(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX));
        }
    }
    // Guards against a check that answers true for everything.
    EXPECT_FALSE(Image::IsDegenerateQuadrangle({{0, 0}, {10, 0}, {0, 10}, {10, 10}}));
}

TEST(SampleLine, AgreesWithTheRotationReferenceAtEveryPosition)
{
    std::mt19937 random(9);
    const int w = 13;
    const int h = 7;
    std::vector<uint8_t> gray(size_t(w) * h);
    std::vector<Image::CRGBColor> colour(size_t(w) * h);
    for (size_t i = 0; i < gray.size(); ++i) {
        gray[i] = uint8_t(random());
        colour[i] = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
    }
    std::vector<const uint8_t*> grayRows;
    std::vector<const Image::CRGBColor*> colourRows;
    for (int y = 0; y < h; ++y) {
        grayRows.push_back(gray.data() + size_t(y) * w);
        colourRows.push_back(colour.data() + size_t(y) * w);
    }
    // The source holds pointers into the vectors, not copies. The vectors must not be resized
    // while it is in use, and pixels changed later are seen through the same source.
    Image::CRotationLineSource<uint8_t> g;
    g.Rows = grayRows.data();
    g.Width = w;
    g.Height = h;
    g.Background = 77;
    Image::CRotationLineSource<Image::CRGBColor> c;
    c.Rows = colourRows.data();
    c.Width = w;
    c.Height = h;
    // Three different values, so that swapped channels would show in samples from outside the
    // image.
    c.Background = {1, 2, 3};
    // Samples anywhere, then runs of interior ones (the vector groups) broken by a few outside.
    std::uniform_int_distribution<int32_t> position(-3 * 32768, 16 * 32768);
    // The last inside position is one step short of the last column, so the neighbour to the right
    // needed for blending still exists; the same holds for the rows.
    std::uniform_int_distribution<int32_t> insideX(0, (w - 1) * 32768 - 1);
    std::uniform_int_distribution<int32_t> insideY(0, (h - 1) * 32768 - 1);
    std::vector<int32_t> xs(1000);
    std::vector<int32_t> ys(1000);
    for (size_t i = 0; i < xs.size(); ++i) {
        // The first 300 are all free draws. After that about one in 23 is, which cuts the interior
        // runs at irregular lengths.
        const bool anywhere = i < 300 || random() % 23 == 0;
        xs[i] = anywhere ? position(random) : insideX(random);
        ys[i] = anywhere ? position(random) / 2 : insideY(random);
    }
    std::vector<uint8_t> grayOut(xs.size());
    std::vector<Image::CRGBColor> colourOut(xs.size());
    Image::SampleLine(g, xs.data(), ys.data(), int32_t(xs.size()), grayOut.data());
    Image::SampleLine(c, xs.data(), ys.data(), int32_t(xs.size()), colourOut.data());
    for (size_t i = 0; i < xs.size(); ++i) {
        // SampleLine takes the whole line at once and RotatedPixel one position at a time, and the
        // results must be equal to the bit, without tolerance.
        EXPECT_EQ(grayOut[i], Image::RotatedPixel(g, xs[i], ys[i])) << i;
        EXPECT_EQ(colourOut[i], Image::RotatedPixel(c, xs[i], ys[i])) << i;
    }
    // With background preservation too.
    g.PreserveBackground = true;
    // Puts the background value inside the image, at column 5 of row 0 and column 7 of row 3, so
    // that interior samples also meet it.
    gray[5] = 77;
    gray[size_t(3 * w + 7)] = 77;
    Image::SampleLine(g, xs.data(), ys.data(), int32_t(xs.size()), grayOut.data());
    for (size_t i = 0; i < xs.size(); ++i) {
        EXPECT_EQ(grayOut[i], Image::RotatedPixel(g, xs[i], ys[i])) << i;
    }
}

} // namespace
