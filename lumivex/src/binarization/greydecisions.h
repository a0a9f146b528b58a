// The row decisions of the grey analysis: stage flags and their propagation between neighbouring
// cells, the per-bin weights a cell's candidate threshold is taken from, its acceptance against
// the clusters, the resolution of cells left undecided and the optional single-cluster
// refinement. OldBinarizerRowDecisions() is the table the band pass calls them through.
//
// Stages of a cluster's flags: 0 initial, 1 stage 0 propagated, 2 from the cell's threshold,
// 3 stage 2 propagated, 4 combined and propagated.
//
// A range covers a cluster when it contains the cluster's centroid, the overlap of the range
// [first, end) with the core [low, high] (min(end, high) - max(first, low)) is not negative, and
// the core's width high - low is less than twice the overlap; only the first range containing
// the centroid is examined.
#pragma once

#include <cstdint>

#include "binarization/greyanalysis.h"

namespace Image {

// The real decisions of the old binarizer.
const CRowDecisions& OldBinarizerRowDecisions();

// The default threshold bin (gray level 188) of a cell nothing else decides.
constexpr int32_t DefaultThresholdBin = 47;

// --- Cluster flags and cell thresholds -----------------------------------------------------------

bool RangeCoversCluster(const CStripDesc& desc, const CCluster& cluster);
// The neighbour rules of one sweep (type 1 or 2) for stage 0, 2 or 4 on one cell.
void ApplyNeighbourRules(CStripDesc& cell, const CStripDesc& left, const CStripDesc& up, const CStripDesc& right,
                         const CStripDesc& down, int type, int stage);
void PropagateFlags(CStripRow& previous, CStripRow& middle, CStripRow& next, int stage);

// The parts of the bin weights: the mixing fraction of the sum profile for the pair counts u
// (at the ratio's peak) and v (at the sum's peak) in the zones of lo and hi; the balance of the
// raw pixels below and from a bin; the factors of the signed statistic and of the pair count.
double MixingFraction(int64_t u, int64_t v, int64_t lo, int64_t hi);
int64_t BalanceFactor(int64_t below, int64_t above);
int64_t SignedFactor(int64_t absSigned);
int64_t CountFactor(int64_t count, int64_t lo, int64_t hi);
// The ratio array R (65 bins): mean contrast per level where the level is populated, tails cut.
void ComputeRatioArray(const CCellViews& views, int32_t sizeMeasure);
// The bin weights W (64 bins) from the views and R.
void ComputeBinWeights(const CCellViews& views, int32_t sizeMeasure);
// The candidate: the middle of the plateau of maximal weight between the last background and the
// first foreground cluster, when that weight reaches 150.
void FindThresholdCandidate(const CCellViews& views, CStripDesc& desc);
// Moves a candidate outside a cell's single cluster toward it when the far side is thin.
void FitToSingleCluster(const CCellViews& views, CStripDesc& desc);
// The threshold from the candidate, checked against the clusters.
void DecideCellThreshold(CStripDesc& desc);
void ComputeCellThresholds(CGreyAnalysis& analysis, CStripRow& middle);

// --- Undecided cells and the refinement ----------------------------------------------------------

void ResolveUndecidedCell(CStripDesc& desc, bool lenient);
void PlaceThresholdByMass(CStripDesc& desc, int background, int foreground);
bool IsMinorCluster(const CStripDesc& cell, int cluster);
bool IsSimilar(const CStripDesc& cell, const CStripDesc& neighbour);
int32_t FillThresholdFromNeighbours(const CStripDesc& cell, const CStripDesc& upLeft, const CStripDesc& up,
                                    const CStripDesc& upRight, const CStripDesc& left, const CStripDesc& right,
                                    const CStripDesc& downLeft, const CStripDesc& down, const CStripDesc& downRight,
                                    bool leftWasDecided);
void FillUndecidedCells(CStripRow& previous, CStripRow& middle, CStripRow& next);

// A shoulder of v right of the peak p (up to last) or left of it (down to 0): the first bin where
// the slope stops falling off, while v stays at or above the level q x v[p] (right) or
// q x v[0] (left), q = numerator / denominator. -1 when there is none.
int FindRightShoulder(const int32_t* v, int peak, int last, int numerator, int denominator);
int FindLeftShoulder(const int32_t* v, int peak, int numerator, int denominator);
bool HasDistinctPeaks(const CCellViews& views);
int FindThresholdMostlyDark(const CCellViews& views);
int FindThresholdMostlyLight(const CCellViews& views);
void RefineSingleClusterCells(CGreyAnalysis& analysis, CStripRow& middle);

} // namespace Image
