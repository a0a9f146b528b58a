// Colour re-levelling and the channel histograms: the worked examples, the reserved values, and
// histograms against direct counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "internalerror.h"
#include "stretch/stretchtesting.h"
#include "transforms/levels.h"

namespace {

using namespace StretchTesting;
using Image::CColorDescription;
using Image::LevelDescription;
using TestSupport::RaisesInternalError;

// Builds the full record from the three bytes, so a test can compare an adjusted colour with what
// its own bytes imply. Darkness 127 still gives flag 0 and 126 gives 1, as grays 128 and 129 show
// in LevelDescriptions.
CColorDescription Colour(uint8_t blue, uint8_t green, uint8_t red)
{
    const uint8_t darkness = Image::ColorToGray(blue, green, red);
    // Red takes the low byte of the packed value and blue the third, the reverse of the order of
    // the byte fields.
    return {blue, green, red, darkness, darkness < 127 ? 1 : 0, red | green << 8 | blue << 16};
}

CColorDescription Adjust(const CColorDescription& colour, int32_t black, int32_t white)
{
    // Starts from six distinct filler values, so a field that the call leaves unwritten shows up
    // in the comparison.
    CColorDescription out{1, 2, 3, 4, 5, 6};
    return Image::AdjustColorLevels(out, colour, LevelDescription(black), LevelDescription(white));
}

TEST(Levels, LevelDescriptions)
{
    EXPECT_EQ(LevelDescription(0), (CColorDescription{0, 0, 0, 255, 0, 0}));
    EXPECT_EQ(LevelDescription(255), (CColorDescription{255, 255, 255, 0, 1, 0xFFFFFF}));
    EXPECT_EQ(LevelDescription(128), (CColorDescription{128, 128, 128, 127, 0, 0x808080}));
    EXPECT_EQ(LevelDescription(129), (CColorDescription{129, 129, 129, 126, 1, 0x818181}));
    // 256 and -1 are the nearest values outside the range of a byte on either side.
    EXPECT_TRUE(RaisesInternalError([] { LevelDescription(256); }));
    EXPECT_TRUE(RaisesInternalError([] { LevelDescription(-1); }));
}

// The fourth field is 255 minus the new luminance: 127 gives 128, and 96 gives 159 for the red
// example.
TEST(Levels, ReLevellingExamples)
{
    // Neutral (128, 128, 128) between 64 and 192: Y 128 becomes 64 x 255 / 128 = 127.
    EXPECT_EQ(Adjust(Colour(128, 128, 128), 64, 192), (CColorDescription{127, 127, 127, 128, 0, 0x7F7F7F}));
    // Pure red between 0 and 200: Y 76 becomes 96, the chroma shrinks to keep red in range.
    EXPECT_EQ(Adjust(Colour(0, 0, 255), 0, 200), (CColorDescription{28, 28, 255, 159, 0, 255 | 28 << 8 | 28 << 16}));
    // Levels 100 and 101: a step.
    EXPECT_EQ(Adjust(Colour(100, 100, 100), 100, 101), LevelDescription(0));
    EXPECT_EQ(Adjust(Colour(101, 101, 101), 100, 101), LevelDescription(255));
    // Luminance beyond the levels is clamped: 200 lies above white 101 and gives 255, and 20 below
    // black 100 gives 0.
    EXPECT_EQ(Adjust(Colour(200, 200, 200), 100, 101), LevelDescription(255));
    EXPECT_EQ(Adjust(Colour(20, 20, 20), 100, 101), LevelDescription(0));
    // White must be greater than black; equal and reversed levels both raise for an ordinary
    // colour.
    EXPECT_TRUE(RaisesInternalError([] { Adjust(Colour(1, 2, 3), 100, 100); }));
    EXPECT_TRUE(RaisesInternalError([] { Adjust(Colour(1, 2, 3), 150, 100); }));
}

TEST(Levels, FullRangeAndReservedValuesPassThrough)
{
    // Levels 0 and 255 copy everything, also a packed value that does not match the bytes.
    const CColorDescription odd{10, 20, 30, 99, 1, 12345};
    // The bytes 10, 20, 30 would pack to 660510, so equality shows that the record is copied and
    // not rebuilt.
    EXPECT_EQ(Adjust(odd, 0, 255), odd);
    for (const int32_t reserved : {-1, static_cast<int32_t>(0xFEFFFFFFu)}) {
        const CColorDescription r{10, 20, 30, 99, 1, reserved};
        EXPECT_EQ(Adjust(r, 64, 192), r);
        EXPECT_EQ(Adjust(r, 100, 100), r) << "passed through before the levels are checked";
    }
    // The output may be the input.
    CColorDescription c = Colour(128, 128, 128);
    // Input and output are the same object, so a field written too early would spoil the rest of
    // the calculation.
    Image::AdjustColorLevels(c, c, LevelDescription(64), LevelDescription(192));
    EXPECT_EQ(c.Red, 127);
}

TEST(Levels, ReLevelledColoursKeepTheirRecordConsistent)
{
    // Steps of 15 reach both 0 and 255, which gives 18 values a channel and 5832 colours.
    for (int32_t b = 0; b < 256; b += 15) {
        for (int32_t g = 0; g < 256; g += 15) {
            for (int32_t r = 0; r < 256; r += 15) {
                const CColorDescription out =
                    Adjust(Colour(static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)), 30, 220);
                // Rebuilding the record from the resulting bytes catches a darkness, flag or
                // packed value that no longer matches them.
                ASSERT_EQ(out, Colour(out.Blue, out.Green, out.Red));
            }
        }
    }
}

class Histograms : public ::testing::Test {
protected:
    void SetUp() override { StretchTesting::Prepare(); }
};

TEST_F(Histograms, AgainstDirectCounts)
{
    for (const auto& [width, height] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {3, 7}, {64, 33}, {301, 5}}) {
        const std::vector<uint8_t> bgr = RandomPixels(ICT_RGB, width, height, static_cast<uint32_t>(width));
        const std::vector<uint8_t> gray = RandomPixels(ICT_Gray, width, height, static_cast<uint32_t>(height));
        const Vtrl::CPtr<CDenseImage> colour = Dense(ICT_RGB, width, height, bgr);
        const Vtrl::CPtr<CDenseImage> grayImage = Dense(ICT_Gray, width, height, gray);
        std::vector<int32_t> expected[4];
        for (auto& e : expected) {
            e.assign(256, 0);
        }
        // Pixels are stored blue, green, red, while the channels count red as 0, green as 1 and
        // blue as 2, hence the reversed offsets.
        for (size_t i = 0; i < bgr.size(); i += 3) {
            ++expected[0][bgr[i + 2]];
            ++expected[1][bgr[i + 1]];
            ++expected[2][bgr[i]];
            // Channel 3 counts luminance, so the darkness from ColorToGray is turned round:
            // darkness 0 goes to bin 255.
            ++expected[3][255 - Image::ColorToGray(bgr[i], bgr[i + 1], bgr[i + 2])];
        }
        THistogram h;
        for (int32_t channel = 0; channel < 4; ++channel) {
            // The filler 77 proves that the bins are reset; adding to old contents would leave
            // each bin 77 too high.
            std::fill(std::begin(h), std::end(h), 77);
            Image::CalculateHistogram(colour, channel, h);
            EXPECT_EQ(std::vector<int32_t>(std::begin(h), std::end(h)), expected[channel]) << channel;
        }
        THistogram red, green, blue;
        std::fill(std::begin(red), std::end(red), 5);
        Image::CalculateRGBHistograms(colour, red, green, blue);
        EXPECT_EQ(std::vector<int32_t>(std::begin(red), std::end(red)), expected[0]);
        EXPECT_EQ(std::vector<int32_t>(std::begin(green), std::end(green)), expected[1]);
        EXPECT_EQ(std::vector<int32_t>(std::begin(blue), std::end(blue)), expected[2]);

        std::vector<int32_t> luminance(256, 0);
        for (const uint8_t v : gray) {
            ++luminance[255 - v];
        }
        // Channel 7 would be out of range for a colour image, yet a gray image accepts it and
        // gives the same counts.
        for (const int32_t channel : {0, 3, 7}) {
            Image::CalculateHistogram(grayImage, channel, h);
            EXPECT_EQ(std::vector<int32_t>(std::begin(h), std::end(h)), luminance) << "channel ignored";
        }
        // Checks that the histogram calls released the holds they took on the pixels.
        EXPECT_EQ(colour->GetOutstandingHolds() + grayImage->GetOutstandingHolds(), 0);
    }
}

TEST_F(Histograms, WhiteGrayPageFillsTheLastBin)
{
    // Gray byte 0 is white, so the 40 pixels land in bin 255 and the other 255 bins must be zero.
    const Vtrl::CPtr<CDenseImage> white = Dense(ICT_Gray, 10, 4, std::vector<uint8_t>(40, 0));
    THistogram h;
    Image::CalculateHistogram(white, 0, h);
    EXPECT_EQ(h[255], 40);
    EXPECT_EQ(std::count(std::begin(h), std::end(h), 0), 255);
}

TEST_F(Histograms, WrongImagesAndChannelsTouchNothing)
{
    const Vtrl::CPtr<CDenseImage> colour = Dense(ICT_RGB, 2, 2, RandomPixels(ICT_RGB, 2, 2, 1));
    const Vtrl::CPtr<CDenseImage> gray = Dense(ICT_Gray, 2, 2, RandomPixels(ICT_Gray, 2, 2, 1));
    const Vtrl::CPtr<CDenseImage> bw = Dense(ICT_RLE, 2, 2, RandomPixels(ICT_RLE, 2, 2, 1));
    THistogram h, g, b;
    std::fill(std::begin(h), std::end(h), 9);
    // 4 and -1 are the first values on either side of the valid channels 0 to 3.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CalculateHistogram(colour, 4, h); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CalculateHistogram(colour, -1, h); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CalculateHistogram(bw, 0, h); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CalculateHistogram(nullptr, 0, h); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CalculateRGBHistograms(gray, h, g, b); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CalculateRGBHistograms(bw, h, g, b); }));
    // The filler 9 in all 256 bins shows that the arguments are checked before the output is
    // cleared.
    EXPECT_EQ(std::count(std::begin(h), std::end(h), 9), 256);
}

} // namespace
