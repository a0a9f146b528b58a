// The scalar kernels of the differencing predictor and the choice of the decoding kernel.
#include "toolset/diffpredictorkernels.h"

namespace Image::DiffPredictorKernels {

namespace {

// The fixed distance and __restrict let the loop be vectorised. Encoding in place would subtract
// bytes that are already differences.
template <int Bpp> void EncodeFixed(const uint8_t* __restrict in, uint8_t* __restrict out, int64_t count)
{
    for (int64_t i = Bpp; i < count; ++i) {
        out[i] = static_cast<uint8_t>(in[i] - in[i - Bpp]);
    }
}

} // namespace

void DecodeRowBodyScalar(uint8_t* data, int64_t count, int32_t bytesPerPixel)
{
    // The order must be increasing, since each sum needs its predecessor already decoded: with 1
    // byte per pixel, 5, 3, 255 becomes 5, 8, 7.
    for (int64_t i = bytesPerPixel; i < count; ++i) {
        data[i] = static_cast<uint8_t>(data[i] + data[i - bytesPerPixel]);
    }
}

void DecodeRowBody(uint8_t* data, int64_t count, int32_t bytesPerPixel)
{
    if ((bytesPerPixel == 1 || bytesPerPixel == 3) && HasDecodeRowBodyAvx2()) {
        DecodeRowBodyAvx2(data, count, bytesPerPixel);
        return;
    }
    // These widths must stay within those the SSE2 kernel accepts, as it raises the internal error
    // for others; 6 bytes per pixel, for example, goes to the scalar loop.
    const bool vector =
        bytesPerPixel == 1 || bytesPerPixel == 2 || bytesPerPixel == 3 || bytesPerPixel == 4 || bytesPerPixel == 8;
    if (vector && HasDecodeRowBodySse2()) {
        DecodeRowBodySse2(data, count, bytesPerPixel);
    } else {
        DecodeRowBodyScalar(data, count, bytesPerPixel);
    }
}

void EncodeRowBody(const uint8_t* in, uint8_t* out, int64_t count, int32_t bytesPerPixel)
{
    switch (bytesPerPixel) {
    case 1:
        EncodeFixed<1>(in, out, count);
        return;
    case 3:
        EncodeFixed<3>(in, out, count);
        return;
    default:
        // Bytes of out before bytesPerPixel are not written here; the caller fills them. A count
        // of at most one pixel writes nothing.
        for (int64_t i = bytesPerPixel; i < count; ++i) {
            out[i] = static_cast<uint8_t>(in[i] - in[i - bytesPerPixel]);
        }
        return;
    }
}

} // namespace Image::DiffPredictorKernels
