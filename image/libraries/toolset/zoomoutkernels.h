// The gray box reduction by a whole factor, scalar and vectorised.
//
// One result line of a reduction by n is made from n source lines: result pixel c is the mean of
// the n x n bytes of columns n c .. n c + n - 1 of those lines, rounded down. The sums are exact
// in 64 bits for every factor an image can have (n x n x 255 passes 2^31 from n = 2902); the
// mean is the truncated quotient, formed by a multiplication where that is exact (the proof is at
// CBoxDivisor) and by a division otherwise.
//
// The scalar kernel is the reference. The vectorised kernels (factors 2, 3 and 4, AVX2) are chosen
// at run time when the processor has them (ZoomOutKernelsAvailable), and a test holds them to
// identical bytes.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"

namespace Image {

// The truncated quotient of a box sum by the box's n x n pixels. Sums are at most 255 n n, so
// every quotient is a byte.
class CBoxDivisor {
public:
    // n: 1 to 32767.
    explicit CBoxDivisor(int32_t n);

    uint8_t Divide(uint64_t sum) const
    {
        if (m_multiplier != 0) {
            return static_cast<uint8_t>((sum * m_multiplier) >> Shift);
        }
        return static_cast<uint8_t>(sum / m_divisor);
    }
    uint64_t GetDivisor() const { return m_divisor; }

    // With d = n n <= 2^16 and m = ceil(2^40 / d) = (2^40 + e) / d, 0 <= e < d: for a sum s <= 255 d,
    // s m / 2^40 = s / d + s e / (d 2^40), and s e < 255 d d <= 255 2^32 < 2^40, so the excess
    // stays below 1 / d and never reaches the next multiple: the floor is s / d exactly. s m stays
    // below 2^48.
    static constexpr int Shift = 40;

private:
    uint64_t m_divisor = 1;
    uint64_t m_multiplier = 0;
};

// Work rows of one reduction: rows of column sums of the n source lines (32-bit for the scalar
// kernel, 16-bit for the vectorised one at factor 3).
class CZoomOutGrayWork {
public:
    // For result lines of `width` pixels (at least 1) at factor n (at least 2).
    CZoomOutGrayWork(int32_t n, int32_t width);

    int32_t GetFactor() const { return m_factor; }
    int32_t GetWidth() const { return m_width; }
    const CBoxDivisor& GetDivisor() const { return m_divisor; }
    uint32_t* GetColumnSums() { return m_columns.GetPtr(); }
    uint16_t* GetColumnSums16() { return m_columns16.GetPtr(); }

private:
    int32_t m_factor;
    int32_t m_width;
    CBoxDivisor m_divisor;
    Vtrl::CMallocArray<uint32_t, Vtrl::ZeroInitArrayItemTraits<uint32_t>> m_columns;
    Vtrl::CMallocArray<uint16_t, Vtrl::ZeroInitArrayItemTraits<uint16_t>> m_columns16;
};

// out[c] for c = 0..width - 1 from lines[0..n - 1], each at least n x width bytes (bytes past
// n x width are not read). Any factor of `work`.
void ZoomOutGrayLineScalar(const uint8_t* const* lines, CZoomOutGrayWork& work, uint8_t* out);

// Whether the vectorised kernels run on this processor (AVX2), tested once.
bool ZoomOutKernelsAvailable();

// Whether ZoomOutGrayLineVector has a kernel of its own for factor n.
bool HasVectorZoomOut(int32_t n);

// As ZoomOutGrayLineScalar for the factors HasVectorZoomOut names. Only when
// ZoomOutKernelsAvailable().
void ZoomOutGrayLineVector(const uint8_t* const* lines, CZoomOutGrayWork& work, uint8_t* out);

// The vectorised kernel where there is one, the scalar one otherwise.
void ZoomOutGrayLine(const uint8_t* const* lines, CZoomOutGrayWork& work, uint8_t* out);

} // namespace Image
