// Image::CImageDefectAnalyzer ("Image.ImageDefectAnalyzer", interface Image/imagedefectanalyzer.h):
// the blur, high-noise and glare verdicts on a gray page, and PrepareDefectInputs, the one place
// that turns a page into what the three detectors share.
//
// The page is taken at half its size (the working image) and prepared (imagedefectpreparation.h).
// When the fullest 64 x 64 cell of the working image holds fewer than 32 edge samples, the edges
// are too sparse to judge at that size (a page of large type, a photograph from close by): the
// working image is halved once more and prepared again, unless that would leave its own half
// image under the noise estimate's 3 pixels a side; then the first preparation stands.
//
// A second `Analyze` starts afresh: otherwise the detector bits of the first page stay set, the
// getters never run again and hand out the first page's results. The preparation is built apart
// and kept only when it completes, so a failed `Analyze` leaves the analyser unanalysed.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagedefectanalyzer.h"
#include "Vtrl/object.h"
#include "quality/imagedefectpreparation.h"

namespace Image {

// The smallest page side the preparation takes: its half image (a quarter of the page) must be
// at least 3 pixels a side.
inline constexpr int32_t MinimalDefectPageSide = 12;

// Prepares `preparation` from the gray `page` as the analyser does: the working image at half the
// page's size, or at a quarter when its fullest cell holds fewer than 32 edge samples and the
// quarter is large enough to prepare. A null page or one narrower or lower than
// MinimalDefectPageSide is the internal error, raised before any work; so is a working image that
// is not gray. Returns whether the second preparation (at a quarter) ran.
bool PrepareDefectInputs(const Vtrl::CPtr<IImage>& page, CImageDefectPreparation& preparation);

// The edge contrast the blur detector is given: the noise level x 1.1.
double GetBlurEdgeContrast(double noiseLevel);

class CImageDefectAnalyzer final : public IImageDefectAnalyzer {
public:
    void Analyze(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params) override;
    Vtrl::CPtr<IImageBlurDetectorResult> GetBlurResult() override;
    Vtrl::CPtr<IImageHighNoiseLevelDetectorResult> GetHighNoiseLevelResult() override;
    Vtrl::CPtr<IImageGlareDetectorResult> GetGlareResult() override;
    bool HasLowContrastToNoise() const override;
    int32_t GetFlags() const override;

    // What `Analyze` prepared (empty before it), for the library's own measurements.
    const CImageDefectPreparation& GetPreparation() const { return m_preparation; }

private:
    // The edge source and the edge image are there (one check for every getter).
    void CheckPrepared() const;
    void DetectBlur();
    void DetectHighNoiseLevel();
    void DetectGlare();

    CImageDefectPreparation m_preparation;
    double m_minContrastToNoiseRatio = 9.5;
    double m_maxNoiseLevel = 1.0;
    int32_t m_glareInitialThreshold = 235;
    int32_t m_glareIterationCount = 10;
    double m_glareAreaFraction = 0.01;
    Vtrl::CPtr<IImageBlurDetectorResult> m_blurResult;
    Vtrl::CPtr<IImageHighNoiseLevelDetectorResult> m_highNoiseResult;
    Vtrl::CPtr<IImageGlareDetectorResult> m_glareResult;
    int32_t m_flags = 0;
};

} // namespace Image
