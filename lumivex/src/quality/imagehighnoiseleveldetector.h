// Image::CImageHighNoiseLevelDetector: whether a page is too noisy, from the mean edge amplitude of
// its well-filled cells and its noise level; and MakeSignalStatistics, the edge statistics as an
// Image::ISignalStatistics.
//
// The page is noisy when the contrast-to-noise ratio (mean / noise level, the largest double at a
// noise level of at most 2^-52) is below the parameters' minimum, the noise level above their
// maximum, or the edges are faint: a mean below 6.21 with a ratio below 12.27, below 4.49 with a
// larger ratio.
#pragma once

#include "Image/imagedefectanalyzer.h"
#include "Image/signalstatistics.h"
#include "Vtrl/object.h"
#include "quality/imageedgepicker.h"

namespace Image {

// A new "Image.ISignalStatistics" holding the record's count (at most INT32_MAX), mean, deviation,
// minimum and maximum.
Vtrl::CPtr<ISignalStatistics> MakeSignalStatistics(const CSignalAccumulator& record);

class CImageHighNoiseLevelDetector {
public:
    // `edgeStatistics` given (the internal error otherwise); the two limits as the analyser's
    // parameters hold them.
    CImageHighNoiseLevelDetector(const Vtrl::CPtr<ISignalStatistics>& edgeStatistics, double noiseLevel,
                                 double minContrastToNoiseRatio, double maxNoiseLevel);

    // The decision, computed on the first call and kept.
    Vtrl::CPtr<IImageHighNoiseLevelDetectorResult> GetResult();

private:
    Vtrl::CPtr<ISignalStatistics> m_statistics;
    double m_noiseLevel;
    double m_minContrastToNoiseRatio;
    double m_maxNoiseLevel;
    Vtrl::CPtr<IImageHighNoiseLevelDetectorResult> m_result;
};

} // namespace Image
