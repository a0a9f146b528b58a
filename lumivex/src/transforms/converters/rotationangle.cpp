// The exact reduction of rotation angles and their Q15 cosine and sine.
#include "transforms/converters/rotationangle.h"

#include <cmath>

namespace Image::RotationAngle {

namespace {

// floor(a / b) for b > 0.
constexpr int64_t FloorDivide(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((b - a - 1) / b);
}

int32_t RoundHalfAwayFromZero(double z)
{
    return static_cast<int32_t>(z > 0 ? std::trunc(z + 0.5) : std::trunc(z - 0.5));
}

} // namespace

Vtrl::rational Normalize(const Vtrl::rational& angle, Vtrl::CSourceLocation where)
{
    // n / d is reduced with d > 0, so (n - 360 q d) / d is reduced too: gcd(n - 360 q d, d) = gcd(n, d).
    const int64_t n = angle.Numerator();
    const int64_t d = angle.Denominator();
    const int64_t turns = FloorDivide(n, 360 * d);
    const int64_t reduced = n - 360 * turns * d;
    Vtrl::CheckInternal(reduced >= 0 && reduced < 360 * d && reduced <= INT32_MAX, where);
    return Vtrl::rational(static_cast<int32_t>(reduced), static_cast<int32_t>(d));
}

double Radians(const CDegrees& angle)
{
    return static_cast<double>(angle.numerator) / static_cast<double>(angle.denominator) * 0.017453292519943295;
}

CCosineSine CosineSineQ15(const CDegrees& angle)
{
    const double t = Radians(angle);
    return CCosineSine{RoundHalfAwayFromZero(std::cos(t) * 32768.0), RoundHalfAwayFromZero(std::sin(t) * 32768.0)};
}

} // namespace Image::RotationAngle
