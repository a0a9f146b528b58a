// The defect analyser's preparation step by step on the A4 gray page (2480 x 3508, working image
// 1240 x 1754), the whole preparation, the glare detector, and the noise estimate of the whole page
// beside OpenCV's filter2D with the same 3 x 3 kernel and the mean of its absolute value, one
// thread, medians of several turns. Each step reads its input from memory and reads its lazy
// result through.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/transformfunctions.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"
#include "quality/imagedefectpreparation.h"
#include "quality/imageglaredetector.h"
#include "quality/imagenoisestatisticscollectorimpl.h"
#include "quality/imagesketchprocessor.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The bytes stay beside the image because the OpenCV side reads them directly, while the library's
// steps go through the image. Rows are packed without padding, so row y starts at y * Width.
struct CDefectBenchGray {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Bytes;
    Vtrl::CPtr<Image::IImage> Image;
};

Vtrl::CSize DefectBenchSize(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// A gray image read through into memory.
CDefectBenchGray HoldGray(const Vtrl::CPtr<Image::IImage>& image)
{
    CDefectBenchGray out;
    const Vtrl::CSize size = DefectBenchSize(image);
    out.Width = size.cx;
    out.Height = size.cy;
    out.Bytes.resize(size_t(out.Width) * size_t(out.Height));
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (int32_t y = 0; y < out.Height; ++y) {
        // The line is copied between lock and unlock, while the reader still holds it.
        std::memcpy(out.Bytes.data() + size_t(y) * size_t(out.Width), reader->LockLine(y), size_t(out.Width));
        reader->UnlockLine(y);
    }
    // Wrapping the copied bytes in a new image cuts the link to the lazy source. A step timed on
    // it reads memory and does not run the stages before it again.
    out.Image = BenchPage::MakeGrayImage(*BenchSetup::Services(), out.Bytes.data(), out.Width, out.Height);
    return out;
}

void ReadGrayThrough(const Vtrl::CPtr<Image::IImage>& image)
{
    BenchPage::ReadAllLines<Image::IGrayImageReader>(image, DefectBenchSize(image).cy);
}

// Black-and-white results are read through the run-length reader, the gray ones above through the
// gray reader. Either way the last row has to be produced before the step ends.
void ReadBWThrough(const Vtrl::CPtr<Image::IImage>& image)
{
    BenchPage::ReadAllLines<Image::IRLEImageReader>(image, DefectBenchSize(image).cy);
}

// Everything the steps read, made once.
struct CDefectBenchInputs {
    CDefectBenchGray Page;
    CDefectBenchGray Working;
    // Half of the working image in each direction, 620 x 877, which the sketch and noise steps
    // read.
    CDefectBenchGray Half;
    CDefectBenchGray SketchSource;
    Vtrl::CPtr<Image::IImage> Sketch;
    // Measured once and reused by both edge-picking calls, so the timed step works with the same
    // threshold as the stored edges.
    double NoiseLevel = 0.0;
    CDefectBenchGray EdgeSource;
    Vtrl::CPtr<Image::IImage> Edges;
    Vtrl::CPtr<Image::IImage> SketchMask;
    Image::CImageDefectPreparation Preparation;
};

// Runs the preparation's chain once and keeps each intermediate result, so that a step can be
// timed without its predecessors. The order is fixed by the data: page, working image, half,
// sketch, noise level, edges, mask. The static local puts this off until the first benchmark asks.
const CDefectBenchInputs& Inputs()
{
    static const CDefectBenchInputs inputs = [] {
        BenchSetup::Services({TRANSFORMER_MODULE});
        CDefectBenchInputs in;
        const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(2024, BenchPage::A4Width, BenchPage::A4Height);
        in.Page.Width = BenchPage::A4Width;
        in.Page.Height = BenchPage::A4Height;
        in.Page.Bytes = page;
        // The image is made from the bytes held in the struct, not from the local vector, which
        // ends with this lambda.
        in.Page.Image =
            BenchPage::MakeGrayImage(*BenchSetup::Services(), in.Page.Bytes.data(), in.Page.Width, in.Page.Height);
        in.Working = HoldGray(Image::DownscaleTwiceWithSmoothing(in.Page.Image));
        in.Half = HoldGray(Image::DownscaleTwiceWithSmoothing(in.Working.Image));
        // These two sigmas, and the pair for the edge source below, are repeated in the timed
        // steps and must be changed together with them.
        in.SketchSource = HoldGray(Image::MakeDifferenceOfGaussians(in.Half.Image, 3.5, 1.9));
        in.Sketch = Image::CImageSketchProcessor(in.SketchSource.Image).GetSketchImage();
        int32_t size = Image::CImageDefectPreparation::InitialNoiseMaskSize;
        in.NoiseLevel = Image::EstimateNoiseLevel(in.Half.Image, in.Sketch, size);
        in.EdgeSource = HoldGray(Image::MakeDifferenceOfGaussians(in.Working.Image, 2.0, 1.0));
        Image::CImageEdgePicker picker;
        Image::CCellMatrix cells;
        in.Edges =
            picker.PickEdges(in.EdgeSource.Image,
                             Image::CImageEdgePickerParams(Image::ComputeEdgeThreshold(in.NoiseLevel), 1, 64), cells);
        // The sketch comes from the half image, the edges from the working image. The mask is
        // therefore asked for with the working image's info, so that it can be intersected with
        // the edges.
        in.SketchMask = Image::MakeSketchMask(in.Sketch, in.Working.Image->GetImageInfo());
        in.Preparation.Prepare(in.Working.Image);
        return in;
    }();
    return inputs;
}

using CStep = void (*)(const CDefectBenchInputs&);

// The inputs are fetched inside the benchmark body, not at registration. Starting the program
// stays cheap, and the first benchmark to run builds them before its timed loop. A step is a plain
// function pointer, so it can't capture and must take what it needs from its argument.
void RegisterStep(const char* name, CStep step)
{
    BenchPage::Register(name, [step](benchmark::State& state) {
        const CDefectBenchInputs& in = Inputs();
        for (auto _ : state) {
            step(in);
        }
    });
}

// The lambda runs while the program's static objects are initialised, which registers the steps
// before main begins. The returned true merely gives the constant a value.
[[maybe_unused]] const bool RegisteredSteps = [] {
    RegisterStep("BM_DefectDownscaleToWorking", [](const CDefectBenchInputs& in) {
        ReadGrayThrough(Image::DownscaleTwiceWithSmoothing(in.Page.Image));
    });
    RegisterStep("BM_DefectDownscaleToHalf", [](const CDefectBenchInputs& in) {
        ReadGrayThrough(Image::DownscaleTwiceWithSmoothing(in.Working.Image));
    });
    RegisterStep("BM_DefectSketchDifferenceOfGaussians", [](const CDefectBenchInputs& in) {
        ReadGrayThrough(Image::MakeDifferenceOfGaussians(in.Half.Image, 3.5, 1.9));
    });
    RegisterStep("BM_DefectSketch", [](const CDefectBenchInputs& in) {
        const Image::CImageSketchProcessor sketch(in.SketchSource.Image);
        benchmark::DoNotOptimize(sketch.ContourCount());
    });
    RegisterStep("BM_DefectNoiseLevel", [](const CDefectBenchInputs& in) {
        // Declared inside the step, so each turn starts from the same initial size.
        int32_t size = Image::CImageDefectPreparation::InitialNoiseMaskSize;
        benchmark::DoNotOptimize(Image::EstimateNoiseLevel(in.Half.Image, in.Sketch, size));
    });
    RegisterStep("BM_DefectEdgeDifferenceOfGaussians", [](const CDefectBenchInputs& in) {
        ReadGrayThrough(Image::MakeDifferenceOfGaussians(in.Working.Image, 2.0, 1.0));
    });
    RegisterStep("BM_DefectPickEdges", [](const CDefectBenchInputs& in) {
        Image::CImageEdgePicker picker;
        Image::CCellMatrix cells;
        ReadBWThrough(picker.PickEdges(in.EdgeSource.Image,
                                       Image::CImageEdgePickerParams(Image::ComputeEdgeThreshold(in.NoiseLevel), 1, 64),
                                       cells));
    });
    RegisterStep("BM_DefectSketchMask", [](const CDefectBenchInputs& in) {
        ReadBWThrough(Image::MakeSketchMask(in.Sketch, in.Working.Image->GetImageInfo()));
    });
    // Intersection and garbage removal are timed together. The edges and the mask are ready
    // beforehand, so neither picking nor mask building is counted.
    RegisterStep("BM_DefectMaskAndCleanEdges", [](const CDefectBenchInputs& in) {
        ReadBWThrough(
            Image::RemoveEdgeGarbage(Image::IntersectBWImages(*Image::GetImageServices(), in.Edges, in.SketchMask)));
    });
    // Starts from the working image, so the first halving of the page is not included. It reads
    // the edge image through at the end.
    RegisterStep("BM_DefectPrepareWhole", [](const CDefectBenchInputs& in) {
        Image::CImageDefectPreparation preparation;
        preparation.Prepare(in.Working.Image);
        ReadBWThrough(preparation.EdgeImage);
    });
    // The noise level and cell statistics come from the stored preparation, so the time covers the
    // detector alone.
    RegisterStep("BM_GlareDetector", [](const CDefectBenchInputs& in) {
        Image::CImageGlareDetector detector(in.Working.Image, 235, 10, 0.01, in.Preparation.NoiseLevel);
        benchmark::DoNotOptimize(detector.GetResult(in.Preparation.CellStatistics)->HasGlare());
    });
    return true;
}();

// The whole-page noise estimate of the A4 page.
BenchPage::CRun NoiseRun()
{
    // The closure keeps a reference, which stays valid because the inputs are a static local. The
    // first call of NoiseRun builds them, outside the returned run.
    const CDefectBenchInputs& in = Inputs();
    return [&in] {
        Image::CImageNoiseStatisticsCollector collector;
        benchmark::DoNotOptimize(collector.Collect(in.Page.Image, nullptr, false));
    };
}

// One maker serves both this side and the ratio below. It has to stand before them, since objects
// of one source file are initialised in the order of their definition.
const BenchPage::CMaker NoiseWhole = BenchPage::Shared(NoiseRun);
[[maybe_unused]] const auto* const RegisteredNoise = BenchPage::RegisterSide("BM_NoiseLevelWholeA4", NoiseWhole);

#if defined(LUMIVEX_HAVE_OPENCV)
BenchPage::CRun OpenCVNoiseRun()
{
    // Holds OpenCV to one thread to match the one-thread setting of this comparison.
    cv::setNumThreads(1);
    const CDefectBenchInputs& in = Inputs();
    return [&in] {
        // The matrix wraps the page's bytes without copying them. The const_cast is there because
        // the constructor takes a non-const pointer; filter2D only reads its source.
        const cv::Mat source(in.Page.Height, in.Page.Width, CV_8UC1, const_cast<uint8_t*>(in.Page.Bytes.data()));
        // The weights add up to zero, so flat paper and even slopes give no response. A single
        // pixel 10 above a flat neighbourhood gives 40 at its own place. The positive weights sum
        // to 8, so responses stay within 8 * 255 = 2040 and fit CV_16S.
        const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 1, -2, 1, -2, 4, -2, 1, -2, 1);
        cv::Mat response;
        cv::filter2D(source, response, CV_16S, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        // The L1 norm is the sum of absolute responses, and dividing by the pixel count makes it
        // their mean.
        benchmark::DoNotOptimize(cv::norm(response, cv::NORM_L1) / double(response.total()));
    };
}

const BenchPage::CMaker OpenCVNoise = BenchPage::Shared(OpenCVNoiseRun);
[[maybe_unused]] const auto* const RegisteredOpenCVNoise =
    BenchPage::RegisterSide("BM_OpenCVFilter2DMeanAbsA4", OpenCVNoise);
[[maybe_unused]] const auto* const RegisteredNoiseRatio =
    BenchPage::RegisterRatio("BM_NoiseLevelOverOpenCVFilter2DA4", NoiseWhole, OpenCVNoise);
#endif

} // namespace
