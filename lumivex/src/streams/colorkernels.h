// The row kernels of the colour conversions: luminance of colour lines, colour from full-size
// luminance and chroma planes, and the three channel histograms.
//
// Each kernel has a scalar reference; the AVX2 variants (colorkernels_avx2.cpp) give identical
// bytes and are chosen at run time by the dispatching functions when the processor has AVX2.
//
// The conversions are exact integer forms of the Q15 formulas:
//   darkness  255 - ((3735 B + 19235 G + 9798 R + 16384) >> 15)
//   colour    with Y = 255 - stored luminance, cb = Cb - 128, cr = Cr - 128:
//             R = (32768 Y + 16384 + 45940 cr) >> 15, G = (32768 Y + 16384 - 11275 cb - 23401 cr) >> 15,
//             B = (32768 Y + 16384 + 58066 cb) >> 15, each clamped to 0 .. 255.
// Since 32768 Y is a whole multiple of the divisor, R = Y + ((16384 + 45940 cr) >> 15) and so
// on: the vector kernels add a per-chroma term to Y, and write 45940 as 32768 + 13172 and 58066
// as 32768 + 25298 so that the red and blue terms are cr + (13172 cr + 16384) >> 15 and
// cb + (25298 cb + 16384) >> 15, which a rounding 16-bit multiply forms exactly.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"

namespace Image {

// out[x] = the darkness of in[x], x = 0 .. width - 1.
void RGBToDarknessRowScalar(const CRGBColor* in, CGrayColor* out, int32_t width);
// out[x] = 255 - red of in[x]: the darkness of neutral pixels.
void RedToDarknessRow(const CRGBColor* in, CGrayColor* out, int32_t width);
// out[x] = the colour of stored luminance luma[x] (255 - Y) and chroma cb[x], cr[x] (offset by
// 128), by the plain conversion.
void MergeYCbCrRowScalar(const CGrayColor* luma, const uint8_t* cb, const uint8_t* cr, CRGBColor* out, int32_t width);
// The bins of the three channel histograms while rows are counted: four sets, so that neighbouring
// pixels of one colour (pages repeat a colour for long runs) count into different bins and their
// increments do not wait on each other. Start from zeros; AddTo gives the sums.
struct CRGBCounts {
    int32_t Sets[4][3][256];
    // red[i], green[i], blue[i] += the counts of bin i of both sets.
    void AddTo(int32_t* red, int32_t* green, int32_t* blue) const;
};
// Counts every pixel of the row: red, green and blue bytes into their channel's bins.
void CountRGBRow(const CRGBColor* in, int32_t width, CRGBCounts& counts);

// leaves[i] = 1 when some luminance of block i (stored bytes upper[2i], upper[2i + 1], lower[2i],
// lower[2i + 1]) takes a plain channel of its chroma (cb[i], cr[i]) out of -1 .. 256, else 0, for
// i = 0 .. count - 1: the blocks whose plain conversion the in-gamut rules must redo. For pairs of
// one row pass the row as both rows.
void FindBlocksLeavingGamutScalar(const uint8_t* upper, const uint8_t* lower, const uint8_t* cb, const uint8_t* cr,
                                  int32_t count, uint8_t* leaves);

// Whether the AVX2 kernels run on this processor, tested once.
bool ColorKernelsUseAvx2();
// As the scalar kernels; only when ColorKernelsUseAvx2().
void RGBToDarknessRowAvx2(const CRGBColor* in, CGrayColor* out, int32_t width);
void MergeYCbCrRowAvx2(const CGrayColor* luma, const uint8_t* cb, const uint8_t* cr, CRGBColor* out, int32_t width);
void FindBlocksLeavingGamutAvx2(const uint8_t* upper, const uint8_t* lower, const uint8_t* cb, const uint8_t* cr,
                                int32_t count, uint8_t* leaves);

// The dispatch points: the AVX2 kernel where it runs, the scalar one elsewhere.
void RGBToDarknessRow(const CRGBColor* in, CGrayColor* out, int32_t width);
void MergeYCbCrRow(const CGrayColor* luma, const uint8_t* cb, const uint8_t* cr, CRGBColor* out, int32_t width);
void FindBlocksLeavingGamut(const uint8_t* upper, const uint8_t* lower, const uint8_t* cb, const uint8_t* cr,
                            int32_t count, uint8_t* leaves);

} // namespace Image
