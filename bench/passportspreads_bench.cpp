// The passport orientation detector on a 577 x 433 colour working image, whole and step by step
// (the stretch to about 500² pixels, the fast binarisation, the two pages' perspective converters
// with their probe zones, and the black coverage of both zones), and the central line corrector
// over 20 spreads of 5 vertical lines each. Every step's image is read whole, as Detect's zones
// are not (Detect reads only the rows its zones cover), so the steps may add up to more than
// Detect. No peer library decides a passport's orientation, so there is no ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "Image/imagereaders.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "benchsetup.h"
#include "edges/imagecurve.h"
#include "edges/sheethypotheses.h"
#include "passports/passportcentrallinecorrector.h"
#include "passports/passporthypotheses.h"
#include "passports/passportorientationdetector.h"
#include "syntheticphoto.h"

namespace {

constexpr int32_t WorkingWidth = 577;
constexpr int32_t WorkingHeight = 433;

Vtrl::CPtr<Image::ISheetHypotesis> SpreadPage(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br)
{
    const Vtrl::CPtr<Image::ISheetHypotesis> page(new Image::CSheetHypotesis());
    page->SetTopLeftCorner(tl);
    page->SetTopRightCorner(tr);
    page->SetBottomLeftCorner(bl);
    page->SetBottomRightCorner(br);
    return page;
}

struct CSpreadInput {
    Vtrl::CPtr<Image::IImage> Image;
    Vtrl::CPtr<Image::IPassportHypotesis> Spread;
};

// A photographed page with rows of words on a textured desk, and a spread of two slightly tilted
// pages over it, side by side.
const CSpreadInput& WorkingSpread()
{
    static const CSpreadInput input = [] {
        BenchSetup::Services({TRANSFORMER_MODULE});
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = WorkingWidth;
        spec.Height = WorkingHeight;
        spec.Colour = true;
        spec.Seed = 99;
        spec.Corners = {TestSupport::CPhotoPoint{40, 35}, TestSupport::CPhotoPoint{540, 45},
                        TestSupport::CPhotoPoint{535, 400}, TestSupport::CPhotoPoint{45, 390}};
        CSpreadInput made;
        made.Image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
        made.Spread = new Image::CPassportHypotesis();
        made.Spread->SetFirstPage(SpreadPage({40, 35}, {290, 40}, {45, 390}, {288, 395}));
        made.Spread->SetSecondPage(SpreadPage({290, 40}, {540, 45}, {288, 395}, {535, 400}));
        return made;
    }();
    return input;
}

double WorkingScale()
{
    return 500.0 / std::sqrt(static_cast<double>(WorkingWidth) * WorkingHeight);
}

// The image with every row computed: each row read once through the image's reader.
Vtrl::CPtr<Image::IImage> Computed(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CSize size = TestSupport::SizeOf(*image);
    const auto readAll = [&](auto reader) {
        for (int32_t y = 0; y < size.cy; ++y) {
            benchmark::DoNotOptimize(reader->LockLine(y));
            reader->UnlockLine(y);
        }
    };
    switch (image->GetColorType()) {
    case Image::ICT_RLE:
        readAll(Image::CreateRLEImageReader(image));
        break;
    case Image::ICT_Gray:
        readAll(Image::CreateGrayImageReader(image));
        break;
    default:
        readAll(Image::CreateRGBImageReader(image));
        break;
    }
    return image;
}

Vtrl::CPtr<Image::ICompoundCoordinatesConverter> NewChain()
{
    return Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
}

void BM_Detect(benchmark::State& state)
{
    const CSpreadInput& input = WorkingSpread();
    const Image::CPassportOrientationDetector detector;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.Detect(input.Image, input.Spread));
    }
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond);

void BM_DetectStretch(benchmark::State& state)
{
    const CSpreadInput& input = WorkingSpread();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Computed(Image::StretchImage(input.Image, WorkingScale(), Image::SM_Area, NewChain())));
    }
}
BENCHMARK(BM_DetectStretch)->Unit(benchmark::kMillisecond);

void BM_DetectFastBinarization(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> stretched =
        Computed(Image::StretchImage(WorkingSpread().Image, WorkingScale(), Image::SM_Area));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Computed(Image::BinarizeWithFastBinarizer(stretched)));
    }
}
BENCHMARK(BM_DetectFastBinarization)->Unit(benchmark::kMillisecond);

void BM_DetectPerspectiveConverters(benchmark::State& state)
{
    const CSpreadInput& input = WorkingSpread();
    const Image::CPassportOrientationDetector detector;
    const Vtrl::CPtr<Image::ICompoundCoordinatesConverter> chain = NewChain();
    const Vtrl::CPtr<Image::IImage> prepared = detector.PrepareImage(input.Image, chain);
    const Vtrl::CSize size = TestSupport::SizeOf(*prepared);
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.GetProbeZoneCorners(size, input.Spread->GetFirstPage(), chain, true, true));
        benchmark::DoNotOptimize(detector.GetProbeZoneCorners(size, input.Spread->GetSecondPage(), chain, true, false));
    }
}
BENCHMARK(BM_DetectPerspectiveConverters)->Unit(benchmark::kMillisecond);

void BM_DetectCoverage(benchmark::State& state)
{
    const CSpreadInput& input = WorkingSpread();
    const Image::CPassportOrientationDetector detector;
    const Vtrl::CPtr<Image::ICompoundCoordinatesConverter> chain = NewChain();
    const Vtrl::CPtr<Image::IImage> prepared = Computed(detector.PrepareImage(input.Image, chain));
    const Vtrl::CSize size = TestSupport::SizeOf(*prepared);
    const Image::TProbeZoneCorners first =
        detector.GetProbeZoneCorners(size, input.Spread->GetFirstPage(), chain, true, true);
    const Image::TProbeZoneCorners second =
        detector.GetProbeZoneCorners(size, input.Spread->GetSecondPage(), chain, true, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Image::CPassportOrientationDetector::ComputeBlackCoverage(prepared, first));
        benchmark::DoNotOptimize(Image::CPassportOrientationDetector::ComputeBlackCoverage(prepared, second));
    }
}
BENCHMARK(BM_DetectCoverage)->Unit(benchmark::kMillisecond);

// 20 spreads side by side whose page 1 fold side lies at x = 300 + k, k = 0..19, and 5 vertical
// lines at several distances from it: spreads 0 and 1 are rebuilt on the third line, 2 to 5 on the
// fifth, 11 to 19 on the second, and 6 to 10 keep their corners after all five are tested.
void BM_CorrectTwentySpreads(benchmark::State& state)
{
    BenchSetup::Services();
    Vtrl::CObjectArray<Image::IPassportHypotesis> spreads;
    for (int32_t k = 0; k < 20; ++k) {
        const Vtrl::CPtr<Image::IPassportHypotesis> spread(new Image::CPassportHypotesis());
        spread->SetFirstPage(SpreadPage({100, 100}, {300 + k, 100}, {100, 400}, {300 + k, 400}));
        spread->SetSecondPage(SpreadPage({310 + k, 100}, {510, 100}, {310 + k, 400}, {510, 400}));
        spreads.Add(spread);
    }
    Vtrl::CObjectArray<Image::IImageCurve> lines;
    const int32_t offsets[5] = {-5, 30, 2, -12, 6};
    for (const int32_t dx : offsets) {
        lines.Add(Image::CreateTwoPointImageCurve({300 + dx, 120}, {301 + dx, 380}));
    }
    const Image::CPassportCentralLineCorrector corrector;
    const Vtrl::CPtr<Image::IImage> image = BenchSetup::Services()->CreateMemoryRLEImage(8, 8, 300);
    for (auto _ : state) {
        for (const Vtrl::CPtr<Image::IPassportHypotesis>& spread : spreads) {
            benchmark::DoNotOptimize(corrector.Correct(image, spread, lines));
        }
    }
}
BENCHMARK(BM_CorrectTwentySpreads)->Unit(benchmark::kMicrosecond);

} // namespace
