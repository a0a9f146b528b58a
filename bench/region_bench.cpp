// Region algebra on an A4 page of text-like strokes: building from run-length lines and the four
// set operations, side by side with pixman's regions on the same rectangle sets.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Vtrl/array.h"
#include "pagegenerator.h"
#include "rle/region.h"

namespace {

constexpr int PageWidth = 2480;
constexpr int PageHeight = 3508;

// The run-length lines of an A4 page of text-like strokes.
std::vector<Image::CRleStroke> MakePage(uint32_t seed, int64_t& strokes)
{
    return BenchPage::MakeRleTextPage(seed, PageWidth, PageHeight, strokes);
}

struct CPages {
    std::vector<Image::CRleStroke> linesA;
    std::vector<Image::CRleStroke> linesB;
    int64_t strokesA = 0;
    int64_t strokesB = 0;
    Rgn::CRegion a;
    Rgn::CRegion b;
    Vtrl::CArray<Vtrl::CRect> rectsA;
    Vtrl::CArray<Vtrl::CRect> rectsB;

    CPages()
    {
        linesA = MakePage(2024, strokesA);
        linesB = MakePage(4049, strokesB);
        a.SetFromRleLines(linesA.data(), PageHeight, Vtrl::CPoint(0, 0));
        b.SetFromRleLines(linesB.data(), PageHeight, Vtrl::CPoint(0, 0));
        a.GetRects(rectsA);
        b.GetRects(rectsB);
    }
};

const CPages& Pages()
{
    static const CPages pages;
    return pages;
}

void BM_RegionFromRleLines(benchmark::State& state)
{
    const CPages& pages = Pages();
    Rgn::CRegion region;
    for (auto _ : state) {
        region.SetFromRleLines(pages.linesA.data(), PageHeight, Vtrl::CPoint(0, 0));
        benchmark::DoNotOptimize(region.GetBands().begin());
    }
    state.counters["strokes"] = static_cast<double>(pages.strokesA);
    state.counters["rects"] = static_cast<double>(pages.rectsA.GetSize());
    state.SetItemsProcessed(state.iterations() * pages.strokesA);
}
BENCHMARK(BM_RegionFromRleLines)->Unit(benchmark::kMillisecond);

void RegionCombine(benchmark::State& state, Rgn::TCombine operation)
{
    const CPages& pages = Pages();
    Rgn::CRegion result;
    int64_t outRects = 0;
    for (auto _ : state) {
        state.PauseTiming();
        result = pages.a;
        state.ResumeTiming();
        result.Combine(pages.b, operation);
        benchmark::DoNotOptimize(result.GetSegments().begin());
    }
    outRects = result.GetSegments().GetSize() - (result.GetBands().GetSize() - 1);
    state.counters["rects_in"] = static_cast<double>(pages.rectsA.GetSize() + pages.rectsB.GetSize());
    state.counters["rects_out"] = static_cast<double>(outRects);
}

void BM_RegionUnion(benchmark::State& state)
{
    RegionCombine(state, Rgn::TCombine::Union);
}
BENCHMARK(BM_RegionUnion)->Unit(benchmark::kMillisecond);

void BM_RegionIntersection(benchmark::State& state)
{
    RegionCombine(state, Rgn::TCombine::Intersection);
}
BENCHMARK(BM_RegionIntersection)->Unit(benchmark::kMillisecond);

void BM_RegionDifference(benchmark::State& state)
{
    RegionCombine(state, Rgn::TCombine::Difference);
}
BENCHMARK(BM_RegionDifference)->Unit(benchmark::kMillisecond);

void BM_RegionXor(benchmark::State& state)
{
    RegionCombine(state, Rgn::TCombine::ExclusiveOr);
}
BENCHMARK(BM_RegionXor)->Unit(benchmark::kMillisecond);

struct CPixmanRegion {
    pixman_region32_t region;
    explicit CPixmanRegion(const Vtrl::CArray<Vtrl::CRect>& rects)
    {
        std::vector<pixman_box32_t> boxes;
        boxes.reserve(static_cast<size_t>(rects.GetSize()));
        for (const Vtrl::CRect& r : rects) {
            boxes.push_back({r.left, r.top, r.right, r.bottom});
        }
        pixman_region32_init_rects(&region, boxes.data(), static_cast<int>(boxes.size()));
    }
    CPixmanRegion() { pixman_region32_init(&region); }
    ~CPixmanRegion() { pixman_region32_fini(&region); }
    CPixmanRegion(const CPixmanRegion&) = delete;
    CPixmanRegion& operator=(const CPixmanRegion&) = delete;
};

template <class Operation> void PixmanCombine(benchmark::State& state, Operation operation)
{
    const CPages& pages = Pages();
    CPixmanRegion a(pages.rectsA);
    CPixmanRegion b(pages.rectsB);
    CPixmanRegion result;
    for (auto _ : state) {
        operation(&result.region, &a.region, &b.region);
        benchmark::DoNotOptimize(pixman_region32_n_rects(&result.region));
    }
    state.counters["rects_in"] = static_cast<double>(pages.rectsA.GetSize() + pages.rectsB.GetSize());
    state.counters["rects_out"] = static_cast<double>(pixman_region32_n_rects(&result.region));
}

void BM_PixmanUnion(benchmark::State& state)
{
    PixmanCombine(state, pixman_region32_union);
}
BENCHMARK(BM_PixmanUnion)->Unit(benchmark::kMillisecond);

void BM_PixmanIntersect(benchmark::State& state)
{
    PixmanCombine(state, pixman_region32_intersect);
}
BENCHMARK(BM_PixmanIntersect)->Unit(benchmark::kMillisecond);

void BM_PixmanSubtract(benchmark::State& state)
{
    PixmanCombine(state, pixman_region32_subtract);
}
BENCHMARK(BM_PixmanSubtract)->Unit(benchmark::kMillisecond);

// pixman has no exclusive-or: its users form (a - b) + (b - a).
pixman_bool_t PixmanXor(pixman_region32_t* out, pixman_region32_t* a, pixman_region32_t* b)
{
    CPixmanRegion aMinusB;
    CPixmanRegion bMinusA;
    return pixman_region32_subtract(&aMinusB.region, a, b) && pixman_region32_subtract(&bMinusA.region, b, a) &&
           pixman_region32_union(out, &aMinusB.region, &bMinusA.region);
}

void BM_PixmanXor(benchmark::State& state)
{
    PixmanCombine(state, PixmanXor);
}
BENCHMARK(BM_PixmanXor)->Unit(benchmark::kMillisecond);

} // namespace
