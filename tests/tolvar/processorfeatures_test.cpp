// Tests of the processor feature mask: register decoding and the live processor.
#include "tolvar/processorfeatures.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace Tolvar;

TEST(ProcessorFeatures, RegisterBitsDecode)
{
    struct Case {
        uint32_t ecx;
        uint32_t edx;
        int32_t mask;
    };
    // Bit 23 occurs in both registers: in edx it stands for CPU_MMX, in ecx for CPU_POPCNT.
    // Swapping the two arguments would therefore fail these rows.
    const Case cases[] = {
        {0, 0, 0},
        {0, 1u << 23, CPU_MMX},
        {0, 1u << 25, CPU_SSE},
        {0, 1u << 26, CPU_SSE2},
        {1u << 0, 0, CPU_SSE3},
        {1u << 9, 0, CPU_SSSE3},
        {1u << 23, 0, CPU_POPCNT},
        {1u << 19, 0, CPU_SSE41},
        // Every other register bit is ignored.
        {~((1u << 0) | (1u << 9) | (1u << 19) | (1u << 23)), ~((1u << 23) | (1u << 25) | (1u << 26)), 0},
        {~0u, ~0u, 0x7F},
        // A processor with SSE3 but without SSSE3 has bit 4 clear.
        {1u << 0, (1u << 23) | (1u << 25) | (1u << 26), CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_SSE3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CpuFeatureMaskFromRegisters(c.ecx, c.edx), c.mask) << std::hex << c.ecx << " " << c.edx;
    }
}

TEST(ProcessorFeatures, LiveProcessorAgreesWithCompiler)
{
    int32_t mask = GetCpuFeatureMask();
    // The seven flags fill bits 0 to 6, so a bit outside 0x7F belongs to no flag. This must hold
    // on any architecture.
    EXPECT_EQ(mask & ~0x7F, 0);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Both sides are reduced to bool first: the mask test yields the flag's own bit value and the
    // builtin some non-zero integer, so the raw numbers need not match.
    EXPECT_EQ((mask & CPU_MMX) != 0, __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ((mask & CPU_SSE) != 0, __builtin_cpu_supports("sse") != 0);
    EXPECT_EQ((mask & CPU_SSE2) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((mask & CPU_SSE3) != 0, __builtin_cpu_supports("sse3") != 0);
    EXPECT_EQ((mask & CPU_SSSE3) != 0, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ((mask & CPU_POPCNT) != 0, __builtin_cpu_supports("popcnt") != 0);
    EXPECT_EQ((mask & CPU_SSE41) != 0, __builtin_cpu_supports("sse4.1") != 0);
#else
    EXPECT_EQ(mask, 0);
#endif
}

TEST(ProcessorFeatures, ProcessMaskIsStableAcrossThreads)
{
    // -1 has bits outside 0x7F, so a slot that no thread wrote cannot pass for a real mask.
    std::vector<int32_t> seen(8, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The vector already has its full size and each thread writes its own element, so no lock
        // is needed. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&seen, i] { seen[i] = GetProcessorFeatures(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int32_t value : seen) {
        EXPECT_EQ(value, GetCpuFeatureMask());
    }
    EXPECT_EQ(HasCpuFeatures(CPU_SSSE3), (GetCpuFeatureMask() & CPU_SSSE3) != 0);
    // An empty request asks for nothing, so it holds on any processor.
    EXPECT_TRUE(HasCpuFeatures(0));
}

} // namespace
