// The skew search by flag pairs with stand-in finders: which finders run, with which direction
// values and images, and which answer wins.
#include "skew/skewdetection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internalerror.h"
#include "skewtestpages.h"

namespace {

using Image::CSkewFinderAnswer;
using Image::CTextLineSkewAnswer;

// What the stand-ins answer, and what they were called with.
struct CStandInScript {
    CSkewFinderAnswer Squares;
    CSkewFinderAnswer Separators;
    std::vector<double> TextAngles;
    double TextMain = 0;
    bool TextHasRun = true;
    // Each call adds its finder, its direction value and a space, so one string comparison checks
    // which finders ran, their order and their directions.
    std::string Calls;
    // Raw pointers, compared by identity and never dereferenced. The tests hold the owning
    // pointers while they compare.
    std::vector<Image::IImage*> Images;
};
CStandInScript g_script;

CSkewFinderAnswer StandInSquares(const Vtrl::CPtr<Image::IImage>& bw, int32_t directions)
{
    g_script.Calls += "squares" + std::to_string(directions) + " ";
    g_script.Images.push_back(bw.Get());
    return g_script.Squares;
}
CSkewFinderAnswer StandInSeparators(const Vtrl::CPtr<Image::IImage>& bw, int32_t directions)
{
    g_script.Calls += "separators" + std::to_string(directions) + " ";
    g_script.Images.push_back(bw.Get());
    return g_script.Separators;
}
void StandInTextLines(const Vtrl::CPtr<Image::IImage>& page, int32_t directions, CTextLineSkewAnswer& answer)
{
    g_script.Calls += "text" + std::to_string(directions) + " ";
    g_script.Images.push_back(page.Get());
    answer.HasRun = g_script.TextHasRun;
    for (const double angle : g_script.TextAngles) {
        answer.AnglesDegrees.Add(angle);
    }
    answer.MainAngleDegrees = g_script.TextMain;
}
constexpr Image::CSkewFinders StandIns{StandInSquares, StandInSeparators, StandInTextLines};

std::vector<double> ToVector(const Vtrl::CArray<double>& angles)
{
    return std::vector<double>(angles.begin(), angles.end());
}

// Each finder has two bits of the flags and receives them as its direction value: squares bits 0
// and 1, separators bits 2 and 3, text lines bits 4 and 5. So 0x31 is binary 110001 and gives
// squares1 and text3, with separators left out. A pair of zero means the finder isn't called.
TEST(SkewDetectionCore, PrecedenceOfTheFlagPairs)
{
    using Image::SS_Confident;
    using Image::SS_None;
    using Image::SS_Weak;
    struct CCase {
        const char* Name;
        uint32_t Flags;
        CSkewFinderAnswer Squares, Separators;
        std::vector<double> TextAngles;
        double TextMain;
        const char* Calls;
        double Main;
        std::vector<double> Angles;
    };
    // A confident answer ends the search at once. A weak one is held back while the later finders
    // run, and counts only if they bring nothing better. Between two weak answers the squares win,
    // as they come first.
    const CCase cases[] = {
        {"no flags", 0, {}, {}, {}, 0, "", 0, {}},
        {"confident squares end it", 0x3F, {SS_Confident, 1.5}, {SS_Confident, 2}, {3}, 3, "squares3 ", 1.5, {1.5}},
        {"confident separators end it",
         0x3F,
         {SS_Weak, 1.5},
         {SS_Confident, 2},
         {3},
         3,
         "squares3 separators3 ",
         2,
         {2}},
        {"weak squares beat weak separators",
         0x0F,
         {SS_Weak, 1.5},
         {SS_Weak, 2},
         {},
         0,
         "squares3 separators3 ",
         1.5,
         {1.5}},
        {"text lines beat weak squares",
         0x31,
         {SS_Weak, 1.5},
         {},
         {-0.5, 0.75},
         0.125,
         "squares1 text3 ",
         0.125,
         {-0.5, 0.75}},
        {"weak squares after an empty text answer", 0x11, {SS_Weak, 1.5}, {}, {}, 0.25, "squares1 text1 ", 1.5, {1.5}},
        {"weak separators alone", 0x28, {}, {SS_Weak, -2}, {}, 0, "separators2 text2 ", -2, {-2}},
        {"nothing found", 0x3F, {SS_None, 1}, {SS_None, 2}, {}, 0, "squares3 separators3 text3 ", 0, {}},
        {"bits above the six are ignored", 0xFFC4, {}, {SS_Weak, 0.5}, {}, 0, "separators1 ", 0.5, {0.5}},
    };
    // A black-and-white page lets the squares and separators finders run with a null second image.
    const Vtrl::CPtr<Image::IImage> bw = SkewTesting::Services()->CreateMemoryRLEImage(50, 50, 300);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        g_script = CStandInScript{};
        g_script.Squares = c.Squares;
        g_script.Separators = c.Separators;
        g_script.TextAngles = c.TextAngles;
        g_script.TextMain = c.TextMain;
        Vtrl::CArray<double> angles;
        angles.Add(99); // emptied first
        // The angles pass from the scripts to the result without arithmetic, so exact comparison
        // of doubles holds.
        EXPECT_EQ(Image::FindSkewAnglesCore(bw, nullptr, c.Flags, angles, StandIns), c.Main);
        EXPECT_EQ(ToVector(angles), c.Angles);
        EXPECT_EQ(g_script.Calls, c.Calls);
    }
}

TEST(SkewDetectionCore, ImagesOfTheFinders)
{
    const Vtrl::CPtr<Image::IImage> gray = SkewTesting::Services()->CreateBlankGrayImage(50, 50, 300, 0);
    const Vtrl::CPtr<Image::IImage> bw = SkewTesting::Services()->CreateMemoryRLEImage(50, 50, 300);
    // A gray page: squares and separators on the second image, text lines on the page.
    g_script = CStandInScript{};
    Vtrl::CArray<double> angles;
    // 0x15 is binary 010101, one direction for each finder. The fresh script has no confident
    // answer, so all three are called.
    Image::FindSkewAnglesCore(gray, bw, 0x15, angles, StandIns);
    EXPECT_EQ(g_script.Images, (std::vector<Image::IImage*>{bw.Get(), bw.Get(), gray.Get()}));
    // A black-and-white page serves itself, whatever the second image.
    g_script = CStandInScript{};
    Image::FindSkewAnglesCore(bw, gray, 0x05, angles, StandIns);
    EXPECT_EQ(g_script.Images, (std::vector<Image::IImage*>{bw.Get(), bw.Get()}));
    // Text lines alone need no second image.
    g_script = CStandInScript{};
    EXPECT_NO_THROW(Image::FindSkewAnglesCore(gray, nullptr, 0x20, angles, StandIns));

    const char* const unit = "skewdetection.cpp";
    // Flags 0x01 and 0x08 each ask for a finder that needs a black-and-white image, which a gray
    // page with a null second image can't supply.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        unit, [&] { Image::FindSkewAnglesCore(gray, nullptr, 0x01, angles, StandIns); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        unit, [&] { Image::FindSkewAnglesCore(gray, nullptr, 0x08, angles, StandIns); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        unit, [&] { Image::FindSkewAnglesCore(nullptr, bw, 0x3F, angles, StandIns); }));
    // A text-line finder that did not run is a broken finder.
    g_script = CStandInScript{};
    // An empty angle list is a valid answer, but HasRun left false is an error.
    g_script.TextHasRun = false;
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        unit, [&] { Image::FindSkewAnglesCore(gray, nullptr, 0x10, angles, StandIns); }));
}

} // namespace
