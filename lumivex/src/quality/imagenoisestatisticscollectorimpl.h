// Image::CImageNoiseStatisticsCollector and EstimateNoiseLevel: the standard deviation of the
// noise of a gray page, in gray levels, from a 3 x 3 second difference averaged over 64 x 64 cells.
//
// The filter E = (1 -2 1) x (1 -2 1) has weights whose squares sum to 36, so for Gaussian noise of
// deviation s the mean of |E| is 6 s sqrt(2 / pi); its mean times sqrt(pi / 2) / 6 gives s back.
// Edges would count as noise, so the page estimate reads only where a mask (the page's contours
// widened, then inverted) is black, and relaxes the mask while too little flat area remains.
//
// The cells: column cell k covers columns max(64 k, 1) to min(that + 64, width - 1) - 1 (so column
// 64 counts in the first and the second cell), row band j rows max(64 j, 1) to
// min(64 j + 64, height - 1) - 1. A column cell's sums run on down the page: after band j the
// cell's estimate covers every row from the top down to the end of band j. A cell gets an estimate
// once it holds 256 samples; the page's level is the mean of the estimates above 2^-52.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"

namespace Image {

class CImageNoiseStatisticsCollector {
public:
    // sqrt(pi / 2) / 6.
    static constexpr double GaussianScale = 0.20888568955258335;
    // Samples a cell needs before it gives an estimate.
    static constexpr int64_t MinimalCellSamples = 256;

    // The noise level of the gray `image` (at least 3 x 3 pixels), read where the black-and-white
    // `mask` (null: everywhere; width and height each within 1 of the image's) is black. With a
    // mask whose estimate is below 2^-52 and `fallback` set, the whole-image estimate is returned.
    // Broken requirements are the internal error.
    double Collect(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask, bool fallback);

    int32_t GetColumnCells() const { return m_columnCells; }
    int32_t GetRowBands() const { return m_rowBands; }
    // The estimate of (row band, column cell) of the last collection, 0 where there is none.
    double GetCellEstimate(int32_t band, int32_t cell) const
    {
        return m_estimates[static_cast<size_t>(band) * static_cast<size_t>(m_columnCells) + static_cast<size_t>(cell)];
    }

private:
    // Both estimates in one pass; without a mask every pixel counts.
    double CollectCells(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_columnCells = 0;
    int32_t m_rowBands = 0;
    std::vector<double> m_estimates;
};

// The noise level of the gray `image` away from the contours of the black-and-white `sketch` (of
// the image's size, within 1): the mask is the sketch widened by `maskSize` and inverted; while its
// estimate is below 2^-52 the mask size drops by 2 and the mask is widened by 2 more, and once the
// size reaches 0 or less the whole image is measured and the size becomes 1. `maskSize` is updated
// in place (6 gives tries at 6, 4 and 2).
double EstimateNoiseLevel(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& sketch, int32_t& maskSize);

} // namespace Image
