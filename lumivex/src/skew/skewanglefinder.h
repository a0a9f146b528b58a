// Image::CSkewAngleFinder: the skew of a page from its text lines, measured on a small edge image
// of the page (the working image) without binarizing it.
//
// Find searches a page: the page is reduced near 96 dpi into an edge image (skewworkingimage.h),
// cropped to its content and, when too dark, reduced less; the working image and a copy turned by
// 90 degrees are then measured, and the answers of the two directions are merged into one list
// (the better direction's candidates, the better first) and one main angle. Angles below the
// dead zone (a rise of 4 pixels across the page, at most 0.2 degree) become 0. A page that is too
// small, blank or too dark ends with no angle; the finder has run all the same.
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
    // Direction flags.
    static constexpr int32_t HorizontalDirection = 1;
    static constexpr int32_t VerticalDirection = 2;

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

    // Searches `page` (black and white, gray or colour, equal resolutions; required) for
    // `directions` (HorizontalDirection, VerticalDirection or both; anything else is the internal
    // error). The setting "EnableSearchSkewAnglesByVerticalText" false drops the vertical
    // direction. The answer stays in the finder.
    void Find(const Vtrl::CPtr<IImage>& page, int32_t directions);

    // The working images of `page`; false when the page is too small, blank or too dark.
    bool PrepareWorkingImages(const Vtrl::CPtr<IImage>& page);
    // The working image cut to the bounding box of its content cells; false without content.
    bool CropToContent();
    // The answer from both directions' candidates (either may be empty) and the page's size.
    void MergeDirections(std::vector<SkewCandidate>& horizontal, std::vector<SkewCandidate>& vertical,
                         int32_t pageWidth, int32_t pageHeight);

    bool HasRun() const { return m_hasRun != 0; }
    // One or two angles in degrees, the better first; none when nothing was found.
    const Vtrl::CArray<double>& GetAngles() const { return m_angles; }
    double GetMainAngle() const { return m_mainAngle; }
    // 1 when the horizontal direction answered, 0 for the vertical one.
    int32_t GetDirection() const { return m_direction; }
    const Vtrl::CPtr<IImage>& GetWorkingImage() const { return m_workingImage; }
    const Vtrl::CPtr<IImage>& GetRotatedWorkingImage() const { return m_rotatedWorkingImage; }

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
