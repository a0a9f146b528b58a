// The SSE2 decoding kernel of the differencing predictor, for 1, 2, 3, 4 and 8 bytes per pixel.
//
// A block of 16 bytes x is summed along its byte chains in place: x += x << s for the shifts that
// double the reach (P, 2P, ... below 16 bytes for P a power of two; 3, 6, 12 for three), after which lane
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

// Bytes `first` .. `first` + 2 of v repeated across all lanes (lane j gets byte first + j mod 3).
inline __m128i RepeatPixel(__m128i v, __m128i lowThreeBytes)
{
    __m128i t = _mm_and_si128(_mm_srli_si128(v, 12), lowThreeBytes);
    t = _mm_or_si128(t, _mm_slli_si128(t, 3));
    t = _mm_or_si128(t, _mm_slli_si128(t, 6));
    return _mm_or_si128(t, _mm_slli_si128(t, 12));
}

// The last pixel of P bytes (P = 1, 2, 4 or 8) of v repeated across all lanes.
template <int P> inline __m128i RepeatLastPixel(__m128i v)
{
    if constexpr (P == 8) {
        return _mm_unpackhi_epi64(v, v);
    } else if constexpr (P == 4) {
        return _mm_shuffle_epi32(v, 0xFF);
    } else if constexpr (P == 2) {
        const __m128i t = _mm_shufflehi_epi16(v, 0xFF);
        return _mm_unpackhi_epi64(t, t);
    } else {
        __m128i t = _mm_srli_si128(v, 15);
        t = _mm_unpacklo_epi8(t, t);
        t = _mm_unpacklo_epi16(t, t);
        return _mm_shuffle_epi32(t, 0);
    }
}

// Pixels of P bytes, P a power of two up to 8: the 16-byte blocks always start on a pixel.
template <int P> void DecodePowerOfTwo(uint8_t* data, int64_t count)
{
    int64_t i = P;
    if (count - i >= 16) {
        // The decoded first pixel, repeated.
        __m128i carry = RepeatLastPixel<P>(_mm_slli_si128(Load(data), 16 - P));
        for (; i + 16 <= count; i += 16) {
            __m128i x = Load(data + i);
            if constexpr (P < 2) {
                x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
            }
            if constexpr (P < 4) {
                x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
            }
            if constexpr (P < 8) {
                x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
            }
            x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
            Store(data + i, _mm_add_epi8(x, carry));
            carry = _mm_add_epi8(carry, RepeatLastPixel<P>(x));
        }
    }
    for (; i < count; ++i) {
        data[i] = static_cast<uint8_t>(data[i] + data[i - P]);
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
    switch (bytesPerPixel) {
    case 1:
        DecodePowerOfTwo<1>(data, count);
        return;
    case 2:
        DecodePowerOfTwo<2>(data, count);
        return;
    case 3:
        Decode3(data, count);
        return;
    case 4:
        DecodePowerOfTwo<4>(data, count);
        return;
    case 8:
        DecodePowerOfTwo<8>(data, count);
        return;
    default:
        Vtrl::InternalError();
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
