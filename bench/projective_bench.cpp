// Perspective removal of A4 pages (2480 x 3508 at 300 dpi): a mildly distorted page quadrangle
// straightened back to A4 by the module's "Image.ProjectiveTransformation", against OpenCV
// warpPerspective (INTER_LINEAR, constant border, same output size) and Leptonica
// pixProjectiveGray / pixProjectiveColor (bilinear) in the same run, each one thread.
//
// Ours is the whole lazy pipeline: the transformer run by name, the cached image of the services
// and every line read once through a reader, as a caller sees it. Run with
//   --benchmark_enable_random_interleaving=true --benchmark_repetitions=9
// for medians.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "benchimages.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "math/linearalgebra.h"
#include "pagerenderings.h"
#include "services/imageservices.h"
#include "toolset/perspectiveremoval.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if LUMIVEX_HAVE_LEPTONICA
#include <leptonica/allheaders.h>

#include "leptonicapages.h"
#endif

namespace {

// Page renders, matrix and module start-up sit in function-local statics, so each is made once on
// first use and shared by the benchmarks that ask for it. Ours and the peers work on the same two
// rendered pages and on Matrix(), which OpenCV takes as it is and Leptonica takes inverted.
// StartModule comes before any library image or parameter object is made, and the peers call it
// too, so they run under the same process settings. Set-up stays ahead of the timed loops, which
// hold the transformation and the reading or release of its result.
constexpr int32_t PageWidth = BenchPage::A4Width;
constexpr int32_t PageHeight = BenchPage::A4Height;
constexpr uint32_t PageSeed = 7;

// The work hangs on the initialiser of a local static, so it runs at the first call and later
// calls cost only a check.
void StartModule()
{
    static const bool started = [] {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        Vtrl::InitializeModules();
        // Static, so the handle is held until the process ends and not dropped when the lambda
        // returns.
        static const Vtrl::ModuleHandle module = Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        (void)module;
#if LUMIVEX_HAVE_OPENCV
        cv::setNumThreads(1);
#endif
        return true;
    }();
    (void)started;
}

// Callers fetch the page ahead of their timed loop, so the render is not measured. The reference
// stays valid until exit, which the OpenCV header laid over these bytes relies on.
const std::vector<uint8_t>& GrayPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(PageSeed, PageWidth, PageHeight);
    return page;
}

// Same seed and size as the gray page, with three bytes a pixel, as the CV_8UC3 header over it
// needs.
const std::vector<uint8_t>& ColorPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderColorTextPage(PageSeed, PageWidth, PageHeight);
    return page;
}

// The page quadrangle of a photograph taken slightly from below and the left.
const Image::CPerspectiveCorners Quadrangle{{70, 110}, {2400, 40}, {30, 3440}, {2450, 3490}};

// Source to output, the page's quadrangle onto the A4 output.
const std::array<double, 9>& Matrix()
{
    static const std::array<double, 9> matrix = [] {
        // Nine entries, row after row: OpenCV's 3 x 3 header reads them in this order without a
        // copy.
        double m[9];
        Image::ComputePerspectiveMatrix(Quadrangle, {PageWidth, PageHeight}, m);
        std::array<double, 9> a{};
        std::copy(m, m + 9, a.begin());
        return a;
    }();
    return matrix;
}

Vtrl::CPtr<Image::IImage> GraySource()
{
    StartModule();
    // A mutable copy, since the image is given a non-const pointer. Being static, the bytes stay
    // in place for as long as an image made over them may be in use.
    static std::vector<uint8_t> pixels = GrayPage();
    return Vtrl::CPtr<Image::IImage>(new Image::CMemoryGrayImage(PageWidth, PageHeight, pixels.data()));
}

Vtrl::CPtr<Image::IImage> ColorSource()
{
    // Must precede the static below, whose initialiser already asks for the image services.
    StartModule();
    static const Vtrl::CPtr<Image::IImage> image =
        BenchPage::MakeColorImage(*Image::GetImageServices(), ColorPage().data(), PageWidth, PageHeight, 300, 4);
    return image;
}

using BenchPage::ReadAllLines;

// Sets only the unit; medians come from the repetitions asked for on the command line.
void AddStatistics(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond);
}

template <class Reader> void ProjectOurs(benchmark::State& state, const Vtrl::CPtr<Image::IImage>& source)
{
    const auto params =
        Vtrl::CreateObject<Image::IProjectiveTransformationParams>(Image::ProjectiveTransformationParamsName);
    params->SetMatrix(Matrix());
    params->SetOutputSize({PageWidth, PageHeight});
    params->SetFillColor(Image::CColorDescription{255, 255, 255, 0, 1, 0xFFFFFF});
    for (auto _ : state) {
        // A new result in each iteration: one kept from before could answer from lines it had
        // already cached.
        const Vtrl::CPtr<Image::IImage> out = Image::RunProjectiveTransformation(source, params);
        // The result is computed as its lines are read, so without this the loop would time little
        // more than setting up the pipeline.
        ReadAllLines<Reader>(out, PageHeight);
    }
}

void BM_PerspectiveGray_Ours(benchmark::State& state)
{
    // The source argument is evaluated before ProjectOurs is entered, so the module is loaded by
    // the time the parameters are created by name.
    ProjectOurs<Image::IGrayImageReader>(state, GraySource());
}
BENCHMARK(BM_PerspectiveGray_Ours)->Apply(AddStatistics);

void BM_PerspectiveColor_Ours(benchmark::State& state)
{
    ProjectOurs<Image::IRGBImageReader>(state, ColorSource());
}
BENCHMARK(BM_PerspectiveColor_Ours)->Apply(AddStatistics);

#if LUMIVEX_HAVE_OPENCV
void WarpOpenCV(benchmark::State& state, const cv::Mat& source, const cv::Scalar& border)
{
    StartModule();
    const std::array<double, 9>& m = Matrix();
    // Only a header over the static matrix; the constructor wants a mutable pointer, but the warp
    // just reads it. Without WARP_INVERSE_MAP OpenCV expects source to output and inverts the
    // matrix itself.
    const cv::Mat map(3, 3, CV_64F, const_cast<double*>(m.data()));
    // Outside the loop, so the first iteration allocates the buffer and the later ones, with the
    // same size and type, reuse it.
    cv::Mat result;
    for (auto _ : state) {
        cv::warpPerspective(source, result, map, cv::Size(PageWidth, PageHeight), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            border);
        benchmark::DoNotOptimize(result.data);
    }
}

void BM_PerspectiveGray_OpenCV(benchmark::State& state)
{
    const cv::Mat source(PageHeight, PageWidth, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
    // The gray bytes are darkness, so a border of 0 is white paper.
    WarpOpenCV(state, source, cv::Scalar(0));
}
BENCHMARK(BM_PerspectiveGray_OpenCV)->Apply(AddStatistics);

void BM_PerspectiveColor_OpenCV(benchmark::State& state)
{
    const cv::Mat source(PageHeight, PageWidth, CV_8UC3, const_cast<uint8_t*>(ColorPage().data()));
    WarpOpenCV(state, source, cv::Scalar(255, 255, 255));
}
BENCHMARK(BM_PerspectiveColor_OpenCV)->Apply(AddStatistics);
#endif

#if LUMIVEX_HAVE_LEPTONICA
// Depth 8 gives the gray page, another value the colour one. The caller owns the PIX and has to
// destroy it.
PIX* LeptonicaPage(int depth)
{
    return depth == 8 ? BenchPage::GrayPix(GrayPage().data(), PageWidth, PageHeight)
                      : BenchPage::ColorPix(ColorPage().data(), PageWidth, PageHeight);
}

// Leptonica's coefficients map output points to source points: the inverse, last entry 1.
std::vector<l_float32> LeptonicaCoefficients()
{
    double inverse[9];
    InvertMatrix3x3(inverse, Matrix().data());
    std::vector<l_float32> c(8);
    for (int i = 0; i < 8; ++i) {
        // A projective matrix is fixed only up to a factor, so the division leaves the mapping as
        // it was: an entry of 0.5 over a last entry of 0.25 becomes 2. The last entry must not be
        // zero.
        c[static_cast<size_t>(i)] = static_cast<l_float32>(inverse[i] / inverse[8]);
    }
    return c;
}

void BM_PerspectiveGray_Leptonica(benchmark::State& state)
{
    StartModule();
    PIX* source = LeptonicaPage(8);
    std::vector<l_float32> c = LeptonicaCoefficients();
    for (auto _ : state) {
        PIX* result = pixProjectiveGray(source, c.data(), 0);
        benchmark::DoNotOptimize(result);
        // Each call returns a new PIX, so its release belongs to the timed work; without it memory
        // would grow by a page an iteration.
        pixDestroy(&result);
    }
    pixDestroy(&source);
}
BENCHMARK(BM_PerspectiveGray_Leptonica)->Apply(AddStatistics);

void BM_PerspectiveColor_Leptonica(benchmark::State& state)
{
    StartModule();
    PIX* source = LeptonicaPage(32);
    std::vector<l_float32> c = LeptonicaCoefficients();
    for (auto _ : state) {
        // A 32-bit Leptonica pixel holds red, green and blue from the high byte down, so
        // 0xffffff00 is white with the low byte unused.
        PIX* result = pixProjectiveColor(source, c.data(), 0xffffff00);
        benchmark::DoNotOptimize(result);
        pixDestroy(&result);
    }
    pixDestroy(&source);
}
BENCHMARK(BM_PerspectiveColor_Leptonica)->Apply(AddStatistics);
#endif

} // namespace
