// One band of cells of the grey analysis: per cell five statistics over the gray scale, with the
// small numeric routines that smooth and read them, and the band row that adds a strip
// descriptor per cell.
//
// Accumulation of a band (CHistoRow::AddLines), per cell:
// - H64a, H64b: the cell's pixels counted by bin g >> 2 (H64b is smoothed afterwards, H64a not).
// - Pairs: every horizontal pair (x, x + 1) of a line and every vertical pair (lines k, k + 1) of
//   the band; a pair belongs to the cell of its left or upper pixel and never crosses bands.
// - For a pair p, q at level m = (p + q) >> 3 (the pair mean's bin; bin 64 stays empty):
//     H65a[m] += 1, H65b[m] += |p - q|,
//     H65c[m] += sign(l + r - p - q) when |l + r - p - q| >= EdgeCurvatureMin,
//   l and r being the pixels before p and after q on that line or column, replicated at the
//   line's and the band's ends.
// Why: H65a is a level's population, large at paper and ink, so the count factor of the bin
// weights keeps thresholds off them; 1024 x H65b / H65a is the mean contrast per level, which
// peaks at the edge level; the second difference changes sign at an edge's mid-level, so |H65c|
// is smallest where the threshold belongs. At 300 dpi a cell holds about 12,000 pairs, the scale
// of the analysis's count limits (50, 1,200 and 3,000 for s = 77) and signed limits (100-400).
#pragma once

#include <cstdint>
#include <vector>

#include "Image/imagepixels.h"
#include "binarization/stripdescriptor.h"

namespace Image {

// The smallest second difference |l + r - p - q| that votes in H65c; smaller ones are noise.
// Checked with the old binarizer on the benchmark's clean and degraded A4 pages at 300 dpi: about 70 to
// 85 percent of the cells take their candidate, the rest are resolved from their clusters, and
// hardly any needs its neighbours (bench/oldbinarizer_bench.cpp reports the counts).
constexpr int EdgeCurvatureMin = 8;

// The cell layout of a page.
struct CCellGeometry {
    int32_t height = 0;
    int32_t width = 0;
    int32_t cellWidth = 0;
    int32_t cellHeight = 0;
    int32_t cellArea = 0;
    int32_t sizeMeasure = 0; // truncated square root of the cell area
    int32_t columns = 0;
    int32_t lastColumnWidth = 0;
};

// The derived values (area, size measure, columns, last column width) for a page of width x
// height pixels cut into cells of cellWidth x cellHeight; computed in 64 bits.
CCellGeometry MakeCellGeometry(int32_t width, int32_t height, int32_t cellWidth, int32_t cellHeight);

// --- Numeric routines over bin arrays ------------------------------------------------------------

// Sum of a[first..last] (0 when last < first).
int64_t SumRange(const int32_t* a, int first, int last);
// Sum of a[0..last].
int64_t SumPrefix(const int32_t* a, int last);
// The a-weighted mean index of first..last, or (first + last) / 2 when their sum is 0.
double Centroid(const int32_t* a, int first, int last);
// Smallest integer not below numerator / denominator (denominator > 0).
int64_t CeilRational(int64_t numerator, int64_t denominator);
// [1 2 1] over bins first..last in place, from the values before the pass.
void Smooth121(int32_t* a, int first, int last);
// Every bin of 64 becomes the mean of its clipped five-bin window.
void BoxSmooth64(int32_t* a);
// Bins 1..n become the clipped five-bin means (window within 0..63); the others 0.
void BoxSmooth64Inner(int32_t* a, int n);
// The same over 65 bins (window within 0..64).
void BoxSmooth65Inner(int32_t* a, int n);
// The smoothing of one cell's five arrays (H64a untouched).
void SmoothCellHistograms(int32_t* h64b, int32_t* h65a, int32_t* h65b, int32_t* h65c);
// Bin 0, the local minima of 1..62 and bin 63, each run of equal listed neighbours reduced to
// its first bin. `valleys` receives them in order.
void FindValleys(const int32_t* h, std::vector<int>& valleys);

// --- Band statistics -----------------------------------------------------------------------------

class CHistoRow {
public:
    // The cell width must be a multiple of 8, and every per-cell sum must fit 32 bits
    // (cell width x cell height x 2 x 255 < 2^31); both are internal errors.
    explicit CHistoRow(const CCellGeometry& geometry);

    const CCellGeometry& Geometry() const { return m_geometry; }
    void Reset();
    // Accumulates one band of `lineCount` (1 to cell height) lines of width pixels each.
    void AddLines(const CGrayColor* const* lines, int lineCount);
    void Smooth();

    int32_t* H64a(int cell) { return m_h64a.data() + int64_t{cell} * 64; }
    int32_t* H64b(int cell) { return m_h64b.data() + int64_t{cell} * 64; }
    int32_t* H65a(int cell) { return m_h65a.data() + int64_t{cell} * 65; }
    int32_t* H65b(int cell) { return m_h65b.data() + int64_t{cell} * 65; }
    int32_t* H65c(int cell) { return m_h65c.data() + int64_t{cell} * 65; }
    const int32_t* H64a(int cell) const { return m_h64a.data() + int64_t{cell} * 64; }
    const int32_t* H64b(int cell) const { return m_h64b.data() + int64_t{cell} * 64; }
    const int32_t* H65a(int cell) const { return m_h65a.data() + int64_t{cell} * 65; }
    const int32_t* H65b(int cell) const { return m_h65b.data() + int64_t{cell} * 65; }
    const int32_t* H65c(int cell) const { return m_h65c.data() + int64_t{cell} * 65; }

private:
    CCellGeometry m_geometry;
    std::vector<int32_t> m_h64a;
    std::vector<int32_t> m_h64b;
    std::vector<int32_t> m_h65a;
    std::vector<int32_t> m_h65b;
    std::vector<int32_t> m_h65c;
};

// A band row of the analysis: the statistics, one descriptor per cell and the row's state.
class CStripRow : public CHistoRow {
public:
    explicit CStripRow(const CCellGeometry& geometry);
    // Lines 0, both flags false, arrays zeroed, every descriptor emptied.
    void Reset();

    std::vector<CStripDesc> descriptors;
    bool processed = false;
    bool clustersReady = false;
    int32_t lines = 0;

    int CellCount() const { return static_cast<int>(descriptors.size()); }
    // Descriptor i, or the empty descriptor when i is outside the row or the row has no lines.
    const CStripDesc& Neighbour(int i) const;
};

} // namespace Image
