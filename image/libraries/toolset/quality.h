// The qualities of the skew search: exact fractions in 0..1, and the soft squashing function that
// turns a measure into one.
//
// A quality is made from a double as the framework's rational nearest to it within 1e-6 (its
// denominator stays below about 5 x 10^5), and qualities are multiplied exactly. A product of four
// such factors needs about 80 bits, which a 32-bit rational cannot hold, so qualities live in
// CExactFraction, a reduced fraction of two 128-bit integers. Its comparisons are exact for every
// value it can hold (the cross products are formed in 256 bits), and a sum, difference or product
// whose terms would pass 126 bits is the internal error, never a wrapped value.
//
// -1 (NotMeasuredQuality) is the quality of what was not measured; it compares below every quality, and turning it
// into a double is the internal error.
#pragma once

#include <compare>
#include <cstdint>

#include "Vtrl/rational.h"
#include "toolset/widearithmetic.h"

namespace Image {

class CExactFraction {
public:
    // 0.
    constexpr CExactFraction() = default;
    // numerator / denominator, reduced; a zero denominator is the internal error.
    CExactFraction(Toolset::Wide numerator, Toolset::Wide denominator);
    // The same value.
    explicit CExactFraction(const Vtrl::rational& value) : CExactFraction(value.Numerator(), value.Denominator()) {}

    Toolset::Wide Numerator() const { return m_numerator; }
    // Always positive.
    Toolset::Wide Denominator() const { return m_denominator; }
    // The nearest double to within a few units in the last place.
    double ToDouble() const;

    friend CExactFraction operator+(const CExactFraction& a, const CExactFraction& b);
    friend CExactFraction operator-(const CExactFraction& a, const CExactFraction& b);
    friend CExactFraction operator*(const CExactFraction& a, const CExactFraction& b);

    friend bool operator==(const CExactFraction& a, const CExactFraction& b) = default;
    friend std::strong_ordering operator<=>(const CExactFraction& a, const CExactFraction& b);

private:
    Toolset::Wide m_numerator = 0;
    Toolset::Wide m_denominator = 1;
};

// A quality: 0..1, or NotMeasuredQuality().
using CQuality = CExactFraction;

// The quality of what was not measured, -1.
inline CQuality NotMeasuredQuality()
{
    return CQuality(-1, 1);
}

// The quality nearest to `value` within 1e-6 (the framework's rational of that precision). A value
// that is not a finite number, or whose fraction lies outside 0..1, is the internal error.
CQuality MakeQuality(double value);

// The exact product of two qualities; either factor outside 0..1 (not measured included) is the
// internal error.
CQuality MultiplyQualities(const CQuality& a, const CQuality& b);

// The quality as a double; outside 0..1 (not measured included) is the internal error.
double QualityToDouble(const CQuality& quality);

// (z / (z + 1))^(1/4) with z = max(0, y)^4, as a quality: 0 for y <= 0 (and for a y that is not a
// number), about y for small y, 1 from about 22.4 on (within 1e-6 of 1); SoftQuality(1) = 2^(-1/4), about 0.8409.
CQuality SoftQuality(double y);

} // namespace Image
