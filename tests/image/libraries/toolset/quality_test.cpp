// Exact 128-bit fractions against long-double and exact small-number oracles, the largest
// products of the skew search, and the quality functions.
#include "toolset/quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "internalerror.h"

namespace {

using Image::CExactFraction;
using Image::CQuality;
using TestSupport::RaisesInternalError;
using Toolset::Wide;

TEST(ExactFraction, ReducedWithPositiveDenominator)
{
    // The common factor 2 goes out and the sign moves to the numerator, so 6 / -4 is held as -3 /
    // 2.
    const CExactFraction a(6, -4);
    EXPECT_EQ(a.Numerator(), -3);
    EXPECT_EQ(a.Denominator(), 2);
    // Zero has a single form whatever denominator it was given, and a default-constructed fraction
    // is that zero.
    EXPECT_EQ(CExactFraction(0, -7), CExactFraction());
    EXPECT_EQ(CExactFraction(Vtrl::rational(10, 4)), CExactFraction(5, 2));
    EXPECT_TRUE(RaisesInternalError([] { CExactFraction(1, 0); }));
}

TEST(ExactFraction, ArithmeticAgainstSmallFractions)
{
    // Terms small enough that 64-bit cross products are exact.
    std::mt19937 random(3);
    // Denominators start at 1 because a zero denominator raises an internal error. With terms up
    // to 1000 the products stay within 10^6, so the plain int64 expectations below are exact.
    // Positive denominators also let the oracle cross-multiply without turning the "less than"
    // round.
    std::uniform_int_distribution<int32_t> term(-1000, 1000), positive(1, 1000);
    for (int i = 0; i < 2000; ++i) {
        const int64_t an = term(random), ad = positive(random), bn = term(random), bd = positive(random);
        const CExactFraction a(an, ad), b(bn, bd);
        EXPECT_EQ(a + b, CExactFraction(an * bd + bn * ad, ad * bd));
        EXPECT_EQ(a - b, CExactFraction(an * bd - bn * ad, ad * bd));
        EXPECT_EQ(a * b, CExactFraction(an * bn, ad * bd));
        EXPECT_EQ(a < b, an * bd < bn * ad);
        EXPECT_EQ(a == b, an * bd == bn * ad);
    }
}

TEST(ExactFraction, ComparisonsOfTheLargestProducts)
{
    // Four factors of denominators near 5 x 10^5 (80 bits), and values that differ in the last unit
    // of such a product: the cross products need 160 bits.
    const CExactFraction q(499979, 499993);
    const CExactFraction p = q * q * q * q;
    // 499979 and 499993 share no factor, so nothing cancels and the denominator is the full fourth
    // power.
    EXPECT_EQ(p.Denominator(), Wide(499993) * 499993 * 499993 * 499993);
    // The gaps are a third and a fifth of 1 / denominator, about 10^-23. As doubles the three
    // values would be equal, so only an exact comparison can order them.
    const CExactFraction above = p + CExactFraction(1, p.Denominator() * 3);
    const CExactFraction below = p - CExactFraction(1, p.Denominator() * 5);
    EXPECT_LT(p, above);
    EXPECT_GT(p, below);
    EXPECT_LT(below, above);
    EXPECT_GT(-below, -above);
    EXPECT_LT(-p, CExactFraction());
    EXPECT_NEAR(p.ToDouble(), std::pow(499979.0L / 499993.0L, 4), 1e-15);
    // The constants of the search against such products, exactly.
    const CExactFraction scaled = p * CExactFraction(13, 10);
    EXPECT_EQ(scaled * CExactFraction(10, 13), p);
}

TEST(ExactFraction, OverflowIsAnErrorNotAWrap)
{
    const CExactFraction huge(Wide(1) << 100, 3);
    // 3 does not divide 2^100, so nothing cancels before squaring and the numerator would be
    // 2^200.
    EXPECT_TRUE(RaisesInternalError([&] { (void)(huge * huge); }));
    // 2^100 and 2^100 - 1 are neighbours and share no factor, so the common denominator is near
    // 2^200 and the sum cannot be reduced to fit.
    EXPECT_TRUE(RaisesInternalError(
        [&] { (void)(CExactFraction(1, Wide(1) << 100) + CExactFraction(1, (Wide(1) << 100) - 1)); }));
}

TEST(Quality, FromDoublesWithinOneMillionth)
{
    for (const double v : {0.0, 1.0, 0.5, 0.8409, 1e-6, 2.1e-6, 0.999999, 1.0000005, 0.123456789}) {
        const CQuality q = Image::MakeQuality(v);
        EXPECT_LE(std::fabs(q.ToDouble() - v), 1e-6) << v;
        EXPECT_LE(q.Denominator(), 1000000);
    }
    // The expected fraction is the one with the smallest denominator inside the tolerance, not the
    // nearest one: 1/333334 is 2.999994e-6, just within 1e-6 of 2e-6, while 1/333333 is
    // 3.000003e-6 and too far.
    EXPECT_EQ(Image::MakeQuality(2e-6), CExactFraction(1, 333334));
    EXPECT_EQ(Image::MakeQuality(1.000001e-6), CExactFraction(1, 500000));
    // 1.0000005 is accepted above although it exceeds 1, but 1.01 is not. NaN compares false with
    // everything, so a range check has to be phrased to catch it.
    for (const double v : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(RaisesInternalError([&] { Image::MakeQuality(v); })) << v;
    }
}

TEST(Quality, ProductsAndDoublesStayInRange)
{
    EXPECT_EQ(Image::MultiplyQualities(Image::MakeQuality(0.5), Image::MakeQuality(0.25)), CExactFraction(1, 8));
    // The "not measured" value sorts below zero, as the last line of this test shows; it is a
    // marker and must not enter a product or become a double.
    EXPECT_TRUE(RaisesInternalError([] { Image::MultiplyQualities(Image::NotMeasuredQuality(), CQuality(1, 2)); }));
    EXPECT_TRUE(RaisesInternalError([] { Image::MultiplyQualities(CQuality(3, 2), CQuality(1, 2)); }));
    EXPECT_TRUE(RaisesInternalError([] { Image::QualityToDouble(Image::NotMeasuredQuality()); }));
    EXPECT_EQ(Image::QualityToDouble(CQuality(1, 4)), 0.25);
    EXPECT_LT(Image::NotMeasuredQuality(), CQuality());
}

TEST(Quality, SoftQuality)
{
    struct CCase {
        double y, expected;
    };
    // The positive rows follow the fourth root of y^4 / (1 + y^4): y = 2 gives 16/17 under the
    // root. For 1e300 the fourth power overflows a double, yet the result must still be 1.
    const CCase cases[] = {
        {1, std::pow(0.5, 0.25)},
        {0, 0},
        {-3, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {0.01, 0.01},
        {2, std::pow(16.0 / 17, 0.25)},
        {30, 1},
        {1e300, 1},
        {std::numeric_limits<double>::infinity(), 1},
    };
    for (const CCase& c : cases) {
        EXPECT_NEAR(Image::QualityToDouble(Image::SoftQuality(c.y)), c.expected, 1e-6) << c.y;
    }
    EXPECT_NEAR(Image::QualityToDouble(Image::SoftQuality(1)), 0.8409, 1e-4);
    EXPECT_EQ(Image::SoftQuality(30), CQuality(1, 1));
    // Rising.
    for (double y = 0; y < 5; y += 0.01) {
        // The curve flattens: near y = 5 a step adds only about 3e-6, not far above the rounding
        // of a quality, so coarser rounding could break the order here.
        EXPECT_LE(Image::SoftQuality(y), Image::SoftQuality(y + 0.01)) << y;
    }
}

} // namespace
