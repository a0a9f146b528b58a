// The Sobel gradient magnitude with its two histograms, and the brightness adjuster, on an A4 gray
// text page at 300 dpi (2480 x 3508), each into a memory gray image made once; a memcpy of the page
// is the baseline in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"
#include "algorithms/brightnessadjuster.h"
#include "algorithms/gradientmagnitude.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagerenderings.h"

namespace {

constexpr int32_t PageWidth = 2480;
constexpr int32_t PageHeight = 3508;

Vtrl::CPtr<Image::IImage> NewGrayImage()
{
    return Vtrl::CPtr<Image::IImage>(new Image::CMemoryGrayImage(
        Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(PageWidth, PageHeight, 300, 300)), 16));
}

// The rendered text page, in a memory gray image.
const Vtrl::CPtr<Image::IImage>& Page()
{
    static const Vtrl::CPtr<Image::IImage> page = [] {
        const std::vector<uint8_t> pixels = BenchPage::RenderGrayTextPage(7, PageWidth, PageHeight);
        Vtrl::CPtr<Image::IImage> image = NewGrayImage();
        const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
        for (int32_t y = 0; y < PageHeight; ++y) {
            std::memcpy(writer->LockLine(y), pixels.data() + size_t(y) * PageWidth, PageWidth);
            writer->UnlockLine(y);
        }
        return image;
    }();
    return page;
}

void BM_SobelWithHistogramsA4(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> target = NewGrayImage();
    int32_t inner[256];
    int32_t outer[256];
    for (auto _ : state) {
        CGradientCalculator calculator(Page(), Vtrl::CRect(0, 0, 0, 0));
        calculator.CalculateInto(target, inner, outer);
        benchmark::DoNotOptimize(inner);
        benchmark::DoNotOptimize(outer);
    }
}
BENCHMARK(BM_SobelWithHistogramsA4)->Unit(benchmark::kMillisecond);

void BM_BrightnessAdjusterA4(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> target = NewGrayImage();
    for (auto _ : state) {
        CImageBrightnessAdjuster adjuster(Page());
        adjuster.AdjustInto(target);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BrightnessAdjusterA4)->Unit(benchmark::kMillisecond);

void BM_MemcpyA4Gray(benchmark::State& state)
{
    const std::vector<uint8_t> source(size_t{PageWidth} * PageHeight, 17);
    std::vector<uint8_t> sink(source.size());
    for (auto _ : state) {
        std::memcpy(sink.data(), source.data(), source.size());
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyA4Gray)->Unit(benchmark::kMillisecond);

} // namespace
