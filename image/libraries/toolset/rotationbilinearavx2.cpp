// The AVX2 interior kernel of the bilinear rotation (rotationbilinear.h), eight samples at a time.
//
// The weights of eight samples are formed in 32-bit lanes exactly as the scalar kernel forms them;
// the neighbours are fetched by scalar loads (the rows differ from sample to sample) and arranged
// as 16-bit pairs (P00, P10) and (P01, P11), and each channel's sum is two 16-bit multiply-adds
// with the weight pairs (W00, W10) and (W01, W11). The multiply-adds take signed 16-bit weights;
// every weight is at most 32767 except W00 = 32768 at fx = fy = 0, where the other three are 0 and
// the value is P00. There W00 is taken as 32767: (32767 p + 16384) >> 15 is p for every p in
// 0..255, so the bytes are those of the scalar kernel.
#include "toolset/rotationbilinearvector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMIVEX_ROTATION_AVX2 1
#include <immintrin.h>
#endif

namespace Image {

#if LUMIVEX_ROTATION_AVX2

#define LUMIVEX_TARGET_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int32_t Group = 8;

struct CWeightPairs {
    __m256i Top;    // W00 | W10 << 16 per sample
    __m256i Bottom; // W01 | W11 << 16 per sample
};

LUMIVEX_TARGET_AVX2 inline CWeightPairs WeightPairs(__m256i xs, __m256i ys)
{
    const __m256i fraction = _mm256_set1_epi32(32767);
    const __m256i one = _mm256_set1_epi32(32768);
    const __m256i fx = _mm256_and_si256(xs, fraction);
    const __m256i fy = _mm256_and_si256(ys, fraction);
    const __m256i gx = _mm256_sub_epi32(one, fx);
    const __m256i gy = _mm256_sub_epi32(one, fy);
    const __m256i w00 = _mm256_min_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(gy, gx), 15), fraction);
    const __m256i w10 = _mm256_srli_epi32(_mm256_mullo_epi32(gy, fx), 15);
    const __m256i w01 = _mm256_srli_epi32(_mm256_mullo_epi32(fy, gx), 15);
    const __m256i w11 = _mm256_srli_epi32(_mm256_mullo_epi32(fy, fx), 15);
    return {_mm256_or_si256(w00, _mm256_slli_epi32(w10, 16)), _mm256_or_si256(w01, _mm256_slli_epi32(w11, 16))};
}

// (top . weights.Top + bottom . weights.Bottom + 16384) >> 15 per 32-bit lane.
LUMIVEX_TARGET_AVX2 inline __m256i Blend(__m256i top, __m256i bottom, __m256i topWeights, __m256i bottomWeights)
{
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(top, topWeights), _mm256_madd_epi16(bottom, bottomWeights));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(16384)), 15);
}

LUMIVEX_TARGET_AVX2 inline __m256i Steps(int32_t step)
{
    return _mm256_setr_epi32(0, step, 2 * step, 3 * step, 4 * step, 5 * step, 6 * step, 7 * step);
}

inline uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The values of eight samples from their neighbour pairs (P00 | P10 << 8 and P01 | P11 << 8 per
// sample), stored at out; with preserve background, a sample with a neighbour equal to the
// background becomes the background.
LUMIVEX_TARGET_AVX2 inline void GrayValues(const CRotationLineSource<CGrayColor>& source, __m128i topPairs,
                                           __m128i bottomPairs, __m256i xs, __m256i ys, CGrayColor* out)
{
    const CWeightPairs weights = WeightPairs(xs, ys);
    const __m256i values =
        Blend(_mm256_cvtepu8_epi16(topPairs), _mm256_cvtepu8_epi16(bottomPairs), weights.Top, weights.Bottom);
    const __m256i words = _mm256_packus_epi32(values, values);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
    if (source.PreserveBackground) {
        const __m128i background = _mm_set1_epi8(static_cast<char>(source.Background));
        const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(topPairs, background)) |
                                                     _mm_movemask_epi8(_mm_cmpeq_epi8(bottomPairs, background)));
        for (int k = 0; k < Group; ++k) {
            if ((equal >> (2 * k) & 3u) != 0) {
                out[k] = source.Background;
            }
        }
    }
}

LUMIVEX_TARGET_AVX2 void GrayGroup(const CRotationLineSource<CGrayColor>& source, int32_t x, int32_t y, int32_t stepX,
                                   int32_t stepY, __m256i xs, __m256i ys, CGrayColor* out)
{
    // The pairs go through memory: sixteen scalar stores and two loads cost less than sixteen
    // inserts.
    alignas(16) uint16_t pairs[2 * Group];
    for (int k = 0; k < Group; ++k, x += stepX, y += stepY) {
        const int32_t i = x >> 15;
        const int32_t j = y >> 15;
        pairs[k] = Load16(source.Rows[j] + i);
        pairs[Group + k] = Load16(source.Rows[j + 1] + i);
    }
    const __m128i topPairs = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs));
    const __m128i bottomPairs = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs + Group));
    GrayValues(source, topPairs, bottomPairs, xs, ys, out);
}

// The pairs of sixteen bytes of a row from column `first`, picked by `control`.
LUMIVEX_TARGET_AVX2 inline __m128i RowWindow(const CRotationLineSource<CGrayColor>& source, int32_t row, int32_t first,
                                             __m128i control)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source.Rows[row] + first)), control);
}

// Eight samples whose rows are jLow or jLow + 1 and whose columns start at iLow, with the sixteen
// bytes from iLow inside every row: the neighbour pairs come from one load per row and a byte
// shuffle, which suits the small angles of deskewing (a line changes row every 1 / sin pixels).
LUMIVEX_TARGET_AVX2 void GrayWindowGroup(const CRotationLineSource<CGrayColor>& source, int32_t iLow, int32_t jLow,
                                         bool twoRows, __m256i xs, __m256i ys, CGrayColor* out)
{
    const __m256i k = _mm256_sub_epi32(_mm256_srai_epi32(xs, 15), _mm256_set1_epi32(iLow));
    // Control word k | (k + 1) << 8 per sample: the bytes of P00 and P10 (or P01 and P11).
    const __m256i control32 = _mm256_add_epi32(_mm256_add_epi32(k, _mm256_slli_epi32(k, 8)), _mm256_set1_epi32(256));
    const __m128i control = _mm_packus_epi32(_mm256_castsi256_si128(control32), _mm256_extracti128_si256(control32, 1));
    __m128i topPairs = RowWindow(source, jLow, iLow, control);
    __m128i bottomPairs = RowWindow(source, jLow + 1, iLow, control);
    if (twoRows) {
        const __m256i lower = _mm256_cmpgt_epi32(_mm256_srai_epi32(ys, 15), _mm256_set1_epi32(jLow));
        const __m128i mask = _mm_packs_epi32(_mm256_castsi256_si128(lower), _mm256_extracti128_si256(lower, 1));
        topPairs = _mm_blendv_epi8(topPairs, bottomPairs, mask);
        bottomPairs = _mm_blendv_epi8(bottomPairs, RowWindow(source, jLow + 2, iLow, control), mask);
    }
    GrayValues(source, topPairs, bottomPairs, xs, ys, out);
}

LUMIVEX_TARGET_AVX2 inline __m128i LoadTwo(const uint8_t* first, const uint8_t* second)
{
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(second)));
}

// The byte shuffles that turn a window of a row into the pair layout of two samples (B0 B1 G0 G1
// R0 R1 x x each): index a + 2 b, where a and b (0 or 1) are the samples' columns less the
// window's first column.
LUMIVEX_TARGET_AVX2 inline __m128i PairControl(int a, int b)
{
    const __m128i base = _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 7, 0, 3, 1, 4, 2, 5, 6, 7);
    return _mm_add_epi8(base, _mm_set_epi64x(static_cast<int64_t>(0x0303030303030303ull * static_cast<uint64_t>(b)),
                                             static_cast<int64_t>(0x0303030303030303ull * static_cast<uint64_t>(a))));
}

// values[p]: samples 2p and 2p + 1 as B G R x lanes. Packed to bytes, the samples ordered and the
// x lanes dropped: the 24 bytes of eight pixels at out.
LUMIVEX_TARGET_AVX2 inline void StoreColorValues(const __m256i (&values)[Group / 2], CRGBColor* out)
{
    const __m256i words01 = _mm256_packus_epi32(values[0], values[1]);
    const __m256i words23 = _mm256_packus_epi32(values[2], values[3]);
    const __m256i bytes = _mm256_packus_epi16(words01, words23);
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m256i packed =
        _mm256_shuffle_epi8(ordered, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2,
                                                      4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), high);
    const uint32_t last = static_cast<uint32_t>(_mm_extract_epi32(high, 2));
    std::memcpy(o + 20, &last, sizeof last);
}

LUMIVEX_TARGET_AVX2 void ColorGroup(const CRotationLineSource<CRGBColor>& source, int32_t x, int32_t y, int32_t stepX,
                                    int32_t stepY, __m256i xs, __m256i ys, CRGBColor* out)
{
    int32_t x0 = x;
    int32_t y0 = y;
    const __m128i controls[4] = {PairControl(0, 0), PairControl(1, 0), PairControl(0, 1), PairControl(1, 1)};
    // B0 G0 R0 B1 G1 R1 x x -> (B0 B1) (G0 G1) (R0 R1) (x x): one 32-bit lane per channel pair.
    const __m128i pairs = _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 7, 8, 11, 9, 12, 10, 13, 14, 15);
    const int32_t lastWindow = source.Width - 6;
    const CWeightPairs weights = WeightPairs(xs, ys);
    __m256i values[Group / 2];
    for (int p = 0; p < Group / 2; ++p) {
        const int32_t ia = x >> 15;
        const int32_t ja = y >> 15;
        const int32_t ib = (x + stepX) >> 15;
        const int32_t jb = (y + stepY) >> 15;
        x += 2 * stepX;
        y += 2 * stepY;
        __m128i t;
        __m128i b;
        const int32_t m = std::min(ia, ib);
        if (ja == jb && m <= lastWindow) {
            // Both samples in one row: one sixteen-byte window per row holds both records.
            const __m128i control = controls[(ia - m) + 2 * (ib - m)];
            t = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source.Rows[ja] + m)), control);
            b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source.Rows[ja + 1] + m)), control);
        } else {
            // Each record: the bytes of P00 and P10 (or P01 and P11) and two more of the row.
            t = _mm_shuffle_epi8(LoadTwo(reinterpret_cast<const uint8_t*>(source.Rows[ja] + ia),
                                         reinterpret_cast<const uint8_t*>(source.Rows[jb] + ib)),
                                 pairs);
            b = _mm_shuffle_epi8(LoadTwo(reinterpret_cast<const uint8_t*>(source.Rows[ja + 1] + ia),
                                         reinterpret_cast<const uint8_t*>(source.Rows[jb + 1] + ib)),
                                 pairs);
        }
        const __m256i lanes = _mm256_setr_epi32(2 * p, 2 * p, 2 * p, 2 * p, 2 * p + 1, 2 * p + 1, 2 * p + 1, 2 * p + 1);
        values[p] =
            Blend(_mm256_cvtepu8_epi16(t), _mm256_cvtepu8_epi16(b), _mm256_permutevar8x32_epi32(weights.Top, lanes),
                  _mm256_permutevar8x32_epi32(weights.Bottom, lanes));
    }
    StoreColorValues(values, out);
    if (source.PreserveBackground) {
        const CRGBColor b = source.Background;
        const uint64_t pixel = uint64_t{b.Blue} | uint64_t{b.Green} << 8 | uint64_t{b.Red} << 16;
        const uint64_t pattern = pixel | pixel << 24;
        constexpr uint64_t First = 0xFFFFFFu;
        constexpr uint64_t Second = First << 24;
        for (int k = 0; k < Group; ++k, x0 += stepX, y0 += stepY) {
            const int32_t i = x0 >> 15;
            const int32_t j = y0 >> 15;
            const uint64_t t = Load64(reinterpret_cast<const uint8_t*>(source.Rows[j] + i)) ^ pattern;
            const uint64_t u = Load64(reinterpret_cast<const uint8_t*>(source.Rows[j + 1] + i)) ^ pattern;
            if ((t & First) == 0 || (t & Second) == 0 || (u & First) == 0 || (u & Second) == 0) {
                out[k] = b;
            }
        }
    }
}

} // namespace

bool HasVectorRotationKernelHere()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

LUMIVEX_TARGET_AVX2 void RotateInteriorVector(const CRotationLineSource<CGrayColor>& source, int32_t xs, int32_t ys,
                                              int32_t stepX, int32_t stepY, int32_t count, CGrayColor* out)
{
    // Two-byte loads stay within (i, i + 1): no group of the general form can read past a row. A
    // window reads the sixteen bytes from its lowest column.
    const int32_t lastWindow = source.Width - 16;
    const __m256i stepsX = Steps(stepX);
    const __m256i stepsY = Steps(stepY);
    int32_t n = 0;
    for (; n + Group <= count; n += Group) {
        const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(xs + n * stepX), stepsX);
        const __m256i y = _mm256_add_epi32(_mm256_set1_epi32(ys + n * stepY), stepsY);
        const int32_t x0 = xs + n * stepX;
        const int32_t y0 = ys + n * stepY;
        const int32_t iFirst = x0 >> 15;
        const int32_t iLast = (x0 + (Group - 1) * stepX) >> 15;
        const int32_t jFirst = y0 >> 15;
        const int32_t jLast = (y0 + (Group - 1) * stepY) >> 15;
        const int32_t iLow = std::min(iFirst, iLast);
        const int32_t jLow = std::min(jFirst, jLast);
        if (iLow <= lastWindow && std::abs(jLast - jFirst) <= 1) {
            GrayWindowGroup(source, iLow, jLow, jFirst != jLast, x, y, out + n);
        } else {
            GrayGroup(source, x0, y0, stepX, stepY, x, y, out + n);
        }
    }
    if (n < count) {
        RotateInteriorScalar(source, xs + n * stepX, ys + n * stepY, stepX, stepY, count - n, out + n);
    }
}

LUMIVEX_TARGET_AVX2 void RotateInteriorVector(const CRotationLineSource<CRGBColor>& source, int32_t xs, int32_t ys,
                                              int32_t stepX, int32_t stepY, int32_t count, CRGBColor* out)
{
    // An eight-byte load at pixel i reads two bytes past pixel i + 1: a group whose largest i is
    // above w - 3 goes to the scalar kernel.
    const __m256i stepsX = Steps(stepX);
    const __m256i stepsY = Steps(stepY);
    const int32_t lastSafe = source.Width - 3;
    int32_t n = 0;
    for (; n + Group <= count; n += Group) {
        const int32_t x0 = xs + n * stepX;
        const int32_t y0 = ys + n * stepY;
        const int32_t i0 = x0 >> 15;
        const int32_t i7 = (x0 + (Group - 1) * stepX) >> 15;
        if (i0 > lastSafe || i7 > lastSafe) {
            RotateInteriorScalar(source, x0, y0, stepX, stepY, Group, out + n);
            continue;
        }
        ColorGroup(source, x0, y0, stepX, stepY, _mm256_add_epi32(_mm256_set1_epi32(x0), stepsX),
                   _mm256_add_epi32(_mm256_set1_epi32(y0), stepsY), out + n);
    }
    if (n < count) {
        RotateInteriorScalar(source, xs + n * stepX, ys + n * stepY, stepX, stepY, count - n, out + n);
    }
}

LUMIVEX_TARGET_AVX2 bool SampleGroupVector(const CRotationLineSource<CGrayColor>& source, const int32_t* xs,
                                           const int32_t* ys, CGrayColor* out)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys));
    const __m256i i = _mm256_srai_epi32(x, 15);
    const __m256i j = _mm256_srai_epi32(y, 15);
    // 0 <= i < w - 1 and 0 <= j < h - 1 for all eight: every neighbour inside.
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(i, minusOne), _mm256_cmpgt_epi32(_mm256_set1_epi32(source.Width - 1), i)),
        _mm256_and_si256(_mm256_cmpgt_epi32(j, minusOne), _mm256_cmpgt_epi32(_mm256_set1_epi32(source.Height - 1), j)));
    if (_mm256_movemask_epi8(inside) != -1) {
        return false;
    }
    alignas(16) uint16_t pairs[2 * Group];
    for (int k = 0; k < Group; ++k) {
        const int32_t ik = xs[k] >> 15;
        const int32_t jk = ys[k] >> 15;
        pairs[k] = Load16(source.Rows[jk] + ik);
        pairs[Group + k] = Load16(source.Rows[jk + 1] + ik);
    }
    const __m128i topPairs = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs));
    const __m128i bottomPairs = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs + Group));
    GrayValues(source, topPairs, bottomPairs, x, y, out);
    return true;
}

LUMIVEX_TARGET_AVX2 bool SampleGroupVector(const CRotationLineSource<CRGBColor>& source, const int32_t* xs,
                                           const int32_t* ys, CRGBColor* out)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys));
    const __m256i i = _mm256_srai_epi32(x, 15);
    const __m256i j = _mm256_srai_epi32(y, 15);
    // Every neighbour inside, and i below w - 2: the eight-byte loads of (i, i + 1) stay in the row.
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(i, minusOne), _mm256_cmpgt_epi32(_mm256_set1_epi32(source.Width - 2), i)),
        _mm256_and_si256(_mm256_cmpgt_epi32(j, minusOne), _mm256_cmpgt_epi32(_mm256_set1_epi32(source.Height - 1), j)));
    if (_mm256_movemask_epi8(inside) != -1) {
        return false;
    }
    // B0 G0 R0 B1 G1 R1 x x -> (B0 B1) (G0 G1) (R0 R1) (x x): one 32-bit lane per channel pair.
    const __m128i pairs = _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 7, 8, 11, 9, 12, 10, 13, 14, 15);
    const CWeightPairs weights = WeightPairs(x, y);
    __m256i values[Group / 2];
    for (int p = 0; p < Group / 2; ++p) {
        const int32_t ia = xs[2 * p] >> 15;
        const int32_t ja = ys[2 * p] >> 15;
        const int32_t ib = xs[2 * p + 1] >> 15;
        const int32_t jb = ys[2 * p + 1] >> 15;
        const __m128i t = _mm_shuffle_epi8(LoadTwo(reinterpret_cast<const uint8_t*>(source.Rows[ja] + ia),
                                                   reinterpret_cast<const uint8_t*>(source.Rows[jb] + ib)),
                                           pairs);
        const __m128i b = _mm_shuffle_epi8(LoadTwo(reinterpret_cast<const uint8_t*>(source.Rows[ja + 1] + ia),
                                                   reinterpret_cast<const uint8_t*>(source.Rows[jb + 1] + ib)),
                                           pairs);
        const __m256i lanes = _mm256_setr_epi32(2 * p, 2 * p, 2 * p, 2 * p, 2 * p + 1, 2 * p + 1, 2 * p + 1, 2 * p + 1);
        values[p] =
            Blend(_mm256_cvtepu8_epi16(t), _mm256_cvtepu8_epi16(b), _mm256_permutevar8x32_epi32(weights.Top, lanes),
                  _mm256_permutevar8x32_epi32(weights.Bottom, lanes));
    }
    StoreColorValues(values, out);
    if (source.PreserveBackground) {
        const CRGBColor bg = source.Background;
        for (int k = 0; k < Group; ++k) {
            const CRGBColor* r0 = source.Rows[ys[k] >> 15] + (xs[k] >> 15);
            const CRGBColor* r1 = source.Rows[(ys[k] >> 15) + 1] + (xs[k] >> 15);
            if (r0[0] == bg || r0[1] == bg || r1[0] == bg || r1[1] == bg) {
                out[k] = bg;
            }
        }
    }
    return true;
}

#else

bool HasVectorRotationKernelHere()
{
    return false;
}

void RotateInteriorVector(const CRotationLineSource<CGrayColor>& source, int32_t xs, int32_t ys, int32_t stepX,
                          int32_t stepY, int32_t count, CGrayColor* out)
{
    RotateInteriorScalar(source, xs, ys, stepX, stepY, count, out);
}

void RotateInteriorVector(const CRotationLineSource<CRGBColor>& source, int32_t xs, int32_t ys, int32_t stepX,
                          int32_t stepY, int32_t count, CRGBColor* out)
{
    RotateInteriorScalar(source, xs, ys, stepX, stepY, count, out);
}

bool SampleGroupVector(const CRotationLineSource<CGrayColor>&, const int32_t*, const int32_t*, CGrayColor*)
{
    return false;
}

bool SampleGroupVector(const CRotationLineSource<CRGBColor>&, const int32_t*, const int32_t*, CRGBColor*)
{
    return false;
}

#endif

} // namespace Image
