// Tests of the point moment accumulator against centred sums in extended precision.
#include "algorithms/flatsignaldescriptors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Vtrl/errors.h"

namespace {

using Image::CCentralMoments;
using Image::CFlatSignalDescriptors;

struct CSignalPoint {
    int32_t x;
    int32_t y;
};

// Two passes: the means, then the sums of the centred products.
CCentralMoments Reference(const std::vector<CSignalPoint>& points)
{
    long double mx = 0;
    long double my = 0;
    for (const CSignalPoint& p : points) {
        mx += p.x;
        my += p.y;
    }
    const long double n = static_cast<long double>(points.size());
    mx /= n;
    my /= n;
    long double s[7] = {};
    for (const CSignalPoint& p : points) {
        const long double dx = p.x - mx;
        const long double dy = p.y - my;
        s[0] += dx * dx;
        s[1] += dx * dy;
        s[2] += dy * dy;
        s[3] += dx * dx * dx;
        s[4] += dx * dx * dy;
        s[5] += dx * dy * dy;
        s[6] += dy * dy * dy;
    }
    return {double(s[0]), double(s[1]), double(s[2]), double(s[3]), double(s[4]), double(s[5]), double(s[6])};
}

CCentralMoments Accumulate(const std::vector<CSignalPoint>& points, int32_t flags, bool foldEachPoint = false)
{
    CFlatSignalDescriptors descriptors(flags);
    for (const CSignalPoint& p : points) {
        descriptors.AddPoint(p.x, p.y);
        if (foldEachPoint) {
            descriptors.Flush();
        }
    }
    CCentralMoments out;
    descriptors.GetCentralMoments(out);
    return out;
}

// Each moment within `relative` of the scale of the raw sums it is computed from.
void ExpectNear(const CCentralMoments& actual, const CCentralMoments& expected, double scale2, double scale3,
                double relative)
{
    EXPECT_NEAR(actual.Mxx, expected.Mxx, relative * scale2);
    EXPECT_NEAR(actual.Mxy, expected.Mxy, relative * scale2);
    EXPECT_NEAR(actual.Myy, expected.Myy, relative * scale2);
    EXPECT_NEAR(actual.Mxxx, expected.Mxxx, relative * scale3);
    EXPECT_NEAR(actual.Mxxy, expected.Mxxy, relative * scale3);
    EXPECT_NEAR(actual.Mxyy, expected.Mxyy, relative * scale3);
    EXPECT_NEAR(actual.Myyy, expected.Myyy, relative * scale3);
}

// The raw sums of squares and cubes of the coordinates' magnitudes.
void Scales(const std::vector<CSignalPoint>& points, double& scale2, double& scale3)
{
    scale2 = 1;
    scale3 = 1;
    for (const CSignalPoint& p : points) {
        const double m = std::max(std::abs(double(p.x)), std::abs(double(p.y)));
        scale2 += m * m;
        scale3 += m * m * m;
    }
}

TEST(FlatSignalDescriptors, FlagClosure)
{
    struct CCase {
        int32_t given;
        int32_t closed;
    };
    const CCase cases[] = {
        {0x20, 0x2E}, {0x10, 0x16}, {0x16, 0x16},   {0x3E, 0x3E},     {0x2, 0x2}, {0x8, 0x8},   {0x80, 0xAE},
        {0x40, 0x6E}, {0x50, 0x56}, {0x100, 0x13E}, {0x8000, 0x803E}, {0x3, 0x3}, {0x11, 0x17},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(CFlatSignalDescriptors(c.given).GetFlags(), c.closed) << std::hex << c.given;
    }
    EXPECT_THROW(CFlatSignalDescriptors(0x1), Vtrl::CInternalError);
    EXPECT_THROW(CFlatSignalDescriptors(0), Vtrl::CInternalError);
}

TEST(FlatSignalDescriptors, SmallSets)
{
    const CCentralMoments two = Accumulate({{0, 0}, {2, 0}}, 0x3E);
    EXPECT_EQ(two, (CCentralMoments{2, 0, 0, 0, 0, 0, 0}));
    // No point: all zero.
    EXPECT_EQ(Accumulate({}, 0x3E), CCentralMoments{});
    // One point: all zero.
    EXPECT_EQ(Accumulate({{17, -4}}, 0x3E), CCentralMoments{});
    // Second order only: the third-order entries stay zero.
    const std::vector<CSignalPoint> skewed = {{0, 0}, {0, 1}, {1, 0}, {5, 7}};
    const CCentralMoments second = Accumulate(skewed, 0x16);
    EXPECT_EQ(second.Mxxx, 0.0);
    EXPECT_EQ(second.Myyy, 0.0);
    EXPECT_EQ(second.Mxxy, 0.0);
    EXPECT_EQ(second.Mxyy, 0.0);
    const CCentralMoments all = Accumulate(skewed, 0x3E);
    EXPECT_NE(all.Mxxx, 0.0);
    EXPECT_EQ(second.Mxx, all.Mxx);
    ExpectNear(all, Reference(skewed), 1, 1, 1e-12);
    // Third order asked alone gives its moments too.
    EXPECT_EQ(Accumulate(skewed, 0x20), all);
    // Without a central-moment bit there is nothing to give.
    CFlatSignalDescriptors sums(0x6);
    CCentralMoments out;
    EXPECT_THROW(sums.GetCentralMoments(out), Vtrl::CInternalError);
}

TEST(FlatSignalDescriptors, FoldingEveryPointGivesTheSameMoments)
{
    const std::vector<CSignalPoint> nine = {{3, 1}, {4, 1}, {5, 1}, {3, 2}, {9, 2}, {3, 3}, {4, 3}, {5, 3}, {1, 8}};
    EXPECT_EQ(Accumulate(nine, 0x3E), Accumulate(nine, 0x3E, true));
    std::mt19937 random(71);
    std::vector<CSignalPoint> many;
    for (int i = 0; i < 1000; ++i) {
        many.push_back({static_cast<int32_t>(random() % 3000), static_cast<int32_t>(random() % 4000)});
    }
    // Integer partial sums are exact, so folding only changes when doubles round.
    double scale2 = 0;
    double scale3 = 0;
    Scales(many, scale2, scale3);
    ExpectNear(Accumulate(many, 0x3E), Accumulate(many, 0x3E, true), scale2, scale3, 1e-14);
    ExpectNear(Accumulate(many, 0x3E), Reference(many), scale2, scale3, 1e-13);
}

TEST(FlatSignalDescriptors, CoordinatesBeyondThirtyTwoBitProducts)
{
    // x^3 exceeds 2^31 from x = 1291; 8 x 32512^2 exceeds it in the second-order sums.
    const std::vector<std::vector<CSignalPoint>> sets = {
        {{0, 0}, {0, 0}, {1300, 0}},
        {{1291, 1291}, {0, 5}, {7, 1291}},
        {{32512, 32512},
         {32512, 32512},
         {32512, 32512},
         {32512, 32512},
         {32512, 32512},
         {32512, 32512},
         {32512, 32512},
         {32512, 32512},
         {0, 0}},
        {{-32512, 100}, {32511, -32512}, {17, 32000}, {-1, -1}},
        {{CFlatSignalDescriptors::CoordinateLimit - 1, 0}, {-(CFlatSignalDescriptors::CoordinateLimit - 1), 3}},
    };
    for (const auto& points : sets) {
        double scale2 = 0;
        double scale3 = 0;
        Scales(points, scale2, scale3);
        ExpectNear(Accumulate(points, 0x3E), Reference(points), scale2, scale3, 1e-14);
    }
    // The exact value of the first set: 6 (1300 / 3)^3.
    EXPECT_NEAR(Accumulate(sets[0], 0x3E).Mxxx, 6.0 * std::pow(1300.0 / 3.0, 3), 1e-3);
}

TEST(FlatSignalDescriptors, WholeA4Area)
{
    // Every pixel of an A4 page at 300 dpi: central moments of a uniform rectangle, known exactly.
    constexpr int W = 2480;
    constexpr int H = 3508;
    CFlatSignalDescriptors descriptors(0x3E);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            descriptors.AddPoint(x, y);
        }
    }
    CCentralMoments out;
    descriptors.GetCentralMoments(out);
    const double n = double(W) * H;
    const double mxx = H * (double(W) * (double(W) * W - 1) / 12);
    const double myy = W * (double(H) * (double(H) * H - 1) / 12);
    // The raw sums are exact integers below 2^53 up to second order.
    EXPECT_NEAR(out.Mxx, mxx, 1e-12 * mxx);
    EXPECT_NEAR(out.Myy, myy, 1e-12 * myy);
    EXPECT_NEAR(out.Mxy, 0.0, 1e-12 * mxx);
    // Third order: a symmetric area has none. The raw cubes reach 10^17 and every fold of eight
    // points rounds once, so allow that rounding; a wrapped 32-bit cube would be off by far more.
    const double cubes = n * double(H) * H * H / 4;
    EXPECT_NEAR(out.Mxxx, 0.0, 1e-11 * cubes);
    EXPECT_NEAR(out.Mxxy, 0.0, 1e-11 * cubes);
    EXPECT_NEAR(out.Mxyy, 0.0, 1e-11 * cubes);
    EXPECT_NEAR(out.Myyy, 0.0, 1e-11 * cubes);

    // A right triangle of the same page: skewed, with a double-precision two-pass reference.
    std::vector<CSignalPoint> triangle;
    for (int y = 0; y < H; y += 3) {
        for (int x = 0; x < W * (H - y) / H; x += 2) {
            triangle.push_back({x, y});
        }
    }
    double scale2 = 0;
    double scale3 = 0;
    Scales(triangle, scale2, scale3);
    const CCentralMoments reference = Reference(triangle);
    const CCentralMoments accumulated = Accumulate(triangle, 0x3E);
    ExpectNear(accumulated, reference, scale2, scale3, 1e-11);
    EXPECT_GT(std::abs(reference.Mxxx), 1e-6 * scale3);
}

TEST(FlatSignalDescriptors, RefusesCoordinatesBeyondTheLimit)
{
    constexpr int32_t L = CFlatSignalDescriptors::CoordinateLimit;
    CFlatSignalDescriptors descriptors(0x3E);
    for (const CSignalPoint p : {CSignalPoint{L, 0}, CSignalPoint{-L, 0}, CSignalPoint{0, L}, CSignalPoint{0, -L},
                                 CSignalPoint{INT32_MIN, 0}, CSignalPoint{0, INT32_MAX}}) {
        EXPECT_THROW(descriptors.AddPoint(p.x, p.y), Vtrl::CInternalError);
    }
    EXPECT_EQ(descriptors.GetPointCount(), 0);
    descriptors.AddPoint(L - 1, -(L - 1));
    EXPECT_EQ(descriptors.GetPointCount(), 1);
}

} // namespace
