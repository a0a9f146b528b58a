// SHA-1 throughput against a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tolvar/sha1.h"

namespace {

// Measures hashing of a filled buffer and a memcpy of the same length, both as bytes per second,
// so the rates compare size by size; a third case hashes one fixed path to hex and reports time
// only.
void BM_Sha1(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        Tolvar::CSha1HashAlgorithm::CDigest digest = Tolvar::CSha1HashAlgorithm::Hash(data.data(), data.size());
        benchmark::DoNotOptimize(digest);
    }
    // 1000 iterations at 4096 bytes count as 4,096,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A document path: the size the mutex name hashes.
void BM_Sha1HexOfPath(benchmark::State& state)
{
    Vtrl::CUnicodeString path = u"/home/user/Documents/scans/2024/invoice-000123.qvdoc";
    for (auto _ : state) {
        Vtrl::CUnicodeString hex = Tolvar::Sha1HexOfUtf16(path);
        benchmark::DoNotOptimize(hex);
    }
}

void BM_MemcpyBaseline(benchmark::State& state)
{
    std::vector<uint8_t> source(static_cast<size_t>(state.range(0)), 0x5A);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        // Nothing else reads target, so this barrier makes the compiler assume memory is read
        // after each copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_Sha1)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha1HexOfPath);
// Keep these sizes equal to those of BM_Sha1, or the rows no longer pair up.
BENCHMARK(BM_MemcpyBaseline)->Arg(64)->Arg(4096)->Arg(1 << 20);
