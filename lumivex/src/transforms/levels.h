// Black and white levels of a page, colour re-levelling between them, and channel histograms: the
// transformation services' operations that compute in the facade.
//
// A level is a luminance 0 .. 255 (the bins of the luminance histograms: 0 black, 255 white),
// carried as the CColorDescription of the neutral colour of that luminance (LevelDescription). A
// caller measures the levels of a page once and re-levels every colour it reports, so that the
// colours of a dull scan spread over the full range with their hue kept.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "algorithms/histograms.h"

namespace Image {

// The neutral colour of luminance `level` (0 .. 255, the internal error otherwise): blue = green =
// red = level, darkness 255 - level, light when the darkness is below 127, packed
// level | level << 8 | level << 16.
CColorDescription LevelDescription(int32_t level);

// The black and white levels of `image` inside `region`, measured over `regions` (the areas whose
// colours matter, such as background and text) by the dynamic range calculator. `image` and
// `region` must be given (the internal error). A black-and-white image or an empty list gives
// black 0 and white 255; otherwise black is at most 70 and white at least 210.
void FindBlackAndWhiteLevels(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region,
                             const Vtrl::CObjectArray<IRegion>& regions, CColorDescription& black,
                             CColorDescription& white);

// `out` = `color` re-levelled: its luminance Y becomes (Y - Yk) x 255 / (Yw - Yk) (truncated,
// held to 0 .. 255) for the levels Yk = 255 - black.Darkness and Yw = 255 - white.Darkness, its
// chroma stays unless it must shrink to keep every channel in range (ConvertYCbCrToBgrInGamut).
// Levels 0 and 255, and the reserved packed values -1 and 0xFEFFFFFF, copy `color` unchanged.
// Yw - Yk below 1 is the internal error. Returns `out`, which may be `color`.
CColorDescription& AdjustColorLevels(CColorDescription& out, const CColorDescription& color,
                                     const CColorDescription& black, const CColorDescription& white);

// The histogram of one channel: of a gray image its luminance (bin 255 - stored byte; `channel` is
// not used), of a colour image channel 0 red, 1 green, 2 blue or 3 luminance. A black-and-white or
// null image, or another channel of a colour image, is the internal error, raised before
// `histogram` is touched.
void CalculateHistogram(const Vtrl::CPtr<IImage>& image, int32_t channel, THistogram& histogram);

// The red, green and blue histograms of a colour image in one pass (another image is the internal
// error, raised before anything is touched).
void CalculateRGBHistograms(const Vtrl::CPtr<IImage>& image, THistogram& red, THistogram& green, THistogram& blue);

} // namespace Image
