// Stretching an A4 page at 300 dpi, against OpenCV and Leptonica when they are installed.
//
// Rows, each the same output size for every library, one thread:
//   - area reduction by 0.5, 0.37 and 0.25 of the gray and colour text page: ours (mode 0)
//     against cv::resize INTER_AREA and pixScaleAreaMap;
//   - enlargement by 1.6 and 2: ours (mode 0, linear between centres) against cv::resize
//     INTER_LINEAR and pixScaleGrayLI / pixScaleColorLI;
//   - black and white to gray by 0.5 and 0.37: ours (the box-share reduction of run-length lines)
//     against pixScaleToGray.
// Each side comes twice where the peer allows it, and the ratio rows (peerratio.h) pair the two
// that do the same work:
//   - "Ours" is the whole lazy road: the transformer builds a new cached image, and every line is
//     locked and unlocked once, which runs the fetcher block by block; "OpenCV" resizes into a
//     new output each run, and Leptonica always makes a new image;
//   - "OursFetcher" runs the fetcher into one buffer kept between runs, "OpenCVKept" resizes into
//     one output kept between runs.
//
// Run with random interleaving and repetitions, and read the medians and minimums:
//   stretch_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=15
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
#include "Image/stretchparams.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"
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

// The transformer's image of `source` at `scale`, made and read whole: a new image each run.
BenchPage::CMaker OursStretch(const Vtrl::CPtr<Image::IImage>& (*source)(), double scale)
{
    return BenchPage::Shared([source, scale]() -> BenchPage::CRun {
        const Vtrl::CPtr<Image::IImage> page = source();
        const Vtrl::CPtr<Image::CStretchParams> params(new Image::CStretchParams());
        params->SetScale(scale);
        return [page, params] {
            const Image::CStretchTransformer transformer;
            ReadEveryLine(transformer.Transform(page.Get(), params.Get(), nullptr));
        };
    });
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

// The fetcher alone, writing into one buffer kept between runs (as OpenCV's kept output): the
// pixel work without the line storage of a new cached image.
template <class Fetcher, class Writer>
BenchPage::CRun FetcherRun(Vtrl::CPtr<Fetcher> fetcher, Vtrl::CPtr<Writer> writer, int32_t height)
{
    return [fetcher, writer, height] {
        const int32_t block = fetcher->GetLinesPerBlock();
        for (int32_t y = 0; y < height; y += block) {
            fetcher->FetchLines(y, *writer);
        }
    };
}

BenchPage::CMaker OursFetcher(bool colour, double scale)
{
    return BenchPage::Shared([colour, scale]() -> BenchPage::CRun {
        const int w = Scaled(Width, scale);
        const int h = Scaled(Height, scale);
        if (colour) {
            using CWriter = CBufferWriter<Image::IRGBImageWriter, Image::CRGBColor>;
            return FetcherRun(
                Vtrl::CPtr<Image::CRGBStretchImpl>(new Image::CRGBStretchImpl(OurColorPage(), w, h, true)),
                Vtrl::CPtr<CWriter>(new CWriter(w, h)), h);
        }
        using CWriter = CBufferWriter<Image::IGrayImageWriter, Image::CGrayColor>;
        return FetcherRun(Vtrl::CPtr<Image::CGrayStretchImpl>(new Image::CGrayStretchImpl(OurGrayPage(), w, h, true)),
                          Vtrl::CPtr<CWriter>(new CWriter(w, h)), h);
    });
}

BenchPage::CMaker OursToGrayFetcher(double scale)
{
    return BenchPage::Shared([scale]() -> BenchPage::CRun {
        const int w = Scaled(Width, scale);
        const int h = Scaled(Height, scale);
        using CWriter = CBufferWriter<Image::IGrayImageWriter, Image::CGrayColor>;
        return FetcherRun(
            Vtrl::CPtr<Image::CRleGrayscaleStretcher>(new Image::CRleGrayscaleStretcher(OurBlackAndWhitePage(), w, h)),
            Vtrl::CPtr<CWriter>(new CWriter(w, h)), h);
    });
}

// The black-and-white page to gray in a new cached image, read whole.
BenchPage::CMaker OursToGray(double scale)
{
    return BenchPage::Shared([scale]() -> BenchPage::CRun {
        const Vtrl::CPtr<Image::IImageServices> services = Services();
        const Vtrl::CPtr<Image::IImage> page = OurBlackAndWhitePage();
        const int w = Scaled(Width, scale);
        const int h = Scaled(Height, scale);
        return [services, page, w, h] {
            ReadEveryLine(services->CreateCachedGrayImage(
                w, h, 300, Vtrl::CPtr<Image::IGrayImageFetcher>(new Image::CRleGrayscaleStretcher(page, w, h))));
        };
    });
}

// --- OpenCV ----------------------------------------------------------------------------------------

#if LUMIVEX_HAVE_OPENCV
// cv::resize into a new output each run (`reuse` false, as the transformer makes a new image) or
// into one kept between runs (as the fetcher writes into its kept buffer).
BenchPage::CMaker OpenCvResize(bool colour, double scale, int interpolation, bool reuse)
{
    return BenchPage::Shared([colour, scale, interpolation, reuse]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        const cv::Mat source(Height, Width, colour ? CV_8UC3 : CV_8UC1,
                             const_cast<uint8_t*>(colour ? ColorPage().data() : GrayPage().data()));
        const cv::Size size(Scaled(Width, scale), Scaled(Height, scale));
        auto kept = std::make_shared<cv::Mat>();
        return [source, size, interpolation, reuse, kept] {
            if (reuse) {
                cv::resize(source, *kept, size, 0, 0, interpolation);
                benchmark::DoNotOptimize(kept->data);
            } else {
                cv::Mat out;
                cv::resize(source, out, size, 0, 0, interpolation);
                benchmark::DoNotOptimize(out.data);
            }
        };
    });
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

// Leptonica makes a new image each run, as the transformer does.
BenchPage::CMaker LeptonicaScale(PIX* (*page)(), PIX* (*scale)(PIX*, float), float factor)
{
    return BenchPage::Shared([page, scale, factor]() -> BenchPage::CRun {
        PIX* source = page();
        return [source, scale, factor] {
            PIX* out = scale(source, factor);
            benchmark::DoNotOptimize(out);
            pixDestroy(&out);
        };
    });
}

PIX* ScaleArea(PIX* p, float f)
{
    return pixScaleAreaMap(p, f, f);
}
PIX* ScaleGrayLinear(PIX* p, float f)
{
    return pixScaleGrayLI(p, f, f);
}
PIX* ScaleColorLinear(PIX* p, float f)
{
    return pixScaleColorLI(p, f, f);
}
PIX* ScaleToGray(PIX* p, float f)
{
    return pixScaleToGray(p, f);
}
#endif

// One operation of the gray or colour page: our two rows, the peers' and the ratios of the rows
// that get the same treatment.
void RegisterCase(const std::string& operation, double scale, bool linear)
{
    for (const bool colour : {false, true}) {
        const std::string name = operation + (colour ? "/Colour" : "/Gray");
        const BenchPage::CMaker ours = OursStretch(colour ? OurColorPage : OurGrayPage, scale);
        const BenchPage::CMaker fetcher = OursFetcher(colour, scale);
        BenchPage::RegisterSide(name + "/Ours", ours);
        BenchPage::RegisterSide(name + "/OursFetcher", fetcher);
#if LUMIVEX_HAVE_OPENCV
        const int interpolation = linear ? cv::INTER_LINEAR : cv::INTER_AREA;
        const BenchPage::CMaker opencv = OpenCvResize(colour, scale, interpolation, false);
        const BenchPage::CMaker opencvKept = OpenCvResize(colour, scale, interpolation, true);
        BenchPage::RegisterSide(name + "/OpenCV", opencv);
        BenchPage::RegisterSide(name + "/OpenCVKept", opencvKept);
        BenchPage::RegisterRatio(name + "/Ours_over_OpenCV", ours, opencv);
        BenchPage::RegisterRatio(name + "/OursFetcher_over_OpenCVKept", fetcher, opencvKept);
#endif
#if LUMIVEX_HAVE_LEPTONICA
        const BenchPage::CMaker leptonica = LeptonicaScale(
            colour ? LeptonicaColorPage : LeptonicaGrayPage,
            linear ? (colour ? ScaleColorLinear : ScaleGrayLinear) : ScaleArea, static_cast<float>(scale));
        BenchPage::RegisterSide(name + "/Leptonica", leptonica);
        BenchPage::RegisterRatio(name + "/Ours_over_Leptonica", ours, leptonica);
#endif
    }
}

void RegisterToGray(const std::string& name, double scale)
{
    const BenchPage::CMaker ours = OursToGray(scale);
    BenchPage::RegisterSide(name + "/Ours", ours);
    BenchPage::RegisterSide(name + "/OursFetcher", OursToGrayFetcher(scale));
#if LUMIVEX_HAVE_LEPTONICA
    const BenchPage::CMaker leptonica =
        LeptonicaScale(LeptonicaBlackAndWhitePage, ScaleToGray, static_cast<float>(scale));
    BenchPage::RegisterSide(name + "/Leptonica", leptonica);
    BenchPage::RegisterRatio(name + "/Ours_over_Leptonica", ours, leptonica);
#endif
}

const bool g_registered = [] {
    RegisterCase("Area050", 0.5, false);
    RegisterCase("Area037", 0.37, false);
    RegisterCase("Area025", 0.25, false);
    RegisterCase("Linear160", 1.6, true);
    RegisterCase("Linear200", 2.0, true);
    RegisterToGray("ToGray050", 0.5);
    RegisterToGray("ToGray037", 0.37);
    return true;
}();

} // namespace
