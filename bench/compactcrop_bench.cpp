// The compact crop (Find) at levels 1 and 10 on a 4032 x 3024 colour photo of a page on a desk and
// on the A4 gray text page, one thread, stage by stage: the plane (downscaling, with the colour
// statistics and channel choice), the median passes, the edge map, the side search and the side
// choice, and the whole Find. Beside it OpenCV on the same input: medianBlur on the same plane with
// the same radius, resize INTER_AREA to the same plane size, and the usual Canny-and-contours
// document finder (resize to 500 pixels high, gray, Gaussian 5 x 5, Canny 75 / 200, findContours,
// the largest contour that approxPolyDP at 2 % of its perimeter makes a quadrangle). The ratio
// rows give ours / peer, medians of runs in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "crop/compact.crop.h"
#include "crop/planemedian.h"
#include "cropinputs.h"
#include "imagemodel/stored/memorygrayimage.h"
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
using CropBench::PeerFindDocument;
using CropBench::PeerSource;
#endif
using CCompactBenchInput = CropBench::CInput;

using CropBench::TInput;

// The plane of a level, prepared once.
Image::CPixelPlane PreparedPlane(const CCompactBenchInput& input, const Image::CCompactCropPreset& preset)
{
    // The plane is filled through an out parameter and a false return ends the process, so no
    // later stage ever runs on a plane that was not prepared.
    Image::CPixelPlane plane;
    if (!Image::PrepareCompactPlane(input.image, preset, plane)) {
        std::abort();
    }
    return plane;
}

// Runs all the median passes of the preset. The plane comes by value because the filter rewrites
// its argument in place, while the callers keep theirs as a const capture and start from it again
// in the next run.
Image::CPixelPlane MedianPlane(Image::CPixelPlane plane, const Image::CCompactCropPreset& preset)
{
    // Each pass filters the output of the one before; with zero passes the plane comes back as it
    // was given.
    for (int32_t pass = 0; pass < preset.MedianPasses; ++pass) {
        Image::MedianFilterPlane(plane, preset.MedianRadius);
    }
    return plane;
}

// Turns a median-filtered plane into its edge map in place. The by-value parameter matters to the
// side choice, which needs the median plane itself after the edges were made from it.
Image::CPixelPlane EdgePlane(Image::CPixelPlane plane, const Image::CCompactCropPreset& preset)
{
    Image::BuildEdgeMap(plane, preset.EdgeThreshold, preset.NeighbourSupport, preset.EdgeWeightOffset);
    return plane;
}

// Searches an edge map for the four sides. The slots go round the page: 0 left, 1 top, 2 right, 3
// bottom. So the top and bottom search fills the odd slots and the left and right search the even
// ones.
Image::CSideLines FoundLines(const Image::CPixelPlane& edges)
{
    Image::CSideLines lines;
    Image::FindTopBottomLines(edges, lines[1], lines[3]);
    Image::FindLeftRightLines(edges, lines[0], lines[2]);
    return lines;
}

// The makers here have two layers: the outer lambda prepares, and the closure it returns is the
// work to be timed. This one times the whole Find at a level.
BenchPage::CMaker OurFind(TInput input, int32_t level)
{
    return BenchPage::Shared([input, level]() -> BenchPage::CRun {
        // The result is dropped on purpose: asking for the input here keeps any first-use work of
        // making it out of the returned closure.
        input();
        return [input, level] {
            // Parameters, crop object and result are created anew in each run, so no run starts
            // from the state of an earlier one, and their construction counts in the Find figure.
            const Vtrl::CPtr<Image::ICompactCropParams> params(new Image::CCompactCropParams());
            params->SetLevel(level);
            Image::CCompactCrop crop;
            Vtrl::CPtr<Image::ICropHypothesis> result;
            crop.Find(result, input().image, params);
            benchmark::DoNotOptimize(result.Get());
        };
    });
}

// Times PreparedPlane alone; the preset is computed in the preparation and captured.
BenchPage::CMaker OurDownscale(TInput input, int32_t level)
{
    return BenchPage::Shared([input, level]() -> BenchPage::CRun {
        input();
        const Image::CCompactCropPreset preset = Image::MakeCompactCropPreset(level, 0, 0);
        // The temporary plane lives until the end of the full expression, so the pointer is still
        // valid when DoNotOptimize takes it.
        return [input, preset] { benchmark::DoNotOptimize(PreparedPlane(input(), preset).Pixels.begin()); };
    });
}

// One median pass of the level's radius on its plane.
BenchPage::CMaker OurMedianPass(TInput input, int32_t level)
{
    return BenchPage::Shared([input, level]() -> BenchPage::CRun {
        const Image::CCompactCropPreset preset = Image::MakeCompactCropPreset(level, 0, 0);
        // Preparing the plane belongs to the set-up, so downscaling does not count in the figure
        // of the median pass.
        const Image::CPixelPlane plane = PreparedPlane(input(), preset);
        return [plane, preset] {
            // The filter works in place; without this copy a second run would filter the output of
            // the first. The copy is part of the measured time.
            Image::CPixelPlane copy = plane;
            Image::MedianFilterPlane(copy, preset.MedianRadius);
            benchmark::DoNotOptimize(copy.Pixels.begin());
        };
    });
}

// Registers one benchmark per stage and one for the whole Find, under names such as
// BM_A4Gray_Level10_3EdgeMap. Each stage's set-up runs the stages before it, so that its closure
// times just its own step; a new stage has to follow the same split.
void RegisterOurStages(const char* name, TInput input, int32_t level)
{
    const std::string prefix = std::string("BM_") + name + "_Level" + std::to_string(level);
    BenchPage::RegisterSide(prefix + "_1Downscale", OurDownscale(input, level))->Unit(benchmark::kMillisecond);
    // Covers all MedianPasses of the preset, unlike OurMedianPass, which does a single one for the
    // comparison with the peer.
    BenchPage::RegisterSide(prefix + "_2MedianPasses", [input, level]() -> BenchPage::CRun {
        const Image::CCompactCropPreset preset = Image::MakeCompactCropPreset(level, 0, 0);
        const Image::CPixelPlane plane = PreparedPlane(input(), preset);
        return [plane, preset] { benchmark::DoNotOptimize(MedianPlane(plane, preset).Pixels.begin()); };
    })->Unit(benchmark::kMillisecond);
    // The input is the plane after the median passes, as the edge map is built from smoothed
    // pixels.
    BenchPage::RegisterSide(prefix + "_3EdgeMap", [input, level]() -> BenchPage::CRun {
        const Image::CCompactCropPreset preset = Image::MakeCompactCropPreset(level, 0, 0);
        const Image::CPixelPlane median = MedianPlane(PreparedPlane(input(), preset), preset);
        return [median, preset] { benchmark::DoNotOptimize(EdgePlane(median, preset).Pixels.begin()); };
    })->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_4SideSearch", [input, level]() -> BenchPage::CRun {
        const Image::CCompactCropPreset preset = Image::MakeCompactCropPreset(level, 0, 0);
        const Image::CPixelPlane edges = EdgePlane(MedianPlane(PreparedPlane(input(), preset), preset), preset);
        // The search takes the edge map by const reference, so this closure needs no working copy.
        // Reading one coefficient of one line is enough to keep the result alive.
        return [edges] { benchmark::DoNotOptimize(FoundLines(edges)[0].c); };
    })->Unit(benchmark::kMillisecond);
    // The side choice needs two earlier results: the lines found on the edge map and the median
    // plane from which that map was made. Both are kept from the set-up.
    BenchPage::RegisterSide(prefix + "_5SideChoice", [input, level]() -> BenchPage::CRun {
        const Image::CCompactCropPreset preset = Image::MakeCompactCropPreset(level, 0, 0);
        const Image::CPixelPlane median = MedianPlane(PreparedPlane(input(), preset), preset);
        const Image::CSideLines found = FoundLines(EdgePlane(median, preset));
        return [median, preset, found] {
            // ChooseSides takes the lines and the bits as variables it may change, so each run
            // starts with the found lines and with zero bits.
            Image::CSideLines lines = found;
            uint32_t bits = 0;
            Image::ChooseSides(lines, median, preset, bits);
            benchmark::DoNotOptimize(bits);
        };
    })->Unit(benchmark::kMillisecond);
    // The stage figures include copies of their input planes, so their sum need not match this
    // one.
    BenchPage::RegisterSide(prefix + "_Find", OurFind(input, level))->Unit(benchmark::kMillisecond);
}

#ifdef LUMIVEX_HAVE_OPENCV
BenchPage::CMaker PeerFinder(TInput input)
{
    return BenchPage::Shared([input]() -> BenchPage::CRun {
        // The OpenCV thread count is a setting of the whole process. Each peer sets it in its own
        // set-up, so one thread is used whichever of them runs first or alone.
        cv::setNumThreads(1);
        const cv::Mat source = PeerSource(input());
        return [source] { benchmark::DoNotOptimize(PeerFindDocument(source).size()); };
    });
}

BenchPage::CMaker PeerResize(TInput input, int32_t level)
{
    return BenchPage::Shared([input, level]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        const cv::Mat source = PeerSource(input());
        // This plane is prepared just for its width and height, so that OpenCV shrinks to exactly
        // the size our downscaling gives.
        const Image::CPixelPlane plane = PreparedPlane(input(), Image::MakeCompactCropPreset(level, 0, 0));
        const cv::Size size(plane.Width, plane.Height);
        return [source, size] {
            cv::Mat small;
            // The scale factors are zero because the target size is given. The resize keeps the
            // channels of the source, while our side also gathers statistics and picks a channel.
            cv::resize(source, small, size, 0, 0, cv::INTER_AREA);
            benchmark::DoNotOptimize(small.data);
        };
    });
}

BenchPage::CMaker PeerMedianPass(TInput input, int32_t level)
{
    return BenchPage::Shared([input, level]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        const Image::CCompactCropPreset preset = Image::MakeCompactCropPreset(level, 0, 0);
        const Image::CPixelPlane plane = PreparedPlane(input(), preset);
        // The Mat constructor only wraps the plane's memory, with its stride, and wants a
        // non-const pointer. The clone owns its pixels, so the closure stays valid after the local
        // plane is gone.
        const cv::Mat mat = cv::Mat(plane.Height, plane.Width, CV_8UC1, const_cast<uint8_t*>(plane.Pixels.begin()),
                                    static_cast<size_t>(plane.Stride))
                                .clone();
        // Both give the same bytes (replicated borders), or the comparison is void.
        Image::CPixelPlane ours = plane;
        Image::MedianFilterPlane(ours, preset.MedianRadius);
        cv::Mat theirs;
        // OpenCV takes the full width of the window, not its radius: radius 2 becomes 5. The
        // result is always odd, as medianBlur requires.
        cv::medianBlur(mat, theirs, 2 * preset.MedianRadius + 1);
        for (int32_t y = 0; y < plane.Height; ++y) {
            // Only the first Width bytes of a row are compared, since the stride may be larger
            // than the width. One differing pixel stops the program before a ratio is measured.
            if (!std::equal(ours.Row(y), ours.Row(y) + plane.Width, theirs.ptr<uint8_t>(y))) {
                std::abort();
            }
        }
        const int32_t k = 2 * preset.MedianRadius + 1;
        return [mat, k] {
            cv::Mat out;
            cv::medianBlur(mat, out, k);
            benchmark::DoNotOptimize(out.data);
        };
    });
}

// The document finder has no level, so it is registered once, while the ratios are registered for
// both levels.
void RegisterPeers(const char* name, TInput input)
{
    const std::string prefix = std::string("BM_") + name;
    BenchPage::RegisterSide(prefix + "_OpenCvDocumentFinder", PeerFinder(input))->Unit(benchmark::kMillisecond);
    for (int32_t level : {1, 10}) {
        const std::string at = prefix + "_Level" + std::to_string(level);
        // Our side comes first and the peer second, so a ratio below 1 means that ours takes less
        // time.
        BenchPage::RegisterRatio(at + "_RatioFindToOpenCvFinder", OurFind(input, level), PeerFinder(input), 9)
            ->Unit(benchmark::kMillisecond);
        BenchPage::RegisterRatio(at + "_RatioDownscaleToOpenCvResizeArea", OurDownscale(input, level),
                                 PeerResize(input, level), 9)
            ->Unit(benchmark::kMillisecond);
        // One pass stands against one medianBlur call here, whatever number of passes the preset
        // asks for.
        BenchPage::RegisterRatio(at + "_RatioMedianPassToOpenCvMedianBlur", OurMedianPass(input, level),
                                 PeerMedianPass(input, level), 9)
            ->Unit(benchmark::kMillisecond);
    }
}
#endif

// The initialiser of this constant runs before main and so registers the benchmarks in time; its
// value carries no information. The inputs are handed over as functions and are not called here.
const bool g_registered = [] {
    for (int32_t level : {1, 10}) {
        RegisterOurStages("Photo4032x3024", &Photo, level);
        RegisterOurStages("A4Gray", &A4, level);
    }
#ifdef LUMIVEX_HAVE_OPENCV
    RegisterPeers("Photo4032x3024", &Photo);
    RegisterPeers("A4Gray", &A4);
#endif
    return true;
}();

} // namespace
