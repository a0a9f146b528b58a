// The grey analysis of the old binarizer: a threshold surface that varies smoothly over a gray
// page, computed in one pass band by band, and the binarization of single lines against it.
//
// The page is cut into cells (CCellGeometry); the cells of one cell height form a band. Three
// band rows are kept (previous, middle, next); each band is decided as the middle row once the
// band below it is accumulated, one threshold bin per cell. The decisions become a grid of
// knots: per band two knot lines (at about one third and two thirds of its height, the page's
// first and last lines being knots too), per cell two knot columns likewise. A line's
// thresholds are interpolated between the knots in 10-bit fixed point.
//
// Polarity is darkness: a pixel is black when its gray value is at or above its threshold.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/imagereaders.h"
#include "Vtrl/setup.h"
#include "binarization/histogramrow.h"

namespace Image {

// The settings of section "Binarization".
namespace BinarizationSettings {
extern Vtrl::CCacheSetup<bool> UsePredefinedThreshold;
extern Vtrl::CCacheSetup<int> PredefinedThreshold;
extern Vtrl::CCacheSetup<bool> ShouldCorrectThreshold;
extern Vtrl::CCacheSetup<int> ThresholdDelta;
// Read without the cache each time an analysis is constructed.
extern Vtrl::CSetup<bool> FitToSingleCluster;
} // namespace BinarizationSettings

// The values the analysis takes from the settings, read once per analysis.
struct CGreyAnalysisSettings {
    bool usePredefinedThreshold = false;
    int predefinedThreshold = 128; // gray level, 0..255
    bool shouldCorrectThreshold = false;
    int thresholdDelta = 0;
    bool fitToSingleCluster = false;

    // From section "Binarization"; the predefined threshold clamped to 0..255.
    static CGreyAnalysisSettings Read();
};

// The current cell's arrays and the analysis's scratch arrays for it.
struct CCellViews {
    const int32_t* h64a = nullptr; // raw gray histogram
    const int32_t* h64b = nullptr; // smoothed gray histogram
    const int32_t* h65a = nullptr; // pair count per level
    const int32_t* h65b = nullptr; // pair contrast per level
    const int32_t* h65c = nullptr; // |signed curvature votes| per level
    int32_t* ratio = nullptr;      // 65 bins
    int32_t* weights = nullptr;    // 64 bins
    bool valid = false;
};

class CGreyAnalysis;

// The decisions of one middle row that sit outside the band pass: flag propagation, candidates
// and their acceptance, undecided cells and the optional refinement. The pass calls them in its
// fixed order through this table; the old binarizer's fetcher supplies the real one.
struct CRowDecisions {
    void (*propagateFlags)(CGreyAnalysis& analysis, CStripRow& previous, CStripRow& middle, CStripRow& next, int stage);
    void (*computeCellThresholds)(CGreyAnalysis& analysis, CStripRow& middle);
    void (*decideCellThreshold)(CStripDesc& desc);
    void (*resolveUndecidedCell)(CStripDesc& desc, bool lenient);
    void (*fillUndecidedCells)(CGreyAnalysis& analysis, CStripRow& previous, CStripRow& middle, CStripRow& next);
    void (*refineSingleClusterCells)(CGreyAnalysis& analysis, CStripRow& middle);
};

// --- Clusters and ranges of one cell --------------------------------------------------------------

// One cluster per pair of neighbouring valleys of the gray histogram h.
void BuildClusters(const int32_t* h, const std::vector<int>& valleys, std::vector<CCluster>& clusters);
// Joins neighbouring clusters less than three bins apart whose dip is shallow, right to left.
void MergeClusters(const int32_t* h, std::vector<CCluster>& clusters);
// Drops everything for a cell too empty, then small and flat clusters, then keeps the four
// heaviest.
void PruneClusters(const int32_t* h, int32_t cellArea, std::vector<CCluster>& clusters);
// Whether a level is strong: many pairs, or fewer pairs with a clear curvature vote. Exact
// comparisons with s x 2500/77 and s x 1000/77.
bool IsStrongBin(int32_t absSigned, int32_t count, int32_t sizeMeasure);
// Maximal runs of strong bins over 0..64 as ranges [first, end).
void FindStrongBinRuns(const int32_t* absSigned, const int32_t* count, int32_t sizeMeasure,
                       std::vector<CBinRange>& ranges);
// Removes one-bin ranges, then keeps the four longest.
void CleanRanges(std::vector<CBinRange>& ranges);

class CGreyAnalysis {
public:
    // Width must be at least 1 (internal error). Reads nothing itself: `settings` are usually
    // CGreyAnalysisSettings::Read().
    CGreyAnalysis(const CCellGeometry& geometry, bool refine, const CRowDecisions& decisions,
                  const CGreyAnalysisSettings& settings);

    // The whole pass over the page; once.
    void Analyse(IGrayImageReader& reader);
    // Line y (0 <= y < height) into the writer: one stroke per run of pixels at or above their
    // thresholds, then the terminator.
    void BinarizeLine(int32_t y, IGrayImageReader& reader, IRLEImageWriter& writer);
    // Fills the threshold line for line y.
    void ComputeLineThresholds(int32_t y);
    const uint8_t* ThresholdLine() const { return m_thresholdLine.data(); }

    // The decisions of the current middle row once the band below it is accumulated (ProcessRow);
    // refuses a row processed before.
    void ProcessMiddleRow();
    // The decisions of the middle row in their fixed order.
    void ProcessRow();
    void AddRowKnots(const CStripRow& row, int32_t start, bool first, bool last);
    // The knot grid's invariants, and no knot value below 0 (a -1 would wrap to threshold 255).
    void CheckKnots() const;

    // Clusters of one cell from the current views' gray histogram, appended to `desc`.
    void FindCellClusters(CStripDesc& desc);
    void FindCellRanges(CStripDesc& desc);
    void FindRowRanges(CStripRow& row);
    void SetInitialFlags(CStripRow& row);

    void SetCellViews(const CStripRow& row, int cell);
    const CCellViews& Views() const { return m_views; }
    const CCellGeometry& Geometry() const { return m_geometry; }
    const CGreyAnalysisSettings& Settings() const { return m_settings; }
    bool Refine() const { return m_refine; }

    CStripRow& Previous() { return *m_rows[0]; }
    CStripRow& Middle() { return *m_rows[1]; }
    CStripRow& Next() { return *m_rows[2]; }

    const std::vector<int32_t>& ColumnKnots() const { return m_columnKnots; }
    const std::vector<int32_t>& RowKnots() const { return m_rowKnots; }
    const std::vector<std::vector<int32_t>>& ValueRows() const { return m_valueRows; }

private:
    void PrepareClusters(CStripRow& row);

    CCellGeometry m_geometry;
    bool m_refine;
    CRowDecisions m_decisions;
    CGreyAnalysisSettings m_settings;
    std::vector<CStripRow> m_rowStore;
    CStripRow* m_rows[3];
    std::vector<int32_t> m_columnKnots;
    std::vector<int32_t> m_rowKnots;
    std::vector<std::vector<int32_t>> m_valueRows;
    std::vector<uint8_t> m_thresholdLine;
    std::vector<int32_t> m_ratio;
    std::vector<int32_t> m_weights;
    CCellViews m_views;
    std::vector<int> m_valleys;
    std::vector<CCluster> m_clusters;
    std::vector<CBinRange> m_ranges;
};

} // namespace Image
