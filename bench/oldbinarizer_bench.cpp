// The old binarizer on A4 pages at 300 dpi, one thread, beside a memcpy of the page: the band
// accumulation alone (with its smoothing), the grey analysis's pass with a stand-in and with the
// real row decisions, and the whole binarizer (construction, which runs the analysis, plus
// reading every line of the result) against OpenCV's adaptive thresholds (mean and Gaussian,
// block 31) and Leptonica's tiled Sauvola, with a ratio row ours / peer per peer.
//
// Quality: on a clean rendering and the three degraded renderings of the benchmark text page
// (degradedpages.h), the F-measure ("F") and PSNR ("PSNR", dB) against the clean ink, beside a
// global Otsu threshold, a mean-C adaptive threshold (window 31, C 10) and Sauvola (window 31,
// k 0.35) on the same page; and how the cells got their thresholds: the candidate accepted,
// resolved from the clusters, filled from the neighbours (with the default bin 47 counted apart).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Vtrl/module.h"
#include "binarization/greyanalysis.h"
#include "binarization/greydecisions.h"
#include "binarization/oldbinarizationparams.h"
#include "binarization/oldbinarizer.h"
#include "binarizationpeers.h"
#include "degradedpages.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;

std::vector<uint8_t>& GrayPage()
{
    static std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}

// The page at 300 dpi in a buffer of its own.
Vtrl::CPtr<Image::IImage> GrayImageOf(const std::vector<uint8_t>& darkness)
{
    Vtrl::InitializeModules();
    const Vtrl::CPtr<Image::CImageInfo> info(new Image::CImageInfo(Width, Height, 300, 300));
    const Vtrl::CPtr<Image::IImage> page(new Image::CMemoryGrayImage(Vtrl::CPtr<Image::IImageInfo>(info.Get()), 1));
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(page);
    for (int y = 0; y < Height; ++y) {
        std::memcpy(writer->LockLine(y), darkness.data() + int64_t{Width} * y, size_t{Width});
        writer->UnlockLine(y);
    }
    return page;
}

const Vtrl::CPtr<Image::IImage>& OurGrayPage()
{
    static const Vtrl::CPtr<Image::IImage> image = GrayImageOf(GrayPage());
    return image;
}

// 300 dpi cells: 80 x 75.
Image::CCellGeometry PageGeometry()
{
    return Image::MakeCellGeometry(Width, Height, 80, 75);
}

void SetPageBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * int64_t{Width} * Height);
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> target(GrayPage().size());
    for (auto _ : state) {
        std::memcpy(target.data(), GrayPage().data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    SetPageBytes(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// Every band of the page into one row, smoothed: the accumulation's share of the pass.
void BM_AccumulateBands(benchmark::State& state)
{
    const Image::CCellGeometry geometry = PageGeometry();
    Image::CHistoRow row(geometry);
    std::vector<const Image::CGrayColor*> lines(static_cast<size_t>(geometry.cellHeight));
    for (auto _ : state) {
        for (int top = 0; top < Height; top += geometry.cellHeight) {
            const int count = std::min(geometry.cellHeight, Height - top);
            for (int k = 0; k < count; ++k) {
                lines[static_cast<size_t>(k)] = GrayPage().data() + int64_t{Width} * (top + k);
            }
            row.Reset();
            row.AddLines(lines.data(), count);
            row.Smooth();
        }
        benchmark::DoNotOptimize(row.H65a(0));
    }
    SetPageBytes(state);
}
BENCHMARK(BM_AccumulateBands)->Unit(benchmark::kMillisecond);

// The row decisions' stand-in: each cell takes its first cluster's right valley, or bin 47.
void NoPropagation(Image::CGreyAnalysis&, Image::CStripRow&, Image::CStripRow&, Image::CStripRow&, int) {}
void NoCandidates(Image::CGreyAnalysis&, Image::CStripRow&) {}
void Decide(Image::CStripDesc& desc)
{
    desc.threshold = desc.clusters.empty() ? 47 : desc.clusters[0].rightValley;
}
void NoResolution(Image::CStripDesc&, bool) {}
void NoFill(Image::CGreyAnalysis&, Image::CStripRow&, Image::CStripRow&, Image::CStripRow&) {}
void NoRefinement(Image::CGreyAnalysis&, Image::CStripRow&) {}
const Image::CRowDecisions StandIn{NoPropagation, NoCandidates, Decide, NoResolution, NoFill, NoRefinement};

// The whole pass through the page's gray reader: 0 the stand-in decisions, 1 the real ones,
// 2 the real ones with the refinement.
void BM_AnalysePass(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(OurGrayPage());
    const Image::CRowDecisions& decisions = state.range(0) == 0 ? StandIn : Image::OldBinarizerRowDecisions();
    for (auto _ : state) {
        Image::CGreyAnalysis analysis(PageGeometry(), state.range(0) == 2, decisions, Image::CGreyAnalysisSettings{});
        analysis.Analyse(*reader);
        benchmark::DoNotOptimize(analysis.ValueRows().data());
    }
    SetPageBytes(state);
}
BENCHMARK(BM_AnalysePass)->ArgName("decisions")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The ink (1) of a black-and-white image, row after row.
std::vector<uint8_t> InkOf(const Vtrl::CPtr<Image::IImage>& image, int width, int height)
{
    std::vector<uint8_t> ink(size_t(width) * size_t(height), 0);
    const auto reader = Image::CreateRLEImageReader(image);
    for (int y = 0; y < height; ++y) {
        for (const Image::CRleStroke* s = reader->LockLine(y); !IsRleTerminator(*s); ++s) {
            std::fill(ink.begin() + std::ptrdiff_t(size_t(y) * size_t(width) + size_t(s->Start)),
                      ink.begin() + std::ptrdiff_t(size_t(y) * size_t(width) + size_t(s->End)), uint8_t{1});
        }
        reader->UnlockLine(y);
    }
    return ink;
}

Vtrl::CPtr<Image::IImage> OldBinarize(const Vtrl::CPtr<Image::IImage>& page, bool refine)
{
    const Vtrl::CPtr<Image::COldBinarizationParams> params(new Image::COldBinarizationParams());
    params->SetRefineSingleClusterCells(refine);
    return Image::COldBinarizer().Transform(page.Get(), params.Get(), nullptr);
}

// The old binarizer on the A4 gray page: construction (the analysis) and every line read once.
void BM_OldBinarizer(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> page = OurGrayPage();
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage> result = OldBinarize(page, state.range(0) != 0);
        const auto reader = Image::CreateRLEImageReader(result);
        uint32_t sink = 0;
        for (int y = 0; y < Height; ++y) {
            sink ^= static_cast<uint32_t>(reader->LockLine(y)[0].Start);
            reader->UnlockLine(y);
        }
        benchmark::DoNotOptimize(sink);
    }
    SetPageBytes(state);
}
BENCHMARK(BM_OldBinarizer)->ArgName("refine")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

#if defined(LUMIVEX_HAVE_OPENCV)
void BM_OpenCVAdaptive(benchmark::State& state)
{
    BenchPeers::COpenCVAdaptive peer(GrayPage(), Width, Height, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        peer.Run();
    }
    SetPageBytes(state);
}
BENCHMARK(BM_OpenCVAdaptive)
    ->ArgName("gaussian")
    ->Arg(cv::ADAPTIVE_THRESH_MEAN_C)
    ->Arg(cv::ADAPTIVE_THRESH_GAUSSIAN_C)
    ->Unit(benchmark::kMillisecond);
#endif

#if defined(LUMIVEX_HAVE_LEPTONICA)
void BM_LeptonicaSauvolaTiled(benchmark::State& state)
{
    BenchPeers::CLeptonicaSauvolaTiled peer(GrayPage(), Width, Height);
    for (auto _ : state) {
        peer.Run();
    }
    SetPageBytes(state);
}
BENCHMARK(BM_LeptonicaSauvolaTiled)->Unit(benchmark::kMillisecond);
#endif

// Ours / peer: medians of alternate runs, the ratio as the row's time.
void RunOldBinarizer()
{
    const Vtrl::CPtr<Image::IImage> result = OldBinarize(OurGrayPage(), false);
    const auto reader = Image::CreateRLEImageReader(result);
    uint32_t sink = 0;
    for (int y = 0; y < Height; ++y) {
        sink ^= static_cast<uint32_t>(reader->LockLine(y)[0].Start);
        reader->UnlockLine(y);
    }
    benchmark::DoNotOptimize(sink);
}

const bool g_ratioRows = [] {
#if defined(LUMIVEX_HAVE_OPENCV)
    // Peers are made at their first run (the ratio row's warm-up), not at start-up.
    BenchPeers::RegisterRatioRow("Ratio/OldBinarizer/OpenCVAdaptiveMean31", RunOldBinarizer, [] {
        static BenchPeers::COpenCVAdaptive peer(GrayPage(), Width, Height, cv::ADAPTIVE_THRESH_MEAN_C);
        peer.Run();
    });
    BenchPeers::RegisterRatioRow("Ratio/OldBinarizer/OpenCVAdaptiveGaussian31", RunOldBinarizer, [] {
        static BenchPeers::COpenCVAdaptive peer(GrayPage(), Width, Height, cv::ADAPTIVE_THRESH_GAUSSIAN_C);
        peer.Run();
    });
#endif
#if defined(LUMIVEX_HAVE_LEPTONICA)
    BenchPeers::RegisterRatioRow("Ratio/OldBinarizer/LeptonicaSauvolaTiled", RunOldBinarizer, [] {
        static BenchPeers::CLeptonicaSauvolaTiled peer(GrayPage(), Width, Height);
        peer.Run();
    });
#endif
    return true;
}();

// --- Quality ---------------------------------------------------------------------------------------

// 0 clean, 1 shaded with a gutter shadow, 2 stained with fading ink, 3 noisy.
const BenchPage::CDegradedPage& QualityPage(int index)
{
    static std::vector<BenchPage::CDegradedPage> pages;
    if (pages.empty()) {
        BenchPage::CDegradation clean;
        clean.blurSigma = 0.7;
        clean.slope = 0.0;
        clean.noiseSigma = 3.0;
        std::vector<BenchPage::CDegradation> all{clean};
        for (const BenchPage::CDegradation& how : BenchPage::BenchDegradations()) {
            all.push_back(how);
        }
        uint32_t seed = 4000;
        for (const BenchPage::CDegradation& how : all) {
            pages.push_back(BenchPage::RenderDegradedPage(seed++, Width, Height, how));
        }
    }
    return pages[static_cast<size_t>(index)];
}

double Psnr(const std::vector<uint8_t>& result, const std::vector<uint8_t>& truth)
{
    int64_t errors = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        errors += result[i] != truth[i];
    }
    return errors == 0 ? 99.0 : 10.0 * std::log10(double(result.size()) / double(errors));
}

// A global threshold maximising the between-class variance of the darkness histogram.
std::vector<uint8_t> OtsuBinarize(const std::vector<uint8_t>& darkness)
{
    std::vector<double> histogram(256, 0.0);
    for (uint8_t d : darkness) {
        histogram[d] += 1;
    }
    const double total = double(darkness.size());
    double sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += i * histogram[size_t(i)];
    }
    double weight = 0, weighted = 0, best = -1;
    int threshold = 0;
    for (int t = 0; t < 256; ++t) {
        weight += histogram[size_t(t)];
        weighted += t * histogram[size_t(t)];
        if (weight == 0 || weight == total) {
            continue;
        }
        const double m0 = weighted / weight;
        const double m1 = (sum - weighted) / (total - weight);
        const double between = weight * (total - weight) * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    std::vector<uint8_t> ink(darkness.size());
    for (size_t i = 0; i < darkness.size(); ++i) {
        ink[i] = darkness[i] > threshold ? 1 : 0;
    }
    return ink;
}

// Ink where the darkness exceeds the mean of the window around the pixel by more than c.
std::vector<uint8_t> AdaptiveMeanBinarize(const std::vector<uint8_t>& darkness, int width, int height, int window,
                                          int c)
{
    const size_t w1 = size_t(width) + 1;
    std::vector<int64_t> sums(w1 * (size_t(height) + 1), 0);
    for (int y = 0; y < height; ++y) {
        int64_t row = 0;
        for (int x = 0; x < width; ++x) {
            row += darkness[size_t(y) * size_t(width) + size_t(x)];
            sums[(size_t(y) + 1) * w1 + size_t(x) + 1] = sums[size_t(y) * w1 + size_t(x) + 1] + row;
        }
    }
    const int half = window / 2;
    std::vector<uint8_t> ink(darkness.size());
    for (int y = 0; y < height; ++y) {
        const size_t top = size_t(std::max(0, y - half));
        const size_t bottom = size_t(std::min(height, y + half + 1));
        for (int x = 0; x < width; ++x) {
            const size_t left = size_t(std::max(0, x - half));
            const size_t right = size_t(std::min(width, x + half + 1));
            const int64_t box =
                sums[bottom * w1 + right] - sums[top * w1 + right] - sums[bottom * w1 + left] + sums[top * w1 + left];
            const int64_t n = int64_t((bottom - top) * (right - left));
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            ink[i] = int64_t{darkness[i]} * n > box + int64_t{c} * n ? 1 : 0;
        }
    }
    return ink;
}

// How the cells of a pass got their thresholds.
struct CCellCounts {
    int64_t accepted = 0;
    int64_t resolved = 0;
    int64_t filled = 0;
    int64_t filledDefault = 0;
};
CCellCounts g_counts;

void CountDecide(Image::CStripDesc& desc)
{
    Image::DecideCellThreshold(desc);
    g_counts.accepted += desc.threshold != -1;
}
void CountResolve(Image::CStripDesc& desc, bool lenient)
{
    Image::ResolveUndecidedCell(desc, lenient);
    g_counts.resolved += desc.threshold != -1;
}
void CountFill(Image::CGreyAnalysis& analysis, Image::CStripRow& previous, Image::CStripRow& middle,
               Image::CStripRow& next)
{
    std::vector<bool> undecided;
    for (const Image::CStripDesc& desc : middle.descriptors) {
        undecided.push_back(desc.threshold == -1);
    }
    Image::OldBinarizerRowDecisions().fillUndecidedCells(analysis, previous, middle, next);
    for (size_t i = 0; i < undecided.size(); ++i) {
        if (undecided[i]) {
            (middle.descriptors[i].threshold == Image::DefaultThresholdBin ? g_counts.filledDefault
                                                                           : g_counts.filled) += 1;
        }
    }
}

CCellCounts CountCells(const Vtrl::CPtr<Image::IImage>& page)
{
    Image::CRowDecisions counting = Image::OldBinarizerRowDecisions();
    counting.decideCellThreshold = CountDecide;
    counting.resolveUndecidedCell = CountResolve;
    counting.fillUndecidedCells = CountFill;
    g_counts = {};
    Image::CGreyAnalysis analysis(PageGeometry(), false, counting, Image::CGreyAnalysisSettings{});
    analysis.Analyse(*Image::CreateGrayImageReader(page));
    return g_counts;
}

// One quality row: the old binarizer (refine 0 or 1) on page `page`, timed, with its measures
// and those of the peers as counters.
void BM_OldBinarizerQuality(benchmark::State& state)
{
    BenchPage::CDegradedPage page = QualityPage(static_cast<int>(state.range(0)));
    const Vtrl::CPtr<Image::IImage> gray = GrayImageOf(page.darkness);
    std::vector<uint8_t> ink;
    for (auto _ : state) {
        ink = InkOf(OldBinarize(gray, state.range(1) != 0), Width, Height);
    }
    state.counters["F"] = BenchPage::FMeasure(ink, page.ink);
    state.counters["PSNR"] = Psnr(ink, page.ink);
    const std::vector<uint8_t> otsu = OtsuBinarize(page.darkness);
    const std::vector<uint8_t> adaptive = AdaptiveMeanBinarize(page.darkness, Width, Height, 31, 10);
    const std::vector<uint8_t> sauvola = BenchPage::SauvolaBinarize(page.darkness, Width, Height, 31, 0.35);
    state.counters["F_otsu"] = BenchPage::FMeasure(otsu, page.ink);
    state.counters["F_adaptive"] = BenchPage::FMeasure(adaptive, page.ink);
    state.counters["F_sauvola"] = BenchPage::FMeasure(sauvola, page.ink);
    state.counters["PSNR_otsu"] = Psnr(otsu, page.ink);
    state.counters["PSNR_adaptive"] = Psnr(adaptive, page.ink);
    state.counters["PSNR_sauvola"] = Psnr(sauvola, page.ink);
    const CCellCounts counts = CountCells(gray);
    state.counters["cells_accepted"] = double(counts.accepted);
    state.counters["cells_resolved"] = double(counts.resolved);
    state.counters["cells_filled"] = double(counts.filled);
    state.counters["cells_47"] = double(counts.filledDefault);
}
BENCHMARK(BM_OldBinarizerQuality)
    ->ArgNames({"page", "refine"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
