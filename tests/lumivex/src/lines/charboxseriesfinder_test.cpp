// The character-box series finder: boxes at a regular pitch with small gaps, a missing wall, gaps
// split by a speck, walls matched around gaps, and no wall at all.
#include "lines/charboxseriesfinder.h"

#include <gtest/gtest.h>

#include <vector>

#include "bwimagetesting.h"
#include "internalerror.h"

namespace {

using BWTesting::CDensePage;
using Image::CCandidate;
using Image::CCandidates;
using Image::CCharBoxSeriesFinder;
using Image::CFieldMarkingImageData;
using Image::CFieldMarkingParams;
using Vtrl::CPtr;
using Vtrl::CRect;

class CharBoxSeriesFinderTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

CFieldMarkingParams BoxSeriesParams(int32_t width = 3)
{
    CFieldMarkingParams params;
    params.Type = 11;
    params.HorizontalWidth = width;
    params.VerticalWidth = width;
    return params;
}

struct CBoxSeriesSpec {
    int boxes = 10;
    int pitch = 40;
    int gap = 4;
    int line = 3;
    bool lastRightWall = true;
};

// Boxes of pitch - gap columns, each with its own stretch of the upper and lower line and two
// walls, the first box starting at column 20; the field is 70 rows high.
CDensePage DrawBoxSeries(const CBoxSeriesSpec& spec)
{
    CDensePage page(40 + spec.boxes * spec.pitch, 70);
    for (int i = 0; i < spec.boxes; ++i) {
        const int left = 20 + i * spec.pitch;
        const int right = left + spec.pitch - spec.gap;
        page.Fill(left, 10, right, 10 + spec.line);
        page.Fill(left, 58, right, 58 + spec.line);
        page.Fill(left, 10, left + spec.line, 58 + spec.line);
        if (spec.lastRightWall || i + 1 < spec.boxes) {
            page.Fill(right - spec.line, 10, right, 58 + spec.line);
        }
    }
    return page;
}

TEST_F(CharBoxSeriesFinderTest, BoxesWithSmallGapsGiveTheirWallsAsDividers)
{
    for (const int boxes : {3, 10}) {
        CBoxSeriesSpec spec;
        spec.boxes = boxes;
        const CDensePage page = DrawBoxSeries(spec);
        CCharBoxSeriesFinder finder(new CFieldMarkingImageData(BWTesting::MakeImage(page)), BoxSeriesParams());
        ASSERT_TRUE(finder.Find()) << boxes;
        EXPECT_EQ(finder.GetParams().Cells, boxes);
        // Few nodes are fitted with the outer gaps, which lie a column off the grid.
        EXPECT_NEAR(finder.GetParams().Pitch, spec.pitch, boxes < 6 ? 1 : 0);
        // Two walls beside every inner gap; the outer walls are the frame's sides.
        ASSERT_EQ(finder.GetDividers().GetSize(), 2 * (boxes - 1));
        for (int i = 0; i + 1 < boxes; ++i) {
            const int gapStart = 20 + i * spec.pitch + spec.pitch - spec.gap;
            const CRect& before = finder.GetDividers()[2 * i]->GetBounds();
            const CRect& after = finder.GetDividers()[2 * i + 1]->GetBounds();
            EXPECT_LE(before.left, gapStart - spec.line) << i;
            EXPECT_GE(before.right, gapStart) << i;
            EXPECT_LE(before.right, gapStart + 1) << i;
            EXPECT_LE(after.left, gapStart + spec.gap) << i;
            EXPECT_GE(after.right, gapStart + spec.gap + spec.line) << i;
            EXPECT_EQ(before.top, 10);
            EXPECT_EQ(before.bottom, 58 + spec.line);
        }
        // The outer walls of the outer gaps lie outside the frame: missing, and only those.
        ASSERT_EQ(finder.GetMissingAreas().GetSize(), 2);
        EXPECT_LE(finder.GetMissingAreas()[0].Rect.right, finder.GetLeftSide()->GetBounds().left);
        EXPECT_GE(finder.GetMissingAreas()[1].Rect.left, finder.GetRightSide()->GetBounds().right);
        const CPtr<Image::CFieldMarkingDescription> description = finder.GetDescription();
        int dividers = 0;
        for (const Image::CMarkingRect& part : description->GetMarkingRects()) {
            dividers += part.Kind == Image::KIND_DIVIDER ? 1 : 0;
        }
        EXPECT_EQ(dividers, 2 * (boxes - 1));
    }
}

TEST_F(CharBoxSeriesFinderTest, MissingLastWallIsAMissingAreaAndTheSeriesIsStillFound)
{
    CBoxSeriesSpec spec;
    spec.boxes = 6;
    spec.lastRightWall = false;
    const CDensePage page = DrawBoxSeries(spec);
    CCharBoxSeriesFinder finder(new CFieldMarkingImageData(BWTesting::MakeImage(page)), BoxSeriesParams());
    ASSERT_TRUE(finder.Find());
    const int lastGap = 20 + spec.boxes * spec.pitch - spec.gap;
    bool nearLastGap = false;
    for (const Image::CMissingLineArea& area : finder.GetMissingAreas()) {
        if (area.Side == Image::KIND_DIVIDER) {
            EXPECT_EQ(area.Rect.top, 10);
            EXPECT_EQ(area.Rect.bottom, 58 + spec.line);
            EXPECT_EQ(area.Height, 58 + spec.line - 10);
            nearLastGap = nearLastGap || std::abs(area.Rect.right - lastGap) <= spec.line + 2;
        }
    }
    EXPECT_TRUE(nearLastGap);
}

TEST_F(CharBoxSeriesFinderTest, GapsSplitByASpeckAreMerged)
{
    CBoxSeriesSpec spec;
    spec.boxes = 5;
    spec.gap = 12;
    CDensePage page = DrawBoxSeries(spec);
    // A one-pixel speck in the second gap, on the upper line's rows.
    const int gapStart = 20 + spec.pitch + spec.pitch - spec.gap;
    page.Fill(gapStart + 5, 11, gapStart + 6, 12);
    CCharBoxSeriesFinder finder(new CFieldMarkingImageData(BWTesting::MakeImage(page)), BoxSeriesParams());
    ASSERT_TRUE(finder.Find());
    CCandidates walls;
    ASSERT_TRUE(finder.FindStrokeCandidates(walls));
    CCandidates gaps;
    finder.FindGapCandidates(gaps, walls[0].First, walls[walls.GetSize() - 1].First);
    bool merged = false;
    for (const CCandidate& gap : gaps) {
        EXPECT_FALSE(gap.First > gapStart + 1 && gap.Last < gapStart + spec.gap - 1) << gap.First << ".." << gap.Last;
        merged = merged || (gap.First == gapStart + 1 && gap.Last == gapStart + spec.gap - 1);
    }
    EXPECT_TRUE(merged);
    EXPECT_EQ(finder.GetParams().Cells, spec.boxes);
}

TEST_F(CharBoxSeriesFinderTest, FrameWithoutWallsFails)
{
    CDensePage page(300, 70);
    page.Fill(20, 10, 280, 13);
    page.Fill(20, 58, 280, 61);
    CCharBoxSeriesFinder finder(new CFieldMarkingImageData(BWTesting::MakeImage(page)), BoxSeriesParams());
    EXPECT_FALSE(finder.Find());
    EXPECT_NE(finder.GetLowerLine(), nullptr);
    EXPECT_NE(finder.GetUpperLine(), nullptr);
}

TEST(CharBoxSeriesWalls, WallsAroundAGap)
{
    // Walls at 0..2, 10..12, 17..19, 40..42.
    CCandidates walls;
    for (const CCandidate wall : {CCandidate{0, 2, 1}, {10, 12, 1}, {17, 19, 1}, {40, 42, 1}}) {
        walls.Add(wall);
    }
    const struct {
        int32_t first, last, tolerance, left, right;
    } cases[] = {
        {13, 16, 2, 1, 2},    // between two walls
        {13, 16, 30, 1, 2},   // a wide tolerance narrows to the two nearest
        {20, 30, 0, -1, -1},  // nothing near
        {20, 30, 2, 2, -1},   // only a wall on the left
        {30, 38, 3, -1, 3},   // only a wall on the right
        {100, 110, 5, -1, -1} // beyond every wall
    };
    for (const auto& c : cases) {
        int32_t left = -2, right = -2;
        Image::FindStrokesAroundGap(walls, c.first, c.last, c.tolerance, left, right);
        EXPECT_EQ(left, c.left) << c.first << " " << c.tolerance;
        EXPECT_EQ(right, c.right) << c.first << " " << c.tolerance;
    }
    CCandidates empty;
    int32_t left = 0, right = 0;
    Image::FindStrokesAroundGap(empty, 0, 5, 3, left, right);
    EXPECT_EQ(left, -1);
    EXPECT_EQ(right, -1);
}

TEST(CharBoxSeriesWalls, MatchingRecordsTheWallsNotFound)
{
    CCandidates walls;
    walls.Add({10, 12, 1});
    walls.Add({17, 19, 1});
    CCandidates gaps;
    gaps.Add({13, 16, 1});
    Image::CGridNodes nodes;
    nodes.Add({14, 0});
    nodes.Add({54, -1});
    CCandidates notFound;
    Image::MatchStrokesToGrid(walls, notFound, gaps, nodes, 2, 3);
    ASSERT_EQ(walls.GetSize(), 2);
    EXPECT_EQ(walls[0], (CCandidate{10, 12, 1}));
    EXPECT_EQ(walls[1], (CCandidate{17, 19, 1}));
    ASSERT_EQ(notFound.GetSize(), 2);
    EXPECT_EQ(notFound[0], (CCandidate{51, 54, 1}));
    EXPECT_EQ(notFound[1], (CCandidate{54, 57, 1}));
}

} // namespace
