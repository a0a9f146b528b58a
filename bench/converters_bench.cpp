// Region conversion through the coordinate converters on an A4 text page, against a plain copy of
// the region (every conversion below starts from such a copy, so the copy is the baseline).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imagemodel/region/regionimpl.h"
#include "pagegenerator.h"
#include "transforms/converters/mirrorconverter.h"
#include "transforms/converters/projectiveconverter.h"
#include "transforms/converters/shiftconverter.h"
#include "transforms/converters/skewconverter.h"
#include "transforms/converters/stretchconverter.h"
#include "transforms/converters/transposeconverter.h"

namespace {

// Times region conversions through several coordinate converters on one text page, with a plain
// copy of the region as the baseline. The source region is static and stays unchanged: each
// iteration converts a fresh copy. The conversion benchmarks differ only in the converter and the
// clip flag they hand to ConvertRegion, which runs the loop and then lets Report add the rectangle
// counts.
const Vtrl::CSize Page(BenchPage::A4Width, BenchPage::A4Height);

const Image::CRegionImpl& PageRegion()
{
    static const Image::CRegionImpl region = [] {
        int64_t strokes = 0;
        const std::vector<Image::CRleStroke> lines =
            BenchPage::MakeRleTextPage(2024, BenchPage::A4Width, BenchPage::A4Height, strokes);
        return Image::CRegionImpl(lines.data(), BenchPage::A4Height, Vtrl::CPoint(0, 0));
    }();
    return region;
}

// The caller gets sole use of a new object, so converting it can't alter the static page.
Vtrl::CPtr<Image::IRegion> CopyOfPage()
{
    return Vtrl::CPtr<Image::IRegion>(static_cast<Image::IRegion*>(new Image::CRegionImpl(PageRegion())));
}

// Called after the loop, so listing the rectangles is not timed. Comparing the two counts shows
// whether a conversion split or merged the region.
void Report(benchmark::State& state, const Image::IRegion& result)
{
    Vtrl::CArray<Vtrl::CRect> in;
    PageRegion().GetRects(in);
    Vtrl::CArray<Vtrl::CRect> out;
    result.GetRects(out);
    state.counters["rects_in"] = static_cast<double>(in.GetSize());
    state.counters["rects_out"] = static_cast<double>(out.GetSize());
}

void BM_CopyRegion(benchmark::State& state)
{
    Vtrl::CPtr<Image::IRegion> region;
    for (auto _ : state) {
        // Assigning drops the previous copy, so freeing a region is timed here, as it is in
        // ConvertRegion.
        region = CopyOfPage();
        benchmark::DoNotOptimize(region.Get());
    }
    Report(state, *region);
}
BENCHMARK(BM_CopyRegion)->Unit(benchmark::kMillisecond);

void ConvertRegion(benchmark::State& state, const Image::ICoordinatesConverter& converter, bool clip)
{
    Vtrl::CPtr<Image::IRegion> region;
    for (auto _ : state) {
        // The conversion works on the region passed in, so without a new copy the second iteration
        // would convert the result of the first.
        region = CopyOfPage();
        converter.ConvertRegion(region, clip);
        benchmark::DoNotOptimize(region.Get());
    }
    Report(state, *region);
}

void BM_ShiftRegion(benchmark::State& state)
{
    const Image::CShiftCoordinatesConverter converter(Page, Vtrl::CSize(2000, 3000), Vtrl::CPoint(100, 200));
    ConvertRegion(state, converter, true);
}
BENCHMARK(BM_ShiftRegion)->Unit(benchmark::kMillisecond);

void BM_MirrorColumnsRegion(benchmark::State& state)
{
    // A mirrored page covers exactly the rectangle it had before, so nothing can fall outside and
    // clipping is off.
    ConvertRegion(state, Image::CMirrorCoordinatesConverter(Page, true), false);
}
BENCHMARK(BM_MirrorColumnsRegion)->Unit(benchmark::kMillisecond);

void BM_MirrorRowsRegion(benchmark::State& state)
{
    ConvertRegion(state, Image::CMirrorCoordinatesConverter(Page, false), false);
}
BENCHMARK(BM_MirrorRowsRegion)->Unit(benchmark::kMillisecond);

void BM_TransposeRegion(benchmark::State& state)
{
    // The output size has width and height exchanged, because rows become columns; the whole page
    // fits, so clipping is off.
    ConvertRegion(state, Image::CTransposeCoordinatesConverter(Page, Vtrl::CSize(Page.cy, Page.cx)), false);
}
BENCHMARK(BM_TransposeRegion)->Unit(benchmark::kMillisecond);

// A deskew of about 1.1 degrees: the offset changes every 50 rows.
void BM_SkewRowsRegion(benchmark::State& state)
{
    ConvertRegion(state, Image::CSkewCoordinatesConverter(Page, true, Vtrl::rational(1, 50)), true);
}
BENCHMARK(BM_SkewRowsRegion)->Unit(benchmark::kMillisecond);

void BM_SkewColumnsRegion(benchmark::State& state)
{
    // The same slope as for the rows, with the opposite sign and applied to columns.
    ConvertRegion(state, Image::CSkewCoordinatesConverter(Page, false, Vtrl::rational(-1, 50)), true);
}
BENCHMARK(BM_SkewColumnsRegion)->Unit(benchmark::kMillisecond);

void BM_StretchRegion(benchmark::State& state)
{
    // Integer division rounds an odd size down, 2481 to 1240 for instance; the output has about a
    // quarter of the page's area.
    ConvertRegion(state, Image::CStretchCoordinatesConverter(Page, Vtrl::CSize(Page.cx / 2, Page.cy / 2)), true);
}
BENCHMARK(BM_StretchRegion)->Unit(benchmark::kMillisecond);

void BM_ProjectiveRegion(benchmark::State& state)
{
    // Read row by row, the last three entries give the divisor 1 + 0.00001x - 0.00002y. At (1000,
    // 2000) it is 0.97, so it varies over the page and the mapping is truly projective, not
    // affine.
    const double matrix[9] = {1.02, 0.01, -5, -0.01, 0.99, 8, 0.00001, -0.00002, 1};
    ConvertRegion(state, Image::CProjectiveTransformationCoordinatesConverter(Page, Page, matrix), true);
}
BENCHMARK(BM_ProjectiveRegion)->Unit(benchmark::kMillisecond);

} // namespace
