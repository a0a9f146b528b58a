// Rotation of gray and colour images by any angle: every result pixel against a per-pixel evaluation
// of the class rules in 64 bits, the sizes, the limits and the laziness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Vtrl/rational.h"
#include "imagemodel/stored/blankimage.h"
#include "rotationtesting.h"
#include "toolset/rotationbilinear.h"
#include "toolset/rotationgeometry.h"
#include "transforms/rotation/rotateimpl.h"

namespace {

using namespace RotationTesting;
using Image::CRGBColor;
using Image::CRotateImpl;
using Image::TRotationKernel;
using Vtrl::rational;

// --- The reference: the class rules per pixel, in 64 bits, written from the rules alone ----------

int64_t Round(double z)
{
    // Halves are rounded away from zero: 2.5 gives 3 and -2.5 gives -3, because the cast truncates
    // towards zero after the half is added or subtracted. Zero takes the second branch and stays
    // 0.
    return z > 0 ? static_cast<int64_t>(z + 0.5) : static_cast<int64_t>(z - 0.5);
}

struct COracle {
    // C and S are the cosine and sine in Q15, where 32768 stands for 1. W and H are the sides of
    // the source, W2 and H2 those of the result, and (X0, Y0) is the source position, also in Q15,
    // of result pixel (0, 0).
    int64_t C = 0, S = 0, W = 0, H = 0, W2 = 0, H2 = 0, X0 = 0, Y0 = 0;

    COracle(int64_t width, int64_t height, rational angle) : W(width), H(height)
    {
        // The numerator is made a double before the division, so an angle such as 181/2 keeps its
        // half degree.
        const double t = static_cast<double>(angle.Numerator()) / angle.Denominator() * 0.017453292519943295;
        C = Round(std::cos(t) * 32768.0);
        S = Round(std::sin(t) * 32768.0);
        // The extent is measured between the centres of the first and the last pixel, hence the
        // sides less one. The absolute values make it the same for an angle and its negative.
        const int64_t a = std::llabs(C * (W - 1)) + std::llabs(S * (H - 1));
        const int64_t b = std::llabs(C * (H - 1)) + std::llabs(S * (W - 1));
        // The Q15 extent is rounded to the nearest whole number, and the one pixel taken off
        // before is put back. For 300x200 at 45 degrees C = S = 23170, so a = 23170 * 498 =
        // 11538660, which rounds to 352, and W2 is 353.
        W2 = ((a + 16384) >> 15) + 1;
        H2 = ((b + 16384) >> 15) + 1;
        // The origin is set so that the centre of the result falls on the centre of the source:
        // adding half of C * (W2 - 1) + S * (H2 - 1) to X0 gives 32768 * (W - 1) / 2. The division
        // by 2 truncates towards zero, unlike a right shift, which differs for odd negative
        // values.
        X0 = (W * 32768 - S * (H2 - 1) - C * (W2 - 1) - 32768) / 2;
        Y0 = (H * 32768 + S * (W2 - 1) - C * (H2 - 1) - 32768) / 2;
    }

    // The pixel of result (x, y) into `out` (bpp bytes); `at(i, j)` gives source pixel bytes.
    template <class At>
    void Pixel(int64_t x, int64_t y, int32_t bpp, const uint8_t* background, bool preserve, bool plain, At at,
               uint8_t* out) const
    {
        // A step to the right in the result moves by (C, -S) in the source, and a step down by (S,
        // C), so a positive angle turns clockwise. At 90 degrees X0 is 0 and Y0 is 32768 * (H -
        // 1), and result (x, y) comes from source (y, H - 1 - x).
        const int64_t xs = X0 + x * C + y * S;
        const int64_t ys = Y0 - x * S + y * C;
        // The cell is found by floor and not by truncation, so that the fractions stay within 0 to
        // 32767 on the negative side too: xs = -1 gives i = -1 and fx = 32767. A double holds
        // these positions exactly.
        const int64_t i = static_cast<int64_t>(std::floor(static_cast<double>(xs) / 32768.0));
        const int64_t j = static_cast<int64_t>(std::floor(static_cast<double>(ys) / 32768.0));
        const int64_t fx = xs - 32768 * i;
        const int64_t fy = ys - 32768 * j;
        const auto inside = [&](int64_t u, int64_t v) { return u >= 0 && u < W && v >= 0 && v < H; };
        const bool in00 = inside(i, j), in10 = inside(i + 1, j), in01 = inside(i, j + 1), in11 = inside(i + 1, j + 1);
        const auto copyBackground = [&] { std::memcpy(out, background, static_cast<size_t>(bpp)); };
        // At i = -1 the right-hand neighbours can still be inside, and at i = W - 1 the left-hand
        // ones; beyond these limits none of the four is, and the same goes for j.
        if (i < -1 || i > W - 1 || j < -1 || j > H - 1) {
            copyBackground();
            return;
        }
        // A neighbour outside the source counts as background, so unless `plain` is set the edge
        // of the page fades into the background.
        const uint8_t* p00 = in00 ? at(i, j) : background;
        const uint8_t* p10 = in10 ? at(i + 1, j) : background;
        const uint8_t* p01 = in01 ? at(i, j + 1) : background;
        const uint8_t* p11 = in11 ? at(i + 1, j + 1) : background;
        // The preserve rule is applied only when all four neighbours are source pixels; at the
        // edge `plain` decides instead. A source one pixel wide or high never has such a cell, so
        // with `plain` its whole result is background. A position exactly on the last column, with
        // fx = 0, counts as edge too.
        if (0 <= i && i + 1 <= W - 1 && 0 <= j && j + 1 <= H - 1) {
            const auto isBackground = [&](const uint8_t* p) {
                return std::memcmp(p, background, static_cast<size_t>(bpp)) == 0;
            };
            if (preserve && (isBackground(p00) || isBackground(p10) || isBackground(p01) || isBackground(p11))) {
                copyBackground();
                return;
            }
        } else if (plain) {
            copyBackground();
            return;
        }
        // Each weight is truncated on its own, so the four add up to 32768 less at most 3. For fx
        // = fy = 1 they are 32766, 0, 0 and 0. The sum never exceeds 32768, so the rounded value
        // below fits into a byte.
        const int64_t w00 = ((32768 - fy) * (32768 - fx)) >> 15;
        const int64_t w10 = ((32768 - fy) * fx) >> 15;
        const int64_t w01 = (fy * (32768 - fx)) >> 15;
        const int64_t w11 = (fx * fy) >> 15;
        for (int32_t c = 0; c < bpp; ++c) {
            out[c] = static_cast<uint8_t>((w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c] + 16384) >> 15);
        }
    }

    CDense Rotate(const CDense& source, const uint8_t* background, bool preserve, bool plain) const
    {
        // The result takes its size from the oracle and not from the fetcher, so a wrong size
        // shows up in the comparison.
        CDense result(source.Type, static_cast<int32_t>(W2), static_cast<int32_t>(H2));
        const auto at = [&](int64_t u, int64_t v) {
            return source.At(static_cast<int32_t>(u), static_cast<int32_t>(v));
        };
        for (int32_t y = 0; y < result.Height; ++y) {
            for (int32_t x = 0; x < result.Width; ++x) {
                Pixel(x, y, source.Bpp(), background, preserve, plain, at, result.At(x, y));
            }
        }
        return result;
    }
};

// The rotation through the fetcher, wrapped by the image services as the transformer wraps it.
CPtr<Image::IImage> RotatedByImpl(const CPtr<Image::IImage>& source, rational angle, const uint8_t* background,
                                  bool preserve, bool plain, TRotationKernel kernel)
{
    if (source->GetColorType() == ICT_Gray) {
        CPtr<CRotateImpl<ICT_Gray>> fetcher(new CRotateImpl<ICT_Gray>(source, angle, preserve, plain));
        // Only the first byte of the background counts for gray, so callers who hold a three-byte
        // colour choose the byte by the pointer they pass.
        fetcher->SetBackground(background[0]);
        fetcher->SetKernel(kernel);
        return CachedOver<ICT_Gray>(fetcher->GetResultInfo(), fetcher);
    }
    CPtr<CRotateImpl<ICT_RGB>> fetcher(new CRotateImpl<ICT_RGB>(source, angle, preserve, plain));
    fetcher->SetBackground(CRGBColor{background[0], background[1], background[2]});
    // Background and kernel are set before the image is wrapped, while no line has been fetched
    // yet.
    fetcher->SetKernel(kernel);
    return CachedOver<ICT_RGB>(fetcher->GetResultInfo(), fetcher);
}

std::vector<TRotationKernel> Kernels()
{
    std::vector<TRotationKernel> kernels{TRotationKernel::Scalar};
    // On a machine without the vector kernel the list holds the scalar one alone, and the tests
    // that loop over it still run.
    if (Image::HasVectorRotationKernel()) {
        kernels.push_back(TRotationKernel::Vector);
    }
    return kernels;
}

// Pixels drawn from a few values, the background among them, so that the preserve rule matters.
CDense PaletteDense(TImageColorType type, int32_t width, int32_t height, const uint8_t* background, uint32_t seed)
{
    CDense dense = RandomDense(type, width, height, seed);
    std::mt19937 random(seed + 1);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = dense.At(x, y);
            // About a third of the pixels become background, which gives a cell of four about an
            // 80 percent chance of holding at least one (1 - 16/81). Whole pixels are copied,
            // since the preserve rule compares all channels together.
            if (random() % 3 == 0) {
                std::memcpy(p, background, static_cast<size_t>(dense.Bpp()));
            }
        }
    }
    return dense;
}

// Any kernel other than Scalar is named "vector" here, Best included.
std::string Describe(TImageColorType type, int32_t w, int32_t h, rational angle, bool preserve, bool plain,
                     TRotationKernel kernel)
{
    return std::string(type == ICT_Gray ? "gray " : "colour ") + std::to_string(w) + "x" + std::to_string(h) + " at " +
           std::to_string(angle.Numerator()) + "/" + std::to_string(angle.Denominator()) +
           (preserve ? " preserve" : "") + (plain ? " plain" : "") +
           (kernel == TRotationKernel::Scalar ? " scalar" : " vector");
}

// --- Every pixel against the rules -----------------------------------------------------------------

TEST(RotateImpl, EveryPixelFollowsTheClassRules)
{
    struct CCase {
        int32_t width, height;
        rational angle;
    };
    // The list covers single pixels and lines, which have no full cell, angles on both sides of 90
    // degrees, all quadrants, negative and fractional angles, and the exact quarter and half turns
    // at 90 and -180.
    const CCase cases[] = {
        {1, 1, rational(30)},         {1, 9, rational(3)},       {9, 1, rational(-3)},    {2, 2, rational(45)},
        {13, 5, rational(10)},        {64, 48, rational(3)},     {64, 48, rational(-3)},  {97, 61, rational(45)},
        {80, 120, rational(89)},      {80, 120, rational(91)},   {77, 33, rational(137)}, {50, 70, rational(181, 2)},
        {61, 61, rational(225)},      {45, 90, rational(271)},   {90, 45, rational(300)}, {120, 80, rational(359)},
        {120, 80, rational(1, 1000)}, {70, 40, rational(-7, 3)}, {40, 70, rational(90)},  {33, 17, rational(-180)},
        {300, 17, rational(17, 10)},
    };
    const uint8_t backgrounds[2][3] = {{255, 255, 255}, {10, 20, 30}};
    uint32_t seed = 1;
    for (const CCase& c : cases) {
        const COracle oracle(c.width, c.height, c.angle);
        for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
            for (const auto& background : backgrounds) {
                // Gray takes the second byte, so its two backgrounds are 255 and 20.
                const uint8_t* b = type == ICT_Gray ? background + 1 : background;
                // The seed rises four times for each case, so its parity follows the inner loops:
                // the white background meets purely random pixels, and the second one meets
                // sources strewn with that same background, where the preserve rule comes into
                // play.
                const CDense source = ++seed % 2 == 0 ? RandomDense(type, c.width, c.height, seed)
                                                      : PaletteDense(type, c.width, c.height, b, seed);
                const CPtr<Image::IImage> stored = StoredImage(source);
                for (const bool preserve : {false, true}) {
                    for (const bool plain : {false, true}) {
                        const CDense expected = oracle.Rotate(source, b, preserve, plain);
                        for (const TRotationKernel kernel : Kernels()) {
                            const CDense actual = ReadDense(RotatedByImpl(stored, c.angle, b, preserve, plain, kernel));
                            // The sizes are asserted first, so that a wrong size is reported as
                            // such and ends the test before the pixels are compared.
                            ASSERT_EQ(expected.Width, actual.Width);
                            ASSERT_EQ(expected.Height, actual.Height);
                            EXPECT_TRUE(expected == actual)
                                << Describe(type, c.width, c.height, c.angle, preserve, plain, kernel);
                        }
                    }
                }
            }
        }
    }
}

// The vector kernel has its own loop over whole groups of pixels: a page-sized line at small and
// large angles, every line of the block, against the scalar kernel.
TEST(RotateImpl, VectorAndScalarKernelsGiveIdenticalBytes)
{
    if (!Image::HasVectorRotationKernel()) {
        GTEST_SKIP() << "no vector kernel on this machine";
    }
    for (const rational angle : {rational(3), rational(-3), rational(1, 7), rational(30), rational(-45), rational(179),
                                 rational(200), rational(269), rational(-1, 3)}) {
        for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
            // The channels differ, so a kernel that mixed them up at the background would be
            // noticed.
            const uint8_t background[3] = {200, 201, 202};
            // A third of the pixels are the background, so that the preserve rule is met often.
            const CDense source = PaletteDense(type, 613, 411, background, 99);
            const CPtr<Image::IImage> stored = StoredImage(source);
            for (const bool preserve : {false, true}) {
                // The scalar kernel serves as the reference here, without the oracle, which allows
                // a larger page and more angles. Only the blended border is compared; the plain
                // one is left to the test above.
                const CDense scalar =
                    ReadDense(RotatedByImpl(stored, angle, background, preserve, false, TRotationKernel::Scalar));
                const CDense vector =
                    ReadDense(RotatedByImpl(stored, angle, background, preserve, false, TRotationKernel::Vector));
                EXPECT_TRUE(scalar == vector)
                    << Describe(type, 613, 411, angle, preserve, false, TRotationKernel::Vector);
            }
        }
    }
}

// A double-precision bilinear value at the same Q15 position agrees within 1 (catches a wrong
// transcription of the weights in the reference and the kernel alike).
TEST(RotateImpl, AgreesWithDoublePrecisionBilinearWithinOne)
{
    const CDense source = RandomDense(ICT_Gray, 150, 110, 5);
    const uint8_t background = 40;
    for (const rational angle : {rational(3), rational(33), rational(-100), rational(250)}) {
        const COracle oracle(150, 110, angle);
        const CDense actual =
            ReadDense(RotatedByImpl(StoredImage(source), angle, &background, false, false, TRotationKernel::Best));
        int32_t compared = 0;
        for (int32_t y = 0; y < actual.Height; ++y) {
            for (int32_t x = 0; x < actual.Width; ++x) {
                // The position is taken from the oracle in Q15, so the difference measured below
                // comes only from the weights and the final rounding, not from a different sine or
                // origin.
                const int64_t xs = oracle.X0 + x * oracle.C + y * oracle.S;
                const int64_t ys = oracle.Y0 - x * oracle.S + y * oracle.C;
                const double u = static_cast<double>(xs) / 32768.0;
                const double v = static_cast<double>(ys) / 32768.0;
                const double i = std::floor(u), j = std::floor(v);
                const double fx = u - i, fy = v - j;
                // Coordinates outside the 150x110 source give the background, as the class rules
                // have it without `plain`. The bounds are tested before the cast, so the dense
                // image is not read outside its sides.
                const auto at = [&](double px, double py) -> double {
                    if (px < 0 || py < 0 || px >= 150 || py >= 110) {
                        return background;
                    }
                    return *source.At(static_cast<int32_t>(px), static_cast<int32_t>(py));
                };
                const double value = (1 - fx) * (1 - fy) * at(i, j) + fx * (1 - fy) * at(i + 1, j) +
                                     (1 - fx) * fy * at(i, j + 1) + fx * fy * at(i + 1, j + 1);
                // Rounding accounts for up to half a level, and the truncated weights lose at most
                // 3 / 32768 of 255, about 0.02, so a correct kernel stays well within 1.
                EXPECT_LE(std::abs(value - *actual.At(x, y)), 1.0) << x << "," << y;
                ++compared;
            }
        }
        // Guards against an empty result, for which the loops would compare nothing and the test
        // would pass.
        EXPECT_GT(compared, 0);
    }
}

TEST(RotateImpl, UniformSourceStaysExactAndPlainBorderGivesOnlyTwoValues)
{
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        CDense source(type, 131, 77);
        const uint8_t v[3] = {93, 171, 12};
        for (int32_t y = 0; y < source.Height; ++y) {
            for (int32_t x = 0; x < source.Width; ++x) {
                std::memcpy(source.At(x, y), v, static_cast<size_t>(source.Bpp()));
            }
        }
        // Each channel differs clearly from that of the source colour, so a blend of the two can
        // hardly pass for either.
        const uint8_t b[3] = {250, 3, 128};
        const size_t bpp = static_cast<size_t>(source.Bpp());
        for (const rational angle : {rational(7), rational(45), rational(-161), rational(1, 3)}) {
            const COracle oracle(131, 77, angle);
            const CPtr<Image::IImage> stored = StoredImage(source);
            const CDense blended = ReadDense(RotatedByImpl(stored, angle, b, false, false, TRotationKernel::Best));
            const CDense plain = ReadDense(RotatedByImpl(stored, angle, b, false, true, TRotationKernel::Best));
            for (int32_t y = 0; y < plain.Height; ++y) {
                for (int32_t x = 0; x < plain.Width; ++x) {
                    const uint8_t* p = plain.At(x, y);
                    // With the plain border no blending with the background takes place: a pixel
                    // is the source colour or the background as a whole, compared over all its
                    // channels at once.
                    EXPECT_TRUE(std::memcmp(p, v, bpp) == 0 || std::memcmp(p, b, bpp) == 0) << x << "," << y;
                    // For negative positions the right shift rounds down, like the floor in the
                    // oracle: -1 >> 15 is -1 and not 0.
                    const int64_t i = (oracle.X0 + x * oracle.C + y * oracle.S) >> 15;
                    const int64_t j = (oracle.Y0 - x * oracle.S + y * oracle.C) >> 15;
                    if (i >= 0 && i + 1 < 131 && j >= 0 && j + 1 < 77) {
                        // Inside the source the colour must come out exactly although the weights
                        // may add up to 32765 only: for 171 the loss is at most 3 * 171 = 513, far
                        // less than the 16384 added for rounding.
                        EXPECT_EQ(0, std::memcmp(blended.At(x, y), v, bpp)) << x << "," << y;
                        EXPECT_EQ(0, std::memcmp(p, v, bpp)) << x << "," << y;
                    }
                }
            }
        }
    }
}

// With preserve background, a result pixel next to a source pixel of the background value is the
// background exactly, never a blend.
TEST(RotateImpl, PreserveBackgroundKeepsTheBackgroundExact)
{
    CDense source(ICT_Gray, 60, 60);
    for (int32_t y = 0; y < 60; ++y) {
        for (int32_t x = 0; x < 60; ++x) {
            *source.At(x, y) = (x / 6 + y / 6) % 2 == 0 ? 200 : 77;
        }
    }
    // The background equals one of the two values of the chequered source, which is made of
    // squares of 6 pixels; all cells that cross into or lie within a dark square therefore fall
    // under the preserve rule.
    const uint8_t background = 77;
    const rational angle(17);
    const COracle oracle(60, 60, angle);
    const CDense result =
        ReadDense(RotatedByImpl(StoredImage(source), angle, &background, true, false, TRotationKernel::Best));
    int32_t preserved = 0;
    for (int32_t y = 0; y < result.Height; ++y) {
        for (int32_t x = 0; x < result.Width; ++x) {
            const int64_t i = (oracle.X0 + x * oracle.C + y * oracle.S) >> 15;
            const int64_t j = (oracle.Y0 - x * oracle.S + y * oracle.C) >> 15;
            // Cells without four source pixels are left out, because the preserve rule does not
            // apply there and the border is blended.
            if (i < 0 || i + 1 >= 60 || j < 0 || j + 1 >= 60) {
                continue;
            }
            const bool touches = *source.At(static_cast<int32_t>(i), static_cast<int32_t>(j)) == 77 ||
                                 *source.At(static_cast<int32_t>(i + 1), static_cast<int32_t>(j)) == 77 ||
                                 *source.At(static_cast<int32_t>(i), static_cast<int32_t>(j + 1)) == 77 ||
                                 *source.At(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)) == 77;
            if (touches) {
                EXPECT_EQ(77, *result.At(x, y));
                ++preserved;
            } else {
                // If no neighbour is 77, all four are 200, and a blend of equal values has to give
                // the same value back.
                EXPECT_EQ(200, *result.At(x, y));
            }
        }
    }
    // Shows that the rule was really met, and not only the branch for the light squares.
    EXPECT_GT(preserved, 100);
}

// --- Sizes and limits ------------------------------------------------------------------------------

TEST(RotateImpl, RotatedSizes)
{
    struct CCase {
        Vtrl::CSize source;
        rational angle;
        Vtrl::CSize expected;
    };
    // For 100x50 at 30 degrees, C is 28378 and S is 16384. The width is 28378 * 99 + 16384 * 49 =
    // 3612238, which rounds to 110 in Q15 and gives 111; the height works out as 93 in the same
    // way. A single pixel has no extent and stays 1x1 at any angle, and 10, -10 and 370 degrees
    // give the same size.
    const CCase cases[] = {
        {{300, 200}, rational(45), {353, 353}},
        {{300, 200}, rational(10), {330, 249}},
        {{300, 200}, rational(-10), {330, 249}},
        {{100, 50}, rational(30), {111, 93}},
        {{1, 1}, rational(37), {1, 1}},
        {{300, 200}, rational(1, 1000), {300, 200}},
        {{2480, 3508}, rational(3), {2660, 3633}},
        {{300, 200}, rational(370), {330, 249}},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(c.expected, Image::CalculateRotatedSize(c.source, c.angle))
            << c.source.cx << "x" << c.source.cy << " at " << c.angle.Numerator() << "/" << c.angle.Denominator();
    }
    // The sine of a thousandth of a degree is 0.57 in Q15 and rounds up to 1, so the rotation is
    // not quite lost, while the cosine rounds to exactly 1.
    const Image::CRotationQ15 tiny = Image::RotationQ15(rational(1, 1000));
    EXPECT_EQ(32768, tiny.Cos);
    EXPECT_EQ(1, tiny.Sin);
    const Image::CRotationQ15 ten = Image::RotationQ15(rational(10));
    const Image::CRotationQ15 wrapped = Image::RotationQ15(rational(370));
    EXPECT_EQ(ten.Cos, wrapped.Cos);
    EXPECT_EQ(ten.Sin, wrapped.Sin);
    // Sides far beyond the image limit: the 64-bit extent, and an int32 overflow as the size error.
    const Image::CRotatedSize64 huge = Image::CalculateRotatedSize64(int64_t{1} << 40, 5, Image::RotationQ15(45));
    EXPECT_GT(huge.Width, int64_t{1} << 39);
    // The sides still fit into int32, but the rotated ones, about 2.8 thousand million, do not.
    // The message names the greatest size allowed, not the one asked for.
    EXPECT_EQ("ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512", CheckErrorAndParameterOf([] {
                  Image::CalculateRotatedSize({2000000000, 2000000000}, rational(45));
              }));
}

// A constant lazily computed gray image that counts the lines it made.
CPtr<Image::IImage> ConstantLazyGray(int32_t width, int32_t height, CFunctionFetcher<ICT_Gray>** fetcher = nullptr)
{
    return LazyImage<ICT_Gray>(
        width, height, 8, [](int32_t, int32_t, int32_t) { return uint8_t{9}; }, fetcher);
}

TEST(RotateImpl, SizeLimitOfSourceAndResult)
{
    const std::string tooBig = "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512";
    // The source is within the limit on both sides; only the result, about 42,400 pixels square at
    // 45 degrees, is too large. A lazy source makes it possible to ask for such a size without
    // storing its pixels.
    EXPECT_EQ(tooBig, CheckErrorAndParameterOf(
                          [] { CRotateImpl<ICT_Gray> f(ConstantLazyGray(30000, 30000), 45, false, false); }));
    EXPECT_EQ(tooBig, CheckErrorAndParameterOf([] {
                  CRotateImpl<ICT_RGB> f(
                      LazyImage<ICT_RGB>(30000, 30000, 8, [](int32_t, int32_t, int32_t) { return uint8_t{1}; }), 45,
                      false, false);
              }));
    // A source at the full side of 32512 can still be turned when the cosine shortens it by more
    // than the other side adds: at 10 degrees the result is 32035 wide.
    EXPECT_EQ("", CheckErrorAndParameterOf([] {
                  CRotateImpl<ICT_Gray> f(ConstantLazyGray(32512, 100), 10, false, false);
                  EXPECT_LE(f.GetResultWidth(), 32512);
                  EXPECT_LE(f.GetResultHeight(), 32512);
              }));
    // A source above the limit is refused before its rotated size is looked at (the blank image
    // itself has no limit).
    EXPECT_EQ(tooBig, CheckErrorAndParameterOf([] {
                  CPtr<Image::IImage> wide(new Image::CBlankImage<ICT_Gray>(32513, 10, 300, Image::CGrayColor{0}));
                  CRotateImpl<ICT_Gray> f(wide, rational(1, 100000), false, false);
              }));
    EXPECT_TRUE(RaisesInternalError([] { CRotateImpl<ICT_Gray> f(CPtr<Image::IImage>(), 10, false, false); }));
}

// The result information: the rotated size, the source's resolutions, metadata and property set.
TEST(RotateImpl, ResultInformation)
{
    const CPtr<Image::IImage> source = StoredImage(RandomDense(ICT_RGB, 300, 200, 3), 300, 150);
    CRotateImpl<ICT_RGB> fetcher(source, 45, false, false);
    const CPtr<Image::IImageInfo> info = fetcher.GetResultInfo();
    EXPECT_EQ(353, info->GetWidth());
    EXPECT_EQ(353, info->GetHeight());
    // Unlike after a quarter turn, the resolutions stay on their axes, whatever the angle.
    EXPECT_EQ(300, info->GetHorizontalResolution());
    EXPECT_EQ(150, info->GetVerticalResolution());
    // A line of the result takes 3 * 353 = 1059 bytes, so a block has 245 lines. The lower bound
    // of 1 keeps a block from being empty when a line is longer than the whole budget.
    EXPECT_EQ(std::max(1, 260000 / (3 * 353)), fetcher.GetLinesPerBlock());
    EXPECT_EQ((CRGBColor{255, 255, 255}), fetcher.GetBackground());
    CRotateImpl<ICT_Gray> gray(StoredImage(RandomDense(ICT_Gray, 300, 200, 3)), 45, false, false);
    // The default background depends on the colour type: white for colour, but 0 for gray.
    EXPECT_EQ(0, gray.GetBackground());
    EXPECT_EQ(260000 / 353, gray.GetLinesPerBlock());
}

// Nothing is read before a line is asked for; a line reads only the source rows its block reaches.
TEST(RotateImpl, LazyAndLocal)
{
    CFunctionFetcher<ICT_Gray>* counter = nullptr;
    const CPtr<Image::IImage> source = ConstantLazyGray(2000, 3000, &counter);
    CPtr<CRotateImpl<ICT_Gray>> fetcher(new CRotateImpl<ICT_Gray>(source, 3, false, false));
    const CPtr<Image::IImage> rotated = CachedOver<ICT_Gray>(fetcher->GetResultInfo(), fetcher);
    // The sizes come from the information of the source alone; building and wrapping the fetcher
    // reads no pixels.
    EXPECT_EQ(0, counter->LinesMade);
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(rotated);
    const int32_t middle = fetcher->GetResultHeight() / 2;
    // The middle of the result lies well inside the source, where the constant 9 has to survive
    // the interpolation.
    EXPECT_EQ(9, reader->LockLine(middle)[fetcher->GetResultWidth() / 2]);
    reader->UnlockLine(middle);
    // The block's lines plus the rise of a line at 3 degrees (about 110 rows), in bands of 8.
    EXPECT_GT(counter->LinesMade, 100);
    EXPECT_LT(counter->LinesMade, 400);
}

// A page whose offsets pass 2^31 on the way (225 degrees from 21,900 x 21,900 is a legal
// 30,970 x 30,970 result): a few lines of a lazy source against the 64-bit rules.
TEST(RotateImpl, LargePageAt225DegreesAgainstTheRules)
{
    // The value is computed from the coordinates, so the page needs no storage and the oracle can
    // ask for any pixel. The products are unsigned, where wrapping round is well defined.
    const auto pixel = [](int32_t x, int32_t y, int32_t) {
        return static_cast<uint8_t>((static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) >> 11);
    };
    const int32_t side = 22000;
    const rational angle(225);
    const COracle oracle(side, side, angle);
    // Makes sure that the case is what it claims to be: C and S are both -23170 and the result is
    // 31112 square, so the sum is 720896000 + 2 * 23170 * 31111 = 2162579740, just above 2^31 =
    // 2147483648. With 32-bit arithmetic the origin would be wrong.
    ASSERT_GT(std::llabs(side * 32768 - oracle.S * (oracle.H2 - 1) - oracle.C * (oracle.W2 - 1)), int64_t{1} << 31);
    CPtr<CRotateImpl<ICT_Gray>> fetcher(
        new CRotateImpl<ICT_Gray>(LazyImage<ICT_Gray>(side, side, 64, pixel), angle, false, false));
    fetcher->SetBackground(200);
    ASSERT_EQ(oracle.W2, fetcher->GetResultWidth());
    ASSERT_EQ(oracle.H2, fetcher->GetResultHeight());
    const CPtr<Image::IImage> rotated = CachedOver<ICT_Gray>(fetcher->GetResultInfo(), fetcher);
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(rotated);
    const uint8_t background = 200;
    // Four neighbours are alive at once.
    uint8_t values[4] = {};
    int32_t next = 0;
    const auto at = [&](int64_t u, int64_t v) {
        // The four slots are used in turn. Pixel calls this at most four times for one result
        // pixel and keeps the pointers until it has blended them, so with fewer slots a neighbour
        // would be overwritten before its use.
        uint8_t* value = &values[next++ % 4];
        *value = pixel(static_cast<int32_t>(u), static_cast<int32_t>(v), 0);
        return value;
    };
    // The first lines and the last have long stretches of background, while the middle one crosses
    // the page from corner to corner.
    for (const int32_t y : {0, 1, 7000, static_cast<int32_t>(oracle.H2 / 2), static_cast<int32_t>(oracle.H2 - 1)}) {
        const uint8_t* line = reader->LockLine(y);
        // Mismatches are counted and reported once for a line; a check for each pixel could print
        // more than 30,000 messages.
        int32_t wrong = 0;
        for (int32_t x = 0; x < oracle.W2; ++x) {
            uint8_t expected = 0;
            oracle.Pixel(x, y, 1, &background, false, false, at, &expected);
            wrong += expected != line[x] ? 1 : 0;
        }
        reader->UnlockLine(y);
        EXPECT_EQ(0, wrong) << "line " << y;
        // The line is unlocked by now, so the collection can free what it needed before the next
        // one, far away on the page, is asked for.
        GarbageCollector::CollectGarbage(true);
    }
}

// Lines asked in random order, with collections between, equal a top-to-bottom read.
TEST(RotateImpl, RandomBlockOrderWithCollections)
{
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        const CPtr<Image::IImage> source = LazyImage(RandomDense(type, 300, 250, 8), 16);
        const uint8_t background[3] = {1, 2, 3};
        for (const rational angle : {rational(3), rational(-50)}) {
            const CDense straight =
                ReadDense(RotatedByImpl(source, angle, background, false, false, TRotationKernel::Best));
            // A second fetcher and cached image are built for the shuffled read, so it cannot take
            // lines that the straight read left behind. The colour result at -50 degrees is
            // 384x390 with 225 lines a block, so there the order of the blocks matters.
            const CDense shuffled =
                ReadDenseShuffled(RotatedByImpl(source, angle, background, false, false, TRotationKernel::Best), 4);
            EXPECT_TRUE(straight == shuffled);
        }
    }
}

TEST(RotateImpl, LineOutsideTheResultIsTheInternalError)
{
    CRotateImpl<ICT_Gray> fetcher(StoredImage(RandomDense(ICT_Gray, 20, 10, 1)), 30, false, false);
    // The target has the size of the result, which leaves the line number as the only thing wrong
    // in the two calls below: one before the first line and one after the last.
    const CPtr<Image::IImage> target =
        Services()->CreateMappedGrayImage(fetcher.GetResultWidth(), fetcher.GetResultHeight(), 300, 4);
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(target);
    EXPECT_TRUE(RaisesInternalError([&] { fetcher.FetchLines(-1, *writer); }));
    EXPECT_TRUE(RaisesInternalError([&] { fetcher.FetchLines(fetcher.GetResultHeight(), *writer); }));
    // A source of the other colour type fails on its reader.
    CRotateImpl<ICT_Gray> wrongKind(StoredImage(RandomDense(ICT_RGB, 20, 10, 1)), 30, false, false);
    // The constructor accepted the colour source, since the mismatch is found only when lines are
    // fetched.
    EXPECT_TRUE(RaisesInternalError([&] { wrongKind.FetchLines(0, *writer); }));
}

} // namespace
