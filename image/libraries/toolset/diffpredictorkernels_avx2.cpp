// The AVX2 decoding kernel of the differencing predictor, for 1 and 3 bytes per pixel.
//
// As the SSE2 kernel (diffpredictorkernels_sse2.cpp), on 32 bytes at a time. The byte shifts of
// AVX2 work within each 16-byte half, so after the shifted adds the upper half lacks the sums of
// the lower one: the lower half's last pixel (for three bytes per pixel, the last byte of each of
// the three chains, bytes 13 to 15) is added into the upper half. Three bytes per pixel step by
// 30 bytes (10 pixels) so that the carry pattern stays aligned, as the SSE2 kernel steps by 15.
//
// The functions are compiled for AVX2 one by one (the target attribute), so nothing else in the
// program is, and DecodeRowBody calls them only on processors that have AVX2.
#include "toolset/diffpredictorkernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMIVEX_HAVE_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace Image::DiffPredictorKernels {

#if defined(LUMIVEX_HAVE_AVX2_KERNELS)

namespace {

#define LUMIVEX_AVX2 __attribute__((target("avx2")))

LUMIVEX_AVX2 inline __m256i Load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LUMIVEX_AVX2 inline void Store(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The byte indices of a pattern within each half: lane j of the lower half gets index
// `lowFirst` + (j + lowPhase) mod 3, of the upper half `highFirst` + (j + highPhase) mod 3.
LUMIVEX_AVX2 inline __m256i Pattern3(int lowFirst, int lowPhase, int highFirst, int highPhase)
{
    alignas(32) int8_t bytes[32];
    for (int j = 0; j < 16; ++j) {
        bytes[j] = static_cast<int8_t>(lowFirst + (j + lowPhase) % 3);
        bytes[16 + j] = static_cast<int8_t>(highFirst + (j + highPhase) % 3);
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

LUMIVEX_AVX2 void Decode1(uint8_t* data, int64_t count)
{
    int64_t i = 1;
    const __m256i fifteen = _mm256_set1_epi8(15);
    __m256i carry = _mm256_set1_epi8(static_cast<char>(data[0]));
    for (; i + 32 <= count; i += 32) {
        __m256i x = Load(data + i);
        x = _mm256_add_epi8(x, _mm256_slli_si256(x, 1));
        x = _mm256_add_epi8(x, _mm256_slli_si256(x, 2));
        x = _mm256_add_epi8(x, _mm256_slli_si256(x, 4));
        x = _mm256_add_epi8(x, _mm256_slli_si256(x, 8));
        // The lower half's sum into every byte of the upper half.
        const __m256i lowTotal = _mm256_shuffle_epi8(x, fifteen);
        x = _mm256_add_epi8(x, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
        Store(data + i, _mm256_add_epi8(x, carry));
        const __m256i total = _mm256_shuffle_epi8(x, fifteen);
        carry = _mm256_add_epi8(carry, _mm256_permute2x128_si256(total, total, 0x11));
    }
    for (; i < count; ++i) {
        data[i] = static_cast<uint8_t>(data[i] + data[i - 1]);
    }
}

LUMIVEX_AVX2 void Decode3(uint8_t* data, int64_t count)
{
    int64_t i = 3;
    if (count - i >= 32) {
        // Byte 16 + j of a block continues the chain of byte 13 + j mod 3 of the lower half.
        const __m256i lowChains = Pattern3(13, 0, 13, 0);
        // The pattern of a pixel over a whole block: byte k is byte k mod 3 of the pixel. From a
        // pixel at bytes 0..2 of both halves, and from one at bytes 11..13 of both halves.
        const __m256i firstPixel = Pattern3(0, 0, 0, 1);
        const __m256i lastPixel = Pattern3(11, 0, 11, 1);
        const auto sums = [lowChains](__m256i x) LUMIVEX_AVX2 {
            x = _mm256_add_epi8(x, _mm256_slli_si256(x, 3));
            x = _mm256_add_epi8(x, _mm256_slli_si256(x, 6));
            x = _mm256_add_epi8(x, _mm256_slli_si256(x, 12));
            const __m256i low = _mm256_shuffle_epi8(x, lowChains);
            return _mm256_add_epi8(x, _mm256_permute2x128_si256(low, low, 0x08));
        };
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        __m256i carry = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(head), firstPixel);
        __m256i x = Load(data + i);
        for (; i + 30 + 32 <= count; i += 30) {
            const __m256i next = Load(data + i + 30);
            const __m256i s = sums(x);
            Store(data + i, _mm256_add_epi8(s, carry));
            // Bytes 27..29 of the block are bytes 11..13 of its upper half.
            const __m256i upper = _mm256_permute2x128_si256(s, s, 0x11);
            carry = _mm256_add_epi8(carry, _mm256_shuffle_epi8(upper, lastPixel));
            x = next;
        }
        Store(data + i, _mm256_add_epi8(sums(x), carry));
        i += 32;
    }
    for (; i < count; ++i) {
        data[i] = static_cast<uint8_t>(data[i] + data[i - 3]);
    }
}

} // namespace

bool HasDecodeRowBodyAvx2()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

void DecodeRowBodyAvx2(uint8_t* data, int64_t count, int32_t bytesPerPixel)
{
    if (bytesPerPixel == 1) {
        Decode1(data, count);
    } else if (bytesPerPixel == 3) {
        Decode3(data, count);
    } else {
        DecodeRowBodyScalar(data, count, bytesPerPixel);
    }
}

#else

bool HasDecodeRowBodyAvx2()
{
    return false;
}

void DecodeRowBodyAvx2(uint8_t* data, int64_t count, int32_t bytesPerPixel)
{
    DecodeRowBodyScalar(data, count, bytesPerPixel);
}

#endif

} // namespace Image::DiffPredictorKernels
