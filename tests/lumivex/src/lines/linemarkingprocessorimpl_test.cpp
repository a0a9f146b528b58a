// The line marking processor: its type list and settings, the slant-free image and its shifts,
// the line widths of a resolution (also after an image of another one), the choice among finders
// (ties, the comparison rules), 64-bit scores on a page-sized field, the info's moves, erasing and
// rating.
#include "lines/linemarkingprocessorimpl.h"

#include <gtest/gtest.h>

#include <vector>

#include "Image/imageinfoeditor.h"
#include "bwimagetesting.h"
#include "internalerror.h"

namespace {

using BWTesting::CDensePage;
using Image::CFieldMarkingDescription;
using Image::CLineMarkingInfoImpl;
using Image::CLineMarkingProcessorImpl;
using Image::ILineMarkingInfo;
using Image::ILineMarkingProcessor;
using Vtrl::CPtr;
using Vtrl::CRect;

class LineMarkingProcessorTest : public testing::Test {
protected:
    // Runs once before the first test of the fixture; the processors and images of all tests here
    // rely on the module being loaded.
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

CPtr<ILineMarkingProcessor> NewMarkingProcessor()
{
    // Created by class name and used through the interface. Tests that read the widths or the
    // image data construct CLineMarkingProcessorImpl directly, as they need more than the
    // interface offers.
    return Vtrl::CreateObject<ILineMarkingProcessor>(Image::LineMarkingProcessorClassName);
}

// An underline 3 rows thick under a field of 300 x 60.
CDensePage MarkingUnderlinePage(int width = 300, int height = 60)
{
    CDensePage page(width, height);
    // The right and bottom limits are exclusive: at the default height of 60 the line fills rows
    // 48 to 50 and columns 10 to 289.
    page.Fill(10, height - 12, width - 10, height - 9);
    return page;
}

// A frame 3 pixels thick with its lines at rows 10 and 47 and its sides at columns 10 and 287.
CDensePage MarkingFramePage()
{
    CDensePage page(300, 60);
    page.Fill(10, 10, 290, 13);
    page.Fill(10, 47, 290, 50);
    page.Fill(10, 10, 13, 50);
    page.Fill(287, 10, 290, 50);
    return page;
}

TEST_F(LineMarkingProcessorTest, TypeListKeepsTheOrderAndOneOfEach)
{
    const CPtr<ILineMarkingProcessor> processor = NewMarkingProcessor();
    EXPECT_FALSE(processor->HasMarkingType(1));
    // -1 stands for a setting that was never made, for the cell count as well as the teeth height.
    EXPECT_EQ(processor->GetCellCount(), -1);
    EXPECT_EQ(processor->GetTeethHeight(), -1);
    processor->SetImage(BWTesting::MakeImage(MarkingUnderlinePage()));
    // The page does hold an underline, but without any marking type there is no finder to run, and
    // the result is null rather than an error.
    EXPECT_EQ(processor->FindFieldMarking(), nullptr);
    // Type 12 is added twice and keeps its first place, and 99 is accepted although no finder
    // exists for it.
    for (const int32_t type : {12, 1, 12, 99}) {
        processor->AddMarkingType(type);
    }
    // Removing a type that was never added does nothing.
    processor->RemoveMarkingType(7);
    processor->RemoveMarkingType(99);
    EXPECT_TRUE(processor->HasMarkingType(12));
    EXPECT_TRUE(processor->HasMarkingType(1));
    EXPECT_FALSE(processor->HasMarkingType(99));
    // With one cell the comb needs no teeth and finds the underline as the type-1 finder does:
    // equal scores, and the type added first wins.
    processor->SetCellCount(1);
    EXPECT_EQ(processor->GetCellCount(), 1);
    const CPtr<ILineMarkingInfo> first = processor->FindFieldMarking();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetMarkingType(), 12);
    processor->RemoveMarkingType(12);
    // Removing and adding again moves type 12 behind type 1. The scores are still equal, so the
    // winner changes with the order alone.
    processor->AddMarkingType(12);
    EXPECT_EQ(processor->FindFieldMarking()->GetMarkingType(), 1);
    // A type without a finder fails when reached.
    processor->AddMarkingType(99);
    // The error comes from the source file that makes the finders, so AddMarkingType above took
    // the unknown type without checking it.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("fieldmarkingfinder.cpp", [&] { processor->FindFieldMarking(); }));
}

TEST_F(LineMarkingProcessorTest, TypesZeroAndTenNeverFindAMarking)
{
    const CPtr<ILineMarkingProcessor> processor = NewMarkingProcessor();
    processor->SetImage(BWTesting::MakeImage(MarkingFramePage()));
    processor->AddMarkingType(0);
    processor->AddMarkingType(10);
    // Both types are accepted and searched without an error, unlike 99 in the test above, but they
    // contribute no marking.
    EXPECT_EQ(processor->FindFieldMarking(), nullptr);
    // Adding type 2 shows that the page does hold a frame that can be found, so the null above
    // came from the types and not from the image.
    processor->AddMarkingType(2);
    const CPtr<ILineMarkingInfo> info = processor->FindFieldMarking();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetMarkingType(), 2);
    EXPECT_FALSE(info->GetUpperLineRect().IsEmpty());
    EXPECT_FALSE(info->GetLowerLineRect().IsEmpty());
    EXPECT_EQ(info->GetVerticalSeparatorZones().GetCount(), 0);
}

TEST_F(LineMarkingProcessorTest, WidthsFollowTheResolution)
{
    EXPECT_EQ(Image::GetLineWidthForResolution(300), 3);
    // The width steps from 1 to 2 between 149 and 150 dpi. It never drops below 1, not even for
    // the resolution -1.
    EXPECT_EQ(Image::GetLineWidthForResolution(150), 2);
    EXPECT_EQ(Image::GetLineWidthForResolution(149), 1);
    EXPECT_EQ(Image::GetLineWidthForResolution(100), 1);
    EXPECT_EQ(Image::GetLineWidthForResolution(-1), 1);
    // One processor goes through all the steps, so a width kept from the previous image would show
    // up in the next check.
    CLineMarkingProcessorImpl processor;
    processor.AddMarkingType(1);
    const struct {
        int32_t dpi;
        // The resolutions go down, up, stay the same and go down again, which covers each kind of
        // change between two images.
        int32_t width;
    } steps[] = {{150, 2}, {100, 1}, {300, 3}, {300, 3}, {150, 2}};
    for (const auto& step : steps) {
        processor.SetImage(BWTesting::MakeImage(MarkingUnderlinePage(), step.dpi));
        // The widths are read after a search; the marking it finds is of no interest here.
        processor.FindFieldMarking();
        EXPECT_EQ(processor.GetHorizontalWidth(), step.width) << step.dpi;
        EXPECT_EQ(processor.GetVerticalWidth(), step.width) << step.dpi;
    }
}

TEST_F(LineMarkingProcessorTest, SetImageRefusesWhatItCannotSearch)
{
    const CPtr<ILineMarkingProcessor> processor = NewMarkingProcessor();
    const char* unit = "linemarkingprocessorimpl.cpp";
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { processor->SetImage(nullptr); }));
    const CPtr<Image::IImageInfoEditor> editor = Vtrl::CreateObject<Image::IImageInfoEditor>(u"Image.ImageInfoEditor");
    // One resolution is 300 and the other 150. The line widths are derived from a single
    // resolution, so an image with two different ones is refused.
    const CPtr<Image::IImage> unequal =
        editor->CreateImageWithResolutions(BWTesting::MakeImage(MarkingUnderlinePage()), 300, 150);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { processor->SetImage(unequal); }));
    // Nothing was kept: the searches still need an image.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { processor->FindFieldMarking(); }));
    // The description is empty but valid, so the two calls below fail for want of an image and not
    // because of a null argument.
    CPtr<CLineMarkingInfoImpl> info = new CLineMarkingInfoImpl(new CFieldMarkingDescription());
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { processor->EraseMarkingLines(info); }));
    int32_t values[2] = {};
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { processor->EvaluateMarking(info, values); }));
    Vtrl::CArray<int32_t> shifts;
    // Asking for the shifts without an image is allowed and gives an empty array, whereas
    // searching, erasing and rating raise an error.
    processor->GetColumnShifts(shifts);
    EXPECT_TRUE(shifts.IsEmpty());
}

TEST_F(LineMarkingProcessorTest, UnslantedImageHasZeroShifts)
{
    const CPtr<ILineMarkingProcessor> processor = NewMarkingProcessor();
    processor->SetImage(BWTesting::MakeImage(MarkingFramePage()));
    Vtrl::CArray<int32_t> shifts;
    processor->GetColumnShifts(shifts);
    // There is one shift for each column of the image, here 300, even when nothing has to be
    // moved.
    ASSERT_EQ(shifts.GetSize(), 300);
    for (const int32_t shift : shifts) {
        EXPECT_EQ(shift, 0);
    }
}

TEST_F(LineMarkingProcessorTest, OffsetMovesEveryRectangle)
{
    CPtr<CFieldMarkingDescription> description = new CFieldMarkingDescription();
    description->GetMarkingRects().Add({{1, 2, 5, 6}, Image::KIND_LOWER_LINE});
    description->GetMarkingRects().Add({{10, 20, 12, 40}, Image::KIND_DIVIDER});
    description->GetMissingAreas().Add({{0, 0, 8, 9}, 8, 9, Image::KIND_UPPER_LINE});
    description->SetLowerLineRect({1, 2, 5, 6});
    description->SetUpperLineRect({3, 3, 4, 4});
    CLineMarkingInfoImpl info(description);
    // The left and right limits grow by 5, the top and bottom ones shrink by 3: {1, 2, 5, 6}
    // becomes {6, -1, 10, 3}. A negative coordinate is a valid result.
    info.Offset(5, -3);
    Vtrl::CArray<CRect> rects;
    info.GetLineRects(rects);
    ASSERT_EQ(rects.GetSize(), 2);
    EXPECT_EQ(rects[0], CRect(6, -1, 10, 3));
    EXPECT_EQ(rects[1], CRect(15, 17, 17, 37));
    // Read through the description and not through the info: both refer to the same object, so a
    // move through the info is visible to whoever else holds the description.
    EXPECT_EQ(description->GetMissingAreas()[0].Rect, CRect(5, -3, 13, 6));
    EXPECT_EQ(info.GetLowerLineRect(), CRect(6, -1, 10, 3));
    EXPECT_EQ(info.GetUpperLineRect(), CRect(8, 0, 9, 1));
    EXPECT_EQ(info.GetVerticalSeparatorZones().GetCount(), 0);
    // An index into the empty collection raises an error instead of returning an empty zone.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { info.GetVerticalSeparatorZones().GetAt(0); }));
    // A move out of int32 moves nothing.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { info.Offset(INT32_MAX, 0); }));
    // Still the values of the first move. The overflow has to be detected before any rectangle is
    // changed, or the marking would be left half moved.
    EXPECT_EQ(info.GetLowerLineRect(), CRect(6, -1, 10, 3));
}

TEST_F(LineMarkingProcessorTest, ComparisonRules)
{
    const CPtr<Image::CFieldMarkingImageData> blank =
        new Image::CFieldMarkingImageData(BWTesting::MakeImage(CDensePage(200, 100)));
    struct CSketch {
        int32_t type;
        int32_t cells;
        int32_t teeth;
        int32_t upperBottom; // the upper line's rows end here (top 0); -1 no upper line
        int32_t lowerTop;    // the lower line's rows start here (bottom 110)
        int32_t right;       // both lines run from 0 to here
        int64_t missing;     // the area of a missing part
    };
    // Turns a sketch into a description without marking rectangles, so the area of the missing
    // part is what sets the scores of two sketches apart.
    const auto make = [](const CSketch& s) {
        CPtr<CFieldMarkingDescription> d = new CFieldMarkingDescription();
        Image::CFieldMarkingParams params;
        params.Type = s.type;
        params.Cells = s.cells;
        params.TeethHeight = s.teeth;
        d->SetParams(params);
        if (s.upperBottom != -1) {
            d->SetUpperLineRect({0, 0, s.right, s.upperBottom});
        }
        d->SetLowerLineRect({0, s.lowerTop, s.right, 110});
        // A sketch without a missing part gets no entry at all, not an entry of area 0.
        if (s.missing != 0) {
            // The area is given as a part of width missing and height 1. The rectangle is the same
            // for each sketch, so the score has to come from these two numbers.
            d->GetMissingAreas().Add({{0, 0, 1, 1}, static_cast<int32_t>(s.missing), 1, Image::KIND_DIVIDER});
        }
        return d;
    };
    // The comb rule sets the teeth height against the gap between the lines, 105 - 5 = 100: 91 is
    // too tall and loses, while 90 is left to the score. The box rule compares width with height:
    // 109 wide and 110 high wins over the frame, 110 by 110 loses. Where a rule decides, the
    // missing areas favour the other side, so a comparison by score alone would fail the case.
    const struct {
        const char* name;
        CSketch a;
        CSketch b;
        // True only when the comparison is negative; a tie counts for A.
        bool bWins;
    } cases[] = {
        {"tall comb loses to the partitioned frame", {13, 5, 91, 5, 105, 150, 0}, {14, 5, -1, 5, 105, 150, 10}, true},
        {"low comb: the score decides", {13, 5, 90, 5, 105, 150, 0}, {14, 5, -1, 5, 105, 150, 10}, false},
        {"other cell counts: the score decides", {13, 4, 95, 5, 105, 150, 0}, {14, 5, -1, 5, 105, 150, 10}, false},
        {"no teeth height: the score decides", {13, 5, -1, 5, 105, 150, 0}, {14, 5, -1, 5, 105, 150, 10}, false},
        {"touching lines: no ratio", {13, 5, 95, 50, 50, 150, 0}, {14, 5, -1, 5, 105, 150, 10}, false},
        {"mirrored: the tall comb is B", {14, 5, -1, 5, 105, 150, 10}, {13, 5, 91, 5, 105, 150, 0}, false},
        {"high box wins over the frame", {11, 1, -1, 5, 105, 109, 10}, {2, -1, -1, 5, 105, 90, 0}, false},
        {"wide box loses to the frame", {11, 1, -1, 5, 105, 110, 0}, {2, -1, -1, 5, 105, 90, 10}, true},
        {"two boxes: the score decides", {11, 2, -1, 5, 105, 110, 0}, {2, -1, -1, 5, 105, 90, 10}, false},
        {"mirrored: the high box is B", {2, -1, -1, 5, 105, 90, 0}, {11, 1, -1, 5, 105, 109, 10}, true},
        {"frame without an upper line: the score decides",
         {11, 1, -1, 5, 105, 110, 0},
         {2, -1, -1, -1, 105, 90, 10},
         false},
        {"score: less missing wins", {1, -1, -1, -1, 90, 90, 30}, {2, -1, -1, 5, 90, 90, 20}, true},
        {"score: a tie keeps A", {1, -1, -1, -1, 90, 90, 20}, {2, -1, -1, 5, 90, 90, 20}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Image::CompareFieldMarkings(*blank, *make(c.a), *make(c.b)) < 0, c.bWins) << c.name;
    }
}

TEST_F(LineMarkingProcessorTest, PageSizedMissingAreasScoreInSixtyFourBits)
{
    // An 8000 x 8000 field with an underline. A marking that misses a line over the whole page
    // costs 50 x 64e6, which wraps in 32 bits into a winning score and a positive rating.
    CDensePage page(8000, 8000);
    page.Fill(100, 7900, 7900, 7903);
    CLineMarkingProcessorImpl processor;
    processor.SetImage(BWTesting::MakeImage(page));
    processor.AddMarkingType(1);
    const CPtr<ILineMarkingInfo> underline = processor.FindFieldMarking();
    // The underline found here is the reference for all that follows, so the test cannot go on
    // without it.
    ASSERT_NE(underline, nullptr);
    EXPECT_EQ(underline->GetMarkingType(), 1);
    int32_t values[2] = {};
    processor.EvaluateMarking(underline, values);
    EXPECT_GT(values[0], 90);
    EXPECT_EQ(values[1], 0);

    // The reference points into the description held by underline, which must stay alive until the
    // last use of found. The cast to a reference throws if the info is of another class.
    const CFieldMarkingDescription& found = *dynamic_cast<CLineMarkingInfoImpl&>(*underline).GetDescription();
    CPtr<CFieldMarkingDescription> missing = new CFieldMarkingDescription();
    // Both descriptions have the same marking rectangles, so any difference in score or weight
    // comes from the missing area added next.
    found.GetMarkingRects().CopyTo(missing->GetMarkingRects());
    missing->GetMissingAreas().Add({{0, 0, 8000, 8000}, 8000, 8000, Image::KIND_LEFT_SIDE});
    const int64_t score = Image::ScoreFieldMarking(*processor.GetImageData(), *missing);
    // The cost is 3,200,000,000, above the largest 32-bit value of 2,147,483,647. The factor
    // int64_t{8000} makes the whole product 64 bits wide; with plain ints the expected value would
    // overflow too.
    EXPECT_EQ(score, Image::ScoreFieldMarking(*processor.GetImageData(), found) - 50 * int64_t{8000} * 8000);
    // The weight grows by the same amount by which the score falls, so a missing part also counts
    // in full towards the size of the marking.
    EXPECT_EQ(Image::GetFieldMarkingWeight(*missing), Image::GetFieldMarkingWeight(found) + 50 * int64_t{8000} * 8000);
    // A negative result means that the second argument wins, here the marking without the missing
    // area.
    EXPECT_LT(Image::CompareFieldMarkings(*processor.GetImageData(), *missing, found), 0);
    processor.EvaluateMarking(new CLineMarkingInfoImpl(missing), values);
    // The missing page outweighs the thin underline by far, so the rating lands at the lower end.
    // The range of one point leaves room for rounding.
    EXPECT_LE(values[0], -99);
    EXPECT_GE(values[0], -100);
}

TEST_F(LineMarkingProcessorTest, ErasingAndRating)
{
    // A vertical stroke 3 wide whose rectangle lacks a quarter of its rows: quality 50.
    CDensePage page(60, 40);
    // Rows 0 to 29 are filled, 90 of the 120 pixels in the rectangle of 3 x 40 that is rated
    // below.
    page.Fill(20, 0, 23, 30);
    const CPtr<ILineMarkingProcessor> processor = NewMarkingProcessor();
    processor->SetImage(BWTesting::MakeImage(page));
    Vtrl::CArray<int32_t> shifts;
    processor->GetColumnShifts(shifts);
    ASSERT_EQ(shifts.GetSize(), 60);
    for (const int32_t shift : shifts) {
        // The rectangles below are given in the coordinates of the slant-free image. They match
        // the stroke as drawn only while no column is shifted.
        ASSERT_EQ(shift, 0);
    }
    // Builds an info with a single divider. The line widths are set by hand to the 3 pixels of the
    // stroke, since no search has filled them in.
    const auto infoOf = [](const CRect& rect) {
        CPtr<CFieldMarkingDescription> description = new CFieldMarkingDescription();
        Image::CFieldMarkingParams params;
        params.HorizontalWidth = 3;
        params.VerticalWidth = 3;
        description->SetParams(params);
        description->GetMarkingRects().Add({rect, Image::KIND_DIVIDER});
        return CPtr<ILineMarkingInfo>(new CLineMarkingInfoImpl(description));
    };
    // Neither value can be mistaken for a result: the first rating expects 0 twice, which an array
    // started at 0 would show even if nothing were written.
    int32_t values[2] = {-7, -7};
    processor->EvaluateMarking(infoOf({20, 0, 23, 40}), values);
    // Quality 50 is the middle of the scale and rates 0, while the quality of 0 below rates -100.
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0);
    // A part over white: nothing erased, and a part of quality 0 rates -100.
    processor->EvaluateMarking(infoOf({40, 0, 43, 40}), values);
    EXPECT_EQ(values[0], -100);
    EXPECT_EQ(values[1], 100);
    // Ratings leave the image as it is, so the stroke is still there to erase. The rectangle
    // reaches 10 rows past its end, and those white rows stay white.
    const CDensePage erased = BWTesting::ReadPage(processor->EraseMarkingLines(infoOf({20, 0, 23, 40})));
    // The page has to be blank and of the original size, so erasing neither leaves a remnant of
    // the stroke nor crops the image.
    EXPECT_EQ(erased, CDensePage(60, 40));
}

} // namespace
