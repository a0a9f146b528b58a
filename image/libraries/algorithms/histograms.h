// 256-bin histograms of page images, their smoothing, and the split of a histogram into clusters.
//
// A histogram is an array of 256 int32 counts indexed by the 8-bit value; every function that fills
// one sets all 256 bins first. The clusterizer works on a pair (raw counts and a smoothed copy):
// peaks and cluster limits come from the smoothed copy, the reported peak of a cluster from the raw
// counts.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

using THistogram = int32_t[256];

// Raw counts with their smoothed copy, written by SmoothHistogramBinomial.
struct CSmoothedHistogram {
    int32_t Counts[256];
    int32_t Smoothed[256];
};

// One peak of the smoothed copy: its bin and its smoothed height.
struct CHistogramPeak {
    int32_t Index;
    int32_t Height;
};

// The bins Low..High - 1 around one peak; PeakIndex is the first bin of the largest raw count in
// the range and PeakCount that count. A peak counts as covered when Low <= peak <= High.
struct CHistogramCluster {
    int32_t Low;
    int32_t High;
    int32_t PeakIndex;
    int32_t PeakCount;
};
static_assert(sizeof(CHistogramCluster) == 16);

// Histograms of one gray or colour page. The region histograms count the measured image: for a
// gray source its inversion (0 black, 255 white), for a colour source its lightness; the cell
// histogram reads the colour source itself. Regions may reach past the image: only the part of a
// region inside the image is counted.
class CHistogramCalculator {
public:
    // Builds the measured image from `image` (inverted inside `region`, the whole image when null,
    // for gray; converted to lightness for colour). A null or black-and-white image, or another
    // colour type, is the internal error.
    explicit CHistogramCalculator(const Vtrl::CPtr<Image::IImage>& image,
                                  const Vtrl::CPtr<Image::IRegion>& region = nullptr);
    // Counts `measured` (gray, of the size of `image`) in place of a measured image built here.
    CHistogramCalculator(const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CPtr<Image::IImage>& measured);

    // `out` = the measured values of the pixels under `region`.
    void CalculateRegionHistogram(const Image::IRegion& region, THistogram& out) const;
    // `out` = the means of the 4 x 4 blocks under `region` (columns aligned to column 0, rows to
    // the region's top), each mean counted once per pixel of its block under the region.
    void CalculateBlockMeanHistogram(const Image::IRegion& region, THistogram& out) const;
    // `out` = colourfulness of the darkest and brightest pixels of the square cells whose centre
    // luma lies in [low, high], each weighted by the cell's pixel count. Colour sources only (the
    // internal error otherwise). The last band of a page whose height is not a multiple of the cell
    // side holds the rows that remain; its centre row is the middle of the full cell, or the last
    // row of the page when that lies outside.
    void CalculateCellHistogram(int32_t low, int32_t high, THistogram& out) const;

private:
    void Init(const Vtrl::CPtr<Image::IImage>& image);
    // The region limited to the image, and its rows as a half-open range.
    const Image::IRegion* ClipRegion(const Image::IRegion& region, Vtrl::CPtr<Image::IRegion>& holder,
                                     Vtrl::CRect& rows) const;

    Vtrl::CPtr<Image::IImage> m_source;
    int32_t m_width = 0;
    int32_t m_height = 0;
    Vtrl::CPtr<Image::IImage> m_measured;
};

// Bin i becomes the integer mean of bins max(0, i - 3) .. min(255, i + 4), all from the old values.
void SmoothHistogramMovingAverage(THistogram& histogram);
// Five passes of weights (1, 2, 1) / 4, the end bins (2 h0 + h1) / 3 and (h254 + 2 h255) / 3,
// in place.
void SmoothHistogramBinomial(THistogram& histogram);
// The pair's smoothed copy = its counts smoothed as above; the counts stay.
void SmoothHistogramBinomial(CSmoothedHistogram& pair);

// Replaces `peaks` with the peaks of the smoothed copy over start..end - 1: the last bin of every
// non-decreasing stretch followed by a decrease or by the end. A flat range has none.
// 0 <= start < end <= 256, else the internal error.
void FindHistogramPeaks(const CSmoothedHistogram& pair, int32_t start, int32_t end,
                        Vtrl::CArray<CHistogramPeak>& peaks);
// Adds to `clusters` the clusters of bins start..end - 1 (peaks already covered by a cluster of the
// list add none) and filters the whole list, which ends sorted by Low. 0 <= start < end <= 256,
// else the internal error.
void ClusterHistogram(const CSmoothedHistogram& pair, int32_t start, int32_t end,
                      Vtrl::CArray<CHistogramCluster>& clusters);
// The same on plain counts, smoothed with SmoothHistogramBinomial first.
void ClusterHistogram(const THistogram& counts, int32_t start, int32_t end, Vtrl::CArray<CHistogramCluster>& clusters);
// The low limit of the cluster of peak `peak` (smoothed height `height`), not below `bound`.
int32_t ExpandClusterToLeft(const CSmoothedHistogram& pair, int32_t bound, int32_t peak, int32_t height, double scale);
// The high limit of the cluster of peak `peak`, not above `bound`.
int32_t ExpandClusterToRight(const CSmoothedHistogram& pair, int32_t bound, int32_t peak, int32_t height, double scale);
// Drops the clusters far weaker than the strongest and the weak ones their neighbours dwarf; the
// rest ends sorted by Low.
void FilterHistogramClusters(const CSmoothedHistogram& pair, Vtrl::CArray<CHistogramCluster>& clusters);
// The height the filter compares: the peak count, or for a peak on an edge of its cluster the
// highest smoothed value past the slope that falls away from that edge (0 when none).
int32_t GetClusterHeight(const CSmoothedHistogram& pair, const CHistogramCluster& cluster);
