// One band of cells of the grey analysis and the numeric routines over its bin arrays.
#include "binarization/histogramrow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Vtrl/errors.h"

namespace Image {

// Turns the gray lines of a page into per-cell statistics over gray levels and smooths them for
// reading. The cell layout comes first, because it sizes the arrays. A band row then goes through
// Reset, AddLines and Smooth in that order: AddLines adds to what the arrays hold, and Smooth
// overwrites four of the five in place, so lines added after it would mix raw counts with filtered
// ones. The free routines work on bare arrays and leave the bounds to their callers.
CCellGeometry MakeCellGeometry(int32_t width, int32_t height, int32_t cellWidth, int32_t cellHeight)
{
    Vtrl::CheckInternal(width >= 0 && height >= 0 && cellWidth > 0 && cellHeight > 0);
    CCellGeometry g;
    g.width = width;
    g.height = height;
    g.cellWidth = cellWidth;
    g.cellHeight = cellHeight;
    const int64_t area = int64_t{cellWidth} * cellHeight;
    Vtrl::CheckInternal(area <= INT32_MAX);
    g.cellArea = static_cast<int32_t>(area);
    int64_t root = static_cast<int64_t>(std::sqrt(static_cast<double>(area)));
    // The floating-point root may be off by one after truncation; the two loops settle it so that
    // root^2 <= area < (root + 1)^2. An area of 6000 gives 77, since 77^2 = 5929 and 78^2 = 6084.
    while (root * root > area) {
        --root;
    }
    while ((root + 1) * (root + 1) <= area) {
        ++root;
    }
    g.sizeMeasure = static_cast<int32_t>(root);
    // Rounds up, in 64 bits because the sum can pass INT32_MAX: width 100 with cells of 80 gives 2
    // columns, the last 20 wide.
    g.columns = static_cast<int32_t>((int64_t{width} + cellWidth - 1) / cellWidth);
    g.lastColumnWidth = g.columns > 0 ? width - (g.columns - 1) * cellWidth : 0;
    return g;
}

int64_t SumRange(const int32_t* a, int first, int last)
{
    int64_t sum = 0;
    for (int i = first; i <= last; ++i) {
        sum += a[i];
    }
    return sum;
}

int64_t SumPrefix(const int32_t* a, int last)
{
    return SumRange(a, 0, last);
}

double Centroid(const int32_t* a, int first, int last)
{
    int64_t weighted = 0;
    int64_t sum = 0;
    for (int i = first; i <= last; ++i) {
        weighted += int64_t{i} * a[i];
        sum += a[i];
    }
    if (sum == 0) {
        // Integer division, so an empty range 2..5 gives 3 and not 3.5.
        return (first + last) / 2;
    }
    return static_cast<double>(weighted) / static_cast<double>(sum);
}

int64_t CeilRational(int64_t numerator, int64_t denominator)
{
    Vtrl::CheckInternal(denominator > 0);
    const int64_t q = numerator / denominator;
    // Division truncates toward zero, which is already the ceiling for negative values: 7 / 2 goes
    // from 3 to 4, while -7 / 2 stays at -3.
    return q * denominator < numerator ? q + 1 : q;
}

void Smooth121(int32_t* a, int first, int last)
{
    if (last < first) {
        return;
    }
    // The pass reads a[first - 1] and a[last + 1], so both must exist. The old value of each bin
    // is carried in left, because a[i - 1] is already overwritten when bin i is computed.
    int32_t left = a[first - 1];
    for (int i = first; i <= last; ++i) {
        const int32_t centre = a[i];
        a[i] = static_cast<int32_t>((int64_t{left} + 2 * int64_t{centre} + a[i + 1]) / 4);
        left = centre;
    }
}

namespace {

// Clipped five-bin means of bins first..last of an array of `bins` values, from the old values.
void BoxMeans(int32_t* a, int bins, int first, int last)
{
    int32_t old[65];
    std::copy(a, a + bins, old);
    for (int i = first; i <= last; ++i) {
        const int from = std::max(0, i - 2);
        const int to = std::min(bins - 1, i + 2);
        int64_t sum = 0;
        for (int j = from; j <= to; ++j) {
            sum += old[j];
        }
        // The divisor is the clipped window's size, so bin 0 is the mean of bins 0..2 and the ends
        // are not pulled toward zero.
        a[i] = static_cast<int32_t>(sum / (to - from + 1));
    }
}

} // namespace

void BoxSmooth64(int32_t* a)
{
    BoxMeans(a, 64, 0, 63);
}

void BoxSmooth64Inner(int32_t* a, int n)
{
    BoxMeans(a, 64, 1, n);
    // Cleared only after the means are taken, so the old value of bin 0 still counts in bins 1 and
    // 2.
    a[0] = 0;
    std::fill(a + n + 1, a + 64, 0);
}

void BoxSmooth65Inner(int32_t* a, int n)
{
    BoxMeans(a, 65, 1, n);
    a[0] = 0;
    std::fill(a + n + 1, a + 65, 0);
}

void SmoothCellHistograms(int32_t* h64b, int32_t* h65a, int32_t* h65b, int32_t* h65c)
{
    Smooth121(h64b, 1, 62);
    BoxSmooth64(h64b);
    Smooth121(h65b, 1, 63);
    BoxSmooth65Inner(h65b, 63);
    Smooth121(h65a, 1, 63);
    BoxSmooth65Inner(h65a, 63);
    // The absolute value is taken before smoothing, so that neighbouring levels of opposite sign
    // do not cancel: -8, 0, 8 would give 0 in the middle, 8, 0, 8 gives 4.
    for (int i = 0; i < 65; ++i) {
        h65c[i] = std::abs(h65c[i]);
    }
    Smooth121(h65c, 1, 63);
    BoxSmooth65Inner(h65c, 63);
}

void FindValleys(const int32_t* h, std::vector<int>& valleys)
{
    valleys.clear();
    valleys.push_back(0);
    for (int i = 1; i <= 62; ++i) {
        if (h[i - 1] >= h[i] && h[i + 1] >= h[i]) {
            valleys.push_back(i);
        }
    }
    valleys.push_back(63);
    // A flat floor lists every bin of it; keep its first.
    size_t kept = 0;
    // Starts at -2 so that bin 0 never counts as a continuation and h[previous] is not read at a
    // negative index.
    int previous = -2;
    for (size_t k = 0; k < valleys.size(); ++k) {
        const int bin = valleys[k];
        const bool continuesFloor = bin == previous + 1 && h[bin] == h[previous];
        // Moves on for dropped bins too, so a whole floor collapses: values 5, 2, 2, 2, 6 at bins
        // 3..7 list 4, 5, 6 and keep 4. A floor reaching the end drops bin 63 as well, and a
        // constant histogram leaves only bin 0.
        previous = bin;
        if (!continuesFloor) {
            valleys[kept++] = bin;
        }
    }
    valleys.resize(kept);
}

// --- CHistoRow -----------------------------------------------------------------------------------

CHistoRow::CHistoRow(const CCellGeometry& geometry) : m_geometry(geometry)
{
    Vtrl::CheckInternal(geometry.cellWidth > 0 && geometry.cellWidth % 8 == 0);
    Vtrl::CheckInternal(geometry.cellHeight > 0 && geometry.columns >= 0);
    // Every pair of a cell adds at most 255 to one bin: the sums stay within 32 bits.
    Vtrl::CheckInternal(int64_t{geometry.cellWidth} * geometry.cellHeight * 2 * 255 < (int64_t{1} << 31));
    const size_t n = static_cast<size_t>(geometry.columns);
    m_h64a.resize(n * 64);
    m_h64b.resize(n * 64);
    m_h65a.resize(n * 65);
    m_h65b.resize(n * 65);
    m_h65c.resize(n * 65);
}

void CHistoRow::Reset()
{
    std::fill(m_h64a.begin(), m_h64a.end(), 0);
    std::fill(m_h64b.begin(), m_h64b.end(), 0);
    std::fill(m_h65a.begin(), m_h65a.end(), 0);
    std::fill(m_h65b.begin(), m_h65b.end(), 0);
    std::fill(m_h65c.begin(), m_h65c.end(), 0);
}

namespace {

// The three pair statistics of one level side by side, so that a pair touches one place.
struct CPairBin {
    int32_t count;
    int32_t sum;
    int32_t sign;
    int32_t unused;
};

// For l, p, q, r = 210, 200, 120, 30 the level is 320 >> 3 = 40, the sum grows by 80, and d = 240
// - 320 = -80 votes -1.
inline void AddPair(CPairBin* bins, int p, int q, int l, int r)
{
    CPairBin& bin = bins[(p + q) >> 3];
    ++bin.count;
    bin.sum += std::abs(p - q);
    const int d = l + r - p - q;
    bin.sign += static_cast<int32_t>(d >= EdgeCurvatureMin) - static_cast<int32_t>(d <= -EdgeCurvatureMin);
}

} // namespace

void CHistoRow::AddLines(const CGrayColor* const* lines, int lineCount)
{
    const CCellGeometry& g = m_geometry;
    Vtrl::CheckInternal(lineCount >= 1 && lineCount <= g.cellHeight);
    const int w = g.width;
    // Paper and ink send long runs of pixels and pairs to one bin; separate copies for even and
    // odd columns and for horizontal and vertical pairs keep consecutive increments apart.
    int32_t pixels[2][64];
    CPairBin horizontal[65];
    CPairBin vertical[65];
    for (int cell = 0; cell < g.columns; ++cell) {
        const int x0 = cell * g.cellWidth;
        const int x1 = cell == g.columns - 1 ? w : x0 + g.cellWidth; // exclusive
        std::memset(pixels, 0, sizeof(pixels));
        std::memset(horizontal, 0, sizeof(horizontal));
        std::memset(vertical, 0, sizeof(vertical));
        for (int k = 0; k < lineCount; ++k) {
            const CGrayColor* line = lines[k];
            int x = x0;
            for (; x + 1 < x1; x += 2) {
                ++pixels[0][line[x] >> 2];
                ++pixels[1][line[x + 1] >> 2];
            }
            // Cell widths are multiples of 8, so only the last cell can have an odd pixel left
            // over.
            if (x < x1) {
                ++pixels[0][line[x] >> 2];
            }
            // Horizontal pairs (x, x + 1) whose left pixel lies in the cell; the line's ends
            // replicate for the outer neighbours.
            const int lastLeft = std::min(x1, w - 1); // exclusive bound of x
            // The right pixel of a pair may lie in the next cell but must be on the line: with
            // width 20 and cells of 8, cell 0 takes left pixels 0..7 and cell 2 takes 16..18.
            for (x = x0; x < lastLeft; ++x) {
                const int l = line[x > 0 ? x - 1 : 0];
                const int r = line[x + 2 < w ? x + 2 : w - 1];
                AddPair(horizontal, line[x], line[x + 1], l, r);
            }
            // Vertical pairs (k, k + 1) inside the band.
            if (k + 1 < lineCount) {
                const CGrayColor* below = lines[k + 1];
                const CGrayColor* above = lines[k > 0 ? k - 1 : 0];
                const CGrayColor* after = lines[k + 2 < lineCount ? k + 2 : lineCount - 1];
                for (x = x0; x < x1; ++x) {
                    AddPair(vertical, line[x], below[x], above[x], after[x]);
                }
            }
        }
        int32_t* raw = H64a(cell);
        int32_t* gray = H64b(cell);
        for (int i = 0; i < 64; ++i) {
            raw[i] += pixels[0][i] + pixels[1][i];
            gray[i] += pixels[0][i] + pixels[1][i];
        }
        int32_t* count = H65a(cell);
        int32_t* sum = H65b(cell);
        int32_t* sign = H65c(cell);
        for (int i = 0; i < 65; ++i) {
            count[i] += horizontal[i].count + vertical[i].count;
            sum[i] += horizontal[i].sum + vertical[i].sum;
            sign[i] += horizontal[i].sign + vertical[i].sign;
        }
    }
}

// Meant to run once per band, as a second call would blur the arrays again.
void CHistoRow::Smooth()
{
    for (int cell = 0; cell < m_geometry.columns; ++cell) {
        SmoothCellHistograms(H64b(cell), H65a(cell), H65b(cell), H65c(cell));
    }
}

// --- CStripRow -----------------------------------------------------------------------------------

CStripRow::CStripRow(const CCellGeometry& geometry) : CHistoRow(geometry)
{
    descriptors.resize(static_cast<size_t>(geometry.columns));
    Reset();
}

void CStripRow::Reset()
{
    // AddLines does not set this count; until the row's user does, Neighbour answers with the
    // empty descriptor.
    lines = 0;
    processed = false;
    clustersReady = false;
    // The qualifier is needed, since this Reset hides the base one and would call itself. Neither
    // is virtual, so a call through a CHistoRow reference clears the arrays only.
    CHistoRow::Reset();
    for (CStripDesc& desc : descriptors) {
        desc.Clear();
    }
}

// Lets neighbour rules run at the page's borders without special cases.
const CStripDesc& CStripRow::Neighbour(int i) const
{
    if (lines == 0 || i < 0 || i >= CellCount()) {
        return EmptyStripDesc();
    }
    return descriptors[static_cast<size_t>(i)];
}

} // namespace Image
