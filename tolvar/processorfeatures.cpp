// Instruction-set extensions of the processor from CPUID leaf 1.
#include "tolvar/processorfeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Tolvar {

// Takes the register words as arguments, so the mapping runs without CPUID on any platform. With
// edx = 0x06000000, bits 25 and 26 are set and the result is CPU_SSE | CPU_SSE2.
int32_t CpuFeatureMaskFromRegisters(uint32_t ecx, uint32_t edx)
{
    struct Bit {
        bool inEcx;
        int registerBit;
        int32_t feature;
    };
    static constexpr Bit Bits[] = {
        {false, 23, CPU_MMX}, {false, 25, CPU_SSE},   {false, 26, CPU_SSE2}, {true, 0, CPU_SSE3},
        {true, 9, CPU_SSSE3}, {true, 23, CPU_POPCNT}, {true, 19, CPU_SSE41},
    };
    int32_t mask = 0;
    for (const Bit& bit : Bits) {
        uint32_t word = bit.inEcx ? ecx : edx;
        if ((word >> bit.registerBit) & 1u) {
            mask |= bit.feature;
        }
    }
    return mask;
}

int32_t GetCpuFeatureMask()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // The call returns 0 when the processor does not offer leaf 1; the mask is then empty, the
    // same answer as on other architectures.
    if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return 0;
    }
    return CpuFeatureMaskFromRegisters(ecx, edx);
#else
    return 0;
#endif
}

int32_t GetProcessorFeatures()
{
    // Computed on the first call only; initialisation of a function-local static is thread-safe.
    static const int32_t mask = GetCpuFeatureMask();
    return mask;
}

} // namespace Tolvar
