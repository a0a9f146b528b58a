// The edge picker against a dense transcription of its edge test, and the running statistics
// against naive doubles.
#include "quality/imageedgepicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bwimagetesting.h"
#include "graytesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "services.h"

namespace {

using TestSupport::RaisesInternalError;

using Image::CCellMatrix;
using Image::CImageEdgePicker;
using Image::CImageEdgePickerParams;
using Image::CSignalAccumulator;

using CEdgeGray = GrayTesting::CDenseGray;

// The gray image of the values; the transpositions run in the outside transformer module.
Vtrl::CPtr<Image::IImage> EdgeGrayImage(const CEdgeGray& gray)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    return GrayTesting::MakeGrayImage(gray, 300);
}

// Values about 128 with crossings of every kind, 128 itself included.
CEdgeGray RandomDogLike(std::mt19937& random, int width, int height)
{
    // Each row is a random walk from 128: one draw in sixteen puts it back to exactly 128, the
    // others move it by at most 12 within 60 to 200. The resets supply the lines that pass through
    // 128 itself, a branch of its own in the edge test.
    CEdgeGray gray{width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
    std::uniform_int_distribution<int> step(-12, 12);
    std::uniform_int_distribution<int> jump(0, 15);
    for (int y = 0; y < height; ++y) {
        // Starting again in every row makes vertical neighbours independent of each other, so the
        // column pass meets larger jumps than the row pass.
        int v = 128;
        for (int x = 0; x < width; ++x) {
            v = jump(random) == 0 ? 128 : std::clamp(v + step(random), 60, 200);
            gray.values[size_t(y) * size_t(width) + size_t(x)] = static_cast<uint8_t>(v);
        }
    }
    return gray;
}

// The edge test read straight: `get(i)` is the i-th value along the line of `length`.
template <class Get> bool DenseIsEdge(Get get, int i, int length, int d, int threshold, int& a, int& b)
{
    // With d of 1 or more this guard also keeps i - 1 and i + 1 inside the line. A line of length
    // 2 d or shorter has no testable position: length 10 with d 49 never reads a value.
    if (i < d || i >= length - d) {
        return false;
    }
    const int v = get(i);
    const int before = get(i - 1);
    const int after = get(i + 1);
    bool crossing = false;
    // The dark side of a crossing carries the edge. In 100, 160 the 100 is marked and the 160 is
    // not, so a step gives one pixel. A neighbour of exactly 128 does not count here; in 120, 128,
    // 140 the middle pixel is the edge instead.
    if (v < 128) {
        crossing = after > 128 || before > 128;
    } else if (v == 128) {
        crossing = (before < 128 && after > 128) || (before > 128 && after < 128);
    }
    // The contrast is taken between the values d away on both sides, not between direct
    // neighbours, and must be strictly above the threshold.
    if (!crossing || std::abs(get(i + d) - get(i - d)) <= threshold) {
        return false;
    }
    // The outputs are written for an edge alone; after a false return they still hold the values
    // of an earlier edge, so callers must test the result first.
    a = std::abs(get(i - d) - 128);
    b = std::abs(get(i + d) - 128);
    return true;
}

// Plain statistics in doubles, the reference for the accumulator under test. Minimum and maximum
// read 0 while the count is 0.
struct CDenseCell {
    int64_t count = 0;
    double sum = 0.0;
    double squares = 0.0;
    int minimum = 0;
    int maximum = 0;
    void Add(int v)
    {
        // The first sample must replace the initial 0, otherwise the minimum of positive samples
        // would stay 0. For this reason the count goes up after both comparisons.
        minimum = count == 0 ? v : std::min(minimum, v);
        maximum = count == 0 ? v : std::max(maximum, v);
        ++count;
        sum += v;
        squares += double(v) * v;
    }
};

// Builds the expected page and cells in two passes, along rows and then along columns. A pixel
// that is an edge in both directions is black once in the page but gives its cell four samples,
// two from each pass.
void DenseEdges(const CEdgeGray& gray, int d, int threshold, int cell, BWTesting::CDensePage& page,
                std::vector<CDenseCell>& cells, int& rows, int& columns)
{
    // Rounds up so that a partial cell at the border still exists: 61 rows in cells of 16 give 76
    // / 16 = 4, and 97 columns give 112 / 16 = 7.
    rows = (gray.height + cell - 1) / cell;
    columns = (gray.width + cell - 1) / cell;
    cells.assign(size_t(rows) * size_t(columns), CDenseCell{});
    page = BWTesting::CDensePage(gray.width, gray.height);
    int a = 0;
    int b = 0;
    for (int y = 0; y < gray.height; ++y) {
        for (int x = 0; x < gray.width; ++x) {
            if (DenseIsEdge([&](int i) { return gray.At(i, y); }, x, gray.width, d, threshold, a, b)) {
                page.At(x, y) = 1;
                // Both samples go to the cell of the edge pixel, even where the value d away lies
                // in the next cell.
                cells[size_t(y / cell) * size_t(columns) + size_t(x / cell)].Add(a);
                cells[size_t(y / cell) * size_t(columns) + size_t(x / cell)].Add(b);
            }
        }
    }
    for (int x = 0; x < gray.width; ++x) {
        for (int y = 0; y < gray.height; ++y) {
            if (DenseIsEdge([&](int i) { return gray.At(x, i); }, y, gray.height, d, threshold, a, b)) {
                page.At(x, y) = 1;
                cells[size_t(y / cell) * size_t(columns) + size_t(x / cell)].Add(a);
                cells[size_t(y / cell) * size_t(columns) + size_t(x / cell)].Add(b);
            }
        }
    }
}

TEST(ImageEdgePicker, MatchesTheDenseEdgeTestInBothPassesAndEveryCell)
{
    struct Case {
        int width, height, d, threshold, cell;
    };
    // Besides ordinary sizes, the 1 x 9 image can have edges in the column pass alone, 200 x 3
    // leaves one testable row to that pass, a cell of 100 covers all of 30 x 20, and d 49 fits
    // neither direction of 10 x 12.
    const Case cases[] = {{97, 61, 1, 6, 16}, {64, 64, 2, 1, 32},  {45, 130, 3, 20, 64}, {1, 9, 1, 1, 4},
                          {200, 3, 1, 3, 7},  {30, 20, 2, 1, 100}, {10, 12, 49, 1, 4}};
    std::mt19937 random(74);
    for (const Case& c : cases) {
        const CEdgeGray gray = RandomDogLike(random, c.width, c.height);
        BWTesting::CDensePage expected;
        std::vector<CDenseCell> cells;
        int rows = 0;
        int columns = 0;
        DenseEdges(gray, c.d, c.threshold, c.cell, expected, cells, rows, columns);
        // The fixtures cross 128 often enough that an empty answer cannot pass where edges fit.
        EXPECT_TRUE(c.width <= 2 * c.d || std::count(expected.pixels.begin(), expected.pixels.end(), 1) > 0);
        CImageEdgePicker picker;
        CCellMatrix matrix;
        const Vtrl::CPtr<Image::IImage> edges =
            picker.PickEdges(EdgeGrayImage(gray), CImageEdgePickerParams(c.threshold, c.d, c.cell), matrix);
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " d " << c.d << " cell " << c.cell);
        EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(edges), expected));
        EXPECT_EQ(picker.GetEdgeImage().Get(), edges.Get());
        // The shape is asserted before the loop, because the loop indexes the matrix with the
        // expected number of cells.
        ASSERT_EQ(matrix.Rows, rows);
        ASSERT_EQ(matrix.Columns, columns);
        ASSERT_EQ(matrix.Cells.GetSize(), rows * columns);
        for (int i = 0; i < rows * columns; ++i) {
            CSignalAccumulator& cell = matrix.Cells[i];
            ASSERT_EQ(cell.Count, cells[size_t(i)].count) << "cell " << i;
            EXPECT_EQ(cell.Minimum, cells[size_t(i)].minimum);
            EXPECT_EQ(cell.Maximum, cells[size_t(i)].maximum);
            // An empty cell must report a mean of 0; the naive quotient would be 0 / 0. The sums
            // are whole numbers small enough to be exact in a double, so the means can be compared
            // almost bit for bit.
            const double n = double(cells[size_t(i)].count);
            EXPECT_DOUBLE_EQ(cell.GetMean(), n == 0 ? 0.0 : cells[size_t(i)].sum / n);
        }
    }
}

TEST(ImageEdgePicker, AStepGivesItsCellTheTwoSideDistancesOnlyAboveTheThreshold)
{
    // With d of 1 the one crossing is at x = 2: 100 before 160, a contrast of 60. That is above 59
    // but not above 60. Its samples are |100 - 128| = 28 and |160 - 128| = 32, with a mean of 30.
    // The single row leaves nothing to the column pass.
    CEdgeGray gray{6, 1, {100, 100, 100, 160, 160, 160}};
    for (const int threshold : {59, 60}) {
        CImageEdgePicker picker;
        CCellMatrix matrix;
        const BWTesting::CDensePage page = BWTesting::ReadPage(
            picker.PickEdges(EdgeGrayImage(gray), CImageEdgePickerParams(threshold, 1, 64), matrix));
        ASSERT_EQ(matrix.Cells.GetSize(), 1);
        CSignalAccumulator& cell = matrix.Cells[0];
        if (threshold == 59) {
            EXPECT_TRUE(page.IsBlack(2, 0));
            EXPECT_EQ(cell.Count, 2);
            EXPECT_EQ(cell.Minimum, 28);
            EXPECT_EQ(cell.Maximum, 32);
            EXPECT_DOUBLE_EQ(cell.GetMean(), 30.0);
        } else {
            EXPECT_EQ(cell.Count, 0);
        }
        int black = 0;
        // An edge pixel is stored as 1, so the sum counts the black pixels and shows that x = 2 is
        // the sole one.
        for (uint8_t v : page.pixels) {
            black += v;
        }
        EXPECT_EQ(black, threshold == 59 ? 1 : 0);
    }
}

TEST(ImageEdgePicker, UniformGrayGivesNoEdgesAndEmptyCells)
{
    // Every value is 128, which is the branch needing neighbours on opposite sides, so nothing
    // crosses. Cells of 32 over 70 x 40 still give 2 rows and 3 columns.
    CEdgeGray gray{70, 40, std::vector<uint8_t>(70 * 40, 128)};
    CImageEdgePicker picker;
    CCellMatrix matrix;
    const BWTesting::CDensePage page =
        BWTesting::ReadPage(picker.PickEdges(EdgeGrayImage(gray), CImageEdgePickerParams(1, 1, 32), matrix));
    EXPECT_EQ(page, BWTesting::CDensePage(70, 40));
    ASSERT_EQ(matrix.Rows, 2);
    ASSERT_EQ(matrix.Columns, 3);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(matrix.Cells[i].Count, 0);
        EXPECT_EQ(matrix.Cells[i].FoldMask, 255);
        // The deviation of an empty cell is 0 as well, although its formula divides by the count
        // less one.
        EXPECT_EQ(matrix.Cells[i].GetDeviation(), 0.0);
    }
}

TEST(ImageEdgePicker, RefusesWhatItCannotPick)
{
    // The parameters refuse a threshold of 0 or 255, a distance of 50 and a cell of 0. The
    // distance 49, used in the dense comparison, is still accepted.
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { CImageEdgePickerParams(0, 1, 1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { CImageEdgePickerParams(255, 1, 1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { CImageEdgePickerParams(1, 50, 1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { CImageEdgePickerParams(1, 1, 0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] {
        CImageEdgePicker picker;
        CCellMatrix matrix;
        // The parameters are valid here, so the refusal comes from the black-and-white input: the
        // picker needs gray.
        picker.PickEdges(BWTesting::MakeImage(BWTesting::CDensePage(4, 4)), CImageEdgePickerParams(1, 1, 1), matrix);
    }));
}

TEST(CellMatrix, TransposeMovesEveryCellAndKeepsSingleRowsAndColumns)
{
    for (const auto& [rows, columns] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{3, 4}, std::pair{1, 1}}) {
        CCellMatrix matrix;
        matrix.Rows = rows;
        matrix.Columns = columns;
        matrix.Cells.SetSize(rows * columns);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                // There are fewer than 10 columns, so r * 10 + c is different for every cell. In
                // the 3 x 4 matrix 23 starts at (2, 3) and must end at (3, 2).
                matrix.At(r, c).Add(r * 10 + c);
            }
        }
        matrix.Transpose();
        ASSERT_EQ(matrix.Rows, columns);
        ASSERT_EQ(matrix.Columns, rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                EXPECT_EQ(matrix.At(c, r).Maximum, r * 10 + c);
            }
        }
    }
}

TEST(SignalAccumulator, ZeroZeroSixGivesTwoAndTheRootOfFourteen)
{
    CSignalAccumulator accumulator;
    for (const int v : {0, 0, 6}) {
        accumulator.Add(v);
    }
    EXPECT_DOUBLE_EQ(accumulator.GetMean(), 2.0);
    // The sum of squares is divided by the count less one and the squared mean is then subtracted:
    // 36 / 2 - 2 * 2 = 14.
    EXPECT_DOUBLE_EQ(accumulator.GetDeviation(), std::sqrt(14.0));
    EXPECT_EQ(accumulator.Minimum, 0);
    EXPECT_EQ(accumulator.Maximum, 6);
}

TEST(SignalAccumulator, FoldsAndMergesAgreeWithNaiveDoubles)
{
    std::mt19937 random(1974);
    std::uniform_int_distribution<int> sample(0, 128);
    std::uniform_int_distribution<int> parts(0, 40);
    // The index is drawn from 0 to 40 inclusive, hence 41 pieces.
    std::vector<CSignalAccumulator> pieces(41);
    CDenseCell naive;
    for (int i = 0; i < 100000; ++i) {
        const int v = sample(random);
        pieces[size_t(parts(random))].Add(v);
        naive.Add(v);
    }
    std::shuffle(pieces.begin(), pieces.end(), random);
    CSignalAccumulator total;
    for (CSignalAccumulator& piece : pieces) {
        // Asking some pieces for their mean before the merge, and adding to the total between
        // merges, shows that neither reading nor mixing the two operations changes the result.
        if (random() % 3 == 0) {
            piece.GetMean();
        }
        total.Merge(piece);
        if (random() % 5 == 0) {
            total.Add(7);
            naive.Add(7);
        }
    }
    // Merging an empty accumulator must leave the count and both extremes as they are.
    total.Merge(CSignalAccumulator{});
    EXPECT_EQ(total.Count, naive.count);
    EXPECT_EQ(total.Minimum, naive.minimum);
    EXPECT_EQ(total.Maximum, naive.maximum);
    const double mean = naive.sum / double(naive.count);
    EXPECT_DOUBLE_EQ(total.GetMean(), mean);
    // The same formula as for 0, 0, 6. The subtraction of two rounded terms loses digits, so this
    // comparison has a tolerance.
    EXPECT_NEAR(total.GetDeviation(), std::sqrt(naive.squares / double(naive.count - 1) - mean * mean), 1e-9);
}

// The mask filter grows black by its size: a pixel becomes a square of side 2 size + 1, and a ring's
// hole shrinks by the size on every side.
TEST(ApplyMorphologicalFilter, GrowsBlackByItsSize)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    BWTesting::CDensePage dot(21, 17);
    // The dot sits in the middle of the page, so even size 3, which covers x 7 to 13 and y 5 to
    // 11, does not reach a border.
    dot.At(10, 8) = 1;
    for (const int32_t size : {1, 2, 3}) {
        const BWTesting::CDensePage grown =
            BWTesting::ReadPage(Image::ApplyMorphologicalFilter(BWTesting::MakeImage(dot), size));
        BWTesting::CDensePage expected(21, 17);
        for (int y = 8 - size; y <= 8 + size; ++y) {
            for (int x = 10 - size; x <= 10 + size; ++x) {
                expected.At(x, y) = 1;
            }
        }
        EXPECT_TRUE(BWTesting::SamePage(grown, expected)) << size;
    }
}

} // namespace
