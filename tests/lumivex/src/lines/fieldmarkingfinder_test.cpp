// The field-marking finder base: the factory, the description with its rectangles and moves, the
// line rectangles and the grid result.
#include "lines/fieldmarkingfinder.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "bwimagetesting.h"
#include "internalerror.h"
#include "lines/charboxseriesfinder.h"
#include "lines/combfieldmarkingfinder.h"
#include "lines/framefieldmarkingfinder.h"
#include "lines/partitionedframemarkingfinder.h"

namespace {

using BWTesting::CDensePage;
using Image::CFieldMarkingDescription;
using Image::CFieldMarkingFinder;
using Image::CFieldMarkingImageData;
using Image::CFieldMarkingParams;
using Image::CMarkingLine;
using Vtrl::CPtr;
using Vtrl::CRect;

// Refusals must be raised from this source file; an internal error coming from another unit does
// not satisfy the tests.
constexpr const char* MarkingFinderUnit = "fieldmarkingfinder.cpp";

// Fixture for the tests that build a finder over an image. The tests of descriptions and line
// rectangles alone use plain TEST and do without the module.
class FieldMarkingFinderTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

// One width serves for both directions. Cells and Pitch keep their defaults, so a test that needs
// them set has to do so itself.
CFieldMarkingParams MarkingFinderParams(int32_t type, int32_t width = 3)
{
    CFieldMarkingParams params;
    params.Type = type;
    params.HorizontalWidth = width;
    params.VerticalWidth = width;
    return params;
}

CPtr<CFieldMarkingImageData> MarkingFinderData(const CDensePage& page)
{
    return new CFieldMarkingImageData(BWTesting::MakeImage(page));
}

// A description holding one part, one missing area and both line rectangles at (1, 2, 5, 6).
CPtr<CFieldMarkingDescription> MarkingDescriptionAt(const CRect& rect)
{
    CPtr<CFieldMarkingDescription> description = new CFieldMarkingDescription();
    description->GetMarkingRects().Add({rect, Image::KIND_LOWER_LINE});
    // The 7 and 9 differ from the 4 x 4 size of the usual rectangle, so an Offset that shifted the
    // area's width and height, or recomputed them from the rectangle, would be noticed.
    description->GetMissingAreas().Add({rect, 7, 9, Image::KIND_LEFT_SIDE});
    description->SetUpperLineRect(rect);
    description->SetLowerLineRect(rect);
    return description;
}

// The order is fixed: parts, missing areas, upper line, lower line. Lists taken before and after a
// call can therefore be compared element by element.
std::vector<CRect> AllDescriptionRects(const CFieldMarkingDescription& description)
{
    std::vector<CRect> rects;
    for (const Image::CMarkingRect& part : description.GetMarkingRects()) {
        rects.push_back(part.Rect);
    }
    for (const Image::CMissingLineArea& area : description.GetMissingAreas()) {
        rects.push_back(area.Rect);
    }
    rects.push_back(description.GetUpperLineRect());
    rects.push_back(description.GetLowerLineRect());
    return rects;
}

TEST_F(FieldMarkingFinderTest, FactoryMakesTheFinderOfEachTypeAndRefusesOthers)
{
    // A blank page is enough, since Find is not called and just the class of the finder matters.
    const CPtr<CFieldMarkingImageData> data = MarkingFinderData(CDensePage(40, 20));
    const auto isFrame = [](CFieldMarkingFinder* f) { return dynamic_cast<Image::CFrameFieldMarkingFinder*>(f); };
    const auto isBoxes = [](CFieldMarkingFinder* f) { return dynamic_cast<Image::CCharBoxSeriesFinder*>(f); };
    const auto isComb = [](CFieldMarkingFinder* f) { return dynamic_cast<Image::CCombFieldMarkingFinder*>(f); };
    const auto isPartitioned = [](CFieldMarkingFinder* f) {
        return dynamic_cast<Image::CPartitionedFrameMarkingFinder*>(f);
    };
    const struct {
        int32_t type;
        // True where the finder must be the plain frame finder and none of the three more special
        // ones.
        bool frameOnly;
        std::function<bool(CFieldMarkingFinder*)> is;
    } cases[] = {
        {0, true, isFrame},   {1, true, isFrame},  {2, true, isFrame},  {10, true, isFrame},
        {11, false, isBoxes}, {12, false, isComb}, {13, false, isComb}, {14, false, isPartitioned},
    };
    for (const auto& c : cases) {
        const Vtrl::CPtrOwner<CFieldMarkingFinder> finder =
            Image::CreateFieldMarkingFinder(data, MarkingFinderParams(c.type));
        // The other finders derive from the frame finder, so this cast succeeds for each listed
        // type and cannot tell them apart. The comparison with frameOnly below does that.
        ASSERT_NE(isFrame(finder.Get()), nullptr) << c.type;
        EXPECT_TRUE(c.is(finder.Get())) << c.type;
        EXPECT_EQ(c.frameOnly, !isBoxes(finder.Get()) && !isComb(finder.Get()) && !isPartitioned(finder.Get()));
        EXPECT_TRUE(finder->GetMissingAreas().IsEmpty());
        EXPECT_EQ(finder->GetParams().Type, c.type);
    }
    // 3 and 9 lie inside the gap between the accepted types 2 and 10; -1 and 15 lie just outside
    // the range.
    for (const int32_t type : {3, -1, 9, 15}) {
        EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(MarkingFinderUnit, [&] {
            Image::CreateFieldMarkingFinder(data, MarkingFinderParams(type));
        })) << type;
    }
    // Type 2 is accepted above with both widths given, so a refusal here comes from the single
    // width set to -1.
    CFieldMarkingParams noHorizontal = MarkingFinderParams(2), noVertical = MarkingFinderParams(2);
    noHorizontal.HorizontalWidth = -1;
    noVertical.VerticalWidth = -1;
    for (const CFieldMarkingParams& params : {noHorizontal, noVertical}) {
        EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(MarkingFinderUnit,
                                                       [&] { Image::CreateFieldMarkingFinder(data, params); }));
    }
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        MarkingFinderUnit, [&] { Image::CreateFieldMarkingFinder(nullptr, MarkingFinderParams(2)); }));
}

TEST_F(FieldMarkingFinderTest, UnderlineIsDescribedByItsPiecesAlone)
{
    CDensePage page(120, 30);
    // The line is drawn 3 rows thick while the parameters say 2, so a measured thickness can be
    // told from the given one.
    page.Fill(10, 20, 110, 23);
    const Vtrl::CPtrOwner<CFieldMarkingFinder> finder =
        Image::CreateFieldMarkingFinder(MarkingFinderData(page), MarkingFinderParams(1, 2));
    ASSERT_TRUE(finder->Find());
    // A cast to a reference throws std::bad_cast if the factory made another class, so no null
    // check is needed here.
    const auto& frame = dynamic_cast<const Image::CFrameFieldMarkingFinder&>(*finder);
    const CMarkingLine* lower = frame.GetLowerLine();
    ASSERT_NE(lower, nullptr);
    const CPtr<CFieldMarkingDescription> description = finder->GetDescription();
    // Fatal on a mismatch, because the loop below indexes the rectangles by piece number.
    ASSERT_EQ(description->GetMarkingRects().GetSize(), lower->GetPieceCount());
    for (int32_t i = 0; i < lower->GetPieceCount(); ++i) {
        EXPECT_EQ(description->GetMarkingRects()[i].Rect, lower->GetPiece(i));
        EXPECT_EQ(description->GetMarkingRects()[i].Kind, Image::KIND_LOWER_LINE);
    }
    EXPECT_EQ(description->GetLowerLineRect(), lower->GetBounds());
    // There is no upper line, so its rectangle stays the default one.
    EXPECT_TRUE(description->GetUpperLineRect() == CRect());
    EXPECT_TRUE(description->GetMissingAreas().IsEmpty());
    // The description carries the measured widths: the line's, and the given vertical one.
    EXPECT_EQ(description->GetType(), 1);
    EXPECT_EQ(description->GetHorizontalWidth(), lower->GetThickness());
    EXPECT_EQ(description->GetVerticalWidth(), 2);
    // An underline has no grid and no teeth; -1 marks these three values as not set.
    EXPECT_EQ(description->GetCellCount(), -1);
    EXPECT_EQ(description->GetPitch(), -1);
    EXPECT_EQ(description->GetTeethHeight(), -1);
}

TEST(FieldMarkingFinder, LineRectsSkipAbsentAndEmptyLines)
{
    Image::CMarkingRects rects;
    CMarkingLine empty(3);
    Image::AppendLineRects(nullptr, Image::KIND_LEFT_SIDE, rects, false);
    Image::AppendLineRects(&empty, Image::KIND_LEFT_SIDE, rects, false);
    // This piece is 0 columns wide. The line now has a piece, yet asking for its pieces must still
    // add nothing.
    empty.AddPiece({4, 4, 4, 9});
    Image::AppendLineRects(&empty, Image::KIND_RIGHT_SIDE, rects, true);
    EXPECT_TRUE(rects.IsEmpty());

    CMarkingLine side(2);
    side.AddPiece({10, 0, 12, 8});
    side.AddPiece({11, 8, 13, 16});
    // The last argument chooses between one rectangle around the whole line and one for each
    // piece. The pieces (10, 0, 12, 8) and (11, 8, 13, 16) are shifted by a column, so their union
    // (10, 0, 13, 16) is wider than either.
    Image::AppendLineRects(&side, Image::KIND_LEFT_SIDE, rects, false);
    Image::AppendLineRects(&side, Image::KIND_DIVIDER, rects, true);
    ASSERT_EQ(rects.GetSize(), 3);
    EXPECT_EQ(rects[0], (Image::CMarkingRect{{10, 0, 13, 16}, Image::KIND_LEFT_SIDE}));
    EXPECT_EQ(rects[1], (Image::CMarkingRect{{10, 0, 12, 8}, Image::KIND_DIVIDER}));
    EXPECT_EQ(rects[2], (Image::CMarkingRect{{11, 8, 13, 16}, Image::KIND_DIVIDER}));
}

TEST(FieldMarkingFinder, OffsetMovesEveryRectangleOfTheDescription)
{
    struct CMove {
        int32_t dx, dy;
        CRect expected;
    };
    // The last move reaches the limit without passing it: the right edge becomes 5 + INT32_MAX - 5
    // = INT32_MAX, which is still allowed, while the top becomes 2 + INT32_MIN + 2 = INT32_MIN +
    // 4.
    const CMove moves[] = {{0, 0, {1, 2, 5, 6}},
                           {3, 4, {4, 6, 8, 10}},
                           {-1, -2, {0, 0, 4, 4}},
                           {INT32_MAX - 5, INT32_MIN + 2, {INT32_MAX - 4, INT32_MIN + 4, INT32_MAX, INT32_MIN + 8}}};
    for (const CMove& move : moves) {
        const CPtr<CFieldMarkingDescription> description = MarkingDescriptionAt({1, 2, 5, 6});
        description->Offset(move.dx, move.dy);
        for (const CRect& rect : AllDescriptionRects(*description)) {
            EXPECT_EQ(rect, move.expected) << move.dx << ", " << move.dy;
        }
        // The area's own width and height are weights, not coordinates.
        EXPECT_EQ(description->GetMissingAreas()[0].Width, 7);
        EXPECT_EQ(description->GetMissingAreas()[0].Height, 9);
    }
}

TEST(FieldMarkingFinder, OffsetLeavingTheInt32RangeIsRefusedBeforeAnythingMoves)
{
    struct CRefusedMove {
        CRect rect;
        int32_t dx, dy;
    };
    // Each of the first four moves pushes one edge out of range while the opposite edge still
    // fits: right edge 100 goes to INT32_MAX + 50, but left edge 1 to INT32_MAX - 49. Checking one
    // corner is therefore not enough. The last case passes the limit by the smallest step,
    // INT32_MIN - 1.
    const CRefusedMove refused[] = {{{1, 2, 100, 6}, INT32_MAX - 50, 0},
                                    {{1, 2, 5, 100}, 0, INT32_MAX - 50},
                                    {{-100, 2, 5, 6}, INT32_MIN + 50, 0},
                                    {{1, -100, 5, 6}, 0, INT32_MIN + 50},
                                    {{INT32_MIN, 0, 0, 1}, -1, 0}};
    for (const CRefusedMove& move : refused) {
        const CPtr<CFieldMarkingDescription> description = MarkingDescriptionAt({1, 2, 5, 6});
        // The offending rectangle is the last one checked: every earlier one would fit.
        description->GetMissingAreas().Add({move.rect, 1, 1, Image::KIND_RIGHT_SIDE});
        // Taken after the extra area was added, so the comparison covers that rectangle too. A
        // move done rectangle by rectangle, with the check made along the way, would leave the
        // earlier ones shifted and fail it.
        const std::vector<CRect> before = AllDescriptionRects(*description);
        EXPECT_TRUE(
            TestSupport::RaisesInternalErrorIn(MarkingFinderUnit, [&] { description->Offset(move.dx, move.dy); }));
        EXPECT_EQ(AllDescriptionRects(*description), before);
    }
}

TEST_F(FieldMarkingFinderTest, GridResultSetsPitchAndCellsOrClearsThem)
{
    CFieldMarkingParams params = MarkingFinderParams(2);
    // Stale values that differ from all results expected below, so a result that was not written
    // would show.
    params.Cells = 7;
    params.Pitch = 33;
    const Vtrl::CPtrOwner<CFieldMarkingFinder> finder =
        Image::CreateFieldMarkingFinder(MarkingFinderData(CDensePage(30, 10)), params);
    Image::CGridNodes nodes;
    for (const int32_t position : {10, 30, 51, 71, 91}) {
        nodes.Add({position, -1});
    }
    Image::SetGridResult(*finder, nodes);
    // Least squares through 10, 30, 51, 71, 91: period 20.3, rounded to 20.
    EXPECT_EQ(finder->GetParams().Pitch, 20);
    // Five nodes bound four cells.
    EXPECT_EQ(finder->GetParams().Cells, 4);
    EXPECT_EQ(finder->GetDescription()->GetPitch(), 20);
    EXPECT_EQ(finder->GetDescription()->GetCellCount(), 4);
    // A period of exactly 10 1/2 rounds away from zero.
    Image::CGridNodes halves;
    // With three evenly numbered nodes the middle one does not affect the slope: (21 - 0) / 2 =
    // 10.5. Rounding halves to even would give 10 instead of 11.
    for (const int32_t position : {0, 11, 21}) {
        halves.Add({position, -1});
    }
    Image::SetGridResult(*finder, halves);
    EXPECT_EQ(finder->GetParams().Pitch, 11);
    EXPECT_EQ(finder->GetParams().Cells, 2);

    // One node gives no period. The 11 and 2 left in the finder by the previous call must be
    // cleared to -1, not kept.
    Image::CGridNodes one;
    one.Add({40, 0});
    Image::SetGridResult(*finder, one);
    EXPECT_EQ(finder->GetParams().Pitch, -1);
    EXPECT_EQ(finder->GetParams().Cells, -1);
}

} // namespace
