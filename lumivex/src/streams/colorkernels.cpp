// The scalar colour kernels and their dispatch points.
#include "streams/colorkernels.h"

#include "streams/ycbcr.h"

#include <algorithm>

namespace Image {

// Row kernels convert pixels to darkness, merge luminance and chroma into colour, count channel
// histograms and flag 2 x 2 blocks that leave the gamut. Three of them are reached through
// dispatchers that choose AVX2 or scalar code for each call; the red-only and counting kernels
// have just one form. The rows belong to the caller.
void RGBToDarknessRowScalar(const CRGBColor* in, CGrayColor* out, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        out[x] = ColorToGray(in[x]);
    }
}

void RedToDarknessRow(const CRGBColor* in, CGrayColor* out, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        out[x] = static_cast<CGrayColor>(255 - in[x].Red);
    }
}

void MergeYCbCrRowScalar(const CGrayColor* luma, const uint8_t* cb, const uint8_t* cr, CRGBColor* out, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        // Example: luma 155 is Y = 100; with cr 138 and cb 128, red is (3293184 + 459400) >> 15 =
        // 114, green 93 and blue 100.
        const int32_t y = 32768 * (255 - luma[x]) + 16384;
        const int32_t b = cb[x] - 128;
        const int32_t r = cr[x] - 128;
        out[x].Red = static_cast<uint8_t>(std::clamp((y + 45940 * r) >> 15, 0, 255));
        out[x].Green = static_cast<uint8_t>(std::clamp((y - 11275 * b - 23401 * r) >> 15, 0, 255));
        out[x].Blue = static_cast<uint8_t>(std::clamp((y + 58066 * b) >> 15, 0, 255));
    }
}

void CountRGBRow(const CRGBColor* in, int32_t width, CRGBCounts& counts)
{
    const auto count = [&counts](int32_t set, CRGBColor p) {
        ++counts.Sets[set][0][p.Red];
        ++counts.Sets[set][1][p.Green];
        ++counts.Sets[set][2][p.Blue];
    };
    int32_t x = 0;
    // Ten pixels make two rounds of four, and the last two go into set 0. Which set a pixel lands
    // in does not matter, because AddTo sums them all.
    for (; x + 4 <= width; x += 4) {
        count(0, in[x]);
        count(1, in[x + 1]);
        count(2, in[x + 2]);
        count(3, in[x + 3]);
    }
    for (; x < width; ++x) {
        count(0, in[x]);
    }
}

void CRGBCounts::AddTo(int32_t* red, int32_t* green, int32_t* blue) const
{
    for (int32_t i = 0; i < 256; ++i) {
        // The counts are added to what the caller's arrays already hold, so those must be
        // initialised first.
        red[i] += Sets[0][0][i] + Sets[1][0][i] + Sets[2][0][i] + Sets[3][0][i];
        green[i] += Sets[0][1][i] + Sets[1][1][i] + Sets[2][1][i] + Sets[3][1][i];
        blue[i] += Sets[0][2][i] + Sets[1][2][i] + Sets[2][2][i] + Sets[3][2][i];
    }
}

void FindBlocksLeavingGamutScalar(const uint8_t* upper, const uint8_t* lower, const uint8_t* cb, const uint8_t* cr,
                                  int32_t count, uint8_t* leaves)
{
    const CGamutRange* ranges = GetGamutRanges();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x = 2 * i;
        // Stored bytes are inverted, so the largest is the lowest Y. The allowed Y form one
        // interval, so testing the two extremes covers all four pixels: stored 55 to 155 means Y
        // from 100 to 200.
        const int32_t darkest = std::max(std::max(upper[x], upper[x + 1]), std::max(lower[x], lower[x + 1]));
        const int32_t lightest = std::min(std::min(upper[x], upper[x + 1]), std::min(lower[x], lower[x + 1]));
        const CGamutRange range = ranges[cb[i] * 256 + cr[i]];
        leaves[i] = range.Low <= 255 - darkest && 255 - lightest <= range.High ? 0 : 1;
    }
}

bool ColorKernelsUseAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // A local static is initialised once, even with several threads, so later calls only read the
    // answer.
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
#else
    return false;
#endif
}

void RGBToDarknessRow(const CRGBColor* in, CGrayColor* out, int32_t width)
{
    // The AVX2 variant must stay behind this test, since a processor without those instructions
    // cannot execute it.
    if (ColorKernelsUseAvx2()) {
        RGBToDarknessRowAvx2(in, out, width);
    } else {
        RGBToDarknessRowScalar(in, out, width);
    }
}

void MergeYCbCrRow(const CGrayColor* luma, const uint8_t* cb, const uint8_t* cr, CRGBColor* out, int32_t width)
{
    if (ColorKernelsUseAvx2()) {
        MergeYCbCrRowAvx2(luma, cb, cr, out, width);
    } else {
        MergeYCbCrRowScalar(luma, cb, cr, out, width);
    }
}

void FindBlocksLeavingGamut(const uint8_t* upper, const uint8_t* lower, const uint8_t* cb, const uint8_t* cr,
                            int32_t count, uint8_t* leaves)
{
    if (ColorKernelsUseAvx2()) {
        FindBlocksLeavingGamutAvx2(upper, lower, cb, cr, count, leaves);
    } else {
        FindBlocksLeavingGamutScalar(upper, lower, cb, cr, count, leaves);
    }
}

} // namespace Image
