// The text-line skew finder: the candidates of one direction.
#include "skew/skewanglefinder.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Image/colordescription.h"
#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "skew/bandskewanalyzer.h"
#include "skew/horzstripesprofiles.h"
#include "skew/skewworkingimage.h"
#include "skew/stripecandidates.h"
#include "startup/settings.h"
#include "tolvar/numeric.h"

namespace Image {

// Measures the skew of a page from its text lines on reduced edge images. Find resets the answer,
// has PrepareWorkingImages build an upright and a turned image, collects candidates for the
// requested directions and lets MergeDirections fill the angles, the main angle and the direction.
// FindDirectionCandidates reads m_workingResolution and m_meanDarkness, so preparation or
// SetWorkingMeasures has to come first. Preparation demands that no turned image exists yet, so
// one finder can prepare its images successfully once.
void CSkewAngleFinder::FindDirectionCandidates(const Vtrl::CPtr<IImage>& image, std::vector<SkewCandidate>& candidates,
                                               const CProfileKernels& kernels) const
{
    Vtrl::CheckInternal(image != nullptr);
    candidates.clear();
    std::vector<std::unique_ptr<CHorzStripesProfiles>> sets;
    BuildAngleProfiles(image, sets, kernels);
    std::vector<const CHorzStripesProfiles*> setViews;
    for (const auto& set : sets) {
        setViews.push_back(set.get());
    }
    // The band height: a fifth of an inch, at least 20 pixels.
    const int32_t r = m_workingResolution;
    // At 150 dpi a band is 30 pixels high; at 96 dpi 0.2 * 96 rounds to 19 and the minimum takes
    // over, as it does for the unknown resolution 0.
    const int32_t bandHeight = r == 0 ? 20 : std::max<int32_t>(20, static_cast<int32_t>(std::lround(0.2 * r)));
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    CBandSkewAnalyzer analyzer(setViews, info->GetWidth(), info->GetHeight(), m_meanDarkness, bandHeight, kernels);
    std::vector<SkewStripe> stripes;
    BuildStripes(image, stripes);
    FindStripeCandidates(analyzer, stripes, candidates, info->GetWidth());
}

// ---- The search --------------------------------------------------------------------------------

namespace {

// 4 x 180 / pi: the angle in degrees, per pixel of length, of a rise of 4 pixels.
constexpr double DeadZoneRise = 229.1831180523293;
constexpr double DeadZoneCap = 0.2;
constexpr double TooDarkMean = 102;

// A length of 1000 gives 0.229, capped to 0.2 degree; 2000 gives 0.115. The cap applies below
// about 1146 pixels.
double DeadZoneFor(int32_t length)
{
    return std::min(DeadZoneCap, DeadZoneRise / length);
}

// Returns a reference into candidates, or none itself when nothing exceeds it, so both arguments
// must outlive the result.
const CQuality& LargestFinalQuality(const std::vector<SkewCandidate>& candidates, const CQuality& none)
{
    const CQuality* largest = &none;
    for (const SkewCandidate& candidate : candidates) {
        if (candidate.finalQuality > *largest) {
            largest = &candidate.finalQuality;
        }
    }
    return *largest;
}

} // namespace

void CSkewAngleFinder::Find(const Vtrl::CPtr<IImage>& page, int32_t directions)
{
    m_angles.SetSize(0);
    m_mainAngle = 0;
    m_direction = 0;
    // Set before the checks and early returns, so that a page without an angle still counts as
    // searched.
    m_hasRun = 1;
    Vtrl::CheckInternal(!page.IsNull());
    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    Vtrl::CheckInternal(info->GetHorizontalResolution() == info->GetVerticalResolution());
    Vtrl::CheckInternal((directions & ~(HorizontalDirection | VerticalDirection)) == 0 && directions != 0);
    // The caller cannot see the setting: with the vertical search turned off, a request for it
    // alone finds nothing, like a page without content.
    if (!Settings::EnableSearchSkewAnglesByVerticalText.Get()) {
        directions &= ~VerticalDirection;
    }
    if (directions == 0 || !PrepareWorkingImages(page)) {
        return;
    }
    Vtrl::CheckInternal(!m_workingImage.IsNull() && !m_rotatedWorkingImage.IsNull());
    const Vtrl::CPtr<IImageInfo> working = m_workingImage->GetImageInfo();
    // A direction is judged by the side its lines run along in the cropped working image: width
    // for horizontal, height for vertical. At 96 dpi the threshold is 120 pixels.
    const int32_t threshold = SkewSideThreshold(working->GetHorizontalResolution());
    const bool horizontalUsable = (directions & HorizontalDirection) != 0 && working->GetWidth() >= threshold;
    const bool verticalUsable = (directions & VerticalDirection) != 0 && working->GetHeight() >= threshold;
    if (!horizontalUsable && !verticalUsable) {
        return;
    }
    // A direction asked for is searched once the other has passed the size test.
    std::vector<SkewCandidate> horizontal;
    std::vector<SkewCandidate> vertical;
    if ((directions & HorizontalDirection) != 0) {
        FindDirectionCandidates(m_rotatedWorkingImage, horizontal);
    }
    if ((directions & VerticalDirection) != 0) {
        FindDirectionCandidates(m_workingImage, vertical);
    }
    // The original page size goes in, not the working size, because the dead zone is a rise across
    // the page itself.
    MergeDirections(horizontal, vertical, info->GetWidth(), info->GetHeight());
}

bool CSkewAngleFinder::PrepareWorkingImages(const Vtrl::CPtr<IImage>& page)
{
    if (!IsLargeEnoughForSkew(page)) {
        return false;
    }
    // Each round starts again from the page, so crops do not add up. At 300 dpi the steps 1, 2 and
    // 4 give the factors 3, 2 and 1, and the loop cannot go past factor 1.
    for (int32_t step = 1;; step *= 2) {
        int32_t factor = 1;
        m_workingImage = MakeSkewWorkingImage(page, step, factor);
        // Null is tested before the image is used, and the size is tested again because cropping
        // may have made it too small.
        if (m_workingImage.IsNull() || !IsLargeEnoughForSkew(m_workingImage) || !CropToContent() ||
            !IsLargeEnoughForSkew(m_workingImage)) {
            return false;
        }
        // Measured after the crop, so that blank margins do not lower the mean.
        m_meanDarkness = SkewMeanDarkness(m_workingImage);
        if (m_meanDarkness <= TooDarkMean) {
            break;
        }
        // Too dark: a smaller reduction thins the edges, down to none.
        if (factor <= 1) {
            return false;
        }
    }
    Vtrl::CheckInternal(!m_workingImage.IsNull() && m_rotatedWorkingImage.IsNull());
    const CColorDescription background{0, 0, 0, 255, 0, 0};
    m_rotatedWorkingImage =
        GetImageServices()->CopyImageToMemory(RotateImage(m_workingImage, Vtrl::rational(90), background), 4);
    m_workingResolution = m_workingImage->GetImageInfo()->GetHorizontalResolution();
    return true;
}

bool CSkewAngleFinder::CropToContent()
{
    Vtrl::CheckInternal(!m_workingImage.IsNull() && m_rotatedWorkingImage.IsNull());
    Vtrl::CRect content;
    switch (FindSkewContent(m_workingImage, content)) {
    case SCR_NoContent:
        return false;
    case SCR_Whole:
        return true;
    case SCR_Cropped:
        break;
    }
    m_workingImage = GetImageServices()->CopyImageToMemory(CutImageToRect(m_workingImage, content), 4);
    return true;
}

void CSkewAngleFinder::MergeDirections(std::vector<SkewCandidate>& horizontal, std::vector<SkewCandidate>& vertical,
                                       int32_t pageWidth, int32_t pageHeight)
{
    if (horizontal.empty() && vertical.empty()) {
        return;
    }
    const CQuality none = NotMeasuredQuality();
    // Equal bests go to the horizontal direction. When horizontal is empty, the vertical best has
    // to compare above none, since the code below indexes the chosen list and relies on it holding
    // a candidate.
    const bool takeVertical = LargestFinalQuality(horizontal, none) < LargestFinalQuality(vertical, none);
    std::vector<SkewCandidate>& chosen = takeVertical ? vertical : horizontal;
    m_direction = takeVertical ? 0 : 1;
    const double deadZone = DeadZoneFor(takeVertical ? pageHeight : pageWidth);
    int32_t zeroed = 0;
    for (SkewCandidate& candidate : chosen) {
        if (std::abs(candidate.angleDegrees) < deadZone) {
            candidate.angleDegrees = 0;
            ++zeroed;
        }
    }
    // Two candidates lie at least 0.8 degree apart, while the dead zone reaches at most 0.2 degree
    // to either side of 0, so it cannot take in both.
    Vtrl::CheckInternal(zeroed <= 1 && chosen.size() <= 2);
    if (chosen.size() == 1) {
        m_mainAngle = chosen[0].angleDegrees;
    } else {
        const SkewCandidate& first = chosen[0];
        const SkewCandidate& second = chosen[1];
        const bool secondBetter = second.finalQuality >= first.finalQuality;
        const CQuality& higher = secondBetter ? second.finalQuality : first.finalQuality;
        const CQuality& lower = secondBetter ? first.finalQuality : second.finalQuality;
        // max >= 1.3 min, exactly.
        bool decisive = higher * CQuality(10, 1) >= lower * CQuality(13, 1);
        if (!decisive) {
            const int32_t most = std::max(first.stripeCount, second.stripeCount);
            // The limit is 30 percent of the larger group, held between 1 and 3 stripes. With 5
            // stripes 1.5 rounds to 2, so a lone stripe in the other group settles the choice, and
            // the angle of higher quality wins instead of the average.
            const int32_t enough =
                std::max<int32_t>(1, static_cast<int32_t>(Tolvar::DivRoundHalfAway(3 * int64_t(most), 10)));
            decisive = std::min(first.stripeCount, second.stripeCount) < std::min(enough, 3);
        }
        m_mainAngle = decisive ? (secondBetter ? second.angleDegrees : first.angleDegrees)
                               : (first.angleDegrees + second.angleDegrees) / 2;
        // Averaging can land in the dead zone though neither angle did: -0.45 and 0.55 give 0.05.
        if (std::abs(m_mainAngle) < deadZone) {
            m_mainAngle = 0;
        }
        // The swap waits until the main angle is fixed, because first, second, higher and lower
        // refer to elements of chosen.
        if (second.finalQuality > first.finalQuality) {
            std::swap(chosen[0], chosen[1]);
        }
    }
    // Appends without emptying m_angles; Find did that at its start.
    for (const SkewCandidate& candidate : chosen) {
        m_angles.Add(candidate.angleDegrees);
    }
}

} // namespace Image
