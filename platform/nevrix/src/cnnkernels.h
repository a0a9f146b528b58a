// The convolution kernel of the network: all filters of one output pixel.
//
// Weights are packed as [ky][kx][c][chunk][lane] with the filters padded to whole chunks of
// ConvolutionLanes. Every output value starts from its bias and adds v * w for ky, kx and c in
// that order, each product rounded to float before the addition, so the scalar and the vector
// forms give the same bits.
#pragma once

#include <cstdint>

namespace Nvrx::Kernels {

inline constexpr int ConvolutionLanes = 8;

struct CConvolutionPixel {
    // The input object: inWidth pixels of `channels` floats per row.
    const float* in;
    int inWidth;
    int channels;
    // The window's top-left input pixel (may lie outside the input) and the rows and columns of
    // the filter that fall inside it.
    int top;
    int left;
    int firstKy;
    int endKy;
    int firstKx;
    int endKx;
    int filterWidth;
    const float* packed;
    // The padded bias, chunks * ConvolutionLanes floats.
    const float* bias;
    int chunks;
    int filters;
};

// The `filters` values of the pixel into `out`.
void ConvolvePixelScalar(const CConvolutionPixel& pixel, float* out);
// The same with SSE2 where the build has it, else the scalar form.
void ConvolvePixel(const CConvolutionPixel& pixel, float* out);
// `count` pixels of one output row, starting with `first` and `strideWidth` input columns apart,
// whose windows cover whole filter rows (firstKx 0, endKx filterWidth); their values one pixel
// after the other into `out`. The same bits as ConvolvePixelScalar on each pixel.
void ConvolvePixels(const CConvolutionPixel& first, int strideWidth, int count, float* out);

} // namespace Nvrx::Kernels
