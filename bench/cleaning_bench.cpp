// The module's black-and-white cleaning and painting on the A4 text page (2480 x 3508 at 300 dpi)
// with about 40,000 specks of one to three pixels strewn over it, run the way the library runs
// them: the module loaded by path, the run-by-name function called on a memory run-length page,
// and every line of the lazily computed result read once.
//
// Rows, each one thread, in milliseconds:
//   - BM_ReadPage: the page itself read line by line, and BM_Memcpy: a copy of its stroke words,
//     the baselines of the same run;
//   - BM_InvertImage: the page inverted, the same lazy machinery with the cheapest kernel;
//   - BM_ExpandStrokes2: every stroke widened by 2 at each end (ExpandRleStrokes);
//   - BM_RemoveSpecks2: the black areas of up to 2 pixels removed (RemoveGarbage), which labels
//     the whole page on the first fetch;
//   - BM_PaintLargeRegion: one region of the page minus a margin and a hole painted white
//     (PaintRegionOnImage with an "Image.PaintRegions" list);
//   - with Leptonica installed, its peers on the page in 1 bpp: a dilation by a 5 x 1 brick, the
//     8-connected components of up to 2 pixels removed (pixSelectBySize), and the same region
//     cleared with pixClearInRect over its rectangles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Image/transformfunctions.h"
#include "Vtrl/array.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "pagegenerator.h"
#include "rle/rlelines.h"

#if LUMIVEX_HAVE_LEPTONICA
#include <leptonica/allheaders.h>

#include "leptonicapages.h"
#endif

namespace {

constexpr int32_t PageWidth = BenchPage::A4Width;
constexpr int32_t PageHeight = BenchPage::A4Height;

void StartModules()
{
    static const bool started = [] {
        Vtrl::InitializeModules();
        return Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)) != nullptr;
    }();
    if (!started) {
        std::abort();
    }
}

// The text page with specks: each row's strokes united with random specks of 1 to 3 pixels.
const std::vector<std::vector<Image::CRleStroke>>& PageRows()
{
    static const std::vector<std::vector<Image::CRleStroke>> rows = [] {
        int64_t strokes = 0;
        const std::vector<Image::CRleStroke> text = BenchPage::MakeRleTextPage(7, PageWidth, PageHeight, strokes);
        std::vector<std::vector<Image::CRleStroke>> specks(static_cast<size_t>(PageHeight));
        std::mt19937 random(11);
        for (int k = 0; k < 40000; ++k) {
            const int y = static_cast<int>(random() % PageHeight);
            const int x = static_cast<int>(random() % (PageWidth - 3));
            specks[static_cast<size_t>(y)].push_back(
                {static_cast<int16_t>(x), static_cast<int16_t>(x + 1 + static_cast<int>(random() % 3))});
        }
        std::vector<std::vector<Image::CRleStroke>> made(static_cast<size_t>(PageHeight));
        const Image::CRleStroke* line = text.data();
        for (size_t y = 0; y < made.size(); ++y) {
            std::vector<Image::CRleStroke>& spots = specks[y];
            std::sort(spots.begin(), spots.end(), [](auto a, auto b) { return a.Start < b.Start; });
            // Specks that overlap one another merge into one stroke.
            std::vector<Image::CRleStroke> merged;
            for (const Image::CRleStroke s : spots) {
                if (!merged.empty() && s.Start <= merged.back().End) {
                    merged.back().End = std::max(merged.back().End, s.End);
                } else {
                    merged.push_back(s);
                }
            }
            merged.push_back(RleTerminator);
            made[y].resize(static_cast<size_t>(RleLineRoom(PageWidth)) + 1);
            const Image::CRleStroke* end = UniteRleLines(line, merged.data(), made[y].data());
            made[y].resize(static_cast<size_t>(end - made[y].data()));
            while (!IsRleTerminator(*line)) {
                ++line;
            }
            ++line;
        }
        return made;
    }();
    return rows;
}

Vtrl::CPtr<Image::IImage> Page()
{
    StartModules();
    static const Vtrl::CPtr<Image::IImage> page = [] {
        const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
        Vtrl::CPtr<Image::IImage> made = services->CreateMemoryRLEImage(PageWidth, PageHeight, 300);
        const auto writer = Image::CreateRLEImageWriter(made);
        for (int32_t y = 0; y < PageHeight; ++y) {
            const std::vector<Image::CRleStroke>& row = PageRows()[static_cast<size_t>(y)];
            Image::CRleStroke* room = writer->BeginLine(y, static_cast<int32_t>(row.size()));
            std::copy(row.begin(), row.end(), room);
            writer->EndLine(y, room + row.size());
            writer->UnlockLine(y);
        }
        return made;
    }();
    return page;
}

void ReadAll(const Vtrl::CPtr<Image::IImage>& image)
{
    const auto reader = Image::CreateRLEImageReader(image);
    uint32_t sink = 0;
    for (int32_t y = 0; y < PageHeight; ++y) {
        sink ^= static_cast<uint16_t>(reader->LockLine(y)[0].Start);
        reader->UnlockLine(y);
    }
    benchmark::DoNotOptimize(sink);
}

// The large region: the page within a 100-pixel margin, without a 600 x 400 hole in its middle.
const std::vector<Vtrl::CRect>& RegionRects()
{
    static const std::vector<Vtrl::CRect> rects = {
        {100, 100, PageWidth - 100, 1500},
        {100, 1500, 940, 1900},
        {1540, 1500, PageWidth - 100, 1900},
        {100, 1900, PageWidth - 100, PageHeight - 100},
    };
    return rects;
}

void BM_ReadPage(benchmark::State& state)
{
    const auto page = Page();
    for (auto _ : state) {
        ReadAll(page);
    }
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<Image::CRleStroke> words;
    for (const auto& row : PageRows()) {
        words.insert(words.end(), row.begin(), row.end());
    }
    std::vector<Image::CRleStroke> copy(words.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), words.data(), words.size() * sizeof(Image::CRleStroke));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["words"] = static_cast<double>(words.size());
}

// The same machinery with the cheapest line kernel: the floor of every row below.
void BM_InvertImage(benchmark::State& state)
{
    const auto page = Page();
    for (auto _ : state) {
        ReadAll(Image::InvertImage(page, nullptr));
    }
}

void BM_ExpandStrokes2(benchmark::State& state)
{
    const auto page = Page();
    for (auto _ : state) {
        ReadAll(Image::ExpandRleStrokes(page, 2));
    }
}

void BM_RemoveSpecks2(benchmark::State& state)
{
    const auto page = Page();
    for (auto _ : state) {
        ReadAll(Image::RemoveGarbage(page, nullptr, 2));
    }
}

void BM_PaintLargeRegion(benchmark::State& state)
{
    const auto page = Page();
    const auto region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    Vtrl::CArray<Vtrl::CRect> rects;
    for (const Vtrl::CRect& r : RegionRects()) {
        rects.Add(r);
    }
    region->SetRects(rects);
    const auto list = Vtrl::CreateObject<Image::IPaintRegions>(Image::PaintRegionsName);
    list->Add(region.Get(), {255, 255, 255, 0, 1, 0x00FFFFFF});
    for (auto _ : state) {
        ReadAll(Image::PaintRegionOnImage(page, list));
    }
}

BENCHMARK(BM_ReadPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvertImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandStrokes2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveSpecks2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintLargeRegion)->Unit(benchmark::kMillisecond);

#if LUMIVEX_HAVE_LEPTONICA
PIX* LeptonicaPage()
{
    static PIX* const pix = [] {
        std::vector<Image::CRleStroke> lines;
        for (const std::vector<Image::CRleStroke>& row : PageRows()) {
            lines.insert(lines.end(), row.begin(), row.end());
        }
        return BenchPage::RlePix(lines.data(), PageWidth, PageHeight);
    }();
    return pix;
}

void BM_ExpandStrokes2_Leptonica(benchmark::State& state)
{
    PIX* page = LeptonicaPage();
    for (auto _ : state) {
        PIX* out = pixDilateBrick(nullptr, page, 5, 1);
        benchmark::DoNotOptimize(pixGetData(out));
        pixDestroy(&out);
    }
}

void BM_RemoveSpecks2_Leptonica(benchmark::State& state)
{
    PIX* page = LeptonicaPage();
    for (auto _ : state) {
        // Components kept when their bounding box is above 2 pixels in either direction is the
        // nearest Leptonica has; the count is of area, so the work, not the result, is compared.
        PIX* out = pixSelectBySize(page, 2, 2, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT, nullptr);
        benchmark::DoNotOptimize(pixGetData(out));
        pixDestroy(&out);
    }
}

void BM_PaintLargeRegion_Leptonica(benchmark::State& state)
{
    PIX* page = LeptonicaPage();
    for (auto _ : state) {
        PIX* out = pixCopy(nullptr, page);
        for (const Vtrl::CRect& r : RegionRects()) {
            BOX* box = boxCreate(r.left, r.top, r.right - r.left, r.bottom - r.top);
            pixClearInRect(out, box);
            boxDestroy(&box);
        }
        benchmark::DoNotOptimize(pixGetData(out));
        pixDestroy(&out);
    }
}

BENCHMARK(BM_ExpandStrokes2_Leptonica)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveSpecks2_Leptonica)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintLargeRegion_Leptonica)->Unit(benchmark::kMillisecond);
#endif

} // namespace
