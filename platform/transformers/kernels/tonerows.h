// Tone kernels: the auto-contrast stretch and the shadows and highlights correction.
//
// Auto-contrast (gray darkness values). From the histogram of the image, the white point w is the
// smallest darkness such that more than highClip x N pixels are at most as dark, and the black
// point b the largest darkness such that more than lowClip x N pixels are at least as dark (N
// the pixel count): the lightest highClip share of the pixels saturates at white, the darkest
// lowClip share at black. Value v becomes (v - w) x 255 / (b - w) rounded to nearest and limited
// to 0 .. 255. An image with b <= w (one value, or clip shares that meet) is left as it is.
//
// Shadows and highlights (lightness values, 0 black to 1 white). Each pixel is scaled by a gain
// that depends on the local light M around it (the mean lightness over the neighbourhood): with
// the target light Mt = 0.75, G(M) = (Mt / M)^shadows where M is below Mt, which lifts shadowed
// parts towards the light of a lit page, and (Mt / M)^highlights above it, which tames glare and
// over-bright parts; the gain never exceeds MaxShadowGain. Scaling the lightness keeps the local
// contrast ratios (ink against paper) and, applied to the three channels of a colour pixel
// alike, its hue. Results above white are white.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Transformers {

// --- Auto-contrast ---------------------------------------------------------------------------------

using CHistogram = std::array<uint64_t, 256>;

// Counts the `count` bytes of `values` into the histogram.
void AddToHistogram(const uint8_t* values, int32_t count, CHistogram& histogram);

// The stretch table of a histogram of darkness values (lowClip and highClip in 0 .. 1).
std::array<uint8_t, 256> AutoContrastTable(const CHistogram& histogram, double lowClip, double highClip);

// dst[i] = table[src[i]] for `count` bytes.
void ApplyTable(const std::array<uint8_t, 256>& table, const uint8_t* src, int32_t count, uint8_t* dst);

// --- Shadows and highlights ------------------------------------------------------------------------

inline constexpr double ShadowsTargetLight = 0.75;
inline constexpr double MaxShadowGain = 4.0;

// The local light comes in 1/16 levels of lightness: 0 .. LocalLightSteps.
inline constexpr int32_t LocalLightSteps = 255 * 16;

// The gains in Q12 for every local light 0 .. LocalLightSteps.
std::vector<uint16_t> ShadowsHighlightsGains(double shadows, double highlights);

// One row of `width` pixels of `pixelBytes` bytes (1: gray darkness, 3: colour channels, which are
// lightness): pixel x is scaled by gains[light[x]].
void ApplyLocalGains(const uint8_t* src, int32_t width, int32_t pixelBytes, const uint16_t* light,
                     const std::vector<uint16_t>& gains, uint8_t* dst);

} // namespace Transformers
