// The central line corrector on spreads computed by hand: which lines are suitable (angle,
// distances, sides, orientation, lines that cannot rebuild the spread), which line is used, the
// rebuilt corners, the input left as it was, and the shared drawn spread through the finder's fold
// candidates.
#include "passports/passportcentrallinecorrector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "Vtrl/module.h"
#include "edges/imagecurve.h"
#include "edges/sheethypotheses.h"
#include "internalerror.h"
#include "passports/passportfindernew.h"
#include "passports/passporthypotheses.h"
#include "passportspread.h"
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

// The shared drawn spread through the finder's working image and fold candidates, upright (pages
// side by side, fold direction 1, orientation 0: the fold must lie on the negative side, right of
// page 1's fold side) and transposed (pages one above the other, fold direction 0, orientation 3:
// the positive side, below page 1's fold side). Page 1's fold-side corners start 6 working pixels
// off the fold into page 1, page 2's into page 2; corrected, all four lie on the fold line used
// (within its rounding) and so within 2 px of the drawn fold.
TEST_F(PassportCentralLineCorrector, OnTheDrawnSpreadTheFoldCornersMoveOntoTheFold)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    for (const bool transposed : {false, true}) {
        SCOPED_TRACE(transposed ? "transposed" : "upright");
        TestSupport::CPassportSpreadSpec spec;
        spec.Transposed = transposed;
        const TestSupport::CPassportSpread drawn = TestSupport::MakePassportSpread(spec);
        Image::CPassportFinderNew finder;
        const CPtr<Image::ICompoundCoordinatesConverter> converter = finder.BeginSearch(drawn.CreateImage());
        Vtrl::CObjectArray<IImageCurve> vertical;
        Vtrl::CObjectArray<IImageCurve> horizontal;
        finder.FindFoldLines(vertical, horizontal, 5);

        // Photo points (pixel edges) to working pixels (centred coordinates).
        const auto toWorking = [&](const TestSupport::CPhotoPoint& p) {
            CFPoint point(p.X - 0.5, p.Y - 0.5);
            converter->ConvertPoint(point, false);
            return point;
        };
        const auto toPixel = [](const CFPoint& p) {
            return CPoint(static_cast<int32_t>(std::lround(p.x)), static_cast<int32_t>(std::lround(p.y)));
        };
        // Across the fold, from page 1 towards page 2.
        const CPoint across = transposed ? CPoint(0, 1) : CPoint(1, 0);
        const int foldSide1[2] = {transposed ? 2 : 1, 3};
        const int foldSide2[2] = {0, transposed ? 1 : 2};
        TCorrectorCorners first;
        TCorrectorCorners second;
        for (int k = 0; k < 4; ++k) {
            first[k] = toPixel(toWorking(drawn.Pages[0][k]));
            second[k] = toPixel(toWorking(drawn.Pages[1][k]));
        }
        for (int k = 0; k < 2; ++k) {
            first[foldSide1[k]].x -= 6 * across.x;
            first[foldSide1[k]].y -= 6 * across.y;
            second[foldSide2[k]].x += 6 * across.x;
            second[foldSide2[k]].y += 6 * across.y;
        }
        const CPtr<IPassportHypotesis> spread =
            MakeCorrectorSpread(transposed ? 0 : 1, transposed ? 3 : 0, first, second);
        const CPassportCentralLineCorrector corrector;
        const CPtr<IPassportHypotesis> corrected =
            corrector.Correct(finder.GetWorkingImage(), spread, transposed ? horizontal : vertical);
        ASSERT_NE(corrected.Get(), spread.Get()) << (transposed ? horizontal : vertical).GetSize() << " fold lines";

        // The line used is the first suitable fold candidate; the corners lie on it (rounded), and it
        // lies on the drawn fold within the 2 px the fold candidates are found to.
        CPtr<IImageCurve> used;
        for (const CPtr<IImageCurve>& line : transposed ? horizontal : vertical) {
            if (used.IsNull() && corrector.IsSuitableLine(spread, line)) {
                used = line;
            }
        }
        ASSERT_FALSE(used.IsNull());
        const auto distanceFrom = [](CFPoint a, CFPoint b, CPoint p) {
            return std::abs((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
        };
        const CFPoint usedStart(used->GetFirstPoint().X, used->GetFirstPoint().Y);
        const CFPoint usedEnd(used->GetLastPoint().X, used->GetLastPoint().Y);
        const CFPoint foldStart = toWorking(drawn.FoldStart);
        const CFPoint foldEnd = toWorking(drawn.FoldEnd);
        const TCorrectorCorners moved1 = CornersOfCorrectorPage(corrected->GetFirstPage());
        const TCorrectorCorners moved2 = CornersOfCorrectorPage(corrected->GetSecondPage());
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(testing::Message() << "fold-side corner " << k);
            EXPECT_GE(distanceFrom(foldStart, foldEnd, first[foldSide1[k]]), 4.5);
            for (const CPoint corner : {moved1[foldSide1[k]], moved2[foldSide2[k]]}) {
                EXPECT_LE(distanceFrom(usedStart, usedEnd, corner), 0.75);
                EXPECT_LE(distanceFrom(foldStart, foldEnd, corner), 2.0);
            }
        }
    }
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
