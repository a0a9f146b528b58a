// AVX2 variants of the Gauss passes: the SSE2 variants' scheme on 32 values at a time. Every lane
// adds the terms in the scalar variants' order, multiplies and adds apart (no fused multiply-add,
// which would round once where the scalar pass rounds twice), so that the results are the same to
// the bit. The floating-point vertical pass reads the source bytes and makes them float in
// registers (exactly: bytes are small integers). Tails go through the scalar variants.
#include "kernels/gausskernels.h"
#include "kernels/gaussrows.h"

#include "Vtrl/errors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Runs the passes on blocks of 32 output values, with the loop over the kernel inside the loop
// over the blocks, so that the sums of a block stay in four vectors and are stored once. The
// target attribute lets these functions use AVX2 instructions while the rest of the build keeps
// its own baseline; a caller must therefore have had true from GaussAvx2Available() before
// entering one. What remains after the last full block goes to the scalar variants with shifted
// pointers. On processors other than x86 the same passes exist as stubs and the test answers
// false.
#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace Transformers::Kernels {

namespace {

// Eight bytes from `p` as eight floats.
LUMIVEX_AVX2 inline __m256 LoadBytes(const uint8_t* p)
{
    // The 64-bit load touches exactly eight bytes, so a block never reads past the 32 bytes it
    // covers, and the widening is unsigned: 200 becomes 200.0, not -56.0.
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Four vectors of eight 32-bit values, each held to 0..255, as 32 bytes in order.
LUMIVEX_AVX2 inline __m256i PackInOrder(__m256i q0, __m256i q1, __m256i q2, __m256i q3)
{
    // Two saturating steps do the clamping: first to signed 16 bits, then to unsigned 8, so 300
    // ends as 255 and -1 as 0. Both packs work within each 128-bit half, which leaves the groups
    // of four out of order.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q3));
    // Per 128-bit half: q0-3 of each | q4-7 of each; the dwords back in order.
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

} // namespace

LUMIVEX_AVX2 void GaussVerticalAvx2(const uint8_t* const* rows, const float* weights, int32_t radius, int32_t count,
                                    float* out)
{
    int32_t i = 0;
    // A count of 100 makes three blocks and leaves four values to the tail; a count below 32 goes
    // to the tail whole.
    for (; i + 32 <= count; i += 32) {
        const uint8_t* centre = rows[radius] + i;
        const __m256 w0 = _mm256_set1_ps(weights[0]);
        __m256 a0 = _mm256_mul_ps(w0, LoadBytes(centre));
        __m256 a1 = _mm256_mul_ps(w0, LoadBytes(centre + 8));
        __m256 a2 = _mm256_mul_ps(w0, LoadBytes(centre + 16));
        __m256 a3 = _mm256_mul_ps(w0, LoadBytes(centre + 24));
        for (int32_t k = 1; k <= radius; ++k) {
            const uint8_t* up = rows[radius - k] + i;
            const uint8_t* down = rows[radius + k] + i;
            const __m256 w = _mm256_set1_ps(weights[k]);
            // The sum of two bytes is at most 510 and exact in float, so rounding happens in the
            // product and in the running sum, at the same two places as in the scalar variant.
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, _mm256_add_ps(LoadBytes(up), LoadBytes(down))));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, _mm256_add_ps(LoadBytes(up + 8), LoadBytes(down + 8))));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(w, _mm256_add_ps(LoadBytes(up + 16), LoadBytes(down + 16))));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(w, _mm256_add_ps(LoadBytes(up + 24), LoadBytes(down + 24))));
        }
        _mm256_storeu_ps(out + i, a0);
        _mm256_storeu_ps(out + i + 8, a1);
        _mm256_storeu_ps(out + i + 16, a2);
        _mm256_storeu_ps(out + i + 24, a3);
    }
    if (i < count) {
        // Sized for the largest radius, of which the first 2 radius + 1 entries are filled. This
        // relies on the weights coming from a radius that GaussRadius has bounded.
        const uint8_t* tail[2 * MaxGaussRadius + 1];
        for (int32_t k = 0; k <= 2 * radius; ++k) {
            // The scalar variant counts from 0, so each row pointer moves on by the values already
            // done.
            tail[k] = rows[k] + i;
        }
        GaussVerticalScalar(tail, weights, radius, count - i, out + i);
    }
}

LUMIVEX_AVX2 void GaussHorizontalAvx2(const float* padded, const float* weights, int32_t radius, int32_t count,
                                      int32_t pixelBytes, uint8_t* out)
{
    const float* row = padded + radius * pixelBytes;
    const __m256 half = _mm256_set1_ps(0.5f);
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const float* centre = row + i;
        const __m256 w0 = _mm256_set1_ps(weights[0]);
        __m256 a0 = _mm256_mul_ps(w0, _mm256_loadu_ps(centre));
        __m256 a1 = _mm256_mul_ps(w0, _mm256_loadu_ps(centre + 8));
        __m256 a2 = _mm256_mul_ps(w0, _mm256_loadu_ps(centre + 16));
        __m256 a3 = _mm256_mul_ps(w0, _mm256_loadu_ps(centre + 24));
        for (int32_t k = 1; k <= radius; ++k) {
            // The neighbours lie k pixels away, not k vectors, so these addresses have no
            // particular alignment and need the unaligned loads. A block may begin inside a pixel,
            // as at value 32 with 3-byte pixels; the fixed distance still pairs each value with
            // its own channel.
            const float* left = centre - k * pixelBytes;
            const float* right = centre + k * pixelBytes;
            const __m256 w = _mm256_set1_ps(weights[k]);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, _mm256_add_ps(_mm256_loadu_ps(left), _mm256_loadu_ps(right))));
            a1 = _mm256_add_ps(a1,
                               _mm256_mul_ps(w, _mm256_add_ps(_mm256_loadu_ps(left + 8), _mm256_loadu_ps(right + 8))));
            a2 = _mm256_add_ps(
                a2, _mm256_mul_ps(w, _mm256_add_ps(_mm256_loadu_ps(left + 16), _mm256_loadu_ps(right + 16))));
            a3 = _mm256_add_ps(
                a3, _mm256_mul_ps(w, _mm256_add_ps(_mm256_loadu_ps(left + 24), _mm256_loadu_ps(right + 24))));
        }
        // Plus a half, truncated, saturated to 0 .. 255 by the packs: the scalar rounding.
        const __m256i bytes =
            PackInOrder(_mm256_cvttps_epi32(_mm256_add_ps(a0, half)), _mm256_cvttps_epi32(_mm256_add_ps(a1, half)),
                        _mm256_cvttps_epi32(_mm256_add_ps(a2, half)), _mm256_cvttps_epi32(_mm256_add_ps(a3, half)));
        // One store covers the whole block: four vectors of eight floats have become 32 bytes.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    if (i < count) {
        // The scalar variant adds radius x pixelBytes itself, so the padded pointer moves by i
        // alone. The left neighbours of the tail are then found among the values of the blocks
        // before it.
        GaussHorizontalScalar(padded + i, weights, radius, count - i, pixelBytes, out + i);
    }
}

// Works in 32-bit sums throughout: bytes are widened to 16 bits, and the multiply-add turns each
// adjacent pair of words into one 32-bit term. Integer sums are exact, so here only the final
// rounding has to match the scalar variant.
LUMIVEX_AVX2 void GaussVerticalAvx2(const uint8_t* const* rows, const uint16_t* weights, int32_t radius, int32_t count,
                                    uint16_t* out)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(64);
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        // Per 128-bit half the sums hold bytes 0-3, 4-7, 8-11, 12-15 of the half.
        __m256i sums[4];
        {
            const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[radius] + i));
            // The multiply-add takes signed words. Weights reach at most 16384, so the cast keeps
            // their value; from 32768 up they would turn negative.
            const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(weights[0]));
            const __m256i lo = _mm256_unpacklo_epi8(centre, zero);
            const __m256i hi = _mm256_unpackhi_epi8(centre, zero);
            // The centre has no partner, so its words are paired with zeros and each 32-bit lane
            // receives w p + w 0.
            sums[0] = _mm256_madd_epi16(_mm256_unpacklo_epi16(lo, zero), w);
            sums[1] = _mm256_madd_epi16(_mm256_unpackhi_epi16(lo, zero), w);
            sums[2] = _mm256_madd_epi16(_mm256_unpacklo_epi16(hi, zero), w);
            sums[3] = _mm256_madd_epi16(_mm256_unpackhi_epi16(hi, zero), w);
        }
        for (int32_t k = 1; k <= radius; ++k) {
            const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[radius - k] + i));
            const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[radius + k] + i));
            const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(weights[k]));
            // Interleaving gives up0 down0 up1 down1 and so on; widened to words, each pair falls
            // into one 32-bit lane. With up 10, down 20 and weight 3966 the lane gains 3966 x 30 =
            // 118980.
            const __m256i lo = _mm256_unpacklo_epi8(up, down);
            const __m256i hi = _mm256_unpackhi_epi8(up, down);
            sums[0] = _mm256_add_epi32(sums[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            sums[1] = _mm256_add_epi32(sums[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            sums[2] = _mm256_add_epi32(sums[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            sums[3] = _mm256_add_epi32(sums[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        for (__m256i& sum : sums) {
            // The sums are not negative, so the arithmetic shift equals the scalar variant's
            // unsigned one. The result is at most 32640, below the 32767 at which the signed pack
            // that follows would clip.
            sum = _mm256_srai_epi32(_mm256_add_epi32(sum, round), 7);
        }
        // Words of bytes 0-7 | 16-23 and 8-15 | 24-31.
        const __m256i first = _mm256_packs_epi32(sums[0], sums[1]);
        const __m256i second = _mm256_packs_epi32(sums[2], sums[3]);
        // 0x20 joins the two low halves, values 0-15, and 0x31 the two high halves, values 16-31.
        // Storing first and second as they are would swap values 8-15 with 16-23.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm256_permute2x128_si256(first, second, 0x31));
    }
    if (i < count) {
        const uint8_t* tail[2 * MaxGaussRadius + 1];
        for (int32_t k = 0; k <= 2 * radius; ++k) {
            tail[k] = rows[k] + i;
        }
        GaussVerticalScalar(tail, weights, radius, count - i, out + i);
    }
}

// Relies on the vertical result staying at or below 32640: the multiply-add reads the values as
// signed words, and anything above 32767 would count as negative.
LUMIVEX_AVX2 void GaussHorizontalAvx2(const uint16_t* padded, const uint16_t* weights, int32_t radius, int32_t count,
                                      int32_t pixelBytes, uint8_t* out)
{
    const uint16_t* row = padded + radius * pixelBytes;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << 20);
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const uint16_t* centre = row + i;
        // Per 128-bit half the sums hold values 0-3 and 4-7 of the half.
        __m256i sums[4];
        {
            const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(weights[0]));
            const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre));
            const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + 16));
            // Unpacking works per half, so sums[0] holds values 0-3 and 8-11, sums[1] 4-7 and
            // 12-15; sums[2] and sums[3] hold the same places of the next sixteen.
            sums[0] = _mm256_madd_epi16(_mm256_unpacklo_epi16(c0, zero), w);
            sums[1] = _mm256_madd_epi16(_mm256_unpackhi_epi16(c0, zero), w);
            sums[2] = _mm256_madd_epi16(_mm256_unpacklo_epi16(c1, zero), w);
            sums[3] = _mm256_madd_epi16(_mm256_unpackhi_epi16(c1, zero), w);
        }
        for (int32_t k = 1; k <= radius; ++k) {
            const uint16_t* left = centre - k * pixelBytes;
            const uint16_t* right = centre + k * pixelBytes;
            const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(weights[k]));
            const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left));
            const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right));
            const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + 16));
            const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + 16));
            // The weights total 16384, so a lane ends at no more than 32640 x 16384, about a
            // quarter of the signed 32-bit range.
            sums[0] = _mm256_add_epi32(sums[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(l0, r0), w));
            sums[1] = _mm256_add_epi32(sums[1], _mm256_madd_epi16(_mm256_unpackhi_epi16(l0, r0), w));
            sums[2] = _mm256_add_epi32(sums[2], _mm256_madd_epi16(_mm256_unpacklo_epi16(l1, r1), w));
            sums[3] = _mm256_add_epi32(sums[3], _mm256_madd_epi16(_mm256_unpackhi_epi16(l1, r1), w));
        }
        for (__m256i& sum : sums) {
            // Brings each lane to 0 .. 255, so the packs below only narrow and never clip.
            sum = _mm256_srai_epi32(_mm256_add_epi32(sum, round), 21);
        }
        // Words 0-15 and 16-31 in order; the bytes per half 0-7 16-23 | 8-15 24-31.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(sums[0], sums[1]), _mm256_packs_epi32(sums[2], sums[3]));
        // 0xD8 picks the quadwords 0, 2, 1, 3 and so swaps the middle two, which puts bytes 8-15
        // back before 16-23.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    if (i < count) {
        GaussHorizontalScalar(padded + i, weights, radius, count - i, pixelBytes, out + i);
    }
}

bool GaussAvx2Available()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together; later calls only read the stored answer.
    static const bool available = [] {
        // Fills the processor data that __builtin_cpu_supports reads, which matters if the first
        // call comes before the runtime's own constructors have run.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

} // namespace Transformers::Kernels

#else

namespace Transformers::Kernels {

// With false here the dispatch never reaches the stubs below. They still have to be defined,
// because the dispatch names them behind a run-time test, which does not remove the reference from
// the program.
bool GaussAvx2Available()
{
    return false;
}

void GaussVerticalAvx2(const uint8_t* const*, const float*, int32_t, int32_t, float*)
{
    Vtrl::InternalError();
}
void GaussVerticalAvx2(const uint8_t* const*, const uint16_t*, int32_t, int32_t, uint16_t*)
{
    Vtrl::InternalError();
}
void GaussHorizontalAvx2(const float*, const float*, int32_t, int32_t, int32_t, uint8_t*)
{
    Vtrl::InternalError();
}
void GaussHorizontalAvx2(const uint16_t*, const uint16_t*, int32_t, int32_t, int32_t, uint8_t*)
{
    Vtrl::InternalError();
}

} // namespace Transformers::Kernels

#endif
