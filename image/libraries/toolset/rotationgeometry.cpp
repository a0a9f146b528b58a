// Geometry of image rotation by any angle; see rotationgeometry.h for the coordinate conventions.
#include "toolset/rotationgeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"

namespace Image {

namespace {

// Turns a rotation angle and a source size into the integers a sampling loop needs. RotationQ15 is
// where floating point ends: the result size, offsets and pixel ranges all follow from its rounded
// cosine and sine in 64-bit integer arithmetic. CRotationSampling fixes size and offsets once in
// its constructor, and Line then solves, per result row, which pixels reach the source by
// narrowing one range through ClipLinearRange.
constexpr int64_t One = 32768;

int64_t Abs64(int64_t v)
{
    return v < 0 ? -v : v;
}

} // namespace

int64_t RoundHalfAwayFromZero(double z)
{
    // The cast truncates towards zero, so the half is added on the side away from it: -2.5 becomes
    // -3.0 and gives -3, while 0 becomes -0.5 and gives 0.
    return z > 0 ? static_cast<int64_t>(z + 0.5) : static_cast<int64_t>(z - 0.5);
}

CRotationQ15 RotationQ15(const Vtrl::rational& angleDegrees)
{
    const double radians =
        static_cast<double>(angleDegrees.Numerator()) / angleDegrees.Denominator() * 0.017453292519943295;
    // The numerator is converted first, so that the division keeps the fraction of an angle such
    // as 41/2.
    CRotationQ15 rotation;
    rotation.Cos = static_cast<int32_t>(RoundHalfAwayFromZero(std::cos(radians) * 32768.0));
    rotation.Sin = static_cast<int32_t>(RoundHalfAwayFromZero(std::sin(radians) * 32768.0));
    return rotation;
}

CRotatedSize64 CalculateRotatedSize64(int64_t width, int64_t height, CRotationQ15 rotation)
{
    const int64_t a = Abs64(rotation.Cos * (width - 1)) + Abs64(rotation.Sin * (height - 1));
    const int64_t b = Abs64(rotation.Cos * (height - 1)) + Abs64(rotation.Sin * (width - 1));
    // Sides are measured between pixel centres, hence the final + 1. For 300 x 200 at 45 degrees,
    // C = S = 23170 and a = 23170 * 498 = 11538660, which rounds to 352 and gives 353.
    return {((a + 16384) >> 15) + 1, ((b + 16384) >> 15) + 1};
}

Vtrl::CSize CalculateRotatedSize(Vtrl::CSize size, const Vtrl::rational& angleDegrees)
{
    const CRotatedSize64 rotated = CalculateRotatedSize64(size.cx, size.cy, RotationQ15(angleDegrees));
    constexpr int64_t Max = std::numeric_limits<int32_t>::max();
    if (rotated.Width > Max || rotated.Height > Max) {
        Vtrl::GenerateCheck(ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Vtrl::Format(u"%d x %d", MaxImageSide, MaxImageSide));
    }
    return {static_cast<int32_t>(rotated.Width), static_cast<int32_t>(rotated.Height)};
}

bool IsSmallRotationAngle(const Vtrl::rational& angleDegrees)
{
    // |n| / d less 360 floor(floor(|n| / d) / 360), compared with 20 in exact integers.
    const int64_t n = Abs64(angleDegrees.Numerator());
    const int64_t d = angleDegrees.Denominator();
    const int64_t turns = n / d / 360;
    // Multiplying by d avoids a division: 1451/2 has 2 turns, and 1451 - 1440 = 11 <= 40 is small,
    // while 41/2 fails with 41 > 40.
    return n - 360 * turns * d <= 20 * d;
}

int64_t FloorDivide(int64_t n, int64_t d)
{
    Vtrl::CheckInternal(d != 0);
    int64_t q = n / d;
    // Division truncates towards zero, which is too high only for an inexact negative quotient: -7
    // / 2 gives -3, corrected to -4.
    if (n % d != 0 && ((n < 0) != (d < 0))) {
        --q;
    }
    return q;
}

int64_t CeilDivide(int64_t n, int64_t d)
{
    Vtrl::CheckInternal(d != 0);
    int64_t q = n / d;
    if (n % d != 0 && ((n < 0) == (d < 0))) {
        ++q;
    }
    return q;
}

void ClipLinearRange(int64_t a, int64_t k, int64_t lo, int64_t hi, int64_t& first, int64_t& end)
{
    // Without a slope every x has the value a, and the divisions below would fail their zero
    // check.
    if (k == 0) {
        if (a < lo || a > hi) {
            end = first;
        }
        return;
    }
    if (k > 0) {
        // With a = -10, k = 4, lo = 0, hi = 9 this gives first = 3 and end = 5, for the values 2
        // and 6. The range may come out with first above end, so callers test first >= end.
        first = std::max(first, CeilDivide(lo - a, k));
        end = std::min(end, FloorDivide(hi - a, k) + 1);
    } else {
        // Dividing by a negative k reverses the inequalities, so hi now bounds the range from
        // below.
        first = std::max(first, CeilDivide(hi - a, k));
        end = std::min(end, FloorDivide(lo - a, k) + 1);
    }
}

CRotationSampling::CRotationSampling(int32_t width, int32_t height, CRotationQ15 rotation)
    : m_width(width), m_height(height), m_rotation(rotation)
{
    Vtrl::CheckInternal(width >= 1 && width <= MaxImageSide && height >= 1 && height <= MaxImageSide);
    Vtrl::CheckInternal(std::abs(rotation.Cos) <= One && std::abs(rotation.Sin) <= One);
    const CRotatedSize64 size = CalculateRotatedSize64(width, height, rotation);
    Vtrl::CheckInternal(size.Width <= MaxImageSide && size.Height <= MaxImageSide);
    m_resultWidth = static_cast<int32_t>(size.Width);
    m_resultHeight = static_cast<int32_t>(size.Height);
    const int64_t c = rotation.Cos;
    const int64_t s = rotation.Sin;
    // Solved from the centre pixel's position, (w - 1) / 2 source pixels; an unrotated image gets
    // offset 0.
    m_offsetX = (width * One - s * (m_resultHeight - 1) - c * (m_resultWidth - 1) - One) / 2;
    m_offsetY = (height * One + s * (m_resultWidth - 1) - c * (m_resultHeight - 1) - One) / 2;
    // The positions are affine in (x', y'), so the corners bound every pixel of the result; the
    // line kernels step them in 32 bits, one step past the last pixel included.
    constexpr int64_t Bound = std::numeric_limits<int32_t>::max() - 2 * One;
    for (const int64_t x : {int64_t{0}, int64_t{m_resultWidth - 1}}) {
        for (const int64_t y : {int64_t{0}, int64_t{m_resultHeight - 1}}) {
            Vtrl::CheckInternal(Abs64(SampleX(x, y)) <= Bound && Abs64(SampleY(x, y)) <= Bound);
        }
    }
}

CRotatedLine CRotationSampling::Line(int32_t y) const
{
    Vtrl::CheckInternal(y >= 0 && y < m_resultHeight);
    const int64_t a = SampleX(0, y);
    const int64_t b = SampleY(0, y);
    const int64_t stepX = m_rotation.Cos;
    const int64_t stepY = -int64_t{m_rotation.Sin};
    CRotatedLine line;
    line.StepX = static_cast<int32_t>(stepX);
    line.StepY = static_cast<int32_t>(stepY);
    // At least one neighbour inside: -1 <= i <= w - 1 and -1 <= j <= h - 1.
    int64_t first = 0;
    int64_t end = m_resultWidth;
    ClipLinearRange(a, stepX, -One, One * m_width - 1, first, end);
    ClipLinearRange(b, stepY, -One, One * m_height - 1, first, end);
    if (first >= end) {
        return line;
    }
    // Stored before the next clipping narrows the same two variables, which also keeps the
    // interior inside the span.
    line.SpanBegin = static_cast<int32_t>(first);
    line.SpanEnd = static_cast<int32_t>(end);
    line.Xs = static_cast<int32_t>(a + stepX * first);
    line.Ys = static_cast<int32_t>(b + stepY * first);
    // All four inside: 0 <= i <= w - 2 and 0 <= j <= h - 2.
    ClipLinearRange(a, stepX, 0, One * (m_width - 1) - 1, first, end);
    // A source one pixel wide or high has an upper bound of -1 here, below the lower one, so it
    // never has an interior.
    ClipLinearRange(b, stepY, 0, One * (m_height - 1) - 1, first, end);
    if (first >= end) {
        // Placed at the span's end, an empty interior leaves the whole span in front of it and
        // nothing behind.
        line.InteriorBegin = line.InteriorEnd = line.SpanEnd;
    } else {
        line.InteriorBegin = static_cast<int32_t>(first);
        line.InteriorEnd = static_cast<int32_t>(end);
    }
    return line;
}

} // namespace Image
