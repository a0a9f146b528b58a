// The scalar variants and the dispatch point of the vectorised kernels.
#include "kernels/vectorkernels.h"

#include <algorithm>
#include <cstring>

namespace Transformers::Kernels {

using Image::CGrayColor;
using Image::CRGBColor;

bool UseSsse3()
{
#if defined(__x86_64__) || defined(__i386__)
    // A function-local static is initialised once, even when several threads make the first call
    // together; later calls only read the stored answer.
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
#else
    return false;
#endif
}

// The rows must not overlap: reversing in place would overwrite pixels of the far half before they
// are read.
void MirrorGrayRowScalar(const CGrayColor* src, CGrayColor* dst, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        dst[x] = src[width - 1 - x];
    }
}

void MirrorRGBRowScalar(const CRGBColor* src, CRGBColor* dst, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        dst[x] = src[width - 1 - x];
    }
}

// The weights add up to 32768 = 2^15, so white gives exactly 255 and the result always fits a
// byte; 16384 is the half that rounds to nearest. A pixel with bytes 0, 0, 255 gives (9798 x 255 +
// 16384) >> 15 = 76, or 179 as darkness.
void RGBToGrayRowScalar(const CRGBColor* src, CGrayColor* dst, int32_t width, bool darkness)
{
    const auto* in = reinterpret_cast<const uint8_t*>(src);
    // For a value in 0 .. 255, XOR with 0xFF is the same as 255 minus the value, so one expression
    // serves both outputs without a branch per pixel.
    const uint8_t flip = darkness ? 0xFF : 0x00;
    for (int32_t x = 0; x < width; ++x, in += 3) {
        const uint32_t luma = (3735u * in[0] + 19235u * in[1] + 9798u * in[2] + 16384u) >> 15;
        dst[x] = static_cast<CGrayColor>(luma ^ flip);
    }
}

// Works in 8 x 8 tiles so that few source rows and result rows are in use at a time; the minimums
// cut the edge tiles, 20 rows going as 0 .. 7, 8 .. 15 and 16 .. 19. Zero rows or columns do
// nothing, which the SSSE3 variant relies on when it passes its remainders here.
void TransposeRGBBlockScalar(const CRGBColor* const* src, int32_t rows, int32_t srcX, int32_t columns,
                             CRGBColor* const* dst, int32_t dstX)
{
    constexpr int32_t Tile = 8;
    for (int32_t i0 = 0; i0 < rows; i0 += Tile) {
        const int32_t i1 = std::min(rows, i0 + Tile);
        for (int32_t j0 = 0; j0 < columns; j0 += Tile) {
            const int32_t j1 = std::min(columns, j0 + Tile);
            for (int32_t j = j0; j < j1; ++j) {
                CRGBColor* out = dst[j] + dstX;
                for (int32_t i = i0; i < i1; ++i) {
                    out[i] = src[i][srcX + j];
                }
            }
        }
    }
}

#if !(defined(__x86_64__) || defined(__i386__))
// Never called where the processor has no SSSE3; kept so that every build links.
void MirrorGrayRowSsse3(const CGrayColor* src, CGrayColor* dst, int32_t width)
{
    MirrorGrayRowScalar(src, dst, width);
}
void MirrorRGBRowSsse3(const CRGBColor* src, CRGBColor* dst, int32_t width)
{
    MirrorRGBRowScalar(src, dst, width);
}
void RGBToGrayRowSsse3(const CRGBColor* src, CGrayColor* dst, int32_t width, bool darkness)
{
    RGBToGrayRowScalar(src, dst, width, darkness);
}
void TransposeRGBBlockSsse3(const CRGBColor* const* src, int32_t rows, int32_t srcX, int32_t columns,
                            CRGBColor* const* dst, int32_t dstX)
{
    TransposeRGBBlockScalar(src, rows, srcX, columns, dst, dstX);
}
#endif

} // namespace Transformers::Kernels
