// The colour type detector (transformation services operation 6) on the A4 colour text page (blue
// ink on cream paper) with its black-and-white page, with and without the components' alignment,
// and on the same page made neutral (the colour test finds nothing and the gray test runs), beside
// the baseline of one pass over the page computing every pixel's chroma. Then each step alone on
// the same page, its inputs made beforehand and its output read to the last line (the steps build
// lazy images): the colourfulness image, the strong and weak masks, the neutral strokes and
// candidates, the labelling with the mean colourfulness, the aligner's mask, its difference sums and
// its resampling, and the gray test. One thread; each row is the median of 7 turns:
//   colortype_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Image/imagetransformationservices.h"
#include "Image/transformfunctions.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "imagemodel/bwoperations/bwimagehelper.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"
#include "quality/imagecolorcomponentsaligner.h"
#include "quality/imagecolortypedetector.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"

namespace {

constexpr int32_t Width = BenchPage::A4Width;
constexpr int32_t Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;

using TImage = Vtrl::CPtr<Image::IImage>;

const Vtrl::CPtr<Image::IImageServices>& Services()
{
    return BenchSetup::Services({TRANSFORMER_MODULE});
}

struct CBenchPages {
    TImage Colour;
    TImage Neutral;
    TImage BW;
};

const CBenchPages& Pages()
{
    static const CBenchPages pages = [] {
        CBenchPages p;
        std::vector<uint8_t> bgr = BenchPage::RenderColorTextPage(Seed, Width, Height);
        p.Colour = BenchPage::MakeColorImage(*Services(), bgr.data(), Width, Height);
        for (size_t i = 0; i < bgr.size(); i += 3) {
            const uint8_t v =
                static_cast<uint8_t>((9798 * bgr[i + 2] + 19235 * bgr[i + 1] + 3735 * bgr[i] + 16384) >> 15);
            bgr[i] = bgr[i + 1] = bgr[i + 2] = v;
        }
        p.Neutral = BenchPage::MakeColorImage(*Services(), bgr.data(), Width, Height);
        int64_t strokes = 0;
        p.BW = BenchPage::MakeRleImage(*Services(), BenchPage::MakeRleTextPage(Seed, Width, Height, strokes), Width,
                                       Height);
        return p;
    }();
    return pages;
}

const Vtrl::CPtr<Image::IImageTransformationServices>& Transforms()
{
    static const auto transforms =
        Vtrl::CreateObject<Image::IImageTransformationServices>(Image::ImageTransformationServicesName);
    return transforms;
}

// Reads every line of a lazily computed image so that its work is done.
void Force(const TImage& image)
{
    switch (image->GetColorType()) {
    case Image::ICT_RLE:
        BenchPage::ReadAllLines<Image::IRLEImageReader>(image, Height);
        break;
    case Image::ICT_Gray:
        BenchPage::ReadAllLines<Image::IGrayImageReader>(image, Height);
        break;
    default:
        BenchPage::ReadAllLines<Image::IRGBImageReader>(image, Height);
        break;
    }
}

// The baseline: every pixel's chroma, max - min of its bytes, summed over one pass.
void ChromaPass(const TImage& page)
{
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(page);
    uint64_t sum = 0;
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
        for (int32_t x = 0; x < Width; ++x, p += 3) {
            const uint8_t hi = std::max({p[0], p[1], p[2]});
            const uint8_t lo = std::min({p[0], p[1], p[2]});
            sum += static_cast<uint32_t>(hi - lo);
        }
        reader->UnlockLine(y);
    }
    benchmark::DoNotOptimize(sum);
}

// The masks of the colour test, forced, from the colourfulness image.
struct CColourMasks {
    TImage Colorfulness, Strong, Weak, Candidates;
};

CColourMasks MakeMasks()
{
    CColourMasks m;
    Image::CImageColorTypeDetector detector(Pages().Colour, Pages().BW, nullptr);
    m.Colorfulness = detector.CreateColorfulnessImage(Pages().Colour);
    m.Strong = Image::ConvertToRleImage(m.Colorfulness, 127);
    m.Weak = Image::ConvertToRleImage(m.Colorfulness, 15);
    Image::IImageServices& s = *Services();
    const TImage neutral = Image::RemoveShortStrokesBothDirections(Image::SubtractBWImages(s, Pages().BW, m.Weak), 1);
    m.Candidates = Image::RemoveShortStrokesBothDirections(
        Image::SubtractBWImages(s, m.Strong, Image::ExpandStrokesBothDirections(neutral, 4)), 1);
    Force(m.Candidates);
    return m;
}

const bool g_registered = [] {
    for (const bool neutral : {false, true}) {
        for (const uint32_t flags : {0u, 1u}) {
            const std::string name = std::string("A4 ") + (neutral ? "neutral" : "colour") + " text page, operation 6" +
                                     (flags != 0 ? " with alignment" : "") + "/ours vs chroma pass";
            BenchPage::RegisterRatio(
                name,
                [neutral, flags]() -> BenchPage::CRun {
                    const TImage page = neutral ? Pages().Neutral : Pages().Colour;
                    return [page, flags] {
                        benchmark::DoNotOptimize(Transforms()->DetectColorType(page, Pages().BW, flags, nullptr));
                    };
                },
                [neutral]() -> BenchPage::CRun {
                    const TImage page = neutral ? Pages().Neutral : Pages().Colour;
                    return [page] { ChromaPass(page); };
                });
        }
    }

    const auto masks = std::make_shared<CColourMasks>();
    const auto ready = [masks] {
        if (masks->Candidates.IsNull()) {
            *masks = MakeMasks();
        }
    };
    BenchPage::RegisterSide("step/colourfulness image", [] {
        return [] {
            Image::CImageColorTypeDetector detector(Pages().Colour, Pages().BW, nullptr);
            Force(detector.CreateColorfulnessImage(Pages().Colour));
        };
    });
    BenchPage::RegisterSide("step/strong and weak masks", [masks, ready] {
        ready();
        return [masks] {
            Force(Image::ConvertToRleImage(masks->Colorfulness, 127));
            Force(Image::ConvertToRleImage(masks->Colorfulness, 15));
        };
    });
    BenchPage::RegisterSide("step/neutral strokes and candidates", [masks, ready] {
        ready();
        return [masks] {
            Image::IImageServices& s = *Services();
            const TImage neutralStrokes =
                Image::RemoveShortStrokesBothDirections(Image::SubtractBWImages(s, Pages().BW, masks->Weak), 1);
            Force(Image::RemoveShortStrokesBothDirections(
                Image::SubtractBWImages(s, masks->Strong, Image::ExpandStrokesBothDirections(neutralStrokes, 4)), 1));
        };
    });
    BenchPage::RegisterSide("step/labelling and mean colourfulness", [masks, ready] {
        ready();
        return [masks] {
            Vtrl::CArray<Image::CColorTypeRun> runs;
            Image::CColorTypeAreas areas;
            Image::FindDetectorAreas(masks->Candidates, runs, areas);
            Image::AccumulateAreaColorfulness(masks->Colorfulness, runs, areas);
            benchmark::DoNotOptimize(Image::CountColorAreas(areas, 300));
        };
    });
    const auto alignerMask = std::make_shared<TImage>();
    const auto maskReady = [alignerMask] {
        if (alignerMask->IsNull()) {
            Image::CBWImageHelper helper(Pages().BW);
            *alignerMask = Image::ExpandStrokesBothDirections(helper.BuildEdgeMask(true), 2);
            Force(*alignerMask);
        }
    };
    BenchPage::RegisterSide("step/aligner mask", [] {
        return [] {
            Image::CBWImageHelper helper(Pages().BW);
            Force(Image::ExpandStrokesBothDirections(helper.BuildEdgeMask(true), 2));
        };
    });
    BenchPage::RegisterSide("step/aligner difference sums", [alignerMask, maskReady] {
        maskReady();
        return [alignerMask] {
            const Image::CImageColorComponentsAligner aligner(Pages().Colour, *alignerMask);
            Image::TAlignmentTable a, b, c;
            benchmark::DoNotOptimize(aligner.AccumulateDifferences(a, b, c));
        };
    });
    BenchPage::RegisterSide("step/aligner resampling", [alignerMask, maskReady] {
        maskReady();
        return [alignerMask] {
            const Image::CImageColorComponentsAligner aligner(Pages().Colour, *alignerMask);
            Force(aligner.MakeShiftedImage({{-0.3, 0.2}, {0.3, -0.2}, {0.1, 0}}));
        };
    });
    BenchPage::RegisterSide("step/gray test", [] {
        return [] {
            Image::CImageColorTypeDetector detector(Pages().Neutral, Pages().BW, nullptr);
            benchmark::DoNotOptimize(detector.IsGray());
        };
    });
    return true;
}();

} // namespace
