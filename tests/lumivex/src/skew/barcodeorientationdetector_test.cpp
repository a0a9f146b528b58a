// The barcode orientation detector: stripes of either direction, flat and tiny images, the size
// limit, and the smoothing pass against a direct model.
#include "skew/barcodeorientationdetector.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "internalerror.h"
#include "skewtestpages.h"

namespace {

using Image::CBarcodeOrientationDetector;

class BarcodeOrientationTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Vtrl::InitializeModules();
        // The comma operator turns the call to LoadModule into a bool, and the function-local
        // static makes it run once per process, so setting the suite up again, as a repeated run
        // does, does not load the module twice.
        static const bool loaded = (Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)), true);
        (void)loaded;
    }
};

// Bars `barWidth` pixels wide, alternating black and white, running vertically (or horizontally).
SkewTesting::CGrayPage BarPage(int32_t width, int32_t height, int32_t barWidth, bool verticalBars)
{
    SkewTesting::CGrayPage page(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t across = verticalBars ? x : y;
            // Integer division numbers the bars from 0 and even ones are black: with bars of 4,
            // pixels 0 .. 3 give bar 0 (255) and 4 .. 7 give bar 1 (0).
            page.darkness[size_t(y) * width + x] = (across / barWidth) % 2 == 0 ? 255 : 0;
        }
    }
    return page;
}

int32_t DetectOn(const SkewTesting::CGrayPage& page)
{
    CBarcodeOrientationDetector detector;
    return detector.Detect(SkewTesting::ToImage(page, 200));
}

TEST_F(BarcodeOrientationTest, BarsOfEitherDirectionAreTold)
{
    struct CCase {
        int32_t Width, Height, Bar;
    };
    // The sides need not be multiples of the bar: at 33 x 17 with bars of 2, column 32 is bar 16,
    // a black one cut to a single pixel.
    for (const CCase& c : {CCase{120, 80, 4}, CCase{240, 240, 4}, CCase{60, 200, 3}, CCase{33, 17, 2}}) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
        EXPECT_EQ(DetectOn(BarPage(c.Width, c.Height, c.Bar, true)), Image::BO_VerticalBars);
        EXPECT_EQ(DetectOn(BarPage(c.Width, c.Height, c.Bar, false)), Image::BO_HorizontalBars);
    }
}

TEST_F(BarcodeOrientationTest, FlatAndTinyImagesAreUndecided)
{
    SkewTesting::CGrayPage flat(100, 50);
    EXPECT_EQ(DetectOn(flat), Image::BO_Undecided);
    std::fill(flat.darkness.begin(), flat.darkness.end(), uint8_t{128});
    EXPECT_EQ(DetectOn(flat), Image::BO_Undecided);
    // A side of one pixel has nothing to smooth with; two pixels smooth with sigma 0.06.
    EXPECT_EQ(DetectOn(BarPage(1, 100, 4, false)), Image::BO_Undecided);
    // The row does alternate in bars of 4, so it is the single-pixel height that leaves the answer
    // open, not a lack of contrast.
    EXPECT_EQ(DetectOn(BarPage(100, 1, 4, true)), Image::BO_Undecided);
    SkewTesting::CGrayPage two(2, 2);
    two.darkness = {255, 0, 255, 0};
    // Only the absence of an exception is required; which direction comes out for 2 x 2 is left
    // open.
    EXPECT_NO_THROW(DetectOn(two));
}

TEST_F(BarcodeOrientationTest, RefusesWhatIsNotASmallGrayImage)
{
    const char* const unit = "barcodeorientationdetector.cpp";
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [] { CBarcodeOrientationDetector().Detect(nullptr); }));
    // One pixel over the limit in one dimension at a time, so that both sides are known to be
    // checked. The 240 x 240 page below shows that the limit itself is allowed.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [] { DetectOn(SkewTesting::CGrayPage(241, 10)); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [] { DetectOn(SkewTesting::CGrayPage(10, 241)); }));
    // 20 x 20 is well within the limit, so only the run-length format can be the cause here.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [] {
        CBarcodeOrientationDetector().Detect(SkewTesting::Services()->CreateMemoryRLEImage(20, 20, 200));
    }));
    EXPECT_NO_THROW(DetectOn(SkewTesting::CGrayPage(240, 240)));
}

TEST(BarcodeOrientationSmoothing, OnePassMatchesTheDirectMeans)
{
    std::mt19937 random(7);
    // With 2 items both are ends, with 3 there is exactly one inner item, and 240 is the longest
    // side Detect accepts.
    for (const int32_t count : {2, 3, 4, 17, 240}) {
        for (const int32_t step : {1, 3}) {
            std::vector<uint8_t> in(size_t(count) * step), out(in.size(), 0);
            for (uint8_t& v : in) {
                v = uint8_t(random());
            }
            CBarcodeOrientationDetector::SmoothLine(in.data(), out.data(), count, step);
            for (int32_t i = 0; i < count; ++i) {
                const auto at = [&](int32_t k) { return int32_t(in[size_t(k) * step]); };
                // The sums are taken in int32_t, so three items of 255 give 765 without wrapping.
                // The division drops the remainder: 1, 2, 2 gives 5 / 3 = 1.
                const int32_t expected = i == 0           ? (at(0) + at(1)) / 2
                                         : i == count - 1 ? (at(count - 2) + at(count - 1)) / 2
                                                          : (at(i - 1) + at(i) + at(i + 1)) / 3;
                EXPECT_EQ(out[size_t(i) * step], expected) << count << " " << step << " " << i;
            }
        }
    }
}

} // namespace
