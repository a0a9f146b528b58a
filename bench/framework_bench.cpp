// Framework layer benchmarks: array append against std::vector append.
#include "Vtrl/array.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_CArrayAppendInt(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Vtrl::CArray<int> array;
        for (int i = 0; i < count; ++i) {
            array.Add(i);
        }
        benchmark::DoNotOptimize(array.GetPtr());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_VectorAppendInt(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<int> vector;
        for (int i = 0; i < count; ++i) {
            vector.push_back(i);
        }
        benchmark::DoNotOptimize(vector.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_CArrayAppendInt)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_VectorAppendInt)->Arg(1000)->Arg(1000000);

} // namespace
