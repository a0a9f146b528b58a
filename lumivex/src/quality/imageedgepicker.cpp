// The edge picker and the running cell statistics.
#include "quality/imageedgepicker.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"

namespace Image {

// The flag scan finds the first set byte of a word from its lowest bits.
static_assert(std::endian::native == std::endian::little);

// Moves the pending integer sums into the double totals. Count is left alone because it already
// includes the pending samples. A partial square sum of 0 is taken to mean that nothing is
// pending.
void CSignalAccumulator::Fold()
{
    if (PartialSquareSum > 0) {
        SquareSum += static_cast<double>(PartialSquareSum);
        Sum += static_cast<double>(PartialSum);
        PartialSquareSum = 0;
        PartialSum = 0;
    }
}

// The other accumulator is constant and cannot be folded, so its pending sums are added
// separately. This one's own pending sums stay pending and are folded when a mean or deviation is
// asked for.
void CSignalAccumulator::Merge(const CSignalAccumulator& other)
{
    // Must be read before Count grows: an empty accumulator's own minimum and maximum are no
    // samples and have to be replaced, not compared.
    const bool wasEmpty = Count == 0;
    Sum += other.Sum;
    SquareSum += other.SquareSum;
    Count += other.Count;
    if (other.PartialSquareSum > 0) {
        Sum += static_cast<double>(other.PartialSum);
        SquareSum += static_cast<double>(other.PartialSquareSum);
    }
    if (wasEmpty) {
        Minimum = other.Minimum;
        Maximum = other.Maximum;
    } else if (other.Count > 0) {
        // An empty other's minimum of 0 is no sample.
        Minimum = other.Minimum < Minimum ? other.Minimum : Minimum;
        Maximum = other.Maximum > Maximum ? other.Maximum : Maximum;
    }
}

// Not const, because it folds first; without that, pending samples would be in Count but missing
// from Sum.
double CSignalAccumulator::GetMean()
{
    Fold();
    return Count == 0 ? 0.0 : Sum / static_cast<double>(Count);
}

double CSignalAccumulator::GetDeviation()
{
    Fold();
    // One sample has no spread, and the divisor Count - 1 below would be 0.
    if (Count < 2) {
        return 0.0;
    }
    const double mean = GetMean();
    const double radicand = SquareSum / static_cast<double>(Count - 1) - mean * mean;
    return radicand > 0.0 ? std::sqrt(radicand) : 0.0;
}

// Swaps rows and columns in the row-by-row array. With 2 rows and 3 columns, cell (0, 2) moves
// from index 2 to 2 * 2 + 0 = 4. A single row or column keeps its cell order, so only the
// dimensions are exchanged.
void CCellMatrix::Transpose()
{
    if (Rows != 1 && Columns != 1) {
        Vtrl::CArray<CSignalAccumulator> transposed;
        transposed.SetSize(Cells.GetSize());
        for (int32_t r = 0; r < Rows; ++r) {
            for (int32_t c = 0; c < Columns; ++c) {
                transposed[c * Rows + r] = Cells[r * Columns + c];
            }
        }
        transposed.CopyTo(Cells);
    }
    const int32_t rows = Rows;
    Rows = Columns;
    Columns = rows;
}

// Makes square cells. A contrast of 8-bit pixels is at most 255 and must exceed the threshold, so
// 254 is the largest threshold that can still find an edge.
CImageEdgePickerParams::CImageEdgePickerParams(int32_t threshold, int32_t sampleDistance, int32_t cellSize)
    : Threshold(threshold), SampleDistance(sampleDistance), CellWidth(cellSize), CellHeight(cellSize)
{
    Vtrl::CheckInternal(threshold >= 1 && threshold <= 254);
    Vtrl::CheckInternal(sampleDistance >= 1 && sampleDistance <= 49);
    Vtrl::CheckInternal(cellSize >= 1);
}

// Finds edges along rows, then along columns by running the same row pass on the transposed image,
// and unites the two. Both passes add to the same cells, so a pixel that is an edge in one
// direction gives two samples and one that is an edge in both gives four.
Vtrl::CPtr<IImage> CImageEdgePicker::PickEdges(const Vtrl::CPtr<IImage>& image, const CImageEdgePickerParams& params,
                                               CCellMatrix& matrix)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_Gray);
    Vtrl::CheckInternal(params.Threshold >= 1 && params.Threshold <= 254);
    Vtrl::CheckInternal(params.SampleDistance >= 1 && params.SampleDistance <= 49);
    Vtrl::CheckInternal(params.CellWidth >= 1 && params.CellHeight >= 1);
    // PickRowEdges reads the threshold and distance from these members, so they are set before
    // either pass.
    m_threshold = params.Threshold;
    m_sampleDistance = params.SampleDistance;
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(width >= 0 && height >= 0);
    // Rounds up, so a partial last cell counts: height 130 with cells of 64 gives 193 / 64 = 3
    // rows. The 64-bit sum cannot overflow near the largest height.
    matrix.Rows = static_cast<int32_t>((int64_t{height} + params.CellHeight - 1) / params.CellHeight);
    matrix.Columns = static_cast<int32_t>((int64_t{width} + params.CellWidth - 1) / params.CellWidth);
    // The cell array's size is checked in 64 bits before anything is allocated.
    Vtrl::CheckInternal(int64_t{matrix.Rows} * matrix.Columns <= INT32_MAX);
    // Emptying the array first discards the samples of an earlier call that used the same matrix.
    matrix.Cells.SetSize(0);
    matrix.Cells.SetSize(matrix.Rows * matrix.Columns);

    const Vtrl::CPtr<IImage> rowEdges = PickRowEdges(image, params.CellWidth, params.CellHeight, matrix);
    // The second pass sees page columns as rows, so the matrix is turned and the cell sides are
    // swapped to match; the Transpose after it restores the page's orientation.
    matrix.Transpose();
    const Vtrl::CPtr<IImage> columnEdges =
        TransposeBWImage(PickRowEdges(TransposeImage(image), params.CellHeight, params.CellWidth, matrix));
    matrix.Transpose();
    m_edges = UniteBWImages(*GetImageServices(), rowEdges, columnEdges);
    return m_edges;
}

// Marks the pixels of each row where the value crosses 128 with enough contrast, returns them as
// strokes and adds their amplitudes to the cells. The matrix must already have the orientation of
// the image given.
Vtrl::CPtr<IImage> CImageEdgePicker::PickRowEdges(const Vtrl::CPtr<IImage>& image, int32_t cellWidth,
                                                  int32_t cellHeight, CCellMatrix& matrix) const
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const Vtrl::CPtr<IImage> result = GetImageServices()->CreateMemoryRLEImage(info);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
    const int32_t d = m_sampleDistance;
    const int32_t threshold = m_threshold;
    // Pixels closer than d to either end are never edge pixels.
    const int32_t first = d;
    // Exclusive: with width 10 and d = 1, columns 1..8 are tested. The bounds also keep p[x - d],
    // p[x + d] and the direct neighbours inside the row; a width of 2d or less leaves nothing to
    // test.
    const int32_t last = width - d;
    // The edge test of every pixel of a row, without branches so that the loop vectorises; the
    // few edge pixels are then found eight flags at a time. The search for a set flag may step
    // up to seven flags past `last` and read a word there: sixteen zero flags pad the end.
    std::vector<uint8_t> flags(static_cast<size_t>(width > 0 ? width : 0) + 16, 0);
    for (int32_t y = 0; y < height; ++y) {
        const CGrayColor* p = reader->LockLine(y);
        CRleStroke* const room = writer->BeginLine(y);
        CRleStroke* out = room;
        // Cells are stored row by row, so this is the first cell of the band containing y.
        CSignalAccumulator* const cellRow = &matrix.Cells[(y / cellHeight) * matrix.Columns];
        uint8_t* const flag = flags.data();
        for (int32_t x = first; x < last; ++x) {
            const int32_t v = p[x];
            const int32_t before = p[x - 1];
            const int32_t after = p[x + 1];
            // Measured across 2d pixels, and signed, so the test below looks at both directions.
            const int32_t contrast = p[x + d] - p[x - d];
            const bool below = v < 128;
            const bool beforeAbove = before > 128;
            const bool afterAbove = after > 128;
            // Only the pixel on the low side is marked, so a step from 120 to 137 gives one edge
            // pixel, not two.
            const bool lowCrossing = below & (beforeAbove | afterAbove);
            // A value of exactly 128 is an edge only between opposite sides, as in 126, 128, 130;
            // its low neighbour is not marked then, because 128 is not above 128.
            const bool middleCrossing = (v == 128) & (((before < 128) & afterAbove) | (beforeAbove & (after < 128)));
            const bool contrasted = (contrast > threshold) | (contrast < -threshold);
            // The range first..last - 1 is overwritten in every row, so the flags need no clearing
            // between rows.
            flag[x] = static_cast<uint8_t>((lowCrossing | middleCrossing) & contrasted);
        }
        // The cell of x and where it ends, moved along instead of dividing per edge pixel.
        CSignalAccumulator* cell = cellRow + first / cellWidth;
        // The distance may exceed a cell's width: with d = 10 and cells of 4, the walk starts in
        // cell 2, which ends at 12.
        int32_t cellEnd = (first / cellWidth + 1) * cellWidth;
        // Flags outside first..last - 1 stay 0, so both searches stop by `last`.
        int32_t x = first;
        // The condition does not change inside the loop; it merely skips rows too narrow to test,
        // and the break below ends the scan.
        while (first < last) {
            uint64_t word = 0;
            std::memcpy(&word, flag + x, sizeof(word));
            while (word == 0 && x < last) {
                x += 8;
                std::memcpy(&word, flag + x, sizeof(word));
            }
            if (x >= last) {
                break;
            }
            // Flags are 0 or 1 and the lowest byte is the first pixel: with the first set flag in
            // byte 2, the lowest set bit is 16 and x advances by 2.
            x += std::countr_zero(word) / 8;
            const int32_t start = x;
            uint64_t clear = 0;
            do {
                std::memcpy(&word, flag + x, sizeof(word));
                // Has a bit for each flag that is 0, so its lowest bit marks the end of the run.
                // Flags 1, 1, 0 give bit 16 and move x by 2; a word of eight set flags gives 0 and
                // the search goes on.
                clear = ~word & 0x0101010101010101u;
                x += clear == 0 ? 8 : std::countr_zero(clear) / 8;
            } while (clear == 0);
            *out++ = CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(x)};
            for (int32_t i = start; i < x; ++i) {
                // Runs are visited from left to right, so the cell only moves forward, though it
                // may pass several cells without edges at once.
                while (i >= cellEnd) {
                    ++cell;
                    cellEnd += cellWidth;
                }
                const int32_t left = p[i - d];
                const int32_t right = p[i + d];
                // The samples are the distances from 128 on both sides: 120 and 137 give 8 and 9.
                // Both count for the cell of the edge pixel, even when a neighbour lies in the
                // next cell.
                cell->Add(left > 128 ? left - 128 : 128 - left);
                cell->Add(right > 128 ? right - 128 : 128 - right);
            }
        }
        *out++ = RleTerminator;
        // The row is released only now because the sampling above still reads it through p.
        reader->UnlockLine(y);
        writer->EndLine(y, out);
        writer->UnlockLine(y);
    }
    return result;
}

// Always widens, with an element of width 3; the caller chooses only the size, which
// MakeSketchMask sets to 6.
Vtrl::CPtr<IImage> ApplyMorphologicalFilter(const Vtrl::CPtr<IImage>& image, int32_t size)
{
    const Vtrl::CPtr<IMorphologicalFilteringParams> params =
        Vtrl::CreateObject<IMorphologicalFilteringParams>(MorphologicalFilteringParamsName);
    params->SetOperation(MO_Widening);
    params->SetElementWidth(3);
    params->SetSize(size);
    return RunMorphologicalFilter(image, params);
}

} // namespace Image
