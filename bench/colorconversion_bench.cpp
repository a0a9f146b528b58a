// Colour to gray, colour from luminance and chroma planes, and the colour histograms of an A4
// colour page at 300 dpi, against OpenCV when it is installed and a memcpy of the page.
//
// Rows, one thread:
//   - colour to gray: ours (the darkness fetcher) against cv::cvtColor BGR2GRAY;
//   - full-size merge of the luminance, Cb and Cr planes: ours against cv::cvtColor YCrCb2BGR
//     (which reads one interleaved buffer where ours reads three planes);
//   - reduced-chroma merge (offsets 0, 0) and the red, green and blue histograms: against a memcpy
//     of the colour page.
// "Lazy" rows are the whole road: a cached image over the fetcher, every line locked and unlocked
// once, the image released in the loop. "Fetcher" rows write into one buffer kept between runs,
// as the peers write into their kept output.
//
// Run with random interleaving and repetitions, and read the medians:
//   colorconversion_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=15
//                         --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "services.h"
#include "streams/colorcomponentsmerger.h"
#include "streams/convertimageformat.h"
#include "transforms/levels.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;
constexpr int64_t Pixels = int64_t{Width} * Height;

const std::vector<uint8_t>& ColorPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderColorTextPage(Seed, Width, Height);
    return page;
}

// The page's luminance (stored as darkness), Cb and Cr, full size and reduced (offsets 0, 0, the
// top-left sample of each block), and the same interleaved Y, Cr, Cb for OpenCV.
struct CPlanes {
    std::vector<uint8_t> Luma, Cb, Cr, ReducedCb, ReducedCr, OpenCVYCrCb;
};

const CPlanes& Planes()
{
    static const CPlanes planes = [] {
        CPlanes p;
        const std::vector<uint8_t>& bgr = ColorPage();
        p.Luma.resize(static_cast<size_t>(Pixels));
        p.Cb.resize(static_cast<size_t>(Pixels));
        p.Cr.resize(static_cast<size_t>(Pixels));
        p.OpenCVYCrCb.resize(static_cast<size_t>(3 * Pixels));
        for (int64_t i = 0; i < Pixels; ++i) {
            const int b = bgr[3 * i], g = bgr[3 * i + 1], r = bgr[3 * i + 2];
            const int y = (9798 * r + 19235 * g + 3735 * b + 16384) >> 15;
            const int cb = (16384 * b - 5529 * r - 10855 * g + 4210687) >> 15;
            const int cr = (16384 * r - 2664 * b - 13720 * g + 4210687) >> 15;
            p.Luma[i] = static_cast<uint8_t>(255 - y);
            p.Cb[i] = static_cast<uint8_t>(cb);
            p.Cr[i] = static_cast<uint8_t>(cr);
            p.OpenCVYCrCb[3 * i] = static_cast<uint8_t>(y);
            p.OpenCVYCrCb[3 * i + 1] = static_cast<uint8_t>(cr);
            p.OpenCVYCrCb[3 * i + 2] = static_cast<uint8_t>(cb);
        }
        const int cw = (Width + 1) / 2, ch = (Height + 1) / 2;
        p.ReducedCb.resize(static_cast<size_t>(cw) * ch);
        p.ReducedCr.resize(static_cast<size_t>(cw) * ch);
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                const int64_t from = int64_t{2 * y} * Width + 2 * x;
                p.ReducedCb[static_cast<size_t>(y) * cw + x] = p.Cb[from];
                p.ReducedCr[static_cast<size_t>(y) * cw + x] = p.Cr[from];
            }
        }
        return p;
    }();
    return planes;
}

using TestSupport::Services;

const Vtrl::CPtr<Image::IImage>& OurColorPage()
{
    static const Vtrl::CPtr<Image::IImage> image =
        BenchPage::MakeColorImage(*Services(), ColorPage().data(), Width, Height);
    return image;
}

Vtrl::CPtr<Image::IImage> Plane(const std::vector<uint8_t>& bytes, int width, int height)
{
    return Vtrl::CPtr<Image::IImage>(new Image::CMemoryGrayImage(width, height, const_cast<uint8_t*>(bytes.data())));
}

struct COurPlanes {
    Vtrl::CPtr<Image::IImage> Luma, Cb, Cr, ReducedCb, ReducedCr;
};

const COurPlanes& OurPlanes()
{
    static const COurPlanes planes = [] {
        const CPlanes& p = Planes();
        const int cw = (Width + 1) / 2, ch = (Height + 1) / 2;
        return COurPlanes{Plane(p.Luma, Width, Height), Plane(p.Cb, Width, Height), Plane(p.Cr, Width, Height),
                          Plane(p.ReducedCb, cw, ch), Plane(p.ReducedCr, cw, ch)};
    }();
    return planes;
}

// Locks and unlocks every line of `image` once: the fetcher runs block by block.
void ReadEveryLine(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    if (image->GetColorType() == Image::ICT_Gray) {
        auto& gray = dynamic_cast<Image::IGrayImageReader&>(*reader);
        for (int32_t y = 0; y < Height; ++y) {
            benchmark::DoNotOptimize(gray.LockLine(y));
            gray.UnlockLine(y);
        }
    } else {
        auto& rgb = dynamic_cast<Image::IRGBImageReader&>(*reader);
        for (int32_t y = 0; y < Height; ++y) {
            benchmark::DoNotOptimize(rgb.LockLine(y));
            rgb.UnlockLine(y);
        }
    }
}

// The lines of one buffer in memory, as a writer of gray or colour lines.
template <class Writer, class Item> class CBufferWriter final : public Writer {
public:
    CBufferWriter() : m_pixels(static_cast<size_t>(Pixels)) {}
    Item* LockLine(int32_t y) override { return m_pixels.data() + int64_t{Width} * y; }
    void UnlockLine(int32_t) override {}
    void MarkWriter(int32_t) override {}

private:
    std::vector<Item> m_pixels;
};

template <class Fetcher, class Writer> void RunFetcher(benchmark::State& state, Fetcher& fetcher, Writer& writer)
{
    const int32_t block = fetcher.GetLinesPerBlock();
    for (auto _ : state) {
        for (int32_t y = 0; y < Height; y += block) {
            fetcher.FetchLines(y, writer);
        }
    }
    state.SetBytesProcessed(state.iterations() * 3 * Pixels);
}

// --- Colour to gray --------------------------------------------------------------------------------

void BM_ToGray_Ours_Lazy(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    for (auto _ : state) {
        const Vtrl::CPtr<Image::CConvertRGBToGrayImpl> fetcher(new Image::CConvertRGBToGrayImpl(OurColorPage()));
        ReadEveryLine(services->CreateCachedGrayImage(fetcher->GetResultInfo(), fetcher));
    }
    state.SetBytesProcessed(state.iterations() * 3 * Pixels);
}
BENCHMARK(BM_ToGray_Ours_Lazy)->Unit(benchmark::kMillisecond);

void BM_ToGray_Ours_Fetcher(benchmark::State& state)
{
    const Vtrl::CPtr<Image::CConvertRGBToGrayImpl> fetcher(new Image::CConvertRGBToGrayImpl(OurColorPage()));
    const Vtrl::CPtr<CBufferWriter<Image::IGrayImageWriter, Image::CGrayColor>> writer(
        new CBufferWriter<Image::IGrayImageWriter, Image::CGrayColor>());
    RunFetcher(state, *fetcher, *writer);
}
BENCHMARK(BM_ToGray_Ours_Fetcher)->Unit(benchmark::kMillisecond);

// --- Full-size merge -------------------------------------------------------------------------------

void BM_MergeFull_Ours_Lazy(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    const COurPlanes& p = OurPlanes();
    for (auto _ : state) {
        const Vtrl::CPtr<Image::CComponentsMerger> fetcher(new Image::CComponentsMerger(p.Luma, p.Cb, p.Cr));
        ReadEveryLine(services->CreateCachedRGBImage(fetcher->GetResultInfo(), fetcher));
    }
    state.SetBytesProcessed(state.iterations() * 3 * Pixels);
}
BENCHMARK(BM_MergeFull_Ours_Lazy)->Unit(benchmark::kMillisecond);

void BM_MergeFull_Ours_Fetcher(benchmark::State& state)
{
    const COurPlanes& p = OurPlanes();
    const Vtrl::CPtr<Image::CComponentsMerger> fetcher(new Image::CComponentsMerger(p.Luma, p.Cb, p.Cr));
    const Vtrl::CPtr<CBufferWriter<Image::IRGBImageWriter, Image::CRGBColor>> writer(
        new CBufferWriter<Image::IRGBImageWriter, Image::CRGBColor>());
    RunFetcher(state, *fetcher, *writer);
}
BENCHMARK(BM_MergeFull_Ours_Fetcher)->Unit(benchmark::kMillisecond);

// --- Reduced-chroma merge and histograms, against memcpy --------------------------------------------

void BM_MergeReduced_Ours_Lazy(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    const COurPlanes& p = OurPlanes();
    for (auto _ : state) {
        const Vtrl::CPtr<Image::CDownsampledComponentsMerger> fetcher(
            new Image::CDownsampledComponentsMerger(p.Luma, p.ReducedCb, p.ReducedCr, 0, 0));
        ReadEveryLine(services->CreateCachedRGBImage(fetcher->GetResultInfo(), fetcher));
    }
    state.SetBytesProcessed(state.iterations() * 3 * Pixels);
}
BENCHMARK(BM_MergeReduced_Ours_Lazy)->Unit(benchmark::kMillisecond);

void BM_MergeReduced_Ours_Fetcher(benchmark::State& state)
{
    const COurPlanes& p = OurPlanes();
    const Vtrl::CPtr<Image::CDownsampledComponentsMerger> fetcher(
        new Image::CDownsampledComponentsMerger(p.Luma, p.ReducedCb, p.ReducedCr, 0, 0));
    const Vtrl::CPtr<CBufferWriter<Image::IRGBImageWriter, Image::CRGBColor>> writer(
        new CBufferWriter<Image::IRGBImageWriter, Image::CRGBColor>());
    RunFetcher(state, *fetcher, *writer);
}
BENCHMARK(BM_MergeReduced_Ours_Fetcher)->Unit(benchmark::kMillisecond);

void BM_RGBHistograms_Ours(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& page = OurColorPage();
    THistogram red, green, blue;
    for (auto _ : state) {
        Image::CalculateRGBHistograms(page, red, green, blue);
        benchmark::DoNotOptimize(red);
    }
    state.SetBytesProcessed(state.iterations() * 3 * Pixels);
}
BENCHMARK(BM_RGBHistograms_Ours)->Unit(benchmark::kMillisecond);

void BM_PageMemcpy(benchmark::State& state)
{
    const std::vector<uint8_t>& page = ColorPage();
    std::vector<uint8_t> copy(page.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), page.data(), page.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 3 * Pixels);
}
BENCHMARK(BM_PageMemcpy)->Unit(benchmark::kMillisecond);

// --- OpenCV ----------------------------------------------------------------------------------------

#if LUMIVEX_HAVE_OPENCV
void BM_ToGray_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat source(Height, Width, CV_8UC3, const_cast<uint8_t*>(ColorPage().data()));
    cv::Mat out;
    for (auto _ : state) {
        cv::cvtColor(source, out, cv::COLOR_BGR2GRAY);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(state.iterations() * 3 * Pixels);
}
BENCHMARK(BM_ToGray_OpenCV)->Unit(benchmark::kMillisecond);

void BM_MergeFull_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat source(Height, Width, CV_8UC3, const_cast<uint8_t*>(Planes().OpenCVYCrCb.data()));
    cv::Mat out;
    for (auto _ : state) {
        cv::cvtColor(source, out, cv::COLOR_YCrCb2BGR);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(state.iterations() * 3 * Pixels);
}
BENCHMARK(BM_MergeFull_OpenCV)->Unit(benchmark::kMillisecond);
#endif

} // namespace
