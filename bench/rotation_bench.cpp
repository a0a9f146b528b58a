// Rotation of A4 pages (2480 x 3508 at 300 dpi), against OpenCV and Leptonica in the same run.
//
// Rows, each one thread:
//   - 3 degrees, gray and colour, bilinear into the enlarged 2660 x 3633 canvas, against OpenCV
//     warpAffine (INTER_LINEAR, white constant border) into the same canvas and into a canvas of
//     the source size;
//   - 90 degrees clockwise, gray and colour, against cv::rotate and Leptonica pixRotate90;
//   - black-and-white 1 and 3 degrees on runs, against Leptonica pixRotate by shear on 1 bpp,
//     embedded in the enlarged canvas, with the ratio rows
//     Rotate<n>BlackAndWhite/Ours_over_LeptonicaShear.
// Ours is the whole lazy pipeline: the fetcher, the cached image of the services and every line
// read once through a reader, as a caller sees it, with the allocator as a host has it (no
// tuning). The ratio rows (peerratio.h) set ours against each peer making a new result each run,
// as ours does. Run with
//   --benchmark_enable_random_interleaving=true --benchmark_repetitions=12
// for medians and minimums.
//
// The memory rows (BM_Memory*) rotate a lazily computed page tiled from the A4 page (colour
// 11,500 x 16,230, 560 MB; gray 20,000 x 28,000) line by line under a 64 MiB memory limit and
// report the peak resident set of the rotation (the high-water mark is reset first) and the time.
// They are slow: run them on their own with --benchmark_filter=Memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "benchimages.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"
#include "rle/rlelines.h"
#include "services/imageservices.h"
#include "toolset/rotationgeometry.h"
#include "transforms/rotation/rlesmallanglesrotator.h"
#include "transforms/rotation/rotate90degrees.h"
#include "transforms/rotation/rotateimpl.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if LUMIVEX_HAVE_LEPTONICA
#include <leptonica/allheaders.h>

#include "leptonicapages.h"
#endif

namespace {

constexpr int32_t PageWidth = BenchPage::A4Width;
constexpr int32_t PageHeight = BenchPage::A4Height;
// One seed for the gray, colour and black-and-white pages, so every row and its peer start from
// the same generated input.
constexpr uint32_t PageSeed = 7;

// The module started and OpenCV held to one thread; the allocator as a host has it.
void StartModule()
{
    // Runs once, on the first call. Rows that use OpenCV must call this before their loop, or
    // OpenCV may spread its work over several threads while the rows are meant to compare one
    // thread each.
    static const bool started = [] {
        Vtrl::InitializeModules();
#if LUMIVEX_HAVE_OPENCV
        cv::setNumThreads(1);
#endif
        return true;
    }();
    // The value is always true and carries no result; the cast keeps the compiler from warning
    // about an unused variable.
    static_cast<void>(started);
}

const std::vector<uint8_t>& GrayPage()
{
    // Rendered on first use and kept to the end of the process. The OpenCV headers below point
    // straight into these bytes, so the vector must never be resized.
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(PageSeed, PageWidth, PageHeight);
    return page;
}

const std::vector<uint8_t>& ColorPage()
{
    // Three bytes a pixel without row padding, 26,099,520 bytes in all; the CV_8UC3 views below
    // rely on this layout.
    static const std::vector<uint8_t> page = BenchPage::RenderColorTextPage(PageSeed, PageWidth, PageHeight);
    return page;
}

// The gray page in a memory gray image over the page's bytes.
Vtrl::CPtr<Image::IImage> GraySource()
{
    StartModule();
    // The image works on these bytes through a plain pointer, so they are static and outlive every
    // image returned. Each call makes a new image object over the same pixels.
    static std::vector<uint8_t> pixels = GrayPage();
    return Vtrl::CPtr<Image::IImage>(new Image::CMemoryGrayImage(PageWidth, PageHeight, pixels.data()));
}

// The colour page in a mapped colour image (what a copy to memory gives).
Vtrl::CPtr<Image::IImage> ColorSource()
{
    StartModule();
    // Built once, as filling a colour page is costly, and shared by the rows and the ratio runs.
    static const Vtrl::CPtr<Image::IImage> image =
        BenchPage::MakeColorImage(*Image::GetImageServices(), ColorPage().data(), PageWidth, PageHeight, 300, 4);
    return image;
}

using BenchPage::ReadAllLines;

void AddStatistics(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond)->ComputeStatistics("min", BenchPage::Minimum);
}

// --- 3 degrees, gray and colour ------------------------------------------------------------------

const Vtrl::rational Angle3(3);

template <Image::TImageColorType C> void RotateOurs(benchmark::State& state, const Vtrl::CPtr<Image::IImage>& source)
{
    using Reader = typename Image::ImageKindTraits<C>::Reader;
    for (auto _ : state) {
        // The fetcher and the cached image are new in each iteration, so no result line is left
        // over from the previous one.
        Vtrl::CPtr<Image::CRotateImpl<C>> fetcher(new Image::CRotateImpl<C>(source, Angle3, false, false));
        Vtrl::CPtr<Image::IImage> rotated;
        // The gray and colour services take different fetcher types, so the call is chosen at
        // compile time; the branch for the other type is not instantiated.
        if constexpr (C == Image::ICT_Gray) {
            rotated = Image::GetImageServices()->CreateCachedGrayImage(fetcher->GetResultInfo(), fetcher);
        } else {
            rotated = Image::GetImageServices()->CreateCachedRGBImage(fetcher->GetResultInfo(), fetcher);
        }
        // The rotation happens here: asking the cached image for a line makes it call the fetcher.
        // The height comes from the fetcher, since the result is taller than the page.
        ReadAllLines<Reader>(rotated, fetcher->GetResultHeight());
    }
}

void BM_Rotate3Gray_Ours(benchmark::State& state)
{
    RotateOurs<Image::ICT_Gray>(state, GraySource());
}
BENCHMARK(BM_Rotate3Gray_Ours)->Apply(AddStatistics);

void BM_Rotate3Color_Ours(benchmark::State& state)
{
    RotateOurs<Image::ICT_RGB>(state, ColorSource());
}
BENCHMARK(BM_Rotate3Color_Ours)->Apply(AddStatistics);

#if LUMIVEX_HAVE_OPENCV

// The same inverse map as ours: result (x', y') samples (X0 + x' C + y' S, Y0 - x' S + y' C) / 32768.
cv::Mat InverseMap3()
{
    // The map is built from our own fixed-point cosine and sine, not from cos() and sin(), so that
    // both programs sample the same source positions. At 3 degrees the values are about 32723 and
    // 1715, in units of 1/32768.
    const Image::CRotationQ15 q = Image::RotationQ15(Angle3);
    const Image::CRotationSampling sampling(PageWidth, PageHeight, q);
    cv::Mat map(2, 3, CV_64F);
    map.at<double>(0, 0) = q.Cos / 32768.0;
    map.at<double>(0, 1) = q.Sin / 32768.0;
    // The third column is the source position of result pixel (0, 0), in the same units. It
    // belongs to the enlarged canvas, and moving from there by one result pixel adds the cosine
    // and sine terms.
    map.at<double>(0, 2) = static_cast<double>(sampling.OffsetX()) / 32768.0;
    map.at<double>(1, 0) = -q.Sin / 32768.0;
    map.at<double>(1, 1) = q.Cos / 32768.0;
    map.at<double>(1, 2) = static_cast<double>(sampling.OffsetY()) / 32768.0;
    return map;
}

void WarpOpenCV(benchmark::State& state, const cv::Mat& source, cv::Size canvas, const cv::Scalar& white)
{
    StartModule();
    const cv::Mat map = InverseMap3();
    // Declared outside the loop: OpenCV allocates it in the first iteration and reuses it while
    // size and type stay the same. The ratio runs further down make a new result every time
    // instead.
    cv::Mat result;
    for (auto _ : state) {
        // WARP_INVERSE_MAP says that the map already leads from result to source. Without it
        // OpenCV would invert the matrix first and turn the page the other way.
        cv::warpAffine(source, result, map, canvas, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                       white);
        benchmark::DoNotOptimize(result.data);
    }
}

// The enlarged canvas for this page at 3 degrees, written out as numbers. It has to follow any
// change of the angle or the page size, as nothing here derives it.
const cv::Size Canvas3(2660, 3633);

void BM_Rotate3Gray_OpenCV(benchmark::State& state)
{
    // A header over the existing page bytes, with no copy. The constructor wants a mutable
    // pointer, hence the const_cast; the warp only reads its source.
    cv::Mat source(PageHeight, PageWidth, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
    // White is 0 in the gray pages and 255 in each channel of the colour pages, so the border
    // value differs between the gray and colour rows.
    WarpOpenCV(state, source, Canvas3, cv::Scalar(0));
}
BENCHMARK(BM_Rotate3Gray_OpenCV)->Apply(AddStatistics);

void BM_Rotate3Gray_OpenCVSameSize(benchmark::State& state)
{
    cv::Mat source(PageHeight, PageWidth, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
    // The map stays the one for the enlarged canvas, so this computes its first 2480 columns and
    // 3508 rows: 8,699,840 pixels in place of 9,663,780, about a tenth less work.
    WarpOpenCV(state, source, cv::Size(PageWidth, PageHeight), cv::Scalar(0));
}
BENCHMARK(BM_Rotate3Gray_OpenCVSameSize)->Apply(AddStatistics);

void BM_Rotate3Color_OpenCV(benchmark::State& state)
{
    cv::Mat source(PageHeight, PageWidth, CV_8UC3, const_cast<uint8_t*>(ColorPage().data()));
    WarpOpenCV(state, source, Canvas3, cv::Scalar(255, 255, 255));
}
BENCHMARK(BM_Rotate3Color_OpenCV)->Apply(AddStatistics);

void BM_Rotate3Color_OpenCVSameSize(benchmark::State& state)
{
    cv::Mat source(PageHeight, PageWidth, CV_8UC3, const_cast<uint8_t*>(ColorPage().data()));
    WarpOpenCV(state, source, cv::Size(PageWidth, PageHeight), cv::Scalar(255, 255, 255));
}
BENCHMARK(BM_Rotate3Color_OpenCVSameSize)->Apply(AddStatistics);

#endif

// --- 90 degrees clockwise ------------------------------------------------------------------------

template <Image::TImageColorType C> void TurnOurs(benchmark::State& state, const Vtrl::CPtr<Image::IImage>& source)
{
    using Reader = typename Image::ImageKindTraits<C>::Reader;
    for (auto _ : state) {
        // The same pipeline as in RotateOurs with the quarter-turn fetcher, which needs no angle.
        Vtrl::CPtr<Image::CRotateClockWise<C>> fetcher(new Image::CRotateClockWise<C>(source));
        Vtrl::CPtr<Image::IImage> rotated;
        if constexpr (C == Image::ICT_Gray) {
            rotated = Image::GetImageServices()->CreateCachedGrayImage(fetcher->GetResultInfo(), fetcher);
        } else {
            rotated = Image::GetImageServices()->CreateCachedRGBImage(fetcher->GetResultInfo(), fetcher);
        }
        // Reads as many lines as the turned page has, asked of the fetcher because the sides are
        // swapped.
        ReadAllLines<Reader>(rotated, fetcher->GetResultHeight());
    }
}

void BM_Rotate90Gray_Ours(benchmark::State& state)
{
    TurnOurs<Image::ICT_Gray>(state, GraySource());
}
BENCHMARK(BM_Rotate90Gray_Ours)->Apply(AddStatistics);

void BM_Rotate90Color_Ours(benchmark::State& state)
{
    TurnOurs<Image::ICT_RGB>(state, ColorSource());
}
BENCHMARK(BM_Rotate90Color_Ours)->Apply(AddStatistics);

#if LUMIVEX_HAVE_OPENCV

void BM_Rotate90Gray_OpenCV(benchmark::State& state)
{
    StartModule();
    cv::Mat source(PageHeight, PageWidth, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
    // Takes the turned size, 3508 wide and 2480 high, in the first iteration and is reused
    // afterwards.
    cv::Mat result;
    for (auto _ : state) {
        cv::rotate(source, result, cv::ROTATE_90_CLOCKWISE);
        benchmark::DoNotOptimize(result.data);
    }
}
BENCHMARK(BM_Rotate90Gray_OpenCV)->Apply(AddStatistics);

void BM_Rotate90Color_OpenCV(benchmark::State& state)
{
    StartModule();
    cv::Mat source(PageHeight, PageWidth, CV_8UC3, const_cast<uint8_t*>(ColorPage().data()));
    cv::Mat result;
    for (auto _ : state) {
        cv::rotate(source, result, cv::ROTATE_90_CLOCKWISE);
        benchmark::DoNotOptimize(result.data);
    }
}
BENCHMARK(BM_Rotate90Color_OpenCV)->Apply(AddStatistics);

#endif

#if LUMIVEX_HAVE_LEPTONICA

// The page as a Leptonica image of `depth` 8 (gray bytes) or 32 (colour, one word a pixel).
PIX* LeptonicaPage(int depth)
{
    // Makes a new PIX on each call, which the caller owns, unlike the shared page of
    // LeptonicaBlackAndWhitePage.
    return depth == 8 ? BenchPage::GrayPix(GrayPage().data(), PageWidth, PageHeight)
                      : BenchPage::ColorPix(ColorPage().data(), PageWidth, PageHeight);
}

void RotateLeptonica90(benchmark::State& state, int depth)
{
    StartModule();
    PIX* source = LeptonicaPage(depth);
    for (auto _ : state) {
        // Creation and destruction of the result both fall into the timed loop. The source is made
        // before it and destroyed after it.
        PIX* rotated = pixRotate90(source, 1);
        benchmark::DoNotOptimize(rotated);
        pixDestroy(&rotated);
    }
    pixDestroy(&source);
}

void BM_Rotate90Gray_Leptonica(benchmark::State& state)
{
    RotateLeptonica90(state, 8);
}
BENCHMARK(BM_Rotate90Gray_Leptonica)->Apply(AddStatistics);

void BM_Rotate90Color_Leptonica(benchmark::State& state)
{
    RotateLeptonica90(state, 32);
}
BENCHMARK(BM_Rotate90Color_Leptonica)->Apply(AddStatistics);

#endif

// --- Black-and-white 3 degrees on runs -----------------------------------------------------------

const std::vector<Image::CRleStroke>& TextPageWords()
{
    // Run-length lines end to end, each with its terminator word. The stroke count filled in by
    // the generator is dropped.
    static const std::vector<Image::CRleStroke> words = [] {
        int64_t strokes = 0;
        return BenchPage::MakeRleTextPage(PageSeed, PageWidth, PageHeight, strokes);
    }();
    return words;
}

// The text page in a memory run-length image.
Vtrl::CPtr<Image::IImage> BlackAndWhiteSource()
{
    StartModule();
    static const Vtrl::CPtr<Image::IImage> image = [] {
        Vtrl::CPtr<Image::IImage> made = Image::GetImageServices()->CreateMemoryRLEImage(PageWidth, PageHeight, 300);
        const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(made);
        const Image::CRleStroke* line = TextPageWords().data();
        for (int32_t y = 0; y < PageHeight; ++y) {
            // The count includes the terminator, which must be copied too, because readers find
            // the end of a line by it.
            const int32_t n = CountRleLineWords(line);
            Image::CRleStroke* room = writer->BeginLine(y, n);
            std::memcpy(room, line, sizeof(Image::CRleStroke) * static_cast<size_t>(n));
            // EndLine gets the position after the last word, here the full room asked for in
            // BeginLine. The line is unlocked only after it is ended.
            writer->EndLine(y, room + n);
            writer->UnlockLine(y);
            // The next line starts right after the terminator of this one.
            line += n;
        }
        return made;
    }();
    return image;
}

// Ours once: the fetcher, the cached image and every result line read, as a caller sees it;
// returns the result's stroke count.
int64_t RotateBlackAndWhiteOnce(const Vtrl::CPtr<Image::IImage>& source, const Vtrl::rational& angle)
{
    // The fetcher stays in a local pointer after it is handed to the cached image, because the
    // loop below still asks it for the height.
    Vtrl::CPtr<Image::CRLESmallAnglesRotator> fetcher(new Image::CRLESmallAnglesRotator(source, angle));
    const Vtrl::CPtr<Image::IImage> rotated =
        Image::GetImageServices()->CreateCachedRLEImage(fetcher->GetResultInfo(), fetcher);
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(rotated);
    int64_t strokes = 0;
    for (int32_t y = 0; y < fetcher->GetResultHeight(); ++y) {
        // One word of each line is the terminator, so a blank line adds 0. Counting also walks the
        // whole line, so every result word is really read.
        strokes += CountRleLineWords(reader->LockLine(y)) - 1;
        reader->UnlockLine(y);
    }
    return strokes;
}

void RotateBlackAndWhiteOurs(benchmark::State& state, const Vtrl::rational& angle)
{
    const Vtrl::CPtr<Image::IImage> source = BlackAndWhiteSource();
    int64_t strokes = 0;
    for (auto _ : state) {
        // Each iteration gives the same count, so the last one is enough for the counter.
        strokes = RotateBlackAndWhiteOnce(source, angle);
    }
    state.counters["strokes_out"] = static_cast<double>(strokes);
}

const Vtrl::rational Angle1(1);

void BM_Rotate1BlackAndWhite_Ours(benchmark::State& state)
{
    RotateBlackAndWhiteOurs(state, Angle1);
}
BENCHMARK(BM_Rotate1BlackAndWhite_Ours)->Apply(AddStatistics);

void BM_Rotate3BlackAndWhite_Ours(benchmark::State& state)
{
    RotateBlackAndWhiteOurs(state, Angle3);
}
BENCHMARK(BM_Rotate3BlackAndWhite_Ours)->Apply(AddStatistics);

#if LUMIVEX_HAVE_LEPTONICA

// Leptonica's 1 bpp rotation by shear of the page embedded in the enlarged canvas, once.
void RotateBlackAndWhiteLeptonicaOnce(PIX* source, double degrees)
{
    // Degrees to radians, the factor being pi / 180: 3 degrees become about 0.05236.
    const float radians = static_cast<float>(degrees * 0.017453292519943295);
    // Passing the page's width and height makes Leptonica embed the page in a larger canvas before
    // the shear, so the corners are not cut off. This matches our result, which is enlarged as
    // well.
    PIX* rotated = pixRotate(source, radians, L_ROTATE_SHEAR, L_BRING_IN_WHITE, PageWidth, PageHeight);
    benchmark::DoNotOptimize(rotated);
    pixDestroy(&rotated);
}

PIX* LeptonicaBlackAndWhitePage()
{
    // One page for all callers, kept to the end of the process; they must not destroy it.
    static PIX* const page = BenchPage::RlePix(TextPageWords().data(), PageWidth, PageHeight);
    return page;
}

void RotateBlackAndWhiteLeptonica(benchmark::State& state, double degrees)
{
    StartModule();
    for (auto _ : state) {
        RotateBlackAndWhiteLeptonicaOnce(LeptonicaBlackAndWhitePage(), degrees);
    }
}

void BM_Rotate1BlackAndWhite_Leptonica(benchmark::State& state)
{
    RotateBlackAndWhiteLeptonica(state, 1.0);
}
BENCHMARK(BM_Rotate1BlackAndWhite_Leptonica)->Apply(AddStatistics);

void BM_Rotate3BlackAndWhite_Leptonica(benchmark::State& state)
{
    RotateBlackAndWhiteLeptonica(state, 3.0);
}
BENCHMARK(BM_Rotate3BlackAndWhite_Leptonica)->Apply(AddStatistics);

// Ours against Leptonica's shear, in turn, at 1 and 3 degrees.
const bool g_blackAndWhiteRatios = [] {
    for (const int degrees : {1, 3}) {
        BenchPage::RegisterRunsRatio(
            "Rotate" + std::to_string(degrees) + "BlackAndWhite/Ours_over_LeptonicaShear",
            [degrees] {
                // Both angles come from one lambda type and therefore share this static. That
                // works because the source does not depend on the captured angle.
                static const Vtrl::CPtr<Image::IImage> source = BlackAndWhiteSource();
                RotateBlackAndWhiteOnce(source, Vtrl::rational(degrees));
            },
            [degrees] {
                StartModule();
                RotateBlackAndWhiteLeptonicaOnce(LeptonicaBlackAndWhitePage(), degrees);
            });
    }
    return true;
}();

#endif

// --- Ratios --------------------------------------------------------------------------------------

template <Image::TImageColorType C, class Make>
BenchPage::CMaker OursRun(Vtrl::CPtr<Image::IImage> (*source)(), Make make)
{
    // Two stages: the outer lambda obtains the page, the inner one does what is to be measured.
    // The source is passed as a function and not as an image, so that registering a row before
    // main builds no page.
    return BenchPage::Shared([source, make]() -> BenchPage::CRun {
        const Vtrl::CPtr<Image::IImage> page = source();
        // The page is captured by value, which keeps the image alive as long as the run exists.
        return [page, make] {
            using Reader = typename Image::ImageKindTraits<C>::Reader;
            // `make` returns a different fetcher class for the rotation and for the turn; what
            // follows needs only its result info, its height and its use as a fetcher.
            const auto fetcher = make(page);
            Vtrl::CPtr<Image::IImage> rotated;
            if constexpr (C == Image::ICT_Gray) {
                rotated = Image::GetImageServices()->CreateCachedGrayImage(fetcher->GetResultInfo(), fetcher);
            } else {
                rotated = Image::GetImageServices()->CreateCachedRGBImage(fetcher->GetResultInfo(), fetcher);
            }
            ReadAllLines<Reader>(rotated, fetcher->GetResultHeight());
        };
    });
}

template <Image::TImageColorType C> BenchPage::CMaker OursRotate3(Vtrl::CPtr<Image::IImage> (*source)())
{
    return OursRun<C>(source, [](const Vtrl::CPtr<Image::IImage>& page) {
        return Vtrl::CPtr<Image::CRotateImpl<C>>(new Image::CRotateImpl<C>(page, Angle3, false, false));
    });
}

template <Image::TImageColorType C> BenchPage::CMaker OursTurn(Vtrl::CPtr<Image::IImage> (*source)())
{
    return OursRun<C>(source, [](const Vtrl::CPtr<Image::IImage>& page) {
        return Vtrl::CPtr<Image::CRotateClockWise<C>>(new Image::CRotateClockWise<C>(page));
    });
}

#if LUMIVEX_HAVE_OPENCV
// OpenCV into a new result each run.
BenchPage::CMaker OpenCvRun(bool colour, bool turn)
{
    // As in OursRun, the outer lambda prepares and the inner one is the run. The flags are
    // captured by value because they are gone by the time the lambdas are called.
    return BenchPage::Shared([colour, turn]() -> BenchPage::CRun {
        StartModule();
        const cv::Mat source(PageHeight, PageWidth, colour ? CV_8UC3 : CV_8UC1,
                             const_cast<uint8_t*>(colour ? ColorPage().data() : GrayPage().data()));
        // Computed for a turn as well, where the run does not use it.
        const cv::Mat map = InverseMap3();
        const cv::Scalar white = colour ? cv::Scalar(255, 255, 255) : cv::Scalar(0);
        // Copying a cv::Mat copies the header and shares the data, so the capture duplicates no
        // pixels. The page bytes belong to the static vectors and outlive the run.
        return [source, map, white, turn] {
            // Local to the run, so OpenCV has to allocate the result every time, unlike in
            // WarpOpenCV.
            cv::Mat result;
            if (turn) {
                cv::rotate(source, result, cv::ROTATE_90_CLOCKWISE);
            } else {
                cv::warpAffine(source, result, map, Canvas3, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                               cv::BORDER_CONSTANT, white);
            }
            benchmark::DoNotOptimize(result.data);
        };
    });
}
#endif

#if LUMIVEX_HAVE_LEPTONICA
BenchPage::CMaker LeptonicaRun(int depth)
{
    // The depth picks the operation as well as the page: 1 means the 3-degree shear on runs turned
    // into bits, 8 and 32 mean the quarter turn of the gray and the colour page.
    return BenchPage::Shared([depth]() -> BenchPage::CRun {
        StartModule();
        PIX* source =
            depth == 1 ? BenchPage::RlePix(TextPageWords().data(), PageWidth, PageHeight) : LeptonicaPage(depth);
        return [source, depth] {
            PIX* rotated = depth == 1 ? pixRotate(source, static_cast<float>(3.0 * 0.017453292519943295),
                                                  L_ROTATE_SHEAR, L_BRING_IN_WHITE, PageWidth, PageHeight)
                                      : pixRotate90(source, 1);
            benchmark::DoNotOptimize(rotated);
            pixDestroy(&rotated);
        };
    });
}
#endif

// Registers the rows before main, in the same way as g_blackAndWhiteRatios. Ours is the first
// maker and the peer the second, in the order of the name. The rows for a peer exist only when its
// library is built in.
const bool g_ratios = [] {
#if LUMIVEX_HAVE_OPENCV
    // The flags of OpenCvRun are colour and turn, so (false, false) is the gray page at 3 degrees
    // and (true, true) the colour page at 90.
    BenchPage::RegisterRatio("Rotate3Gray/Ours_over_OpenCV", OursRotate3<Image::ICT_Gray>(GraySource),
                             OpenCvRun(false, false));
    BenchPage::RegisterRatio("Rotate3Color/Ours_over_OpenCV", OursRotate3<Image::ICT_RGB>(ColorSource),
                             OpenCvRun(true, false));
    BenchPage::RegisterRatio("Rotate90Gray/Ours_over_OpenCV", OursTurn<Image::ICT_Gray>(GraySource),
                             OpenCvRun(false, true));
    BenchPage::RegisterRatio("Rotate90Color/Ours_over_OpenCV", OursTurn<Image::ICT_RGB>(ColorSource),
                             OpenCvRun(true, true));
#endif
#if LUMIVEX_HAVE_LEPTONICA
    BenchPage::RegisterRatio("Rotate90Gray/Ours_over_Leptonica", OursTurn<Image::ICT_Gray>(GraySource),
                             LeptonicaRun(8));
    BenchPage::RegisterRatio("Rotate90Color/Ours_over_Leptonica", OursTurn<Image::ICT_RGB>(ColorSource),
                             LeptonicaRun(32));
#endif
    return true;
}();

// --- Memory: a lazily computed large page under a 64 MiB limit -----------------------------------

// One field of /proc/self/status in kB ("VmRSS", "VmHWM").
int64_t StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the comparison match the whole field name and not a longer name that starts
    // the same way.
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            // std::stoll skips the blanks after the colon and stops at the unit, so "VmHWM:
            // 65536 kB" gives 65536.
            return std::stoll(line.substr(prefix.size()));
        }
    }
    // No such field, or no such file, as on systems other than Linux.
    return -1;
}

// Resets the resident high-water mark to the current resident size.
void ResetPeakResident()
{
    // Writing 5 to this file makes Linux set VmHWM back to the current resident size. The
    // temporary stream is flushed and closed at the end of the statement, so the reset is done
    // before the function returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Lines of a width x height page tiled from the A4 page of the same colour type, in bands.
template <Image::TImageColorType C> class CTiledPageFetcher final : public Image::ImageKindTraits<C>::Fetcher {
public:
    using Writer = typename Image::ImageKindTraits<C>::Writer;
    using Pixel = typename Image::ImageKindTraits<C>::Item;

    CTiledPageFetcher(int32_t width, int32_t height) : m_width(width), m_height(height) {}

    // Answers a request for line y by writing the whole band that holds it, so neighbouring lines
    // come from one call.
    void FetchLines(int32_t y, Writer& writer) override
    {
        const std::vector<uint8_t>& page = C == Image::ICT_Gray ? GrayPage() : ColorPage();
        const size_t pixel = sizeof(Pixel);
        // A band is about 260,000 bytes: 7 lines of the colour page at 34,500 bytes each, 13 lines
        // of the gray page at 20,000. The lower bound of 1 keeps the division below valid when a
        // single line is larger than that.
        const int32_t band = std::max(1, static_cast<int32_t>(260000 / (pixel * static_cast<size_t>(m_width))));
        const int32_t first = y / band * band;
        // The last band is cut at the page end: for 16,230 lines it covers 16226 to 16229.
        for (int32_t line = first; line < std::min(m_height, first + band); ++line) {
            uint8_t* out = reinterpret_cast<uint8_t*>(writer.LockLine(line));
            const uint8_t* row = page.data() + pixel * PageWidth * static_cast<size_t>(line % PageHeight);
            // Copies the row side by side and cuts the last piece to fit: a width of 11,500 takes
            // four full pieces of 2480 pixels and one of 1580.
            for (int32_t x = 0; x < m_width; x += PageWidth) {
                const int32_t n = std::min(PageWidth, m_width - x);
                std::memcpy(out + pixel * static_cast<size_t>(x), row, pixel * static_cast<size_t>(n));
            }
            writer.UnlockLine(line);
        }
    }

private:
    int32_t m_width;
    int32_t m_height;
};

// Rotates the tiled page by `angle` and reads `lines` result lines from the middle (all with 0).
template <Image::TImageColorType C>
void RotateLargePage(benchmark::State& state, int32_t width, int32_t height, const Vtrl::rational& angle, int32_t lines)
{
    using Reader = typename Image::ImageKindTraits<C>::Reader;
    StartModule();
    // Renders the A4 page now, so that its memory is already part of the baseline and the
    // rendering itself does not count into the peak.
    static_cast<void>(C == Image::ICT_Gray ? GrayPage() : ColorPage());
    constexpr int64_t Limit = int64_t{64} << 20;
    GarbageCollector::SetMemoryLimit(Limit);
    // The order matters: first the baseline, then the reset, then the rotation. VmHWM read after
    // the loop is then the highest resident size since this point, baseline included.
    const int64_t baseline = StatusKilobytes("VmRSS");
    ResetPeakResident();
    int32_t read = 0;
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImageServices> services = Image::GetImageServices();
        Vtrl::CPtr<Image::IImage> source;
        if constexpr (C == Image::ICT_Gray) {
            // The tiled page is a lazy cached image too. Reading a result line asks CRotateImpl
            // for it, which reads source lines, and these are filled in by CTiledPageFetcher, so
            // the full page need not exist in memory.
            source = services->CreateCachedGrayImage(
                width, height, 300, Vtrl::CPtr<Image::IGrayImageFetcher>(new CTiledPageFetcher<C>(width, height)));
        } else {
            source = services->CreateCachedRGBImage(
                width, height, 300, Vtrl::CPtr<Image::IRGBImageFetcher>(new CTiledPageFetcher<C>(width, height)));
        }
        Vtrl::CPtr<Image::CRotateImpl<C>> fetcher(new Image::CRotateImpl<C>(source, angle, false, false));
        Vtrl::CPtr<Image::IImage> rotated;
        if constexpr (C == Image::ICT_Gray) {
            rotated = services->CreateCachedGrayImage(fetcher->GetResultInfo(), fetcher);
        } else {
            rotated = services->CreateCachedRGBImage(fetcher->GetResultInfo(), fetcher);
        }
        const int32_t height2 = fetcher->GetResultHeight();
        // With `lines` 0 the range is the whole result. Otherwise it starts at the middle line and
        // is cut at the end, so asking for more lines than remain is allowed.
        const int32_t first = lines == 0 ? 0 : height2 / 2;
        const int32_t end = lines == 0 ? height2 : std::min(height2, first + lines);
        const Vtrl::CPtr<Image::IImageReader> base = rotated->CreateReader();
        // The cast to a reference throws std::bad_cast if the reader is of another kind. `base`
        // holds the reader alive, as `reader` itself owns nothing.
        Reader& reader = dynamic_cast<Reader&>(*base);
        for (int32_t y = first; y < end; ++y) {
            // Each line is unlocked before the next is locked, so this loop holds one line at a
            // time.
            benchmark::DoNotOptimize(reader.LockLine(y));
            reader.UnlockLine(y);
        }
        read = end - first;
        state.counters["result_lines"] = height2;
    }
    // Together with result_lines this shows whether the time covers the whole result or a part of
    // it.
    state.counters["lines_read"] = read;
    state.counters["limit_MiB"] = static_cast<double>(Limit >> 20);
    state.counters["baseline_rss_MiB"] = static_cast<double>(baseline) / 1024.0;
    // The proc file gives kilobytes; 1024 of them make one MiB.
    state.counters["peak_rss_MiB"] = static_cast<double>(StatusKilobytes("VmHWM")) / 1024.0;
}

void BM_MemoryColor3(benchmark::State& state)
{
    RotateLargePage<Image::ICT_RGB>(state, 11500, 16230, Angle3, 0);
}
// One iteration, because a pass is slow and the peak should belong to a single rotation. Real time
// is reported so that work on other threads and waiting are counted as well.
BENCHMARK(BM_MemoryColor3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_MemoryGray3(benchmark::State& state)
{
    // 560,000,000 bytes, nearly the same as the 559,935,000 of the colour page, so the two peaks
    // can be set side by side.
    RotateLargePage<Image::ICT_Gray>(state, 20000, 28000, Angle3, 0);
}
BENCHMARK(BM_MemoryGray3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// At 45 degrees a block reaches nearly every source row: a few blocks from the middle.
void BM_MemoryColor45(benchmark::State& state)
{
    RotateLargePage<Image::ICT_RGB>(state, 11500, 16230, Vtrl::rational(45), static_cast<int32_t>(state.range(0)));
}
// The argument becomes state.range(0), the number of result lines to read, so this row reads 16
// lines from the middle.
BENCHMARK(BM_MemoryColor45)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
