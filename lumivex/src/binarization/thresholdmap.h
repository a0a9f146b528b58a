// The main binarizer's last stages: the half-resolution threshold map built from the levels of the
// kept edge objects, the per-cell statistics of which threshold each gray level met away from the
// objects, the completion of the map from those statistics and by interpolation, and the final
// comparison (a pixel at or below its local threshold is black).
//
// Map pixel (u, v) serves working pixels (2u .. 2u + 1, 2v .. 2v + 1); downscaled by a factor f,
// it serves the source pixels of the 2f x 2f block at (2uf, 2vf). Values: 255 unset (no kept
// object near), 0 masked (dropped objects or specks near; closed by interpolation), anything else
// a threshold.
//
// Kept as defined, measured on pages rendered from PDFs against the render thresholded at half
// intensity:
// - Strokes come out about one pixel thicker all round than that truth. An edge object's level is
//   the mean gray of its edge band, which holds more paper than ink, so on black-on-white text the
//   effective threshold sits near lightness 140, not 128 (anti-aliased bars 2 to 20 pixels wide:
//   160 down to 133).
// - A large gray filled area inside a black outline keeps only the outline: the outline's edge
//   sets the area's local threshold, below the fill's gray.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/rlestroke.h"
#include "Vtrl/geometry.h"
#include "algorithms/edgeobjects.h"
#include "binarization/mainbinarizerstages.h"

namespace Image {

// Per 64 x 64 cell and gray bin (gray / 4): while the map is built, the sums and counts of the map
// values met by pixels at or below them (below) and above them (above); after
// PrepareCellHistograms, belowSum is the bin's threshold and belowCount its weight (0 = empty).
struct CCellHistogram {
    static constexpr int32_t Bins = 64;
    int32_t belowSum[Bins] = {};
    int32_t belowCount[Bins] = {};
    int32_t aboveSum[Bins] = {};
    int32_t aboveCount[Bins] = {};

    int32_t& Value(int32_t bin) { return belowSum[bin]; }
    int32_t& Count(int32_t bin) { return belowCount[bin]; }
    int32_t Value(int32_t bin) const { return belowSum[bin]; }
    int32_t Count(int32_t bin) const { return belowCount[bin]; }
    // Some bin has a positive count.
    bool IsOpen() const;
};

// The threshold map: plain bytes, row by row.
class CThresholdMap {
public:
    CThresholdMap() = default;
    explicit CThresholdMap(Vtrl::CSize size);
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    uint8_t* Row(int32_t v) { return m_pixels.data() + static_cast<size_t>(v) * static_cast<size_t>(m_width); }
    const uint8_t* Row(int32_t v) const
    {
        return m_pixels.data() + static_cast<size_t>(v) * static_cast<size_t>(m_width);
    }

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<uint8_t> m_pixels;
};

// --- Map and cell statistics ---------------------------------------------------------------------

// The map of `layout.halfSize` from the kept (class-2) objects' levels spread over 8 pixels, masked
// near dropped runs and near class-1 objects, with the cell records of `cells` (one per cell of the
// layout, zeroed by the caller) filled from the columns away from the kept objects. Map columns no
// working column serves (downscaled pages only) and rows left over are masked, so that the
// completion gives them their neighbours' thresholds.
void BuildThresholdMap(const CEdgeObjects& objects, CGrayRows& work, const CMainBinarizerLayout& layout,
                       CThresholdMap& map, std::vector<CCellHistogram>& cells);

// One cell's record from its two halves: a bin becomes empty when the smaller side counts at least
// a tenth of the larger one (min * 10 >= max: 30 against 3 is empty, 31 against 3 keeps the larger
// side), or when both are 0; otherwise it takes the dominant side's mean and count.
void MergeCellHistogramHalves(CCellHistogram& cell);
// Bins counting fewer than 20 become empty.
void DropSparseCellBins(CCellHistogram& cell);
// The non-empty bins lend their value and count to up to 2 empty bins on each side, splitting the
// gap between two bins; filled bins do not spread further.
void SpreadCellHistogramBins(CCellHistogram& cell);
// The three steps on every cell, then the merge of each cell with its horizontal neighbours (taken
// from a copy made before it) when there is more than one cell column.
void PrepareCellHistograms(std::vector<CCellHistogram>& cells, int32_t cellColumns, int32_t cellRows);
// Some cell has a positive count.
bool HasCellStatistics(const std::vector<CCellHistogram>& cells);

// --- Completion and output -----------------------------------------------------------------------

// Whether the gray image holds at most 15 distinct values.
bool HasFewGrayLevels(const Vtrl::CPtr<IImage>& gray);

// How far, in rings of cells, an unset map pixel looks for cell statistics of its gray level: 3
// rings (192 working pixels, about 0.65 inch at 300 dpi). Farther cells describe other paper: a
// shaded corner or a gutter shadow without ink borrowed a threshold meant for stroke edges on
// lighter paper found twenty cells away, and came out as a solid black block. When no cell within
// reach has its bin, the pixel takes the nearest bin of the open cells within reach, at most
// CellSearchBinReach bins away (the width the bins spread over); without that it is thresholded
// at half intensity (127), so that shaded blank paper stays white and the inside of a large dark
// area black. Near cells, whose borrowed bins enter the cell's own record, are all within 2 rings, so
// a page whose pixels find their bins within reach keeps its bits.
constexpr int32_t DefaultCellSearchRings = 3;
constexpr int32_t CellSearchBinReach = 2;
// No bound: the search goes on until it covers the whole grid, and takes the nearest bin however
// far.
constexpr int32_t UnboundedCellSearch = INT32_MAX;

// The nearest open cell within `maxRings` rings whose bin `bin` is usable, the largest count
// winning within a ring; -1 when none.
int32_t FindNearestCellWithBin(const std::vector<CCellHistogram>& cells, const std::vector<bool>& open,
                               int32_t cellColumns, int32_t cellRows, int32_t cell, int32_t bin,
                               int32_t maxRings = DefaultCellSearchRings);
// The open cells of rings 1, 2, ... (at most `maxRings`) around `cell`, whole rings at a time,
// until at least 4 or the whole grid.
std::vector<int32_t> CollectRingCells(const std::vector<bool>& open, int32_t cellColumns, int32_t cellRows,
                                      int32_t cell, int32_t maxRings = DefaultCellSearchRings);
// Every unset map pixel takes the threshold the statistics of the cells within `searchRings` rings
// give its gray level, or half intensity when they give none.
void FillThresholdMapFromCells(CGrayRows& work, const CMainBinarizerLayout& layout, bool fewLevels,
                               std::vector<CCellHistogram>& cells, CThresholdMap& map,
                               int32_t searchRings = DefaultCellSearchRings);

// Closes the gap [start, end) of `row` (end < width): from the value at `end` when start is 0,
// else linearly (Q15, nearest step) between row[start - 1] and row[end].
void InterpolateGap(uint8_t* row, int32_t start, int32_t end);
// The first complete row of the first block of 16 rows that yields one, or -1.
int32_t FindCompleteRow(CThresholdMap& map);
// Row and column passes over map rows [first, first + count); the answer row or -1.
int32_t CompleteRowBlock(CThresholdMap& map, int32_t first, int32_t count);
// Closes every gap followed by a threshold in every row, fills the end gaps, and answers the first
// row that is not 0 throughout, or -1.
int32_t FindFirstCompletableRow(CThresholdMap& map);
// Gaps of at most 64 interpolated (end gaps filled), longer ones from `neighbour`.
void CompleteRowFromNeighbour(const uint8_t* neighbour, uint8_t* row, int32_t width);
// Closes every masked pixel; false (map unchanged past the search) when every row is 0 throughout.
bool InterpolateThresholdMap(CThresholdMap& map);
// The map under verdict-1 strokes lifted to their level, one column beyond each run end and on
// the adjacent half row.
void RaiseThresholdOverObjects(const CEdgeObjects& objects, int32_t workingWidth, CThresholdMap& map);

// The thresholds of `width` pixels from a map row, each map pixel serving `span` columns (2, or
// 2 * factor downscaled); columns past the map take its last pixel.
void ExpandThresholdRow(const uint8_t* mapRow, int32_t mapWidth, int32_t span, int32_t width, uint8_t* out);
// Black runs of `pixels` at or below `thresholds` (both `width` bytes) as run-length words with the
// terminator; `room` holds RleLineRoom(width) words, `scratch` is reused between calls. Returns
// the end past the terminator.
CRleStroke* ThresholdRow(const uint8_t* pixels, const uint8_t* thresholds, int32_t width, CRleStroke* room,
                         std::vector<uint8_t>& scratch);

// The completion of an analysed run (AnalysePage): the threshold map and its cell statistics, the
// fill of unset pixels from the cells, the interpolation and the raise over verdict-1 strokes, and
// the comparison; the black-and-white page of the source's size and resolution. `source` is the
// unconverted source, for the fast binarizer when no statistics or no threshold come out.
Vtrl::CPtr<IImage> CompleteBinarization(CMainBinarizerRun& run, const Vtrl::CPtr<IImage>& source);

} // namespace Image
