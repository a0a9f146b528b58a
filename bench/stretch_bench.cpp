// Stretching an A4 page at 300 dpi, against OpenCV and Leptonica when they are installed.
//
// Rows, each the same output size for every library, one thread:
//   - area reduction by 0.37 of the gray and colour text page: ours (mode 0) against cv::resize
//     INTER_AREA and pixScaleAreaMap;
//   - enlargement by 1.6: ours (mode 0, linear between centres) against cv::resize INTER_LINEAR
//     and pixScaleGrayLI / pixScaleColorLI;
//   - black and white to gray by 0.5 and 0.37: ours (the box-share reduction of run-length lines)
//     against pixScaleToGray.
// Ours is the whole lazy road: the transformer builds the cached image, and every line is locked
// and unlocked once, which runs the fetcher block by block; the image is released in the loop.
// The peers write into their own output (OpenCV into a buffer kept between runs).
//
// Run with random interleaving and repetitions, and read the medians and minimums:
//   stretch_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=15
//                 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/stretchparams.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "transforms/stretch/rlestretchers.h"
#include "transforms/stretch/stretchimpl.h"
#include "transforms/stretch/stretchparams.h"
#include "transforms/stretch/stretchtransformer.h"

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

const std::vector<uint8_t>& GrayPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(Seed, Width, Height);
    return page;
}

const std::vector<uint8_t>& ColorPage()
{
    static const std::vector<uint8_t> page = BenchPage::RenderColorTextPage(Seed, Width, Height);
    return page;
}

// The size both the library and the peers give for a scale: rounded half up.
int Scaled(int side, double scale)
{
    return static_cast<int>(side * scale + 0.5);
}

// --- Ours ----------------------------------------------------------------------------------------

using TestSupport::Services;

const Vtrl::CPtr<Image::IImage>& OurGrayPage()
{
    static const Vtrl::CPtr<Image::IImage> image(
        new Image::CMemoryGrayImage(Width, Height, const_cast<uint8_t*>(GrayPage().data())));
    return image;
}

const Vtrl::CPtr<Image::IImage>& OurColorPage()
{
    static const Vtrl::CPtr<Image::IImage> image =
        BenchPage::MakeColorImage(*Services(), ColorPage().data(), Width, Height);
    return image;
}

const Vtrl::CPtr<Image::IImage>& OurBlackAndWhitePage()
{
    static const Vtrl::CPtr<Image::IImage> image = [] {
        int64_t strokes = 0;
        const std::vector<Image::CRleStroke> lines = BenchPage::MakeRleTextPage(Seed, Width, Height, strokes);
        return BenchPage::MakeRleImage(*Services(), lines, Width, Height);
    }();
    return image;
}

// Locks and unlocks every line of `image` once: the fetcher runs block by block.
void ReadEveryLine(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    const int32_t height = info->GetHeight();
    if (image->GetColorType() == Image::ICT_Gray) {
        auto& gray = dynamic_cast<Image::IGrayImageReader&>(*reader);
        for (int32_t y = 0; y < height; ++y) {
            benchmark::DoNotOptimize(gray.LockLine(y));
            gray.UnlockLine(y);
        }
    } else {
        auto& rgb = dynamic_cast<Image::IRGBImageReader&>(*reader);
        for (int32_t y = 0; y < height; ++y) {
            benchmark::DoNotOptimize(rgb.LockLine(y));
            rgb.UnlockLine(y);
        }
    }
}

void OursStretch(benchmark::State& state, const Vtrl::CPtr<Image::IImage>& source, double scale)
{
    const Image::CStretchTransformer transformer;
    const Vtrl::CPtr<Image::CStretchParams> params(new Image::CStretchParams());
    params->SetScale(scale);
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage> result = transformer.Transform(source.Get(), params.Get(), nullptr);
        ReadEveryLine(result);
    }
    const Vtrl::CPtr<Image::IImageInfo> info =
        transformer.Transform(source.Get(), params.Get(), nullptr)->GetImageInfo();
    state.counters["width"] = info->GetWidth();
    state.counters["height"] = info->GetHeight();
}

// The fetcher alone, writing into one image kept between runs (as OpenCV writes into its kept
// output): the cost of the pixel work without the line storage of a new cached image.
template <class Fetcher, class Writer>
void RunFetcher(benchmark::State& state, Fetcher& fetcher, Writer& writer, int32_t height, int32_t width)
{
    const int32_t block = fetcher.GetLinesPerBlock();
    for (auto _ : state) {
        for (int32_t y = 0; y < height; y += block) {
            fetcher.FetchLines(y, writer);
        }
    }
    state.counters["width"] = width;
    state.counters["height"] = height;
}

// The lines of one buffer in memory, as a writer of gray or colour lines.
template <class Writer, class Item> class CBufferWriter final : public Writer {
public:
    CBufferWriter(int32_t width, int32_t height) : m_width(width), m_pixels(int64_t{width} * height) {}
    Item* LockLine(int32_t y) override { return m_pixels.data() + int64_t{m_width} * y; }
    void UnlockLine(int32_t) override {}
    void MarkWriter(int32_t) override {}

private:
    int32_t m_width;
    std::vector<Item> m_pixels;
};

void OursFetcher(benchmark::State& state, bool colour, double scale)
{
    const int w = Scaled(Width, scale);
    const int h = Scaled(Height, scale);
    if (colour) {
        const Vtrl::CPtr<Image::CRGBStretchImpl> fetcher(new Image::CRGBStretchImpl(OurColorPage(), w, h, true));
        const Vtrl::CPtr<CBufferWriter<Image::IRGBImageWriter, Image::CRGBColor>> writer(
            new CBufferWriter<Image::IRGBImageWriter, Image::CRGBColor>(w, h));
        RunFetcher(state, *fetcher, *writer, h, w);
    } else {
        const Vtrl::CPtr<Image::CGrayStretchImpl> fetcher(new Image::CGrayStretchImpl(OurGrayPage(), w, h, true));
        const Vtrl::CPtr<CBufferWriter<Image::IGrayImageWriter, Image::CGrayColor>> writer(
            new CBufferWriter<Image::IGrayImageWriter, Image::CGrayColor>(w, h));
        RunFetcher(state, *fetcher, *writer, h, w);
    }
}

void OursToGrayFetcher(benchmark::State& state, double scale)
{
    const int w = Scaled(Width, scale);
    const int h = Scaled(Height, scale);
    const Vtrl::CPtr<Image::CRleGrayscaleStretcher> fetcher(
        new Image::CRleGrayscaleStretcher(OurBlackAndWhitePage(), w, h));
    const Vtrl::CPtr<CBufferWriter<Image::IGrayImageWriter, Image::CGrayColor>> writer(
        new CBufferWriter<Image::IGrayImageWriter, Image::CGrayColor>(w, h));
    RunFetcher(state, *fetcher, *writer, h, w);
}

void OursToGray(benchmark::State& state, double scale)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    const int w = Scaled(Width, scale);
    const int h = Scaled(Height, scale);
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage> result = services->CreateCachedGrayImage(
            w, h, 300,
            Vtrl::CPtr<Image::IGrayImageFetcher>(new Image::CRleGrayscaleStretcher(OurBlackAndWhitePage(), w, h)));
        ReadEveryLine(result);
    }
    state.counters["width"] = w;
    state.counters["height"] = h;
}

// --- OpenCV ----------------------------------------------------------------------------------------

#if LUMIVEX_HAVE_OPENCV
void OpenCvResize(benchmark::State& state, bool colour, double scale, int interpolation)
{
    cv::setNumThreads(1);
    const cv::Mat source(Height, Width, colour ? CV_8UC3 : CV_8UC1,
                         const_cast<uint8_t*>(colour ? ColorPage().data() : GrayPage().data()));
    cv::Mat out;
    const cv::Size size(Scaled(Width, scale), Scaled(Height, scale));
    for (auto _ : state) {
        cv::resize(source, out, size, 0, 0, interpolation);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["width"] = out.cols;
    state.counters["height"] = out.rows;
}
#endif

// --- Leptonica -------------------------------------------------------------------------------------

#if LUMIVEX_HAVE_LEPTONICA
PIX* LeptonicaGrayPage()
{
    static PIX* pix = BenchPage::GrayPix(GrayPage().data(), Width, Height);
    return pix;
}

PIX* LeptonicaColorPage()
{
    static PIX* pix = BenchPage::ColorPix(ColorPage().data(), Width, Height);
    return pix;
}

PIX* LeptonicaBlackAndWhitePage()
{
    static PIX* pix = BenchPage::MaskPix(BenchPage::TextPageMask(Seed, Width, Height).data(), Width, Height);
    return pix;
}

template <class Scale> void LeptonicaScale(benchmark::State& state, PIX* source, Scale&& scale)
{
    int width = 0;
    int height = 0;
    for (auto _ : state) {
        PIX* out = scale(source);
        width = pixGetWidth(out);
        height = pixGetHeight(out);
        pixDestroy(&out);
    }
    state.counters["width"] = width;
    state.counters["height"] = height;
}
#endif

using BenchPage::Minimum;

using BenchPage::Register;

const bool g_registered = [] {
    Register("Area037/Gray/Ours", [](benchmark::State& s) { OursStretch(s, OurGrayPage(), 0.37); });
    Register("Area037/Colour/Ours", [](benchmark::State& s) { OursStretch(s, OurColorPage(), 0.37); });
    Register("Linear160/Gray/Ours", [](benchmark::State& s) { OursStretch(s, OurGrayPage(), 1.6); });
    Register("Linear160/Colour/Ours", [](benchmark::State& s) { OursStretch(s, OurColorPage(), 1.6); });
    Register("ToGray050/Ours", [](benchmark::State& s) { OursToGray(s, 0.5); });
    Register("ToGray037/Ours", [](benchmark::State& s) { OursToGray(s, 0.37); });
    Register("Area037/Gray/OursFetcher", [](benchmark::State& s) { OursFetcher(s, false, 0.37); });
    Register("Area037/Colour/OursFetcher", [](benchmark::State& s) { OursFetcher(s, true, 0.37); });
    Register("Linear160/Gray/OursFetcher", [](benchmark::State& s) { OursFetcher(s, false, 1.6); });
    Register("Linear160/Colour/OursFetcher", [](benchmark::State& s) { OursFetcher(s, true, 1.6); });
    Register("ToGray050/OursFetcher", [](benchmark::State& s) { OursToGrayFetcher(s, 0.5); });
    Register("ToGray037/OursFetcher", [](benchmark::State& s) { OursToGrayFetcher(s, 0.37); });
#if LUMIVEX_HAVE_OPENCV
    Register("Area037/Gray/OpenCV", [](benchmark::State& s) { OpenCvResize(s, false, 0.37, cv::INTER_AREA); });
    Register("Area037/Colour/OpenCV", [](benchmark::State& s) { OpenCvResize(s, true, 0.37, cv::INTER_AREA); });
    Register("Linear160/Gray/OpenCV", [](benchmark::State& s) { OpenCvResize(s, false, 1.6, cv::INTER_LINEAR); });
    Register("Linear160/Colour/OpenCV", [](benchmark::State& s) { OpenCvResize(s, true, 1.6, cv::INTER_LINEAR); });
#endif
#if LUMIVEX_HAVE_LEPTONICA
    Register("Area037/Gray/Leptonica", [](benchmark::State& s) {
        LeptonicaScale(s, LeptonicaGrayPage(), [](PIX* p) { return pixScaleAreaMap(p, 0.37f, 0.37f); });
    });
    Register("Area037/Colour/Leptonica", [](benchmark::State& s) {
        LeptonicaScale(s, LeptonicaColorPage(), [](PIX* p) { return pixScaleAreaMap(p, 0.37f, 0.37f); });
    });
    Register("Linear160/Gray/Leptonica", [](benchmark::State& s) {
        LeptonicaScale(s, LeptonicaGrayPage(), [](PIX* p) { return pixScaleGrayLI(p, 1.6f, 1.6f); });
    });
    Register("Linear160/Colour/Leptonica", [](benchmark::State& s) {
        LeptonicaScale(s, LeptonicaColorPage(), [](PIX* p) { return pixScaleColorLI(p, 1.6f, 1.6f); });
    });
    Register("ToGray050/Leptonica", [](benchmark::State& s) {
        LeptonicaScale(s, LeptonicaBlackAndWhitePage(), [](PIX* p) { return pixScaleToGray(p, 0.5f); });
    });
    Register("ToGray037/Leptonica", [](benchmark::State& s) {
        LeptonicaScale(s, LeptonicaBlackAndWhitePage(), [](PIX* p) { return pixScaleToGray(p, 0.37f); });
    });
#endif
    return true;
}();

} // namespace
