// The convolution kernel of the network, scalar and SSE2.
#include "cnnkernels.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nvrx::Kernels {

namespace {

// Weights are ordered by row, column, input channel, then chunk, with the lanes of a chunk
// adjacent, so one input value meets consecutive filter weights. With filterWidth 3, channels 2,
// chunks 2 and 8 lanes, ky 1 and kx 2 start at (3 + 2) * 2 * 2 * 8 = 160 floats.
const float* WeightsAt(const CConvolutionPixel& p, int ky, int kx)
{
    return p.packed + (int64_t{ky} * p.filterWidth + kx) * p.channels * p.chunks * ConvolutionLanes;
}

// Channels of a pixel are adjacent and rows are inWidth pixels apart. Nothing is clamped here, so
// the caller's kernel ranges must keep top + ky and left + kx inside the input. With top -1, for
// example, ky has to start at 1.
const float* PixelAt(const CConvolutionPixel& p, int ky, int kx)
{
    return p.in + (int64_t{p.top + ky} * p.inWidth + p.left + kx) * p.channels;
}

// Drops the padding lanes of a partly filled last chunk, which would otherwise run past this
// pixel's outputs. With 20 filters and 8 lanes, chunk 2 writes min(8, 20 - 16) = 4 values.
void Store(const float* acc, int chunk, int filters, float* out)
{
    const int count = std::min(ConvolutionLanes, filters - chunk * ConvolutionLanes);
    for (int k = 0; k < count; ++k) {
        out[chunk * ConvolutionLanes + k] = acc[k];
    }
}

} // namespace

void ConvolvePixelScalar(const CConvolutionPixel& p, float* out)
{
    const int64_t chunkStride = int64_t{p.chunks} * ConvolutionLanes;
    for (int chunk = 0; chunk < p.chunks; ++chunk) {
        float acc[ConvolutionLanes];
        // All lanes are read even when the last chunk is partial, so the bias array must be padded
        // to chunks * ConvolutionLanes. An empty kernel range leaves the bias as the result.
        for (int k = 0; k < ConvolutionLanes; ++k) {
            acc[k] = p.bias[chunk * ConvolutionLanes + k];
        }
        for (int ky = p.firstKy; ky < p.endKy; ++ky) {
            for (int kx = p.firstKx; kx < p.endKx; ++kx) {
                const float* pixel = PixelAt(p, ky, kx);
                const float* w = WeightsAt(p, ky, kx) + chunk * ConvolutionLanes;
                for (int c = 0; c < p.channels; ++c) {
                    const float v = pixel[c];
                    // The weights of all chunks for one channel lie together, so the next channel
                    // of the same chunk is a full chunkStride away.
                    const float* wc = w + c * chunkStride;
                    for (int k = 0; k < ConvolutionLanes; ++k) {
                        // Each lane starts from the bias and adds products in ky, kx, c order, as
                        // the SSE2 loops do. Float addition is not associative, so reordering the
                        // loops can change the low bits.
                        const float product = v * wc[k];
                        acc[k] = acc[k] + product;
                    }
                }
            }
        }
        Store(acc, chunk, p.filters, out);
    }
}

#if defined(__SSE2__)

// Two chunks at a time in four registers, so each broadcast input value serves sixteen filters.
void ConvolvePixel(const CConvolutionPixel& p, float* out)
{
    const int64_t chunkStride = int64_t{p.chunks} * ConvolutionLanes;
    int chunk = 0;
    // Five chunks run as pairs 0-1 and 2-3, leaving chunk at 4 for the single-chunk block below.
    for (; chunk + 2 <= p.chunks; chunk += 2) {
        const float* bias = p.bias + chunk * ConvolutionLanes;
        // Unaligned loads put no 16-byte alignment requirement on the bias or weight arrays.
        __m128 a0 = _mm_loadu_ps(bias);
        __m128 a1 = _mm_loadu_ps(bias + 4);
        __m128 a2 = _mm_loadu_ps(bias + 8);
        __m128 a3 = _mm_loadu_ps(bias + 12);
        for (int ky = p.firstKy; ky < p.endKy; ++ky) {
            for (int kx = p.firstKx; kx < p.endKx; ++kx) {
                const float* pixel = PixelAt(p, ky, kx);
                const float* w = WeightsAt(p, ky, kx) + chunk * ConvolutionLanes;
                for (int c = 0; c < p.channels; ++c) {
                    const __m128 v = _mm_set1_ps(pixel[c]);
                    const float* wc = w + c * chunkStride;
                    a0 = _mm_add_ps(a0, _mm_mul_ps(v, _mm_loadu_ps(wc)));
                    a1 = _mm_add_ps(a1, _mm_mul_ps(v, _mm_loadu_ps(wc + 4)));
                    a2 = _mm_add_ps(a2, _mm_mul_ps(v, _mm_loadu_ps(wc + 8)));
                    a3 = _mm_add_ps(a3, _mm_mul_ps(v, _mm_loadu_ps(wc + 12)));
                }
            }
        }
        // The registers go through a local buffer because the second chunk may be partial, and
        // storing straight to out could overrun it.
        float acc[2 * ConvolutionLanes];
        _mm_storeu_ps(acc, a0);
        _mm_storeu_ps(acc + 4, a1);
        _mm_storeu_ps(acc + 8, a2);
        _mm_storeu_ps(acc + 12, a3);
        Store(acc, chunk, p.filters, out);
        Store(acc + ConvolutionLanes, chunk + 1, p.filters, out);
    }
    // An odd chunk count leaves exactly one chunk, handled with two registers.
    if (chunk < p.chunks) {
        const float* bias = p.bias + chunk * ConvolutionLanes;
        __m128 a0 = _mm_loadu_ps(bias);
        __m128 a1 = _mm_loadu_ps(bias + 4);
        for (int ky = p.firstKy; ky < p.endKy; ++ky) {
            for (int kx = p.firstKx; kx < p.endKx; ++kx) {
                const float* pixel = PixelAt(p, ky, kx);
                const float* w = WeightsAt(p, ky, kx) + chunk * ConvolutionLanes;
                for (int c = 0; c < p.channels; ++c) {
                    const __m128 v = _mm_set1_ps(pixel[c]);
                    const float* wc = w + c * chunkStride;
                    a0 = _mm_add_ps(a0, _mm_mul_ps(v, _mm_loadu_ps(wc)));
                    a1 = _mm_add_ps(a1, _mm_mul_ps(v, _mm_loadu_ps(wc + 4)));
                }
            }
        }
        float acc[ConvolutionLanes];
        _mm_storeu_ps(acc, a0);
        _mm_storeu_ps(acc + 4, a1);
        Store(acc, chunk, p.filters, out);
    }
}

// Four pixels at a time: each weight register serves four pixels.
void ConvolvePixels(const CConvolutionPixel& first, int strideWidth, int count, float* out)
{
    // The block loop below runs kx over the whole filterWidth and ignores firstKx and endKx, so
    // every window in the run must fit horizontally inside the input. The vertical range is shared
    // by all the pixels.
    const CConvolutionPixel& p = first;
    const int64_t chunkStride = int64_t{p.chunks} * ConvolutionLanes;
    // Distance in floats between the same channel in neighbouring windows: stride 2 with 3
    // channels gives 6.
    const int64_t pixelStep = int64_t{strideWidth} * p.channels;
    int done = 0;
    // A count of 10 takes blocks at 0 and 4, then leaves pixels 8 and 9 to the tail loop.
    for (; done + 4 <= count; done += 4) {
        const int left = p.left + done * strideWidth;
        float* target = out + int64_t{done} * p.filters;
        for (int chunk = 0; chunk < p.chunks; ++chunk) {
            const float* bias = p.bias + chunk * ConvolutionLanes;
            // One row per output pixel, holding the low and high four lanes of the current chunk.
            __m128 a[4][2];
            for (auto& pixel : a) {
                pixel[0] = _mm_loadu_ps(bias);
                pixel[1] = _mm_loadu_ps(bias + 4);
            }
            for (int ky = p.firstKy; ky < p.endKy; ++ky) {
                const float* row = p.in + (int64_t{p.top + ky} * p.inWidth + left) * p.channels;
                for (int kx = 0; kx < p.filterWidth; ++kx) {
                    const float* pixel = row + int64_t{kx} * p.channels;
                    const float* w = WeightsAt(p, ky, kx) + chunk * ConvolutionLanes;
                    for (int c = 0; c < p.channels; ++c) {
                        const float* wc = w + c * chunkStride;
                        const __m128 w0 = _mm_loadu_ps(wc);
                        const __m128 w1 = _mm_loadu_ps(wc + 4);
                        // The two weight registers stay loaded while only the broadcast input
                        // changes, moving pixelStep floats per output pixel.
                        for (int i = 0; i < 4; ++i) {
                            const __m128 v = _mm_set1_ps(pixel[i * pixelStep + c]);
                            a[i][0] = _mm_add_ps(a[i][0], _mm_mul_ps(v, w0));
                            a[i][1] = _mm_add_ps(a[i][1], _mm_mul_ps(v, w1));
                        }
                    }
                }
            }
            for (int i = 0; i < 4; ++i) {
                float acc[ConvolutionLanes];
                _mm_storeu_ps(acc, a[i][0]);
                _mm_storeu_ps(acc + 4, a[i][1]);
                // Results of one pixel are contiguous, so neighbouring pixels are filters apart in
                // out, without padding.
                Store(acc, chunk, p.filters, target + int64_t{i} * p.filters);
            }
        }
    }
    // Only left differs between pixels of a run, so a copy with left moved on is enough for the
    // one-pixel kernel.
    for (; done < count; ++done) {
        CConvolutionPixel single = p;
        single.left = p.left + done * strideWidth;
        ConvolvePixel(single, out + int64_t{done} * p.filters);
    }
}

#else

// Without SSE2 the same entry point runs the scalar loops.
void ConvolvePixel(const CConvolutionPixel& p, float* out)
{
    ConvolvePixelScalar(p, out);
}

void ConvolvePixels(const CConvolutionPixel& first, int strideWidth, int count, float* out)
{
    // Same output layout as the SSE2 version, one pixel at a time; a count of zero writes nothing.
    for (int i = 0; i < count; ++i) {
        CConvolutionPixel single = first;
        single.left = first.left + i * strideWidth;
        ConvolvePixelScalar(single, out + int64_t{i} * first.filters);
    }
}

#endif

} // namespace Nvrx::Kernels
