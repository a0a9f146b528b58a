// Image services: copying and pasting an A4 page at 300 dpi (2480 x 3508), against memcpy of the same bytes.
//
// The black-and-white paste works on stroke lists (clip, cut, unite per line); its baseline is a
// memcpy of the page's words, which is what a plain line copy costs. The gray copy and paste go
// line by line through a reader and a writer; their baseline is a memcpy of the page's bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Image/rlestroke.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "pagegenerator.h"
#include "rle/rlelines.h"
#include "services/imageservices.h"

namespace {

// Times whole-page copies and pastes through the image services beside plain memcpy loops that
// report their throughput in bytes. The run-length benchmarks get their source from TextPage,
// which also hands back the raw words so that the byte count can be taken from them; the gray ones
// work on mapped images. Source and target are built before the timed loop and reused by its
// iterations, so the loop holds the copy and, for run-length targets, the collection after it.
// TextPage and BM_CopyGrayPage start the modules before they use any image.
constexpr int32_t PageWidth = 2480;
constexpr int32_t PageHeight = 3508;

// Meant for a function-local static, so that the modules start on the first call and not on later
// ones. Each function with its own static makes the call once more.
struct CModuleStart {
    CModuleStart() { Vtrl::InitializeModules(); }
};

// A memory run-length page holding the generated text page.
Vtrl::CPtr<Image::IImage> TextPage(std::vector<Image::CRleStroke>& words)
{
    static CModuleStart start;
    // The generator needs somewhere to put its stroke count; the count is not used here.
    int64_t strokes = 0;
    words = BenchPage::MakeRleTextPage(7, PageWidth, PageHeight, strokes);
    Vtrl::CPtr<Image::IImage> page = Image::GetImageServices()->CreateMemoryRLEImage(PageWidth, PageHeight, 300);
    Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(page);
    const Image::CRleStroke* line = words.data();
    for (int32_t y = 0; y < PageHeight; ++y) {
        // The lines lie one after another with no index, so n has to cover the line's terminator
        // as well: line += n must land on the first word of the next line.
        const int32_t n = CountRleLineWords(line);
        Image::CRleStroke* room = writer->BeginLine(y, n);
        std::memcpy(room, line, sizeof(Image::CRleStroke) * static_cast<size_t>(n));
        // EndLine takes the position just past the last word written, here the full n words.
        writer->EndLine(y, room + n);
        writer->UnlockLine(y);
        line += n;
    }
    return page;
}

void BM_PasteRlePage(benchmark::State& state)
{
    std::vector<Image::CRleStroke> words;
    const Vtrl::CPtr<Image::IImage> source = TextPage(words);
    const Vtrl::CPtr<Image::IImageServices> services = Image::GetImageServices();
    const Vtrl::CPtr<Image::IImage> target = services->CreateMemoryRLEImage(PageWidth, PageHeight, 300);
    Vtrl::CPtr<Image::IRegion> region;
    // Arg 0 pastes with a null region, Arg 1 through a region with a hole in it.
    if (state.range(0) != 0) {
        region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        region->SetRect(Vtrl::CRect(100, 100, PageWidth - 100, PageHeight - 100));
        // Leaves a frame: rows between 600 and 2400 keep two spans, 100 to 600 and 1800 to 2380,
        // while the other rows inside the rectangle keep the single span 100 to 2380. Both the cut
        // and the unite per line thus get work.
        region->SubtractRect(Vtrl::CRect(600, 600, 1800, 2400));
    }
    for (auto _ : state) {
        // Source and target have the same size, so the shift by 17 and 11 pushes a strip of the
        // page over the target's edge and makes clipping part of the work.
        services->CopyImageAtOffset(source, target, Vtrl::CPoint(17, 11), region);
        dynamic_cast<GarbageCollector::IMemoryConsumer&>(*target).FreeMemory(true);
        benchmark::ClobberMemory();
    }
    // Counts all words of the source even when the region keeps part of them out, so both
    // arguments are measured against the same number of bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sizeof(Image::CRleStroke) * words.size()));
}
BENCHMARK(BM_PasteRlePage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CopyRlePage(benchmark::State& state)
{
    std::vector<Image::CRleStroke> words;
    const Vtrl::CPtr<Image::IImage> source = TextPage(words);
    const Vtrl::CPtr<Image::IImageServices> services = Image::GetImageServices();
    const Vtrl::CPtr<Image::IImage> target = services->CreateMemoryRLEImage(PageWidth, PageHeight, 300);
    for (auto _ : state) {
        services->CopyImage(source, target);
        // The target abandons its old words on every rewrite; its collection gives them back.
        dynamic_cast<GarbageCollector::IMemoryConsumer&>(*target).FreeMemory(true);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sizeof(Image::CRleStroke) * words.size()));
}
BENCHMARK(BM_CopyRlePage)->Unit(benchmark::kMicrosecond);

void BM_RlePageMemcpy(benchmark::State& state)
{
    int64_t strokes = 0;
    // The arguments are those TextPage uses, so the baseline moves the same words.
    const std::vector<Image::CRleStroke> words = BenchPage::MakeRleTextPage(7, PageWidth, PageHeight, strokes);
    std::vector<Image::CRleStroke> sink(words.size());
    for (auto _ : state) {
        std::memcpy(sink.data(), words.data(), sizeof(Image::CRleStroke) * words.size());
        // Together with ClobberMemory this makes the copied bytes count as used; without it the
        // compiler could drop the memcpy.
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sizeof(Image::CRleStroke) * words.size()));
}
BENCHMARK(BM_RlePageMemcpy)->Unit(benchmark::kMicrosecond);

void BM_CopyGrayPage(benchmark::State& state)
{
    static CModuleStart start;
    const Vtrl::CPtr<Image::IImageServices> services = Image::GetImageServices();
    const Vtrl::CPtr<Image::IImage> source = services->CreateMappedGrayImage(PageWidth, PageHeight, 300, 4);
    const Vtrl::CPtr<Image::IImage> target = services->CreateMappedGrayImage(PageWidth, PageHeight, 300, 4);
    // One copy outside the timing, so that the first iteration does not pay for touching the
    // target's lines for the first time.
    services->CopyImage(source, target);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            services->CopyImage(source, target);
        } else {
            services->CopyImageAtOffset(source, target, Vtrl::CPoint(17, 11), {});
        }
        benchmark::ClobberMemory();
    }
    // The product starts from a 64-bit value and stays in 64 bits. One page is 2480 * 3508 =
    // 8,699,840 bytes, so 32 bits would overflow from 247 iterations on.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PageWidth * PageHeight);
}
BENCHMARK(BM_CopyGrayPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GrayPageMemcpy(benchmark::State& state)
{
    const size_t bytes = size_t{PageWidth} * PageHeight;
    // Filling both vectors writes to their memory before the timing starts, so the loop measures
    // copying and not the first touch of fresh pages.
    std::vector<uint8_t> source(bytes, 3);
    std::vector<uint8_t> sink(bytes, 1);
    for (auto _ : state) {
        std::memcpy(sink.data(), source.data(), bytes);
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_GrayPageMemcpy)->Unit(benchmark::kMicrosecond);

} // namespace
