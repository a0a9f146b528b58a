// Exact fractions: normalisation, arithmetic and the best approximation of a double.
//
// The approximation walks the continued fraction of the double, which is exactly a
// dyadic fraction N / 2^K, through its convergents and semiconvergents (the path of
// the Stern-Brocot tree towards the value): the first fraction on that path within
// the precision is the one with the smallest denominator. For a fraction p/q on the
// path the error q*N - p*2^K is one of the remainders of Euclid's algorithm on
// (N, 2^K), so every test is exact integer arithmetic; nothing depends on rounding.
#include "Vtrl/rational.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "Vtrl/errors.h"

namespace Vtrl {

namespace {

constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t Int32Min = std::numeric_limits<int32_t>::min();

__extension__ typedef unsigned __int128 U128;

int BitLength(U128 value)
{
    int bits = 0;
    while (value != 0) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

// The precision as mantissa * 2^exponent, or "any distance" when it is infinite.
struct Precision {
    bool unlimited = false;
    uint64_t mantissa = 0;
    int exponent = 0;
};

// Whether an error term |q*N - p*2^K| means |p/q - x| <= precision, i.e.
// error <= mantissa * q * 2^(exponent + K).
bool WithinPrecision(U128 error, uint64_t q, const Precision& precision, int k)
{
    if (precision.unlimited) {
        return true;
    }
    const U128 scaled = U128(precision.mantissa) * q; // below 2^84
    if (scaled == 0) {
        return error == 0;
    }
    const int shift = precision.exponent + k;
    if (shift >= 0) {
        // Every error is below 2^118; a bound beyond 2^120 admits all of them.
        if (BitLength(scaled) + shift > 120) {
            return true;
        }
        return error <= (scaled << shift);
    }
    const int down = -shift;
    // error * 2^down <= scaled  <=>  error <= floor(scaled / 2^down) for an integer error.
    return error <= (down >= 128 ? U128(0) : scaled >> down);
}

rational Signed(int64_t p, int64_t q, bool negative)
{
    return rational::safeMake(negative ? -p : p, q);
}

} // namespace

rational::rational(int32_t numerator, int32_t denominator)
{
    *this = safeMake(numerator, denominator);
}

rational rational::safeMake(int64_t numerator, int64_t denominator)
{
    CheckInternal(denominator != 0);
    // Magnitudes as unsigned so that INT64_MIN reduces without overflow.
    const uint64_t n = numerator < 0 ? 0 - static_cast<uint64_t>(numerator) : static_cast<uint64_t>(numerator);
    const uint64_t d = denominator < 0 ? 0 - static_cast<uint64_t>(denominator) : static_cast<uint64_t>(denominator);
    const uint64_t g = std::gcd(n, d);
    const uint64_t rn = n / g;
    const uint64_t rd = d / g;
    const bool negative = (numerator < 0) != (denominator < 0);
    CheckInternal(rd <= uint64_t(Int32Max));
    CheckInternal(negative ? rn <= uint64_t(-Int32Min) : rn <= uint64_t(Int32Max));
    rational result;
    result.m_numerator = static_cast<int32_t>(negative ? -static_cast<int64_t>(rn) : static_cast<int64_t>(rn));
    result.m_denominator = static_cast<int32_t>(rd);
    return result;
}

rational::rational(double value, double precision)
{
    CheckInternal(std::isfinite(value));
    CheckInternal(!std::isnan(precision) && precision >= 0);
    const bool negative = value < 0;
    const double x = std::fabs(value);
    CheckInternal(x < 2147483648.0);

    if (x < 0x1p-64) {
        // No fraction other than 0 with a denominator below 2^31 comes within 2^-32
        // of so small a value, and 0 is nearer to it than any of them.
        CheckInternal(x <= precision);
        return;
    }

    Precision eps;
    if (std::isinf(precision)) {
        eps.unlimited = true;
    } else if (precision > 0) {
        int e = 0;
        const double m = std::frexp(precision, &e);
        eps.mantissa = static_cast<uint64_t>(std::ldexp(m, 53));
        eps.exponent = e - 53;
    }

    // x = n / 2^k exactly, with 2^-64 <= x < 2^31, so k <= 116.
    int e = 0;
    const double m = std::frexp(x, &e);
    uint64_t n = static_cast<uint64_t>(std::ldexp(m, 53));
    int k = 53 - e;
    while (k > 0 && (n & 1) == 0) {
        n >>= 1;
        --k;
    }
    const U128 d = U128(1) << k;

    // Integers first: the nearer of floor(x) and floor(x) + 1 that fits.
    const U128 a0 = U128(n) / d; // below 2^31
    const U128 r0 = U128(n) - a0 * d;
    if (r0 != 0 && d - r0 < r0 && a0 + 1 <= U128(Int32Max) && WithinPrecision(d - r0, 1, eps, k)) {
        *this = Signed(static_cast<int64_t>(a0) + 1, 1, negative);
        return;
    }
    if (WithinPrecision(r0, 1, eps, k)) {
        *this = Signed(static_cast<int64_t>(a0), 1, negative);
        return;
    }

    // Convergents p[i]/q[i] with error terms |q*n - p*2^k| = rem[i], Euclid's remainders.
    int64_t pPrev = 1, qPrev = 0;                      // convergent -1
    int64_t pCur = static_cast<int64_t>(a0), qCur = 1; // convergent 0
    U128 remPrev = d, remCur = r0;
    while (remCur != 0) {
        const U128 a = remPrev / remCur;
        // Semiconvergents (pPrev + j pCur) / (qPrev + j qCur), j = 1..a, approach x from
        // one side with shrinking error remPrev - j remCur; j = a is the next convergent.
        // Only those whose terms fit 32 bits are candidates.
        U128 jMax = a;
        jMax = std::min<U128>(jMax, U128(Int32Max - qPrev) / U128(qCur));
        if (pCur > 0) {
            jMax = std::min<U128>(jMax, U128(Int32Max - pPrev) / U128(pCur));
        }
        auto fits = [&](U128 j) {
            const uint64_t q = static_cast<uint64_t>(U128(qPrev) + j * U128(qCur));
            return WithinPrecision(remPrev - j * remCur, q, eps, k);
        };
        if (jMax == 0 || !fits(jMax)) {
            // Nothing at this level is within the precision. When the 32-bit limit cut
            // the level short, every later candidate has larger terms still: none fits.
            CheckInternal(jMax == a);
        } else {
            U128 low = 1, high = jMax; // the smallest j in [low, high] that fits
            while (low < high) {
                const U128 mid = low + (high - low) / 2;
                if (fits(mid)) {
                    high = mid;
                } else {
                    low = mid + 1;
                }
            }
            const int64_t j = static_cast<int64_t>(low);
            *this = Signed(pPrev + j * pCur, qPrev + j * qCur, negative);
            return;
        }
        const int64_t step = static_cast<int64_t>(a);
        const int64_t pNext = pPrev + step * pCur;
        const int64_t qNext = qPrev + step * qCur;
        pPrev = pCur;
        qPrev = qCur;
        pCur = pNext;
        qCur = qNext;
        const U128 remNext = remPrev - a * remCur;
        remPrev = remCur;
        remCur = remNext;
    }
    // The last convergent is x itself, error 0, and was accepted above when it fits.
    InternalError();
}

int32_t rational::Floor() const
{
    const int64_t n = m_numerator;
    const int64_t d = m_denominator;
    return static_cast<int32_t>(n >= 0 ? n / d : -((d - n - 1) / d));
}

int32_t rational::Ceil() const
{
    const int64_t n = m_numerator;
    const int64_t d = m_denominator;
    return static_cast<int32_t>(n >= 0 ? (n + d - 1) / d : -((-n) / d));
}

rational rational::operator-() const
{
    return safeMake(-int64_t(m_numerator), m_denominator);
}

// The products of two int32 are below 2^62 in magnitude, so the sums of two stay in int64.
rational operator+(const rational& a, const rational& b)
{
    return rational::safeMake(int64_t(a.m_numerator) * b.m_denominator + int64_t(b.m_numerator) * a.m_denominator,
                              int64_t(a.m_denominator) * b.m_denominator);
}

rational operator-(const rational& a, const rational& b)
{
    return rational::safeMake(int64_t(a.m_numerator) * b.m_denominator - int64_t(b.m_numerator) * a.m_denominator,
                              int64_t(a.m_denominator) * b.m_denominator);
}

rational operator*(const rational& a, const rational& b)
{
    return rational::safeMake(int64_t(a.m_numerator) * b.m_numerator, int64_t(a.m_denominator) * b.m_denominator);
}

rational operator/(const rational& a, const rational& b)
{
    CheckInternal(b.m_numerator != 0);
    return rational::safeMake(int64_t(a.m_numerator) * b.m_denominator, int64_t(a.m_denominator) * b.m_numerator);
}

} // namespace Vtrl
