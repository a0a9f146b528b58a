// The image defect analyser on the A4 gray page (2480 x 3508 at 300 dpi, the page of
// defectpreparation_bench, whose steps are the preparation's), as a host calls it: created by
// name, `Analyze` with default parameters, then the three results. One thread, medians of several
// turns. Beside it: `Analyze` alone, each getter alone on a page analysed outside the timing, and
// reading the page once through its reader, the least any analysis of it costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "Image/image.h"
#include "Image/imagedefectanalyzer.h"
#include "Image/imagereaders.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "pagerenderings.h"

namespace {

struct CAnalyserBenchPage {
    std::vector<uint8_t> Bytes;
    Vtrl::CPtr<Image::IImage> Image;
};

const CAnalyserBenchPage& AnalyserPage()
{
    static const CAnalyserBenchPage page = [] {
        BenchSetup::Services({TRANSFORMER_MODULE});
        CAnalyserBenchPage p;
        p.Bytes = BenchPage::RenderGrayTextPage(2024, BenchPage::A4Width, BenchPage::A4Height);
        p.Image =
            BenchPage::MakeGrayImage(*BenchSetup::Services(), p.Bytes.data(), BenchPage::A4Width, BenchPage::A4Height);
        return p;
    }();
    return page;
}

Vtrl::CPtr<Image::IImageDefectAnalyzer> AnalysedPage()
{
    const auto analyzer = Vtrl::CreateObject<Image::IImageDefectAnalyzer>(Image::ImageDefectAnalyzerClassName);
    analyzer->Analyze(AnalyserPage().Image,
                      Vtrl::CreateObject<Image::IImageDefectAnalyzerParams>(Image::ImageDefectAnalyzerParamsClassName));
    return analyzer;
}

using CGetter = std::function<void(Image::IImageDefectAnalyzer&)>;

const CGetter BlurGetter = [](Image::IImageDefectAnalyzer& a) { benchmark::DoNotOptimize(a.GetBlurResult().Get()); };
const CGetter NoiseGetter = [](Image::IImageDefectAnalyzer& a) {
    benchmark::DoNotOptimize(a.GetHighNoiseLevelResult().Get());
};
const CGetter GlareGetter = [](Image::IImageDefectAnalyzer& a) { benchmark::DoNotOptimize(a.GetGlareResult().Get()); };

[[maybe_unused]] const bool RegisteredAnalyser = [] {
    BenchPage::Register("BM_DefectAnalyzerWholeA4", [](benchmark::State& state) {
        AnalyserPage();
        for (auto _ : state) {
            const Vtrl::CPtr<Image::IImageDefectAnalyzer> analyzer = AnalysedPage();
            BlurGetter(*analyzer);
            NoiseGetter(*analyzer);
            GlareGetter(*analyzer);
            benchmark::DoNotOptimize(analyzer->GetFlags());
        }
    });
    BenchPage::Register("BM_DefectAnalyzerAnalyzeA4", [](benchmark::State& state) {
        AnalyserPage();
        for (auto _ : state) {
            benchmark::DoNotOptimize(AnalysedPage()->GetFlags());
        }
    });
    const struct {
        const char* name;
        const CGetter* getter;
    } getters[] = {{"BM_DefectAnalyzerBlurA4", &BlurGetter},
                   {"BM_DefectAnalyzerHighNoiseA4", &NoiseGetter},
                   {"BM_DefectAnalyzerGlareA4", &GlareGetter}};
    for (const auto& g : getters) {
        const CGetter* getter = g.getter;
        BenchPage::Register(g.name,
                            [getter](benchmark::State& state) {
                                AnalyserPage();
                                for (auto _ : state) {
                                    state.PauseTiming();
                                    const Vtrl::CPtr<Image::IImageDefectAnalyzer> analyzer = AnalysedPage();
                                    state.ResumeTiming();
                                    (*getter)(*analyzer);
                                }
                            })
            // The untimed analysis dwarfs the quick getters: a time budget would run it for ever.
            ->Iterations(12);
    }
    BenchPage::Register("BM_ReadA4GrayPage", [](benchmark::State& state) {
        const CAnalyserBenchPage& page = AnalyserPage();
        for (auto _ : state) {
            BenchPage::ReadAllLines<Image::IGrayImageReader>(page.Image, BenchPage::A4Height);
        }
    });
    return true;
}();

} // namespace
