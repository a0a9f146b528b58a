// Bilinear Q15 sampling of the lines of a gray or colour image rotated by any angle.
//
// Geometry and notation are those of rotationgeometry.h. A result pixel whose sample (xs, ys) has
// the neighbours P00 = (i, j), P10 = (i + 1, j), P01 = (i, j + 1), P11 = (i + 1, j + 1) and the
// Q15 fractions fx = xs - 32768 i, fy = ys - 32768 j takes, per channel,
//     (W00 P00 + W10 P10 + W01 P01 + W11 P11 + 16384) >> 15,
// with W00 = ((32768 - fy)(32768 - fx)) >> 15, W10 = ((32768 - fy) fx) >> 15,
// W01 = (fy (32768 - fx)) >> 15, W11 = (fx fy) >> 15; the truncated weights lose at most 3 / 32768,
// which the rounding absorbs, so a uniform area keeps its value exactly. By class:
//   1. no neighbour inside the source: the background;
//   2. all four inside: the bilinear value, or the background exactly when `PreserveBackground`
//      and a neighbour equals it (colour: all three bytes);
//   3. some inside: the background when `PlainBorder`, else the bilinear value with the outside
//      neighbours taken as the background.
// The line kernels fill the pixels before and after the span with the background, run the border
// pixels (class 3) through the rule above and the interior (class 2) through a kernel without
// bounds tests. The interior kernel has a scalar reference and, on x86-64 machines with AVX2, a
// vector form that gives identical bytes; one dispatch point chooses.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"
#include "toolset/rotationgeometry.h"

namespace Image {

// The source rows of a rotation and its class rules' values. Rows[j] must point to the w pixels of
// source row j for every row the line needs (j and j + 1 for the samples of its span, clamped to
// 0..h - 1); other entries are not read.
template <class Pixel> struct CRotationLineSource {
    const Pixel* const* Rows = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    Pixel Background{};
    bool PreserveBackground = false;
    bool PlainBorder = false;
};

// Whether the vector interior kernel runs on this machine (x86-64 with AVX2).
bool HasVectorRotationKernel();

// Fills the `resultWidth` pixels of one result line from `source` by the class rules.
void RotateLine(const CRotationLineSource<CGrayColor>& source, const CRotatedLine& line, int32_t resultWidth,
                CGrayColor* out, TRotationKernel kernel = TRotationKernel::Best);
void RotateLine(const CRotationLineSource<CRGBColor>& source, const CRotatedLine& line, int32_t resultWidth,
                CRGBColor* out, TRotationKernel kernel = TRotationKernel::Best);

// Fills `count` pixels from the Q15 sample positions xs[n], ys[n] by the class rules, for maps
// whose samples do not advance by a constant step (projective transformations). Pixels whose four
// neighbours are inside take the interior path without bounds tests; the others the reference
// rule of RotatedPixel.
void SampleLine(const CRotationLineSource<CGrayColor>& source, const int32_t* xs, const int32_t* ys, int32_t count,
                CGrayColor* out);
void SampleLine(const CRotationLineSource<CRGBColor>& source, const int32_t* xs, const int32_t* ys, int32_t count,
                CRGBColor* out);

// One pixel by the class rules at the Q15 sample (xs, ys), in 64 bits: the reference that the line
// kernels follow.
CGrayColor RotatedPixel(const CRotationLineSource<CGrayColor>& source, int64_t xs, int64_t ys);
CRGBColor RotatedPixel(const CRotationLineSource<CRGBColor>& source, int64_t xs, int64_t ys);

} // namespace Image
