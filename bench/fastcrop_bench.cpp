// The fast crop (FindQuadrangle) at speeds 0, 1 and 2 on 4032 x 3024 and 1920 x 1080 colour photos
// of a page on a desk, one thread, stage by stage: the downscaling to the square plane (with the
// colour statistics and channel choice), the median passes, the edge map, both Hough transforms
// (the map and its transpose, padded), the whole lines finder (the transforms, maxima and
// features, scoring), the quadrangle search, and the whole search. The models are code-built
// stand-ins for the trained ones (map sides 256, 512 and 1024). Beside it OpenCV's usual
// Canny-and-contours document finder on the same photos (resize to 500 pixels high, gray,
// Gaussian 5 x 5, Canny 75 / 200, findContours, the largest contour that approxPolyDP at 2 % of
// its perimeter makes a quadrangle). The ratio rows give ours / peer, medians of runs in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Image/transformfunctions.h"
#include "Nvrx/model.h"
#include "crop/fastcrop.fastcrop.h"
#include "crop/planemedian.h"
#include "cropinputs.h"
#include "fastcroptesting.h"
#include "peerratio.h"
#include "services.h"
#include "syntheticphoto.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

#ifdef LUMIVEX_HAVE_OPENCV
using CropBench::PeerFindDocument;
#endif

// One photo in two forms of the same content: the raw interleaved colour bytes that the OpenCV
// side wraps, and the image object that the crop reads. Keeping both together makes the two sides
// of a ratio row work on the same picture.
struct CFastBenchInput {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    Vtrl::CPtr<Image::IImage> image;
};

CFastBenchInput MakeFastBenchPhoto(int32_t width, int32_t height, uint32_t seed)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Colour = true;
    spec.Seed = seed;
    // The corners come from the same size and seed as the spec, so a size and a seed together fix
    // the whole photo.
    spec.Corners = TestSupport::MakePerspectiveCorners(width, height, seed);
    const TestSupport::CSyntheticPhoto photo = TestSupport::MakeSyntheticPhoto(spec);
    CFastBenchInput made;
    made.pixels = photo.Pixels;
    made.width = width;
    made.height = height;
    made.image = photo.CreateImage();
    return made;
}

const CFastBenchInput& Photo4032()
{
    // Drawn at the first call and kept until the process ends, so the returned reference stays
    // valid in every run and a size that no benchmark asks for is not drawn here.
    static const CFastBenchInput input = MakeFastBenchPhoto(4032, 3024, 2024);
    return input;
}

const CFastBenchInput& Photo1920()
{
    static const CFastBenchInput input = MakeFastBenchPhoto(1920, 1080, 2025);
    return input;
}

using TInput = const CFastBenchInput& (*)();

// The stand-in of a speed: 0 a 256-pixel map and one median pass, 1 512 and two, 2 1024 and three.
Vtrl::CPtr<Image::CFastCropParams> SpeedModel(int32_t speed)
{
    // The exponent grows with the speed, so speed 2 is the heaviest setting: 1024 x 1024 is 16
    // times the pixels of the 256 x 256 map at speed 0.
    const Vtrl::CPtr<Image::CFastCropParams> model = FastCropTesting::MakeModel(8 + speed);
    model->Preprocessor.MedianPasses = 1 + speed;
    return model;
}

// Shrinks in two steps, rows and then columns, and leaves one channel. Both directions end at the
// same side whatever the photo's shape: at side 256 a 4032 x 3024 photo shrinks 15.75 times across
// and about 11.8 times down.
Image::CPixelPlane SquarePlane(const CFastBenchInput& input, const Image::CFastCropPreprocessorParams& pre)
{
    const int32_t side = int32_t{1} << pre.PlaneSizeExponent;
    Image::CPixelPlane rows;
    Image::DownscaleColorRows(input.image, side, rows);
    Image::CPixelPlane color;
    Image::CPixelPlane plane;
    Image::CColorStatistics statistics;
    Image::DownscaleColorColumns(rows, side, color, plane, statistics);
    // Must follow the column step, which fills both the colour plane and the statistics that the
    // channel choice reads. The chosen channel becomes the final content of the plane returned.
    Image::ExtractChannel(color, Image::ChooseChannel(statistics, pre.ColorContrastFactor), plane);
    return plane;
}

// Takes the plane by value because the filter works in place: a stage benchmark passes the same
// captured plane on each run and must start from unfiltered pixels. Making that parameter is part
// of the time measured.
Image::CPixelPlane MedianPlane(Image::CPixelPlane plane, const Image::CFastCropPreprocessorParams& pre)
{
    for (int32_t pass = 0; pass < pre.MedianPasses; ++pass) {
        Image::MedianFilterPlane(plane, pre.MedianRadius);
    }
    return plane;
}

// By value for the same reason as the median passes: the edge map replaces the plane's own pixels.
Image::CPixelPlane EdgePlane(Image::CPixelPlane plane, const Image::CFastCropPreprocessorParams& pre)
{
    Image::BuildEdgeMap(plane, pre.EdgeThreshold, pre.NeighbourSupport, pre.EdgeWeightOffset);
    return plane;
}

// What the stages after the edge map need: the map itself and the model whose finder parameters go
// with it.
struct CPrepared {
    Vtrl::CPtr<Image::CFastCropParams> model;
    Vtrl::CPtr<Image::IImage> edgeMap;
};

CPrepared Prepare(TInput input, int32_t speed)
{
    CPrepared prepared;
    prepared.model = SpeedModel(speed);
    const Image::CFastCropPreprocessorParams& pre = prepared.model->Preprocessor;
    // Read from the inside out: downscale, median, edges, then the wrapping as a gray image, the
    // form the Hough transform and the lines finder take.
    prepared.edgeMap = Image::MakeGrayImageOfPlane(EdgePlane(MedianPlane(SquarePlane(input(), pre), pre), pre));
    return prepared;
}

// The outer lambda prepares and the inner one is the run. The ratio rows use this maker too, so
// they measure the same work as the plain row.
BenchPage::CMaker OurFind(TInput input, int32_t speed)
{
    return BenchPage::Shared([input, speed]() -> BenchPage::CRun {
        // The result is dropped on purpose: the call draws the photo now, so that the first run
        // does not pay for it.
        input();
        const Vtrl::CPtr<Image::CFastCropParams> model = SpeedModel(speed);
        return [input, model] {
            // A new object for each run, so nothing held in it carries over from the run before.
            Image::CFastCrop crop;
            Vtrl::CPtr<Image::ICropHypothesis> result;
            crop.FindQuadrangle(result, input().image, model, Vtrl::CRect());
            benchmark::DoNotOptimize(result.Get());
        };
    });
}

// Each maker computes the earlier stages once, outside the run, so a row holds its own stage
// alone.
void RegisterOurStages(const char* name, TInput input, int32_t speed)
{
    const std::string prefix = std::string("BM_FastCrop_") + name + "_Speed" + std::to_string(speed);
    const auto ms = benchmark::kMillisecond;
    BenchPage::RegisterSide(prefix + "_1Downscale", [input, speed]() -> BenchPage::CRun {
        input();
        const Vtrl::CPtr<Image::CFastCropParams> model = SpeedModel(speed);
        return [input, model] { benchmark::DoNotOptimize(SquarePlane(input(), model->Preprocessor).Pixels.begin()); };
    })->Unit(ms);
    BenchPage::RegisterSide(prefix + "_2MedianPasses", [input, speed]() -> BenchPage::CRun {
        const Vtrl::CPtr<Image::CFastCropParams> model = SpeedModel(speed);
        const Image::CPixelPlane plane = SquarePlane(input(), model->Preprocessor);
        return [plane, model] { benchmark::DoNotOptimize(MedianPlane(plane, model->Preprocessor).Pixels.begin()); };
    })->Unit(ms);
    BenchPage::RegisterSide(prefix + "_3EdgeMap", [input, speed]() -> BenchPage::CRun {
        const Vtrl::CPtr<Image::CFastCropParams> model = SpeedModel(speed);
        const Image::CPixelPlane median = MedianPlane(SquarePlane(input(), model->Preprocessor), model->Preprocessor);
        return [median, model] { benchmark::DoNotOptimize(EdgePlane(median, model->Preprocessor).Pixels.begin()); };
    })->Unit(ms);
    BenchPage::RegisterSide(prefix + "_4BothHoughTransforms", [input, speed]() -> BenchPage::CRun {
        const CPrepared prepared = Prepare(input, speed);
        return [prepared] {
            // The reading back into planes and the transposition are inside the run and count
            // here. The lines finder row includes the transforms again, so adding up the numbered
            // rows would count them twice.
            const Image::CPixelPlane map = Image::ReadGrayPlane(Image::AdaptedHoughTransform(prepared.edgeMap));
            const Image::CPixelPlane transposed =
                Image::ReadGrayPlane(Image::AdaptedHoughTransform(Image::TransposeImage(prepared.edgeMap)));
            benchmark::DoNotOptimize(map.Pixels.begin());
            benchmark::DoNotOptimize(transposed.Pixels.begin());
        };
    })->Unit(ms);
    BenchPage::RegisterSide(prefix + "_5LinesFinder", [input, speed]() -> BenchPage::CRun {
        const CPrepared prepared = Prepare(input, speed);
        return [prepared] {
            Image::CFastCropLineLists lists;
            Image::CFastCropLinesFinder(prepared.model->LinesFinder).FindLines(prepared.edgeMap, lists);
            benchmark::DoNotOptimize(lists.Sides[0].data());
        };
    })->Unit(ms);
    BenchPage::RegisterSide(prefix + "_6Quadrangles", [input, speed]() -> BenchPage::CRun {
        const CPrepared prepared = Prepare(input, speed);
        // Held by a shared pointer, so copies of the run share one set of lists instead of
        // duplicating them.
        auto lists = std::make_shared<Image::CFastCropLineLists>();
        Image::CFastCropLinesFinder(prepared.model->LinesFinder).FindLines(prepared.edgeMap, *lists);
        // The edge map is square, so its height alone gives the side.
        const int32_t side = prepared.edgeMap->GetImageInfo()->GetHeight();
        return [prepared, lists, side] {
            Image::CFastCropQuadrangle best;
            benchmark::DoNotOptimize(
                Image::CFastCropQuadrangleFinder(prepared.model->QuadrangleFinder).Find(side, *lists, best));
        };
    })->Unit(ms);
    BenchPage::RegisterSide(prefix + "_FindQuadrangle", OurFind(input, speed))->Unit(ms);
}

#ifdef LUMIVEX_HAVE_OPENCV
BenchPage::CMaker PeerFinder(TInput input)
{
    return BenchPage::Shared([input]() -> BenchPage::CRun {
        // A setting for the whole process, made before the run so that OpenCV works on one thread
        // as the crop does.
        cv::setNumThreads(1);
        const CFastBenchInput& photo = input();
        // The first Mat only wraps the bytes and assumes rows without padding, 4032 x 3 = 12096
        // bytes each for the larger photo. The clone then gives the peer its own memory, so the
        // shared photo behind the const_cast is not written through it.
        const cv::Mat source =
            cv::Mat(photo.height, photo.width, CV_8UC3, const_cast<uint8_t*>(photo.pixels.data())).clone();
        return [source] { benchmark::DoNotOptimize(PeerFindDocument(source).size()); };
    });
}

// The peer takes no speed, so it has one row of its own, while each speed gets a ratio row against
// it.
void RegisterPeers(const char* name, TInput input)
{
    const std::string prefix = std::string("BM_FastCrop_") + name;
    BenchPage::RegisterSide(prefix + "_OpenCvDocumentFinder", PeerFinder(input))->Unit(benchmark::kMillisecond);
    for (int32_t speed : {0, 1, 2}) {
        BenchPage::RegisterRatio(prefix + "_Speed" + std::to_string(speed) + "_RatioFindToOpenCvFinder",
                                 OurFind(input, speed), PeerFinder(input), 9)
            ->Unit(benchmark::kMillisecond);
    }
}
#endif

// Initialising this constant runs the registration before main. The photos are passed as function
// pointers, not called, so this lambda draws none itself.
const bool g_registered = [] {
    for (int32_t speed : {0, 1, 2}) {
        RegisterOurStages("Photo4032x3024", &Photo4032, speed);
        RegisterOurStages("Photo1920x1080", &Photo1920, speed);
    }
#ifdef LUMIVEX_HAVE_OPENCV
    RegisterPeers("Photo4032x3024", &Photo4032);
    RegisterPeers("Photo1920x1080", &Photo1920);
#endif
    return true;
}();

} // namespace
