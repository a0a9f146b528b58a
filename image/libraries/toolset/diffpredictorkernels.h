// The inner loops of the horizontal differencing predictor, on the bytes of one row piece.
//
// Within a row, byte i of a pixel of `bytesPerPixel` bytes is predicted by the byte one pixel
// earlier, i - bytesPerPixel; all arithmetic wraps modulo 256. These kernels handle the part of a
// piece whose predecessor lies in the piece itself (indices bytesPerPixel .. count - 1); the
// streams handle the first pixel of a piece, whose predecessor lies in the previous piece.
//
// Decoding is a running sum along each of the bytesPerPixel byte chains, which a plain loop does
// one dependent add at a time. The SSE2 variant sums 16 bytes in at most four shifted adds and
// carries the last pixel into the next block; the AVX2 variant does the same on 32 bytes.
// DecodeRowBody is the one dispatch point: AVX2 for 1 and 3 bytes per pixel on processors that
// have it, else SSE2 for 1, 2, 3, 4 and 8 bytes per pixel where the build has it, else the scalar
// reference. All give the same bytes.
#pragma once

#include <cstdint>

namespace Image::DiffPredictorKernels {

// data[i] += data[i - bytesPerPixel] for bytesPerPixel <= i < count, in increasing i, in place.
void DecodeRowBody(uint8_t* data, int64_t count, int32_t bytesPerPixel);
void DecodeRowBodyScalar(uint8_t* data, int64_t count, int32_t bytesPerPixel);
// Whether the SSE2 variant exists in this build; it handles 1, 2, 3, 4 and 8 bytes per pixel
// (others are the internal error).
bool HasDecodeRowBodySse2();
void DecodeRowBodySse2(uint8_t* data, int64_t count, int32_t bytesPerPixel);
// Whether the AVX2 variant can run here (x86-64 builds, on processors with AVX2); it handles 1 and
// 3 bytes per pixel and hands other sizes to the scalar kernel.
bool HasDecodeRowBodyAvx2();
void DecodeRowBodyAvx2(uint8_t* data, int64_t count, int32_t bytesPerPixel);

// out[i] = in[i] - in[i - bytesPerPixel] for bytesPerPixel <= i < count; `in` and `out` do not
// overlap. Loops of constant width for 1 and 3 bytes per pixel, which the compiler vectorises.
void EncodeRowBody(const uint8_t* in, uint8_t* out, int64_t count, int32_t bytesPerPixel);

} // namespace Image::DiffPredictorKernels
