// Library images of the benchmark pages, shared by the benchmarks that feed the pages to the library.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"

namespace BenchPage {

// A memory black-and-white image of `lines` (terminated run-length lines one after another, as
// MakeRleTextPage gives them), `width` x `height` at `dpi`.
inline Vtrl::CPtr<Image::IImage> MakeRleImage(Image::IImageServices& services,
                                              const std::vector<Image::CRleStroke>& lines, int32_t width,
                                              int32_t height, int32_t dpi = 300)
{
    Vtrl::CPtr<Image::IImage> page = services.CreateMemoryRLEImage(width, height, dpi);
    const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(page);
    const Image::CRleStroke* word = lines.data();
    for (int32_t y = 0; y < height; ++y) {
        const Image::CRleStroke* end = word;
        while (!IsRleTerminator(*end)) {
            ++end;
        }
        ++end;
        Image::CRleStroke* room = writer->BeginLine(y, static_cast<int32_t>(end - word));
        std::copy(word, end, room);
        writer->EndLine(y, room + (end - word));
        writer->UnlockLine(y);
        word = end;
    }
    return page;
}

namespace Detail {

template <class Writer>
void FillRows(const Vtrl::CPtr<Writer>& writer, const uint8_t* bytes, size_t rowBytes, int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(writer->LockLine(y), bytes + rowBytes * static_cast<size_t>(y), rowBytes);
        writer->UnlockLine(y);
    }
}

} // namespace Detail

// A mapped gray image holding `gray` (`width` x `height` bytes, row after row).
inline Vtrl::CPtr<Image::IImage> MakeGrayImage(Image::IImageServices& services, const uint8_t* gray, int32_t width,
                                               int32_t height, int32_t dpi = 300, int32_t alignment = 1)
{
    Vtrl::CPtr<Image::IImage> page = services.CreateMappedGrayImage(width, height, dpi, alignment);
    Detail::FillRows(Image::CreateGrayImageWriter(page), gray, static_cast<size_t>(width), height);
    return page;
}

// A mapped colour image holding `bgr` (`width` x `height` pixels of blue, green, red bytes).
inline Vtrl::CPtr<Image::IImage> MakeColorImage(Image::IImageServices& services, const uint8_t* bgr, int32_t width,
                                                int32_t height, int32_t dpi = 300, int32_t alignment = 1)
{
    Vtrl::CPtr<Image::IImage> page = services.CreateMappedRGBImage(width, height, dpi, alignment);
    Detail::FillRows(Image::CreateRGBImageWriter(page), bgr, size_t{3} * static_cast<size_t>(width), height);
    return page;
}

// Reads every line of `image` once, top to bottom, through a reader of type `Reader`.
template <class Reader> void ReadAllLines(const Vtrl::CPtr<Image::IImage>& image, int32_t height)
{
    const Vtrl::CPtr<Image::IImageReader> base = image->CreateReader();
    Reader& reader = dynamic_cast<Reader&>(*base);
    for (int32_t y = 0; y < height; ++y) {
        benchmark::DoNotOptimize(reader.LockLine(y));
        reader.UnlockLine(y);
    }
}

// The fastest of a benchmark's repetitions (the "min" statistic beside mean and median).
inline double Minimum(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Registers `run` under `name` in milliseconds, with the minimum among its statistics.
template <class Run> benchmark::internal::Benchmark* Register(const char* name, Run run)
{
    return benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);
}

} // namespace BenchPage
