// The texture smoothing filter on both of its paths against OpenCV's 3 x 3 bilateral filter and a
// memcpy of the page; the stages of the main binarizer's analysis on the A4 gray page at 300 dpi;
// the whole main binarizer against the fast binarizer, OpenCV's Otsu and adaptive thresholds (mean
// and Gaussian, block 31) and Leptonica's Sauvola (whole and tiled), for speed on the A4 page, with
// a ratio row ours / peer per peer, and for quality (F-measure, PSNR) on the bundled real page,
// clean and degraded. One thread throughout.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "algorithms/edgeobjects.h"
#include "binarization/binarizationparams.h"
#include "binarization/mainbinarizerstages.h"
#include "binarization/thresholdmap.h"
#include "filters/texturesmoothfilter.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "Image/imagereaders.h"
#include "binarization/mainbinarizer.h"
#include "binarizationpeers.h"
#include "degradedpages.h"

#if defined(LUMIVEX_HAVE_LEPTONICA)
#include <leptonica/allheaders.h>
#endif

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times the binarizers and their separate stages on one rendered page, and scores whole binarizers
// on a real page and its degraded forms. Inputs are function statics built on first use, each from
// the one before: GrayPage, OurGrayPage, Prepared, Smoothed, and AnalysedRun for the completion
// stages. A stage benchmark starts from the stored result of the earlier stages, so its row shows
// mainly its own step. Pages are passed around as darkness, and peers that expect lightness get
// 255 minus each byte. For quality, each binarizer is wrapped as a function from darkness bytes to
// 0/1 ink bytes, so one routine scores them all.
constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;

// One byte a pixel, rows packed without padding, a high value meaning dark. The library image and
// the peers' inputs are all made from these bytes, so the speed rows compare work on the same
// page.
const std::vector<uint8_t>& GrayPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}

const Vtrl::CPtr<Image::IImage>& OurGrayPage()
{
    static const Vtrl::CPtr<Image::IImage> image = [] {
        // Modules are initialised before the first library object is made, as this may be the
        // first library call of the program.
        Vtrl::InitializeModules();
        Vtrl::CPtr<Image::CImageInfo> info(new Image::CImageInfo(Width, Height, 300, 300));
        Vtrl::CPtr<Image::IImage> page(new Image::CMemoryGrayImage(Vtrl::CPtr<Image::IImageInfo>(info.Get()), 16));
        const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(page);
        for (int y = 0; y < Height; ++y) {
            // The row offset is computed in 64 bits, and each row is copied into the line the
            // writer hands out, so nothing here depends on how the image spaces its rows.
            std::memcpy(writer->LockLine(y), GrayPage().data() + int64_t{Width} * y, size_t{Width});
            writer->UnlockLine(y);
        }
        return page;
    }();
    return image;
}

// The static makes the module load happen once, however many benchmarks ask for it; later calls
// just return the flag. Benchmarks call it ahead of their timed loop so that loading is not
// measured.
bool LoadTransformers()
{
    static const bool loaded = [] {
        Vtrl::InitializeModules();
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        return true;
    }();
    return loaded;
}

// Counts one byte a pixel for each iteration. Call it after the timed loop, when the iteration
// count is final.
void SetPageBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * int64_t{Width} * Height);
}

void BM_Memcpy(benchmark::State& state)
{
    // The target is allocated ahead of the loop, so the row shows the copy alone and can serve as
    // the ceiling for the other bytes-per-second figures.
    std::vector<uint8_t> target(GrayPage().size());
    for (auto _ : state) {
        std::memcpy(target.data(), GrayPage().data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    SetPageBytes(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_TextureSmooth(benchmark::State& state)
{
    // The filter is built once outside the loop, so only Apply is timed. The path comes from the
    // benchmark's argument, which gives one row for each of the two paths on the same page.
    const Image::CTextureSmoothFilter filter(OurGrayPage());
    const auto path = static_cast<Image::TTextureSmoothPath>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.Apply(true, path).Get());
    }
    SetPageBytes(state);
}
BENCHMARK(BM_TextureSmooth)->Arg(Image::TSP_PixelByPixel)->Arg(Image::TSP_Rows)->Unit(benchmark::kMillisecond);

#if defined(LUMIVEX_HAVE_OPENCV)
void BM_OpenCVBilateral3x3(benchmark::State& state)
{
    // The Mat is a header over the page's own bytes, with no copy. The cast is needed because the
    // constructor takes a non-const pointer; the filter only reads its source.
    const cv::Mat source(Height, Width, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
    cv::Mat target;
    cv::setNumThreads(1);
    for (auto _ : state) {
        // A diameter of 3 gives the 3 x 3 window; both sigmas, for value and for distance, are 30.
        cv::bilateralFilter(source, target, 3, 30.0, 30.0);
        benchmark::DoNotOptimize(target.data);
    }
    SetPageBytes(state);
}
BENCHMARK(BM_OpenCVBilateral3x3)->Unit(benchmark::kMillisecond);
#endif

// --- The analysis stages -------------------------------------------------------------------------

const Vtrl::CPtr<Image::IImage>& Prepared()
{
    // The inverted page is made once and is the input of the smoothing stage and, through
    // Smoothed, of the edge object stages.
    static const Vtrl::CPtr<Image::IImage> page = [] {
        LoadTransformers();
        return Image::InvertImage(OurGrayPage(), nullptr);
    }();
    return page;
}

void BM_StagePrepare(benchmark::State& state)
{
    LoadTransformers();
    for (auto _ : state) {
        // Inversion to lightness, read through once.
        const Vtrl::CPtr<Image::IImage> prepared = Image::InvertImage(OurGrayPage(), nullptr);
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(prepared);
        // Reading each row makes the pass include any work the inverted image leaves until its
        // lines are asked for.
        for (int y = 0; y < Height; ++y) {
            benchmark::DoNotOptimize(reader->LockLine(y));
            reader->UnlockLine(y);
        }
    }
}
BENCHMARK(BM_StagePrepare)->Unit(benchmark::kMillisecond);

void BM_StageTextureSmoothing(benchmark::State& state)
{
    // Building the filter here also makes Prepared's image before the clock starts, so the
    // inversion is not charged to smoothing.
    const Image::CTextureSmoothFilter filter(Prepared());
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.Apply(false).Get());
    }
}
BENCHMARK(BM_StageTextureSmoothing)->Unit(benchmark::kMillisecond);

const Vtrl::CPtr<Image::IImage>& Smoothed()
{
    // Kept for the edge object benchmarks, which would otherwise have to repeat inversion and
    // smoothing to get their input.
    static const Vtrl::CPtr<Image::IImage> page = Image::CTextureSmoothFilter(Prepared()).Apply(true);
    return page;
}

void BM_StageEdgeObjectPass(benchmark::State& state)
{
    // Declared outside the loop so that the object count of the last pass is still there for the
    // counter.
    Image::CEdgeObjects objects;
    size_t extractions = 0;
    for (auto _ : state) {
        const Image::CEdgeObjectPassReport report = Image::FindEdgeObjects(Smoothed(), {}, objects);
        benchmark::DoNotOptimize(report.thresholds.data());
        // The report holds one threshold for each extraction, so its size tells how many
        // extractions one call made.
        extractions = report.thresholds.size();
    }
    state.counters["objects"] = objects.GetObjectCount();
    state.counters["extractions"] = double(extractions);
}
BENCHMARK(BM_StageEdgeObjectPass)->Unit(benchmark::kMillisecond);

void BM_StageMeasures(benchmark::State& state)
{
    Image::CEdgeObjects objects;
    for (auto _ : state) {
        // MergeSmallObjects changes the objects in place, so a second pass over the same set would
        // have less to do. Each iteration therefore extracts the objects again, with the clock
        // stopped.
        state.PauseTiming();
        Image::FindEdgeObjects(Smoothed(), {}, objects);
        state.ResumeTiming();
        {
            // The steps run in a fixed order: directions are counted on the objects as extracted,
            // then small ones are merged, and the two level measurements see the merged set. Each
            // measuring step gets its own row reader, and the making of the readers is part of the
            // time.
            Image::CGrayRows rows(Smoothed());
            Image::CountEdgeDirections(objects, rows);
        }
        Image::MergeSmallObjects(objects);
        Image::CGrayRows work(Smoothed());
        Image::MeasureObjectLevels(objects, work, nullptr, nullptr);
        Image::CGrayRows again(Smoothed());
        Image::MeasureSmoothedLevels(objects, again);
    }
}
BENCHMARK(BM_StageMeasures)->Unit(benchmark::kMillisecond);

void BM_AnalysePage(benchmark::State& state)
{
    LoadTransformers();
    const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    for (auto _ : state) {
        // A new run for each pass keeps results of the last one from being reused. Its
        // construction and destruction both fall inside the timed region.
        Image::CMainBinarizerRun run;
        benchmark::DoNotOptimize(Image::AnalysePage(run, OurGrayPage(), *params).Get());
    }
}
BENCHMARK(BM_AnalysePage)->Unit(benchmark::kMillisecond);

// --- The whole binarizer against its peers: speed on the A4 page, quality on the real page ------

Vtrl::CPtr<Image::IImage> GrayImage(const std::vector<uint8_t>& darkness, int width, int height)
{
    // Does for a page of any size what OurGrayPage does for the fixed one. The vector must hold
    // width x height bytes, rows packed.
    Vtrl::InitializeModules();
    Vtrl::CPtr<Image::CImageInfo> info(new Image::CImageInfo(width, height, 300, 300));
    Vtrl::CPtr<Image::IImage> page(new Image::CMemoryGrayImage(Vtrl::CPtr<Image::IImageInfo>(info.Get()), 16));
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(page);
    for (int y = 0; y < height; ++y) {
        std::memcpy(writer->LockLine(y), darkness.data() + int64_t{width} * y, size_t(width));
        writer->UnlockLine(y);
    }
    return page;
}

// 1 black, 0 white.
std::vector<uint8_t> BlackPixels(const Vtrl::CPtr<Image::IImage>& page, int width, int height)
{
    // Pixels start as white, so only the strokes need writing, and a line that has nothing but its
    // terminator stays all 0.
    std::vector<uint8_t> bits(size_t(width) * size_t(height), 0);
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(page);
    for (int y = 0; y < height; ++y) {
        for (const Image::CRleStroke* s = reader->LockLine(y); !IsRleTerminator(*s); ++s) {
            // A stroke covers Start up to but not including End: Start 3 and End 7 set the four
            // pixels 3 to 6.
            std::fill(bits.begin() + int64_t{width} * y + s->Start, bits.begin() + int64_t{width} * y + s->End,
                      uint8_t{1});
        }
        reader->UnlockLine(y);
    }
    return bits;
}

// The bundled page of the example host: lightness from the PNG, handed out as darkness.
struct CRealPage {
    // A width of 0 marks a page that could not be read; QualityPages tests for it.
    int width = 0;
    int height = 0;
    std::vector<uint8_t> darkness;
    // The ground truth for the scores, 1 for ink and 0 for paper, with one entry for each byte of
    // darkness.
    std::vector<uint8_t> ink;
};

const CRealPage& RealPage()
{
    static const CRealPage page = [] {
        CRealPage real;
        png_image image{};
        // libpng's simplified interface requires the version to be set before the read begins.
        image.version = PNG_IMAGE_VERSION;
        const std::string path = std::string(LUMIVEX_SOURCE_DIR) + "/examples/pages/nettle-compatibility.png";
        if (png_image_begin_read_from_file(&image, path.c_str())) {
            // The format is set between the two read calls: it asks libpng to convert to one gray
            // byte a pixel, and PNG_IMAGE_SIZE on the next line depends on it.
            image.format = PNG_FORMAT_GRAY;
            std::vector<uint8_t> light(PNG_IMAGE_SIZE(image));
            if (png_image_finish_read(&image, nullptr, light.data(), 0, nullptr)) {
                // The size is filled in only after the pixels have decoded, so a missing or broken
                // file leaves the width at 0 and both vectors empty.
                real.width = int(image.width);
                real.height = int(image.height);
                for (const uint8_t l : light) {
                    // A lightness of 40 becomes darkness 215 and ink 1; a lightness of 200 becomes
                    // darkness 55 and ink 0. The truth is thus the clean page cut at 128.
                    real.darkness.push_back(uint8_t(255 - l));
                    real.ink.push_back(l < 128 ? 1 : 0);
                }
            }
        }
        return real;
    }();
    return page;
}

// The quality pages: the clean real page and its degradations, fixed seeds.
struct CQualityPage {
    const char* name;
    BenchPage::CDegradedPage page;
};

// The order is part of the contract: BM_Quality's argument indexes this list, and QualityArgs
// registers the indices 0 to 5 for the clean page and the five degraded ones.
const std::vector<CQualityPage>& QualityPages()
{
    static const std::vector<CQualityPage> pages = [] {
        std::vector<CQualityPage> list;
        const CRealPage& real = RealPage();
        // Without the real page the list stays empty, and BM_Quality then reports an error for
        // each index instead of scoring nothing.
        if (real.width == 0) {
            return list;
        }
        list.push_back({"clean", {real.width, real.height, real.darkness, real.ink}});
        // Each degradation sets just the fields it is about and leaves the rest at their defaults,
        // so a row mostly shows how a binarizer copes with one kind of damage.
        BenchPage::CDegradation illumination;
        illumination.slope = 0.5;
        illumination.gutterShadow = 0.5;
        illumination.noiseSigma = 4;
        BenchPage::CDegradation stains;
        stains.slope = 0.1;
        stains.stains = 10;
        stains.noiseSigma = 4;
        BenchPage::CDegradation blur;
        blur.blurSigma = 1.8;
        blur.slope = 0.1;
        blur.noiseSigma = 4;
        BenchPage::CDegradation noise;
        noise.slope = 0.1;
        noise.noiseSigma = 22;
        noise.saltAndPepper = 0.003;
        BenchPage::CDegradation contrast;
        contrast.slope = 0.1;
        contrast.noiseSigma = 3;
        contrast.contrast = 0.25;
        const std::pair<const char*, BenchPage::CDegradation> kinds[] = {{"illumination", illumination},
                                                                         {"stains", stains},
                                                                         {"blur", blur},
                                                                         {"noise", noise},
                                                                         {"low-contrast", contrast}};
        // Seeds run from 51 for illumination to 55 for low contrast. A new kind put in the middle
        // would shift the seeds of those after it and so change their pages; add new ones at the
        // end.
        uint32_t seed = 51;
        for (const auto& [name, how] : kinds) {
            // The damaged page is made from the ink mask, not from the scanned gray values, so its
            // paper and ink levels come from the degradation settings.
            list.push_back({name, BenchPage::DegradeInk(real.ink, seed++, real.width, real.height, how)});
        }
        return list;
    }();
    return pages;
}

// PSNR of a binarization against the truth, both 0/1 (one wrong pixel in n: 10 log10(n)).
double Psnr(const std::vector<uint8_t>& result, const std::vector<uint8_t>& truth)
{
    int64_t wrong = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        // The comparison adds 1 for each differing pixel. The result must have at least as many
        // entries as the truth, which sets the loop's length.
        wrong += result[i] != truth[i];
    }
    // With values of 0 and 1 the mean squared error is the share of wrong pixels: 100 wrong in
    // 1,000,000 give 10 log10(10,000) = 40 dB. A perfect result would divide by zero, so it scores
    // a fixed 99.
    return wrong == 0 ? 99.0 : 10.0 * std::log10(double(truth.size()) / double(wrong));
}

// A binarizer of darkness bytes to 0/1 (1 ink).
using CBinarize = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, int, int)>;

// Takes darkness as it stands, with no inversion, because the library image holds darkness too.
// Turning the result into bytes is part of the time BM_Quality shows, here and in the other
// wrappers.
std::vector<uint8_t> OursMain(const std::vector<uint8_t>& darkness, int width, int height)
{
    LoadTransformers();
    const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    const Vtrl::CPtr<Image::IImage> page = GrayImage(darkness, width, height);
    return BlackPixels(Image::CMainBinarizer().Transform(page.Get(), params.Get(), nullptr), width, height);
}

// The fast binarizer computes its rows when they are read, so it is BlackPixels, reading them all,
// that makes the work happen.
std::vector<uint8_t> OursFast(const std::vector<uint8_t>& darkness, int width, int height)
{
    LoadTransformers();
    return BlackPixels(Image::BinarizeWithFastBinarizer(GrayImage(darkness, width, height)), width, height);
}

#if defined(LUMIVEX_HAVE_OPENCV)
// Turns OpenCV's 0 and 255 into 0 and 1. It walks the data as a single block, so the mask must be
// 8-bit, one channel and continuous, without gaps between rows.
std::vector<uint8_t> FromMask(const cv::Mat& mask)
{
    std::vector<uint8_t> bits(mask.total());
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = mask.data[i] != 0;
    }
    return bits;
}

std::vector<uint8_t> OpenCVOtsu(const std::vector<uint8_t>& darkness, int width, int height)
{
    cv::setNumThreads(1);
    const cv::Mat dark(height, width, CV_8UC1, const_cast<uint8_t*>(darkness.data()));
    cv::Mat ink;
    // Darkness above Otsu's threshold is ink.
    cv::threshold(dark, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return FromMask(ink);
}

// The peer is made anew for each call, so its set-up counts in the quality row's time, unlike in
// the ratio rows, where one peer is kept between runs.
std::vector<uint8_t> OpenCVAdaptive(const std::vector<uint8_t>& darkness, int width, int height)
{
    BenchPeers::COpenCVAdaptive peer(darkness, width, height, cv::ADAPTIVE_THRESH_MEAN_C);
    peer.Run();
    return FromMask(peer.Ink());
}

std::vector<uint8_t> OpenCVAdaptiveGaussian(const std::vector<uint8_t>& darkness, int width, int height)
{
    BenchPeers::COpenCVAdaptive peer(darkness, width, height, cv::ADAPTIVE_THRESH_GAUSSIAN_C);
    peer.Run();
    return FromMask(peer.Ink());
}
#endif

#if defined(LUMIVEX_HAVE_LEPTONICA)
std::vector<uint8_t> LeptonicaSauvola(const std::vector<uint8_t>& darkness, int width, int height)
{
    PIX* light = pixCreate(width, height, 8);
    for (int y = 0; y < height; ++y) {
        // Leptonica pads its rows to whole 32-bit words, so a line is found by words per line, not
        // by width. The byte macro takes care of the byte order within a word.
        l_uint32* line = pixGetData(light) + int64_t{pixGetWpl(light)} * y;
        for (int x = 0; x < width; ++x) {
            // Sauvola's method looks for dark text on light paper, hence the inversion from
            // darkness to lightness.
            SET_DATA_BYTE(line, x, 255 - darkness[size_t(y) * size_t(width) + size_t(x)]);
        }
    }
    PIX* binary = nullptr;
    // The half-width 15 makes a window of 2 x 15 + 1 = 31 pixels, the same as the OpenCV block
    // size. The three null pointers decline the mean, deviation and threshold images; just the
    // binary one is wanted.
    pixSauvolaBinarize(light, 15, 0.34f, 1, nullptr, nullptr, nullptr, &binary);
    std::vector<uint8_t> bits(size_t(width) * size_t(height), 0);
    // If the call gives no image, the result stays all paper, so the failure shows up as a poor
    // score and not as a crash.
    if (binary != nullptr) {
        for (int y = 0; y < height; ++y) {
            const l_uint32* line = pixGetData(binary) + int64_t{pixGetWpl(binary)} * y;
            for (int x = 0; x < width; ++x) {
                // In a 1-bit Leptonica image a set bit is black, so the bit can be stored as the
                // ink value directly.
                bits[size_t(y) * size_t(width) + size_t(x)] = uint8_t(GET_DATA_BIT(line, x));
            }
        }
        pixDestroy(&binary);
    }
    pixDestroy(&light);
    return bits;
}

std::vector<uint8_t> LeptonicaSauvolaTiled(const std::vector<uint8_t>& darkness, int width, int height)
{
    BenchPeers::CLeptonicaSauvolaTiled peer(darkness, width, height);
    peer.Run();
    return peer.Ink();
}
#endif

void BM_MainBinarizerA4(benchmark::State& state)
{
    LoadTransformers();
    // The parameters are made once, outside the loop; each pass constructs a fresh binarizer and
    // runs the whole analysis and output.
    const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Image::CMainBinarizer().Transform(OurGrayPage().Get(), params.Get(), nullptr).Get());
    }
    SetPageBytes(state);
}
BENCHMARK(BM_MainBinarizerA4)->Unit(benchmark::kMillisecond);

// The threshold map, its cell statistics, its completion and the output on an analysed run.
void BM_CompleteBinarization(benchmark::State& state)
{
    LoadTransformers();
    const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    for (auto _ : state) {
        // The analysis that completion needs is made again for each pass with the clock stopped,
        // so the row covers completion alone and always starts from an untouched run.
        state.PauseTiming();
        Image::CMainBinarizerRun run;
        Image::AnalysePage(run, OurGrayPage(), *params);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Image::CompleteBinarization(run, OurGrayPage()).Get());
    }
}
BENCHMARK(BM_CompleteBinarization)->Unit(benchmark::kMillisecond);

// Each completion stage on its own, on copies of one analysed run's map and records.
struct CAnalysedRun {
    // The fields are snapshots along the completion path. Stage benchmarks copy what they change
    // and must leave the snapshots as they are, since they are shared by all of them.
    Image::CMainBinarizerRun run;
    // The map as BuildThresholdMap leaves it, before the cells fill it in.
    Image::CThresholdMap map;
    // The cell records that came out of that same call, one for each cell of the layout.
    std::vector<Image::CCellHistogram> built;
    // The built records after PrepareCellHistograms.
    std::vector<Image::CCellHistogram> prepared;
    // The map after filling from the prepared cells; the starting point for interpolation.
    Image::CThresholdMap filled;
    // The filled map after interpolation, without the later raising over objects.
    // BM_StageOutputRows reads its thresholds from here.
    Image::CThresholdMap completed;
};

// The first caller pays for the analysis and all the snapshots. Each stage benchmark therefore
// calls it before its timed loop.
CAnalysedRun& AnalysedRun()
{
    static CAnalysedRun* const analysed = [] {
        LoadTransformers();
        // Kept for the process: the run holds its images and objects.
        auto* p = new CAnalysedRun();
        CAnalysedRun& a = *p;
        const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
        Image::AnalysePage(a.run, OurGrayPage(), *params);
        const Image::CMainBinarizerLayout& layout = a.run.layout;
        // The records must be sized to columns x rows before the map is built, as
        // BuildThresholdMap is given the vector to fill.
        a.built.resize(size_t(layout.cellColumns) * size_t(layout.cellRows));
        {
            Image::CGrayRows work(a.run.work);
            Image::BuildThresholdMap(a.run.objects, work, layout, a.map, a.built);
        }
        // PrepareCellHistograms works in place, so it gets a copy and the built records stay
        // available to BM_StageCellHistograms.
        a.prepared = a.built;
        Image::PrepareCellHistograms(a.prepared, layout.cellColumns, layout.cellRows);
        a.filled = a.map;
        // The fill receives its cells by a modifiable vector; handing it a copy keeps the prepared
        // snapshot intact whatever it does to them.
        std::vector<Image::CCellHistogram> cells = a.prepared;
        Image::CGrayRows work(a.run.work);
        Image::FillThresholdMapFromCells(work, layout, false, cells, a.filled);
        a.completed = a.filled;
        Image::InterpolateThresholdMap(a.completed);
        return p;
    }();
    return *analysed;
}

void BM_StageThresholdMap(benchmark::State& state)
{
    CAnalysedRun& a = AnalysedRun();
    for (auto _ : state) {
        // Fresh records and a fresh map for each pass, as the call expects them empty; allocating
        // them is part of the time.
        std::vector<Image::CCellHistogram> cells(a.built.size());
        Image::CThresholdMap map;
        Image::CGrayRows work(a.run.work);
        Image::BuildThresholdMap(a.run.objects, work, a.run.layout, map, cells);
        benchmark::DoNotOptimize(map.Row(0));
    }
    // The counters are gathered after the loop and describe the workload: how many real edge runs
    // there are, leaving out sentinels, and how many belong to a kept object. A run may have no
    // object, so the pointer is tested before its state.
    int64_t kept = 0, runs = 0;
    for (const Image::CEdgeRun& run : a.run.objects.GetRuns()) {
        runs += !run.IsSentinel();
        kept += run.Area != nullptr && run.Area->State == Image::EOS_Kept;
    }
    state.counters["runs"] = double(runs);
    state.counters["kept runs"] = double(kept);
    state.counters["above-threshold objects"] =
        double(std::count_if(a.run.objects.GetObjects().begin(), a.run.objects.GetObjects().end(),
                             [](const Image::CEdgeObject* o) { return o->State == Image::EOS_AboveLocalThreshold; }));
}
BENCHMARK(BM_StageThresholdMap)->Unit(benchmark::kMillisecond);

void BM_StageCellHistograms(benchmark::State& state)
{
    CAnalysedRun& a = AnalysedRun();
    for (auto _ : state) {
        // Preparation changes the records in place, so every pass needs its own copy. The copying
        // is timed along with the stage.
        std::vector<Image::CCellHistogram> cells = a.built;
        Image::PrepareCellHistograms(cells, a.run.layout.cellColumns, a.run.layout.cellRows);
        benchmark::DoNotOptimize(cells.data());
    }
}
BENCHMARK(BM_StageCellHistograms)->Unit(benchmark::kMillisecond);

void BM_StageFillFromCells(benchmark::State& state)
{
    CAnalysedRun& a = AnalysedRun();
    for (auto _ : state) {
        // Both the cells and the map are copied for each pass, so that a pass never starts from a
        // map that is already filled. The test for few gray levels is also inside the timed
        // region.
        std::vector<Image::CCellHistogram> cells = a.prepared;
        Image::CThresholdMap map = a.map;
        Image::CGrayRows work(a.run.work);
        Image::FillThresholdMapFromCells(work, a.run.layout, Image::HasFewGrayLevels(a.run.prepared), cells, map);
        benchmark::DoNotOptimize(map.Row(0));
    }
}
BENCHMARK(BM_StageFillFromCells)->Unit(benchmark::kMillisecond);

void BM_StageInterpolateAndRaise(benchmark::State& state)
{
    CAnalysedRun& a = AnalysedRun();
    for (auto _ : state) {
        // Starting from the filled map, each pass interpolates first and then raises the
        // thresholds over the objects, on its own copy.
        Image::CThresholdMap map = a.filled;
        Image::InterpolateThresholdMap(map);
        Image::RaiseThresholdOverObjects(a.run.objects, a.run.layout.workingSize.cx, map);
        benchmark::DoNotOptimize(map.Row(0));
    }
}
BENCHMARK(BM_StageInterpolateAndRaise)->Unit(benchmark::kMillisecond);

// The comparison and the run-length rows of the whole page.
void BM_StageOutputRows(benchmark::State& state)
{
    CAnalysedRun& a = AnalysedRun();
    // The row buffers are allocated once and reused for the whole page; room has space for the
    // longest run-length line a row of this width can need.
    std::vector<uint8_t> thresholds(Width), scratch;
    std::vector<Image::CRleStroke> room(size_t(RleLineRoom(Width)));
    for (auto _ : state) {
        Image::CGrayRows work(a.run.work);
        int64_t words = 0;
        for (int y = 0; y < Height; ++y) {
            // The map has half the page's resolution both ways: page rows 10 and 11 both use map
            // row 5, and each map value is spread over 2 pixels across. The loop runs over the
            // page's own size, so it relies on the work image having that size.
            Image::ExpandThresholdRow(a.completed.Row(y / 2), a.completed.Width(), 2, Width, thresholds.data());
            // ThresholdRow returns the end of what it wrote, so the difference is the number of
            // run-length words in the row. Summing them keeps the work from being optimised away.
            words += Image::ThresholdRow(work.Row(y), thresholds.data(), Width, room.data(), scratch) - room.data();
            work.ReleaseBelow(y + 1);
        }
        benchmark::DoNotOptimize(words);
    }
    SetPageBytes(state);
}
BENCHMARK(BM_StageOutputRows)->Unit(benchmark::kMillisecond);

void BM_FastBinarizerA4(benchmark::State& state)
{
    LoadTransformers();
    for (auto _ : state) {
        // The result is computed lazily: read every row.
        const Vtrl::CPtr<Image::IImage> result = Image::BinarizeWithFastBinarizer(OurGrayPage());
        const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(result);
        for (int y = 0; y < Height; ++y) {
            benchmark::DoNotOptimize(reader->LockLine(y));
            reader->UnlockLine(y);
        }
    }
    SetPageBytes(state);
}
BENCHMARK(BM_FastBinarizerA4)->Unit(benchmark::kMillisecond);

#if defined(LUMIVEX_HAVE_OPENCV)
void BM_OpenCVOtsuA4(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat dark(Height, Width, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
    // The output is kept across passes; OpenCV reuses its buffer when size and type match, so
    // allocation is paid only once.
    cv::Mat ink;
    for (auto _ : state) {
        cv::threshold(dark, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        benchmark::DoNotOptimize(ink.data);
    }
    SetPageBytes(state);
}
BENCHMARK(BM_OpenCVOtsuA4)->Unit(benchmark::kMillisecond);

void BM_OpenCVAdaptiveA4(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat dark(Height, Width, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
    // Adaptive thresholding is run on lightness here; the inversion is done once before the clock
    // starts.
    const cv::Mat light = 255 - dark;
    cv::Mat ink;
    for (auto _ : state) {
        // The threshold is the mean of the 31 x 31 block minus 10, and the inverse mode marks
        // pixels not above it as ink. With a local mean of 200 the limit is 190: a pixel of 180
        // becomes 255, one of 195 becomes 0.
        cv::adaptiveThreshold(light, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 31, 10);
        benchmark::DoNotOptimize(ink.data);
    }
    SetPageBytes(state);
}
BENCHMARK(BM_OpenCVAdaptiveA4)->Unit(benchmark::kMillisecond);

void BM_OpenCVAdaptiveGaussianA4(benchmark::State& state)
{
    // Made ahead of the loop, so that each pass measures Run and not the peer's set-up.
    BenchPeers::COpenCVAdaptive peer(GrayPage(), Width, Height, cv::ADAPTIVE_THRESH_GAUSSIAN_C);
    for (auto _ : state) {
        peer.Run();
    }
    SetPageBytes(state);
}
BENCHMARK(BM_OpenCVAdaptiveGaussianA4)->Unit(benchmark::kMillisecond);
#endif

#if defined(LUMIVEX_HAVE_LEPTONICA)
void BM_LeptonicaSauvolaA4(benchmark::State& state)
{
    // The lightness copy is built once outside the loop, which leaves only the thresholding to be
    // timed.
    PIX* light = pixCreate(Width, Height, 8);
    for (int y = 0; y < Height; ++y) {
        l_uint32* line = pixGetData(light) + int64_t{pixGetWpl(light)} * y;
        for (int x = 0; x < Width; ++x) {
            SET_DATA_BYTE(line, x, 255 - GrayPage()[size_t(y) * Width + size_t(x)]);
        }
    }
    for (auto _ : state) {
        PIX* binary = nullptr;
        pixSauvolaBinarize(light, 15, 0.34f, 1, nullptr, nullptr, nullptr, &binary);
        benchmark::DoNotOptimize(binary);
        // Each pass allocates a new result image, so it has to be freed within the pass or memory
        // would grow with the iteration count.
        pixDestroy(&binary);
    }
    pixDestroy(&light);
    SetPageBytes(state);
}
BENCHMARK(BM_LeptonicaSauvolaA4)->Unit(benchmark::kMillisecond);

void BM_LeptonicaSauvolaTiledA4(benchmark::State& state)
{
    BenchPeers::CLeptonicaSauvolaTiled peer(GrayPage(), Width, Height);
    for (auto _ : state) {
        peer.Run();
    }
    SetPageBytes(state);
}
BENCHMARK(BM_LeptonicaSauvolaTiledA4)->Unit(benchmark::kMillisecond);
#endif

// --- Ours / peer: medians of alternate runs, the ratio as the row's time -------------------------

void RunMainBinarizer()
{
    LoadTransformers();
    // Static, so that repeated runs in the ratio rows do not pay for making the parameters again.
    static const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    benchmark::DoNotOptimize(Image::CMainBinarizer().Transform(OurGrayPage().Get(), params.Get(), nullptr).Get());
}

void RunFastBinarizer()
{
    LoadTransformers();
    const Vtrl::CPtr<Image::IImage> result = Image::BinarizeWithFastBinarizer(OurGrayPage());
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(result);
    // The rows are read here for the same reason as in BM_FastBinarizerA4: without it the
    // binarizing would hardly be measured.
    for (int y = 0; y < Height; ++y) {
        benchmark::DoNotOptimize(reader->LockLine(y));
        reader->UnlockLine(y);
    }
}

// The constant exists for its initialiser, which registers the ratio rows while the program starts
// up, before the benchmarks are run. It must therefore only define and hand over the functions,
// not run them.
const bool g_ratioRows = [] {
#if defined(LUMIVEX_HAVE_OPENCV)
    // Peers are made at their first run (the ratio row's warm-up), not at start-up.
    const auto mean = [] {
        // The static belongs to the lambda's body, so the main and the fast binarizer rows, which
        // both use this lambda, share one peer.
        static BenchPeers::COpenCVAdaptive peer(GrayPage(), Width, Height, cv::ADAPTIVE_THRESH_MEAN_C);
        peer.Run();
    };
    const auto gaussian = [] {
        static BenchPeers::COpenCVAdaptive peer(GrayPage(), Width, Height, cv::ADAPTIVE_THRESH_GAUSSIAN_C);
        peer.Run();
    };
    const auto otsu = [] {
        const cv::Mat dark(Height, Width, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
        static cv::Mat ink;
        cv::threshold(dark, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        benchmark::DoNotOptimize(ink.data);
    };
    const auto bilateral = [] {
        const cv::Mat source(Height, Width, CV_8UC1, const_cast<uint8_t*>(GrayPage().data()));
        static cv::Mat target;
        cv::bilateralFilter(source, target, 3, 30.0, 30.0);
        benchmark::DoNotOptimize(target.data);
    };
    // The filter is constructed in each run here, whereas BM_TextureSmooth times Apply alone.
    const auto smooth = [] { benchmark::DoNotOptimize(Image::CTextureSmoothFilter(OurGrayPage()).Apply(true).Get()); };
    BenchPeers::RegisterRatioRow("Ratio/MainBinarizer/OpenCVOtsu", RunMainBinarizer, otsu);
    BenchPeers::RegisterRatioRow("Ratio/MainBinarizer/OpenCVAdaptiveMean31", RunMainBinarizer, mean);
    BenchPeers::RegisterRatioRow("Ratio/MainBinarizer/OpenCVAdaptiveGaussian31", RunMainBinarizer, gaussian);
    BenchPeers::RegisterRatioRow("Ratio/FastBinarizer/OpenCVAdaptiveMean31", RunFastBinarizer, mean);
    BenchPeers::RegisterRatioRow("Ratio/FastBinarizer/OpenCVAdaptiveGaussian31", RunFastBinarizer, gaussian);
    BenchPeers::RegisterRatioRow("Ratio/TextureSmooth/OpenCVBilateral3x3", smooth, bilateral);
#endif
#if defined(LUMIVEX_HAVE_LEPTONICA)
    const auto tiled = [] {
        static BenchPeers::CLeptonicaSauvolaTiled peer(GrayPage(), Width, Height);
        peer.Run();
    };
    const auto sauvola = [] {
        // The lightness image is made at the first run and kept for the process, so later runs
        // time just the thresholding and the freeing of its result.
        static PIX* light = [] {
            PIX* pix = pixCreate(Width, Height, 8);
            for (int y = 0; y < Height; ++y) {
                l_uint32* line = pixGetData(pix) + int64_t{pixGetWpl(pix)} * y;
                for (int x = 0; x < Width; ++x) {
                    SET_DATA_BYTE(line, x, 255 - GrayPage()[size_t(y) * Width + size_t(x)]);
                }
            }
            return pix;
        }();
        PIX* binary = nullptr;
        pixSauvolaBinarize(light, 15, 0.34f, 1, nullptr, nullptr, nullptr, &binary);
        benchmark::DoNotOptimize(binary);
        pixDestroy(&binary);
    };
    BenchPeers::RegisterRatioRow("Ratio/MainBinarizer/LeptonicaSauvola", RunMainBinarizer, sauvola);
    BenchPeers::RegisterRatioRow("Ratio/MainBinarizer/LeptonicaSauvolaTiled", RunMainBinarizer, tiled);
#endif
    return true;
}();

// Quality: F-measure (percent) and PSNR (dB) of every binarizer on every quality page, with its
// time on that page.
void BM_Quality(benchmark::State& state, const CBinarize& binarize)
{
    const auto& pages = QualityPages();
    const size_t index = size_t(state.range(0));
    // The check comes before the loop because the list is empty when the page could not be read;
    // indexing it would go out of bounds.
    if (index >= pages.size()) {
        state.SkipWithError("the bundled page is missing");
        return;
    }
    const BenchPage::CDegradedPage& page = pages[index].page;
    std::vector<uint8_t> result;
    for (auto _ : state) {
        result = binarize(page.darkness, page.width, page.height);
    }
    state.SetLabel(pages[index].name);
    // The scores are computed after the loop from the last result, so they add nothing to the
    // time. F is scaled from a fraction to percent.
    state.counters["F"] = 100.0 * BenchPage::FMeasure(result, page.ink);
    state.counters["PSNR"] = Psnr(result, page.ink);
}

void QualityArgs(benchmark::internal::Benchmark* b)
{
    // The bound must equal the number of entries in QualityPages: a smaller one leaves pages out,
    // a larger one gives rows that only report an error.
    for (int i = 0; i < 6; ++i) {
        b->Arg(i);
    }
    // One iteration for each of three repetitions is enough for these slow runs, and only the
    // aggregates of the three are printed.
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

// Wrapping each function as a CBinarize lets BM_Quality serve them all; a new binarizer needs only
// a wrapper with that signature and a line here.
BENCHMARK_CAPTURE(BM_Quality, Ours, CBinarize(OursMain))->Apply(QualityArgs);
BENCHMARK_CAPTURE(BM_Quality, OursFast, CBinarize(OursFast))->Apply(QualityArgs);
#if defined(LUMIVEX_HAVE_OPENCV)
BENCHMARK_CAPTURE(BM_Quality, OpenCVOtsu, CBinarize(OpenCVOtsu))->Apply(QualityArgs);
BENCHMARK_CAPTURE(BM_Quality, OpenCVAdaptive, CBinarize(OpenCVAdaptive))->Apply(QualityArgs);
BENCHMARK_CAPTURE(BM_Quality, OpenCVAdaptiveGaussian, CBinarize(OpenCVAdaptiveGaussian))->Apply(QualityArgs);
#endif
#if defined(LUMIVEX_HAVE_LEPTONICA)
BENCHMARK_CAPTURE(BM_Quality, LeptonicaSauvola, CBinarize(LeptonicaSauvola))->Apply(QualityArgs);
BENCHMARK_CAPTURE(BM_Quality, LeptonicaSauvolaTiled, CBinarize(LeptonicaSauvolaTiled))->Apply(QualityArgs);
#endif

} // namespace
