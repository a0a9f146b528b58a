// The scalar, SSE2 and AVX2 variants of the Gauss passes (kernels/gaussrows.h), and the dispatch
// the public passes go through. SSE2 belongs to every x86-64 processor, so that choice is made
// when compiling; AVX2, where the processor has it, is chosen at run time before SSE2. The tests
// compare the variants byte for byte.
#pragma once

#include <cstdint>

namespace Transformers::Kernels {

// Whether the public passes run the SSE2 variants.
constexpr bool UseSse2()
{
#if defined(__SSE2__)
    return true;
#else
    return false;
#endif
}

// `weights` holds offsets 0 .. radius; `padded` rows are as GaussHorizontal takes them.
void GaussVerticalScalar(const float* const* rows, const float* weights, int32_t radius, int32_t count, float* out);
void GaussVerticalScalar(const uint8_t* const* rows, const uint16_t* weights, int32_t radius, int32_t count,
                         uint16_t* out);
void GaussHorizontalScalar(const float* padded, const float* weights, int32_t radius, int32_t count, int32_t pixelBytes,
                           uint8_t* out);
void GaussHorizontalScalar(const uint16_t* padded, const uint16_t* weights, int32_t radius, int32_t count,
                           int32_t pixelBytes, uint8_t* out);

// Only where UseSse2() is true; the same results as the scalar variants.
void GaussVerticalSse2(const float* const* rows, const float* weights, int32_t radius, int32_t count, float* out);
void GaussVerticalSse2(const uint8_t* const* rows, const uint16_t* weights, int32_t radius, int32_t count,
                       uint16_t* out);
void GaussHorizontalSse2(const float* padded, const float* weights, int32_t radius, int32_t count, int32_t pixelBytes,
                         uint8_t* out);
void GaussHorizontalSse2(const uint16_t* padded, const uint16_t* weights, int32_t radius, int32_t count,
                         int32_t pixelBytes, uint8_t* out);

// The floating-point vertical pass over the source bytes themselves: each byte made float as it
// is read, the very sums of the pass over the rows made float.
void GaussVerticalScalar(const uint8_t* const* rows, const float* weights, int32_t radius, int32_t count, float* out);

// Whether the AVX2 variants run on this processor, tested once.
bool GaussAvx2Available();

// Only where GaussAvx2Available(); the same results as the scalar variants.
void GaussVerticalAvx2(const uint8_t* const* rows, const float* weights, int32_t radius, int32_t count, float* out);
void GaussVerticalAvx2(const uint8_t* const* rows, const uint16_t* weights, int32_t radius, int32_t count,
                       uint16_t* out);
void GaussHorizontalAvx2(const float* padded, const float* weights, int32_t radius, int32_t count, int32_t pixelBytes,
                         uint8_t* out);
void GaussHorizontalAvx2(const uint16_t* padded, const uint16_t* weights, int32_t radius, int32_t count,
                         int32_t pixelBytes, uint8_t* out);

} // namespace Transformers::Kernels
