// Tone tables and the rows they are applied to.
#include "kernels/tonerows.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"

namespace Transformers {

// Counts are added to what `histogram` already holds, so rows can be accumulated one call at a
// time.
void AddToHistogram(const uint8_t* values, int32_t count, CHistogram& histogram)
{
    // Four partial histograms, so that runs of one value do not wait on the same counter.
    uint32_t partial[4][256] = {};
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        ++partial[0][values[i]];
        ++partial[1][values[i + 1]];
        ++partial[2][values[i + 2]];
        ++partial[3][values[i + 3]];
    }
    for (; i < count; ++i) {
        ++partial[0][values[i]];
    }
    for (int32_t v = 0; v < 256; ++v) {
        // Widened to 64 bits before adding, so the sum of the four counters cannot wrap.
        histogram[static_cast<size_t>(v)] += uint64_t{partial[0][v]} + partial[1][v] + partial[2][v] + partial[3][v];
    }
}

std::array<uint8_t, 256> AutoContrastTable(const CHistogram& histogram, double lowClip, double highClip)
{
    Vtrl::CheckInternal(lowClip >= 0 && lowClip <= 1 && highClip >= 0 && highClip <= 1);
    std::array<uint8_t, 256> table{};
    uint64_t total = 0;
    for (const uint64_t count : histogram) {
        total += count;
    }
    // The identity table is the answer whenever no stretch is possible.
    for (int32_t v = 0; v < 256; ++v) {
        table[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    }
    const double lightShare = highClip * double(total);
    const double darkShare = lowClip * double(total);
    int32_t white = 0;
    uint64_t seen = 0;
    // Low values are the light end here. The strict comparison skips empty bins even with a clip
    // of 0; with 1000 pixels and highClip 0.01 it stops at the first value where more than 10 have
    // been seen.
    for (; white < 256; ++white) {
        seen += histogram[static_cast<size_t>(white)];
        if (double(seen) > lightShare) {
            break;
        }
    }
    int32_t black = 255;
    seen = 0;
    for (; black >= 0; --black) {
        seen += histogram[static_cast<size_t>(black)];
        if (double(seen) > darkShare) {
            break;
        }
    }
    // An empty histogram or a clip of 1 leaves a search without a hit, and a single used value
    // gives black == white, which would make the span 0.
    if (white >= 256 || black < 0 || black <= white) {
        return table;
    }
    const int32_t span = black - white;
    for (int32_t v = 0; v < 256; ++v) {
        // Rounded to nearest by adding half the divisor. With white 50 and black 200, v = 125
        // gives (75 * 510 + 150) / 300 = 128; values past black are clamped to 255.
        const int32_t stretched = ((v - white) * 255 * 2 + span) / (2 * span);
        table[static_cast<size_t>(v)] = static_cast<uint8_t>(std::clamp(v <= white ? 0 : stretched, 0, 255));
    }
    return table;
}

// Works in place too, as each byte is read before the same position is written.
void ApplyTable(const std::array<uint8_t, 256>& table, const uint8_t* src, int32_t count, uint8_t* dst)
{
    for (int32_t i = 0; i < count; ++i) {
        dst[i] = table[src[i]];
    }
}

std::vector<uint16_t> ShadowsHighlightsGains(double shadows, double highlights)
{
    Vtrl::CheckInternal(shadows >= 0 && shadows <= 1 && highlights >= 0 && highlights <= 1);
    std::vector<uint16_t> gains(static_cast<size_t>(LocalLightSteps) + 1);
    for (int32_t step = 0; step <= LocalLightSteps; ++step) {
        // Step 0 counts as half a step, which avoids dividing by zero.
        const double light = std::max(double(step), 0.5) / LocalLightSteps;
        // Below the target the gain is at least 1, above it less than 1 or equal; an exponent of 0
        // leaves that side unchanged.
        const double exponent = light < ShadowsTargetLight ? shadows : highlights;
        const double gain = std::min(MaxShadowGain, std::pow(ShadowsTargetLight / light, exponent));
        // Fixed point with 12 fraction bits: gain 1 is 4096. The capped gain must stay below 16 to
        // fit uint16_t.
        gains[static_cast<size_t>(step)] = static_cast<uint16_t>(std::lround(gain * 4096));
    }
    return gains;
}

void ApplyLocalGains(const uint8_t* src, int32_t width, int32_t pixelBytes, const uint16_t* light,
                     const std::vector<uint16_t>& gains, uint8_t* dst)
{
    // `light` has one entry per pixel, used unchecked as an index, so none may exceed
    // LocalLightSteps.
    const uint16_t* table = gains.data();
    if (pixelBytes == 1) {
        for (int32_t x = 0; x < width; ++x) {
            // Gray bytes grow towards black, so the gain is applied to the inverted value. Byte
            // 205 with gain 8192 has lightness 50, scaled to 100, and is stored as 155.
            const uint32_t lightness = 255u - src[x];
            const uint32_t scaled = std::min<uint32_t>(255u, (lightness * table[light[x]] + 2048u) >> 12);
            dst[x] = static_cast<uint8_t>(255u - scaled);
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        // One gain for all three channels keeps their proportions, except where one is capped at
        // 255.
        const uint32_t gain = table[light[x]];
        for (int32_t c = 0; c < 3; ++c) {
            const size_t i = 3 * static_cast<size_t>(x) + static_cast<size_t>(c);
            dst[i] = static_cast<uint8_t>(std::min<uint32_t>(255u, (src[i] * gain + 2048u) >> 12));
        }
    }
}

} // namespace Transformers
