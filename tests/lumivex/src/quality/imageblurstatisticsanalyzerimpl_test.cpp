// The blur statistics analyser: the minimal measurement count, the result of the block classes,
// the directional distributions against their definitions, and the block features.
#include "quality/imageblurstatisticsanalyzerimpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "internalerror.h"

namespace {

using Image::CBlurBlockMatrix;
using Image::CBlurBlockStatistics;
using Image::CImageBlurStatisticsAnalyzer;

TEST(BlurMinimalCount, IsAnEighthOfTheFullestBlockUpTo64)
{
    // Whole division by 8 with a cap of 64: 511 / 8 gives 63, 519 / 8 gives 64, and 520 / 8 = 65
    // is already cut to 64. Sums below 8 give 0, which is a valid minimum.
    const std::pair<int64_t, int> cases[] = {{519, 64}, {520, 64}, {100, 12}, {7, 0},
                                             {0, 0},    {8, 1},    {511, 63}, {1000000, 64}};
    for (const auto& [sum, count] : cases) {
        EXPECT_EQ(Image::ComputeMinimalMeasurementCount(sum), count) << sum;
    }
    // A block's sum takes the fuller side of each sector.
    CBlurBlockMatrix blocks;
    blocks.Rows = 1;
    blocks.Columns = 2;
    blocks.Blocks.resize(2);
    // Each length is added together with an end value, because the two counts of one side of a
    // sector have to agree; ComputeFeatures raises an internal error when they differ.
    for (int i = 0; i < 90; ++i) {
        blocks.Blocks[1].Sectors[0].BackwardLengths.Add(1);
        blocks.Blocks[1].Sectors[0].BackwardEndValues.Add(1);
    }
    for (int i = 0; i < 20; ++i) {
        blocks.Blocks[1].Sectors[3].ForwardLengths.Add(1);
        blocks.Blocks[1].Sectors[3].ForwardEndValues.Add(1);
    }
    // Block 0 holds only 50 measurements and would give 50 / 8 = 6, so a result of 13 shows that
    // the block with the largest sum decides, not the first one or an average.
    for (int i = 0; i < 50; ++i) {
        blocks.Blocks[0].Sectors[5].ForwardLengths.Add(1);
        blocks.Blocks[0].Sectors[5].ForwardEndValues.Add(1);
    }
    CImageBlurStatisticsAnalyzer analyzer(1.0);
    analyzer.SetMinimalMeasurementCount(blocks);
    EXPECT_EQ(analyzer.GetMinimalMeasurementCount(), 13); // (90 + 20) / 8
}

TEST(BlurMinimalCount, OfZeroLeavesOnlyEmptyBlocksUnjudged)
{
    CBlurBlockStatistics empty;
    CBlurBlockStatistics one;
    one.Sectors[2].BackwardLengths.Add(4);
    one.Sectors[2].BackwardEndValues.Add(30);
    CImageBlurStatisticsAnalyzer analyzer(1.0);
    // Class 1 stands for a block that was not judged. A block needs more measurements than the
    // minimum: with 0 a single measurement is enough, while with 1 the same block falls back to
    // class 1.
    analyzer.SetMinimalMeasurementCount(0);
    EXPECT_EQ(analyzer.ClassifyBlock(empty), 1);
    EXPECT_NE(analyzer.ClassifyBlock(one), 1);
    analyzer.SetMinimalMeasurementCount(1);
    EXPECT_EQ(analyzer.ClassifyBlock(one), 1);
}

TEST(BlurResult, SharesAndRectanglesOfTheBlockClasses)
{
    {
        // 3 columns, 2 rows: one class-2 block at column 2, row 1.
        const Vtrl::CPtr<Image::IImageBlurDetectorResult> r = Image::MakeBlurResult({0, 0, 0, 0, 0, 2}, 3, 2);
        // The shares are compared exactly, since each is one division of two small whole numbers
        // and the expected value is formed by the same division.
        EXPECT_EQ(r->GetAnalyzedShare(), 1.0);
        EXPECT_EQ(r->GetClass2Share(), 1.0 / 6.0);
        EXPECT_EQ(r->GetClass3Share(), 0.0);
        EXPECT_EQ(r->GetClass4Share(), 0.0);
        ASSERT_EQ(r->GetClass2Blocks().GetSize(), 1);
        // Blocks are 256 pixels square and stored row after row. Index 5 with 3 columns is row 1,
        // column 2, hence left 2 * 256 = 512 and top 1 * 256 = 256.
        EXPECT_EQ(r->GetClass2Blocks()[0], Vtrl::CRect(512, 256, 768, 512));
        EXPECT_EQ(r->GetClass3Blocks().GetSize(), 0);
    }
    {
        // Class 1 is left out of every share; 4 is analysed and counted; rectangles in order.
        const Vtrl::CPtr<Image::IImageBlurDetectorResult> r = Image::MakeBlurResult({1, 3, 2, 4, 1, 3}, 2, 3);
        // Four of the six blocks are not class 1. The class shares below divide by those 4 and not
        // by 6, so two class-3 blocks give 2 / 4 = 0.5.
        EXPECT_EQ(r->GetAnalyzedShare(), 4.0 / 6.0);
        EXPECT_EQ(r->GetClass2Share(), 0.25);
        EXPECT_EQ(r->GetClass3Share(), 0.5);
        EXPECT_EQ(r->GetClass4Share(), 0.25);
        ASSERT_EQ(r->GetClass3Blocks().GetSize(), 2);
        // With 2 columns the class-3 blocks at indices 1 and 5 lie in column 1 of rows 0 and 2.
        // The rectangles come out in the order of the matrix.
        EXPECT_EQ(r->GetClass3Blocks()[0], Vtrl::CRect(256, 0, 512, 256));
        EXPECT_EQ(r->GetClass3Blocks()[1], Vtrl::CRect(256, 512, 512, 768));
        EXPECT_EQ(r->GetClass2Blocks()[0], Vtrl::CRect(0, 256, 256, 512));
    }
    {
        // With no analysed block the class shares would be 0 / 0, so they have to come back as 0
        // and not as NaN.
        const Vtrl::CPtr<Image::IImageBlurDetectorResult> r = Image::MakeBlurResult({1, 1, 1, 1}, 2, 2);
        EXPECT_EQ(r->GetAnalyzedShare(), 0.0);
        EXPECT_EQ(r->GetClass2Share(), 0.0);
        EXPECT_EQ(r->GetClass3Share(), 0.0);
        EXPECT_EQ(r->GetClass4Share(), 0.0);
        EXPECT_EQ(r->GetClass2Blocks().GetSize(), 0);
        EXPECT_EQ(r->GetClass3Blocks().GetSize(), 0);
    }
    // The class list must hold rows times columns entries, here 4 and not 3, and 5 lies outside
    // the classes that are accepted.
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { Image::MakeBlurResult({0, 0, 0}, 2, 2); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { Image::MakeBlurResult({5}, 1, 1); }));
}

TEST(BlurResult, OfBlocksWithoutMeasurementsIsEmpty)
{
    CBlurBlockMatrix blocks;
    blocks.Rows = 2;
    blocks.Columns = 3;
    blocks.Blocks.resize(6);
    // No minimal count is set before MakeResult here. Blocks without measurements end up as class
    // 1, so the analysed share is 0.
    CImageBlurStatisticsAnalyzer analyzer(2.0);
    const Vtrl::CPtr<Image::IImageBlurDetectorResult> r = analyzer.MakeResult(blocks);
    EXPECT_EQ(r->GetAnalyzedShare(), 0.0);
    EXPECT_EQ(r->GetClass2Blocks().GetSize(), 0);
}

// The 7 components from their definitions: the central moments over all 8 points directly.
std::array<double, 7> BlurTestDescribe(const double v[8])
{
    // Value-initialised, so the early return for a vanishing energy hands back seven zeros.
    std::array<double, 7> out{};
    double x[8] = {}, y[8] = {};
    std::vector<double> used;
    for (int i = 0; i < 8; ++i) {
        // Zero and NaN directions are left out of `used` but remain among the 8 points, at the
        // origin. Negative values are kept and put their point on the opposite side.
        if (v[i] == 0 || std::isnan(v[i])) {
            continue;
        }
        const Image::CDirectionUnitVector u = Image::GetDirectionUnitVector(i);
        x[i] = u.X * v[i];
        y[i] = u.Y * v[i];
        used.push_back(v[i]);
    }
    double sxx = 0, syy = 0, sxy = 0, a = 0, b = 0;
    for (int i = 0; i < 8; ++i) {
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
        sxy += x[i] * y[i];
        // The centroid divides by all 8 points, skipped ones included, whereas the mean in
        // component 2 divides by the number of used values only.
        a += x[i] / 8;
        b += y[i] / 8;
    }
    const double e = sxx + syy;
    // Past this check at least one value is used, so the division by n below cannot be by zero.
    if (std::abs(e) <= 1e-8) {
        return out;
    }
    // The squared difference of the two principal second moments over their squared sum: close to
    // 1 when all points lie on one line through the origin, and 0 when the spread is the same in
    // both axes. The moments are taken about the origin, not the centroid.
    out[0] = (4 * sxy * sxy + (sxx - syy) * (sxx - syy)) / (e * e + 1e-8);
    out[1] = e;
    const double n = double(used.size());
    double sum = 0, squares = 0, cubes = 0;
    for (const double u : used) {
        sum += u;
        squares += u * u;
        cubes += u * u * u;
    }
    out[2] = sum / n;
    // One value has no deviation, and n - 1 would be 0. For more values squares / (n - 1) is never
    // below the squared mean, so apart from rounding the root's argument is not negative.
    out[3] = n < 2 ? 0 : std::sqrt(squares / (n - 1) - out[2] * out[2]);
    out[4] = n < 2 ? 0
                   : (2 * std::pow(out[2], 3) - 3 * out[2] * out[3] + std::max(cubes, 0.0) / n) /
                         (std::pow(out[3], 3) + 2.220446049250313e-16);
    double mu30 = 0, mu03 = 0, mu21 = 0, mu12 = 0;
    for (int i = 0; i < 8; ++i) {
        mu30 += std::pow(x[i] - a, 3);
        mu03 += std::pow(y[i] - b, 3);
        mu21 += std::pow(x[i] - a, 2) * (y[i] - b);
        mu12 += (x[i] - a) * std::pow(y[i] - b, 2);
    }
    // These two combinations of third central moments do not change when the points are rotated,
    // so they describe the shape of the distribution and not its orientation.
    out[5] = std::pow(3 * mu21 - mu03, 2) + std::pow(mu30 - 3 * mu12, 2);
    out[6] = std::pow(mu30 + mu12, 2) + std::pow(mu21 + mu03, 2);
    return out;
}

TEST(BlurDirectionalDistribution, MatchesItsDefinitions)
{
    {
        const double zeros[8] = {};
        for (const double c : Image::DescribeDirectionalDistribution(zeros)) {
            EXPECT_EQ(c, 0.0);
        }
    }
    for (const double v : {0.5, 3.0, 40.0}) {
        SCOPED_TRACE(v);
        const double one[8] = {v, 0, 0, 0, 0, 0, 0, 0};
        const std::array<double, 7> d = Image::DescribeDirectionalDistribution(one);
        const double v4 = v * v * v * v;
        EXPECT_DOUBLE_EQ(d[0], v4 / (v4 + 1e-8));
        EXPECT_DOUBLE_EQ(d[1], v * v);
        EXPECT_DOUBLE_EQ(d[2], v);
        EXPECT_EQ(d[3], 0.0);
        EXPECT_EQ(d[4], 0.0);
        // One point at distance v and seven at the origin put the centroid at v / 8. The third
        // moment is (7/8)^3 - 7 * (1/8)^3 = 336 / 512 = 0.65625 times v^3, and the mixed moments
        // vanish.
        EXPECT_DOUBLE_EQ(d[5], std::pow(0.65625 * v * v * v, 2));
        EXPECT_DOUBLE_EQ(d[6], std::pow(0.65625 * v * v * v, 2));
        // Opposite directions add up in the second moments, 2 * v * v, instead of cancelling. The
        // mean stays v because it is taken over the values and not over the vectors.
        const double opposite[8] = {v, 0, 0, 0, v, 0, 0, 0};
        const std::array<double, 7> o = Image::DescribeDirectionalDistribution(opposite);
        EXPECT_DOUBLE_EQ(o[1], 2 * v * v);
        EXPECT_DOUBLE_EQ(o[0], 4 * v4 / (4 * v4 + 1e-8));
        EXPECT_DOUBLE_EQ(o[2], v);
    }
    std::mt19937 random(1101);
    std::uniform_real_distribution<double> value(-5.0, 60.0);
    for (int trial = 0; trial < 500; ++trial) {
        double v[8];
        for (double& e : v) {
            // About one value in six is 0 and one in six is NaN, so the skipping of directions is
            // exercised in many combinations, next to negative values down to -5.
            const unsigned kind = random() % 6;
            e = kind == 0 ? 0.0 : kind == 1 ? std::nan("") : value(random);
        }
        const std::array<double, 7> ours = Image::DescribeDirectionalDistribution(v);
        const std::array<double, 7> expected = BlurTestDescribe(v);
        for (int c = 0; c < 7; ++c) {
            // The tolerance grows with the expected value because components 5 and 6 are of sixth
            // degree in the input: with values near 60 they reach magnitudes where a fixed 1e-9
            // would be below double precision.
            ASSERT_NEAR(ours[size_t(c)], expected[size_t(c)], 1e-9 * (1 + std::abs(expected[size_t(c)])))
                << trial << " component " << c;
        }
    }
}

// `n` measurements of lengths and end values from the generators into sector `k`.
void BlurTestMeasure(CBlurBlockStatistics& block, int k, int n, double forwardLength, double backwardLength,
                     double forwardEnd, double backwardEnd)
{
    Image::CBlurDirectionStatistics& s = block.Sectors[k];
    for (int i = 0; i < n; ++i) {
        // Forward lengths cycle through +0, +0.25, +0.5 and backward ones through +0, +0.5, so
        // both have a non-zero deviation to divide by. The backward end value stays constant on
        // purpose.
        const double f = forwardLength + 0.25 * (i % 3);
        const double b = backwardLength + 0.5 * (i % 2);
        s.ForwardLengths.Add(f);
        s.BackwardLengths.Add(b);
        s.ForwardEndValues.Add(forwardEnd + i % 5);
        s.BackwardEndValues.Add(backwardEnd);
        // The products take the very pair added to the single sums. Only then is the mean product
        // minus the product of the means a covariance.
        s.LengthProducts.Add(f, b);
        s.EndValueProducts.Add(forwardEnd + i % 5, backwardEnd);
        s.ForwardDips += i % 2;
        s.BackwardDips += i % 4 == 0 ? 1 : 0;
    }
}

TEST(BlurBlockFeatures, DescribeTheSectorsOfABlock)
{
    CBlurBlockStatistics block;
    BlurTestMeasure(block, 0, 30, 4.0, 3.0, 60, 40);
    BlurTestMeasure(block, 3, 10, 2.0, 5.0, 20, 90);
    const CImageBlurStatisticsAnalyzer analyzer(2.0);
    const Image::CBlurBlockFeatures f = analyzer.ComputeFeatures(block);
    EXPECT_EQ(f.Counts[0], 40);
    EXPECT_EQ(f.Counts[1], 40);
    // Forward dips fall on odd i, giving 15 of 30 and 5 of 10. Backward dips fall on every fourth
    // i from 0, giving 8 of 30 and 3 of 10.
    EXPECT_EQ(f.Counts[2], 15 + 5);
    EXPECT_EQ(f.Counts[3], 8 + 3);
    // Distribution 0 from the counts 60 (sector 0) and 20 (sector 3).
    const double counts[8] = {60, 0, 0, 20, 0, 0, 0, 0};
    EXPECT_EQ(f.F(0, 1), Image::DescribeDirectionalDistribution(counts)[1]);
    // Distribution 1, the forward length means, the diagonal one in pixels.
    const Image::CBlurDirectionStatistics& s0 = block.Sectors[0];
    const Image::CBlurDirectionStatistics& s3 = block.Sectors[3];
    // The mean of sector 0 is 4.25. That of sector 3 is 2.225 steps along a diagonal, about 3.147
    // pixels after the factor sqrt(2).
    const double means[8] = {
        s0.ForwardLengths.GetMean(), 0, 0, s3.ForwardLengths.GetMean() * std::sqrt(2.0), 0, 0, 0, 0};
    for (int c = 0; c < 7; ++c) {
        EXPECT_DOUBLE_EQ(f.F(1, c), Image::DescribeDirectionalDistribution(means)[size_t(c)]) << c;
    }
    // Distribution 16, the backward end-value shares of all backward measurements.
    const double shares[8] = {
        s0.BackwardEndValues.GetSum() / (40 + 1e-8), 0, 0, s3.BackwardEndValues.GetSum() / (40 + 1e-8), 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(f.F(16, 2), Image::DescribeDirectionalDistribution(shares)[2]);
    // Distribution 18: constant backward end values do not vary with the forward ones.
    EXPECT_NEAR(f.F(18, 1), 0.0, 1e-20);
}

TEST(BlurBlockFeatures, OfAnEmptyBlockAreZero)
{
    const CImageBlurStatisticsAnalyzer analyzer(2.0);
    const Image::CBlurBlockFeatures f = analyzer.ComputeFeatures(CBlurBlockStatistics{});
    // An exact comparison with 0 also fails for NaN, so it covers every mean or ratio over no
    // measurements in the 19 distributions of 7 components.
    for (int g = 0; g < 19; ++g) {
        for (int c = 0; c < 7; ++c) {
            EXPECT_EQ(f.F(g, c), 0.0);
        }
    }
    for (const int n : f.Counts) {
        EXPECT_EQ(n, 0);
    }
}

TEST(BlurBlockFeatures, OnlyBackwardMeasurementsLeaveTheForwardDistributionsZero)
{
    CBlurBlockStatistics block;
    block.Sectors[6].BackwardLengths.Add(4.5);
    block.Sectors[6].BackwardEndValues.Add(70);
    const Image::CBlurBlockFeatures f = CImageBlurStatisticsAnalyzer(1.0).ComputeFeatures(block);
    EXPECT_EQ(f.F(1, 1), 0.0);
    EXPECT_EQ(f.F(9, 2), 0.0);
    // With one direction in use component 2 is the value itself, so the single measurement comes
    // back as 4.5 and 70. Sector 6 is not diagonal and its length is not scaled.
    EXPECT_DOUBLE_EQ(f.F(5, 2), 4.5);
    EXPECT_DOUBLE_EQ(f.F(13, 2), 70.0);
    EXPECT_DOUBLE_EQ(f.F(0, 1), 1.0);
}

TEST(BlurBlockFeatures, ZeroLengthDeviationsMakeACorrelationThatIsSkipped)
{
    // Lengths of 0 give deviations of 0: the length correlation is 0 / 0 and left out.
    CBlurBlockStatistics block;
    BlurTestMeasure(block, 2, 20, 3.0, 2.0, 50, 60);
    for (int i = 0; i < 2; ++i) {
        Image::CBlurDirectionStatistics& s = block.Sectors[4];
        s.ForwardLengths.Add(0);
        s.BackwardLengths.Add(0);
        s.ForwardEndValues.Add(10);
        s.BackwardEndValues.Add(10);
        s.LengthProducts.Add(0, 0);
        s.EndValueProducts.Add(10, 10);
    }
    const Image::CBlurBlockFeatures f = CImageBlurStatisticsAnalyzer(1.0).ComputeFeatures(block);
    const Image::CBlurDirectionStatistics& s2 = block.Sectors[2];
    // Sector 4 holds 0 where the analyser meets 0 / 0. Both are skipped in the same way, so the
    // distribution must equal that of the correlation of sector 2 alone.
    const double alone[8] = {
        0,
        0,
        (s2.LengthProducts.GetMean() - s2.ForwardLengths.GetMean() * s2.BackwardLengths.GetMean()) /
            (s2.ForwardLengths.GetDeviation() * s2.BackwardLengths.GetDeviation()),
        0,
        0,
        0,
        0,
        0};
    for (int c = 0; c < 7; ++c) {
        EXPECT_DOUBLE_EQ(f.F(17, c), Image::DescribeDirectionalDistribution(alone)[size_t(c)]) << c;
    }
}

TEST(BlurBlockFeatures, SidesWhoseCountsDisagreeAreAnInternalError)
{
    CBlurBlockStatistics forward;
    // A length without its end value, and below an end value without its length. The check
    // therefore has to cover both sides and either kind of surplus.
    forward.Sectors[1].ForwardLengths.Add(2);
    CBlurBlockStatistics backward;
    backward.Sectors[7].BackwardEndValues.Add(2);
    const CImageBlurStatisticsAnalyzer analyzer(1.0);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { analyzer.ComputeFeatures(forward); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { analyzer.ComputeFeatures(backward); }));
}

} // namespace
