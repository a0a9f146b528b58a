// The separators skew finder: its lengths, the averaging and combination rules, and pages with
// rules turned by RotateImage, read by one thread and by several.
#include "skew/separatorsskewanglefinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "Image/imageerrors.h"
#include "Image/imagereaders.h"
#include "Vtrl/module.h"
#include "internalerror.h"
#include "skewtestpages.h"

namespace {

using Image::CSeparatorsSkewAngleFinder;
using Image::SS_Confident;
using Image::SS_None;
using Image::SS_Weak;
using Image::TSkewStatus;

class SeparatorsSkewTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Vtrl::InitializeModules();
        // The comma expression loads the module and then yields true, so the static exists only to
        // run the load once per process, even when the suite is set up again in a repeated run.
        static const bool loaded = (Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)), true);
        (void)loaded;
    }
};

Vtrl::CPtr<Image::IImage> BlankBW(int32_t width, int32_t height, int32_t resolutionDpi)
{
    return SkewTesting::Services()->CreateMemoryRLEImage(width, height, resolutionDpi);
}

TEST_F(SeparatorsSkewTest, LengthsFollowTheResolution)
{
    // Each row holds the resolution, then the stroke length, separator length, spread and margin
    // expected for it. Resolution 0 gives the lengths of 100 dpi, and the others scale from those:
    // 300 dpi triples them, and 72 dpi gives 7, 115 and 14 from 7.2, 115.2 and 14.4. At 1 dpi no
    // length falls below 1.
    const int32_t cases[][5] = {
        {0, 10, 160, 20, 20}, {300, 30, 480, 60, 60}, {72, 7, 115, 14, 14}, {100, 10, 160, 20, 20}, {1, 1, 2, 1, 1}};
    for (const auto& c : cases) {
        const CSeparatorsSkewAngleFinder finder(BlankBW(100, 100, c[0]), 1);
        EXPECT_EQ(finder.GetMinimalStrokeLength(), c[1]) << c[0];
        EXPECT_EQ(finder.GetMinimalSeparatorLength(), c[2]) << c[0];
        EXPECT_EQ(finder.GetMaximalSpread(), c[3]) << c[0];
        EXPECT_EQ(finder.GetMargin(), c[4]) << c[0];
    }
    const char* const unit = "separatorsskewanglefinder.cpp";
    // The constructor itself must refuse a null image, a gray image and a directions value of 0,
    // so none of these cases gets as far as Find().
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [] { CSeparatorsSkewAngleFinder(nullptr, 1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        unit, [] { CSeparatorsSkewAngleFinder(SkewTesting::ToImage(SkewTesting::CGrayPage(10, 10)), 1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [] { CSeparatorsSkewAngleFinder(BlankBW(10, 10, 300), 0); }));
}

TEST(SeparatorsSkew, AnglesAverageWhenTheyAgree)
{
    struct CCase {
        std::vector<double> angles;
        TSkewStatus status;
        double mean;
    };
    // The deviation is the root of the mean square around the mean. For 1.0, 1.2 and 3.0 the mean
    // is 1.733, the squares add up to 2.427, and the root of a third of that is 0.90. The cases
    // place the limit between 0.4, which passes, and 0.55, which does not. A mean of exactly 10
    // degrees is still accepted.
    const CCase cases[] = {
        {{1.0, 1.2, 3.0}, SS_None, 0}, // deviation 0.90
        {{0.5}, SS_None, 0},           // one separator
        {{}, SS_None, 0},
        {{0.5, 0.7}, SS_Weak, 0.6},
        {{-0.2, 0.6}, SS_Weak, 0.2},   // deviation 0.4
        {{-0.4, 0.7}, SS_None, 0},     // deviation 0.55
        {{10.0, 10.0}, SS_Weak, 10.0}, // at the limit
        {{10.1, 10.1}, SS_None, 0},
    };
    for (const CCase& c : cases) {
        // 99 is a marker no case can produce: when the angles give no result, the output must keep
        // the value it had before the call.
        double angle = 99;
        EXPECT_EQ(CSeparatorsSkewAngleFinder::AverageAngles(c.angles, SS_Weak, angle), c.status) << c.angles.size();
        EXPECT_NEAR(angle, c.status == SS_None ? 99 : c.mean, 1e-12);
    }
}

TEST(SeparatorsSkew, DirectionsCombine)
{
    struct CCase {
        TSkewStatus h;
        double angleH;
        TSkewStatus v;
        double angleV;
        TSkewStatus status;
        double angle;
    };
    // Two confident directions are averaged when close: 0.3 and 0.8 give 0.55, while 0.3 and 1.0
    // give nothing. When the statuses differ, the stronger direction decides alone, and its angle
    // is taken unchanged even when the other is 0.7 away.
    const CCase cases[] = {
        {SS_Confident, 0.3, SS_Confident, 1.0, SS_None, 0}, // 0.7 apart
        {SS_Confident, 0.3, SS_Confident, 0.8, SS_Confident, 0.55},
        {SS_Weak, 0.3, SS_Confident, 1.0, SS_Confident, 1.0},
        {SS_Confident, 0.3, SS_Weak, 1.0, SS_Confident, 0.3},
        {SS_None, 0, SS_Weak, -2.0, SS_Weak, -2.0},
        {SS_Weak, 4.0, SS_None, 0, SS_Weak, 4.0},
        {SS_None, 0, SS_None, 0, SS_None, 0},
    };
    for (const CCase& c : cases) {
        // Unlike AverageAngles, CombineDirections must write its output even without a result: the
        // cases with SS_None expect 0 here, not the 99 set beforehand.
        double angle = 99;
        EXPECT_EQ(CSeparatorsSkewAngleFinder::CombineDirections(c.h, c.angleH, c.v, c.angleV, angle), c.status);
        EXPECT_DOUBLE_EQ(angle, c.angle);
    }
}

struct CSeparatorsResult {
    TSkewStatus status = SS_None;
    double angle = 0;
    // The defaulted comparison takes the angle as an exact double, with no tolerance. The test
    // with several threads relies on this to catch even the smallest difference.
    bool operator==(const CSeparatorsResult&) const = default;
};

// The directions value is a set of bits: 1 asks for horizontal rules, 2 for vertical ones and 3
// for both. Once Find() is done, the number of live areas must equal the number of children in the
// result, so an area created on the way and neither kept nor released makes the caller's test
// fail.
CSeparatorsResult FindSeparators(const Vtrl::CPtr<Image::IImage>& bw, int32_t directions)
{
    CSeparatorsSkewAngleFinder finder(bw, directions);
    finder.Find();
    EXPECT_EQ(finder.GetLiveAreaCount(), finder.GetSeparators().GetChildCount());
    return {finder.GetStatus(), finder.GetAngle()};
}

// A 300-dpi A4 page: text-like bars, `rows` horizontal rules and `columns` vertical rules of
// `length` pixels, 5 pixels thick.
SkewTesting::CGrayPage RuledPage(int32_t rows, int32_t columns, int32_t length)
{
    SkewTesting::CGrayPage page(2480, 3508);
    // The bars are 24 pixels wide with gaps of 9, which keeps them under the minimal stroke length
    // of 30 at 300 dpi. They give the page content that must not be taken for rules.
    for (int32_t y = 500; y < 3000; y += 45) {
        for (int32_t x = 500; x < 1900; x += 33) {
            page.Fill(x, y, x + 24, y + 4);
        }
    }
    for (int32_t i = 0; i < rows; ++i) {
        // The rules are spread evenly from y = 300 to 3200; four of them start at 300, 1266, 2233
        // and 3200. The max keeps the divisor at 1 for a single rule, which would otherwise divide
        // by zero.
        const int32_t y = 300 + i * 2900 / std::max(1, rows - 1);
        page.Fill(240, y, 240 + length, y + 5);
    }
    for (int32_t i = 0; i < columns; ++i) {
        // Three columns start at x = 250, 1225 and 2200. With a length of 2000 they cross some of
        // the horizontal rules, so a page with both kinds also tests rules that touch each other.
        const int32_t x = 250 + i * 1950 / std::max(1, columns - 1);
        page.Fill(x, 400, x + 5, 400 + length);
    }
    return page;
}

TEST_F(SeparatorsSkewTest, RulesOfAnUprightPage)
{
    struct CCase {
        const char* name;
        int32_t rows, columns, length;
        int32_t directions;
        TSkewStatus status;
    };
    // The lengths are chosen around two limits. 1000 is under half the page width of 2480, so the
    // result is only weak, and 470 is just under the 480 pixels a separator needs at 300 dpi. A
    // single rule gives nothing, because one angle alone is not averaged.
    const CCase cases[] = {
        {"long rules both ways", 4, 3, 2000, 3, SS_Confident},
        {"rules shorter than half the width", 4, 0, 1000, 1, SS_Weak},
        {"one rule", 1, 0, 2000, 1, SS_None},
        {"rules below the separator length", 4, 0, 470, 1, SS_None},
        {"vertical rules, horizontal asked", 0, 3, 2000, 1, SS_None},
        {"vertical rules, vertical asked", 0, 3, 2000, 2, SS_Confident},
    };
    for (const CCase& c : cases) {
        const CSeparatorsResult result = FindSeparators(
            SkewTesting::TurnedBW(SkewTesting::ToImage(RuledPage(c.rows, c.columns, c.length)), 0), c.directions);
        EXPECT_EQ(result.status, c.status) << c.name;
        // The comparison is exact and also covers the cases with no result, where the finder must
        // report an angle of 0.
        EXPECT_EQ(result.angle, 0) << c.name;
    }
}

TEST_F(SeparatorsSkewTest, RulesInTheTopOrBottomMarginAreIgnored)
{
    // Two rules, one of them 30 pixels from the top (the margin is 60): one separator, nothing.
    SkewTesting::CGrayPage page(2480, 3508);
    page.Fill(200, 30, 2200, 35);
    page.Fill(200, 2000, 2200, 2005);
    EXPECT_EQ(FindSeparators(SkewTesting::TurnedBW(SkewTesting::ToImage(page), 0), 1).status, SS_None);
    // At the left and right edges they count.
    page.Fill(0, 1000, 2480, 1005);
    // The new rule spans the full width and touches both side edges. Together with the one at 2000
    // it makes the two separators a result needs, while the rule at the top still does not count.
    EXPECT_EQ(FindSeparators(SkewTesting::TurnedBW(SkewTesting::ToImage(page), 0), 1).status, SS_Confident);
    // The same page without the top rule in its margin, near the bottom instead.
    SkewTesting::CGrayPage bottom(2480, 3508);
    // On a page of 3508 rows the bottom margin of 60 begins at 3448, so a rule at 3470 lies inside
    // it and only the one at 2000 is left.
    bottom.Fill(200, 3470, 2200, 3475);
    bottom.Fill(200, 2000, 2200, 2005);
    EXPECT_EQ(FindSeparators(SkewTesting::TurnedBW(SkewTesting::ToImage(bottom), 0), 1).status, SS_None);
}

// One turned image serves all three direction sets. Vertical rules alone must report the same
// angle, with the same sign, as horizontal ones; if the two disagreed in sign, the combined search
// could not be confident at 5 degrees.
void ExpectSeparatorsOfTurnedPage(const SkewTesting::CGrayPage& page, double angle)
{
    SCOPED_TRACE(angle);
    const Vtrl::CPtr<Image::IImage> bw = SkewTesting::TurnedBW(SkewTesting::ToImage(page), angle);
    for (const int32_t directions : {1, 2, 3}) {
        const CSeparatorsResult result = FindSeparators(bw, directions);
        EXPECT_EQ(result.status, SS_Confident) << "directions " << directions;
        EXPECT_NEAR(result.angle, angle, 0.05) << "directions " << directions;
    }
}

TEST_F(SeparatorsSkewTest, TurnedPagesGiveTheirAngle)
{
    const SkewTesting::CGrayPage page = RuledPage(4, 3, 2000);
    for (const double angle : {0.5, -0.5, 1.5, -1.5, 5.0, -5.0}) {
        ExpectSeparatorsOfTurnedPage(page, angle);
    }
}

TEST_F(SeparatorsSkewTest, TheBundledPageWithRulesGivesItsAngle)
{
    SkewTesting::CGrayPage page = SkewTesting::BundledPage();
    // This has to be a fatal check: without a page the drawing and the searches below would have
    // nothing to work on.
    ASSERT_GT(page.width, 0) << "the bundled page could not be read";
    // Two rules are drawn in each direction, since a single one gives no result and directions 1
    // and 2 are also tested on their own.
    page.Fill(200, 130, 2350, 135);
    page.Fill(200, 3160, 2350, 3165);
    page.Fill(110, 300, 115, 3000);
    page.Fill(2435, 300, 2440, 3000);
    for (const double angle : {0.5, -1.5, 5.0}) {
        ExpectSeparatorsOfTurnedPage(page, angle);
    }
}

// A page with two long rules at the top whose lines fail from line 1000 on.
class CFailingSeparatorsFetcher final : public Image::IRLEImageFetcher {
public:
    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override
    {
        // The failure comes only after both rules have been delivered, so the search can already
        // have gathered strokes when the exception reaches it.
        if (y >= 1000) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_BAD_PARAM_CALL, u"failing page");
        }
        // A line is written between BeginLine and EndLine, which is given the position just past
        // the terminator, and is then unlocked. A line without a rule consists of the terminator
        // alone.
        Image::CRleStroke* room = writer.BeginLine(y);
        Image::CRleStroke* end = room;
        if ((y >= 100 && y < 105) || (y >= 300 && y < 305)) {
            *end++ = {100, 1900};
        }
        *end++ = RleTerminator;
        writer.EndLine(y, end);
        writer.UnlockLine(y);
    }
};

TEST_F(SeparatorsSkewTest, AFailingPageLeavesNoAreaBehind)
{
    const Vtrl::CPtr<Image::IImage> failing = SkewTesting::Services()->CreateCachedRLEImage(
        2000, 2000, 300, Vtrl::CPtr<Image::IRLEImageFetcher>(new CFailingSeparatorsFetcher()));
    for (const int32_t directions : {1, 2}) {
        CSeparatorsSkewAngleFinder finder(failing, directions);
        // The exception must pass through Find() to the caller, and the finder must still be
        // usable enough to be asked about its state: no children in the result and no area alive,
        // whichever direction was being searched.
        EXPECT_THROW(finder.Find(), Vtrl::CCheckException);
        EXPECT_FALSE(finder.GetSeparators().HasChildren());
        EXPECT_EQ(finder.GetLiveAreaCount(), 0);
    }
}

TEST_F(SeparatorsSkewTest, FindersOnSeveralThreadsGiveTheSingleThreadResults)
{
    const SkewTesting::CGrayPage page = RuledPage(3, 3, 1600);
    const double angles[] = {0.3, -0.7, 1.1, -2.5, 4.0, -3.3};
    std::vector<Vtrl::CPtr<Image::IImage>> pages;
    // The expected results are computed before any thread starts, so they come from calls that
    // nothing else could disturb.
    std::vector<CSeparatorsResult> expected;
    for (const double angle : angles) {
        pages.push_back(SkewTesting::TurnedBW(SkewTesting::ToImage(page), angle));
        expected.push_back(FindSeparators(pages.back(), 3));
        EXPECT_EQ(expected.back().status, SS_Confident) << angle;
    }
    // The outer vector gets its full size here and does not grow later. Each thread then appends
    // only to its own element, so no lock is needed.
    std::vector<std::vector<CSeparatorsResult>> results(std::size(angles));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(angles); ++t) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. The rest is captured by reference, which holds because all threads are joined
        // before those vectors go out of scope.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                results[t].push_back(FindSeparators(pages[t], 3));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < std::size(angles); ++t) {
        for (const CSeparatorsResult& result : results[t]) {
            EXPECT_EQ(result, expected[t]) << angles[t];
        }
    }
}

} // namespace
