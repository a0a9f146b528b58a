// The scalar profile kernels (the reference) and the choice of kernels.
#include "skew/profilekernels.h"

#include "Vtrl/errors.h"

namespace Image {

namespace {

// The addition is done in int and cut back to 16 bits, so a sum that grows too large wraps
// silently. Fifteen rows of 255 reach 3825; 257 such rows would just fit, at 65535.
void AddRowToSumsScalar(uint16_t* sums, const uint8_t* row, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
    }
}

void AddFloatsScalar(float* out, const float* in, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        out[i] += in[i];
    }
}

void ScaleFloatsScalar(float* values, int32_t count, float factor)
{
    for (int32_t i = 0; i < count; ++i) {
        values[i] *= factor;
    }
}

void BlendFloatsScalar(float* out, const float* a, float wa, const float* b, float wb, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        out[i] = wa * a[i] + wb * b[i];
    }
}

// Reads v directly and so leaves the work buffer alone. The lag is 64-bit, so 4 i cannot overflow
// for a large lag count.
void AutocorrelationsScalar(const float* v, int32_t n, int32_t lagCount, float* out, float* /*work*/)
{
    for (int32_t i = 0; i < lagCount; ++i) {
        const int64_t lag = int64_t{4} * i;
        float sum = 0;
        for (int64_t k = 0; k < n - lag; k += 2) {
            sum += v[k] * v[k + lag];
        }
        out[i] = lag < n ? 2 * sum : 0.0f;
    }
}

} // namespace

// The AVX2 kernels (profilekernels_avx2.cpp).
const CProfileKernels* ProfileKernelsAvx2();

const CProfileKernels& CProfileKernels::Scalar()
{
    // The initialisers are positional and must follow the order of the fields in CProfileKernels.
    static const CProfileKernels kernels{AddRowToSumsScalar, AddFloatsScalar, ScaleFloatsScalar, BlendFloatsScalar,
                                         AutocorrelationsScalar};
    return kernels;
}

bool CProfileKernels::VectorAvailable()
{
    // The lambda runs on the first call only; later calls read the stored answer.
    static const bool available = [] {
#if defined(__x86_64__) || defined(__i386__)
        // Fills the processor data that __builtin_cpu_supports reads, in case the first call comes
        // from an early static initialiser.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && ProfileKernelsAvx2() != nullptr;
#else
        return false;
#endif
    }();
    return available;
}

const CProfileKernels& CProfileKernels::Vector()
{
    // Without this check a processor lacking AVX2 would meet a null table or an illegal
    // instruction.
    Vtrl::CheckInternal(VectorAvailable());
    return *ProfileKernelsAvx2();
}

const CProfileKernels& CProfileKernels::Best()
{
    return VectorAvailable() ? *ProfileKernelsAvx2() : Scalar();
}

} // namespace Image
