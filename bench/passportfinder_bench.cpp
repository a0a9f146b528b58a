// The passport finder on drawn spreads (tests/support/passportspread.h) of 2000 x 1500 and
// 4032 x 3024: the facade's FindPassport, and the new finder's Find with its steps as counters in
// ms (working image, lines, the vertical and the transposed pairing pass, orientation and fold
// correction, neural check), beside OpenCV's simplest spread finder on the same pixels (gray,
// area reduction to about 500² pixels as the finder's working image, Canny, external contours,
// approxPolyDP, the two largest non-overlapping quadrilaterals). The neural check runs page
// networks of the trained model's shapes with random weights from a temporary "Image.Patterns".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Image/passportfinder.h"
#include "Image/passporthypotheses.h"
#include "benchsetup.h"
#include "passportnetworks.h"
#include "passports/passportfindernew.h"
#include "passportspread.h"
#include "services/patternsmanager.h"
#include "sharedpatterns.h"
#include "streamfile.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The drawn spread is kept beside the image made from it, because the OpenCV benchmark reads its
// Spec and Pixels directly while the finder benchmarks take Image.
struct CPassportBenchPhoto {
    TestSupport::CPassportSpread Spread;
    Vtrl::CPtr<Image::IImage> Image;
};

// Each size is drawn on its first request and then kept in its own static slot, a null Image
// marking a slot not yet filled. Callers fetch the photo before their timing loop, so the drawing
// is not measured, and the returned reference stays valid between benchmarks.
const CPassportBenchPhoto& PassportBenchPhoto(bool large)
{
    static CPassportBenchPhoto photos[2];
    CPassportBenchPhoto& photo = photos[large ? 1 : 0];
    if (photo.Image == nullptr) {
        BenchSetup::Services({TRANSFORMER_MODULE});
        TestSupport::CPassportSpreadSpec spec;
        spec.Width = large ? 4032 : 2000;
        spec.Height = large ? 3024 : 1500;
        spec.Seed = 17;
        photo.Spread = TestSupport::MakePassportSpread(spec);
        photo.Image = photo.Spread.CreateImage();
    }
    return photo;
}

// The passport-pages model of random page networks, for the process's life.
void EnsurePassportBenchModel()
{
    // The initialiser of a function static runs once, so the second and later calls write nothing.
    // The folder object is never deleted, so its destructor does not run between benchmarks.
    static TestSupport::CScopedPatternsFolder* folder = [] {
        auto* made = new TestSupport::CScopedPatternsFolder("passport-bench");
        const auto page = [](uint64_t seed) {
            return TestSupport::StoredBytes(*TestSupport::MakePassportClassifier(
                [seed](Nvrx::CCnn& net) { TestSupport::BuildPassportPageNetwork(net, seed); }));
        };
        // Seeds 1 and 2 give the two page networks different weights.
        made->WriteFile(Image::PassportPagesModelFileName, TestSupport::PassportPagesFileBytes(page(1), page(2)));
        // The release comes after the file is written, so that a patterns manager obtained earlier
        // is not the one used with the new model.
        Image::ReleaseServicesCorePatternsManager();
        return made;
    }();
    benchmark::DoNotOptimize(folder);
}

void BM_FindPassport(benchmark::State& state)
{
    const CPassportBenchPhoto& photo = PassportBenchPhoto(state.range(0) != 0);
    EnsurePassportBenchModel();
    const auto finder = Vtrl::CreateObject<Image::IPassportFinder>(Image::PassportFinderClassName);
    const auto params = Vtrl::CreateObject<Image::IPassportFinderParams>(Image::PassportFinderParamsClassName);
    int spreads = 0;
    for (auto _ : state) {
        // A new list for each iteration keeps results from adding up; creating it is part of the
        // measured time.
        const auto list = Vtrl::CreateObject<Image::IPassportHypoteses>(Image::PassportHypotesesClassName);
        finder->FindPassport(photo.Image, params, list);
        spreads = list->GetCount();
    }
    // The count of the last iteration, not a sum over all of them.
    state.counters["spreads"] = spreads;
}
BENCHMARK(BM_FindPassport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PassportFinderNewSteps(benchmark::State& state)
{
    const CPassportBenchPhoto& photo = PassportBenchPhoto(state.range(0) != 0);
    EnsurePassportBenchModel();
    Image::CPassportFinderNew finder;
    Image::CPassportFinderNew::CFindTimings sum;
    int64_t runs = 0;
    for (auto _ : state) {
        Vtrl::CObjectArray<Image::IPassportHypotesis> spreads;
        finder.Find(photo.Image, spreads, 1, true);
        // Read right after Find, since the timings describe the latest call only.
        const Image::CPassportFinderNew::CFindTimings& t = finder.GetLastTimings();
        sum.WorkingImage += t.WorkingImage;
        sum.Lines += t.Lines;
        sum.VerticalPass += t.VerticalPass;
        sum.HorizontalPass += t.HorizontalPass;
        sum.OrientAndCorrect += t.OrientAndCorrect;
        sum.NeuralCheck += t.NeuralCheck;
        ++runs;
    }
    // At least 1, so the averages never divide by zero. Five runs totalling 60 ms in a step report
    // 12 ms.
    const double n = static_cast<double>(std::max<int64_t>(runs, 1));
    state.counters["working_image_ms"] = sum.WorkingImage / n;
    state.counters["lines_ms"] = sum.Lines / n;
    state.counters["vertical_pass_ms"] = sum.VerticalPass / n;
    state.counters["transposed_pass_ms"] = sum.HorizontalPass / n;
    state.counters["orient_correct_ms"] = sum.OrientAndCorrect / n;
    state.counters["neural_check_ms"] = sum.NeuralCheck / n;
}
BENCHMARK(BM_PassportFinderNewSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef LUMIVEX_HAVE_OPENCV
void BM_OpenCVCannyQuadrilaterals(benchmark::State& state)
{
    cv::setNumThreads(1);
    const CPassportBenchPhoto& photo = PassportBenchPhoto(state.range(0) != 0);
    const TestSupport::CPassportSpreadSpec& spec = photo.Spread.Spec;
    // A header over the spread's own pixels, with no copy. No row step is passed, so rows must
    // follow each other without padding, 3 bytes per pixel. The const_cast is needed by the
    // constructor; the source is only read.
    const cv::Mat source(spec.Height, spec.Width, CV_8UC3, const_cast<uint8_t*>(photo.Spread.Pixels.data()));
    // For 2000 x 1500 this is 500 / 1732 = 0.289, giving about 577 x 433 pixels; 4032 x 3024 comes
    // to the same size with 0.143. The cap of 1 prevents enlarging.
    const double scale = std::min(1.0, 500.0 / std::sqrt(double(spec.Width) * spec.Height));
    int pages = 0;
    for (auto _ : state) {
        cv::Mat gray;
        cv::Mat small;
        cv::Mat edges;
        cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
        cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::Canny(small, edges, 50, 150);
        std::vector<std::vector<cv::Point>> contours;
        // RETR_LIST returns inner contours as well as outer ones, so one outline can yield several
        // nearly equal quadrilaterals; the overlap test below keeps them from counting as two
        // pages.
        cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        std::vector<std::pair<double, cv::Rect>> quads;
        for (const std::vector<cv::Point>& contour : contours) {
            std::vector<cv::Point> polygon;
            // The tolerance grows with the contour: a perimeter of 1000 pixels allows a deviation
            // of 20.
            cv::approxPolyDP(contour, polygon, 0.02 * cv::arcLength(contour, true), true);
            if (polygon.size() == 4 && cv::isContourConvex(polygon)) {
                quads.emplace_back(cv::contourArea(polygon), cv::boundingRect(polygon));
            }
        }
        // Largest first, so the greedy choice below can stop at the second page.
        std::sort(quads.begin(), quads.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        pages = 0;
        cv::Rect first;
        for (const auto& q : quads) {
            // The largest quadrilateral is taken unconditionally, the next only if its bounding
            // box shares no area with the first. Boxes that merely touch pass: x ranges 0 to 200
            // and 200 to 400 intersect in zero area.
            if (pages == 0 || (q.second & first).area() == 0) {
                first = pages == 0 ? q.second : first;
                if (++pages == 2) {
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(pages);
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_OpenCVCannyQuadrilaterals)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace
