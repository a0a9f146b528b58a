// The colour formulas against a plain double transcription: CalRGB, Lab, white-point adaptation,
// XYZ to sRGB bytes, darkness and the CMYK formula.
#include "streams/colorformulas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace Image;

// Reference for turning a unit value into a byte: non-finite input becomes 0, halves round away
// from zero, and the result is clamped. 0.5 gives 127.5 and so 128. Clamping comes before the cast
// because converting an out-of-range double to uint8_t is undefined.
uint8_t RefByte(double v)
{
    if (!std::isfinite(v)) {
        v = 0;
    }
    double s = v * 255;
    s = s < 0 ? std::ceil(s - 0.5) : std::floor(s + 0.5);
    return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

// Reference path from XYZ to bytes. The matrix rows yield linear red, green and blue in that
// order, while out is blue first, so the indexes are swapped at the end.
void RefXyzToBgr(double x, double y, double z, uint8_t out[3])
{
    const double lin[3] = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.969266 * x + 1.8760108 * y + 0.041556 * z,
                           0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
    double c[3];
    for (int i = 0; i < 3; ++i) {
        // The power is taken only at or above the threshold, so it never sees a negative base. A
        // NaN fails the comparison, passes through the linear branch and is turned into 0 by
        // RefByte.
        c[i] = lin[i] >= 0.0031308 ? 1.055 * std::pow(lin[i], 0.4166666666666667) - 0.055 : 12.92 * lin[i];
    }
    out[0] = RefByte(c[2]);
    out[1] = RefByte(c[1]);
    out[2] = RefByte(c[0]);
}

TEST(ColorFormulas, CalRgbAgainstTheTranscription)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0), gammaRange(0.5, 2.5);
    for (int i = 0; i < 2000; ++i) {
        const double gamma[3] = {gammaRange(random), gammaRange(random), gammaRange(random)};
        double m[9];
        for (double& v : m) {
            v = unit(random);
        }
        const double white[3] = {0.9 + 0.1 * unit(random), 1.0, 0.8 + 0.3 * unit(random)};
        const double a = unit(random), b = unit(random), c = unit(random);
        const double A = std::pow(a, gamma[0]), B = std::pow(b, gamma[1]), C = std::pow(c, gamma[2]);
        // Dividing by the row sum scales each row so that A = B = C = 1 gives exactly the white's
        // component, up to rounding.
        const double X = (m[0] * A + m[1] * B + m[2] * C) * white[0] / (m[0] + m[1] + m[2]);
        const double Y = (m[3] * A + m[4] * B + m[5] * C) * white[1] / (m[3] + m[4] + m[5]);
        const double Z = (m[6] * A + m[7] * B + m[8] * C) * white[2] / (m[6] + m[7] + m[8]);
        double xyz[3];
        CalRgbToXyz(gamma, m, white, a, b, c, xyz);
        // These are exact comparisons of doubles. An equivalent formula with its operations in
        // another order can differ in the last bit and fail here.
        ASSERT_EQ(xyz[0], X);
        ASSERT_EQ(xyz[1], Y);
        ASSERT_EQ(xyz[2], Z);
        uint8_t ours[3], ref[3];
        XyzToBgrBytes(xyz, ours);
        RefXyzToBgr(X, Y, Z, ref);
        ASSERT_EQ(ours[0], ref[0]);
        ASSERT_EQ(ours[1], ref[1]);
        ASSERT_EQ(ours[2], ref[2]);
    }
}

TEST(ColorFormulas, EdgeValues)
{
    // Identity CalRGB with the D65 white: (1, 1, 1) is white, (0, 0, 0) black.
    const double gamma[3] = {1, 1, 1};
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double xyz[3];
    uint8_t bgr[3];
    // Each identity row sums to 1, so components of 1 give the white point itself.
    CalRgbToXyz(gamma, identity, WhiteD65, 1, 1, 1, xyz);
    XyzToBgrBytes(xyz, bgr);
    EXPECT_EQ(bgr[0], 255);
    EXPECT_EQ(bgr[1], 255);
    EXPECT_EQ(bgr[2], 255);
    CalRgbToXyz(gamma, identity, WhiteD65, 0, 0, 0, xyz);
    XyzToBgrBytes(xyz, bgr);
    EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 0);
    // A negative linear component is 0, not a wrapped byte: pure X makes green negative.
    const double pureX[3] = {0.5, 0, 0};
    // Linear green is -0.969266 * 0.5, about -0.48, and clamps to 0; linear red is about 1.62 and
    // clamps to 255.
    XyzToBgrBytes(pureX, bgr);
    EXPECT_EQ(bgr[1], 0);
    EXPECT_GT(bgr[2], 200);
    // Row sums of 0 and non-finite gammas give 0, never a NaN turned into a byte.
    const double zeroRows[9] = {0, 0, 0, 1, -1, 0, 0, 0, 0};
    const double hugeGamma[3] = {1e308, std::numeric_limits<double>::quiet_NaN(), 1};
    // The power of 2 overflows to infinity, the NaN gamma gives NaN, and the middle row sums to 1
    // - 1 = 0 although its entries are not zero.
    CalRgbToXyz(hugeGamma, zeroRows, WhiteD65, 2, 0.5, 1, xyz);
    EXPECT_EQ(xyz[0], 0);
    EXPECT_EQ(xyz[1], 0);
    EXPECT_EQ(xyz[2], 0);
    // Each output channel mixes in X, so one NaN there reaches all three bytes.
    const double nan[3] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0};
    XyzToBgrBytes(nan, bgr);
    EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 0);

    // Lab: L* = 100, a* = b* = 0 is the white point; below 6/29 the linear branch.
    LabToXyz(100, 0, 0, WhiteD65, xyz);
    EXPECT_NEAR(xyz[0], WhiteD65[0], 1e-12);
    EXPECT_NEAR(xyz[1], 1.0, 1e-12);
    EXPECT_NEAR(xyz[2], WhiteD65[2], 1e-12);
    LabToXyz(5, 0, 0, WhiteD50, xyz);
    // The lightness term is (5 + 16) / 116 = 0.181, below 6/29 = 0.207. The linear branch
    // subtracts 16/116 and multiplies by 3 * (6/29)^2, which gives about 0.0055.
    EXPECT_NEAR(xyz[1], (5 / 116.0 + 16 / 116.0 - 16 / 116.0) * 0.12841854934601665, 1e-15);

    // Darkness and the CMYK formula.
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    EXPECT_EQ(DarknessOfBgr(white), 0);
    EXPECT_EQ(DarknessOfBgr(black), 255);
    CmykBytesToBgr(255, 0, 0, 0, bgr);
    EXPECT_EQ(bgr[2], 0);
    EXPECT_EQ(bgr[1], 255);
    // Yellow 100 and black 51 leave blue at (255 - 100) * (255 - 51) / 255 = 124.
    CmykBytesToBgr(0, 0, 100, 51, bgr);
    EXPECT_EQ(bgr[0], (155 * 204) / 255);
    EXPECT_EQ(UnitToByte(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(UnitToByte(2.0), 255);
}

TEST(ColorFormulas, BradfordTakesTheWhiteToTheWhite)
{
    std::mt19937 random(2);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 100; ++i) {
        const double from[3] = {0.8 + 0.3 * unit(random), 1.0, 0.6 + 0.6 * unit(random)};
        // AdaptWhitePoint changes its last argument in place, so it gets a copy and from stays
        // usable as the source white.
        double xyz[3] = {from[0], from[1], from[2]};
        AdaptWhitePoint(from, WhiteD50, xyz);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(xyz[c], WhiteD50[c], 1e-6);
        }
        // Linear: half the white is half the target.
        double half[3] = {from[0] / 2, from[1] / 2, from[2] / 2};
        // The target here is D65 and above it was D50, so both the scaling and the choice of
        // target are exercised.
        AdaptWhitePoint(from, WhiteD65, half);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(half[c], WhiteD65[c] / 2, 1e-6);
        }
    }
    // D65 to D65 changes nothing but rounding.
    double xyz[3] = {0.3, 0.4, 0.5};
    AdaptWhitePoint(WhiteD65, WhiteD65, xyz);
    EXPECT_NEAR(xyz[0], 0.3, 1e-6);
    EXPECT_NEAR(xyz[2], 0.5, 1e-6);
}

} // namespace
