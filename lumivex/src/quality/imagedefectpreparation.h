// Image::CImageDefectPreparation: what the image defect analyser prepares once for its blur,
// high-noise and glare detectors, and the steps it is made of.
//
// From the working image (the page at half size) the preparation measures the noise on the
// image at half the working size, away from the contours of its sketch (the zero crossings of a
// difference of Gaussians of sigmas 3.5 and 1.9); picks the edges of the difference of Gaussians
// of sigmas 2.0 and 1.0 of the working image with a threshold of 3.7 noise levels (4 to 254), with
// their amplitudes in 64 x 64 cells; keeps the edges that lie on the widened sketch at least 32
// pixels inside the page (33 rows below the top); and drops specks of up to 2 pixels. The cells
// holding more than 16 edge samples make the edge statistics, whose mean over the noise level is
// the contrast-to-noise ratio.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Vtrl/object.h"
#include "quality/imageedgepicker.h"

namespace Image {

// The difference of Gaussians of the gray `image` with sigmas s1 and s2 (integer smoothing): a
// lazily computed gray image of the image's information, clamp(128 + A - B, 0, 255).
Vtrl::CPtr<IImage> MakeDifferenceOfGaussians(const Vtrl::CPtr<IImage>& image, double sigma1, double sigma2);
// The black-and-white `sketch` widened by 6 and stretched (nearest neighbour) to the size and
// resolutions of `information`, with everything closer than 32 pixels to the left, right or bottom
// border, or than 33 rows to the top, left white.
Vtrl::CPtr<IImage> MakeSketchMask(const Vtrl::CPtr<IImage>& sketch, const Vtrl::CPtr<IImageInfo>& information);
// The black-and-white `image` without black specks of at most 2 pixels.
Vtrl::CPtr<IImage> RemoveEdgeGarbage(const Vtrl::CPtr<IImage>& image);
// max(4, ceil(3.7 x noise level)), at most 254 (the edge picker's largest threshold).
int32_t ComputeEdgeThreshold(double noiseLevel);

class CImageDefectPreparation {
public:
    // The mask size the noise estimate starts from.
    static constexpr int32_t InitialNoiseMaskSize = 6;

    // Prepares everything below from the gray `workingImage` (its half size at least 3 x 3
    // pixels: the noise collector's internal error otherwise). The noise mask size is used as it
    // stands and lowered by the noise estimate.
    void Prepare(const Vtrl::CPtr<IImage>& workingImage);
    // The noise level of the image at half the working size, away from the sketch's contours;
    // returns the sketch image.
    Vtrl::CPtr<IImage> MeasureNoise(const Vtrl::CPtr<IImage>& halfImage);
    // The edges, cells, edge statistics and ratio of the working image from the sketch of its half
    // image and the noise level.
    void PickMaskedEdges(const Vtrl::CPtr<IImage>& sketch, double noiseLevel);
    // A copy of the first cell with the most samples (the first cell when none holds any); an
    // empty cell matrix is the internal error.
    CSignalAccumulator FindFullestCell() const;

    Vtrl::CPtr<IImage> WorkingImage;
    // The difference of Gaussians (2.0, 1.0) of the working image.
    Vtrl::CPtr<IImage> EdgeSource;
    // The picked edges inside the sketch mask, specks removed.
    Vtrl::CPtr<IImage> EdgeImage;
    int32_t NoiseMaskSize = InitialNoiseMaskSize;
    double NoiseLevel = 0.0;
    double ContrastToNoiseRatio = 0.0;
    // 64 x 64 cells of the working image.
    CCellMatrix CellStatistics;
    // The cells with more than 16 samples, merged.
    CSignalAccumulator EdgeStatistics;
};

} // namespace Image
