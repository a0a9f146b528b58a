// How many lines a line producer computes per fetch.
//
// A fetch is sized to touch about FetchBandBytes bytes of output, whatever the width: enough
// lines to amortise the per-fetch work, few enough that a band stays in the cache and within
// a tight memory budget. A cached image accepts any band; this is what the library's producers use.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Image/imagepixels.h"
#include "Vtrl/errors.h"

namespace Image {

inline constexpr int64_t FetchBandBytes = 260000;

// max(1, FetchBandBytes / bytesPerLine) lines; bytesPerLine must be above 0 (internal error).
inline int32_t FetchBandHeight(int64_t bytesPerLine)
{
    Vtrl::CheckInternal(bytesPerLine > 0);
    return static_cast<int32_t>(std::max<int64_t>(1, FetchBandBytes / bytesPerLine));
}

// Bytes of one line as the band size counts them: width for gray, 3 x width for colour and
// 4 x ((width + 3) / 2) for run-length lines (their maximum). `width` must be above 0 and the
// colour type one of the three (internal error otherwise).
inline int64_t FetchLineBytes(TImageColorType colorType, int32_t width)
{
    Vtrl::CheckInternal(width > 0);
    switch (colorType) {
    case ICT_Gray:
        return GrayLineBytes(width);
    case ICT_RGB:
        return RGBLineBytes(width);
    case ICT_RLE:
        return 4 * ((int64_t{width} + 3) / 2);
    }
    Vtrl::InternalError();
}

// The band height of a line of that colour type and width.
inline int32_t FetchBandHeight(TImageColorType colorType, int32_t width)
{
    return FetchBandHeight(FetchLineBytes(colorType, width));
}

} // namespace Image
