// The inner loop of the compact crop's side search: the sums of every base of one slope.
//
// Rows of `columns` hold, for each position t along the band, the plane's values across it,
// padded with the border value; base k of the slope takes row t at index offsets[t] + k. The sums
// of all bases are thus shifted row additions, taken in 16-bit lanes for at most 257 rows at a time
// (257 x 255 fits) and then widened. Integer sums in any order give the reference's result; the
// portable and the AVX2 kernel are this one body compiled twice.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Image::CompactSideSearch {

// sums[k] = sum over t < along of columns[t * stride + offsets[t] + k], k < count; `partial` holds
// count 16-bit values of scratch.
using TSumSlope = void (*)(const uint8_t* columns, int64_t stride, const int32_t* offsets, int32_t along, int32_t count,
                           int32_t* sums, uint16_t* partial);

[[gnu::always_inline]] inline void SumSlopeBody(const uint8_t* columns, int64_t stride, const int32_t* offsets,
                                                int32_t along, int32_t count, int32_t* sums, uint16_t* partial)
{
    std::fill_n(sums, count, 0);
    for (int32_t block = 0; block < along; block += 257) {
        const int32_t end = std::min(along, block + 257);
        std::fill_n(partial, count, uint16_t{0});
        for (int32_t t = block; t < end; ++t) {
            const uint8_t* row = columns + t * stride + offsets[t];
            for (int32_t k = 0; k < count; ++k) {
                partial[k] = static_cast<uint16_t>(partial[k] + row[k]);
            }
        }
        for (int32_t k = 0; k < count; ++k) {
            sums[k] += partial[k];
        }
    }
}

void SumSlopePortable(const uint8_t* columns, int64_t stride, const int32_t* offsets, int32_t along, int32_t count,
                      int32_t* sums, uint16_t* partial);
// Null where the processor or the compiler has no AVX2.
TSumSlope SumSlopeAvx2();

} // namespace Image::CompactSideSearch
