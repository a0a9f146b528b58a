// The field image data and its tools: profiles and the slant-free copy against dense models, row
// extents, line quality, the naive candidate finders, the cell pitch and the divider builder.
#include "lines/fieldmarkingtools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "bwimagetesting.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"

namespace {

using BWTesting::CDensePage;
using Image::CCandidate;
using Image::CCandidates;
using Image::CDividerBuilder;
using Image::CFieldMarkingImageData;
using Image::CFieldProfile;
using Vtrl::CPtr;
using Vtrl::CRect;

// Every refusal check of these tests passes this one name to RaisesInternalErrorIn, so an error is
// expected from this unit and not merely from somewhere below the call.
constexpr const char* FieldToolsUnit = "fieldmarkingtools.cpp";

// Tests declared with TEST_F on this class run with TRANSFORMER_MODULE loaded, while those
// declared with plain TEST do not request it. A new test that transposes or shifts an image
// therefore belongs here.
class FieldMarkingToolsTest : public testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, not before each one.
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

// Each call builds a new object, so two calls on one page share no profile and no transposed copy.
// Tests of what an object remembers must hold on to a single result.
CPtr<CFieldMarkingImageData> FieldDataOf(const CDensePage& page)
{
    return new CFieldMarkingImageData(BWTesting::MakeImage(page));
}

// The profile model: entry p counts the rows black at column p or p - 1 (width + 2 entries).
std::vector<int> FieldColumnCountsOf(const CDensePage& page, int top, int bottom)
{
    // Page column x feeds entries x and x + 1, so the last column, width - 1, reaches entry width.
    // Entry width + 1 has no column behind it and stays 0.
    std::vector<int> counts(size_t(page.width) + 2, 0);
    for (int p = 0; p < page.width + 2; ++p) {
        for (int y = top; y < bottom; ++y) {
            // The two columns are joined by "or", so a row black in both counts once: a stroke
            // over columns 4 and 5 of 10 rows gives 10 at entries 4, 5 and 6, never 20. At p = 0
            // and p >= width the model relies on IsBlack being false outside the page.
            counts[size_t(p)] += page.IsBlack(p, y) || page.IsBlack(p - 1, y) ? 1 : 0;
        }
    }
    return counts;
}

std::vector<int> FieldProfileValues(const CFieldProfile& profile)
{
    // A plain vector lets EXPECT_EQ compare length and entries in one step and print both sides on
    // a mismatch.
    return std::vector<int>(profile.begin(), profile.end());
}

// The items go in as listed, without sorting, so a test can also hand over candidates that are out
// of order.
CCandidates FieldCandidates(std::initializer_list<CCandidate> items)
{
    CCandidates candidates;
    for (const CCandidate& item : items) {
        candidates.Add(item);
    }
    return candidates;
}

// A comb: teeth of 4 columns at 10, 30 and 50 from row 20 down to a lower line at rows 50 .. 53.
CDensePage CombFieldPage()
{
    CDensePage page(100, 60);
    for (const int x : {10, 30, 50}) {
        page.Fill(x, 20, x + 4, 50);
    }
    // The line spans the full width, so in rows 50 .. 53 the teeth cannot be told from the rest;
    // they stand apart only in rows 20 .. 49. Rows 54 .. 59 stay white.
    page.Fill(0, 50, 100, 54);
    return page;
}

TEST_F(FieldMarkingToolsTest, ProfilesAgreeWithPerPixelCounts)
{
    // The fixed seed gives the same pages in each run, so a failure can be repeated.
    std::mt19937 random(20250402);
    // The sizes include a single column, a single row and widths that are no multiple of 8, where
    // code working on whole bytes or words tends to go wrong at the edge.
    const int sizes[][2] = {{70, 50}, {1, 9}, {33, 1}, {250, 40}};
    for (const auto& size : sizes) {
        const CDensePage page = BWTesting::RandomPage(random, size[0], size[1], 0.6);
        const CPtr<CFieldMarkingImageData> data = FieldDataOf(page);
        EXPECT_EQ(data->GetWidth(), page.width);
        EXPECT_EQ(data->GetHeight(), page.height);
        EXPECT_EQ(FieldProfileValues(data->GetColumnProfile()), FieldColumnCountsOf(page, 0, page.height));
        // The row profile is the column model of the transposed page. It has height + 2 entries,
        // and entry p counts the columns black in row p or p - 1.
        EXPECT_EQ(FieldProfileValues(data->GetRowProfile()), FieldColumnCountsOf(page.Transposed(), 0, page.width));
        // Part of the rows, from the image and from the locked lines.
        const int top = page.height / 3, bottom = page.height - page.height / 4;
        // Integer division keeps the range filled for each size here: 50 rows give 16 .. 38, 9
        // rows give 3 .. 7 and a single row gives 0 .. 1. Both ProjectRows overloads must agree
        // with the same model.
        CFieldProfile fromImage, fromLines;
        Image::ProjectRows(fromImage, data->GetImage(), top, bottom);
        Image::ProjectRows(fromLines, *data, top, bottom);
        EXPECT_EQ(FieldProfileValues(fromImage), FieldColumnCountsOf(page, top, bottom));
        EXPECT_EQ(FieldProfileValues(fromLines), FieldColumnCountsOf(page, top, bottom));
        // The transposed data holds the transposed page and the profiles exchanged.
        const CPtr<CFieldMarkingImageData>& transposed = data->GetTransposedImageData();
        // Asking twice must yield the same object: the transposed data is made once and kept.
        EXPECT_EQ(transposed.Get(), data->GetTransposedImageData().Get());
        EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(transposed->GetImage()), page.Transposed()));
        // Transposing back yields the original image object itself, not an equal copy, so the way
        // back costs no second transposition.
        EXPECT_EQ(transposed->GetTransposedImage().Get(), data->GetImage().Get());
        EXPECT_EQ(FieldProfileValues(transposed->GetRowProfile()), FieldProfileValues(data->GetColumnProfile()));
        EXPECT_EQ(FieldProfileValues(transposed->GetColumnProfile()), FieldProfileValues(data->GetRowProfile()));
    }
    CFieldProfile profile;
    // With 6 rows the three calls below break one bound each: a top of -1, a bottom of 7 and a top
    // of 4 past a bottom of 3.
    const CPtr<CFieldMarkingImageData> data = FieldDataOf(CDensePage(8, 6));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { Image::ProjectRows(profile, *data, -1, 3); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { Image::ProjectRows(profile, *data, 0, 7); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { Image::ProjectRows(profile, *data, 4, 3); }));
}

TEST_F(FieldMarkingToolsTest, TransposedDataTakesTheProfilesAlreadyComputed)
{
    CDensePage page(30, 12);
    page.Fill(4, 2, 9, 10);
    // The two strokes differ in width and height, so profiles mixed up by the exchange would show:
    // entries 4 .. 9 hold 8, and entries 20 and 21 hold 12.
    page.Fill(20, 0, 21, 12);
    const CPtr<CFieldMarkingImageData> data = FieldDataOf(page);
    // This call has to come before MakeTransposedImageData. It creates the state under test, in
    // which one profile is already there and the other is not.
    const std::vector<int> columns = FieldProfileValues(data->GetColumnProfile());
    // Only the column profile was computed: the new row profile is that one, entry for entry.
    const CPtr<CFieldMarkingImageData> transposed = data->MakeTransposedImageData();
    EXPECT_EQ(FieldProfileValues(transposed->GetRowProfile()), columns);
    // The 30 is the page's width, which is the number of rows of the transposed page. This profile
    // was not computed beforehand, so the new object has to derive it from its own image.
    EXPECT_EQ(FieldProfileValues(transposed->GetColumnProfile()), FieldColumnCountsOf(page.Transposed(), 0, 30));
    // A second transposition is a new object each time; GetTransposedImageData keeps one.
    EXPECT_NE(data->MakeTransposedImageData().Get(), transposed.Get());
}

TEST(FieldMarkingTools, OnePixelStrokeRaisesItsColumnAndTheNext)
{
    CDensePage page(12, 7);
    // Twelve columns make 14 entries, and the stroke in column 5 puts its 7 rows into entries 5
    // and 6.
    page.Fill(5, 0, 6, 7);
    const CPtr<CFieldMarkingImageData> data = FieldDataOf(page);
    const std::vector<int> expected = {0, 0, 0, 0, 0, 7, 7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(FieldProfileValues(data->GetColumnProfile()), expected);
    // The last column's stroke reaches the first extra entry.
    CDensePage edge(4, 3);
    edge.Fill(3, 0, 4, 3);
    EXPECT_EQ(FieldProfileValues(FieldDataOf(edge)->GetColumnProfile()), (std::vector<int>{0, 0, 0, 3, 3, 0}));
}

TEST(FieldMarkingTools, ConstructionRefusesWhatIsNoBlackAndWhiteImage)
{
    // The image is built on the vector's own storage, so the vector is declared first and lives
    // longer than the image.
    std::vector<Image::CGrayColor> pixels(16);
    const CPtr<Image::IImage> gray = new Image::CMemoryGrayImage(4, 4, pixels.data());
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [] { CFieldMarkingImageData data(nullptr); }));
    // A valid image is not enough: a gray one is refused just as a null pointer is.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { CFieldMarkingImageData data(gray); }));
}

TEST(FieldMarkingTools, RowExtentsTakeTheStrokesTouchingTheRectangle)
{
    const CDensePage page = BWTesting::DrawPage({
        "##..##....##..", // strokes [0,2) [4,6) [10,12)
        "..............", //
        "...##.........", // [3,5)
        ".......#######", // [7,14)
    });
    const CPtr<CFieldMarkingImageData> data = FieldDataOf(page);
    // The same two vectors serve all the calls below. Each call must size them to its own row
    // count, so nothing of an earlier, longer result may remain.
    std::vector<int32_t> mins, maxs;
    // Left 2: the stroke ending at 2 counts; right 10: the one starting at 10 counts.
    EXPECT_TRUE(data->GetRowExtents(CRect(2, 0, 10, 4), mins, maxs));
    // The extents are not clipped to the rectangle: in row 0 the strokes [0,2) and [10,12) both
    // touch columns 2 .. 10 and give 0 and 12. Row 1 has no stroke and keeps the pair INT32_MAX,
    // INT32_MIN, which marks an empty row.
    EXPECT_EQ(mins, (std::vector<int32_t>{0, INT32_MAX, 3, 7}));
    EXPECT_EQ(maxs, (std::vector<int32_t>{12, INT32_MIN, 5, 14}));
    // Row 2 holds only [3,5), which ends before column 13. The result is false, but the one row
    // still gets its empty marks.
    EXPECT_TRUE(data->GetRowExtents(CRect(13, 2, 14, 3), mins, maxs) == false);
    EXPECT_EQ(mins, (std::vector<int32_t>{INT32_MAX}));
    EXPECT_EQ(maxs, (std::vector<int32_t>{INT32_MIN}));
    EXPECT_FALSE(data->GetRowExtents(CRect(0, 1, 14, 2), mins, maxs));
    // A top and bottom both equal to the height are an empty range, not an error: the result is
    // false and the vectors are empty.
    EXPECT_FALSE(data->GetRowExtents(CRect(0, 4, 14, 4), mins, maxs));
    EXPECT_TRUE(mins.empty());
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit,
                                                   [&] { data->GetRowExtents(CRect(0, -1, 4, 2), mins, maxs); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit,
                                                   [&] { data->GetRowExtents(CRect(0, 0, 4, 5), mins, maxs); }));
}

// The extents from the dense pixels: every maximal black run of the row that touches
// [left, right] (ends at or after left, starts at or before right).
void DenseRowExtents(const CDensePage& page, const CRect& rect, std::vector<int32_t>& mins, std::vector<int32_t>& maxs)
{
    // These start values let min and max work without a special first case, and they are what
    // GetRowExtents leaves for a row without strokes, so empty rows compare equal too.
    mins.assign(size_t(rect.bottom - rect.top), INT32_MAX);
    maxs.assign(size_t(rect.bottom - rect.top), INT32_MIN);
    for (int y = rect.top; y < rect.bottom; ++y) {
        // The loop head has no step because the body advances x: by one over a white pixel, or
        // past a whole black run. Each run is thus judged once and in full.
        for (int x = 0; x < page.width;) {
            if (!page.IsBlack(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            // The scan has no bound of its own. A run touching the right edge ends because IsBlack
            // is false at x = width.
            while (page.IsBlack(x, y)) {
                ++x;
            }
            // Here x is one past the run, so a run [0,2) still counts for a left of 2, and a run
            // starting exactly at right counts as well.
            if (x >= rect.left && start <= rect.right) {
                mins[size_t(y - rect.top)] = std::min(mins[size_t(y - rect.top)], start);
                maxs[size_t(y - rect.top)] = std::max(maxs[size_t(y - rect.top)], x);
            }
        }
    }
}

TEST_F(FieldMarkingToolsTest, RowExtentsMatchTheDenseModelOnRandomPages)
{
    std::mt19937 random(20250811);
    for (int trial = 0; trial < 12; ++trial) {
        const CDensePage page = BWTesting::RandomPage(random, 90 + trial * 7, 40 + trial * 3, 1.5);
        const CPtr<CFieldMarkingImageData> data = FieldDataOf(page);
        for (int k = 0; k < 40; ++k) {
            // The + 1 in both draws lets top reach the height and bottom equal top, so empty
            // ranges occur, while the rows never leave the page, which would be refused.
            const int top = int(random() % uint32_t(page.height + 1));
            const int bottom = top + int(random() % uint32_t(page.height - top + 1));
            // Left runs from -2 to width + 1 and right may lie far beyond the page: unlike the
            // rows, the columns of the rectangle need not lie inside the image.
            const int left = int(random() % uint32_t(page.width + 4)) - 2;
            const int right = left + int(random() % uint32_t(page.width + 4));
            const CRect rect(left, top, right, bottom);
            std::vector<int32_t> mins, maxs, denseMins, denseMaxs;
            const bool found = data->GetRowExtents(rect, mins, maxs);
            DenseRowExtents(page, rect, denseMins, denseMaxs);
            EXPECT_EQ(mins, denseMins) << trial << " " << k;
            EXPECT_EQ(maxs, denseMaxs) << trial << " " << k;
            // The returned flag must be true exactly when some row kept an extent.
            EXPECT_EQ(found, std::any_of(denseMins.begin(), denseMins.end(), [](int32_t v) { return v != INT32_MAX; }));
        }
    }
}

TEST(FieldMarkingTools, LineQualityScoresStraightEvenUnbrokenStrokes)
{
    struct CCase {
        const char* name;
        int gapEvery; // every n-th row left white (0: none)
        int wobble;   // rows alternate between two centres this far apart
        int farRows;  // rows whose stroke reaches far beyond the rectangle: ignored
        int expected;
    };
    // An empty row costs double: with every fifth of 50 rows white, 10 are missing and 100 x 2 x
    // 10 / 50 = 40 points go, leaving 60.
    const CCase cases[] = {
        {"straight, 3 wide", 0, 0, 0, 100},
        {"every fifth row removed", 5, 0, 0, 60},
        {"far strokes are neither measured nor empty", 0, 0, 10, 100},
        // Centres 11 and 13: spread 2, less 1, over H = 50: 100 (1 - 10/50) = 80.
        {"wobbling by two columns", 0, 2, 0, 80},
    };
    for (const CCase& c : cases) {
        CDensePage page(60, 50);
        for (int y = 0; y < 50; ++y) {
            // The test for 0 comes first because it also keeps the remainder from dividing by 0.
            if (c.gapEvery != 0 && y % c.gapEvery == 0) {
                continue;
            }
            if (y < c.farRows) {
                // This stroke runs from 10 to 45, well past the rectangle's right edge at 18, yet
                // the score stays at 100.
                page.Fill(10, y, 45, y + 1);
                continue;
            }
            const int x = 10 + (y % 2) * c.wobble;
            page.Fill(x, y, x + 3, y + 1);
        }
        EXPECT_EQ(Image::MeasureLineQuality(*FieldDataOf(page), CRect(8, 0, 18, 50)), c.expected) << c.name;
    }
    // Without a single stroke to measure, the score is 0.
    EXPECT_EQ(Image::MeasureLineQuality(*FieldDataOf(CDensePage(20, 20)), CRect(0, 0, 20, 20)), 0);
    // A page-sized black area: 100 x 2 H w60 passes 2^31 (H 3000, w60 4000); 30 white rows take
    // 100 x 2 x 30 / 3000 = 2 points.
    CDensePage black(4000, 3000);
    black.Fill(0, 30, 4000, 3000);
    // The product is 100 x 2 x 3000 x 4000 = 2 400 000 000 against 2 147 483 647 for the largest
    // signed 32-bit value, so a 32-bit calculation would overflow here.
    EXPECT_EQ(Image::MeasureLineQuality(*FieldDataOf(black), CRect(0, 0, 4000, 3000)), 98);
}

TEST_F(FieldMarkingToolsTest, SlantFreeCopyMovesEveryColumnAsAPerPixelShift)
{
    struct CCase {
        int p, q;
    };
    // The cases run from no shift at all, over 3/100, which reaches only 3 rows at column 89, to
    // 5/1 and -3/1, where the shift soon exceeds the 24 rows and the remaining columns come out
    // white.
    const CCase cases[] = {{0, 1}, {3, 100}, {-7, 200}, {1, 2}, {-1, 2}, {5, 1}, {-3, 1}};
    std::mt19937 random(20250403);
    for (const CCase& c : cases) {
        const CDensePage page = BWTesting::RandomPage(random, 90, 24, 0.7);
        const CPtr<CFieldMarkingImageData> data = FieldDataOf(page);
        std::vector<int32_t> shifts;
        const CPtr<CFieldMarkingImageData> straight = data->MakeSlantFreeImageData(Vtrl::rational(c.p, c.q), shifts);
        CDensePage expected(page.width, page.height);
        ASSERT_EQ(shifts.size(), size_t(page.width));
        for (int x = 0; x < page.width; ++x) {
            // round(slant x), halves up: exact for these small fractions in doubles.
            const int f = static_cast<int>(std::floor(double(c.p) * x / c.q + 0.5));
            EXPECT_EQ(shifts[size_t(x)], f) << c.p << "/" << c.q << " column " << x;
            for (int y = 0; y < page.height; ++y) {
                // Pixels moved past the top or bottom are lost. They neither wrap round nor
                // enlarge the page, whose size stays the same.
                if (page.At(x, y) && y + f >= 0 && y + f < page.height) {
                    expected.At(x, y + f) = 1;
                }
            }
        }
        EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(straight->GetImage()), expected)) << c.p << "/" << c.q;
        // The transposed image is checked separately, against the same expected page, so the two
        // views of the result cannot drift apart.
        EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(straight->GetTransposedImage()), expected.Transposed()));
    }
    // Halves go up on both sides of 0, and a shift of the column's height drops its stroke.
    CDensePage page(8, 4);
    page.Fill(0, 0, 8, 4);
    std::vector<int32_t> shifts;
    // Column 1 has -0.5, which becomes 0, and column 3 has -1.5, which becomes -1; rounding away
    // from 0 would give -1 and -2.
    FieldDataOf(page)->MakeSlantFreeImageData(Vtrl::rational(-1, 2), shifts);
    EXPECT_EQ(shifts, (std::vector<int32_t>{0, 0, -1, -1, -2, -2, -3, -3}));
    const CPtr<CFieldMarkingImageData> moved = FieldDataOf(page)->MakeSlantFreeImageData(Vtrl::rational(1, 2), shifts);
    EXPECT_EQ(shifts, (std::vector<int32_t>{0, 1, 1, 2, 2, 3, 3, 4}));
    const std::vector<int> counts = FieldProfileValues(moved->GetColumnProfile());
    // The columns keep 4, 3, 3, 2, 2, 1, 1 and 0 rows. As the remaining strokes all reach the
    // bottom row, each entry is the taller of its own column and the one before: entry 3 is 3
    // although column 3 holds 2.
    EXPECT_EQ(counts, (std::vector<int>{4, 4, 3, 3, 2, 2, 1, 1, 0, 0}));
}

TEST_F(FieldMarkingToolsTest, NaiveFindersCutRunsOfTheCutOutsProfile)
{
    // Columns 4 .. 5 and the rectangle's last column 11 black in every row.
    CDensePage page(20, 10);
    page.Fill(4, 0, 6, 10);
    page.Fill(11, 0, 12, 10);
    // This stroke lies right of the rectangle and must leave no trace in the results.
    page.Fill(15, 0, 16, 10);
    const CPtr<CFieldMarkingImageData> data = FieldDataOf(page);
    const CRect rect(2, 0, 12, 10); // width 10: profile positions 0 .. 11
    // The list starts with a foreign entry to show that FindAll replaces the contents instead of
    // adding to them.
    CCandidates candidates = FieldCandidates({{99, 99, 7}});
    const Image::CNaiveGapsFinder gaps(data, rect);
    gaps.FindAll(candidates);
    // Profile of the cut-out: 0 0 10 10 10 0 0 0 0 10 10 0; the last gap is the extra entry w + 1.
    EXPECT_EQ(candidates.GetSize(), 3);
    // Results are in image columns: profile positions 0 .. 1, 5 .. 8 and 11 are moved by the
    // rectangle's left edge of 2. Both ends of a run are inclusive.
    const CCandidates expectedGaps = FieldCandidates({{2, 3, 1}, {7, 10, 1}, {13, 13, 1}});
    // The size check above does not stop the test, so the loop is limited to the shorter list and
    // cannot read past its end.
    for (int i = 0; i < std::min(candidates.GetSize(), expectedGaps.GetSize()); ++i) {
        EXPECT_EQ(candidates[i], expectedGaps[i]) << i;
    }
    int32_t first = 0, last = 0;
    EXPECT_TRUE(gaps.FindFirst(first, last));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 3);

    // The threshold is inclusive: 10 black rows satisfy a threshold of 10, and further down a
    // threshold of 11 finds nothing.
    const Image::CNaiveCombFinder teeth(data, rect, 10);
    teeth.FindAll(candidates);
    const CCandidates expectedTeeth = FieldCandidates({{4, 6, 1}, {11, 12, 1}});
    ASSERT_EQ(candidates.GetSize(), 2);
    EXPECT_EQ(candidates[0], expectedTeeth[0]);
    EXPECT_EQ(candidates[1], expectedTeeth[1]);
    EXPECT_FALSE(Image::CNaiveCombFinder(data, rect, 11).FindFirst(first, last));

    // Three rectangles leave the 20 x 10 page by one column or row, and the last lies inside it
    // but has no width. All four are refused on construction.
    for (const CRect& outside : {CRect(-1, 0, 5, 5), CRect(0, 0, 21, 5), CRect(0, 3, 5, 11), CRect(4, 0, 4, 5)}) {
        EXPECT_TRUE(
            TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { Image::CNaiveGapsFinder(data, outside); }));
    }
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { Image::CNaiveGapsFinder(nullptr, rect); }));
}

TEST(FieldMarkingTools, CellPitchFromParametersSidesOrCandidates)
{
    Image::CMarkingLine left, right;
    left.AddPiece(CRect(10, 0, 13, 40));
    right.AddPiece(CRect(207, 0, 210, 40));
    // The estimate from candidates spans from the first one's start to the last one's end, 153 -
    // 30 = 123, and 123 / 4 is cut to 30. Gaps between the candidates do not matter.
    const CCandidates candidates = FieldCandidates({{30, 33, 1}, {70, 73, 1}, {150, 153, 1}});
    struct CCase {
        const char* name;
        bool sides;
        int pitch, cells;
        int expected;
    };
    // The order of preference shows in the cases: a given pitch wins over everything, then the
    // sides' outer edges (210 - 10 = 200), then the candidates. A value of -1 stands for "not
    // given" and is also the answer when nothing can be estimated.
    const CCase cases[] = {
        {"the given pitch", true, 41, 5, 41},
        {"no cell count", true, -1, -1, -1},
        {"both sides: 200 / 5", true, -1, 5, 40},
        {"candidates: 123 / 4", false, -1, 4, 30},
    };
    for (const CCase& c : cases) {
        Image::CFieldMarkingParams params;
        params.Pitch = c.pitch;
        params.Cells = c.cells;
        EXPECT_EQ(Image::EstimateCellPitch(c.sides ? &left : nullptr, c.sides ? &right : nullptr, candidates, params),
                  c.expected)
            << c.name;
    }
    Image::CFieldMarkingParams params;
    params.Cells = 4;
    // A single side gives no distance, and there are no candidates to fall back on.
    EXPECT_EQ(Image::EstimateCellPitch(&left, nullptr, CCandidates(), params), -1);
    // A host may set a cell count of 0: the estimate refuses it.
    params.Cells = 0;
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        FieldToolsUnit, [&] { Image::EstimateCellPitch(&left, &right, candidates, params); }));
    params.Cells = 3;
    // With the sides exchanged the distance would be 13 - 207, a negative width, and that is
    // refused instead of giving a negative pitch.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        FieldToolsUnit, [&] { Image::EstimateCellPitch(&right, &left, candidates, params); }));
}

TEST(FieldMarkingTools, MarkingLinesUniteTheirPieces)
{
    Image::CMarkingLine line(3);
    EXPECT_TRUE(line.GetBounds().IsEmpty());
    line.AddPiece(CRect(5, 5, 9, 20));
    // An empty piece is counted and keeps its index, but it must not pull the bounds to the
    // origin: they still start at (2, 5).
    line.AddPiece(CRect(0, 0, 0, 0));
    line.AddPiece(CRect(2, 8, 7, 30));
    EXPECT_EQ(line.GetPieceCount(), 3);
    EXPECT_EQ(line.GetBounds(), CRect(2, 5, 9, 30));
    EXPECT_EQ(line.GetPiece(2), CRect(2, 8, 7, 30));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { line.GetPiece(3); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { line.GetPiece(-1); }));
}

TEST_F(FieldMarkingToolsTest, DividerTopIsWhereTheTeethBegin)
{
    // In the constructor calls below a top of -1 means that it is still to be found, and 54 is the
    // row just after the comb's lower line.
    const CPtr<CFieldMarkingImageData> comb = FieldDataOf(CombFieldPage());
    const CCandidates teeth = FieldCandidates({{10, 13, 1}, {30, 33, 1}, {50, 53, 1}});
    // From row 50 up the teeth stay black until row 24, whose window [19, 24] holds the rise at 20.
    EXPECT_EQ(CDividerBuilder(comb, -1, 54, 4).FindTop(teeth), 20);
    // No candidate column black at bottom - c, n c = 3 x 4: that row at once.
    const CCandidates empty = FieldCandidates({{70, 73, 1}, {80, 83, 1}, {90, 93, 1}});
    EXPECT_EQ(CDividerBuilder(FieldDataOf(CDensePage(100, 60)), -1, 54, 4).FindTop(empty), 50);
    // Black up to the image top: the scan runs out.
    CDensePage solid(100, 60);
    solid.Fill(10, 0, 14, 60);
    EXPECT_EQ(CDividerBuilder(FieldDataOf(solid), -1, 54, 4).FindTop(FieldCandidates({{10, 13, 1}})), -1);

    // The constructor itself refuses null data, a negative bottom and a negative thickness, before
    // any search is started.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [] { CDividerBuilder(nullptr, -1, 5, 4); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { CDividerBuilder(comb, -1, -1, 4); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] { CDividerBuilder(comb, -1, 5, -1); }));
}

TEST_F(FieldMarkingToolsTest, DividersGrowFromTheStrongestColumn)
{
    const CPtr<CFieldMarkingImageData> comb = FieldDataOf(CombFieldPage());
    // The candidate at 70 has no tooth under it and stands before the one at 50, so dropping it
    // must not disturb the candidate that follows.
    const CCandidates teeth = FieldCandidates({{10, 13, 1}, {30, 33, 1}, {70, 73, 1}, {50, 53, 1}});
    Image::CMarkingLines dividers;
    // This line is left over from before; BuildDividers has to remove it, since exactly three
    // dividers are expected afterwards.
    dividers.Add(new Image::CMarkingLine(9));
    CDividerBuilder found(comb, -1, 50, 4);
    ASSERT_TRUE(found.BuildDividers(teeth, dividers));
    EXPECT_EQ(found.GetUsedTop(), 20);
    // Each tooth and the column after it (the profiles' extra position); nothing at 70.
    const CRect expected[] = {{10, 20, 15, 50}, {30, 20, 35, 50}, {50, 20, 55, 50}};
    ASSERT_EQ(dividers.GetSize(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dividers[i]->GetPieceCount(), 1);
        EXPECT_EQ(dividers[i]->GetPiece(0), expected[i]) << i;
        EXPECT_EQ(dividers[i]->GetThickness(), 5) << i;
    }
    // A given top is used as it is; a top that cannot be found gives false and no dividers.
    CDividerBuilder given(comb, 40, 50, 4);
    // The candidate lies in white column 29, one left of the tooth. The divider still starts at
    // the tooth's first column, 30, so a candidate only tells where to look.
    ASSERT_TRUE(given.BuildDividers(FieldCandidates({{29, 29, 1}}), dividers));
    ASSERT_EQ(dividers.GetSize(), 1);
    EXPECT_EQ(dividers[0]->GetBounds(), CRect(30, 40, 33, 50));
    CDensePage solid(100, 60);
    solid.Fill(10, 0, 14, 60);
    CDividerBuilder none(FieldDataOf(solid), -1, 54, 4);
    // The list still holds the divider of the previous call, so this also shows that a failed
    // search empties it.
    EXPECT_FALSE(none.BuildDividers(FieldCandidates({{10, 13, 1}}), dividers));
    EXPECT_EQ(dividers.GetSize(), 0);
    EXPECT_EQ(none.GetUsedTop(), -1);
    // A top equal to the bottom leaves no row to build a divider from.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        FieldToolsUnit, [&] { CDividerBuilder(comb, 50, 50, 4).BuildDividers(teeth, dividers); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(FieldToolsUnit, [&] {
        // Candidate columns from 104 on lie outside the 100 columns of the page.
        CDividerBuilder(comb, 20, 50, 4).BuildDividers(FieldCandidates({{104, 110, 1}}), dividers);
    }));
}

TEST(FieldMarkingTools, GridReplacementKeepsNodesOnCandidatesAndCentresTheOthers)
{
    CCandidates candidates = FieldCandidates({{10, 13, 1}, {30, 33, 1}, {70, 73, 1}});
    Image::CGridNodes nodes;
    nodes.Add({11, 0});
    nodes.Add({41, -1});
    // A node is a position and the index of its candidate, or -1 for none. No node refers to
    // candidate 1, the run 30 .. 33.
    nodes.Add({71, 2});
    // The list is rebuilt from the nodes: candidates 0 and 2 return unchanged, the unreferenced
    // one disappears, and the node at 41 gets a run of the thickness 4 about it, 41 - 2 to 41 + 2.
    CDividerBuilder(FieldDataOf(CDensePage(100, 10)), 0, 10, 4).ReplaceByGrid(candidates, nodes);
    ASSERT_EQ(candidates.GetSize(), 3);
    EXPECT_EQ(candidates[0], (CCandidate{10, 13, 1}));
    EXPECT_EQ(candidates[1], (CCandidate{39, 43, 1}));
    EXPECT_EQ(candidates[2], (CCandidate{70, 73, 1}));
}

} // namespace
