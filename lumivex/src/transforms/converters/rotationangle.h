// Rotation angles: the exact reduction into [0, 360), the quarter turns, and the Q15 cosine and
// sine that the rotate converter and its region rotators compute with.
//
// Angles are degrees, clockwise on the screen (x to the right, y downwards), as exact fractions.
// The reduction works in 64 bits: n / d reduced into [0, 360) has the numerator n - 360 q d, which
// leaves 32 bits for denominators above about six million although the result is often still a
// 32-bit rational; and the backward angle 360 - a of a reduced angle a = n / d is (360 d - n) / d,
// which may not be one at all (a = 1/10^7 gives 3599999999/10^7). So the backward angle is kept
// as a 64-bit fraction, and only a reduced angle that is no 32-bit rational is refused.
#pragma once

#include <cstdint>

#include "Vtrl/errors.h"
#include "Vtrl/rational.h"

namespace Image::RotationAngle {

// Degrees as an exact fraction of two int64, the denominator positive.
struct CDegrees {
    int64_t numerator = 0;
    int64_t denominator = 1;
};

// `angle` reduced exactly into [0, 360): -90 gives 270, 450 gives 90, 720 gives 0, -1/2 gives
// 719/2. A result that is no 32-bit rational (-1/10^7 gives 3599999999/10^7) is the internal
// error, reported at `where`.
Vtrl::rational Normalize(const Vtrl::rational& angle, Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current());

// Whether `angle` lies in [0, 360).
constexpr bool IsNormalized(const Vtrl::rational& angle)
{
    return angle.Numerator() >= 0 && int64_t{angle.Numerator()} < 360 * int64_t{angle.Denominator()};
}

// 360 - a, exactly, for a reduced angle a: the angle of the backward direction.
constexpr CDegrees Complement(const Vtrl::rational& normalized)
{
    return CDegrees{360 * int64_t{normalized.Denominator()} - normalized.Numerator(), normalized.Denominator()};
}

// The multiples of 90 degrees that rotate by exact pixel permutations.
enum class TQuarter {
    Zero,
    Ninety,
    OneEighty,
    TwoSeventy,
    // Any other angle.
    None,
};

// The quarter turn a reduced angle is, compared exactly whatever its denominator (180/2 is 90).
constexpr TQuarter QuarterOf(const Vtrl::rational& normalized)
{
    const int64_t n = normalized.Numerator();
    const int64_t d = normalized.Denominator();
    return n == 0         ? TQuarter::Zero
           : n == 90 * d  ? TQuarter::Ninety
           : n == 180 * d ? TQuarter::OneEighty
           : n == 270 * d ? TQuarter::TwoSeventy
                          : TQuarter::None;
}

// The angle in radians: (double) n / d times pi / 180 (0.017453292519943295).
double Radians(const CDegrees& angle);
inline double Radians(const Vtrl::rational& angle)
{
    return Radians(CDegrees{angle.Numerator(), angle.Denominator()});
}

// Cosine and sine in Q15 (value / 32768): round(cos(t) x 32768.0) and round(sin(t) x 32768.0),
// each rounded half away from zero, t the angle in radians.
struct CCosineSine {
    int32_t cosine = 32768;
    int32_t sine = 0;
};
CCosineSine CosineSineQ15(const CDegrees& angle);
inline CCosineSine CosineSineQ15(const Vtrl::rational& angle)
{
    return CosineSineQ15(CDegrees{angle.Numerator(), angle.Denominator()});
}

} // namespace Image::RotationAngle
