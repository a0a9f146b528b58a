// The grey analysis of the old binarizer: band pass, clusters and ranges, the threshold surface.
#include "binarization/greyanalysis.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"

namespace Image {

namespace BinarizationSettings {
// Builds a threshold surface for a gray page from the histograms of its cells and binarizes lines
// against it. Analyse reads the page in strips of cellHeight lines and rotates three strip rows,
// so that ProcessRow can decide one threshold per cell of the middle row with its neighbours at
// hand. On the way histograms become clusters and ranges, and the callbacks of CRowDecisions turn
// these into flags and thresholds. AddRowKnots stores the results as a grid of knots, which
// ComputeLineThresholds interpolates for one line and BinarizeLine compares with the pixels.
// Analyse must therefore finish before BinarizeLine is called.
Vtrl::CCacheSetup<bool> UsePredefinedThreshold(u"Binarization", u"UsePredefinedThreshold", false);
Vtrl::CCacheSetup<int> PredefinedThreshold(u"Binarization", u"PredefinedThreshold", 128);
Vtrl::CCacheSetup<bool> ShouldCorrectThreshold(u"Binarization", u"ShouldCorrectThreshold", false);
Vtrl::CCacheSetup<int> ThresholdDelta(u"Binarization", u"ThresholdDelta", 0);
Vtrl::CSetup<bool> FitToSingleCluster(u"Binarization", u"FitToSingleCluster", false);
} // namespace BinarizationSettings

CGreyAnalysisSettings CGreyAnalysisSettings::Read()
{
    CGreyAnalysisSettings s;
    s.usePredefinedThreshold = BinarizationSettings::UsePredefinedThreshold.Get();
    // The value later becomes a knot of the surface, and CheckKnots accepts only 0 to 255.
    s.predefinedThreshold = std::clamp(BinarizationSettings::PredefinedThreshold.Get(), 0, 255);
    s.shouldCorrectThreshold = BinarizationSettings::ShouldCorrectThreshold.Get();
    s.thresholdDelta = BinarizationSettings::ThresholdDelta.Get();
    s.fitToSingleCluster = BinarizationSettings::FitToSingleCluster.Get();
    return s;
}

// --- Clusters and ranges ---------------------------------------------------------------------------

namespace {

// The strict comparison keeps the leftmost of equal maxima. Both ends of the range are inclusive.
int FirstArgMax(const int32_t* h, int first, int last)
{
    int best = first;
    for (int i = first + 1; i <= last; ++i) {
        if (h[i] > h[best]) {
            best = i;
        }
    }
    return best;
}

// Mass, centroid and peak of the core [low, high].
void MeasureCore(const int32_t* h, CCluster& c)
{
    c.peakBin = FirstArgMax(h, c.low, c.high);
    c.peakHeight = h[c.peakBin];
    c.centroid = static_cast<int32_t>(std::lround(Centroid(h, c.low, c.high)));
    c.mass = static_cast<int32_t>(SumRange(h, c.low, c.high));
}

} // namespace

// Makes one cluster from each pair of consecutive valleys, so neighbours share a valley bin and
// fewer than two valleys give no cluster. The core is the part of the interval that rises more
// than a quarter of the way from the valley to the peak, measured separately on each side.
void BuildClusters(const int32_t* h, const std::vector<int>& valleys, std::vector<CCluster>& clusters)
{
    clusters.clear();
    for (size_t k = 0; k + 1 < valleys.size(); ++k) {
        const int x = valleys[k];
        const int y = valleys[k + 1];
        const int p = FirstArgMax(h, x, y);
        const int32_t a = h[x];
        const int32_t b = h[y];
        const int32_t c = h[p];
        CCluster cluster;
        if (x == p) {
            cluster.low = x;
        } else {
            cluster.low = p + 1;
            for (int j = x; j <= p; ++j) {
                // With a valley of 10 and a peak of 50 the limit is 10 + 40 / 4 = 20, so the core
                // starts at the first bin above 20.
                if (h[j] > a + (c - a) / 4) {
                    cluster.low = j;
                    break;
                }
            }
        }
        if (p == y) {
            cluster.high = y;
        } else {
            cluster.high = p - 1;
            for (int j = y; j >= p; --j) {
                if (h[j] > b + (c - b) / 4) {
                    cluster.high = j;
                    break;
                }
            }
        }
        // This happens when the peak is no higher than the right valley. Heights 2, 9, 9 put the
        // peak at the second bin, and as no bin exceeds 9 the high end falls back to the first
        // bin, below the low end. The whole interval then serves as the core.
        if (cluster.high < cluster.low) {
            cluster.low = x;
            cluster.high = y;
        }
        MeasureCore(h, cluster);
        // Both valley searches settle ties towards the core: this one moves away from it and takes
        // only strictly lower bins, the left one moves towards it and takes equal bins too.
        cluster.rightValley = cluster.high;
        for (int j = cluster.high + 1; j <= y; ++j) {
            if (h[j] < h[cluster.rightValley]) {
                cluster.rightValley = j;
            }
        }
        cluster.leftValley = x;
        for (int j = x + 1; j <= cluster.low; ++j) {
            if (h[j] <= h[cluster.leftValley]) {
                cluster.leftValley = j;
            }
        }
        clusters.push_back(cluster);
    }
}

// Joins neighbouring clusters that are separated by a shallow dip only. Going from right to left
// lets a merged cluster be tested again as the right partner of the next pair, so a chain
// collapses in one pass. Flags are not carried into the merged cluster, so merging has to come
// before SetInitialFlags.
void MergeClusters(const int32_t* h, std::vector<CCluster>& clusters)
{
    for (size_t n = clusters.size(); n-- > 1;) {
        CCluster& p = clusters[n - 1];
        const CCluster& q = clusters[n];
        const int32_t m = std::min(p.peakHeight, q.peakHeight);
        // The dip is measured from the lower peak to the left core's inner edge, and must be under
        // a third of the drop to the higher outer edge. With a lower peak of 90, an inner edge of
        // 70 and outer edges of 10 and 20, 20 < 70 / 3 = 23 merges; an inner edge of 60 gives 30
        // and does not.
        if (q.low - p.high < 3 && m - h[p.high] < (m - std::max(h[q.high], h[p.low])) / 3) {
            CCluster merged;
            merged.low = p.low;
            merged.high = q.high;
            merged.leftValley = p.leftValley;
            merged.rightValley = q.rightValley;
            MeasureCore(h, merged);
            p = merged;
            clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
}

void PruneClusters(const int32_t* h, int32_t cellArea, std::vector<CCluster>& clusters)
{
    // The least mass a cluster needs is a fortieth of the histogram's sum. If even that is below
    // cellArea / 400, the cell holds too little to judge and loses all its clusters: for an area
    // of 4000 a sum of 399 gives 9 < 10 and clears, while 400 gives 10 and goes on.
    const int64_t t = (10 * SumRange(h, 0, 63)) / 400;
    if (t < cellArea / 400) {
        clusters.clear();
        return;
    }
    for (size_t n = clusters.size(); n-- > 0;) {
        const CCluster& c = clusters[n];
        // The core is widened by one bin on each side, stopping at bins 0 and 63, to find the
        // level it stands on. Only the mass above that level counts: a core 10..14 of mass 100
        // with 4 and 6 in bins 9 and 15 keeps 100 - 4 * 7 = 72. A core of one bin is dropped
        // whatever its mass.
        const int l = c.low == 0 ? c.low : c.low - 1;
        const int r = c.high == 63 ? c.high : c.high + 1;
        if (c.low == c.high || c.mass - int64_t{std::min(h[l], h[r])} * (r - l + 1) < t) {
            clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    // The lightest clusters go first, the leftmost among equals. Erasing in place keeps the rest
    // in bin order, on which SetInitialFlags relies.
    while (clusters.size() > CStripDesc::MaxItems) {
        auto lightest = std::min_element(clusters.begin(), clusters.end(),
                                         [](const CCluster& a, const CCluster& b) { return a.mass < b.mass; });
        clusters.erase(lightest);
    }
}

// A bin is strong by its count alone, or by a smaller count when absSigned exceeds 200. For a
// sizeMeasure of 10 the first limit is passed from 325 on (25025 > 25000) and the second from 130
// on (10010 > 10000). The products are taken in 64 bits so that large counts cannot overflow.
bool IsStrongBin(int32_t absSigned, int32_t count, int32_t sizeMeasure)
{
    if (int64_t{count} * 77 > int64_t{sizeMeasure} * 2500) {
        return true;
    }
    return absSigned > 200 && int64_t{count} * 77 > int64_t{sizeMeasure} * 1000;
}

void FindStrongBinRuns(const int32_t* absSigned, const int32_t* count, int32_t sizeMeasure,
                       std::vector<CBinRange>& ranges)
{
    ranges.clear();
    int first = -1;
    // The extra step at 65 counts as not strong without reading the arrays, and so closes a run
    // that reaches bin 64. Ranges are half-open: strong bins 3, 4 and 5 give {3, 6}.
    for (int i = 0; i <= 65; ++i) {
        const bool strong = i < 65 && IsStrongBin(absSigned[i], count[i], sizeMeasure);
        if (strong && first < 0) {
            first = i;
        } else if (!strong && first >= 0) {
            ranges.push_back({first, i});
            first = -1;
        }
    }
}

// One-bin ranges go before the limit is applied, so they never cost a longer range its place.
// Beyond the limit the shortest goes first, the leftmost among equals.
void CleanRanges(std::vector<CBinRange>& ranges)
{
    for (size_t n = ranges.size(); n-- > 0;) {
        if (ranges[n].end - ranges[n].first == 1) {
            ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    while (ranges.size() > CStripDesc::MaxItems) {
        auto shortest = std::min_element(ranges.begin(), ranges.end(), [](const CBinRange& a, const CBinRange& b) {
            return a.end - a.first < b.end - b.first;
        });
        ranges.erase(shortest);
    }
}

// --- CGreyAnalysis ---------------------------------------------------------------------------------

CGreyAnalysis::CGreyAnalysis(const CCellGeometry& geometry, bool refine, const CRowDecisions& decisions,
                             const CGreyAnalysisSettings& settings)
    : m_geometry(geometry), m_refine(refine), m_decisions(decisions), m_settings(settings)
{
    Vtrl::CheckInternal(geometry.width >= 1);
    // ProcessRow calls these without testing them. The refine callback is required even when
    // refinement is off.
    Vtrl::CheckInternal(decisions.propagateFlags && decisions.computeCellThresholds && decisions.decideCellThreshold &&
                        decisions.resolveUndecidedCell && decisions.fillUndecidedCells &&
                        decisions.refineSingleClusterCells);
    // Settings need not come from Read, so the range is enforced here as well.
    m_settings.predefinedThreshold = std::clamp(m_settings.predefinedThreshold, 0, 255);
    m_rowStore.reserve(3);
    for (int i = 0; i < 3; ++i) {
        m_rowStore.emplace_back(geometry);
    }
    // Analyse rotates these pointers instead of moving the rows. They point into m_rowStore, which
    // must not grow afterwards.
    for (int i = 0; i < 3; ++i) {
        m_rows[i] = &m_rowStore[static_cast<size_t>(i)];
    }
    m_thresholdLine.assign(static_cast<size_t>(geometry.width), 0);
    m_ratio.assign(65, 0);
    m_weights.assign(64, 0);
    m_valleys.reserve(64);
    m_clusters.reserve(64);
    m_ranges.reserve(33);
}

// Directs the shared views at one cell, which FindCellClusters and FindCellRanges need beforehand.
// The ratio and weights buffers are the same for every cell, so their contents belong to the cell
// last worked on.
void CGreyAnalysis::SetCellViews(const CStripRow& row, int cell)
{
    Vtrl::CheckInternal(cell >= 0 && cell < row.CellCount());
    m_views.h64a = row.H64a(cell);
    m_views.h64b = row.H64b(cell);
    m_views.h65a = row.H65a(cell);
    m_views.h65b = row.H65b(cell);
    m_views.h65c = row.H65c(cell);
    m_views.ratio = m_ratio.data();
    m_views.weights = m_weights.data();
    m_views.valid = true;
}

void CGreyAnalysis::FindCellClusters(CStripDesc& desc)
{
    Vtrl::CheckInternal(m_views.valid);
    FindValleys(m_views.h64b, m_valleys);
    BuildClusters(m_views.h64b, m_valleys, m_clusters);
    MergeClusters(m_views.h64b, m_clusters);
    PruneClusters(m_views.h64b, m_geometry.cellArea, m_clusters);
    // Clusters are appended, so a second run over the same row would double them; the
    // clustersReady test in ProcessRow prevents that.
    desc.clusters.insert(desc.clusters.end(), m_clusters.begin(), m_clusters.end());
}

void CGreyAnalysis::FindCellRanges(CStripDesc& desc)
{
    Vtrl::CheckInternal(m_views.valid);
    FindStrongBinRuns(m_views.h65c, m_views.h65a, m_geometry.sizeMeasure, m_ranges);
    // Ranges with at most four weak bins between them are joined: {3, 6} and {10, 12} become {3,
    // 12}. This comes before CleanRanges so that a one-bin range close to another is absorbed
    // instead of dropped.
    for (size_t n = m_ranges.size(); n-- > 1;) {
        if (m_ranges[n].first - m_ranges[n - 1].end <= 4) {
            m_ranges[n - 1].end = m_ranges[n].end;
            m_ranges.erase(m_ranges.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    CleanRanges(m_ranges);
    desc.ranges.insert(desc.ranges.end(), m_ranges.begin(), m_ranges.end());
}

void CGreyAnalysis::FindRowRanges(CStripRow& row)
{
    for (int i = 0; i < row.CellCount(); ++i) {
        SetCellViews(row, i);
        FindCellRanges(row.descriptors[static_cast<size_t>(i)]);
    }
}

// Seeds stage 0 from position alone: a core reaching the top bin is foreground, a centroid below
// 12 background. Among several clusters the lowest is background wherever its centroid lies. A
// lone cluster with centroid 30 that ends below bin 63 gets no flag here.
void CGreyAnalysis::SetInitialFlags(CStripRow& row)
{
    for (CStripDesc& desc : row.descriptors) {
        for (CCluster& c : desc.clusters) {
            if (c.high == 63) {
                c.flags[0] = StageForeground;
            } else if (c.centroid < 12) {
                c.flags[0] = StageBackground;
            }
        }
        if (desc.clusters.size() > 1) {
            desc.clusters[0].flags[0] = StageBackground;
        }
    }
}

// The initial flags come last because they need the finished clusters of each cell.
void CGreyAnalysis::PrepareClusters(CStripRow& row)
{
    for (int i = 0; i < row.CellCount(); ++i) {
        SetCellViews(row, i);
        FindCellClusters(row.descriptors[static_cast<size_t>(i)]);
    }
    FindRowRanges(row);
    SetInitialFlags(row);
    row.clustersReady = true;
}

void CGreyAnalysis::Analyse(IGrayImageReader& reader)
{
    const int32_t height = m_geometry.height;
    std::vector<const CGrayColor*> lines(static_cast<size_t>(m_geometry.cellHeight));
    int32_t start = 0;
    int32_t previousStart = -1;
    // A strip is processed only once its successor has been read, so the loop makes one extra pass
    // with no lines. For height 250 and cellHeight 100 the passes start at 0, 100, 200 and 250;
    // the last one reads nothing and processes the strip at 200, with start == height marking it
    // as the last.
    while (previousStart < height) {
        const int32_t count = std::min(m_geometry.cellHeight, height - start);
        // Counts the locks actually taken, so a failure halfway through locking releases just
        // those lines.
        int32_t locked = 0;
        try {
            for (; locked < count; ++locked) {
                lines[static_cast<size_t>(locked)] = reader.LockLine(start + locked);
            }
            // The oldest row is recycled as the new next row, and the former next row moves to the
            // middle.
            CStripRow* reused = m_rows[0];
            m_rows[0] = m_rows[1];
            m_rows[1] = m_rows[2];
            m_rows[2] = reused;
            reused->Reset();
            if (count > 0) {
                reused->AddLines(lines.data(), count);
                reused->Smooth();
                reused->lines = count;
            }
            if (start > 0) {
                ProcessMiddleRow();
                AddRowKnots(Middle(), previousStart, previousStart == 0, start == height);
            }
        } catch (...) {
            for (int32_t k = 0; k < locked; ++k) {
                reader.UnlockLine(start + k);
            }
            throw;
        }
        for (int32_t k = 0; k < count; ++k) {
            reader.UnlockLine(start + k);
        }
        previousStart = start;
        start += count;
    }
    CheckKnots();
}

// Verifies what ComputeLineThresholds depends on: strictly rising knots keep its divisions from
// having a zero divisor, knots at both borders make it write each pixel, and values in 0 to 255
// fit its byte output. A cell left at -1 would be caught here too.
void CGreyAnalysis::CheckKnots() const
{
    Vtrl::CheckInternal(!m_columnKnots.empty() && m_columnKnots.front() == 0 &&
                        m_columnKnots.back() == m_geometry.width - 1);
    Vtrl::CheckInternal(!m_rowKnots.empty() && m_rowKnots.front() == 0 && m_rowKnots.back() == m_geometry.height - 1);
    Vtrl::CheckInternal(m_valueRows.size() == m_rowKnots.size());
    for (size_t k = 1; k < m_rowKnots.size(); ++k) {
        Vtrl::CheckInternal(m_rowKnots[k - 1] < m_rowKnots[k]);
    }
    for (size_t k = 1; k < m_columnKnots.size(); ++k) {
        Vtrl::CheckInternal(m_columnKnots[k - 1] < m_columnKnots[k]);
    }
    for (const std::vector<int32_t>& values : m_valueRows) {
        Vtrl::CheckInternal(values.size() == m_columnKnots.size());
        for (int32_t v : values) {
            Vtrl::CheckInternal(v >= 0 && v <= 255);
        }
    }
}

void CGreyAnalysis::ProcessMiddleRow()
{
    Vtrl::CheckInternal(!Middle().processed);
    ProcessRow();
}

// Decides the thresholds of the middle row in stages, where -1 marks an undecided cell. Each stage
// runs over the whole row before the next begins, because propagateFlags works across cells and
// the neighbouring rows.
void CGreyAnalysis::ProcessRow()
{
    CStripRow& p = Previous();
    CStripRow& m = Middle();
    CStripRow& n = Next();
    if (!m.clustersReady) {
        PrepareClusters(m);
    }
    // The next row takes part in the propagation below, so it needs its clusters already. After
    // the last strip it has no lines and is left out.
    if (n.lines > 0 && !n.clustersReady) {
        PrepareClusters(n);
    }
    m_decisions.propagateFlags(*this, p, m, n, 0);
    m_decisions.computeCellThresholds(*this, m);
    for (CStripDesc& desc : m.descriptors) {
        m_decisions.decideCellThreshold(desc);
    }
    for (CStripDesc& desc : m.descriptors) {
        SetFlagsFromThreshold(desc, 2);
    }
    m_decisions.propagateFlags(*this, p, m, n, 2);
    for (CStripDesc& desc : m.descriptors) {
        for (CCluster& c : desc.clusters) {
            // Stage 4 starts from the later result, stage 3, and falls back on stage 1 where that
            // is unset.
            c.flags[4] = c.flags[3] != StageUnset ? c.flags[3] : c.flags[1];
        }
    }
    auto resolve = [&](bool lenient) {
        for (CStripDesc& desc : m.descriptors) {
            // Only undecided cells are passed on, so the lenient round cannot overturn a threshold
            // found by the strict one.
            if (desc.threshold == -1) {
                m_decisions.resolveUndecidedCell(desc, lenient);
            }
        }
    };
    auto flagsFromThresholds = [&] {
        for (CStripDesc& desc : m.descriptors) {
            SetFlagsFromThreshold(desc, 4);
        }
    };
    // The strict round comes first so that its thresholds can feed the flags that are propagated
    // before the lenient round. Flags are derived again after each round, and cells still open at
    // the end are filled with the help of the neighbouring rows.
    resolve(false);
    flagsFromThresholds();
    m_decisions.propagateFlags(*this, p, m, n, 4);
    resolve(true);
    flagsFromThresholds();
    m_decisions.fillUndecidedCells(*this, p, m, n);
    flagsFromThresholds();
    for (const CStripDesc& desc : m.descriptors) {
        Vtrl::CheckInternal(desc.threshold != -1);
    }
    if (m_refine) {
        m_decisions.refineSingleClusterCells(*this, m);
    }
    const int cells = m.CellCount();
    if (cells > 2) {
        for (int i = 1; i + 1 < cells; ++i) {
            int32_t a = m.descriptors[static_cast<size_t>(i - 1)].threshold;
            int32_t b = m.descriptors[static_cast<size_t>(i)].threshold;
            int32_t c = m.descriptors[static_cast<size_t>(i + 1)].threshold;
            // This is the median of three, and it removes a lone outlier between its neighbours.
            // It works in place, so the left value is already filtered: 10, 40, 20, 30 becomes 10,
            // 20, 20, 30, where the unfiltered 40 would have given 30 in third place. The first
            // and last cells keep their thresholds.
            m.descriptors[static_cast<size_t>(i)].threshold = std::max(std::min(a, b), std::min(std::max(a, b), c));
        }
    }
    m.processed = true;
}

// Places two knots per cell in each direction, so that a cell's threshold holds across its middle
// third and ramps towards its neighbours. Cells at the border hold theirs to the edge of the page.
// The first strip resets the grid and fixes the column knots for all later strips.
void CGreyAnalysis::AddRowKnots(const CStripRow& row, int32_t start, bool first, bool last)
{
    const CCellGeometry& g = m_geometry;
    const int n = g.columns;
    if (first) {
        m_valueRows.clear();
        m_rowKnots.clear();
        m_columnKnots.clear();
        if (n > 1) {
            const int32_t c = g.cellWidth;
            const int32_t t = c / 3;
            // Three columns of width 30 give the knots 0, 19, 40, 49, 70 and 89.
            m_columnKnots.push_back(0);
            m_columnKnots.push_back(c - t - 1);
            for (int i = 1; i <= n - 2; ++i) {
                m_columnKnots.push_back(i * c + t);
                m_columnKnots.push_back((i + 1) * c - t - 1);
            }
            m_columnKnots.push_back((n - 1) * c + g.lastColumnWidth / 3);
            // In a last column one pixel wide the previous knot is already at width - 1, and a
            // second one there would break the strict order.
            if (g.lastColumnWidth > 1) {
                m_columnKnots.push_back(g.width - 1);
            }
        } else {
            m_columnKnots.push_back(0);
            if (g.width > 1) {
                m_columnKnots.push_back(g.width - 1);
            }
        }
    }
    std::vector<int32_t> values;
    values.reserve(m_columnKnots.size());
    if (m_settings.usePredefinedThreshold) {
        values.assign(m_columnKnots.size(), m_settings.predefinedThreshold);
    } else {
        Vtrl::CheckInternal(row.CellCount() == n);
        for (int i = 0; i < n; ++i) {
            const int32_t bin = row.descriptors[static_cast<size_t>(i)].threshold;
            // The 64 bins cover 256 gray levels, so bin 32 becomes 128. An undecided -1 is kept
            // recognisable.
            const int32_t value = bin == -1 ? -1 : bin * 4;
            values.push_back(value);
            // This must mirror the choice of column knots above, or the counts of values and knots
            // differ.
            if (i < n - 1 || g.lastColumnWidth >= 2) {
                values.push_back(value);
            }
        }
    }
    Vtrl::CheckInternal(values.size() == m_columnKnots.size());
    const int32_t lines = row.lines;
    const int32_t u = lines / 3;
    const size_t before = m_rowKnots.size();
    // A 30-line strip starting at 60 gets knots at 70 and 79; as the first strip, from 0, it gets
    // 0 and 19. A last strip of one line gets a single knot.
    m_rowKnots.push_back(first ? start : start + u);
    if (last) {
        if (lines >= 2) {
            m_rowKnots.push_back(start + lines - 1);
        }
    } else {
        m_rowKnots.push_back(start + lines - u - 1);
    }
    for (size_t k = before; k < m_rowKnots.size(); ++k) {
        m_valueRows.push_back(values);
    }
}

// Interpolates between the knot rows around y, then along the columns, in fixed point with 10
// fraction bits. The result goes into the one shared m_thresholdLine and replaces the previous
// line's.
void CGreyAnalysis::ComputeLineThresholds(int32_t y)
{
    Vtrl::CheckInternal(y >= 0 && y < m_geometry.height);
    const auto above = std::upper_bound(m_rowKnots.begin(), m_rowKnots.end(), y);
    const size_t k = static_cast<size_t>(above - m_rowKnots.begin());
    Vtrl::CheckInternal(k >= 1 && k <= m_rowKnots.size());
    int32_t d = 0;
    if (k < m_rowKnots.size()) {
        d = static_cast<int32_t>(1024.0 * (y - m_rowKnots[k - 1]) / (m_rowKnots[k] - m_rowKnots[k - 1]));
        Vtrl::CheckInternal(d >= 0 && d <= 1023);
    }
    const std::vector<int32_t>& a = m_valueRows[k - 1];
    const std::vector<int32_t>& b = k < m_valueRows.size() ? m_valueRows[k] : a;
    uint8_t* out = m_thresholdLine.data();
    const size_t knots = m_columnKnots.size();
    if (knots == 1) {
        // One pixel wide: no pair of knots to interpolate between.
        out[0] = static_cast<uint8_t>((a[0] * (1024 - d) + b[0] * d + 512) >> 10);
    }
    for (size_t i = 0; i + 1 < knots; ++i) {
        const int32_t x0 = m_columnKnots[i];
        const int32_t x1 = m_columnKnots[i + 1];
        const int32_t f0 = a[i] * (1024 - d) + b[i] * d;
        const int32_t f1 = a[i + 1] * (1024 - d) + b[i + 1] * d;
        // The division drops less than one unit per pixel, so the drift over a segment stays below
        // (x1 - x0) / 1024 gray levels. Each segment restarts from its own knot and overwrites the
        // shared pixel, so the drift does not build up along the line.
        const int32_t step = (f1 - f0) / (x1 - x0);
        int32_t acc = f0 + 512;
        for (int32_t x = x0; x <= x1; ++x) {
            out[x] = static_cast<uint8_t>(acc >> 10);
            acc += step;
        }
    }
    // The correction applies to a predefined threshold as well. The sum is taken in 64 bits and
    // clamped before it is narrowed, so 250 + 20 gives 255 instead of wrapping.
    if (m_settings.shouldCorrectThreshold) {
        const int64_t delta = m_settings.thresholdDelta;
        for (int32_t x = 0; x < m_geometry.width; ++x) {
            out[x] = static_cast<uint8_t>(std::clamp<int64_t>(out[x] + delta, 0, 255));
        }
    }
}

// Writes the pixels at or above their threshold as half-open strokes: 10, 200, 210, 30 against 128
// gives {1, 3}. Stroke ends are stored in 16 bits, hence the width check up front.
void CGreyAnalysis::BinarizeLine(int32_t y, IGrayImageReader& reader, IRLEImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_geometry.height);
    Vtrl::CheckInternal(m_geometry.width <= RleMaxWidth);
    ComputeLineThresholds(y);
    const CGrayColor* line = reader.LockLine(y);
    const uint8_t* threshold = m_thresholdLine.data();
    const int32_t w = m_geometry.width;
    CRleStroke* out = nullptr;
    try {
        out = writer.BeginLine(y);
    } catch (...) {
        reader.UnlockLine(y);
        throw;
    }
    int32_t x = 0;
    while (x < w) {
        while (x < w && line[x] < threshold[x]) {
            ++x;
        }
        // The rest of the line lies below the threshold, and going on would write an empty stroke
        // at the width.
        if (x == w) {
            break;
        }
        const int32_t begin = x;
        while (x < w && line[x] >= threshold[x]) {
            ++x;
        }
        *out++ = CRleStroke{static_cast<int16_t>(begin), static_cast<int16_t>(x)};
    }
    *out++ = RleTerminator;
    // The source line is released before the writer is called again, so an exception from EndLine
    // cannot leave it locked. The pointer handed to EndLine is one past the terminator.
    reader.UnlockLine(y);
    writer.EndLine(y, out);
    writer.UnlockLine(y);
}

} // namespace Image
