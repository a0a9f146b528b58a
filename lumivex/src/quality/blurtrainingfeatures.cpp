// The blur tree's training rows.
#include "quality/blurtrainingfeatures.h"

#include <cstdio>

#include "quality/imageblurdetector.h"
#include "quality/imageblurstatisticsanalyzerimpl.h"

namespace Image {

// Blocks are classified here with the tree's own Classify, so a row's outcome is the committed
// tree's answer for the very features stored beside it.
std::vector<CBlurTrainingRow> CollectBlurTrainingRows(const Vtrl::CPtr<IImage>& page)
{
    CImageDefectPreparation preparation;
    PrepareDefectInputs(page, preparation);
    const double edgeContrast = GetBlurEdgeContrast(preparation.NoiseLevel);
    CImageBlurDetector detector(preparation.EdgeSource, preparation.EdgeImage, edgeContrast);
    detector.CollectStatistics();
    // The polarity step changes the blocks in place, so it has to come after CollectStatistics has
    // filled them and before the analyser reads them for the minimal count and the features.
    NormalizeBlockEdgePolarity(detector.GetBlocks());
    const CBlurBlockMatrix& blocks = detector.GetBlocks();
    CImageBlurStatisticsAnalyzer analyzer(edgeContrast);
    // The minimal count is set from the whole block matrix, so this precedes the loop and each row
    // carries the same count.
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

void AppendBlurTrainingRowText(const CBlurTrainingRow& row, std::string& out)
{
    // The longest %.17g text is 24 characters, as in -1.7976931348623157e+308, so 32 bytes hold it
    // with its terminator.
    char text[32];
    const auto number = [&](double value) {
        std::snprintf(text, sizeof text, "%.17g", value);
        out += text;
    };
    const auto integer = [&](int32_t value) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
        out += text;
    };
    integer(row.Column);
    out += ' ';
    integer(row.Row);
    out += ' ';
    number(row.EdgeContrast);
    // The leaf comes before the class here, unlike the member order of CBlurTreeOutcome; a reader
    // of the line depends on this order.
    for (const int32_t value : {row.MinimalMeasurementCount, row.Outcome.Leaf, row.Outcome.Class, row.Outcome.Slot}) {
        out += ' ';
        integer(value);
    }
    // 19 groups of 7 components give 133 numbers, and the four counts below bring them to 137.
    for (const auto& distribution : row.Features.Distributions) {
        for (const double value : distribution) {
            out += ' ';
            number(value);
        }
    }
    for (const int32_t count : row.Features.Counts) {
        out += ' ';
        integer(count);
    }
}

} // namespace Image
