// Positions and rows of projective transformations.
#include "kernels/projectiverows.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// One sample in Q15: the position limited to [low, high] pixels, or Outside for a pixel on the far
// sheet. Branch-free, so that the row loop runs in vector registers: a far-sheet W is replaced by 1
// before the division, so no infinity or NaN arises from it, and the product of a finite X with a
// positive finite 1 / W is never NaN (it may be infinite, which the limits take). The rounding is
// to the nearest Q15 step, halves upwards: the limited value plus an offset is positive, so the
// truncating conversion floors it.
inline void Sample(double X, double Y, double W, double lowX, double highX, double lowY, double highY, int32_t& xs,
                   int32_t& ys)
{
    constexpr double Offset = 2 * Margin * One + 0.5;
    constexpr int32_t Back = static_cast<int32_t>(2 * Margin * One);
    const bool shown = W > 0.0;
    const double inverse = 1.0 / (shown ? W : 1.0);
    double u = std::min(std::max(X * inverse, lowX), highX);
    double v = std::min(std::max(Y * inverse, lowY), highY);
    u = shown ? u : -Margin;
    v = shown ? v : -Margin;
    xs = static_cast<int32_t>(u * One + Offset) - Back;
    ys = static_cast<int32_t>(v * One + Offset) - Back;
}

} // namespace

void CProjectiveSampling::PixelPosition(int32_t x, int32_t y, int32_t& xs, int32_t& ys) const
{
    const double* b = m_backward.data();
    const double xd = x;
    Sample(b[0] * xd + (b[1] * y + b[2]), b[3] * xd + (b[4] * y + b[5]), b[6] * xd + (b[7] * y + b[8]), m_lowX, m_highX,
           m_lowY, m_highY, xs, ys);
}

void CProjectiveSampling::RowPositions(int32_t y, int32_t* xs, int32_t* ys) const
{
    const double* b = m_backward.data();
    // The row's base, then one step per pixel: X = X0 + b0 x', evaluated from the base each time so
    // that long rows do not drift.
    const double x0 = b[1] * y + b[2];
    const double y0 = b[4] * y + b[5];
    const double w0 = b[7] * y + b[8];
    const double b0 = b[0];
    const double b3 = b[3];
    const double b6 = b[6];
    const double lowX = m_lowX;
    const double highX = m_highX;
    const double lowY = m_lowY;
    const double highY = m_highY;
    const int32_t width = m_outputWidth;
    int32_t x = 0;
#if defined(__SSE2__)
    // Two pixels a step, the same operations as Sample in the same order, so the bytes are those
    // of the scalar form.
    const __m128d step = _mm_set1_pd(2.0);
    const __m128d vb0 = _mm_set1_pd(b0);
    const __m128d vb3 = _mm_set1_pd(b3);
    const __m128d vb6 = _mm_set1_pd(b6);
    const __m128d vx0 = _mm_set1_pd(x0);
    const __m128d vy0 = _mm_set1_pd(y0);
    const __m128d vw0 = _mm_set1_pd(w0);
    const __m128d lx = _mm_set1_pd(lowX);
    const __m128d hx = _mm_set1_pd(highX);
    const __m128d ly = _mm_set1_pd(lowY);
    const __m128d hy = _mm_set1_pd(highY);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d outside = _mm_set1_pd(-Margin);
    const __m128d scale = _mm_set1_pd(One);
    const __m128d offset = _mm_set1_pd(2 * Margin * One + 0.5);
    const __m128i back = _mm_set1_epi32(static_cast<int32_t>(2 * Margin * One));
    __m128d xd = _mm_set_pd(1.0, 0.0);
    for (; x + 2 <= width; x += 2, xd = _mm_add_pd(xd, step)) {
        const __m128d W = _mm_add_pd(_mm_mul_pd(vb6, xd), vw0);
        const __m128d X = _mm_add_pd(_mm_mul_pd(vb0, xd), vx0);
        const __m128d Y = _mm_add_pd(_mm_mul_pd(vb3, xd), vy0);
        const __m128d shown = _mm_cmpgt_pd(W, zero);
        const __m128d inverse = _mm_div_pd(one, _mm_or_pd(_mm_and_pd(shown, W), _mm_andnot_pd(shown, one)));
        __m128d u = _mm_min_pd(_mm_max_pd(_mm_mul_pd(X, inverse), lx), hx);
        __m128d v = _mm_min_pd(_mm_max_pd(_mm_mul_pd(Y, inverse), ly), hy);
        u = _mm_or_pd(_mm_and_pd(shown, u), _mm_andnot_pd(shown, outside));
        v = _mm_or_pd(_mm_and_pd(shown, v), _mm_andnot_pd(shown, outside));
        const __m128i iu = _mm_sub_epi32(_mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(u, scale), offset)), back);
        const __m128i iv = _mm_sub_epi32(_mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(v, scale), offset)), back);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(xs + x), iu);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ys + x), iv);
    }
#endif
    for (; x < width; ++x) {
        const double xd = x;
        Sample(b0 * xd + x0, b3 * xd + y0, b6 * xd + w0, lowX, highX, lowY, highY, xs[x], ys[x]);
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
