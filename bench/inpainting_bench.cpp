// Inpainting on the A4 page at 300 dpi (pagegenerator.h, pagerenderings.h), against OpenCV's Telea
// inpainting (cv::inpaint, INPAINT_TELEA, radius 3) in the same run, one thread.
//
// Damage, from a fixed seed: 600 specks of 1 to 10 pixels, half on paper and half on text, a
// stamp-sized elliptic blob (240 x 160) and a 300 x 200 rectangle. The same final hole goes to both
// fills; the counters give the mean absolute error per channel inside the hole against the
// undamaged page ("MAE" for gray, "MAE_B", "MAE_G", "MAE_R" for colour). The fill is fixed by its
// rules: its error is reported, not tuned.
//
// Rows:
//   - Fill/Gray/Ours and Fill/Color/Ours: InpaintWithGrayMask; Fill/*/Telea: cv::inpaint.
//   - InpaintImage/Mode:n: the whole entry on the gray page with the caller's mask (black = hole),
//     mask preparation included.
//   - RemoveGarbageFromColorImage: speck removal of size 10 on the companion (the page's
//     black-and-white text with the specks), then the fill of the colour page.
//
// Run with random interleaving and repetitions, and read the medians and minimums:
//   inpainting_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=9
//                    --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/transformerparams.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "filters/inpainting.h"
#include "pagegenerator.h"
#include "pagerenderings.h"

#if LUMIVEX_HAVE_OPENCV_PHOTO
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

// Measures the library's inpainting and OpenCV's on identical damage and reports how far each fill
// lands from the undamaged page. The text mask, the hole and the two truth pages are
// function-local statics, computed on first use and shared by the benchmarks as packed arrays
// indexed y * Width + x. Helpers turn these arrays into library images before the timed loop;
// after it, ReadAll turns a result back into a packed array for HoleError. Watch the polarity of
// the hole: it is 1 in Damage(), 0 in GrayMask() and black in BlackAndWhite(Damage()).
constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
// The text mask and both renderings take this same seed and size. They have to agree, because
// Damage() sorts its specks into ink and paper by the mask and then applies them to the
// renderings.
constexpr uint32_t Seed = 2024;
// 64 bits wide, so that products with the channel count and the number of iterations are computed
// in 64 bits too.
constexpr int64_t Pixels = int64_t{Width} * Height;

Vtrl::CPtr<Image::IImageServices> Services()
{
    return BenchSetup::Services({TRANSFORMER_MODULE});
}

// Statistic over the repetitions, one value for each. The list must not be empty, since the result
// of min_element is dereferenced unchecked.
double Minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

const std::vector<uint8_t>& TextMask()
{
    static const std::vector<uint8_t> mask = BenchPage::TextPageMask(Seed, Width, Height);
    return mask;
}

// The hole: 1 on damaged pixels.
const std::vector<uint8_t>& Damage()
{
    static const std::vector<uint8_t> damage = [] {
        std::vector<uint8_t> hole(static_cast<size_t>(Pixels), 0);
        // The output of mt19937 is fixed by the C++ standard, and plain % keeps it so, whereas the
        // standard distributions may differ between libraries. Any added, removed or reordered
        // draw below changes the hole and with it the reported errors.
        std::mt19937 random(Seed + 57);
        const std::vector<uint8_t>& text = TextMask();
        int onText = 0;
        int onPaper = 0;
        // Draws positions until both kinds have 300 specks. The loop can end only if the mask has
        // both ink and paper inside the margins.
        while (onText + onPaper < 600) {
            // The margin of 130 stands in for bounds checks: a speck reaches at most 3 columns
            // right (w is at most 4) and 9 rows down (area 10, w 1) from this position.
            const int x = 130 + static_cast<int>(random() % (Width - 260));
            const int y = 130 + static_cast<int>(random() % (Height - 260));
            const bool ink = text[static_cast<size_t>(y) * Width + x] != 0;
            // A position of a kind that is already full is dropped before its area and width are
            // drawn. The kind is judged by the speck's first pixel; the rest may lie on the other
            // kind.
            if ((ink && onText >= 300) || (!ink && onPaper >= 300)) {
                continue;
            }
            (ink ? onText : onPaper) += 1;
            const int area = 1 + static_cast<int>(random() % 10);
            // Capping the width by the area keeps the first row of the speck full.
            const int w = 1 + static_cast<int>(random() % std::min(area, 4));
            for (int i = 0; i < area; ++i) {
                // Fills row by row, w pixels to a row: area 7 with w 3 gives rows of 3, 3 and 1.
                // Specks may overlap, so the hole can have fewer pixels than the areas add up to.
                hole[static_cast<size_t>(y + i / w) * Width + x + i % w] = 1;
            }
        }
        // The stamp: an ellipse of 240 x 160 around (700, 2900); the rectangle (1500, 600) 300 x 200.
        for (int y = 2820; y < 2980; ++y) {
            for (int x = 580; x < 820; ++x) {
                const double dx = (x - 700) / 120.0;
                const double dy = (y - 2900) / 80.0;
                // The centre is a pixel and the loops are half-open, so the left tip x = 580 (dx =
                // -1) belongs to the blob on row 2900, while x = 820 on the right is never
                // visited.
                if (dx * dx + dy * dy <= 1.0) {
                    hole[static_cast<size_t>(y) * Width + x] = 1;
                }
            }
        }
        for (int y = 600; y < 800; ++y) {
            // Covers columns 1500 to 1799. These fixed coordinates are not checked: the page must
            // be at least 1800 wide and, for the stamp, 2980 high.
            std::fill_n(hole.begin() + static_cast<int64_t>(y) * Width + 1500, 300, uint8_t{1});
        }
        return hole;
    }();
    return damage;
}

const std::vector<uint8_t>& GrayTruth()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}

const std::vector<uint8_t>& ColorTruth()
{
    static const std::vector<uint8_t> page = BenchPage::RenderColorTextPage(Seed, Width, Height);
    return page;
}

// Writes a page line by line through fill(line, y, bytesPerPixel) and returns the same page.
// Writer has to fit the kind of page, as the dynamic_cast gives null otherwise. The function
// shares its name with the namespace; Image:: still finds the namespace, because lookup before ::
// passes over functions.
template <class Writer, class Fill>
Vtrl::CPtr<Image::IImage> Image(const Vtrl::CPtr<Image::IImage>& page, int bytesPerPixel, Fill fill)
{
    const auto writer = Vtrl::CPtr<Writer>(dynamic_cast<Writer*>(page->CreateWriter().Get()));
    for (int y = 0; y < Height; ++y) {
        fill(reinterpret_cast<uint8_t*>(writer->LockLine(y)), y, bytesPerPixel);
        writer->UnlockLine(y);
    }
    return page;
}

// The damaged pages: hole pixels white.
Vtrl::CPtr<Image::IImage> DamagedGray()
{
    return Image<Image::IGrayImageWriter>(Services()->CreateMappedGrayImage(Width, Height, 300, 4), 1,
                                          [](uint8_t* line, int y, int) {
                                              for (int x = 0; x < Width; ++x) {
                                                  const size_t i = static_cast<size_t>(y) * Width + x;
                                                  // The hole is 0 here and 255 per channel in
                                                  // DamagedColor. BM_FillTelea writes the same two
                                                  // values, so both fills start from equal pixels.
                                                  line[x] = Damage()[i] != 0 ? 0 : GrayTruth()[i];
                                              }
                                          });
}

Vtrl::CPtr<Image::IImage> DamagedColor()
{
    return Image<Image::IRGBImageWriter>(Services()->CreateMappedRGBImage(Width, Height, 300, 4), 3,
                                         [](uint8_t* line, int y, int) {
                                             for (int x = 0; x < Width; ++x) {
                                                 const size_t i = static_cast<size_t>(y) * Width + x;
                                                 for (int c = 0; c < 3; ++c) {
                                                     line[3 * x + c] = Damage()[i] != 0 ? 255 : ColorTruth()[3 * i + c];
                                                 }
                                             }
                                         });
}

// The fill's gray mask: 0 on the hole, 255 elsewhere.
Vtrl::CPtr<Image::IImage> GrayMask()
{
    return Image<Image::IGrayImageWriter>(Services()->CreateMappedGrayImage(Width, Height, 300, 4), 1,
                                          [](uint8_t* line, int y, int) {
                                              for (int x = 0; x < Width; ++x) {
                                                  // Turns the polarity round: a 1 in Damage() becomes
                                                  // 0.
                                                  line[x] = Damage()[static_cast<size_t>(y) * Width + x] != 0 ? 0 : 255;
                                              }
                                          });
}

// A black-and-white image of the given bits (1 black).
Vtrl::CPtr<Image::IImage> BlackAndWhite(const std::vector<uint8_t>& bits)
{
    Vtrl::CPtr<Image::IImage> page = Services()->CreateMemoryRLEImage(Width, Height, 300);
    const auto writer = Image::CreateRLEImageWriter(page);
    for (int y = 0; y < Height; ++y) {
        Image::CRleStroke* const room = writer->BeginLine(y);
        Image::CRleStroke* out = room;
        const uint8_t* row = bits.data() + static_cast<int64_t>(y) * Width;
        // Gathers runs of set pixels into half-open strokes: the row 0 1 1 0 1 gives {1, 3} and
        // {4, 5}. There is no step in the loop header because both branches advance x themselves.
        // Positions are stored in 16 bits, so Width may not exceed 32767.
        for (int x = 0; x < Width;) {
            if (row[x] == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < Width && row[x] != 0) {
                ++x;
            }
            *out++ = {static_cast<int16_t>(start), static_cast<int16_t>(x)};
        }
        *out++ = RleTerminator;
        writer->EndLine(y, out);
        writer->UnlockLine(y);
    }
    return page;
}

// Mean absolute error inside the hole of channel c of `pixels` (channels bytes per pixel).
double HoleError(const uint8_t* pixels, const std::vector<uint8_t>& truth, int channels, int c)
{
    int64_t sum = 0;
    int64_t count = 0;
    for (int64_t i = 0; i < Pixels; ++i) {
        if (Damage()[static_cast<size_t>(i)] != 0) {
            // Two hole pixels that are off by 4 and by 10 give a sum of 14 and a mean of 7.0.
            // Pixels outside the hole are left out, so the error is not diluted by the untouched
            // page.
            sum += std::abs(int{pixels[i * channels + c]} - int{truth[static_cast<size_t>(i * channels + c)]});
            ++count;
        }
    }
    // An empty hole reports 0.0 instead of dividing by zero.
    return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
}

// Copies the image into rows without padding, the layout of the truth arrays, so that HoleError
// can index both alike. One channel selects the gray reader, any other count the colour reader.
std::vector<uint8_t> ReadAll(const Vtrl::CPtr<Image::IImage>& image, int channels)
{
    std::vector<uint8_t> out(static_cast<size_t>(Pixels * channels));
    const auto reader = image->CreateReader();
    for (int y = 0; y < Height; ++y) {
        // The cast to a reference throws std::bad_cast if the image is not of the kind that
        // channels asks for.
        const void* line = channels == 1
                               ? static_cast<const void*>(dynamic_cast<Image::IGrayImageReader&>(*reader).LockLine(y))
                               : static_cast<const void*>(dynamic_cast<Image::IRGBImageReader&>(*reader).LockLine(y));
        // The copy has to come before UnlockLine, while the line is still locked.
        std::memcpy(out.data() + static_cast<int64_t>(y) * Width * channels, line,
                    static_cast<size_t>(Width) * channels);
        reader->UnlockLine(y);
    }
    return out;
}

void ReportErrors(benchmark::State& state, const uint8_t* pixels, int channels)
{
    if (channels == 1) {
        state.counters["MAE"] = HoleError(pixels, GrayTruth(), 1, 0);
        return;
    }
    // Channels 0, 1 and 2 are blue, green and red, in the byte order of the colour page.
    state.counters["MAE_B"] = HoleError(pixels, ColorTruth(), 3, 0);
    state.counters["MAE_G"] = HoleError(pixels, ColorTruth(), 3, 1);
    state.counters["MAE_R"] = HoleError(pixels, ColorTruth(), 3, 2);
}

void BM_FillOurs(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    const Vtrl::CPtr<Image::IImage> page = channels == 1 ? DamagedGray() : DamagedColor();
    const Vtrl::CPtr<Image::IImage> mask = GrayMask();
    // Declared outside the loop so that the last fill is still there for the error report. Each
    // assignment replaces the previous result within the timed loop.
    Vtrl::CPtr<Image::IImage> result;
    for (auto _ : state) {
        result = Image::InpaintWithGrayMask(services, page, mask);
        benchmark::DoNotOptimize(result.Get());
    }
    // The vector from ReadAll is a temporary that lives until the end of this statement, long
    // enough for the pointer passed on. Reading back and comparing stay outside the timing.
    ReportErrors(state, ReadAll(result, channels).data(), channels);
    state.SetBytesProcessed(state.iterations() * Pixels * channels);
}
// The argument is the channel count: it picks the damaged page, the truth to compare with and the
// bytes per pixel.
BENCHMARK(BM_FillOurs)
    ->Name("Fill/Gray/Ours")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_FillOurs)
    ->Name("Fill/Color/Ours")
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);

#if LUMIVEX_HAVE_OPENCV_PHOTO
void BM_FillTelea(benchmark::State& state)
{
    // OpenCV's thread count is a setting of the whole process, so it stays at one for benchmarks
    // that run later.
    cv::setNumThreads(1);
    const int channels = static_cast<int>(state.range(0));
    // A copy, because the hole is painted into it below and the cached truth must stay whole for
    // the error report.
    std::vector<uint8_t> damaged = channels == 1 ? GrayTruth() : ColorTruth();
    for (int64_t i = 0; i < Pixels; ++i) {
        if (Damage()[static_cast<size_t>(i)] != 0) {
            for (int c = 0; c < channels; ++c) {
                damaged[static_cast<size_t>(i * channels + c)] = channels == 1 ? 0 : 255;
            }
        }
    }
    // The Mat only refers to the vector's memory, which therefore has to outlive the loop. With no
    // step given, rows are taken as packed.
    const cv::Mat source(Height, Width, channels == 1 ? CV_8UC1 : CV_8UC3, damaged.data());
    // The constructor wants a non-const pointer, but inpaint only reads its mask. It treats
    // nonzero pixels as the hole, so the 0 and 1 of Damage() serve directly.
    const cv::Mat hole(Height, Width, CV_8UC1, const_cast<uint8_t*>(Damage().data()));
    cv::Mat result;
    for (auto _ : state) {
        cv::inpaint(source, hole, result, 3, cv::INPAINT_TELEA);
        benchmark::DoNotOptimize(result.data);
    }
    // inpaint allocates the result itself, and a Mat allocated that way has no padding between
    // rows, so its data can be indexed like the truth.
    ReportErrors(state, result.data, channels);
    state.SetBytesProcessed(state.iterations() * Pixels * channels);
}
BENCHMARK(BM_FillTelea)
    ->Name("Fill/Gray/Telea")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_FillTelea)
    ->Name("Fill/Color/Telea")
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
#endif

void BM_InpaintImage(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    const Vtrl::CPtr<Image::IImage> page = DamagedGray();
    const Vtrl::CPtr<Image::IImage> mask = BlackAndWhite(Damage());
    const int32_t mode = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        // The returned image is a temporary, so its release at the end of the statement is timed
        // as well.
        benchmark::DoNotOptimize(Image::InpaintImage(services, page, mask, false, mode).Get());
    }
    state.SetBytesProcessed(state.iterations() * Pixels);
}
// The argument is passed on as the mode; the input page and mask are the same for all three.
BENCHMARK(BM_InpaintImage)
    ->Name("InpaintImage/Mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);

void BM_RemoveGarbageFromColorImage(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> page = DamagedColor();
    // A copy again: the damage is merged into it, and the shared text mask must not change.
    std::vector<uint8_t> bits = TextMask();
    for (size_t i = 0; i < bits.size(); ++i) {
        // Damage on paper adds black pixels, damage on ink changes nothing (1 | 1 = 1). The whole
        // hole is merged, so the stamp and the rectangle are black in the companion too.
        bits[i] = static_cast<uint8_t>(bits[i] | Damage()[i]);
    }
    const Vtrl::CPtr<Image::IImage> companion = BlackAndWhite(bits);
    const auto params = Vtrl::CreateObject<Image::IGarbageRemovalParams>(Image::GarbageRemovalParamsName);
    // Equal to the largest speck area Damage() draws, 1 + 9 = 10 pixels.
    params->SetSpeckSize(10);
    const Vtrl::CPtr<Vtrl::IObject> object(params.Get());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Image::RemoveGarbageFromColorImage(nullptr, page, companion, object).Get());
    }
    state.SetBytesProcessed(state.iterations() * Pixels * 3);
}
BENCHMARK(BM_RemoveGarbageFromColorImage)
    ->Name("RemoveGarbageFromColorImage")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);

} // namespace
