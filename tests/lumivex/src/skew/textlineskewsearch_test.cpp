// The text-line skew search of whole pages: known angles on gray, colour and black-and-white
// pages, the pages that end without an answer, and the merge of the two directions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/transformfunctions.h"
#include "internalerror.h"
#include "skew/skewanglefinder.h"
#include "skewtestpages.h"
#include "startup/settings.h"
#include "textlinepages.h"

namespace {

using Image::CSkewAngleFinder;
using Image::SkewCandidate;

// The modules are set up once for the suite, because every test here searches real pages. TearDown
// puts the vertical-text setting back after each test, since that setting is shared by the whole
// process and a test left early by an exception would otherwise hand it on turned off.
class TextLineSkewSearchTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Vtrl::InitializeModules();
        // The static local runs its initializer once per process, so a repeated suite set-up does
        // not load the module again. The comma expression drops the returned handle and leaves
        // true as the value.
        static const bool loaded = (Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)), true);
        (void)loaded;
    }
    void TearDown() override { Image::Settings::EnableSearchSkewAnglesByVerticalText.Set(true); }
};

// Draws one page of synthetic text lines at the given angle. The resolution recorded for the page
// and the one used for drawing are separate, so that a page of resolution 0 can still be given a
// drawing resolution, as the tall narrow page does with 0 and 40.
Vtrl::CPtr<Image::IImage> TextPage(double angleDegrees, bool horizontal = true, int32_t width = 1100,
                                   int32_t height = 1400, int32_t resolutionDpi = 150, int32_t drawingDpi = 0)
{
    TestSupport::CTextLinePageSpec spec;
    spec.DrawingDpi = drawingDpi;
    spec.Width = width;
    spec.Height = height;
    spec.ResolutionDpi = resolutionDpi;
    spec.AngleDegrees = angleDegrees;
    spec.Horizontal = horizontal;
    // The seed follows the angle in tenths of a degree, so each run draws the same page and
    // different angles get different ones: 0.5 gives 1005, -0.5 gives 995 and -20 gives 800. The
    // sum stays positive for the angles used here, so the cast does not wrap.
    spec.Seed = uint32_t(1000 + std::lround(angleDegrees * 10));
    return TestSupport::TextLinePage(*SkewTesting::Services(), spec);
}

// The search pulls angles below about 1 degree towards 0 by up to 0.14 degree on these pages: a
// profile between two of the sets 5 degrees apart is their blend, and the set farther off is the
// more smeared, so the contrast falls as the angle leaves 0. The tolerance is that measured limit.
constexpr double MeasuredTolerance = 0.15;

TEST_F(TextLineSkewSearchTest, KnownAnglesOnEveryColourType)
{
    // Each size comes with both signs, so a flipped sign shows as an error of twice the angle, 1
    // degree even for 0.5 and far beyond the tolerance.
    for (const double angle : {0.5, -0.5, 3.0, -3.0, 15.0, -15.0, 20.0, -20.0}) {
        const Vtrl::CPtr<Image::IImage> gray = TextPage(angle);
        // The colour and black-and-white pages are converted from the same gray page, so a failure
        // on only one of them points to the colour type and not to the drawn text.
        const Vtrl::CPtr<Image::IImage> pages[] = {gray, Image::ConvertColorityToRGB(gray),
                                                   Image::ConvertToRleImage(gray, 128)};
        for (const auto& page : pages) {
            SCOPED_TRACE(std::to_string(angle) + " type " + std::to_string(page->GetColorType()));
            CSkewAngleFinder finder;
            finder.Find(page, CSkewAngleFinder::HorizontalDirection | CSkewAngleFinder::VerticalDirection);
            EXPECT_TRUE(finder.HasRun());
            // A fatal check: an empty result ends the test here, and the remaining angles and
            // colour types are not tried.
            ASSERT_FALSE(finder.GetAngles().IsEmpty());
            EXPECT_NEAR(finder.GetMainAngle(), angle, MeasuredTolerance);
            EXPECT_EQ(finder.GetDirection(), 1);
        }
    }
}

TEST_F(TextLineSkewSearchTest, VerticalTextIsFoundInTheVerticalDirection)
{
    for (const double angle : {-3.0, 2.0}) {
        CSkewAngleFinder finder;
        // Both directions are asked for, so the search itself has to prefer the vertical one.
        // GetDirection gives 0 for vertical and 1 for horizontal.
        finder.Find(TextPage(angle, false),
                    CSkewAngleFinder::HorizontalDirection | CSkewAngleFinder::VerticalDirection);
        ASSERT_FALSE(finder.GetAngles().IsEmpty()) << angle;
        EXPECT_NEAR(finder.GetMainAngle(), angle, MeasuredTolerance);
        EXPECT_EQ(finder.GetDirection(), 0);
        // With the vertical search turned off, a request for it alone finds nothing, quietly.
        Image::Settings::EnableSearchSkewAnglesByVerticalText.Set(false);
        CSkewAngleFinder off;
        off.Find(TextPage(angle, false), CSkewAngleFinder::VerticalDirection);
        // A search that finds nothing still counts as run. The main angle is then 0, the same as
        // for an upright page, so only the empty angle list tells the two apart.
        EXPECT_TRUE(off.HasRun());
        EXPECT_TRUE(off.GetAngles().IsEmpty());
        EXPECT_EQ(off.GetMainAngle(), 0);
        Image::Settings::EnableSearchSkewAnglesByVerticalText.Set(true);
    }
}

TEST_F(TextLineSkewSearchTest, PagesWithoutAnAnswer)
{
    const auto services = SkewTesting::Services();
    // One byte for each pixel of the 600 x 800 page built below; the two sizes have to agree. The
    // fixed seed makes the noise the same on each run.
    std::vector<uint8_t> noise(size_t(600) * 800);
    std::mt19937 random(5);
    for (uint8_t& v : noise) {
        v = uint8_t(random());
    }
    SkewTesting::CGrayPage noisy(600, 800);
    noisy.darkness = noise;
    struct CCase {
        const char* Name;
        Vtrl::CPtr<Image::IImage> Page;
    };
    // Each page is refused for a different reason, yet all must end alike: the search has run, the
    // angle list is empty and the main angle is 0.
    const CCase cases[] = {
        {"blank", services->CreateBlankGrayImage(1100, 1400, 150, 0)},
        {"too small", TextPage(2, true, 100, 100, 150)},
        // 4800 dpi: the reduction by 50 would leave no column.
        {"thin strip", services->CreateMemoryRLEImage(40, 20000, 4800)},
        // Edges everywhere at full resolution: too dark.
        {"noise at 96 dpi", SkewTesting::ToImage(noisy, 96)},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CSkewAngleFinder finder;
        finder.Find(c.Page, 3);
        EXPECT_TRUE(finder.HasRun());
        EXPECT_TRUE(finder.GetAngles().IsEmpty());
        EXPECT_EQ(finder.GetMainAngle(), 0);
    }
    // Wrong arguments are told apart from pages without an answer: a null page, a direction mask
    // of 0 or 4 and unequal resolutions must raise an internal error, and it must come from this
    // unit.
    const char* const unit = "skewanglefinder.cpp";
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [] { CSkewAngleFinder().Find(nullptr, 1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { CSkewAngleFinder().Find(cases[0].Page, 0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { CSkewAngleFinder().Find(cases[0].Page, 4); }));
    // The page is square and of ordinary size, so only the resolutions, 150 against 100, can be
    // the reason for the error.
    const auto unequal = services->CreateBlankGrayImage(
        Vtrl::CPtr<Image::IImageInfo>(services->CreateImageInfo(600, 600, 150, 100, nullptr, nullptr)), 0);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { CSkewAngleFinder().Find(unequal, 1); }));
}

TEST_F(TextLineSkewSearchTest, ATallNarrowPageAtNoResolutionIsSearchedVertically)
{
    // 100 x 2000 at 0 dpi: the page passes on its height; only the vertical direction can pass the
    // direction test, and the horizontal one asked for is searched all the same.
    CSkewAngleFinder finder;
    finder.Find(TextPage(1.0, false, 100, 2000, 0, 40), 3);
    EXPECT_TRUE(finder.HasRun());
    // The working images are read through this pointer below, so a null one has to end the test
    // here.
    ASSERT_FALSE(finder.GetWorkingImage().IsNull());
    EXPECT_LT(finder.GetWorkingImage()->GetImageInfo()->GetWidth(), 120);
    EXPECT_GE(finder.GetWorkingImage()->GetImageInfo()->GetHeight(), 120);
    // The rotated image is the working image turned by a quarter, so its height must equal the
    // other's width.
    EXPECT_EQ(finder.GetRotatedWorkingImage()->GetImageInfo()->GetHeight(),
              finder.GetWorkingImage()->GetImageInfo()->GetWidth());
}

SkewCandidate Candidate(double angle, double quality, int32_t stripes)
{
    SkewCandidate candidate;
    candidate.angleDegrees = angle;
    candidate.finalQuality = Image::MakeQuality(quality);
    candidate.stripeCount = stripes;
    return candidate;
}

// Feeds hand-made candidates straight into the merge, without a page or a search, so the rules for
// choosing a direction and an angle are checked apart from the measuring. It needs no modules and
// therefore no fixture.
TEST(TextLineSkewMerge, TheTwoDirectionsAndTheTwoCandidateRule)
{
    struct CCase {
        const char* Name;
        std::vector<SkewCandidate> Horizontal, Vertical;
        int32_t Width;
        double Main;
        std::vector<double> Angles;
        int32_t Direction;
    };
    // The dead zone narrows with the width: 0.05 becomes 0 at 2000 pixels while 0.12 stays, and at
    // 100000 pixels even 0.01 stays. With ten stripes each, a quality lead of 0.15 picks the
    // better angle, but a lead of 0.1 gives the mean, (1 + 2) / 2 = 1.5, which is not itself in
    // the angle list.
    const CCase cases[] = {
        {"one horizontal", {Candidate(1.5, 0.7, 5)}, {}, 2000, 1.5, {1.5}, 1},
        {"vertical better", {Candidate(1.5, 0.5, 5)}, {Candidate(-2, 0.6, 5)}, 2000, -2, {-2}, 0},
        {"a tie takes horizontal", {Candidate(1.5, 0.6, 5)}, {Candidate(-2, 0.6, 5)}, 2000, 1.5, {1.5}, 1},
        {"dead zone at 2000 px", {Candidate(0.05, 0.6, 5)}, {}, 2000, 0, {0}, 1},
        {"dead zone capped at 0.2", {Candidate(0.19, 0.6, 5)}, {}, 1000, 0, {0}, 1},
        {"a wide page keeps a small angle", {Candidate(0.01, 0.6, 5)}, {}, 100000, 0.01, {0.01}, 1},
        {"outside the dead zone", {Candidate(0.12, 0.6, 5)}, {}, 2000, 0.12, {0.12}, 1},
        {"counts decide", {Candidate(1, 0.5, 10), Candidate(2, 0.6, 2)}, {}, 2000, 2, {2, 1}, 1},
        {"quality decides", {Candidate(1, 0.65, 10), Candidate(2, 0.5, 10)}, {}, 2000, 1, {1, 2}, 1},
        {"undecided takes the mean", {Candidate(1, 0.6, 10), Candidate(2, 0.5, 10)}, {}, 2000, 1.5, {1, 2}, 1},
        {"equal qualities, counts decide", {Candidate(1, 0.5, 2), Candidate(2, 0.5, 10)}, {}, 2000, 2, {1, 2}, 1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CSkewAngleFinder finder;
        // The table is const, so the merge gets copies and whatever it does to them stays out of
        // the table.
        std::vector<SkewCandidate> horizontal = c.Horizontal;
        std::vector<SkewCandidate> vertical = c.Vertical;
        // The same number is passed for both page sizes, so the dead zone of a case does not
        // depend on which direction wins.
        finder.MergeDirections(horizontal, vertical, c.Width, c.Width);
        EXPECT_DOUBLE_EQ(finder.GetMainAngle(), c.Main);
        // An exact comparison that includes the order. The angles are passed through or set to 0,
        // not computed, so no tolerance is needed.
        EXPECT_EQ(std::vector<double>(finder.GetAngles().begin(), finder.GetAngles().end()), c.Angles);
        EXPECT_EQ(finder.GetDirection(), c.Direction);
    }
    CSkewAngleFinder empty;
    std::vector<SkewCandidate> none;
    empty.MergeDirections(none, none, 100, 100);
    EXPECT_TRUE(empty.GetAngles().IsEmpty());
}

} // namespace
