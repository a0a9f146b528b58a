// Line kernels of the transformer module on A4 pages at 300 dpi (2480 x 3508), gray and colour.
//
// Each benchmark runs a kernel over a whole page line by line, as the module's fetchers do, and
// each family has a memcpy of the same bytes in the same run to compare with: inversion, mirror,
// transposition (in the fetchers' bands), a cut of the middle half of the page and the
// conversion to gray. Bytes processed are the bytes of the result, so the rates compare directly
// with the memcpy's. The black-and-white transposition works on runs and is set against a
// memcpy of the page's stroke words.
//
// The BM_Library benchmarks run the same operations the way the library does: the module loaded
// by path, the run-by-name function called on a mapped page, and every line of the lazily
// computed result read once through its reader, so that they include the cached image's line
// storage and the band bookkeeping; BM_LibraryRead reads the mapped page itself the same way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imagepixels.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "kernels/bands.h"
#include "kernels/pixelrows.h"
#include "kernels/regionrows.h"
#include "kernels/rlerows.h"
#include "kernels/transpose.h"
#include "pagegenerator.h"

namespace {

// Times the transformer kernels on one synthetic text page held in three forms: gray bytes, colour
// bytes and run-length lines. TextLines draws the text, MakePage paints it into pixels, and PageOf
// picks the page from the benchmark's argument, the number of bytes per pixel. The pages are
// function-local statics that the benchmarks share, so each is built on first use, ahead of the
// timed loop. Kernel benchmarks write into a buffer allocated beforehand, while the library ones
// take the page from MappedPage and pass each result to ReadAll. Rates come from the byte count
// handed over after the loop.
constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;

// Rows are packed without padding, so a row's address is a plain product: in a colour page a row
// takes 2480 * 3 = 7440 bytes and Row(2) starts at byte 14880. Row does not check y, which must
// stay within 0 to Height - 1.
struct CPage {
    int pixelBytes = 1;
    std::vector<uint8_t> bytes;
    size_t RowBytes() const { return size_t(Width) * size_t(pixelBytes); }
    uint8_t* Row(int y) { return bytes.data() + size_t(y) * RowBytes(); }
    const uint8_t* Row(int y) const { return bytes.data() + size_t(y) * RowBytes(); }
};

// The lines lie back to back, each closed by a terminator stroke, so line y can be reached only by
// walking past the lines before it. The seed is fixed, which gives the gray, colour and run-length
// pages the same text in every run.
const std::vector<Image::CRleStroke>& TextLines()
{
    static const std::vector<Image::CRleStroke> lines = [] {
        int64_t strokes = 0;
        return BenchPage::MakeRleTextPage(20240611, Width, Height, strokes);
    }();
    return lines;
}

// A scanned-looking page: paper with a little noise and a slow shading, dark text strokes.
CPage MakePage(int pixelBytes)
{
    CPage page{pixelBytes, {}};
    page.bytes.resize(size_t(Width) * size_t(Height) * size_t(pixelBytes));
    // A fixed seed makes the noise the same in every run, so results of different runs are
    // measured on identical bytes.
    std::mt19937 random(99);
    const Image::CRleStroke* line = TextLines().data();
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = page.Row(y);
        for (size_t i = 0; i < page.RowBytes(); ++i) {
            // Gray values are darkness: paper runs from 20 to 44, since y / 200 reaches 17 on the
            // last rows and the noise adds up to 7. Colour paper is light: i % 3 is the channel,
            // as every row starts on a whole pixel, and the lowest value is 235 - 20 - 17 - 7 =
            // 191, so the unsigned subtraction cannot wrap.
            row[i] = static_cast<uint8_t>(pixelBytes == 1 ? 20 + (y / 200) + random() % 8
                                                          : 235 - (i % 3) * 10 - (y / 200) - random() % 8);
        }
        // The stroke pointer is not reset per row; it moves through the whole page in step with y.
        // A run covers Start up to but not including End.
        for (; !IsRleTerminator(*line); ++line) {
            for (int x = line->Start; x < line->End; ++x) {
                for (int c = 0; c < pixelBytes; ++c) {
                    // Ink is 230 in the gray page, where high means dark, and 30, 50 and 70 in the
                    // three bytes of a colour pixel.
                    row[size_t(x) * size_t(pixelBytes) + size_t(c)] =
                        static_cast<uint8_t>(pixelBytes == 1 ? 230 : 30 + 20 * c);
                }
            }
        }
        // Steps over the terminator to the next line's first stroke. A line without ink is just
        // its terminator and still has to be passed, or all later rows would stay blank.
        ++line;
    }
    return page;
}

const CPage& GrayPage()
{
    static const CPage page = MakePage(1);
    return page;
}
const CPage& ColourPage()
{
    static const CPage page = MakePage(3);
    return page;
}
// Everything other than 1 gives the colour page, so callers must pass 1 or 3.
const CPage& PageOf(int pixelBytes)
{
    return pixelBytes == 1 ? GrayPage() : ColourPage();
}

// Call it after the timed loop, when the iteration count is final. The product needs 64 bits: a
// colour page is 26,099,520 bytes, so 83 passes already exceed a signed 32-bit integer.
void Finish(benchmark::State& state, int64_t bytes)
{
    state.SetBytesProcessed(state.iterations() * bytes);
}

// --- The baseline ------------------------------------------------------------------------------

void BM_Memcpy(benchmark::State& state)
{
    const CPage& page = PageOf(int(state.range(0)));
    // Allocated and zeroed before the loop, so that neither cost is timed.
    std::vector<uint8_t> out(page.bytes.size());
    for (auto _ : state) {
        // Copied row by row rather than in one call, so the baseline makes as many calls per page
        // as the line kernels it is compared with.
        for (int y = 0; y < Height; ++y) {
            std::memcpy(out.data() + size_t(y) * page.RowBytes(), page.Row(y), page.RowBytes());
        }
        // Together with the clobber below, this makes the compiler treat the buffer as read after
        // each pass; without them it could drop writes that nothing uses.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t(page.bytes.size()));
}

// --- Inversion and mirror ------------------------------------------------------------------------

void BM_Invert(benchmark::State& state)
{
    const CPage& page = PageOf(int(state.range(0)));
    std::vector<uint8_t> out(page.bytes.size());
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y) {
            Transformers::InvertBytes(page.Row(y), out.data() + size_t(y) * page.RowBytes(), page.RowBytes());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t(page.bytes.size()));
}

// Inversion inside a region: the middle half of every line.
void BM_InvertInRegion(benchmark::State& state)
{
    const CPage& page = PageOf(int(state.range(0)));
    std::vector<uint8_t> out(page.bytes.size());
    // Columns 620 up to 1860 of the 2480, over the full height.
    const Vtrl::CRect rect(Width / 4, 0, 3 * Width / 4, Height);
    const Transformers::CRegionRows region(&rect, 1, Vtrl::CRect(0, 0, Width, Height));
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y) {
            Transformers::InvertBytesInRuns(page.Row(y), out.data() + size_t(y) * page.RowBytes(), Width,
                                            page.pixelBytes, region.GetRow(y));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts the full page, although only half of each line lies inside the region.
    Finish(state, int64_t(page.bytes.size()));
}

// Gray and colour need separate kernels because a colour row must be reversed by whole pixels;
// reversing its bytes would also swap the channels within each pixel.
void BM_MirrorLeftRight(benchmark::State& state)
{
    const CPage& page = PageOf(int(state.range(0)));
    std::vector<uint8_t> out(page.bytes.size());
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y) {
            uint8_t* row = out.data() + size_t(y) * page.RowBytes();
            if (page.pixelBytes == 1) {
                Transformers::MirrorGrayRow(page.Row(y), row, Width);
            } else {
                // The cast relies on CRGBColor being exactly three bytes, the same layout as the
                // packed row. Width counts pixels here, not bytes.
                Transformers::MirrorRGBRow(reinterpret_cast<const Image::CRGBColor*>(page.Row(y)),
                                           reinterpret_cast<Image::CRGBColor*>(row), Width);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t(page.bytes.size()));
}

// --- Transposition -------------------------------------------------------------------------------

// The fetcher's way: bands of result lines, each filled from groups of 256 source lines.
void BM_Transpose(benchmark::State& state)
{
    const CPage& page = PageOf(int(state.range(0)));
    const int p = page.pixelBytes;
    // The result is Height wide and Width high.
    const size_t resultRowBytes = size_t(Height) * size_t(p);
    // The transposed page has as many pixels as the source, so the source's size fits even though
    // the row length differs.
    std::vector<uint8_t> out(page.bytes.size());
    const int band = Transformers::TransposeBandHeight(p == 1 ? Image::ICT_Gray : Image::ICT_RGB, Height);
    constexpr int Group = 256;
    std::vector<uint8_t*> dst(static_cast<size_t>(band));
    std::vector<const uint8_t*> src(Group);
    for (auto _ : state) {
        for (int y0 = 0; y0 < Width; y0 += band) {
            // The last band may be shorter, when the band height does not divide Width.
            const int count = std::min(band, Width - y0);
            for (int j = 0; j < count; ++j) {
                // Each pointer marks the start of a whole result line; the column to write at is
                // passed separately as i0.
                dst[size_t(j)] = out.data() + size_t(y0 + j) * resultRowBytes;
            }
            for (int i0 = 0; i0 < Height; i0 += Group) {
                // The 3508 source lines make 13 full groups and a last one of 3508 - 13 * 256 =
                // 180.
                const int rows = std::min(Group, Height - i0);
                for (int i = 0; i < rows; ++i) {
                    src[size_t(i)] = page.Row(i0 + i);
                }
                if (p == 1) {
                    Transformers::TransposeGrayBlock(src.data(), rows, y0, count, dst.data(), i0);
                } else {
                    Transformers::TransposeRGBBlock(reinterpret_cast<const Image::CRGBColor* const*>(src.data()), rows,
                                                    y0, count, reinterpret_cast<Image::CRGBColor* const*>(dst.data()),
                                                    i0);
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t(page.bytes.size()));
}

void BM_TransposeBW(benchmark::State& state)
{
    const std::vector<Image::CRleStroke>& lines = TextLines();
    // Finds the first stroke of each line once, outside the timed loop, since the run-length data
    // has no index of its own. The walk stops after Height lines, so the data must hold at least
    // that many terminators.
    std::vector<const Image::CRleStroke*> starts;
    for (const Image::CRleStroke* line = lines.data(); starts.size() < size_t(Height);) {
        starts.push_back(line);
        while (!IsRleTerminator(*line)) {
            ++line;
        }
        ++line;
    }
    // Result lines are Height pixels wide.
    const int band = Transformers::RleTransposeBandHeight(Height);
    // One builder serves all bands and passes. For each band the order is Begin, AddLine for every
    // source line from top to bottom, Finish, and only then GetWords.
    Transformers::CRleColumnBuilder builder;
    int64_t words = 0;
    for (auto _ : state) {
        // Reset in each pass, so that the counter reports the size of one transposed page and not
        // a sum over the iterations.
        words = 0;
        for (int y0 = 0; y0 < Width; y0 += band) {
            const int count = std::min(band, Width - y0);
            builder.Begin(y0, count, Height);
            for (const Image::CRleStroke* line : starts) {
                builder.AddLine(line);
            }
            builder.Finish();
            for (int j = 0; j < count; ++j) {
                words += builder.GetWords(j);
            }
        }
        benchmark::DoNotOptimize(words);
    }
    // Counts the source strokes, not the result words, which is the same figure BM_MemcpyBWWords
    // reports.
    state.SetBytesProcessed(state.iterations() * int64_t(lines.size() * sizeof(Image::CRleStroke)));
    state.counters["result words"] = double(words);
}

void BM_MemcpyBWWords(benchmark::State& state)
{
    const std::vector<Image::CRleStroke>& lines = TextLines();
    std::vector<Image::CRleStroke> out(lines.size());
    for (auto _ : state) {
        std::memcpy(out.data(), lines.data(), lines.size() * sizeof(Image::CRleStroke));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(lines.size() * sizeof(Image::CRleStroke)));
}

// --- Cut of the middle half of the page ------------------------------------------------------------

const Vtrl::CRect MiddleHalf(Width / 4, 0, 3 * Width / 4, Height);

void BM_CutMiddleHalf(benchmark::State& state)
{
    const CPage& page = PageOf(int(state.range(0)));
    const int p = page.pixelBytes;
    const int cutWidth = MiddleHalf.Width();
    // The region is the cut rectangle itself, so its rows are described within the same bounds
    // that are being cut.
    const Transformers::CRegionRows inside(&MiddleHalf, 1, MiddleHalf);
    std::vector<uint8_t> out(size_t(cutWidth) * size_t(Height) * size_t(p));
    // Three equal bytes serve both page kinds: a gray pixel needs one of them, a colour pixel all
    // three.
    const uint8_t fill[3] = {255, 255, 255};
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y) {
            // The source row is passed from column 0 with the cut's left edge beside it, while the
            // result row starts at the cut: source column 620 becomes result column 0.
            Transformers::CopyRunsWithFill(page.Row(y), MiddleHalf.left,
                                           out.data() + size_t(y) * size_t(cutWidth) * size_t(p), cutWidth, p, fill,
                                           inside.GetRow(y));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t(out.size()));
}

void BM_MemcpyMiddleHalf(benchmark::State& state)
{
    const CPage& page = PageOf(int(state.range(0)));
    const size_t p = size_t(page.pixelBytes);
    const size_t rowBytes = size_t(MiddleHalf.Width()) * p;
    std::vector<uint8_t> out(rowBytes * size_t(Height));
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y) {
            // The left edge is in pixels and has to be scaled to bytes: 620 for gray, 1860 for
            // colour.
            std::memcpy(out.data() + size_t(y) * rowBytes, page.Row(y) + size_t(MiddleHalf.left) * p, rowBytes);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t(out.size()));
}

// --- Conversion to gray ------------------------------------------------------------------------

// Colour pages: the darkness of every pixel. Gray pages: the lightness (the colour-to-gray mode
// the binarizers use), which is the inversion.
void BM_ToGray(benchmark::State& state)
{
    const CPage& page = PageOf(int(state.range(0)));
    // One byte per pixel for both page kinds, so a colour page shrinks to a third of its bytes.
    std::vector<uint8_t> out(size_t(Width) * size_t(Height));
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y) {
            uint8_t* row = out.data() + size_t(y) * size_t(Width);
            if (page.pixelBytes == 3) {
                Transformers::RGBToDarknessRow(reinterpret_cast<const Image::CRGBColor*>(page.Row(y)), row, Width);
            } else {
                Transformers::InvertBytes(page.Row(y), row, size_t(Width));
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t(out.size()));
}

// The conversion's result bytes, copied from the source page.
void BM_MemcpyGrayResult(benchmark::State& state)
{
    const CPage& page = PageOf(int(state.range(0)));
    std::vector<uint8_t> out(size_t(Width) * size_t(Height));
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y) {
            // Copies only as many bytes as the conversion writes. For a colour page that is the
            // first 2480 of each row's 7440 bytes, still stepping through the source a full row at
            // a time.
            std::memcpy(out.data() + size_t(y) * size_t(Width), page.Row(y), size_t(Width));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t(out.size()));
}

// --- Through the library ------------------------------------------------------------------------

// The page as a mapped image of the library, made once.
Vtrl::CPtr<Image::IImage> MappedPage(int pixelBytes)
{
    // Indexed directly by bytes per pixel, so slots 1 and 3 are used and a value above 3 would run
    // past the array.
    static Vtrl::CPtr<Image::IImage> pages[4];
    Vtrl::CPtr<Image::IImage>& page = pages[pixelBytes];
    if (page == nullptr) {
        // Every library benchmark gets its page here first, so the module is loaded before any
        // transformer is run, and the static keeps this to a single load.
        static const Vtrl::ModuleHandle module = Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        (void)module;
        const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
        const CPage& source = PageOf(pixelBytes);
        // The whole page is handed over through its first row, which works because rows are
        // packed. The source is a static page, so its bytes stay in place while the benchmarks
        // run.
        page = pixelBytes == 1 ? BenchPage::MakeGrayImage(*services, source.Row(0), Width, Height)
                               : BenchPage::MakeColorImage(*services, source.Row(0), Width, Height);
    }
    return page;
}

// Reads every line of the image once; returns the bytes read.
int64_t ReadAll(const Vtrl::CPtr<Image::IImage>& image)
{
    const auto info = image->GetImageInfo();
    const int height = info->GetHeight();
    int64_t bytes = 0;
    uint8_t sink = 0;
    // An image that is not gray is read as RGB, so a benchmark that returns a run-length image
    // would need a branch of its own.
    if (image->GetColorType() == Image::ICT_Gray) {
        const auto reader = Image::CreateGrayImageReader(image);
        for (int y = 0; y < height; ++y) {
            // Touching one byte is enough, as locking a line is what makes the library produce it.
            // Each line is unlocked before the next is locked.
            sink ^= reader->LockLine(y)[0];
            reader->UnlockLine(y);
        }
        // Taken from the result's own size, so a cut or a conversion to gray reports the bytes it
        // produced, not those of the source page. Widened before multiplying to keep the product
        // in 64 bits.
        bytes = int64_t{info->GetWidth()} * height;
    } else {
        const auto reader = Image::CreateRGBImageReader(image);
        for (int y = 0; y < height; ++y) {
            sink ^= reader->LockLine(y)[0].Blue;
            reader->UnlockLine(y);
        }
        bytes = 3 * int64_t{info->GetWidth()} * height;
    }
    benchmark::DoNotOptimize(sink);
    return bytes;
}

// Making the result, reading it and dropping the pointer to it all fall inside the timed loop,
// while the mapped page is prepared before it. The byte count kept is that of the last pass, which
// stands for all because each pass does the same work.
template <class Run> void LibraryBenchmark(benchmark::State& state, Run run)
{
    const Vtrl::CPtr<Image::IImage> page = MappedPage(int(state.range(0)));
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = ReadAll(run(page));
    }
    Finish(state, bytes);
}

void BM_LibraryRead(benchmark::State& state)
{
    // Returns the page itself, so the time is that of reading alone, the part the other library
    // benchmarks have in common.
    LibraryBenchmark(state, [](const Vtrl::CPtr<Image::IImage>& page) { return page; });
}
void BM_LibraryInvert(benchmark::State& state)
{
    LibraryBenchmark(state, [](const Vtrl::CPtr<Image::IImage>& page) { return Image::InvertImage(page, nullptr); });
}
void BM_LibraryMirror(benchmark::State& state)
{
    LibraryBenchmark(state, [](const Vtrl::CPtr<Image::IImage>& page) { return Image::MirrorImage(page, 0); });
}
void BM_LibraryTranspose(benchmark::State& state)
{
    LibraryBenchmark(state, [](const Vtrl::CPtr<Image::IImage>& page) { return Image::TransposeImage(page); });
}
void BM_LibraryCutMiddleHalf(benchmark::State& state)
{
    LibraryBenchmark(state,
                     [](const Vtrl::CPtr<Image::IImage>& page) { return Image::CutImageToRect(page, MiddleHalf); });
}
void BM_LibraryToGray(benchmark::State& state)
{
    // A gray result takes ReadAll's gray branch, which counts one byte per pixel as BM_ToGray
    // does.
    LibraryBenchmark(state, [](const Vtrl::CPtr<Image::IImage>& page) { return Image::ConvertColorToGray(page); });
}

// These two arguments are the ones PageOf and MappedPage are written for; another page kind needs
// changes in both before it is added here.
void PageKinds(benchmark::internal::Benchmark* b)
{
    b->ArgName("bytesPerPixel")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Memcpy)->Apply(PageKinds);
BENCHMARK(BM_Invert)->Apply(PageKinds);
BENCHMARK(BM_InvertInRegion)->Apply(PageKinds);
BENCHMARK(BM_MirrorLeftRight)->Apply(PageKinds);
BENCHMARK(BM_Transpose)->Apply(PageKinds);
BENCHMARK(BM_MemcpyMiddleHalf)->Apply(PageKinds);
BENCHMARK(BM_CutMiddleHalf)->Apply(PageKinds);
BENCHMARK(BM_MemcpyGrayResult)->Apply(PageKinds);
BENCHMARK(BM_ToGray)->Apply(PageKinds);
// The run-length benchmarks read no argument, as they work on the one set of text lines, so they
// set just the time unit.
BENCHMARK(BM_MemcpyBWWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransposeBW)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryRead)->Apply(PageKinds);
BENCHMARK(BM_LibraryInvert)->Apply(PageKinds);
BENCHMARK(BM_LibraryMirror)->Apply(PageKinds);
BENCHMARK(BM_LibraryTranspose)->Apply(PageKinds);
BENCHMARK(BM_LibraryCutMiddleHalf)->Apply(PageKinds);
BENCHMARK(BM_LibraryToGray)->Apply(PageKinds);

} // namespace
