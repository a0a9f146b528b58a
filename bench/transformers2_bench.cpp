// The smoothing, morphology, tone, gradient, Hough and binarizer transformers of the module on A4
// pages at 300 dpi (2480 x 3508), run the way the library runs them: the module loaded by path,
// the run-by-name function called on a mapped page, and every line of the lazily computed result
// read once. BM_LibraryRead reads the mapped page itself the same way and BM_Memcpy copies its
// bytes: the baselines of the same run.
//
// The fast binarizer is measured on three degraded renderings of the benchmark text page
// (degradedpages.h: a shaded page with a gutter shadow, a stained page whose ink fades, a noisy
// page), against the standard Sauvola binarization (window 31, k 0.35) on the same pages: each
// reports its F-measure against the clean ink as the counter "F", and the binarizer's run the
// Sauvola F-measure of the same page as "F_sauvola".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "degradedpages.h"

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;

const BenchPage::CDegradedPage& DegradedPage(int index)
{
    static std::vector<BenchPage::CDegradedPage> pages;
    if (pages.empty()) {
        uint32_t seed = 4000;
        for (const BenchPage::CDegradation& how : BenchPage::BenchDegradations()) {
            pages.push_back(BenchPage::RenderDegradedPage(seed++, Width, Height, how));
        }
    }
    return pages[static_cast<size_t>(index)];
}

// The page as a mapped gray image of the library, made once per page.
Vtrl::CPtr<Image::IImage> MappedPage(int index)
{
    static Vtrl::CPtr<Image::IImage> pages[3];
    Vtrl::CPtr<Image::IImage>& page = pages[index];
    if (page == nullptr) {
        static const Vtrl::ModuleHandle module = Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        (void)module;
        const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
        const BenchPage::CDegradedPage& source = DegradedPage(index);
        page = BenchPage::MakeGrayImage(*services, source.darkness.data(), Width, Height);
    }
    return page;
}

// Reads every line of the image once.
void ReadAll(const Vtrl::CPtr<Image::IImage>& image)
{
    const auto info = image->GetImageInfo();
    const int height = info->GetHeight();
    uint32_t sink = 0;
    switch (image->GetColorType()) {
    case Image::ICT_Gray: {
        const auto reader = Image::CreateGrayImageReader(image);
        for (int y = 0; y < height; ++y) {
            sink ^= reader->LockLine(y)[0];
            reader->UnlockLine(y);
        }
        break;
    }
    case Image::ICT_RGB: {
        const auto reader = Image::CreateRGBImageReader(image);
        for (int y = 0; y < height; ++y) {
            sink ^= reader->LockLine(y)[0].Blue;
            reader->UnlockLine(y);
        }
        break;
    }
    case Image::ICT_RLE: {
        const auto reader = Image::CreateRLEImageReader(image);
        for (int y = 0; y < height; ++y) {
            sink ^= static_cast<uint32_t>(reader->LockLine(y)[0].Start);
            reader->UnlockLine(y);
        }
        break;
    }
    }
    benchmark::DoNotOptimize(sink);
}

// The ink (1) of a black-and-white image, row after row.
std::vector<uint8_t> InkOf(const Vtrl::CPtr<Image::IImage>& image)
{
    std::vector<uint8_t> ink(size_t(Width) * size_t(Height), 0);
    const auto reader = Image::CreateRLEImageReader(image);
    for (int y = 0; y < Height; ++y) {
        for (const Image::CRleStroke* s = reader->LockLine(y); !IsRleTerminator(*s); ++s) {
            std::fill(ink.begin() + std::ptrdiff_t(size_t(y) * size_t(Width) + size_t(s->Start)),
                      ink.begin() + std::ptrdiff_t(size_t(y) * size_t(Width) + size_t(s->End)), uint8_t{1});
        }
        reader->UnlockLine(y);
    }
    return ink;
}

double SauvolaFMeasure(int index)
{
    static double measures[3] = {-1, -1, -1};
    if (measures[index] < 0) {
        const BenchPage::CDegradedPage& page = DegradedPage(index);
        measures[index] =
            BenchPage::FMeasure(BenchPage::SauvolaBinarize(page.darkness, Width, Height, 31, 0.35), page.ink);
    }
    return measures[index];
}

// --- Baselines -----------------------------------------------------------------------------------

void BM_Memcpy(benchmark::State& state)
{
    const BenchPage::CDegradedPage& page = DegradedPage(0);
    std::vector<uint8_t> out(page.darkness.size());
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y) {
            std::memcpy(out.data() + size_t(y) * size_t(Width), page.darkness.data() + size_t(y) * size_t(Width),
                        size_t(Width));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_LibraryRead(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> page = MappedPage(0);
    for (auto _ : state) {
        ReadAll(page);
    }
}

// --- The fast binarizer against Sauvola ------------------------------------------------------------

void BM_FastBinarizer(benchmark::State& state)
{
    const int index = int(state.range(0));
    const Vtrl::CPtr<Image::IImage> page = MappedPage(index);
    for (auto _ : state) {
        ReadAll(Image::BinarizeWithFastBinarizer(page));
    }
    state.counters["F"] = BenchPage::FMeasure(InkOf(Image::BinarizeWithFastBinarizer(page)), DegradedPage(index).ink);
    state.counters["F_sauvola"] = SauvolaFMeasure(index);
}

// The reference: integral images of the whole page, in 64 bits, then a window per pixel.
void BM_Sauvola(benchmark::State& state)
{
    const int index = int(state.range(0));
    const BenchPage::CDegradedPage& page = DegradedPage(index);
    for (auto _ : state) {
        benchmark::DoNotOptimize(BenchPage::SauvolaBinarize(page.darkness, Width, Height, 31, 0.35).data());
    }
    state.counters["F"] = SauvolaFMeasure(index);
}

// --- The other transformers ------------------------------------------------------------------------

template <class Run> void LibraryBenchmark(benchmark::State& state, Run run)
{
    const Vtrl::CPtr<Image::IImage> page = MappedPage(0);
    for (auto _ : state) {
        ReadAll(run(page));
    }
}

void BM_GaussSmoothing(benchmark::State& state)
{
    const double sigma = double(state.range(0)) / 10;
    LibraryBenchmark(state,
                     [sigma](const Vtrl::CPtr<Image::IImage>& page) { return Image::GaussSmoothImage(page, sigma); });
}
void BM_GaussSmoothingInteger(benchmark::State& state)
{
    const double sigma = double(state.range(0)) / 10;
    LibraryBenchmark(
        state, [sigma](const Vtrl::CPtr<Image::IImage>& page) { return Image::GaussSmoothImageInteger(page, sigma); });
}
void BM_GrayMorphology(benchmark::State& state)
{
    const int size = int(state.range(0));
    LibraryBenchmark(
        state, [size](const Vtrl::CPtr<Image::IImage>& page) { return Image::ApplyGrayMorphology(page, size, 3); });
}
void BM_GradientMagnitude(benchmark::State& state)
{
    LibraryBenchmark(state,
                     [](const Vtrl::CPtr<Image::IImage>& page) { return Image::ComputeGradientMagnitude(page); });
}
void BM_AutoContrast(benchmark::State& state)
{
    const auto params = Vtrl::CreateObject<Image::IAutoContrastParams>(Image::AutoContrastParamsName);
    LibraryBenchmark(state,
                     [&](const Vtrl::CPtr<Image::IImage>& page) { return Image::RunAutoContrast(page, params); });
}
void BM_ShadowsHighlights(benchmark::State& state)
{
    const auto params = Vtrl::CreateObject<Image::IShadowsHighlightsParams>(Image::ShadowsHighlightsParamsName);
    LibraryBenchmark(state, [&](const Vtrl::CPtr<Image::IImage>& page) {
        return Image::RunShadowsHighlightsTransformer(page, params);
    });
}

// The fast crop's case: a 256-high edge map padded by 256 on either side.
void BM_FastHough(benchmark::State& state)
{
    const int height = int(state.range(0));
    const int width = 3 * height;
    static const Vtrl::ModuleHandle module = Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
    (void)module;
    const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const Vtrl::CPtr<Image::IImage> map = services->CreateMappedGrayImage(width, height, 0, 4);
    {
        const BenchPage::CDegradedPage& page = DegradedPage(0);
        const auto writer = Image::CreateGrayImageWriter(map);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = writer->LockLine(y);
            std::memset(row, 0, size_t(width));
            std::memcpy(row + height, page.darkness.data() + size_t(y) * size_t(Width), size_t(height));
            writer->UnlockLine(y);
        }
    }
    for (auto _ : state) {
        ReadAll(Image::RunTransformerByName(map, Image::FastHoughTransformerTransformerName));
    }
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastBinarizer)->ArgName("page")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sauvola)->ArgName("page")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussSmoothing)->ArgName("sigmaTenths")->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussSmoothingInteger)->ArgName("sigmaTenths")->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayMorphology)->ArgName("size")->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientMagnitude)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoContrast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadowsHighlights)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastHough)->ArgName("height")->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

} // namespace
