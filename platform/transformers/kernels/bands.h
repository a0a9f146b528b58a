// How many result lines the module's fetchers produce per call.
//
// A band is sized to about BandBytes bytes of result, as the library's own producers do: enough
// lines to amortise the work of a call, few enough to stay in the processor cache and within a
// tight memory budget. Transpositions take whole 16-line tiles, and the black-and-white one at
// least 256 lines, because each of its bands reads every line of the source and its result
// lines hold far fewer words than their room.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Image/imagepixels.h"
#include "Image/rlestroke.h"

namespace Transformers {

inline constexpr int64_t BandBytes = 260000;

// Bytes of one result line as the band counts them: the pixels of gray and colour lines, the
// room of a run-length line.
constexpr int64_t BandLineBytes(Image::TImageColorType colorType, int32_t width)
{
    return colorType == Image::ICT_RLE   ? 4 * int64_t{RleLineRoom(width)}
           : colorType == Image::ICT_RGB ? Image::RGBLineBytes(width)
                                         : Image::GrayLineBytes(width);
}

// max(1, BandBytes / bytes of a line) lines for results of that type and width (above 0).
constexpr int32_t BandHeight(Image::TImageColorType colorType, int32_t width)
{
    return static_cast<int32_t>(std::max<int64_t>(1, BandBytes / BandLineBytes(colorType, width)));
}

// The band of a gray or colour transposition: whole 16-line tiles, 16 to 128 lines of about
// four times the usual bytes. Every band reads a piece of every source line, so wide bands make
// fewer, longer reads of each line.
constexpr int32_t TransposeBandHeight(Image::TImageColorType colorType, int32_t width)
{
    const int64_t lines = 4 * BandBytes / BandLineBytes(colorType, width);
    return static_cast<int32_t>(std::clamp<int64_t>(lines, 16, 128) / 16 * 16);
}

// The band of the black-and-white transposition: at least 256 lines, since its result lines hold
// far fewer words than their room.
constexpr int32_t RleTransposeBandHeight(int32_t width)
{
    return std::max<int32_t>(256, BandHeight(Image::ICT_RLE, width));
}

// The first line of the band of `bandHeight` lines that holds line y, and the line past its end.
struct CBand {
    int32_t first;
    int32_t end;
};
constexpr CBand BandOf(int32_t y, int32_t bandHeight, int32_t height)
{
    const int32_t first = y / bandHeight * bandHeight;
    return {first, static_cast<int32_t>(std::min<int64_t>(int64_t{first} + bandHeight, height))};
}

} // namespace Transformers
