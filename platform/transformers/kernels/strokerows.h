// Whole-line kernels of the black-and-white cleaning transformers: stroke widening, narrowing and
// filtering, the morphological erosion along a line, and painting runs into a line.
//
// Lines are terminated run-length lines valid for their width (Image/rlestroke.h). Every kernel
// writes into room the caller provides, RleLineRoom of the width, which must not overlap its
// inputs, and returns the position just past the terminator it wrote.
#pragma once

#include <cstdint>

#include "Image/rlestroke.h"

namespace Transformers {

// Every stroke [s, e) widened to [s - before, e + after), clipped to [0, width); strokes that come
// to overlap or touch are joined. `before` and `after` at least 0.
Image::CRleStroke* WidenRleLine(const Image::CRleStroke* line, int32_t width, int32_t before, int32_t after,
                                Image::CRleStroke* out);

// Every stroke [s, e) narrowed to [s + before, e - after); strokes that come to nothing go.
// `before` and `after` at least 0.
Image::CRleStroke* NarrowRleLine(const Image::CRleStroke* line, int32_t before, int32_t after, Image::CRleStroke* out);

// The erosion along the line by `radius` where the pixels outside [0, width) count as black:
// a stroke shrinks by `radius` on each side that does not touch the line's ends.
Image::CRleStroke* ErodeRleLine(const Image::CRleStroke* line, int32_t width, int32_t radius, Image::CRleStroke* out);

// The strokes of at least `length` pixels.
Image::CRleStroke* KeepLongRuns(const Image::CRleStroke* line, int32_t length, Image::CRleStroke* out);

// The line with every white gap between two strokes that is shorter than `length` pixels made
// black; the white before the first stroke and after the last one stays.
Image::CRleStroke* FillShortGaps(const Image::CRleStroke* line, int32_t length, Image::CRleStroke* out);

// The line with the pixels of `runs` (a line of the same width) made black when `black`, white
// otherwise.
Image::CRleStroke* PaintRleRuns(const Image::CRleStroke* line, const Image::CRleStroke* runs, bool black,
                                Image::CRleStroke* out);

// The strokes of `line` that are not strokes of `removed` too. Every stroke of `removed` must be
// a stroke of `line` (whole strokes are removed, never parts).
Image::CRleStroke* DropRuns(const Image::CRleStroke* line, const Image::CRleStroke* removed, Image::CRleStroke* out);

} // namespace Transformers
