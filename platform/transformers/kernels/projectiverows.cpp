// Positions and rows of projective transformations.
#include "kernels/projectiverows.h"

#include <algorithm>
#include <cmath>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "math/linearalgebra.h"
#include "toolset/rotationbilinear.h"

namespace Transformers {

namespace {

constexpr double One = 32768.0;
// Two pixels beyond the source: every sample there is of class 1, and the Q15 value of the
// largest limit, (32512 + 2) x 32768, fits an int32.
constexpr double Margin = 2.0;

inline int32_t ToQ15(double pixels, double low, double high)
{
    const double limited = std::min(std::max(pixels, low), high) * One;
    return static_cast<int32_t>(limited + (limited > 0 ? 0.5 : -0.5));
}

} // namespace

void CheckProjectiveMatrix(const std::array<double, 9>& matrix)
{
    for (const double m : matrix) {
        if (!std::isfinite(m)) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX);
        }
    }
    std::array<double, 9> inverse{};
    InvertMatrix3x3(inverse.data(), matrix.data());
    for (const double b : inverse) {
        if (!std::isfinite(b)) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX);
        }
    }
}

CProjectiveSampling::CProjectiveSampling(const std::array<double, 9>& matrix, int32_t sourceWidth, int32_t sourceHeight,
                                         int32_t outputWidth, int32_t outputHeight, bool clampToSource)
    : m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight), m_outputWidth(outputWidth),
      m_outputHeight(outputHeight), m_lowX(clampToSource ? 0.0 : -Margin),
      m_highX(clampToSource ? sourceWidth - 1.0 : sourceWidth + Margin), m_lowY(m_lowX),
      m_highY(clampToSource ? sourceHeight - 1.0 : sourceHeight + Margin)
{
    Vtrl::CheckInternal(sourceWidth >= 1 && sourceHeight >= 1 && outputWidth >= 1 && outputHeight >= 1);
    Vtrl::CheckInternal(sourceWidth <= Image::MaxImageSide && sourceHeight <= Image::MaxImageSide &&
                        outputWidth <= Image::MaxImageSide && outputHeight <= Image::MaxImageSide);
    CheckProjectiveMatrix(matrix);
    InvertMatrix3x3(m_backward.data(), matrix.data());
    const double* b = m_backward.data();
    const double cx = (outputWidth - 1) * 0.5;
    const double cy = (outputHeight - 1) * 0.5;
    double sign = b[6] * cx + b[7] * cy + b[8];
    if (sign == 0.0) {
        const double sx = (sourceWidth - 1) * 0.5;
        const double sy = (sourceHeight - 1) * 0.5;
        sign = matrix[6] * sx + matrix[7] * sy + matrix[8];
    }
    if (sign < 0.0) {
        for (double& v : m_backward) {
            v = -v;
        }
    }
}

void CProjectiveSampling::PixelPosition(int32_t x, int32_t y, int32_t& xs, int32_t& ys) const
{
    const double* b = m_backward.data();
    const double X = b[0] * x + (b[1] * y + b[2]);
    const double Y = b[3] * x + (b[4] * y + b[5]);
    const double W = b[6] * x + (b[7] * y + b[8]);
    if (!(W > 0.0)) {
        xs = ys = static_cast<int32_t>(-Margin * One);
        return;
    }
    const double inverse = 1.0 / W;
    xs = ToQ15(X * inverse, m_lowX, m_highX);
    ys = ToQ15(Y * inverse, m_lowY, m_highY);
}

void CProjectiveSampling::RowPositions(int32_t y, int32_t* xs, int32_t* ys) const
{
    const double* b = m_backward.data();
    // The row's base, then one step per pixel: X = X0 + b0 x', evaluated from the base each time so
    // that long rows do not drift.
    const double x0 = b[1] * y + b[2];
    const double y0 = b[4] * y + b[5];
    const double w0 = b[7] * y + b[8];
    const double lowX = m_lowX;
    const double highX = m_highX;
    const double lowY = m_lowY;
    const double highY = m_highY;
    constexpr int32_t Outside = static_cast<int32_t>(-Margin * One);
    for (int32_t x = 0; x < m_outputWidth; ++x) {
        const double xd = x;
        const double W = b[6] * xd + w0;
        const double X = b[0] * xd + x0;
        const double Y = b[3] * xd + y0;
        if (W > 0.0) {
            const double inverse = 1.0 / W;
            xs[x] = ToQ15(X * inverse, lowX, highX);
            ys[x] = ToQ15(Y * inverse, lowY, highY);
        } else {
            xs[x] = Outside;
            ys[x] = Outside;
        }
    }
}

bool CProjectiveSampling::SourceRows(int32_t first, int32_t end, int32_t& lo, int32_t& hi) const
{
    Vtrl::CheckInternal(first >= 0 && first < end && end <= m_outputHeight);
    const double* b = m_backward.data();
    const double cornersX[2] = {0.0, double(m_outputWidth - 1)};
    const double cornersY[2] = {double(first), double(end - 1)};
    int positive = 0;
    double minY = 0;
    double maxY = 0;
    for (const double y : cornersY) {
        for (const double x : cornersX) {
            const double W = b[6] * x + (b[7] * y + b[8]);
            if (!(W > 0.0)) {
                continue;
            }
            const double v = std::min(std::max((b[3] * x + (b[4] * y + b[5])) / W, m_lowY), m_highY);
            minY = positive == 0 ? v : std::min(minY, v);
            maxY = positive == 0 ? v : std::max(maxY, v);
            ++positive;
        }
    }
    if (positive == 0) {
        // W is affine: not positive at the corners, not positive anywhere in the band.
        return false;
    }
    if (positive < 4) {
        lo = 0;
        hi = m_sourceHeight - 1;
        return true;
    }
    // floor(v) and floor(v) + 1 of every sample, with a row of margin for the rounding.
    const int32_t top = static_cast<int32_t>(std::floor(minY)) - 1;
    const int32_t bottom = static_cast<int32_t>(std::floor(maxY)) + 2;
    if (bottom < 0 || top > m_sourceHeight - 1) {
        return false;
    }
    lo = std::max(top, 0);
    hi = std::min(bottom, m_sourceHeight - 1);
    return true;
}

void ProjectGrayRow(const Image::CGrayColor* const* rows, int32_t sourceWidth, int32_t sourceHeight,
                    Image::CGrayColor fill, const int32_t* xs, const int32_t* ys, int32_t count, Image::CGrayColor* out)
{
    Image::CRotationLineSource<Image::CGrayColor> source;
    source.Rows = rows;
    source.Width = sourceWidth;
    source.Height = sourceHeight;
    source.Background = fill;
    Image::SampleLine(source, xs, ys, count, out);
}

void ProjectRGBRow(const Image::CRGBColor* const* rows, int32_t sourceWidth, int32_t sourceHeight,
                   Image::CRGBColor fill, const int32_t* xs, const int32_t* ys, int32_t count, Image::CRGBColor* out)
{
    Image::CRotationLineSource<Image::CRGBColor> source;
    source.Rows = rows;
    source.Width = sourceWidth;
    source.Height = sourceHeight;
    source.Background = fill;
    Image::SampleLine(source, xs, ys, count, out);
}

void ProjectNearestRow(const uint8_t* const* rows, int32_t sourceWidth, int32_t sourceHeight, uint8_t fill,
                       const int32_t* xs, const int32_t* ys, int32_t count, uint8_t* out)
{
    const auto width = static_cast<uint32_t>(sourceWidth);
    const auto height = static_cast<uint32_t>(sourceHeight);
    for (int32_t n = 0; n < count; ++n) {
        const int32_t i = (xs[n] + 16384) >> 15;
        const int32_t j = (ys[n] + 16384) >> 15;
        out[n] = static_cast<uint32_t>(i) < width && static_cast<uint32_t>(j) < height ? rows[j][i] : fill;
    }
}

} // namespace Transformers
