// The dynamic range calculator.
#include "quality/dynamicrangecalculator.h"

#include <algorithm>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// An empty range gives an empty list without calling ClusterHistogram, and RefineLevels then uses
// the outer cluster itself.
Vtrl::CArray<CHistogramCluster> Clusters(const CSmoothedHistogram& pair, int32_t start, int32_t end)
{
    Vtrl::CArray<CHistogramCluster> clusters;
    if (start < end) {
        ClusterHistogram(pair, start, end, clusters);
    }
    return clusters;
}

CSmoothedHistogram SmoothedPair(const THistogram& counts)
{
    CSmoothedHistogram pair;
    std::copy(std::begin(counts), std::end(counts), std::begin(pair.Counts));
    SmoothHistogramBinomial(pair);
    return pair;
}

} // namespace

CDynamicRangeCalculator::CDynamicRangeCalculator(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region,
                                                 const Vtrl::CObjectArray<IRegion>& regions)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!region.IsNull());
    m_image = image;
    m_region = region;
    m_regions = regions;
    m_colorType = image->GetColorType();
}

const CHistogramCalculator& CDynamicRangeCalculator::Histograms() const
{
    // The type is checked here and not in the constructor, so an image of another type can be
    // wrapped but not counted. The calculator is built on first need and kept for later calls.
    Vtrl::CheckInternal(m_colorType == ICT_Gray || m_colorType == ICT_RGB);
    if (!m_histograms.has_value()) {
        // Only the region is ever counted, so only it needs measuring.
        m_histograms.emplace(m_image, m_region);
    }
    return *m_histograms;
}

void CDynamicRangeCalculator::CalculateBlockMeanHistogram(THistogram& out) const
{
    Histograms().CalculateBlockMeanHistogram(*m_region, out);
}

void CDynamicRangeCalculator::AccumulateHistogram(THistogram& out) const
{
    std::fill(std::begin(out), std::end(out), 0);
    const CHistogramCalculator& histograms = Histograms();
    for (int32_t i = 0; i < m_regions.GetSize(); ++i) {
        Vtrl::CheckInternal(!m_regions[i].IsNull());
        const Vtrl::CPtr<IRegion> part = Vtrl::CreateObject<IRegion>(u"Image.Region");
        // Intersect changes its object, so a copy is clipped to the measured region and the listed
        // one stays whole. The parts are counted separately, so a pixel inside two of them counts
        // twice.
        part->Assign(*m_regions[i]);
        part->Intersect(*m_region);
        THistogram counts;
        histograms.CalculateRegionHistogram(*part, counts);
        for (int32_t bin = 0; bin < 256; ++bin) {
            out[bin] += counts[bin];
        }
    }
}

// Takes the outer bins from the block means and lets RefineLevels move them by the listed counts.
// With no cluster or no populated bin it returns with `low` and `high` untouched, so the caller
// must have set them before.
void CDynamicRangeCalculator::FindLevels(const THistogram& blockMeans, const THistogram& listed, int32_t& low,
                                         int32_t& high) const
{
    Vtrl::CArray<CHistogramCluster> clusters;
    ClusterHistogram(blockMeans, 0, 256, clusters);
    if (clusters.GetSize() == 0) {
        return;
    }
    const int64_t largest = *std::max_element(std::begin(blockMeans), std::end(blockMeans));
    // The populated bins: above a three-thousandth of the largest, in 64 bits.
    int32_t first = 0;
    // With a largest bin of 6000 a bin needs 3 counts: 3 x 3000 passes 6000, 2 x 3000 only equals
    // it. An all-zero histogram runs to 256.
    while (first < 256 && !(3000 * int64_t{blockMeans[first]} > largest)) {
        ++first;
    }
    if (first == 256) {
        return;
    }
    int32_t last = 255;
    while (last > first && !(3000 * int64_t{blockMeans[last]} > largest)) {
        --last;
    }
    const CHistogramCluster& lastCluster = clusters[clusters.GetSize() - 1];
    if (last == 255 && lastCluster.High < 255) {
        last = lastCluster.High;
    }

    const CRefinedLevels refined = RefineLevels(listed, first, last);
    // Where refinement gives -1 the bin itself is moved outwards by 5: 40 becomes 35 and 3 becomes
    // 0, but above 70 the level drops straight to 0. The upper end mirrors this: 230 becomes 235,
    // and below 210 it becomes 255.
    low = refined.Low != -1 ? refined.Low : first > 70 ? 0 : std::max(first - 5, 0);
    high = refined.High != -1 ? refined.High : last < 210 ? 255 : std::min(last + 5, 255);
}

CDynamicRangeCalculator::CRefinedLevels CDynamicRangeCalculator::RefineLevels(const THistogram& listed, int32_t first,
                                                                              int32_t last) const
{
    CRefinedLevels levels;
    const CSmoothedHistogram pair = SmoothedPair(listed);
    const Vtrl::CArray<CHistogramCluster> clusters = Clusters(pair, 0, 256);
    if (clusters.GetSize() == 0) {
        return levels;
    }
    const CHistogramCluster& darkest = clusters[0];
    // A second clustering inside the lowest cluster can split it; the outermost inner cluster then
    // decides, the first here and the last at the upper end.
    const Vtrl::CArray<CHistogramCluster> insideDarkest = Clusters(pair, darkest.Low, darkest.High);
    levels.Low = GetLowLevelFromCluster(insideDarkest.GetSize() > 0 ? insideDarkest[0] : darkest, first);

    const CHistogramCluster& lightest = clusters[clusters.GetSize() - 1];
    const Vtrl::CArray<CHistogramCluster> insideLightest = Clusters(pair, lightest.Low, lightest.High);
    levels.High = GetHighLevelFromCluster(
        insideLightest.GetSize() > 0 ? insideLightest[insideLightest.GetSize() - 1] : lightest, last);
    return levels;
}

int32_t CDynamicRangeCalculator::GetLowLevelFromCluster(const CHistogramCluster& cluster, int32_t first) const
{
    const int32_t peak = cluster.PeakIndex;
    // For first = 50 the limit is 50 + 41 + 5 = 96: a peak at 96 gives min(96, 50) = 50, one at 97
    // gives -1.
    const int32_t threshold = first + (255 - first) / 5 + 5;
    switch (m_colorType) {
    case ICT_Gray:
        return peak > threshold ? -1 : std::min(peak, first);
    case ICT_RGB:
        return peak > threshold || IsClusterColored(cluster) ? -1 : std::min(first, peak);
    default:
        Vtrl::InternalError();
    }
}

int32_t CDynamicRangeCalculator::GetHighLevelFromCluster(const CHistogramCluster& cluster, int32_t last) const
{
    const int32_t peak = cluster.PeakIndex;
    // For last = 240 the limit is 240 - 48 - 5 = 187: a peak at 187 gives 192, one at 186 gives
    // -1.
    const int32_t threshold = last - last / 5 - 5;
    switch (m_colorType) {
    case ICT_Gray:
        return peak < threshold ? -1 : std::min(peak + 5, last);
    case ICT_RGB:
        return peak < threshold || IsClusterColored(cluster) ? -1 : std::min(peak + 5, last);
    default:
        Vtrl::InternalError();
    }
}

bool CDynamicRangeCalculator::IsClusterColored(const CHistogramCluster& cluster) const
{
    THistogram cells;
    Histograms().CalculateCellHistogram(cluster.Low, cluster.High, cells);
    SmoothHistogramMovingAverage(cells);
    Vtrl::CArray<CHistogramCluster> clusters;
    ClusterHistogram(cells, 0, 256, clusters);
    // Colourless means exactly one cluster of the smoothed cells, and that one starting at bin 0;
    // no cluster at all counts as coloured too.
    return !(clusters.GetSize() == 1 && clusters[0].Low == 0);
}

} // namespace Image
