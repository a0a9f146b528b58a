// The row kernels of the background colour finder: the colour bin and colour of every pixel of a
// row span, and the counting of a run of those pixels into a region's colour bins.
//
// A span is converted once however many regions and runs read it. A pixel's colour is packed as
// one 32-bit word, bytes blue, green, red and a 1 (its count), so that widening the word to four
// 32-bit lanes gives the addition of the pixel to its bin's sums.
//
// Each kernel has a scalar reference; the AVX2 variants (backgroundcolorkernels_avx2.cpp) give
// identical results and are chosen at run time by the dispatching functions when the processor
// has AVX2.
#pragma once

#include <cstdint>

namespace Image {

// The pixel word of blue, green and red.
constexpr uint32_t PackBackgroundPixel(uint8_t blue, uint8_t green, uint8_t red)
{
    return blue | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(red) << 16 | 1u << 24;
}

// The 32-bit partial sums of one colour bin, in the order of the pixel word's bytes. 32 bits hold
// the sums of BackgroundPartialPixels pixels whatever their colours; the finder adds them into its
// 64-bit bins before more could be counted.
struct CBackgroundPartialBin {
    uint32_t Blue;
    uint32_t Green;
    uint32_t Red;
    uint32_t Count;
};
constexpr int64_t BackgroundPartialPixels = 0xFFFFFFFFll / 255;
// A region's partial sums are two tables of the 4096 bins, for neighbouring pixels to count
// into different tables; a bin's sums are those of both.
constexpr int32_t BackgroundPartialBins = 4096;

// bins[x] = the colour bin ((R >> 4) x 256 + (G >> 4) x 16 + (B >> 4)) and pixels[x] the pixel
// word of the colour of stored luminance luma[x] (255 - Y) and chroma cb[x], cr[x] by the in-gamut
// conversion with a starting factor of 1.0, x = 0 .. count - 1.
void ConvertBackgroundSpanScalar(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int32_t count,
                                 uint16_t* bins, uint32_t* pixels);
// The same for a page without chroma: B = G = R = 255 - luma[x].
void ConvertGrayBackgroundSpan(const uint8_t* luma, int32_t count, uint16_t* bins, uint32_t* pixels);

// Adds pixels 0 .. count - 1 (their bins and words) to `table` (2 x 4096 bins: a pixel counts in
// either). Reads `bins` and `pixels` up to 15 entries past `count` (readable, values unused).
void CountBackgroundRunScalar(const uint16_t* bins, const uint32_t* pixels, int32_t count,
                              CBackgroundPartialBin* table);

// out[x] = in[(x + phase) >> 1], x = 0 .. count - 1: a halved chroma row at the luma's width
// (column x of the luma reads chroma column phase + (x - phase) / 2, 0 for x = 0).
void ExpandHalvedChromaRow(const uint8_t* in, int32_t phase, int32_t count, uint8_t* out);

// Whether the AVX2 kernels run on this processor, tested once.
bool BackgroundColorKernelsUseAvx2();
// As the scalar kernels; only when BackgroundColorKernelsUseAvx2().
void ConvertBackgroundSpanAvx2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int32_t count, uint16_t* bins,
                               uint32_t* pixels);
void CountBackgroundRunAvx2(const uint16_t* bins, const uint32_t* pixels, int32_t count, CBackgroundPartialBin* table);

// The dispatch points: the AVX2 kernel where it runs, the scalar one elsewhere.
void ConvertBackgroundSpan(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int32_t count, uint16_t* bins,
                           uint32_t* pixels);
void CountBackgroundRun(const uint16_t* bins, const uint32_t* pixels, int32_t count, CBackgroundPartialBin* table);

} // namespace Image
