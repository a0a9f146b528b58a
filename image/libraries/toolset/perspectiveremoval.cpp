// Output size and matrix of perspective removal.
#include "toolset/perspectiveremoval.h"

#include <cmath>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "math/projectivesolve.h"
#include "tolvar/polygon.h"
#include "toolset/quadrangle.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

using Toolset::Wide;

// Exact: |coordinates| < 2^31, so each product is below 2^64 / 2 in magnitude and the difference
// of two of them fits a 128-bit integer.
Wide Cross(Vtrl::CPoint o, Vtrl::CPoint a, Vtrl::CPoint b)
{
    const Wide ax = int64_t{a.x} - o.x;
    const Wide ay = int64_t{a.y} - o.y;
    const Wide bx = int64_t{b.x} - o.x;
    const Wide by = int64_t{b.y} - o.y;
    return ax * by - ay * bx;
}

// A side rounded half away from zero, limited to 1 .. limit (NaN, which a far-out quadrangle can
// give, takes 1).
int32_t LimitedSide(double side, int32_t limit)
{
    // Written as a negation because comparisons with NaN are false: NaN enters this branch and
    // never reaches the integer cast.
    if (!(side >= 1.0)) {
        return 1;
    }
    // Tested before rounding, so infinity is caught too. Below the limit, rounding can at most
    // reach it: 99.7 with limit 100 gives 100.
    if (side >= static_cast<double>(limit)) {
        return limit;
    }
    return static_cast<int32_t>(std::trunc(side + 0.5));
}

} // namespace

bool IsDegenerateQuadrangle(const CPerspectiveCorners& c)
{
    const Vtrl::CPoint p[4] = {c.TopLeft, c.TopRight, c.BottomLeft, c.BottomRight};
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            for (int d = b + 1; d < 4; ++d) {
                if (Cross(p[a], p[b], p[d]) == 0) {
                    return true;
                }
            }
        }
    }
    // Diagonals top-left - bottom-right and top-right - bottom-left.
    const Wide d1x = int64_t{c.BottomRight.x} - c.TopLeft.x;
    const Wide d1y = int64_t{c.BottomRight.y} - c.TopLeft.y;
    const Wide d2x = int64_t{c.BottomLeft.x} - c.TopRight.x;
    const Wide d2y = int64_t{c.BottomLeft.y} - c.TopRight.y;
    // Zero means parallel diagonals, which can happen with no three corners in line: top-left
    // (0,0), top-right (4,0), bottom-left (8,4), bottom-right (4,4) give both diagonals as (4,4).
    return d1x * d2y - d1y * d2x == 0;
}

Vtrl::CSize GetPerspectiveOutputSize(Vtrl::CSize sourceSize, const CPerspectiveCorners& corners, double aspectRatio)
{
    Vtrl::CheckInternal(sourceSize.cx >= 1 && sourceSize.cy >= 1);
    Vtrl::CheckInternal(aspectRatio == 0.0 || aspectRatio >= 1.0);
    if (IsDegenerateQuadrangle(corners)) {
        Vtrl::GenerateCheck(ERR_IMAGE_MATH_LA_SINGULAR_MATRIX);
    }
    const double seen = EstimateRectangleAspectRatio(sourceSize, corners.TopLeft, corners.TopRight, corners.BottomLeft,
                                                     corners.BottomRight, false);
    // A given ratio is long side to short side, so the estimate only picks the orientation: 1.5
    // stays 1.5 when the estimate is 1.2, and becomes 0.667 when it is 0.8.
    const double ratio = aspectRatio == 0.0 ? seen : (seen >= 1.0 ? aspectRatio : 1.0 / aspectRatio);
    // Bottom-right comes before bottom-left here, so that the polygon follows the outline instead
    // of crossing itself.
    const Vtrl::CPoint clockwise[4] = {corners.TopLeft, corners.TopRight, corners.BottomRight, corners.BottomLeft};
    const Tolvar::Geometry::CPolygon polygon(clockwise, 4);
    // With width = sqrt(area * ratio) and height = width / ratio, the output keeps the
    // quadrangle's area: 60000 at ratio 1.5 gives 300 x 200. Each side is then limited on its own,
    // so a side cut to the source size can change the ratio.
    const double side = std::sqrt(CalculateQuadrangleArea(polygon) * ratio);
    return Vtrl::CSize(LimitedSide(side, sourceSize.cx), LimitedSide(side / ratio, sourceSize.cy));
}

void ComputePerspectiveMatrix(const CPerspectiveCorners& corners, Vtrl::CSize outputSize, double (&matrix)[9])
{
    Vtrl::CheckInternal(outputSize.cx >= 1 && outputSize.cy >= 1);
    if (IsDegenerateQuadrangle(corners)) {
        Vtrl::GenerateCheck(ERR_IMAGE_MATH_LA_SINGULAR_MATRIX);
    }
    const double w = outputSize.cx;
    const double h = outputSize.cy;
    const double sourceX[4] = {double(corners.TopLeft.x), double(corners.TopRight.x), double(corners.BottomLeft.x),
                               double(corners.BottomRight.x)};
    const double sourceY[4] = {double(corners.TopLeft.y), double(corners.TopRight.y), double(corners.BottomLeft.y),
                               double(corners.BottomRight.y)};
    // Entry k pairs with entry k of the source arrays, in the order top-left, top-right,
    // bottom-left, bottom-right. For a 300 x 200 output, the bottom-right corner pairs with (300,
    // 200), not (299, 199).
    const double targetX[4] = {0.0, w, 0.0, w};
    const double targetY[4] = {0.0, 0.0, h, h};
    SolveProjectiveMatrix(sourceX, sourceY, targetX, targetY, matrix);
}

} // namespace Image
