// Image::CImageEdgePicker: the edges of a difference-of-Gaussians gray image (128 is no
// difference) and running statistics of their amplitudes per rectangular cell.
//
// A pixel is an edge pixel where the values cross 128 between its row neighbours (a second pass
// over the transposed image does the same between column neighbours) and the values at the sample
// distance on both sides differ by more than the threshold. Each edge pixel adds the distances of
// those two side values from 128 to the statistics of the cell of the input pixel; the result is
// the union of both passes as a black-and-white image of the input's size.
//
// The accumulators keep 64-bit integer partial sums folded into double totals every 256 samples,
// so the inner loop stays in integers; the count is 64-bit (a page of 32512 x 32512 edge pixels
// gives 2^31 samples).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

// Running statistics of non-negative integer samples.
class CSignalAccumulator {
public:
    void Add(int32_t sample)
    {
        ++Count;
        PartialSum += sample;
        PartialSquareSum += int64_t{sample} * sample;
        if ((Count & FoldMask) == 0 && PartialSquareSum > 0) {
            Fold();
        }
        if (Count == 1) {
            Minimum = sample;
            Maximum = sample;
        } else {
            Minimum = sample < Minimum ? sample : Minimum;
            Maximum = sample > Maximum ? sample : Maximum;
        }
    }
    void Merge(const CSignalAccumulator& other);
    void Fold();
    // Sum / count, 0 when empty.
    double GetMean();
    // sqrt(square sum / (count - 1) - mean^2), 0 below two samples (and where rounding makes the
    // radicand negative).
    double GetDeviation();

    int32_t FoldMask = 255;
    int64_t PartialSum = 0;
    double Sum = 0.0;
    int64_t PartialSquareSum = 0;
    double SquareSum = 0.0;
    int64_t Count = 0;
    int32_t Minimum = 0;
    int32_t Maximum = 0;
};

// Accumulators of a grid of cells in row-major order.
class CCellMatrix {
public:
    int32_t Rows = 0;
    int32_t Columns = 0;
    Vtrl::CArray<CSignalAccumulator> Cells;

    CSignalAccumulator& At(int32_t row, int32_t column) { return Cells[row * Columns + column]; }
    // Cell (r, c) becomes cell (c, r).
    void Transpose();
};

struct CImageEdgePickerParams {
    // threshold 1..254, sampleDistance 1..49, cellSize at least 1 (the internal error otherwise).
    CImageEdgePickerParams(int32_t threshold, int32_t sampleDistance, int32_t cellSize);

    int32_t Threshold;
    int32_t SampleDistance;
    int32_t CellWidth;
    int32_t CellHeight;
};

class CImageEdgePicker {
public:
    // The edge image of the gray `image` (the internal error for another colour type); `matrix`
    // gets ceil(height / cell height) x ceil(width / cell width) cells.
    Vtrl::CPtr<IImage> PickEdges(const Vtrl::CPtr<IImage>& image, const CImageEdgePickerParams& params,
                                 CCellMatrix& matrix);
    const Vtrl::CPtr<IImage>& GetEdgeImage() const { return m_edges; }

private:
    Vtrl::CPtr<IImage> PickRowEdges(const Vtrl::CPtr<IImage>& image, int32_t cellWidth, int32_t cellHeight,
                                    CCellMatrix& matrix) const;

    int32_t m_threshold = 1;
    int32_t m_sampleDistance = 1;
    Vtrl::CPtr<IImage> m_edges;
};

// The mask filter of the defect analyser: the black-and-white `image` through "Image.MorphologicalFilter"
// with a square element of width 3 widened `size` times (operation code 3): black grows by `size`
// pixels. The result has the image's size.
Vtrl::CPtr<IImage> ApplyMorphologicalFilter(const Vtrl::CPtr<IImage>& image, int32_t size);

} // namespace Image
