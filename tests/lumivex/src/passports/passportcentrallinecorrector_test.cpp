// The central line corrector on spreads computed by hand: which lines are suitable (angle,
// distances, sides, orientation, lines that cannot rebuild the spread), which line is used, the
// rebuilt corners, and the input left as it was.
#include "passports/passportcentrallinecorrector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <vector>

#include "Vtrl/module.h"
#include "edges/imagecurve.h"
#include "edges/sheethypotheses.h"
#include "graytesting.h"
#include "internalerror.h"
#include "lines/linefindernew.h"
#include "passports/passporthypotheses.h"
#include "services.h"
#include "streamfile.h"

namespace {

using Image::CPassportCentralLineCorrector;
using Image::IImageCurve;
using Image::IPassportHypotesis;
using Image::ISheetHypotesis;
using Vtrl::CPoint;
using Vtrl::CPtr;

// Corners 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
using TCorrectorCorners = std::array<CPoint, 4>;

CPtr<ISheetHypotesis> MakeCorrectorPage(const TCorrectorCorners& corners)
{
    const CPtr<ISheetHypotesis> page(new Image::CSheetHypotesis());
    page->SetTopLeftCorner(corners[0]);
    page->SetTopRightCorner(corners[1]);
    page->SetBottomLeftCorner(corners[2]);
    page->SetBottomRightCorner(corners[3]);
    page->SetScore(0.5);
    return page;
}

TCorrectorCorners CornersOfCorrectorPage(const CPtr<ISheetHypotesis>& page)
{
    return {page->GetTopLeftCorner(), page->GetTopRightCorner(), page->GetBottomLeftCorner(),
            page->GetBottomRightCorner()};
}

CPtr<IPassportHypotesis> MakeCorrectorSpread(int32_t fold, int32_t orientation, const TCorrectorCorners& first,
                                             const TCorrectorCorners& second)
{
    const CPtr<IPassportHypotesis> spread(new Image::CPassportHypotesis());
    spread->SetFoldDirection(fold);
    spread->SetOrientation(orientation);
    spread->SetScore(0.625);
    spread->SetFirstPage(MakeCorrectorPage(first));
    spread->SetSecondPage(MakeCorrectorPage(second));
    return spread;
}

// Pages side by side: page 1's fold side is x = 300 from y 100 to 400 (A = corner 1, B = corner 3,
// so the signed distance of P is 300 - P.x), page 2 starts at x = 310.
const TCorrectorCorners SideBySideFirst{{{100, 100}, {300, 100}, {100, 400}, {300, 400}}};
const TCorrectorCorners SideBySideSecond{{{310, 100}, {510, 100}, {310, 400}, {510, 400}}};
// Pages one above the other: page 1's fold side is y = 300 from x 100 to 400 (A = corner 2, B =
// corner 3, so the signed distance of P is P.y - 300), page 2 starts at y = 310.
// Page 2 of the pages side by side with its top side parallel to the line (305, 200)-(306, 300).
const TCorrectorCorners ParallelSecond{{{310, 100}, {311, 200}, {310, 400}, {510, 400}}};
const TCorrectorCorners StackedFirst{{{100, 100}, {400, 100}, {100, 300}, {400, 300}}};
const TCorrectorCorners StackedSecond{{{100, 310}, {400, 310}, {100, 510}, {400, 510}}};

CPtr<IImageCurve> CorrectorLine(CPoint first, CPoint last)
{
    return Image::CreateTwoPointImageCurve(first, last);
}

Vtrl::CObjectArray<IImageCurve> CorrectorLines(std::initializer_list<CPtr<IImageCurve>> lines)
{
    Vtrl::CObjectArray<IImageCurve> array;
    for (const CPtr<IImageCurve>& line : lines) {
        array.Add(line);
    }
    return array;
}

class PassportCentralLineCorrector : public ::testing::Test {
protected:
    void SetUp() override { Vtrl::InitializeModules(); }

    // The corrector ignores the image; it only has to be there.
    CPtr<Image::IImage> m_image = TestSupport::Services()->CreateMemoryRLEImage(8, 8, 300);
};

TEST_F(PassportCentralLineCorrector, SuitableLinesByAngleDistanceAndSide)
{
    // Page 1 of a 3-4-5 slant: A = (300, 100), B = (600, 500); s(P) = 0.6 (P.y - 100) - 0.8 (P.x - 300).
    const TCorrectorCorners slantFirst{{{0, 100}, {300, 100}, {300, 500}, {600, 500}}};
    const TCorrectorCorners slantSecond{{{310, 100}, {610, 100}, {610, 500}, {910, 500}}};
    // Page 2's top side so nearly parallel to the line (305, 200)-(306, 300) that the crossing lies
    // near x = 6e9.
    const TCorrectorCorners farCrossingSecond{{{310, 100}, {10000310, 1000000101}, {310, 400}, {510, 400}}};
    // Page 1's fold-side corners in one point.
    const TCorrectorCorners pinchedFirst{{{100, 100}, {300, 250}, {100, 400}, {300, 250}}};
    const struct {
        const char* What;
        TCorrectorCorners First;
        TCorrectorCorners Second;
        int32_t Orientation;
        CPoint P1, P2;
        bool Suitable;
    } cases[] = {
        {"4 degrees, 5 and 8 px on the negative side",
         SideBySideFirst,
         SideBySideSecond,
         0,
         {305, 200},
         {308, 243},
         true},
        {"6 degrees", SideBySideFirst, SideBySideSecond, 0, {305, 200}, {308, 228}, false},
        {"an end 20 px away", SideBySideFirst, SideBySideSecond, 0, {305, 150}, {320, 390}, true},
        {"an end 25 px away", SideBySideFirst, SideBySideSecond, 0, {305, 150}, {325, 390}, false},
        {"on the edge line", SideBySideFirst, SideBySideSecond, 0, {300, 150}, {300, 390}, false},
        {"1 px: the min distance itself", SideBySideFirst, SideBySideSecond, 0, {301, 150}, {301, 390}, true},
        {"0.6 px from a slanted edge", slantFirst, slantSecond, 0, {303, 103}, {603, 503}, false},
        {"4 px from a slanted edge", slantFirst, slantSecond, 0, {305, 100}, {605, 500}, true},
        {"crossing the edge line", SideBySideFirst, SideBySideSecond, 0, {297, 150}, {303, 350}, false},
        {"drawn against the edge: 180 degrees", SideBySideFirst, SideBySideSecond, 0, {306, 300}, {305, 200}, false},
        {"negative side, orientation 2", SideBySideFirst, SideBySideSecond, 2, {305, 200}, {306, 300}, true},
        {"negative side, orientation 1", SideBySideFirst, SideBySideSecond, 1, {305, 200}, {306, 300}, false},
        {"negative side, orientation 3", SideBySideFirst, SideBySideSecond, 3, {305, 200}, {306, 300}, false},
        {"positive side, orientation 0", SideBySideFirst, SideBySideSecond, 0, {295, 200}, {294, 300}, false},
        {"positive side, orientation 1", SideBySideFirst, SideBySideSecond, 1, {295, 200}, {294, 300}, true},
        {"positive side, orientation 2", SideBySideFirst, SideBySideSecond, 2, {295, 200}, {294, 300}, false},
        {"positive side, orientation 3", SideBySideFirst, SideBySideSecond, 3, {295, 200}, {294, 300}, true},
        {"horizontal: negative is above page 1's bottom", StackedFirst, StackedSecond, 0, {150, 295}, {350, 292}, true},
        {"horizontal: below it", StackedFirst, StackedSecond, 0, {150, 305}, {350, 308}, false},
        {"horizontal: below it, orientation 3", StackedFirst, StackedSecond, 3, {150, 305}, {350, 308}, true},
        {"page 1's fold-side corners coincide", pinchedFirst, SideBySideSecond, 0, {305, 200}, {306, 300}, false},
        {"a page side parallel to the line", SideBySideFirst, ParallelSecond, 0, {305, 200}, {306, 300}, false},
        {"a crossing beyond int32", SideBySideFirst, farCrossingSecond, 0, {305, 200}, {306, 300}, false},
    };
    const CPassportCentralLineCorrector corrector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The fold of the line's direction, so that Correct takes the line.
        const bool horizontal = std::abs(c.P1.x - c.P2.x) > std::abs(c.P1.y - c.P2.y);
        const CPtr<IPassportHypotesis> spread =
            MakeCorrectorSpread(horizontal ? 0 : 1, c.Orientation, c.First, c.Second);
        EXPECT_EQ(corrector.IsSuitableLine(spread, CorrectorLine(c.P1, c.P2)), c.Suitable);
        // Correct never raises on these; it rebuilds exactly when the line is suitable.
        const CPtr<IPassportHypotesis> corrected =
            corrector.Correct(m_image, spread, CorrectorLines({CorrectorLine(c.P1, c.P2), CorrectorLine(c.P1, c.P2)}));
        EXPECT_EQ(corrected.Get() != spread.Get(), c.Suitable);
    }
}

TEST_F(PassportCentralLineCorrector, CornersFarOutsideTheImageUseExactDistances)
{
    // Fold-side corners near the int32 limits: the 32-bit cross product would wrap; the distances
    // of the ends 5 and 6 px right of the edge x = 2^30 must still come out as -5 and -6.
    const int32_t x = 1 << 30;
    const TCorrectorCorners first{
        {{-x, INT32_MIN + 10}, {x, INT32_MIN + 10}, {-x, INT32_MAX - 10}, {x, INT32_MAX - 10}}};
    const TCorrectorCorners second{
        {{x + 10, INT32_MIN + 10}, {x + 1000, INT32_MIN + 10}, {x + 10, INT32_MAX - 10}, {x + 1000, INT32_MAX - 10}}};
    const CPtr<IPassportHypotesis> spread = MakeCorrectorSpread(1, 0, first, second);
    const CPassportCentralLineCorrector corrector;
    EXPECT_TRUE(corrector.IsSuitableLine(spread, CorrectorLine({x + 5, 0}, {x + 6, 1000})));
    EXPECT_FALSE(corrector.IsSuitableLine(spread, CorrectorLine({x - 5, 0}, {x - 6, 1000})));
}

TEST_F(PassportCentralLineCorrector, RebuiltCornersAreTheCrossingsWithThePageSides)
{
    const CPassportCentralLineCorrector corrector;
    const struct {
        const char* What;
        int32_t Fold;
        int32_t Orientation;
        TCorrectorCorners First;
        TCorrectorCorners Second;
        CPoint P1, P2;
        TCorrectorCorners ExpectedFirst;
        TCorrectorCorners ExpectedSecond;
    } cases[] = {
        // x = 305 + (y - 200) / 100 meets y = 100 at 304 and y = 400 at 307.
        {"a vertical line: the right corners of page 1, the left ones of page 2",
         1,
         0,
         SideBySideFirst,
         SideBySideSecond,
         {305, 200},
         {306, 300},
         {{{100, 100}, {304, 100}, {100, 400}, {307, 400}}},
         {{{304, 100}, {510, 100}, {307, 400}, {510, 400}}}},
        // y = 295 - (x - 150) / 100 meets x = 100 at 295.5 and x = 400 at 292.5: halves away from zero.
        {"a horizontal line: the bottom corners of page 1, the top ones of page 2",
         0,
         2,
         StackedFirst,
         StackedSecond,
         {150, 295},
         {350, 293},
         {{{100, 100}, {400, 100}, {100, 296}, {400, 293}}},
         {{{100, 296}, {400, 293}, {100, 510}, {400, 510}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const CPtr<IPassportHypotesis> spread = MakeCorrectorSpread(c.Fold, c.Orientation, c.First, c.Second);
        const std::vector<uint8_t> before = TestSupport::StoredBytes(*spread);
        // The first line is 6 degrees off and not suitable; the second one is used.
        const CPoint tooSteep = c.Fold == 1 ? CPoint(308, 228) : CPoint(178, 298);
        const CPtr<IImageCurve> lines[] = {CorrectorLine(c.P1, tooSteep), CorrectorLine(c.P1, c.P2)};
        ASSERT_FALSE(corrector.IsSuitableLine(spread, lines[0]));
        const CPtr<IPassportHypotesis> rebuilt =
            corrector.Correct(m_image, spread, CorrectorLines({lines[0], lines[1]}));
        ASSERT_NE(rebuilt.Get(), spread.Get());
        EXPECT_EQ(CornersOfCorrectorPage(rebuilt->GetFirstPage()), c.ExpectedFirst);
        EXPECT_EQ(CornersOfCorrectorPage(rebuilt->GetSecondPage()), c.ExpectedSecond);
        EXPECT_EQ(rebuilt->GetFoldDirection(), c.Fold);
        EXPECT_EQ(rebuilt->GetOrientation(), c.Orientation);
        EXPECT_EQ(rebuilt->GetScore(), 0.625);
        // New pages, holding corners alone.
        EXPECT_NE(rebuilt->GetFirstPage().Get(), spread->GetFirstPage().Get());
        EXPECT_EQ(rebuilt->GetFirstPage()->GetScore(), 0.0);
        // Neither the spread nor the lines changed.
        EXPECT_EQ(TestSupport::StoredBytes(*spread), before);
        EXPECT_EQ(lines[1]->GetFirstPoint().X, c.P1.x);
        EXPECT_EQ(lines[1]->GetLastPoint().Y, c.P2.y);
    }
}

TEST_F(PassportCentralLineCorrector, FewerThanTwoLinesOfTheFoldsDirectionChangeNothing)
{
    const CPassportCentralLineCorrector corrector;
    const CPtr<IPassportHypotesis> spread = MakeCorrectorSpread(1, 0, SideBySideFirst, SideBySideSecond);
    const CPtr<IImageCurve> suitable = CorrectorLine({305, 200}, {306, 300});
    const CPtr<IImageCurve> horizontal = CorrectorLine({100, 305}, {400, 306});
    const std::vector<std::vector<CPtr<IImageCurve>>> lists = {
        {}, {suitable}, {suitable, horizontal}, {horizontal, horizontal, horizontal}};
    for (const auto& list : lists) {
        Vtrl::CObjectArray<IImageCurve> lines;
        for (const CPtr<IImageCurve>& line : list) {
            lines.Add(line);
        }
        EXPECT_EQ(corrector.Correct(m_image, spread, lines).Get(), spread.Get()) << list.size() << " lines";
    }
    // Two vertical lines, neither suitable (6 degrees; the positive side): the same object too.
    const Vtrl::CObjectArray<IImageCurve> unsuitable =
        CorrectorLines({CorrectorLine({305, 200}, {308, 228}), horizontal, CorrectorLine({295, 200}, {294, 300})});
    EXPECT_EQ(corrector.Correct(m_image, spread, unsuitable).Get(), spread.Get());
}

TEST_F(PassportCentralLineCorrector, SettingsChangeTheBand)
{
    // A wider band of distances and angles takes the 25 px and 6 degree lines.
    const CPassportCentralLineCorrector wide({30.0, 0.0, 7.0});
    const CPtr<IPassportHypotesis> spread = MakeCorrectorSpread(1, 0, SideBySideFirst, SideBySideSecond);
    EXPECT_TRUE(wide.IsSuitableLine(spread, CorrectorLine({305, 150}, {325, 390})));
    EXPECT_TRUE(wide.IsSuitableLine(spread, CorrectorLine({305, 200}, {308, 228})));
    // Strictly one side: an end on the edge line is neither.
    EXPECT_FALSE(wide.IsSuitableLine(spread, CorrectorLine({300, 200}, {303, 250})));
}

// A drawn spread (drawn here: no shared passport spread fixture exists yet): on a dark desk, page 1
// and page 2 (a little lighter) meet at the fold, the step from x = 219 to x = 220. The line
// finder's vertical lines are the fold and the pages' outer sides. The direction of a found line
// follows the polarity of its step: with page 2 the lighter page the fold runs downwards, as page
// 1's fold side A -> B does (with page 2 the darker one it runs upwards, lies at 180 degrees and
// is not used). The hypothesis has page 1's fold side 6 px left of the fold (the negative side its
// orientation 0 asks for) and page 2's 6 px right of it.
TEST_F(PassportCentralLineCorrector, ThroughTheLineFinderTheFoldCornersMeetOnTheFold)
{
    constexpr int Width = 440;
    constexpr int Height = 340;
    constexpr int Fold = 220;
    std::mt19937 random(12);
    std::uniform_int_distribution<int> noise(-4, 4);
    GrayTesting::CDenseGray gray(Width, Height, [&](int x, int y) {
        const bool onPage = y >= 40 && y < 300 && x >= 40 && x < 400;
        return (onPage ? (x < Fold ? 75 : 25) : 160) + noise(random);
    });
    const CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(gray, 150);
    Image::CLineFinderNew finder;
    finder.Find(image, 0, nullptr);
    Vtrl::CObjectArray<IImageCurve> lines;
    finder.GetLines(lines);
    ASSERT_GE(lines.GetSize(), 2);

    const CPtr<IPassportHypotesis> spread =
        MakeCorrectorSpread(1, 0, {{{40, 40}, {Fold - 6, 40}, {40, 300}, {Fold - 6, 300}}},
                            {{{Fold + 6, 40}, {400, 40}, {Fold + 6, 300}, {400, 300}}});
    const CPassportCentralLineCorrector corrector;
    const CPtr<IPassportHypotesis> corrected = corrector.Correct(image, spread, lines);
    ASSERT_NE(corrected.Get(), spread.Get());
    const TCorrectorCorners first = CornersOfCorrectorPage(corrected->GetFirstPage());
    const TCorrectorCorners second = CornersOfCorrectorPage(corrected->GetSecondPage());
    for (const CPoint corner : {first[1], first[3], second[0], second[2]}) {
        EXPECT_LE(std::abs(2 * corner.x - (2 * Fold - 1)), 2) << corner.x << ", " << corner.y;
    }
    // The corners slid along the top and bottom sides.
    EXPECT_EQ(first[1].y, 40);
    EXPECT_EQ(first[3].y, 300);
    EXPECT_EQ(first[0], CPoint(40, 40));
    EXPECT_EQ(second[3], CPoint(400, 300));
}

TEST_F(PassportCentralLineCorrector, MissingArgumentsAreProgrammingErrors)
{
    const CPassportCentralLineCorrector corrector;
    const CPtr<IPassportHypotesis> spread = MakeCorrectorSpread(1, 0, SideBySideFirst, SideBySideSecond);
    const CPtr<IPassportHypotesis> pageless = MakeCorrectorSpread(1, 0, SideBySideFirst, SideBySideSecond);
    pageless->SetSecondPage(nullptr);
    const CPtr<IImageCurve> line = CorrectorLine({305, 200}, {306, 300});
    const Vtrl::CObjectArray<IImageCurve> none;
    Vtrl::CObjectArray<IImageCurve> withNull;
    withNull.Add(line);
    withNull.Add(CPtr<IImageCurve>());
    const char* unit = "passportcentrallinecorrector.cpp";
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { corrector.Correct(nullptr, spread, none); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { corrector.Correct(m_image, nullptr, none); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { corrector.Correct(m_image, pageless, none); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { corrector.Correct(m_image, spread, withNull); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { corrector.IsSuitableLine(spread, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { corrector.IsSuitableLine(pageless, line); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { corrector.RebuildHypothesis(nullptr, line); }));
    // Rebuilding on a line parallel to a page side is asked for directly only by mistake.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        unit, [&] { corrector.RebuildHypothesis(MakeCorrectorSpread(1, 0, SideBySideFirst, ParallelSecond), line); }));
    CPtr<ISheetHypotesis> first;
    CPtr<ISheetHypotesis> second;
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { corrector.CopyPages(nullptr, first, second); }));
    CPassportCentralLineCorrector::CopyPages(spread, first, second);
    EXPECT_EQ(CornersOfCorrectorPage(first), SideBySideFirst);
    EXPECT_EQ(CornersOfCorrectorPage(second), SideBySideSecond);
    EXPECT_EQ(first->GetScore(), 0.0);
}

} // namespace
