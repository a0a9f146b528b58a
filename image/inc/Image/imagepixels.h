// The three pixel formats of the library's images, the one colour-to-gray conversion and the size helpers.
//
// Every image has one of three colour types, and each fixes what a line holds:
//
//   type  value  one line of width w
//   RLE   0      black-and-white run-length line: ascending CRleStroke words, closed by the
//                terminator 0xFFFF7FFF; at most RleLineRoom(w) words (rlestroke.h)
//   Gray  1      w CGrayColor bytes of darkness: 0 is white, 255 is black
//   RGB   2      w CRGBColor pixels, 3 w bytes in the memory order blue, green, red, no gaps
//
// Lines are numbered 0 (top) to height - 1, columns 0 (left) to width - 1. Sizes come from the
// image's information (imageinfo.h). Products of two sizes (pixels of a page, bytes of a buffer)
// can pass 2^31 even within MaxImageSide, so they are always formed in 64 bits with the helpers
// below.
#pragma once

#include <cstdint>

#include "Image/imageerrors.h"
#include "Image/rlestroke.h"

namespace Image {

// The colour type of an image (IImage::GetColorType). No other value occurs; code that
// dispatches on a colour type treats any other value as the internal error.
enum TImageColorType : int32_t {
    ICT_RLE = 0,  // black-and-white, run-length lines (IRLEImageReader, IRLEImageWriter, IRLEImageFetcher)
    ICT_Gray = 1, // gray, one darkness byte per pixel (IGrayImageReader, IGrayImageWriter, IGrayImageFetcher)
    ICT_RGB = 2,  // colour, three bytes per pixel (IRGBImageReader, IRGBImageWriter, IRGBImageFetcher)
};

// A gray pixel: darkness, 0 white to 255 black (not brightness).
using CGrayColor = uint8_t;

// A colour pixel, in the memory order of a line: blue, green, red. White is (255, 255, 255).
struct CRGBColor {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
    friend constexpr bool operator==(const CRGBColor&, const CRGBColor&) = default;
};

static_assert(sizeof(CRGBColor) == 3 && alignof(CRGBColor) == 1, "colour lines are packed 3-byte pixels");

// The gray (darkness) of a colour: 255 - ((3735 B + 19235 G + 9798 R + 16384) >> 15).
//
// This is the library's only colour-to-gray conversion; the colour-to-gray converters, the
// colour records of the colour finders and the auxiliary image's background all use it, so a
// colour and its gray agree everywhere. The weights are the luma weights 0.114, 0.587 and 0.299
// in Q15; they add up to 32768, so the rounded sum lies in 0..255 and needs no clamp.
// White gives 0, black 255, pure red 179, pure green 105, pure blue 226, (128, 128, 128) 127.
constexpr CGrayColor ColorToGray(uint8_t blue, uint8_t green, uint8_t red)
{
    const uint32_t luma = (3735u * blue + 19235u * green + 9798u * red + 16384u) >> 15;
    return static_cast<CGrayColor>(255u - luma);
}

// The same for a colour pixel.
constexpr CGrayColor ColorToGray(CRGBColor color)
{
    return ColorToGray(color.Blue, color.Green, color.Red);
}

// Pixels of a width x height image, in 64 bits.
constexpr int64_t ImagePixelCount(int32_t width, int32_t height)
{
    return int64_t{width} * int64_t{height};
}

// Bytes of `height` lines that lie `strideBytes` apart (the stride of a buffer, alignment
// included), in 64 bits.
constexpr int64_t ImageBufferSize(int64_t strideBytes, int32_t height)
{
    return strideBytes * int64_t{height};
}

// Bytes of the pixels of one gray or colour line of `width` pixels (1 or 3 bytes a pixel),
// without alignment, in 64 bits.
constexpr int64_t GrayLineBytes(int32_t width)
{
    return int64_t{width};
}
constexpr int64_t RGBLineBytes(int32_t width)
{
    return 3 * int64_t{width};
}

} // namespace Image
