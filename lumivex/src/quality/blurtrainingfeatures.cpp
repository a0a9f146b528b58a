// The blur tree's training rows.
#include "quality/blurtrainingfeatures.h"

#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "quality/imageblurdetector.h"
#include "quality/imageblurstatisticsanalyzerimpl.h"

namespace Image {

namespace {

// The fullest cell needs this many edge samples, or the page is taken at half the size again.
constexpr int64_t SparseEdgeSamples = 32;
constexpr double EdgeContrastPerNoise = 1.1;

} // namespace

void PrepareDefectInputs(const Vtrl::CPtr<IImage>& page, CImageDefectPreparation& preparation)
{
    const Vtrl::CPtr<IImage> working = DownscaleTwiceWithSmoothing(page);
    Vtrl::CheckInternal(!working.IsNull() && working->GetColorType() == ICT_Gray);
    preparation.NoiseMaskSize = CImageDefectPreparation::InitialNoiseMaskSize;
    preparation.Prepare(working);
    if (preparation.FindFullestCell().Count < SparseEdgeSamples) {
        preparation.NoiseMaskSize = CImageDefectPreparation::InitialNoiseMaskSize;
        preparation.Prepare(DownscaleTwiceWithSmoothing(working));
    }
}

double GetBlurEdgeContrast(double noiseLevel)
{
    return noiseLevel * EdgeContrastPerNoise;
}

std::vector<CBlurTrainingRow> CollectBlurTrainingRows(const Vtrl::CPtr<IImage>& page)
{
    CImageDefectPreparation preparation;
    PrepareDefectInputs(page, preparation);
    const double edgeContrast = GetBlurEdgeContrast(preparation.NoiseLevel);
    CImageBlurDetector detector(preparation.EdgeSource, preparation.EdgeImage, edgeContrast);
    detector.CollectStatistics();
    NormalizeBlockEdgePolarity(detector.GetBlocks());
    const CBlurBlockMatrix& blocks = detector.GetBlocks();
    CImageBlurStatisticsAnalyzer analyzer(edgeContrast);
    analyzer.SetMinimalMeasurementCount(blocks);
    const CBlurDecisionTree& tree = GetBlurDecisionTree();
    std::vector<CBlurTrainingRow> rows;
    rows.reserve(blocks.Blocks.size());
    for (int32_t r = 0; r < blocks.Rows; ++r) {
        for (int32_t c = 0; c < blocks.Columns; ++c) {
            CBlurTrainingRow row;
            row.Column = c;
            row.Row = r;
            row.Features = analyzer.ComputeFeatures(blocks.At(r, c));
            row.EdgeContrast = edgeContrast;
            row.MinimalMeasurementCount = analyzer.GetMinimalMeasurementCount();
            row.Outcome = tree.Classify(row.Features, edgeContrast, row.MinimalMeasurementCount);
            rows.push_back(row);
        }
    }
    return rows;
}

} // namespace Image
