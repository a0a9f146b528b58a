// The new sheet-crop estimator's search (BuildHypotheses) over rows of 10, 20 and 40 side curves
// plus the image border, from the sheet-crop generator's curves of a synthetic 1600 x 1200
// photographed page (filled up to the row size with copies shifted across their axis by a few
// pixels, as near-duplicate edges are in real photos): time per call and per scored combination
// (the product of the four row sizes), with and without the text estimate; and the text image of the
// A4 colour page, computed whole. No peer library scores sheet hypotheses, so there is no ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/imagereaders.h"
#include "Vtrl/module.h"
#include "cropinputs.h"
#include "edges/curvesmerger.h"
#include "edges/imagecurve.h"
#include "edges/sheetcropestimatornew.h"
#include "edges/sheetcropgenerator.h"
#include "edges/sheetcroptextestimator.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

void LoadScoringModules()
{
    static const bool loaded = (TestSupport::LoadModules({TRANSFORMER_MODULE}), true);
    (void)loaded;
}

struct CScoringInput {
    Vtrl::CPtr<Image::IImage> Image;
    Vtrl::CSize Size{0, 0};
    // Left, top, right, bottom, each as long as the longest row asked for.
    Vtrl::CObjectArray<Image::IImageCurve> Rows[4];
};

const CScoringInput& PhotoRows()
{
    static const CScoringInput input = [] {
        LoadScoringModules();
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = 1600;
        spec.Height = 1200;
        spec.Seed = 91;
        spec.Corners = TestSupport::MakePerspectiveCorners(spec.Width, spec.Height, spec.Seed);
        const TestSupport::CSyntheticPhoto photo = TestSupport::MakeSyntheticPhoto(spec);
        CScoringInput made;
        made.Image = photo.CreateImage();
        made.Size = Vtrl::CSize(spec.Width, spec.Height);
        Image::CSheetCropHypotesesGeneratorNew generator;
        generator.Generate(made.Image, Vtrl::CPtr<Image::ISheetCropHypotesesGeneratorParamsNew>(
                                           new Image::CSheetCropHypotesesGeneratorParamsNew()));
        // The crop engine's bands: left, top, right, bottom.
        const struct {
            bool horizontal;
            double start, margin;
        } bands[4] = {{false, 0.0, 0.4}, {true, 0.0, 0.4}, {false, 0.4, 0.0}, {true, 0.4, 0.0}};
        Image::CCurvesMerger merger;
        const Vtrl::CPtr<Image::ICurvesMergerParams> mergerParams(new Image::CCurvesMergerParams());
        for (int side = 0; side < 4; ++side) {
            Vtrl::CObjectArray<Image::IImageCurve> found;
            generator.GetCurves(bands[side].horizontal, bands[side].start, bands[side].margin, 45.0, found);
            Vtrl::CObjectArray<Image::IImageCurve> merged;
            merger.Merge(found, mergerParams, made.Size, merged);
            CropBench::AddCurvesWithShiftedCopies(merged, 40, 3, made.Rows[side]);
        }
        return made;
    }();
    return input;
}

void BM_BuildHypotheses(benchmark::State& state)
{
    const CScoringInput& input = PhotoRows();
    const int32_t n = static_cast<int32_t>(state.range(0));
    const bool text = state.range(1) != 0;
    const Vtrl::CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> params(
        new Image::CSheetCropHypotesesEstimatorParamsNew());
    params->SetUseTextEstimate(text);
    Image::CSheetCropHypotesesEstiamtorNew estimator;
    estimator.Initialize(input.Image, CropBench::FirstCurves(input.Rows[0], n),
                         CropBench::FirstCurves(input.Rows[2], n), CropBench::FirstCurves(input.Rows[1], n),
                         CropBench::FirstCurves(input.Rows[3], n), params);
    const int32_t w = input.Size.cx;
    const int32_t h = input.Size.cy;
    estimator.AddCurve({0, 0}, {0, h}, 0);
    estimator.AddCurve({0, 0}, {w, 0}, 1);
    estimator.AddCurve({w, 0}, {w, h}, 2);
    estimator.AddCurve({0, h}, {w, h}, 3);
    int64_t found = 0;
    for (auto _ : state) {
        Vtrl::CObjectArray<Image::ISheetHypothesisNew> list;
        estimator.BuildHypotheses(10, list);
        found = list.GetSize();
        benchmark::DoNotOptimize(list.GetSize());
    }
    const double combinations = double(n + 1) * (n + 1) * (n + 1) * (n + 1);
    state.counters["combinations"] = combinations;
    state.counters["hypotheses"] = static_cast<double>(found);
    // Seconds per scored combination (printed with its SI prefix, "n" for nanoseconds).
    state.counters["per_combination"] = benchmark::Counter(combinations * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildHypotheses)
    ->ArgsProduct({{10, 20, 40}, {0}})
    ->Args({20, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The A4 colour page's text image: made and every line read, as the bands will read them.
void BM_TextImageA4Colour(benchmark::State& state)
{
    LoadScoringModules();
    static const std::vector<uint8_t> pixels =
        BenchPage::RenderColorTextPage(20240611, BenchPage::A4Width, BenchPage::A4Height);
    const Vtrl::CPtr<Image::IImage> page =
        TestSupport::Services()->CreateMappedRGBImage(BenchPage::A4Width, BenchPage::A4Height, 300, 4);
    {
        const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(page);
        for (int32_t y = 0; y < BenchPage::A4Height; ++y) {
            Image::CRGBColor* line = writer->LockLine(y);
            std::memcpy(line, pixels.data() + size_t(y) * BenchPage::A4Width * 3, size_t(BenchPage::A4Width) * 3);
            writer->UnlockLine(y);
        }
    }
    for (auto _ : state) {
        Image::CSheetCropTextEstimator estimator;
        estimator.Configure(5, 255, 256, 5);
        estimator.SetImage(page, false, nullptr);
        const Vtrl::CPtr<Image::IImage>& text = estimator.GetTextImage();
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(text);
        const int32_t height = TestSupport::SizeOf(*text).cy;
        for (int32_t y = 0; y < height; ++y) {
            benchmark::DoNotOptimize(reader->LockLine(y)[0]);
            reader->UnlockLine(y);
        }
    }
}
BENCHMARK(BM_TextImageA4Colour)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
