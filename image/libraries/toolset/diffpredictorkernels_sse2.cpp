// The SSE2 decoding kernel of the differencing predictor, for 1 and 3 bytes per pixel.
//
// A block of 16 bytes x is summed along its byte chains in place: x += x << s for the shifts that
// double the reach (1, 2, 4, 8 bytes for one byte per pixel; 3, 6, 12 for three), after which lane
// j holds the sum of the lanes j, j - p, j - 2p, ... of the block. Adding the carry, the decoded
// pixel before the block repeated across the lanes, gives the decoded block. The next carry is the
// carry plus the block's own sums of its last pixel, so the chain between blocks is one add.
//
// Three bytes per pixel: the blocks step by 15 bytes (5 pixels), so every block starts on a pixel
// and the carry pattern stays aligned; lane 15 is decoded correctly as well, and the next block is
// loaded before this one is stored over it.
#include "toolset/diffpredictorkernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Vtrl/errors.h"

namespace Image::DiffPredictorKernels {

#if defined(__SSE2__)

namespace {

inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Byte 15 of v in every lane.
inline __m128i BroadcastLast(__m128i v)
{
    __m128i t = _mm_srli_si128(v, 15);
    t = _mm_unpacklo_epi8(t, t);
    t = _mm_unpacklo_epi16(t, t);
    return _mm_shuffle_epi32(t, 0);
}

// Bytes `first` .. `first` + 2 of v repeated across all lanes (lane j gets byte first + j mod 3).
inline __m128i RepeatPixel(__m128i v, __m128i lowThreeBytes)
{
    __m128i t = _mm_and_si128(_mm_srli_si128(v, 12), lowThreeBytes);
    t = _mm_or_si128(t, _mm_slli_si128(t, 3));
    t = _mm_or_si128(t, _mm_slli_si128(t, 6));
    return _mm_or_si128(t, _mm_slli_si128(t, 12));
}

void Decode1(uint8_t* data, int64_t count)
{
    int64_t i = 1;
    __m128i carry = _mm_set1_epi8(static_cast<char>(data[0]));
    for (; i + 16 <= count; i += 16) {
        __m128i x = Load(data + i);
        x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        Store(data + i, _mm_add_epi8(x, carry));
        carry = _mm_add_epi8(carry, BroadcastLast(x));
    }
    for (; i < count; ++i) {
        data[i] = static_cast<uint8_t>(data[i] + data[i - 1]);
    }
}

inline __m128i SumChains3(__m128i x)
{
    x = _mm_add_epi8(x, _mm_slli_si128(x, 3));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 6));
    return _mm_add_epi8(x, _mm_slli_si128(x, 12));
}

void Decode3(uint8_t* data, int64_t count)
{
    int64_t i = 3;
    if (count - i >= 16) {
        const __m128i lowThreeBytes = _mm_set_epi32(0, 0, 0, 0x00FFFFFF);
        // The decoded pixel before the block, repeated: lane j is byte j mod 3 of it.
        __m128i carry = _mm_and_si128(Load(data), lowThreeBytes);
        carry = _mm_or_si128(carry, _mm_slli_si128(carry, 3));
        carry = _mm_or_si128(carry, _mm_slli_si128(carry, 6));
        carry = _mm_or_si128(carry, _mm_slli_si128(carry, 12));
        __m128i x = Load(data + i);
        for (; i + 15 + 16 <= count; i += 15) {
            const __m128i next = Load(data + i + 15);
            const __m128i sums = SumChains3(x);
            Store(data + i, _mm_add_epi8(sums, carry));
            carry = _mm_add_epi8(carry, RepeatPixel(sums, lowThreeBytes));
            x = next;
        }
        Store(data + i, _mm_add_epi8(SumChains3(x), carry));
        i += 16;
    }
    for (; i < count; ++i) {
        data[i] = static_cast<uint8_t>(data[i] + data[i - 3]);
    }
}

} // namespace

bool HasDecodeRowBodySse2()
{
    return true;
}

void DecodeRowBodySse2(uint8_t* data, int64_t count, int32_t bytesPerPixel)
{
    if (bytesPerPixel == 1) {
        Decode1(data, count);
    } else {
        Vtrl::CheckInternal(bytesPerPixel == 3);
        Decode3(data, count);
    }
}

#else

bool HasDecodeRowBodySse2()
{
    return false;
}

void DecodeRowBodySse2(uint8_t* /*data*/, int64_t /*count*/, int32_t /*bytesPerPixel*/)
{
    Vtrl::InternalError();
}

#endif

} // namespace Image::DiffPredictorKernels
