// Stored images: an A4 page at 300 dpi (2480 x 3508) written and read back line by line, against memcpy of the same
// bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "imagemodel/stored/memoryrasterimage.h"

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

// --- Mapped colour image ------------------------------------------------------------------------
//
// A colour page through a mapped image over a temporary file, against line-sized memcpy calls of
// the same bytes into a page buffer and out again. Warm: the bands stay mapped between iterations.
// Remapped: every band is given back after each iteration, so mapping, page touching and faults
// count too. Fresh: a new image (temporary file, block reservation) every iteration. To add an
// image class, give RunWriteRead a factory for it and register one more benchmark.
namespace MappedImageBench {

constexpr int32_t Width = 2480;
constexpr int32_t Height = 3508;
constexpr int64_t ColorLineBytes = 3 * int64_t{Width};
constexpr int64_t ColorPageBytes = ColorLineBytes * Height;

std::vector<uint8_t> MakeSourcePage(int64_t bytes)
{
    std::vector<uint8_t> page(static_cast<size_t>(bytes));
    for (size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    }
    return page;
}

// Writes `source` into `image` line by line and reads it back into `target`.
template <class Writer, class Reader, class Pixel>
void WriteThenRead(Image::IImage& image, const std::vector<uint8_t>& source, std::vector<uint8_t>& target,
                   int64_t lineBytes)
{
    Vtrl::CPtr<Image::IImageWriter> anyWriter = image.CreateWriter();
    Writer* writer = dynamic_cast<Writer*>(anyWriter.Get());
    for (int32_t y = 0; y < Height; ++y) {
        Pixel* line = writer->LockLine(y);
        std::memcpy(line, source.data() + lineBytes * y, static_cast<size_t>(lineBytes));
        writer->UnlockLine(y);
    }
    anyWriter = nullptr;
    Vtrl::CPtr<Image::IImageReader> anyReader = image.CreateReader();
    Reader* reader = dynamic_cast<Reader*>(anyReader.Get());
    for (int32_t y = 0; y < Height; ++y) {
        const Pixel* line = reader->LockLine(y);
        std::memcpy(target.data() + lineBytes * y, line, static_cast<size_t>(lineBytes));
        reader->UnlockLine(y);
    }
}

// One image made by `makeImage` for the whole run; with `freeBands` every band is given back after
// each iteration, so that each one maps and faults the whole page again.
template <class Writer, class Reader, class Pixel>
void RunWriteRead(benchmark::State& state, const std::function<Vtrl::CPtr<Image::IImage>()>& makeImage,
                  int64_t lineBytes, bool freeBands)
{
    const std::vector<uint8_t> source = MakeSourcePage(lineBytes * Height);
    std::vector<uint8_t> target(source.size());
    Vtrl::CPtr<Image::IImage> image = makeImage();
    auto* consumer = dynamic_cast<GarbageCollector::IMemoryConsumer*>(image.Get());
    for (auto _ : state) {
        WriteThenRead<Writer, Reader, Pixel>(*image, source, target, lineBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        if (freeBands && consumer != nullptr) {
            consumer->FreeMemory(true);
        }
    }
    if (target != source) {
        state.SkipWithError("the page did not come back unchanged");
    }
    state.SetBytesProcessed(state.iterations() * 2 * lineBytes * Height);
}

void BM_MemcpyColorPage(benchmark::State& state)
{
    const std::vector<uint8_t> source = MakeSourcePage(ColorPageBytes);
    std::vector<uint8_t> page(source.size());
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        // The same line-sized copies as the image cases, without the interface.
        for (int32_t y = 0; y < Height; ++y) {
            std::memcpy(page.data() + ColorLineBytes * y, source.data() + ColorLineBytes * y, ColorLineBytes);
        }
        for (int32_t y = 0; y < Height; ++y) {
            std::memcpy(target.data() + ColorLineBytes * y, page.data() + ColorLineBytes * y, ColorLineBytes);
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * ColorPageBytes);
}
BENCHMARK(BM_MemcpyColorPage)->Unit(benchmark::kMillisecond);

Vtrl::CPtr<Image::IImage> MakeMappedColorPage()
{
    return Vtrl::CPtr<Image::IImage>(new Image::CMappedRGBImage(u"", 0, 1, Width, Height, 300, 4));
}

// Bands stay mapped between iterations: the steady cost of the line interface.
void BM_MappedRGBImageWarm(benchmark::State& state)
{
    RunWriteRead<Image::IRGBImageWriter, Image::IRGBImageReader, Image::CRGBColor>(state, MakeMappedColorPage,
                                                                                   ColorLineBytes, false);
}
BENCHMARK(BM_MappedRGBImageWarm)->Unit(benchmark::kMillisecond);

// Every band unmapped after each iteration: mapping, page touching and faults included.
void BM_MappedRGBImageRemapped(benchmark::State& state)
{
    RunWriteRead<Image::IRGBImageWriter, Image::IRGBImageReader, Image::CRGBColor>(state, MakeMappedColorPage,
                                                                                   ColorLineBytes, true);
}
BENCHMARK(BM_MappedRGBImageRemapped)->Unit(benchmark::kMillisecond);

// A new mapped image for every iteration: the temporary file, its blocks and first faults.
void BM_MappedRGBImageFresh(benchmark::State& state)
{
    const std::vector<uint8_t> source = MakeSourcePage(ColorPageBytes);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        Vtrl::CPtr<Image::IImage> image = MakeMappedColorPage();
        WriteThenRead<Image::IRGBImageWriter, Image::IRGBImageReader, Image::CRGBColor>(*image, source, target,
                                                                                        ColorLineBytes);
        benchmark::DoNotOptimize(target.data());
    }
    if (target != source) {
        state.SkipWithError("the page did not come back unchanged");
    }
    state.SetBytesProcessed(state.iterations() * 2 * ColorPageBytes);
}
BENCHMARK(BM_MappedRGBImageFresh)->Unit(benchmark::kMillisecond);

} // namespace MappedImageBench
