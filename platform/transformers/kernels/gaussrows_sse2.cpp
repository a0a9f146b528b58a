// SSE2 variants of the Gauss passes. Sixteen values at a time are kept in registers while every
// term of the kernel is added to them, in the scalar variants' order, so that the results are the
// same to the bit; the integer passes multiply interleaved pairs (p[-k], p[k]) by (w, w) with one
// multiply-add, which gives w (p[-k] + p[k]) exactly. Tails go through the scalar variants.
#include "kernels/gausskernels.h"
#include "kernels/gaussrows.h"

#if defined(__SSE2__)

#include <immintrin.h>

namespace Transformers::Kernels {

// Computes the passes sixteen values at a time, in four registers of four lanes, and needs no
// run-time test because the whole code exists only in builds that target SSE2. The two float
// passes form one chain: rows already made float are summed vertically, the caller pads the
// result, and the horizontal pass turns it into bytes. The two integer passes form the other, with
// 16-bit values between them and 32-bit sums inside. The chains do not mix, since the values
// between the passes differ in type and scale. No state is shared, so calls on separate output
// buffers are independent.
void GaussVerticalSse2(const float* const* rows, const float* weights, int32_t radius, int32_t count, float* out)
{
    int32_t i = 0;
    // A count of 40 makes two blocks and leaves eight values to the scalar variant; a count of 0
    // writes nothing.
    for (; i + 16 <= count; i += 16) {
        const float* centre = rows[radius] + i;
        const __m128 w0 = _mm_set1_ps(weights[0]);
        // The sums start from the weighted centre rather than from zero, so the first rounding is
        // the one the scalar variant makes.
        __m128 a0 = _mm_mul_ps(w0, _mm_loadu_ps(centre));
        __m128 a1 = _mm_mul_ps(w0, _mm_loadu_ps(centre + 4));
        __m128 a2 = _mm_mul_ps(w0, _mm_loadu_ps(centre + 8));
        __m128 a3 = _mm_mul_ps(w0, _mm_loadu_ps(centre + 12));
        for (int32_t k = 1; k <= radius; ++k) {
            const float* up = rows[radius - k] + i;
            const float* down = rows[radius + k] + i;
            const __m128 w = _mm_set1_ps(weights[k]);
            // Multiply and add stay separate and the pair is summed first. Regrouping the terms,
            // for instance weighing up and down apart, could change the last bit of the result.
            a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_add_ps(_mm_loadu_ps(up), _mm_loadu_ps(down))));
            a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_add_ps(_mm_loadu_ps(up + 4), _mm_loadu_ps(down + 4))));
            a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_add_ps(_mm_loadu_ps(up + 8), _mm_loadu_ps(down + 8))));
            a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_add_ps(_mm_loadu_ps(up + 12), _mm_loadu_ps(down + 12))));
        }
        _mm_storeu_ps(out + i, a0);
        _mm_storeu_ps(out + i + 4, a1);
        _mm_storeu_ps(out + i + 8, a2);
        _mm_storeu_ps(out + i + 12, a3);
    }
    if (i < count) {
        // A fixed array avoids an allocation per row. It has room for 601 pointers, the row count
        // at the largest radius.
        const float* tail[2 * MaxGaussRadius + 1];
        for (int32_t k = 0; k <= 2 * radius; ++k) {
            // Moved on by i because the scalar variant starts at index 0 of the pointers it is
            // given.
            tail[k] = rows[k] + i;
        }
        GaussVerticalScalar(tail, weights, radius, count - i, out + i);
    }
}

void GaussHorizontalSse2(const float* padded, const float* weights, int32_t radius, int32_t count, int32_t pixelBytes,
                         uint8_t* out)
{
    // The first value of the row itself; the radius x pixelBytes values before it are the repeated
    // border, which the left neighbours of the first pixels reach into.
    const float* row = padded + radius * pixelBytes;
    const __m128 half = _mm_set1_ps(0.5f);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const float* centre = row + i;
        const __m128 w0 = _mm_set1_ps(weights[0]);
        __m128 a0 = _mm_mul_ps(w0, _mm_loadu_ps(centre));
        __m128 a1 = _mm_mul_ps(w0, _mm_loadu_ps(centre + 4));
        __m128 a2 = _mm_mul_ps(w0, _mm_loadu_ps(centre + 8));
        __m128 a3 = _mm_mul_ps(w0, _mm_loadu_ps(centre + 12));
        for (int32_t k = 1; k <= radius; ++k) {
            const float* left = centre - k * pixelBytes;
            // At the last full block and the largest k the loads end at row[count - 1 + radius x
            // pixelBytes] at the furthest, the last padded value.
            const float* right = centre + k * pixelBytes;
            const __m128 w = _mm_set1_ps(weights[k]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_add_ps(_mm_loadu_ps(left), _mm_loadu_ps(right))));
            a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_add_ps(_mm_loadu_ps(left + 4), _mm_loadu_ps(right + 4))));
            a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_add_ps(_mm_loadu_ps(left + 8), _mm_loadu_ps(right + 8))));
            a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_add_ps(_mm_loadu_ps(left + 12), _mm_loadu_ps(right + 12))));
        }
        // Plus a half, truncated, saturated to 0 .. 255 by the packs: the scalar rounding.
        const __m128i q0 = _mm_cvttps_epi32(_mm_add_ps(a0, half));
        const __m128i q1 = _mm_cvttps_epi32(_mm_add_ps(a1, half));
        const __m128i q2 = _mm_cvttps_epi32(_mm_add_ps(a2, half));
        const __m128i q3 = _mm_cvttps_epi32(_mm_add_ps(a3, half));
        // Registers of 128 bits have no halves to put back in order: the packs give the bytes of
        // q0, q1, q2, q3 in sequence.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    if (i < count) {
        // The pointer moves by i only, as the scalar variant skips the left padding itself; i need
        // not fall on a pixel boundary.
        GaussHorizontalScalar(padded + i, weights, radius, count - i, pixelBytes, out + i);
    }
}

namespace {

// w (a[j] + b[j]) for the four pixels of `interleaved` (a0 b0 a1 b1 ... as 16-bit values).
inline __m128i PairTerms(__m128i interleaved, __m128i weight)
{
    // Both operands are taken as signed words, so the values must stay below 32768; bytes and the
    // vertical result, at most 32640, do. With a 10, b 20 and weight 3966 the lane is 39660 +
    // 79320 = 118980.
    return _mm_madd_epi16(interleaved, weight);
}

} // namespace

void GaussVerticalSse2(const uint8_t* const* rows, const uint16_t* weights, int32_t radius, int32_t count,
                       uint16_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    // Half of 2^7, so that the shift by 7 rounds to nearest with halves up: a sum of 192, which is
    // 1.5 units, gives 256 >> 7 = 2.
    const __m128i round = _mm_set1_epi32(64);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i sums[4];
        {
            const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[radius] + i));
            // The cast is exact, as a weight is at most 16384, the whole kernel in the centre.
            const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weights[0]));
            // The centre against zeros: w p.
            const __m128i lo = _mm_unpacklo_epi8(centre, zero);
            const __m128i hi = _mm_unpackhi_epi8(centre, zero);
            // Zero partners make each lane w p + w 0, so the centre is counted once while the
            // other offsets are counted as pairs. The four sums take bytes 0-3, 4-7, 8-11 and
            // 12-15.
            sums[0] = PairTerms(_mm_unpacklo_epi16(lo, zero), w);
            sums[1] = PairTerms(_mm_unpackhi_epi16(lo, zero), w);
            sums[2] = PairTerms(_mm_unpacklo_epi16(hi, zero), w);
            sums[3] = PairTerms(_mm_unpackhi_epi16(hi, zero), w);
        }
        for (int32_t k = 1; k <= radius; ++k) {
            const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[radius - k] + i));
            const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[radius + k] + i));
            const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weights[k]));
            // Pairs the bytes of the two rows before widening them, so that up[j] and down[j] land
            // in the same 32-bit lane of the multiply-add.
            const __m128i lo = _mm_unpacklo_epi8(up, down);
            const __m128i hi = _mm_unpackhi_epi8(up, down);
            sums[0] = _mm_add_epi32(sums[0], PairTerms(_mm_unpacklo_epi8(lo, zero), w));
            sums[1] = _mm_add_epi32(sums[1], PairTerms(_mm_unpackhi_epi8(lo, zero), w));
            sums[2] = _mm_add_epi32(sums[2], PairTerms(_mm_unpacklo_epi8(hi, zero), w));
            sums[3] = _mm_add_epi32(sums[3], PairTerms(_mm_unpackhi_epi8(hi, zero), w));
        }
        // (sum + 64) >> 7, at most 32640: the signed pack keeps it.
        for (__m128i& sum : sums) {
            sum = _mm_srai_epi32(_mm_add_epi32(sum, round), 7);
        }
        // Each store takes eight 16-bit values, and the sums already stand in the order of the
        // row.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(sums[0], sums[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_packs_epi32(sums[2], sums[3]));
    }
    if (i < count) {
        // The rows are separate buffers, so every pointer has to be shifted, unlike the horizontal
        // passes, where a single one is enough.
        const uint8_t* tail[2 * MaxGaussRadius + 1];
        for (int32_t k = 0; k <= 2 * radius; ++k) {
            tail[k] = rows[k] + i;
        }
        GaussVerticalScalar(tail, weights, radius, count - i, out + i);
    }
}

// Turns the Q7 values of the vertical pass into bytes. The padding must be filled before the call,
// as the neighbours are read straight from it without a test for the row's ends.
void GaussHorizontalSse2(const uint16_t* padded, const uint16_t* weights, int32_t radius, int32_t count,
                         int32_t pixelBytes, uint8_t* out)
{
    const uint16_t* row = padded + radius * pixelBytes;
    const __m128i zero = _mm_setzero_si128();
    // Half of 2^21, the scale of a Q14 weight times a Q7 value.
    const __m128i round = _mm_set1_epi32(1 << 20);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint16_t* centre = row + i;
        __m128i sums[4];
        {
            const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weights[0]));
            const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre));
            const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + 8));
            // The values are 16-bit already, so one unpack against zeros is enough where the
            // vertical pass needs two.
            sums[0] = PairTerms(_mm_unpacklo_epi16(c0, zero), w);
            sums[1] = PairTerms(_mm_unpackhi_epi16(c0, zero), w);
            sums[2] = PairTerms(_mm_unpacklo_epi16(c1, zero), w);
            sums[3] = PairTerms(_mm_unpackhi_epi16(c1, zero), w);
        }
        for (int32_t k = 1; k <= radius; ++k) {
            const uint16_t* left = centre - k * pixelBytes;
            const uint16_t* right = centre + k * pixelBytes;
            const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weights[k]));
            const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left));
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right));
            const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 8));
            const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 8));
            // l0 and r0 cover the first eight values of the block, l1 and r1 the last eight. The
            // terms of a lane total at most 534773760, well inside a signed 32-bit integer.
            sums[0] = _mm_add_epi32(sums[0], PairTerms(_mm_unpacklo_epi16(l0, r0), w));
            sums[1] = _mm_add_epi32(sums[1], PairTerms(_mm_unpackhi_epi16(l0, r0), w));
            sums[2] = _mm_add_epi32(sums[2], PairTerms(_mm_unpacklo_epi16(l1, r1), w));
            sums[3] = _mm_add_epi32(sums[3], PairTerms(_mm_unpackhi_epi16(l1, r1), w));
        }
        for (__m128i& sum : sums) {
            // The largest sum comes out as (534773760 + 1048576) >> 21 = 255, so the saturation in
            // the packs never takes effect.
            sum = _mm_srai_epi32(_mm_add_epi32(sum, round), 21);
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    if (i < count) {
        // Integer arithmetic gives the same bytes at any split, so the place where the blocks end
        // leaves no trace in the output.
        GaussHorizontalScalar(padded + i, weights, radius, count - i, pixelBytes, out + i);
    }
}

} // namespace Transformers::Kernels

#endif
