// The black-and-white contour smoother on the A4 text page at zooms 1 and 2 (radius 1, sigma 1,
// cutoff 0.1, order 4), beside the tracing alone (its share of the whole) and, as a reference for
// the same outlines filled back, OpenCV's findContours with filled drawContours at zoom 1.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lines/bwimagecontoursmoother.h"
#include "lines/contourimage.h"
#include "pagegenerator.h"
#include "rle/rleimagebody.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times the contour smoother, the tracing alone and an OpenCV trace-and-fill on one generated text
// page. The strokes are made once and kept in a static, so the benchmarks work on the same pixels.
// The first two copy them into RLE image data, the third paints them into a byte image, in each
// case before the timed loop.
const std::vector<Image::CRleStroke>& SmootherBenchLines()
{
    static const std::vector<Image::CRleStroke> lines = [] {
        int64_t strokes = 0;
        return BenchPage::MakeRleTextPage(20240611, BenchPage::A4Width, BenchPage::A4Height, strokes);
    }();
    return lines;
}

// Returns a new copy at each call; the size given to Create counts the row terminators as well as
// the strokes.
CRLEImageDataPtr SmootherBenchData()
{
    const std::vector<Image::CRleStroke>& lines = SmootherBenchLines();
    CRLEImageDataPtr data =
        CRLEImageData::Create(BenchPage::A4Width, BenchPage::A4Height, static_cast<int32_t>(lines.size()));
    std::copy(lines.begin(), lines.end(), data->GetStrokes());
    return data;
}

void BM_ContourSmoother(benchmark::State& state)
{
    const CRLEImageDataPtr data = SmootherBenchData();
    // Built once outside the loop, so its construction is not timed; the benchmark argument is the
    // zoom.
    const Image::CBWImageContourSmoother smoother(1, 1.0, 0.1, 4, static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(smoother.Smooth(data).Get());
    }
}
BENCHMARK(BM_ContourSmoother)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ContourSmootherTracingOnly(benchmark::State& state)
{
    const CRLEImageDataPtr data = SmootherBenchData();
    for (auto _ : state) {
        const Image::CContourImage contours(data);
        benchmark::DoNotOptimize(contours.GetContours().GetFirstChild());
    }
}
BENCHMARK(BM_ContourSmootherTracingOnly)->Unit(benchmark::kMillisecond);

#if LUMIVEX_HAVE_OPENCV
void BM_OpenCvFindContoursAndFill(benchmark::State& state)
{
    cv::Mat page(BenchPage::A4Height, BenchPage::A4Width, CV_8UC1, cv::Scalar(0));
    const Image::CRleStroke* s = SmootherBenchLines().data();
    // The inner loop ends on the row's terminator and ++s passes it. colRange excludes its end
    // column, as a stroke does, so {3, 5} paints columns 3 and 4.
    for (int y = 0; y < BenchPage::A4Height; ++y, ++s) {
        for (; !IsRleTerminator(*s); ++s) {
            page.row(y).colRange(s->Start, s->End).setTo(255);
        }
    }
    for (auto _ : state) {
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(page, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
        // A cleared output image is part of each iteration, so its allocation is timed together
        // with the fill.
        cv::Mat out(page.size(), CV_8UC1, cv::Scalar(0));
        // The index -1 draws all the contours in one call.
        cv::drawContours(out, contours, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8, hierarchy);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCvFindContoursAndFill)->Unit(benchmark::kMillisecond);
#endif

} // namespace
