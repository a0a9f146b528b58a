// The image defect analyser and its registration.
#include "quality/imagedefectanalyzer.h"

#include <algorithm>
#include <utility>

#include "Image/imageinfo.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "quality/imageblurdetector.h"
#include "quality/imageglaredetector.h"
#include "quality/imagehighnoiseleveldetector.h"

namespace Image {

namespace {

// The fullest cell needs this many edge samples, or the page is taken at half the size again.
constexpr int64_t SparseEdgeSamples = 32;
// A ratio below it over a cell fuller than SparseEdgeSamples: edges barely above the noise.
constexpr double LowContrastToNoiseRatio = 3.4;
constexpr double EdgeContrastPerNoise = 1.1;
// 2^-23: a share above it is a share at all.
constexpr double LeastShare = 1.1920928955078125e-07;
// The noise collector needs this many pixels a side of the half image.
constexpr int32_t MinimalHalfImageSide = 3;

// A side after DownscaleTwiceWithSmoothing.
constexpr int32_t HalvedSide(int32_t side)
{
    // Halves with the remainder dropped but never reaches 0: 5 gives 2, and 1 stays 1.
    return std::max(1, side / 2);
}

// Ties the smallest page side to the two halvings ahead of the noise collector. Only 12 satisfies
// both conditions: 12 gives 6 and then 3, while 11 gives 5 and then 2.
static_assert(HalvedSide(HalvedSide(MinimalDefectPageSide)) >= MinimalHalfImageSide &&
              HalvedSide(HalvedSide(MinimalDefectPageSide - 1)) < MinimalHalfImageSide);

// Whether the preparation of `working` would give a half image of at least 3 x 3 pixels.
bool CanPrepare(const Vtrl::CPtr<IImage>& working)
{
    const Vtrl::CPtr<IImageInfo> info = working->GetImageInfo();
    Vtrl::CheckInternal(!info.IsNull());
    // A working image of 6 x 6 passes, as its half is 3 x 3; a side of 5 halves to 2 and fails.
    return HalvedSide(info->GetWidth()) >= MinimalHalfImageSide &&
           HalvedSide(info->GetHeight()) >= MinimalHalfImageSide;
}

} // namespace

// Prepares the page at half size and, when its fullest cell has too few edge samples, once more at
// quarter size. Returns true when the quarter-size preparation was kept. `preparation` is assigned
// only at the end of each path, so a failure earlier leaves the caller's value alone.
bool PrepareDefectInputs(const Vtrl::CPtr<IImage>& page, CImageDefectPreparation& preparation)
{
    Vtrl::CheckInternal(!page.IsNull());
    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    // With this minimum the first preparation has a large enough half image, so only the second
    // needs CanPrepare.
    Vtrl::CheckInternal(!info.IsNull() && info->GetWidth() >= MinimalDefectPageSide &&
                        info->GetHeight() >= MinimalDefectPageSide);
    const Vtrl::CPtr<IImage> working = DownscaleTwiceWithSmoothing(page);
    Vtrl::CheckInternal(!working.IsNull() && working->GetColorType() == ICT_Gray);
    CImageDefectPreparation first;
    first.Prepare(working);
    // 32 samples are enough to stay at half size; 31 lead to the second attempt.
    if (first.FindFullestCell().Count >= SparseEdgeSamples) {
        preparation = std::move(first);
        return false;
    }
    const Vtrl::CPtr<IImage> quarter = DownscaleTwiceWithSmoothing(working);
    Vtrl::CheckInternal(!quarter.IsNull());
    // A page too small for another halving keeps its first preparation, sparse as it is. A side of
    // 24 is the least that passes: 12, 6, then 3; a side of 23 ends at 2.
    if (!CanPrepare(quarter)) {
        preparation = std::move(first);
        return false;
    }
    CImageDefectPreparation second;
    second.Prepare(quarter);
    preparation = std::move(second);
    return true;
}

// The contrast passed to the blur detector grows with the noise: a level of 10 gives 11.
double GetBlurEdgeContrast(double noiseLevel)
{
    return noiseLevel * EdgeContrastPerNoise;
}

void CImageDefectAnalyzer::Analyze(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params)
{
    // An earlier page's state goes first, so that nothing of it survives a failure below.
    m_preparation = CImageDefectPreparation();
    m_blurResult = nullptr;
    m_highNoiseResult = nullptr;
    m_glareResult = nullptr;
    m_flags = 0;

    // Comes after the reset, so parameters of the wrong type leave the analyser empty and not with
    // the results of an earlier page.
    const IImageDefectAnalyzerParams& checked = *Vtrl::CheckedCast<IImageDefectAnalyzerParams>(params.Get());
    // Filled as a local and moved into the member only when everything has succeeded. Until then
    // the getters fail their checks, as the member is empty.
    CImageDefectPreparation preparation;
    PrepareDefectInputs(image, preparation);
    // Kept for the detectors, which run later, when a getter first asks for them.
    m_minContrastToNoiseRatio = checked.GetMinContrastToNoiseRatio();
    m_maxNoiseLevel = checked.GetMaxNoiseLevel();
    m_glareInitialThreshold = checked.GetGlareInitialThreshold();
    m_glareIterationCount = checked.GetGlareIterationCount();
    m_glareAreaFraction = checked.GetGlareAreaFraction();

    int32_t flags = IDF_Analyzed;
    // The comparison is strict, so a fullest cell with exactly 32 samples, though enough for
    // PrepareDefectInputs, does not raise the flag.
    if (preparation.ContrastToNoiseRatio < LowContrastToNoiseRatio &&
        preparation.FindFullestCell().Count > SparseEdgeSamples) {
        flags |= IDF_LowContrastToNoise;
    }
    m_preparation = std::move(preparation);
    m_flags = flags;
}

void CImageDefectAnalyzer::CheckPrepared() const
{
    Vtrl::CheckInternal(!m_preparation.EdgeSource.IsNull() && !m_preparation.EdgeImage.IsNull());
}

// The detector runs on the first call and the result is kept. The detected bit in m_flags marks it
// as present, until the next Analyze clears both.
Vtrl::CPtr<IImageBlurDetectorResult> CImageDefectAnalyzer::GetBlurResult()
{
    Vtrl::CheckInternal(!m_preparation.WorkingImage.IsNull());
    CheckPrepared();
    if ((m_flags & IDF_BlurDetected) == 0) {
        DetectBlur();
    }
    return m_blurResult;
}

Vtrl::CPtr<IImageHighNoiseLevelDetectorResult> CImageDefectAnalyzer::GetHighNoiseLevelResult()
{
    Vtrl::CheckInternal(!m_preparation.WorkingImage.IsNull());
    CheckPrepared();
    if ((m_flags & IDF_HighNoiseDetected) == 0) {
        DetectHighNoiseLevel();
    }
    return m_highNoiseResult;
}

Vtrl::CPtr<IImageGlareDetectorResult> CImageDefectAnalyzer::GetGlareResult()
{
    Vtrl::CheckInternal(!m_preparation.WorkingImage.IsNull());
    CheckPrepared();
    if ((m_flags & IDF_GlareDetected) == 0) {
        DetectGlare();
    }
    return m_glareResult;
}

bool CImageDefectAnalyzer::HasLowContrastToNoise() const
{
    Vtrl::CheckInternal(!m_preparation.WorkingImage.IsNull());
    CheckPrepared();
    return (m_flags & IDF_LowContrastToNoise) != 0;
}

// Needs no prepared page, and gives 0 after a failed Analyze. The blur, noise and glare bits
// appear only once the matching getter has run, so call those first when the bits matter.
int32_t CImageDefectAnalyzer::GetFlags() const
{
    return m_flags;
}

void CImageDefectAnalyzer::DetectBlur()
{
    CImageBlurDetector detector(m_preparation.EdgeSource, m_preparation.EdgeImage,
                                GetBlurEdgeContrast(m_preparation.NoiseLevel));
    m_blurResult = detector.GetResult();
    Vtrl::CheckInternal(!m_blurResult.IsNull());
    // The bits are gathered locally and added last. If the detector or a check fails, the detected
    // bit stays unset and the next GetBlurResult tries again.
    int32_t flags = IDF_BlurDetected;
    flags |= m_blurResult->GetClass2Share() > LeastShare ? IDF_BlurClass2 : 0;
    flags |= m_blurResult->GetClass3Share() > LeastShare ? IDF_BlurClass3 : 0;
    flags |= m_blurResult->GetClass4Share() > LeastShare ? IDF_BlurClass4 : 0;
    m_flags |= flags;
}

// Works from the edge statistics and noise level of the preparation together with the two limits
// stored by Analyze; no image is read again here.
void CImageDefectAnalyzer::DetectHighNoiseLevel()
{
    CImageHighNoiseLevelDetector detector(MakeSignalStatistics(m_preparation.EdgeStatistics), m_preparation.NoiseLevel,
                                          m_minContrastToNoiseRatio, m_maxNoiseLevel);
    m_highNoiseResult = detector.GetResult();
    Vtrl::CheckInternal(!m_highNoiseResult.IsNull());
    // The parentheses are needed, as the conditional operator binds more loosely than the bitwise
    // or.
    m_flags |= IDF_HighNoiseDetected | (m_highNoiseResult->IsHighNoiseLevel() ? IDF_HighNoiseLevel : 0);
}

// Takes the working image itself, not the edge images, and reuses the cell statistics already
// collected during preparation.
void CImageDefectAnalyzer::DetectGlare()
{
    CImageGlareDetector detector(m_preparation.WorkingImage, m_glareInitialThreshold, m_glareIterationCount,
                                 m_glareAreaFraction, m_preparation.NoiseLevel);
    m_glareResult = detector.GetResult(m_preparation.CellStatistics);
    Vtrl::CheckInternal(!m_glareResult.IsNull());
    m_flags |= IDF_GlareDetected | (m_glareResult->HasGlare() ? IDF_Glare : 0);
}

namespace {

const Vtrl::CClassRegistration<CImageDefectAnalyzer, IImageDefectAnalyzer> g_registration(ImageDefectAnalyzerClassName);

} // namespace

} // namespace Image
