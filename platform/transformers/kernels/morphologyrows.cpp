// Running minimum and maximum. Along a row the prefix and suffix extremes are sequential within a
// block; across rows they are whole rows combined byte by byte, which vectorises.
#include "kernels/morphologyrows.h"

#include <algorithm>
#include <cstring>

#include "Vtrl/errors.h"
#include "kernels/morphologykernels.h"

namespace Transformers {

namespace {

// Up to this radius a window is taken pixel by pixel, beyond it by the block scheme.
constexpr int32_t SmallRadius = 32;

template <TExtreme E> inline uint8_t Pick(uint8_t a, uint8_t b)
{
    if constexpr (E == TExtreme::Min) {
        return a < b ? a : b;
    } else {
        return a > b ? a : b;
    }
}

template <TExtreme E> void PickRows(const uint8_t* a, const uint8_t* b, int32_t width, uint8_t* dst)
{
    for (int32_t x = 0; x < width; ++x) {
        dst[x] = Pick<E>(a[x], b[x]);
    }
}

// The extreme of src[lo .. hi] (lo <= hi), one byte after another.
template <TExtreme E> uint8_t ExtremeOf(const uint8_t* src, int32_t lo, int32_t hi)
{
    uint8_t value = src[lo];
    for (int32_t i = lo + 1; i <= hi; ++i) {
        value = Pick<E>(value, src[i]);
    }
    return value;
}

template <TExtreme E>
void AlongRow(const uint8_t* src, int32_t width, int32_t radius, uint8_t* dst, std::vector<uint8_t>& scratch)
{
    if (radius == 0 || width == 1) {
        std::memcpy(dst, src, static_cast<size_t>(width));
        return;
    }
    if (radius <= SmallRadius) {
        // The windows inside the row through the window kernel, the clipped ones at either end
        // one by one.
        const int32_t edge = std::min(radius, width);
        for (int32_t x = 0; x < edge; ++x) {
            dst[x] = ExtremeOf<E>(src, 0, std::min(width - 1, x + radius));
        }
        const int32_t inner = width - 2 * radius;
        if (inner > 0) {
            if (Kernels::MorphologyAvx2Available()) {
                Kernels::WindowExtremeAvx2(E, src, inner, 2 * radius + 1, dst + radius);
            } else {
                Kernels::WindowExtremeScalar(E, src, inner, 2 * radius + 1, dst + radius);
            }
        }
        for (int32_t x = std::max(edge, width - radius); x < width; ++x) {
            dst[x] = ExtremeOf<E>(src, std::max(0, x - radius), width - 1);
        }
        return;
    }
    // The row padded by R repeated border pixels on either side: n values; the window of result x
    // is padded[x .. x + 2 R].
    const int32_t length = 2 * radius + 1;
    const int32_t n = width + 2 * radius;
    scratch.resize(3 * static_cast<size_t>(n));
    uint8_t* padded = scratch.data();
    uint8_t* prefix = padded + n;
    uint8_t* suffix = prefix + n;
    std::memset(padded, src[0], static_cast<size_t>(radius));
    std::memcpy(padded + radius, src, static_cast<size_t>(width));
    std::memset(padded + radius + width, src[width - 1], static_cast<size_t>(radius));
    for (int32_t start = 0; start < n; start += length) {
        const int32_t end = std::min(n, start + length);
        prefix[start] = padded[start];
        for (int32_t i = start + 1; i < end; ++i) {
            prefix[i] = Pick<E>(prefix[i - 1], padded[i]);
        }
        suffix[end - 1] = padded[end - 1];
        for (int32_t i = end - 2; i >= start; --i) {
            suffix[i] = Pick<E>(suffix[i + 1], padded[i]);
        }
    }
    // Window [x, x + 2 R] is a suffix of x's block and a prefix of the next (or lies in one block,
    // when x starts it, and then both are that block's extreme).
    const uint8_t* tail = prefix + 2 * radius;
    for (int32_t x = 0; x < width; ++x) {
        dst[x] = Pick<E>(suffix[x], tail[x]);
    }
}

template <TExtreme E>
void AcrossRows(const uint8_t* const* rows, int32_t count, int32_t radius, int32_t width, uint8_t* const* out,
                std::vector<uint8_t>& scratch)
{
    const auto w = static_cast<size_t>(width);
    if (radius == 0) {
        for (int32_t t = 0; t < count; ++t) {
            std::memcpy(out[t], rows[t], w);
        }
        return;
    }
    if (radius <= Kernels::MaxDirectRadius) {
        for (int32_t t = 0; t < count; ++t) {
            if (Kernels::MorphologyAvx2Available()) {
                Kernels::RowsExtremeAvx2(E, rows + t, 2 * radius + 1, width, out[t]);
            } else {
                Kernels::RowsExtremeScalar(E, rows + t, 2 * radius + 1, width, out[t]);
            }
        }
        return;
    }
    const int32_t length = 2 * radius + 1;
    const int32_t n = count + 2 * radius;
    scratch.resize(2 * static_cast<size_t>(n) * w);
    const auto prefix = [&](int32_t i) { return scratch.data() + static_cast<size_t>(i) * w; };
    const auto suffix = [&](int32_t i) {
        return scratch.data() + (static_cast<size_t>(n) + static_cast<size_t>(i)) * w;
    };
    for (int32_t start = 0; start < n; start += length) {
        const int32_t end = std::min(n, start + length);
        std::memcpy(prefix(start), rows[start], w);
        for (int32_t i = start + 1; i < end; ++i) {
            PickRows<E>(prefix(i - 1), rows[i], width, prefix(i));
        }
        std::memcpy(suffix(end - 1), rows[end - 1], w);
        for (int32_t i = end - 2; i >= start; --i) {
            PickRows<E>(suffix(i + 1), rows[i], width, suffix(i));
        }
    }
    for (int32_t t = 0; t < count; ++t) {
        PickRows<E>(suffix(t), prefix(t + 2 * radius), width, out[t]);
    }
}

} // namespace

void ExtremeAlongRow(TExtreme extreme, const uint8_t* src, int32_t width, int32_t radius, uint8_t* dst,
                     std::vector<uint8_t>& scratch)
{
    Vtrl::CheckInternal(width >= 1 && radius >= 0);
    if (extreme == TExtreme::Min) {
        AlongRow<TExtreme::Min>(src, width, radius, dst, scratch);
    } else {
        AlongRow<TExtreme::Max>(src, width, radius, dst, scratch);
    }
}

void ExtremeAcrossRows(TExtreme extreme, const uint8_t* const* rows, int32_t count, int32_t radius, int32_t width,
                       uint8_t* const* out, std::vector<uint8_t>& scratch)
{
    Vtrl::CheckInternal(width >= 1 && radius >= 0 && count >= 0);
    if (extreme == TExtreme::Min) {
        AcrossRows<TExtreme::Min>(rows, count, radius, width, out, scratch);
    } else {
        AcrossRows<TExtreme::Max>(rows, count, radius, width, out, scratch);
    }
}

void SubtractRows(const uint8_t* a, const uint8_t* b, int32_t width, uint8_t* dst)
{
    for (int32_t x = 0; x < width; ++x) {
        dst[x] = static_cast<uint8_t>(a[x] > b[x] ? a[x] - b[x] : 0);
    }
}

} // namespace Transformers

namespace Transformers::Kernels {

void WindowExtremeScalar(TExtreme extreme, const uint8_t* src, int32_t count, int32_t span, uint8_t* dst)
{
    Vtrl::CheckInternal(span >= 1 && count >= 0);
    // Shifted copies combined byte by byte: the compiler vectorises each pass.
    std::memcpy(dst, src, static_cast<size_t>(count));
    for (int32_t k = 1; k < span; ++k) {
        if (extreme == TExtreme::Min) {
            PickRows<TExtreme::Min>(dst, src + k, count, dst);
        } else {
            PickRows<TExtreme::Max>(dst, src + k, count, dst);
        }
    }
}

void RowsExtremeScalar(TExtreme extreme, const uint8_t* const* rows, int32_t n, int32_t width, uint8_t* dst)
{
    Vtrl::CheckInternal(n >= 1 && width >= 0);
    std::memcpy(dst, rows[0], static_cast<size_t>(width));
    for (int32_t k = 1; k < n; ++k) {
        if (extreme == TExtreme::Min) {
            PickRows<TExtreme::Min>(dst, rows[k], width, dst);
        } else {
            PickRows<TExtreme::Max>(dst, rows[k], width, dst);
        }
    }
}

} // namespace Transformers::Kernels
