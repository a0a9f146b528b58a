// The in-gamut conversions of luminance and chroma to colour.
#include "streams/ycbcr.h"

#include <cmath>
#include <cstdlib>

namespace Image {

namespace {

// The chroma byte c - 128 scaled by k: round half away from zero, held to -128 .. 127, + 128.
uint8_t ScaleChroma(double c)
{
    return static_cast<uint8_t>(std::clamp(std::round(c), -128.0, 127.0) + 128.0);
}

} // namespace

CRGBColor ConvertYCbCrToBgrInGamut(const uint8_t (&ycc)[3], double& factor)
{
    const int32_t luminance = ycc[0];
    const int32_t y = 32768 * luminance + 16384;
    const int32_t cb = ycc[1] - 128;
    const int32_t cr = ycc[2] - 128;
    // Red, green, blue.
    const int32_t terms[3] = {45940 * cr, -11275 * cb - 23401 * cr, 58066 * cb};
    int32_t values[3];
    factor = 1.0;
    for (int32_t c = 0; c < 3; ++c) {
        values[c] = (y + terms[c]) >> 15;
        double candidate = 1.0;
        if (values[c] < -1) {
            candidate = -32768.0 * luminance / terms[c];
        } else if (values[c] > 256) {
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

void ConvertLumaPairToBgrInGamut(uint8_t g0, uint8_t g1, uint8_t cb, uint8_t cr, CRGBColor& bgr0, CRGBColor& bgr1)
{
    const bool secondFirst = std::abs(g1 - 127) > std::abs(g0 - 127);
    const uint8_t first = secondFirst ? g1 : g0;
    const uint8_t other = secondFirst ? g0 : g1;
    CRGBColor& firstOut = secondFirst ? bgr1 : bgr0;
    CRGBColor& otherOut = secondFirst ? bgr0 : bgr1;

    double factor = 1.0;
    const uint8_t ycc[3] = {static_cast<uint8_t>(255 - first), cb, cr};
    firstOut = ConvertYCbCrToBgrInGamut(ycc, factor);
    uint8_t otherCb = cb;
    uint8_t otherCr = cr;
    if (factor < 1.0) {
        const double k = (1.0 - factor) + 1.0;
        otherCb = ScaleChroma((cb - 128) * k);
        otherCr = ScaleChroma((cr - 128) * k);
    }
    otherOut = ConvertYCbCrToBgr(255 - other, otherCb, otherCr);
}

void ConvertLumaQuadToBgrInGamut(uint8_t g0, uint8_t g1, uint8_t g2, uint8_t g3, uint8_t cb, uint8_t cr,
                                 CRGBColor& bgr0, CRGBColor& bgr1, CRGBColor& bgr2, CRGBColor& bgr3)
{
    const uint8_t g[4] = {g0, g1, g2, g3};
    CRGBColor* out[4] = {&bgr0, &bgr1, &bgr2, &bgr3};
    const auto distance = [&g](int32_t i) { return std::abs(g[i] - 127); };
    // The winner of a comparison is the larger distance; on a tie the first named.
    const auto winner = [&](int32_t a, int32_t b) { return distance(b) > distance(a) ? b : a; };
    const auto loser = [&](int32_t a, int32_t b) { return distance(b) > distance(a) ? a : b; };
    const int32_t w01 = winner(0, 1), l01 = loser(0, 1);
    const int32_t w23 = winner(2, 3), l23 = loser(2, 3);
    const int32_t first = winner(w01, w23), firstLoser = loser(w01, w23);
    const int32_t lastWinner = winner(l01, l23), last = loser(l01, l23);
    const int32_t second = winner(lastWinner, firstLoser), third = loser(lastWinner, firstLoser);
    const int32_t order[4] = {first, second, third, last};

    static constexpr double Shares[3] = {0.3333333333333333, 0.5, 1.0};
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
