// The noise statistics collector and the page's noise level.
#include "quality/imagenoisestatisticscollectorimpl.h"

#include <algorithm>
#include <cstdlib>

#include "Image/imagereaders.h"
#include "Image/rlestroke.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "quality/imageedgepicker.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

constexpr int32_t NoiseCellSize = 64;
// An estimate below this counts as no estimate, both in the page's average and in the decision to
// try another mask.
constexpr double NoiseEpsilon = 2.220446049250313e-16;

// d[x] = r[x - 1] - 2 r[x] + r[x + 1] for x in 1..width - 2: the second difference along a row.
void RowSecondDifference(const CGrayColor* r, int16_t* d, int32_t width)
{
    // Columns 0 and width - 1 lack a neighbour and are never written, so they keep the zeros the
    // buffer was created with.
    for (int32_t x = 1; x < width - 1; ++x) {
        // Gray values of 0 to 255 give -510 to 510, which fits 16 bits with a sign.
        d[x] = static_cast<int16_t>(int32_t{r[x - 1]} + int32_t{r[x + 1]} - 2 * int32_t{r[x]});
    }
}

// |E| of one row from the second differences of the rows above, at and below it.
void RowAbsoluteResponse(const int16_t* above, const int16_t* at, const int16_t* below, uint16_t* out, int32_t width)
{
    for (int32_t x = 1; x < width - 1; ++x) {
        // The same second difference, now down the column, completes the 3 x 3 filter. The extreme
        // is 510 + 510 + 2 * 510 = 2040, the bound SumRange relies on.
        const int32_t e = int32_t{above[x]} + int32_t{below[x]} - 2 * int32_t{at[x]};
        out[x] = static_cast<uint16_t>(e < 0 ? -e : e);
    }
}

int64_t SumRange(const uint16_t* values, int32_t begin, int32_t end)
{
    // At most 64 values of at most 2040: the 32-bit sum cannot overflow.
    int32_t sum = 0;
    for (int32_t x = begin; x < end; ++x) {
        sum += values[x];
    }
    return sum;
}

// Column cell k covers [CellBegin(k), CellEnd(k)).
int32_t CellBegin(int32_t k)
{
    // Column 0 has no filter response, so the first cell starts at column 1.
    return std::max(NoiseCellSize * k, 1);
}

int32_t CellEnd(int32_t k, int32_t width)
{
    // The end is counted from CellBegin, so cell 0 is also 64 columns wide. A last cell can be
    // empty: at width 65 cell 1 runs from 64 to 64, which is why callers compare the two ends
    // before summing.
    return std::min(CellBegin(k) + NoiseCellSize, width - 1);
}

struct CNoiseCellSums {
    int64_t Count = 0;
    int64_t Sum = 0;
};

} // namespace

// Checks the inputs, sizes the cell grid and runs one pass of CollectCells, or a second one
// without the mask when the first finds nothing and the caller allows it.
double CImageNoiseStatisticsCollector::Collect(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask,
                                               bool fallback)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(!info.IsNull());
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    if (!mask.IsNull()) {
        Vtrl::CheckInternal(mask->GetColorType() == ICT_RLE);
        const Vtrl::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
        Vtrl::CheckInternal(!maskInfo.IsNull());
        // The widths and heights are subtracted in 64 bits, so the difference cannot overflow
        // before it is compared.
        Vtrl::CheckInternal(std::abs(int64_t{maskInfo->GetWidth()} - width) <= 1 &&
                            std::abs(int64_t{maskInfo->GetHeight()} - height) <= 1);
    }
    // The filter needs a neighbour on each side, so 3 x 3 is the smallest image with one response.
    Vtrl::CheckInternal(width >= 3 && height >= 3);
    m_width = width;
    m_height = height;
    m_columnCells = (width + NoiseCellSize - 1) / NoiseCellSize;
    m_rowBands = (height + NoiseCellSize - 1) / NoiseCellSize;
    // Each collection starts from zeros, so a collector can be used again on an image of another
    // size.
    m_estimates.assign(static_cast<size_t>(m_columnCells) * static_cast<size_t>(m_rowBands), 0.0);

    if (!mask.IsNull()) {
        const double masked = CollectCells(image, mask);
        // Without `fallback` the near-zero result goes back to the caller, which lets
        // EstimateNoiseLevel retry with a relaxed mask.
        if (masked >= NoiseEpsilon || !fallback) {
            return masked;
        }
        std::fill(m_estimates.begin(), m_estimates.end(), 0.0);
    }
    return CollectCells(image, nullptr);
}

// Streams the page once from top to bottom with three rows of differences in memory, adds |E| into
// one running sum per column cell, and writes a row of estimates at the end of each band. The grid
// must already be sized by Collect.
double CImageNoiseStatisticsCollector::CollectCells(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask)
{
    const int32_t width = m_width;
    int32_t height = m_height;
    Vtrl::CPtr<IRLEImageReader> maskReader;
    int32_t maskWidth = 0;
    if (!mask.IsNull()) {
        const Vtrl::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
        // The mask may be a row shorter or taller than the image, so rows are read only as far as
        // both reach. The number of bands still follows the image.
        height = std::min(height, maskInfo->GetHeight());
        maskWidth = maskInfo->GetWidth();
        maskReader = CreateBWReader(mask);
    }
    const int32_t columnCells = m_columnCells;
    std::vector<CNoiseCellSums> sums(static_cast<size_t>(columnCells));
    // Rolling second differences of three rows, and |E| of the middle one.
    const size_t room = static_cast<size_t>(width);
    std::vector<int16_t> differences(3 * room, 0);
    std::vector<uint16_t> response(room, 0);
    int16_t* rows[3] = {differences.data(), differences.data() + room, differences.data() + 2 * room};
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
    // The differences are computed while the line is locked and the line is released at once, so
    // no image line stays locked between rows.
    const auto loadRow = [&](int32_t y, int16_t* into) {
        const CGrayColor* line = reader->LockLine(y);
        Vtrl::CheckInternal(line != nullptr);
        RowSecondDifference(line, into, width);
        reader->UnlockLine(y);
    };
    // Rows 0 and 1 go one place lower than row 1's filter needs them, because the loop shifts the
    // buffers once before its first use; row 2 then joins them.
    loadRow(0, rows[1]);
    loadRow(1, rows[2]);
    // Pixels of the row under the mask, clipped to the filter's columns 1..width - 2.
    const int32_t lastColumn = std::min(width - 1, maskWidth);
    const auto addMaskedRow = [&](int32_t y) {
        CLockedBWRow row(*maskReader, y);
        for (const CRleStroke* s = row.Get(); !IsRleTerminator(*s); ++s) {
            const int32_t start = std::max<int32_t>(s->Start, 1);
            const int32_t end = std::min<int32_t>(s->End, lastColumn);
            if (start >= end) {
                continue;
            }
            // Cell 0 is [1, 65) and cell k >= 1 is [64 k, 64 k + 64): a stroke starting at 65 or
            // later starts in cell start / 64 alone.
            int32_t k = start < NoiseCellSize + 1 ? 0 : start / NoiseCellSize;
            // A stroke is split among the cells it touches. On a wide enough page [60, 130) gives
            // 5 samples to cell 0, 64 to cell 1 and 2 to cell 2, with column 64 counted twice.
            for (; k < columnCells && CellBegin(k) < end; ++k) {
                const int32_t begin = std::max(CellBegin(k), start);
                const int32_t stop = std::min(CellEnd(k, width), end);
                if (begin < stop) {
                    sums[static_cast<size_t>(k)].Sum += SumRange(response.data(), begin, stop);
                    sums[static_cast<size_t>(k)].Count += stop - begin;
                }
            }
        }
    };

    // The image row currently held in rows[2].
    int32_t loadedBelow = 1;
    for (int32_t band = 0; band < m_rowBands; ++band) {
        const int32_t first = std::max(NoiseCellSize * band, 1);
        // The last row has no row below it and is left out. At height 65 the second band therefore
        // has no rows and its estimates come from the sums so far.
        const int32_t last = std::min(NoiseCellSize * band + NoiseCellSize, height - 1);
        for (int32_t y = first; y < last; ++y) {
            // Rows arrive in order, each band continuing where the last stopped.
            while (loadedBelow < y + 1) {
                ++loadedBelow;
                // The two swaps move the lower two rows up and bring the oldest buffer to rows[2],
                // where the next row overwrites it; no values are copied.
                std::swap(rows[0], rows[1]);
                std::swap(rows[1], rows[2]);
                loadRow(loadedBelow, rows[2]);
            }
            RowAbsoluteResponse(rows[0], rows[1], rows[2], response.data(), width);
            if (maskReader.IsNull()) {
                for (int32_t k = 0; k < columnCells; ++k) {
                    const int32_t begin = CellBegin(k);
                    const int32_t end = CellEnd(k, width);
                    if (begin < end) {
                        sums[static_cast<size_t>(k)].Sum += SumRange(response.data(), begin, end);
                        sums[static_cast<size_t>(k)].Count += end - begin;
                    }
                }
            } else {
                addMaskedRow(y);
            }
        }
        // The sums are deliberately not cleared between bands. If a cell's mean |E| is 10 over
        // band 0 and 20 over an equally large band 1, the estimates are about 2.09 and then, from
        // the joint mean of 15, about 3.13.
        double* estimates = m_estimates.data() + static_cast<size_t>(band) * static_cast<size_t>(columnCells);
        for (int32_t k = 0; k < columnCells; ++k) {
            const CNoiseCellSums& cell = sums[static_cast<size_t>(k)];
            // A cell with too few samples keeps the 0 set by Collect and is ignored in the average
            // below.
            if (cell.Count >= MinimalCellSamples) {
                estimates[k] = static_cast<double>(cell.Sum) / static_cast<double>(cell.Count) * GaussianScale;
            }
        }
    }
    double total = 0.0;
    int64_t counted = 0;
    for (const double estimate : m_estimates) {
        // Cells without an estimate and perfectly flat cells both hold 0; counting them would pull
        // the page's level down.
        if (estimate >= NoiseEpsilon) {
            total += estimate;
            ++counted;
        }
    }
    return counted == 0 ? 0.0 : total / static_cast<double>(counted);
}

// Starts with the strictest mask and loosens it until some cell gives an estimate. For a
// `maskSize` of 6 with no success, the tries are at 6, 4 and 2, then the whole image is measured
// and 1 is handed back.
double EstimateNoiseLevel(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& sketch, int32_t& maskSize)
{
    CImageNoiseStatisticsCollector collector;
    // Inversion turns the area away from the contours black, which is the part the collector
    // reads.
    Vtrl::CPtr<IImage> mask = InvertImage(ApplyMorphologicalFilter(sketch, maskSize), nullptr);
    double noise = collector.Collect(image, mask, false);
    while (noise < NoiseEpsilon) {
        maskSize -= 2;
        if (maskSize <= 0) {
            // With no mask the `fallback` argument has no effect. The result is final even when it
            // is 0, as on a uniform page, so the loop always ends.
            noise = collector.Collect(image, nullptr, true);
            maskSize = 1;
            break;
        }
        // The filter is applied to the previous mask, not to the sketch again, so the relaxations
        // add up from one try to the next.
        mask = ApplyMorphologicalFilter(mask, 2);
        noise = collector.Collect(image, mask, false);
    }
    return noise;
}

} // namespace Image
