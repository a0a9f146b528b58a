// Image modifications applied through the image services on an A4 page at 300 dpi (2480 x 3508),
// every line of the lazy result read once, beside the steps the application chains, each run alone
// on the same page in the same program:
//   - BM_ApplyModificationBW: the black-and-white text page cut to a rectangle, 10 regions painted
//     and one garbage entry cleaned (ApplyModificationCore, converter included);
//   - BM_StepCut, BM_StepPaint10, BM_StepRemoveGarbage: the three steps alone on pages of the
//     sizes they see (the sum is what the chain costs without its joints);
//   - BM_BitmapOfModifiedColour: the colour page to a 24-bit section through a modification with an
//     area and a paint region (CreateBitmapFromModifiedImage), beside BM_BitmapOfColour (the
//     section of the unmodified page, CreateBitmapFromImage) and BM_StepPaintColour (the painting alone).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Image/colordescription.h"
#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagemodification.h"
#include "Image/imageservices.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "os/gdi.h"
#include "pagegenerator.h"
#include "pagerenderings.h"

namespace {

constexpr int32_t PageWidth = BenchPage::A4Width;
constexpr int32_t PageHeight = BenchPage::A4Height;
const Vtrl::CRect Area(120, 150, PageWidth - 130, PageHeight - 160);
const Image::CColorDescription White{255, 255, 255, 0, 1, 0x00FFFFFF};
const Image::CColorDescription Black{0, 0, 0, 255, 0, 0};

Vtrl::CPtr<Image::IImageServices> Services()
{
    return BenchSetup::Services({TRANSFORMER_MODULE});
}

Vtrl::CPtr<Image::IImage> TextPage()
{
    static const Vtrl::CPtr<Image::IImage> page = [] {
        int64_t strokes = 0;
        const auto lines = BenchPage::MakeRleTextPage(7, PageWidth, PageHeight, strokes);
        return BenchPage::MakeRleImage(*Services(), lines, PageWidth, PageHeight);
    }();
    return page;
}

Vtrl::CPtr<Image::IImage> ColourPage()
{
    static const Vtrl::CPtr<Image::IImage> page = [] {
        const std::vector<uint8_t> bytes = BenchPage::RenderColorTextPage(7, PageWidth, PageHeight);
        Vtrl::CPtr<Image::IImage> made = Services()->CreateMappedRGBImage(PageWidth, PageHeight, 300, 1);
        const auto writer = Image::CreateRGBImageWriter(made);
        for (int32_t y = 0; y < PageHeight; ++y) {
            std::memcpy(writer->LockLine(y), bytes.data() + size_t(y) * PageWidth * 3, size_t(PageWidth) * 3);
            writer->UnlockLine(y);
        }
        return made;
    }();
    return page;
}

Vtrl::CPtr<Image::IRegion> Rect(const Vtrl::CRect& r)
{
    auto region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect(r);
    return region;
}

// Ten blocks of about 200 x 150 pixels spread over the page, alternately white and black.
void AddPaintRegions(Image::IPaintRegions& list, Vtrl::CPoint shift = {0, 0})
{
    for (int i = 0; i < 10; ++i) {
        const int x = 200 + (i % 5) * 420 - shift.x;
        const int y = 300 + (i / 5) * 1500 - shift.y;
        list.Add(Rect({x, y, x + 200, y + 150}).Get(), i % 2 == 0 ? White : Black);
    }
}

const Vtrl::CRect GarbageRect(300, 400, 2200, 3200);

void ReadAll(const Vtrl::CPtr<Image::IImage>& image)
{
    const int32_t height = image->GetImageInfo()->GetHeight();
    uint32_t sink = 0;
    if (image->GetColorType() == Image::ICT_RLE) {
        const auto reader = Image::CreateRLEImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            sink ^= static_cast<uint16_t>(reader->LockLine(y)[0].Start);
            reader->UnlockLine(y);
        }
    } else {
        const auto reader = Image::CreateRGBImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            sink ^= reader->LockLine(y)[0].Blue;
            reader->UnlockLine(y);
        }
    }
    benchmark::DoNotOptimize(sink);
}

void BM_ApplyModificationBW(benchmark::State& state)
{
    const auto services = Services();
    const auto page = TextPage();
    const auto m = Vtrl::CreateObject<Image::IImageModification>(Image::ImageModificationName);
    m->GetArea()->SetRect(Area);
    AddPaintRegions(*m->GetPaintRegions());
    m->GetRegionsWithGarbage()->Add(Rect(GarbageRect).Get(), 4, 0);
    for (auto _ : state) {
        Vtrl::CPtr<Image::ICoordinatesConverter> converter;
        ReadAll(services->ApplyModificationCore(page, nullptr, m, 0, converter));
    }
}

void BM_StepCut(benchmark::State& state)
{
    const auto page = TextPage();
    Services();
    for (auto _ : state) {
        ReadAll(Image::CutImage(page, Rect(Area), White));
    }
}

// The cut page materialised once, so that the steps below run on a page of the size they see.
Vtrl::CPtr<Image::IImage> CutTextPage()
{
    static const Vtrl::CPtr<Image::IImage> cut = [] {
        const auto services = Services();
        return services->CopyImageToMemory(Image::CutImage(TextPage(), Rect(Area), White), 1);
    }();
    return cut;
}

void BM_StepPaint10(benchmark::State& state)
{
    const auto page = CutTextPage();
    const auto list = Vtrl::CreateObject<Image::IPaintRegions>(Image::PaintRegionsName);
    AddPaintRegions(*list, {Area.left, Area.top});
    for (auto _ : state) {
        ReadAll(Image::PaintRegionOnImage(page, Vtrl::CPtr<Vtrl::IObject>(list.Get())));
    }
}

void BM_StepRemoveGarbage(benchmark::State& state)
{
    const auto page = CutTextPage();
    auto region = Rect(GarbageRect);
    region->Offset(-Area.left, -Area.top);
    for (auto _ : state) {
        ReadAll(Image::RemoveGarbage(page, region, 4));
    }
}

void BM_BitmapOfModifiedColour(benchmark::State& state)
{
    const auto services = Services();
    const auto page = ColourPage();
    const auto m = Vtrl::CreateObject<Image::IImageModification>(Image::ImageModificationName);
    m->GetArea()->SetRect(Area);
    m->GetPaintRegions()->Add(Rect({400, 500, 900, 800}).Get(), White);
    for (auto _ : state) {
        Os::HBITMAP bitmap = services->CreateBitmapFromModifiedImage(page, nullptr, m, 0, nullptr);
        benchmark::DoNotOptimize(bitmap);
        Os::DeleteObject(bitmap);
    }
}

void BM_BitmapOfColour(benchmark::State& state)
{
    const auto services = Services();
    const auto page = ColourPage();
    for (auto _ : state) {
        Os::HBITMAP bitmap = services->CreateBitmapFromImage(page, 0u, nullptr);
        benchmark::DoNotOptimize(bitmap);
        Os::DeleteObject(bitmap);
    }
}

void BM_StepCutColour(benchmark::State& state)
{
    const auto page = ColourPage();
    Services();
    for (auto _ : state) {
        ReadAll(Image::CutImage(page, Rect(Area), White));
    }
}

void BM_StepPaintColour(benchmark::State& state)
{
    const auto page = ColourPage();
    Services();
    const auto list = Vtrl::CreateObject<Image::IPaintRegions>(Image::PaintRegionsName);
    list->Add(Rect({400, 500, 900, 800}).Get(), White);
    for (auto _ : state) {
        ReadAll(Image::PaintRegionOnImage(page, Vtrl::CPtr<Vtrl::IObject>(list.Get())));
    }
}

BENCHMARK(BM_ApplyModificationBW)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepPaint10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepRemoveGarbage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapOfModifiedColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapOfColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepCutColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepPaintColour)->Unit(benchmark::kMillisecond);

} // namespace
