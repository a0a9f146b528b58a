// The threshold map of the main binarizer, its cell statistics, its completion and the output.
#include "binarization/thresholdmap.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "binarization/coverwindow.h"
#include "binarization/levelwindow.h"
#include "services/imageservices.h"

namespace Image {

namespace {

constexpr int32_t CellSide = 64;
constexpr int32_t Unset = 255;
constexpr int32_t Masked = 0;
// The threshold of a pixel without statistics within reach: half intensity, as a page too small
// to analyse is thresholded.
constexpr int32_t HalfIntensity = 127;
constexpr int32_t WindowRadius = 8;
constexpr int32_t MinimumBinCount = 20;
constexpr int32_t LongGap = 64;
constexpr int32_t RowBlock = 16;
// Squared distance of cell centres below which a borrowed bin is also written into the cell's own
// record: direct and diagonal neighbours and cells two away in a straight line (4096, 8192,
// 16384), not the knight's move (20480).
constexpr int64_t NearCellDistance2 = 20480;

// Map pixels [begin / 2, (end - 1) / 2] of the working columns [begin, end), clipped to the map.
// Spans are mostly a few pixels long: plain stores beat a call.
void FillServed(uint8_t* row, int32_t mapWidth, int32_t begin, int32_t end, uint8_t value)
{
    if (end <= begin) {
        return;
    }
    const int32_t first = begin / 2;
    const int32_t last = std::min((end - 1) / 2, mapWidth - 1);
    for (int32_t u = first; u <= last; ++u) {
        row[u] = value;
    }
}

// The map pixel of a column pair from the level window: the right column wins when it is covered
// (a right column at the width counts 0). Levels are at most 255 * 4096 per covering run, so the
// rounded total and the count are exact in a double, and so is the integer part of the quotient
// below 256; the quotient is not negative, so truncation is the floor. Branch-free: covered and
// uncovered pairs alternate on text.
inline uint8_t LevelThreshold(int32_t leftCount, int64_t leftTotal, int32_t rightCount, int64_t rightTotal)
{
    const bool right = rightCount >= 1;
    const int32_t count = right ? rightCount : leftCount;
    const int64_t total = right ? rightTotal : leftTotal;
    const double steps = static_cast<double>(std::max<int64_t>((total + 2048) >> 12, 0));
    const double quotient = steps / static_cast<double>(std::max(count, 1));
    const int32_t value = quotient >= 255.0 ? 255 : static_cast<int32_t>(quotient);
    return static_cast<uint8_t>(count >= 1 ? value : Unset);
}

// A column away from every kept run (near count 0) under a threshold records it in its cell's
// bin, below when the gray is at or under it, else above.
inline void RecordCellThreshold(int32_t g, int32_t threshold, CCellHistogram& cell)
{
    if (threshold == Masked || threshold == Unset) {
        return;
    }
    const int32_t bin = g >> 2;
    // One store pair without a branch on the side.
    int32_t* sums = g > threshold ? cell.aboveSum : cell.belowSum;
    int32_t* counts = g > threshold ? cell.aboveCount : cell.belowCount;
    sums[bin] += threshold;
    ++counts[bin];
}

bool Usable(const CCellHistogram& histogram, int32_t bin)
{
    return histogram.Count(bin) > 0 && histogram.Value(bin) != -1;
}

// Own count below the other's: value and count taken, the count halved when the own bin was empty
// and the other counts more than 1.
void MergeBinHalving(CCellHistogram& own, const CCellHistogram& other, int32_t bin)
{
    if (own.Count(bin) < other.Count(bin)) {
        const bool wasEmpty = own.Count(bin) == 0;
        own.Value(bin) = other.Value(bin);
        own.Count(bin) = wasEmpty && other.Count(bin) > 1 ? other.Count(bin) / 2 : other.Count(bin);
    }
}

// Bins b - 2 .. b + 2 taken from `other` where it counts more, the empty ones then set to `value`.
void BorrowBins(CCellHistogram& own, const CCellHistogram& other, int32_t bin, int32_t value)
{
    for (int32_t t = std::max(bin - 2, 0); t <= std::min(bin + 2, CCellHistogram::Bins - 1); ++t) {
        if (own.Count(t) < other.Count(t)) {
            own.Value(t) = other.Value(t);
            own.Count(t) = other.Count(t);
        }
        if (own.Count(t) == 0) {
            own.Value(t) = value;
            own.Count(t) = 1;
        }
    }
}

// The cells of ring r around (c, q): the square clipped to the grid, its top and bottom rows left
// to right (top before bottom per column), then its left and right columns in between, top to
// bottom (left before right). Returns whether the square covers the whole grid.
template <class Visit> bool ForEachRingCell(int32_t columns, int32_t rows, int32_t c, int32_t q, int32_t r, Visit visit)
{
    const int32_t left = std::max(c - r, 0), right = std::min(c + r, columns - 1);
    const int32_t top = std::max(q - r, 0), bottom = std::min(q + r, rows - 1);
    for (int32_t x = left; x <= right; ++x) {
        visit(top * columns + x);
        visit(bottom * columns + x);
    }
    for (int32_t y = top + 1; y < bottom; ++y) {
        visit(y * columns + left);
        visit(y * columns + right);
    }
    return left == 0 && top == 0 && right == columns - 1 && bottom == rows - 1;
}

int64_t CentreDistance2(const Vtrl::CRect& a, const Vtrl::CRect& b)
{
    const int64_t dx = (a.left + a.right) / 2 - (b.left + b.right) / 2;
    const int64_t dy = (a.top + a.bottom) / 2 - (b.top + b.bottom) / 2;
    return dx * dx + dy * dy;
}

bool AllZero(const uint8_t* row, int32_t width)
{
    return std::all_of(row, row + width, [](uint8_t value) { return value == 0; });
}

// Closes the gaps of a row; `closeInterior(length)` and `closeEnd(length)` decide which ones
// (the end gap only when it does not start at column 0); returns whether every gap was closed.
template <class CloseInterior, class CloseEnd>
bool CloseRowGaps(uint8_t* row, int32_t width, CloseInterior closeInterior, CloseEnd closeEnd)
{
    bool complete = true;
    int32_t x = 0;
    while (x < width) {
        if (row[x] != 0) {
            ++x;
            continue;
        }
        const int32_t start = x;
        while (x < width && row[x] == 0) {
            ++x;
        }
        const int32_t length = x - start;
        if (x < width) {
            if (closeInterior(length)) {
                InterpolateGap(row, start, x);
            } else {
                complete = false;
            }
        } else if (start > 0 && closeEnd(length)) {
            std::memset(row + start, row[start - 1], static_cast<size_t>(length));
        } else {
            complete = false;
        }
    }
    return complete;
}

} // namespace

bool CCellHistogram::IsOpen() const
{
    return std::any_of(std::begin(belowCount), std::end(belowCount), [](int32_t count) { return count > 0; });
}

CThresholdMap::CThresholdMap(Vtrl::CSize size)
    : m_width(size.cx), m_height(size.cy),
      m_pixels(static_cast<size_t>(std::max(size.cx, 0)) * static_cast<size_t>(std::max(size.cy, 0)), Unset)
{
    Vtrl::CheckInternal(size.cx >= 0 && size.cy >= 0);
}

// --- Map and cell statistics ---------------------------------------------------------------------

void BuildThresholdMap(const CEdgeObjects& objects, CGrayRows& work, const CMainBinarizerLayout& layout,
                       CThresholdMap& map, std::vector<CCellHistogram>& cells)
{
    const Vtrl::CSize working = layout.workingSize;
    const int32_t width = working.cx, height = working.cy;
    Vtrl::CheckInternal(work.Width() == width && work.Height() == height);
    Vtrl::CheckInternal(cells.size() == static_cast<size_t>(layout.cellColumns) * layout.cellRows);
    map = CThresholdMap(layout.halfSize);
    const int32_t mapWidth = map.Width();
    // Downscaled, the map's width comes from the source and may exceed what the working columns
    // serve; such columns are masked so that they take their row's last threshold, instead of
    // staying unset and turning their source pixels black.
    const int32_t served = std::min(mapWidth, (width + 1) / 2);
    // Whole rows of columns are read from every window: none keeps an index of its points.
    CLevelWindow levels(objects, EOS_Kept, WindowRadius, working, false);
    CCoverWindow above(objects, EOS_AboveLocalThreshold, WindowRadius, working, false);
    // Without objects of that class the window stays empty: it is not walked.
    const bool anyAbove = std::any_of(objects.GetObjects().begin(), objects.GetObjects().end(),
                                      [](const CEdgeObject* o) { return o->State == EOS_AboveLocalThreshold; });
    CCoverWindow near(objects, EOS_Kept, 1, working, false);
    // Whole rows of counts from the windows (pages dense with text put a change point on nearly
    // every column, so they beat walking spans), read as they are summed; the above window's
    // into an array with two extra columns for the odd last pair.
    const size_t columns = static_cast<size_t>(width) + 2;
    std::vector<int32_t> aboveCounts(columns, 0);
    const int32_t pairs = std::min(served, (width + 1) / 2);
    int32_t v = 0;
    for (; v < map.Height() && 2 * v < height; ++v) {
        const int32_t y = 2 * v;
        uint8_t* row = map.Row(v);
        std::memset(row, Unset, static_cast<size_t>(mapWidth));
        const uint8_t* gray = work.Row(y);
        // The mean level of the covering objects.
        levels.Advance(y);
        levels.ForEachColumnPair(
            pairs, [row](int32_t u, int32_t leftCount, int64_t leftTotal, int32_t rightCount, int64_t rightTotal) {
                row[u] = LevelThreshold(leftCount, leftTotal, rightCount, rightTotal);
            });
        if (y < objects.GetRowCount()) {
            for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
                if (run->Area != nullptr && run->Area->State == EOS_Dropped) {
                    FillServed(row, mapWidth, run->Start(), std::min(run->End(), width), Masked);
                }
            }
        }
        if (anyAbove) {
            above.Advance(y);
            above.GetCounts(aboveCounts.data());
            for (int32_t u = 0; u < pairs; ++u) {
                if (aboveCounts[static_cast<size_t>(2 * u)] >= 1 ||
                    (2 * u + 1 < width && aboveCounts[static_cast<size_t>(2 * u + 1)] >= 1)) {
                    row[u] = Masked;
                }
            }
        }
        // Columns away from every kept run (count 0) record the threshold their gray met; only
        // columns left of the window's last change point, as the walk of the points defines.
        near.Advance(y);
        const int32_t last = near.LastPointColumn();
        if (last != CCoverWindow::SentinelColumn) {
            const int32_t limit = std::min(last, width);
            CCellHistogram* cellRow = cells.data() + static_cast<size_t>(y / CellSide) * layout.cellColumns;
            near.ForEachColumnCount(limit, [&](int32_t x, int32_t count) {
                if (count == 0) {
                    RecordCellThreshold(gray[x], row[x / 2], cellRow[x / CellSide]);
                }
            });
        }
        if (served < mapWidth) {
            std::memset(row + served, Masked, static_cast<size_t>(mapWidth - served));
        }
        work.ReleaseBelow(y + 1);
        if (y + 1 < height) {
            levels.Advance(y + 1);
            if (anyAbove) {
                above.Advance(y + 1);
            }
            near.Advance(y + 1);
        }
    }
    for (; v < map.Height(); ++v) {
        std::memset(map.Row(v), Masked, static_cast<size_t>(mapWidth));
    }
}

void MergeCellHistogramHalves(CCellHistogram& cell)
{
    for (int32_t b = 0; b < CCellHistogram::Bins; ++b) {
        const int32_t c = cell.aboveCount[b], d = cell.belowCount[b];
        // Empty when min * 10 >= max: 30 against 3 is empty (30 >= 30), 31 against 3 is not.
        if (static_cast<int64_t>(std::min(c, d)) * 10 >= std::max(c, d)) {
            cell.belowSum[b] = 0;
            cell.belowCount[b] = 0;
        } else if (d > c) {
            cell.belowSum[b] = cell.belowSum[b] / d;
            cell.belowCount[b] = d;
        } else {
            cell.belowSum[b] = cell.aboveSum[b] / c;
            cell.belowCount[b] = c;
        }
    }
}

void DropSparseCellBins(CCellHistogram& cell)
{
    for (int32_t b = 0; b < CCellHistogram::Bins; ++b) {
        if (cell.Count(b) < MinimumBinCount) {
            cell.Value(b) = 0;
            cell.Count(b) = 0;
        }
    }
}

void SpreadCellHistogramBins(CCellHistogram& cell)
{
    int32_t filled[CCellHistogram::Bins];
    int32_t n = 0;
    for (int32_t b = 0; b < CCellHistogram::Bins; ++b) {
        if (cell.Count(b) > 0) {
            filled[n++] = b;
        }
    }
    if (n == 0) {
        return;
    }
    const auto copy = [&cell](int32_t from, int32_t to) {
        cell.Value(to) = cell.Value(from);
        cell.Count(to) = cell.Count(from);
    };
    for (int32_t t = 1; t <= std::min(filled[0], 2); ++t) {
        copy(filled[0], filled[0] - t);
    }
    for (int32_t i = 1; i < n; ++i) {
        const int32_t p = filled[i - 1], x = filled[i];
        const int32_t g = std::min((x - p) / 2, 2);
        for (int32_t t = 1; t <= g; ++t) {
            copy(p, p + t);
        }
        for (int32_t t = 1; t <= g; ++t) {
            copy(x, x - t);
        }
    }
    const int32_t last = filled[n - 1];
    for (int32_t t = 1; t <= std::min(2, CCellHistogram::Bins - 1 - last); ++t) {
        copy(last, last + t);
    }
}

void PrepareCellHistograms(std::vector<CCellHistogram>& cells, int32_t cellColumns, int32_t cellRows)
{
    Vtrl::CheckInternal(cells.size() == static_cast<size_t>(cellColumns) * cellRows);
    for (CCellHistogram& cell : cells) {
        MergeCellHistogramHalves(cell);
        DropSparseCellBins(cell);
        SpreadCellHistogramBins(cell);
    }
    if (cellColumns <= 1) {
        return;
    }
    // Left to right, the right neighbour is still as before; only the left one's earlier record
    // needs keeping, not a copy of every cell.
    CCellHistogram left, own;
    for (int32_t q = 0; q < cellRows; ++q) {
        CCellHistogram* row = cells.data() + static_cast<size_t>(q) * cellColumns;
        for (int32_t c = 0; c < cellColumns; ++c) {
            own = row[c];
            if (c > 0) {
                for (int32_t b = 0; b < CCellHistogram::Bins; ++b) {
                    MergeBinHalving(row[c], left, b);
                }
            }
            if (c + 1 < cellColumns) {
                for (int32_t b = 0; b < CCellHistogram::Bins; ++b) {
                    MergeBinHalving(row[c], row[c + 1], b);
                }
            }
            left = own;
        }
    }
}

bool HasCellStatistics(const std::vector<CCellHistogram>& cells)
{
    return std::any_of(cells.begin(), cells.end(), [](const CCellHistogram& cell) { return cell.IsOpen(); });
}

// --- Completion ----------------------------------------------------------------------------------

bool HasFewGrayLevels(const Vtrl::CPtr<IImage>& gray)
{
    CGrayRows rows(gray);
    std::bitset<256> seen;
    for (int32_t y = 0; y < rows.Height(); ++y) {
        const uint8_t* row = rows.Row(y);
        for (int32_t x = 0; x < rows.Width(); ++x) {
            seen.set(row[x]);
        }
        rows.ReleaseBelow(y + 1);
        if (seen.count() >= 16) {
            return false;
        }
    }
    return true;
}

int32_t FindNearestCellWithBin(const std::vector<CCellHistogram>& cells, const std::vector<bool>& open,
                               int32_t cellColumns, int32_t cellRows, int32_t cell, int32_t bin, int32_t maxRings)
{
    const int32_t c = cell % cellColumns, q = cell / cellColumns;
    for (int32_t r = 1; r <= maxRings; ++r) {
        int32_t best = -1;
        const bool whole = ForEachRingCell(cellColumns, cellRows, c, q, r, [&](int32_t i) {
            if (open[static_cast<size_t>(i)] && Usable(cells[static_cast<size_t>(i)], bin) &&
                (best < 0 || cells[static_cast<size_t>(i)].Count(bin) > cells[static_cast<size_t>(best)].Count(bin))) {
                best = i;
            }
        });
        if (best >= 0 || whole) {
            return best;
        }
    }
    return -1;
}

std::vector<int32_t> CollectRingCells(const std::vector<bool>& open, int32_t cellColumns, int32_t cellRows,
                                      int32_t cell, int32_t maxRings)
{
    const int32_t c = cell % cellColumns, q = cell / cellColumns;
    std::vector<int32_t> found;
    for (int32_t r = 1; r <= maxRings; ++r) {
        const bool whole = ForEachRingCell(cellColumns, cellRows, c, q, r, [&](int32_t i) {
            if (open[static_cast<size_t>(i)]) {
                found.push_back(i);
            }
        });
        if (found.size() >= 4 || whole) {
            return found;
        }
    }
    return found;
}

void FillThresholdMapFromCells(CGrayRows& work, const CMainBinarizerLayout& layout, bool fewLevels,
                               std::vector<CCellHistogram>& cells, CThresholdMap& map, int32_t searchRings)
{
    const int32_t columns = layout.cellColumns, rows = layout.cellRows;
    Vtrl::CheckInternal(cells.size() == static_cast<size_t>(columns) * rows);
    std::vector<bool> open(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        open[i] = cells[i].IsOpen();
    }
    // Unbounded, the nearest level with a threshold stands in for the missing one, as far as it is.
    const int32_t binReach = searchRings == UnboundedCellSearch ? CCellHistogram::Bins : CellSearchBinReach;
    CCellHistogram copy;
    for (int32_t i = 0; i < columns * rows; ++i) {
        const Vtrl::CRect& rect = layout.cellRects[static_cast<size_t>(i)];
        CCellHistogram& record = cells[static_cast<size_t>(i)];
        CCellHistogram* histogram = &record;
        if (!fewLevels) {
            std::copy(std::begin(record.belowSum), std::end(record.belowSum), copy.belowSum);
            std::copy(std::begin(record.belowCount), std::end(record.belowCount), copy.belowCount);
            histogram = &copy;
        }
        for (int32_t y = (rect.top + 1) & ~1; y < rect.bottom; y += 2) {
            if (y / 2 >= map.Height()) {
                break;
            }
            const uint8_t* gray = work.Row(y);
            uint8_t* row = map.Row(y / 2);
            for (int32_t x = (rect.left + 1) & ~1; x < rect.right && x / 2 < map.Width(); x += 2) {
                uint8_t& pixel = row[x / 2];
                if (pixel != Unset) {
                    continue;
                }
                const int32_t bin = gray[x] >> 2;
                if (Usable(*histogram, bin)) {
                    pixel = static_cast<uint8_t>(histogram->Value(bin));
                    continue;
                }
                const int32_t from = FindNearestCellWithBin(cells, open, columns, rows, i, bin, searchRings);
                if (from >= 0) {
                    const CCellHistogram& other = cells[static_cast<size_t>(from)];
                    const int32_t value = other.Value(bin);
                    BorrowBins(*histogram, other, bin, value);
                    if (CentreDistance2(rect, layout.cellRects[static_cast<size_t>(from)]) < NearCellDistance2) {
                        BorrowBins(record, other, bin, value);
                        open[static_cast<size_t>(i)] = record.IsOpen();
                    }
                    pixel = static_cast<uint8_t>(value);
                    continue;
                }
                for (const int32_t other : CollectRingCells(open, columns, rows, i, searchRings)) {
                    for (int32_t b = 0; b < CCellHistogram::Bins; ++b) {
                        MergeBinHalving(*histogram, cells[static_cast<size_t>(other)], b);
                    }
                }
                int32_t nearest = -1;
                for (int32_t d = 0; d <= binReach && nearest < 0; ++d) {
                    // The upper bin wins at equal distance.
                    if (bin + d < CCellHistogram::Bins && histogram->Count(bin + d) > 0) {
                        nearest = bin + d;
                    } else if (bin - d >= 0 && histogram->Count(bin - d) > 0) {
                        nearest = bin - d;
                    }
                }
                if (nearest < 0) {
                    // No statistics of this gray level within reach: no edge near, so paper in
                    // shadow or the inside of a dark area, told apart at half intensity. Masked,
                    // the interpolation would spread the thresholds of other paper over it; another
                    // level's threshold describes other paper too.
                    pixel = HalfIntensity;
                    continue;
                }
                const int32_t value = histogram->Value(nearest);
                for (int32_t t = std::max(bin - 2, 0); t <= std::min(bin + 2, CCellHistogram::Bins - 1); ++t) {
                    if (histogram->Count(t) == 0) {
                        histogram->Value(t) = value;
                        histogram->Count(t) = 1;
                    }
                }
                pixel = static_cast<uint8_t>(value);
            }
        }
        if (i % columns == columns - 1) {
            work.ReleaseBelow(rect.bottom);
        }
    }
}

void InterpolateGap(uint8_t* row, int32_t start, int32_t end)
{
    if (start == 0) {
        std::memset(row, row[end], static_cast<size_t>(end));
        return;
    }
    const int32_t a = row[start - 1], b = row[end];
    const int32_t step = ((b - a) * 32768) / (end - start + 1);
    for (int32_t k = 1; k <= end - start; ++k) {
        row[start + k - 1] = static_cast<uint8_t>((a * 32768 + 16384 + k * step) >> 15);
    }
}

int32_t CompleteRowBlock(CThresholdMap& map, int32_t first, int32_t count)
{
    const int32_t width = map.Width();
    const auto shortGap = [](int32_t length) { return length <= LongGap; };
    for (int32_t v = first; v < first + count; ++v) {
        if (CloseRowGaps(map.Row(v), width, shortGap, shortGap)) {
            return v;
        }
    }
    // Column pass: down each column, between thresholds linearly, at the block's ends by copying.
    for (int32_t x = 0; x < width; ++x) {
        int32_t previous = -1;
        for (int32_t v = first; v < first + count; ++v) {
            const int32_t value = map.Row(v)[x];
            if (value == 0) {
                continue;
            }
            if (previous < 0) {
                for (int32_t w = first; w < v; ++w) {
                    map.Row(w)[x] = static_cast<uint8_t>(value);
                }
            } else if (v > previous + 1) {
                const int32_t a = map.Row(previous)[x];
                const int32_t step = ((value - a) * 32768) / (v - previous);
                for (int32_t k = 1; k < v - previous; ++k) {
                    map.Row(previous + k)[x] = static_cast<uint8_t>((a * 32768 + 16384 + k * step) >> 15);
                }
            }
            previous = v;
        }
        if (previous < 0) {
            return -1;
        }
        for (int32_t w = previous + 1; w < first + count; ++w) {
            map.Row(w)[x] = map.Row(previous)[x];
        }
    }
    for (int32_t v = first; v < first + count; ++v) {
        const uint8_t* row = map.Row(v);
        if (std::none_of(row, row + width, [](uint8_t value) { return value == 0; })) {
            return v;
        }
    }
    return -1;
}

int32_t FindCompleteRow(CThresholdMap& map)
{
    for (int32_t first = 0; first < map.Height(); first += RowBlock) {
        const int32_t found = CompleteRowBlock(map, first, std::min(RowBlock, map.Height() - first));
        if (found >= 0) {
            return found;
        }
    }
    return -1;
}

int32_t FindFirstCompletableRow(CThresholdMap& map)
{
    const auto any = [](int32_t) { return true; };
    for (int32_t v = 0; v < map.Height(); ++v) {
        uint8_t* row = map.Row(v);
        CloseRowGaps(row, map.Width(), any, any);
        if (!AllZero(row, map.Width())) {
            return v;
        }
    }
    return -1;
}

void CompleteRowFromNeighbour(const uint8_t* neighbour, uint8_t* row, int32_t width)
{
    if (AllZero(row, width)) {
        std::memcpy(row, neighbour, static_cast<size_t>(width));
        return;
    }
    int32_t x = 0;
    while (x < width) {
        if (row[x] != 0) {
            ++x;
            continue;
        }
        const int32_t start = x;
        while (x < width && row[x] == 0) {
            ++x;
        }
        const int32_t length = x - start;
        if (length <= LongGap && x < width) {
            InterpolateGap(row, start, x);
        } else if (length <= LongGap && start > 0) {
            std::memset(row + start, row[start - 1], static_cast<size_t>(length));
        } else {
            std::memcpy(row + start, neighbour + start, static_cast<size_t>(length));
        }
    }
}

bool InterpolateThresholdMap(CThresholdMap& map)
{
    int32_t reference = FindCompleteRow(map);
    if (reference < 0) {
        reference = FindFirstCompletableRow(map);
    }
    if (reference < 0) {
        return false;
    }
    for (int32_t v = reference - 1; v >= 0; --v) {
        CompleteRowFromNeighbour(map.Row(v + 1), map.Row(v), map.Width());
    }
    for (int32_t v = reference + 1; v < map.Height(); ++v) {
        CompleteRowFromNeighbour(map.Row(v - 1), map.Row(v), map.Width());
    }
    return true;
}

void RaiseThresholdOverObjects(const CEdgeObjects& objects, int32_t workingWidth, CThresholdMap& map)
{
    const auto raise = [&map](int32_t v, int32_t first, int32_t count, uint8_t level) {
        uint8_t* row = map.Row(v);
        for (int32_t u = first; u < std::min(first + count, map.Width()); ++u) {
            row[u] = std::max(row[u], level);
        }
    };
    for (int32_t y = 0; y < objects.GetRowCount(); ++y) {
        const int32_t v = y / 2;
        if (v >= map.Height()) {
            break;
        }
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            const CEdgeObject* object = run->Area;
            if (object == nullptr || object->DirectionFlag != 1 || object->Level < 0) {
                continue;
            }
            const uint8_t level = static_cast<uint8_t>(std::min((object->Level + 2048) >> 12, 255));
            const int32_t f = std::max(run->Start() - 1, 0);
            const int32_t e = std::min(run->End() + 1, workingWidth);
            if (e <= f) {
                continue;
            }
            const int32_t count = (e - f - 1) / 2 + 1;
            raise(v, f / 2, count, level);
            if (y % 2 == 0 && v > 0) {
                raise(v - 1, f / 2, count, level);
            } else if (y % 2 == 1 && v + 1 < map.Height()) {
                raise(v + 1, f / 2, count, level);
            }
        }
    }
}

// --- Output --------------------------------------------------------------------------------------

void ExpandThresholdRow(const uint8_t* mapRow, int32_t mapWidth, int32_t span, int32_t width, uint8_t* out)
{
    if (span == 2) {
        // The full-size case, one map pixel per pixel pair: plain stores, no call per pair.
        const int32_t pairs = std::min(width / 2, mapWidth);
        for (int32_t u = 0; u < pairs; ++u) {
            out[2 * u] = mapRow[u];
            out[2 * u + 1] = mapRow[u];
        }
        for (int32_t x = 2 * pairs; x < width; ++x) {
            out[x] = mapRow[std::min(x / 2, mapWidth - 1)];
        }
        return;
    }
    for (int32_t u = 0, x = 0; x < width; ++u) {
        const uint8_t value = mapRow[std::min(u, mapWidth - 1)];
        const int32_t end = std::min(x + span, width);
        std::memset(out + x, value, static_cast<size_t>(end - x));
        x = end;
    }
}

CRleStroke* ThresholdRow(const uint8_t* pixels, const uint8_t* thresholds, int32_t width, CRleStroke* room,
                         std::vector<uint8_t>& scratch)
{
    // A bit per pixel first (black = at or below the threshold; bits past the width are white),
    // 16 compares at a time where SSE2 is there; then the runs found by counting trailing zeros
    // of the words, one step per run end rather than per pixel.
    const size_t words = static_cast<size_t>(width + 63) / 64;
    scratch.resize(std::max<size_t>(words, 1) * 8);
    uint8_t* const bits = scratch.data();
    for (size_t w = 0; w < words; ++w) {
        const int32_t base = static_cast<int32_t>(w * 64);
        const int32_t count = std::min(64, width - base);
        uint64_t word = 0;
        int32_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= count; i += 16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + base + i));
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thresholds + base + i));
            const uint32_t black = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(p, t), t)));
            word |= static_cast<uint64_t>(black) << i;
        }
#endif
        for (; i < count; ++i) {
            word |= static_cast<uint64_t>(pixels[base + i] <= thresholds[base + i]) << i;
        }
        std::memcpy(bits + 8 * w, &word, 8);
    }
    CRleStroke* out = room;
    bool black = false;
    int32_t start = 0;
    for (size_t w = 0; w < words; ++w) {
        uint64_t word;
        std::memcpy(&word, bits + 8 * w, 8);
        const int32_t base = static_cast<int32_t>(w * 64);
        // The positions where the state changes from here on are the ones of the word, or of its
        // complement inside a run.
        uint64_t changes = black ? ~word : word;
        while (changes != 0) {
            const int32_t p = std::countr_zero(changes);
            if (black) {
                *out++ = CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(base + p)};
            } else {
                start = base + p;
            }
            black = !black;
            changes = ~changes & (~uint64_t{0} << p);
        }
    }
    if (black) {
        *out++ = CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(width)};
    }
    *out++ = RleTerminator;
    return out;
}

namespace {

Vtrl::CPtr<IImage> CreateResult(const Vtrl::CPtr<IImage>& like)
{
    // The result outlives whatever memory manager the caller has switched in.
    const Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
    return GetImageServices()->CreateMemoryRLEImage(like->GetImageInfo());
}

void WriteRow(IRLEImageWriter& writer, int32_t y, const uint8_t* pixels, const uint8_t* thresholds, int32_t width,
              std::vector<uint8_t>& scratch)
{
    CRleStroke* room = writer.BeginLine(y);
    CRleStroke* end = ThresholdRow(pixels, thresholds, width, room, scratch);
    writer.EndLine(y, end);
    writer.UnlockLine(y);
}

Vtrl::CPtr<IImage> BinarizeFullSize(CMainBinarizerRun& run, const CThresholdMap& map)
{
    const int32_t width = run.layout.workingSize.cx, height = run.layout.workingSize.cy;
    Vtrl::CPtr<IImage> result = CreateResult(run.prepared);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
    CGrayRows work(run.work);
    std::unique_ptr<CGrayRows> current;
    if (run.retry) {
        current = std::make_unique<CGrayRows>(run.current);
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(width)), thresholds(static_cast<size_t>(width)), scratch;
    const std::vector<CEdgeRun>& runs = run.objects.GetRuns();
    for (int32_t y = 0; y < height; ++y) {
        // Rows without a retry run leave the current image unread.
        const bool spliced = current && y < static_cast<int32_t>(run.retryRows.size()) &&
                             !runs[run.retryRows[static_cast<size_t>(y)]].IsSentinel();
        const uint8_t* pixels = GetBinarizationRow(run.objects, spliced ? &run.retryRows : nullptr, y, work.Row(y),
                                                   spliced ? current->Row(y) : nullptr, buffer);
        ExpandThresholdRow(map.Row(y / 2), map.Width(), 2, width, thresholds.data());
        WriteRow(*writer, y, pixels, thresholds.data(), width, scratch);
        work.ReleaseBelow(y + 1);
        if (current) {
            current->ReleaseBelow(y + 1);
        }
    }
    return result;
}

Vtrl::CPtr<IImage> BinarizeScaled(CMainBinarizerRun& run, const CThresholdMap& map)
{
    const int32_t width = run.layout.sourceSize.cx, height = run.layout.sourceSize.cy;
    const int32_t factor = run.layout.factor;
    Vtrl::CPtr<IImage> result = CreateResult(run.prepared);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
    CGrayRows filtered(run.filtered);
    std::unique_ptr<CGrayRows> prepared;
    if (run.retry) {
        prepared = std::make_unique<CGrayRows>(run.prepared);
    }
    std::vector<uint8_t> rowBuffer(static_cast<size_t>(width)), thresholds(static_cast<size_t>(width)), scratch;
    const std::vector<CEdgeRun>& runs = run.objects.GetRuns();
    for (int32_t s = 0; s < height; ++s) {
        const uint8_t* pixels = filtered.Row(s);
        const int32_t y = s / factor;
        if (run.retry && y < run.layout.workingSize.cy && y < static_cast<int32_t>(run.retryRows.size()) &&
            !runs[run.retryRows[static_cast<size_t>(y)]].IsSentinel()) {
            const uint8_t* source = prepared->Row(s);
            std::memcpy(rowBuffer.data(), pixels, static_cast<size_t>(width));
            for (const CEdgeRun* r = runs.data() + run.retryRows[static_cast<size_t>(y)]; !r->IsSentinel(); ++r) {
                const int64_t begin = std::min<int64_t>(static_cast<int64_t>(r->Start()) * factor, width);
                const int64_t end = std::min<int64_t>(static_cast<int64_t>(r->End()) * factor, width);
                if (end > begin) {
                    std::memcpy(rowBuffer.data() + begin, source + begin, static_cast<size_t>(end - begin));
                }
            }
            pixels = rowBuffer.data();
        }
        ExpandThresholdRow(map.Row(std::min(s / (2 * factor), map.Height() - 1)), map.Width(), 2 * factor, width,
                           thresholds.data());
        WriteRow(*writer, s, pixels, thresholds.data(), width, scratch);
        filtered.ReleaseBelow(s + 1);
        if (prepared) {
            prepared->ReleaseBelow(s + 1);
        }
    }
    return result;
}

} // namespace

Vtrl::CPtr<IImage> CompleteBinarization(CMainBinarizerRun& run, const Vtrl::CPtr<IImage>& source)
{
    const CMainBinarizerLayout& layout = run.layout;
    std::vector<CCellHistogram> cells(static_cast<size_t>(layout.cellColumns) * layout.cellRows);
    CThresholdMap map;
    {
        CGrayRows work(run.work);
        BuildThresholdMap(run.objects, work, layout, map, cells);
    }
    PrepareCellHistograms(cells, layout.cellColumns, layout.cellRows);
    if (!HasCellStatistics(cells)) {
        return BinarizeWithFastBinarizer(source);
    }
    const bool fewLevels = HasFewGrayLevels(run.prepared);
    {
        CGrayRows work(run.work);
        FillThresholdMapFromCells(work, layout, fewLevels, cells, map);
    }
    // A map masked throughout has no threshold to spread: the page goes to the fast binarizer,
    // as when nothing was kept or no statistics came out.
    if (!InterpolateThresholdMap(map)) {
        return BinarizeWithFastBinarizer(source);
    }
    RaiseThresholdOverObjects(run.objects, layout.workingSize.cx, map);
    return layout.downscaled ? BinarizeScaled(run, map) : BinarizeFullSize(run, map);
}

} // namespace Image
