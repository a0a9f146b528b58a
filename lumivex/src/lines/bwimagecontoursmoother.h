// CBWImageContourSmoother: the outlines of a black-and-white page smoothed and, optionally,
// zoomed.
//
// Every black area's outline and every hole (contourimage.h) is read as two closed signals, x and
// y, smoothed by a running median, a Butterworth low-pass and a recursive Gaussian, upsampled by
// the zoom with linear interpolation, and filled back as runs: an outline's upward crossings of a
// row mark the left ends of black runs, its downward crossings the right ends.
//
// Short outlines keep their shape: below 7 vertices nothing is filtered, from 7 to 15 only the
// low-pass at twice the cutoff runs, from 16 on everything does.
//
// One thread at a time: the contour tracer's node pools are process-wide.
#pragma once

#include <cstdint>
#include <vector>

#include "rle/rleimagebody.h"

namespace Image {

class CContour;

class CBWImageContourSmoother {
public:
    // `zoom` above 0; with 0 < sigma2 < 0.5 (the cutoff relative to the outline's sampling rate) a
    // kernel size (the low-pass order) from 1 to 12 and 2·sigma2 below 0.5, else the internal
    // error. sigma1 is the Gaussian's sigma (0 or less: none); medianRadius 0 or less: no median.
    CBWImageContourSmoother(int32_t medianRadius, double sigma1, double sigma2, int32_t kernelSize, int32_t zoom);
    // The smoothed, zoomed page of `source` (w·zoom × h·zoom); a zoomed side above 32511 is
    // ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG with the text "32512 x 32512". An outline of 7 or more
    // vertices without low-pass taps (a cutoff outside (0, 0.5)) is the internal error.
    CRLEImageDataPtr Smooth(const CRLEImageDataPtr& source) const;

    // The recursive Gaussian of a closed sequence as the smoother runs it (n at least 3); exposed
    // for its tests.
    static void RecursiveGaussianClosed(const float (&coefficients)[8], const float* in, float* out, int64_t n);
    // Deriche's coefficients a0, a1, a2, a3, b1, b2, c1, c2 for `sigma` (all 0 when sigma <= 0).
    static void MakeRecursiveGaussianCoefficients(double sigma, float (&coefficients)[8]);

private:
    struct CMarks;
    void SmoothContour(const CContour& contour, CMarks& marks) const;

    int32_t m_medianRadius;
    double m_sigma;
    double m_cutoff;
    int32_t m_order;
    int32_t m_zoom;
    float m_gaussian[8] = {};
    std::vector<float> m_taps;
    std::vector<float> m_doubleCutoffTaps;
};

} // namespace Image
