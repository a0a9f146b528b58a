// The vector form of the colority map's per-pixel step (coloritymap.h), for ComputeColorityRow.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"

// Whether this processor runs ComputeColorityPixelsAvx2.
bool ColorityKernelsAvailable();

// Pixels 0 .. (width / 8) 8 - 1 of a row, from the row's luma and chroma and the column sums of
// the chroma of the three rows (`cbSums`, `crSums`: width + 2 entries, edges repeated), into the
// three outputs; returns how many pixels it wrote. The bytes are those of the pixel-by-pixel form.
// Only when ColorityKernelsAvailable().
int32_t ComputeColorityPixelsAvx2(const uint8_t* luma, const int32_t* cb, const int32_t* cr, const int32_t* cbSums,
                                  const int32_t* crSums, int32_t width, uint8_t* achromatic, uint8_t* colority,
                                  uint8_t* darkness);

// Luma and chroma (coloritymap.h) of pixels 0 .. n - 1 of a row of `width` pixels, for the n it
// returns: a multiple of 8 below `width`. Only when ColorityKernelsAvailable().
int32_t ConvertBGRToLumaChromaAvx2(const Image::CRGBColor* row, uint8_t* luma, int32_t* cb, int32_t* cr, int32_t width);
