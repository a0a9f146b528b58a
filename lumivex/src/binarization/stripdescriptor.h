// The per-cell records of the grey analysis: the gray populations (clusters) of a cell's
// histogram with their stage flags, the ranges where its edge statistics are strong, and the
// strip descriptor that holds them with the cell's threshold.
//
// Bins: a 64-bin array is indexed by gray / 4 (darkness, 0 white); threshold bin b is gray 4b.
// Stage flags: 0 unset, 1 background (light side of the threshold), 2 foreground (dark side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Image {

constexpr int GreyStageCount = 5;
constexpr int32_t StageUnset = 0;
constexpr int32_t StageBackground = 1;
constexpr int32_t StageForeground = 2;

// One gray population of a cell: its core [low, high] and the valleys around it, all in bins.
struct CCluster {
    int32_t none = 0; // 1 only in NoCluster()
    int32_t low = 0;
    int32_t high = 0;
    int32_t leftValley = 0;
    int32_t rightValley = 0;
    int32_t mass = 0;
    int32_t centroid = 0;
    int32_t peakBin = 0;
    int32_t peakHeight = 0;
    int32_t flags[GreyStageCount] = {0, 0, 0, 0, 0};

    int32_t Flag(int stage) const;
    void SetFlag(int stage, int32_t value);
};

// The shared no-cluster constant: none = 1, everything else 0.
const CCluster& NoCluster();

// Bins [first, end).
struct CBinRange {
    int32_t first = 0;
    int32_t end = 0;
};

// One cell of a band row.
class CStripDesc {
public:
    // The most clusters and ranges the analysis keeps per cell.
    static constexpr size_t MaxItems = 4;

    CStripDesc();
    // Copies both numbers and both lists; a source holding more than four clusters or ranges is
    // an internal error (no analysis step stores more).
    CStripDesc(const CStripDesc& other);
    CStripDesc& operator=(const CStripDesc& other);

    int32_t candidate = -1; // proposed threshold bin, -1 none
    int32_t threshold = -1; // threshold bin, -1 undecided
    std::vector<CCluster> clusters;
    std::vector<CBinRange> ranges;

    bool IsEmpty() const;
    // Back to the empty state, keeping the lists' storage.
    void Clear();
    int ClusterCount() const { return static_cast<int>(clusters.size()); }
    // Index of the first cluster whose stage flag has the foreground bit, -1 if none.
    int FindFirstForeground(int stage) const;
    // Index of the last cluster whose stage flag has the background bit, -1 if none.
    int FindLastBackground(int stage) const;
};

// The shared empty descriptor: stands for a missing neighbour.
const CStripDesc& EmptyStripDesc();

// Marks, in `stage`, the clusters wholly on each side of the cell's threshold: low at or above it
// foreground, high below it background; nothing when the threshold is -1.
void SetFlagsFromThreshold(CStripDesc& desc, int stage);

} // namespace Image
