// Image::CImageBlurDetector: how sharp the edges of a page are, measured per 256 x 256 block and
// per gradient sector (imageslice.h numbers the sectors).
//
// Given the difference of Gaussians of the page (128 no difference), the black-and-white image of
// its picked edges and the edge-contrast parameter p, the detector visits every black pixel once,
// line by line with a window of 21 gray lines. Where the gradient's sector and the contrast 3 steps
// either side (above T = floor(1.5 p)) allow, it walks the profile from the pixel along the
// gradient (rising) and against it (falling), and adds the two profiles' lengths and end values to
// the running moments of the pixel's block and sector. Per block the forward and backward sides
// are then oriented alike, and the blur statistics analyser classifies the blocks.
//
// Borders: a measurement reaches 10 pixels from its pixel. Lines 0 and H - 1 and columns 0 and
// W - 1 are never measured; within 10 lines of the top or bottom only the horizontal sectors (0, 4)
// are, within 10 columns of the left or right side only the vertical ones (2, 6), so every read
// stays on the page. A page of fewer than 21 lines leaves the window's missing lines absent.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imagedefectanalyzer.h"
#include "Image/rlestroke.h"
#include "Vtrl/object.h"
#include "quality/imageslice.h"

namespace Image {

// Running moments of double samples: partial sums folded into the totals every 128 samples (when
// the partial squares, or cubes, are above 0). Reading counts the pending partials the same way:
// pending cubes that are 0 or negative are left out.
class CRunningMoments {
public:
    void Add(double x)
    {
        ++m_count;
        m_partialSum += x;
        m_partialSquares += x * x;
        if ((m_count & FoldMask) == 0 && m_partialSquares > 0) {
            m_totalSum += m_partialSum;
            m_totalSquares += m_partialSquares;
            m_partialSum = 0;
            m_partialSquares = 0;
        }
        m_partialCubes += x * x * x;
        if ((m_count & CubeFoldMask) == 0 && m_partialCubes > 0) {
            m_totalCubes += m_partialCubes;
            m_partialCubes = 0;
        }
    }

    int32_t GetCount() const { return m_count; }
    double GetSum() const { return m_partialSquares > 0 ? m_totalSum + m_partialSum : m_totalSum; }
    double GetSquares() const { return m_partialSquares > 0 ? m_totalSquares + m_partialSquares : m_totalSquares; }
    double GetCubes() const { return m_partialCubes > 0 ? m_totalCubes + m_partialCubes : m_totalCubes; }
    // sum / count, 0 below one sample.
    double GetMean() const;
    // sqrt(squares / (count - 1) - mean^2), 0 below two samples.
    double GetDeviation() const;
    // (2 m^3 - 3 m s + cubes / count) / (s^3 + 2^-52), m the mean and s the deviation; 0 below two
    // samples.
    double GetAsymmetry() const;

    static constexpr int32_t FoldMask = 127;
    static constexpr int32_t CubeFoldMask = 127;

private:
    double m_partialSum = 0;
    double m_totalSum = 0;
    double m_partialSquares = 0;
    double m_totalSquares = 0;
    int32_t m_count = 0;
    double m_partialCubes = 0;
    double m_totalCubes = 0;
};

// A running sum of products, folded every 256.
class CProductSum {
public:
    void Add(double a, double b)
    {
        ++m_count;
        m_partial += a * b;
        if ((m_count & FoldMask) == 0) {
            m_total += m_partial;
            m_partial = 0;
        }
    }
    int32_t GetCount() const { return m_count; }
    double GetSum() const { return m_total + m_partial; }
    // The mean product, 0 below one.
    double GetMean() const { return m_count < 1 ? 0.0 : GetSum() / m_count; }

    static constexpr int32_t FoldMask = 255;

private:
    double m_partial = 0;
    double m_total = 0;
    int32_t m_count = 0;
};

// The measurements of one sector of one block. Forward: the profile walked along the sector;
// backward: along the opposite sector. The two length moments hold as many samples as their
// end-value moments.
struct CBlurDirectionStatistics {
    CRunningMoments ForwardLengths;
    CRunningMoments BackwardLengths;
    CRunningMoments ForwardEndValues;
    CRunningMoments BackwardEndValues;
    CProductSum LengthProducts;
    CProductSum EndValueProducts;
    int32_t ForwardDips = 0;
    int32_t BackwardDips = 0;

    // Exchanges the forward and the backward side (the product sums are symmetric).
    void SwapForwardBackward();
};

struct CBlurBlockStatistics {
    CBlurDirectionStatistics Sectors[GradientSectorCount];
};

// Blocks of 256 x 256 pixels, row by row.
struct CBlurBlockMatrix {
    static constexpr int32_t BlockSize = 256;

    int32_t Rows = 0;
    int32_t Columns = 0;
    std::vector<CBlurBlockStatistics> Blocks;

    CBlurBlockStatistics& At(int32_t row, int32_t column)
    {
        return Blocks[static_cast<size_t>(row) * static_cast<size_t>(Columns) + static_cast<size_t>(column)];
    }
    const CBlurBlockStatistics& At(int32_t row, int32_t column) const
    {
        return Blocks[static_cast<size_t>(row) * static_cast<size_t>(Columns) + static_cast<size_t>(column)];
    }
};

// The sector of the gradient (gx, gy), gy positive where the line above is darker: the
// single-precision atan2 in eighths of a turn, rounded half away from zero.
int32_t GetGradientSector(int32_t gx, int32_t gy);
// GetGradientSector of differences of two gray values (-255..255 each), from a table filled by it
// on first use: the measurement's hot path, without a call of atan2 per pixel.
int32_t LookUpGradientSector(int32_t gx, int32_t gy);

// floor(1.5 p) clamped to 0..255 (NaN gives 255: nothing is measured).
uint8_t ComputeBlurContrastThreshold(double edgeContrast);

// Orients every block alike: the sectors with at least 38 measurements on their fuller side vote
// (forward end-value mean not below the backward one for, below against); a block whose voting
// sectors hold at least 102 measurements and whose votes against are no more than those for has
// its forward and backward sides exchanged.
void NormalizeBlockEdgePolarity(CBlurBlockMatrix& blocks);

class CImageBlurDetector {
public:
    // `gray` (colour type gray) and `edges` (black-and-white) of the same size, and the
    // edge-contrast parameter p; anything else is the internal error.
    CImageBlurDetector(const Vtrl::CPtr<IImage>& gray, const Vtrl::CPtr<IImage>& edges, double edgeContrast);

    // The result, computed on the first call and kept: the same object on every call.
    Vtrl::CPtr<IImageBlurDetectorResult> GetResult();

    // One pass over the page into the block statistics (added to what they hold).
    void CollectStatistics();
    // Measures the black pixels of `edgeLine` (line y) with the window around line y.
    void ProcessLine(const CGrayColor* const* window, const CRleStroke* edgeLine, int32_t y);

    const CBlurBlockMatrix& GetBlocks() const { return m_blocks; }
    CBlurBlockMatrix& GetBlocks() { return m_blocks; }
    uint8_t GetContrastThreshold() const { return m_threshold; }
    double GetEdgeContrast() const { return m_edgeContrast; }

private:
    void MeasurePixel(const CGrayColor* const* window, int32_t x, int32_t y);

    Vtrl::CPtr<IImage> m_gray;
    Vtrl::CPtr<IImage> m_edges;
    double m_edgeContrast;
    CBlurBlockMatrix m_blocks;
    uint8_t m_threshold;
    int32_t m_width = 0;
    int32_t m_height = 0;
    Vtrl::CPtr<IImageBlurDetectorResult> m_result;
    bool m_computed = false;
};

} // namespace Image
