// The old binarizer's grey analysis on the A4 gray page at 300 dpi, one thread: the band
// accumulation alone (with its smoothing) and the whole pass, beside a memcpy of the page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Vtrl/module.h"
#include "binarization/greyanal.h"
#include "image/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;

std::vector<uint8_t>& GrayPage()
{
    static std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}

const Vtrl::CPtr<Image::IImage>& OurGrayPage()
{
    static const Vtrl::CPtr<Image::IImage> image = [] {
        Vtrl::InitializeModules();
        return Vtrl::CPtr<Image::IImage>(new Image::CMemoryGrayImage(Width, Height, GrayPage().data()));
    }();
    return image;
}

// 300 dpi cells: 80 x 75.
Image::CCellGeometry PageGeometry()
{
    return Image::MakeCellGeometry(Width, Height, 80, 75);
}

void SetPageBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * int64_t{Width} * Height);
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> target(GrayPage().size());
    for (auto _ : state) {
        std::memcpy(target.data(), GrayPage().data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    SetPageBytes(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// Every band of the page into one row, smoothed: the accumulation's share of the pass.
void BM_AccumulateBands(benchmark::State& state)
{
    const Image::CCellGeometry geometry = PageGeometry();
    Image::CHistoRow row(geometry);
    std::vector<const Image::CGrayColor*> lines(static_cast<size_t>(geometry.cellHeight));
    for (auto _ : state) {
        for (int top = 0; top < Height; top += geometry.cellHeight) {
            const int count = std::min(geometry.cellHeight, Height - top);
            for (int k = 0; k < count; ++k) {
                lines[static_cast<size_t>(k)] = GrayPage().data() + int64_t{Width} * (top + k);
            }
            row.Reset();
            row.AddLines(lines.data(), count);
            row.Smooth();
        }
        benchmark::DoNotOptimize(row.H65a(0));
    }
    SetPageBytes(state);
}
BENCHMARK(BM_AccumulateBands)->Unit(benchmark::kMillisecond);

// The row decisions' stand-in: each cell takes its first cluster's right valley, or bin 47.
void NoPropagation(Image::CGreyAnalysis&, Image::CStripRow&, Image::CStripRow&, Image::CStripRow&, int) {}
void NoCandidates(Image::CGreyAnalysis&, Image::CStripRow&) {}
void Decide(Image::CStripDesc& desc)
{
    desc.threshold = desc.clusters.empty() ? 47 : desc.clusters[0].rightValley;
}
void NoResolution(Image::CStripDesc&, bool) {}
void NoFill(Image::CGreyAnalysis&, Image::CStripRow&, Image::CStripRow&, Image::CStripRow&) {}
void NoRefinement(Image::CGreyAnalysis&, Image::CStripRow&) {}
const Image::CRowDecisions StandIn{NoPropagation, NoCandidates, Decide, NoResolution, NoFill, NoRefinement};

// The whole pass through the page's gray reader, with the stand-in decisions.
void BM_AnalysePass(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(OurGrayPage());
    for (auto _ : state) {
        Image::CGreyAnalysis analysis(PageGeometry(), false, StandIn, Image::CGreyAnalysisSettings{});
        analysis.Analyse(*reader);
        benchmark::DoNotOptimize(analysis.ValueRows().data());
    }
    SetPageBytes(state);
}
BENCHMARK(BM_AnalysePass)->Unit(benchmark::kMillisecond);

} // namespace
