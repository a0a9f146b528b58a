// AVX2 variants of the small-window extremes: 32 bytes at a time, every term of the window loaded
// and combined in registers, the result stored once; tails go through the scalar variants. A
// minimum or a maximum is exact, so the bytes are the scalar ones whatever the order.
#include "kernels/morphologykernels.h"

#include "Vtrl/errors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Compiles just the marked functions for AVX2, so the file itself needs no AVX2 flag. The small
// helpers carry it as well, because the intrinsics cannot be inlined into a function without that
// target.
#define LUMIVEX_AVX2 __attribute__((target("avx2")))

namespace Transformers::Kernels {

namespace {

template <TExtreme E> LUMIVEX_AVX2 inline __m256i Pick(__m256i a, __m256i b)
{
    if constexpr (E == TExtreme::Min) {
        return _mm256_min_epu8(a, b);
    } else {
        return _mm256_max_epu8(a, b);
    }
}

LUMIVEX_AVX2 inline __m256i Load(const uint8_t* p)
{
    // The load must be the unaligned one: the window terms start at src + x + k for consecutive k.
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Returns how many results were written, a multiple of 32, and leaves the rest to the caller. With
// count = 100 and span = 5 the first loop writes 0 .. 63, the second 64 .. 95, and 96 is returned;
// the furthest byte read is src[64 + 4 + 31] = src[99], within the 104 that src holds.
template <TExtreme E>
LUMIVEX_AVX2 int32_t WindowExtremeOf(const uint8_t* src, int32_t count, int32_t span, uint8_t* dst)
{
    int32_t x = 0;
    for (; x + 64 <= count; x += 64) {
        __m256i a = Load(src + x);
        __m256i b = Load(src + x + 32);
        for (int32_t k = 1; k < span; ++k) {
            a = Pick<E>(a, Load(src + x + k));
            b = Pick<E>(b, Load(src + x + 32 + k));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x + 32), b);
    }
    // Runs at most once, as fewer than 64 results remain.
    for (; x + 32 <= count; x += 32) {
        __m256i a = Load(src + x);
        for (int32_t k = 1; k < span; ++k) {
            a = Pick<E>(a, Load(src + x + k));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), a);
    }
    return x;
}

// Works column-wise like WindowExtremeOf, but term k comes from rows[k] at the same x, so no row
// is read beyond its width.
template <TExtreme E>
LUMIVEX_AVX2 int32_t RowsExtremeOf(const uint8_t* const* rows, int32_t n, int32_t width, uint8_t* dst)
{
    int32_t x = 0;
    for (; x + 64 <= width; x += 64) {
        __m256i a = Load(rows[0] + x);
        __m256i b = Load(rows[0] + x + 32);
        for (int32_t k = 1; k < n; ++k) {
            a = Pick<E>(a, Load(rows[k] + x));
            b = Pick<E>(b, Load(rows[k] + x + 32));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x + 32), b);
    }
    for (; x + 32 <= width; x += 32) {
        __m256i a = Load(rows[0] + x);
        for (int32_t k = 1; k < n; ++k) {
            a = Pick<E>(a, Load(rows[k] + x));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), a);
    }
    return x;
}

} // namespace

LUMIVEX_AVX2 void WindowExtremeAvx2(TExtreme extreme, const uint8_t* src, int32_t count, int32_t span, uint8_t* dst)
{
    Vtrl::CheckInternal(span >= 1 && count >= 0);
    const int32_t done = extreme == TExtreme::Min ? WindowExtremeOf<TExtreme::Min>(src, count, span, dst)
                                                  : WindowExtremeOf<TExtreme::Max>(src, count, span, dst);
    // The remaining windows start at src + done and still have their span - 1 further bytes; when
    // done equals count this writes nothing.
    WindowExtremeScalar(extreme, src + done, count - done, span, dst + done);
}

LUMIVEX_AVX2 void RowsExtremeAvx2(TExtreme extreme, const uint8_t* const* rows, int32_t n, int32_t width, uint8_t* dst)
{
    Vtrl::CheckInternal(n >= 1 && width >= 0);
    const int32_t done = extreme == TExtreme::Min ? RowsExtremeOf<TExtreme::Min>(rows, n, width, dst)
                                                  : RowsExtremeOf<TExtreme::Max>(rows, n, width, dst);
    if (done < width) {
        // The tail through the scalar variant, on rows shifted to it.
        const uint8_t* tail[2 * MaxDirectRadius + 1];
        // AcrossRows passes 2 * radius + 1 rows with radius at most MaxDirectRadius, so its row
        // pointers fit; the check has to come before the loop fills the array.
        Vtrl::CheckInternal(n <= 2 * MaxDirectRadius + 1);
        for (int32_t k = 0; k < n; ++k) {
            tail[k] = rows[k] + done;
        }
        RowsExtremeScalar(extreme, tail, n, width - done, dst + done);
    }
}

// Stays without the AVX2 target, since it must itself run on processors lacking it.
bool MorphologyAvx2Available()
{
    static const bool available = [] {
        // Fills the processor data that the next call reads, in case the first use comes during
        // static initialisation.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

} // namespace Transformers::Kernels

#else

namespace Transformers::Kernels {

// Sends AlongRow and AcrossRows to the scalar variants, so they never reach the two stubs below,
// which just satisfy the linker.
bool MorphologyAvx2Available()
{
    return false;
}

void WindowExtremeAvx2(TExtreme, const uint8_t*, int32_t, int32_t, uint8_t*)
{
    Vtrl::InternalError();
}

void RowsExtremeAvx2(TExtreme, const uint8_t* const*, int32_t, int32_t, uint8_t*)
{
    Vtrl::InternalError();
}

} // namespace Transformers::Kernels

#endif
