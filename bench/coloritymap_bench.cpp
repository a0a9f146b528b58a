// The colority map of an A4 colour page at 300 dpi (2480 x 3508): blue text on cream paper with two
// red stamp rings, into three memory gray images made once, and through the image services into
// three new mapped images; a memcpy of the colour page is the baseline in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "algorithms/coloritymap.h"
#include "benchimages.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "services.h"

namespace {

constexpr int32_t Width = BenchPage::A4Width;
constexpr int32_t Height = BenchPage::A4Height;

using TestSupport::Services;

// The rendered page with red rings of stamps stamped over it.
const std::vector<uint8_t>& ColorPage()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> bgr = BenchPage::RenderColorTextPage(7, Width, Height);
        for (const auto& [cx, cy] : {std::pair{1800, 2900}, std::pair{600, 900}}) {
            for (int y = cy - 260; y <= cy + 260; ++y) {
                for (int x = cx - 260; x <= cx + 260; ++x) {
                    const int r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    if (r2 >= 230 * 230 && r2 <= 255 * 255) {
                        uint8_t* p = &bgr[(size_t(y) * Width + size_t(x)) * 3];
                        p[0] = uint8_t(p[0] / 4 + 20);
                        p[1] = uint8_t(p[1] / 4 + 15);
                        p[2] = 210;
                    }
                }
            }
        }
        return bgr;
    }();
    return page;
}

const Vtrl::CPtr<Image::IImage>& OurColorPage()
{
    static const Vtrl::CPtr<Image::IImage> image =
        BenchPage::MakeColorImage(*Services(), ColorPage().data(), Width, Height);
    return image;
}

Vtrl::CPtr<Image::IImage> NewGrayImage()
{
    return Vtrl::CPtr<Image::IImage>(
        new Image::CMemoryGrayImage(Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(Width, Height, 300, 300)), 16));
}

void BM_ColorityMapIntoMemoryA4(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> a = NewGrayImage(), c = NewGrayImage(), d = NewGrayImage();
    CColorityMap map;
    for (auto _ : state) {
        map.BuildInto(OurColorPage(), a, c, d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * Width * Height);
}
BENCHMARK(BM_ColorityMapIntoMemoryA4)->Unit(benchmark::kMillisecond);

void BM_ColorityMapBuildA4(benchmark::State& state)
{
    CColorityMap map;
    for (auto _ : state) {
        Vtrl::CPtr<Image::IImage> a, c, d;
        map.Build(*Services(), OurColorPage(), a, c, d);
        benchmark::DoNotOptimize(a.Get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * Width * Height);
}
BENCHMARK(BM_ColorityMapBuildA4)->Unit(benchmark::kMillisecond);

// The row kernel alone over the page's rows already in luma and chroma.
void BM_ColorityRowsA4(benchmark::State& state)
{
    CLumaChromaLine lines[3];
    const auto* rows = reinterpret_cast<const Image::CRGBColor*>(ColorPage().data());
    for (int k = 0; k < 3; ++k) {
        ConvertBGRToLumaChroma(rows + int64_t{Width} * (1000 + k), lines[k], Width);
    }
    std::vector<int32_t> cb(Width + 2), cr(Width + 2);
    std::vector<uint8_t> a(Width), c(Width), d(Width);
    for (auto _ : state) {
        for (int32_t y = 0; y < Height; ++y) {
            ComputeColorityRow(lines[0], lines[1], lines[2], cb.data(), cr.data(), a.data(), c.data(), d.data());
        }
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_ColorityRowsA4)->Unit(benchmark::kMillisecond);

void BM_MemcpyA4Color(benchmark::State& state)
{
    const std::vector<uint8_t>& source = ColorPage();
    std::vector<uint8_t> sink(source.size());
    for (auto _ : state) {
        std::memcpy(sink.data(), source.data(), source.size());
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_MemcpyA4Color)->Unit(benchmark::kMillisecond);

} // namespace
