// Filters of colour pixels: the blue-red swap (read and write) and CMYK to colour.
//
// Sizes are bytes and must be multiples of 3 (colour pixels; the internal error otherwise). The
// filters work through fixed buffers of their own, so no call allocates.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"
#include "toolset/filterstream.h"

namespace Image {

// Exchanges bytes 0 and 2 of every 3-byte pixel read: red, green, blue sources become the
// library's blue, green, red.
class CSwapColorComponentsReadStream final : public CReadFilterStream {
public:
    explicit CSwapColorComponentsReadStream(const CReadImageStreamPtr& source) : CReadFilterStream(source) {}

    // Reads up to `size` bytes into `buffer` and swaps every whole pixel that arrived; returns the
    // count cut down to whole pixels (the bytes of a partial last pixel are dropped).
    int32_t Read(void* buffer, int32_t size) override;
    // Skips exactly `size` bytes of the source; fewer raise ERR_IMAGE_INVALID_IMAGE_FILE.
    int32_t Skip(int32_t size) override;
};

// Exchanges bytes 0 and 2 of every 3-byte pixel written; the caller's data is not changed.
class CSwapColorComponentsWriteStream final : public CWriteFilterStream {
public:
    explicit CSwapColorComponentsWriteStream(const CWriteImageStreamPtr& target) : CWriteFilterStream(target) {}

    // `size` at least 1. The swapped pixels go to the target in writes of at most ChunkPixels
    // pixels (12288 bytes, a multiple of the common pixel sizes of a target).
    void Write(const void* data, int32_t size) override;

    static constexpr int32_t ChunkPixels = 4096;

private:
    uint8_t m_buffer[3 * ChunkPixels];
};

// Turns CMYK pixels (4 bytes C, M, Y, K) of the source into colour pixels with CMYKToRGB
// (Image/colormaps.h): white for no ink, black for full black.
class CCMYKToRGBStream final : public CReadFilterStream {
public:
    explicit CCMYKToRGBStream(const CReadImageStreamPtr& source) : CReadFilterStream(source) {}

    // Reads exactly 4 x (size / 3) source bytes and returns `size`; fewer raise
    // ERR_IMAGE_INVALID_IMAGE_FILE with the source's name.
    int32_t Read(void* buffer, int32_t size) override;
    // Skips exactly 4 x (size / 3) source bytes and returns `size`; fewer raise
    // ERR_IMAGE_INVALID_IMAGE_FILE.
    int32_t Skip(int32_t size) override;

    static constexpr int32_t ChunkPixels = 1024;

private:
    uint8_t m_input[4 * ChunkPixels];
};

} // namespace Image
