// Tests of integer division rounded up, rounding of fractions and the silent debug trace.
#include "tolvar/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tolvar/debugtrace.h"

namespace {

using Tolvar::CeilDiv;
using Tolvar::RoundRational;

constexpr int32_t Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Min = std::numeric_limits<int32_t>::min();

TEST(Numeric, CeilDivTable)
{
    struct Case {
        int32_t a, b, expected;
    };
    const Case cases[] = {
        {7, 2, 4},      {8, 2, 4},         {0, 5, 0},     {-7, 2, -3},
        {-8, 2, -4},    {1, 1, 1},         {-1, 3, 0},    {1, 3, 1},
        {3, 3, 1},      {4, 3, 2},         {Max, 1, Max}, {Max, 2, 1 << 30},
        {Max, Max, 1},  {Max - 1, Max, 1}, {Min, 1, Min}, {Min, 2, -(1 << 30)},
        {Min, Max, -1}, {1, Max, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CeilDiv(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

TEST(Numeric, CeilDivMatchesRealCeiling)
{
    for (int32_t a = -50; a <= 50; ++a) {
        for (int32_t b = 1; b <= 12; ++b) {
            ASSERT_EQ(CeilDiv(a, b), static_cast<int32_t>(std::ceil(static_cast<double>(a) / b))) << a << " / " << b;
        }
    }
}

TEST(Numeric, CeilDivRefusesNonPositiveDivisor)
{
    EXPECT_THROW(CeilDiv(7, 0), Vtrl::CInternalError);
    EXPECT_THROW(CeilDiv(7, -2), Vtrl::CInternalError);
}

TEST(Numeric, RoundRationalTable)
{
    struct Case {
        int32_t n, d, expected;
    };
    const Case cases[] = {
        {5, 2, 3},
        {3, 2, 2},
        {-5, 2, -2},
        {-7, 2, -3},
        {1, 3, 0},
        {2, 3, 1},
        {-1, 3, 0},
        {-2, 3, -1},
        {0, 7, 0},
        {-1, 2, 0},
        {1, 2, 1},
        {Max, 1, Max},
        {Min, 1, Min},
        {Max, 2, 1 << 30},
        {Min, 2, -(1 << 30)},
        {Max, Max, 1},
        {Min, Max, -1},
        {-3, 2, -1},
        {Min + 1, 2, -(1 << 30) + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundRational(c.n, c.d), c.expected) << c.n << " / " << c.d;
    }
}

TEST(Numeric, RoundRationalMatchesFloorOfHalfUp)
{
    for (int32_t n = -60; n <= 60; ++n) {
        for (int32_t d = 1; d <= 9; ++d) {
            int32_t expected = static_cast<int32_t>(std::floor(static_cast<double>(n + d / 2) / d));
            ASSERT_EQ(RoundRational(n, d), expected) << n << " / " << d;
        }
    }
}

TEST(Numeric, RoundRationalOfFrameworkFraction)
{
    EXPECT_EQ(RoundRational(Vtrl::rational(5, 2)), 3);
    EXPECT_EQ(RoundRational(Vtrl::rational(-5, 2)), -2);
    EXPECT_EQ(RoundRational(Vtrl::rational(7, -2)), -3);
    EXPECT_EQ(RoundRational(Vtrl::rational(1, 3)), 0);
}

TEST(Numeric, RoundRationalRefusesNonPositiveDenominator)
{
    EXPECT_THROW(RoundRational(1, 0), Vtrl::CInternalError);
    EXPECT_THROW(RoundRational(1, -2), Vtrl::CInternalError);
}

// Floor division and half-away rounding against the real quotient, every sign combination.
TEST(Numeric, FloorDivAndDivRoundHalfAwayMatchTheRealQuotient)
{
    for (int64_t a = -41; a <= 41; ++a) {
        for (int64_t b = -9; b <= 9; ++b) {
            if (b == 0) {
                continue;
            }
            EXPECT_EQ(Tolvar::FloorDiv(a, b), static_cast<int64_t>(std::floor(double(a) / double(b)))) << a << "/" << b;
            if (b > 0) {
                // (a + b / 2) / b with the half truncated: an even b rounds x.5 away from zero.
                const double q = double(a) / double(b);
                const double expected =
                    a > 0 ? std::floor(q + double(b / 2) / double(b)) : std::ceil(q - double(b / 2) / double(b));
                EXPECT_EQ(Tolvar::DivRoundHalfAway(a, b), static_cast<int64_t>(expected)) << a << "/" << b;
            }
        }
    }
    EXPECT_EQ(Tolvar::FloorDiv(INT64_MIN + 1, 2), (INT64_MIN + 1) / 2 - 1);
}

// The debug trace is compiled to nothing: it takes any arguments, a format that does
// not match them included, cannot throw, and runs in a constant expression, which a
// call that formatted or wrote anything could not.
static_assert(noexcept(Tolvar::DebugTrace(u"value %d\n", u"not a number")));
static_assert(noexcept(Tolvar::DebugTrace("%s %s\n")));
static_assert([] {
    Tolvar::DebugTrace(u"%d of %d\n", 1);
    return true;
}());

} // namespace
