// The scalar and SSSE3 variants of the row kernels that the compiler does not vectorise well
// (byte and pixel reversal, three-byte pixels to gray, colour tile transposition), and the one
// dispatch point that picks between them. The public kernels (pixelrows.h, transpose.h) call
// through here; the tests compare the variants byte for byte.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"

namespace Transformers::Kernels {

// Whether the SSSE3 variants run on this processor (read once).
bool UseSsse3();

void MirrorGrayRowScalar(const Image::CGrayColor* src, Image::CGrayColor* dst, int32_t width);
void MirrorRGBRowScalar(const Image::CRGBColor* src, Image::CRGBColor* dst, int32_t width);
// The luminance of each pixel, or its complement, the darkness, when `darkness`.
void RGBToGrayRowScalar(const Image::CRGBColor* src, Image::CGrayColor* dst, int32_t width, bool darkness);
void TransposeRGBBlockScalar(const Image::CRGBColor* const* src, int32_t rows, int32_t srcX, int32_t columns,
                             Image::CRGBColor* const* dst, int32_t dstX);

// Only to be called when UseSsse3() is true; the same results as the scalar variants.
void MirrorGrayRowSsse3(const Image::CGrayColor* src, Image::CGrayColor* dst, int32_t width);
void MirrorRGBRowSsse3(const Image::CRGBColor* src, Image::CRGBColor* dst, int32_t width);
void RGBToGrayRowSsse3(const Image::CRGBColor* src, Image::CGrayColor* dst, int32_t width, bool darkness);
void TransposeRGBBlockSsse3(const Image::CRGBColor* const* src, int32_t rows, int32_t srcX, int32_t columns,
                            Image::CRGBColor* const* dst, int32_t dstX);

} // namespace Transformers::Kernels
