// The blur tree's training rows.
#include "quality/blurtrainingfeatures.h"

#include "quality/imageblurdetector.h"
#include "quality/imageblurstatisticsanalyzerimpl.h"

namespace Image {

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
