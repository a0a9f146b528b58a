// The frame finder: the line fit and its pieces, the band search, the combination score and its
// choice against freshly measured qualities, the missing-line areas, the grid operations, and
// generated fields (breaks, specks, text, +-1 degree of slant removed as the marking processor
// removes it) at 150 and 300 dpi.
#include "lines/framefieldmarkingfinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bwimagetesting.h"
#include "fieldpages.h"
#include "internalerror.h"
#include "skew/verticalslantcalculator.h"

namespace {

using BWTesting::CDensePage;
using Image::CFieldMarkingImageData;
using Image::CFieldMarkingParams;
using Image::CFrameCandidateLists;
using Image::CFrameFieldMarkingFinder;
using Image::CMarkingLine;
using Vtrl::CPtr;
using Vtrl::CPtrOwner;
using Vtrl::CRect;

// The refusal checks of the frame finder's tests all expect the error from this unit.
constexpr const char* FrameFinderUnit = "framefieldmarkingfinder.cpp";

// The finder looks for horizontal lines in transposed data, so the tests that run it load
// TRANSFORMER_MODULE first. The purely arithmetic tests below use plain TEST instead.
class FrameFieldMarkingFinderTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

// Both widths get the same value. They are only a starting point: a successful search replaces
// them by measured ones, which is why tests read them back from the finder. Among the types used
// here, 1 looks for a lower line only, 2 for all four lines, and 0 and 10 for none.
CFieldMarkingParams FrameFinderParams(int32_t type, int32_t width = 3)
{
    CFieldMarkingParams params;
    params.Type = type;
    params.HorizontalWidth = width;
    params.VerticalWidth = width;
    return params;
}

CPtr<CFieldMarkingImageData> FrameFinderData(const CDensePage& page)
{
    return new CFieldMarkingImageData(BWTesting::MakeImage(page));
}

// The thickness is stored as given and is not derived from the pieces, so a test can choose the
// two independently.
CPtrOwner<CMarkingLine> FrameTestLine(std::initializer_list<CRect> pieces, int32_t thickness = 3)
{
    CPtrOwner<CMarkingLine> line(new CMarkingLine(thickness));
    for (const CRect& piece : pieces) {
        line->AddPiece(piece);
    }
    return line;
}

// The finder with its stages at hand, and lines of our choosing put in place of found ones.
class CFrameFinderProbe : public CFrameFieldMarkingFinder {
public:
    using CFrameFieldMarkingFinder::CFrameFieldMarkingFinder;
    using CFrameFieldMarkingFinder::ChooseBestCombination;
    using CFrameFieldMarkingFinder::CollectCandidates;
    using CFrameFieldMarkingFinder::MeasureCandidateQualities;

    // Puts the given lines into the finder by the same route as found ones, through the candidate
    // lists and TakeChosenLines. An empty owner means that the line is absent. The owners are
    // taken by value, so the lines pass to the finder and the caller keeps nothing.
    void HoldLines(CPtrOwner<CMarkingLine> lower, CPtrOwner<CMarkingLine> upper, CPtrOwner<CMarkingLine> left,
                   CPtrOwner<CMarkingLine> right)
    {
        CFrameCandidateLists lists;
        // The two arrays are walked in parallel, so lower, upper, left and right must stand in the
        // same order in both.
        Image::CFrameCandidateList* const targets[] = {&lists.Lower, &lists.Upper, &lists.Left, &lists.Right};
        CPtrOwner<CMarkingLine>* const lines[] = {&lower, &upper, &left, &right};
        for (int i = 0; i < 4; ++i) {
            // Entry 0 of each list stands for "no line" and is there from the start. Choosing it
            // needs no Add, and the first line added becomes entry 1.
            targets[i]->SetChosenIndex(0);
            if (*lines[i]) {
                targets[i]->Add(std::move(*lines[i]));
                targets[i]->SetChosenIndex(1);
            }
        }
        TakeChosenLines(lists);
    }
};

CDensePage FramePage(int width, int height, int left, int top, int right, int bottom, int line)
{
    CDensePage page(width, height);
    page.Fill(left, top, right, top + line);
    page.Fill(left, bottom - line, right, bottom);
    page.Fill(left, top, left + line, bottom);
    page.Fill(right - line, top, right, bottom);
    return page;
}

// --- Line fit and pieces -------------------------------------------------------------------------

TEST(FrameFieldMarkingFinder, LineFitKinds)
{
    // The fit takes x as a function of y, x = Intercept + Slope y, because the edges of
    // near-vertical lines are fitted row by row.
    struct CFitCase {
        std::vector<Vtrl::CPoint> points;
        int32_t kind;
        double intercept, slope;
    };
    // The degenerate cases have all points in one row, and there the intercept is that row (4 and
    // 9), not a column. Callers have to look at Kind before they use it as an x. For the last case
    // the slope is (-5 + 3) / (3 - 2) = -2 and the intercept -3 + 2 x 2 = 1.
    const CFitCase cases[] = {
        {{{7, 4}}, Image::LINE_FIT_DEGENERATE, 4, 0},
        {{{3, 9}, {8, 9}, {5, 9}}, Image::LINE_FIT_DEGENERATE, 9, 0},
        {{{6, 0}, {6, 1}, {6, 5}}, Image::LINE_FIT_CONSTANT, 6, 0},
        // Symmetric about the mean: the covariance vanishes exactly although x varies.
        {{{4, 0}, {6, 1}, {4, 2}}, Image::LINE_FIT_CONSTANT, 14.0 / 3, 0},
        {{{10, 0}, {12, 4}, {14, 8}}, Image::LINE_FIT_SLOPED, 10, 0.5},
        {{{-3, 2}, {-5, 3}}, Image::LINE_FIT_SLOPED, 1, -2},
    };
    for (const CFitCase& c : cases) {
        const Image::CLineFit fit = Image::FitLineToPoints(c.points.data(), static_cast<int32_t>(c.points.size()));
        EXPECT_EQ(fit.Kind, c.kind);
        EXPECT_NEAR(fit.Intercept, c.intercept, 1e-12);
        EXPECT_NEAR(fit.Slope, c.slope, 1e-12);
    }
    // One point is the least the fit accepts; none at all is an error, not a degenerate fit.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FrameFinderUnit, [] { Image::FitLineToPoints(nullptr, 0); }));
}

TEST(FrameFieldMarkingFinder, SlopeOfOneTwentiethOverHundredRowsGivesPiecesOfSixteen)
{
    // Starting edges stepping right by one column every 20 rows over rows 0 .. 99.
    std::vector<int32_t> mins, maxs;
    for (int32_t i = 0; i < 100; ++i) {
        // The added 10 centres the steps: the edge is 10 in rows 0 .. 9, 11 in rows 10 .. 29, and
        // so on up to 15 in rows 90 .. 99.
        mins.push_back(10 + (i + 10) / 20);
        // Each row's run is 3 columns wide. The thickness expected below is 4, one more, just as
        // the profiles spread a stroke over one extra position.
        maxs.push_back(mins.back() + 3);
    }
    const CRect rect{0, 0, 40, 100};
    int32_t thickness = 0;
    Vtrl::CArray<CRect> pieces;
    ASSERT_TRUE(Image::BuildLinePieces(rect, mins, maxs, 0, true, thickness, pieces));
    EXPECT_EQ(thickness, 4);
    std::vector<Vtrl::CPoint> edges;
    for (int32_t i = 0; i < 100; ++i) {
        edges.push_back({mins[size_t(i)], i});
    }
    // The fit is repeated here to get the expected piece sides from the same line. Its slope is
    // about 0.051, so over 16 rows the edge moves by about 0.8 of a column, and one upright
    // rectangle can follow it that far.
    const Image::CLineFit fit = Image::FitLineToPoints(edges.data(), 100);
    ASSERT_NEAR(fit.Slope, 0.05, 0.002);
    // Rows 0 .. 99 give six full pieces up to row 96 and a seventh for the rest.
    ASSERT_EQ(pieces.GetSize(), 7);
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(pieces[i].top, 16 * i);
        // The last piece is shorter and stops before the last observed row.
        EXPECT_EQ(pieces[i].bottom, i < 6 ? 16 * (i + 1) : 99);
        // Each piece reaches the thickness right of the fitted edge at its first row.
        const double edge = fit.Intercept + fit.Slope * (16 * i);
        // The sides are rounded outwards. The fitted edge is about 9.98 at row 0, so the first
        // piece spans 9 to 14, and about 14.87 at row 96, so the last spans 14 to 19.
        EXPECT_EQ(pieces[i].left, std::floor(edge)) << i;
        EXPECT_EQ(pieces[i].right, std::ceil(edge + 4)) << i;
    }
    // A thickness above the rectangle's width is lowered to it; one observed row gives no piece.
    pieces.DeleteAll();
    // This rectangle is only 3 columns wide, from 8 to 11, so the thickness of 4 found before
    // cannot stand.
    ASSERT_TRUE(Image::BuildLinePieces({8, 0, 11, 100}, mins, maxs, 0, true, thickness, pieces));
    EXPECT_EQ(thickness, 3);
    // A row whose minimum is above its maximum counts as not observed, so only the middle row is
    // left. One row fixes no direction, and the result is false without an error.
    const std::vector<int32_t> oneMin = {-1, 5, -1}, oneMax = {-2, 9, -2};
    pieces.DeleteAll();
    EXPECT_FALSE(Image::BuildLinePieces(rect, oneMin, oneMax, 0, true, thickness, pieces));
    EXPECT_TRUE(pieces.IsEmpty());
    // There must be one minimum and one maximum for each row; vectors of different lengths are
    // refused.
    const std::vector<int32_t> shorter = {1};
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        FrameFinderUnit, [&] { Image::BuildLinePieces(rect, mins, shorter, 0, true, thickness, pieces); }));
}

TEST_F(FrameFieldMarkingFinderTest, FittedEdgeFollowsSlantedStrokes)
{
    // Strokes 4 pixels wide whose left edge runs at x0 + s y, drawn with the exact edge rounded.
    for (const double slope : {0.0, 0.013, -0.02, 0.05, -0.11}) {
        for (const bool startEdge : {true, false}) {
            CDensePage page(120, 160);
            // The edge is taken at y + 0.5, the middle of a row, both when drawing and when
            // checking. The quarter in 50.25 keeps the edge for slope 0 away from a rounding tie,
            // so it is drawn at column 50 in each row.
            const auto edgeAt = [&](double y) { return 50.25 + slope * y; };
            // Rows 0 .. 4 and 155 .. 159 stay white, so the search also has to cope with rows that
            // have no extent.
            for (int y = 5; y < 155; ++y) {
                const int left = static_cast<int>(std::lround(edgeAt(y + 0.5)));
                page.Fill(left, y, left + 4, y + 1);
            }
            CPtr<CFieldMarkingImageData> data = FrameFinderData(page);
            std::vector<int32_t> mins, maxs;
            ASSERT_TRUE(data->GetRowExtents({0, 0, 120, 160}, mins, maxs));
            std::vector<Vtrl::CPoint> points;
            for (size_t i = 0; i < mins.size(); ++i) {
                // Empty rows carry INT32_MAX and INT32_MIN and fail this test, so only rows with a
                // stroke give a point. The index i is the row itself because the rectangle starts
                // at row 0.
                if (mins[i] < maxs[i]) {
                    points.push_back({startEdge ? mins[i] : maxs[i], static_cast<int32_t>(i)});
                }
            }
            const Image::CLineFit fit = Image::FitLineToPoints(points.data(), static_cast<int32_t>(points.size()));
            // Even the smallest slope, 0.013, moves the edge by nearly two columns over 150 rows,
            // so each slope but 0 shows up in the pixels.
            EXPECT_EQ(fit.Kind, slope == 0 ? Image::LINE_FIT_CONSTANT : Image::LINE_FIT_SLOPED);
            for (int y = 5; y < 155; ++y) {
                const double fitted = fit.Intercept + fit.Slope * y;
                // The end edge lies the stroke's 4 columns right of the start edge. Half a column
                // is allowed because drawing rounded the edge to whole columns.
                const double truth = edgeAt(y + 0.5) + (startEdge ? 0 : 4);
                EXPECT_NEAR(fitted, truth, 0.5) << slope << " row " << y;
            }
            // The searcher's pieces hug the stroke: each covers its rows within a pixel.
            Image::CLineSearcher searcher(data, {0, 0, 120, 160}, startEdge, 20);
            ASSERT_TRUE(searcher.Search()) << slope;
            EXPECT_EQ(searcher.GetThickness(), 5);
            for (const CRect& piece : searcher.GetPieces()) {
                for (int y = piece.top; y < piece.bottom; ++y) {
                    const int left = static_cast<int>(std::lround(edgeAt(y + 0.5)));
                    // The pieces may miss the stroke's outer columns by rounding, but never its
                    // two middle ones, and the width limit below keeps them from doing so merely
                    // by being wide.
                    EXPECT_LE(piece.left, left + 1) << slope << " row " << y;
                    EXPECT_GE(piece.right, left + 3) << slope << " row " << y;
                    EXPECT_LE(piece.right - piece.left, 7);
                }
            }
            if (slope == 0) {
                // One piece over the observed rows but the last.
                const CPtrOwner<CMarkingLine> line = searcher.MakeLine(false);
                // The stroke fills columns 50 .. 53 and the thickness is 5. Fitted by its start
                // edge the line spans 50 to 55; fitted by its end edge, 54, it spans 49 to 54. The
                // extra column thus falls on the side away from the fitted edge.
                EXPECT_EQ(line->GetBounds(), (startEdge ? CRect{50, 5, 55, 154} : CRect{49, 5, 54, 154}));
                EXPECT_EQ(line->GetPieceCount(), 1);
                // Passing true exchanges x and y. A line found in transposed data comes back in
                // the coordinates of the original image that way.
                const CPtrOwner<CMarkingLine> transposed = searcher.MakeLine(true);
                EXPECT_EQ(transposed->GetBounds(), (startEdge ? CRect{5, 50, 154, 55} : CRect{5, 49, 154, 54}));
            }
        }
    }
}

TEST_F(FrameFieldMarkingFinderTest, SearcherNeedsAColumnAboveTheThreshold)
{
    CDensePage page(60, 50);
    page.Fill(20, 10, 23, 40);
    const CPtr<CFieldMarkingImageData> data = FrameFinderData(page);
    // The stroke's columns, and the one right of it, count 30 rows each.
    EXPECT_FALSE(Image::CLineSearcher(data, {0, 0, 60, 50}, true, 30).Search());
    // The count must exceed the threshold: 30 rows fail against 30 above and pass against 29.
    EXPECT_TRUE(Image::CLineSearcher(data, {0, 0, 60, 50}, true, 29).Search());
    // Right of the stroke each column counts 0, which does not exceed even a threshold of 0, so a
    // white area never gives a line.
    EXPECT_FALSE(Image::CLineSearcher(data, {30, 0, 60, 50}, true, 0).Search());
    // A rectangle without width is a plain failure, not an error, so callers may pass an area that
    // has shrunk to nothing.
    EXPECT_FALSE(Image::CLineSearcher(data, {25, 0, 25, 50}, true, 0).Search());
    // MakeLine works from the result of Search, so calling it first is refused.
    Image::CLineSearcher unsearched(data, {0, 0, 60, 50}, true, 0);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FrameFinderUnit, [&] { unsearched.MakeLine(false); }));
}

// --- Scoring and choice --------------------------------------------------------------------------

TEST(FrameFieldMarkingFinder, CornerPenaltyAndImpossibleCombinations)
{
    const CPtrOwner<CMarkingLine> lower = FrameTestLine({{10, 97, 110, 100}});
    const CPtrOwner<CMarkingLine> upper = FrameTestLine({{10, 20, 110, 23}});
    // Left edges matching the lower line's, bottom 2 rows above it: 4 / min(100, 58).
    const CPtrOwner<CMarkingLine> left = FrameTestLine({{10, 40, 13, 98}});
    // The qualities given for absent lines are not used: the expectations below charge 1.0 for a
    // missing upper line and 0.9 for each other missing one although 100 is passed here.
    const Image::CFrameQualities perfect{100, 100, 100, 100};
    const double penalty = 4.0 / 58;
    // With both lines perfect only the corner and the two absences count: 4 / 58 is about 0.069,
    // the sum about 1.969 and the score about 0.836.
    EXPECT_DOUBLE_EQ(Image::ScoreFrameCombination({lower.Get(), nullptr, left.Get(), nullptr}, perfect),
                     (12 - (penalty + 1.0 + 0.9)) / 12);
    // Qualities add (100 - q) / 100 each; an absent upper line counts 0, the others 10.
    EXPECT_DOUBLE_EQ(Image::ScoreFrameCombination({nullptr, nullptr, nullptr, nullptr}, perfect),
                     (12 - (0.9 + 1.0 + 0.9 + 0.9)) / 12);
    // A lower line of quality 60 costs 0.4 where its absence costs 0.9, so this scores 8.8 / 12
    // against 8.3 / 12 for no line at all. A mediocre line still beats none.
    EXPECT_DOUBLE_EQ(Image::ScoreFrameCombination({lower.Get(), nullptr, nullptr, nullptr}, {60, 0, 0, 0}),
                     (12 - (0.4 + 1.0 + 0.9 + 0.9)) / 12);
    // A left side right of the right side, or an upper line reaching the lower one, scores 0.
    const CPtrOwner<CMarkingLine> farLeft = FrameTestLine({{90, 20, 93, 100}});
    // The right side ends at 53, before the left side starts at 90. Perfect qualities do not help
    // an arrangement that cannot be a frame.
    const CPtrOwner<CMarkingLine> nearRight = FrameTestLine({{50, 20, 53, 100}});
    EXPECT_EQ(Image::ScoreFrameCombination({lower.Get(), upper.Get(), farLeft.Get(), nearRight.Get()}, perfect), 0);
    // The upper line ends at 97, exactly where the lower one begins, so touching is already enough
    // to rule the pair out.
    const CPtrOwner<CMarkingLine> touchingUpper = FrameTestLine({{10, 90, 110, 97}});
    EXPECT_EQ(Image::ScoreFrameCombination({lower.Get(), touchingUpper.Get(), nullptr, nullptr}, perfect), 0);
    // A line object without pieces is not the same as an absent line: null is a valid choice, but
    // this one has no bounds to compare and is refused.
    const CMarkingLine empty(3);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FrameFinderUnit, [&] {
        Image::ScoreFrameCombination({&empty, nullptr, left.Get(), nullptr}, perfect);
    }));
}

TEST_F(FrameFieldMarkingFinderTest, ChoiceWithQualitiesMeasuredOnceIsTheChoiceOfFreshMeasures)
{
    // Three seeds vary the breaks and specks, and each is named in the messages below.
    for (const uint32_t seed : {11u, 12u, 13u}) {
        TestSupport::CShearedField field(600, 120, 0);
        TestSupport::CFrameFieldSpec spec;
        spec.Width = 600;
        spec.Height = 120;
        spec.Breaks = 2;
        spec.Specks = 40;
        spec.Seed = seed;
        TestSupport::DrawFrameField(field, spec);
        // A second, shorter upper line and a stray bar give more candidates to choose from.
        field.Fill(100, 3, 300, 6);
        // The bar lies close above the lower edge, so it competes with the true lower line.
        field.Fill(200, 108, 560, 110);
        CDensePage page(600, 120);
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 600; ++x) {
                page.At(x, y) = field.IsBlack(x, y) ? 1 : 0;
            }
        }
        CFrameFinderProbe probe(FrameFinderData(page), FrameFinderParams(2));
        CFrameCandidateLists lists;
        // The three stages have to run in this order: the lists must be filled before their lines
        // can be measured, and the choice reads the qualities stored in the lists and does not
        // measure again.
        probe.CollectCandidates(lists);
        probe.MeasureCandidateQualities(lists);
        ASSERT_TRUE(probe.ChooseBestCombination(lists));
        // The oracle measures all four lines of every quadruple anew.
        const CPtr<CFieldMarkingImageData>& data = probe.GetImageData();
        // MeasureLineQuality judges upright strokes. A horizontal line is therefore measured in
        // the transposed data, with the x and y of its bounds exchanged. An absent line gets 0,
        // which the score does not use.
        const auto quality = [&](const CMarkingLine* line, bool horizontal) {
            if (line == nullptr) {
                return 0;
            }
            const CRect& b = line->GetBounds();
            return horizontal
                       ? Image::MeasureLineQuality(*data->GetTransposedImageData(), {b.top, b.left, b.bottom, b.right})
                       : Image::MeasureLineQuality(*data, b);
        };
        // Starting from 0 with a strict comparison, an impossible combination is never taken, and
        // of equal scores the first one met wins. The result thus depends on the nesting of the
        // loops, lower outermost and right innermost, which the finder's choice has to match.
        double best = 0;
        int32_t expected[4] = {-1, -1, -1, -1};
        // The loops start at entry 0, the absent line, so combinations lacking one or more lines
        // compete as well.
        for (int32_t lo = 0; lo < lists.Lower.GetCount(); ++lo) {
            for (int32_t up = 0; up < lists.Upper.GetCount(); ++up) {
                for (int32_t le = 0; le < lists.Left.GetCount(); ++le) {
                    for (int32_t ri = 0; ri < lists.Right.GetCount(); ++ri) {
                        const Image::CFrameSides sides{lists.Lower.GetLine(lo), lists.Upper.GetLine(up),
                                                       lists.Left.GetLine(le), lists.Right.GetLine(ri)};
                        const Image::CFrameQualities q{quality(sides.Lower, true), quality(sides.Upper, true),
                                                       quality(sides.Left, false), quality(sides.Right, false)};
                        const double score = Image::ScoreFrameCombination(sides, q);
                        if (score > best) {
                            best = score;
                            expected[0] = lo;
                            expected[1] = up;
                            expected[2] = le;
                            expected[3] = ri;
                        }
                    }
                }
            }
        }
        // This guards the test itself: with hardly any candidates each method would agree
        // trivially.
        EXPECT_GT(lists.Upper.GetCount() * lists.Left.GetCount(), 2) << seed;
        EXPECT_EQ(lists.Lower.GetChosenIndex(), expected[0]) << seed;
        EXPECT_EQ(lists.Upper.GetChosenIndex(), expected[1]) << seed;
        EXPECT_EQ(lists.Left.GetChosenIndex(), expected[2]) << seed;
        EXPECT_EQ(lists.Right.GetChosenIndex(), expected[3]) << seed;
        // Each combination is counted, including those that score 0. The first factor is widened
        // to 64 bits so that the product is not formed in 32.
        EXPECT_EQ(probe.GetCombinationsScored(), int64_t{lists.Lower.GetCount()} * lists.Upper.GetCount() *
                                                     lists.Left.GetCount() * lists.Right.GetCount());
    }
}

// --- Find ----------------------------------------------------------------------------------------

TEST_F(FrameFieldMarkingFinderTest, UnderlineSucceedsWhenItsTopRowExceedsItsThickness)
{
    // The measured line is 4 thick and ends at the stroke's end, so it starts one row above the
    // stroke. At top 5 it starts at row 4, and 4 > 4 fails; at top 6 it starts at row 5 and the
    // search succeeds.
    for (int top = 0; top <= 10; ++top) {
        CDensePage page(200, 40);
        page.Fill(20, top, 180, top + 3);
        CFrameFieldMarkingFinder finder(FrameFinderData(page), FrameFinderParams(1));
        const bool found = finder.Find();
        const CMarkingLine* lower = finder.GetLowerLine();
        // The lower line is kept even when Find returns false, so the result of Find and the
        // presence of a line have to be checked separately.
        ASSERT_NE(lower, nullptr) << top;
        EXPECT_EQ(finder.GetUpperLine(), nullptr);
        EXPECT_EQ(finder.GetLeftSide(), nullptr);
        EXPECT_EQ(finder.GetRightSide(), nullptr);
        // No upper line and no sides are searched, so no area is recorded for them.
        EXPECT_TRUE(finder.GetMissingAreas().IsEmpty());
        // The search replaced the width of 3 from the parameters by the measured thickness.
        EXPECT_EQ(finder.GetParams().HorizontalWidth, lower->GetThickness());
        EXPECT_EQ(found, lower->GetBounds().top > lower->GetThickness()) << top;
        EXPECT_EQ(found, top >= 6) << top;
        EXPECT_NEAR(lower->GetBounds().top, top, 1);
        EXPECT_EQ(lower->GetBounds().bottom, top + 3);
        EXPECT_EQ(lower->GetBounds().left, 20);
        // The stroke ends at column 180, but the pieces stop before the last observed position,
        // here column 179.
        EXPECT_EQ(lower->GetBounds().right, 179);
    }
}

TEST_F(FrameFieldMarkingFinderTest, FrameWithBrokenLeftSide)
{
    // The box runs over rows 15 .. 104, which makes the sides 90 rows high.
    CDensePage page = FramePage(300, 120, 20, 15, 280, 105, 3);
    // A gap of 30 rows in the left side: its column holds far less than 90 % of the side height.
    for (int y = 45; y < 75; ++y) {
        // Rows 45 .. 74 of the side turn white, so 60 of its 90 rows remain, about 67 %.
        for (int x = 20; x < 23; ++x) {
            page.At(x, y) = 0;
        }
    }
    CFrameFieldMarkingFinder finder(FrameFinderData(page), FrameFinderParams(2));
    ASSERT_TRUE(finder.Find());
    ASSERT_NE(finder.GetLeftSide(), nullptr);
    ASSERT_NE(finder.GetRightSide(), nullptr);
    ASSERT_NE(finder.GetUpperLine(), nullptr);
    ASSERT_NE(finder.GetLowerLine(), nullptr);
    const CMarkingLine& left = *finder.GetLeftSide();
    EXPECT_GE(left.GetPieceCount(), 1);
    EXPECT_NEAR(left.GetBounds().left, 20, 1);
    EXPECT_NEAR(left.GetBounds().right, 23, 1);
    // Top and bottom get more tolerance than the columns: corners belong to the horizontal lines
    // as well, and pieces end before the last observed row.
    EXPECT_NEAR(left.GetBounds().top, 15, 3);
    EXPECT_NEAR(left.GetBounds().bottom, 105, 3);
    // The pieces span the gap.
    bool coversGap = false;
    for (int32_t i = 0; i < left.GetPieceCount(); ++i) {
        // One single piece has to reach over rows 45 .. 74. Two pieces that stop at either end of
        // the gap would not satisfy this.
        coversGap = coversGap || (left.GetPiece(i).top <= 45 && left.GetPiece(i).bottom >= 75);
    }
    EXPECT_TRUE(coversGap);
    EXPECT_TRUE(finder.GetMissingAreas().IsEmpty());
    const CPtr<Image::CFieldMarkingDescription> description = finder.GetDescription();
    int sides = 0;
    // The description must list exactly one rectangle for each side, and the left one must be the
    // bounds of the finder's own line.
    for (const Image::CMarkingRect& part : description->GetMarkingRects()) {
        if (part.Kind == Image::KIND_LEFT_SIDE) {
            EXPECT_EQ(part.Rect, left.GetBounds());
            ++sides;
        }
        sides += part.Kind == Image::KIND_RIGHT_SIDE ? 1 : 0;
    }
    EXPECT_EQ(sides, 2);
    EXPECT_EQ(description->GetUpperLineRect(), finder.GetUpperLine()->GetBounds());
    // The vertical width is the mean of both sides' measured thicknesses, cut to a whole number.
    EXPECT_EQ(description->GetVerticalWidth(),
              (finder.GetLeftSide()->GetThickness() + finder.GetRightSide()->GetThickness()) / 2);
    // It ran once and replaced its widths: a second search is refused.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FrameFinderUnit, [&] { finder.Find(); }));
}

TEST_F(FrameFieldMarkingFinderTest, SidesWithoutHorizontalLinesAreSoughtNearTheOuterStrongColumns)
{
    // Two bars and a weaker one between: no horizontal line, so the sides are sought left of the
    // first strong column run (as far again to its right) and right of the last one.
    CDensePage page(200, 80);
    page.Fill(10, 5, 13, 75);
    // The middle bar has 30 rows, fewer than half of the 70 rows of the outer ones, so it does not
    // count as a strong column.
    page.Fill(90, 30, 93, 60);
    page.Fill(150, 5, 153, 75);
    const CPtr<CFieldMarkingImageData> data = FrameFinderData(page);
    // The strongest position counts 70 rows, which makes the threshold 35. The outer bars pass it
    // and the middle one does not, hence two runs, 10 .. 13 and 150 .. 153.
    const int32_t strongest = *std::max_element(data->GetColumnProfile().begin(), data->GetColumnProfile().end());
    const Image::CNaiveCombFinder comb(data, {0, 0, 200, 80}, strongest / 2);
    Image::CCandidates runs;
    comb.FindAll(runs);
    ASSERT_EQ(runs.GetSize(), 2);
    CFrameFieldMarkingFinder finder(data, FrameFinderParams(2));
    // Two sides alone are enough for success: the missing lower and upper lines do not make the
    // search fail.
    ASSERT_TRUE(finder.Find());
    EXPECT_EQ(finder.GetLowerLine(), nullptr);
    EXPECT_EQ(finder.GetUpperLine(), nullptr);
    ASSERT_NE(finder.GetLeftSide(), nullptr);
    ASSERT_NE(finder.GetRightSide(), nullptr);
    EXPECT_EQ(finder.GetLeftSide()->GetBounds().left, 10);
    // The limit mirrors the run's start about its end: 2 x 13 - 10 = 16.
    EXPECT_LE(finder.GetLeftSide()->GetBounds().right, 2 * runs[0].Last - runs[0].First);
    EXPECT_EQ(finder.GetRightSide()->GetBounds().right, 153);
    // The same mirrored to the left: 2 x 150 - 153 = 147. The weaker bar at 90 lies outside both
    // areas and cannot be taken for a side.
    EXPECT_GE(finder.GetRightSide()->GetBounds().left, 2 * runs[1].First - runs[1].Last);
}

TEST_F(FrameFieldMarkingFinderTest, NothingFoundRecordsTheAreasSearched)
{
    struct CEmptyCase {
        const char* name;
        int32_t type;
        bool speck;
        // An area is the rectangle searched, its width and height, and the kind of line that was
        // missed. They are compared by index, so the order lower, upper, left, right is part of
        // what is tested.
        std::vector<Image::CMissingLineArea> areas;
    };
    // One speck at (30, 20): the lines split at row 21; every fit sees one row only.
    const CEmptyCase cases[] = {
        {"frame, speck",
         2,
         true,
         {{{0, 21, 80, 50}, 80, 29, Image::KIND_LOWER_MISSING},
          {{0, 0, 80, 21}, 80, 21, Image::KIND_UPPER_LINE},
          {{0, 0, 80, 50}, 80, 50, Image::KIND_LEFT_SIDE},
          {{0, 0, 80, 50}, 80, 50, Image::KIND_RIGHT_SIDE}}},
        {"underline, speck", 1, true, {{{0, 0, 80, 50}, 80, 50, Image::KIND_LOWER_MISSING}}},
        // White: the mean row is 0, so only the lower line is searched, over the whole height.
        {"frame, white",
         2,
         false,
         {{{0, 0, 80, 50}, 80, 50, Image::KIND_LOWER_MISSING},
          {{0, 0, 80, 50}, 80, 50, Image::KIND_LEFT_SIDE},
          {{0, 0, 80, 50}, 80, 50, Image::KIND_RIGHT_SIDE}}},
        {"type 0", 0, true, {}},
        {"type 10", 10, true, {}},
    };
    for (const CEmptyCase& c : cases) {
        CDensePage page(80, 50);
        if (c.speck) {
            // The speck in row 20 raises row profile entries 20 and 21 by one each. Their mean is
            // 20.5, which rounds up to 21, the row where the areas for the lower and upper line
            // meet.
            page.At(30, 20) = 1;
        }
        CFrameFieldMarkingFinder finder(FrameFinderData(page), FrameFinderParams(c.type));
        EXPECT_FALSE(finder.Find()) << c.name;
        // This check has to stop the test on a mismatch, because the loop below reads as many
        // areas as were expected.
        ASSERT_EQ(finder.GetMissingAreas().GetSize(), static_cast<int32_t>(c.areas.size())) << c.name;
        for (size_t i = 0; i < c.areas.size(); ++i) {
            EXPECT_EQ(finder.GetMissingAreas()[static_cast<int32_t>(i)], c.areas[i]) << c.name << " " << i;
        }
        EXPECT_EQ(finder.GetLowerLine(), nullptr);
        // The description passes on the same number of areas even though no line was found.
        EXPECT_EQ(finder.GetDescription()->GetMissingAreas().GetSize(), static_cast<int32_t>(c.areas.size()));
    }
}

TEST_F(FrameFieldMarkingFinderTest, TypesWithoutSearchNeverReportAClearFrame)
{
    // The page holds a complete, clean-cut frame, so finding nothing can only be due to the type.
    const CDensePage page = FramePage(200, 80, 10, 10, 190, 70, 3);
    for (const int32_t type : {0, 10}) {
        CFrameFieldMarkingFinder finder(FrameFinderData(page), FrameFinderParams(type));
        EXPECT_FALSE(finder.Find());
        EXPECT_EQ(finder.GetLowerLine(), nullptr);
        EXPECT_TRUE(finder.GetMissingAreas().IsEmpty());
        // Without a search the width from the parameters stays as it was given.
        EXPECT_EQ(finder.GetParams().HorizontalWidth, 3);
        EXPECT_TRUE(finder.GetDescription()->GetMarkingRects().IsEmpty());
    }
}

TEST_F(FrameFieldMarkingFinderTest, MeanRowOfAPageSizedDarkFieldNeedsSixtyFourBits)
{
    // An A4 page at 300 dpi, black but for a white band whose width grows down the page.
    constexpr int Width = 2480, Height = 3508;
    CDensePage page(Width, Height);
    std::fill(page.pixels.begin(), page.pixels.end(), uint8_t{1});
    for (int y = 0; y < Height; ++y) {
        // The band is y / 2 columns wide: nothing in rows 0 and 1, and 1753 columns in the last
        // row, where it ends at 1853 and still fits the page. As the rows get lighter downwards,
        // the mean row is not simply the middle of the page.
        for (int x = 100; x < 100 + y / 2; ++x) {
            page.At(x, y) = 0;
        }
    }
    CFrameFieldMarkingFinder finder(FrameFinderData(page), FrameFinderParams(2));
    const Image::CFieldProfile& profile = finder.GetImageData()->GetRowProfile();
    // The expected mean is each profile position weighted by its count, summed in 64 bits.
    int64_t weighted = 0, total = 0;
    for (int32_t i = 0; i < profile.GetSize(); ++i) {
        weighted += int64_t{i} * profile[i];
        total += profile[i];
    }
    // This makes sure that the page really exercises the large sum: it is about 8 000 000 000,
    // nearly four times what 32 bits with a sign can hold. A smaller page would let the test pass
    // without proving anything.
    ASSERT_GT(weighted, int64_t{INT32_MAX});
    // The mean is rounded to the nearest row, with halves going up.
    EXPECT_EQ(finder.GetMeanRow(), static_cast<int32_t>(std::floor(static_cast<double>(weighted) / total + 0.5)));
    // Rows 0 and 1 have no band and are black over the full width, which no entry can exceed.
    EXPECT_EQ(finder.GetMaxRowProfile(), Width);
    // On a white page the counts sum to 0, so there is nothing to divide by; both values are then
    // defined as 0.
    const CFrameFieldMarkingFinder white(FrameFinderData(CDensePage(30, 20)), FrameFinderParams(2));
    EXPECT_EQ(white.GetMeanRow(), 0);
    EXPECT_EQ(white.GetMaxRowProfile(), 0);
}

// --- Grid operations -----------------------------------------------------------------------------

Image::CGridNodes FrameGridNodes(std::initializer_list<int32_t> positions)
{
    Image::CGridNodes nodes;
    int32_t index = 0;
    for (const int32_t position : positions) {
        nodes.Add({position, index++});
    }
    return nodes;
}

// Leaves out the candidate index, so positions can be compared on their own.
std::vector<int32_t> FrameGridPositions(const Image::CGridNodes& nodes)
{
    std::vector<int32_t> positions;
    for (const Image::CGridNode& node : nodes) {
        positions.push_back(node.Position);
    }
    return positions;
}

TEST_F(FrameFieldMarkingFinderTest, GridExtendsByWholePeriodsToTheFrame)
{
    // The page is white because the grid operations here work from the lines put in below, not
    // from pixels.
    CFrameFinderProbe probe(FrameFinderData(CDensePage(300, 60)), FrameFinderParams(11));
    probe.HoldLines(FrameTestLine({{30, 50, 240, 53}}), FrameTestLine({{12, 5, 250, 8}}),
                    FrameTestLine({{10, 5, 13, 53}}), {});
    // Period 21 / 2: q = round(2.625) = 3. Left: 100 - 10.5 k >= 10 - 3 up to k = 8 (16).
    // Right, without a right side the lines' largest end 250: 121 + 10.5 k <= 253 up to k = 12.
    Image::CGridNodes nodes = FrameGridNodes({100, 110, 121});
    // On the left k = 8 gives 16, while k = 9 would give 5.5, below 7. On the right k = 12 gives
    // 247, while k = 13 would give 257.5, above 253.
    probe.ExtendGridToFrame(nodes);
    std::vector<int32_t> expected;
    // Counting k down puts the leftmost node first, so the expected list ascends as the extended
    // nodes do.
    for (int k = 8; k >= 1; --k) {
        // Each position is computed from the given node and rounded once: k = 1 gives 89.5, so 90,
        // and k = 2 gives 79. Stepping on from the rounded 90 would give 79.5 and thus 80, an
        // error that grows with the distance.
        expected.push_back(static_cast<int32_t>(std::floor(100 - 10.5 * k + 0.5)));
    }
    expected.insert(expected.end(), {100, 110, 121});
    for (int k = 1; k <= 12; ++k) {
        expected.push_back(static_cast<int32_t>(std::floor(121 + 10.5 * k + 0.5)));
    }
    EXPECT_EQ(FrameGridPositions(nodes), expected);
    for (int32_t i = 0; i < nodes.GetSize(); ++i) {
        // Eight nodes were added in front, so the three given ones now stand at 8 .. 10 and still
        // refer to candidates 0 .. 2. All the added ones have no candidate.
        EXPECT_EQ(nodes[i].Candidate, i >= 8 && i < 11 ? i - 8 : -1);
    }
    // Fewer than two nodes, or nodes that never advance, stay as they are.
    for (const std::vector<int32_t>& still : {std::vector<int32_t>{50}, {50, 50}, {60, 50, 40}, {}}) {
        // Two equal nodes give a period of 0 and falling ones a negative period. Stepping by
        // either would never reach the frame's edge, so these lists must come back untouched.
        Image::CGridNodes same;
        for (const int32_t position : still) {
            same.Add({position, -1});
        }
        probe.ExtendGridToFrame(same);
        EXPECT_EQ(FrameGridPositions(same), still);
    }
    // With no line at all the edges are the image width (left) and 0 (right): nothing to add.
    CFrameFinderProbe bare(FrameFinderData(CDensePage(300, 60)), FrameFinderParams(11));
    // These nodes do have a usable period of 40, so only the missing edges keep the grid from
    // growing.
    Image::CGridNodes lone = FrameGridNodes({100, 140});
    bare.ExtendGridToFrame(lone);
    EXPECT_EQ(FrameGridPositions(lone), (std::vector<int32_t>{100, 140}));
}

TEST_F(FrameFieldMarkingFinderTest, CandidatesOutsideTheSidesAreRemoved)
{
    CFrameFinderProbe probe(FrameFinderData(CDensePage(300, 60)), FrameFinderParams(11));
    // The space between the sides runs from 14, where the left one ends, to 200, where the right
    // one begins. The upper and lower lines are absent and play no part here.
    probe.HoldLines({}, {}, FrameTestLine({{10, 5, 14, 53}}), FrameTestLine({{200, 5, 204, 53}}));
    Image::CCandidates candidates;
    // A run stays if it starts at 14 or later and ends at 200 or earlier: 14 .. 16 and 195 .. 200
    // just pass, while 13 .. 15 and 196 .. 201 reach one column too far and are removed whole, not
    // trimmed.
    const int32_t runs[][2] = {{2, 6}, {13, 15}, {14, 16}, {100, 110}, {195, 200}, {196, 201}};
    for (const auto& run : runs) {
        candidates.Add({run[0], run[1], 1});
    }
    probe.RemoveCandidatesOutsideSides(candidates);
    ASSERT_EQ(candidates.GetSize(), 3);
    EXPECT_EQ(candidates[0], (Image::CCandidate{14, 16, 1}));
    EXPECT_EQ(candidates[1], (Image::CCandidate{100, 110, 1}));
    EXPECT_EQ(candidates[2], (Image::CCandidate{195, 200, 1}));
}

// --- Generated fields ----------------------------------------------------------------------------

struct CGeneratedFrameCase {
    const char* name;
    int32_t type;
    // Describes the field to draw; DrawFrameField returns the rectangles that the result is
    // compared with.
    TestSupport::CFrameFieldSpec spec;
};

TEST_F(FrameFieldMarkingFinderTest, GeneratedFieldsAfterSlantRemoval)
{
    // The 150 dpi frames have half the width and height of the 300 dpi ones, so the same physical
    // field is tried at both resolutions. Slants of either sign are covered.
    const CGeneratedFrameCase cases[] = {
        {"frame 300 dpi", 2, TestSupport::FrameFieldSpec(1200, 200, 300, 0, true, 0, 0, 1)},
        {"frame 300 dpi +1, breaks, specks", 2, TestSupport::FrameFieldSpec(1200, 200, 300, 1, true, 2, 60, 2)},
        {"frame 300 dpi -1, breaks", 2, TestSupport::FrameFieldSpec(1200, 200, 300, -1, true, 3, 20, 3)},
        {"frame 150 dpi +1, specks", 2, TestSupport::FrameFieldSpec(600, 100, 150, 1, true, 1, 40, 4)},
        {"frame 150 dpi -1, breaks", 2, TestSupport::FrameFieldSpec(600, 100, 150, -1, true, 2, 10, 5)},
        {"underline 300 dpi -1", 1, TestSupport::FrameFieldSpec(1200, 160, 300, -1, false, 1, 30, 6)},
        {"underline 150 dpi +1", 1, TestSupport::FrameFieldSpec(600, 80, 150, 1, false, 2, 20, 7)},
    };
    for (const CGeneratedFrameCase& c : cases) {
        TestSupport::CShearedField field(c.spec.Width, c.spec.Height, c.spec.SlantDegrees);
        // The returned rectangles are those before shearing, so they are comparable only with
        // lines found after the slant has been removed.
        const TestSupport::CDrawnFrame drawn = TestSupport::DrawFrameField(field, c.spec);
        CDensePage page(c.spec.Width, c.spec.Height);
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                page.At(x, y) = field.IsBlack(x, y) ? 1 : 0;
            }
        }
        const CPtr<Image::IImage> image = BWTesting::MakeImage(page, c.spec.Dpi);
        // The slant is measured from the image and not taken from the case, so an error in the
        // estimate would show up in the line positions below.
        const Vtrl::rational slant = Image::CVerticalSlantCalculator(image).Calculate();
        std::vector<int32_t> shifts;
        // The source data is a temporary that ends with this statement. The straightened data has
        // to stand on its own from then on.
        const CPtr<CFieldMarkingImageData> data = CFieldMarkingImageData(image).MakeSlantFreeImageData(slant, shifts);
        // The drawn thickness serves as the width given to the finder and as the scale for the
        // tolerances.
        const int32_t width = drawn.Thickness;
        CFrameFieldMarkingFinder finder(data, FrameFinderParams(c.type, width));
        ASSERT_TRUE(finder.Find()) << c.name;
        // The shifts put the drawn lines back where they were drawn, give or take a pixel.
        const int32_t tolerance = width + 1;
        const auto expectNear = [&](const CMarkingLine* found, const CRect& truth, const char* which) {
            // An empty rectangle means that the line was not drawn, as with the sides of an
            // underline; then the finder must report none, not merely a poor one.
            if (truth.IsEmpty()) {
                EXPECT_EQ(found, nullptr) << c.name << " " << which;
                return;
            }
            // In a lambda this only leaves the lambda, so the other lines of the case are still
            // checked after one is missing.
            ASSERT_NE(found, nullptr) << c.name << " " << which;
            const CRect& b = found->GetBounds();
            EXPECT_NEAR(b.left, truth.left, tolerance) << c.name << " " << which;
            EXPECT_NEAR(b.top, truth.top, tolerance) << c.name << " " << which;
            EXPECT_NEAR(b.right, truth.right, tolerance) << c.name << " " << which;
            EXPECT_NEAR(b.bottom, truth.bottom, tolerance) << c.name << " " << which;
            EXPECT_GE(found->GetThickness(), width) << c.name << " " << which;
            // The measured thickness is usually one above the drawn one because of the extra
            // profile position. The second column is room for uneven edges left by slant removal.
            EXPECT_LE(found->GetThickness(), width + 2) << c.name << " " << which;
        };
        expectNear(finder.GetLowerLine(), drawn.Lower, "lower");
        expectNear(finder.GetUpperLine(), drawn.Upper, "upper");
        expectNear(finder.GetLeftSide(), drawn.Left, "left");
        expectNear(finder.GetRightSide(), drawn.Right, "right");
        const CPtr<Image::CFieldMarkingDescription> description = finder.GetDescription();
        EXPECT_GE(description->GetHorizontalWidth(), width) << c.name;
        EXPECT_LE(description->GetHorizontalWidth(), width + 2) << c.name;
        // Each line that was searched for must have been found, so for an underline the undrawn
        // upper line and sides must not be recorded as missing either.
        EXPECT_TRUE(description->GetMissingAreas().IsEmpty()) << c.name;
    }
}

} // namespace
