// The scalar background colour kernels and their dispatch points.
#include "quality/backgroundcolorkernels.h"

#include "streams/ycbcr.h"

namespace Image {

namespace {

// Keeps the upper four bits of each channel: red 250, green 240 and blue 35 give 15, 15 and 2, so
// bin 0xFF2.
uint16_t BinOfColor(uint8_t blue, uint8_t green, uint8_t red)
{
    return static_cast<uint16_t>((red >> 4) << 8 | (green >> 4) << 4 | blue >> 4);
}

} // namespace

void ConvertBackgroundSpanScalar(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int32_t count,
                                 uint16_t* bins, uint32_t* pixels)
{
    for (int32_t x = 0; x < count; ++x) {
        // Luma is stored as darkness, so it is inverted before the colour conversion.
        const uint8_t ycc[3] = {static_cast<uint8_t>(255 - luma[x]), cb[x], cr[x]};
        // Declared inside the loop, so each pixel starts from 1.0 whatever the call does with it.
        double factor = 1.0;
        const CRGBColor c = ConvertYCbCrToBgrInGamut(ycc, factor);
        bins[x] = BinOfColor(c.Blue, c.Green, c.Red);
        pixels[x] = PackBackgroundPixel(c.Blue, c.Green, c.Red);
    }
}

void ConvertGrayBackgroundSpan(const uint8_t* luma, int32_t count, uint16_t* bins, uint32_t* pixels)
{
    for (int32_t x = 0; x < count; ++x) {
        const auto level = static_cast<uint8_t>(255 - luma[x]);
        // Multiplying by 0x111 repeats the four bits for all three channels: luma 12 is level 243,
        // whose upper bits 15 give bin 0xFFF.
        bins[x] = static_cast<uint16_t>((level >> 4) * 0x111);
        pixels[x] = PackBackgroundPixel(level, level, level);
    }
}

void CountBackgroundRunScalar(const uint16_t* bins, const uint32_t* pixels, int32_t count, CBackgroundPartialBin* table)
{
    for (int32_t x = 0; x < count; ++x) {
        CBackgroundPartialBin& bin = table[bins[x]];
        const uint32_t p = pixels[x];
        bin.Blue += p & 0xFF;
        bin.Green += (p >> 8) & 0xFF;
        bin.Red += (p >> 16) & 0xFF;
        // The top byte of the pixel word is its contribution to Count, so one unpacking updates
        // all four sums.
        bin.Count += p >> 24;
    }
}

void ExpandHalvedChromaRow(const uint8_t* in, int32_t phase, int32_t count, uint8_t* out)
{
    if (count <= 0) {
        return;
    }
    // With phase 1 column 0 reads sample 0 alone and the pairs start at column 1.
    int32_t x = 0;
    if (phase != 0) {
        out[0] = in[0];
        x = 1;
    }
    const uint8_t* sample = in + x;
    // With phase 1 and 6 columns the samples read are 0, 1, 1, 2, 2, 3; with phase 0 and 5 columns
    // they are 0, 0, 1, 1, 2. The last column may take only half of a pair.
    for (; x + 2 <= count; x += 2, ++sample) {
        out[x] = *sample;
        out[x + 1] = *sample;
    }
    if (x < count) {
        out[x] = *sample;
    }
}

bool BackgroundColorKernelsUseAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once, on the first call; later calls reuse the answer.
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
#else
    return false;
#endif
}

void ConvertBackgroundSpan(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int32_t count, uint16_t* bins,
                           uint32_t* pixels)
{
    if (BackgroundColorKernelsUseAvx2()) {
        ConvertBackgroundSpanAvx2(luma, cb, cr, count, bins, pixels);
    } else {
        ConvertBackgroundSpanScalar(luma, cb, cr, count, bins, pixels);
    }
}

void CountBackgroundRun(const uint16_t* bins, const uint32_t* pixels, int32_t count, CBackgroundPartialBin* table)
{
    // Callers must leave readable entries after the run, as the finder's padding does.
    if (BackgroundColorKernelsUseAvx2()) {
        CountBackgroundRunAvx2(bins, pixels, count, table);
    } else {
        CountBackgroundRunScalar(bins, pixels, count, table);
    }
}

} // namespace Image
