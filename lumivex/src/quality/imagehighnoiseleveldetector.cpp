// The high-noise decision and the edge statistics object.
#include "quality/imagehighnoiseleveldetector.h"

#include <cstdint>
#include <limits>

#include "Vtrl/errors.h"
#include "quality/imagedefectanalyzerparams.h"

namespace Image {

namespace {

// At or below this level the noise counts as zero, and GetResult does not divide by it.
constexpr double HighNoiseEpsilon = 2.220446049250313e-16;
// The faint-edge rule: below the split ratio a mean under the first limit is noise, above it a
// mean under the second.
constexpr double FaintEdgeRatioSplit = 12.27;
// Example: a mean of 5 at noise 0.5 gives ratio 10, and 5 is under 6.21, so the page is noisy; at
// noise 0.4 the ratio is 12.5, and 5 is not under 4.49, so this rule lets it pass.
constexpr double FaintEdgeMeanBelowSplit = 6.21;
constexpr double FaintEdgeMeanAboveSplit = 4.49;

} // namespace

Vtrl::CPtr<ISignalStatistics> MakeSignalStatistics(const CSignalAccumulator& record)
{
    CSignalAccumulator copy = record;
    const Vtrl::CPtr<ISignalStatistics> statistics = Vtrl::CreateObject<ISignalStatistics>(SignalStatisticsClassName);
    // The record counts in 64 bits and the statistics object in 32, so a larger count saturates
    // instead of wrapping in the cast below.
    const int64_t count =
        copy.Count < std::numeric_limits<int32_t>::max() ? copy.Count : std::numeric_limits<int32_t>::max();
    statistics->SetCount(static_cast<int32_t>(count));
    statistics->SetMean(copy.GetMean());
    statistics->SetDeviation(copy.GetDeviation());
    statistics->SetMinimum(static_cast<double>(copy.Minimum));
    statistics->SetMaximum(static_cast<double>(copy.Maximum));
    return statistics;
}

CImageHighNoiseLevelDetector::CImageHighNoiseLevelDetector(const Vtrl::CPtr<ISignalStatistics>& edgeStatistics,
                                                           double noiseLevel, double minContrastToNoiseRatio,
                                                           double maxNoiseLevel)
    : m_statistics(edgeStatistics), m_noiseLevel(noiseLevel), m_minContrastToNoiseRatio(minContrastToNoiseRatio),
      m_maxNoiseLevel(maxNoiseLevel)
{
    Vtrl::CheckInternal(!m_statistics.IsNull());
}

Vtrl::CPtr<IImageHighNoiseLevelDetectorResult> CImageHighNoiseLevelDetector::GetResult()
{
    if (!m_result.IsNull()) {
        return m_result;
    }
    const Vtrl::CPtr<IImageHighNoiseLevelDetectorResult> result(new CImageHighNoiseLevelDetectorResult());
    const double mean = m_statistics->GetMean();
    // With practically no noise the ratio becomes the largest double, which avoids the division
    // and sends the page to the second faint-edge limit, where only the mean matters.
    const double ratio = m_noiseLevel <= HighNoiseEpsilon ? std::numeric_limits<double>::max() : mean / m_noiseLevel;
    result->SetContrastToNoiseRatio(ratio);
    const bool high = ratio < m_minContrastToNoiseRatio || m_noiseLevel > m_maxNoiseLevel ||
                      (ratio < FaintEdgeRatioSplit && mean < FaintEdgeMeanBelowSplit) ||
                      (ratio >= FaintEdgeRatioSplit && mean < FaintEdgeMeanAboveSplit);
    if (high) {
        // The flag is written only for a noisy page; otherwise the result keeps the value it was
        // constructed with.
        result->SetHighNoiseLevel(true);
    }
    // Stored last, so later calls return this same object, and statistics changed after the first
    // call no longer affect the decision.
    m_result = result;
    return m_result;
}

} // namespace Image
