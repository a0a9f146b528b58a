// The texture smoothing filter on both of its paths against OpenCV's 3 x 3 bilateral filter and a
// memcpy of the page, and the stages of the main binarizer's analysis on the A4 gray page at
// 300 dpi, one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "algorithms/edgeobjects.h"
#include "binarization/binarizationparams.h"
#include "binarization/mainbinarizerstages.h"
#include "filters/texturesmoothfilter.h"
#include "image/info/imageinfoimpl.h"
#include "image/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;

const std::vector<uint8_t>& GrayPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}

const Vtrl::CPtr<Image::IImage>& OurGrayPage()
{
    static const Vtrl::CPtr<Image::IImage> image = [] {
        Vtrl::InitializeModules();
        Vtrl::CPtr<Image::CImageInfo> info(new Image::CImageInfo(Width, Height, 300, 300));
        Vtrl::CPtr<Image::IImage> page(new Image::CMemoryGrayImage(Vtrl::CPtr<Image::IImageInfo>(info.Get()), 16));
        const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(page);
        for (int y = 0; y < Height; ++y) {
            std::memcpy(writer->LockLine(y), GrayPage().data() + int64_t{Width} * y, size_t{Width});
            writer->UnlockLine(y);
        }
        return page;
    }();
    return image;
}

bool LoadTransformers()
{
    static const bool loaded = [] {
        Vtrl::InitializeModules();
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        return true;
    }();
    return loaded;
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

void BM_TextureSmooth(benchmark::State& state)
{
    const Image::CTextureSmoothFilter filter(OurGrayPage());
    const auto path = static_cast<Image::TTextureSmoothPath>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.Apply(true, path).Get());
    }
    SetPageBytes(state);
}
BENCHMARK(BM_TextureSmooth)->Arg(Image::TSP_PixelByPixel)->Arg(Image::TSP_Rows)->Unit(benchmark::kMillisecond);

#if defined(LUMIVEX_HAVE_OPENCV)
void BM_OpenCVBilateral3x3(benchmark::State& state)
{
    const cv::Mat source(Height, Width, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
    cv::Mat target;
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::bilateralFilter(source, target, 3, 30.0, 30.0);
        benchmark::DoNotOptimize(target.data);
    }
    SetPageBytes(state);
}
BENCHMARK(BM_OpenCVBilateral3x3)->Unit(benchmark::kMillisecond);
#endif

// --- The analysis stages -------------------------------------------------------------------------

const Vtrl::CPtr<Image::IImage>& Prepared()
{
    static const Vtrl::CPtr<Image::IImage> page = [] {
        LoadTransformers();
        return Image::InvertImage(OurGrayPage(), nullptr);
    }();
    return page;
}

void BM_StagePrepare(benchmark::State& state)
{
    LoadTransformers();
    for (auto _ : state) {
        // Inversion to lightness, read through once.
        const Vtrl::CPtr<Image::IImage> prepared = Image::InvertImage(OurGrayPage(), nullptr);
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(prepared);
        for (int y = 0; y < Height; ++y) {
            benchmark::DoNotOptimize(reader->LockLine(y));
            reader->UnlockLine(y);
        }
    }
}
BENCHMARK(BM_StagePrepare)->Unit(benchmark::kMillisecond);

void BM_StageTextureSmoothing(benchmark::State& state)
{
    const Image::CTextureSmoothFilter filter(Prepared());
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.Apply(false).Get());
    }
}
BENCHMARK(BM_StageTextureSmoothing)->Unit(benchmark::kMillisecond);

const Vtrl::CPtr<Image::IImage>& Smoothed()
{
    static const Vtrl::CPtr<Image::IImage> page = Image::CTextureSmoothFilter(Prepared()).Apply(true);
    return page;
}

void BM_StageEdgeObjectPass(benchmark::State& state)
{
    Image::CEdgeObjects objects;
    for (auto _ : state) {
        const Image::CEdgeObjectPassReport report = Image::FindEdgeObjects(Smoothed(), {}, objects);
        benchmark::DoNotOptimize(report.thresholds.data());
    }
    state.counters["objects"] = objects.GetObjectCount();
}
BENCHMARK(BM_StageEdgeObjectPass)->Unit(benchmark::kMillisecond);

void BM_StageMeasures(benchmark::State& state)
{
    Image::CEdgeObjects objects;
    for (auto _ : state) {
        state.PauseTiming();
        Image::FindEdgeObjects(Smoothed(), {}, objects);
        state.ResumeTiming();
        {
            Image::CGrayRows rows(Smoothed());
            Image::CountEdgeDirections(objects, rows);
        }
        Image::MergeSmallObjects(objects);
        Image::CGrayRows work(Smoothed());
        Image::MeasureObjectLevels(objects, work, nullptr, nullptr);
        Image::CGrayRows again(Smoothed());
        Image::MeasureSmoothedLevels(objects, again);
    }
}
BENCHMARK(BM_StageMeasures)->Unit(benchmark::kMillisecond);

void BM_AnalysisSteps1To16(benchmark::State& state)
{
    LoadTransformers();
    const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    for (auto _ : state) {
        Image::CMainBinarizerRun run;
        benchmark::DoNotOptimize(Image::AnalysePage(run, OurGrayPage(), *params).Get());
    }
}
BENCHMARK(BM_AnalysisSteps1To16)->Unit(benchmark::kMillisecond);

} // namespace
