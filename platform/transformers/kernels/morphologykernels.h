// The scalar and AVX2 variants of the small-window extremes of gray morphology
// (kernels/morphologyrows.h), and whether the processor runs the AVX2 ones. The tests compare the
// variants byte for byte.
#pragma once

#include <cstdint>

#include "kernels/morphologyrows.h"

namespace Transformers::Kernels {

// Across rows, windows up to this radius are taken row by row (2 R + 1 rows per result row);
// beyond it by the block scheme.
inline constexpr int32_t MaxDirectRadius = 8;

// Whether the AVX2 variants run on this processor, tested once.
bool MorphologyAvx2Available();

// dst[x] = the extreme of src[x .. x + span - 1] for x = 0 .. count - 1 (src holds count + span - 1
// bytes; span >= 1).
void WindowExtremeScalar(TExtreme extreme, const uint8_t* src, int32_t count, int32_t span, uint8_t* dst);
void WindowExtremeAvx2(TExtreme extreme, const uint8_t* src, int32_t count, int32_t span, uint8_t* dst);

// dst[x] = the extreme of rows[0][x] .. rows[n - 1][x] for x = 0 .. width - 1 (n >= 1).
void RowsExtremeScalar(TExtreme extreme, const uint8_t* const* rows, int32_t n, int32_t width, uint8_t* dst);
void RowsExtremeAvx2(TExtreme extreme, const uint8_t* const* rows, int32_t n, int32_t width, uint8_t* dst);

} // namespace Transformers::Kernels
