// Exact fractions: normalisation, arithmetic, overflow, comparison and approximation of doubles.
#include "Vtrl/rational.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>

#include "Vtrl/errors.h"

namespace {

using Vtrl::rational;

// Pins down exact 32-bit fractions with tables, arithmetic identities and a brute-force search.
// The tables pair inputs with the reduced result, and ExpectFraction checks both parts, so an
// equal value that is not in lowest terms fails. Input with no 32-bit result has to raise
// CInternalError. Random tests then compare arithmetic with 64-bit cross products, and conversion
// from double with SmallestDenominatorOracle, which tries denominators upward from 1. The tests
// share no mutable state, so their order does not matter.
constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();

void ExpectFraction(const rational& r, int32_t numerator, int32_t denominator)
{
    EXPECT_EQ(r.Numerator(), numerator);
    EXPECT_EQ(r.Denominator(), denominator);
}

TEST(RationalTest, DefaultsAndIntegers)
{
    ExpectFraction(rational(), 0, 1);
    ExpectFraction(rational(7), 7, 1);
    ExpectFraction(rational(-7), -7, 1);
    ExpectFraction(rational(Min32), Min32, 1);
    rational r(5, 2);
    // 5/2 - 3 is -1/2; the integer operand is taken as 3/1.
    r -= 3;
    ExpectFraction(r, -1, 2);
}

TEST(RationalTest, ReductionAndSignNormalisation)
{
    // The sign belongs on the numerator and zero is 0/1 whatever the denominator was. The Min32
    // rows matter because -Min32 does not fit in 32 bits: 2/Min32 still has the valid result
    // -1/2^30, since reducing by 2 brings the denominator back into range.
    const struct {
        int64_t n, d;
        int32_t rn, rd;
    } cases[] = {
        {2, 4, 1, 2},
        {-2, 4, -1, 2},
        {2, -4, -1, 2},
        {-2, -4, 1, 2},
        {0, 5, 0, 1},
        {0, -5, 0, 1},
        {6, 3, 2, 1},
        {Max32, Max32, 1, 1},
        {Min32, 2, -(1 << 30), 1},
        {Min32, -2, 1 << 30, 1},
        {Min32, Min32, 1, 1},
        {2, Min32, -1, 1 << 30},
        {int64_t(1) << 40, int64_t(1) << 41, 1, 2},
        {-(int64_t(3) << 40), int64_t(1) << 40, -3, 1},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << "/" << c.d);
        ExpectFraction(rational::safeMake(c.n, c.d), c.rn, c.rd);
        // The constructor and make take 32-bit arguments, so wider rows go through safeMake only.
        // Without this test the cast would change the value: 2^40 would become 0.
        if (c.n >= Min32 && c.n <= Max32 && c.d >= Min32 && c.d <= Max32) {
            ExpectFraction(rational(int32_t(c.n), int32_t(c.d)), c.rn, c.rd);
            ExpectFraction(rational::make(int32_t(c.n), int32_t(c.d)), c.rn, c.rd);
        }
    }
}

TEST(RationalTest, UnrepresentableFractionsAreInternalErrors)
{
    // These fail after reduction as well, not just as written. Min32/-1 would be 2^31, one above
    // Max32; 1/Min32 would need the denominator 2^31 once the sign has moved up; and 2^40/3 has no
    // common factor to remove.
    const struct {
        int64_t n, d;
    } cases[] = {
        {1, 0},
        {0, 0},
        {Min32, -1},
        {1, Min32},
        {int64_t(Max32) + 1, 1},
        {int64_t(1) << 40, 3},
        {1, int64_t(1) << 32},
        {std::numeric_limits<int64_t>::min(), 1},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(rational::safeMake(c.n, c.d), Vtrl::CInternalError) << c.n << "/" << c.d;
    }
    EXPECT_THROW(rational(3, 0), Vtrl::CInternalError);
}

TEST(RationalTest, ArithmeticTable)
{
    using Op = std::function<rational(rational, rational)>;
    const Op add = [](rational a, rational b) { return a + b; };
    const Op sub = [](rational a, rational b) { return a - b; };
    const Op mul = [](rational a, rational b) { return a * b; };
    const Op div = [](rational a, rational b) { return a / b; };
    const struct {
        // A pointer lets the rows share the four function objects above, which therefore have to
        // outlive the table.
        const Op* op;
        rational a, b;
        int32_t rn, rd;
    } cases[] = {
        {&add, {1, 2}, {1, 3}, 5, 6},
        {&add, {1, 6}, {1, 3}, 1, 2},
        {&add, {-1, 2}, {1, 2}, 0, 1},
        {&add, {Max32 - 1, 1}, {1}, Max32, 1},
        {&add, {1, Max32}, {-1, Max32}, 0, 1},
        {&sub, {1, 2}, {1, 3}, 1, 6},
        {&sub, {Min32 + 1, 1}, {1}, Min32, 1},
        {&mul, {2, 3}, {3, 4}, 1, 2},
        {&mul, {-2, 3}, {3, -4}, 1, 2},
        {&mul, {Max32, 2}, {2, Max32}, 1, 1}, // the 64-bit product reduces back into range
        {&mul, {1 << 16, 3}, {3, 1 << 16}, 1, 1},
        {&div, {1, 2}, {1, 4}, 2, 1},
        {&div, {1, 2}, {-1, 3}, -3, 2},
        {&div, {-1, 2}, {-1, 3}, 3, 2},
        {&div, {0}, {-5, 7}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.Numerator() << "/" << c.a.Denominator() << " op " << c.b.Numerator()
                                        << "/" << c.b.Denominator());
        // The addition row 1/6 + 1/3 shows why the result is reduced again: 3/6 has to come back
        // as 1/2.
        ExpectFraction((*c.op)(c.a, c.b), c.rn, c.rd);
    }

    rational r(1, 2);
    // Each compound operator works on the previous result: 1/2 + 1/3 = 5/6, times 6 is 5, divided
    // by 10 is 1/2, minus 3/2 is -1.
    r += rational(1, 3);
    ExpectFraction(r, 5, 6);
    r *= 6;
    ExpectFraction(r, 5, 1);
    r /= rational(10);
    ExpectFraction(r, 1, 2);
    r -= rational(3, 2);
    ExpectFraction(r, -1, 1);
    ExpectFraction(-rational(3, 4), -3, 4);
}

TEST(RationalTest, OverflowAndDivisionByZeroAreInternalErrors)
{
    // Lambdas delay each operation until it runs inside EXPECT_THROW. In the third row the
    // denominators are consecutive integers and share no factor, so the sum needs a denominator
    // near 2^62. The product 2^16 * 2^15 is 2^31, just one more than Max32.
    const std::function<rational()> cases[] = {
        [] { return rational(Max32) + rational(1); },
        [] { return rational(Min32) - rational(1); },
        [] { return rational(1, Max32) + rational(1, Max32 - 1); },
        [] { return rational(1, 1 << 16) * rational(1, 1 << 16); },
        [] { return rational(1 << 16) * rational(1 << 15); },
        [] { return rational(Max32) / rational(1, 2); },
        [] { return rational(1, 2) / rational(0); },
        [] { return -rational(Min32); },
    };
    for (const auto& operation : cases) {
        EXPECT_THROW(operation(), Vtrl::CInternalError);
    }
}

// Random small fractions against the defining identities of exact arithmetic.
TEST(RationalTest, ArithmeticMatchesCrossMultiplication)
{
    // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int32_t> numerator(-2000, 2000);
    std::uniform_int_distribution<int32_t> denominator(1, 2000);
    // gcd(0, d) is d, so a zero result passes only in the form 0/1.
    auto reduced = [](const rational& r) {
        return r.Denominator() > 0 && std::gcd(int64_t(r.Numerator()), int64_t(r.Denominator())) == 1;
    };
    for (int i = 0; i < 5000; ++i) {
        const int64_t an = numerator(random), ad = denominator(random);
        const int64_t bn = numerator(random), bd = denominator(random);
        const rational a = rational::safeMake(an, ad);
        const rational b = rational::safeMake(bn, bd);
        const rational sum = a + b, difference = a - b, product = a * b;
        ASSERT_TRUE(reduced(sum) && reduced(difference) && reduced(product));
        // Multiplying out avoids division: the sum equals (an*bd + bn*ad) / (ad*bd) exactly when
        // these products agree. With inputs up to 2000 each side stays below about 3.2e13, far
        // inside int64_t.
        EXPECT_EQ(int64_t(sum.Numerator()) * ad * bd, (an * bd + bn * ad) * sum.Denominator());
        EXPECT_EQ(int64_t(difference.Numerator()) * ad * bd, (an * bd - bn * ad) * difference.Denominator());
        EXPECT_EQ(int64_t(product.Numerator()) * ad * bd, an * bn * product.Denominator());
        if (bn != 0) {
            const rational quotient = a / b;
            ASSERT_TRUE(reduced(quotient));
            // bn may be negative, which is harmless in an equality because both sides were
            // multiplied by the same number.
            EXPECT_EQ(int64_t(quotient.Numerator()) * ad * bn, an * bd * quotient.Denominator());
        }
        // Cross multiplication keeps the direction of < only because ad and bd are drawn from 1
        // upward.
        EXPECT_EQ(a < b, an * bd < bn * ad);
        EXPECT_EQ(a == b, an * bd == bn * ad);
    }
}

TEST(RationalTest, ComparisonIsExactWhereDoublesAreNot)
{
    // a is 1 + 1/(Max32-1) and b is 1 + 1/(Max32-2). They differ by about 2^-62, while doubles
    // just above 1 are 2^-52 apart, so a comparison through double would call them equal.
    const rational a(Max32, Max32 - 1);
    const rational b(Max32 - 1, Max32 - 2);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(rational(-1, 3) < rational(-1, 4));
    EXPECT_TRUE(rational(2, 4) == rational(1, 2));
    EXPECT_TRUE(rational(3, 6) <= rational(1, 2));
    EXPECT_TRUE(rational(Min32) < rational(Max32));
    EXPECT_TRUE(rational(1, 2) == rational(1, 2));
    EXPECT_TRUE(rational(0) == 0);
}

TEST(RationalTest, FloorCeilAndDouble)
{
    const struct {
        rational r;
        // Floor goes down and Ceil goes up for negative values too, unlike integer division, which
        // cuts toward zero: -7/2 has floor -4, not -3.
        int32_t floor, ceil;
        double value;
    } cases[] = {
        {{7, 2}, 3, 4, 3.5},
        {{-7, 2}, -4, -3, -3.5},
        {{6, 3}, 2, 2, 2.0},
        {{-6, 3}, -2, -2, -2.0},
        {{0}, 0, 0, 0.0},
        {{1, 3}, 0, 1, 1.0 / 3.0},
        {{-1, 3}, -1, 0, -1.0 / 3.0},
        {{Min32, 1}, Min32, Min32, -2147483648.0},
        {{Max32, 2}, Max32 / 2, Max32 / 2 + 1, 1073741823.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.Numerator() << "/" << c.r.Denominator());
        EXPECT_EQ(c.r.Floor(), c.floor);
        EXPECT_EQ(c.r.Ceil(), c.ceil);
        // Exact equality is intended: both parts fit in a double without loss, so a single
        // division gives the same rounding as the literal 1.0 / 3.0.
        EXPECT_EQ(c.r.ToDouble(), c.value);
        EXPECT_EQ(static_cast<double>(c.r), c.value);
    }
}

TEST(RationalTest, FromDoubleTable)
{
    const double pi = std::numbers::pi;
    // The expected fraction has the smallest denominator within the precision, then the nearest
    // numerator, then the one nearer zero. For 1e-9 within 1e-12 the upper end is 1.001e-9, whose
    // reciprocal is about 999000999.001, so the first denominator that fits is 999001000. With
    // infinite precision the denominator 1 is enough and the nearest integer wins.
    const struct {
        double value, precision;
        int32_t rn, rd;
    } cases[] = {
        {0.333333, 1e-3, 1, 3},
        {3.14159265, 1e-6, 355, 113},
        {pi, 1e-2, 22, 7},
        {pi, 1e-3, 201, 64}, // a semiconvergent between 22/7 and 333/106
        {-pi, 1e-2, -22, 7},
        {-3.14159265, 1e-6, -355, 113},
        {0.0, 0.0, 0, 1},
        {-0.0, 1e-6, 0, 1},
        {0.5, 0.0, 1, 2},
        {0.1, 1e-6, 1, 10},
        {-0.1, 1e-9, -1, 10},
        {1.0 / 3.0, 1e-15, 1, 3},
        {2.0, 0.0, 2, 1},
        {2.5, 0.5, 2, 1}, // two integers at the same distance: the one nearer zero
        {-2.5, 0.5, -2, 1},
        {0.9, 0.95, 1, 1},  // both 0 and 1 are within: the nearer
        {0.75, 0.25, 1, 1}, // exactly at the precision
        {0.625, 0.125, 1, 2},
        {0.7, 0.2, 1, 2},            // 0.7 - 0.5 is just below the double 0.2
        {1e-9, 1e-12, 1, 999001000}, // the interval reaches the smaller denominator first
        {1e-9, 1e-20, 1, 1000000000},
        {1e-30, 1e-20, 0, 1},
        {1.5e-10, 2e-10, 0, 1},
        {2147483647.0, 0.0, Max32, 1},
        {-2147483647.0, 0.0, -Max32, 1},
        {2147483647.5, 0.5, Max32, 1},
        {1234.5678, 1e-4, 145679, 118},
        {100.0, std::numeric_limits<double>::infinity(), 100, 1},
        {0.4, std::numeric_limits<double>::infinity(), 0, 1},
        {0.5 + 1e-12, 1e-3, 1, 2},
        {1.0 - 1e-12, 1e-9, 1, 1},
        {1.0 / 2147483647.0, 1e-20, 1, Max32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " within " << c.precision);
        ExpectFraction(rational(c.value, c.precision), c.rn, c.rd);
    }
}

TEST(RationalTest, FromDoubleErrors)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // No 32-bit fraction lies within these precisions. The double 0.1 is not exactly 1/10, so
    // precision 0 finds nothing. For 1.5e-10 within 1e-10, zero is too far away and the smallest
    // positive fraction, 1/Max32, is about 4.7e-10. The value -2^31 is refused here although
    // rational(Min32) is valid.
    const struct {
        double value, precision;
    } cases[] = {
        {nan, 1e-6},
        {inf, 1e-6},
        {-inf, 1e-6},
        {1.0, nan},
        {1.0, -1e-6},
        {3e9, 1.0},
        {-2147483648.0, 0.5},
        {0.1, 0.0},
        {1.0 / 3.0, 1e-18},
        {1e-30, 1e-31},
        {std::numbers::pi, 1e-19},
        {1.5e-10, 1e-10},
        {1.0 / 2147483647.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(rational(c.value, c.precision), Vtrl::CInternalError) << c.value << " within " << c.precision;
    }
}

// Brute force over denominators: the first q with a numerator within the precision,
// the nearest such numerator. Distances are compared in long double, far finer than
// the random precisions used here.
rational SmallestDenominatorOracle(double value, double precision)
{
    const long double x = value;
    // The loop needs no limit as long as the precision is positive: the nearest p/q is at most
    // 1/(2q) away, so for 1e-5 it ends by q = 50000. A precision of 0 could keep it running.
    for (int64_t q = 1;; ++q) {
        const long double center = x * q;
        int64_t best = 0;
        // A negative distance means that no numerator has been found yet; 0 cannot serve because
        // an exact hit has distance 0.
        long double bestDistance = -1;
        // The nearest numerator is the floor or the one above it; the extra candidate on each side
        // absorbs rounding in center. At equal distances the strict comparison keeps the lower p.
        for (int64_t p = int64_t(std::floor(center)) - 1; p <= int64_t(std::floor(center)) + 2; ++p) {
            const long double distance = std::fabs(static_cast<long double>(p) / q - x);
            if (distance <= precision && (bestDistance < 0 || distance < bestDistance)) {
                best = p;
                bestDistance = distance;
            }
        }
        if (bestDistance >= 0) {
            return rational::safeMake(best, q);
        }
    }
}

TEST(RationalTest, FromDoubleMatchesBruteForceOnRandomValues)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> values(-50.0, 50.0);
    // Drawing the exponent rather than the precision spreads the cases evenly over the orders of
    // magnitude from 1e-5 to about 0.3.
    std::uniform_real_distribution<double> exponents(-5.0, -0.5);
    for (int i = 0; i < 3000; ++i) {
        // Every third value is scaled into about -0.78 to 0.78, where zero itself is often within
        // the precision.
        const double value = i % 3 == 0 ? values(random) / 64.0 : values(random);
        const double precision = std::pow(10.0, exponents(random));
        const rational expected = SmallestDenominatorOracle(value, precision);
        const rational actual(value, precision);
        ASSERT_EQ(actual, expected) << value << " within " << precision << ": " << actual.Numerator() << "/"
                                    << actual.Denominator() << " instead of " << expected.Numerator() << "/"
                                    << expected.Denominator();
        EXPECT_LE(std::fabs(actual.ToDouble() - value), precision * (1 + 1e-12));
    }
}

} // namespace
