// The blur statistics analyser: block features, their classification and the blur result.
#include "quality/imageblurstatisticsanalyzerimpl.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/geometry.h"
#include "quality/blurdecisiontree.h"
#include "quality/imagedefectanalyzerparams.h"

namespace Image {

namespace {

// Turns per-block, per-sector running moments into one class per block and then into page-wide
// shares and rectangles. MakeResult drives the path: it first derives the minimal measurement
// count from the whole matrix, then runs each block through ComputeFeatures and the decision tree,
// and last hands the classes to MakeBlurResult. ComputeFeatures lays the sector values out as 19
// vectors of 8 and reduces each computed one with DescribeDirectionalDistribution. A zero entry
// stands for "no value" all along this path. The minimal count is state kept in the analyser, so
// it has to be set before a block is classified.
constexpr double FeatureEpsilon = 1e-8;
constexpr double MomentEpsilon = 2.220446049250313e-16;
constexpr double DiagonalScale = 1.4142135623730951;
constexpr double HalfDiagonal = 0.7071067811865475;
constexpr int32_t FullMinimalMeasurementCount = 64;
constexpr int64_t FullMeasurementSum = 520;

// Per-sector values of the 19 distributions, entry i for sector i.
struct CBlurSectorVectors {
    // Starts as zeros, and DescribeDirectionalDistribution skips zeros, so a sector that is never
    // filled drops out of the mean and deviation instead of pulling them down.
    double Values[CBlurBlockFeatures::DistributionCount][GradientSectorCount] = {};
};

// The correlation of two sides from their product sum; no test of the denominator.
double Correlate(const CProductSum& products, const CRunningMoments& a, const CRunningMoments& b)
{
    // Mean product less the product of the means, over the product of the deviations. The caller
    // asks for it only with at least two products, so the division by the count is defined.
    return (products.GetSum() / products.GetCount() - a.GetMean() * b.GetMean()) /
           (a.GetDeviation() * b.GetDeviation());
}

} // namespace

CDirectionUnitVector GetDirectionUnitVector(int32_t sector)
{
    // With y pointing down, {0, -1} is up the page: the sectors turn from right through up, left
    // and down in steps of 45 degrees, and sector i + 4 is the opposite of sector i.
    static constexpr CDirectionUnitVector vectors[GradientSectorCount] = {
        {1, 0},  {HalfDiagonal, -HalfDiagonal}, {0, -1}, {-HalfDiagonal, -HalfDiagonal},
        {-1, 0}, {-HalfDiagonal, HalfDiagonal}, {0, 1},  {HalfDiagonal, HalfDiagonal}};
    Vtrl::CheckInternal(sector >= 0 && sector < GradientSectorCount);
    return vectors[sector];
}

// Places each value as a point on its sector's unit vector, gathers plain and coordinate power
// sums in one pass, and derives the seven components from them. The order of the entries is what
// the decision tree indexes, so it must not change.
std::array<double, CBlurBlockFeatures::ComponentCount> DescribeDirectionalDistribution(const double values[8])
{
    std::array<double, CBlurBlockFeatures::ComponentCount> out{};
    int32_t n = 0;
    double sum = 0, squares = 0, cubes = 0;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sxxx = 0, syyy = 0, sxxy = 0, sxyy = 0;
    for (int32_t i = 0; i < GradientSectorCount; ++i) {
        const double v = values[i];
        // Skipped entries lower n, which the mean and deviation divide by, yet the third-order
        // moments below still count 8 points.
        if (v == 0 || std::isnan(v)) {
            continue;
        }
        const CDirectionUnitVector u = GetDirectionUnitVector(i);
        const double x = u.X * v;
        const double y = u.Y * v;
        ++n;
        sum += v;
        squares += v * v;
        cubes += v * v * v;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        sxxx += x * x * x;
        syyy += y * y * y;
        sxxy += x * x * y;
        sxyy += x * y * y;
    }
    // The vectors have unit length, so this is the sum of the squared values. With next to no
    // energy all seven components stay 0.
    const double energy = sxx + syy;
    if (std::abs(energy) <= FeatureEpsilon) {
        return out;
    }
    // 1 when all points lie on one line through the origin, 0 when no axis is preferred. Equal
    // values 3 in sectors 0 and 4 give sxx = 18, syy = sxy = 0, hence about 1; in sectors 0 and 2
    // they give sxx = syy = 9, hence 0.
    out[0] = (4 * sxy * sxy + (sxx - syy) * (sxx - syy)) / (energy * energy + FeatureEpsilon);
    out[1] = energy;
    const double mean = n == 0 ? 0.0 : sum / n;
    // Squares over n - 1 are never less than the squared mean, so the root is real. Equal values
    // do not give 0: four ones give sqrt(4/3 - 1), about 0.58.
    const double deviation = n < 2 ? 0.0 : std::sqrt(squares / (n - 1) - mean * mean);
    out[2] = mean;
    out[3] = deviation;
    // A cube sum that is not positive counts as 0, much as CRunningMoments leaves out pending
    // cubes that are not positive.
    out[4] = n < 2 ? 0.0
                   : (2 * mean * mean * mean - 3 * mean * deviation + (cubes > 0 ? cubes : 0.0) / n) /
                         (deviation * deviation * deviation + MomentEpsilon);
    // Central third-order moments of the 8 points, the left-out entries at the origin.
    const double mu30 = sxxx - 0.375 * sx * sxx + 0.03125 * sx * sx * sx;
    // The centre of the points is (sx / 8, sy / 8), which is where the factors come from: 3/8 =
    // 0.375, 2/8 = 0.25, 1/8 = 0.125 and 2 * 8 / 8^3 = 0.03125.
    const double mu03 = syyy - 0.375 * sy * syy + 0.03125 * sy * sy * sy;
    const double mu21 = sxxy - 0.25 * sx * sxy - 0.125 * sy * sxx + 0.03125 * sx * sx * sy;
    const double mu12 = sxyy - 0.25 * sy * sxy - 0.125 * sx * syy + 0.03125 * sy * sy * sx;
    out[5] = (3 * mu21 - mu03) * (3 * mu21 - mu03) + (mu30 - 3 * mu12) * (mu30 - 3 * mu12);
    out[6] = (mu30 + mu12) * (mu30 + mu12) + (mu21 + mu03) * (mu21 + mu03);
    return out;
}

int32_t ComputeMinimalMeasurementCount(int64_t largestSum)
{
    // Both branches meet without a jump: 519 / 8 gives 64 as well. A fullest block of 100 gives
    // 12, and one below 8 gives 0.
    return largestSum >= FullMeasurementSum ? FullMinimalMeasurementCount : static_cast<int32_t>(largestSum / 8);
}

void CImageBlurStatisticsAnalyzer::SetMinimalMeasurementCount(const CBlurBlockMatrix& blocks)
{
    int64_t largest = 0;
    for (const CBlurBlockStatistics& block : blocks.Blocks) {
        int64_t sum = 0;
        for (const CBlurDirectionStatistics& sector : block.Sectors) {
            // A pixel may add to both sides, so the fuller side stands for the sector: 30 forward
            // and 25 backward count as 30, not 55.
            sum += std::max(sector.ForwardLengths.GetCount(), sector.BackwardLengths.GetCount());
        }
        largest = std::max(largest, sum);
    }
    m_minimalMeasurementCount = ComputeMinimalMeasurementCount(largest);
    m_minimalSectorCount = 0;
}

// Counts the classes and collects the rectangles in one pass. Classes 0, 1, 2, 2 in a 2 x 2 matrix
// give an analysed share of 3/4 and a class-2 share of 2/3.
Vtrl::CPtr<IImageBlurDetectorResult> MakeBlurResult(const std::vector<int32_t>& classes, int32_t columns, int32_t rows)
{
    Vtrl::CheckInternal(columns >= 0 && rows >= 0 &&
                        classes.size() == static_cast<size_t>(columns) * static_cast<size_t>(rows));
    constexpr int32_t size = CBlurBlockMatrix::BlockSize;
    int64_t analyzed = 0;
    int64_t counts[5] = {};
    Vtrl::CArray<Vtrl::CRect> class2;
    Vtrl::CArray<Vtrl::CRect> class3;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t blockClass = classes[static_cast<size_t>(r) * static_cast<size_t>(columns) + c];
            Vtrl::CheckInternal(blockClass >= 0 && blockClass <= 4);
            if (blockClass == 1) {
                continue;
            }
            ++analyzed;
            ++counts[blockClass];
            // Row 1, column 2 gives 512, 256, 768, 512. Blocks at the right and bottom may reach
            // past the page.
            const Vtrl::CRect rect{size * c, size * r, size * c + size, size * r + size};
            if (blockClass == 2) {
                class2.Add(rect);
            } else if (blockClass == 3) {
                class3.Add(rect);
            }
        }
    }
    Vtrl::CPtr<IImageBlurDetectorResult> result(new CImageBlurDetectorResult);
    // Also covers a matrix without blocks; the divisions below would otherwise be 0 / 0.
    if (analyzed < 1) {
        result->SetAnalyzedShare(0);
        result->SetClass2Share(0);
        result->SetClass3Share(0);
        result->SetClass4Share(0);
        return result;
    }
    const double n = static_cast<double>(analyzed);
    result->SetAnalyzedShare(n / (static_cast<double>(rows) * static_cast<double>(columns)));
    result->SetClass2Share(static_cast<double>(counts[2]) / n);
    result->SetClass3Share(static_cast<double>(counts[3]) / n);
    result->SetClass4Share(static_cast<double>(counts[4]) / n);
    result->SetClass2Blocks(class2);
    result->SetClass3Blocks(class3);
    return result;
}

Vtrl::CPtr<IImageBlurDetectorResult> CImageBlurStatisticsAnalyzer::MakeResult(const CBlurBlockMatrix& blocks)
{
    Vtrl::CheckInternal(blocks.Rows >= 0 && blocks.Columns >= 0 &&
                        blocks.Blocks.size() == static_cast<size_t>(blocks.Rows) * static_cast<size_t>(blocks.Columns));
    m_columns = blocks.Columns;
    m_rows = blocks.Rows;
    // Needs the whole matrix and must come before the loop, since ClassifyBlock reads the count.
    // It replaces a count set by hand earlier.
    SetMinimalMeasurementCount(blocks);
    std::vector<int32_t> classes;
    classes.reserve(blocks.Blocks.size());
    for (const CBlurBlockStatistics& block : blocks.Blocks) {
        classes.push_back(ClassifyBlock(block));
    }
    return MakeBlurResult(classes, m_columns, m_rows);
}

CBlurBlockFeatures CImageBlurStatisticsAnalyzer::ComputeFeatures(const CBlurBlockStatistics& block) const
{
    CBlurBlockFeatures features;
    CBlurSectorVectors vectors;
    int32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    for (const CBlurDirectionStatistics& sector : block.Sectors) {
        Vtrl::CheckInternal(sector.ForwardLengths.GetCount() == sector.ForwardEndValues.GetCount());
        Vtrl::CheckInternal(sector.BackwardLengths.GetCount() == sector.BackwardEndValues.GetCount());
        n1 += sector.ForwardLengths.GetCount();
        n2 += sector.BackwardLengths.GetCount();
        n3 += sector.ForwardDips;
        n4 += sector.BackwardDips;
    }
    // The length, mean, deviation, asymmetry and share entries of one side (lengths and end
    // values) of sector i into the vectors from `first` on.
    const auto fillSide = [&](int32_t i, int32_t first, const CRunningMoments& lengths, const CRunningMoments& ends,
                              int32_t total) {
        // A step along a diagonal covers sqrt(2) pixels, so the length entries of diagonal sectors
        // are scaled; the end values are gray values and are not.
        const double s = IsDiagonalSector(i) ? DiagonalScale : 1.0;
        vectors.Values[first][i] = lengths.GetMean() * s;
        // The diagonal form divides by the bare total. That holds because fillSide runs only for a
        // side with more than m_minimalSectorCount samples, which is 0 here, so the total is at
        // least 1.
        vectors.Values[first + 3][i] =
            IsDiagonalSector(i) ? lengths.GetSum() / total * s : lengths.GetSum() / (total + FeatureEpsilon);
        vectors.Values[first + 1][i] = lengths.GetDeviation() * s;
        vectors.Values[first + 2][i] = lengths.GetAsymmetry() * s;
        vectors.Values[first + 8][i] = ends.GetMean();
        vectors.Values[first + 11][i] = ends.GetSum() / (total + FeatureEpsilon);
        vectors.Values[first + 9][i] = ends.GetDeviation();
        vectors.Values[first + 10][i] = ends.GetAsymmetry();
    };
    for (int32_t i = 0; i < GradientSectorCount; ++i) {
        const CBlurDirectionStatistics& sector = block.Sectors[i];
        const int32_t forward = sector.ForwardLengths.GetCount();
        const int32_t backward = sector.BackwardLengths.GetCount();
        vectors.Values[0][i] = static_cast<double>(forward) + backward;
        if (forward > m_minimalSectorCount) {
            fillSide(i, 1, sector.ForwardLengths, sector.ForwardEndValues, n1);
        }
        if (backward > m_minimalSectorCount) {
            fillSide(i, 5, sector.BackwardLengths, sector.BackwardEndValues, n2);
        }
        if (sector.LengthProducts.GetCount() > 1) {
            vectors.Values[17][i] = Correlate(sector.LengthProducts, sector.ForwardLengths, sector.BackwardLengths);
            // End values that are all 0 have deviation 0. The entry then stays 0 and is left out
            // of distribution 18.
            if (sector.ForwardEndValues.GetDeviation() * sector.BackwardEndValues.GetDeviation() > FeatureEpsilon) {
                vectors.Values[18][i] =
                    Correlate(sector.EndValueProducts, sector.ForwardEndValues, sector.BackwardEndValues);
            }
        }
    }
    for (int32_t g = 0; g < CBlurBlockFeatures::DistributionCount; ++g) {
        // 0, 17 and 18 need a measurement; the forward ones (1..4, 9..12) a forward one, the
        // backward ones a backward one.
        const bool forwardGroup = (g >= 1 && g <= 4) || (g >= 9 && g <= 12);
        const bool backwardGroup = (g >= 5 && g <= 8) || (g >= 13 && g <= 16);
        // The sum is taken in 64 bits, so two large counts cannot overflow. A group that is not
        // computed keeps its zeros.
        const bool computed = forwardGroup ? n1 > 0 : backwardGroup ? n2 > 0 : int64_t{n1} + n2 > 0;
        if (computed) {
            const std::array<double, CBlurBlockFeatures::ComponentCount> d =
                DescribeDirectionalDistribution(vectors.Values[g]);
            std::copy(d.begin(), d.end(), features.Distributions[g]);
        }
    }
    features.Counts[0] = n1;
    features.Counts[1] = n2;
    features.Counts[2] = n3;
    features.Counts[3] = n4;
    return features;
}

int32_t CImageBlurStatisticsAnalyzer::ClassifyBlock(const CBlurBlockStatistics& block) const
{
    // The minimal count is 0 until one of the setters has run, so a direct call depends on having
    // set it.
    return GetBlurDecisionTree().Classify(ComputeFeatures(block), m_edgeContrast, m_minimalMeasurementCount).Class;
}

} // namespace Image
