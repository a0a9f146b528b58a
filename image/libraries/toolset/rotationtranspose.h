// Pixel moves of the quarter and half turns: blocked transposition of source rows into target rows,
// and line reversal, for gray (one byte) and colour (three bytes) pixels.
//
// A transposition never walks down a column of a large image: it reads a band of rows, and each
// 16 x 16 tile of the band goes to 16 target rows, 16 pixels each. Gray tiles are transposed in
// SSE2 registers where the machine has them (every x86-64 machine does); the scalar reference
// gives the same bytes.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"
#include "toolset/rotationgeometry.h"

namespace Image {

// Target row c, pixel targetX + r (or targetX - r with `reversed`) becomes source row r, pixel
// sourceX + c, for r in [0, rowCount) and c in [0, columnCount). The caller makes sure every
// pixel named lies inside its row.
void TransposeBlock(const CGrayColor* const* source, int32_t rowCount, int32_t sourceX, int32_t columnCount,
                    CGrayColor* const* target, int32_t targetX, bool reversed,
                    TRotationKernel kernel = TRotationKernel::Best);
void TransposeBlock(const CRGBColor* const* source, int32_t rowCount, int32_t sourceX, int32_t columnCount,
                    CRGBColor* const* target, int32_t targetX, bool reversed,
                    TRotationKernel kernel = TRotationKernel::Best);

// target[k] = source[count - 1 - k] for k in [0, count); the two lines must not overlap.
void ReverseLine(const CGrayColor* source, int32_t count, CGrayColor* target,
                 TRotationKernel kernel = TRotationKernel::Best);
void ReverseLine(const CRGBColor* source, int32_t count, CRGBColor* target,
                 TRotationKernel kernel = TRotationKernel::Best);

// The run-length line of `line` (valid for `width`) turned end for end: the runs in reverse
// order, each [s, e) becoming [width - e, width - s), then the terminator. `target` needs as many
// words as `line` has; returns the position past the terminator written.
CRleStroke* ReverseRleLine(const CRleStroke* line, int32_t width, CRleStroke* target);

} // namespace Image
