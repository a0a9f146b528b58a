// Image::CLowContrastReceiptDetector: the brightness histogram's levels and skew.
#include "passports/lowcontrastreceiptdetector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Image/imagetransformationservices.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

// Judges from a brightness histogram whether a photograph is a faint receipt. Detect has the
// histogram computed by the transformation services and hands it to IsLowContrastHistogram, which
// counts in from both ends for a dark and a bright level and asks HistogramSkew for the shape. No
// state is kept between calls, and the two static functions work on a histogram without an image.
const Vtrl::CClassRegistration<CLowContrastReceiptDetector, ILowContrastReceiptDetector>
    g_registration(LowContrastReceiptDetectorClassName);

constexpr int32_t LuminanceChannel = 3;
constexpr double DarkShare = 0.01;
constexpr double BrightShare = 0.19;
constexpr int32_t MaxSpread = 125;
constexpr int32_t MinBrightLevel = 252;
constexpr double MinSkew = 1.7;

} // namespace

double CLowContrastReceiptDetector::HistogramSkew(const int32_t (&histogram)[256])
{
    double count = 0;
    double sum = 0;
    for (int32_t i = 0; i < 256; ++i) {
        count += histogram[i];
        // The product is taken in double: in int32_t, 255 times a bin of more than 8,421,504
        // pixels would overflow.
        sum += static_cast<double>(i) * histogram[i];
    }
    if (count == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const double mean = sum / count;
    double second = 0;
    double third = 0;
    for (int32_t i = 0; i < 256; ++i) {
        const double d = mean - i;
        second += histogram[i] * d * d;
        third += histogram[i] * d * d * d;
    }
    const double variance = second / count;
    // One value alone: the skew is 0 / 0, which no test passes.
    if (!(variance > 0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return (third / count) / (std::sqrt(variance) * variance);
}

bool CLowContrastReceiptDetector::IsLowContrastHistogram(const int32_t (&histogram)[256])
{
    double count = 0;
    for (int32_t i = 0; i < 256; ++i) {
        count += histogram[i];
    }
    // With 1000 pixels these are 10 and 190, so the levels are those of the 11th darkest and the
    // 191st brightest pixel.
    const int64_t darkCount = static_cast<int64_t>(DarkShare * count);
    const int64_t brightCount = static_cast<int64_t>(BrightShare * count);
    int32_t dark = 0;
    int64_t running = 0;
    for (int32_t i = 0; i < 256; ++i) {
        running += histogram[i];
        if (running > darkCount) {
            dark = i;
            break;
        }
    }
    dark = std::min(dark, 254);
    int32_t j = 255;
    running = 0;
    for (int32_t k = 0; k < 256; ++k) {
        running += histogram[255 - k];
        if (running > brightCount) {
            j = k;
            break;
        }
    }
    int32_t bright = 255 - j;
    if (bright == dark) {
        // One step up keeps the levels apart; as dark is at most 254, bright stays within 255.
        bright = 256 - j;
    }
    const double skew = HistogramSkew(histogram);
    // The first two tests together need dark to be at least 127. A NaN skew fails the last one,
    // which is how an empty histogram is turned down.
    return bright - dark <= MaxSpread && bright >= MinBrightLevel && skew >= MinSkew;
}

bool CLowContrastReceiptDetector::Detect(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageTransformationServices> services =
        Vtrl::CreateObject<IImageTransformationServices>(ImageTransformationServicesName);
    TTransformHistogram histogram;
    services->CalculateHistogram(image, LuminanceChannel, histogram);
    return IsLowContrastHistogram(histogram);
}

} // namespace Image
