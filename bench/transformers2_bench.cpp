// The smoothing, morphology, tone, gradient, Hough and binarizer transformers of the module on A4
// pages at 300 dpi (2480 x 3508), run the way the library runs them: the module loaded by path,
// the run-by-name function called on a mapped page, and every line of the lazily computed result
// read once. BM_LibraryRead reads the mapped page itself the same way and BM_Memcpy copies its
// bytes: the baselines of the same run.
//
// The fast binarizer is measured on three degraded renderings of the benchmark text page
// (degradedpages.h: a shaded page with a gutter shadow, a stained page whose ink fades, a noisy
// page), against Leptonica's tiled Sauvola binarization (pixSauvolaBinarizeTiled, window 31, k 0.35,
// one tile) on the same pages: each reports its F-measure against the clean ink as the counter
// "F", and the binarizer's row the Sauvola F-measure of the same page as "F_sauvola".
//
// Gauss smoothing (sigma 1 and 2, floating point and integer) and gray erosion and dilation (3 x 3
// and 7 x 7) have OpenCV's cv::GaussianBlur, cv::erode and cv::dilate beside them (one thread, the
// border pixels repeated as ours, a new output each run as ours makes a new image), and the ratio
// rows ours / peer (peerratio.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "degradedpages.h"
#include "peerratio.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if LUMIVEX_HAVE_LEPTONICA
#include <leptonica/allheaders.h>

#include "leptonicapages.h"
#endif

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

#if LUMIVEX_HAVE_LEPTONICA
// The page as Leptonica's 8 bpp lightness image (its Sauvola takes dark ink on light paper).
PIX* LeptonicaPage(int index)
{
    static PIX* pages[3] = {nullptr, nullptr, nullptr};
    if (pages[index] == nullptr) {
        std::vector<uint8_t> lightness = DegradedPage(index).darkness;
        for (uint8_t& value : lightness) {
            value = static_cast<uint8_t>(255 - value);
        }
        pages[index] = BenchPage::GrayPix(lightness.data(), Width, Height);
    }
    return pages[index];
}

// pixSauvolaBinarizeTiled with window 31 (half width 15) and k 0.35 in one tile.
PIX* LeptonicaSauvola(int index)
{
    PIX* binary = nullptr;
    pixSauvolaBinarizeTiled(LeptonicaPage(index), 15, 0.35f, 1, 1, nullptr, &binary);
    return binary;
}

double SauvolaFMeasure(int index)
{
    static double measures[3] = {-1, -1, -1};
    if (measures[index] < 0) {
        PIX* binary = LeptonicaSauvola(index);
        std::vector<uint8_t> ink(size_t(Width) * size_t(Height), 0);
        for (int y = 0; y < Height; ++y) {
            const l_uint32* line = pixGetData(binary) + size_t(y) * size_t(pixGetWpl(binary));
            for (int x = 0; x < Width; ++x) {
                ink[size_t(y) * size_t(Width) + size_t(x)] = static_cast<uint8_t>(GET_DATA_BIT(line, x));
            }
        }
        pixDestroy(&binary);
        measures[index] = BenchPage::FMeasure(ink, DegradedPage(index).ink);
    }
    return measures[index];
}
#endif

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

BenchPage::CMaker FastBinarizer(int index)
{
    return BenchPage::Shared([index]() -> BenchPage::CRun {
        const Vtrl::CPtr<Image::IImage> page = MappedPage(index);
        return [page] { ReadAll(Image::BinarizeWithFastBinarizer(page)); };
    });
}

void BM_FastBinarizer(benchmark::State& state)
{
    const int index = int(state.range(0));
    const BenchPage::CRun run = FastBinarizer(index)();
    for (auto _ : state) {
        run();
    }
    state.counters["F"] =
        BenchPage::FMeasure(InkOf(Image::BinarizeWithFastBinarizer(MappedPage(index))), DegradedPage(index).ink);
#if LUMIVEX_HAVE_LEPTONICA
    state.counters["F_sauvola"] = SauvolaFMeasure(index);
#endif
}

#if LUMIVEX_HAVE_LEPTONICA
BenchPage::CMaker LeptonicaSauvolaRun(int index)
{
    return BenchPage::Shared([index]() -> BenchPage::CRun {
        LeptonicaPage(index);
        return [index] {
            PIX* binary = LeptonicaSauvola(index);
            benchmark::DoNotOptimize(binary);
            pixDestroy(&binary);
        };
    });
}

void BM_LeptonicaSauvola(benchmark::State& state)
{
    const int index = int(state.range(0));
    const BenchPage::CRun run = LeptonicaSauvolaRun(index)();
    for (auto _ : state) {
        run();
    }
    state.counters["F"] = SauvolaFMeasure(index);
}
#endif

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
void BM_GrayMorphology(benchmark::State& state)
{
    const int size = int(state.range(0));
    LibraryBenchmark(
        state, [size](const Vtrl::CPtr<Image::IImage>& page) { return Image::ApplyGrayMorphology(page, size, 3); });
}

// Ours: the page through the transformer, every line of the new image read.
template <class Run> BenchPage::CMaker Ours(Run run)
{
    return BenchPage::Shared([run]() -> BenchPage::CRun {
        const Vtrl::CPtr<Image::IImage> page = MappedPage(0);
        return [page, run] { ReadAll(run(page)); };
    });
}

#if LUMIVEX_HAVE_OPENCV
// OpenCV on the same bytes, into a new output each run.
template <class Run> BenchPage::CMaker OpenCv(Run run)
{
    return BenchPage::Shared([run]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        const cv::Mat page(Height, Width, CV_8UC1, const_cast<uint8_t*>(DegradedPage(0).darkness.data()));
        return [page, run] {
            cv::Mat out;
            run(page, out);
            benchmark::DoNotOptimize(out.data);
        };
    });
}
#endif

// Gauss sigma 1 and 2 in floating point and in integers, erosion and dilation of 3 x 3 and 7 x 7
// (our element size s covers 2 s - 1 pixels), with their peers and ratios.
void RegisterPeerRows()
{
    for (const int sigma : {1, 2}) {
        for (const bool integer : {false, true}) {
            const std::string name = std::string(integer ? "GaussInteger" : "Gauss") + "/sigma" + std::to_string(sigma);
            const BenchPage::CMaker ours = Ours([sigma, integer](const Vtrl::CPtr<Image::IImage>& page) {
                return integer ? Image::GaussSmoothImageInteger(page, sigma) : Image::GaussSmoothImage(page, sigma);
            });
            BenchPage::RegisterSide(name + "/Ours", ours);
#if LUMIVEX_HAVE_OPENCV
            const BenchPage::CMaker peer = OpenCv([sigma](const cv::Mat& page, cv::Mat& out) {
                const int side = 2 * 3 * sigma + 1;
                cv::GaussianBlur(page, out, cv::Size(side, side), sigma, sigma, cv::BORDER_REPLICATE);
            });
            BenchPage::RegisterSide(name + "/OpenCV", peer);
            BenchPage::RegisterRatio(name + "/Ours_over_OpenCV", ours, peer);
#endif
        }
    }
    for (const int side : {3, 7}) {
        for (const bool erosion : {true, false}) {
            const std::string name =
                std::string(erosion ? "Erosion" : "Dilation") + "/" + std::to_string(side) + "x" + std::to_string(side);
            const int size = (side + 1) / 2;
            const BenchPage::CMaker ours = Ours([size, erosion](const Vtrl::CPtr<Image::IImage>& page) {
                return Image::ApplyGrayMorphology(page, size, erosion ? 0 : 1);
            });
            BenchPage::RegisterSide(name + "/Ours", ours);
#if LUMIVEX_HAVE_OPENCV
            const BenchPage::CMaker peer = OpenCv([side, erosion](const cv::Mat& page, cv::Mat& out) {
                const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side));
                if (erosion) {
                    cv::erode(page, out, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
                } else {
                    cv::dilate(page, out, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
                }
            });
            BenchPage::RegisterSide(name + "/OpenCV", peer);
            BenchPage::RegisterRatio(name + "/Ours_over_OpenCV", ours, peer);
#endif
        }
    }
    // The road alone: an element of one pixel (a copy through the transformer, the new image and
    // every line read) against a copy of the page into a new OpenCV image.
    const BenchPage::CMaker oursCopy =
        Ours([](const Vtrl::CPtr<Image::IImage>& page) { return Image::ApplyGrayMorphology(page, 1, 0); });
    BenchPage::RegisterSide("Copy/Ours", oursCopy);
#if LUMIVEX_HAVE_OPENCV
    const BenchPage::CMaker peerCopy = OpenCv([](const cv::Mat& page, cv::Mat& out) { page.copyTo(out); });
    BenchPage::RegisterSide("Copy/OpenCV", peerCopy);
    BenchPage::RegisterRatio("Copy/Ours_over_OpenCV", oursCopy, peerCopy);
#endif
#if LUMIVEX_HAVE_LEPTONICA
    for (int index = 0; index < 3; ++index) {
        BenchPage::RegisterRatio("FastBinarizer/page" + std::to_string(index) + "/Ours_over_LeptonicaSauvola",
                                 FastBinarizer(index), LeptonicaSauvolaRun(index), 3);
    }
#endif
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
#if LUMIVEX_HAVE_LEPTONICA
BENCHMARK(BM_LeptonicaSauvola)->ArgName("page")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_GaussSmoothing)->ArgName("sigmaTenths")->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayMorphology)->ArgName("size")->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientMagnitude)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoContrast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadowsHighlights)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastHough)->ArgName("height")->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

const bool g_peerRows = [] {
    RegisterPeerRows();
    return true;
}();

} // namespace
