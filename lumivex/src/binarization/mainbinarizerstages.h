// The stages of the main binarizer's analysis (preparation, the edge-object pass with its tests,
// and the measures and levels of the edge objects), as free functions over plain records: the
// run's layout, the edge objects with their runs and row index, and gray rows.
//
// Geometry used throughout: the working image is W x H; its inner area leaves out m = W / 10
// columns at left and right and n = H / 10 rows at top and bottom, and is cut into 64 x 64 cells
// from (m, n). Runs are half-open [start, end).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "Image/binarization.h"
#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"
#include "algorithms/edgeobjects.h"

namespace Image {

// --- Preparation ---------------------------------------------------------------------------------

// The downscale of a page of `resolutionDpi`: the resolution is raised to 50, then halved while
// above 510; the factor is 2 to the number of halvings.
struct CDownscale {
    int32_t factor = 1;
    bool downscaled = false;
    int32_t workingResolutionDpi = 0;
};
CDownscale ComputeDownscale(int32_t resolutionDpi);

// The size "Image.StretchTransformer" reports for `size` scaled by `scale`.
Vtrl::CSize GetStretchedSize(Vtrl::CSize size, double scale);

// The per-run layout, rebuilt from nothing by every run.
struct CMainBinarizerLayout {
    Vtrl::CSize sourceSize;
    Vtrl::CSize workingSize;
    int32_t factor = 1;
    bool downscaled = false;
    int32_t cellColumns = 0;
    int32_t cellRows = 0;
    // One per 64 x 64 cell over the working size, row by row.
    std::vector<Vtrl::CRect> cellRects;
    // Size of the threshold map.
    Vtrl::CSize halfSize;
};
CMainBinarizerLayout ComputeLayout(Vtrl::CSize sourceSize, int32_t resolutionDpi);

// The process-wide run counter of the debug folders: each call takes the next number, whether a
// folder is set or not; concurrent runs take distinct numbers.
uint32_t TakeMainBinarizerRunNumber();
// `folder` with a separator ensured at its end, the number in decimal and a separator; empty
// when `folder` is empty.
Vtrl::CUnicodeString MakeDumpFolder(const Vtrl::CUnicodeString& folder, uint32_t runNumber);

// --- Edge-object tests and classification --------------------------------------------------------

struct CInnerCells {
    int32_t marginColumns = 0; // m
    int32_t marginRows = 0;    // n
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t Count() const { return columns * rows; }
};
CInnerCells ComputeInnerCells(Vtrl::CSize working);

// Whether at least 90 percent of the inner cells hold 10 or more tiny objects (area at most 20,
// counted at the centre of their rectangle): the extraction is noise.
bool HasDenseSmallObjects(const CEdgeObjects& objects, Vtrl::CSize working);
// Whether runs of dropped objects of more than 20 pixels that are no line candidates touch at
// least 90 percent of the inner cells.
bool IsCoveredByLargeObjects(const CEdgeObjects& objects, Vtrl::CSize working);
// Dump flags, the general scoring (elongated objects flagged with `textLayerSource`), the
// classifier's decision, then the default rule: when every object ends dropped, every object
// that is not tiny is kept.
void ClassifyEdgeObjects(CEdgeObjects& objects, Vtrl::CSize working, bool brightnessAdjustment, bool textLayerSource,
                         const Vtrl::CUnicodeString& dumpFolder);

// --- The edge-object pass ------------------------------------------------------------------------

// The highest bin counting more than `limit`, or -1.
int32_t TopHistogramBin(const int32_t (&histogram)[256], int64_t limit);
// Replaces `inner` by inner + outer when the inner histogram's top bin above the limit (one count
// in 87500 pixels of `working`) is 0, or is 1 to 15 and the whole page's top bin is more than 5
// times it. Returns whether it replaced.
bool MergeGradientHistograms(int32_t (&inner)[256], const int32_t (&outer)[256], Vtrl::CSize working);

// The two tests of the pass, replaceable so that tests can steer the pass.
struct CEdgeObjectPassTests {
    std::function<bool(const CEdgeObjects&, Vtrl::CSize)> dense = HasDenseSmallObjects;
    std::function<bool(const CEdgeObjects&, Vtrl::CSize)> covered = IsCoveredByLargeObjects;
};

struct CEdgeObjectPassOptions {
    bool brightnessAdjustment = false;
    bool textLayerSource = false;
    bool ignoreBigFields = false;
    Vtrl::CUnicodeString dumpFolder;
};

// What the pass did: the thresholds of every extraction in order, whether it smoothed, and
// whether it gave up after the threshold 255 (the objects are then empty).
struct CEdgeObjectPassReport {
    std::vector<int32_t> thresholds;
    bool smoothed = false;
    bool exhausted = false;
};

// The edge objects of the gray working image `work` (at least 3 x 3) into `objects`: extraction
// at the gradient threshold, one retry on the texture-smoothed image while the result is noise,
// then the threshold raised by 10 (saturating at 255) until an extraction is neither noise nor
// covered. When the extraction at 255 fails too, the objects are cleared.
CEdgeObjectPassReport FindEdgeObjects(const Vtrl::CPtr<IImage>& work, const CEdgeObjectPassOptions& options,
                                      CEdgeObjects& objects, const CEdgeObjectPassTests& tests = {});

// --- Measures and levels -------------------------------------------------------------------------

// Gray rows of a working image, locked on demand and held until released; rows outside the image
// are absent (null).
class CGrayRows {
public:
    explicit CGrayRows(const Vtrl::CPtr<IImage>& image);
    ~CGrayRows();
    CGrayRows(const CGrayRows&) = delete;
    CGrayRows& operator=(const CGrayRows&) = delete;
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    // Row y locked (once) or null outside the image.
    const uint8_t* Row(int32_t y);
    // Unlocks every row below `y`.
    void ReleaseBelow(int32_t y);

private:
    Vtrl::CPtr<IGrayImageReader> m_reader;
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<const uint8_t*> m_rows;
    int32_t m_lowest = 0;
};

// Edge signs of `object` on centre row C at column x (1 <= x <= width - 2), P and N the rows above
// and below: the horizontal and vertical differences of the half- and quarter-weighted bytes,
// counted when beyond +-10.
void CountRowEdgeSigns(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t x, CEdgeObject& object);
// Edge signs of every line candidate over its runs and the rows next to them, then its verdict.
void CountEdgeDirections(CEdgeObjects& objects, CGrayRows& work);
// Verdict-0 objects without a nested object or with a shorter side of at most 10 absorb the
// later ones of their list (horizontal objects sorted by top, the others by left) whose rectangle
// meets theirs widened by 32 in the sort direction; runs are re-pointed at the absorbing object.
void MergeSmallObjects(CEdgeObjects& objects);
// Per working row, the index in the run array of the first run of a kept small object, or of the
// row's sentinel.
std::vector<size_t> IndexRetryRows(const CEdgeObjects& objects);
// The binarization row of row y: `work` itself, or spliced in `buffer` from the first retry run to
// the row's end with the spans of `current`.
const uint8_t* GetBinarizationRow(const CEdgeObjects& objects, const std::vector<size_t>* retryRows, int32_t y,
                                  const uint8_t* work, const uint8_t* current, std::vector<uint8_t>& buffer);
// Level sums of the kept objects over their binarization rows, then their levels. `current` and
// `retryRows` are used only when `retryRows` is not null.
void MeasureObjectLevels(CEdgeObjects& objects, CGrayRows& work, CGrayRows* current,
                         const std::vector<size_t>* retryRows);
// Level sums of verdict-1 objects over the 3 x 3 smoothed work rows ([1 2 1] both ways, / 16),
// then their levels.
void MeasureSmoothedLevels(CEdgeObjects& objects, CGrayRows& work);
// Both measures in one pass over the rows and runs, with the same results as MeasureObjectLevels,
// then every verdict-1 object's level sum reset to 0, then MeasureSmoothedLevels.
void MeasureLevels(CEdgeObjects& objects, CGrayRows& work, CGrayRows* current, const std::vector<size_t>* retryRows);
// Dropped objects with a longer side of at most 32 whose rectangle widened by 32 meets no run of
// a kept object become state 1.
void MarkIsolatedObjects(CEdgeObjects& objects, int32_t height);

// --- The analysis of one run ---------------------------------------------------------------------

// Everything one run builds: nothing survives from an earlier run.
struct CMainBinarizerRun {
    CMainBinarizerLayout layout;
    Vtrl::CPtr<IImage> current;
    Vtrl::CPtr<IImage> prepared;
    Vtrl::CPtr<IImage> filtered;
    Vtrl::CPtr<IImage> work;
    bool smoothed = false;
    CEdgeObjects objects;
    CEdgeObjectPassReport pass;
    bool retry = false;
    std::vector<size_t> retryRows;
    Vtrl::CUnicodeString dumpFolder;
};

// The analysis of the main binarizer on a source that is not null, from the layout through the
// preparation, the edge-object pass, the edge directions and merges, to the measured levels:
// returns the result when the run ends early (a black-and-white source itself, a page too small
// thresholded at 127, the fast binarizer's result when no object is kept), else null with `run`
// filled for CompleteBinarization.
Vtrl::CPtr<IImage> AnalysePage(CMainBinarizerRun& run, const Vtrl::CPtr<IImage>& source,
                               const IBinarizationParams& params, const CEdgeObjectPassTests& tests = {});

} // namespace Image
