// The compact side search's slope sums compiled for AVX2; called only where the processor has it.
#include "crop/compact.sidesearchkernel.h"

namespace Image::CompactSideSearch {

#if defined(__x86_64__) || defined(__i386__)
namespace {

__attribute__((target("avx2"))) void SumSlopeAvx2Kernel(const uint8_t* columns, int64_t stride, const int32_t* offsets,
                                                        int32_t along, int32_t count, int32_t* sums, uint16_t* partial)
{
    SumSlopeBody(columns, stride, offsets, along, count, sums, partial);
}

} // namespace

TSumSlope SumSlopeAvx2()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available ? &SumSlopeAvx2Kernel : nullptr;
}
#else
TSumSlope SumSlopeAvx2()
{
    return nullptr;
}
#endif

} // namespace Image::CompactSideSearch
