// Zoom-out and stretch-twice-and-smooth on the A4 page at 300 dpi, against plain doubling, OpenCV
// and Leptonica in the same run.
//
// Rows, one thread:
//   - StretchTwice: the black-and-white page doubled with its gray rendering (pagerenderings.h)
//     deciding the contours, against plain doubling of the runs (the nearest-neighbour run-length
//     stretcher to 2w x 2h), both through a cached image read line by line;
//   - ZoomGray/n (n = 2, 3, 4): the gray page reduced by box means, against cv::resize INTER_AREA
//     at the same whole factor on the part of the page that whole boxes cover (OpenCV's integer
//     fast path, the same output size);
//   - ZoomBw/n (n = 2, 4): the black-and-white page reduced by strict majority, against Leptonica
//     giving the same pixels from the same page (checked before the row runs): pixReduceRankBinary2
//     at rank 3 (three or four of four), and at 4 pixScaleToGray4 thresholded at nine of sixteen;
//     beside it pixReduceRankBinaryCascade at rank 3, 3 (two steps of two: not the same pixels, a
//     speed reference); the ratio rows ZoomBw<n>/Ours_over_Leptonica time ours and the same-pixel
//     peer in turn.
// ZoomBw/RunWalkFloor reads every run word of the page once and does nothing else: what any
// reduction of the run-length page pays before it reduces anything.
// "Fetcher" rows run the fetcher alone into lines kept between runs, as the peers write into their
// own output; "Lazy" rows build a cached image over a new fetcher and lock every line once.
//
// Run with random interleaving and repetitions, and read the medians and minimums:
//   zoomout_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=15
//                 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"
#include "transforms/stretch/rlestretchers.h"
#include "transforms/stretch/stretchtwiceandsmooth.h"
#include "transforms/stretch/zoomout.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if LUMIVEX_HAVE_LEPTONICA
#include <leptonica/allheaders.h>

#include "leptonicapages.h"
#include "services.h"
#endif

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;

using TestSupport::Services;

const std::vector<uint8_t>& GrayPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}

const Vtrl::CPtr<Image::IImage>& OurGrayPage()
{
    static const Vtrl::CPtr<Image::IImage> image(
        new Image::CMemoryGrayImage(Width, Height, const_cast<uint8_t*>(GrayPage().data())));
    return image;
}

// The black-and-white text page, terminated lines one after another: ours and Leptonica's are made
// of the same words.
const std::vector<Image::CRleStroke>& BlackAndWhiteWords()
{
    static const std::vector<Image::CRleStroke> words = [] {
        int64_t strokes = 0;
        return BenchPage::MakeRleTextPage(Seed, Width, Height, strokes);
    }();
    return words;
}

const Vtrl::CPtr<Image::IImage>& OurBlackAndWhitePage()
{
    static const Vtrl::CPtr<Image::IImage> image =
        BenchPage::MakeRleImage(*Services(), BlackAndWhiteWords(), Width, Height);
    return image;
}

// Locks and unlocks every line of `image` once: the fetcher runs block by block.
void ReadEveryLine(const Vtrl::CPtr<Image::IImage>& image)
{
    const int32_t height = image->GetImageInfo()->GetHeight();
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    if (image->GetColorType() == Image::ICT_Gray) {
        auto& gray = dynamic_cast<Image::IGrayImageReader&>(*reader);
        for (int32_t y = 0; y < height; ++y) {
            benchmark::DoNotOptimize(gray.LockLine(y));
            gray.UnlockLine(y);
        }
    } else {
        auto& rle = dynamic_cast<Image::IRLEImageReader&>(*reader);
        for (int32_t y = 0; y < height; ++y) {
            benchmark::DoNotOptimize(rle.LockLine(y));
            rle.UnlockLine(y);
        }
    }
}

// Gray lines in one buffer kept between runs.
class CGrayBufferWriter final : public Image::IGrayImageWriter {
public:
    CGrayBufferWriter(int32_t width, int32_t height) : m_width(width), m_pixels(int64_t{width} * height) {}
    Image::CGrayColor* LockLine(int32_t y) override { return m_pixels.data() + int64_t{m_width} * y; }
    void UnlockLine(int32_t) override {}
    void MarkWriter(int32_t) override {}

private:
    int32_t m_width;
    std::vector<Image::CGrayColor> m_pixels;
};

// Run-length lines, each in room of its own kept between runs.
class CRleBufferWriter final : public Image::IRLEImageWriter {
public:
    CRleBufferWriter(int32_t width, int32_t height)
        : m_room(RleLineRoom(width)), m_words(static_cast<size_t>(m_room) * height)
    {
    }
    Image::CRleStroke* BeginLine(int32_t y) override { return m_words.data() + int64_t{m_room} * y; }
    Image::CRleStroke* BeginLine(int32_t y, int32_t) override { return BeginLine(y); }
    void EndLine(int32_t, const Image::CRleStroke*) override {}
    Image::CRleStroke* LockLine(int32_t y) override { return BeginLine(y); }
    void UnlockLine(int32_t) override {}
    void MarkWriter(int32_t) override {}

private:
    int32_t m_room;
    std::vector<Image::CRleStroke> m_words;
};

template <class Fetcher, class Writer> void RunFetcher(benchmark::State& state, Fetcher& fetcher, Writer& writer)
{
    const Vtrl::CPtr<Image::IImageInfo> info = fetcher.GetResultInfo();
    const int32_t height = info->GetHeight();
    const int32_t block = fetcher.GetLinesPerBlock();
    for (auto _ : state) {
        for (int32_t y = 0; y < height; y += block) {
            fetcher.FetchLines(y, writer);
        }
    }
    state.counters["width"] = info->GetWidth();
    state.counters["height"] = height;
}

// --- Stretch twice -------------------------------------------------------------------------------

void StretchTwiceLazy(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    for (auto _ : state) {
        const Vtrl::CPtr<Image::CStretchTwiceAndSmoothFetcher> fetcher(
            new Image::CStretchTwiceAndSmoothFetcher(OurGrayPage(), OurBlackAndWhitePage()));
        ReadEveryLine(
            services->CreateCachedRLEImage(fetcher->GetResultInfo(), Vtrl::CPtr<Image::IRLEImageFetcher>(fetcher)));
    }
}

void PlainDoublingLazy(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    for (auto _ : state) {
        ReadEveryLine(
            services->CreateCachedRLEImage(2 * Width, 2 * Height, 600,
                                           Vtrl::CPtr<Image::IRLEImageFetcher>(new Image::CRleByNeighbourStretcher(
                                               OurBlackAndWhitePage(), 2 * Width, 2 * Height))));
    }
}

void StretchTwiceFetcher(benchmark::State& state)
{
    const Vtrl::CPtr<Image::CStretchTwiceAndSmoothFetcher> fetcher(
        new Image::CStretchTwiceAndSmoothFetcher(OurGrayPage(), OurBlackAndWhitePage()));
    const Vtrl::CPtr<CRleBufferWriter> writer(new CRleBufferWriter(2 * Width, 2 * Height));
    RunFetcher(state, *fetcher, *writer);
}

void PlainDoublingFetcher(benchmark::State& state)
{
    const Vtrl::CPtr<Image::CRleByNeighbourStretcher> fetcher(
        new Image::CRleByNeighbourStretcher(OurBlackAndWhitePage(), 2 * Width, 2 * Height));
    const Vtrl::CPtr<CRleBufferWriter> writer(new CRleBufferWriter(2 * Width, 2 * Height));
    const int32_t block = fetcher->GetLinesPerBlock();
    for (auto _ : state) {
        for (int32_t y = 0; y < 2 * Height; y += block) {
            fetcher->FetchLines(y, *writer);
        }
    }
}

// --- Zoom-out ------------------------------------------------------------------------------------

void ZoomGrayFetcher(benchmark::State& state, int32_t n)
{
    const Vtrl::CPtr<Image::CZoomOutImpl> fetcher(new Image::CZoomOutImpl(OurGrayPage(), n));
    const Vtrl::CPtr<CGrayBufferWriter> writer(new CGrayBufferWriter(Width / n, Height / n));
    RunFetcher(state, *fetcher, *writer);
}

void ZoomGrayLazy(benchmark::State& state, int32_t n)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    for (auto _ : state) {
        const Vtrl::CPtr<Image::CZoomOutImpl> fetcher(new Image::CZoomOutImpl(OurGrayPage(), n));
        ReadEveryLine(
            services->CreateCachedGrayImage(fetcher->GetResultInfo(), Vtrl::CPtr<Image::IGrayImageFetcher>(fetcher)));
    }
}

void ZoomBwFetcher(benchmark::State& state, int32_t n)
{
    const Vtrl::CPtr<Image::CZoomOutRle> fetcher(new Image::CZoomOutRle(OurBlackAndWhitePage(), n));
    const Vtrl::CPtr<CRleBufferWriter> writer(new CRleBufferWriter(Width / n, Height / n));
    RunFetcher(state, *fetcher, *writer);
}

void ZoomBwLazy(benchmark::State& state, int32_t n)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    for (auto _ : state) {
        const Vtrl::CPtr<Image::CZoomOutRle> fetcher(new Image::CZoomOutRle(OurBlackAndWhitePage(), n));
        ReadEveryLine(
            services->CreateCachedRLEImage(fetcher->GetResultInfo(), Vtrl::CPtr<Image::IRLEImageFetcher>(fetcher)));
    }
}

// The floor of every reduction of the run-length page: each run word read once, nothing written.
void RunWalk(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(OurBlackAndWhitePage());
    for (auto _ : state) {
        int64_t black = 0;
        for (int32_t y = 0; y < Height; ++y) {
            for (const Image::CRleStroke* run = reader->LockLine(y); !IsRleTerminator(*run); ++run) {
                black += run->End - run->Start;
            }
            reader->UnlockLine(y);
        }
        benchmark::DoNotOptimize(black);
    }
}

#if LUMIVEX_HAVE_OPENCV
void OpenCvArea(benchmark::State& state, int32_t n)
{
    cv::setNumThreads(1);
    const cv::Mat page(Height, Width, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
    // The whole boxes only, so that the scale is a whole number and the size ours.
    const cv::Mat source = page(cv::Rect(0, 0, Width / n * n, Height / n * n));
    cv::Mat out;
    for (auto _ : state) {
        cv::resize(source, out, cv::Size(), 1.0 / n, 1.0 / n, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["width"] = out.cols;
    state.counters["height"] = out.rows;
}
#endif

#if LUMIVEX_HAVE_LEPTONICA
PIX* LeptonicaBlackAndWhitePage()
{
    static PIX* pix = BenchPage::RlePix(BlackAndWhiteWords().data(), Width, Height);
    return pix;
}

// The same pixels as ours: at 2 pixReduceRankBinary2 at rank 3 (three or four of four black); at 4
// pixScaleToGray4 (value 255 - 255 k / 16 for k black of sixteen, rounded down) thresholded below
// 120, that is nine or more of sixteen. Leptonica has no one-pass 4 x 4 rank reduction.
PIX* LeptonicaMajority(int32_t n)
{
    if (n == 2) {
        return pixReduceRankBinary2(LeptonicaBlackAndWhitePage(), 3, nullptr);
    }
    PIX* gray = pixScaleToGray4(LeptonicaBlackAndWhitePage());
    PIX* out = pixThresholdToBinary(gray, 120);
    pixDestroy(&gray);
    return out;
}

// Whether ours and LeptonicaMajority give the same pixels at n.
bool SameAsLeptonica(int32_t n)
{
    const Vtrl::CPtr<Image::CZoomOutRle> fetcher(new Image::CZoomOutRle(OurBlackAndWhitePage(), n));
    const int32_t width = Width / n;
    const int32_t height = Height / n;
    const Vtrl::CPtr<CRleBufferWriter> writer(new CRleBufferWriter(width, height));
    for (int32_t y = 0; y < height; y += fetcher->GetLinesPerBlock()) {
        fetcher->FetchLines(y, *writer);
    }
    PIX* theirs = LeptonicaMajority(n);
    bool same = pixGetWidth(theirs) == width && pixGetHeight(theirs) == height;
    for (int32_t y = 0; same && y < height; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(width), 0);
        for (const Image::CRleStroke* run = writer->LockLine(y); !IsRleTerminator(*run); ++run) {
            std::fill(row.begin() + run->Start, row.begin() + run->End, uint8_t{1});
        }
        const l_uint32* line = pixGetData(theirs) + static_cast<size_t>(y) * static_cast<size_t>(pixGetWpl(theirs));
        for (int32_t x = 0; x < width; ++x) {
            same = same && (GET_DATA_BIT(line, x) != 0) == (row[static_cast<size_t>(x)] != 0);
        }
    }
    pixDestroy(&theirs);
    return same;
}

void LeptonicaRank(benchmark::State& state, int32_t n)
{
    if (!SameAsLeptonica(n)) {
        state.SkipWithError("Leptonica's pixels differ from ours");
        return;
    }
    int width = 0;
    int height = 0;
    for (auto _ : state) {
        PIX* out = LeptonicaMajority(n);
        width = pixGetWidth(out);
        height = pixGetHeight(out);
        pixDestroy(&out);
    }
    state.counters["width"] = width;
    state.counters["height"] = height;
}

// Two steps of two, three of four each: not the same pixels at 4, but Leptonica's quickest way down.
void LeptonicaCascade(benchmark::State& state)
{
    for (auto _ : state) {
        PIX* out = pixReduceRankBinaryCascade(LeptonicaBlackAndWhitePage(), 3, 3, 0, 0);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
}

// Ours (the fetcher into lines kept between runs) against the same pixels from Leptonica, in turn.
void RegisterBlackAndWhiteRatio(int32_t n)
{
    struct CRun {
        Vtrl::CPtr<Image::CZoomOutRle> Fetcher;
        Vtrl::CPtr<CRleBufferWriter> Writer;
    };
    const auto run = std::make_shared<CRun>();
    BenchPage::RegisterRunsRatio(
        "ZoomBw" + std::to_string(n) + "/Ours_over_Leptonica",
        [run, n] {
            if (run->Fetcher == nullptr) {
                run->Fetcher = new Image::CZoomOutRle(OurBlackAndWhitePage(), n);
                run->Writer = new CRleBufferWriter(Width / n, Height / n);
            }
            for (int32_t y = 0; y < Height / n; y += run->Fetcher->GetLinesPerBlock()) {
                run->Fetcher->FetchLines(y, *run->Writer);
            }
        },
        [n] {
            PIX* out = LeptonicaMajority(n);
            pixDestroy(&out);
        });
}
#endif

using BenchPage::Minimum;

using BenchPage::Register;

const bool g_registered = [] {
    Register("StretchTwice/Ours/Lazy", StretchTwiceLazy);
    Register("StretchTwice/PlainDoubling/Lazy", PlainDoublingLazy);
    Register("StretchTwice/Ours/Fetcher", StretchTwiceFetcher);
    Register("StretchTwice/PlainDoubling/Fetcher", PlainDoublingFetcher);
    Register("ZoomGray2/Ours/Fetcher", [](benchmark::State& s) { ZoomGrayFetcher(s, 2); });
    Register("ZoomGray3/Ours/Fetcher", [](benchmark::State& s) { ZoomGrayFetcher(s, 3); });
    Register("ZoomGray4/Ours/Fetcher", [](benchmark::State& s) { ZoomGrayFetcher(s, 4); });
    Register("ZoomGray2/Ours/Lazy", [](benchmark::State& s) { ZoomGrayLazy(s, 2); });
    Register("ZoomGray3/Ours/Lazy", [](benchmark::State& s) { ZoomGrayLazy(s, 3); });
    Register("ZoomGray4/Ours/Lazy", [](benchmark::State& s) { ZoomGrayLazy(s, 4); });
    Register("ZoomBw2/Ours/Fetcher", [](benchmark::State& s) { ZoomBwFetcher(s, 2); });
    Register("ZoomBw4/Ours/Fetcher", [](benchmark::State& s) { ZoomBwFetcher(s, 4); });
    Register("ZoomBw2/Ours/Lazy", [](benchmark::State& s) { ZoomBwLazy(s, 2); });
    Register("ZoomBw4/Ours/Lazy", [](benchmark::State& s) { ZoomBwLazy(s, 4); });
    Register("ZoomBw/RunWalkFloor", RunWalk);
#if LUMIVEX_HAVE_OPENCV
    Register("ZoomGray2/OpenCV", [](benchmark::State& s) { OpenCvArea(s, 2); });
    Register("ZoomGray3/OpenCV", [](benchmark::State& s) { OpenCvArea(s, 3); });
    Register("ZoomGray4/OpenCV", [](benchmark::State& s) { OpenCvArea(s, 4); });
#endif
#if LUMIVEX_HAVE_LEPTONICA
    Register("ZoomBw2/Leptonica", [](benchmark::State& s) { LeptonicaRank(s, 2); });
    Register("ZoomBw4/Leptonica", [](benchmark::State& s) { LeptonicaRank(s, 4); });
    Register("ZoomBw4/LeptonicaCascade", LeptonicaCascade);
    RegisterBlackAndWhiteRatio(2);
    RegisterBlackAndWhiteRatio(4);
#endif
    return true;
}();

} // namespace
