// The passport crops of the training-feature host: the corners reach the working image in the
// finder's page order and the turn is page extraction's clockwise quarter turn, so that a crop
// shows the page as the neural check would be given it.
#include "passport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/imagepixels.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "internalerror.h"
#include "passportspread.h"
#include "services.h"

namespace {

// The crop's bytes, rows from the top, blue, green, red a pixel.
std::vector<uint8_t> PassportCutterBytes(const Vtrl::CPtr<Image::IImage>& crop)
{
    EXPECT_EQ(crop->GetColorType(), Image::ICT_RGB);
    const Vtrl::CPtr<Image::IImageInfo> info = crop->GetImageInfo();
    EXPECT_EQ(info->GetWidth(), 80);
    EXPECT_EQ(info->GetHeight(), 80);
    std::vector<uint8_t> bytes(80 * 80 * 3);
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(crop);
    for (int32_t y = 0; y < 80; ++y) {
        const auto* line = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
        std::copy_n(line, 240, bytes.begin() + 240 * y);
        reader->UnlockLine(y);
    }
    return bytes;
}

// The mean byte difference between `turned` and `upright` turned clockwise by `quarters` quarters.
double PassportCutterTurnedDifference(const std::vector<uint8_t>& upright, const std::vector<uint8_t>& turned,
                                      int quarters)
{
    double total = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 80; ++x) {
            // The upright pixel that a clockwise turn carries to (x, y).
            int sx = x;
            int sy = y;
            for (int q = 0; q < quarters; ++q) {
                const int nx = sy;
                sy = 79 - sx;
                sx = nx;
            }
            for (int c = 0; c < 3; ++c) {
                total += std::abs(turned[(y * 80 + x) * 3 + c] - upright[(sy * 80 + sx) * 3 + c]);
            }
        }
    }
    return total / (80 * 80 * 3);
}

class PassportCropCutterTest : public testing::Test {
protected:
    void SetUp() override { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

TEST_F(PassportCropCutterTest, TurnsArePageExtractionsClockwiseQuarterTurns)
{
    TestSupport::CPassportSpreadSpec spec;
    spec.RotationDegrees = 0;
    spec.Keystone = 0;
    spec.Shear = 0;
    const TestSupport::CPassportSpread spread = TestSupport::MakePassportSpread(spec);
    const FeatureHost::CPassportCropCutter cutter(spread.CreateImage());
    std::array<double, 8> corners{};
    for (size_t k = 0; k < 4; ++k) {
        corners[2 * k] = spread.Pages[1][k].X;
        corners[2 * k + 1] = spread.Pages[1][k].Y;
    }
    const std::vector<uint8_t> upright = PassportCutterBytes(cutter.Cut(corners, 0));
    for (const int quarters : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << quarters << " quarter turns");
        const std::vector<uint8_t> turned = PassportCutterBytes(cutter.Cut(corners, 90 * quarters));
        // Resampling differs a little; a wrong direction or a mirror differs by far more.
        const double right = PassportCutterTurnedDifference(upright, turned, quarters);
        EXPECT_LT(right, 3.0);
        for (const int other : {0, 1, 2, 3}) {
            if (other != quarters) {
                EXPECT_GT(PassportCutterTurnedDifference(upright, turned, other), 2 * right + 1) << other;
            }
        }
    }
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { cutter.Cut(corners, 45); }));
}

TEST_F(PassportCropCutterTest, CornersAreTakenInTheFindersPageOrder)
{
    // The whole frame as the quadrangle: the crop is the working image itself, not a mirror.
    TestSupport::CPassportSpreadSpec spec;
    spec.Width = 705;
    spec.Height = 500;
    const TestSupport::CPassportSpread spread = TestSupport::MakePassportSpread(spec);
    const FeatureHost::CPassportCropCutter cutter(spread.CreateImage());
    const std::array<double, 8> frame = {0, 0, 705, 0, 0, 500, 705, 500};
    const std::vector<uint8_t> whole = PassportCutterBytes(cutter.Cut(frame, 0));
    const std::vector<uint8_t> working = PassportCutterBytes(
        Image::StretchImageToSize(cutter.GetWorkingImage(), Vtrl::CSize(80, 80), 0, 0, Image::SM_Area));
    const std::array<double, 8> mirrored = {705, 0, 0, 0, 705, 500, 0, 500};
    const std::vector<uint8_t> mirror = PassportCutterBytes(cutter.Cut(mirrored, 0));
    const double same = PassportCutterTurnedDifference(working, whole, 0);
    EXPECT_LT(same, 3.0);
    EXPECT_GT(PassportCutterTurnedDifference(working, mirror, 0), 2 * same + 1);
}

} // namespace
