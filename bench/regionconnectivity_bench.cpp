// Connected components and holes of the region of a text page, on an A4 page and on pages of two
// and four times its area (twice its height; twice its width and height), to show that the
// cost per segment and per pixel stays flat; building the region from the page's run-length
// lines is the baseline in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Vtrl/array.h"
#include "pagegenerator.h"
#include "rle/region.h"
#include "rle/regionconnectivity.h"

namespace {

struct CPage {
    int width = 0;
    int height = 0;
    std::vector<Image::CRleStroke> lines;
    int64_t strokes = 0;
    Rgn::CRegion region;
    int segments = 0;
};

// The page of `area` times the area of A4 (1, 2 or 4) with the same text density.
const CPage& Page(int64_t area)
{
    static const std::vector<CPage> pages = [] {
        std::vector<CPage> made(3);
        for (int k = 0; k < 3; ++k) {
            CPage& page = made[static_cast<size_t>(k)];
            page.width = BenchPage::A4Width * (k == 2 ? 2 : 1);
            page.height = BenchPage::A4Height * (k == 0 ? 1 : 2);
            page.lines = BenchPage::MakeRleTextPage(20240611, page.width, page.height, page.strokes);
            page.region.SetFromRleLines(page.lines.data(), page.height, Vtrl::CPoint(0, 0));
            Vtrl::CArray<Vtrl::CRect> rects;
            page.region.GetRects(rects);
            page.segments = rects.GetSize();
        }
        return made;
    }();
    return pages[static_cast<size_t>(area == 4 ? 2 : area - 1)];
}

void SetCounters(benchmark::State& state, const CPage& page)
{
    state.counters["segments"] = static_cast<double>(page.segments);
    state.counters["strokes"] = static_cast<double>(page.strokes);
    state.counters["per_segment"] =
        benchmark::Counter(static_cast<double>(page.segments),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Time per megapixel of page: flat when the cost grows linearly with the page.
    state.counters["per_megapixel"] =
        benchmark::Counter(static_cast<double>(page.width) * page.height / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RegionFromRleLines(benchmark::State& state)
{
    const CPage& page = Page(state.range(0));
    Rgn::CRegion region;
    for (auto _ : state) {
        region.SetFromRleLines(page.lines.data(), page.height, Vtrl::CPoint(0, 0));
        benchmark::DoNotOptimize(region);
    }
    SetCounters(state, page);
}
BENCHMARK(BM_RegionFromRleLines)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ConnectedComponents(benchmark::State& state)
{
    const CPage& page = Page(state.range(0));
    Vtrl::CArray<Rgn::CRegion> components;
    for (auto _ : state) {
        Rgn::GetConnectedComponents(page.region, components);
        benchmark::DoNotOptimize(components.GetPtr());
    }
    state.counters["components"] = static_cast<double>(components.GetSize());
    SetCounters(state, page);
}
BENCHMARK(BM_ConnectedComponents)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Holes(benchmark::State& state)
{
    const CPage& page = Page(state.range(0));
    Vtrl::CArray<Rgn::CRegion> holes;
    for (auto _ : state) {
        Rgn::GetHoles(page.region, holes);
        benchmark::DoNotOptimize(holes.GetPtr());
    }
    state.counters["holes"] = static_cast<double>(holes.GetSize());
    SetCounters(state, page);
}
BENCHMARK(BM_Holes)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_FillHoles(benchmark::State& state)
{
    const CPage& page = Page(state.range(0));
    for (auto _ : state) {
        Rgn::CRegion region = page.region;
        Rgn::FillHoles(region);
        benchmark::DoNotOptimize(region);
    }
    SetCounters(state, page);
}
BENCHMARK(BM_FillHoles)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
