// Archive throughput: 10^7 mixed small values, int32s and short strings through a memory file.
//
// Bytes per second are those of the archive; a memcpy of the same bytes is the baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"

namespace {

// Times writing and then reading one fixed sequence of mixed items, with a plain copy of the
// finished bytes to compare against. WriteItems sets the sequence, and BM_ArchiveRead has to take
// the items back in the same order and with the same loop bounds. StoredItems runs the writer once
// and keeps the bytes for both the reader and the copy. Stepping by 3 gives 3,333,334 rounds, so
// 10,000,002 items in all.
constexpr int64_t ItemCount = 10'000'000;

const Vtrl::CUnicodeString& ShortText(int64_t i)
{
    static const Vtrl::CUnicodeString texts[8] = {u"Image",    u"Crop",      u"skew",   u"gray",
                                                  u"document", u"binarized", u"edge a", u"x"};
    // As 3 and 8 share no factor, stepping i by 3 reaches all eight texts, in the order 0, 3, 6,
    // 1, 4, 7, 2, 5.
    return texts[i & 7];
}

// Thirds: a small value (one or two bytes), an int32 and a short wide string.
void WriteItems(Vtrl::CArchive& archive)
{
    for (int64_t i = 0; i < ItemCount; i += 3) {
        // The mask keeps the value within 0 to 1023; i = 1026 writes 2.
        archive.WriteSmallValue(static_cast<int32_t>(i & 0x3FF));
        archive << static_cast<int32_t>(i);
        archive << ShortText(i);
    }
}

const std::vector<uint8_t>& StoredItems()
{
    static const std::vector<uint8_t> bytes = [] {
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        WriteItems(archive);
        archive.Close();
        // The bytes are copied out because file dies with the lambda.
        return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    }();
    return bytes;
}

void BM_ArchiveWrite(benchmark::State& state)
{
    int64_t bytes = 0;
    for (auto _ : state) {
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        WriteItems(archive);
        archive.Close();
        bytes = file.GetLength();
        benchmark::DoNotOptimize(file.GetBuffer());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_ArchiveRead(benchmark::State& state)
{
    const std::vector<uint8_t>& stored = StoredItems();
    for (auto _ : state) {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, stored.data(), static_cast<int64_t>(stored.size()));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        // Everything read goes into sum, so that the compiler cannot drop the reads.
        int64_t sum = 0;
        Vtrl::CUnicodeString text;
        for (int64_t i = 0; i < ItemCount; i += 3) {
            int32_t value = 0;
            sum += archive.ReadSmallValue();
            archive >> value >> text;
            sum += value + text.GetLength();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stored.size()));
}

void BM_MemcpyBaseline(benchmark::State& state)
{
    const std::vector<uint8_t>& stored = StoredItems();
    std::vector<uint8_t> copy(stored.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), stored.data(), stored.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stored.size()));
}

BENCHMARK(BM_ArchiveWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

} // namespace
