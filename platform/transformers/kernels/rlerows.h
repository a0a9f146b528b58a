// Whole-line kernels over black-and-white run-length lines: mirror, inversion inside runs, cut, doubling.
//
// Lines are terminated run-length lines valid for their width (Image/rlestroke.h). Every kernel
// writes into room the caller provides (RleLineRoom of the result's width unless stated), which
// must not overlap its inputs, and returns the position just past the terminator it wrote.
#pragma once

#include <cstdint>

#include "Image/rlestroke.h"

namespace Transformers {

// Left and right exchanged: a stroke [s, e) becomes [width - e, width - s).
Image::CRleStroke* MirrorRleLine(const Image::CRleStroke* line, int32_t width, Image::CRleStroke* out);

// The colours of `line` exchanged inside the strokes of `runs` (a line of the same width).
Image::CRleStroke* InvertRleLineInRuns(const Image::CRleStroke* line, const Image::CRleStroke* runs,
                                       Image::CRleStroke* out);

// A row of `width` pixels cut from a source line: inside the strokes of `inside` pixel x is source
// pixel x + sourceLeft (`inside` must only cover pixels whose source pixel lies in the source
// line's width), elsewhere it is black when `fillBlack`, white otherwise. `source` may be null
// when `inside` is empty (a row outside the source image).
Image::CRleStroke* CutRleLine(const Image::CRleStroke* source, int32_t sourceLeft, const Image::CRleStroke* inside,
                              int32_t width, bool fillBlack, Image::CRleStroke* out);

// Every pixel twice: a stroke [s, e) becomes [2s, 2e). `out` needs RleLineRoom(2 x width).
Image::CRleStroke* DoubleRleLine(const Image::CRleStroke* line, Image::CRleStroke* out);

// The words of `line`, terminator included.
int32_t RleLineWords(const Image::CRleStroke* line);

} // namespace Transformers
