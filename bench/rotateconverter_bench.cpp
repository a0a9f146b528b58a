// The rotational transformer's black-and-white quarter turn and the rotate converter, on the A4
// text page (2480 x 3508 at 300 dpi), against Leptonica and a copy in the same run.
//
// Rows, each one thread:
//   - the black-and-white page turned 90 degrees clockwise through the rotational transformer (the
//     outside transposition and mirror, lazily computed, every line read once through a reader),
//     against Leptonica pixRotate90 on the same page in 1 bpp;
//   - the page's region (one rectangle per run of every band, about 166,000) turned by 3 degrees
//     with the rotate converter, against a copy of the region (the floor of any region result);
//   - integer points, rectangles and double points converted at 3 degrees, and integer points at
//     90 degrees, per conversion.
// Run with
//   --benchmark_enable_random_interleaving=true --benchmark_repetitions=12
// for medians and minimums.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/imagetransformer.h"
#include "Image/rotationparams.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "benchimages.h"
#include "imagemodel/region/regionimpl.h"
#include "pagegenerator.h"
#include "services/imageservices.h"
#include "toolset/rotationgeometry.h"
#include "transforms/converters/rotateconverter.h"

#if LUMIVEX_HAVE_LEPTONICA
#include <leptonica/allheaders.h>

#include "leptonicapages.h"
#endif

namespace {

constexpr int32_t PageWidth = BenchPage::A4Width;
constexpr int32_t PageHeight = BenchPage::A4Height;

void StartModules()
{
    // The static runs the start once, however many rows call this. Modules are initialized before
    // the transformer module is loaded, and a failed load aborts the program, since the
    // transformer and converter rows cannot run without it.
    static const bool started = [] {
        Vtrl::InitializeModules();
        return Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)) != nullptr;
    }();
    if (!started) {
        std::abort();
    }
}

const std::vector<Image::CRleStroke>& PageLines()
{
    // The lines lie end to end, each closed by a terminator word, so a reader has to walk them
    // from the top. The stroke count is required by the generator and not needed here.
    static const std::vector<Image::CRleStroke> lines = [] {
        int64_t strokes = 0;
        return BenchPage::MakeRleTextPage(7, PageWidth, PageHeight, strokes);
    }();
    return lines;
}

// The page in a memory run-length image, made once.
Vtrl::CPtr<Image::IImage> BWPage()
{
    // Comes before the static below, because building the image already calls the image services.
    StartModules();
    static const Vtrl::CPtr<Image::IImage> page = [] {
        Vtrl::CPtr<Image::IImage> made = Image::GetImageServices()->CreateMemoryRLEImage(PageWidth, PageHeight, 300);
        const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(made);
        const Image::CRleStroke* line = PageLines().data();
        for (int32_t y = 0; y < PageHeight; ++y) {
            const Image::CRleStroke* end = line;
            // Finds the terminator, and the increment after the loop steps past it. A line of two
            // strokes thus gives end - line = 3, and a blank line gives 1.
            while (!IsRleTerminator(*end)) {
                ++end;
            }
            ++end;
            // BeginLine gets the number of words to make room for, EndLine the position after the
            // last word written, and UnlockLine then releases the line. Keep this order for every
            // line.
            Image::CRleStroke* room = writer->BeginLine(y, static_cast<int32_t>(end - line));
            std::copy(line, end, room);
            writer->EndLine(y, room + (end - line));
            writer->UnlockLine(y);
            line = end;
        }
        return made;
    }();
    return page;
}

void AddStatistics(benchmark::internal::Benchmark* bench)
{
    // Adds the minimum over the repetitions to the usual aggregates, so it appears when the
    // benchmark runs with more than one repetition.
    bench->ComputeStatistics("min", BenchPage::Minimum);
}

// --- The page turned 90 degrees -----------------------------------------------------------------

void BM_RotateBW90_Ours(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> page = BWPage();
    // The transformer and its parameters are made before timing; the loop measures the
    // transformation and the reading of its result.
    const Vtrl::CPtr<Image::IImageTransformer> transformer =
        Vtrl::CreateObject<Image::IImageTransformer>(Image::RotationalImageTransformerName);
    const Vtrl::CPtr<Image::IImageRotationParams> params =
        Vtrl::CreateObject<Image::IImageRotationParams>(Image::RotationParamsName);
    params->SetAngle(Vtrl::rational(90));
    for (auto _ : state) {
        // A new result for every iteration, so no line can be served from what an earlier
        // iteration computed.
        const Vtrl::CPtr<Image::IImage> turned = transformer->Transform(page.Get(), params.Get(), nullptr);
        const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(turned);
        // A quarter turn swaps the sides, so the result has PageWidth lines, 2480 of them.
        for (int32_t y = 0; y < PageWidth; ++y) {
            // Reading makes the lazy result compute its lines. Without this loop the row would
            // time little more than the setup.
            benchmark::DoNotOptimize(reader->LockLine(y));
            reader->UnlockLine(y);
        }
    }
}
BENCHMARK(BM_RotateBW90_Ours)->Unit(benchmark::kMillisecond)->Apply(AddStatistics);

#if LUMIVEX_HAVE_LEPTONICA

// The page in 1 bpp, ones black, most significant bit first.
PIX* LeptonicaPage()
{
    // Kept for the whole process and shared, so callers must not destroy it.
    static PIX* const pix = BenchPage::RlePix(PageLines().data(), PageWidth, PageHeight);
    return pix;
}

void BM_RotateBW90_Leptonica(benchmark::State& state)
{
    PIX* const page = LeptonicaPage();
    for (auto _ : state) {
        // The 1 means clockwise, the same direction as the 90 degrees of our row. The result is
        // made and destroyed inside the loop, as our result is.
        PIX* turned = pixRotate90(page, 1);
        benchmark::DoNotOptimize(pixGetData(turned));
        pixDestroy(&turned);
    }
}
BENCHMARK(BM_RotateBW90_Leptonica)->Unit(benchmark::kMillisecond)->Apply(AddStatistics);

#endif

// --- The page's region at 3 degrees -------------------------------------------------------------

const Image::CRegionImpl& PageRegion()
{
    // The static pointer owns the region for the whole process, which keeps the returned reference
    // valid.
    static const Vtrl::CPtr<Image::CRegionImpl> region = [] {
        StartModules();
        Vtrl::CPtr<Image::CRegionImpl> made(new Image::CRegionImpl());
        made->SetFromRleLines(PageLines().data(), PageHeight, Vtrl::CPoint(0, 0));
        return made;
    }();
    return *region;
}

const Image::CRotateCoordinatesConverter& Converter3()
{
    // The target size is computed from the same angle that the converter gets. Change both
    // together, or the converter will map into a canvas meant for another angle.
    static const Vtrl::CPtr<Image::CRotateCoordinatesConverter> converter(new Image::CRotateCoordinatesConverter(
        Vtrl::CSize(PageWidth, PageHeight),
        Image::CalculateRotatedSize(Vtrl::CSize(PageWidth, PageHeight), Vtrl::rational(3)), Vtrl::rational(3)));
    return *converter;
}

void BM_RegionRotate3_Ours(benchmark::State& state)
{
    const Image::CRegionImpl& page = PageRegion();
    const Image::CRotateCoordinatesConverter& converter = Converter3();
    Vtrl::CArray<Vtrl::CRect> rects;
    // The rectangles serve only the input counter and are taken before timing.
    page.GetRects(rects);
    int64_t resultRects = 0;
    for (auto _ : state) {
        // ConvertRegion leaves its result in the region it is given, so each iteration needs a
        // fresh copy; otherwise the second would turn a region that is already turned.
        // BM_RegionRotate3_Copy times this copy alone, and the difference is the conversion.
        Vtrl::CPtr<Image::IRegion> region = page.Duplicate();
        converter.ConvertRegion(region, true);
        benchmark::DoNotOptimize(region.Get());
        resultRects = static_cast<int64_t>(Image::CRegionImpl::RegionOf(*region).GetSegments().GetSize());
    }
    // The input is counted in rectangles and the result in segments, so the two counters are not
    // in the same unit.
    state.counters["rects"] = static_cast<double>(rects.GetSize());
    state.counters["result_segments"] = static_cast<double>(resultRects);
}
BENCHMARK(BM_RegionRotate3_Ours)->Unit(benchmark::kMillisecond)->Apply(AddStatistics);

// The copy every region conversion starts from, alone.
void BM_RegionRotate3_Copy(benchmark::State& state)
{
    const Image::CRegionImpl& page = PageRegion();
    for (auto _ : state) {
        Vtrl::CPtr<Image::IRegion> region = page.Duplicate();
        benchmark::DoNotOptimize(region.Get());
    }
}
BENCHMARK(BM_RegionRotate3_Copy)->Unit(benchmark::kMillisecond)->Apply(AddStatistics);

// --- Points and rectangles ------------------------------------------------------------------------

constexpr int Batch = 1024;

std::vector<Vtrl::CPoint> SamplePoints()
{
    // The fixed seed gives all conversion rows the same points, with x from 0 to PageWidth - 1 and
    // y from 0 to PageHeight - 1.
    std::mt19937 random(5);
    std::vector<Vtrl::CPoint> points;
    for (int i = 0; i < Batch; ++i) {
        points.emplace_back(static_cast<int32_t>(random() % PageWidth), static_cast<int32_t>(random() % PageHeight));
    }
    return points;
}

// Runs `convert` over the same batch in every iteration. The callable is a template parameter, so
// the compiler can inline it and no indirect call is added to a conversion that may take a few
// nanoseconds.
template <class F> void Conversions(benchmark::State& state, F convert)
{
    const std::vector<Vtrl::CPoint> points = SamplePoints();
    for (auto _ : state) {
        for (const Vtrl::CPoint& p : points) {
            convert(p);
        }
    }
    // The time column is for the whole batch, the item rate for single conversions: 10.24
    // microseconds a batch would be 10 nanoseconds a point.
    state.SetItemsProcessed(state.iterations() * Batch);
}

void BM_ConvertPoint3(benchmark::State& state)
{
    const Image::CRotateCoordinatesConverter& converter = Converter3();
    Conversions(state, [&](const Vtrl::CPoint& p) {
        // The converter overwrites its argument, so it works on a copy and the shared sample stays
        // unchanged for the next iteration.
        Vtrl::CPoint q = p;
        converter.ConvertPoint(q, true);
        benchmark::DoNotOptimize(q);
    });
}
BENCHMARK(BM_ConvertPoint3)->Apply(AddStatistics);

void BM_ConvertPointBack3(benchmark::State& state)
{
    const Image::CRotateCoordinatesConverter& converter = Converter3();
    Conversions(state, [&](const Vtrl::CPoint& p) {
        Vtrl::CPoint q = p;
        converter.ConvertPointBack(q, true);
        benchmark::DoNotOptimize(q);
    });
}
BENCHMARK(BM_ConvertPointBack3)->Apply(AddStatistics);

void BM_ConvertRect3(benchmark::State& state)
{
    const Image::CRotateCoordinatesConverter& converter = Converter3();
    Conversions(state, [&](const Vtrl::CPoint& p) {
        // A fixed 57 x 31 rectangle with its corner on the page. Near the right or bottom edge it
        // reaches past the page: x = 2479 gives a right side of 2536.
        Vtrl::CRect r(p.x, p.y, p.x + 57, p.y + 31);
        converter.ConvertRect(r, true);
        benchmark::DoNotOptimize(r);
    });
}
BENCHMARK(BM_ConvertRect3)->Apply(AddStatistics);

void BM_ConvertFPoint3(benchmark::State& state)
{
    const Image::CRotateCoordinatesConverter& converter = Converter3();
    Conversions(state, [&](const Vtrl::CPoint& p) {
        // Both offsets are exact in binary, and they keep the coordinates off whole numbers. For
        // p.y = 0 the y coordinate is slightly negative, -0.125.
        CFPoint q(p.x + 0.25, p.y - 0.125);
        converter.ConvertPoint(q, true);
        benchmark::DoNotOptimize(q);
    });
}
BENCHMARK(BM_ConvertFPoint3)->Apply(AddStatistics);

void BM_ConvertPoint90(benchmark::State& state)
{
    // At a quarter turn the target is simply the page with its sides swapped, so no size
    // calculation is needed.
    static const Vtrl::CPtr<Image::CRotateCoordinatesConverter> converter(new Image::CRotateCoordinatesConverter(
        Vtrl::CSize(PageWidth, PageHeight), Vtrl::CSize(PageHeight, PageWidth), Vtrl::rational(90)));
    Conversions(state, [&](const Vtrl::CPoint& p) {
        Vtrl::CPoint q = p;
        converter->ConvertPoint(q, true);
        benchmark::DoNotOptimize(q);
    });
}
BENCHMARK(BM_ConvertPoint90)->Apply(AddStatistics);

// The floor: a copy of the point.
void BM_CopyPoint(benchmark::State& state)
{
    // The loop, the copy and the DoNotOptimize are the same as in the integer point rows, so
    // subtracting this row leaves the cost of the conversion.
    Conversions(state, [&](const Vtrl::CPoint& p) {
        Vtrl::CPoint q = p;
        benchmark::DoNotOptimize(q);
    });
}
BENCHMARK(BM_CopyPoint)->Apply(AddStatistics);

} // namespace
