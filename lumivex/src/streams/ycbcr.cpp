// The in-gamut conversions of luminance and chroma to colour.
#include "streams/ycbcr.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

// The chroma byte c - 128 scaled by k: round half away from zero, held to -128 .. 127, + 128.
uint8_t ScaleChroma(double c)
{
    // The clamp comes before the cast because converting a double outside the byte range is
    // undefined. So -140.4 becomes -128 and gives 0, and 126.5 becomes 127 and gives 255.
    return static_cast<uint8_t>(std::clamp(std::round(c), -128.0, 127.0) + 128.0);
}

int32_t FloorDivide(int32_t a, int32_t b)
{
    // Plain division truncates towards zero, which would be one too high for negative a. With b =
    // 32768, a = -1 gives -(32768 / 32768) = -1 rather than 0. Needs b > 0.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Each channel limits the luminance from below and from above; the range of a chroma pair is the
// intersection over its three channels, starting from 0 .. 255.
std::array<CGamutRange, 65536> BuildGamutRanges()
{
    std::array<CGamutRange, 65536> ranges{};
    for (int32_t cb = 0; cb < 256; ++cb) {
        for (int32_t cr = 0; cr < 256; ++cr) {
            const int32_t b = cb - 128;
            const int32_t r = cr - 128;
            const int32_t terms[3] = {45940 * r, -11275 * b - 23401 * r, 58066 * b};
            int32_t low = 0;
            int32_t high = 255;
            for (const int32_t t : terms) {
                // (32768 Y + 16384 + t) >> 15 >= -1  <=>  Y >= ceil((-49152 - t) / 32768);
                // (32768 Y + 16384 + t) >> 15 <= 256  <=>  Y <= floor((8404991 - t) / 32768).
                low = std::max(low, -FloorDivide(49152 + t, 32768));
                // For cb = 128, cr = 228 the red term 4594000 lowers high to 3810991 / 32768 =
                // 116, and the green term -2340100 raises low to 70, so the range is 70 .. 116.
                high = std::min(high, FloorDivide(8404991 - t, 32768));
            }
            // Every empty range is stored as 1 .. 0, which KeepsGamut rejects for any lowest <=
            // highest.
            if (low > high) {
                low = 1;
                high = 0;
            }
            ranges[static_cast<size_t>(cb * 256 + cr)] = {static_cast<uint8_t>(low), static_cast<uint8_t>(high)};
        }
    }
    return ranges;
}

// Whether every luminance in lowest .. highest keeps the plain channels of (cb, cr) in gamut: then
// the in-gamut conversions change nothing, and a pair or block is its plain conversions, whatever
// the order of its pixels.
bool KeepsGamut(int32_t lowest, int32_t highest, uint8_t cb, uint8_t cr)
{
    // Testing the two extremes covers the luminances between them, because the allowed set is one
    // interval.
    const CGamutRange range = GetGamutRanges()[cb * 256 + cr];
    return range.Low <= lowest && highest <= range.High;
}

} // namespace

const CGamutRange* GetGamutRanges()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // the returned pointer stays valid until the program ends.
    static const std::array<CGamutRange, 65536> ranges = BuildGamutRanges();
    return ranges.data();
}

namespace YCbCrDetail {

// Terms and values are ordered red, green, blue, but the result is blue, green, red. Each channel
// outside -1 .. 256 proposes the scale that puts it on 0 or 255, and the smallest one wins, as a
// larger one would leave another channel outside.
CRGBColor ReduceIntoGamut(int32_t luminance, const int32_t (&terms)[3], int32_t (&values)[3], double& factor)
{
    const int32_t y = 32768 * luminance + 16384;
    factor = 1.0;
    for (int32_t c = 0; c < 3; ++c) {
        double candidate = 1.0;
        if (values[c] < -1) {
            // A value below -1 implies a negative term and one above 256 a positive term, so
            // neither division meets zero.
            candidate = -32768.0 * luminance / terms[c];
        } else if (values[c] > 256) {
            // With luminance 200 and term 4594000 the value is 340, and the scale 55 * 32768 /
            // 4594000 = 0.392 brings it to 255.
            candidate = (255.0 - luminance) * 32768.0 / terms[c];
        }
        factor = std::min(factor, candidate);
    }
    if (factor < 1.0) {
        for (int32_t c = 0; c < 3; ++c) {
            values[c] = (y + static_cast<int32_t>(std::round(terms[c] * factor))) >> 15;
        }
    }
    return {static_cast<uint8_t>(std::clamp(values[2], 0, 255)), static_cast<uint8_t>(std::clamp(values[1], 0, 255)),
            static_cast<uint8_t>(std::clamp(values[0], 0, 255))};
}

} // namespace YCbCrDetail

void ConvertLumaPairToBgrInGamut(uint8_t g0, uint8_t g1, uint8_t cb, uint8_t cr, CRGBColor& bgr0, CRGBColor& bgr1)
{
    if (KeepsGamut(255 - std::max(g0, g1), 255 - std::min(g0, g1), cb, cr)) {
        bgr0 = ConvertYCbCrToBgr(255 - g0, cb, cr);
        bgr1 = ConvertYCbCrToBgr(255 - g1, cb, cr);
        return;
    }
    // The strict comparison keeps g0 first on a tie. 255 lies 128 from the centre and 0 only 127,
    // so 255 goes before 0.
    const bool secondFirst = std::abs(g1 - 127) > std::abs(g0 - 127);
    const uint8_t first = secondFirst ? g1 : g0;
    const uint8_t other = secondFirst ? g0 : g1;
    // The references follow the swap, so each colour still lands in its own pixel's output.
    CRGBColor& firstOut = secondFirst ? bgr1 : bgr0;
    CRGBColor& otherOut = secondFirst ? bgr0 : bgr1;

    double factor = 1.0;
    const uint8_t ycc[3] = {static_cast<uint8_t>(255 - first), cb, cr};
    firstOut = ConvertYCbCrToBgrInGamut(ycc, factor);
    uint8_t otherCb = cb;
    uint8_t otherCr = cr;
    if (factor < 1.0) {
        // A factor of 0.75 gives 1.25, so a chroma offset of 40 becomes 50, byte 178.
        const double k = (1.0 - factor) + 1.0;
        otherCb = ScaleChroma((cb - 128) * k);
        otherCr = ScaleChroma((cr - 128) * k);
    }
    otherOut = ConvertYCbCrToBgr(255 - other, otherCb, otherCr);
}

void ConvertLumaQuadToBgrInGamut(uint8_t g0, uint8_t g1, uint8_t g2, uint8_t g3, uint8_t cb, uint8_t cr,
                                 CRGBColor& bgr0, CRGBColor& bgr1, CRGBColor& bgr2, CRGBColor& bgr3)
{
    // Stored values are 255 - Y, so the largest one is the darkest pixel and gives the lowest
    // luminance.
    const uint8_t darkest = std::max(std::max(g0, g1), std::max(g2, g3));
    const uint8_t lightest = std::min(std::min(g0, g1), std::min(g2, g3));
    if (KeepsGamut(255 - darkest, 255 - lightest, cb, cr)) {
        bgr0 = ConvertYCbCrToBgr(255 - g0, cb, cr);
        bgr1 = ConvertYCbCrToBgr(255 - g1, cb, cr);
        bgr2 = ConvertYCbCrToBgr(255 - g2, cb, cr);
        bgr3 = ConvertYCbCrToBgr(255 - g3, cb, cr);
        return;
    }
    const uint8_t g[4] = {g0, g1, g2, g3};
    CRGBColor* out[4] = {&bgr0, &bgr1, &bgr2, &bgr3};
    const auto distance = [&g](int32_t i) { return std::abs(g[i] - 127); };
    // The winner of a comparison is the larger distance; on a tie the first named.
    const auto winner = [&](int32_t a, int32_t b) { return distance(b) > distance(a) ? b : a; };
    const auto loser = [&](int32_t a, int32_t b) { return distance(b) > distance(a) ? a : b; };
    // Five comparisons sort the four pixels by distance. For g = 0, 255, 127, 100 the distances
    // are 127, 128, 0, 27 and the order becomes 1, 0, 3, 2.
    const int32_t w01 = winner(0, 1), l01 = loser(0, 1);
    const int32_t w23 = winner(2, 3), l23 = loser(2, 3);
    const int32_t first = winner(w01, w23), firstLoser = loser(w01, w23);
    const int32_t lastWinner = winner(l01, l23), last = loser(l01, l23);
    const int32_t second = winner(lastWinner, firstLoser), third = loser(lastWinner, firstLoser);
    const int32_t order[4] = {first, second, third, last};

    // One over the number of pixels still to come: three, two, then one.
    static constexpr double Shares[3] = {0.3333333333333333, 0.5, 1.0};
    // Kept unrounded and unclamped across the steps, so that byte rounding does not build up; only
    // the bytes passed to the conversion are rounded.
    double chromaB = cb - 128.0;
    double chromaR = cr - 128.0;
    uint8_t currentCb = cb;
    uint8_t currentCr = cr;
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t p = order[i];
        double factor = 1.0;
        const uint8_t ycc[3] = {static_cast<uint8_t>(255 - g[p]), currentCb, currentCr};
        *out[p] = ConvertYCbCrToBgrInGamut(ycc, factor);
        if (factor < 1.0) {
            // After the first pixel a factor of 0.7 gives 1 + 0.3 / 3 = 1.1, turning an offset of
            // 50 into 55 for the remaining pixels.
            const double k = (1.0 - factor) * Shares[i] + 1.0;
            chromaB *= k;
            chromaR *= k;
            currentCb = ScaleChroma(chromaB);
            currentCr = ScaleChroma(chromaR);
        }
    }
    *out[order[3]] = ConvertYCbCrToBgr(255 - g[order[3]], currentCb, currentCr);
}

} // namespace Image
