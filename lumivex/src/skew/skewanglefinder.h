// Image::CSkewAngleFinder: the skew of a page from its text lines, measured on a small edge image
// of the page (the working image) without binarizing it.
//
// One direction is searched on one image: FindDirectionCandidates measures the near-vertical line
// structure of the image it is given, within 25 degrees either way, and answers with at most two
// rated candidate angles. Horizontal text lines are searched on the working image turned by 90
// degrees, vertical ones on the working image itself.
//
// Angle convention of a candidate: +a degrees for lines whose column falls by tan a per row down
// the image (stripecandidates.h, bandskewanalyzer.h).
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "skew/profilekernels.h"
#include "toolset/quality.h"

namespace Image {

// The answer of one direction: the pooled angle of a group of stripes and its quality.
struct SkewCandidate {
    int32_t stripeCount = 0;
    // Rows covered by the stripes that took part.
    int32_t extent = 0;
    double angleDegrees = 0;
    // Of the stripe angles about the candidate's, in square degrees.
    double variance = 0;
    CQuality meanQuality = NotMeasuredQuality();
    // In 0..1.
    CQuality finalQuality = NotMeasuredQuality();
};

class CSkewAngleFinder {
public:
    CSkewAngleFinder() = default;
    CSkewAngleFinder(const CSkewAngleFinder&) = delete;
    CSkewAngleFinder& operator=(const CSkewAngleFinder&) = delete;

    // Sets the working resolution and the mean darkness (0..255) that FindDirectionCandidates
    // uses, as preparing the working image would: for measuring an image made outside the finder
    // (tests, benchmarks).
    void SetWorkingMeasures(int32_t resolutionDpi, double meanDarkness)
    {
        m_workingResolution = resolutionDpi;
        m_meanDarkness = meanDarkness;
    }

    // The candidates of `image` (black and white or gray darkness, equal resolutions; missing is
    // the internal error): none, one, or two from two groups of stripes whose angles differ by
    // 0.8 degree or more, each of final quality 0.05 or more. `kernels`: the profile loops (the
    // tests compare both).
    void FindDirectionCandidates(const Vtrl::CPtr<IImage>& image, std::vector<SkewCandidate>& candidates,
                                 const CProfileKernels& kernels = CProfileKernels::Best()) const;

    int32_t GetWorkingResolution() const { return m_workingResolution; }
    double GetMeanDarkness() const { return m_meanDarkness; }

private:
    // The reduced, edge-filtered, cropped page; never rotated.
    Vtrl::CPtr<IImage> m_workingImage;
    // The working image turned by 90 degrees, in memory.
    Vtrl::CPtr<IImage> m_rotatedWorkingImage;
    // Of the working image, dots per inch.
    int32_t m_workingResolution = 0;
    // Of the working image, 0..255.
    double m_meanDarkness = 0;
    // Set as soon as a search starts.
    uint8_t m_hasRun = 0;
    // The answer: one or two angles in degrees, and the main one.
    Vtrl::CArray<double> m_angles;
    double m_mainAngle = 0;
    // 1 when the horizontal direction was chosen, 0 for the vertical one.
    uint8_t m_direction = 1;
};

} // namespace Image
