// The texture smoother on the A4 colour page against OpenCV's 3 x 3 bilateral filter; the texture
// filter of the transformation services (op 9) over a whole-page region against a memcpy and
// OpenCV's 3 x 3 box blur; and the counter band search on a 4000 x 3000 meter photograph with the
// skew search faked, beside its profiles and band search alone. One thread.
// Run with random interleaving and repetitions, and read medians and minimums:
//   texturesmoother_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=9
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/imagetransformationservices.h"
#include "Image/region.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "filters/gasmetercounters.h"
#include "filters/texturesmoother.h"
#include "pagerenderings.h"
#include "quality/colorfinder.h"
#include "services/doors.h"

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times three image operations against simpler work on the same input, so that their cost can be
// read as a ratio. Pages and the photograph are built on first use in function-local statics and
// then shared, and each benchmark fetches its input before its timing loop. The page benchmarks
// report bytes per second through SetBytes, which makes gray and colour runs comparable. The
// counter benchmarks narrow step by step: the whole search, then profiles with band search and
// start columns, then the band search on ready row profiles.
constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;

Vtrl::CPtr<Image::IImageServices> Services()
{
    return BenchSetup::Services({TRANSFORMER_MODULE});
}

// Rendered on the first call and kept until the program ends. The returned reference stays valid,
// so the OpenCV matrices can point straight into this buffer.
const std::vector<uint8_t>& ColorPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderColorTextPage(Seed, Width, Height);
    return page;
}
const std::vector<uint8_t>& GrayPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}
// Made from the bytes of ColorPage(), so the library and OpenCV work on the same picture.
const Vtrl::CPtr<Image::IImage>& OurColorPage()
{
    static const Vtrl::CPtr<Image::IImage> page =
        BenchPage::MakeColorImage(*Services(), ColorPage().data(), Width, Height);
    return page;
}
const Vtrl::CPtr<Image::IImage>& OurGrayPage()
{
    static const Vtrl::CPtr<Image::IImage> page =
        BenchPage::MakeGrayImage(*Services(), GrayPage().data(), Width, Height);
    return page;
}

// Call it after the timing loop, when iterations() holds the full count. channels is the number of
// bytes per pixel, 1 for gray and 3 for colour; starting the product with int64_t keeps it from
// overflowing int.
void SetBytes(benchmark::State& state, int channels)
{
    state.SetBytesProcessed(state.iterations() * int64_t{Width} * Height * channels);
}

// --- The texture smoother on the colour page -------------------------------------------------------

void BM_MemcpyColorPage(benchmark::State& state)
{
    // Allocated before the loop, so only the copying is timed. This first call also renders the
    // page, again outside the timing.
    std::vector<uint8_t> target(ColorPage().size());
    for (auto _ : state) {
        std::memcpy(target.data(), ColorPage().data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    SetBytes(state, 3);
}
BENCHMARK(BM_MemcpyColorPage)->Unit(benchmark::kMillisecond);

void BM_TextureSmootherColor(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& page = OurColorPage();
    const Image::CTextureSmoother smoother;
    for (auto _ : state) {
        // The raw pointer is used within the same expression, while the returned image is still
        // held.
        benchmark::DoNotOptimize(smoother.Transform(page.Get(), nullptr, nullptr).Get());
    }
    SetBytes(state, 3);
}
BENCHMARK(BM_TextureSmootherColor)->Unit(benchmark::kMillisecond);

#if defined(LUMIVEX_HAVE_OPENCV)
void BM_OpenCVBilateral3x3Color(benchmark::State& state)
{
    // Wraps the page bytes without copying them. The cast is needed because the constructor takes
    // a non-const pointer; the filter only reads its source.
    const cv::Mat source(Height, Width, CV_8UC3, const_cast<uint8_t*>(ColorPage().data()));
    // Declared outside the loop so that OpenCV allocates it in the first iteration and reuses it
    // afterwards, as size and type stay the same.
    cv::Mat target;
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::bilateralFilter(source, target, 3, 30.0, 30.0);
        benchmark::DoNotOptimize(target.data);
    }
    SetBytes(state, 3);
}
BENCHMARK(BM_OpenCVBilateral3x3Color)->Unit(benchmark::kMillisecond);
#endif

// --- Op 9 over the whole page -------------------------------------------------------------------------

void BM_MemcpyGrayPage(benchmark::State& state)
{
    std::vector<uint8_t> target(GrayPage().size());
    for (auto _ : state) {
        std::memcpy(target.data(), GrayPage().data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    SetBytes(state, 1);
}
BENCHMARK(BM_MemcpyGrayPage)->Unit(benchmark::kMillisecond);

// Arg 1 gray, 2 colour: the cached image made and every line read once.
void BM_FilterTextureWholePage(benchmark::State& state)
{
    // The argument decides the page, the reader type and the byte count together; these three must
    // agree.
    const bool gray = state.range(0) == 1;
    const Vtrl::CPtr<Image::IImage>& page = gray ? OurGrayPage() : OurColorPage();
    const auto transforms =
        Vtrl::CreateObject<Image::IImageTransformationServices>(u"Image.ImageTransformationServices");
    const Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect({0, 0, Width, Height});
    for (auto _ : state) {
        // A new filtered image in each iteration, so lines read in an earlier one cannot shorten
        // this one.
        const Vtrl::CPtr<Image::IImage> filtered = transforms->FilterTexture(page, region);
        if (gray) {
            BenchPage::ReadAllLines<Image::IGrayImageReader>(filtered, Height);
        } else {
            BenchPage::ReadAllLines<Image::IRGBImageReader>(filtered, Height);
        }
    }
    SetBytes(state, gray ? 1 : 3);
}
BENCHMARK(BM_FilterTextureWholePage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

#if defined(LUMIVEX_HAVE_OPENCV)
void BM_OpenCVBlur3x3(benchmark::State& state)
{
    // Takes the same arguments as the texture filter benchmark, 1 for gray and 2 for colour, so
    // the results pair up by argument.
    const bool gray = state.range(0) == 1;
    const cv::Mat source(Height, Width, gray ? CV_8UC1 : CV_8UC3,
                         const_cast<uint8_t*>(gray ? GrayPage().data() : ColorPage().data()));
    cv::Mat target;
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::blur(source, target, cv::Size(3, 3));
        benchmark::DoNotOptimize(target.data);
    }
    SetBytes(state, gray ? 1 : 3);
}
BENCHMARK(BM_OpenCVBlur3x3)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

// --- The counter band search ------------------------------------------------------------------------

constexpr int PhotoWidth = 4000;
constexpr int PhotoHeight = 3000;

// A meter photograph: noisy paper, six red counter strips with dark digits to their left.
const Vtrl::CPtr<Image::IImage>& MeterPhoto()
{
    static const Vtrl::CPtr<Image::IImage> photo = [] {
        std::mt19937 random(7);
        std::vector<uint8_t> bgr(size_t{3} * PhotoWidth * PhotoHeight);
        for (int y = 0; y < PhotoHeight; ++y) {
            // Strips fill rows 200 to 319 of every 450, so they start at rows 200, 650 and so on
            // up to 2900. The one at 2900 is cut off by the page end after 100 rows.
            const bool strip = y % 450 >= 200 && y % 450 < 320;
            for (int x = 0; x < PhotoWidth; ++x) {
                uint8_t* p = &bgr[(size_t(y) * PhotoWidth + x) * 3];
                // Drawn for every pixel, also for those painted over below, so the paper noise
                // does not change when strips or digits are moved.
                const uint8_t paper = static_cast<uint8_t>(190 + random() % 30);
                p[0] = p[1] = p[2] = paper;
                if (strip && x >= 2300 && x < 3600) {
                    // Blue, green, red: a strong red over columns 2300 to 3599.
                    p[0] = 40, p[1] = 40, p[2] = 220;
                } else if (strip && x >= 400 && x < 2200 && x % 150 < 60 && y % 450 >= 220 && y % 450 < 300) {
                    // Dark bars stand in for digits: 60 columns wide every 150, from column 450 to
                    // 2159, which makes 12 per strip. They are 80 rows high, starting 20 rows
                    // below the strip's top.
                    p[0] = p[1] = p[2] = 30;
                }
            }
        }
        return BenchPage::MakeColorImage(*Services(), bgr.data(), PhotoWidth, PhotoHeight, 300, 4);
    }();
    return photo;
}

// The counter search's red match: the colour finder over the counters' hue window.
Vtrl::CPtr<Image::IImage> RedMatch(const Vtrl::CPtr<Image::IImage>& image)
{
    const uint8_t range[3] = {250, 10, 30};
    return Image::CColorFinder().FindColor(image, range, nullptr);
}

void BM_ComputeGasCounters(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& photo = MeterPhoto();
    int64_t bands = 0;
    for (auto _ : state) {
        // Declared inside the loop so that each search starts with an empty list.
        Vtrl::CArray<Vtrl::CRect> counters;
        benchmark::DoNotOptimize(Image::ComputeGasCounters(photo, counters).Get());
        bands = counters.GetSize();
    }
    // Reports the number of bands from the last iteration beside the time, so a change in speed
    // that comes from finding more or fewer bands can be noticed.
    state.counters["bands"] = static_cast<double>(bands);
}
BENCHMARK(BM_ComputeGasCounters)->Unit(benchmark::kMillisecond);

// The row profile, the band search and the column profiles of the bands, on a ready match image
// and binarized page.
void BM_GasCounterProfilesAndBands(benchmark::State& state)
{
    using namespace Image::GasCounters;
    const Vtrl::CPtr<Image::IImage>& photo = MeterPhoto();
    const Vtrl::CPtr<Image::IImage> match = RedMatch(photo);
    const Vtrl::CPtr<Image::IImage> bw = BinarizeForCounters(photo, EstimateCounterResolution(photo));
    // Reads every line once before the loop, so that work done on a first reading of the binarized
    // page is not timed.
    BenchPage::ReadAllLines<Image::IRLEImageReader>(bw, PhotoHeight);
    for (auto _ : state) {
        // The row profile is rebuilt in each iteration and is part of the time, unlike in the band
        // search benchmark below.
        const std::vector<CBand> bands =
            FindCounterBands(BuildRowProfile(match, bw), Vtrl::CSize(PhotoWidth, PhotoHeight));
        // Each band is cut out over the full photo width and gets its own column profile, so this
        // part of the time grows with the number and height of the bands.
        for (const CBand& band : bands) {
            benchmark::DoNotOptimize(FindColouredStartColumn(
                BuildColumnProfile(Image::CutImageToRect(match, Vtrl::CRect(0, band.Top, PhotoWidth, band.End)))));
        }
    }
}
BENCHMARK(BM_GasCounterProfilesAndBands)->Unit(benchmark::kMillisecond);

void BM_GasCounterBandSearchAlone(benchmark::State& state)
{
    using namespace Image::GasCounters;
    const Vtrl::CPtr<Image::IImage>& photo = MeterPhoto();
    // Colour match, binarization and row profile are all done once here, which leaves only the
    // search over the finished rows in the loop.
    const std::vector<CProfileItem> rows =
        BuildRowProfile(RedMatch(photo), BinarizeForCounters(photo, EstimateCounterResolution(photo)));
    for (auto _ : state) {
        // data() is taken from a temporary vector that lives until the end of this statement, so
        // building and freeing the result are timed too.
        benchmark::DoNotOptimize(FindCounterBands(rows, Vtrl::CSize(PhotoWidth, PhotoHeight)).data());
    }
}
BENCHMARK(BM_GasCounterBandSearchAlone)->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main, which reads the command line flags and runs the benchmarks registered above. It
// stands outside the unnamed namespace because main must be a global function.
BENCHMARK_MAIN();
