// The single receipt finder on colour photos of a receipt on wood, 3024 x 4032 and 1080 x 1920, one
// thread, step by step: the shadows and highlights correction (read whole), the area stretch to the
// working image of about 355² pixels (read whole), the two line searches on it, the side curves
// (the lines taken, merged, split and filtered), the estimator's choice, the polygon on the photo,
// and Find with GetPolygon whole. Beside it the baseline the receipt outline is usually first tried
// with: OpenCV's Otsu threshold of the photo's gray, findContours, and approxPolyDP of the largest
// contour; the ratio row gives ours / baseline, medians of runs in turn. The low-contrast detector
// runs on an A4 colour page beside a memcpy of its bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/object.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "edges/sheettopolygonconverter.h"
#include "lines/linefindernew.h"
#include "passports/lowcontrastreceiptdetector.h"
#include "passports/receiptfinder.h"
#include "peerratio.h"
#include "receiptphoto.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times the receipt finder step by step and whole on two generated photos, each built once and
// shared by reference. The corrected photo and the working image are computed ahead, so a step
// starts from finished input and does not pay for the steps before it. The photo benchmarks are
// registered at start-up from functions that first set up and then hand back the run to be timed.
// The steps inside GetPolygon need a finder on which Find has already run, which Prepare supplies.
// With OpenCV a baseline and a ratio row use the same photos; the detector benchmarks have a page
// of their own.
struct CReceiptBenchInput {
    TestSupport::CReceiptPhoto photo;
    Vtrl::CPtr<Image::IImage> image;
    // The corrected photo and the working image, each computed whole.
    Vtrl::CPtr<Image::IImage> corrected;
    Vtrl::CPtr<Image::IImage> working;
    // Photo pixels for one working pixel along each axis; coordinates found on the working image
    // are multiplied by it to get back to the photo.
    double scale = 1;
};

// The angle and the seed are fixed, so each run of the program measures the same picture for a
// given size.
CReceiptBenchInput MakeReceiptInput(int32_t width, int32_t height)
{
    BenchSetup::Services({TRANSFORMER_MODULE});
    TestSupport::CReceiptPhotoSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.AngleDegrees = 8;
    spec.Seed = 2029;
    CReceiptBenchInput input;
    input.photo = TestSupport::MakeReceiptPhoto(spec);
    input.image = input.photo.CreateImage();
    const Vtrl::CPtr<Image::IImageServices> services = TestSupport::Services();
    // Copied to memory so that the correction is finished here; left lazy, its cost would fall
    // into the first timed step that reads it.
    input.corrected = services->CopyImageToMemory(
        Image::RunShadowsHighlightsTransformer(
            input.image, Vtrl::CreateObject<Image::IShadowsHighlightsParams>(Image::ShadowsHighlightsParamsName)),
        4);
    // Chosen so that the working image has the area of a square with side ProcessingSize, whatever
    // the photo's shape. With a side of 355 the photo of 3024 x 4032 gives 3491.8 / 355, about
    // 9.84, and a working image of about 307 x 410.
    input.scale = std::sqrt(static_cast<double>(width) * height) / Image::CReceiptFinderValues{}.ProcessingSize;
    input.working =
        services->CopyImageToMemory(Image::StretchImage(input.corrected, 1 / input.scale, Image::SM_Area), 4);
    return input;
}

// Built at the first call and kept until exit, so the timed closures may hold plain references to
// it.
const CReceiptBenchInput& Large()
{
    static const CReceiptBenchInput input = MakeReceiptInput(3024, 4032);
    return input;
}

const CReceiptBenchInput& Small()
{
    static const CReceiptBenchInput input = MakeReceiptInput(1080, 1920);
    return input;
}

using TReceiptInput = const CReceiptBenchInput& (*)();

// Starts from the photo itself, so correction and stretch are part of the time. The finder is new
// in each run, and Find has to come before GetPolygon, which builds on what it left in the finder.
// The list of text rectangles is empty.
void FindWhole(const CReceiptBenchInput& input)
{
    Image::CReceiptFinder finder;
    finder.Find(input.image, Vtrl::CArray<Image::CReceiptTextRect>(), nullptr);
    Vtrl::CArray<Vtrl::CPoint> polygon;
    finder.GetPolygon(polygon);
    benchmark::DoNotOptimize(polygon.GetSize());
}

// A finder prepared on the working image itself (scale 1), for the steps of GetPolygon.
struct CPreparedReceipt {
    Vtrl::CPtr<Image::CReceiptFinder> finder{new Image::CReceiptFinder()};
    Image::CReceiptFinder::CSideCurves sides;
};

// With collect off, the sides are left empty for the benchmark that times the collecting itself;
// with it on, they are collected and filtered, ready for the estimator.
void Prepare(const CReceiptBenchInput& input, CPreparedReceipt& prepared, bool collect)
{
    prepared.finder->Find(input.working, Vtrl::CArray<Image::CReceiptTextRect>(), nullptr);
    // Cleared so that curves of an earlier round do not mix with those of the new Find.
    prepared.sides = Image::CReceiptFinder::CSideCurves{};
    if (collect) {
        prepared.finder->CollectSideCurves(prepared.sides);
        // Filtering needs the collected curves, and each list goes with the constant of its own
        // side.
        prepared.finder->FilterSideCurves(prepared.sides.Left, Image::RS_Left);
        prepared.finder->FilterSideCurves(prepared.sides.Right, Image::RS_Right);
        prepared.finder->FilterSideCurves(prepared.sides.Top, Image::RS_Top);
        prepared.finder->FilterSideCurves(prepared.sides.Bottom, Image::RS_Bottom);
    }
}

// The getter is captured by value because the closures outlive this call. It is a plain function
// pointer, so passing it on does not yet build a photo.
void RegisterReceiptSteps(const char* name, TReceiptInput get)
{
    const std::string prefix = std::string("BM_Receipt") + name;
    BenchPage::RegisterSide(prefix + "_ShadowsHighlights", [get]() -> BenchPage::CRun {
        const CReceiptBenchInput& input = get();
        return [&input] {
            const Vtrl::CPtr<Image::IImage> corrected = Image::RunShadowsHighlightsTransformer(
                input.image, Vtrl::CreateObject<Image::IShadowsHighlightsParams>(Image::ShadowsHighlightsParamsName));
            // The transformer's result is computed as it is read; the copy to memory forces every
            // line.
            benchmark::DoNotOptimize(TestSupport::Services()->CopyImageToMemory(corrected, 4).Get());
        };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_Stretch", [get]() -> BenchPage::CRun {
        const CReceiptBenchInput& input = get();
        return [&input] {
            const Vtrl::CPtr<Image::IImage> working =
                Image::StretchImage(input.corrected, 1 / input.scale, Image::SM_Area);
            benchmark::DoNotOptimize(TestSupport::Services()->CopyImageToMemory(working, 4).Get());
        };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_LineSearches", [get]() -> BenchPage::CRun {
        const CReceiptBenchInput& input = get();
        return [&input] {
            const Image::CLineFinderNewValues values = Image::CReceiptFinderValues{}.ToLineFinderValues();
            // Two searches, one for each direction, each with a finder of its own so that the
            // seeds of one do not reach the other.
            for (int32_t direction : {0, 1}) {
                Image::CLineFinderNew finder;
                finder.SetValues(values);
                finder.Find(input.working, direction, nullptr);
                benchmark::DoNotOptimize(finder.GetSeeds().GetSize());
            }
        };
    })->Unit(benchmark::kMillisecond);
    // Has its own loop, unlike the other steps, because collecting fills the sides: each iteration
    // needs a fresh Find first, and that must stay out of the time.
    benchmark::RegisterBenchmark((prefix + "_SideCurves").c_str(), [get](benchmark::State& state) {
        const CReceiptBenchInput& input = get();
        CPreparedReceipt prepared;
        for (auto _ : state) {
            state.PauseTiming();
            Prepare(input, prepared, false);
            state.ResumeTiming();
            prepared.finder->CollectSideCurves(prepared.sides);
            prepared.finder->FilterSideCurves(prepared.sides.Left, Image::RS_Left);
            prepared.finder->FilterSideCurves(prepared.sides.Right, Image::RS_Right);
            prepared.finder->FilterSideCurves(prepared.sides.Top, Image::RS_Top);
            prepared.finder->FilterSideCurves(prepared.sides.Bottom, Image::RS_Bottom);
            benchmark::DoNotOptimize(prepared.sides.Top.GetSize());
        }
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_Estimator", [get]() -> BenchPage::CRun {
        const CReceiptBenchInput& input = get();
        // Shared ownership lets the prepared finder outlive this function, and copies of the
        // closure refer to the same one.
        auto prepared = std::make_shared<CPreparedReceipt>();
        Prepare(input, *prepared, true);
        return [prepared] { benchmark::DoNotOptimize(prepared->finder->BuildBestSheet(prepared->sides).Get()); };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_Polygon", [get]() -> BenchPage::CRun {
        const CReceiptBenchInput& input = get();
        CPreparedReceipt prepared;
        Prepare(input, prepared, true);
        // The choice of the sheet is made ahead, so only the conversion is timed. The closure
        // keeps the sheet through its own pointer, as the prepared finder goes away when this
        // function returns.
        const Vtrl::CPtr<Image::ISheetHypothesisNew> best = prepared.finder->BuildBestSheet(prepared.sides);
        return [&input, best] {
            // The sheet was found on the working image, so the converter gets the photo and the
            // scale that leads back to it.
            Image::CSheetToPolygonConverter converter(input.image, input.scale);
            Vtrl::CArray<Vtrl::CPoint> polygon;
            converter.Convert(best, polygon);
            benchmark::DoNotOptimize(polygon.GetSize());
        };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_FindAndGetPolygon", [get]() -> BenchPage::CRun {
        const CReceiptBenchInput& input = get();
        return [&input] { FindWhole(input); };
    })->Unit(benchmark::kMillisecond);
}

#ifdef LUMIVEX_HAVE_OPENCV
// The usual first try at a receipt's outline: Otsu on the gray photo, the largest outer contour,
// its polygon within 2 % of its length.
void BaselineOutline(const cv::Mat& bgr)
{
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::Mat binary;
    cv::threshold(gray, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    size_t largest = 0;
    // Below zero, so that even a contour of area 0 is taken as the largest so far. With no contour
    // at all the index stays 0, and the test for emptiness below keeps it from being used.
    double largestArea = -1;
    for (size_t i = 0; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area > largestArea) {
            largestArea = area;
            largest = i;
        }
    }
    std::vector<cv::Point> polygon;
    if (!contours.empty()) {
        // The tolerance is in pixels and grows with the outline: a length of 10000 allows 200.
        // Both flags mark the curve as closed.
        cv::approxPolyDP(contours[largest], polygon, 0.02 * cv::arcLength(contours[largest], true), true);
    }
    benchmark::DoNotOptimize(polygon.size());
}

// Serves both the baseline's own row and the ratio row, so the two measure the same work.
BenchPage::CMaker BaselineSide(TReceiptInput get)
{
    return BenchPage::Shared([get]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        const CReceiptBenchInput& input = get();
        // The first Mat is only a header over the photo's bytes; the clone has pixels of its own.
        // Capturing it by value then copies just the header.
        const cv::Mat bgr = cv::Mat(input.photo.Spec.Height, input.photo.Spec.Width, CV_8UC3,
                                    const_cast<uint8_t*>(input.photo.Pixels.data()))
                                .clone();
        return [bgr] { BaselineOutline(bgr); };
    });
}

void RegisterBaseline(const char* name, TReceiptInput get)
{
    const std::string prefix = std::string("BM_Receipt") + name;
    BenchPage::RegisterSide(prefix + "_OpenCvOtsuContour", BaselineSide(get))->Unit(benchmark::kMillisecond);
    BenchPage::RegisterRatio(
        prefix + "_RatioFindToOtsuContour",
        [get]() -> BenchPage::CRun {
            const CReceiptBenchInput& input = get();
            return [&input] { FindWhole(input); };
        },
        BaselineSide(get), 7)
        ->Unit(benchmark::kMillisecond);
}
#endif

// An A4 colour page at 300 dpi: white paper with rows of dark gray words.
struct CDetectorPage {
    // Kept beside the image because the memcpy benchmark copies these bytes, and their number
    // gives the throughput of both detector rows.
    std::vector<uint8_t> bgr;
    Vtrl::CPtr<Image::IImage> image;
};

const CDetectorPage& DetectorPage()
{
    static const CDetectorPage page = [] {
        const int32_t w = 2480;
        const int32_t h = 3508;
        CDetectorPage p;
        p.bgr.assign(static_cast<size_t>(w) * h * 3, 250);
        for (int32_t y = 200; y < h - 200; ++y) {
            if (y % 60 >= 28) {
                continue;
            }
            for (int32_t x = 200; x < w - 200; ++x) {
                // Columns go in blocks of 37: five blocks make a word and the sixth is the gap, as
                // at columns 407 to 443. The second test leaves out one pixel in five, so the
                // words are not solid.
                if ((x / 37) % 6 != 5 && (x * 7 + y * 3) % 5 != 0) {
                    uint8_t* px = &p.bgr[(static_cast<size_t>(y) * w + x) * 3];
                    px[0] = 60;
                    px[1] = 55;
                    px[2] = 50;
                }
            }
        }
        // Asks for the services with the module named, since a filtered run may reach this page
        // before anything else has loaded it.
        p.image = BenchPage::MakeColorImage(*BenchSetup::Services({TRANSFORMER_MODULE}), p.bgr.data(), w, h, 300);
        return p;
    }();
    return page;
}

void BM_LowContrastDetectorA4Colour(benchmark::State& state)
{
    const CDetectorPage& page = DetectorPage();
    Image::CLowContrastReceiptDetector detector;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.Detect(page.image));
    }
    // Counts the page's bytes as the memcpy row does, so the two can be compared as rates.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.bgr.size()));
}
BENCHMARK(BM_LowContrastDetectorA4Colour)->Unit(benchmark::kMillisecond);

void BM_LowContrastDetectorA4ColourMemcpy(benchmark::State& state)
{
    const CDetectorPage& page = DetectorPage();
    // Allocated once outside the loop, so only the copy is timed.
    std::vector<uint8_t> copy(page.bgr.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), page.bgr.data(), page.bgr.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.bgr.size()));
}
BENCHMARK(BM_LowContrastDetectorA4ColourMemcpy)->Unit(benchmark::kMillisecond);

// The variable exists for its initialiser, which registers the photo benchmarks before main
// starts. Only the addresses of Large and Small are handed over here.
const bool g_receiptRegistered = [] {
    RegisterReceiptSteps("Photo3024x4032", &Large);
    RegisterReceiptSteps("Photo1080x1920", &Small);
#ifdef LUMIVEX_HAVE_OPENCV
    RegisterBaseline("Photo3024x4032", &Large);
    RegisterBaseline("Photo1080x1920", &Small);
#endif
    return true;
}();

} // namespace
