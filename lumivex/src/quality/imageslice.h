// Image::CImageSlice: a straight cut through a window of gray lines from one pixel along one of the
// 8 gradient sectors, and the walk along it that measures how far an edge profile reaches.
//
// Sectors are numbered counter-clockwise on the page from "right" (0), each with its unit step in
// image coordinates (x right, y down): 0 (1, 0), 1 (1, -1), 2 (0, -1), 3 (-1, -1), 4 (-1, 0),
// 5 (-1, 1), 6 (0, 1), 7 (1, 1); odd sectors are diagonal, the opposite of k is (k + 4) mod 8. Step
// i of a slice from (x, y) is the pixel (x + i dx, y + i dy), v(i) its value.
//
// The values come from a difference-of-Gaussians image, 128 meaning no difference, so an edge is
// where the profile crosses 128: the walk climbs (or descends) from the crossing to the turn of the
// profile, and the profile's length is the steps it took, refined to a fraction by the parabola
// through the last three values and by where the values cross 128 around the pixel. The arithmetic
// of the refinement is single precision, as the blur tree's thresholds were measured with it.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"
#include "Vtrl/errors.h"

namespace Image {

struct CSectorStep {
    int32_t Dx;
    int32_t Dy;
};

inline constexpr int32_t GradientSectorCount = 8;
inline constexpr CSectorStep SectorSteps[GradientSectorCount] = {{1, 0},  {1, -1}, {0, -1}, {-1, -1},
                                                                 {-1, 0}, {-1, 1}, {0, 1},  {1, 1}};

constexpr bool IsDiagonalSector(int32_t sector)
{
    return (sector & 1) != 0;
}
constexpr int32_t OppositeSector(int32_t sector)
{
    return (sector + 4) & 7;
}

// Where three consecutive values a, c, e (c at the pixel) cross 128, in steps from the pixel:
// 0 at c = 128; between c and e, (128 - c) / (e - c); else between a and c, (128 - c) / (c - a);
// else -1 at a = 128, +1 at e = 128, else 0. A result of magnitude above 1 is 0.
inline float FindMidLevelCrossing(int32_t a, int32_t c, int32_t e)
{
    constexpr int32_t mid = 128;
    float crossing = 0.0f;
    if (c == mid) {
        return 0.0f;
    }
    if ((c < mid && e > mid) || (c > mid && e < mid)) {
        crossing = static_cast<float>(mid - c) / static_cast<float>(e - c);
    } else if ((c < mid && a > mid) || (c > mid && a < mid)) {
        crossing = static_cast<float>(mid - c) / static_cast<float>(c - a);
    } else if (a == mid) {
        crossing = -1.0f;
    } else if (e == mid) {
        crossing = 1.0f;
    }
    return crossing > 1.0f || crossing < -1.0f ? 0.0f : crossing;
}

// What a walk along a slice found.
struct CProfileWalk {
    // Steps to the turn of the profile, refined when the profile is clean.
    float Length = 0.0f;
    // How far the last value before the turn lies from 128 in the walk's direction, modulo 256
    // (0 drops the measurement).
    uint8_t EndValue = 0;
    // False when the walk stepped over a dip.
    bool Clean = true;
};

class CImageSlice {
public:
    // The offset of the pixel's line in the window.
    static constexpr int32_t CurrentLine = 10;
    // Lines in the window: the pixel's line and 10 on either side.
    static constexpr int32_t WindowLines = 2 * CurrentLine + 1;

    // The slice from column x of the window's current line along `sector` (0..7, the internal
    // error otherwise). `window` holds WindowLines line pointers; every step the caller asks for
    // must fall on a present line and inside it.
    CImageSlice(const CGrayColor* const* window, int32_t x, int32_t sector) : m_window(window), m_x(x)
    {
        Vtrl::CheckInternal(sector >= 0 && sector < GradientSectorCount);
        m_dx = SectorSteps[sector].Dx;
        m_dy = SectorSteps[sector].Dy;
    }

    // v(i).
    int32_t At(int32_t i) const { return m_window[CurrentLine + i * m_dy][m_x + i * m_dx]; }

    // The walk from step `firstStep` (s0) towards the profile's turn, rising (values growing) or
    // falling, at most to step `stepLimit` (L); reads steps -1 to L.
    CProfileWalk WalkProfile(bool rising, int32_t firstStep, int32_t stepLimit) const
    {
        CProfileWalk walk;
        const int32_t sign = rising ? 1 : -1;
        const int32_t before = sign * At(firstStep - 1);
        int32_t b = firstStep;
        while (b < stepLimit && sign * At(b) >= sign * At(b - 1)) {
            ++b;
        }
        // A value past the turn beyond the one the walk started from: a dip, stepped over.
        if (b + 1 < stepLimit && sign * At(b + 1) > before) {
            ++b;
            walk.Clean = false;
        }
        walk.EndValue = static_cast<uint8_t>(sign * (At(b - 1) - 128));
        if (!walk.Clean) {
            walk.Length = static_cast<float>(b);
            return walk;
        }
        const int32_t q = At(b) + At(b - 2) - 2 * At(b - 1);
        float vertex = 0.0f;
        if (q >= 1 || q <= -1) {
            const float p = 0.5f * static_cast<float>(At(b - 2) - At(b)) / static_cast<float>(q);
            vertex = p >= -0.5f && p <= 0.5f ? p : 0.0f;
        }
        const float crossing = FindMidLevelCrossing(At(-1), At(0), At(1));
        walk.Length = static_cast<float>(b) + vertex + crossing;
        return walk;
    }

private:
    const CGrayColor* const* m_window;
    int32_t m_x;
    int32_t m_dx = 0;
    int32_t m_dy = 0;
};

} // namespace Image
