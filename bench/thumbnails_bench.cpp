// Thumbnails of an A4 page at 300 dpi into a 200 x 200 box (141 x 200), against OpenCV when it is
// installed.
//
// Rows, one thread, the same output size for every library:
//   - gray and colour text pages: ours (the transformation services' thumbnail: box means, since
//     the reduction is over five times) against cv::resize INTER_AREA;
//   - the black-and-white page: ours (the box share of its run-length lines) against
//     cv::resize INTER_AREA of the page as 8-bit 0 / 255.
// Ours is the whole lazy road: the thumbnail is made and every line locked once, which runs the
// fetcher block by block; the image is released in the loop.
//
//   thumbnails_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=15
//                    --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/imagetransformationservices.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "services.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;
constexpr Vtrl::CSize Box{200, 200};

using TestSupport::Services;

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

const std::vector<Image::CRleStroke>& BlackAndWhiteLines()
{
    static const std::vector<Image::CRleStroke> lines = [] {
        int64_t strokes = 0;
        return BenchPage::MakeRleTextPage(Seed, Width, Height, strokes);
    }();
    return lines;
}

Vtrl::CPtr<Image::IImage> OurPage(int kind)
{
    if (kind == 0) {
        return Vtrl::CPtr<Image::IImage>(
            new Image::CMemoryGrayImage(Width, Height, const_cast<uint8_t*>(GrayPage().data())));
    }
    if (kind == 1) {
        Vtrl::CPtr<Image::IImage> page = Services()->CreateMappedRGBImage(Width, Height, 300, 1);
        const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(page);
        for (int y = 0; y < Height; ++y) {
            std::memcpy(writer->LockLine(y), ColorPage().data() + 3 * int64_t{Width} * y, 3 * size_t{Width});
            writer->UnlockLine(y);
        }
        return page;
    }
    return BenchPage::MakeRleImage(*Services(), BlackAndWhiteLines(), Width, Height);
}

void OursThumbnail(benchmark::State& state, int kind)
{
    const Vtrl::CPtr<Image::IImage> page = OurPage(kind);
    const Vtrl::CPtr<Image::IImageTransformationServices> transforms =
        Vtrl::CreateObject<Image::IImageTransformationServices>(Image::ImageTransformationServicesName);
    int32_t width = 0;
    int32_t height = 0;
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage> thumbnail = transforms->CreateThumbnail(page, Box);
        const Vtrl::CPtr<Image::IImageInfo> info = thumbnail->GetImageInfo();
        width = info->GetWidth();
        height = info->GetHeight();
        if (thumbnail->GetColorType() == Image::ICT_Gray) {
            BenchPage::ReadAllLines<Image::IGrayImageReader>(thumbnail, height);
        } else {
            BenchPage::ReadAllLines<Image::IRGBImageReader>(thumbnail, height);
        }
    }
    state.counters["width"] = width;
    state.counters["height"] = height;
}

#if LUMIVEX_HAVE_OPENCV
const std::vector<uint8_t>& BlackAndWhiteBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out(size_t{Width} * Height, 255);
        const std::vector<Image::CRleStroke>& lines = BlackAndWhiteLines();
        size_t i = 0;
        for (int y = 0; y < Height; ++y, ++i) {
            for (; !IsRleTerminator(lines[i]); ++i) {
                std::fill_n(out.begin() + int64_t{y} * Width + lines[i].Start, lines[i].End - lines[i].Start,
                            uint8_t{0});
            }
        }
        return out;
    }();
    return bytes;
}

void OpenCvThumbnail(benchmark::State& state, int kind)
{
    cv::setNumThreads(1);
    const uint8_t* data = kind == 0 ? GrayPage().data() : kind == 1 ? ColorPage().data() : BlackAndWhiteBytes().data();
    const cv::Mat source(Height, Width, kind == 1 ? CV_8UC3 : CV_8UC1, const_cast<uint8_t*>(data));
    const double scale = std::max(double{Width} / Box.cx, double{Height} / Box.cy);
    const cv::Size size(static_cast<int>(Width / scale + 0.5), static_cast<int>(Height / scale + 0.5));
    cv::Mat out;
    for (auto _ : state) {
        cv::resize(source, out, size, 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["width"] = out.cols;
    state.counters["height"] = out.rows;
}
#endif

using BenchPage::Minimum;

using BenchPage::Register;

const bool g_registered = [] {
    Register("Thumbnail200/Gray/Ours", [](benchmark::State& s) { OursThumbnail(s, 0); });
    Register("Thumbnail200/Colour/Ours", [](benchmark::State& s) { OursThumbnail(s, 1); });
    Register("Thumbnail200/BW/Ours", [](benchmark::State& s) { OursThumbnail(s, 2); });
#if LUMIVEX_HAVE_OPENCV
    Register("Thumbnail200/Gray/OpenCV", [](benchmark::State& s) { OpenCvThumbnail(s, 0); });
    Register("Thumbnail200/Colour/OpenCV", [](benchmark::State& s) { OpenCvThumbnail(s, 1); });
    Register("Thumbnail200/BW/OpenCV", [](benchmark::State& s) { OpenCvThumbnail(s, 2); });
#endif
    return true;
}();

} // namespace
