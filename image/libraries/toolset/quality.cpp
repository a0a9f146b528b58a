// Exact 128-bit fractions and the skew search's qualities.
#include "toolset/quality.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Vtrl/errors.h"

namespace Image {

namespace {

using Toolset::Wide;
// Does exact arithmetic on reduced 128-bit fractions and builds the 0..1 qualities on top of it.
// Each arithmetic operator returns through the two-argument CExactFraction constructor, which
// bounds the terms, moves the sign to the numerator and divides by the gcd. That single reduced
// form is what lets the defaulted equality compare term by term. A measure enters through
// SoftQuality or MakeQuality, is combined by MultiplyQualities and leaves through QualityToDouble.
__extension__ typedef unsigned __int128 UWide;

// Terms are kept below 2^126, so a sum of two products of such terms by small factors is never
// formed out of range; every operation checks its result against this bound.
constexpr int MaxTermBits = 126;

UWide Magnitude(Wide v)
{
    // Negating in unsigned arithmetic keeps the most negative value defined: -2^127 gives 2^127.
    return v < 0 ? UWide(0) - UWide(v) : UWide(v);
}

int BitWidth(UWide v)
{
    const uint64_t high = static_cast<uint64_t>(v >> 64);
    // Zero has width 0; 2^64 has high = 1 and so width 65.
    return high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<uint64_t>(v));
}

int CountTrailingZeros(UWide v)
{
    const uint64_t low = static_cast<uint64_t>(v);
    // Zero would give 128, an undefined shift for this type, so Gcd returns on zero arguments
    // before it shifts by this count.
    return low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(static_cast<uint64_t>(v >> 64));
}

// Binary gcd; gcd(0, b) = b.
UWide Gcd(UWide a, UWide b)
{
    if (a == 0) {
        return b;
    }
    if (b == 0) {
        return a;
    }
    // The power of two common to both is set aside here and put back at the end. For 12 and 18 the
    // shift is 1, a becomes 3, b goes 9, 6, 3, 0, and 3 << 1 = 6.
    const int shift = CountTrailingZeros(a | b);
    a >>= CountTrailingZeros(a);
    do {
        b >>= CountTrailingZeros(b);
        if (a > b) {
            std::swap(a, b);
        }
        // Both are odd here, so the difference is even and the next pass strips at least one bit;
        // zero leaves the loop before it is shifted.
        b -= a;
    } while (b != 0);
    return a << shift;
}

// The product of two terms that the caller has checked to fit.
Wide CheckedProduct(Wide a, Wide b)
{
    // Widths m and n bound the product below 2^(m + n). The test is cautious: 2^63 x 2^62 has
    // widths 64 + 63 and is refused although 2^125 would fit.
    Vtrl::CheckInternal(BitWidth(Magnitude(a)) + BitWidth(Magnitude(b)) <= MaxTermBits);
    return a * b;
}

// a x b in 256 bits, compared with c x d.
std::strong_ordering CompareProducts(UWide a, UWide b, UWide c, UWide d)
{
    struct CU256 {
        UWide high, low;
    };
    const auto multiply = [](UWide x, UWide y) {
        const UWide mask = ~uint64_t{0};
        const UWide x0 = x & mask, x1 = x >> 64, y0 = y & mask, y1 = y >> 64;
        const UWide p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
        // Three values below 2^64, so the sum cannot wrap; its low half becomes bits 64 to 127 and
        // the rest carries into the high word.
        const UWide middle = (p00 >> 64) + (p01 & mask) + (p10 & mask);
        return CU256{p11 + (p01 >> 64) + (p10 >> 64) + (middle >> 64), (middle << 64) | (p00 & mask)};
    };
    const CU256 left = multiply(a, b), right = multiply(c, d);
    if (left.high != right.high) {
        return left.high < right.high ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return left.low <=> right.low;
}

} // namespace

CExactFraction::CExactFraction(Wide numerator, Wide denominator)
{
    Vtrl::CheckInternal(denominator != 0);
    Vtrl::CheckInternal(BitWidth(Magnitude(numerator)) <= MaxTermBits &&
                        BitWidth(Magnitude(denominator)) <= MaxTermBits);
    // The size check comes first, so neither negation can overflow.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    // The denominator is not zero, so neither is g. A zero numerator gives g = denominator, which
    // stores 0 / 5 as 0 / 1.
    const Wide g = static_cast<Wide>(Gcd(Magnitude(numerator), UWide(denominator)));
    m_numerator = numerator / g;
    m_denominator = denominator / g;
}

double CExactFraction::ToDouble() const
{
    // Both terms convert with one rounding each.
    return static_cast<double>(m_numerator) / static_cast<double>(m_denominator);
}

CExactFraction operator+(const CExactFraction& a, const CExactFraction& b)
{
    // Dividing by the common part keeps the terms small: 1/6 + 1/4 has g = 2, da = 3, db = 2, and
    // gives (2 + 3) / 12.
    const Wide g = static_cast<Wide>(Gcd(UWide(a.m_denominator), UWide(b.m_denominator)));
    const Wide da = a.m_denominator / g, db = b.m_denominator / g;
    const Wide left = CheckedProduct(a.m_numerator, db), right = CheckedProduct(b.m_numerator, da);
    // Each addend stays below 2^125, so the sum stays below 2^126.
    Vtrl::CheckInternal(BitWidth(std::max(Magnitude(left), Magnitude(right))) < MaxTermBits);
    return CExactFraction(left + right, CheckedProduct(a.m_denominator, db));
}

CExactFraction operator-(const CExactFraction& a, const CExactFraction& b)
{
    return a + CExactFraction(-b.m_numerator, b.m_denominator);
}

CExactFraction operator*(const CExactFraction& a, const CExactFraction& b)
{
    // Cross-reduced first, so that the terms stay as small as the value allows.
    const Wide g1 = static_cast<Wide>(Gcd(Magnitude(a.m_numerator), UWide(b.m_denominator)));
    // For 2/3 x 3/4, g1 = 2 and g2 = 3, which leaves (1 x 1) / (1 x 2).
    const Wide g2 = static_cast<Wide>(Gcd(Magnitude(b.m_numerator), UWide(a.m_denominator)));
    return CExactFraction(CheckedProduct(a.m_numerator / g1, b.m_numerator / g2),
                          CheckedProduct(a.m_denominator / g2, b.m_denominator / g1));
}

std::strong_ordering operator<=>(const CExactFraction& a, const CExactFraction& b)
{
    // Denominators are positive, so the numerators alone carry the signs.
    const bool negativeA = a.m_numerator < 0, negativeB = b.m_numerator < 0;
    if (negativeA != negativeB) {
        return negativeA ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    const std::strong_ordering magnitudes = CompareProducts(Magnitude(a.m_numerator), UWide(b.m_denominator),
                                                            Magnitude(b.m_numerator), UWide(a.m_denominator));
    // Between two negatives the larger magnitude is the smaller value, so the order is reversed:
    // -1/2 compares 3 with 2 against -1/3 and comes out less.
    return negativeA ? 0 <=> magnitudes : magnitudes;
}

namespace {

bool IsQuality(const CQuality& q)
{
    return q.Numerator() >= 0 && q.Numerator() <= q.Denominator();
}

} // namespace

CQuality MakeQuality(double value)
{
    const CQuality quality(Vtrl::rational(value, 1e-6));
    Vtrl::CheckInternal(IsQuality(quality));
    return quality;
}

CQuality MultiplyQualities(const CQuality& a, const CQuality& b)
{
    Vtrl::CheckInternal(IsQuality(a) && IsQuality(b));
    const CQuality product = a * b;
    Vtrl::CheckInternal(IsQuality(product));
    return product;
}

double QualityToDouble(const CQuality& quality)
{
    Vtrl::CheckInternal(IsQuality(quality));
    return quality.ToDouble();
}

CQuality SoftQuality(double y)
{
    // Written as a negation so that a NaN takes this branch too.
    if (!(y > 0)) {
        return CQuality();
    }
    // Past 10^4 z / (z + 1) is 1 in doubles, and z would overflow further on.
    const double z = std::pow(std::min(y, 1e4), 4);
    // The quotient cannot pass 1, which keeps MakeQuality's range check satisfied; y = 2 gives z =
    // 16 and about 0.985.
    return MakeQuality(std::pow(z / (z + 1), 0.25));
}

} // namespace Image
