// The stand-alone pixel filters on the A4 page at 300 dpi (pagegenerator.h, pagerenderings.h),
// against OpenCV and Leptonica in the same run, one thread.
//
// Rows (each "Ours" row beside its peers):
//   - Gradient/Gray: the three planes of the oriented gradient, against cv::spatialGradient plus
//     the two planes scaled to bytes and the magnitude, and Leptonica's pixSobelEdgeFilter;
//     Gradient/Color: the colour planes against cv::Sobel dx and dy on the three channels.
//   - Roberts: the fetcher's lines, against two cv::absdiff of shifted views and a saturating add.
//   - DoG: the lazy difference read line by line (two Gauss smoothings of the outside module),
//     against two cv::GaussianBlur (1.0, 0.7) and addWeighted(A, 1, B, -1, 128).
//   - Convolution/n (n = 3, 5, 7, 15): an n x n kernel of doubles, against cv::filter2D with
//     BORDER_REPLICATE and Leptonica's pixConvolve; at 15 OpenCV may take its frequency path,
//     which the exact direct sum rules out: reported only.
//   - Distance/Euclid and Distance/CityBlock: the exact transform, against cv::distanceTransform
//     (DIST_L2 with DIST_MASK_PRECISE, DIST_L1) on the page as bytes with black 0, and Leptonica's
//     pixDistanceFunction (4-connected) for the city block.
//   - Blend: two gray pages mixed at 0.5 (into a new copy, as the blend returns), against
//     cv::addWeighted.
//
// Run with random interleaving and repetitions, and read the medians and minimums:
//   filters_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=9
//                 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/pixelfilters.h"
#include "Image/rlestroke.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "filters/distancetransformer.h"
#include "filters/dogfilter.h"
#include "filters/grayconvolution.h"
#include "filters/orientedgradient.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "toolset/robertsfilter.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if LUMIVEX_HAVE_LEPTONICA
#include <leptonica/allheaders.h>

#include "leptonicapages.h"
#endif

namespace {

// Times each pixel filter on the same generated page, first through the project's own classes and
// then, where the build has them, through OpenCV and Leptonica. The page pixels are rendered once,
// on first use, into static vectors that both sides read, so the peers work on the same input. The
// image wrappers are static too, and the benchmarks request what they need before their timed
// loops. Kernel() likewise feeds the same weights to all three convolutions. The library sections
// are compiled only when their macros are set.
constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;

// Goes through BenchSetup with the transformer module named, so the setup is requested wherever an
// image is made.
Vtrl::CPtr<Image::IImageServices> Services()
{
    return BenchSetup::Services({TRANSFORMER_MODULE});
}

// Rendered on the first call and never changed afterwards. Images and matrices are made from a
// pointer to these pixels, so the vector has to outlive them.
const std::vector<uint8_t>& GrayPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}

// The next seed gives different text at the same size, so that the blend mixes two unlike pages.
const std::vector<uint8_t>& SecondGrayPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed + 1, Width, Height);
    return page;
}

const std::vector<uint8_t>& ColorPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderColorTextPage(Seed, Width, Height);
    return page;
}

const std::vector<uint8_t>& Mask()
{
    static const std::vector<uint8_t> mask = BenchPage::TextPageMask(Seed, Width, Height);
    return mask;
}

Vtrl::CPtr<Image::IImage> GrayImage(const std::vector<uint8_t>& pixels)
{
    // Called for its effect alone: the setup has to be requested before an image object is
    // created, and the result is dropped.
    Services();
    // The constructor takes a pointer to non-const pixels, hence the cast. Images made here are
    // sources only; writing through one could reach a page that other benchmarks share.
    return Vtrl::CPtr<Image::IImage>(new Image::CMemoryGrayImage(Width, Height, const_cast<uint8_t*>(pixels.data())));
}

const Vtrl::CPtr<Image::IImage>& OurGrayPage()
{
    static const Vtrl::CPtr<Image::IImage> image = GrayImage(GrayPage());
    return image;
}

const Vtrl::CPtr<Image::IImage>& OurColorPage()
{
    static const Vtrl::CPtr<Image::IImage> image =
        BenchPage::MakeColorImage(*Services(), ColorPage().data(), Width, Height, 300, 4);
    return image;
}

// Copies the generated run-length lines into a memory image. The source holds the lines back to
// back, each closed by a terminator, and has no index of line starts, so the loop must take them
// strictly from top to bottom.
const Vtrl::CPtr<Image::IImage>& OurBlackAndWhitePage()
{
    static const Vtrl::CPtr<Image::IImage> image = [] {
        int64_t strokes = 0;
        const std::vector<Image::CRleStroke> lines = BenchPage::MakeRleTextPage(Seed, Width, Height, strokes);
        Vtrl::CPtr<Image::IImage> page = Services()->CreateMemoryRLEImage(Width, Height, 300);
        const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(page);
        const Image::CRleStroke* word = lines.data();
        for (int y = 0; y < Height; ++y) {
            const Image::CRleStroke* end = word;
            while (!IsRleTerminator(*end)) {
                ++end;
            }
            // Steps past the terminator, which belongs to the copied line: two words and their
            // terminator make a copy of three, and the next line starts right after them.
            ++end;
            Image::CRleStroke* room = writer->BeginLine(y);
            std::copy(word, end, room);
            // The writer learns the line's length from the pointer just behind the last word
            // written.
            writer->EndLine(y, room + (end - word));
            writer->UnlockLine(y);
            word = end;
        }
        return page;
    }();
    return image;
}

// Forces the whole image to be produced, since a transformer may hand back an image that computes
// its lines only when they are locked. The height is the page constant, so the image must have at
// least that many lines.
void ReadEveryLine(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    for (int32_t y = 0; y < Height; ++y) {
        if (image->GetColorType() == Image::ICT_Gray) {
            benchmark::DoNotOptimize(dynamic_cast<Image::IGrayImageReader&>(*reader).LockLine(y));
        } else {
            // Whatever is not gray is taken for RGB; the cast to a reference throws std::bad_cast
            // if the reader is of another kind.
            benchmark::DoNotOptimize(dynamic_cast<Image::IRGBImageReader&>(*reader).LockLine(y));
        }
        reader->UnlockLine(y);
    }
}

// Gray lines in one buffer kept between runs.
class CGrayBufferWriter final : public Image::IGrayImageWriter {
public:
    CGrayBufferWriter() : m_pixels(int64_t{Width} * Height) {}
    // Rows lie back to back without padding, and y is not checked, so it must be within 0 to
    // Height - 1. The product is formed in 64 bits.
    Image::CGrayColor* LockLine(int32_t y) override { return m_pixels.data() + int64_t{Width} * y; }
    void UnlockLine(int32_t) override {}
    void MarkWriter(int32_t) override {}

private:
    std::vector<Image::CGrayColor> m_pixels;
};

// Makes an uneven kernel whose weights have the numerators 1 to 5. Their mean is about 3, so
// dividing by 3 * n * n brings the sum near 1: exactly 75 / 75 for n = 5, and 24 / 27 for n = 3.
// For the sizes used here the sum does not exceed 1, rounding aside, so a white area cannot
// overflow a byte.
std::vector<double> Kernel(int n)
{
    std::vector<double> kernel(size_t(n) * n);
    for (int r = 0; r < n; ++r) {
        for (int k = 0; k < n; ++k) {
            kernel[size_t(r * n + k)] = (1.0 + ((r * 7 + k * 3) % 5)) / (3.0 * n * n);
        }
    }
    return kernel;
}

void BM_Gradient_Gray_Ours(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> x(new Image::CMemoryGrayImage(Width, Height));
    const Vtrl::CPtr<Image::IImage> y(new Image::CMemoryGrayImage(Width, Height));
    const Vtrl::CPtr<Image::IImage> m(new Image::CMemoryGrayImage(Width, Height));
    Image::COrientedGradientCalculator calculator;
    // Renders the page and builds its image before timing starts; otherwise the first pass would
    // pay for both.
    OurGrayPage();
    for (auto _ : state) {
        Image::ComputeOrientedGradient(calculator, OurGrayPage(), x, y, m);
    }
}
BENCHMARK(BM_Gradient_Gray_Ours)->Unit(benchmark::kMillisecond);

void BM_Gradient_Color_Ours(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> x(new Image::CMemoryGrayImage(Width, Height));
    const Vtrl::CPtr<Image::IImage> y(new Image::CMemoryGrayImage(Width, Height));
    const Vtrl::CPtr<Image::IImage> m(new Image::CMemoryGrayImage(Width, Height));
    Image::COrientedGradientCalculator calculator;
    OurColorPage();
    for (auto _ : state) {
        Image::ComputeOrientedGradient(calculator, OurColorPage(), x, y, m);
    }
}
BENCHMARK(BM_Gradient_Color_Ours)->Unit(benchmark::kMillisecond);

void BM_Roberts_Ours(benchmark::State& state)
{
    const Vtrl::CPtr<Image::CRobertsFilterImpl> filter(new Image::CRobertsFilterImpl(OurGrayPage()));
    CGrayBufferWriter writer;
    for (auto _ : state) {
        // One call delivers a block of lines, so y advances by the block size: blocks of 16 would
        // start at 0, 16, 32 and so on.
        for (int32_t y = 0; y < Height; y += filter->GetLinesPerBlock()) {
            filter->FetchLines(y, writer);
        }
    }
}
BENCHMARK(BM_Roberts_Ours)->Unit(benchmark::kMillisecond);

void BM_DoG_Ours(benchmark::State& state)
{
    // Placed ahead of the objects created by name, so that the first use of the page has already
    // requested the services.
    OurGrayPage();
    const auto transformer = Vtrl::CreateObject<Image::IImageTransformer>(Image::DOGFilterTransformerName);
    const auto params = Vtrl::CreateObject<Image::IDOGFilterParams>(Image::DOGFilterParamsName);
    for (auto _ : state) {
        // Creating the transformed image and reading it are timed together. The temporary image
        // lives until ReadEveryLine returns.
        ReadEveryLine(transformer->Transform(OurGrayPage().Get(), params.Get(), nullptr));
    }
}
BENCHMARK(BM_DoG_Ours)->Unit(benchmark::kMillisecond);

void BM_Convolution_Ours(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> kernel = Kernel(n);
    OurGrayPage();
    // Allocated once and overwritten by each pass, so the time holds no allocation of the target.
    const Vtrl::CPtr<Image::IImage> target(new Image::CMemoryGrayImage(Width, Height));
    for (auto _ : state) {
        Image::CGrayConvolutionTransformer::Convolve(OurGrayPage(), target, kernel.data(), n, n);
    }
}
BENCHMARK(BM_Convolution_Ours)->Arg(3)->Arg(5)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond);

// The argument is passed on as the kind of distance: 0 for Euclid, 1 for city block. The label
// below and the OpenCV row follow the same numbering, so the three must change together.
void BM_Distance_Ours(benchmark::State& state)
{
    Image::CDistanceTransformer::CResult result;
    const auto page = OurBlackAndWhitePage();
    for (auto _ : state) {
        // A fresh transformer on each pass, while the result object is kept, so storage it holds
        // can be used again.
        Image::CDistanceTransformer transformer;
        transformer.Transform(page, static_cast<int32_t>(state.range(0)), result);
    }
    state.SetLabel(state.range(0) == 0 ? "Euclid" : "CityBlock");
}
BENCHMARK(BM_Distance_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Blend_Ours(benchmark::State& state)
{
    OurGrayPage();
    const auto blending = Vtrl::CreateObject<Image::IImageBlending>(Image::ImageBlendingName);
    const auto params = Vtrl::CreateObject<Image::IImageBlendingParams>(Image::ImageBlendingParamsName);
    params->SetWeight(0.5);
    // Kept in a variable so that wrapping the second page stays outside the timed loop.
    const auto second = GrayImage(SecondGrayPage());
    for (auto _ : state) {
        benchmark::DoNotOptimize(blending->Blend(OurGrayPage(), second, params.Get()));
    }
}
BENCHMARK(BM_Blend_Ours)->Unit(benchmark::kMillisecond);

#if LUMIVEX_HAVE_OPENCV

// Makes a matrix header over the caller's pixels without copying them. The vector must outlive the
// matrix, and the matrix must be used for reading only.
cv::Mat CvGray(const std::vector<uint8_t>& pixels)
{
    return cv::Mat(Height, Width, CV_8UC1, const_cast<uint8_t*>(pixels.data()));
}

void BM_Gradient_Gray_OpenCV(benchmark::State& state)
{
    // The thread count is a setting of the whole process, and with random interleaving any row may
    // run first, so each OpenCV benchmark sets it for itself.
    cv::setNumThreads(1);
    const cv::Mat page = CvGray(GrayPage());
    cv::Mat dx, dy, x, y, ax, ay, m;
    for (auto _ : state) {
        cv::spatialGradient(page, dx, dy, 3, cv::BORDER_REPLICATE);
        // A 3 x 3 Sobel sum on bytes lies within -1020 to 1020 (4 * 255). The scale and offset map
        // -1020 to 0, 0 to 127 and 1020 to 254.
        dx.convertTo(x, CV_8U, 127.0 / 1020.0, 127);
        dy.convertTo(y, CV_8U, 127.0 / 1020.0, 127);
        // A quarter of the absolute value fits a byte, as 1020 / 4 = 255. The mean of both
        // directions then stands for the magnitude, with no square root.
        cv::convertScaleAbs(dx, ax, 0.25);
        cv::convertScaleAbs(dy, ay, 0.25);
        cv::addWeighted(ax, 0.5, ay, 0.5, 0, m);
        benchmark::DoNotOptimize(m.data);
    }
}
BENCHMARK(BM_Gradient_Gray_OpenCV)->Unit(benchmark::kMillisecond);

void BM_Gradient_Color_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat page(Height, Width, CV_8UC3, const_cast<uint8_t*>(ColorPage().data()));
    cv::Mat dx, dy;
    for (auto _ : state) {
        // Signed 16-bit output keeps the negative slopes, which a byte would clip to 0. This row
        // stops at the derivatives: no scaling to bytes and no magnitude.
        cv::Sobel(page, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(page, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dy.data);
    }
}
BENCHMARK(BM_Gradient_Color_OpenCV)->Unit(benchmark::kMillisecond);

void BM_Roberts_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat page = CvGray(GrayPage());
    // Four views of one page, each a row and a column smaller and shifted by at most one pixel, so
    // that whole-array operations compare diagonal neighbours without copying. For the pixels 10
    // 40 over 20 90 the differences are |40 - 20| = 20 and |10 - 90| = 80, and the result is 100.
    const cv::Rect upperRight(1, 0, Width - 1, Height - 1), lowerLeft(0, 1, Width - 1, Height - 1);
    const cv::Rect upperLeft(0, 0, Width - 1, Height - 1), lowerRight(1, 1, Width - 1, Height - 1);
    cv::Mat a, b, out(Height, Width, CV_8UC1, cv::Scalar(0));
    // A view into out, so the sums land on the lower right pixel of each square and the first row
    // and column stay 0. Its size and type must match the result of the add, or OpenCV would
    // allocate a new matrix and leave out untouched.
    cv::Mat target = out(lowerRight);
    for (auto _ : state) {
        cv::absdiff(page(upperRight), page(lowerLeft), a);
        cv::absdiff(page(upperLeft), page(lowerRight), b);
        cv::add(a, b, target);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_Roberts_OpenCV)->Unit(benchmark::kMillisecond);

void BM_DoG_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat page = CvGray(GrayPage());
    cv::Mat a, b, out;
    for (auto _ : state) {
        // With an empty size, OpenCV derives the kernel size from the sigma.
        cv::GaussianBlur(page, a, cv::Size(0, 0), 1.0);
        cv::GaussianBlur(page, b, cv::Size(0, 0), 0.7);
        // The offset puts equal smoothings at 128, so that negative differences survive in a byte;
        // results beyond 0 to 255 are clipped.
        cv::addWeighted(a, 1, b, -1, 128, out);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_DoG_OpenCV)->Unit(benchmark::kMillisecond);

void BM_Convolution_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> values = Kernel(n);
    cv::Mat kernel(n, n, CV_64F, const_cast<double*>(values.data()));
    cv::Mat flipped;
    // filter2D correlates rather than convolves, so the kernel is turned by 180 degrees first. It
    // is not symmetric: without the turn each weight would fall on the opposite neighbour.
    cv::flip(kernel, flipped, -1);
    const cv::Mat page = CvGray(GrayPage());
    cv::Mat out;
    for (auto _ : state) {
        cv::filter2D(page, out, -1, flipped, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_Convolution_OpenCV)->Arg(3)->Arg(5)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond);

void BM_Distance_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    cv::Mat page(Height, Width, CV_8UC1);
    for (int64_t i = 0; i < int64_t{Width} * Height; ++i) {
        // distanceTransform measures to the nearest zero pixel, so the black pixels of the mask
        // become 0 and the white ones 255. One running index is enough because a newly allocated
        // matrix has no gaps between its rows.
        page.data[i] = Mask()[size_t(i)] != 0 ? 0 : 255;
    }
    cv::Mat out;
    const bool euclid = state.range(0) == 0;
    for (auto _ : state) {
        if (euclid) {
            cv::distanceTransform(page, out, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        } else {
            // For the city block distance the 3 x 3 mask already gives exact values.
            cv::distanceTransform(page, out, cv::DIST_L1, 3);
        }
        benchmark::DoNotOptimize(out.data);
    }
    state.SetLabel(euclid ? "Euclid" : "CityBlock");
}
BENCHMARK(BM_Distance_OpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Blend_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat a = CvGray(GrayPage());
    const cv::Mat b = CvGray(SecondGrayPage());
    // Gets its buffer on the first pass and keeps it, so later passes allocate no result.
    cv::Mat out;
    for (auto _ : state) {
        cv::addWeighted(a, 0.5, b, 0.5, 0, out);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_Blend_OpenCV)->Unit(benchmark::kMillisecond);

#endif

#if LUMIVEX_HAVE_LEPTONICA

// The caller owns the returned picture and has to release it with pixDestroy.
PIX* LeptGray()
{
    return BenchPage::GrayPix(GrayPage().data(), Width, Height);
}

void BM_Gradient_Gray_Leptonica(benchmark::State& state)
{
    PIX* page = LeptGray();
    for (auto _ : state) {
        PIX* edges = pixSobelEdgeFilter(page, L_ALL_EDGES);
        benchmark::DoNotOptimize(edges);
        // The filter returns a new picture each time, so freeing it belongs to the timed work;
        // without it memory would grow by one page per pass.
        pixDestroy(&edges);
    }
    pixDestroy(&page);
}
BENCHMARK(BM_Gradient_Gray_Leptonica)->Unit(benchmark::kMillisecond);

void BM_Convolution_Leptonica(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> values = Kernel(n);
    L_KERNEL* kernel = kernelCreate(n, n);
    for (int r = 0; r < n; ++r) {
        for (int k = 0; k < n; ++k) {
            // Leptonica keeps kernel elements as floats, so the doubles are rounded here.
            kernelSetElement(kernel, r, k, static_cast<float>(values[size_t(r * n + k)]));
        }
    }
    // The origin is the middle element: 1 for n = 3, 7 for n = 15.
    kernelSetOrigin(kernel, n / 2, n / 2);
    PIX* page = LeptGray();
    for (auto _ : state) {
        // Asks for 8-bit output and, with the last 0, for the weights as they are; normalizing
        // would raise the 24 / 27 sum of the 3 x 3 kernel to 1. The kernel goes in unturned,
        // because pixConvolve inverts it itself.
        PIX* out = pixConvolve(page, kernel, 8, 0);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&page);
    kernelDestroy(&kernel);
}
BENCHMARK(BM_Convolution_Leptonica)->Arg(3)->Arg(5)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond);

void BM_Distance_Leptonica(benchmark::State& state)
{
    // Foreground (1) is white, so that the distance is to the nearest black pixel of the page.
    PIX* page = BenchPage::MaskPix(Mask().data(), Width, Height, true);
    for (auto _ : state) {
        // Sixteen-bit output, since 8 bits would cap distances at 255. The outside of the page
        // counts as foreground, so its border is not taken for a nearby black pixel.
        PIX* out = pixDistanceFunction(page, 4, 16, L_BOUNDARY_FG);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&page);
    state.SetLabel("CityBlock");
}
BENCHMARK(BM_Distance_Leptonica)->Unit(benchmark::kMillisecond);

#endif

} // namespace
