// The edge picker (both passes with their transpositions) and the sketch processor on the
// difference of Gaussians (sigmas 3.5 and 1.9) of the A4 gray page at working size (1240 x 1754)
// and at half that size, beside OpenCV's Canny (thresholds 50 and 150) on the same difference
// image, one thread, medians of several turns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/transformfunctions.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "filters/dogfilter.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"
#include "quality/imageedgepicker.h"
#include "quality/imagesketchprocessor.h"

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Compares edge picking and sketching with Canny on prepared difference images. MakeDogPage does
// the costly preparation, and WorkingDog and HalfDog each keep one result for the life of the
// program. The functions ending in Run return a closure that holds just the work to be timed. Each
// maker is registered on its own and, when OpenCV is present, again as one side of a ratio, so the
// ratio rests on the same work as the single rows.
struct CDogPage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Bytes;
    Vtrl::CPtr<Image::IImage> Image;
};

// The difference of Gaussians of the page downscaled `halvings` times from 300 dpi, held in
// memory so that the rows measure the picking alone.
CDogPage MakeDogPage(int halvings)
{
    const Vtrl::CPtr<Image::IImageServices>& services = BenchSetup::Services({TRANSFORMER_MODULE});
    const std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(2024, BenchPage::A4Width, BenchPage::A4Height);
    Vtrl::CPtr<Image::IImage> image =
        BenchPage::MakeGrayImage(*services, page.data(), BenchPage::A4Width, BenchPage::A4Height);
    // Each pass halves both sides: one gives 1240 x 1754, two give 620 x 877.
    for (int i = 0; i < halvings; ++i) {
        image = Image::DownscaleTwiceWithSmoothing(image);
    }
    Image::CDOGFilterParams params;
    params.SetSigma1(3.5);
    params.SetSigma2(1.9);
    const Vtrl::CPtr<Image::IImage> dog = Image::CDOGFilterTransformer::BuildDifferenceOfGaussians(image, params);
    CDogPage out;
    out.Width = dog->GetImageInfo()->GetWidth();
    out.Height = dog->GetImageInfo()->GetHeight();
    // Widened before multiplying, so the product is not computed in 32 bits.
    out.Bytes.resize(size_t(out.Width) * size_t(out.Height));
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(dog);
    // Packs the rows without gaps, so that row y starts at y * Width. The OpenCV side relies on
    // this layout.
    for (int32_t y = 0; y < out.Height; ++y) {
        std::memcpy(out.Bytes.data() + size_t(y) * size_t(out.Width), reader->LockLine(y), size_t(out.Width));
        reader->UnlockLine(y);
    }
    // Made from the copied bytes, so the picker and Canny see the same pixels, and computing the
    // difference stays out of the timing.
    out.Image = BenchPage::MakeGrayImage(*services, out.Bytes.data(), out.Width, out.Height);
    return out;
}

// The page halved once. The reference stays valid after the call, which the closures that capture
// it depend on.
const CDogPage& WorkingDog()
{
    static const CDogPage page = MakeDogPage(1);
    return page;
}

// The page halved twice, for the sketch comparison.
const CDogPage& HalfDog()
{
    static const CDogPage page = MakeDogPage(2);
    return page;
}

// The closure keeps a reference to the page, so a caller must pass one that outlives it. Picker
// and cell matrix are new in each turn.
BenchPage::CRun PickEdgesRun(const CDogPage& page)
{
    return [&page] {
        Image::CImageEdgePicker picker;
        Image::CCellMatrix cells;
        benchmark::DoNotOptimize(picker.PickEdges(page.Image, Image::CImageEdgePickerParams(4, 1, 64), cells));
    };
}

// Constructing the processor is timed as well; the contour count gives the compiler a result it
// must keep.
BenchPage::CRun SketchRun(const CDogPage& page)
{
    return [&page] {
        const Image::CImageSketchProcessor sketch(page.Image);
        benchmark::DoNotOptimize(sketch.ContourCount());
    };
}

// The page is requested inside the lambda but outside the closure it returns, so preparing it is
// not part of the timed run.
const BenchPage::CMaker PickEdgesWorking = BenchPage::Shared([] { return PickEdgesRun(WorkingDog()); });
const BenchPage::CMaker SketchHalf = BenchPage::Shared([] { return SketchRun(HalfDog()); });

// Must come after the makers: variables at namespace scope in one source file are initialized from
// top to bottom.
[[maybe_unused]] const auto* const RegisteredPick = BenchPage::RegisterSide("BM_PickEdgesWorkingDog", PickEdgesWorking);
[[maybe_unused]] const auto* const RegisteredSketch = BenchPage::RegisterSide("BM_SketchHalfDog", SketchHalf);

#if defined(LUMIVEX_HAVE_OPENCV)
BenchPage::CRun CannyRun(const CDogPage& page)
{
    // The setting applies to OpenCV as a whole, not just to this closure.
    cv::setNumThreads(1);
    return [&page] {
        // Wraps the bytes without copying them. No row step is given, so OpenCV assumes packed
        // rows. The cast is needed because the constructor takes a non-const pointer; Canny only
        // reads its source.
        const cv::Mat source(page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>(page.Bytes.data()));
        cv::Mat edges;
        cv::Canny(source, edges, 50, 150);
        benchmark::DoNotOptimize(edges.data);
    };
}

const BenchPage::CMaker CannyWorking = BenchPage::Shared([] { return CannyRun(WorkingDog()); });
const BenchPage::CMaker CannyHalf = BenchPage::Shared([] { return CannyRun(HalfDog()); });

[[maybe_unused]] const auto* const RegisteredCanny = BenchPage::RegisterSide("BM_OpenCVCannyWorkingDog", CannyWorking);
[[maybe_unused]] const auto* const RegisteredPickRatio =
    BenchPage::RegisterRatio("BM_PickEdgesOverCannyWorkingDog", PickEdgesWorking, CannyWorking);
[[maybe_unused]] const auto* const RegisteredSketchRatio =
    BenchPage::RegisterRatio("BM_SketchOverCannyHalfDog", SketchHalf, CannyHalf);
#endif

} // namespace
