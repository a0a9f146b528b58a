// The line-driven binarizer on text lines cut from the benchmark pages (a clean rendering and the
// degraded ones), one thread, its middle image against the clean ink, side by side with Otsu's
// global threshold, a mean-adaptive threshold and Sauvola's on the same crops. Each row binarizes
// every line of one page; the counters give the F-measure (percent) and PSNR (dB) over all
// pixels of those lines, the median milliseconds per line and the lines' count; the row's time is
// the page of lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Image/image.h"
#include "Vtrl/module.h"
#include "binarization/binarizationparams.h"
#include "binarization/recognitionlinebinarizer.h"
#include "degradedpages.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memorygrayimage.h"

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Passed to the renderer for all five pages. CutLines takes its bounds from the rendered page, so
// the size can be changed here alone.
constexpr int PageWidth = 1600;
constexpr int PageHeight = 900;
// Rows and columns of paper kept around each band of ink rows (the pages leave 14 rows between
// text lines).
constexpr int MarginRows = 6;
// Applied on both sides of the outermost ink columns, then clipped at the page edge, so a line
// that nearly touches the edge gets a narrower margin there.
constexpr int MarginColumns = 12;

// The static is initialized on the first call only, so repeated calls cost nothing.
// InitializeModules has to run before LoadModule. The returned true merely gives the static a
// value to hold.
bool LoadTransformers()
{
    static const bool loaded = [] {
        Vtrl::InitializeModules();
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        return true;
    }();
    return loaded;
}

// One cut line: darkness bytes and its clean ink.
struct CLine {
    // Both planes are row-major without padding, so pixel (x, y) is at y * width + x and each
    // vector holds width * height bytes.
    int width = 0;
    int height = 0;
    // 0 is the lightest value and 255 the darkest; Adaptive recovers lightness as 255 - darkness.
    std::vector<uint8_t> darkness;
    // RunLines compares these bytes directly with a binarizer's output, so ink has to be stored as
    // 1 and paper as 0, not as 0 and 255.
    std::vector<uint8_t> ink;
};

// The name is a bare pointer, which stays valid because LinePages fills it from string literals.
struct CLinePage {
    const char* name;
    std::vector<CLine> lines;
};

// The bands of ink rows of the truth, cut with margins.
std::vector<CLine> CutLines(const BenchPage::CDegradedPage& page)
{
    std::vector<CLine> lines;
    const auto rowHasInk = [&](int y) {
        const uint8_t* row = page.ink.data() + size_t(y) * size_t(page.width);
        return std::any_of(row, row + page.width, [](uint8_t v) { return v != 0; });
    };
    // The loop has no step of its own: each pass either skips one blank row or consumes a whole
    // band, so y moves forward in both branches.
    for (int y = 0; y < page.height;) {
        if (!rowHasInk(y)) {
            ++y;
            continue;
        }
        const int first = y;
        // On exit y is one past the last ink row, which makes the band the half-open range [first,
        // y). With ink on rows 20 to 49, first is 20 and y is 50, and the margins widen that to
        // top 14 and bottom 56.
        while (y < page.height && rowHasInk(y)) {
            ++y;
        }
        // Two margins take 12 of the 14 blank rows between text lines, so a crop doesn't pick up
        // ink of its neighbour. Larger margins would overlap it.
        const int top = std::max(0, first - MarginRows);
        const int bottom = std::min(page.height, y + MarginRows);
        // The starting values are reversed on purpose: the first ink pixel replaces both. A band
        // has at least one ink pixel, so left < right holds after the scan.
        int left = page.width;
        int right = 0;
        for (int r = first; r < y; ++r) {
            for (int x = 0; x < page.width; ++x) {
                if (page.ink[size_t(r) * size_t(page.width) + size_t(x)]) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                }
            }
        }
        // Margins are added only after the scan has found the ink extent. Ink in columns 100 to
        // 1499 gives left 100 and right 1500, then 88 and 1512.
        left = std::max(0, left - MarginColumns);
        right = std::min(page.width, right + MarginColumns);
        CLine line;
        line.width = right - left;
        line.height = bottom - top;
        // The same slice is taken from both planes, margin rows included, which keeps each
        // darkness byte aligned with its truth byte.
        for (int r = top; r < bottom; ++r) {
            const size_t from = size_t(r) * size_t(page.width) + size_t(left);
            line.darkness.insert(line.darkness.end(), page.darkness.begin() + long(from),
                                 page.darkness.begin() + long(from) + line.width);
            line.ink.insert(line.ink.end(), page.ink.begin() + long(from), page.ink.begin() + long(from) + line.width);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The pages are rendered and cut once, on the first call, and the returned reference stays valid
// while the benchmarks run. A page's position in the list is the argument that PageArgs registers.
const std::vector<CLinePage>& LinePages()
{
    static const std::vector<CLinePage> pages = [] {
        // Even the clean page has slight blur, slope and noise; it is the mildest setting here,
        // not an untouched rendering.
        BenchPage::CDegradation clean;
        clean.blurSigma = 0.7;
        clean.slope = 0.05;
        clean.noiseSigma = 2;
        // The names below are tied to the first three entries by position, so the order of
        // BenchDegradations matters and it must return at least three.
        const std::vector<BenchPage::CDegradation> degraded = BenchPage::BenchDegradations();
        BenchPage::CDegradation faint;
        faint.slope = 0.1;
        faint.noiseSigma = 4;
        faint.inkFading = 150;
        const std::pair<const char*, BenchPage::CDegradation> kinds[] = {{"clean", clean},
                                                                         {"shaded", degraded[0]},
                                                                         {"stained", degraded[1]},
                                                                         {"noisy", degraded[2]},
                                                                         {"faded", faint}};
        std::vector<CLinePage> list;
        // The kinds take seeds 71 to 75 in list order. Inserting or reordering a kind changes the
        // seed of those after it, and with it the numbers they are compared by.
        uint32_t seed = 71;
        for (const auto& [name, how] : kinds) {
            list.push_back({name, CutLines(BenchPage::RenderDegradedPage(seed++, PageWidth, PageHeight, how))});
        }
        return list;
    }();
    return pages;
}

// Copies the crop row by row through a writer. Each LockLine is paired with an UnlockLine before
// the next row is touched.
Vtrl::CPtr<Image::IImage> GrayImage(const CLine& line)
{
    Vtrl::CPtr<Image::CImageInfo> info(new Image::CImageInfo(line.width, line.height, 300, 300));
    Vtrl::CPtr<Image::IImage> image(new Image::CMemoryGrayImage(Vtrl::CPtr<Image::IImageInfo>(info.Get()), 16));
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int y = 0; y < line.height; ++y) {
        // Exactly width bytes are written per row, so nothing is assumed about the distance
        // between rows in the image.
        std::memcpy(writer->LockLine(y), line.darkness.data() + size_t(y) * size_t(line.width), size_t(line.width));
        writer->UnlockLine(y);
    }
    return image;
}

// Expands run-length strokes into one byte per pixel. Width and height must be those of the image,
// since strokes are written without clipping.
std::vector<uint8_t> BlackPixels(const Vtrl::CPtr<Image::IImage>& image, int width, int height)
{
    // Everything starts as paper and only strokes are written, so a row whose first stroke is the
    // terminator stays all zero.
    std::vector<uint8_t> bits(size_t(width) * size_t(height), 0);
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    for (int y = 0; y < height; ++y) {
        for (const Image::CRleStroke* s = reader->LockLine(y); !IsRleTerminator(*s); ++s) {
            // End is exclusive: a stroke with Start 3 and End 7 sets pixels 3, 4, 5 and 6.
            std::fill(bits.begin() + long(size_t(y) * size_t(width)) + s->Start,
                      bits.begin() + long(size_t(y) * size_t(width)) + s->End, uint8_t{1});
        }
        reader->UnlockLine(y);
    }
    return bits;
}

// A binarizer of a line (darkness bytes) to 0/1 (1 ink).
using CBinarize = std::function<std::vector<uint8_t>(const CLine&)>;

// The image to binarize is made before the timing starts, as a caller holds its line image.
std::vector<uint8_t> Ours(const CLine& line, const Vtrl::CPtr<Image::IImage>& image)
{
    // RunLines times this whole function, so creating the parameters and expanding the result in
    // BlackPixels count towards the milliseconds per line.
    const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    const Vtrl::CPtr<Image::IBinarizationResult> result =
        Image::BinarizeRecognitionLine(image.Get(), nullptr, params.Get());
    if (result.IsNull()) {
        // A line the method refuses counts as all paper.
        return std::vector<uint8_t>(line.ink.size(), 0);
    }
    return BlackPixels(result->GetImage1(), line.width, line.height);
}

// Tries each of the 256 thresholds in one pass, keeping running totals for the lower class and
// deriving the upper class from the grand totals. The score is the between-class variance with
// pixel counts as weights; using counts instead of fractions scales all scores alike and leaves
// the maximum where it is.
std::vector<uint8_t> Otsu(const CLine& line)
{
    // Otsu's threshold on the darkness histogram: darkness above it is ink.
    int64_t histogram[256] = {};
    for (const uint8_t v : line.darkness) {
        ++histogram[v];
    }
    const double total = double(line.darkness.size());
    double sumAll = 0;
    for (int v = 0; v < 256; ++v) {
        sumAll += double(v) * double(histogram[v]);
    }
    // Below any possible score, so the first valid split is accepted. If the line has a single
    // darkness value no split is valid and the threshold stays 0.
    double best = -1;
    int threshold = 0;
    double weight = 0;
    double sum = 0;
    for (int t = 0; t < 256; ++t) {
        weight += double(histogram[t]);
        sum += double(t) * double(histogram[t]);
        // One class is empty here, and its mean would divide by zero. The exact comparison works
        // because both sides are sums of whole counts.
        if (weight == 0 || weight == total) {
            continue;
        }
        const double m0 = sum / weight;
        const double m1 = (sumAll - sum) / (total - weight);
        const double between = weight * (total - weight) * (m0 - m1) * (m0 - m1);
        // Ties keep the lowest threshold. With 50 pixels at 10 and 50 at 200, each t from 10 to
        // 199 scores 50 * 50 * 190 * 190 = 90,250,000, so 10 is kept and the pixels at 200 become
        // ink.
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    std::vector<uint8_t> bits(line.darkness.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = line.darkness[i] > threshold ? 1 : 0;
    }
    return bits;
}

// Mean-adaptive: ink where the lightness is more than 10 below the mean of the 31 x 31 square
// around it (clipped to the line), as OpenCV's ADAPTIVE_THRESH_MEAN_C with C = 10.
std::vector<uint8_t> Adaptive(const CLine& line)
{
#if defined(LUMIVEX_HAVE_OPENCV)
    cv::setNumThreads(1);
    // Wraps the line's bytes without copying. The cast only satisfies the constructor; the matrix
    // is const and is just read.
    const cv::Mat dark(line.height, line.width, CV_8UC1, const_cast<uint8_t*>(line.darkness.data()));
    const cv::Mat light = 255 - dark;
    cv::Mat ink;
    // The inverted mode writes 255 where lightness is at or below the local mean minus 10, which
    // is the ink side.
    cv::adaptiveThreshold(light, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 31, 10);
    std::vector<uint8_t> bits(ink.total());
    for (size_t i = 0; i < bits.size(); ++i) {
        // A flat index works since the freshly allocated result is continuous. The 255 values are
        // reduced to 1 to match the truth plane.
        bits[i] = ink.data[i] != 0;
    }
    return bits;
#else
    // Without OpenCV the means come from a summed-area table, so the cost per pixel doesn't depend
    // on the window size. Near the borders the window shrinks here, while OpenCV repeats edge
    // pixels, so the two branches can differ there.
    const int w = line.width;
    const int h = line.height;
    const size_t w1 = size_t(w) + 1;
    // The extra zero row and column let windows that touch the top or left edge use the same
    // four-corner formula as the others.
    std::vector<int64_t> sums(w1 * (size_t(h) + 1), 0);
    for (int y = 0; y < h; ++y) {
        int64_t row = 0;
        for (int x = 0; x < w; ++x) {
            row += 255 - line.darkness[size_t(y) * size_t(w) + size_t(x)];
            // Entry (y + 1, x + 1) becomes the lightness sum of all pixels in rows 0 to y and
            // columns 0 to x: the entry above plus this row so far.
            sums[(size_t(y) + 1) * w1 + size_t(x) + 1] = sums[size_t(y) * w1 + size_t(x) + 1] + row;
        }
    }
    std::vector<uint8_t> bits(line.darkness.size());
    for (int y = 0; y < h; ++y) {
        // The ranges are half-open: 15 rows before, the row itself and 15 after. At the top row
        // only 16 remain, so a corner pixel of a large enough line averages 16 * 16 = 256 pixels.
        const size_t top = size_t(std::max(0, y - 15));
        const size_t bottom = size_t(std::min(h, y + 16));
        for (int x = 0; x < w; ++x) {
            const size_t left = size_t(std::max(0, x - 15));
            const size_t right = size_t(std::min(w, x + 16));
            const double n = double((bottom - top) * (right - left));
            const double mean = double(sums[bottom * w1 + right] - sums[top * w1 + right] - sums[bottom * w1 + left] +
                                       sums[top * w1 + left]) /
                                n;
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            // A pixel exactly 10 below the mean counts as ink: with a mean of 200, lightness 190
            // is ink and 191 is paper.
            bits[i] = double(255 - line.darkness[i]) <= mean - 10 ? 1 : 0;
        }
    }
    return bits;
#endif
}

std::vector<uint8_t> Sauvola(const CLine& line)
{
    return BenchPage::SauvolaBinarize(line.darkness, line.width, line.height, 31, 0.34);
}

// For 0/1 images the mean squared error is wrong / pixels and the peak is 1, so 100 wrong pixels
// of 10,000 give 20 dB. A perfect result would be infinite and is reported as 99.
double Psnr(int64_t wrong, int64_t pixels)
{
    return wrong == 0 ? 99.0 : 10.0 * std::log10(double(pixels) / double(wrong));
}

// Every line of page `state.range(0)` per iteration; quality pooled over the page's lines.
void RunLines(benchmark::State& state, const std::function<std::vector<uint8_t>(size_t, const CLine&)>& binarize)
{
    const CLinePage& page = LinePages()[size_t(state.range(0))];
    // Collects one time per line per iteration, so the median is taken over all iterations of the
    // page.
    std::vector<double> milliseconds;
    // Each iteration overwrites the slots, so the quality counters describe the last iteration.
    std::vector<std::vector<uint8_t>> results(page.lines.size());
    for (auto _ : state) {
        for (size_t i = 0; i < page.lines.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            results[i] = binarize(i, page.lines[i]);
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            benchmark::DoNotOptimize(results[i].data());
        }
    }
    // Scoring runs after the benchmark loop, where it no longer adds to the row's time. Pixels are
    // pooled before scoring, so a long line weighs more than a short one.
    std::vector<uint8_t> all;
    std::vector<uint8_t> truth;
    int64_t wrong = 0;
    for (size_t i = 0; i < page.lines.size(); ++i) {
        all.insert(all.end(), results[i].begin(), results[i].end());
        truth.insert(truth.end(), page.lines[i].ink.begin(), page.lines[i].ink.end());
        // The truth is indexed by the result's size, so a binarizer must return exactly one byte
        // per pixel of the line.
        for (size_t p = 0; p < results[i].size(); ++p) {
            wrong += results[i][p] != page.lines[i].ink[p];
        }
    }
    // Only the middle element is put in place, which is cheaper than a full sort. For an even
    // count it is the upper of the two middle values: index 2 of 4.
    std::nth_element(milliseconds.begin(), milliseconds.begin() + long(milliseconds.size() / 2), milliseconds.end());
    state.SetLabel(page.name);
    state.counters["F"] = 100.0 * BenchPage::FMeasure(all, truth);
    state.counters["PSNR"] = Psnr(wrong, int64_t(truth.size()));
    state.counters["ms/line"] = milliseconds.empty() ? 0.0 : milliseconds[milliseconds.size() / 2];
    state.counters["lines"] = double(page.lines.size());
}

// The modules are loaded before any image is created. The images are stored in the order of
// page.lines, so the index that RunLines passes picks the image of the same line; the other
// binarizers ignore that index.
void BM_LineBinarizer(benchmark::State& state)
{
    LoadTransformers();
    const CLinePage& page = LinePages()[size_t(state.range(0))];
    std::vector<Vtrl::CPtr<Image::IImage>> images;
    for (const CLine& line : page.lines) {
        images.push_back(GrayImage(line));
    }
    RunLines(state, [&](size_t i, const CLine& line) { return Ours(line, images[i]); });
}

void BM_Otsu(benchmark::State& state)
{
    RunLines(state, [](size_t, const CLine& line) { return Otsu(line); });
}

void BM_Adaptive(benchmark::State& state)
{
    RunLines(state, [](size_t, const CLine& line) { return Adaptive(line); });
}

void BM_Sauvola(benchmark::State& state)
{
    RunLines(state, [](size_t, const CLine& line) { return Sauvola(line); });
}

// The five arguments index LinePages directly, so this count has to change together with the list
// of kinds there.
void PageArgs(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < 5; ++i) {
        b->Arg(i);
    }
    b->Unit(benchmark::kMillisecond);
}

// All four methods share the same arguments, so rows with equal numbers are about the same page
// and can be compared directly.
BENCHMARK(BM_LineBinarizer)->Apply(PageArgs);
BENCHMARK(BM_Otsu)->Apply(PageArgs);
BENCHMARK(BM_Adaptive)->Apply(PageArgs);
BENCHMARK(BM_Sauvola)->Apply(PageArgs);

} // namespace
