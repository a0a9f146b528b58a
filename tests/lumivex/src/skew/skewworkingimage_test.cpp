// The working image of the text-line skew search: thresholds and factors, the cells and the
// content box, the mean darkness, the stretch, and the gray road against a direct model.
#include "skew/skewworkingimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "internalerror.h"
#include "skewtestpages.h"

namespace {

// The image tests share this fixture because they need the transformer module loaded. The
// SkewWorkingImageSizes tests check plain integer functions and do without it.
class SkewWorkingImageTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Vtrl::InitializeModules();
        // The static local loads the module once per process, even if the suite is set up again.
        // The comma expression turns the call into a value that can initialise it.
        static const bool loaded = (Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)), true);
        (void)loaded;
    }
};

// Copies a gray image into a vector with no padding between rows, so that it compares directly
// with a computed model. Each line is unlocked before the next one is locked.
std::vector<uint8_t> GrayPixelsOf(const Vtrl::CPtr<Image::IImage>& image)
{
    const int32_t width = image->GetImageInfo()->GetWidth();
    const int32_t height = image->GetImageInfo()->GetHeight();
    std::vector<uint8_t> pixels(size_t(width) * height);
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        std::copy_n(reader->LockLine(y), width, pixels.data() + size_t(y) * width);
        reader->UnlockLine(y);
    }
    return pixels;
}

TEST(SkewWorkingImageSizes, ThresholdsAndFactorsFollowTheResolution)
{
    // The threshold is 1.2 times the resolution but at least 120, so 100 dpi and below, and an
    // unknown resolution of 0, give 120. For 101 dpi, 121.2 becomes 121.
    const int32_t thresholds[][2] = {{0, 120}, {72, 120}, {100, 120}, {101, 121}, {150, 180}, {300, 360}};
    for (const auto& t : thresholds) {
        EXPECT_EQ(Image::SkewSideThreshold(t[0]), t[1]) << t[0];
    }
    // The expected factors fit the resolution divided by 96 times the second argument, rounded to
    // nearest and at least 1: 144 / 96 = 1.5 gives 2, 143 / 96 = 1.49 gives 1, and 600 / 192 =
    // 3.125 gives 3.
    const int32_t factors[][3] = {{0, 1, 1},   {300, 1, 3}, {144, 1, 2}, {143, 1, 1},  {300, 2, 2},
                                  {300, 4, 1}, {600, 1, 6}, {600, 2, 3}, {4800, 1, 50}};
    for (const auto& f : factors) {
        EXPECT_EQ(Image::SkewReductionFactor(f[0], f[1]), f[2]) << f[0] << " / " << f[1];
    }
}

TEST(SkewWorkingImageSizes, CellsTakeTheSpareInAtBothEnds)
{
    struct CCase {
        int32_t Length;
        std::vector<int32_t> Starts;
    };
    // Cells are 30 pixels long, and the first and last share what is left over, the last taking
    // the odd pixel. Length 95 makes three cells with 5 to spare: 2 go to the first and 3 to the
    // last, giving 32, 30 and 33. Below 60 there is a single cell.
    const CCase cases[] = {{1, {0, 1}},       {29, {0, 29}},         {59, {0, 59}},
                           {60, {0, 30, 60}}, {95, {0, 32, 62, 95}}, {121, {0, 30, 60, 90, 121}}};
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::SplitIntoSkewCells(c.Length), c.Starts) << c.Length;
    }
}

TEST_F(SkewWorkingImageTest, LargeEnoughNeedsOneLongSideAndNoThinOne)
{
    struct CCase {
        int32_t Width, Height, Resolution;
        bool Expected;
    };
    // The longer side must reach the threshold and the shorter one must be above 30 pixels, both
    // limits tested on either side: 31 x 120 passes, 30 x 2000 fails. At 300 dpi the threshold is
    // 360, so 359 x 359 fails.
    const CCase cases[] = {{100, 2000, 0, true}, {31, 120, 0, true},     {30, 2000, 0, false}, {2000, 30, 0, false},
                           {119, 119, 0, false}, {359, 359, 300, false}, {360, 31, 300, true}};
    for (const CCase& c : cases) {
        const auto image = SkewTesting::Services()->CreateMemoryRLEImage(c.Width, c.Height, c.Resolution);
        EXPECT_EQ(Image::IsLargeEnoughForSkew(image), c.Expected) << c.Width << "x" << c.Height;
    }
}

// The box is made of whole cells, so it is usually larger than the ink: the block from 40 to 50
// gives the cell from 32 to 62 across and 32 to 64 down. The corner block just passes the
// threshold, with 36 x 255 / 1024 = 8.96.
TEST_F(SkewWorkingImageTest, ContentBoxOfDarkCells)
{
    struct CCase {
        const char* Name;
        int32_t Left, Top, Right, Bottom; // the dark block
        Image::TSkewCropResult Expected;
        Vtrl::CRect Rect;
    };
    // 95 x 64: columns 0, 32, 62, 95; rows 0, 32, 64.
    const CCase cases[] = {
        {"blank", 0, 0, 0, 0, Image::SCR_NoContent, {}},
        {"one cell", 40, 40, 50, 50, Image::SCR_Cropped, {32, 32, 62, 64}},
        {"whole", 0, 0, 95, 64, Image::SCR_Whole, {0, 0, 95, 64}},
        {"corners", 0, 0, 6, 6, Image::SCR_Cropped, {0, 0, 32, 32}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SkewTesting::CGrayPage page(95, 64);
        page.Fill(c.Left, c.Top, c.Right, c.Bottom);
        // Ink of 255 on paper of 0 survives the threshold of 128 unchanged, so the gray and the
        // black-and-white form must give the same box.
        for (const bool bw : {false, true}) {
            const auto gray = SkewTesting::ToImage(page, 100);
            const auto image = bw ? Image::ConvertToRleImage(gray, 128) : gray;
            Vtrl::CRect rect;
            ASSERT_EQ(Image::FindSkewContent(image, rect), c.Expected) << bw;
            if (c.Expected != Image::SCR_NoContent) {
                EXPECT_EQ(rect, c.Rect) << bw;
            }
        }
    }
    // The threshold is a mean above 8.5: 30 x 32 pixels at 8 or 9, one cell.
    for (const uint8_t value : {uint8_t{8}, uint8_t{9}}) {
        SkewTesting::CGrayPage page(60, 32);
        // A side of 60 splits into two cells of 30, so the filled half is exactly one cell and its
        // mean equals the value. The blank other half makes the result cropped, not whole.
        page.Fill(0, 0, 30, 32, value);
        Vtrl::CRect rect;
        EXPECT_EQ(Image::FindSkewContent(SkewTesting::ToImage(page, 100), rect),
                  value == 8 ? Image::SCR_NoContent : Image::SCR_Cropped);
    }
}

TEST_F(SkewWorkingImageTest, MeanDarknessAndStretch)
{
    SkewTesting::CGrayPage page(40, 10);
    page.Fill(0, 0, 10, 10, 200);
    const auto gray = SkewTesting::ToImage(page, 100);
    // A quarter of the pixels at 200 gives a mean of 50. In the black-and-white form each black
    // pixel counts as 255, whatever its gray value was, hence 63.75.
    EXPECT_DOUBLE_EQ(Image::SkewMeanDarkness(gray), 50.0);
    EXPECT_DOUBLE_EQ(Image::SkewMeanDarkness(Image::ConvertToRleImage(gray, 128)), 255.0 / 4);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        "skewworkingimage.cpp", [&] { Image::SkewMeanDarkness(Image::ConvertColorityToRGB(gray)); }));

    SkewTesting::CGrayPage ramp(8, 1);
    ramp.darkness = {0, 1, 2, 50, 99, 100, 101, 200};
    const auto image = SkewTesting::Services()->CopyImageToMemory(SkewTesting::ToImage(ramp, 100), 4);
    // The stretch writes into the image it is given, so the result is read back from that same
    // image.
    Image::StretchGrayToFullRange(image);
    std::vector<uint8_t> expected;
    for (const uint8_t v : ramp.darkness) {
        // Scales the largest value, 200, to 255; adding 100, half the divisor, rounds to nearest.
        // For 100 this is 25600 / 200 = 128, where plain truncation of 127.5 would give 127.
        expected.push_back(uint8_t((255 * v + 100) / 200));
    }
    EXPECT_EQ(GrayPixelsOf(image), expected);
    // A largest value of 255 or 0 leaves the image alone.
    ramp.darkness.back() = 255;
    const auto full = SkewTesting::Services()->CopyImageToMemory(SkewTesting::ToImage(ramp, 100), 4);
    Image::StretchGrayToFullRange(full);
    EXPECT_EQ(GrayPixelsOf(full), ramp.darkness);
}

TEST_F(SkewWorkingImageTest, GrayPageIsReducedFilteredAndStretched)
{
    // 300 dpi: factor 3; box means, the Roberts cross, then the stretch to 255.
    const int32_t width = 200, height = 130, factor = 3;
    SkewTesting::CGrayPage page(width, height);
    std::mt19937 random(11);
    for (uint8_t& v : page.darkness) {
        // Values below 120 keep the later clamp out of play: a sum of two differences is at most 2
        // x 119 = 238. The largest edge thus stays below 255 and the stretch has work to do.
        v = uint8_t(random() % 120);
    }
    int32_t used = 0;
    const auto working = Image::MakeSkewWorkingImage(SkewTesting::ToImage(page, 300), 1, used);
    ASSERT_FALSE(working.IsNull());
    EXPECT_EQ(used, factor);
    // Integer division drops the incomplete boxes: 200 columns give 66 and 130 rows give 43, so
    // the last two columns and the last row go unused.
    const int32_t w = width / factor, h = height / factor;
    ASSERT_EQ(working->GetImageInfo()->GetWidth(), w);
    ASSERT_EQ(working->GetImageInfo()->GetHeight(), h);
    EXPECT_EQ(working->GetImageInfo()->GetHorizontalResolution(), 100);

    std::vector<int32_t> reduced(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t sum = 0;
            for (int32_t j = 0; j < factor; ++j) {
                for (int32_t i = 0; i < factor; ++i) {
                    sum += page.darkness[size_t(factor * y + j) * width + factor * x + i];
                }
            }
            // The box mean is truncated, not rounded. The model has to match this exactly because
            // the final comparison is pixel by pixel.
            reduced[size_t(y) * w + x] = sum / (factor * factor);
        }
    }
    // The first row and column have no neighbours above or to the left, so they stay 0.
    std::vector<int32_t> edges(reduced.size(), 0);
    for (int32_t y = 1; y < h; ++y) {
        for (int32_t x = 1; x < w; ++x) {
            const auto at = [&](int32_t xx, int32_t yy) { return reduced[size_t(yy) * w + xx]; };
            // Adds the absolute differences along the two diagonals of the 2 x 2 block whose lower
            // right pixel is (x, y).
            edges[size_t(y) * w + x] =
                std::min(255, std::abs(at(x, y - 1) - at(x - 1, y)) + std::abs(at(x - 1, y - 1) - at(x, y)));
        }
    }
    const int32_t largest = *std::max_element(edges.begin(), edges.end());
    // Zero would make the model below divide by zero, and 255 would leave the stretch untested.
    ASSERT_GT(largest, 0);
    ASSERT_LT(largest, 255);
    std::vector<uint8_t> expected;
    for (const int32_t v : edges) {
        expected.push_back(uint8_t((255 * v + largest / 2) / largest));
    }
    EXPECT_EQ(GrayPixelsOf(working), expected);
}

TEST_F(SkewWorkingImageTest, NoWorkingImageBelowThirtyOnePixels)
{
    // 4800 dpi: factor 50 leaves 40 columns as 0.
    int32_t factor = 0;
    // The 20000 rows would still give 400, so one side that is too short is enough to get no
    // image. The factor is reported all the same.
    EXPECT_TRUE(Image::MakeSkewWorkingImage(SkewTesting::Services()->CreateMemoryRLEImage(40, 20000, 4800), 1, factor)
                    .IsNull());
    EXPECT_EQ(factor, 50);
    // 1600 / 50 = 32 pixels a side is enough. A black-and-white page also stays black-and-white,
    // without the gray edge filtering.
    const auto bw =
        Image::MakeSkewWorkingImage(SkewTesting::Services()->CreateMemoryRLEImage(1600, 1600, 4800), 1, factor);
    ASSERT_FALSE(bw.IsNull());
    EXPECT_EQ(bw->GetColorType(), Image::ICT_RLE);
    EXPECT_EQ(bw->GetImageInfo()->GetWidth(), 32);
}

} // namespace
