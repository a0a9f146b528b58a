// The passport finder's pixel stages: the high-pass and red-dominance values, the high pass against
// the smoothing run by hand, what the closing does to dashed and speckled red, and the refusals.
#include "passports/passportworkingimage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/transformfunctions.h"
#include "internalerror.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CRGBColor;
using Vtrl::CPtr;

void LoadWorkingImageTransformers()
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
}

// The bytes of a gray or colour image, rows without gaps.
std::vector<uint8_t> WorkingImageBytes(const CPtr<Image::IImage>& image)
{
    const Vtrl::CSize size = TestSupport::SizeOf(*image);
    const bool colour = image->GetColorType() == Image::ICT_RGB;
    const size_t rowBytes = static_cast<size_t>(size.cx) * (colour ? 3 : 1);
    std::vector<uint8_t> bytes(rowBytes * static_cast<size_t>(size.cy));
    if (colour) {
        const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
        for (int32_t y = 0; y < size.cy; ++y) {
            const auto* line = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
            std::copy_n(line, rowBytes, bytes.begin() + static_cast<ptrdiff_t>(rowBytes * y));
            reader->UnlockLine(y);
        }
    } else {
        const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        for (int32_t y = 0; y < size.cy; ++y) {
            std::copy_n(reader->LockLine(y), rowBytes, bytes.begin() + static_cast<ptrdiff_t>(rowBytes * y));
            reader->UnlockLine(y);
        }
    }
    return bytes;
}

TEST(PassportWorkingImage, HighPassHalvesTheDifferenceTowardZeroAbout127)
{
    struct CCase {
        uint8_t p;
        uint8_t b;
        uint8_t expected;
    };
    const CCase cases[] = {
        {200, 100, 177}, {100, 200, 77}, {50, 51, 127}, {51, 50, 127}, {50, 53, 126},
        {53, 50, 128},   {255, 0, 254},  {0, 255, 0},   {90, 90, 127},
    };
    for (const CCase& c : cases) {
        uint8_t out = 0;
        Image::HighPassRow(&c.p, &c.b, 1, &out);
        EXPECT_EQ(out, c.expected) << "p " << int(c.p) << ", b " << int(c.b);
    }
}

TEST(PassportWorkingImage, RedDominanceIsHighOnlyWhereRedExceedsTheLuma)
{
    struct CCase {
        CRGBColor pixel;
        uint8_t expected;
    };
    const CCase cases[] = {
        {{0, 0, 255}, 253},   // Y 76: the largest value
        {{60, 80, 200}, 170}, // Y 114
        {{0, 255, 0}, 0},     // green
        {{255, 0, 0}, 0},     // blue
        {{0, 0, 0}, 0},       {{128, 128, 128}, 0},
        {{255, 255, 255}, 0}, {{200, 60, 200}, 58}, // magenta: the blue excess takes most of it
        {{255, 0, 160}, 0},                         // violet: the blue excess saturates
    };
    for (const CCase& c : cases) {
        uint8_t out = 0;
        Image::RedDominanceRow(&c.pixel, 1, &out);
        EXPECT_EQ(out, c.expected) << int(c.pixel.Blue) << " " << int(c.pixel.Green) << " " << int(c.pixel.Red);
    }
}

TEST(PassportWorkingImage, HighPassSubtractsTheSigma20Smoothing)
{
    LoadWorkingImageTransformers();
    std::mt19937 random(41);
    std::uniform_int_distribution<int> byte(0, 255);
    // Noise over a ramp, so that the smoothing differs from the pixels everywhere.
    std::vector<CRGBColor> pixels(static_cast<size_t>(70) * 45);
    for (CRGBColor& p : pixels) {
        p = {static_cast<uint8_t>(byte(random)), static_cast<uint8_t>(byte(random)),
             static_cast<uint8_t>(byte(random))};
    }
    const CPtr<Image::IImage> image = TestSupport::CreateColourImageOf(70, 45, [&](int32_t x, int32_t y) {
        CRGBColor p = pixels[static_cast<size_t>(y) * 70 + x];
        p.Red = static_cast<uint8_t>(std::min(255, p.Red / 4 + 3 * x));
        return p;
    });
    const std::vector<uint8_t> source = WorkingImageBytes(image);
    const std::vector<uint8_t> blurred = WorkingImageBytes(Image::GaussSmoothImage(image, 20.0));
    const CPtr<Image::IImage> highPass = Image::ComputeHighPassImage(image);
    ASSERT_EQ(highPass->GetColorType(), Image::ICT_RGB);
    EXPECT_EQ(TestSupport::SizeOf(*highPass), Vtrl::CSize(70, 45));
    EXPECT_EQ(highPass->GetImageInfo()->GetHorizontalResolution(), 300);
    const std::vector<uint8_t> result = WorkingImageBytes(highPass);
    ASSERT_EQ(result.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(result[i], (int(source[i]) - int(blurred[i])) / 2 + 127) << "byte " << i;
    }

    // A flat image has nothing to pass.
    const std::vector<uint8_t> flat =
        WorkingImageBytes(Image::ComputeHighPassImage(TestSupport::CreateColourImageOf(30, 20, [](int32_t, int32_t) {
            return CRGBColor{40, 150, 220};
        })));
    EXPECT_EQ(flat, std::vector<uint8_t>(flat.size(), 127));
}

// The closing joins the dashes of a red line into one line of the same width and leaves a lone
// red speck as small as it was: what the fold search needs of it.
TEST(PassportWorkingImage, RedDominanceClosingJoinsDashesAndKeepsSpecksSmall)
{
    LoadWorkingImageTransformers();
    constexpr int32_t Width = 60;
    constexpr int32_t Height = 80;
    const CRGBColor red{0, 0, 255};
    const CRGBColor paper{127, 127, 127};
    // Column 20: dashes of 5 red pixels and gaps of 3; a speck at (45, 40).
    const auto dashed = [&](int32_t x, int32_t y) { return x == 20 && y >= 10 && y < 70 && (y - 10) % 8 < 5; };
    const CPtr<Image::IImage> image = TestSupport::CreateColourImageOf(
        Width, Height, [&](int32_t x, int32_t y) { return dashed(x, y) || (x == 45 && y == 40) ? red : paper; });
    const CPtr<Image::IImage> dominance = Image::ComputeRedDominanceImage(image);
    ASSERT_EQ(dominance->GetColorType(), Image::ICT_Gray);
    ASSERT_EQ(TestSupport::SizeOf(*dominance), Vtrl::CSize(Width, Height));
    const std::vector<uint8_t> v = WorkingImageBytes(dominance);
    const auto at = [&](int32_t x, int32_t y) { return v[static_cast<size_t>(y) * Width + x]; };
    // From the first dash to the last one, the gaps filled.
    for (int32_t y = 10; y < 67; ++y) {
        EXPECT_EQ(at(20, y), 253) << "y " << y;
        EXPECT_EQ(at(19, y), 0) << "y " << y;
        EXPECT_EQ(at(21, y), 0) << "y " << y;
    }
    EXPECT_EQ(at(20, 5), 0);
    EXPECT_EQ(at(20, 75), 0);
    int32_t speck = 0;
    for (int32_t y = 30; y < 50; ++y) {
        for (int32_t x = 35; x < 55; ++x) {
            speck += at(x, y) != 0;
        }
    }
    EXPECT_EQ(speck, 1);
    EXPECT_EQ(at(45, 40), 253);
}

TEST(PassportWorkingImage, PixelStagesRefuseMissingAndGrayImages)
{
    LoadWorkingImageTransformers();
    const CPtr<Image::IImage> gray = TestSupport::Services()->CreateMappedGrayImage(20, 20, 300, 4);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::ComputeHighPassImage(gray); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::ComputeHighPassImage(nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::ComputeRedDominanceImage(gray); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::ComputeRedDominanceImage(nullptr); }));
}

} // namespace
