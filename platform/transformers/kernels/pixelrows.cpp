// Gray and colour row kernels. The byte loops are written so that the compiler vectorises them;
// reversal and the conversion of three-byte pixels go through the vectorised variants
// (vectorkernels.h), and the thresholding into runs uses SSE2, which every x86-64 processor has.
#include "kernels/pixelrows.h"

#include <bit>
#include <cstring>

#include "kernels/vectorkernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Transformers {

using Image::CGrayColor;
using Image::CRGBColor;
using Image::CRleStroke;

void InvertBytes(const uint8_t* src, uint8_t* dst, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        dst[i] = static_cast<uint8_t>(~src[i]);
    }
}

void InvertBytesInRuns(const uint8_t* src, uint8_t* dst, int32_t width, int32_t pixelBytes, const CRleStroke* runs)
{
    const auto at = [pixelBytes](int32_t x) { return static_cast<size_t>(x) * static_cast<size_t>(pixelBytes); };
    int32_t x = 0;
    for (const CRleStroke* run = runs; !IsRleTerminator(*run); ++run) {
        std::memcpy(dst + at(x), src + at(x), at(run->Start - x));
        InvertBytes(src + at(run->Start), dst + at(run->Start), at(run->End - run->Start));
        x = run->End;
    }
    std::memcpy(dst + at(x), src + at(x), at(width - x));
}

void MirrorGrayRow(const CGrayColor* src, CGrayColor* dst, int32_t width)
{
    (Kernels::UseSsse3() ? Kernels::MirrorGrayRowSsse3 : Kernels::MirrorGrayRowScalar)(src, dst, width);
}

void MirrorRGBRow(const CRGBColor* src, CRGBColor* dst, int32_t width)
{
    (Kernels::UseSsse3() ? Kernels::MirrorRGBRowSsse3 : Kernels::MirrorRGBRowScalar)(src, dst, width);
}

void FillPixels(uint8_t* dst, int32_t count, int32_t pixelBytes, const uint8_t* fill)
{
    if (count <= 0) {
        return;
    }
    if (pixelBytes == 1) {
        std::memset(dst, fill[0], static_cast<size_t>(count));
        return;
    }
    if (fill[0] == fill[1] && fill[1] == fill[2]) {
        std::memset(dst, fill[0], 3 * static_cast<size_t>(count));
        return;
    }
    // One pixel, then doubling copies of what is already filled.
    std::memcpy(dst, fill, 3);
    size_t done = 3;
    const size_t total = 3 * static_cast<size_t>(count);
    while (done < total) {
        const size_t step = done < total - done ? done : total - done;
        std::memcpy(dst + done, dst, step);
        done += step;
    }
}

void CopyRunsWithFill(const uint8_t* src, int32_t sourceLeft, uint8_t* dst, int32_t width, int32_t pixelBytes,
                      const uint8_t* fill, const CRleStroke* runs)
{
    const auto at = [pixelBytes](int32_t x) { return static_cast<size_t>(x) * static_cast<size_t>(pixelBytes); };
    int32_t x = 0;
    for (const CRleStroke* run = runs; !IsRleTerminator(*run); ++run) {
        FillPixels(dst + at(x), run->Start - x, pixelBytes, fill);
        std::memcpy(dst + at(run->Start), src + at(run->Start + sourceLeft), at(run->End - run->Start));
        x = run->End;
    }
    FillPixels(dst + at(x), width - x, pixelBytes, fill);
}

void RGBToDarknessRow(const CRGBColor* src, CGrayColor* dst, int32_t width)
{
    (Kernels::UseSsse3() ? Kernels::RGBToGrayRowSsse3 : Kernels::RGBToGrayRowScalar)(src, dst, width, true);
}

void RGBToLightnessRow(const CRGBColor* src, CGrayColor* dst, int32_t width)
{
    (Kernels::UseSsse3() ? Kernels::RGBToGrayRowSsse3 : Kernels::RGBToGrayRowScalar)(src, dst, width, false);
}

void GrayToRGBRow(const CGrayColor* src, CRGBColor* dst, int32_t width)
{
    auto* out = reinterpret_cast<uint8_t*>(dst);
    for (int32_t x = 0; x < width; ++x, out += 3) {
        const auto value = static_cast<uint8_t>(~src[x]);
        out[0] = value;
        out[1] = value;
        out[2] = value;
    }
}

namespace {

// Bit i of the result is set when byte i of the group (at most 64 bytes, `count` of them) is
// above the threshold; bits from `count` on are clear.
uint64_t AboveMask(const uint8_t* bytes, int32_t count, uint8_t threshold)
{
    uint64_t mask = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    // Unsigned compare through the signed one: flip the top bit of both sides.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold ^ 0x80));
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), bias);
        const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, limit)));
        mask |= uint64_t{bits} << i;
    }
#endif
    for (; i < count; ++i) {
        mask |= uint64_t{bytes[i] > threshold} << i;
    }
    return mask;
}

} // namespace

CRleStroke* ThresholdGrayRow(const CGrayColor* src, int32_t width, uint8_t threshold, CRleStroke* out)
{
    bool black = false;
    int32_t start = 0;
    for (int32_t base = 0; base < width; base += 64) {
        const int32_t count = width - base < 64 ? width - base : 64;
        const uint64_t mask = AboveMask(src + base, count, threshold);
        // A set bit wherever a pixel differs from the one before it. Bits past the row are white,
        // so a run that reaches the end of the row in a short group closes there; after a full
        // group `black` is the colour of its last pixel.
        uint64_t changes = mask ^ ((mask << 1) | uint64_t{black});
        while (changes != 0) {
            const int32_t x = base + std::countr_zero(changes);
            if (black) {
                *out++ = {static_cast<int16_t>(start), static_cast<int16_t>(x)};
            } else {
                start = x;
            }
            black = !black;
            changes &= changes - 1;
        }
    }
    if (black) {
        *out++ = {static_cast<int16_t>(start), static_cast<int16_t>(width)};
    }
    *out++ = RleTerminator;
    return out;
}

CRleStroke* ThresholdRGBRow(const CRGBColor* src, int32_t width, uint8_t threshold, CGrayColor* scratch,
                            CRleStroke* out)
{
    RGBToDarknessRow(src, scratch, width);
    return ThresholdGrayRow(scratch, width, threshold, out);
}

void RleLineToBytes(const CRleStroke* line, int32_t width, int32_t pixelBytes, uint8_t black, uint8_t white,
                    uint8_t* dst)
{
    const auto at = [pixelBytes](int32_t x) { return static_cast<size_t>(x) * static_cast<size_t>(pixelBytes); };
    int32_t x = 0;
    for (const CRleStroke* run = line; !IsRleTerminator(*run); ++run) {
        std::memset(dst + at(x), white, at(run->Start - x));
        std::memset(dst + at(run->Start), black, at(run->End - run->Start));
        x = run->End;
    }
    std::memset(dst + at(x), white, at(width - x));
}

} // namespace Transformers
