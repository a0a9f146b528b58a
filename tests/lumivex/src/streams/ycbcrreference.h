// A transcription of the luminance and chroma conversions, step by step, for the tests: the
// in-gamut conversion, the pair and quad rules with the comparison network written out, and the
// dense layout of the reduced-chroma planes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/imagepixels.h"

namespace YCbCrReference {

struct Channels {
    int R, G, B;
};

// The channels before the clamp with the chroma terms scaled by `factor` (rounded half away from
// zero when the factor is below 1).
inline Channels Unclamped(int y, int cb, int cr, double factor)
{
    const int64_t base = 32768 * int64_t{y} + 16384;
    const double terms[3] = {45940.0 * (cr - 128), -11275.0 * (cb - 128) - 23401.0 * (cr - 128), 58066.0 * (cb - 128)};
    int64_t t[3];
    for (int i = 0; i < 3; ++i) {
        t[i] = factor == 1.0 ? static_cast<int64_t>(terms[i]) : static_cast<int64_t>(std::round(terms[i] * factor));
    }
    const auto shift = [](int64_t v) { return static_cast<int>(v >= 0 ? v / 32768 : -((-v + 32767) / 32768)); };
    return {shift(base + t[0]), shift(base + t[1]), shift(base + t[2])};
}

inline bool InRange(const Channels& c)
{
    return c.R >= -1 && c.R <= 256 && c.G >= -1 && c.G <= 256 && c.B >= -1 && c.B <= 256;
}

inline Image::CRGBColor Clamped(const Channels& c)
{
    return {static_cast<uint8_t>(std::clamp(c.B, 0, 255)), static_cast<uint8_t>(std::clamp(c.G, 0, 255)),
            static_cast<uint8_t>(std::clamp(c.R, 0, 255))};
}

// The in-gamut conversion: the smallest scale that brings a channel below -1 to 0 or one above
// 256 to 255.
inline Image::CRGBColor ReferenceInGamut(int y, int cb, int cr, double& factor)
{
    const Channels plain = Unclamped(y, cb, cr, 1.0);
    const double terms[3] = {45940.0 * (cr - 128), -11275.0 * (cb - 128) - 23401.0 * (cr - 128), 58066.0 * (cb - 128)};
    const int values[3] = {plain.R, plain.G, plain.B};
    factor = 1.0;
    for (int i = 0; i < 3; ++i) {
        if (values[i] < -1) {
            factor = std::min(factor, -32768.0 * y / terms[i]);
        } else if (values[i] > 256) {
            factor = std::min(factor, (255.0 - y) * 32768.0 / terms[i]);
        }
    }
    return Clamped(Unclamped(y, cb, cr, factor));
}

// (c - 128) x k rounded half away from zero, held to -128 .. 127, plus 128; c given less 128.
inline int ScaledChroma(double centred, double k)
{
    return static_cast<int>(std::clamp(std::round(centred * k), -128.0, 127.0)) + 128;
}

inline void ReferencePair(uint8_t g0, uint8_t g1, uint8_t cb, uint8_t cr, Image::CRGBColor out[2])
{
    const int first = std::abs(g1 - 127) > std::abs(g0 - 127) ? 1 : 0;
    const uint8_t g[2] = {g0, g1};
    double f = 1.0;
    out[first] = ReferenceInGamut(255 - g[first], cb, cr, f);
    int cb2 = cb, cr2 = cr;
    if (f < 1.0) {
        cb2 = ScaledChroma(cb - 128, 2.0 - f);
        cr2 = ScaledChroma(cr - 128, 2.0 - f);
    }
    out[1 - first] = Clamped(Unclamped(255 - g[1 - first], cb2, cr2, 1.0));
}

// The five comparisons: 0 with 1, 2 with 3, the winners for first place, the losers for last
// place, then the first place's loser against the last place's winner (which stays first on a tie).
inline std::array<int, 4> QuadOrder(const std::array<uint8_t, 4>& g)
{
    const auto d = [&](int i) { return std::abs(g[static_cast<size_t>(i)] - 127); };
    int a = 0, b = 1;
    if (d(b) > d(a)) {
        std::swap(a, b);
    }
    int c = 2, e = 3;
    if (d(e) > d(c)) {
        std::swap(c, e);
    }
    int top = a, topLoser = c;
    if (d(c) > d(a)) {
        top = c;
        topLoser = a;
    }
    int bottomWinner = b, bottom = e;
    if (d(e) > d(b)) {
        bottomWinner = e;
        bottom = b;
    }
    int second = bottomWinner, third = topLoser;
    if (d(topLoser) > d(bottomWinner)) {
        second = topLoser;
        third = bottomWinner;
    }
    return {top, second, third, bottom};
}

inline void ReferenceQuad(const uint8_t g[4], uint8_t cb, uint8_t cr, Image::CRGBColor out[4])
{
    const std::array<int, 4> order = QuadOrder({g[0], g[1], g[2], g[3]});
    double xb = cb - 128.0, xr = cr - 128.0;
    int cb2 = cb, cr2 = cr;
    const double shares[3] = {0.3333333333333333, 0.5, 1.0};
    for (int i = 0; i < 3; ++i) {
        double f = 1.0;
        out[order[static_cast<size_t>(i)]] = ReferenceInGamut(255 - g[order[static_cast<size_t>(i)]], cb2, cr2, f);
        if (f < 1.0) {
            const double k = (1.0 - f) * shares[i] + 1.0;
            xb *= k;
            xr *= k;
            cb2 = ScaledChroma(xb, 1.0);
            cr2 = ScaledChroma(xr, 1.0);
        }
    }
    out[order[3]] = Clamped(Unclamped(255 - g[order[3]], cb2, cr2, 1.0));
}

// The colour image of planes luma (width x height), cb and cr (chroma width x chroma height, the
// reduced sizes for the offsets h and v), merged block by block of the 2 x 2 grid.
inline std::vector<uint8_t> ReferenceMerge(const std::vector<uint8_t>& luma, const std::vector<uint8_t>& cb,
                                           const std::vector<uint8_t>& cr, int width, int height, int h, int v)
{
    const int chromaWidth = h ? width / 2 + 1 : (width + 1) / 2;
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    const auto put = [&](int x, int y, Image::CRGBColor c) {
        uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = c.Blue, p[1] = c.Green, p[2] = c.Red;
    };
    const auto L = [&](int x, int y) { return luma[static_cast<size_t>(y) * width + x]; };
    // Column and row blocks: the first one alone under an offset, then pairs, a last single.
    const auto blocks = [](int length, int offset) {
        std::vector<std::pair<int, int>> list; // (first, count)
        int i = 0;
        if (offset) {
            list.push_back({0, 1});
            i = 1;
        }
        for (; i < length; i += 2) {
            list.push_back({i, std::min(2, length - i)});
        }
        return list;
    };
    const auto columns = blocks(width, h);
    const auto rows = blocks(height, v);
    for (size_t rj = 0; rj < rows.size(); ++rj) {
        for (size_t ci = 0; ci < columns.size(); ++ci) {
            const uint8_t b = cb[rj * static_cast<size_t>(chromaWidth) + ci];
            const uint8_t r = cr[rj * static_cast<size_t>(chromaWidth) + ci];
            const auto [x, nx] = columns[ci];
            const auto [y, ny] = rows[rj];
            if (nx == 1 && ny == 1) {
                double f;
                put(x, y, ReferenceInGamut(255 - L(x, y), b, r, f));
            } else if (ny == 1) {
                Image::CRGBColor c[2];
                ReferencePair(L(x, y), L(x + 1, y), b, r, c);
                put(x, y, c[0]), put(x + 1, y, c[1]);
            } else if (nx == 1) {
                Image::CRGBColor c[2];
                ReferencePair(L(x, y), L(x, y + 1), b, r, c);
                put(x, y, c[0]), put(x, y + 1, c[1]);
            } else {
                const uint8_t g[4] = {L(x, y), L(x + 1, y), L(x, y + 1), L(x + 1, y + 1)};
                Image::CRGBColor c[4];
                ReferenceQuad(g, b, r, c);
                put(x, y, c[0]), put(x + 1, y, c[1]), put(x, y + 1, c[2]), put(x + 1, y + 1, c[3]);
            }
        }
    }
    return out;
}

} // namespace YCbCrReference
