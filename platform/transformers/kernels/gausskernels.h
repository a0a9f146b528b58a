// The scalar and SSE2 variants of the Gauss passes (kernels/gaussrows.h), and the dispatch the
// public passes go through. SSE2 belongs to every x86-64 processor, so the choice is made when
// compiling; the tests compare the variants byte for byte.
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

} // namespace Transformers::Kernels
