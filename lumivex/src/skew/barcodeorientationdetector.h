// Whether the bars of a small gray barcode image run vertically or horizontally.
//
// The image is smoothed hard along one axis (ten passes of a three-tap mean along every row, or
// along every column), differenced along the other axis, amplified fourfold and Gauss-smoothed;
// smoothing along the bars keeps the across-bar contrast, smoothing across them wipes it out. The
// strongest contrast of the two planes decides when they differ by more than 40.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"

namespace Image {

enum TBarcodeOrientation : int32_t {
    BO_Undecided = 0,
    BO_VerticalBars = 1,   // the across-bar contrast runs along x
    BO_HorizontalBars = 2, // the across-bar contrast runs along y
};

class CBarcodeOrientationDetector {
public:
    // The largest side the detector accepts.
    static constexpr int32_t MaximalSide = 240;

    // `image`: gray, equal resolutions, neither side above MaximalSide; each the internal error
    // otherwise. An image with a side of one pixel has no neighbours to smooth with along that
    // side and is answered BO_Undecided before anything is made.
    int32_t Detect(const Vtrl::CPtr<IImage>& image);

    // One smoothing pass over `count` values `step` apart: the three-tap mean inside, the
    // two-value mean at both ends (integer division). `count` at least 2; `in` and `out` distinct.
    static void SmoothLine(const uint8_t* in, uint8_t* out, int32_t count, int32_t step);

private:
    // The plane of `pixels` (w x h, row after row) Gauss-smoothed with sigma; its largest value.
    uint8_t LargestAfterGauss(const std::vector<uint8_t>& pixels, int32_t resolutionDpi, double sigma) const;

    int32_t m_width = 0;
    int32_t m_height = 0;
};

} // namespace Image
