// Image::CSeparatorsConnectedArea: the line-fit sums of a connected area and its skew.
#include "lines/separatorseraser.h"

#include <cmath>

namespace Image {

namespace {

// The degrees of a radian, as the skew finders convert.
constexpr double DegreesPerRadian = 57.29577951308232;
constexpr double MaxSkewDegrees = 10;
constexpr double MinFill = 0.4;

// Σ x² for x in [0, n).
int64_t SquaresBelow(int64_t n)
{
    return n <= 0 ? 0 : (n - 1) * n * (2 * n - 1) / 6;
}

} // namespace

int64_t SumOfSquares(int32_t start, int32_t end)
{
    return SquaresBelow(end) - SquaresBelow(start);
}

void CSeparatorsConnectedArea::operator delete(CSeparatorsConnectedArea* area, std::destroying_delete_t)
{
    Vtrl::CBlockManager* const pool = area->m_pool;
    area->~CSeparatorsConnectedArea();
    if (pool != nullptr) {
        pool->Free(area);
    } else {
        ::operator delete(area);
    }
}

void CSeparatorsConnectedArea::AddRun(int32_t y, int32_t start, int32_t end)
{
    CConnectedAreaBase::AddRun(y, start, end);
    const int64_t length = end - start;
    // (end - start) and (start + end - 1) differ by 2 start - 1, so one of them is even.
    const int64_t xSum = length * (int64_t{start} + end - 1) / 2;
    SumX += xSum;
    SumY += length * y;
    SumXX += SumOfSquares(start, end);
    SumXY += xSum * y;
    SumYY += length * y * y;
}

void CSeparatorsConnectedArea::Absorb(const CSeparatorsConnectedArea& other)
{
    CConnectedAreaBase::Absorb(other);
    SumX += other.SumX;
    SumY += other.SumY;
    SumXX += other.SumXX;
    SumXY += other.SumXY;
    SumYY += other.SumYY;
}

bool CSeparatorsConnectedArea::CalculateSkew(double& angleDegrees, double& spread) const
{
    if (PixelCount <= 0) {
        return false;
    }
    const double n = PixelCount;
    const double mx = static_cast<double>(SumX) / n;
    const double vx = static_cast<double>(SumXX) / n - mx * mx;
    if (!(vx > 0)) {
        return false;
    }
    const double my = static_cast<double>(SumY) / n;
    const double cxy = static_cast<double>(SumXY) / n - my * mx;
    const double slope = std::round(cxy / vx * 10000) / 10000;
    const double angleRadians = std::atan(slope);
    angleDegrees = angleRadians * DegreesPerRadian;
    if (std::fabs(angleDegrees) > MaxSkewDegrees) {
        return false;
    }
    // The variance of y about the line, turned across the line; a filled band of thickness t has
    // the variance t² / 12.
    const double residual = static_cast<double>(SumYY) / n - my * my - cxy * cxy / vx;
    const double cosine = std::cos(angleRadians);
    spread = std::sqrt(std::fmax(residual, 0.0) * 12 * cosine * cosine + 1);
    const double width = static_cast<double>(Rect.right) - Rect.left;
    const double height = static_cast<double>(Rect.bottom) - Rect.top;
    return n / (std::sqrt(width * width + height * height) * spread) >= MinFill;
}

} // namespace Image
