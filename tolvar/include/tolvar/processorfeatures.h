// Instruction-set extensions of the processor, read once per process.
#pragma once

#include <cstdint>

namespace Tolvar {

// Bits of the feature mask.
enum CpuFeature : int32_t {
    CPU_MMX = 1 << 0,
    CPU_SSE = 1 << 1,
    CPU_SSE2 = 1 << 2,
    CPU_SSE3 = 1 << 3,
    CPU_SSSE3 = 1 << 4,
    CPU_POPCNT = 1 << 5,
    CPU_SSE41 = 1 << 6,
};

// The mask built from the ECX and EDX words of CPUID leaf 1: MMX EDX 23, SSE EDX 25,
// SSE2 EDX 26, SSE3 ECX 0, SSSE3 ECX 9, POPCNT ECX 23, SSE4.1 ECX 19. No other bit is set.
int32_t CpuFeatureMaskFromRegisters(uint32_t ecx, uint32_t edx);

// Executes CPUID leaf 1, sub-leaf 0, and returns its mask; 0 on processors without CPUID.
int32_t GetCpuFeatureMask();

// The process-wide mask, computed on the first call (thread-safe) and kept.
int32_t GetProcessorFeatures();

// Whether every bit of `features` is in the process-wide mask.
inline bool HasCpuFeatures(int32_t features)
{
    return (GetProcessorFeatures() & features) == features;
}

} // namespace Tolvar
