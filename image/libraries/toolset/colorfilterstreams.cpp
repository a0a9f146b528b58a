// Filters of colour pixels: the blue-red swap and CMYK to colour.
#include "toolset/colorfilterstreams.h"

#include <algorithm>
#include <utility>

#include "Image/colormaps.h"
#include "Vtrl/errors.h"
#include "toolset/imagestreams.h"

namespace Image {

namespace {

void SwapPixels(uint8_t* pixels, int32_t count)
{
    // The count is in pixels, so each step moves on 3 bytes; byte 1 of a pixel stays where it is.
    for (int32_t i = 0; i < count; ++i, pixels += 3) {
        std::swap(pixels[0], pixels[2]);
    }
}

} // namespace

// --- Swap ----------------------------------------------------------------------------------------

int32_t CSwapColorComponentsReadStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    const int32_t got = Source().Read(buffer, size);
    // The source may return fewer bytes than asked: 7 bytes give 2 pixels, and the result is 6.
    const int32_t pixels = got / 3;
    SwapPixels(static_cast<uint8_t*>(buffer), pixels);
    return 3 * pixels;
}

int32_t CSwapColorComponentsReadStream::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0 && size % 3 == 0);
    // A swap changes no sizes, so the source skips the same number of bytes and no pixel is
    // touched.
    SkipStreamExact(Source(), size);
    return size;
}

void CSwapColorComponentsWriteStream::Write(const void* data, int32_t size)
{
    CheckStreamBuffer(data, size);
    Vtrl::CheckInternal(size >= 1 && size % 3 == 0);
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // Counts pixels, not bytes: 10000 pixels leave as writes of 4096, 4096 and 1808. The input
    // pointer runs on across the chunks, while the output starts again at the front of m_buffer.
    for (int32_t left = size / 3; left > 0;) {
        const int32_t pixels = std::min(left, ChunkPixels);
        uint8_t* out = m_buffer;
        for (int32_t i = 0; i < pixels; ++i, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        Target().Write(m_buffer, 3 * pixels);
        left -= pixels;
    }
}

// --- CMYK to colour ------------------------------------------------------------------------------

int32_t CCMYKToRGBStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    // 4 x (size / 3) source bytes can pass the int32 range; they are read a chunk at a time.
    CRGBColor* out = static_cast<CRGBColor*>(buffer);
    for (int32_t left = size / 3; left > 0;) {
        const int32_t pixels = std::min(left, ChunkPixels);
        // Fills m_input before any pixel of the chunk is converted, so on a short source the
        // buffer already holds the pixels of the earlier chunks when the error is raised.
        ReadStreamExact(Source(), m_input, 4 * pixels);
        const uint8_t* in = m_input;
        for (int32_t i = 0; i < pixels; ++i, in += 4) {
            *out++ = CMYKToRGB(CCMYKColor{in[0], in[1], in[2], in[3]});
        }
        left -= pixels;
    }
    return size;
}

int32_t CCMYKToRGBStream::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0 && size % 3 == 0);
    // Keeps 4 x pixels inside int32: a step is at most 2^30 source bytes. The largest size,
    // 2147483646, is 715827882 pixels and takes three steps, where a single product would
    // overflow.
    constexpr int32_t StepPixels = 1 << 28;
    for (int32_t left = size / 3; left > 0;) {
        const int32_t pixels = std::min(left, StepPixels);
        SkipStreamExact(Source(), 4 * pixels);
        left -= pixels;
    }
    return size;
}

} // namespace Image
