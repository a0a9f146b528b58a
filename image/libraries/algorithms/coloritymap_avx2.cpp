// The AVX2 form of the colority map's per-pixel step: eight pixels at a time in 32-bit lanes, the
// weight tables read by gathers. Compiled for the baseline processor; only these functions use
// AVX2, and they run only when ColorityKernelsAvailable() says so.
//
// Every step gives the integers of the pixel-by-pixel form. The divisions by the constants 9, 30
// and 3 become a multiplication and a shift whose results are checked below for every numerator
// the step can meet; the division of the saturation by the variable hi goes through single
// precision, which is exact here: numerator and divisor are integers below 2^16, so a quotient
// that is a whole number comes out exactly, and any other lies at least 1 / 255 from the next
// whole number, far more than the rounding error of one division.
#include "algorithms/coloritykernels.h"

#include <cstddef>

#include "algorithms/coloritymap.h"

namespace {

// floor(n / divisor) as (n * Magic) >> Shift, for 0 <= n <= limit.
constexpr bool MagicDivides(int64_t divisor, int64_t magic, int shift, int64_t limit)
{
    for (int64_t n = 0; n <= limit; ++n) {
        if (((n * magic) >> shift) != n / divisor) {
            return false;
        }
    }
    return true;
}

constexpr int32_t Magic9 = 7282;   // |3 x 3 chroma sum| <= 9 x 128
constexpr int32_t Magic30 = 34953; // (30 - d) L(Y) <= 30 x 255, shift 20
constexpr int32_t Magic3 = 21846;  // lo + mid + hi <= 765
static_assert(MagicDivides(9, Magic9, 16, 9 * 128));
static_assert(MagicDivides(30, Magic30, 20, 30 * 255));
static_assert(MagicDivides(3, Magic3, 16, 765));
static_assert(int64_t{30 * 255} * Magic30 < (int64_t{1} << 31), "the product stays in 32 bits");

// The saturation tables side by side: the linear one follows the quadratic one, so one gather
// with index saturation + 256 for light colours reads either.
static_assert(offsetof(CColorityTables, LinearSaturationWeight) ==
              offsetof(CColorityTables, QuadraticSaturationWeight) + 256 * sizeof(int32_t));

} // namespace

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace {

// Eight signed sums divided by 9, truncating toward zero as C++ does.
LUMIVEX_AVX2 inline __m256i DivideBy9(__m256i n)
{
    const __m256i magnitude = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_abs_epi32(n), _mm256_set1_epi32(Magic9)), 16);
    return _mm256_sign_epi32(magnitude, n);
}

LUMIVEX_AVX2 inline __m256i Load(const int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LUMIVEX_AVX2 inline __m256i Weigh(__m256i v, int32_t weight)
{
    return _mm256_mullo_epi32(v, _mm256_set1_epi32(weight));
}

// Eight values 0..255 as eight bytes.
LUMIVEX_AVX2 inline void StoreBytes(uint8_t* out, __m256i v)
{
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

} // namespace

bool ColorityKernelsAvailable()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

LUMIVEX_AVX2 int32_t ComputeColorityPixelsAvx2(const uint8_t* luma, const int32_t* cb, const int32_t* cr,
                                               const int32_t* cbSums, const int32_t* crSums, int32_t width,
                                               uint8_t* achromatic, uint8_t* colority, uint8_t* darkness)
{
    const CColorityTables& t = GetColorityTables();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c255 = _mm256_set1_epi32(255);
    const __m256i c30 = _mm256_set1_epi32(30);
    const __m256i c128 = _mm256_set1_epi32(128);
    const __m256i one = _mm256_set1_epi32(32768);
    const __m256i half = _mm256_set1_epi32(16384);
    const int32_t count = width / 8 * 8;
    for (int32_t x = 0; x < count; x += 8) {
        const __m256i y = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)));
        const __m256i meanCb =
            DivideBy9(_mm256_add_epi32(_mm256_add_epi32(Load(cbSums + x), Load(cbSums + x + 1)), Load(cbSums + x + 2)));
        const __m256i meanCr =
            DivideBy9(_mm256_add_epi32(_mm256_add_epi32(Load(crSums + x), Load(crSums + x + 1)), Load(crSums + x + 2)));
        StoreBytes(darkness + x, _mm256_sub_epi32(c255, y));

        // Achromatic weight.
        const __m256i absCb = _mm256_abs_epi32(meanCb), absCr = _mm256_abs_epi32(meanCr);
        const __m256i own = _mm256_add_epi32(_mm256_abs_epi32(Load(cb + x)), _mm256_abs_epi32(Load(cr + x)));
        const __m256i d = _mm256_min_epi32(own, _mm256_add_epi32(absCb, absCr));
        const __m256i lumaWeight = _mm256_i32gather_epi32(t.LumaWeight, y, 4);
        const __m256i flat = _mm256_max_epi32(_mm256_sub_epi32(c30, d), zero); // 0 for d > 30
        const __m256i achromaticWeight =
            _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(flat, lumaWeight), _mm256_set1_epi32(Magic30)), 20);
        StoreBytes(achromatic + x, achromaticWeight);

        // The colour rebuilt from the luma and the mean chroma.
        const __m256i scaled = _mm256_add_epi32(_mm256_mullo_epi32(y, one), half);
        const __m256i g = _mm256_srai_epi32(
            _mm256_sub_epi32(scaled, _mm256_add_epi32(_mm256_mullo_epi32(meanCb, _mm256_set1_epi32(11275)),
                                                      _mm256_mullo_epi32(meanCr, _mm256_set1_epi32(23401)))),
            15);
        const __m256i r =
            _mm256_srai_epi32(_mm256_add_epi32(scaled, _mm256_mullo_epi32(meanCr, _mm256_set1_epi32(45940))), 15);
        const __m256i b =
            _mm256_srai_epi32(_mm256_add_epi32(scaled, _mm256_mullo_epi32(meanCb, _mm256_set1_epi32(58066))), 15);
        const __m256i smallest = _mm256_min_epi32(_mm256_min_epi32(b, g), r);
        const __m256i largest = _mm256_max_epi32(_mm256_max_epi32(b, g), r);
        const __m256i middle =
            _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(b, g), r), smallest), largest);
        const __m256i lo = _mm256_max_epi32(smallest, zero);
        const __m256i hi = _mm256_min_epi32(largest, c255);
        const __m256i mid = _mm256_min_epi32(_mm256_max_epi32(middle, zero), c255);
        const __m256i chromatic = _mm256_cmpgt_epi32(hi, lo);

        // Saturation (hi - lo) 255 / hi in single precision; the divisor kept off 0 where unused.
        const __m256 numerator = _mm256_cvtepi32_ps(_mm256_mullo_epi32(_mm256_sub_epi32(hi, lo), c255));
        const __m256 divisor = _mm256_cvtepi32_ps(_mm256_max_epi32(hi, _mm256_set1_epi32(1)));
        const __m256i saturation = _mm256_and_si256(chromatic, _mm256_cvttps_epi32(_mm256_div_ps(numerator, divisor)));
        const __m256i mean3 = _mm256_srli_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(lo, mid), hi), _mm256_set1_epi32(Magic3)), 16);
        const __m256i intensity = _mm256_blendv_epi8(hi, mean3, chromatic);

        const __m256i light = _mm256_cmpgt_epi32(c128, intensity); // intensity < 128: quadratic
        const __m256i saturationIndex =
            _mm256_add_epi32(saturation, _mm256_andnot_si256(light, _mm256_set1_epi32(256)));
        const __m256i saturationWeight = _mm256_i32gather_epi32(t.QuadraticSaturationWeight, saturationIndex, 4);
        const __m256i intensityWeight = _mm256_i32gather_epi32(t.IntensityWeight, intensity, 4);
        const __m256i w = _mm256_min_epi32(saturationWeight, intensityWeight);
        const __m256i chromaWeight = _mm256_i32gather_epi32(t.ChromaWeight, _mm256_max_epi32(absCb, absCr), 4);
        StoreBytes(colority + x, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(w, chromaWeight), half), 15));
    }
    return count;
}

LUMIVEX_AVX2 int32_t ConvertBGRToLumaChromaAvx2(const Image::CRGBColor* row, uint8_t* luma, int32_t* cb, int32_t* cr,
                                                int32_t width)
{
    // Each lane gathers the four bytes at its pixel: blue, green, red and the next pixel's blue,
    // so a block is taken only while a pixel follows it on the row.
    const __m256i offsets = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i half = _mm256_set1_epi32(16384);
    int32_t x = 0;
    for (; x + 8 < width; x += 8) {
        const __m256i bgr =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(reinterpret_cast<const uint8_t*>(row + x)), offsets, 1);
        const __m256i b = _mm256_and_si256(bgr, low);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(bgr, 8), low);
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(bgr, 16), low);
        const __m256i y = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(Weigh(b, 3735), Weigh(g, 19235)), _mm256_add_epi32(Weigh(r, 9798), half)),
            15);
        const __m256i u =
            _mm256_srai_epi32(_mm256_sub_epi32(Weigh(b, 16384), _mm256_add_epi32(Weigh(g, 10855), Weigh(r, 5529))), 15);
        const __m256i v =
            _mm256_srai_epi32(_mm256_sub_epi32(Weigh(r, 16384), _mm256_add_epi32(Weigh(g, 13720), Weigh(b, 2664))), 15);
        StoreBytes(luma + x, y);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + x), u);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + x), v);
    }
    return x;
}

#else

int32_t ConvertBGRToLumaChromaAvx2(const Image::CRGBColor*, uint8_t*, int32_t*, int32_t*, int32_t)
{
    return 0;
}

bool ColorityKernelsAvailable()
{
    return false;
}

int32_t ComputeColorityPixelsAvx2(const uint8_t*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                                  int32_t, uint8_t*, uint8_t*, uint8_t*)
{
    return 0;
}

#endif
