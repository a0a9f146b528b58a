// The split of a colour page into its three stored planes and the colour image rebuilt from them.
//
// A colour page is kept as a luma plane of darkness (the document's gray image) and the
// blue-difference and red-difference chroma planes of the JFIF transform, in Q15 fixed point:
//   luma = 255 - ((3735 B + 19235 G + 9798 R + 16384) >> 15)     (ColorToGray)
//   Cb   = (16384 B - 10855 G - 5529 R + 4210687) >> 15
//   Cr   = (16384 R - 13720 G - 2664 B + 4210687) >> 15
// 4210687 is 128 x 32768 + 16383: the chroma rounds to nearest with halves down, and every input
// stays within 0..255, so nothing is clamped.
//
// Reduced chroma holds one sample per cell of a 2 x 2 grid whose boundary lies before column 0
// (phase 0: columns pair as (0, 1), (2, 3), ...) or between columns 0 and 1 (phase 1: column 0
// alone, then (1, 2), (3, 4), ...); rows likewise with the vertical phase; a trailing single column
// or row is a cell of its own. A cell's sample is the mean of its pixels' 8-bit chroma values,
// halves up. The reduced side is (n + 1) / 2 at phase 0 and n / 2 + 1 at phase 1.
//
// The splits walk the page once, a row (or a pair of rows) at a time, straight into the planes'
// own rows: the planes are usually mapped files, so no full-size buffer is made.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagepixels.h"
#include "Vtrl/object.h"

namespace Image {

// The chroma values of one pixel.
constexpr uint8_t BlueDifference(CRGBColor c)
{
    return static_cast<uint8_t>(
        (16384 * int32_t{c.Blue} - 10855 * int32_t{c.Green} - 5529 * int32_t{c.Red} + 4210687) >> 15);
}
constexpr uint8_t RedDifference(CRGBColor c)
{
    return static_cast<uint8_t>(
        (16384 * int32_t{c.Red} - 13720 * int32_t{c.Green} - 2664 * int32_t{c.Blue} + 4210687) >> 15);
}

// The reduced chroma side of a page side `n` (>= 1) at `phase` (0 or 1).
constexpr int32_t ReducedChromaSide(int32_t n, int32_t phase)
{
    return phase != 0 ? n / 2 + 1 : (n + 1) / 2;
}

// Full-size split: `luma`, `cb` and `cr` are gray images of exactly the page's size (the internal
// error otherwise, before any pixel is written); `page` is a colour image.
void SplitColorComponents(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                          const Vtrl::CPtr<IImage>& cr);
// Reduced split: `luma` has the page's size, `cb` and `cr` the reduced size for the phases.
void SplitDownsampledColorComponents(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& luma,
                                     const Vtrl::CPtr<IImage>& cb, const Vtrl::CPtr<IImage>& cr, int32_t phaseX,
                                     int32_t phaseY);

// One page row alone (a phase-1 first row or an odd last row) feeds one luma row and one chroma
// row of `chromaWidth` samples.
void SplitDownsampledRow(const CRGBColor* row, CGrayColor* luma, CGrayColor* cb, CGrayColor* cr, int32_t width,
                         int32_t chromaWidth, int32_t phaseX);
// Two page rows feed their two luma rows and one chroma row.
void SplitDownsampledRowPair(const CRGBColor* rowA, const CRGBColor* rowB, CGrayColor* lumaA, CGrayColor* lumaB,
                             CGrayColor* cb, CGrayColor* cr, int32_t width, int32_t chromaWidth, int32_t phaseX);

// The lazy colour image over full-size planes, cached under the memory budget; its information is
// a copy of the luma plane's.
Vtrl::CPtr<IImage> BuildMergedColorImage(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                         const Vtrl::CPtr<IImage>& cr);
// The same over reduced chroma planes split with the phases given.
Vtrl::CPtr<IImage> BuildDownsampledMergedColorImage(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                                    const Vtrl::CPtr<IImage>& cr, int32_t phaseX, int32_t phaseY);

} // namespace Image
