// The old fast quality estimate through the transformation services (the image less a 5 % margin,
// share 10 per mille) on the A4 gray page at 300 dpi, one thread, sampling every pixel and every
// fourth pixel of the grid, beside a
// memcpy of the page and OpenCV's one-number sharpness: the Laplacian (3-tap, 16-bit) of the page
// and the mean and standard deviation of it. Ratio rows give ours / OpenCV at each step (medians
// of runs taken in turn).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/imagetransformationservices.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;
constexpr int32_t SharePerMille = 10;
constexpr int32_t MarginPercent = 5;

const std::vector<uint8_t>& GrayPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}

BenchPage::CRun OurEstimate(int32_t step)
{
    Vtrl::InitializeModules();
    const Vtrl::CPtr<Image::IImageTransformationServices> transforms =
        Vtrl::CreateObject<Image::IImageTransformationServices>(Image::ImageTransformationServicesName);
    const Vtrl::CPtr<Image::IImage> page = BenchPage::MakeGrayImage(
        *Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices"), GrayPage().data(), Width, Height);
    return [transforms, page, step] {
        benchmark::DoNotOptimize(transforms->EstimateQuality2(page, SharePerMille, step, MarginPercent));
    };
}

BenchPage::CRun Memcpy()
{
    auto target = std::make_shared<std::vector<uint8_t>>(GrayPage().size());
    return [target] {
        std::memcpy(target->data(), GrayPage().data(), target->size());
        benchmark::DoNotOptimize(target->data());
    };
}

#if LUMIVEX_HAVE_OPENCV
BenchPage::CRun OpenCvLaplacianDeviation()
{
    cv::setNumThreads(1);
    return [] {
        const cv::Mat source(Height, Width, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
        cv::Mat laplacian;
        cv::Laplacian(source, laplacian, CV_16S);
        cv::Scalar mean, deviation;
        cv::meanStdDev(laplacian, mean, deviation);
        benchmark::DoNotOptimize(deviation[0]);
    };
}
#endif

const bool g_registered = [] {
    BenchPage::RegisterSide("PageMemcpy", Memcpy);
    for (const int32_t step : {1, 4}) {
        const std::string suffix = "/Step" + std::to_string(step);
        const BenchPage::CMaker ours = BenchPage::Shared([step] { return OurEstimate(step); });
        BenchPage::RegisterSide("EstimateQuality2" + suffix + "/Ours", ours);
#if LUMIVEX_HAVE_OPENCV
        BenchPage::RegisterRatio("EstimateQuality2" + suffix + "/OursOverOpenCvLaplacianMeanStdDev", ours,
                                 BenchPage::Shared(OpenCvLaplacianDeviation), 9);
#endif
    }
#if LUMIVEX_HAVE_OPENCV
    BenchPage::RegisterSide("LaplacianMeanStdDev/OpenCv", OpenCvLaplacianDeviation);
#endif
    return true;
}();

} // namespace
