// CMap against std::unordered_map in the same run: insertion and lookup of 10^6 int and string keys.
//
// Each framework case is followed by its baseline with the same keys; compare their times.
#include "Vtrl/map.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Used as the key count, the loop bound and the items per iteration, so the reported rates stay
// correct when it changes.
constexpr int KeyCount = 1'000'000;

// The fixed seed and the shared static give both maps the same keys in the same order. The keys
// are made before the benchmark loops and are not timed.
const std::vector<int>& IntKeys()
{
    static const std::vector<int> keys = [] {
        std::mt19937 random(42);
        std::vector<int> v(KeyCount);
        for (int& key : v) {
            // The cast maps the upper half of the 32-bit range to negative keys. Repeats are
            // possible: a million draws from 2^32 values are expected to give a little over a
            // hundred equal pairs, so a map can end up with slightly fewer entries than KeyCount.
            key = static_cast<int>(random());
        }
        return v;
    }();
    return keys;
}

// Identifier-like keys of 6 to 17 units, the shape of the library's names and paths.
const std::vector<Vtrl::CUnicodeString>& StringKeys()
{
    static const std::vector<Vtrl::CUnicodeString> keys = [] {
        std::mt19937 random(43);
        std::vector<Vtrl::CUnicodeString> v;
        v.reserve(KeyCount);
        for (int i = 0; i < KeyCount; ++i) {
            std::u16string text = u"key_";
            // Gives 2 to 13 letters after the four units of the prefix. Short keys repeat often:
            // about 83,000 keys have two letters, but only 26 * 26 = 676 such strings exist.
            // Insertion therefore also measures overwriting, with the same repeats for both maps.
            const int extra = 2 + static_cast<int>(random() % 12);
            for (int j = 0; j < extra; ++j) {
                text.push_back(static_cast<char16_t>(u'a' + random() % 26));
            }
            v.emplace_back(text);
        }
        return v;
    }();
    return keys;
}

// Lets std::unordered_map hash the framework's string through HashKey; equality still comes from
// the string's own comparison.
struct CStringHash {
    size_t operator()(const Vtrl::CUnicodeString& text) const { return Vtrl::HashKey(text); }
};

// The map is created and destroyed inside the loop, so growth from empty and destruction are both
// part of the time. The baseline does the same and reserves nothing either.
void BM_MapIntInsert(benchmark::State& state)
{
    const auto& keys = IntKeys();
    for (auto _ : state) {
        Vtrl::CMap<int, int> map;
        for (int i = 0; i < KeyCount; ++i) {
            map.Set(keys[i], i);
        }
        benchmark::DoNotOptimize(map.GetCount());
    }
    // Turns the time into keys per second, counting repeated keys as well.
    state.SetItemsProcessed(state.iterations() * KeyCount);
}
BENCHMARK(BM_MapIntInsert)->Unit(benchmark::kMillisecond);

void BM_StdIntInsert(benchmark::State& state)
{
    const auto& keys = IntKeys();
    for (auto _ : state) {
        std::unordered_map<int, int> map;
        for (int i = 0; i < KeyCount; ++i) {
            // For a new key this first creates a zero value and then assigns it; for a repeated
            // key the later index replaces the earlier one.
            map[keys[i]] = i;
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}
BENCHMARK(BM_StdIntInsert)->Unit(benchmark::kMillisecond);

// The map is filled once before the loop, so only lookups are timed.
void BM_MapIntLookup(benchmark::State& state)
{
    const auto& keys = IntKeys();
    Vtrl::CMap<int, int> map;
    for (int i = 0; i < KeyCount; ++i) {
        map.Set(keys[i], i);
    }
    for (auto _ : state) {
        // The sum needs 64 bits: the indices 0 to 999,999 add up to about 5 * 10^11.
        int64_t sum = 0;
        for (int i = 0; i < KeyCount; ++i) {
            // Keys are looked up in the reverse of their insertion order. The result is
            // dereferenced unchecked because each key was inserted above; looking up other keys
            // would need a test first.
            sum += *map.Lookup(keys[KeyCount - 1 - i]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}
BENCHMARK(BM_MapIntLookup)->Unit(benchmark::kMillisecond);

void BM_StdIntLookup(benchmark::State& state)
{
    const auto& keys = IntKeys();
    std::unordered_map<int, int> map;
    for (int i = 0; i < KeyCount; ++i) {
        map[keys[i]] = i;
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < KeyCount; ++i) {
            // No comparison with end() is needed for the same reason: only inserted keys are
            // searched.
            sum += map.find(keys[KeyCount - 1 - i])->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}
BENCHMARK(BM_StdIntLookup)->Unit(benchmark::kMillisecond);

void BM_MapStringInsert(benchmark::State& state)
{
    const auto& keys = StringKeys();
    for (auto _ : state) {
        Vtrl::CMap<Vtrl::CUnicodeString, int> map;
        for (int i = 0; i < KeyCount; ++i) {
            map.Set(keys[i], i);
        }
        benchmark::DoNotOptimize(map.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}
BENCHMARK(BM_MapStringInsert)->Unit(benchmark::kMillisecond);

void BM_StdStringInsert(benchmark::State& state)
{
    const auto& keys = StringKeys();
    for (auto _ : state) {
        // The hash has to be named as the third template argument, where the int baseline gets by
        // with the default one.
        std::unordered_map<Vtrl::CUnicodeString, int, CStringHash> map;
        for (int i = 0; i < KeyCount; ++i) {
            map[keys[i]] = i;
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}
BENCHMARK(BM_StdStringInsert)->Unit(benchmark::kMillisecond);

void BM_MapStringLookup(benchmark::State& state)
{
    const auto& keys = StringKeys();
    Vtrl::CMap<Vtrl::CUnicodeString, int> map;
    for (int i = 0; i < KeyCount; ++i) {
        map.Set(keys[i], i);
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < KeyCount; ++i) {
            // Summing the values makes each lookup's result count, so the compiler can't drop the
            // calls.
            sum += *map.Lookup(keys[KeyCount - 1 - i]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}
BENCHMARK(BM_MapStringLookup)->Unit(benchmark::kMillisecond);

void BM_StdStringLookup(benchmark::State& state)
{
    const auto& keys = StringKeys();
    std::unordered_map<Vtrl::CUnicodeString, int, CStringHash> map;
    for (int i = 0; i < KeyCount; ++i) {
        map[keys[i]] = i;
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < KeyCount; ++i) {
            // Same reverse order and same summing as in BM_MapStringLookup, so the two times
            // differ only by the map used.
            sum += map.find(keys[KeyCount - 1 - i])->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}
BENCHMARK(BM_StdStringLookup)->Unit(benchmark::kMillisecond);

} // namespace
