// The multiple receipts finder on colour photos of three receipts (two touching, one turned 20
// degrees) on a wooden table, 3024 x 4032 and 1080 x 1920: Find and ExtractReceipts, each with its
// stages as counters in ms (preparation, components, outlines, solvers, cuts), beside OpenCV's
// simplest receipt finder on the same pixels (gray, Otsu threshold, external contours, minAreaRect
// of every contour above 0.5 % of the page). ExtractReceipts on the large photo also runs under a
// 32 MB cache budget and reports the process's peak resident bytes above the photo's own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Image/multiplereceiptsfinder.h"
#include "benchsetup.h"
#include "passports/multiplereceiptsfinder.h"
#include "receiptphotos.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct CReceiptsBenchPhoto {
    TestSupport::CReceiptsPhoto Photo;
    Vtrl::CPtr<Image::IImage> Image;
};

// Three receipts laid out on a 1080 x 1920 frame and scaled to the photo's width.
const CReceiptsBenchPhoto& BenchPhoto(bool large)
{
    static CReceiptsBenchPhoto photos[2];
    CReceiptsBenchPhoto& photo = photos[large ? 1 : 0];
    if (photo.Image == nullptr) {
        BenchSetup::Services({TRANSFORMER_MODULE});
        TestSupport::CReceiptsPhotoSpec spec;
        spec.Width = large ? 3024 : 1080;
        spec.Height = large ? 4032 : 1920;
        spec.Colour = true;
        spec.Seed = 31;
        const double s = spec.Width / 1080.0;
        const double sy = spec.Height / 1920.0;
        spec.Receipts = {ReceiptShapes::TurnedRectangle(300 * s, 620 * sy, 330 * s, 900 * sy, -3),
                         ReceiptShapes::TurnedRectangle(653 * s, 600 * sy, 370 * s, 700 * sy, 3),
                         ReceiptShapes::TurnedRectangle(560 * s, 1480 * sy, 340 * s, 560 * sy, 20)};
        photo.Photo = TestSupport::MakeReceiptsPhoto(spec);
        photo.Image = photo.Photo.CreateImage();
    }
    return photo;
}

void ReportStages(benchmark::State& state, const Image::CMultipleReceiptsFinder& finder, int receipts)
{
    const Image::CMultipleReceiptsTimings& t = finder.GetTimings();
    state.counters["receipts"] = receipts;
    state.counters["preparation_ms"] = t.PreparationMs;
    state.counters["components_ms"] = t.ComponentsMs;
    state.counters["outlines_ms"] = t.OutlinesMs;
    state.counters["solvers_ms"] = t.SolversMs;
    state.counters["cuts_ms"] = t.CutsMs;
}

// A finder and its default parameters.
struct CBenchFinder {
    Vtrl::CPtr<Image::CMultipleReceiptsFinder> Finder{new Image::CMultipleReceiptsFinder()};
    Vtrl::CPtr<Image::IMultipleReceiptsFinderParams> Params =
        Vtrl::CreateObject<Image::IMultipleReceiptsFinderParams>(Image::MultipleReceiptsFinderParamsClassName);
};

// Runs `call` (finder, photo, parameters) -> receipts found on the photo of the state's argument.
template <class Call> void RunReceiptsBench(benchmark::State& state, const Call& call)
{
    const CReceiptsBenchPhoto& photo = BenchPhoto(state.range(0) != 0);
    const CBenchFinder bench;
    int receipts = 0;
    for (auto _ : state) {
        receipts = call(*bench.Finder, photo.Image, bench.Params);
    }
    ReportStages(state, *bench.Finder, receipts);
}

void BM_FindReceipts(benchmark::State& state)
{
    RunReceiptsBench(state, [](Image::CMultipleReceiptsFinder& finder, const Vtrl::CPtr<Image::IImage>& image,
                               const Vtrl::CPtr<Image::IMultipleReceiptsFinderParams>& params) {
        Vtrl::CArray<Image::CReceiptQuadrangle> quadrangles;
        finder.Find(image, params, quadrangles);
        return quadrangles.GetSize();
    });
}
BENCHMARK(BM_FindReceipts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExtractReceipts(benchmark::State& state)
{
    RunReceiptsBench(state, [](Image::CMultipleReceiptsFinder& finder, const Vtrl::CPtr<Image::IImage>& image,
                               const Vtrl::CPtr<Image::IMultipleReceiptsFinderParams>& params) {
        Vtrl::CObjectArray<Image::IImage> images;
        Vtrl::CObjectArray<Image::ICompoundCoordinatesConverter> converters;
        finder.ExtractReceipts(image, params, images, converters);
        return images.GetSize();
    });
}
BENCHMARK(BM_ExtractReceipts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The process's resident and peak resident bytes (VmRSS, VmHWM).
int64_t ProcStatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoll(line.substr(std::string(field).size())) * 1024;
        }
    }
    return -1;
}

// The cuts under a small cache budget: the rotation of the whole photo per receipt is lazy, so
// only the rows under each receipt's box are computed.
void BM_ExtractReceiptsSmallBudget(benchmark::State& state)
{
    const CReceiptsBenchPhoto& photo = BenchPhoto(true);
    const Vtrl::CPtr<Image::IImageServices>& services = BenchSetup::Services();
    const int64_t budget = services->GetMemoryLimit();
    services->SetMemoryLimit(int64_t{32} << 20);
    const CBenchFinder bench;
    Image::CMultipleReceiptsFinder& finder = *bench.Finder;
    const Vtrl::CPtr<Image::IMultipleReceiptsFinderParams>& params = bench.Params;
    int64_t peakAbove = 0;
    int receipts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Writing 5 resets the peak resident size to the current one.
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t before = ProcStatusBytes("VmRSS:");
        state.ResumeTiming();
        Vtrl::CObjectArray<Image::IImage> images;
        Vtrl::CObjectArray<Image::ICompoundCoordinatesConverter> converters;
        finder.ExtractReceipts(photo.Image, params, images, converters);
        receipts = images.GetSize();
        peakAbove = std::max(peakAbove, ProcStatusBytes("VmHWM:") - before);
    }
    services->SetMemoryLimit(budget);
    state.counters["receipts"] = receipts;
    state.counters["peak_bytes_above_photo"] = static_cast<double>(peakAbove);
    state.counters["photo_bytes"] = 3.0 * photo.Photo.Spec.Width * photo.Photo.Spec.Height;
}
BENCHMARK(BM_ExtractReceiptsSmallBudget)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef LUMIVEX_HAVE_OPENCV
void BM_OpenCVOtsuMinAreaRect(benchmark::State& state)
{
    cv::setNumThreads(1);
    const CReceiptsBenchPhoto& photo = BenchPhoto(state.range(0) != 0);
    const cv::Mat source(photo.Photo.Spec.Height, photo.Photo.Spec.Width, CV_8UC3,
                         const_cast<uint8_t*>(photo.Photo.Pixels.data()));
    const double minArea = 0.005 * photo.Photo.Spec.Width * photo.Photo.Spec.Height;
    int receipts = 0;
    for (auto _ : state) {
        cv::Mat gray;
        cv::Mat binary;
        cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
        cv::threshold(gray, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        receipts = 0;
        for (const std::vector<cv::Point>& contour : contours) {
            if (cv::contourArea(contour) > minArea) {
                benchmark::DoNotOptimize(cv::minAreaRect(contour));
                ++receipts;
            }
        }
    }
    state.counters["receipts"] = receipts;
}
BENCHMARK(BM_OpenCVOtsuMinAreaRect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace
