// The small in-memory rasters of the compact and fast crop engines, and what both do on them:
// area downscaling in 16.16 fixed point, the colour statistics gathered on the way, the choice
// between the luma plane and one colour channel, and the edge map the side searches run on.
//
// Area averaging: a target pixel j of a pass from n source pixels to m covers the source interval
// [a, a + step) in 16.16 units, step = n * 65536 / m truncated, starting where pixel j - 1 ended.
// The covered part of each source pixel is added (partial pixels weighted by their 16.16 share,
// products shifted down at once) and the sum scaled by ratio = m * 65536 / n. Both truncations
// lose at most two levels against the exact average, and a constant 255 gives 253 to 255, never a
// wrapped byte. Enlarging (m > n) takes the same path; an interval inside one source pixel
// is that pixel times step. Products are formed in 64 bits, so every image size works.
//
// Values are kept as the readers deliver them: a plane of a gray image holds darkness (0 white),
// a colour plane blue, green, red brightness, its luma plane brightness.
#pragma once

#include <array>
#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"

namespace Image {

struct CPixelPlane {
    // Row after row, `Stride` bytes apart.
    Vtrl::CFastArray<uint8_t, 1> Pixels;
    int32_t Width = 0;
    int32_t Height = 0;
    // 8 (one byte a pixel) or 24 (blue, green, red).
    int32_t BitsPerPixel = 8;
    int32_t Stride = 0;

    CPixelPlane() = default;
    CPixelPlane(const CPixelPlane&) = default;
    CPixelPlane& operator=(const CPixelPlane&) = default;
    // The bytes move over; the source is left empty (no pixels, all numbers 0).
    CPixelPlane(CPixelPlane&& other) noexcept;
    CPixelPlane& operator=(CPixelPlane&& other) noexcept;

    // Sets the four numbers and makes the buffer hold stride x height bytes (their values are
    // whatever the buffer held). Sizes are non-negative; the product must fit an int32.
    void Resize(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t stride);
    uint8_t* Row(int32_t y) { return Pixels.begin() + static_cast<int64_t>(y) * Stride; }
    const uint8_t* Row(int32_t y) const { return Pixels.begin() + static_cast<int64_t>(y) * Stride; }
};

// Histograms of 256 bins of the colour pixels of a downscaled plane.
struct CColorStatistics {
    std::array<int32_t, 256> Red{};
    std::array<int32_t, 256> Green{};
    std::array<int32_t, 256> Blue{};
    std::array<int32_t, 256> Luma{};
};

// Which plane a colour image is searched on.
enum TPlaneChannel : int32_t { PC_Blue = 0, PC_Green = 1, PC_Red = 2, PC_Luma = 3 };

// One 16.16 area-averaging pass over `n` values `step` apart into `m` values `outStep` apart; n
// and m at least 1. The reference for every downscaling function below.
void AreaAveragePass(const uint8_t* source, int32_t n, int32_t step, uint8_t* target, int32_t m, int32_t outStep);

// The gray image (a null image or another type is the internal error) shrunk along its rows to
// `newWidth` (at least 1): an 8-bit plane of the image's height, stride = newWidth.
void DownscaleGrayRows(const Vtrl::CPtr<IImage>& image, int32_t newWidth, CPixelPlane& out);
// The 8-bit plane shrunk along its columns to `newHeight` (at least 1), stride = width.
void DownscaleGrayColumns(const CPixelPlane& plane, int32_t newHeight, CPixelPlane& out);
// The colour image shrunk along its rows: a 24-bit plane, stride (3 newWidth + 3) & ~3.
void DownscaleColorRows(const Vtrl::CPtr<IImage>& image, int32_t newWidth, CPixelPlane& out);
// The 24-bit plane shrunk along its columns (same stride), with the 8-bit luma plane
// (150 G + 77 R + 29 B) >> 8 of the result (stride = width) and the statistics of both,
// cleared first.
void DownscaleColorColumns(const CPixelPlane& plane, int32_t newHeight, CPixelPlane& out, CPixelPlane& luma,
                           CColorStatistics& statistics);

// s2 / n - s1² / n² in 64-bit integers truncating toward zero; the histogram must hold a count
// (the internal error otherwise).
int32_t HistogramVariance(const std::array<int32_t, 256>& histogram);
// The colour channel of the largest variance (ties: red, then green, then blue) when that
// variance exceeds (factor / 100)² times the luma variance; the luma plane otherwise.
TPlaneChannel ChooseChannel(const CColorStatistics& statistics, int32_t factorPercent);
// PC_Luma leaves `plane` as it is; another channel makes it that byte of every pixel of `color`
// (same size, stride = width).
void ExtractChannel(const CPixelPlane& color, TPlaneChannel channel, CPixelPlane& plane);

// The edge code of a gradient: 4 min(floor(|(dx, dy)|), 63) + direction, the direction 0 mostly
// horizontal, 2 mostly vertical (tan 22.5° = 27146 / 65536 the limits), 1 diagonal with dx dy >= 0,
// 3 the other diagonal. dx and dy in -255..255; one table of 256 KiB, built once.
uint8_t EdgeCode(int32_t dx, int32_t dy);

// Replaces the 8-bit plane by its edge map: [1 2 1] smoothing across each gradient component,
// central differences (one-sided on the border), non-maximum suppression of codes below 4
// `edgeThreshold` and of those not beating their neighbours across the edge (the first-named
// neighbour may equal the code, the second may not), then every kept pixel whose eight
// neighbours' magnitudes sum to at least `neighbourSupport` becomes the low byte of
// (code >> 1) + 255 - `edgeWeightOffset`; all else, and the border rows and columns, 0. Planes
// narrower or lower than 2 pixels are the internal error.
void BuildEdgeMap(CPixelPlane& plane, int32_t edgeThreshold, int32_t neighbourSupport, int32_t edgeWeightOffset);

} // namespace Image
