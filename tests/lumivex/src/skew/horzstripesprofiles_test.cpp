// The sheared band profiles against per-pixel sums, in black and white and gray, on both kernel
// paths, and their layout.
#include "skew/horzstripesprofiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "internalerror.h"
#include "skewworkingimages.h"

namespace {

using Image::CHorzStripesProfiles;

// Random darkness with runs, so that the black-and-white form has strokes of many lengths.
std::vector<uint8_t> RandomPage(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (uint8_t& p : pixels) {
        // About two pixels in three are left at 0, which breaks the dark ones into runs. The seed
        // is fixed by the caller, so a failing page can be built again.
        p = random() % 3 == 0 ? uint8_t(random()) : uint8_t(0);
    }
    return pixels;
}

// Profile x of band i: the darkness of (row first + 15 i + j, column x - shift(j)) summed over j.
std::vector<float> DenseBand(const std::vector<uint8_t>& pixels, int32_t width, int32_t firstRow,
                             const CHorzStripesProfiles::CShifts& shifts, int32_t length, bool blackAndWhite)
{
    std::vector<float> band(size_t(length), 0.0f);
    for (int32_t j = 0; j < 15; ++j) {
        for (int32_t c = 0; c < width; ++c) {
            const uint8_t p = pixels[size_t(firstRow + j) * width + c];
            // The threshold, above 127, must match the one BWImageOf applies, or the two forms of
            // the page would differ. The sums are whole numbers of at most 15 * 255 = 3825, which
            // a float holds exactly, so the tests can compare with EXPECT_EQ.
            band[size_t(c + shifts[size_t(j)])] += blackAndWhite ? (p > 127 ? 255.0f : 0.0f) : float(p);
        }
    }
    return band;
}

TEST(HorzStripesProfiles, RowShifts)
{
    struct CCase {
        double angle;
        CHorzStripesProfiles::CShifts shifts;
        double origin;
    };
    // The shifts are moved so that the smallest is 0, and the origin is the shift the middle row,
    // 7, ends up with. At 5 degrees, tan 5 = 0.0875 gives -0.61 for row 0 and -0.44 for row 2,
    // rounded to -1 and 0; adding 1 makes them 0 and 1, with origin 1.
    const CCase cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        // tan 25 = 0.4663: round(0.4663 (j - 7)) runs -3 .. 3.
        {25, {0, 0, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 6}, 3},
        {-25, {6, 6, 5, 5, 4, 4, 3, 3, 3, 2, 2, 1, 1, 0, 0}, 3},
        {5, {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}, 1},
    };
    for (const CCase& c : cases) {
        // Preset to a value no case expects, so that the origin 0 at angle 0 is known to have been
        // written.
        double origin = -1;
        EXPECT_EQ(CHorzStripesProfiles::RowShifts(c.angle, origin), c.shifts) << c.angle;
        EXPECT_EQ(origin, c.origin);
    }
}

TEST(HorzStripesProfiles, AgainstPerPixelSums)
{
    struct CCase {
        int32_t width, height;
        double angle;
    };
    // The sizes cover the edges of the layout: 5 x 15 is exactly one band, 1 x 30 has a single
    // column, and 64 x 61 has four bands and one row left over, which falls below them because 1 /
    // 2 is 0.
    const CCase cases[] = {{37, 44, 0}, {37, 44, 25}, {64, 61, -25}, {5, 15, 10}, {100, 47, -5}, {1, 30, 20}};
    uint32_t seed = 1;
    for (const CCase& c : cases) {
        const std::vector<uint8_t> pixels = RandomPage(c.width, c.height, ++seed);
        for (const bool blackAndWhite : {false, true}) {
            const Vtrl::CPtr<Image::IImage> image = blackAndWhite ? SkewTesting::BWImageOf(pixels, c.width, c.height)
                                                                  : SkewTesting::GrayImageOf(pixels, c.width, c.height);
            // The scalar kernels are always tried, the vector ones only where the processor has
            // them. Both must match the same per-pixel sums exactly.
            std::vector<const Image::CProfileKernels*> kernels = {&Image::CProfileKernels::Scalar()};
            if (Image::CProfileKernels::VectorAvailable()) {
                kernels.push_back(&Image::CProfileKernels::Vector());
            }
            for (const Image::CProfileKernels* k : kernels) {
                // A new object for each kernel set, since a second Compute on the same object is
                // an internal error.
                CHorzStripesProfiles profiles(*k);
                profiles.Compute(image, c.angle);
                double origin = 0;
                const CHorzStripesProfiles::CShifts shifts = CHorzStripesProfiles::RowShifts(c.angle, origin);
                // The shifts only rise or only fall with the row, so the largest is the first or
                // the last. At 25 degrees it is 6, and a page 37 wide gets profiles of 43 items.
                const int32_t length = c.width + std::max(shifts[0], shifts[14]);
                EXPECT_TRUE(profiles.IsComputed());
                EXPECT_EQ(profiles.GetAngle(), c.angle);
                EXPECT_EQ(profiles.GetShiftOrigin(), origin);
                EXPECT_EQ(profiles.GetProfileLength(), length);
                EXPECT_EQ(profiles.GetImageWidth(), c.width);
                // The band count must be right before the loop below indexes the bands, hence
                // ASSERT.
                ASSERT_EQ(profiles.GetBandCount(), c.height / 15);
                // The rows that do not fill a band are split above and below, the smaller half on
                // top: 47 rows leave 2, so the bands start at row 1.
                EXPECT_EQ(profiles.GetFirstBandRow(), (c.height % 15) / 2);
                for (int32_t i = 0; i < profiles.GetBandCount(); ++i) {
                    const int32_t firstRow = (c.height % 15) / 2 + 15 * i;
                    EXPECT_EQ(profiles.GetBands()[size_t(i)].firstRow, firstRow);
                    // The profiles lie one after another in a single buffer without gaps: with
                    // length 43, band 1 starts at item 43.
                    EXPECT_EQ(profiles.GetBands()[size_t(i)].offset, i * length);
                    const std::vector<float> expected =
                        DenseBand(pixels, c.width, firstRow, shifts, length, blackAndWhite);
                    EXPECT_EQ(std::vector<float>(profiles.GetProfile(i), profiles.GetProfile(i) + length), expected)
                        << c.width << " x " << c.height << " at " << c.angle << (blackAndWhite ? " bw" : " gray")
                        << " band " << i;
                }
            }
        }
    }
}

TEST(HorzStripesProfiles, BandsOfTheImageHeight)
{
    // Height 44: two bands from row 7, covering 7 .. 36; height 14: none.
    for (const auto& [height, bands, first] : {std::tuple{44, 2, 7}, std::tuple{14, 0, 7}, std::tuple{15, 1, 0},
                                               std::tuple{29, 1, 7}, std::tuple{30, 2, 0}}) {
        const std::vector<uint8_t> pixels(size_t(20) * height, 200);
        CHorzStripesProfiles profiles;
        profiles.Compute(SkewTesting::GrayImageOf(pixels, 20, height), 0);
        EXPECT_EQ(profiles.GetBandCount(), bands) << height;
        EXPECT_EQ(profiles.GetFirstBandRow(), first) << height;
        for (int32_t i = 0; i < bands; ++i) {
            // Without a shift every column adds 15 rows of 200, so an item is 3000. A band
            // reaching outside the image or missing a row would change it.
            EXPECT_EQ(profiles.GetProfile(i)[0], 15 * 200.0f);
        }
    }
}

TEST(HorzStripesProfiles, InternalErrors)
{
    const std::vector<uint8_t> pixels(size_t(20) * 30, 0);
    const Vtrl::CPtr<Image::IImage> gray = SkewTesting::GrayImageOf(pixels, 20, 30);
    CHorzStripesProfiles twice;
    twice.Compute(gray, 0);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("horzstripesprofiles.cpp", [&] { twice.Compute(gray, 0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("horzstripesprofiles.cpp",
                                                   [] { CHorzStripesProfiles().Compute(nullptr, 0); }));
    const Vtrl::CPtr<Image::IImage> colour = TestSupport::Services()->CreateMappedRGBImage(20, 30, 100, 4);
    // A colour image of the same 20 x 30 size as the accepted gray one, so the pixel format is
    // what gets refused.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("horzstripesprofiles.cpp",
                                                   [&] { CHorzStripesProfiles().Compute(colour, 0); }));
    CHorzStripesProfiles::CShifts unanchored{};
    // Every row is shifted by 1 and none by 0, which RowShifts never produces: its smallest shift
    // is 0. ComputeGray must refuse such a set.
    unanchored.fill(1);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        "horzstripesprofiles.cpp", [&] { CHorzStripesProfiles().ComputeGray(gray, unanchored, 0, 2); }));
}

} // namespace
