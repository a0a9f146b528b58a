// The first stage of the fast crop: the searched image shrunk to a square edge map of 2^k pixels
// a side, k the model's plane size exponent.
//
// The square ignores the image's aspect (both sides become 2^k, a shorter side stretched): the
// Hough transform of the next stage needs a power-of-two height, and the trained models expect
// the square. Gray images are searched on their darkness, colour ones on the luma plane or on the
// colour channel of clearly larger variance; then the model's median passes and the edge map of
// the shared pixel planes.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "crop/fastcrop.model.h"
#include "crop/pixelplane.h"

namespace Image {

// The shrinking, the median passes and the edge map, on planes, for callers that need no image: false, leaving `edges`
// as it was, when 2^k exceeds both sides of the image. A black-and-white image past that test is the internal error.
bool BuildFastCropEdgePlane(const Vtrl::CPtr<IImage>& image, const CFastCropPreprocessorParams& params,
                            CPixelPlane& edges);

class CFastCropPreprocessor {
public:
    // The block must outlive the stage.
    explicit CFastCropPreprocessor(const CFastCropPreprocessorParams& params) : m_params(&params) {}

    // The edge map as a gray image of 2^k x 2^k pixels with rows aligned to 4 bytes, and the
    // scales sx = width / 2^k, sy = height / 2^k; a null map (scales untouched) when the image
    // is too small.
    void Preprocess(const Vtrl::CPtr<IImage>& image, Vtrl::CPtr<IImage>& edgeMap, double& sx, double& sy) const;

private:
    const CFastCropPreprocessorParams* m_params;
};

// A gray image (rows aligned to 4 bytes) holding the 8-bit plane's bytes.
Vtrl::CPtr<IImage> MakeGrayImageOfPlane(const CPixelPlane& plane);

} // namespace Image
