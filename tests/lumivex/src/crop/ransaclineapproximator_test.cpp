// The RANSAC line fit: the iteration counts of the stated cases, their refusals and saturation,
// known xorshift draws, the score's threshold, repeatable fits, and a line recovered from 70 %
// inliers among 30 % outliers.
#include "crop/ransaclineapproximator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "internalerror.h"

namespace {

using Image::CRansacSettings;
using Image::CWeightedPoint;
using TestSupport::RaisesInternalError;
using Tolvar::Geometry::CFLine;

// The count is log(1 - q) / log(1 - d (d - 1) / (n (n - 1))), rounded, where d is the number of
// inliers expected among n points. For n = 100 and p = 0.1, d is 10, the chance of a good pair is
// 90 / 9900, and 4.605 / 0.00913 gives 504. Where the formula breaks down, with d (d - 1) = 0 or a
// pair certain to be good, the answer is 1000.
TEST(RansacLineFit, IterationCounts)
{
    struct CCase {
        const char* name;
        int32_t n;
        // In the settings the second value is the fraction p and the third the confidence q.
        CRansacSettings settings;
        int32_t count;
    } const cases[] = {
        {"one inlier expected", 10, {1, 0.1, 0.99}, 1000},
        {"n = 100, p = 0.1, q = 0.99", 100, {1, 0.1, 0.99}, 504},
        {"fraction 0", 100, {1, 0.0, 0.99}, 1000},
        {"negative fraction, any confidence", 100, {1, -1, 7}, 1000},
        {"every point an inlier", 10, {1, 0.99, 0.5}, 1000},
        // d (d - 1) / (n (n - 1)) = 2 / (99999 x 100000): about 2.3e10 iterations, saturated.
        {"saturated", 100000, {1, 0.00002, 0.99}, std::numeric_limits<int32_t>::max()},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::GetRansacIterationCount(c.n, c.settings), c.count) << c.name;
    }
    // Beyond 46341 points a 32-bit n (n - 1) would overflow; the 64-bit count follows the formula.
    const int64_t n = 60000;
    const int64_t d = 30000;
    // The cast comes before the division; in integers the quotient would be 0. Here it is about
    // 0.25, so the expected count is log(0.1) / log(0.75), about 8.
    const long double expected =
        std::round(std::log(1.0L - 0.9L) / std::log(1.0L - static_cast<long double>(d * (d - 1)) / (n * (n - 1))));
    EXPECT_EQ(Image::GetRansacIterationCount(60000, {1, 0.5, 0.9}), static_cast<int32_t>(expected));
}

TEST(RansacLineFit, BadSettingsAreProgrammingErrors)
{
    // One point forms no pair, and n (n - 1) would be a zero divisor.
    EXPECT_TRUE(RaisesInternalError([] { Image::GetRansacIterationCount(1, {1, 0.5, 0.5}); }));
    EXPECT_TRUE(RaisesInternalError([] { Image::GetRansacIterationCount(100, {1, 1.0, 0.5}); }));
    // The confidence must lie strictly between 0 and 1. NaN fails every ordered comparison, so the
    // check has to demand the valid range rather than look for values outside it. The confidence
    // of 7 accepted above came with a negative fraction, which is answered first.
    for (double q : {0.0, 1.0, -0.5, std::nan("")}) {
        EXPECT_TRUE(RaisesInternalError([&] { Image::GetRansacIterationCount(100, {1, 0.5, q}); })) << q;
    }
}

TEST(RansacLineFit, DrawsOfKnownSeeds)
{
    // Worked out by hand from the three xorshift steps and (s - 1) div ((2^64 - 1) div n).
    struct CCase {
        uint64_t seed;
        int32_t n;
        std::vector<int32_t> draws;
        // The final state yields the last draw: for n = 10 the divisor is 1844674407370955161, and
        // 17775799001133815808 divided by it is 9.
        uint64_t state;
    } const cases[] = {
        {1, 10, {0, 0, 6, 9, 5, 9}, 17775799001133815809ull},
        {12345, 3, {0, 1, 1, 0, 1, 2}, 17929983844738297539ull},
    };
    for (const CCase& c : cases) {
        // The state is the whole generator and is advanced in place, so each case works on its own
        // copy.
        uint64_t state = c.seed;
        std::vector<int32_t> draws;
        for (size_t k = 0; k < c.draws.size(); ++k) {
            draws.push_back(Image::DrawRansacIndex(state, c.n));
        }
        EXPECT_EQ(draws, c.draws);
        EXPECT_EQ(state, c.state);
    }
}

TEST(RansacLineFit, AZeroStateIsRefusedInsteadOfDrawingForever)
{
    // Xorshift maps 0 to 0. Then s - 1 wraps to 2^64 - 1, which for n = 5 gives index 5, outside 0
    // to 4, on each draw.
    uint64_t state = 0;
    EXPECT_TRUE(RaisesInternalError([&] { Image::DrawRansacIndex(state, 5); }));
    Vtrl::CArray<CWeightedPoint> points;
    points.Add({0, 0, 1});
    points.Add({1, 1, 1});
    CFLine line;
    double score = 0;
    EXPECT_TRUE(RaisesInternalError([&] { Image::FitLineRansac(state, line, points, {1, 0, 0}, 10, score); }));
}

TEST(RansacLineFit, ScoresThePointsBelowTheThresholdAsInliers)
{
    // The line x = 0 with a unit normal, so a point's distance from it is |x|.
    const CFLine vertical(1, 0, 0);
    Vtrl::CArray<CWeightedPoint> points;
    points.Add({0.5, 3, 2});  // inside
    points.Add({-2.0, 0, 1}); // exactly at the threshold: an outlier
    points.Add({7, 0, 1});    // outside
    // The score is the inliers' share of the total weight, 2 / (2 + 1 + 1). Counting points
    // instead would give 1/3.
    EXPECT_DOUBLE_EQ(Image::ScoreLineInliers(vertical, points, 2.0), 0.5);
    Vtrl::CArray<CWeightedPoint> weightless;
    // A total weight of 0 would make the share 0 / 0.
    weightless.Add({0, 0, 0});
    EXPECT_TRUE(RaisesInternalError([&] { Image::ScoreLineInliers(vertical, weightless, 1.0); }));
}

TEST(RansacLineFit, IdenticalPointsGiveNoCandidate)
{
    Vtrl::CArray<CWeightedPoint> points;
    for (int k = 0; k < 5; ++k) {
        points.Add({3, 4, 1});
    }
    uint64_t state = 7;
    CFLine line;
    double score = 0;
    // No pair of equal points spans a line, so the result is the line (1, 0, 0) and the score
    // stays at the lowest double. The score is what tells this apart from a real fit. The zero
    // fraction and confidence do no harm here, since the iteration count is passed in.
    const CFLine result = Image::FitLineRansac(state, line, points, {1, 0, 0}, 50, score);
    EXPECT_EQ(result.a, 1);
    EXPECT_EQ(result.b, 0);
    EXPECT_EQ(result.c, 0);
    EXPECT_EQ(line.a, 1);
    EXPECT_EQ(score, std::numeric_limits<double>::lowest());
    EXPECT_NE(state, 7u); // the draws still ran
}

// 70 inliers on y = 0.5 x + 10 (small noise) and 30 points scattered over the plane.
Vtrl::CArray<CWeightedPoint> MostlyOnALine(uint32_t seed)
{
    // The standard fixes the engine's numbers but not how the distributions use them, so the
    // points may differ between standard libraries.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> along(0, 200);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    Vtrl::CArray<CWeightedPoint> points;
    for (int k = 0; k < 70; ++k) {
        const double x = along(random);
        points.Add({x, 0.5 * x + 10 + jitter(random), 1});
    }
    for (int k = 0; k < 30; ++k) {
        // Values in a braced list are evaluated from left to right, so x is drawn before y.
        points.Add({along(random), along(random), 1});
    }
    return points;
}

TEST(RansacLineFit, RecoversALineAmongOutliersAndRepeatsWithTheSameSeed)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Vtrl::CArray<CWeightedPoint> points = MostlyOnALine(seed);
        const CRansacSettings settings{1.0, 0.7, 0.99};
        // With 70 inliers of 100 a pair is good with chance 4830 / 9900, so the formula asks for
        // just 7 iterations.
        const int32_t iterations = Image::GetRansacIterationCount(points.GetSize(), settings);
        uint64_t state = 88172645463325252ull + seed;
        CFLine line;
        double score = 0;
        Image::FitLineRansac(state, line, points, settings, iterations, score);
        EXPECT_NEAR(std::hypot(line.a, line.b), 1.0, 1e-12);
        // The true line: 0.5 x - y + 10 = 0, normalised.
        const double norm = std::hypot(0.5, 1.0);
        // (a, b, c) and (-a, -b, -c) are the same line. The sign turns the fit so that b is
        // negative, as in the true line.
        const double sign = line.b < 0 ? 1 : -1;
        EXPECT_NEAR(line.a * sign, 0.5 / norm, 0.01) << seed;
        EXPECT_NEAR(line.b * sign, -1 / norm, 0.01) << seed;
        // c has a wider tolerance because a small error in direction grows with distance: 0.005
        // over 100 units already moves it by 0.5.
        EXPECT_NEAR(line.c * sign, 10 / norm, 0.6) << seed;
        // All weights are 1, so this asks for at least 70 of the 100 points as inliers.
        EXPECT_GE(score, 0.7);

        uint64_t again = 88172645463325252ull + seed;
        CFLine second;
        double secondScore = 0;
        Image::FitLineRansac(again, second, points, settings, iterations, secondScore);
        // Exact equality is meant: the same state and points must lead through the same draws and
        // arithmetic.
        EXPECT_EQ(second.a, line.a);
        EXPECT_EQ(second.b, line.b);
        EXPECT_EQ(second.c, line.c);
        EXPECT_EQ(secondScore, score);
        EXPECT_EQ(again, state);
    }
}

} // namespace
