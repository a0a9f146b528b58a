// Row conversions against their per-pixel formulas, over every value that matters.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/rowconversions.h"

namespace {

// Checks the row conversions against formulas written out in the tests: exhaustively for alpha
// over white and for 16-bit scaling, with chosen and random samples for the rest. Each test feeds
// raw bytes to a conversion and compares the bytes or pixels that come out, including the rounding
// and the blue-first order of CRGBColor.
TEST(RowConversions, ComposeOverWhite)
{
    for (int v = 0; v < 256; ++v) {
        for (int a = 0; a < 256; ++a) {
            // Adding 127 before the division rounds to nearest: v = 200, a = 128 gives (25600 +
            // 32385 + 127) / 255 = 227.
            const int unassociated = (v * a + 255 * (255 - a) + 127) / 255;
            ASSERT_EQ(Formats::ComposeOverWhite(uint8_t(v), uint8_t(a), false), unassociated);
            // Associated samples are already multiplied by alpha, so only the white share is
            // added. The cap matters when v exceeds a: 200 + 255 - 100 = 355 becomes 255.
            ASSERT_EQ(Formats::ComposeOverWhite(uint8_t(v), uint8_t(a), true), std::min(255, v + 255 - a));
        }
    }
    EXPECT_EQ(Formats::ComposeOverWhite(0, 0, false), 255);
    EXPECT_EQ(Formats::ComposeOverWhite(0, 255, false), 0);
}

TEST(RowConversions, CmykGivesTheOneFormula)
{
    const uint8_t cases[][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}, {12, 200, 77, 255}, {100, 50, 25, 10}};
    // Division truncates. For {100, 50, 25, 10} the black factor is 245, so blue is 230 * 245 /
    // 255 = 220, green 196 and red 148.
    const Image::CRGBColor expected[] = {{255, 255, 255}, {255, 255, 0}, {0, 0, 0}, {0, 0, 0}, {220, 196, 148}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        Image::CRGBColor out{};
        Formats::CmykToBgr(cases[i], 4, &out, 1);
        EXPECT_EQ(out, expected[i]) << i;
    }
    // In place over a row with a fifth sample.
    std::mt19937 random(3);
    std::vector<uint8_t> row(5 * 300);
    for (uint8_t& b : row) {
        b = uint8_t(random());
    }
    // The conversion overwrites its own input, so the formula needs an untouched copy. Pixel x
    // writes from byte 3x and reads from 5x, so output never runs past input still to be read,
    // provided a pixel's four inks are read before it is written.
    std::vector<uint8_t> copy = row;
    Formats::CmykToBgr(row.data(), 5, reinterpret_cast<Image::CRGBColor*>(row.data()), 300);
    for (size_t x = 0; x < 300; ++x) {
        const uint8_t* p = &copy[5 * x];
        const unsigned k = 255u - p[3];
        ASSERT_EQ(row[3 * x + 2], (255u - p[0]) * k / 255u);
        ASSERT_EQ(row[3 * x + 1], (255u - p[1]) * k / 255u);
        ASSERT_EQ(row[3 * x], (255u - p[2]) * k / 255u);
    }
}

TEST(RowConversions, SamplesToBytes)
{
    // 2-bit samples 0..3 of one byte each pattern.
    const uint8_t packed2[] = {0x1B, 0xE4}; // 00 01 10 11, 11 10 01 00
    uint8_t out[8];
    Formats::ExpandPackedSamples(packed2, 2, out, 8);
    const uint8_t expected2[] = {0, 85, 170, 255, 255, 170, 85, 0};
    EXPECT_TRUE(std::equal(out, out + 8, expected2));
    const uint8_t packed4[] = {0x0F, 0x7A};
    Formats::ExpandPackedSamples(packed4, 4, out, 4);
    // Four-bit samples scale by 17, high half first: 0x7A gives 7 * 17 = 119 and 10 * 17 = 170.
    const uint8_t expected4[] = {0, 255, 119, 170};
    EXPECT_TRUE(std::equal(out, out + 4, expected4));
    const uint8_t packed1[] = {0xA5};
    Formats::UnpackIndexes(packed1, 1, out, 8);
    // Indexes are unpacked without scaling, so a set bit gives 1 and not 255.
    const uint8_t expected1[] = {1, 0, 1, 0, 0, 1, 0, 1};
    EXPECT_TRUE(std::equal(out, out + 8, expected1));
    for (uint32_t v = 0; v < 65536; ++v) {
        const uint16_t in = uint16_t(v);
        uint8_t b;
        Formats::Scale16To8(&in, &b, 1);
        // Rounds to nearest: 128 still gives 0 and 129 gives 1.
        ASSERT_EQ(b, (v * 255 + 32767) / 65535);
    }
    const uint8_t rgba[] = {10, 20, 30, 255, 10, 20, 30, 0};
    Image::CRGBColor pixels[2];
    Formats::RgbaToBgr(rgba, 4, pixels, 2, false);
    EXPECT_EQ(pixels[0], (Image::CRGBColor{30, 20, 10}));
    EXPECT_EQ(pixels[1], (Image::CRGBColor{255, 255, 255}));
    const uint8_t ga[] = {0, 255, 0, 0, 200, 128};
    uint8_t dark[3];
    Formats::GrayAlphaToDarkness(ga, dark, 3, false);
    EXPECT_EQ(dark[0], 255);
    EXPECT_EQ(dark[1], 0);
    EXPECT_EQ(dark[2], 255 - (200 * 128 + 255 * 127 + 127) / 255);
}

} // namespace
