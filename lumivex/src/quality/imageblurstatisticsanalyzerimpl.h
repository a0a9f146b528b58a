// Image::CImageBlurStatisticsAnalyzer: the blur detector's block statistics turned into the blur
// result.
//
// Each 256 x 256 block's 8 sector records become 19 directional distributions of 7 values each
// (F(g, c), g the distribution, c its component) and 4 counts (N1, N2 the forward and backward
// measurements, N3, N4 the forward and backward dips): the 137 values the blur decision tree
// (blurdecisiontree.h) reads. The tree gives a class per block: 0 sharp, 2 blurred but legible,
// 3 strongly blurred, 1 too few measurements to judge. The result holds the share of the judged
// blocks among all, the class-2 and class-3 shares among the judged ones with their rectangles,
// and a class-4 share that this tree never yields (always 0).
//
// Distribution g is made of one value per sector: 0 the measurements, then for the forward
// lengths (1 mean, 2 deviation, 3 asymmetry, 4 share of all forward length), the backward lengths
// (5 to 8), the forward end values (9 to 12) and the backward end values (13 to 16); 17 and 18 the
// correlations of the forward and backward lengths and end values. Lengths of diagonal sectors are
// scaled by sqrt(2) to pixels. Its components: 0 anisotropy, 1 energy, 2 mean, 3 deviation,
// 4 asymmetry, 5 and 6 the two third-order moment invariants of the 8 values placed on their
// sectors' unit vectors.
//
// The moments keep the forms the tree's thresholds were measured with, not the textbook ones: the
// deviation is sqrt(squares / (n - 1) - mean^2), the asymmetry divides by s^3 + 2^-52 after
// 2 m^3 - 3 m s (s, not s^2), the shares divide by N + 10^-8, and the length correlation does not
// test its denominator (an infinite entry passes the skip of entries that are not a number).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/imagedefectanalyzer.h"
#include "Vtrl/object.h"
#include "quality/imageblurdetector.h"

namespace Image {

struct CBlurBlockFeatures {
    static constexpr int32_t DistributionCount = 19;
    static constexpr int32_t ComponentCount = 7;
    static constexpr int32_t CountCount = 4;
    // 19 x 7 features and 4 counts.
    static constexpr int32_t ValueCount = DistributionCount * ComponentCount + CountCount;

    // F(g, c).
    double Distributions[DistributionCount][ComponentCount] = {};
    // N1..N4 at 0..3.
    int32_t Counts[CountCount] = {};

    double F(int32_t g, int32_t c) const { return Distributions[g][c]; }
};

// The unit vector of a sector, x right and y down.
struct CDirectionUnitVector {
    double X;
    double Y;
};
CDirectionUnitVector GetDirectionUnitVector(int32_t sector);

// The 7 components of the distribution of 8 per-sector values (entries 0 or not a number left
// out).
std::array<double, CBlurBlockFeatures::ComponentCount> DescribeDirectionalDistribution(const double values[8]);

// The minimal measurement count for blocks whose fullest holds `largestSum` measurements (the sum
// over its sectors of the fuller side): 64 from 520 on, else floor(largestSum / 8).
int32_t ComputeMinimalMeasurementCount(int64_t largestSum);

// The blur result of the blocks' classes (0..4, row by row, `columns` x `rows`): class 1 is left
// out, the others are analysed; the class-2 and class-3 rectangles in that order, not clipped.
Vtrl::CPtr<IImageBlurDetectorResult> MakeBlurResult(const std::vector<int32_t>& classes, int32_t columns, int32_t rows);

class CImageBlurStatisticsAnalyzer {
public:
    // p, the detector's edge-contrast parameter.
    explicit CImageBlurStatisticsAnalyzer(double edgeContrast) : m_edgeContrast(edgeContrast) {}

    // The blur result of the blocks (a new object).
    Vtrl::CPtr<IImageBlurDetectorResult> MakeResult(const CBlurBlockMatrix& blocks);
    // Sets the minimal measurement count from the fullest block.
    void SetMinimalMeasurementCount(const CBlurBlockMatrix& blocks);
    // The 137 values of a block; sides whose length and end-value counts differ are the internal
    // error.
    CBlurBlockFeatures ComputeFeatures(const CBlurBlockStatistics& block) const;
    // The block's class, 0..3.
    int32_t ClassifyBlock(const CBlurBlockStatistics& block) const;

    int32_t GetMinimalMeasurementCount() const { return m_minimalMeasurementCount; }
    void SetMinimalMeasurementCount(int32_t count) { m_minimalMeasurementCount = count; }
    double GetEdgeContrast() const { return m_edgeContrast; }

private:
    double m_edgeContrast;
    int32_t m_columns = 0;
    int32_t m_rows = 0;
    int32_t m_minimalMeasurementCount = 0;
    // A sector counts in the features with more measurements than this.
    int32_t m_minimalSectorCount = 0;
};

} // namespace Image
