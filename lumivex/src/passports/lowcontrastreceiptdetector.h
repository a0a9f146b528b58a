// Image::CLowContrastReceiptDetector (Image/receiptfinder.h): whether a photograph is a faint
// receipt, from its brightness histogram alone.
//
// With H the 256-bin brightness histogram (bin 0 black) of N pixels: the skew of the distribution
// measured as (m - i) so that a dark tail is positive; the dark level, the first bin at which the
// running count from black exceeds floor(0.01 N) (at most 254); the bright level, 255 - j for the
// first j at which the running count from white exceeds floor(0.19 N) (256 - j when that equals the
// dark level). A faint receipt has bright - dark <= 125, bright > 251 and skew >= 1.7; one value
// alone has no skew and is not one.
#pragma once

#include <cstdint>

#include "Image/receiptfinder.h"

namespace Image {

class CLowContrastReceiptDetector final : public ILowContrastReceiptDetector {
public:
    bool Detect(const Vtrl::CPtr<IImage>& image) override;

    // The decision on a histogram (bin 0 black, 255 white); an empty histogram is no receipt.
    static bool IsLowContrastHistogram(const int32_t (&histogram)[256]);
    // The skew of the histogram, NaN for one value alone or none.
    static double HistogramSkew(const int32_t (&histogram)[256]);
};

} // namespace Image
