// The scalar gray box reduction (the reference) and the choice of kernel.
#include "toolset/zoomoutkernels.h"

#include <algorithm>
#include <climits>

#include "Vtrl/errors.h"

namespace Image {

// Reduces n source lines to one line of box means and picks the scalar or the vector kernel at run
// time. CZoomOutGrayWork fixes the factor and width and owns the divisor and the column sum rows.
// Kernels overwrite those rows, so one work object can serve line after line but not two calls at
// once.
CBoxDivisor::CBoxDivisor(int32_t n)
{
    Vtrl::CheckInternal(n >= 1 && n <= 32767);
    m_divisor = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    if (m_divisor <= (uint64_t{1} << 16)) {
        // Adding d - 1 rounds up, as the proof at Shift requires. Beyond n = 256 the multiplier
        // stays 0, which tells Divide to divide.
        m_multiplier = ((uint64_t{1} << Shift) + m_divisor - 1) / m_divisor;
    }
}

CZoomOutGrayWork::CZoomOutGrayWork(int32_t n, int32_t width) : m_factor(n), m_width(width), m_divisor(n)
{
    Vtrl::CheckInternal(n >= 2 && width >= 1);
    const int64_t columns = int64_t{n} * width;
    // SetSize takes an int, so the product is formed in 64 bits and checked before the cast.
    Vtrl::CheckInternal(columns <= INT32_MAX);
    m_columns.SetSize(static_cast<int>(columns));
    if (n == 3) {
        m_columns16.SetSize(static_cast<int>(columns));
    }
}

void ZoomOutGrayLineScalar(const uint8_t* const* lines, CZoomOutGrayWork& work, uint8_t* out)
{
    const int32_t n = work.GetFactor();
    const int32_t width = work.GetWidth();
    const int64_t columns = int64_t{n} * width;
    // Column sums first (at most 255 n < 2^23), then the boxes along the row in 64 bits.
    uint32_t* sums = work.GetColumnSums();
    // Overwrites the sums of the previous call, so no clearing is needed.
    std::copy(lines[0], lines[0] + columns, sums);
    for (int32_t j = 1; j < n; ++j) {
        const uint8_t* line = lines[j];
        for (int64_t x = 0; x < columns; ++x) {
            sums[x] += line[x];
        }
    }
    const CBoxDivisor& divisor = work.GetDivisor();
    for (int32_t c = 0; c < width; ++c) {
        const uint32_t* box = sums + int64_t{c} * n;
        uint64_t sum = 0;
        for (int32_t i = 0; i < n; ++i) {
            sum += box[i];
        }
        // For n = 2, column sums 40 and 61 make 101, and 101 / 4 gives 25.
        out[c] = divisor.Divide(sum);
    }
}

void ZoomOutGrayLine(const uint8_t* const* lines, CZoomOutGrayWork& work, uint8_t* out)
{
    // Both tests are needed: the vector entry raises the internal error without AVX2 or for
    // another factor.
    if (ZoomOutKernelsAvailable() && HasVectorZoomOut(work.GetFactor())) {
        ZoomOutGrayLineVector(lines, work, out);
    } else {
        ZoomOutGrayLineScalar(lines, work, out);
    }
}

bool ZoomOutKernelsAvailable()
{
    static const bool available = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
#else
        return false;
#endif
    }();
    return available;
}

} // namespace Image
