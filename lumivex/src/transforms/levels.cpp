// Levels, colour re-levelling and histograms.
#include "transforms/levels.h"

#include <algorithm>

#include "Vtrl/errors.h"
#include "quality/dynamicrangecalculator.h"
#include "streams/colorkernels.h"
#include "streams/ycbcr.h"

namespace Image {

namespace {

// Packed values that AdjustColorLevels copies through instead of treating as colours.
constexpr int32_t NoColor = -1;
constexpr int32_t ReservedColor = static_cast<int32_t>(0xFEFFFFFFu);

// The weights add up to 32768, which is 2^15, so a neutral colour keeps its value: 255 for all
// three channels gives 255. The added 16384 is one half, so the shift rounds to nearest.
int32_t Luminance(int32_t blue, int32_t green, int32_t red)
{
    return (9798 * red + 19235 * green + 3735 * blue + 16384) >> 15;
}

// Two sets of bins for neighbouring pixels, as CRGBCounts keeps them.
void CountLuminanceRow(const CGrayColor* darkness, int32_t width, int32_t (&sets)[2][256])
{
    int32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        // The input is darkness, the bins are luminance, hence 255 minus the value: darkness 255
        // counts in bin 0. Neighbours of equal darkness increment different counters, and the
        // caller adds the sets together.
        ++sets[0][255 - darkness[x]];
        ++sets[1][255 - darkness[x + 1]];
    }
    // An odd width leaves one last pixel, which goes to the first set.
    if (x < width) {
        ++sets[0][255 - darkness[x]];
    }
}

int32_t HeightOf(const IImage& image)
{
    return image.GetImageInfo()->GetHeight();
}

int32_t WidthOf(const IImage& image)
{
    return image.GetImageInfo()->GetWidth();
}

} // namespace

// Level 200 gives darkness 55, light, packed 0xC8C8C8. The border of light lies between level 128,
// whose darkness 127 is not light, and level 129.
CColorDescription LevelDescription(int32_t level)
{
    Vtrl::CheckInternal(level >= 0 && level <= 255);
    const auto byte = static_cast<uint8_t>(level);
    const auto darkness = static_cast<uint8_t>(255 - level);
    return {byte, byte, byte, darkness, darkness < 127 ? 1 : 0, level | level << 8 | level << 16};
}

void FindBlackAndWhiteLevels(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region,
                             const Vtrl::CObjectArray<IRegion>& regions, CColorDescription& black,
                             CColorDescription& white)
{
    const CDynamicRangeCalculator calculator(image, region, regions);
    int32_t blackLevel = 0;
    int32_t whiteLevel = 255;
    // Without this branch the levels stay 0 and 255, which AdjustColorLevels takes as no change.
    if (image->GetColorType() != ICT_RLE && regions.GetSize() > 0) {
        THistogram blockMeans;
        calculator.CalculateBlockMeanHistogram(blockMeans);
        SmoothHistogramMovingAverage(blockMeans);
        THistogram listed;
        calculator.AccumulateHistogram(listed);
        SmoothHistogramMovingAverage(listed);
        // Both histograms are smoothed before the levels are sought: one of block means, one
        // gathered by AccumulateHistogram.
        calculator.FindLevels(blockMeans, listed, blackLevel, whiteLevel);
        // Measured levels of 90 and 200 become 70 and 210. The two limits keep the levels at least
        // 140 apart, so a pair from here meets the distance check in AdjustColorLevels.
        blackLevel = std::min(blackLevel, 70);
        whiteLevel = std::max(whiteLevel, 210);
    }
    black = LevelDescription(blackLevel);
    white = LevelDescription(whiteLevel);
}

CColorDescription& AdjustColorLevels(CColorDescription& out, const CColorDescription& color,
                                     const CColorDescription& black, const CColorDescription& white)
{
    // Full-range levels would leave the luminance as it is, but the way through YCbCr and back
    // could still round a channel; copying avoids that. This test comes before the level check, so
    // the reserved values pass with whatever levels are given.
    if ((black.Darkness == 255 && white.Darkness == 0) || color.Rgb == NoColor || color.Rgb == ReservedColor) {
        out = color;
        return out;
    }
    const int32_t blackLevel = 255 - black.Darkness;
    const int32_t whiteLevel = 255 - white.Darkness;
    Vtrl::CheckInternal(whiteLevel - blackLevel >= 1);

    // Every input is read into locals before `out` is written, which is what lets `out` be `color`
    // itself.
    const int32_t b = color.Blue;
    const int32_t g = color.Green;
    const int32_t r = color.Red;
    const int32_t y = Luminance(b, g, r);
    // The weights of each chroma sum to 0 and 4210687 is 128 x 32768 + 16383, so a neutral colour
    // gives 128. The extremes come out at 0 and 255, so the later cast to a byte loses nothing.
    const int32_t cb = (16384 * b - 5529 * r - 10855 * g + 4210687) >> 15;
    const int32_t cr = (16384 * r - 2664 * b - 13720 * g + 4210687) >> 15;
    // With levels 70 and 210, luminance 100 gives 30 x 255 / 140 = 54. Luminance 60 gives a
    // negative value, held to 0, and 250 gives 327, held to 255.
    const int32_t stretched = std::clamp((y - blackLevel) * 255 / (whiteLevel - blackLevel), 0, 255);
    const uint8_t ycc[3] = {static_cast<uint8_t>(stretched), static_cast<uint8_t>(cb), static_cast<uint8_t>(cr)};
    double factor = 1.0;
    const CRGBColor result = ConvertYCbCrToBgrInGamut(ycc, factor);

    // Darkness is computed from the converted channels and not from `stretched`, so it agrees with
    // the colour stored. Red is the lowest byte of the packed value: blue 10, green 20, red 30
    // pack to 0x0A141E.
    const auto darkness = static_cast<uint8_t>(255 - Luminance(result.Blue, result.Green, result.Red));
    out = {result.Blue, result.Green,           result.Red,
           darkness,    darkness < 127 ? 1 : 0, result.Red | result.Green << 8 | result.Blue << 16};
    return out;
}

void CalculateHistogram(const Vtrl::CPtr<IImage>& image, int32_t channel, THistogram& histogram)
{
    Vtrl::CheckInternal(!image.IsNull());
    const TImageColorType type = image->GetColorType();
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    Vtrl::CheckInternal(type == ICT_Gray || (channel >= 0 && channel <= 3));
    // All checks stand above this line. The bins are cleared before the width test, so an image
    // without columns gives a histogram of zeros.
    std::fill(std::begin(histogram), std::end(histogram), 0);
    const int32_t width = WidthOf(*image);
    const int32_t height = HeightOf(*image);
    if (width <= 0) {
        return;
    }

    if (type == ICT_Gray || channel == 3) {
        int32_t sets[2][256] = {};
        if (type == ICT_Gray) {
            const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
            for (int32_t y = 0; y < height; ++y) {
                CountLuminanceRow(reader->LockLine(y), width, sets);
                reader->UnlockLine(y);
            }
        } else {
            // One row buffer serves all lines. RGBToDarknessRow fills it, so the image line can be
            // unlocked before counting, whereas a gray line is counted in place and must stay
            // locked until then.
            Vtrl::CMallocArray<CGrayColor> row;
            row.SetSize(width);
            const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
            for (int32_t y = 0; y < height; ++y) {
                RGBToDarknessRow(reader->LockLine(y), row.GetPtr(), width);
                reader->UnlockLine(y);
                CountLuminanceRow(row.GetPtr(), width, sets);
            }
        }
        for (int32_t i = 0; i < 256; ++i) {
            histogram[i] = sets[0][i] + sets[1][i];
        }
        return;
    }

    // One channel of a colour image: counted with the others, the others dropped.
    CRGBCounts counts{};
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        CountRGBRow(reader->LockLine(y), width, counts);
        reader->UnlockLine(y);
    }
    THistogram unused[3] = {};
    // `channel` is 0, 1 or 2 here, as 3 has returned above. AddTo needs three destinations, so the
    // two unwanted channels go to scratch histograms.
    THistogram* targets[3] = {&unused[0], &unused[1], &unused[2]};
    targets[channel] = &histogram;
    counts.AddTo(*targets[0], *targets[1], *targets[2]);
}

void CalculateRGBHistograms(const Vtrl::CPtr<IImage>& image, THistogram& red, THistogram& green, THistogram& blue)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_RGB);
    // Cleared only after both checks, and before the width test, so an image without columns gives
    // three histograms of zeros.
    std::fill(std::begin(red), std::end(red), 0);
    std::fill(std::begin(green), std::end(green), 0);
    std::fill(std::begin(blue), std::end(blue), 0);
    const int32_t width = WidthOf(*image);
    const int32_t height = HeightOf(*image);
    if (width <= 0) {
        return;
    }
    CRGBCounts counts{};
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        CountRGBRow(reader->LockLine(y), width, counts);
        reader->UnlockLine(y);
    }
    counts.AddTo(red, green, blue);
}

} // namespace Image
