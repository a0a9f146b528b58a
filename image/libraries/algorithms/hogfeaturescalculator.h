// The histogram-of-oriented-gradients descriptor of one window of a 256 x 256 gray image.
//
// The descriptor, as this library defines it (after Dalal and Triggs):
// - Gradient of every window pixel: gx = I(x+1, y) - I(x-1, y), gy = I(x, y+1) - I(x, y-1), with
//   pixels outside the image replaced by the nearest edge pixel (pixels outside the window but
//   inside the image are used as they are). Magnitude sqrt(gx^2 + gy^2); unsigned orientation
//   atan2(gy, gx) folded into [0, 180) degrees.
// - Bins of width 180 / bins degrees centred at (k + 1/2) widths; each pixel votes its magnitude
//   into the two nearest bins, linearly by the distance to their centres, wrapping at 180.
// - Blocks of block size x block size cells, moved by the block stride. Within a block each pixel
//   votes into its own cell, weighted by exp(-r^2 / (2 sigma^2)) with r the distance of the pixel
//   centre from the block centre in units of half the block side (sigma 1 is Dalal and Triggs'
//   sigma of half the block width).
// - Each block vector v (cells in row order, bins within a cell) is normalised by L2-Hys:
//   v / sqrt(|v|^2 + eps), values clipped at the threshold, then the same normalisation again;
//   eps is 1e-6 * (block values), so an empty block stays zero.
// - The descriptor is the blocks in row order, each block's vector in turn.
// Arithmetic is single precision in a fixed order.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"

namespace Image {

struct CHOGFeaturesParams {
    int32_t WindowWidth = 256;
    int32_t WindowHeight = 256;
    int32_t WindowLeft = 0;
    int32_t WindowTop = 0;
    int32_t Bins = 8;
    bool SignedGradients = false;
    int32_t CellSize = 8;
    bool OverlappingBlocks = false;
    // Block side in cells.
    int32_t BlockSize = 2;
    // 0 L2, 1 L2-Hys.
    int32_t BlockNormalization = 1;
    float ClippingThreshold = 0.2f;
    // 1: this library's implementation; 0 and 2 are refused.
    int32_t Implementation = 1;
};

class CHOGFeaturesCalculator {
public:
    static constexpr int32_t ImageWidth = 256;
    static constexpr int32_t ImageHeight = 256;

    // `pixels` is the first byte of a 256 x 256 gray image whose rows are `rowStride` bytes apart
    // (negative for a bottom-up buffer); the calculator does not own it, and the caller keeps it
    // alive and unchanged while the calculator is used. Parameters outside their accepted values
    // are the internal error.
    CHOGFeaturesCalculator(const uint8_t* pixels, int32_t rowStride, const CHOGFeaturesParams& params);
    virtual ~CHOGFeaturesCalculator();

    // Empties `descriptor` and fills it with the descriptor of the window.
    void Calculate(Vtrl::CArray<float>& descriptor) const;
    // The number of values Calculate gives.
    int32_t GetDescriptorSize() const;

private:
    const uint8_t* m_pixels;
    int32_t m_rowStride;
    CHOGFeaturesParams m_params;
    // The window: left, top, right = left + width - 1, bottom = top + height - 1.
    int32_t m_left;
    int32_t m_top;
    int32_t m_right;
    int32_t m_bottom;
    int32_t m_blockStride;
};

} // namespace Image
