// The threshold map and its cell statistics on hand-made objects and rows; the completion, the
// interpolation and the final comparison against dense models; the whole binarizer on synthetic
// pages measured by F-measure against their ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "binarization/binarizationparams.h"
#include "binarization/mainbinarizer.h"
#include "binarization/mainbinarizerstages.h"
#include "binarization/thresholdmap.h"
#include "stretchtesting.h"

namespace {

using namespace Image;
using namespace StretchTesting;

class ThresholdMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool loaded = [] {
            Prepare();
            Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
            return true;
        }();
        (void)loaded;
    }
};

CEdgeObject* MapObject(CEdgeObjects& objects, int32_t state, int32_t level, int32_t verdict = 2)
{
    CEdgeObject* object = objects.AddObject();
    object->State = state;
    object->Level = level;
    object->DirectionFlag = verdict;
    return object;
}

struct CPlacedRun {
    int32_t y, start, end;
    CEdgeObject* object;
};

void SetPlacedRuns(CEdgeObjects& objects, int32_t height, std::vector<CPlacedRun> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const CPlacedRun& a, const CPlacedRun& b) { return a.y != b.y ? a.y < b.y : a.start < b.start; });
    auto& stored = objects.GetRuns();
    stored.clear();
    size_t next = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (; next < runs.size() && runs[next].y == y; ++next) {
            stored.push_back(
                CEdgeRun{static_cast<uint32_t>(runs[next].start) | (static_cast<uint32_t>(runs[next].end) << 16),
                         runs[next].object});
        }
        stored.push_back(CEdgeRun{});
    }
    objects.BuildRowIndex();
}

Vtrl::CPtr<IImage> Flat(int32_t width, int32_t height, uint8_t value)
{
    return Dense(ICT_Gray, width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, value));
}

// --- Threshold map -------------------------------------------------------------------------------

TEST_F(ThresholdMap, LevelsSpreadEightPixelsAndAverageToTheNearestStep)
{
    const Vtrl::CSize size(100, 40);
    const CMainBinarizerLayout layout = ComputeLayout(size, 300);
    CEdgeObjects objects;
    CEdgeObject* hundred = MapObject(objects, EOS_Kept, 100 * 4096);
    CEdgeObject* a = MapObject(objects, EOS_Kept, 80 * 4096);
    CEdgeObject* b = MapObject(objects, EOS_Kept, 121 * 4096);
    // Row 20: one object of level 100 at [40, 44). Row 2: objects of 80 and 121 whose widened runs
    // [4, 22) and [12, 30) overlap on [12, 22).
    SetPlacedRuns(objects, size.cy, {{20, 40, 44, hundred}, {2, 12, 14, a}, {2, 20, 22, b}});
    CGrayRows work(Flat(size.cx, size.cy, 200));
    std::vector<CCellHistogram> cells(static_cast<size_t>(layout.cellColumns * layout.cellRows));
    CThresholdMap map;
    BuildThresholdMap(objects, work, layout, map, cells);
    ASSERT_EQ(map.Width(), 50);
    ASSERT_EQ(map.Height(), 20);
    for (int32_t v = 0; v < map.Height(); ++v) {
        for (int32_t u = 0; u < map.Width(); ++u) {
            const int32_t x = 2 * u, y = 2 * v;
            int32_t expected = 255;
            if (y >= 12 && y <= 28 && x + 1 >= 32 && x < 52) {
                expected = 100;
            }
            if (y <= 10) {
                // Rows 0 .. 10 reach row 2; (80 + 121) * 4096 + 2048 >> 12 = 201, / 2 = 100.
                const bool inA = x + 1 >= 4 && x < 22, inB = x + 1 >= 12 && x < 30;
                // The later column of the pair wins: x + 1 decides where it is covered.
                const bool lastA = x + 1 >= 4 && x + 1 < 22, lastB = x + 1 >= 12 && x + 1 < 30;
                if (lastA && lastB) {
                    expected = 100;
                } else if (lastA) {
                    expected = 80;
                } else if (lastB) {
                    expected = 121;
                } else if (inA) {
                    expected = 80;
                } else if (inB) {
                    expected = 121;
                }
            }
            ASSERT_EQ(map.Row(v)[u], expected) << u << ", " << v;
        }
    }
}

TEST_F(ThresholdMap, DroppedRunsAndClassOneObjectsMaskAndColumnsAwayFromKeptRunsAreRecorded)
{
    const Vtrl::CSize size(128, 20);
    const CMainBinarizerLayout layout = ComputeLayout(size, 300);
    ASSERT_EQ(layout.cellColumns, 2);
    CEdgeObjects objects;
    CEdgeObject* kept = MapObject(objects, EOS_Kept, 100 * 4096);
    CEdgeObject* dropped = MapObject(objects, EOS_Dropped, 0);
    CEdgeObject* above = MapObject(objects, EOS_AboveLocalThreshold, 0);
    // Kept runs at [20, 30) and [100, 110) on every row, a dropped run at [50, 52) on row 10, a
    // class-1 run at [70, 71) on row 0.
    std::vector<CPlacedRun> runs = {{10, 50, 52, dropped}, {0, 70, 71, above}};
    for (int32_t y = 0; y < size.cy; ++y) {
        runs.push_back({y, 20, 30, kept});
        runs.push_back({y, 100, 110, kept});
    }
    SetPlacedRuns(objects, size.cy, runs);
    // Gray 90 left of column 64, 150 right of it.
    std::vector<uint8_t> pixels(static_cast<size_t>(size.cx * size.cy));
    for (int32_t i = 0; i < size.cx * size.cy; ++i) {
        pixels[static_cast<size_t>(i)] = i % size.cx < 64 ? 90 : 150;
    }
    CGrayRows work(Dense(ICT_Gray, size.cx, size.cy, pixels));
    std::vector<CCellHistogram> cells(2);
    CThresholdMap map;
    BuildThresholdMap(objects, work, layout, map, cells);
    EXPECT_EQ(map.Row(5)[25], 0); // dropped run on row 10
    EXPECT_EQ(map.Row(5)[18], 100);
    EXPECT_EQ(map.Row(4)[35], 0); // class-1 run widened by 8 reaches rows 0 .. 8, columns 62 .. 78
    EXPECT_EQ(map.Row(4)[39], 0);
    EXPECT_EQ(map.Row(5)[35], 255);
    EXPECT_EQ(map.Row(0)[31], 0);
    EXPECT_EQ(map.Row(0)[40], 255);
    // Recorded: count-0 columns of the radius-1 window left of its last point (column 111): [0, 19),
    // [31, 99) with a set threshold, that is [12, 19) and [31, 38) on the left, and [92, 99) on
    // the right (the masked ones not). Gray 90 <= 100 is below, 150 > 100 above.
    const int32_t rows = 10; // map rows 0 .. 9, working rows 0, 2, .., 18
    EXPECT_EQ(cells[0].belowCount[90 / 4], rows * (7 + 7));
    EXPECT_EQ(cells[0].belowSum[90 / 4], rows * (7 + 7) * 100);
    EXPECT_EQ(cells[0].aboveCount[90 / 4], 0);
    EXPECT_EQ(cells[1].aboveCount[150 / 4], rows * 7);
    EXPECT_EQ(cells[1].belowCount[150 / 4], 0);
}

TEST_F(ThresholdMap, UnservedMapColumnsAndLeftOverRowsAreMasked)
{
    // 1200 dpi, 1001 x 41 source: working 250 wide, map 126 wide (ceil(1001 / 8)).
    const CMainBinarizerLayout layout = ComputeLayout(Vtrl::CSize(1001, 41), 1200);
    ASSERT_TRUE(layout.downscaled);
    ASSERT_EQ(layout.halfSize.cx, 126);
    CEdgeObjects objects;
    SetPlacedRuns(objects, layout.workingSize.cy, {});
    CGrayRows work(Flat(layout.workingSize.cx, layout.workingSize.cy, 200));
    std::vector<CCellHistogram> cells(static_cast<size_t>(layout.cellColumns * layout.cellRows));
    CThresholdMap map;
    BuildThresholdMap(objects, work, layout, map, cells);
    const int32_t served = (layout.workingSize.cx + 1) / 2;
    ASSERT_LT(served, map.Width()); // 250 working columns serve 125 of the 126 map columns
    for (int32_t v = 0; v < map.Height(); ++v) {
        for (int32_t u = 0; u < map.Width(); ++u) {
            const bool servedPixel = u < served && 2 * v < layout.workingSize.cy;
            EXPECT_EQ(map.Row(v)[u], servedPixel ? 255 : 0) << u << ", " << v;
        }
    }
}

// --- Cell histograms -----------------------------------------------------------------------------

TEST_F(ThresholdMap, HalvesMergeByTheTenfoldRule)
{
    struct CCase {
        int32_t below, above;
        int32_t value, count;
    };
    // Sums are 100 per pixel below and 60 per pixel above.
    const CCase cases[] = {
        {30, 3, 0, 0}, {31, 3, 100, 31}, {3, 31, 60, 31}, {3, 30, 0, 0},
        {30, 4, 0, 0}, {0, 0, 0, 0},     {5, 0, 100, 5},  {0, 1, 60, 1},
    };
    for (const CCase& c : cases) {
        CCellHistogram cell;
        cell.belowCount[7] = c.below;
        cell.belowSum[7] = c.below * 100;
        cell.aboveCount[7] = c.above;
        cell.aboveSum[7] = c.above * 60;
        MergeCellHistogramHalves(cell);
        EXPECT_EQ(cell.Value(7), c.value) << c.below << "/" << c.above;
        EXPECT_EQ(cell.Count(7), c.count) << c.below << "/" << c.above;
    }
}

TEST_F(ThresholdMap, SparseBinsDropAndFilledBinsSpread)
{
    CCellHistogram sparse;
    sparse.Value(3) = 90;
    sparse.Count(3) = 19;
    sparse.Value(4) = 91;
    sparse.Count(4) = 20;
    DropSparseCellBins(sparse);
    EXPECT_EQ(sparse.Count(3), 0);
    EXPECT_EQ(sparse.Value(3), 0);
    EXPECT_EQ(sparse.Count(4), 20);

    struct CCase {
        std::vector<int32_t> filled;
        // bin -> source bin (-1 stays empty)
        std::vector<std::pair<int32_t, int32_t>> expect;
    };
    const CCase cases[] = {
        {{10, 15}, {{7, -1}, {8, 10}, {9, 10}, {11, 10}, {12, 10}, {13, 15}, {14, 15}, {16, 15}, {17, 15}, {18, -1}}},
        {{10, 12}, {{11, 12}, {9, 10}, {13, 12}, {14, 12}, {15, -1}}},
        {{10, 11}, {{9, 10}, {12, 11}, {13, 11}}},
        {{0, 63}, {{1, 0}, {2, 0}, {3, -1}, {62, 63}, {61, 63}, {60, -1}}},
        {{1, 5}, {{0, 1}, {2, 1}, {3, 5}, {4, 5}, {6, 5}}},
        {{40}, {{38, 40}, {39, 40}, {41, 40}, {42, 40}, {43, -1}, {37, -1}}},
    };
    for (const CCase& c : cases) {
        CCellHistogram cell;
        for (const int32_t bin : c.filled) {
            cell.Value(bin) = 100 + bin;
            cell.Count(bin) = 20 + bin;
        }
        SpreadCellHistogramBins(cell);
        for (const auto& [bin, from] : c.expect) {
            EXPECT_EQ(cell.Count(bin), from < 0 ? 0 : 20 + from) << "bin " << bin << " of case " << c.filled[0];
            EXPECT_EQ(cell.Value(bin), from < 0 ? 0 : 100 + from) << "bin " << bin;
        }
    }
}

TEST_F(ThresholdMap, NeighbourCellsMergeFromACopyAndOneCellWideSkipsIt)
{
    // Three cells in a row; bin 5: counts 0, 40, 3 (values 10, 20, 30).
    std::vector<CCellHistogram> cells(3);
    const int32_t counts[] = {0, 40, 30};
    for (int32_t i = 0; i < 3; ++i) {
        cells[static_cast<size_t>(i)].belowCount[5] = counts[i] * 100; // merged halves: below dominates
        cells[static_cast<size_t>(i)].belowSum[5] = counts[i] * 100 * (10 + 10 * i);
    }
    PrepareCellHistograms(cells, 3, 1);
    // Spreading first gives bins 3, 4, 6, 7 the same; then the merge with the neighbours' copies:
    // the empty first takes 20 with 4000 halved; the middle keeps 4000; the last takes 4000.
    EXPECT_EQ(cells[0].Value(5), 20);
    EXPECT_EQ(cells[0].Count(5), 2000);
    EXPECT_EQ(cells[1].Value(5), 20);
    EXPECT_EQ(cells[1].Count(5), 4000);
    EXPECT_EQ(cells[2].Value(5), 20);
    EXPECT_EQ(cells[2].Count(5), 4000);
    EXPECT_EQ(cells[0].Count(7), 2000);
    EXPECT_TRUE(HasCellStatistics(cells));

    std::vector<CCellHistogram> column(2);
    column[1].belowCount[5] = 100;
    column[1].belowSum[5] = 100 * 50;
    PrepareCellHistograms(column, 1, 2);
    EXPECT_EQ(column[0].Count(5), 0);
    EXPECT_EQ(column[1].Count(5), 100);
    EXPECT_FALSE(HasCellStatistics(std::vector<CCellHistogram>(4)));
}

// --- Completion ----------------------------------------------------------------------------------

TEST_F(ThresholdMap, UnsetPixelsTakeTheirBinOrTheNearestCellsBin)
{
    // One cell: bin 50 (gray 200) has 170 with count 25.
    {
        const CMainBinarizerLayout layout = ComputeLayout(Vtrl::CSize(64, 64), 300);
        std::vector<CCellHistogram> cells(1);
        cells[0].Value(50) = 170;
        cells[0].Count(50) = 25;
        CThresholdMap map(layout.halfSize);
        map.Row(3)[4] = 0;
        CGrayRows work(Flat(64, 64, 200));
        FillThresholdMapFromCells(work, layout, false, cells, map);
        EXPECT_EQ(map.Row(0)[0], 170);
        EXPECT_EQ(map.Row(31)[31], 170);
        EXPECT_EQ(map.Row(3)[4], 0);
    }
    // 3 x 1 cells, only the last has bin 50: the first borrows it (two cells away, near enough to
    // be written into its own record too).
    {
        const CMainBinarizerLayout layout = ComputeLayout(Vtrl::CSize(192, 64), 300);
        std::vector<CCellHistogram> cells(3);
        cells[2].Value(50) = 140;
        cells[2].Count(50) = 25;
        cells[2].Value(51) = 141;
        cells[2].Count(51) = 30;
        CThresholdMap map(layout.halfSize);
        CGrayRows work(Flat(192, 64, 200));
        FillThresholdMapFromCells(work, layout, false, cells, map);
        for (const int32_t u : {0, 40, 95}) {
            EXPECT_EQ(map.Row(10)[u], 140) << u;
        }
        EXPECT_EQ(cells[0].Value(50), 140);
        EXPECT_EQ(cells[0].Count(50), 25);
        EXPECT_EQ(cells[0].Value(51), 141);
        EXPECT_EQ(cells[0].Count(48), 1); // empty bins of b - 2 .. b + 2 get the value with count 1
        EXPECT_EQ(cells[0].Value(48), 140);
    }
    // No cell has the bin: the nearest bin of the merged ring cells, the upper one at equal
    // distance; bounded, only up to 2 bins away, else half intensity (127).
    for (const auto& [lower, rings, expected] :
         {std::tuple{47, UnboundedCellSearch, 180}, std::tuple{48, DefaultCellSearchRings, 180},
          std::tuple{47, DefaultCellSearchRings, 127}}) {
        const CMainBinarizerLayout layout = ComputeLayout(Vtrl::CSize(128, 64), 300);
        std::vector<CCellHistogram> cells(2);
        cells[1].Value(lower) = 120;
        cells[1].Count(lower) = 40;
        cells[1].Value(100 - lower) = 180;
        cells[1].Count(100 - lower) = 40;
        CThresholdMap map(layout.halfSize);
        CGrayRows work(Flat(128, 64, 200));
        FillThresholdMapFromCells(work, layout, false, cells, map, rings);
        EXPECT_EQ(map.Row(0)[0], expected) << lower;
        EXPECT_EQ(map.Row(0)[63], expected) << lower;
    }
}

TEST_F(ThresholdMap, RingSearchesGoOutwardInTheirOrder)
{
    // 5 x 5 grid around the centre cell 12.
    std::vector<CCellHistogram> cells(25);
    std::vector<bool> open(25, true);
    const auto set = [&](int32_t cell, int32_t count) {
        cells[static_cast<size_t>(cell)].Value(9) = cell;
        cells[static_cast<size_t>(cell)].Count(9) = count;
    };
    set(0, 100); // ring 2
    set(6, 30);  // ring 1
    set(18, 40); // ring 1, larger
    EXPECT_EQ(FindNearestCellWithBin(cells, open, 5, 5, 12, 9), 18);
    open[18] = false; // closed cells do not count
    EXPECT_EQ(FindNearestCellWithBin(cells, open, 5, 5, 12, 9), 6);
    set(8, 30); // equal counts: the first found
    EXPECT_EQ(FindNearestCellWithBin(cells, open, 5, 5, 12, 9), 6);
    cells[6].Value(9) = -1; // a value of -1 is not usable
    cells[8].Count(9) = 0;
    EXPECT_EQ(FindNearestCellWithBin(cells, open, 5, 5, 12, 9), 0);
    EXPECT_EQ(FindNearestCellWithBin(cells, open, 5, 5, 12, 10), -1);
    // Bounded: ring 2 is beyond a bound of 1; cell 0 is 4 rings from cell 24.
    EXPECT_EQ(FindNearestCellWithBin(cells, open, 5, 5, 12, 9, 1), -1);
    EXPECT_EQ(FindNearestCellWithBin(cells, open, 5, 5, 24, 9, 3), -1);
    EXPECT_EQ(FindNearestCellWithBin(cells, open, 5, 5, 24, 9, 4), 0);
    EXPECT_EQ(FindNearestCellWithBin(cells, open, 5, 5, 24, 9, UnboundedCellSearch), 0);

    // Rings: top and bottom rows left to right, then the sides; on a grid one cell high the row
    // is taken twice.
    std::vector<bool> all(9, true);
    EXPECT_EQ(CollectRingCells(all, 3, 3, 4), (std::vector<int32_t>{0, 6, 1, 7, 2, 8, 3, 5}));
    EXPECT_EQ(CollectRingCells(std::vector<bool>(3, true), 3, 1, 1), (std::vector<int32_t>{0, 0, 1, 1, 2, 2}));
    std::vector<bool> few(25, false);
    few[0] = true;
    EXPECT_EQ(CollectRingCells(few, 5, 5, 12), (std::vector<int32_t>{0}));
    EXPECT_EQ(CollectRingCells(few, 5, 5, 24, 3), (std::vector<int32_t>{}));
    EXPECT_EQ(CollectRingCells(few, 5, 5, 24, 4), (std::vector<int32_t>{0}));
}

TEST_F(ThresholdMap, CellStatisticsBeyondTheSearchBoundAreNotBorrowed)
{
    // 8 x 1 cells, only the last has bin 50: the first cell is 7 rings away. Unbounded it borrows
    // 140; bounded it has no statistics within reach and its pixels are thresholded at half
    // intensity (127). The cells within reach borrow as before.
    const CMainBinarizerLayout layout = ComputeLayout(Vtrl::CSize(512, 64), 300);
    const auto fill = [&](int32_t rings) {
        std::vector<CCellHistogram> cells(8);
        cells[7].Value(50) = 140;
        cells[7].Count(50) = 25;
        CThresholdMap map(layout.halfSize);
        CGrayRows work(Flat(512, 64, 200));
        FillThresholdMapFromCells(work, layout, false, cells, map, rings);
        return map;
    };
    const CThresholdMap unbounded = fill(UnboundedCellSearch);
    const CThresholdMap bounded = fill(DefaultCellSearchRings);
    EXPECT_EQ(unbounded.Row(5)[10], 140);
    EXPECT_EQ(bounded.Row(5)[10], 127);
    EXPECT_EQ(bounded.Row(5)[32 * (7 - DefaultCellSearchRings) - 1], 127);
    EXPECT_EQ(bounded.Row(5)[32 * (7 - DefaultCellSearchRings)], 140);
    EXPECT_EQ(bounded.Row(5)[255], 140);
}

TEST_F(ThresholdMap, GapsInterpolateOrComeFromTheNeighbour)
{
    std::vector<uint8_t> row = {0, 0, 0, 10, 0, 0, 0, 0, 30};
    const std::vector<uint8_t> neighbour(9, 99);
    CompleteRowFromNeighbour(neighbour.data(), row.data(), 9);
    EXPECT_EQ(row, (std::vector<uint8_t>{10, 10, 10, 10, 14, 18, 22, 26, 30}));
    // Falling: toward zero, then the nearest step.
    std::vector<uint8_t> falling = {30, 0, 0, 0, 0, 10};
    InterpolateGap(falling.data(), 1, 5);
    EXPECT_EQ(falling, (std::vector<uint8_t>{30, 26, 22, 18, 14, 10}));

    struct CCase {
        int32_t gap;
        bool atEnd;
        bool fromNeighbour;
    };
    const CCase cases[] = {{64, false, false}, {65, false, true}, {64, true, false}, {65, true, true}};
    for (const CCase& c : cases) {
        const int32_t width = 1 + c.gap + (c.atEnd ? 0 : 1);
        std::vector<uint8_t> r(static_cast<size_t>(width), 0);
        r[0] = 40;
        if (!c.atEnd) {
            r.back() = 105;
        }
        const std::vector<uint8_t> n(static_cast<size_t>(width), 77);
        CompleteRowFromNeighbour(n.data(), r.data(), width);
        for (int32_t k = 1; k <= c.gap; ++k) {
            const int32_t expected = c.fromNeighbour ? 77
                                     : c.atEnd       ? 40
                                                     : (40 * 32768 + 16384 + k * ((65 * 32768) / (c.gap + 1))) >> 15;
            ASSERT_EQ(r[static_cast<size_t>(k)], expected) << c.gap << " " << c.atEnd << " " << k;
        }
    }
    // A row masked throughout takes the neighbour.
    std::vector<uint8_t> empty(9, 0);
    CompleteRowFromNeighbour(neighbour.data(), empty.data(), 9);
    EXPECT_EQ(empty, neighbour);
}

TEST_F(ThresholdMap, ReferenceRowsByRowsThenColumnsAndAnAllMaskedMapHasNone)
{
    // Rows: thresholds only on the left half, only on the right half, masked throughout. No row
    // passes the row pass (gaps of 100); the column pass fills every column.
    CThresholdMap map(Vtrl::CSize(200, 3));
    std::fill(map.Row(0), map.Row(0) + 600, uint8_t{0});
    std::fill(map.Row(0), map.Row(0) + 100, uint8_t{50});
    std::fill(map.Row(1) + 100, map.Row(1) + 200, uint8_t{90});
    EXPECT_EQ(FindCompleteRow(map), 0);
    EXPECT_EQ(map.Row(2)[10], 50);
    EXPECT_EQ(map.Row(0)[150], 90);
    // A short gap closes in the row pass and that row answers; earlier rows keep what closed.
    CThresholdMap rows(Vtrl::CSize(100, 2));
    std::fill(rows.Row(0), rows.Row(0) + 100, uint8_t{60});
    std::fill(rows.Row(0) + 10, rows.Row(0) + 90, uint8_t{0});
    std::fill(rows.Row(1), rows.Row(1) + 100, uint8_t{70});
    rows.Row(1)[50] = 0;
    EXPECT_EQ(FindCompleteRow(rows), 1);
    EXPECT_EQ(rows.Row(1)[50], 70);
    // A column masked in every row ends the block without an answer; the first completable row
    // then closes every gap whatever its length.
    CThresholdMap column(Vtrl::CSize(200, 2));
    std::fill(column.Row(0), column.Row(0) + 200, uint8_t{0});
    std::fill(column.Row(1), column.Row(1) + 200, uint8_t{0});
    column.Row(1)[150] = 80;
    EXPECT_EQ(CompleteRowBlock(column, 0, 2), -1);
    EXPECT_EQ(FindFirstCompletableRow(column), 1);
    EXPECT_EQ(column.Row(1)[0], 80);
    EXPECT_EQ(column.Row(1)[199], 80);
    // One row with thresholds at both ends only: no block answers, the row is interpolated end
    // to end. On a taller map a failed column pass keeps what it filled (column 0 here), so the
    // reference row is the first row of that block; every row ends complete either way.
    CThresholdMap single(Vtrl::CSize(200, 1));
    std::fill(single.Row(0), single.Row(0) + 200, uint8_t{0});
    single.Row(0)[0] = 20;
    single.Row(0)[199] = 220;
    ASSERT_TRUE(InterpolateThresholdMap(single));
    EXPECT_EQ(single.Row(0)[1], (20 * 32768 + 16384 + ((200 * 32768) / 199)) >> 15);
    EXPECT_EQ(single.Row(0)[100], 121); // 120.5 to the nearest step
    CThresholdMap whole(Vtrl::CSize(200, 40));
    std::fill(whole.Row(0), whole.Row(0) + 200 * 40, uint8_t{0});
    whole.Row(30)[0] = 20;
    whole.Row(30)[199] = 220;
    ASSERT_TRUE(InterpolateThresholdMap(whole));
    for (int32_t v = 0; v < 40; ++v) {
        EXPECT_EQ(whole.Row(v)[0], 20);
        EXPECT_TRUE(std::none_of(whole.Row(v), whole.Row(v) + 200, [](uint8_t t) { return t == 0; }));
    }
    CThresholdMap masked(Vtrl::CSize(30, 20));
    std::fill(masked.Row(0), masked.Row(0) + 600, uint8_t{0});
    EXPECT_FALSE(InterpolateThresholdMap(masked));
}

TEST_F(ThresholdMap, ThinStrokesRaiseTheMapToTheirLevel)
{
    CEdgeObjects objects;
    CEdgeObject* stroke = MapObject(objects, EOS_Kept, 90 * 4096, 1);
    CEdgeObject* other = MapObject(objects, EOS_Kept, 200 * 4096, 0);
    // Row 4 (even): [10, 14) raises u = 4 .. 6 of map rows 2 and 1; row 7 (odd): [30, 31) raises
    // u = 14 .. 15 of rows 3 and 4. Verdict 0 raises nothing.
    SetPlacedRuns(objects, 10, {{4, 10, 14, stroke}, {7, 30, 31, stroke}, {4, 40, 44, other}});
    CThresholdMap map(Vtrl::CSize(25, 5));
    std::fill(map.Row(0), map.Row(0) + 125, uint8_t{70});
    map.Row(2)[5] = 120;
    RaiseThresholdOverObjects(objects, 50, map);
    for (int32_t v = 0; v < 5; ++v) {
        for (int32_t u = 0; u < 25; ++u) {
            int32_t expected = 70;
            if ((v == 1 || v == 2) && u >= 4 && u <= 6) {
                expected = 90;
            }
            if ((v == 3 || v == 4) && u >= 14 && u <= 15) {
                expected = 90;
            }
            if (v == 2 && u == 5) {
                expected = 120;
            }
            EXPECT_EQ(map.Row(v)[u], expected) << u << ", " << v;
        }
    }
}

// --- Output --------------------------------------------------------------------------------------

TEST_F(ThresholdMap, PixelsAtOrBelowTheirThresholdAreBlack)
{
    std::mt19937 random(5);
    std::vector<uint8_t> scratch;
    for (int32_t width : {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 300, 2481}) {
        for (int32_t round = 0; round < 20; ++round) {
            std::vector<uint8_t> pixels(static_cast<size_t>(width)), thresholds(static_cast<size_t>(width));
            // Long equal stretches as well as noise, and exact equality.
            const int32_t mode = round % 3;
            for (int32_t x = 0; x < width; ++x) {
                thresholds[static_cast<size_t>(x)] = static_cast<uint8_t>(100 + random() % 3);
                pixels[static_cast<size_t>(x)] = mode == 0   ? static_cast<uint8_t>(99 + random() % 5)
                                                 : mode == 1 ? static_cast<uint8_t>((x / 13) % 2 ? 0 : 255)
                                                             : thresholds[static_cast<size_t>(x)];
            }
            std::vector<CRleStroke> room(static_cast<size_t>(RleLineRoom(width)));
            const CRleStroke* end = ThresholdRow(pixels.data(), thresholds.data(), width, room.data(), scratch);
            ASSERT_LE(end - room.data(), RleLineRoom(width));
            std::vector<uint8_t> expected(static_cast<size_t>(width));
            for (int32_t x = 0; x < width; ++x) {
                expected[static_cast<size_t>(x)] = pixels[static_cast<size_t>(x)] <= thresholds[static_cast<size_t>(x)];
            }
            ASSERT_EQ(RleLineToBits(room.data(), width), expected) << width << " " << round;
        }
    }
    // Factor 2: each map pixel serves 4 source columns (and rows s / 4).
    const uint8_t mapRow[] = {10, 20, 30};
    uint8_t out[11];
    ExpandThresholdRow(mapRow, 3, 4, 11, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 11), (std::vector<uint8_t>{10, 10, 10, 10, 20, 20, 20, 20, 30, 30, 30}));
    ExpandThresholdRow(mapRow, 2, 2, 6, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{10, 10, 20, 20, 20, 20}));
}

// --- The whole binarizer -------------------------------------------------------------------------

// A gray page (darkness) of letters: 8 x 12 blocks with a hole every 16 pixels across and 24 down,
// inside a margin of `margin`; `paper(x, y)` and `ink(x, y)` give the darkness.
struct CMapPage {
    Vtrl::CPtr<CDenseImage> image;
    std::vector<uint8_t> truth;
};
template <class Paper, class Ink>
CMapPage LetterPage(int32_t w, int32_t h, int32_t resolution, int32_t margin, int32_t scale, Paper paper, Ink ink)
{
    CMapPage page;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    page.truth.resize(pixels.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cx = (x / scale) % 16, cy = (y / scale) % 24;
            const bool inside = x >= margin && x < w - margin && y >= margin && y < h - margin;
            const bool isInk =
                inside && cx >= 4 && cx < 12 && cy >= 6 && cy < 18 && !(cx >= 6 && cx < 10 && cy >= 9 && cy < 15);
            const size_t i = static_cast<size_t>(y) * w + x;
            page.truth[i] = isInk;
            pixels[i] = static_cast<uint8_t>(std::clamp(isInk ? ink(x, y) : paper(x, y), 0, 255));
        }
    }
    page.image = Dense(ICT_Gray, w, h, pixels, resolution);
    return page;
}

double MapFMeasure(const std::vector<uint8_t>& result, const std::vector<uint8_t>& truth)
{
    int64_t tp = 0, fp = 0, fn = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        tp += result[i] && truth[i];
        fp += result[i] && !truth[i];
        fn += !result[i] && truth[i];
    }
    return tp == 0 ? 0.0 : 2.0 * tp / (2.0 * tp + fp + fn);
}

Vtrl::CPtr<IImage> MapBinarize(const Vtrl::CPtr<IImage>& page)
{
    const Vtrl::CPtr<CBinarizationParams> params(new CBinarizationParams());
    return CMainBinarizer().Transform(page.Get(), params.Get(), nullptr);
}

TEST_F(ThresholdMap, WholePagesAgainstTheirInk)
{
    std::mt19937 random(3);
    const auto noise = [&random](int32_t spread) { return static_cast<int32_t>(random() % (2 * spread + 1)) - spread; };
    struct CCase {
        const char* what;
        CMapPage page;
        double bound;
    };
    const int32_t w = 480, h = 360;
    CCase cases[] = {
        // Paper from darkness 10 to 140 across the page, ink 100 above the paper: no single
        // threshold separates them.
        {"illumination ramp",
         LetterPage(
             w, h, 300, 20, 1, [&](int32_t x, int32_t) { return 10 + 130 * x / w + noise(3); },
             [&](int32_t x, int32_t) { return 110 + 130 * x / w + noise(3); }),
         0.98},
        // A one-pixel checker of +-30 on the paper.
        {"fine texture",
         LetterPage(
             w, h, 300, 20, 1, [&](int32_t x, int32_t y) { return 60 + ((x + y) % 2 ? 30 : -30); },
             [&](int32_t, int32_t) { return 210 + noise(5); }),
         0.98},
        {"600 dpi",
         LetterPage(
             2 * w, 2 * h, 600, 40, 2, [&](int32_t, int32_t) { return 30 + noise(4); },
             [&](int32_t, int32_t) { return 190 + noise(4); }),
         0.98},
        {"1200 dpi",
         LetterPage(
             4 * w, 4 * h, 1200, 80, 4, [&](int32_t, int32_t) { return 30 + noise(4); },
             [&](int32_t, int32_t) { return 190 + noise(4); }),
         0.98},
    };
    for (CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Vtrl::CPtr<IImage> result = MapBinarize(c.page.image);
        ASSERT_EQ(result->GetColorType(), ICT_RLE);
        EXPECT_EQ(SizeOf(*result), SizeOf(*c.page.image));
        EXPECT_EQ(result->GetImageInfo()->GetHorizontalResolution(),
                  c.page.image->GetImageInfo()->GetHorizontalResolution());
        EXPECT_EQ(result->GetImageInfo()->GetVerticalResolution(),
                  c.page.image->GetImageInfo()->GetVerticalResolution());
        const double f = MapFMeasure(ReadPixels(result), c.page.truth);
        std::printf("%s: F = %.4f\n", c.what, f);
        EXPECT_GE(f, c.bound);
    }
}

// A page of lightness (paper high) handed out as darkness: `paper(x, y)` gives the paper's
// lightness, and ink (lightness 30) fills letter blocks inside `text`, blurred by two 3 x 3 box
// passes as a scanner's optics blur it. The truth is the blurred ink at half coverage.
template <class Paper> CMapPage ShadedPage(int32_t w, int32_t h, Vtrl::CRect text, Paper paper)
{
    std::vector<float> ink(static_cast<size_t>(w) * h, 0.0f);
    for (int32_t y = text.top; y < text.bottom; ++y) {
        for (int32_t x = text.left; x < text.right; ++x) {
            const int32_t cx = x % 16, cy = y % 24;
            ink[static_cast<size_t>(y) * w + x] =
                cx >= 4 && cx < 12 && cy >= 6 && cy < 18 && !(cx >= 6 && cx < 10 && cy >= 9 && cy < 15);
        }
    }
    for (int32_t pass = 0; pass < 2; ++pass) {
        const std::vector<float> before = ink;
        for (int32_t y = 1; y + 1 < h; ++y) {
            for (int32_t x = 1; x + 1 < w; ++x) {
                float sum = 0;
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        sum += before[static_cast<size_t>(y + dy) * w + x + dx];
                    }
                }
                ink[static_cast<size_t>(y) * w + x] = sum / 9;
            }
        }
    }
    CMapPage page;
    std::vector<uint8_t> pixels(ink.size());
    page.truth.resize(ink.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double light = paper(x, y) + (30 - paper(x, y)) * ink[i];
            pixels[i] = static_cast<uint8_t>(255 - std::lround(light));
            page.truth[i] = ink[i] >= 0.5f;
        }
    }
    page.image = Dense(ICT_Gray, w, h, pixels, 300);
    return page;
}

int64_t BlackIn(const std::vector<uint8_t>& bits, int32_t width, const Vtrl::CRect& area)
{
    int64_t black = 0;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        for (int32_t x = area.left; x < area.right; ++x) {
            black += bits[static_cast<size_t>(y) * width + x];
        }
    }
    return black;
}

TEST_F(ThresholdMap, BlankPaperInShadowStaysWhite)
{
    // Paper of lightness 225 whose top-right 400 x 400 corner is at 146, reached by a ramp of 200
    // pixels, text in the lower left: the shaded corner once came out as a solid black block.
    const CMapPage corner = ShadedPage(1200, 1200, Vtrl::CRect(60, 700, 560, 1140), [](int32_t x, int32_t y) {
        const double d = std::hypot(std::max(800 - x, 0), std::max(y - 400, 0));
        return 146 + (225 - 146) * std::min(d, 200.0) / 200;
    });
    // A gutter shadow: the paper loses 40 % of its light toward the binding at the left edge (to
    // 135), the loss fading over 80 columns; text on the right.
    const CMapPage gutter = ShadedPage(1000, 1000, Vtrl::CRect(450, 60, 940, 940),
                                       [](int32_t x, int32_t) { return 225 * (1 - 0.4 * std::exp(-x / 80.0)); });
    struct CCase {
        const char* what;
        const CMapPage& page;
        Vtrl::CRect blank;
    };
    const CCase cases[] = {
        {"shaded corner", corner, Vtrl::CRect(600, 0, 1200, 600)},
        {"gutter shadow", gutter, Vtrl::CRect(0, 0, 440, 1000)},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t width = c.page.image->GetImageInfo()->GetWidth();
        const std::vector<uint8_t> bits = ReadPixels(Binarize(c.page.image));
        EXPECT_EQ(BlackIn(bits, width, c.blank), 0);
        // Every ink pixel is found; strokes come out thicker than the half-coverage truth.
        int64_t ink = 0, found = 0;
        for (size_t i = 0; i < bits.size(); ++i) {
            ink += c.page.truth[i];
            found += c.page.truth[i] & bits[i];
        }
        EXPECT_EQ(found, ink);
        EXPECT_GE(FMeasure(bits, c.page.truth), 0.75);
    }
}

TEST_F(ThresholdMap, PagesWhosePixelsFindStatisticsWithinReachKeepTheirBits)
{
    // The fill of ordinary pages with the default bound and without bound gives the same map.
    std::mt19937 random(5);
    const auto noise = [&random](int32_t spread) { return static_cast<int32_t>(random() % (2 * spread + 1)) - spread; };
    const CMapPage pages[] = {
        LetterPage(
            640, 480, 300, 20, 1, [&](int32_t x, int32_t) { return 10 + 130 * x / 640 + noise(3); },
            [&](int32_t x, int32_t) { return 110 + 130 * x / 640 + noise(3); }),
        LetterPage(
            640, 480, 300, 20, 2, [&](int32_t, int32_t) { return 30 + noise(4); },
            [&](int32_t, int32_t) { return 190 + noise(4); }),
    };
    for (const CMapPage& page : pages) {
        const Vtrl::CPtr<CBinarizationParams> params(new CBinarizationParams());
        CMainBinarizerRun run;
        AnalysePage(run, page.image, *params);
        const CMainBinarizerLayout& layout = run.layout;
        std::vector<CCellHistogram> built(static_cast<size_t>(layout.cellColumns) * layout.cellRows);
        CThresholdMap map;
        {
            CGrayRows work(run.work);
            BuildThresholdMap(run.objects, work, layout, map, built);
        }
        PrepareCellHistograms(built, layout.cellColumns, layout.cellRows);
        const auto fill = [&](int32_t rings) {
            std::vector<CCellHistogram> cells = built;
            CThresholdMap filled = map;
            CGrayRows work(run.work);
            FillThresholdMapFromCells(work, layout, false, cells, filled, rings);
            return filled;
        };
        const CThresholdMap bounded = fill(DefaultCellSearchRings);
        const CThresholdMap unbounded = fill(UnboundedCellSearch);
        for (int32_t v = 0; v < map.Height(); ++v) {
            ASSERT_TRUE(std::equal(bounded.Row(v), bounded.Row(v) + map.Width(), unbounded.Row(v))) << v;
        }
    }
}

TEST_F(ThresholdMap, NoisePagesEndAndWideDownscaledMarginsStayWhite)
{
    const Vtrl::CPtr<IImage> noise = RandomImage(ICT_Gray, 400, 300, 11);
    const Vtrl::CPtr<IImage> result = MapBinarize(noise);
    EXPECT_EQ(SizeOf(*result), SizeOf(*noise));
    // 1200 dpi, 1001 wide: the map has a column more than the working columns serve (source column
    // 1000 alone under it). The white margin at the right stays white.
    std::mt19937 random(4);
    const CMapPage page = LetterPage(
        1001, 800, 1200, 120, 4, [&](int32_t, int32_t) { return 20 + int32_t(random() % 5); },
        [&](int32_t, int32_t) { return 200; });
    const std::vector<uint8_t> bits = ReadPixels(MapBinarize(page.image));
    int64_t marginBlack = 0;
    for (int32_t y = 0; y < 800; ++y) {
        for (int32_t x = 1001 - 100; x < 1001; ++x) {
            marginBlack += bits[static_cast<size_t>(y) * 1001 + x];
        }
    }
    EXPECT_EQ(marginBlack, 0);
    EXPECT_GE(MapFMeasure(bits, page.truth), 0.98);
}

} // namespace
