// Whole-row sample conversions; plain loops over bytes that the compiler vectorises.
#include "common/rowconversions.h"

#include <algorithm>
#include <cstring>

namespace Formats {

// Converts rows of samples between the layouts of files and of the library, one pixel at a time
// from the first to the last. The functions keep no state and check neither pointers nor counts,
// so the caller answers for buffer sizes. The conversions that may run in place depend on that
// forward order and on reading a whole pixel before writing it. Both alpha conversions share
// ComposeOverWhite.
void InvertBytes(const uint8_t* in, uint8_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(255 - in[i]);
    }
}

void SwapRedBlue(const uint8_t* in, uint8_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t first = in[3 * i];
        const uint8_t second = in[3 * i + 1];
        const uint8_t third = in[3 * i + 2];
        // All three bytes are already held in locals, so writing over the same pixel loses
        // nothing.
        out[3 * i] = third;
        out[3 * i + 1] = second;
        out[3 * i + 2] = first;
    }
}

uint8_t ComposeOverWhite(uint8_t value, uint8_t alpha, bool associated)
{
    if (associated) {
        // The sum can pass 255 when a colour value is larger than its alpha: 200 with alpha 100
        // gives 355, held at 255.
        return static_cast<uint8_t>(std::min(255, value + 255 - alpha));
    }
    // Adding 127 rounds to the nearest: value 100 with alpha 128 gives (12800 + 32385 + 127) / 255
    // = 177.
    return static_cast<uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

void GrayAlphaToDarkness(const uint8_t* in, uint8_t* out, size_t count, bool associated)
{
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(255 - ComposeOverWhite(in[2 * i], in[2 * i + 1], associated));
    }
}

void RgbaToBgr(const uint8_t* in, size_t samplesPerPixel, Image::CRGBColor* out, size_t count, bool associated)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = in + i * samplesPerPixel;
        const uint8_t alpha = p[3];
        const uint8_t red = ComposeOverWhite(p[0], alpha, associated);
        const uint8_t green = ComposeOverWhite(p[1], alpha, associated);
        const uint8_t blue = ComposeOverWhite(p[2], alpha, associated);
        // Output pixel i ends no later than input pixel i, so in place this never overwrites a
        // pixel still to be read.
        out[i] = Image::CRGBColor{blue, green, red};
    }
}

void RgbToBgr(const uint8_t* in, size_t samplesPerPixel, Image::CRGBColor* out, size_t count)
{
    if (samplesPerPixel == 3) {
        SwapRedBlue(in, reinterpret_cast<uint8_t*>(out), count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = in + i * samplesPerPixel;
        const uint8_t red = p[0];
        const uint8_t green = p[1];
        const uint8_t blue = p[2];
        out[i] = Image::CRGBColor{blue, green, red};
    }
}

void CmykToBgr(const uint8_t* in, size_t samplesPerPixel, Image::CRGBColor* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = in + i * samplesPerPixel;
        // Black scales what each ink leaves: C = 55 and K = 55 give 200 x 200 / 255 = 156 for red.
        const unsigned white = 255u - p[3];
        const uint8_t red = static_cast<uint8_t>((255u - p[0]) * white / 255u);
        const uint8_t green = static_cast<uint8_t>((255u - p[1]) * white / 255u);
        const uint8_t blue = static_cast<uint8_t>((255u - p[2]) * white / 255u);
        out[i] = Image::CRGBColor{blue, green, red};
    }
}

void Scale16To8(const uint16_t* in, uint8_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // The largest product, 65535 x 255, fits in 32 bits. A sample of 128 becomes 0 and 129
        // becomes 1.
        out[i] = static_cast<uint8_t>((uint32_t{in[i]} * 255u + 32767u) / 65535u);
    }
}

void ExpandPackedSamples(const uint8_t* in, int bits, uint8_t* out, size_t count)
{
    const unsigned mask = (1u << bits) - 1;
    const unsigned perByte = 8u / static_cast<unsigned>(bits);
    for (size_t i = 0; i < count; ++i) {
        // With 2 bits, samples 0 to 3 of a byte use shifts 6, 4, 2 and 0.
        const unsigned shift = 8u - static_cast<unsigned>(bits) * (1u + static_cast<unsigned>(i % perByte));
        const unsigned value = (in[i / perByte] >> shift) & mask;
        out[i] = static_cast<uint8_t>(value * 255u / mask);
    }
}

void UnpackIndexes(const uint8_t* in, int bits, uint8_t* out, size_t count)
{
    if (bits == 8) {
        // Eight-bit indexes need no unpacking, and memmove also allows buffers that partly
        // overlap.
        if (in != out) {
            std::memmove(out, in, count);
        }
        return;
    }
    const unsigned mask = (1u << bits) - 1;
    const unsigned perByte = 8u / static_cast<unsigned>(bits);
    for (size_t i = 0; i < count; ++i) {
        const unsigned shift = 8u - static_cast<unsigned>(bits) * (1u + static_cast<unsigned>(i % perByte));
        out[i] = static_cast<uint8_t>((in[i / perByte] >> shift) & mask);
    }
}

} // namespace Formats
