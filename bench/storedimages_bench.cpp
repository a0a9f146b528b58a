// Stored images: an A4 page at 300 dpi (2480 x 3508) written and read back line by line, against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Vtrl/object.h"
#include "image.h"
#include "image/imageinfoimpl.h"
#include "image/memorygrayimage.h"

// --- Memory gray image ---------------------------------------------------------------------------
//
// One gray page through the writer (LockLine, memcpy of the line, UnlockLine) and back through a
// reader, against two memcpy calls of the whole page (into the page buffer and out again). The
// image is made once, so both sides work on memory that is already touched.
namespace MemoryGrayImageBench {

constexpr int32_t PageWidth = 2480;
constexpr int32_t PageHeight = 3508;
constexpr size_t PageBytes = size_t{PageWidth} * PageHeight;

std::vector<uint8_t> SourcePage()
{
    std::vector<uint8_t> page(PageBytes);
    for (size_t i = 0; i < PageBytes; ++i) {
        page[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    }
    return page;
}

void BM_MemoryGrayImageA4WriteRead(benchmark::State& state)
{
    const std::vector<uint8_t> source = SourcePage();
    std::vector<uint8_t> sink(PageBytes, 1);
    const Vtrl::CPtr<Image::IImage> image(new Image::CMemoryGrayImage(
        Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(PageWidth, PageHeight, 300, 300)), 16));
    for (auto _ : state) {
        {
            const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
            for (int32_t y = 0; y < PageHeight; ++y) {
                std::memcpy(writer->LockLine(y), source.data() + size_t(y) * PageWidth, PageWidth);
                writer->UnlockLine(y);
            }
        }
        {
            const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
            for (int32_t y = 0; y < PageHeight; ++y) {
                std::memcpy(sink.data() + size_t(y) * PageWidth, reader->LockLine(y), PageWidth);
                reader->UnlockLine(y);
            }
        }
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    if (sink != source) {
        state.SkipWithError("the page read back differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(PageBytes));
}
BENCHMARK(BM_MemoryGrayImageA4WriteRead)->Unit(benchmark::kMicrosecond);

void BM_MemoryGrayImageA4Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t> source = SourcePage();
    std::vector<uint8_t> page(PageBytes, 1);
    std::vector<uint8_t> sink(PageBytes, 1);
    for (auto _ : state) {
        std::memcpy(page.data(), source.data(), PageBytes);
        benchmark::ClobberMemory();
        std::memcpy(sink.data(), page.data(), PageBytes);
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(PageBytes));
}
BENCHMARK(BM_MemoryGrayImageA4Memcpy)->Unit(benchmark::kMicrosecond);

} // namespace MemoryGrayImageBench
