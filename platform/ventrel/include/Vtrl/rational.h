// Exact fractions of two 32-bit integers.
//
// A rational is always reduced and its denominator is positive, so equal values
// have equal fields. Arithmetic is done in 64 bits and reduced; a result that does
// not fit 32 bits, a zero denominator or a double that is not a finite number is
// the internal error, never a wrapped value.
//
// The archive form (operator<< and operator>> on CArchive) arrives with the archives.
#pragma once

#include <compare>
#include <cstdint>

#include "Vtrl/defs.h"

namespace Vtrl {

class VTRL_API rational {
public:
    // 0/1.
    constexpr rational() = default;
    // value/1.
    constexpr rational(int value) : m_numerator(value) {}
    // numerator/denominator, reduced; a zero denominator is the internal error.
    rational(int32_t numerator, int32_t denominator);
    // The fraction with the smallest denominator whose distance to `value` is at most
    // `precision` (of the fractions with that denominator, the nearest; an exact tie
    // between two integers goes to the one nearer zero). The comparison is exact on the
    // binary value of the doubles. A value or precision that is not a finite number (an
    // infinite precision is allowed), a negative precision, a value of magnitude 2^31
    // or more, or no fitting fraction within the precision is the internal error.
    rational(double value, double precision);

    // The reduced fraction numerator/denominator; internal error on a zero denominator.
    static rational make(int32_t numerator, int32_t denominator) { return rational(numerator, denominator); }
    // The same from 64-bit terms; internal error when the reduced fraction does not fit.
    static rational safeMake(int64_t numerator, int64_t denominator);

    constexpr int32_t Numerator() const { return m_numerator; }
    // Always positive.
    constexpr int32_t Denominator() const { return m_denominator; }
    constexpr bool IsZero() const { return m_numerator == 0; }

    // The nearest double (one correctly rounded division).
    double ToDouble() const { return static_cast<double>(m_numerator) / static_cast<double>(m_denominator); }
    explicit operator double() const { return ToDouble(); }
    // The largest integer not above the value, the smallest not below it.
    int32_t Floor() const;
    int32_t Ceil() const;

    rational operator-() const;
    rational& operator+=(const rational& other) { return *this = *this + other; }
    rational& operator-=(const rational& other) { return *this = *this - other; }
    rational& operator*=(const rational& other) { return *this = *this * other; }
    // Division by zero is the internal error.
    rational& operator/=(const rational& other) { return *this = *this / other; }

    friend VTRL_API rational operator+(const rational& a, const rational& b);
    friend VTRL_API rational operator-(const rational& a, const rational& b);
    friend VTRL_API rational operator*(const rational& a, const rational& b);
    friend VTRL_API rational operator/(const rational& a, const rational& b);

    friend constexpr bool operator==(const rational& a, const rational& b) = default;
    // Exact: 64-bit cross products of the positive denominators.
    friend constexpr std::strong_ordering operator<=>(const rational& a, const rational& b)
    {
        return int64_t(a.m_numerator) * b.m_denominator <=> int64_t(b.m_numerator) * a.m_denominator;
    }

private:
    int32_t m_numerator = 0;
    int32_t m_denominator = 1;
};

} // namespace Vtrl
