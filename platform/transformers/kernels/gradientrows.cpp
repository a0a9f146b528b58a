// Sobel magnitudes: the squared magnitudes of a row in 32-bit integers (at most 2 x 1020^2), then
// the square roots in float, which are exact enough for the rounding to a byte.
#include "kernels/gradientrows.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace Transformers {

namespace {

// The squared magnitude of channel c of pixel x, the columns x - 1 and x + 1 given (clamped).
inline int32_t SquaredMagnitude(const uint8_t* up, const uint8_t* mid, const uint8_t* down, size_t left, size_t centre,
                                size_t right)
{
    const int32_t gx = (up[right] + 2 * mid[right] + down[right]) - (up[left] + 2 * mid[left] + down[left]);
    const int32_t gy = (down[left] + 2 * down[centre] + down[right]) - (up[left] + 2 * up[centre] + up[right]);
    return gx * gx + gy * gy;
}

void SquaredMagnitudes(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t width, int32_t pixelBytes,
                       int32_t* out)
{
    const auto p = static_cast<size_t>(pixelBytes);
    for (int32_t c = 0; c < pixelBytes; ++c) {
        const auto at = [&](int32_t x) { return static_cast<size_t>(x) * p + static_cast<size_t>(c); };
        const auto store = [&](int32_t x, int32_t value) { out[x] = c == 0 ? value : std::max(out[x], value); };
        store(0, SquaredMagnitude(up, mid, down, at(0), at(0), at(std::min(1, width - 1))));
        if (pixelBytes == 1) {
            for (int32_t x = 1; x < width - 1; ++x) {
                const int32_t gx =
                    (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
                const int32_t gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
                out[x] = gx * gx + gy * gy;
            }
        } else {
            for (int32_t x = 1; x < width - 1; ++x) {
                store(x, SquaredMagnitude(up, mid, down, at(x - 1), at(x), at(x + 1)));
            }
        }
        if (width > 1) {
            store(width - 1, SquaredMagnitude(up, mid, down, at(width - 2), at(width - 1), at(width - 1)));
        }
    }
}

} // namespace

void GradientMagnitudeRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t width, int32_t pixelBytes,
                          uint8_t* out, std::vector<int32_t>& scratch)
{
    Vtrl::CheckInternal(width >= 1 && (pixelBytes == 1 || pixelBytes == 3));
    scratch.resize(static_cast<size_t>(width));
    int32_t* squares = scratch.data();
    SquaredMagnitudes(up, mid, down, width, pixelBytes, squares);
    int32_t x = 0;
#if defined(__SSE2__)
    // sqrt(g) / 4 + 1/2, truncated: the rounded magnitude. The library's sqrt keeps errno, which
    // keeps the compiler from vectorising it; the instruction is the same correctly rounded root.
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i limit = _mm_set1_epi32(255);
    for (; x + 4 <= width; x += 4) {
        const __m128 g = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(squares + x)));
        const __m128i m = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(g), quarter), half));
        // min(m, 255) with the SSE2 compare: m is never negative.
        const __m128i over = _mm_cmpgt_epi32(m, limit);
        const __m128i clamped = _mm_or_si128(_mm_and_si128(over, limit), _mm_andnot_si128(over, m));
        alignas(16) int32_t values[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(values), clamped);
        for (int32_t i = 0; i < 4; ++i) {
            out[x + i] = static_cast<uint8_t>(values[i]);
        }
    }
#endif
    for (; x < width; ++x) {
        const auto m = static_cast<int32_t>(std::sqrt(static_cast<float>(squares[x])) * 0.25f + 0.5f);
        out[x] = static_cast<uint8_t>(std::min(m, 255));
    }
}

} // namespace Transformers
