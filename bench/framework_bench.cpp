// Framework layer benchmarks: creation by name against a plain new, and array append
// against std::vector append.
#include "Vtrl/array.h"
#include "Vtrl/object.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Runs the same work through the framework and through plain C++ in paired loops, so the gap
// between the two times is the framework's cost. The append loops start from an empty container in
// each iteration, which puts its growth and release in the time. The creation loops share
// CBenchSquare: one finds it through the name registered by g_square, the other constructs it
// directly.
void BM_CArrayAppendInt(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Vtrl::CArray<int> array;
        for (int i = 0; i < count; ++i) {
            array.Add(i);
        }
        // Makes the compiler assume the elements are read, so it cannot drop the appends as dead
        // stores.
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

class IBenchShape : public virtual Vtrl::IObject {
public:
    virtual int Corners() const = 0;
};

class CBenchSquare : public IBenchShape {
public:
    int Corners() const override { return 4; }
};

// The name must stay equal to the one looked up in BM_CreateObjectByName.
const Vtrl::CClassRegistration<CBenchSquare, IBenchShape> g_square(u"Bench.Square");

// Lookup by name, construction, type test and release.
void BM_CreateObjectByName(benchmark::State& state)
{
    // Built before the loop, so making the string is not timed.
    const Vtrl::CUnicodeString name(u"Bench.Square");
    for (auto _ : state) {
        Vtrl::CPtr<IBenchShape> shape = Vtrl::CreateObject<IBenchShape>(name);
        benchmark::DoNotOptimize(shape.Get());
    }
}

// The baseline: construction and release alone.
void BM_NewObject(benchmark::State& state)
{
    for (auto _ : state) {
        Vtrl::CPtr<IBenchShape> shape(new CBenchSquare);
        benchmark::DoNotOptimize(shape.Get());
    }
}

BENCHMARK(BM_CreateObjectByName);
BENCHMARK(BM_NewObject);
BENCHMARK(BM_CArrayAppendInt)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_VectorAppendInt)->Arg(1000)->Arg(1000000);

} // namespace
