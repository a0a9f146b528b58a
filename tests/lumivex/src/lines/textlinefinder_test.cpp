// The text line finder on rendered pages: lines along the text at known angles in input
// coordinates, none on blank paper or a thin strip.
#include "lines/textlinefinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Vtrl/module.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"

namespace {

using Image::CTextLineFinder;
using Image::ITextLine;
using Vtrl::CPtr;

class TextLineFinderTest : public testing::Test {
protected:
    // The testing framework calls this before the suite's first test, so both tests find the
    // modules initialized and the transformer module loaded.
    static void SetUpTestSuite()
    {
        Vtrl::InitializeModules();
        // The function-local static makes the load run once per process even if the suite is set
        // up again. The comma operator turns the call into a bool to initialize it with.
        static const bool loaded = (Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)), true);
        (void)loaded;
    }
};

// Darkness: paper 20, words of 200 (30 x 12 blocks, 8 apart) on lines 44 pixels apart, the whole
// text turned by `angleDegrees` about the page's centre.
struct CTextPage {
    std::vector<uint8_t> pixels;
    CPtr<Image::IImage> image;

    CTextPage(int32_t width, int32_t height, double angleDegrees, bool blank = false)
    {
        const double a = angleDegrees * M_PI / 180;
        pixels.assign(static_cast<size_t>(width) * height, 20);
        for (int32_t y = 0; y < height && !blank; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const double cx = x - width / 2.0;
                const double cy = y - height / 2.0;
                // The pixel is turned back by the angle into text coordinates, u along the lines
                // and v across them. Adding width and height keeps both positive at the tested
                // angles, because fmod of a negative value would be negative and shift the
                // pattern.
                const double u = cx * std::cos(a) + cy * std::sin(a) + width;
                const double v = -cx * std::sin(a) + cy * std::cos(a) + height;
                // The margin is measured on the unturned page: on 1400 x 1000 the text fills the
                // middle 1120 x 800 pixels.
                const bool inMargin = std::fabs(cx) < width * 0.4 && std::fabs(cy) < height * 0.4;
                if (inMargin && std::fmod(v, 44) >= 16 && std::fmod(v, 44) < 28 && std::fmod(u, 38) < 30) {
                    pixels[static_cast<size_t>(y) * width + x] = 200;
                }
            }
        }
        image = new Image::CMemoryGrayImage(width, height, pixels.data());
    }
};

TEST_F(TextLineFinderTest, LinesRunAlongTheTextInInputCoordinates)
{
    for (const double angle : {0.0, 3.0, -7.0}) {
        SCOPED_TRACE(angle);
        const CTextPage page(1400, 1000, angle);
        CTextLineFinder finder;
        Vtrl::CObjectArray<ITextLine> lines;
        finder.FindTextLines(page.image, lines);
        // About 800 / 44 = 18 text lines fit on the page, so five is a low floor that lets the
        // finder miss or join some.
        ASSERT_GE(lines.GetSize(), 5);
        std::vector<double> angles;
        for (int32_t i = 0; i < lines.GetSize(); ++i) {
            const Vtrl::CPoint s = lines[i]->GetStart();
            const Vtrl::CPoint e = lines[i]->GetEnd();
            const double length = std::hypot(e.x - s.x, e.y - s.y);
            // Only lines longer than about half the text's width of 1120 are judged, since a short
            // piece gives a poor angle.
            if (length < 600) {
                continue;
            }
            double found = std::atan2(e.y - s.y, e.x - s.x) * 180 / M_PI;
            // A line may be stored from right to left. Folding by 180 makes its direction
            // irrelevant: 173 becomes -7.
            if (found > 90) {
                found -= 180;
            } else if (found < -90) {
                found += 180;
            }
            // One pixel at the working size (a quarter of the input here) turns a line by 0.4 degrees.
            EXPECT_NEAR(found, angle, 1.0) << s.x << "," << s.y << " " << e.x << "," << e.y;
            angles.push_back(found);
            EXPECT_GE(std::min(s.x, e.x), 0);
            EXPECT_LE(std::max(s.x, e.x), 1400);
        }
        ASSERT_GE(angles.size(), 5u);
        std::sort(angles.begin(), angles.end());
        // The median is held to half the tolerance of a single line, so a common bias shows even
        // when each line passes.
        EXPECT_NEAR(angles[angles.size() / 2], angle, 0.5);
    }
}

TEST_F(TextLineFinderTest, BlankPagesAndThinStripsHaveNone)
{
    struct CCase {
        int32_t width;
        int32_t height;
    };
    for (const CCase c : {CCase{800, 600}, CCase{5000, 10}, CCase{10, 5000}}) {
        const CTextPage page(c.width, c.height, 0, true);
        CTextLineFinder finder;
        Vtrl::CObjectArray<ITextLine> lines;
        finder.FindTextLines(page.image, lines);
        EXPECT_EQ(lines.GetSize(), 0) << c.width << " x " << c.height;
    }
    CTextLineFinder finder;
    Vtrl::CObjectArray<ITextLine> lines;
    // A missing image is a caller's error and raises, unlike a blank page, which gives an empty
    // result.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.FindTextLines(nullptr, lines); }));
}

} // namespace
