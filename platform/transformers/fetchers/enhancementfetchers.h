// The line fetchers of the smoothing, morphology, tone, gradient, Hough and binarizer transformers:
// one factory per transformer, over any source image, as those of fetchers.h (the same rules: a
// fetcher holds its source and copies of its values, produces the band that holds the line asked
// for, and locks only the source lines that band needs).
//
// Two of them work from statistics of the whole image, which they make as stages of their own:
// lazily computed images of their own fetchers, cached as every image is. The auto-contrast
// fetcher counts the histogram of its source once, on its first call, and keeps the stretch table
// it gives (256 bytes).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/object.h"
#include "fetchers/fetchers.h"

namespace Transformers {

// --- Smoothing ---------------------------------------------------------------------------------

// Gaussian smoothing with `sigma` (0 < sigma <= MaxGaussSigma), in floating point or in integers
// (kernels/gaussrows.h); same size and colour type. Black-and-white images are smoothed as 0 and
// 255 and thresholded back at 127.
CAnyFetcher CreateGaussFetcher(const Vtrl::CPtr<Image::IImage>& source, double sigma, bool integer);

// --- Gray morphology ---------------------------------------------------------------------------

// The operations of the gray morphology on darkness values: a window of radius R (the element
// 2 R + 1 pixels on a side) along rows, across rows or both.
enum class TMorphology {
    Erosion,     // the minimum: dark parts shrink, light ones grow
    Dilation,    // the maximum: dark parts grow
    Gradient,    // dilation - erosion
    Closing,     // erosion of the dilation: light gaps narrower than the element fill with dark
    Opening,     // dilation of the erosion: dark details narrower than the element go
    OpenClose,   // closing of the opening
    CloseOpen,   // opening of the closing
    LightTopHat, // closing - image: the light details the closing fills
    DarkTopHat,  // image - opening: the dark details the opening removes
};

// The gray image of the morphology of any source's darkness; `alongRows` and `acrossRows` say
// which directions the element spans (at least one).
CAnyFetcher CreateGrayMorphologyFetcher(const Vtrl::CPtr<Image::IImage>& source, TMorphology operation, int32_t radius,
                                        bool alongRows, bool acrossRows);

// --- Gradient ----------------------------------------------------------------------------------

// The gray gradient magnitude (kernels/gradientrows.h) of any source: of the darkness of gray and
// black-and-white sources, of the strongest channel of colour ones.
CAnyFetcher CreateGradientMagnitudeFetcher(const Vtrl::CPtr<Image::IImage>& source);

// --- Tone --------------------------------------------------------------------------------------

// The auto-contrast stretch (kernels/tonerows.h) of any source's darkness: a gray image.
CAnyFetcher CreateAutoContrastFetcher(const Vtrl::CPtr<Image::IImage>& source, double lowClip, double highClip);

// The shadows and highlights correction of a gray or colour source with the local light of
// `localLight`, a gray image (darkness) of the source's light averaged over the neighbourhood
// and reduced by `cell` (the image is ceil(width / cell) x ceil(height / cell); its pixel (i, j)
// stands at the centre of the cell it covers, and between centres it is interpolated
// bilinearly). A black-and-white source is copied.
CAnyFetcher CreateShadowsHighlightsFetcher(const Vtrl::CPtr<Image::IImage>& source,
                                           const Vtrl::CPtr<Image::IImage>& localLight, int32_t cell, double shadows,
                                           double highlights);

// The mean darkness of any source over the cells of `cell` x `cell` pixels (the last ones
// narrower): a gray image of ceil(width / cell) x ceil(height / cell), each mean rounded.
CAnyFetcher CreateCellMeanFetcher(const Vtrl::CPtr<Image::IImage>& source, int32_t cell);

// --- Fast Hough transform ------------------------------------------------------------------------

// The dyadic fast Hough transform (kernels/houghtransform.h) of any source's darkness, whose
// height n must be a power of two (internal error otherwise): a gray image as wide as the source
// and 2n high. Pixel (x, y) measures the line that enters row 0 at x and leaves row n at
// x + y + 1 - n (slopes from -(n - 1) / n to 1 pixel a row): it is the rounded mean over the n
// rows of the dyadic line from x whose shift is that line's column at row n - 1,
// (y + 1 - n)(n - 1) / n rounded half away from zero. It follows the line to within
// log2(n) / 6 + 1/2 pixels.
CAnyFetcher CreateFastHoughFetcher(const Vtrl::CPtr<Image::IImage>& source);

// --- Fast binarizer ----------------------------------------------------------------------------

// The node thresholds of the fast binarizer (kernels/binarizerrows.h) for any source's darkness:
// a gray image of BinarizerNodeCount(width) x BinarizerNodeCount(height).
CAnyFetcher CreateBinarizerNodesFetcher(const Vtrl::CPtr<Image::IImage>& source);

// The black-and-white result of the fast binarizer over a gray or colour source and its node
// image (CreateBinarizerNodesFetcher of the same source, as a cached image).
CAnyFetcher CreateFastBinarizerFetcher(const Vtrl::CPtr<Image::IImage>& source, const Vtrl::CPtr<Image::IImage>& nodes);

} // namespace Transformers
