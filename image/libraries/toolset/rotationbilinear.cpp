// Bilinear Q15 sampling of rotated gray and colour lines: the class rules, the border and the scalar
// interior kernel, and the dispatch to the vector interior kernel (rotationbilinearavx2.cpp).
#include "toolset/rotationbilinear.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "Vtrl/errors.h"
#include "toolset/rotationbilinearvector.h"

namespace Image {

namespace {

// Samples source pixels at fixed-point positions with 15 fraction bits, blending the four
// neighbours of each position. RotateLine walks a straight line through the source: it fills
// background outside the span, sends the border parts through the bounds-checked PixelAt, and
// gives the interior to a scalar or vector kernel. SampleLine takes a separate position for each
// pixel and decides per pixel or per group of eight which route applies. The scalar interior
// kernel relies on the caller's interior limits, as it tests no bounds itself. The scalar routes
// share WeightsOf and Blend, so they round alike.
constexpr int32_t One = 32768;

// The byte size stands for the channel count, so a pixel type must consist of one-byte channels
// without padding.
template <class Pixel> constexpr int ChannelsOf = static_cast<int>(sizeof(Pixel));

template <class Pixel> const uint8_t* BytesOf(const Pixel* pixel)
{
    return reinterpret_cast<const uint8_t*>(pixel);
}

template <class Pixel> bool SamePixel(const uint8_t* a, const Pixel& b)
{
    return std::memcmp(a, &b, sizeof(Pixel)) == 0;
}

// The bilinear value of one channel; the weights are those of the file comment.
inline uint8_t Blend(uint32_t w00, uint32_t w10, uint32_t w01, uint32_t w11, uint32_t p00, uint32_t p10, uint32_t p01,
                     uint32_t p11)
{
    // The weights sum to at most 32768, so the largest value is (32768 x 255 + 16384) >> 15 = 255
    // and the cast loses nothing.
    return static_cast<uint8_t>((w00 * p00 + w10 * p10 + w01 * p01 + w11 * p11 + 16384) >> 15);
}

struct CWeights {
    uint32_t W00, W10, W01, W11;
};

inline CWeights WeightsOf(uint32_t fx, uint32_t fy)
{
    const uint32_t gx = One - fx;
    const uint32_t gy = One - fy;
    // Each product is at most 2^30 and fits 32 bits. The four truncations can lose up to 3 units
    // of the total 32768, too little to change a flat area after Blend's rounding. Fractions of
    // 16384 both ways give four weights of 8192.
    return {(gy * gx) >> 15, (gy * fx) >> 15, (fy * gx) >> 15, (fx * fy) >> 15};
}

template <class Pixel> Pixel PixelAt(const CRotationLineSource<Pixel>& source, int64_t xs, int64_t ys)
{
    // The shift rounds down, also for negative positions: xs = -1 gives i = -1 and fx = 32767, so
    // the right neighbour is column 0 and has nearly all the weight.
    const int64_t i = xs >> 15;
    const int64_t j = ys >> 15;
    const uint32_t fx = static_cast<uint32_t>(xs - i * One);
    const uint32_t fy = static_cast<uint32_t>(ys - j * One);
    const int64_t w = source.Width;
    const int64_t h = source.Height;
    const bool column0 = i >= 0 && i < w;
    const bool column1 = i + 1 >= 0 && i + 1 < w;
    const bool row0 = j >= 0 && j < h;
    const bool row1 = j + 1 >= 0 && j + 1 < h;
    // The four neighbours are counted separately because a position just outside an edge can still
    // have some of them inside.
    const int inside = int{column0 && row0} + int{column1 && row0} + int{column0 && row1} + int{column1 && row1};
    if (inside == 0) {
        return source.Background;
    }
    const uint8_t* background = BytesOf(&source.Background);
    // A row pointer is read only for a neighbour inside the image; the others point at the
    // background colour.
    const auto at = [&](bool in, int64_t x, int64_t y) { return in ? BytesOf(source.Rows[y] + x) : background; };
    const uint8_t* p00 = at(column0 && row0, i, j);
    const uint8_t* p10 = at(column1 && row0, i + 1, j);
    const uint8_t* p01 = at(column0 && row1, i, j + 1);
    const uint8_t* p11 = at(column1 && row1, i + 1, j + 1);
    // PreserveBackground matters only when all four neighbours are inside, PlainBorder only when
    // some are missing. With PlainBorder off, the edge fades into the background: halfway between
    // a gray 100 and a missing neighbour on background 255 the result is 178.
    if (inside == 4) {
        if (source.PreserveBackground && (SamePixel(p00, source.Background) || SamePixel(p10, source.Background) ||
                                          SamePixel(p01, source.Background) || SamePixel(p11, source.Background))) {
            return source.Background;
        }
    } else if (source.PlainBorder) {
        return source.Background;
    }
    const CWeights w4 = WeightsOf(fx, fy);
    Pixel result;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&result);
    for (int c = 0; c < ChannelsOf<Pixel>; ++c) {
        bytes[c] = Blend(w4.W00, w4.W10, w4.W01, w4.W11, p00[c], p10[c], p01[c], p11[c]);
    }
    return result;
}

// Class 2 pixels only: every neighbour inside, no bounds tests.
template <class Pixel, bool Preserve>
void InteriorScalar(const CRotationLineSource<Pixel>& source, int32_t xs, int32_t ys, int32_t stepX, int32_t stepY,
                    int32_t count, Pixel* out)
{
    constexpr int N = ChannelsOf<Pixel>;
    const Pixel background = source.Background;
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    for (int32_t n = 0; n < count; ++n, xs += stepX, ys += stepY, o += N) {
        // The kernel also reads column i + 1 and row j + 1, so i must lie in 0..width - 2 and j in
        // 0..height - 2 for each of the count positions.
        const int32_t i = xs >> 15;
        const int32_t j = ys >> 15;
        const uint8_t* r0 = BytesOf(source.Rows[j] + i);
        const uint8_t* r1 = BytesOf(source.Rows[j + 1] + i);
        // One neighbour equal to the background in all its channels is enough to keep the output
        // at exactly that colour instead of a blend.
        if constexpr (Preserve) {
            if (SamePixel(r0, background) || SamePixel(r0 + N, background) || SamePixel(r1, background) ||
                SamePixel(r1 + N, background)) {
                std::memcpy(o, &background, N);
                continue;
            }
        }
        // Masking the low 15 bits gives the same fraction that PixelAt gets by subtraction.
        const CWeights w4 = WeightsOf(static_cast<uint32_t>(xs & (One - 1)), static_cast<uint32_t>(ys & (One - 1)));
        for (int c = 0; c < N; ++c) {
            o[c] = Blend(w4.W00, w4.W10, w4.W01, w4.W11, r0[c], r0[N + c], r1[c], r1[N + c]);
        }
    }
}

template <class Pixel>
void InteriorOf(const CRotationLineSource<Pixel>& source, int32_t xs, int32_t ys, int32_t stepX, int32_t stepY,
                int32_t count, Pixel* out)
{
    // The flag is tested once per run and becomes a template argument, so the loop without
    // preservation carries no comparisons.
    if (source.PreserveBackground) {
        InteriorScalar<Pixel, true>(source, xs, ys, stepX, stepY, count, out);
    } else {
        InteriorScalar<Pixel, false>(source, xs, ys, stepX, stepY, count, out);
    }
}

template <class Pixel>
void Interior(const CRotationLineSource<Pixel>& source, int32_t xs, int32_t ys, int32_t stepX, int32_t stepY,
              int32_t count, Pixel* out, TRotationKernel kernel)
{
    // Best settles on a kernel by what the processor offers. An explicit request for Vector does
    // not fall back: without support it is the internal error below.
    if (kernel == TRotationKernel::Best) {
        kernel = HasVectorRotationKernel() ? TRotationKernel::Vector : TRotationKernel::Scalar;
    }
    if (kernel == TRotationKernel::Vector) {
        Vtrl::CheckInternal(HasVectorRotationKernel());
        RotateInteriorVector(source, xs, ys, stepX, stepY, count, out);
    } else {
        InteriorOf(source, xs, ys, stepX, stepY, count, out);
    }
}

template <class Pixel>
void Border(const CRotationLineSource<Pixel>& source, int32_t xs, int32_t ys, int32_t stepX, int32_t stepY,
            int32_t count, Pixel* out)
{
    for (int32_t n = 0; n < count; ++n, xs += stepX, ys += stepY) {
        out[n] = PixelAt(source, xs, ys);
    }
}

template <class Pixel>
void RotateLineOf(const CRotationLineSource<Pixel>& source, const CRotatedLine& line, int32_t resultWidth, Pixel* out,
                  TRotationKernel kernel)
{
    // This order makes each part's length zero or positive and keeps all writes within resultWidth
    // pixels of out.
    Vtrl::CheckInternal(line.SpanBegin <= line.InteriorBegin && line.InteriorBegin <= line.InteriorEnd &&
                        line.InteriorEnd <= line.SpanEnd && line.SpanEnd <= resultWidth && line.SpanBegin >= 0);
    std::fill(out, out + line.SpanBegin, source.Background);
    // The start position belongs to pixel SpanBegin, not to pixel 0.
    int32_t xs = line.Xs;
    int32_t ys = line.Ys;
    // Runs must be called from left to right without gaps, because they share xs and ys.
    const auto run = [&](int32_t from, int32_t to, bool interior) {
        const int32_t count = to - from;
        if (interior) {
            Interior(source, xs, ys, line.StepX, line.StepY, count, out + from, kernel);
        } else {
            Border(source, xs, ys, line.StepX, line.StepY, count, out + from);
        }
        // The kernels take the position by value, so it is moved on here. The arithmetic is in
        // integers, so one jump of count steps lands exactly where single steps would.
        xs += count * line.StepX;
        ys += count * line.StepY;
    };
    // With width 10, span 2..8 and interior 4..7 (ends excluded), pixels 0 and 1 are background, 2
    // and 3 border, 4 to 6 interior, 7 border, 8 and 9 background. An empty span leaves the whole
    // line to the two fills.
    if (line.SpanBegin < line.SpanEnd) {
        run(line.SpanBegin, line.InteriorBegin, false);
        run(line.InteriorBegin, line.InteriorEnd, true);
        run(line.InteriorEnd, line.SpanEnd, false);
    }
    std::fill(out + line.SpanEnd, out + resultWidth, source.Background);
}

template <class Pixel, bool Preserve>
void SampleLineOf(const CRotationLineSource<Pixel>& source, const int32_t* xs, const int32_t* ys, int32_t count,
                  Pixel* out)
{
    constexpr int N = ChannelsOf<Pixel>;
    const Pixel background = source.Background;
    // i in 0 .. w - 2 and j in 0 .. h - 2, as unsigned comparisons.
    const auto lastColumn = static_cast<uint32_t>(source.Width - 1);
    const auto lastRow = static_cast<uint32_t>(source.Height - 1);
    // Held in locals: the byte stores below may alias anything, which would reload the fields.
    const Pixel* const* rows = source.Rows;
    for (int32_t n = 0; n < count; ++n) {
        const int32_t sx = xs[n];
        const int32_t sy = ys[n];
        const int32_t i = sx >> 15;
        const int32_t j = sy >> 15;
        // A negative index turns into a huge unsigned one, so one comparison covers both sides. An
        // image one pixel wide or high has a limit of 0 and sends each sample to PixelAt.
        if (static_cast<uint32_t>(i) >= lastColumn || static_cast<uint32_t>(j) >= lastRow) [[unlikely]] {
            out[n] = PixelAt(source, sx, sy);
            continue;
        }
        const uint8_t* r0 = BytesOf(rows[j] + i);
        const uint8_t* r1 = BytesOf(rows[j + 1] + i);
        uint8_t* o = reinterpret_cast<uint8_t*>(out + n);
        if constexpr (Preserve) {
            if (SamePixel(r0, background) || SamePixel(r0 + N, background) || SamePixel(r1, background) ||
                SamePixel(r1 + N, background)) {
                std::memcpy(o, &background, N);
                continue;
            }
        }
        const CWeights w4 = WeightsOf(static_cast<uint32_t>(sx & (One - 1)), static_cast<uint32_t>(sy & (One - 1)));
        // In little-endian order the left neighbour is the low byte of the load and the right one
        // the high byte; the opposite order would swap them, so it uses the loop.
        if constexpr (N == 1 && std::endian::native == std::endian::little) {
            // Both neighbours of a row in one load.
            uint16_t top;
            uint16_t bottom;
            std::memcpy(&top, r0, 2);
            std::memcpy(&bottom, r1, 2);
            o[0] = Blend(w4.W00, w4.W10, w4.W01, w4.W11, top & 0xFFu, top >> 8, bottom & 0xFFu, bottom >> 8);
        } else {
            for (int c = 0; c < N; ++c) {
                o[c] = Blend(w4.W00, w4.W10, w4.W01, w4.W11, r0[c], r0[N + c], r1[c], r1[N + c]);
            }
        }
    }
}

template <class Pixel>
void SampleLineOf(const CRotationLineSource<Pixel>& source, const int32_t* xs, const int32_t* ys, int32_t count,
                  Pixel* out)
{
    {
        // There is no kernel argument here as in RotateLine: the vector route is taken whenever
        // the processor has it.
        if (HasVectorRotationKernel()) {
            // Groups of eight interior samples in vector registers, the others by the scalar rule.
            const auto scalar = [&](int32_t from, int32_t pixels) {
                if (source.PreserveBackground) {
                    SampleLineOf<Pixel, true>(source, xs + from, ys + from, pixels, out + from);
                } else {
                    SampleLineOf<Pixel, false>(source, xs + from, ys + from, pixels, out + from);
                }
            };
            int32_t n = 0;
            for (; n + 8 <= count; n += 8) {
                // A group that the vector routine turns down is computed whole by the scalar path,
                // whose bounds test copes with positions at or beyond the edge.
                if (!SampleGroupVector(source, xs + n, ys + n, out + n)) {
                    scalar(n, 8);
                }
            }
            // The remainder is 0 to 7 pixels: a count of 21 makes two groups and leaves 5 from n =
            // 16.
            scalar(n, count - n);
            return;
        }
    }
    if (source.PreserveBackground) {
        SampleLineOf<Pixel, true>(source, xs, ys, count, out);
    } else {
        SampleLineOf<Pixel, false>(source, xs, ys, count, out);
    }
}

} // namespace

bool HasVectorRotationKernel()
{
    // The static local is initialised once, also under concurrent first calls, so later calls only
    // read the stored answer.
    static const bool has = HasVectorRotationKernelHere();
    return has;
}

void RotateInteriorScalar(const CRotationLineSource<CGrayColor>& source, int32_t xs, int32_t ys, int32_t stepX,
                          int32_t stepY, int32_t count, CGrayColor* out)
{
    // Goes straight to the scalar kernel whatever the processor offers, with the same demand that
    // each position be interior.
    InteriorOf(source, xs, ys, stepX, stepY, count, out);
}

void RotateInteriorScalar(const CRotationLineSource<CRGBColor>& source, int32_t xs, int32_t ys, int32_t stepX,
                          int32_t stepY, int32_t count, CRGBColor* out)
{
    InteriorOf(source, xs, ys, stepX, stepY, count, out);
}

void RotateLine(const CRotationLineSource<CGrayColor>& source, const CRotatedLine& line, int32_t resultWidth,
                CGrayColor* out, TRotationKernel kernel)
{
    RotateLineOf(source, line, resultWidth, out, kernel);
}

void RotateLine(const CRotationLineSource<CRGBColor>& source, const CRotatedLine& line, int32_t resultWidth,
                CRGBColor* out, TRotationKernel kernel)
{
    RotateLineOf(source, line, resultWidth, out, kernel);
}

void SampleLine(const CRotationLineSource<CGrayColor>& source, const int32_t* xs, const int32_t* ys, int32_t count,
                CGrayColor* out)
{
    // Positions are independent of each other and may lie outside the image, unlike those of the
    // interior kernels.
    SampleLineOf(source, xs, ys, count, out);
}

void SampleLine(const CRotationLineSource<CRGBColor>& source, const int32_t* xs, const int32_t* ys, int32_t count,
                CRGBColor* out)
{
    SampleLineOf(source, xs, ys, count, out);
}

CGrayColor RotatedPixel(const CRotationLineSource<CGrayColor>& source, int64_t xs, int64_t ys)
{
    // Applies the border rule to one position. The 64-bit coordinates allow positions beyond the
    // int32 range, which the bounds tests then resolve to the background.
    return PixelAt(source, xs, ys);
}

CRGBColor RotatedPixel(const CRotationLineSource<CRGBColor>& source, int64_t xs, int64_t ys)
{
    return PixelAt(source, xs, ys);
}

} // namespace Image
