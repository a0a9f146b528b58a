// The sheet-crop hypotheses generator (Generate) on a 4032 x 3024 colour photo of a page on a desk
// and on the A4 gray text page, one thread, step by step: the working image of about 300² pixels
// (area stretch, read whole), the two line searches on it, the side colours, and the whole
// Generate with and without side colours. Beside it OpenCV's resize (INTER_AREA) to the same
// working size, then its line segment detector (LSD_REFINE_STD) on the gray of the result; the
// ratio rows give ours / peer, medians of runs in turn. The outputs differ (two oriented curve
// lists with side colours against one list of segments), so no goal is set.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "cropinputs.h"
#include "edges/sheetcropgenerator.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "lines/linefindernew.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"
#include "services.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using CropBench::A4;
using CropBench::Photo;
#ifdef LUMIVEX_HAVE_OPENCV
using CropBench::PeerSource;
#endif
using CBenchInput = CropBench::CInput;

double WorkScale(const CBenchInput& input)
{
    return 300 / std::sqrt(static_cast<double>(input.width) * input.height);
}

// The working image, computed whole (the stretch is lazy: every line is read once).
Vtrl::CPtr<Image::IImage> WorkingImage(const CBenchInput& input)
{
    const Vtrl::CPtr<Image::IImage> work = Image::StretchImage(input.image, WorkScale(input), Image::SM_Area);
    const Vtrl::CPtr<Image::IImage> copy = TestSupport::Services()->CopyImageToMemory(work, 4);
    return copy;
}

void SearchBoth(const Vtrl::CPtr<Image::IImage>& work)
{
    const Image::CLineFinderNewValues values = Image::CSheetCropGeneratorValues{}.ToLineFinderValues();
    for (int32_t direction : {0, 1}) {
        Image::CLineFinderNew finder;
        finder.SetValues(values);
        finder.Find(work, direction, nullptr);
        Vtrl::CObjectArray<Image::IImageCurve> curves;
        finder.GetLines(curves);
        benchmark::DoNotOptimize(curves.GetSize());
    }
}

void Generate(const CBenchInput& input, bool sideColours)
{
    const Vtrl::CPtr<Image::CSheetCropHypotesesGeneratorParamsNew> params(
        new Image::CSheetCropHypotesesGeneratorParamsNew());
    params->SetComputeSideColors(sideColours);
    Image::CSheetCropHypotesesGeneratorNew generator;
    generator.Generate(input.image, params);
    benchmark::DoNotOptimize(generator.GetVerticalCurves().GetSize() + generator.GetHorizontalCurves().GetSize());
}

using CropBench::TInput;

void RegisterOurSteps(const char* name, TInput input)
{
    const std::string prefix = std::string("BM_") + name;
    BenchPage::RegisterSide(prefix + "_WorkingImage", [input]() -> BenchPage::CRun {
        return [input] { benchmark::DoNotOptimize(WorkingImage(input()).Get()); };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_LineSearches", [input]() -> BenchPage::CRun {
        const Vtrl::CPtr<Image::IImage> work = WorkingImage(input());
        return [work] { SearchBoth(work); };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_Generate", [input]() -> BenchPage::CRun {
        input();
        return [input] { Generate(input(), false); };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_GenerateWithSideColours", [input]() -> BenchPage::CRun {
        input();
        return [input] { Generate(input(), true); };
    })->Unit(benchmark::kMillisecond);
}

#ifdef LUMIVEX_HAVE_OPENCV
cv::Size PeerWorkSize(const CBenchInput& input)
{
    const double scale = WorkScale(input);
    return cv::Size(static_cast<int>(std::lround(input.width * scale)),
                    static_cast<int>(std::lround(input.height * scale)));
}

cv::Mat PeerWorkingImage(const cv::Mat& source, cv::Size size)
{
    cv::Mat small;
    cv::resize(source, small, size, 0, 0, cv::INTER_AREA);
    if (small.channels() == 3) {
        cv::Mat gray;
        cv::cvtColor(small, gray, cv::COLOR_BGR2GRAY);
        return gray;
    }
    return small;
}

void PeerLines(const cv::Mat& small)
{
    const cv::Ptr<cv::LineSegmentDetector> lsd = cv::createLineSegmentDetector(cv::LSD_REFINE_STD);
    std::vector<cv::Vec4f> lines;
    lsd->detect(small, lines);
    benchmark::DoNotOptimize(lines.size());
}

BenchPage::CMaker PeerWhole(TInput input)
{
    return BenchPage::Shared([input]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        const cv::Mat source = PeerSource(input());
        const cv::Size size = PeerWorkSize(input());
        return [source, size] { PeerLines(PeerWorkingImage(source, size)); };
    });
}

void RegisterPeer(const char* name, TInput input)
{
    const std::string prefix = std::string("BM_") + name;
    BenchPage::RegisterSide(prefix + "_OpenCvResizeArea", [input]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        const cv::Mat source = PeerSource(input());
        const cv::Size size = PeerWorkSize(input());
        return [source, size] { benchmark::DoNotOptimize(PeerWorkingImage(source, size).data); };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_OpenCvLsd", [input]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        const cv::Mat small = PeerWorkingImage(PeerSource(input()), PeerWorkSize(input()));
        return [small] { PeerLines(small); };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_OpenCvResizeAndLsd", PeerWhole(input))->Unit(benchmark::kMillisecond);
    BenchPage::RegisterRatio(
        prefix + "_RatioGenerateToResizeAndLsd",
        [input]() -> BenchPage::CRun {
            input();
            return [input] { Generate(input(), false); };
        },
        PeerWhole(input), 9)
        ->Unit(benchmark::kMillisecond);
}
#endif

const bool g_registered = [] {
    RegisterOurSteps("Photo4032x3024", &Photo);
    RegisterOurSteps("A4Gray", &A4);
#ifdef LUMIVEX_HAVE_OPENCV
    RegisterPeer("Photo4032x3024", &Photo);
    RegisterPeer("A4Gray", &A4);
#endif
    return true;
}();

} // namespace
