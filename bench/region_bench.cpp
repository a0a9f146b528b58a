// Region algebra on an A4 page of text-like strokes: building from run-length lines and the four
// set operations, side by side with pixman's regions on the same rectangle sets. Both sides do the
// same work per run: the result made from the two operands into a result object kept between runs
// (ours copies the first operand into it and combines the second in place, pixman writes its
// result from both), and the ratio rows (peerratio.h) give ours / pixman.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Vtrl/array.h"
#include "pagegenerator.h"
#include "peerratio.h"
#include "rle/region.h"

namespace {

// A4 at 300 dots per inch: 210 mm / 25.4 * 300 is about 2480 pixels and 297 mm / 25.4 * 300 about
// 3508. The height is also the number of run-length lines handed to SetFromRleLines, so it must
// match what MakePage generated.
constexpr int PageWidth = 2480;
constexpr int PageHeight = 3508;

// The run-length lines of an A4 page of text-like strokes.
std::vector<Image::CRleStroke> MakePage(uint32_t seed, int64_t& strokes)
{
    return BenchPage::MakeRleTextPage(seed, PageWidth, PageHeight, strokes);
}

// The operands shared by the benchmarks here. The rectangle lists are taken from the finished
// regions, so pixman starts from exactly the same geometry; the lines stay as members because
// BM_RegionFromRleLines builds from them again.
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
        // The seeds differ so that the operands differ: with equal pages the difference and the
        // exclusive-or would be empty and the union would just be the page itself.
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
    // Built on the first call and then kept until the program ends, which is why the runs below
    // may hold a reference to it. Callers fetch it before their timed loop, so page generation is
    // not measured.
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
    // Makes the items per second read as strokes of the first page per second.
    state.SetItemsProcessed(state.iterations() * pages.strokesA);
}
BENCHMARK(BM_RegionFromRleLines)->Unit(benchmark::kMillisecond);

// Ours: the first operand copied into the kept result, the second combined into it.
BenchPage::CMaker OursCombine(Rgn::TCombine operation)
{
    // The outer lambda is the untimed set-up and the one it returns is the timed run. The shared
    // pointer keeps the result alive for as long as a copy of the run exists.
    return BenchPage::Shared([operation]() -> BenchPage::CRun {
        const CPages& pages = Pages();
        auto result = std::make_shared<Rgn::CRegion>();
        return [&pages, result, operation] {
            *result = pages.a;
            // Combine overwrites its left operand, so the copy of the first page has to be
            // repeated in every run. Without it, ExclusiveOr would give a xor b in one run and a
            // again in the next.
            result->Combine(pages.b, operation);
            benchmark::DoNotOptimize(result->GetSegments().begin());
        };
    });
}

void RegionCombine(benchmark::State& state, Rgn::TCombine operation)
{
    const CPages& pages = Pages();
    const BenchPage::CRun run = OursCombine(operation)();
    for (auto _ : state) {
        run();
    }
    // The run keeps its result to itself, so the combination is made once more, outside the
    // timing, to count its rectangles.
    Rgn::CRegion result = pages.a;
    result.Combine(pages.b, operation);
    // Takes off one segment entry for each band entry but the last: 8 segments with 3 band entries
    // count as 8 - (3 - 1) = 6 rectangles.
    const int64_t outRects = result.GetSegments().GetSize() - (result.GetBands().GetSize() - 1);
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

// Owns one pixman region from init to fini. Copying is deleted because a member-wise copy would
// share pixman's storage and free it twice.
struct CPixmanRegion {
    pixman_region32_t region;
    explicit CPixmanRegion(const Vtrl::CArray<Vtrl::CRect>& rects)
    {
        std::vector<pixman_box32_t> boxes;
        boxes.reserve(static_cast<size_t>(rects.GetSize()));
        for (const Vtrl::CRect& r : rects) {
            boxes.push_back({r.left, r.top, r.right, r.bottom});
        }
        // pixman copies the boxes into the region, so the vector may go when the constructor ends.
        // An empty list gives an empty region.
        pixman_region32_init_rects(&region, boxes.data(), static_cast<int>(boxes.size()));
    }
    // pixman needs an initialised region even for a destination, so a result starts out as a valid
    // empty one.
    CPixmanRegion() { pixman_region32_init(&region); }
    ~CPixmanRegion() { pixman_region32_fini(&region); }
    CPixmanRegion(const CPixmanRegion&) = delete;
    CPixmanRegion& operator=(const CPixmanRegion&) = delete;
};

using TPixmanOperation = pixman_bool_t (*)(pixman_region32_t*, const pixman_region32_t*, const pixman_region32_t*);

// pixman: the result written from both operands into the kept result.
BenchPage::CMaker PixmanCombineRun(TPixmanOperation operation)
{
    return BenchPage::Shared([operation]() -> BenchPage::CRun {
        const CPages& pages = Pages();
        // The operands are converted here, once per made run, which keeps the cost of init_rects
        // out of the timing.
        auto a = std::make_shared<CPixmanRegion>(pages.rectsA);
        auto b = std::make_shared<CPixmanRegion>(pages.rectsB);
        auto result = std::make_shared<CPixmanRegion>();
        return [a, b, result, operation] {
            // The destination is replaced as a whole, so no reset is needed between runs, unlike
            // in OursCombine.
            operation(&result->region, &a->region, &b->region);
            benchmark::DoNotOptimize(pixman_region32_n_rects(&result->region));
        };
    });
}

void PixmanCombine(benchmark::State& state, TPixmanOperation operation)
{
    const CPages& pages = Pages();
    const BenchPage::CRun run = PixmanCombineRun(operation)();
    for (auto _ : state) {
        run();
    }
    CPixmanRegion a(pages.rectsA);
    CPixmanRegion b(pages.rectsB);
    CPixmanRegion result;
    operation(&result.region, &a.region, &b.region);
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
pixman_bool_t PixmanXor(pixman_region32_t* out, const pixman_region32_t* a, const pixman_region32_t* b)
{
    // Both temporaries are made and freed in every call, so their cost is part of the measured
    // exclusive-or.
    CPixmanRegion aMinusB;
    CPixmanRegion bMinusA;
    // For spans a = [0, 4) and b = [2, 6) the differences are [0, 2) and [4, 6), and their union
    // is the result. A failed subtraction ends the chain before out is written.
    return pixman_region32_subtract(&aMinusB.region, a, b) && pixman_region32_subtract(&bMinusA.region, b, a) &&
           pixman_region32_union(out, &aMinusB.region, &bMinusA.region);
}

void BM_PixmanXor(benchmark::State& state)
{
    PixmanCombine(state, PixmanXor);
}
BENCHMARK(BM_PixmanXor)->Unit(benchmark::kMillisecond);

// The initialiser registers the ratio rows during static initialisation, as the BENCHMARK macros
// do for theirs; the value true only gives the constant something to hold.
const bool g_ratios = [] {
    // Our maker goes first and pixman's second, in the order of the ratio: 2 ms against 4 ms reads
    // 0.5, so below 1 ours is faster.
    BenchPage::RegisterRatio("Union/Ours_over_Pixman", OursCombine(Rgn::TCombine::Union),
                             PixmanCombineRun(pixman_region32_union));
    BenchPage::RegisterRatio("Intersection/Ours_over_Pixman", OursCombine(Rgn::TCombine::Intersection),
                             PixmanCombineRun(pixman_region32_intersect));
    BenchPage::RegisterRatio("Difference/Ours_over_Pixman", OursCombine(Rgn::TCombine::Difference),
                             PixmanCombineRun(pixman_region32_subtract));
    BenchPage::RegisterRatio("Xor/Ours_over_Pixman", OursCombine(Rgn::TCombine::ExclusiveOr),
                             PixmanCombineRun(PixmanXor));
    return true;
}();

} // namespace
