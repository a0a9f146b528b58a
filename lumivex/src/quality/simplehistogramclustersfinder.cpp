// Image::CSimpleHistogramClustersFinder: smoothing, cutting at minima, merging by score,
// statistics on the original counts and tail trimming.
#include "quality/simplehistogramclustersfinder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Vtrl/errors.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// x rounded half away from zero, in double; the callers clamp first.
int64_t Nearest(double x)
{
    // The cast truncates toward zero, so half is added away from zero first: 2.5 gives 3 and -2.5
    // gives -3. A value outside int64_t would make the conversion undefined.
    return x > 0 ? static_cast<int64_t>(x + 0.5) : static_cast<int64_t>(x - 0.5);
}

} // namespace

int64_t CSimpleHistogramCluster::GetMean() const
{
    Vtrl::CheckInternal(WeightedSum >= 0 && Count >= 1);
    // Adding half the count rounds the integer division to the nearest bin, halves upward: sum 7
    // over count 2 gives (7 + 1) / 2 = 4.
    return (WeightedSum + Count / 2) / Count;
}

CSimpleHistogramClustersFinder::CSimpleHistogramClustersFinder(const std::array<int64_t, 256>& histogram)
    : CSimpleHistogramClustersFinder(std::vector<int64_t>(histogram.begin(), histogram.end()))
{
}

CSimpleHistogramClustersFinder::CSimpleHistogramClustersFinder(std::vector<int64_t> histogram)
    : m_histogram(std::move(histogram))
{
    // Smoothing reads a neighbour for both end bins, so two bins are the least it can work on.
    Vtrl::CheckInternal(m_histogram.size() > 1);
}

void CSimpleHistogramClustersFinder::FindClusters(std::vector<CSimpleHistogramCluster>& clusters,
                                                  std::vector<int64_t>& smoothed)
{
    // The order matters: clusters are cut and merged on smoothed counts, which the score functions
    // compare with m_smoothed, and are measured on the original counts just before trimming.
    SmoothHistogram();
    BuildClusters();
    if (m_total > 0) {
        MergeClusters();
        ComputeClusterStatistics();
        TrimClusterTails();
        clusters = m_clusters;
    }
    smoothed = m_smoothed;
}

void CSimpleHistogramClustersFinder::SmoothHistogram()
{
    const size_t n = m_histogram.size();
    m_smoothed = m_histogram;
    for (int pass = 0; pass < 3; ++pass) {
        // Each pass reads a copy, so that a bin already smoothed does not feed into its right
        // neighbour. One pass turns 0, 0, 8, 0, 0 into 0, 2, 4, 2, 0.
        const std::vector<int64_t> s = m_smoothed;
        // Weights 2 1 (a third) at the ends, 1 2 1 (a quarter) inside.
        m_smoothed[0] = Tolvar::DivRoundHalfAway(2 * s[0] + s[1], 3);
        m_smoothed[n - 1] = Tolvar::DivRoundHalfAway(s[n - 2] + 2 * s[n - 1], 3);
        for (size_t i = 1; i + 1 < n; ++i) {
            m_smoothed[i] = Tolvar::DivRoundHalfAway(s[i - 1] + 2 * s[i] + s[i + 1], 4);
        }
    }
}

// Refills all but the bin range from the given counts, so it serves both smoothed and original
// ones. On equal counts the lowest bin stays the peak.
void CSimpleHistogramClustersFinder::MeasureCluster(const std::vector<int64_t>& counts,
                                                    CSimpleHistogramCluster& cluster)
{
    cluster.PeakBin = cluster.FirstBin;
    cluster.PeakValue = counts[cluster.FirstBin];
    cluster.WeightedSum = 0;
    cluster.Count = 0;
    for (int32_t b = cluster.FirstBin; b <= cluster.LastBin; ++b) {
        if (counts[b] > cluster.PeakValue) {
            cluster.PeakBin = b;
            cluster.PeakValue = counts[b];
        }
        cluster.WeightedSum += int64_t{b} * counts[b];
        cluster.Count += counts[b];
    }
}

void CSimpleHistogramClustersFinder::BuildClusters()
{
    Vtrl::CheckInternal(m_smoothed.size() == m_histogram.size());
    const auto n = static_cast<int32_t>(m_smoothed.size());
    // breaks alternates boundary, peak, boundary and so on, from 0 to n. Smoothed counts 1, 4, 2,
    // 1, 3, 5 give 0, 1, 3, 5, 6 and thus the clusters 0 to 2 and 3 to 5; the minimum at bin 3
    // opens the right one.
    std::vector<int32_t> breaks{0};
    bool seekingMaximum = true;
    int64_t previous = 0;
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int64_t v = m_smoothed[i];
        const int64_t next = m_smoothed[i + 1];
        // One comparison is strict and the other is not, so a plateau yields a single break, at
        // its last bin.
        if (seekingMaximum && v >= previous && v > next) {
            breaks.push_back(i);
            seekingMaximum = false;
        } else if (!seekingMaximum && v <= previous && v < next) {
            breaks.push_back(i);
            seekingMaximum = true;
        }
        previous = v;
    }
    if (!seekingMaximum) {
        breaks.push_back(n);
    } else if (m_smoothed[n - 1] > 0) {
        // The counts still rise, or stay level, up to the last bin, so that bin serves as the
        // final peak.
        breaks.push_back(n - 1);
        breaks.push_back(n);
    }
    // A histogram whose smoothed counts are all zero has no peak; breaks is then just 0 and the
    // internal error is raised here.
    Vtrl::CheckInternal(breaks.size() % 2 == 1 && breaks.size() >= 3);
    m_clusters.clear();
    m_total = 0;
    for (size_t j = 0; 2 * j + 2 < breaks.size(); ++j) {
        CSimpleHistogramCluster cluster;
        cluster.FirstBin = breaks[2 * j];
        cluster.LastBin = breaks[2 * j + 2] - 1;
        MeasureCluster(m_smoothed, cluster);
        m_total += cluster.Count;
        m_clusters.push_back(cluster);
    }
}

bool CSimpleHistogramClustersFinder::IsSmall(const CSimpleHistogramCluster& cluster) const
{
    const auto n = static_cast<int32_t>(m_smoothed.size());
    // Under one percent of the total and touching neither end of the histogram. The division is in
    // integers: a total of 250 gives the limit 2, and a total below 100 gives 0.
    return cluster.Count < m_total / 100 && cluster.FirstBin != 0 && cluster.LastBin != n - 1;
}

// Tells whether a cluster is a clear peak of its own: at least a tenth of the total, at most three
// quarters of its bins above a third of the peak, and edges no higher than a tenth of the peak.
// With peak 90 and width 20, up to 15 bins may exceed 30 and the edges may reach 9. It needs
// PeakValue from the smoothed counts, so it works only before ComputeClusterStatistics.
bool CSimpleHistogramClustersFinder::IsDistinctCluster(const CSimpleHistogramCluster& cluster) const
{
    const auto n = static_cast<int32_t>(m_smoothed.size());
    if (cluster.Count < m_total / 10) {
        return false;
    }
    int64_t high = 0;
    for (int32_t b = cluster.FirstBin; b <= cluster.LastBin; ++b) {
        high += m_smoothed[b] > cluster.PeakValue / 3 ? 1 : 0;
    }
    Vtrl::CheckInternal(high >= 1);
    if (4 * high > 3 * int64_t{cluster.GetWidth()}) {
        return false;
    }
    // An edge at the end of the histogram has no neighbour to be separated from, so its height
    // counts as zero.
    const int64_t left = cluster.FirstBin == 0 ? 0 : m_smoothed[cluster.FirstBin];
    const int64_t right = cluster.LastBin == n - 1 ? 0 : m_smoothed[cluster.LastBin];
    return 10 * std::max(left, right) <= cluster.PeakValue;
}

// Rates the merging of two adjacent clusters; -1 forbids it. The ranges set the priority: from
// 10000 when one cluster is small, 5000 to 10000 when both are, at most 5000 otherwise.
int32_t CSimpleHistogramClustersFinder::GetMergeScore(const CSimpleHistogramCluster& a,
                                                      const CSimpleHistogramCluster& b) const
{
    const auto n = static_cast<int32_t>(m_smoothed.size());
    Vtrl::CheckInternal(n > 0);
    Vtrl::CheckInternal(a.LastBin + 1 == b.FirstBin);
    Vtrl::CheckInternal(a.Count > 0 && b.Count > 0);
    Vtrl::CheckInternal(a.GetWidth() > 0 && b.GetWidth() > 0);
    Vtrl::CheckInternal(a.PeakValue > 0 && b.PeakValue > 0);
    const int64_t d = std::llabs(b.GetMean() - a.GetMean());
    // The distance is a divisor in the scores below, so equal rounded means are refused.
    Vtrl::CheckInternal(d > 0);
    const double e = static_cast<double>(d) / n;
    // The lower of the two bins at the boundary stands for the valley; g relates it to the smaller
    // peak and l to the larger.
    const int64_t v = std::min(m_smoothed[a.LastBin], m_smoothed[b.FirstBin]);
    const double g = static_cast<double>(v) / static_cast<double>(std::min(a.PeakValue, b.PeakValue));
    const double l = static_cast<double>(v) / static_cast<double>(std::max(a.PeakValue, b.PeakValue));
    Vtrl::CheckInternal(g < 1 && l < 1);

    const bool smallA = IsSmall(a);
    const bool smallB = IsSmall(b);
    if (smallA || smallB) {
        const double r = g / (e * (1 - g));
        // Clamped in double before the conversion: a boundary just below the smaller peak on very
        // large counts gives a ratio no integer holds.
        if (smallA && smallB) {
            return static_cast<int32_t>(Nearest(std::min(r, 5000.0)) + 5000);
        }
        // The clamp leaves room for the added 10000, so the largest score is exactly 2147483647.
        return static_cast<int32_t>(Nearest(std::min(r, 2147483647.0 - 10000.0)) + 10000);
    }
    if (IsDistinctCluster(a) && IsDistinctCluster(b)) {
        return -1;
    }
    // Too far apart or too deep a valley. With 256 bins, means 90 apart give e of about 0.352,
    // which is over 0.35.
    if (e > 0.6 * g || e > 0.35 || g < 0.075 || (e > 0.2 && l < 0.3 && g < 0.8)) {
        return -1;
    }
    const bool aSmaller = a.Count <= b.Count;
    const double w = static_cast<double>(aSmaller ? a.GetWidth() : b.GetWidth()) /
                     static_cast<double>(aSmaller ? b.GetWidth() : a.GetWidth());
    Vtrl::CheckInternal(w > 0);
    // A shallow valley, close means and a narrow lighter cluster raise the score. Means 30 of 256
    // bins apart, g = 0.5 and w = 1 give 5 / 0.0586, rounded to 85.
    return static_cast<int32_t>(Nearest(std::min(10 * g / ((1 - g) * e * w), 5000.0)));
}

void CSimpleHistogramClustersFinder::MergeClusters()
{
    Vtrl::CheckInternal(!m_clusters.empty());
    // Merges one pair per round and scores anew, since a merge changes the mean, width and peak
    // that the neighbours are compared with. On equal scores the leftmost pair wins.
    while (m_clusters.size() >= 2) {
        size_t best = 0;
        int32_t bestScore = 0;
        bool any = false;
        for (size_t i = 0; i + 1 < m_clusters.size(); ++i) {
            const int32_t score = GetMergeScore(m_clusters[i], m_clusters[i + 1]);
            if (!any || score > bestScore) {
                best = i;
                bestScore = score;
                any = true;
            }
        }
        if (bestScore <= 0) {
            break;
        }
        CSimpleHistogramCluster& left = m_clusters[best];
        const CSimpleHistogramCluster& right = m_clusters[best + 1];
        Vtrl::CheckInternal(left.LastBin + 1 == right.FirstBin);
        left.LastBin = right.LastBin;
        if (right.PeakValue > left.PeakValue) {
            left.PeakBin = right.PeakBin;
            left.PeakValue = right.PeakValue;
        }
        left.WeightedSum += right.WeightedSum;
        left.Count += right.Count;
        // right refers into the vector, so it must not be used after this erase.
        m_clusters.erase(m_clusters.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
}

void CSimpleHistogramClustersFinder::ComputeClusterStatistics()
{
    for (CSimpleHistogramCluster& cluster : m_clusters) {
        // Replaces the smoothed sums and peak by those of the original counts; the bin range stays
        // as merged.
        MeasureCluster(m_histogram, cluster);
    }
}

void CSimpleHistogramClustersFinder::TrimClusterTails()
{
    for (CSimpleHistogramCluster& cluster : m_clusters) {
        Vtrl::CheckInternal(cluster.Count > 0);
        // Both limits are taken before trimming, so the two tails are judged by the same figures.
        // Count 1000 and peak 200 give the limits 10 and 10: a tail of 3, 4, 6 loses 3 and 4, and
        // the third bin stays because the sum reaches 13.
        const int64_t sumLimit = cluster.Count / 100;
        const int64_t binLimit = cluster.PeakValue / 20;
        int64_t sum = 0;
        int32_t b = cluster.FirstBin;
        for (;; ++b) {
            // With counts that are not negative, the peak bin exceeds a twentieth of itself, so
            // both loops stop there at the latest.
            Vtrl::CheckInternal(b <= cluster.LastBin);
            sum += m_histogram[b];
            if (sum > sumLimit || m_histogram[b] > binLimit) {
                break;
            }
            cluster.Count -= m_histogram[b];
            cluster.WeightedSum -= int64_t{b} * m_histogram[b];
        }
        cluster.FirstBin = b;
        sum = 0;
        for (b = cluster.LastBin;; --b) {
            Vtrl::CheckInternal(b >= cluster.FirstBin);
            sum += m_histogram[b];
            if (sum > sumLimit || m_histogram[b] > binLimit) {
                break;
            }
            cluster.Count -= m_histogram[b];
            cluster.WeightedSum -= int64_t{b} * m_histogram[b];
        }
        cluster.LastBin = b;
    }
}

} // namespace Image
