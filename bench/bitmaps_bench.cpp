// Bitmaps in and out on an A4 page at 300 dpi (2480 x 3508): DIB sections made from images and
// images read from sections, against the plain work in the same run: a memcpy of the pixel bytes
// for colour, the bit-row conversions alone for black-and-white.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "benchimages.h"
#include "os/dib.h"
#include "os/gdi.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "rle/rlelines.h"
#include "services.h"
#include "services/imageservices.h"

namespace {

constexpr int32_t PageWidth = 2480;
constexpr int32_t PageHeight = 3508;

using TestSupport::Services;

// Members are initialised in declaration order, so the bytes are rendered before the constructor
// body makes the image from them. The bytes stay as a member because BM_MemcpyColourPage copies
// them as its baseline.
struct CColourPage {
    std::vector<uint8_t> bytes = BenchPage::RenderColorTextPage(7, PageWidth, PageHeight);
    Vtrl::CPtr<Image::IImage> image;
    CColourPage() { image = BenchPage::MakeColorImage(*Services(), bytes.data(), PageWidth, PageHeight); }
};

// Keeps the strokes beside the image made from them, so that the bare row conversion and the full
// bitmap creation work on the same page.
struct CTextPage {
    std::vector<Image::CRleStroke> words;
    Vtrl::CPtr<Image::IImage> image;
    CTextPage()
    {
        int64_t strokes = 0;
        words = BenchPage::MakeRleTextPage(7, PageWidth, PageHeight, strokes);
        image = BenchPage::MakeRleImage(*Services(), words, PageWidth, PageHeight);
    }
};

// The page is a function-local static, rendered on the first call and shared by later callers,
// which is why it is handed out as const.
const CColourPage& Colour()
{
    static const CColourPage page;
    return page;
}

const CTextPage& Text()
{
    static const CTextPage page;
    return page;
}

void BM_MemcpyColourPage(benchmark::State& state)
{
    const std::vector<uint8_t>& source = Colour().bytes;
    // Allocated and zero-filled before the loop, so that neither the allocation nor the first
    // touch of its memory counts as copying time.
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        // Together with the escaped target pointer this makes the copied bytes count as observed.
        // Without the pair the compiler could drop a memcpy whose result nobody reads.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyColourPage)->Unit(benchmark::kMillisecond);

// CreateBitmapFromImage on the colour page, at 24 bits (range 0) or 16 bits (range 1).
void BM_SectionFromColourImage(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    const Vtrl::CPtr<Image::IImage>& image = Colour().image;
    for (auto _ : state) {
        const Os::HBITMAP bitmap = services->CreateBitmapFromImage(image, state.range(0) != 0 ? 1u : 0u, nullptr);
        benchmark::DoNotOptimize(bitmap);
        // The deletion is inside the timed loop, so the figure covers the section's whole life.
        // Leaving it out would pile up one page-sized section per iteration.
        Os::DeleteObject(bitmap);
    }
}
BENCHMARK(BM_SectionFromColourImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// CreateImageFromBitmap on a 24-bit section of the page: the image made and every row read.
void BM_ColourImageFromSection(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    // Made once ahead of the loop, so that only the way from section to image is timed.
    const Os::HBITMAP bitmap = services->CreateBitmapFromImage(Colour().image, 0u, nullptr);
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage> image = services->CreateImageFromBitmap(bitmap, 300);
        const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
        for (int32_t y = 0; y < PageHeight; ++y) {
            // Reading the rows brings their cost into the figure whether the image converts its
            // pixels when it is made or when a row is asked for. Each lock is paired with an
            // unlock of the same row.
            benchmark::DoNotOptimize(reader->LockLine(y));
            reader->UnlockLine(y);
        }
    }
    // By now the image and reader of the last pass are gone, as they live inside the loop body, so
    // the section outlives everything made from it.
    Os::DeleteObject(bitmap);
}
BENCHMARK(BM_ColourImageFromSection)->Unit(benchmark::kMillisecond);

// The conversion part of BM_SectionFromBWImage on its own: the same strokes become bit rows in a
// plain buffer, with no section created or deleted.
void BM_RleLinesToBitRows(benchmark::State& state)
{
    const std::vector<Image::CRleStroke>& words = Text().words;
    // DIB rows are padded to a multiple of 4 bytes: 2480 pixels at 1 bit take 310 bytes, which
    // become 312, so the page needs 312 * 3508 = 1,094,496 bytes.
    const int64_t stride = Os::DibStride(PageWidth, 1);
    std::vector<uint8_t> rows(size_t(stride * PageHeight));
    for (auto _ : state) {
        // The strokes of all lines lie one after another, and each conversion returns where the
        // next line starts. Rows therefore have to be taken from the top in order, and every pass
        // has to begin again at the first stroke.
        const Image::CRleStroke* line = words.data();
        for (int32_t y = 0; y < PageHeight; ++y) {
            line = RleLineToBits(line, rows.data() + y * stride, PageWidth, true);
        }
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_RleLinesToBitRows)->Unit(benchmark::kMillisecond);

void BM_SectionFromBWImage(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    for (auto _ : state) {
        const Os::HBITMAP bitmap = services->CreateBitmapFromImage(Text().image, 0u, nullptr);
        benchmark::DoNotOptimize(bitmap);
        Os::DeleteObject(bitmap);
    }
}
BENCHMARK(BM_SectionFromBWImage)->Unit(benchmark::kMillisecond);

// The conversion part of the opposite direction: bit rows of a ready section become strokes,
// without an image or a reader around them.
void BM_BitRowsToRleLines(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    const Os::HBITMAP bitmap = services->CreateBitmapFromImage(Text().image, 4u, nullptr);
    Os::DIBSECTION ds{};
    // Fills in the address and row stride of the section's own pixel memory, so the loop reads the
    // bits in place. The address is good only until the bitmap is deleted, hence the deletion
    // after the loop.
    Os::GetObjectW(bitmap, sizeof(ds), &ds);
    const auto* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    // One line buffer serves the whole page, each row overwriting the strokes of the one before,
    // so no allocation is timed.
    std::vector<Image::CRleStroke> line(size_t(RleLineRoom(PageWidth)));
    for (auto _ : state) {
        for (int32_t y = 0; y < PageHeight; ++y) {
            // Rows are stepped by the stride the section reports rather than by a computed width,
            // so padding is skipped. The row number is widened first to keep the offset in 64
            // bits.
            benchmark::DoNotOptimize(
                BitsToRleLine(bits + int64_t{y} * ds.dsBm.bmWidthBytes, PageWidth, line.data(), true));
        }
    }
    Os::DeleteObject(bitmap);
}
BENCHMARK(BM_BitRowsToRleLines)->Unit(benchmark::kMillisecond);

// Adds to the bare conversion of BM_BitRowsToRleLines the cost of making the image and its reader
// and of locking each row.
void BM_BWImageFromSection(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    const Os::HBITMAP bitmap = services->CreateBitmapFromImage(Text().image, 0u, nullptr);
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage> image = services->CreateImageFromBitmap(bitmap, 300);
        const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        for (int32_t y = 0; y < PageHeight; ++y) {
            benchmark::DoNotOptimize(reader->LockLine(y));
            reader->UnlockLine(y);
        }
    }
    Os::DeleteObject(bitmap);
}
BENCHMARK(BM_BWImageFromSection)->Unit(benchmark::kMillisecond);

} // namespace
