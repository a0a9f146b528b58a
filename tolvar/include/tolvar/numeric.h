// Integer division rounded up or down and rounding of exact fractions, shared by the
// whole library so that every caller rounds the same way.
#pragma once

#include <cstdint>

#include "Vtrl/errors.h"
#include "Vtrl/rational.h"

namespace Tolvar {

// a / b rounded towards positive infinity; b must be positive (internal error
// otherwise). Exact for every int32 a: the sum a + b - 1 is never formed, so
// values near INT32_MAX do not overflow.
inline int32_t CeilDiv(int32_t a, int32_t b)
{
    Vtrl::CheckInternal(b > 0);
    return a > 0 ? (a - 1) / b + 1 : a / b;
}

// a / b rounded towards negative infinity, for any signs; b must not be 0.
inline int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// a / b rounded to the nearest integer with halves away from zero, as (a + b / 2) / b for a
// positive a and (a - b / 2) / b otherwise (b / 2 truncated); b must be positive.
inline int64_t DivRoundHalfAway(int64_t a, int64_t b)
{
    return a > 0 ? (a + b / 2) / b : (a - b / 2) / b;
}

// numerator / denominator rounded to the nearest integer with halves upwards,
// floor((numerator + denominator / 2) / denominator) with the half truncated,
// computed in 64 bits. The denominator must be positive (internal error otherwise).
inline int32_t RoundRational(int32_t numerator, int32_t denominator)
{
    Vtrl::CheckInternal(denominator > 0);
    int64_t d = denominator;
    int64_t s = int64_t{numerator} + d / 2;
    int64_t result = s >= 0 ? s / d : -((d - s - 1) / d);
    return static_cast<int32_t>(result);
}

// The framework's fraction rounded the same way; its denominator is always positive.
inline int32_t RoundRational(const Vtrl::rational& value)
{
    return RoundRational(value.Numerator(), value.Denominator());
}

} // namespace Tolvar
