// The coverage and level windows against a dense count over the band of rows and the widened runs,
// on random runs of mixed classes, moved row by row and by jumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "binarization/coverwindow.h"
#include "binarization/levelwindow.h"

namespace {

using namespace Image;

// One random page kept in two forms: the run list that the windows read, and plain per-row lists
// for the dense model. Both refer to the same CEdgeObject pointers, so State and Level can't
// differ between them.
struct CRandomRuns {
    CEdgeObjects objects;
    // rows[y]: (start, end, object) sorted and disjoint.
    struct CRun {
        int32_t start, end;
        CEdgeObject* object;
    };
    // Holds one entry per page row, empty rows included, so its size is the page height used by
    // DenseCounts.
    std::vector<std::vector<CRun>> rows;
};

// Writes every accepted run to both forms in the same step, which keeps them equal. The generator
// is seeded by the caller, so a failing case can be repeated from its seed.
void BuildRandomRuns(CRandomRuns& page, int32_t width, int32_t height, uint32_t seed, int32_t density)
{
    std::mt19937 random(seed);
    std::vector<CEdgeObject*> objects;
    for (int32_t i = 0; i < 12; ++i) {
        CEdgeObject* object = page.objects.AddObject();
        // States 0 .. 3 are mixed so that a window for one class must skip the runs of the others.
        object->State = static_cast<int32_t>(random() % 4);
        // Levels are arbitrary values below 256 * 4096, not just whole multiples of 4096, so a
        // total that lost its low 12 bits would show up.
        object->Level = static_cast<int32_t>(random() % (256 * 4096));
        objects.push_back(object);
    }
    page.rows.assign(static_cast<size_t>(height), {});
    auto& runs = page.objects.GetRuns();
    for (int32_t y = 0; y < height; ++y) {
        int32_t x = static_cast<int32_t>(random() % 6);
        // Each further run is added with a chance of `density` percent. Density 0 gives a page
        // without runs.
        while (random() % 100 < static_cast<uint32_t>(density)) {
            // Starting at or after the previous end keeps the runs sorted and disjoint. The gap
            // can be 0, so touching runs occur as well.
            const int32_t start = x + static_cast<int32_t>(random() % 20);
            const int32_t end = start + 1 + static_cast<int32_t>(random() % 12);
            // The first run that would cross the right edge ends the row, so a stored end is at
            // most `width`.
            if (end > width) {
                break;
            }
            CEdgeObject* object = objects[random() % objects.size()];
            page.rows[static_cast<size_t>(y)].push_back({start, end, object});
            // The start takes the low 16 bits and the end the high 16, so page widths must fit in
            // 16 bits.
            runs.push_back(CEdgeRun{static_cast<uint32_t>(start) | (static_cast<uint32_t>(end) << 16), object});
            x = end + static_cast<int32_t>(random() % 3);
        }
        // An empty run closes each row, also a row that has no runs.
        runs.push_back(CEdgeRun{});
    }
    page.objects.BuildRowIndex();
}

// The dense model: per column, the widened runs of class k on rows y - r .. y + r (clamped).
void DenseCounts(const CRandomRuns& page, int32_t k, int32_t r, int32_t width, int32_t y, std::vector<int32_t>& counts,
                 std::vector<int64_t>& totals)
{
    const int32_t height = static_cast<int32_t>(page.rows.size());
    counts.assign(static_cast<size_t>(width), 0);
    totals.assign(static_cast<size_t>(width), 0);
    // Always visits 2r + 1 rows. Clamping repeats the border row: at y = 0 with r = 8, row 0 is
    // counted 9 times.
    for (int32_t row = y - r; row <= y + r; ++row) {
        for (const auto& run : page.rows[static_cast<size_t>(std::clamp(row, 0, height - 1))]) {
            if (run.object->State != k) {
                continue;
            }
            // Widens the run by r on both sides and cuts it at the page: [3, 5) with r = 8 covers
            // [0, 13). Runs that overlap once widened each add to the column.
            for (int32_t x = std::max(0, run.start - r); x < std::min(width, run.end + r); ++x) {
                ++counts[static_cast<size_t>(x)];
                totals[static_cast<size_t>(x)] += run.object->Level;
            }
        }
    }
}

TEST(RunWindows, MatchDenseCountOnRandomRuns)
{
    struct CCase {
        int32_t width, height, k, r, density;
        uint32_t seed;
    };
    // Besides ordinary pages these include a band taller than the page (height 5 and height 1 with
    // r = 8), r = 0 without widening, density 0 without runs, and an odd width of 37 for the pair
    // check.
    const CCase cases[] = {
        {200, 60, 2, 8, 85, 1}, {200, 60, 1, 8, 85, 2}, {200, 40, 2, 1, 70, 3}, {37, 5, 2, 8, 90, 4},
        {64, 1, 2, 8, 95, 5},   {120, 30, 3, 0, 80, 6}, {90, 20, 2, 3, 0, 7},   {300, 25, 0, 5, 95, 8},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case seed " << c.seed);
        CRandomRuns page;
        BuildRandomRuns(page, c.width, c.height, c.seed, c.density);
        const Vtrl::CSize size(c.width, c.height);
        CCoverWindow cover(page.objects, c.k, c.r, size);
        CLevelWindow level(page.objects, c.k, c.r, size);
        // The windows of whole rows, without an index of their points.
        CCoverWindow plainCover(page.objects, c.k, c.r, size, false);
        CLevelWindow plainLevel(page.objects, c.k, c.r, size, false);
        std::vector<int64_t> plainTotals(static_cast<size_t>(c.width));
        std::vector<int32_t> counts, expectedCounts, levelCounts(static_cast<size_t>(c.width));
        std::vector<int64_t> levelTotals(static_cast<size_t>(c.width)), expectedTotals;
        // Row by row, then jumps back and forth (rebuilds).
        std::vector<int32_t> order;
        for (int32_t y = 0; y < c.height; ++y) {
            order.push_back(y);
        }
        // With height 60 the windows go from row 59 to 30, then 0, then 59. With height 1 they are
        // asked for row 0 four times in a row.
        order.push_back(c.height / 2);
        order.push_back(0);
        order.push_back(c.height - 1);
        for (const int32_t y : order) {
            cover.Advance(y);
            level.Advance(y);
            plainCover.Advance(y);
            plainLevel.Advance(y);
            EXPECT_EQ(cover.Row(), y);
            DenseCounts(page, c.k, c.r, c.width, y, expectedCounts, expectedTotals);
            // No count can be -1, so a column that GetCounts leaves unwritten fails the
            // comparison.
            counts.assign(static_cast<size_t>(c.width), -1);
            cover.GetCounts(counts.data());
            ASSERT_EQ(counts, expectedCounts) << "row " << y;
            int32_t next = 0;
            level.ForEachSpan([&](int32_t begin, int32_t end, int32_t count, int64_t total) {
                // Each span must begin where the last one ended. With the check of `next` against
                // the width afterwards, the spans tile the whole row, so levelCounts and
                // levelTotals keep nothing from the row before.
                EXPECT_EQ(begin, next);
                EXPECT_LT(begin, end);
                next = end;
                for (int32_t x = begin; x < end; ++x) {
                    levelCounts[static_cast<size_t>(x)] = count;
                    levelTotals[static_cast<size_t>(x)] = total;
                }
            });
            EXPECT_EQ(next, c.width);
            ASSERT_EQ(levelCounts, expectedCounts) << "row " << y;
            ASSERT_EQ(levelTotals, expectedTotals) << "row " << y;
            // The list is sorted, has no zero point and ends with the sentinel.
            const auto points = cover.Points();
            ASSERT_FALSE(points.empty());
            EXPECT_EQ(points.back().column, CCoverWindow::SentinelColumn);
            // The sentinel is left out of the zero check but serves as the right neighbour of the
            // last point. The strict comparison also rules out two points on one column.
            for (size_t i = 0; i + 1 < points.size(); ++i) {
                EXPECT_NE(points[i].count, 0);
                EXPECT_LT(points[i].column, points[i + 1].column);
            }
            EXPECT_EQ(cover.LastPointColumn(),
                      points.size() >= 2 ? points[points.size() - 2].column : CCoverWindow::SentinelColumn);
            EXPECT_EQ(plainCover.LastPointColumn(), cover.LastPointColumn());
            counts.assign(static_cast<size_t>(c.width), -1);
            plainCover.GetCounts(counts.data());
            ASSERT_EQ(counts, expectedCounts) << "row " << y;
            counts.assign(static_cast<size_t>(c.width), -1);
            plainLevel.GetColumns(counts.data(), plainTotals.data());
            ASSERT_EQ(counts, expectedCounts) << "row " << y;
            ASSERT_EQ(plainTotals, expectedTotals) << "row " << y;
            counts.assign(static_cast<size_t>(c.width), -1);
            plainCover.ForEachColumnCount(c.width,
                                          [&](int32_t x, int32_t count) { counts[static_cast<size_t>(x)] = count; });
            ASSERT_EQ(counts, expectedCounts) << "row " << y;
            // Pair by pair, a right column at the width counting 0.
            int32_t pairsSeen = 0;
            // Rounding up covers an odd width: 37 columns make 19 pairs, and the last one joins
            // column 36 with column 37, which is off the page.
            plainLevel.ForEachColumnPair((c.width + 1) / 2, [&](int32_t u, int32_t leftCount, int64_t leftTotal,
                                                                int32_t rightCount, int64_t rightTotal) {
                // A failed ASSERT here leaves only the callback, not the test. The order of u is
                // checked as the pairs are counted.
                ASSERT_EQ(u, pairsSeen++);
                const size_t left = static_cast<size_t>(2 * u), right = left + 1;
                EXPECT_EQ(leftCount, expectedCounts[left]);
                EXPECT_EQ(leftTotal, expectedTotals[left]);
                EXPECT_EQ(rightCount, right < expectedCounts.size() ? expectedCounts[right] : 0);
                EXPECT_EQ(rightTotal, right < expectedTotals.size() ? expectedTotals[right] : 0);
            });
            EXPECT_EQ(pairsSeen, (c.width + 1) / 2);
        }
    }
}

TEST(RunWindows, BorderRowsReplicateAndAddRemoveAreInverse)
{
    // One class-2 run on row 0 only, [10, 12): at y = 0 it counts r + 1 times, then fades out once
    // the band no longer reaches row 0.
    CRandomRuns page;
    CEdgeObject* object = page.objects.AddObject();
    object->State = 2;
    object->Level = 100 * 4096;
    auto& runs = page.objects.GetRuns();
    runs.push_back(CEdgeRun{10u | (12u << 16), object});
    runs.push_back(CEdgeRun{});
    for (int32_t y = 1; y < 20; ++y) {
        runs.push_back(CEdgeRun{});
    }
    page.objects.BuildRowIndex();
    CCoverWindow cover(page.objects, 2, 8, Vtrl::CSize(40, 20));
    std::vector<int32_t> counts(40);
    // At row y the clamped band holds row 0 exactly 9 - y times, until at y = 9 it spans rows 1 ..
    // 17.
    const int32_t expected[] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0};
    for (int32_t y = 0; y <= 10; ++y) {
        cover.Advance(y);
        cover.GetCounts(counts.data());
        // Widening by 8 turns [10, 12) into [2, 20), so columns 2 and 19 are the outermost covered
        // ones and 1 and 20 the first outside.
        EXPECT_EQ(counts[2], expected[y]) << y;
        EXPECT_EQ(counts[19], expected[y]) << y;
        EXPECT_EQ(counts[1], 0);
        EXPECT_EQ(counts[20], 0);
    }
    // Adding and removing a row leaves the list as it was; an empty window is the sentinel alone.
    cover.AddRow(0);
    cover.RemoveRow(0);
    EXPECT_EQ(cover.Points().size(), 1u);
    EXPECT_EQ(cover.LastPointColumn(), CCoverWindow::SentinelColumn);

    CLevelWindow level(page.objects, 2, 8, Vtrl::CSize(40, 20));
    level.Advance(0);
    level.ForEachSpan([&](int32_t begin, int32_t end, int32_t count, int64_t total) {
        EXPECT_EQ(total, static_cast<int64_t>(count) * 100 * 4096) << begin << " " << end;
        // Picks out the span containing column 5, which lies inside [2, 20), whatever the span's
        // exact bounds.
        if (begin <= 5 && end > 5) {
            EXPECT_EQ(count, 9);
        }
    });
}

TEST(RunWindows, TotalsAreSixtyFourBit)
{
    // Adjacent one-pixel runs of the highest level on every row, widened by 40: a column is covered
    // 81 x 81 times, a total of 6561 * 255 * 4096, past 2^31.
    CRandomRuns page;
    auto& runs = page.objects.GetRuns();
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 100; ++x) {
            // A separate object per pixel keeps touching runs distinct, so each contributes its
            // own level.
            CEdgeObject* object = page.objects.AddObject();
            object->State = 2;
            object->Level = 255 * 4096;
            runs.push_back(CEdgeRun{static_cast<uint32_t>(x) | (static_cast<uint32_t>(x + 1) << 16), object});
        }
        runs.push_back(CEdgeRun{});
    }
    page.objects.BuildRowIndex();
    CLevelWindow level(page.objects, 2, 40, Vtrl::CSize(100, 100));
    // The first Advance goes straight to row 50. Its band, rows 10 .. 90, lies inside the page, so
    // no border row is repeated; columns 40 .. 59 likewise get all 81 runs of a row.
    level.Advance(50);
    int64_t highest = 0;
    level.ForEachSpan([&](int32_t, int32_t, int32_t count, int64_t total) {
        EXPECT_EQ(total, static_cast<int64_t>(count) * 255 * 4096);
        highest = std::max(highest, total);
    });
    // The 64-bit first factor keeps the product, 6852833280, from overflowing int.
    EXPECT_EQ(highest, int64_t{6561} * 255 * 4096);
}

} // namespace
