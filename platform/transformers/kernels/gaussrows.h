// Separable Gaussian smoothing over dense byte rows, in floating point and in integers.
//
// The kernel of standard deviation sigma is sampled at the integer offsets -r .. r, r =
// GaussRadius(sigma), and normalised to sum 1; the integer kernel is the same rounded to Q14 with
// the centre weight taking up the rounding, so that it sums to exactly 16384. Every byte of a
// row is a channel of its own; a pixel's neighbours along a row lie `pixelBytes` bytes apart.
// Outside the image the border pixels repeat.
//
// A result line is made in two passes: the vertical one weighs the 2 r + 1 source rows around the
// line, the horizontal one weighs the vertical result along the row. The floating-point passes
// work on the source rows made float, keep the vertical result in float and round the final value
// to nearest; the integer passes keep it in Q7 (rounded) and round the final value to nearest,
// halves up:
//   vertical   v = (sum of w_k p_k + 64) >> 7        (w in Q14, v in Q7, at most 32640)
//   horizontal result = (sum of w_k v_k + 2^20) >> 21
// Each pass adds the terms in the order of the offsets, 0 then the pairs -k and k, so that the
// vectorised variants (kernels/gausskernels.h) give the very same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace Transformers {

// The largest sigma the smoothing takes, and its radius.
inline constexpr double MaxGaussSigma = 100.0;
inline constexpr int32_t MaxGaussRadius = 300;

// max(1, ceil(3 sigma)) for sigma in (0, MaxGaussSigma].
int32_t GaussRadius(double sigma);

// The weights of offsets 0 .. r (the kernel is symmetric).
std::vector<float> GaussWeights(double sigma);
std::vector<uint16_t> IntegerGaussWeights(double sigma);

// `count` bytes as floats.
void BytesToFloats(const uint8_t* bytes, int32_t count, float* out);

// The vertical pass over the 2 r + 1 rows `rows` (rows[r] is the line's own row), `count` values
// each: the source rows made float, or the source bytes.
void GaussVertical(const float* const* rows, const std::vector<float>& weights, int32_t count, float* out);
void GaussVertical(const uint8_t* const* rows, const std::vector<uint16_t>& weights, int32_t count, uint16_t* out);

// The floating-point vertical pass over the source bytes themselves, the very sums of the pass
// over the rows made float; the faster road where GaussVerticalReadsBytes() (the processor's
// vector kernels read bytes), the rows made float once otherwise.
bool GaussVerticalReadsBytes();
void GaussVertical(const uint8_t* const* rows, const std::vector<float>& weights, int32_t count, float* out);

// The horizontal pass. `padded` holds the vertical result of the row with r pixels of the border
// repeated on either side: (width + 2 r) x pixelBytes values, the row's first value at
// r x pixelBytes. Writes width x pixelBytes bytes.
void GaussHorizontal(const float* padded, const std::vector<float>& weights, int32_t width, int32_t pixelBytes,
                     uint8_t* out);
void GaussHorizontal(const uint16_t* padded, const std::vector<uint16_t>& weights, int32_t width, int32_t pixelBytes,
                     uint8_t* out);

// Fills the r pixels on either side of the row held in `padded` (as GaussHorizontal takes it) with
// copies of the row's first and last pixel.
template <class T> void RepeatBorderPixels(T* padded, int32_t width, int32_t pixelBytes, int32_t radius)
{
    const int32_t first = radius * pixelBytes;
    const int32_t last = (radius + width - 1) * pixelBytes;
    for (int32_t k = 0; k < radius; ++k) {
        for (int32_t c = 0; c < pixelBytes; ++c) {
            padded[k * pixelBytes + c] = padded[first + c];
            padded[last + (k + 1) * pixelBytes + c] = padded[last + c];
        }
    }
}

} // namespace Transformers
