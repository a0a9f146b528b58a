// The oriented gradient against a dense model of its rules on gray and colour images, the worked
// values (the step, ties picking green) and the refused calls.
#include "filters/orientedgradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "filtertesting.h"
#include "internalerror.h"

namespace {

using namespace FilterTesting;
using Image::COrientedGradientCalculator;
using TestSupport::RaisesInternalError;

// Checks the gradient planes by computing them twice: Compute runs the code under test and reads
// back its three output planes, and Model derives the same planes from the raw bytes with plain
// arithmetic. Both return row-major bytes in this struct, so whole vectors can be compared. The
// other tests pin down hand-worked numbers, the choice between equally strong channels, and the
// planes' contents after refused calls. Prepare runs first in each test, before an image is made.
struct CPlanes {
    std::vector<uint8_t> x, y, magnitude;
};

// Takes a new calculator for each image, so no state carries over from an earlier size. The size
// getters and the count of outstanding holds are read after the call: the first must report this
// image, the second must be back at zero.
CPlanes Compute(const Vtrl::CPtr<CDenseImage>& image)
{
    const Vtrl::CSize size = SizeOf(*image);
    const auto xPlane = Plane(size.cx, size.cy);
    const auto yPlane = Plane(size.cx, size.cy);
    const auto magnitudePlane = Plane(size.cx, size.cy);
    COrientedGradientCalculator calculator;
    Image::ComputeOrientedGradient(calculator, image.Get(), xPlane, yPlane, magnitudePlane);
    EXPECT_EQ(calculator.GetWidth(), size.cx);
    EXPECT_EQ(calculator.GetHeight(), size.cy);
    EXPECT_EQ(image->GetOutstandingHolds(), 0);
    return {ReadPixels(xPlane), ReadPixels(yPlane), ReadPixels(magnitudePlane)};
}

// The model: the rules written out per pixel with divisions, the edge rows and columns as stated.
CPlanes Model(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t channels)
{
    const auto at = [&](int32_t x, int32_t y, int32_t c) {
        // Only y is clamped, which repeats the first and last rows outside the image: for y = 0
        // the row above is row 0 again. x needs no clamp, as the loop below keeps it within 1 to
        // width - 2.
        y = std::clamp(y, 0, height - 1);
        return int32_t{pixels[static_cast<size_t>((y * width + x) * channels + c)]};
    };
    const auto plane = [](int32_t g) {
        // g x 127 / 1020 rounded half away from zero, then moved to 127.
        const double exact = g * 127.0 / 1020.0;
        // Negative values are negated before the floor so that halves move away from zero on both
        // sides. With g within -1020 to 1020 the shifted result lies in 0 to 254, so the clamp
        // changes nothing.
        const double rounded = exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5);
        return static_cast<uint8_t>(std::clamp(127 + static_cast<int32_t>(rounded), 0, 255));
    };
    CPlanes out{std::vector<uint8_t>(size_t(width) * height), std::vector<uint8_t>(size_t(width) * height),
                std::vector<uint8_t>(size_t(width) * height)};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 1; x < width - 1; ++x) {
            // Starting below zero makes channel 0 win at first even on a flat area, where its sum
            // is 0, and keeps -1 from reaching the square root below.
            int32_t bestX = 0, bestY = 0, bestS = -1;
            for (int32_t c = 0; c < channels; ++c) {
                // Left minus right, so brightness rising to the right gives a negative value. The
                // weights on each side add up to 4, which bounds the result by 4 x 255 = 1020.
                const int32_t gx = (at(x - 1, y - 1, c) + 2 * at(x - 1, y, c) + at(x - 1, y + 1, c)) -
                                   (at(x + 1, y - 1, c) + 2 * at(x + 1, y, c) + at(x + 1, y + 1, c));
                const int32_t gy = (at(x - 1, y - 1, c) + 2 * at(x, y - 1, c) + at(x + 1, y - 1, c)) -
                                   (at(x - 1, y + 1, c) + 2 * at(x, y + 1, c) + at(x + 1, y + 1, c));
                // The strict comparison keeps the earlier channel on a tie. Bytes run blue, green,
                // red, so green wins over red. The sum is at most 2 x 1020 x 1020 = 2080800, well
                // within int32_t.
                if (gx * gx + gy * gy > bestS) {
                    bestS = gx * gx + gy * gy;
                    bestX = gx;
                    bestY = gy;
                }
            }
            const size_t i = static_cast<size_t>(y * width + x);
            out.x[i] = plane(bestX);
            out.y[i] = plane(bestY);
            // The two formulas differ even on the same derivatives: gx = -1020 and gy = 0 give 255
            // / 2 = 127 in gray, but 127.5 rounded to 128 in colour. Gray also truncates each
            // derivative on its own, so 3 and 3 give 0.
            out.magnitude[i] =
                channels == 1 ? static_cast<uint8_t>((std::abs(bestY / 4) + std::abs(bestX / 4)) / 2)
                              : static_cast<uint8_t>(std::min(255.0, std::floor(std::sqrt(double(bestS)) / 8 + 0.5)));
        }
        // The edge columns are copies of their inner neighbours, so this must follow the loop over
        // the row. At width 3 both edges take the value of column 1; a narrower image would have
        // no computed pixel to copy.
        for (std::vector<uint8_t>* p : {&out.x, &out.y, &out.magnitude}) {
            (*p)[size_t(y * width)] = (*p)[size_t(y * width + 1)];
            (*p)[size_t(y * width + width - 1)] = (*p)[size_t(y * width + width - 2)];
        }
    }
    return out;
}

TEST(OrientedGradient, MatchesTheModelOnRandomImages)
{
    Prepare();
    uint32_t seed = 7;
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        // 3 is the smallest width and height accepted, since 2 is refused in the last test. A row
        // then has one computed pixel and two copies of it.
        for (const int32_t width : {3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 40, 2480}) {
            for (const int32_t height : {3, 4, 9}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " " << width << " x " << height);
                const std::vector<uint8_t> pixels = RandomPixels(type, width, height, ++seed);
                const CPlanes planes = Compute(Dense(type, width, height, pixels));
                const CPlanes expected = Model(pixels, width, height, Channels(type));
                ASSERT_EQ(planes.x, expected.x);
                ASSERT_EQ(planes.y, expected.y);
                ASSERT_EQ(planes.magnitude, expected.magnitude);
            }
        }
    }
}

// Extreme derivatives everywhere: pixels of 0 and 255 only.
TEST(OrientedGradient, MatchesTheModelOnSaturatedImages)
{
    Prepare();
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        std::vector<uint8_t> pixels = RandomPixels(type, 64, 12, 99);
        for (uint8_t& p : pixels) {
            p = p < 128 ? 0 : 255;
        }
        const CPlanes planes = Compute(Dense(type, 64, 12, pixels));
        const CPlanes expected = Model(pixels, 64, 12, Channels(type));
        EXPECT_EQ(planes.x, expected.x);
        EXPECT_EQ(planes.y, expected.y);
        EXPECT_EQ(planes.magnitude, expected.magnitude);
    }
}

TEST(OrientedGradient, TheWorkedValues)
{
    Prepare();
    // Uniform: 127, 127, 0.
    const CPlanes uniform = Compute(Dense(ICT_Gray, 5, 4, std::vector<uint8_t>(20, 93)));
    EXPECT_EQ(uniform.x, std::vector<uint8_t>(20, 127));
    EXPECT_EQ(uniform.y, std::vector<uint8_t>(20, 127));
    EXPECT_EQ(uniform.magnitude, std::vector<uint8_t>(20, 0));
    // A step from 0 to 255 between columns 2 and 3: gx = -1020 next to it, x plane 0, magnitude 127.
    std::vector<uint8_t> step(6 * 3);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 3; x < 6; ++x) {
            step[size_t(y * 6 + x)] = 255;
        }
    }
    const CPlanes edge = Compute(Dense(ICT_Gray, 6, 3, step));
    for (int32_t y = 0; y < 3; ++y) {
        // Both columns next to the step see it in full: column 2 compares columns 1 and 3, column
        // 3 compares columns 2 and 4. The sum is 0 - 4 x 255 = -1020 each time, and 127 - 127 = 0.
        for (const int32_t x : {2, 3}) {
            EXPECT_EQ(edge.x[size_t(y * 6 + x)], 0);
            EXPECT_EQ(edge.y[size_t(y * 6 + x)], 127);
            EXPECT_EQ(edge.magnitude[size_t(y * 6 + x)], 127);
        }
        // Column 1 compares columns 0 and 2, both still 0, so the step must not reach this far.
        EXPECT_EQ(edge.x[size_t(y * 6 + 1)], 127);
    }
    EXPECT_EQ(Image::GradientPlaneValue(1020), 254);
    EXPECT_EQ(Image::GradientPlaneValue(4), 127); // 0.498
    EXPECT_EQ(Image::GradientPlaneValue(5), 128); // 0.6226
    EXPECT_EQ(Image::GradientPlaneValue(-5), 126);
}

// Red and green equally strong and stronger than blue: green's derivatives are taken. Green
// rises to the right, red falls, so the two choices give different x planes.
TEST(OrientedGradient, TiesPickGreenBeforeRed)
{
    Prepare();
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            // Blue is constant and has no gradient. Green runs 0, 50, 100 and red 100, 50, 0, so
            // both have a squared sum of 160000. Taking red would give 127 + 50 = 177 in the x
            // plane.
            pixels.insert(pixels.end(), {10, static_cast<uint8_t>(50 * x), static_cast<uint8_t>(100 - 50 * x)});
        }
    }
    const CPlanes planes = Compute(Dense(ICT_RGB, 3, 3, pixels));
    // Green: gx = 4 x (0 - 100) = -400 -> 127 - 49.8 = 77.
    EXPECT_EQ(planes.x[4], 77);
    EXPECT_EQ(planes.y[4], 127);
    EXPECT_EQ(planes.magnitude[4], 50); // 400 / 8
}

TEST(OrientedGradient, RefusesMisuseBeforeWritingAnything)
{
    Prepare();
    COrientedGradientCalculator calculator;
    const Vtrl::CPtr<Image::IImage> gray(RandomImage(ICT_Gray, 5, 4, 1).Get());
    const auto p = Plane(5, 4);
    const auto q = Plane(5, 4);
    const auto r = Plane(5, 4);
    const auto small = Plane(4, 4);
    const Vtrl::CPtr<Image::IImage> colourPlane(RandomImage(ICT_RGB, 5, 4, 1).Get());
    struct CCase {
        const char* what;
        Vtrl::CPtr<Image::IImage> image, x, y, magnitude;
    };
    // Each case has one wrong argument and is otherwise valid, so a refusal can only come from the
    // fault it names.
    const CCase cases[] = {
        {"black-and-white image", Vtrl::CPtr<Image::IImage>(RandomImage(ICT_RLE, 5, 4, 1).Get()), p, q, r},
        {"no image", nullptr, p, q, r},
        {"no x plane", gray, nullptr, q, r},
        {"no y plane", gray, p, nullptr, r},
        {"no magnitude plane", gray, p, q, nullptr},
        {"colour plane", gray, colourPlane, q, r},
        {"small plane", gray, p, small, r},
        {"2 x 5 image", Vtrl::CPtr<Image::IImage>(RandomImage(ICT_Gray, 2, 5, 1).Get()), p, q, r},
        {"5 x 2 image", Vtrl::CPtr<Image::IImage>(RandomImage(ICT_Gray, 5, 2, 1).Get()), p, q, r},
    };
    for (const CCase& c : cases) {
        EXPECT_TRUE(RaisesInternalError([&] {
            Image::ComputeOrientedGradient(calculator, c.image, c.x, c.y, c.magnitude);
        })) << c.what;
    }
    // The planes are shared by the cases and read once at the end, so a write by any refused call
    // would show. The check relies on Plane creating its pixels as 77.
    EXPECT_EQ(ReadPixels(p), std::vector<uint8_t>(20, 77));
    EXPECT_EQ(ReadPixels(q), std::vector<uint8_t>(20, 77));
    EXPECT_EQ(ReadPixels(r), std::vector<uint8_t>(20, 77));
}

} // namespace
