// CBWImageContourSmoother: the outlines of a black-and-white page smoothed and, optionally,
// zoomed.
//
// Not built yet: the definitions are pending (transforms/services/transformationpending.cpp).
#pragma once

#include <cstdint>

#include "rle/rleimagebody.h"

namespace Image {

class CBWImageContourSmoother {
public:
    // `zoom` above 0; a kernel size above 0 when 0 < sigma2 < 0.5.
    CBWImageContourSmoother(int32_t medianRadius, double sigma1, double sigma2, int32_t kernelSize, int32_t zoom);
    // The smoothed, zoomed page of `source`; a zoomed side above 32511 is
    // ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
    CRLEImageDataPtr Smooth(const CRLEImageDataPtr& source) const;

private:
    int32_t m_medianRadius;
    double m_sigma1;
    double m_sigma2;
    int32_t m_kernelSize;
    int32_t m_zoom;
};

} // namespace Image
