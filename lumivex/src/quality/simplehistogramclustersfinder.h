// Image::CSimpleHistogramClustersFinder: a one-dimensional histogram of non-negative counts split
// into clusters, runs of neighbouring bins about its peaks.
//
// The histogram is smoothed three times (1 2 1 weights, 2 1 at the ends, rounded half away from
// zero), cut at the local minima of the smoothed counts, neighbouring clusters that are not clearly
// apart merged by score (highest first), each cluster's figures recomputed on the original counts,
// and thin tails trimmed (up to where the running sum passes a hundredth of the count or a bin
// passes a twentieth of the peak).
//
// Counts are 64-bit throughout: one bin of a 32512 x 32512 page holds 1.06e9 pixels, and the
// smoothing sums and the distinctness test's 10 x edge pass 2^31. Scores are clamped in double
// before they become integers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Image {

// One cluster (called CHistogramCluster where it is specified; the library already has two records
// of that name for other clusterings).
struct CSimpleHistogramCluster {
    int32_t FirstBin = 0;
    // Inclusive.
    int32_t LastBin = 0;
    int32_t PeakBin = 0;
    int64_t PeakValue = 0;
    // Sum of bin index x count.
    int64_t WeightedSum = 0;
    int64_t Count = 0;

    // (weighted sum + count / 2) / count; a negative weighted sum or a count below 1 is the
    // internal error.
    int64_t GetMean() const;
    int32_t GetWidth() const { return LastBin - FirstBin + 1; }
};

class CSimpleHistogramClustersFinder {
public:
    // Copies the counts (non-negative); at least two bins (the internal error otherwise).
    explicit CSimpleHistogramClustersFinder(const std::array<int64_t, 256>& histogram);
    explicit CSimpleHistogramClustersFinder(std::vector<int64_t> histogram);

    // All the steps below in order (the last three only when the total is above 0); `clusters`
    // gets the clusters unless the total is 0, `smoothed` the smoothed histogram in every case.
    void FindClusters(std::vector<CSimpleHistogramCluster>& clusters, std::vector<int64_t>& smoothed);

    void SmoothHistogram();
    // An all-zero smoothed histogram is the internal error.
    void BuildClusters();
    void MergeClusters();
    void ComputeClusterStatistics();
    void TrimClusterTails();

    // The merge score of neighbours `left` and `right` on the smoothed counts: above 0 merges.
    int32_t GetMergeScore(const CSimpleHistogramCluster& left, const CSimpleHistogramCluster& right) const;
    bool IsDistinctCluster(const CSimpleHistogramCluster& cluster) const;

    const std::vector<int64_t>& Histogram() const { return m_histogram; }
    const std::vector<int64_t>& Smoothed() const { return m_smoothed; }
    const std::vector<CSimpleHistogramCluster>& Clusters() const { return m_clusters; }
    int64_t Total() const { return m_total; }

private:
    // The figures of bins first..last of `counts` into `cluster`.
    static void MeasureCluster(const std::vector<int64_t>& counts, CSimpleHistogramCluster& cluster);
    bool IsSmall(const CSimpleHistogramCluster& cluster) const;

    std::vector<int64_t> m_histogram;
    std::vector<int64_t> m_smoothed;
    int64_t m_total = 0;
    std::vector<CSimpleHistogramCluster> m_clusters;
};

} // namespace Image
