// Framework containers against the standard library in the same run: quick sort, bit-set scans.
//
// Each framework case has a baseline of the same size right after it; compare their times.
// New container benchmarks go in their own section below with their own baseline.
#include "Vtrl/bitset.h"
#include "Vtrl/sort.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// ---- Quick sort of 10^7 ints -------------------------------------------------------------------

constexpr int SortCount = 10'000'000;

const std::vector<int>& RandomInts()
{
    static const std::vector<int> values = [] {
        std::mt19937 random(1234);
        std::vector<int> v(SortCount);
        for (int& value : v) {
            value = static_cast<int>(random());
        }
        return v;
    }();
    return values;
}

// Few distinct keys: the case where ties dominate.
const std::vector<int>& FewKeyInts()
{
    static const std::vector<int> values = [] {
        std::mt19937 random(4321);
        std::vector<int> v(SortCount);
        for (int& value : v) {
            value = static_cast<int>(random() % 100);
        }
        return v;
    }();
    return values;
}

const std::vector<int>& SortInput(int kind)
{
    return kind == 0 ? RandomInts() : FewKeyInts();
}

void BM_QuickSortInts(benchmark::State& state)
{
    const std::vector<int>& input = SortInput(static_cast<int>(state.range(0)));
    std::vector<int> values(input.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(input.begin(), input.end(), values.begin());
        state.ResumeTiming();
        Vtrl::QuickSort(values.data(), static_cast<int>(values.size()));
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SortCount);
}

void BM_StdSortInts(benchmark::State& state)
{
    const std::vector<int>& input = SortInput(static_cast<int>(state.range(0)));
    std::vector<int> values(input.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(input.begin(), input.end(), values.begin());
        state.ResumeTiming();
        std::sort(values.begin(), values.end());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SortCount);
}

// Argument: 0 random ints, 1 ints of 100 distinct values.
BENCHMARK(BM_QuickSortInts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortInts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- Bit-set scan of 10^8 bits -----------------------------------------------------------------

constexpr int ScanBits = 100'000'000;
using CStdBits = std::bitset<ScanBits>;

// Bits set with probability 1 / `period`: 2 is dense, 1000 sparse.
std::vector<int> ScanElements(int period)
{
    std::mt19937 random(static_cast<uint32_t>(period));
    std::vector<int> bits;
    for (int bit = 0; bit < ScanBits; ++bit) {
        if (random() % static_cast<uint32_t>(period) == 0) {
            bits.push_back(bit);
        }
    }
    return bits;
}

void BM_BitSetScan(benchmark::State& state)
{
    Vtrl::CDynamicBitSet set;
    set.Grow(ScanBits / 32);
    for (const int bit : ScanElements(static_cast<int>(state.range(0)))) {
        set.Set(bit);
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (int bit = set.FindFirstElement(); bit != -1; bit = set.FindNextElement(bit)) {
            sum += bit;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * ScanBits);
}

// libstdc++'s word-wise search of a fixed bit set is the standard-library baseline.
void BM_StdBitsetScan(benchmark::State& state)
{
    auto bits = std::make_unique<CStdBits>();
    for (const int bit : ScanElements(static_cast<int>(state.range(0)))) {
        bits->set(static_cast<size_t>(bit));
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (size_t bit = bits->_Find_first(); bit < ScanBits; bit = bits->_Find_next(bit)) {
            sum += static_cast<int64_t>(bit);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * ScanBits);
}

// Argument: one set bit in this many on average.
BENCHMARK(BM_BitSetScan)->Arg(2)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdBitsetScan)->Arg(2)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
