// The colority layers split of an A4 colour page at 300 dpi (blue text on cream paper, a red stamp
// ring and a blue signature) step by step: the colority map, the background suppression, the two
// component labellings, the colour objects analyser, the widening and the layers, and the whole
// split with the process's peak resident memory; the colour finder (operation 16) beside
// OpenCV's HSV conversion and inRange over the same page. One thread. Run with repetitions and
// read medians:
//   coloritylayers_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Image/coloritylayerssplitting.h"
#include "Image/image.h"
#include "algorithms/coloritymap.h"
#include "algorithms/colorobjectsanalyzer.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "pagerenderings.h"
#include "quality/colorfinder.h"
#include "quality/coloritylayerssplitter.h"
#include "quality/graycomponents.h"

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
using Splitter = Image::CColorityLayersSplitter;
using TImage = Vtrl::CPtr<Image::IImage>;

Vtrl::CPtr<Image::IImageServices> Services()
{
    return BenchSetup::Services({TRANSFORMER_MODULE});
}

// The rendered page with a red stamp ring and a blue signature stroke.
const std::vector<uint8_t>& StampedPage()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> bgr = BenchPage::RenderColorTextPage(11, Width, Height);
        const auto paint = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
            uint8_t* p = &bgr[(size_t(y) * Width + size_t(x)) * 3];
            p[0] = uint8_t(p[0] / 4 + b), p[1] = uint8_t(p[1] / 4 + g), p[2] = r;
        };
        const int cx = 1800, cy = 2900;
        for (int y = cy - 260; y <= cy + 260; ++y) {
            for (int x = cx - 260; x <= cx + 260; ++x) {
                const int r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (r2 >= 230 * 230 && r2 <= 255 * 255) {
                    paint(x, y, 20, 15, 210);
                }
            }
        }
        for (int x = 300; x < 1300; ++x) {
            const int y0 = 3100 + int(60 * std::sin(x / 37.0) + 25 * std::sin(x / 11.0));
            for (int y = y0 - 3; y <= y0 + 3; ++y) {
                uint8_t* p = &bgr[(size_t(y) * Width + size_t(x)) * 3];
                p[0] = 170, p[1] = 60, p[2] = 30;
            }
        }
        return bgr;
    }();
    return page;
}

const TImage& Page()
{
    static const TImage image = BenchPage::MakeColorImage(*Services(), StampedPage().data(), Width, Height);
    return image;
}

// The intermediate results of the split, made once for the step benchmarks.
struct CSteps {
    TImage grayness, colority, darkness, chosen, expanded;
    Image::CGrayComponents colors, grays;
    Image::CRGBColor background{};

    CSteps()
    {
        CColorityMap().Build(*Services(), Page(), grayness, colority, darkness);
        chosen = Splitter::SuppressBackground(Page(), colority);
        Image::FindGrayComponents(chosen, Image::ColorityConnectivity, colors);
        Image::FindGrayComponents(grayness, Image::GraynessConnectivity, grays);
        CColorObjectsAnalyzer analyzer(Page(), colors.GetList(), grays.GetList(), nullptr);
        analyzer.Analyze(*Services());
        grays.MarkSet(analyzer.GetInterestingGrayAreas());
        expanded = Splitter::ExpandColorityMap(chosen, grayness, grays, nullptr);
        background = Splitter::EstimateBackgroundColor(Page(), colors, grays, false);
    }
};

CSteps& Steps()
{
    static CSteps steps;
    return steps;
}

double PeakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// First, so that the peak it reports is that of the split and the page alone.
void BM_SplitWhole(benchmark::State& state)
{
    Page();
    const double before = PeakResidentMegabytes();
    const auto params =
        Vtrl::CreateObject<Image::IColorityLayersSplittingParams>(Image::ColorityLayersSplittingParamsName);
    params->SetColorFreeImageNeeded(true);
    for (auto _ : state) {
        TImage gray, color, free;
        Splitter::Split(Page(), Vtrl::CPtr<Vtrl::IObject>(params.Get()), gray, color, free);
        benchmark::DoNotOptimize(gray.Get());
    }
    state.counters["peakMB"] = PeakResidentMegabytes();
    state.counters["peakGrowthMB"] = PeakResidentMegabytes() - before;
}
BENCHMARK(BM_SplitWhole)->Unit(benchmark::kMillisecond);

void BM_StepColorityMap(benchmark::State& state)
{
    for (auto _ : state) {
        TImage a, c, d;
        CColorityMap().Build(*Services(), Page(), a, c, d);
        benchmark::DoNotOptimize(c.Get());
    }
}
BENCHMARK(BM_StepColorityMap)->Unit(benchmark::kMillisecond);

void BM_StepSuppressBackground(benchmark::State& state)
{
    const TImage& colority = Steps().colority;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Splitter::SuppressBackground(Page(), colority).Get());
    }
}
BENCHMARK(BM_StepSuppressBackground)->Unit(benchmark::kMillisecond);

void BM_StepColorityComponents(benchmark::State& state)
{
    const TImage& chosen = Steps().chosen;
    for (auto _ : state) {
        Image::CGrayComponents components;
        Image::FindGrayComponents(chosen, Image::ColorityConnectivity, components);
        state.counters["components"] = components.GetCount();
    }
}
BENCHMARK(BM_StepColorityComponents)->Unit(benchmark::kMillisecond);

void BM_StepGraynessComponents(benchmark::State& state)
{
    const TImage& grayness = Steps().grayness;
    for (auto _ : state) {
        Image::CGrayComponents components;
        Image::FindGrayComponents(grayness, Image::GraynessConnectivity, components);
        state.counters["components"] = components.GetCount();
    }
}
BENCHMARK(BM_StepGraynessComponents)->Unit(benchmark::kMillisecond);

void BM_StepAnalyzer(benchmark::State& state)
{
    CSteps& steps = Steps();
    for (auto _ : state) {
        CColorObjectsAnalyzer analyzer(Page(), steps.colors.GetList(), steps.grays.GetList(), nullptr);
        analyzer.Analyze(*Services());
        benchmark::DoNotOptimize(analyzer.ShouldRemoveHalo());
    }
}
BENCHMARK(BM_StepAnalyzer)->Unit(benchmark::kMillisecond);

void BM_StepWidening(benchmark::State& state)
{
    CSteps& steps = Steps();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Splitter::ExpandColorityMap(steps.chosen, steps.grayness, steps.grays, nullptr).Get());
    }
}
BENCHMARK(BM_StepWidening)->Unit(benchmark::kMillisecond);

void BM_StepBackgroundEstimate(benchmark::State& state)
{
    CSteps& steps = Steps();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Splitter::EstimateBackgroundColor(Page(), steps.colors, steps.grays, false));
    }
}
BENCHMARK(BM_StepBackgroundEstimate)->Unit(benchmark::kMillisecond);

void BM_StepLayers(benchmark::State& state)
{
    CSteps& steps = Steps();
    for (auto _ : state) {
        TImage gray, color, free;
        Splitter::MakeLayers(Page(), steps.darkness, steps.expanded, steps.background, gray, color, free, true);
        benchmark::DoNotOptimize(gray.Get());
    }
}
BENCHMARK(BM_StepLayers)->Unit(benchmark::kMillisecond);

// Operation 16 on the stamp's red: the colority map and the membership image.
void BM_FindColorRed(benchmark::State& state)
{
    const uint8_t range[3] = {250, 10, 30};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Image::CColorFinder().FindColor(Page(), range, nullptr).Get());
    }
}
BENCHMARK(BM_FindColorRed)->Unit(benchmark::kMillisecond);

#if defined(LUMIVEX_HAVE_OPENCV)
// The peer: BGR to HSV and a hue band around red (two bands, OpenCV's hue wraps at 180), with a
// saturation floor, into one mask.
void BM_OpenCvHsvInRangeRed(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat bgr(Height, Width, CV_8UC3, const_cast<uint8_t*>(StampedPage().data()));
    cv::Mat hsv, low, high, mask;
    for (auto _ : state) {
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(0, 60, 40), cv::Scalar(12, 255, 255), low);
        cv::inRange(hsv, cv::Scalar(168, 60, 40), cv::Scalar(180, 255, 255), high);
        cv::bitwise_or(low, high, mask);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(BM_OpenCvHsvInRangeRed)->Unit(benchmark::kMillisecond);
#endif

} // namespace
