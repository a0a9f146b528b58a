// The best-sheet search (Initialize, which fills the corner tables and the candidates' best
// weights, cubic in the list size, then Generate) over four lists of 16, 32 and 64 side curves from
// the sheet-crop generator's curves of a synthetic 1600 x 1200 photographed page, filled up to the
// list size with copies shifted across their axis by a few pixels (near-duplicate edges, as in real
// photos); the tries actually scored are a counter. Initialize and Generate are also timed alone.
// No peer library searches sheet hypotheses, so there is no ratio.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Vtrl/module.h"
#include "cropinputs.h"
#include "edges/bestsheetgenerator.h"
#include "edges/curvesmerger.h"
#include "edges/imagecurve.h"
#include "edges/sheetcropestimatornew.h"
#include "edges/sheetcropgenerator.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

constexpr int32_t LongestList = 64;

struct CBestSheetInput {
    Vtrl::CPtr<Image::IImage> Image;
    // Left, right, top, bottom.
    Vtrl::CObjectArray<Image::IImageCurve> Lists[4];
};

const CBestSheetInput& PhotoLists()
{
    static const CBestSheetInput input = [] {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = 1600;
        spec.Height = 1200;
        spec.Seed = 92;
        // A portrait page of width / height about 2/3 (the search's fixed aspect) under mild
        // perspective.
        spec.Corners = {TestSupport::CPhotoPoint{500, 150}, TestSupport::CPhotoPoint{1100, 175},
                        TestSupport::CPhotoPoint{1085, 1060}, TestSupport::CPhotoPoint{510, 1040}};
        const TestSupport::CSyntheticPhoto photo = TestSupport::MakeSyntheticPhoto(spec);
        CBestSheetInput made;
        made.Image = photo.CreateImage();
        const Vtrl::CSize size(spec.Width, spec.Height);
        Image::CSheetCropHypotesesGeneratorNew generator;
        generator.Generate(made.Image, Vtrl::CPtr<Image::ISheetCropHypotesesGeneratorParamsNew>(
                                           new Image::CSheetCropHypotesesGeneratorParamsNew()));
        // The crop engine's bands, in the order left, right, top, bottom.
        const struct {
            bool horizontal;
            double start, margin;
        } bands[4] = {{false, 0.0, 0.4}, {false, 0.4, 0.0}, {true, 0.0, 0.4}, {true, 0.4, 0.0}};
        Image::CCurvesMerger merger;
        const Vtrl::CPtr<Image::ICurvesMergerParams> mergerParams(new Image::CCurvesMergerParams());
        for (int side = 0; side < 4; ++side) {
            Vtrl::CObjectArray<Image::IImageCurve> found;
            generator.GetCurves(bands[side].horizontal, bands[side].start, bands[side].margin, 45.0, found);
            Vtrl::CObjectArray<Image::IImageCurve> merged;
            merger.Merge(found, mergerParams, size, merged);
            CropBench::AddCurvesWithShiftedCopies(merged, LongestList, 2, made.Lists[side]);
        }
        return made;
    }();
    return input;
}

struct CBestSheetRun {
    Vtrl::CObjectArray<Image::IImageCurve> Lists[4];
    Vtrl::CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> Params{new Image::CSheetCropHypotesesEstimatorParamsNew()};

    explicit CBestSheetRun(int32_t n)
    {
        for (int side = 0; side < 4; ++side) {
            Lists[side] = CropBench::FirstCurves(PhotoLists().Lists[side], n);
        }
    }
    void Initialize(Image::CBestSheetGenerator& generator) const
    {
        generator.Initialize(PhotoLists().Image, Lists[0], Lists[1], Lists[2], Lists[3], Params);
    }
};

void BM_BestSheetInitializeAndGenerate(benchmark::State& state)
{
    const CBestSheetRun run(static_cast<int32_t>(state.range(0)));
    Image::CBestSheetTries tries;
    int32_t found = 0;
    for (auto _ : state) {
        Image::CBestSheetGenerator generator;
        run.Initialize(generator);
        Vtrl::CObjectArray<Image::ISheetHypothesisNew> list;
        tries = generator.Generate(list);
        found = list.GetSize();
        benchmark::DoNotOptimize(list.GetSize());
    }
    state.counters["tries"] = tries.Tried;
    state.counters["scored"] = tries.Scored;
    state.counters["sheets"] = found;
}
BENCHMARK(BM_BestSheetInitializeAndGenerate)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_BestSheetInitialize(benchmark::State& state)
{
    const CBestSheetRun run(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        Image::CBestSheetGenerator generator;
        run.Initialize(generator);
        benchmark::DoNotOptimize(generator.GetCandidates(0).GetSize());
    }
}
BENCHMARK(BM_BestSheetInitialize)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_BestSheetGenerate(benchmark::State& state)
{
    const CBestSheetRun run(static_cast<int32_t>(state.range(0)));
    Image::CBestSheetGenerator generator;
    run.Initialize(generator);
    Image::CBestSheetTries tries;
    for (auto _ : state) {
        Vtrl::CObjectArray<Image::ISheetHypothesisNew> list;
        tries = generator.Generate(list);
        benchmark::DoNotOptimize(list.GetSize());
    }
    state.counters["tries"] = tries.Tried;
    state.counters["scored"] = tries.Scored;
}
BENCHMARK(BM_BestSheetGenerate)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace
