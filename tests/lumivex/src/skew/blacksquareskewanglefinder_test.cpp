// The black-square skew finder: the square test, pairs and their combination, and pages with
// squares turned by RotateImage, read by one thread and by several.
#include "skew/blacksquareskewanglefinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "Image/blacksquaresfinder.h"
#include "Image/imageerrors.h"
#include "Image/imagereaders.h"
#include "Vtrl/module.h"
#include "bwimagetesting.h"
#include "internalerror.h"
#include "skewtestpages.h"

namespace {

using Image::CBlackSquareConnectedArea;
using Image::CBlackSquareSkewAngleFinder;
using Image::CSlopeFraction;
using Vtrl::CRect;

// Tests that need images or modules use this fixture; the purely arithmetic ones use plain TEST
// under the name BlackSquareSkew. The names must differ, because GoogleTest does not allow TEST
// and TEST_F in one suite.
class BlackSquareSkewTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Vtrl::InitializeModules();
        static const bool loaded = (Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)), true);
        (void)loaded;
    }
};

TEST(BlackSquareSkew, MinimalSideIsAnEighthOfAnInchAndAtLeastTen)
{
    // An eighth is rounded with halves up: 300 / 8 = 37.5 gives 38, 100 / 8 = 12.5 gives 13, 99 /
    // 8 = 12.375 gives 12. At 72 the result 9 is raised to 10, and a zero or negative resolution
    // also ends at 10.
    const int32_t cases[][2] = {{300, 38}, {72, 10}, {0, 10}, {100, 13}, {99, 12}, {600, 75}, {-300, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(CBlackSquareSkewAngleFinder::MinimalSideFor(c[0]), c[1]) << c[0];
    }
}

// An area with the counters of the labeller.
CBlackSquareConnectedArea& Area(CBlackSquareConnectedArea& area, int32_t w, int32_t h, int64_t pixels, int32_t runs,
                                int64_t tops)
{
    // The right and bottom edges are exclusive, so the width and height come back as w and h. The
    // offset of 100, 200 keeps the square test from relying on an area that starts at the origin.
    area.Rect = {100, 200, 100 + w, 200 + h};
    area.RunCount = runs;
    area.PixelCount = static_cast<int32_t>(pixels);
    // The counter holds contacts, not tops, so the tops are recovered as PixelCount -
    // VerticalContacts: a solid 40 x 40 area stores 1600 - 40 = 1560.
    area.VerticalContacts = static_cast<int32_t>(pixels - tops);
    return area;
}

TEST(BlackSquareSkew, SquareTest)
{
    struct CCase {
        const char* name;
        int32_t w, h;
        int64_t pixels;
        int32_t runs;
        int64_t tops;
        bool square;
    };
    // Each rejected 40 x 40 case breaks one rule only. Runs of 81 against 60 tops pass the 2 h =
    // 80 limit while their ratio of 1.35 is still allowed; 61 against 40 is under 80 but above 3/2
    // of the tops, which is 60. For the fill, 10 * 1120 = 7 * 1600 is just accepted.
    const CCase cases[] = {
        {"solid 40 x 40", 40, 40, 1600, 40, 40, true},
        {"solid 40 x 70", 40, 70, 2800, 70, 40, false},
        {"solid 40 x 60, the aspect limit", 40, 60, 2400, 60, 40, true},
        {"solid 37 x 37, below the side", 37, 37, 1369, 37, 37, false},
        {"fill exactly 7/10", 40, 40, 1120, 40, 40, true},
        {"fill just below 7/10", 40, 40, 1119, 40, 40, false},
        {"runs above 2 h", 40, 40, 1600, 81, 60, false},
        {"tops above 2 w", 40, 40, 1600, 60, 81, false},
        {"runs above 3/2 of the tops", 40, 40, 1600, 61, 40, false},
        {"tops above 3/2 of the runs", 40, 40, 1600, 40, 61, false},
        // 7 w h and 10 P pass 2^31 here: judged in 64 bits, not refused or overflowed.
        {"a solid black page", 30000, 30000, 900000000, 30000, 30000, true},
        {"a page 2/3 filled", 30000, 30000, 600000000, 30000, 30000, false},
    };
    for (const CCase& c : cases) {
        CBlackSquareConnectedArea area;
        // 38 is the minimal side that MinimalSideFor gives at 300 dpi, which is why the 37 x 37
        // area fails.
        EXPECT_EQ(CBlackSquareSkewAngleFinder::IsSquare(Area(area, c.w, c.h, c.pixels, c.runs, c.tops), 38), c.square)
            << c.name;
    }
}

double Value(const CSlopeFraction& f)
{
    return static_cast<double>(f.Numerator) / static_cast<double>(f.Denominator);
}

TEST(BlackSquareSkew, PairSlopes)
{
    struct CCase {
        const char* name;
        CRect a, b;
        bool good;
        double slope;
    };
    // Squares 40 wide; the gap must exceed 200.
    const CCase horizontal[] = {
        {"gap of exactly 200", {0, 0, 40, 40}, {240, 0, 280, 40}, false, 0},
        {"gap of 201", {0, 0, 40, 40}, {241, 10, 281, 50}, true, 10.0 / 241},
        {"either order", {241, 10, 281, 50}, {0, 0, 40, 40}, true, 10.0 / 241},
        {"rising to the right", {0, 100, 40, 140}, {1000, 90, 1040, 130}, true, -0.01},
        {"slope 1/5, the limit", {0, 0, 40, 40}, {1000, 200, 1040, 240}, true, 0.2},
        {"slope above 1/5", {0, 0, 40, 40}, {1000, 201, 1040, 241}, false, 0},
        {"widths differ by more than a third", {0, 0, 40, 40}, {1000, 0, 1026, 40}, false, 0},
        {"widths differ by a third", {0, 0, 40, 40}, {1000, 0, 1027, 40}, true, 0},
        {"heights differ by more than a third", {0, 0, 40, 40}, {1000, 0, 1040, 26}, false, 0},
        {"overlapping", {0, 0, 40, 40}, {20, 300, 60, 340}, false, 0},
    };
    // The slope is that of the line through the two centres: in the case with gap 201 they lie 241
    // apart across and 10 down, so 10 / 241. The order of the squares must not matter. The slope
    // is compared only for good pairs; what a refused pair leaves in it is not fixed.
    for (const CCase& c : horizontal) {
        CSlopeFraction slope{7, 7};
        EXPECT_EQ(Image::MeasurePairSlopeHorizontal(c.a, c.b, slope), c.good) << c.name;
        if (c.good) {
            EXPECT_DOUBLE_EQ(Value(slope), c.slope) << c.name;
        }
    }
    // The vertical pair is the horizontal one transposed, with the sign turned: a column leaning
    // right at the bottom is a page turned anticlockwise, as a row rising to the right is.
    for (const CCase& c : horizontal) {
        // Swapping left with top and right with bottom mirrors the pair about the diagonal: {241,
        // 10, 281, 50} becomes {10, 241, 50, 281}, a square 241 lower and 10 further right, whose
        // slope must be -10 / 241.
        const CRect a{c.a.top, c.a.left, c.a.bottom, c.a.right};
        const CRect b{c.b.top, c.b.left, c.b.bottom, c.b.right};
        CSlopeFraction slope;
        EXPECT_EQ(Image::MeasurePairSlopeVertical(a, b, slope), c.good) << c.name;
        if (c.good) {
            EXPECT_DOUBLE_EQ(Value(slope), c.slope == 0 ? 0 : -c.slope) << c.name;
        }
    }
}

TEST(BlackSquareSkew, PairsAndDirectionsCombine)
{
    // Two good pairs agree when their slopes differ by at most 1/100. 0.010 and 0.020 are exactly
    // that far apart and give their mean, 0.015; 0.010 and 0.021 contradict each other and give
    // nothing. A single good pair passes its own slope on, but only as a weak answer.
    const CSlopeFraction s010{10, 1000}, s021{21, 1000}, s020{20, 1000};
    CSlopeFraction slope{99, 1};
    EXPECT_EQ(Image::CombinePairSlopes(true, s010, true, s021, slope), Image::SS_None);
    EXPECT_EQ(Image::CombinePairSlopes(true, s010, true, s020, slope), Image::SS_Confident);
    EXPECT_DOUBLE_EQ(Value(slope), 0.015);
    EXPECT_EQ(Image::CombinePairSlopes(false, s010, true, s021, slope), Image::SS_Weak);
    EXPECT_DOUBLE_EQ(Value(slope), 0.021);
    EXPECT_EQ(Image::CombinePairSlopes(true, s010, false, s021, slope), Image::SS_Weak);
    EXPECT_DOUBLE_EQ(Value(slope), 0.010);
    EXPECT_EQ(Image::CombinePairSlopes(false, s010, false, s021, slope), Image::SS_None);

    // Rounding to ten-thousandths, halves up.
    const std::pair<CSlopeFraction, int64_t> rounding[] = {{{1, 3}, 3333},   {{-1, 3}, -3333},  {{1, 20000}, 1},
                                                           {{-1, 20000}, 0}, {{-3, 20000}, -1}, {{10, 241}, 415}};
    // Halves go towards plus infinity, not away from zero: -1/20000 is -0.5 ten-thousandths and
    // gives 0, -3/20000 is -1.5 and gives -1. 10/241 is 414.9 and gives 415.
    for (const auto& [fraction, expected] : rounding) {
        EXPECT_EQ(Image::RoundSlopeToTenThousandths(fraction), expected)
            << fraction.Numerator << "/" << fraction.Denominator;
    }

    struct CCase {
        Image::TSkewStatus h;
        int64_t slopeH;
        Image::TSkewStatus v;
        int64_t slopeV;
        Image::TSkewStatus status;
        double slope;
    };
    using Image::SS_Confident, Image::SS_None, Image::SS_Weak;
    // The direction slopes are whole ten-thousandths, so 100 stands for 0.01. A confident
    // direction beats a weak one whatever their distance; only two confident ones are compared,
    // and 100 with 200 gives 150, or 0.015.
    const CCase cases[] = {
        {SS_Weak, 100, SS_Confident, 300, SS_Confident, 0.03}, // the vertical slope wins
        {SS_Confident, 100, SS_Weak, 300, SS_Confident, 0.01},
        {SS_None, 0, SS_Weak, -50, SS_Weak, -0.005},
        {SS_Weak, 70, SS_None, 0, SS_Weak, 0.007},
        {SS_Confident, 100, SS_Confident, 200, SS_Confident, 0.015}, // 1/100 apart: the mean
        {SS_Confident, 100, SS_Confident, 201, SS_None, 0},          // further: nothing
        {SS_None, 0, SS_None, 0, SS_None, 0},
    };
    for (const CCase& c : cases) {
        double angle = 99;
        EXPECT_EQ(Image::CombineDirectionSlopes(c.h, c.slopeH, c.v, c.slopeV, angle), c.status);
        // With SS_None the slope is 0 and the preset 99 must be overwritten with 0. The finder's
        // own CalculateAngle behaves differently: with one square it leaves the caller's angle as
        // it was.
        EXPECT_DOUBLE_EQ(angle, std::atan(c.slope) * 180 / M_PI);
    }
}

TEST_F(BlackSquareSkewTest, RefusesWhatItCannotMeasure)
{
    const SkewTesting::CGrayPage page(100, 100);
    const Vtrl::CPtr<Image::IImage> gray = SkewTesting::ToImage(page);
    const char* const unit = "blacksquareskewanglefinder.cpp";
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { CBlackSquareSkewAngleFinder(nullptr, 1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { CBlackSquareSkewAngleFinder(gray, 1); }));
    // The image is black and white here, so the refusal can only come from the directions value 4,
    // which lies outside the 1 .. 3 the other tests use.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        unit, [&] { CBlackSquareSkewAngleFinder(SkewTesting::TurnedBW(gray, 0), 4); }));
}

// The angle starts at -99, a value no page here can produce, so a test can tell whether the finder
// wrote it. The defaulted comparison is exact, for the angle and for the order of the squares too,
// and the thread test relies on that.
struct CResult {
    Image::TSkewStatus status = Image::SS_None;
    double angle = -99;
    std::vector<CRect> squares;
    bool operator==(const CResult&) const = default;
};

// Runs the finder in the order it needs: FindSquares gathers the squares, then CalculateAngle
// derives the angle from them. A directions value of 1 measures pairs along the rows, 2 along the
// columns, and 3 uses both.
CResult Find(const Vtrl::CPtr<Image::IImage>& bw, int32_t directions)
{
    CBlackSquareSkewAngleFinder finder(bw, directions);
    finder.FindSquares();
    CResult result;
    result.status = finder.CalculateAngle(result.angle);
    // Every area still alive must be one of the kept squares, so areas rejected on the way have to
    // be released. EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_EQ(finder.GetLiveAreaCount(), finder.GetSquares().GetChildCount());
    for (const CBlackSquareConnectedArea* s = finder.GetSquares().GetFirstChild(); s != nullptr; s = s->GetNext()) {
        result.squares.push_back(s->Rect);
    }
    return result;
}

TEST_F(BlackSquareSkewTest, RegistrationMarksOfAnUprightPage)
{
    // 300 dpi: four 5 mm squares (59 pixels), text-like bars and a rule the opening removes, one
    // block too long to be a square, one square too small.
    SkewTesting::CGrayPage page(2480, 3508);
    // With a margin of 120 the far squares start at 2480 - 120 - 59 = 2301 and 3508 - 120 - 59 =
    // 3329, the numbers expected below.
    page.FourCornerSquares(59, 120);
    for (int32_t y = 400; y < 3000; y += 40) {
        for (int32_t x = 300; x < 2100; x += 30) {
            page.Fill(x, y, x + 20, y + 4);
        }
    }
    page.Fill(300, 3100, 2200, 3104);
    // 59 wide and 100 high: wide enough, but 100 / 59 is about 1.7, over the aspect limit of 3/2.
    page.Fill(1000, 200, 1059, 300);
    // A side of 37 is one below the minimum of 38 at this resolution.
    page.Fill(1500, 200, 1537, 237);
    const Vtrl::CPtr<Image::IImage> bw = SkewTesting::TurnedBW(SkewTesting::ToImage(page), 0);

    const CResult both = Find(bw, 3);
    EXPECT_EQ(both.status, Image::SS_Confident);
    // Exact equality holds because the squares are aligned to the pixel, so every pair has slope 0
    // and nothing is rounded.
    EXPECT_EQ(both.angle, 0);
    // Sorted by centre column last (stable: top before bottom within a column).
    const std::vector<CRect> byColumn = {
        {120, 120, 179, 179}, {120, 3329, 179, 3388}, {2301, 120, 2360, 179}, {2301, 3329, 2360, 3388}};
    EXPECT_EQ(both.squares, byColumn);

    // The host's finder: by centre row.
    const auto finder = Vtrl::CreateObject<Image::IBlackSquaresFinder>(Image::BlackSquaresFinderClassName);
    Vtrl::CArray<CRect> squares;
    // A leftover entry, to show that FindBlackSquares replaces the contents of the array; if it
    // appended, the comparison with byRow would fail.
    squares.Add(CRect{1, 2, 3, 4});
    finder->FindBlackSquares(bw, squares);
    const std::vector<CRect> byRow = {
        {120, 120, 179, 179}, {2301, 120, 2360, 179}, {120, 3329, 179, 3388}, {2301, 3329, 2360, 3388}};
    EXPECT_EQ(std::vector<CRect>(squares.begin(), squares.end()), byRow);
}

TEST_F(BlackSquareSkewTest, ThreeSquaresAndTooFew)
{
    SkewTesting::CGrayPage page(2000, 2400);
    page.Fill(100, 100, 160, 160);
    page.Fill(1800, 110, 1860, 170);
    const Vtrl::CPtr<Image::IImage> gray = SkewTesting::ToImage(page);
    // Two squares: one pair, a weak answer.
    CResult two = Find(SkewTesting::TurnedBW(gray, 0), 1);
    EXPECT_EQ(two.status, Image::SS_Weak);
    // The angle comes from a slope rounded to ten-thousandths, so it can be off by 0.00005, which
    // is about 0.0029 degrees. That is why the tolerance is 0.003.
    EXPECT_NEAR(two.angle, std::atan(10.0 / 1700) * 180 / M_PI, 0.003);
    // A third below: the first pair was good, so the last pair is not measured.
    page.Fill(900, 2200, 960, 2260);
    EXPECT_EQ(Find(SkewTesting::TurnedBW(SkewTesting::ToImage(page), 0), 1).status, Image::SS_Weak);
    // One square: nothing, and the angle is not written.
    SkewTesting::CGrayPage one(800, 800);
    one.Fill(100, 100, 160, 160);
    const CResult single = Find(SkewTesting::TurnedBW(SkewTesting::ToImage(one), 0), 3);
    EXPECT_EQ(single.status, Image::SS_None);
    EXPECT_EQ(single.angle, -99);
    EXPECT_EQ(single.squares.size(), 1u);
}

// The page with its squares turned by `angle`: both directions must give `angle`, sign included.
void ExpectTurnedPage(const SkewTesting::CGrayPage& page, double angle)
{
    SCOPED_TRACE(angle);
    const Vtrl::CPtr<Image::IImage> bw = SkewTesting::TurnedBW(SkewTesting::ToImage(page), angle);
    // Each direction must reach a confident answer alone, so a wrong sign in one cannot hide
    // behind the other. With both, opposite signs would be too far apart to agree: at 0.5 degrees
    // the slopes 0.0087 and -0.0087 differ by more than 1/100.
    for (const int32_t directions : {1, 2, 3}) {
        const CResult result = Find(bw, directions);
        EXPECT_EQ(result.status, Image::SS_Confident) << "directions " << directions;
        // 0.05 degrees is a slope of about 0.0009. Between squares whose centres are 2121 pixels
        // apart, as on the page 2480 wide with margins of 150, this allows an error of nearly 2
        // pixels.
        EXPECT_NEAR(result.angle, angle, 0.05) << "directions " << directions;
    }
}

TEST_F(BlackSquareSkewTest, TurnedPagesGiveTheirAngle)
{
    SkewTesting::CGrayPage page(2480, 3508);
    page.FourCornerSquares(59, 150);
    // All the angles stay well below the steepest pair allowed, a slope of 1/5 or about 11.3
    // degrees.
    for (const double angle : {0.5, -0.5, 1.5, -1.5, 5.0, -5.0}) {
        ExpectTurnedPage(page, angle);
    }
}

TEST_F(BlackSquareSkewTest, TheBundledPageWithSquaresGivesItsAngle)
{
    SkewTesting::CGrayPage page = SkewTesting::BundledPage();
    // ASSERT ends the test before squares are drawn on an empty page, which would otherwise fail
    // further on with a less clear message.
    ASSERT_GT(page.width, 0) << "the bundled page could not be read";
    page.FourCornerSquares(59, 100);
    for (const double angle : {0.5, -1.5, 5.0}) {
        ExpectTurnedPage(page, angle);
    }
}

TEST_F(BlackSquareSkewTest, SquaresTurnedFarAreRefused)
{
    // A square turned by a fills 1 / (1 + sin 2a) of its box: 2/3 at 15 degrees, but the opening
    // clips the corners of small squares (5 mm: boxes of 70 pixels instead of 72) and some pass
    // at 0.71, their pairs then being steeper than 1/5. Squares of 2 cm, and every square turned by
    // 20 degrees (0.61), are refused.
    for (const int32_t side : {59, 200}) {
        SkewTesting::CGrayPage page(2480, 3508);
        page.FourCornerSquares(side, 300);
        // Two rules work against these angles: the fill falls below 7/10, and the slopes tan 15 =
        // 0.27 and tan 20 = 0.36 are above 1/5.
        for (const double angle : {15.0, -15.0, 20.0}) {
            const CResult result = Find(SkewTesting::TurnedBW(SkewTesting::ToImage(page), angle), 3);
            EXPECT_EQ(result.status, Image::SS_None) << side << " " << angle;
            // The squares of 59 pixels at 15 degrees are left out, since some of them may pass the
            // square test; for these only the refused angle is required, not an empty list.
            if (side == 200 || angle == 20) {
                EXPECT_TRUE(result.squares.empty()) << side << " " << angle;
            }
        }
    }
}

// A page with two squares at the top whose lines fail from line 400 on.
class CFailingFetcher final : public Image::IRLEImageFetcher {
public:
    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override
    {
        if (y >= 400) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_BAD_PARAM_CALL, u"failing page");
        }
        Image::CRleStroke* room = writer.BeginLine(y);
        // `end` moves past each stroke written and past the terminator, and EndLine receives that
        // position. Lines without squares hold the terminator alone.
        Image::CRleStroke* end = room;
        if (y >= 100 && y < 160) {
            *end++ = {100, 160};
            *end++ = {1000, 1060};
        }
        *end++ = RleTerminator;
        writer.EndLine(y, end);
        writer.UnlockLine(y);
    }
};

TEST_F(BlackSquareSkewTest, AFailingPageLeavesNoAreaBehind)
{
    const Vtrl::CPtr<Image::IImage> failing = SkewTesting::Services()->CreateCachedRLEImage(
        1200, 800, 300, Vtrl::CPtr<Image::IRLEImageFetcher>(new CFailingFetcher()));
    // Construction stands outside EXPECT_THROW and must succeed; the failure may appear only when
    // FindSquares reads the lines.
    CBlackSquareSkewAngleFinder finder(failing, 3);
    EXPECT_THROW(finder.FindSquares(), Vtrl::CCheckException);
    // The finder outlives the exception, so its list and its count of live areas can be inspected:
    // the two areas already built must be gone from both.
    EXPECT_FALSE(finder.GetSquares().HasChildren());
    EXPECT_EQ(finder.GetLiveAreaCount(), 0);
}

TEST_F(BlackSquareSkewTest, FindersOnSeveralThreadsGiveTheSingleThreadResults)
{
    SkewTesting::CGrayPage page(1600, 2000);
    page.FourCornerSquares(50, 100);
    const double angles[] = {0.3, -0.7, 1.1, -2.5, 4.0, -3.3};
    std::vector<Vtrl::CPtr<Image::IImage>> pages;
    std::vector<CResult> expected;
    for (const double angle : angles) {
        // The images and the expected results are made on this thread before any other starts, so
        // the reference values come from undisturbed runs.
        pages.push_back(SkewTesting::TurnedBW(SkewTesting::ToImage(page), angle));
        expected.push_back(Find(pages.back(), 3));
    }
    // Sized before the threads start. Each thread then appends only to its own element, so no lock
    // is needed and the outer vector never moves.
    std::vector<std::vector<CResult>> results(std::size(angles));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(angles); ++t) {
        // `t` is captured by value because the loop goes on changing it; the other variables are
        // captured by reference and live until the threads are joined.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                results[t].push_back(Find(pages[t], 3));
            }
        });
    }
    // All the threads must be joined before their results are read, and a std::thread destroyed
    // while still joinable would end the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < std::size(angles); ++t) {
        for (const CResult& result : results[t]) {
            EXPECT_EQ(result, expected[t]) << angles[t];
        }
    }
}

} // namespace
