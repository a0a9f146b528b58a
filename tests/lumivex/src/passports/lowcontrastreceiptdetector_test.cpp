// The low-contrast receipt detector on small images of known brightness mixtures.
#include "passports/lowcontrastreceiptdetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Image/imagepixels.h"
#include "internalerror.h"
#include "modulesstarted.h"
#include "services.h"

namespace {

// Checks the verdict of a receipt detector on synthetic images, and the histogram functions it can
// be asked directly. MixtureImage turns a list of brightness counts into a gray or colour image,
// and the first test feeds both forms to one detector, so the storage format must not change the
// answer. The second test covers input that is refused with an error. The modules are started by
// this variable's initialiser, ahead of the test bodies.
const auto* const g_lowcontrastreceiptdetectorModules = TestSupport::StartModules({TRANSFORMER_MODULE});

using Image::CLowContrastReceiptDetector;
using Vtrl::CPtr;

struct CBrightnessShare {
    int32_t brightness;
    int32_t pixels;
};

// A 100-pixel-wide image whose pixels take the brightness levels in the given counts, row by row;
// gray stores darkness, colour three equal bytes.
CPtr<Image::IImage> MixtureImage(const std::vector<CBrightnessShare>& mixture, bool colour)
{
    std::vector<uint8_t> levels;
    for (const CBrightnessShare& share : mixture) {
        levels.insert(levels.end(), static_cast<size_t>(share.pixels), static_cast<uint8_t>(share.brightness));
    }
    const int32_t width = 100;
    // The division drops an incomplete last row, so the counts should add up to a multiple of 100:
    // 8500 + 1500 pixels give 100 rows.
    const int32_t height = static_cast<int32_t>(levels.size()) / width;
    const CPtr<Image::IImageServices> services = TestSupport::Services();
    if (colour) {
        const CPtr<Image::IImage> image = services->CreateMappedRGBImage(width, height, 300, 4);
        const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
        for (int32_t y = 0; y < height; ++y) {
            Image::CRGBColor* line = writer->LockLine(y);
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t v = levels[static_cast<size_t>(y) * width + x];
                line[x] = Image::CRGBColor{v, v, v};
            }
            writer->UnlockLine(y);
        }
        return image;
    }
    const CPtr<Image::IImage> image = services->CreateMappedGrayImage(width, height, 300, 4);
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        Image::CGrayColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // Inverts brightness into darkness: level 255 is stored as 0 and level 200 as 55.
            line[x] = static_cast<Image::CGrayColor>(255 - levels[static_cast<size_t>(y) * width + x]);
        }
        writer->UnlockLine(y);
    }
    return image;
}

TEST(LowContrastReceiptDetector, FaintReceiptsAreMostlyWhiteWithAThinDarkTail)
{
    struct CCase {
        const char* name;
        std::vector<CBrightnessShare> mixture;
        bool expected;
    };
    const CCase cases[] = {
        {"all white: no skew", {{255, 10000}}, false},
        {"85 % white, 15 % at 200: skew 1.96", {{255, 8500}, {200, 1500}}, true},
        {"30 % at 200: skew 0.87", {{255, 7000}, {200, 3000}}, false},
        {"the top 19 % only at 251", {{251, 2000}, {240, 8000}}, false},
        {"2 % black", {{0, 200}, {255, 9800}}, false},
    };
    // One detector serves all ten calls, so a result must not depend on the image before it.
    CLowContrastReceiptDetector detector;
    for (const CCase& c : cases) {
        for (bool colour : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (colour ? " (colour)" : " (gray)"));
            EXPECT_EQ(detector.Detect(MixtureImage(c.mixture, colour)), c.expected);
        }
    }
    // The skews the cases stand on.
    int32_t histogram[256] = {};
    histogram[255] = 8500;
    histogram[200] = 1500;
    // With shares p and 1 - p on two levels the skew's size is (1 - 2p) / sqrt(p(1 - p)): for p =
    // 0.15 that is 0.7 / 0.357 = 1.96. The result is positive although the tail points to the dark
    // side.
    EXPECT_NEAR(CLowContrastReceiptDetector::HistogramSkew(histogram), 1.96, 0.005);
    // Overwrites the same two bins, so the total stays 10000 and no other bin is filled.
    histogram[255] = 7000;
    histogram[200] = 3000;
    EXPECT_NEAR(CLowContrastReceiptDetector::HistogramSkew(histogram), 0.87, 0.005);
    int32_t single[256] = {};
    single[128] = 5;
    // One occupied bin has no spread to divide by, so the skew is NaN and callers must expect it.
    EXPECT_TRUE(std::isnan(CLowContrastReceiptDetector::HistogramSkew(single)));
    const int32_t none[256] = {};
    EXPECT_FALSE(CLowContrastReceiptDetector::IsLowContrastHistogram(none));
}

TEST(LowContrastReceiptDetector, BlackAndWhiteOrMissingImagesAreTheInternalError)
{
    CLowContrastReceiptDetector detector;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { detector.Detect(nullptr); }));
    const CPtr<Image::IImage> bw = TestSupport::Services()->CreateBlankRLEImage(20, 20, 300, true);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { detector.Detect(bw); }));
}

} // namespace
