// CDynamicRangeCalculator: the two luminance levels between which the content of a page region lies.
//
// It works on luminance histograms as CHistogramCalculator fills them (bin 0 black, 255 white, for
// gray pages the inverted darkness): the histogram of 4 x 4 block means of the region tells where
// the populated levels begin (`first`, the dark end) and end (`last`, the light end), and the
// histogram of listed sub-regions (the background and text areas a caller knows) refines both ends
// through its clusters. The levels are bin indexes: the low level is the black level, the high
// level the white one.
#pragma once

#include <cstdint>
#include <optional>

#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "algorithms/histograms.h"

namespace Image {

class CDynamicRangeCalculator {
public:
    // `image` and `region` must be given (the internal error otherwise); the list is copied. The
    // measured image is built when a histogram is first asked for; a black-and-white image has
    // none (its levels are the caller's defaults), and asking for one is the internal error.
    CDynamicRangeCalculator(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region,
                            const Vtrl::CObjectArray<IRegion>& regions);
    CDynamicRangeCalculator(const CDynamicRangeCalculator&) = delete;
    CDynamicRangeCalculator& operator=(const CDynamicRangeCalculator&) = delete;

    // The block-mean histogram of the calculator's region.
    void CalculateBlockMeanHistogram(THistogram& out) const;
    // `out` = the sum over the listed regions of the luminance histogram under each region
    // intersected with the calculator's region. A null list entry is the internal error.
    void AccumulateHistogram(THistogram& out) const;
    // From the block-mean histogram and the listed regions' histogram: the low (black) and high
    // (white) levels, 0 .. 255. Both are written only when the block-mean histogram has a cluster.
    void FindLevels(const THistogram& blockMeans, const THistogram& listed, int32_t& low, int32_t& high) const;

    // The steps of FindLevels, public for their tests.
    struct CRefinedLevels {
        int32_t Low = -1;
        int32_t High = -1;
    };
    // The ends from the clusters of the listed regions' histogram; -1 where none is found.
    CRefinedLevels RefineLevels(const THistogram& listed, int32_t first, int32_t last) const;
    // The low level from the cluster of the darkest content, or -1.
    int32_t GetLowLevelFromCluster(const CHistogramCluster& cluster, int32_t first) const;
    // The high level from the cluster of the lightest content, or -1.
    int32_t GetHighLevelFromCluster(const CHistogramCluster& cluster, int32_t last) const;
    // Whether the colour cells whose centre luminance lies in the cluster's bins are coloured.
    bool IsClusterColored(const CHistogramCluster& cluster) const;

private:
    const CHistogramCalculator& Histograms() const;

    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IRegion> m_region;
    Vtrl::CObjectArray<IRegion> m_regions;
    TImageColorType m_colorType = ICT_RLE;
    mutable std::optional<CHistogramCalculator> m_histograms;
};

} // namespace Image
