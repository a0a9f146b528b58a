// The new passport finder's preparation and line searches on drawn passport spreads
// (tests/support/passportspread.h) of 2000 x 1500 and 4032 x 3024 colour pixels, step by step,
// each step on the materialised result of the one before (lazy results are copied to memory, which
// reads every line once): the area stretch to about 500² pixels, the shadows/highlights correction,
// the Gauss smoothing of sigma 20, the high pass (that smoothing and the subtraction), the whole
// working image, the red-dominance image (with its closing), the fold search (red dominance, the two
// band searches and the choice) and the edge search with the merge. No peer library does these
// steps; the whole finder is measured once its search is complete.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "Image/coordinatesconverter.h"
#include "Image/imageinfo.h"
#include "Image/stretchparams.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "edges/imagecurve.h"
#include "passports/passportfindernew.h"
#include "passports/passportworkingimage.h"
#include "passportspread.h"
#include "services.h"

namespace {

using Image::CPassportFinderNew;
using Vtrl::CPtr;

// The photo and its materialised stages, made once per size.
struct CPassportStages {
    CPtr<Image::IImage> Photo;
    double Scale = 1;
    CPtr<Image::IImage> Stretched;
    CPtr<Image::IImage> Even;
    CPtr<Image::IImage> Working;
};

CPtr<Image::IImage> Materialised(const CPtr<Image::IImage>& image)
{
    return TestSupport::Services()->CopyImageToMemory(image, 4);
}

const CPassportStages& Stages(int32_t width)
{
    static std::map<int32_t, CPassportStages> made;
    CPassportStages& stages = made[width];
    if (stages.Photo.IsNull()) {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        TestSupport::CPassportSpreadSpec spec;
        spec.Width = width;
        spec.Height = width * 3 / 4;
        spec.Seed = 7;
        stages.Photo = TestSupport::MakePassportSpread(spec).CreateImage();
        stages.Scale = CPassportFinderNew::DefaultWorkingSize / std::sqrt(double(spec.Width) * spec.Height);
        stages.Stretched = Materialised(Image::StretchImage(stages.Photo, stages.Scale, Image::SM_Area));
        stages.Even = Materialised(Image::RunShadowsHighlightsTransformer(
            stages.Stretched, Vtrl::CreateObject<Image::IShadowsHighlightsParams>(Image::ShadowsHighlightsParamsName)));
        stages.Working = Image::ComputeHighPassImage(stages.Even);
    }
    return stages;
}

CPtr<Image::ICompoundCoordinatesConverter> NewChain()
{
    return Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
}

void BM_Stretch(benchmark::State& state)
{
    const CPassportStages& s = Stages(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Materialised(Image::StretchImage(s.Photo, s.Scale, Image::SM_Area, NewChain())));
    }
}

void BM_ShadowsHighlights(benchmark::State& state)
{
    const CPassportStages& s = Stages(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Materialised(Image::RunShadowsHighlightsTransformer(
            s.Stretched, Vtrl::CreateObject<Image::IShadowsHighlightsParams>(Image::ShadowsHighlightsParamsName))));
    }
}

void BM_Gauss20(benchmark::State& state)
{
    const CPassportStages& s = Stages(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Materialised(Image::GaussSmoothImage(s.Even, Image::PassportHighPassSigma)));
    }
}

void BM_HighPass(benchmark::State& state)
{
    const CPassportStages& s = Stages(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Image::ComputeHighPassImage(s.Even));
    }
}

void BM_WorkingImage(benchmark::State& state)
{
    const CPassportStages& s = Stages(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CPassportFinderNew::PrepareWorkingImage(s.Photo, CPassportFinderNew::DefaultWorkingSize, NewChain()));
    }
}

void BM_RedDominance(benchmark::State& state)
{
    const CPassportStages& s = Stages(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Materialised(Image::ComputeRedDominanceImage(s.Working)));
    }
}

// One line search of the finder on the working image; `search` fills the two lists.
template <class Search> void LineSearchBenchmark(benchmark::State& state, const char* counter, Search search)
{
    const CPassportStages& s = Stages(int32_t(state.range(0)));
    CPassportFinderNew finder;
    finder.SetWorkingImage(s.Working);
    int32_t found = 0;
    for (auto _ : state) {
        Vtrl::CObjectArray<Image::IImageCurve> vertical;
        Vtrl::CObjectArray<Image::IImageCurve> horizontal;
        search(finder, vertical, horizontal);
        found = vertical.GetSize() + horizontal.GetSize();
    }
    state.counters[counter] = found;
}

void BM_FoldSearch(benchmark::State& state)
{
    LineSearchBenchmark(state, "candidates", [](const CPassportFinderNew& finder, auto& vertical, auto& horizontal) {
        finder.FindFoldLines(vertical, horizontal, CPassportFinderNew::DefaultFoldLineCount);
    });
}

void BM_EdgeSearchAndMerge(benchmark::State& state)
{
    LineSearchBenchmark(state, "curves", [](const CPassportFinderNew& finder, auto& vertical, auto& horizontal) {
        finder.FindEdgeLines(vertical, horizontal);
    });
}

void PhotoSizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("width")->Arg(2000)->Arg(4032)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Stretch)->Apply(PhotoSizes);
BENCHMARK(BM_ShadowsHighlights)->Apply(PhotoSizes);
BENCHMARK(BM_Gauss20)->Apply(PhotoSizes);
BENCHMARK(BM_HighPass)->Apply(PhotoSizes);
BENCHMARK(BM_WorkingImage)->Apply(PhotoSizes);
BENCHMARK(BM_RedDominance)->Apply(PhotoSizes);
BENCHMARK(BM_FoldSearch)->Apply(PhotoSizes);
BENCHMARK(BM_EdgeSearchAndMerge)->Apply(PhotoSizes);

} // namespace
