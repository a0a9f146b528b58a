// The TIFF and PNG format modules side by side with libtiff and libpng called directly on the same bytes.
//
// Decoding: a CCITT Group 4 A4 page at 300 dpi (one strip, text-like strokes) through open, page
// and every row of the run-length page, against libtiff's scanline reader with BitsToRleLine into a
// new page buffer (and libtiff alone), with the ratio row TiffG4Decode/Module_over_LibtiffRuns; the
// 8-bit gray A4 page of the examples through open, page and every row, against libpng decoding into
// one buffer with the same transform (darkness bytes).
// Encoding: the same two pages through the writers, against the libraries writing the same rows
// with the same settings into the same folder.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "common/bytesource.h"
#include "common/formatsupport.h"
#include "pagegenerator.h"
#include "peerratio.h"
#include "png/pngformat.h"
#include "rle/rlelines.h"
#include "tiff/tiffformat.h"

namespace {

// Times decoding and encoding of a two-level page as Group 4 TIFF and of a gray page as PNG,
// through the format modules and through the plain libraries. BilevelPage and GrayPage prepare the
// inputs once, on first use: the encoded bytes, the page as an image and its raw rows. The TIFF
// bytes come from the module's own writer, so both decoders read the same stream. Both page
// builders start the modules before they touch an image or a format, and the benchmarks ask for
// their page before the timed loop.
struct CModuleStart {
    CModuleStart() { Vtrl::InitializeModules(); }
};

// A scratch folder for the written files, removed at exit.
const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer. If it fails
        // the program aborts, since the page setup and the encoders have nowhere to write.
        std::string pattern = "/tmp/lvx-formats-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchFolder(), ignored);
        });
        return pattern;
    }();
    return folder;
}

// Reads raw bytes without skipping white space. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The text page as a memory run-length image, and its lines.
struct CBilevelPage {
    // The lines back to back, each with its end marker. There is no index, so a reader has to walk
    // them from the top.
    std::vector<Image::CRleStroke> Words;
    Vtrl::CPtr<Image::IImage> Image;
    // The compressed file as the module wrote it; both TIFF decoders read from here.
    std::vector<uint8_t> G4Bytes;
};

const CBilevelPage& BilevelPage()
{
    static const CBilevelPage page = [] {
        // Must come before the first use of the image services below.
        static CModuleStart start;
        CBilevelPage p;
        int64_t strokes = 0;
        p.Words = BenchPage::MakeRleTextPage(7, BenchPage::A4Width, BenchPage::A4Height, strokes);
        p.Image = Formats::Services()->CreateMemoryRLEImage(BenchPage::A4Width, BenchPage::A4Height, 300);
        Vtrl::CPtr<Image::IRLEImageWriter> writer = Formats::TypedWriter<Image::IRLEImageWriter>(p.Image);
        const Image::CRleStroke* line = p.Words.data();
        for (int32_t y = 0; y < BenchPage::A4Height; ++y) {
            // The count has to include the end marker, since it both sizes the copy and leads to
            // the start of the next line.
            const int32_t n = CountRleLineWords(line);
            Image::CRleStroke* room = writer->BeginLine(y, n);
            std::memcpy(room, line, sizeof(Image::CRleStroke) * static_cast<size_t>(n));
            writer->EndLine(y, room + n);
            writer->UnlockLine(y);
            line += n;
        }
        // Lets go of the writer before the image is read for encoding.
        writer = nullptr;
        const std::string path = ScratchFolder() + "/page-g4.tif";
        Vtrl::CPtr<Formats::CTiffFormat> format(new Formats::CTiffFormat());
        // The pointer to the file writer is a temporary, released at the end of this statement,
        // before ReadFile opens the same path.
        format->CreateFileWriter(Vtrl::CUnicodeString::FromUtf8(path))->WritePage(p.Image, nullptr);
        p.G4Bytes = ReadFile(path);
        return p;
    }();
    return page;
}

struct CGrayPage {
    std::vector<uint8_t> PngBytes;
    // The decoded page; the module's encoder takes it as its input.
    Vtrl::CPtr<Image::IImage> Image;
    // Rows as PNG stores them: brightness.
    std::vector<uint8_t> Brightness;
    int32_t Width = 0;
    int32_t Height = 0;
};

const CGrayPage& GrayPage()
{
    static const CGrayPage page = [] {
        // Has its own start object, because a run filtered to the PNG rows may never reach
        // BilevelPage.
        static CModuleStart start;
        CGrayPage p;
        p.PngBytes = ReadFile(LUMIVEX_SOURCE_DIR "/examples/pages/nettle-compatibility.png");
        Vtrl::CPtr<Formats::CPngFormat> format(new Formats::CPngFormat());
        // The source is given only a pointer and a size, so PngBytes is filled first and not
        // resized afterwards.
        p.Image = format->OpenSource(Formats::ViewMemorySource(p.PngBytes.data(), p.PngBytes.size(), u"page.png"))
                      ->GetPage(0);
        p.Width = p.Image->GetImageInfo()->GetWidth();
        p.Height = p.Image->GetImageInfo()->GetHeight();
        p.Brightness.resize(size_t(p.Width) * size_t(p.Height));
        Vtrl::CPtr<Image::IGrayImageReader> reader = Formats::TypedReader<Image::IGrayImageReader>(p.Image);
        for (int32_t y = 0; y < p.Height; ++y) {
            const uint8_t* line = reader->LockLine(y);
            for (int32_t x = 0; x < p.Width; ++x) {
                // The module's lines hold darkness and PNG holds brightness, so each value is
                // mirrored: 0 becomes 255 and 200 becomes 55. Doing it here leaves the libpng
                // encoder nothing to convert while it is timed.
                p.Brightness[size_t(y) * size_t(p.Width) + size_t(x)] = uint8_t(255 - line[x]);
            }
            reader->UnlockLine(y);
        }
        return p;
    }();
    return page;
}

// libtiff over bytes in memory.
struct CMemoryTiff {
    // Not owned: the bytes, and this struct itself, must live until the TIFF handle is closed.
    const std::vector<uint8_t>* Bytes;
    uint64_t Position = 0;
};

// Gives libtiff a read-only file made of callbacks. The handle is the CMemoryTiff itself, and
// since the lambdas capture nothing they convert to the plain function pointers libtiff wants. The
// "m" in the mode turns memory mapping off, so reading goes through the first callback and the map
// callback can simply report that it has nothing.
TIFF* OpenTiffInMemory(CMemoryTiff& memory)
{
    return TIFFClientOpen(
        "bench", "rm", &memory,
        [](thandle_t h, void* buffer, tmsize_t size) -> tmsize_t {
            auto* m = static_cast<CMemoryTiff*>(h);
            // The position is clamped first, so a seek past the end yields 0 bytes and not a huge
            // unsigned difference. With 100 bytes, position 90 and a request for 20, the read
            // returns 10.
            const uint64_t available = m->Bytes->size() - std::min<uint64_t>(m->Position, m->Bytes->size());
            const uint64_t n = std::min<uint64_t>(uint64_t(size), available);
            std::memcpy(buffer, m->Bytes->data() + m->Position, n);
            m->Position += n;
            return tmsize_t(n);
        },
        [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; },
        [](thandle_t h, toff_t offset, int whence) -> toff_t {
            auto* m = static_cast<CMemoryTiff*>(h);
            // Offsets are unsigned; a negative one arrives wrapped around, and the addition wraps
            // back to the intended position.
            m->Position = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? m->Position + offset
                                               : m->Bytes->size() + offset;
            return m->Position;
        },
        [](thandle_t) { return 0; }, [](thandle_t h) -> toff_t { return static_cast<CMemoryTiff*>(h)->Bytes->size(); },
        [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {});
}

// Open, page and every row of the run-length page through the TIFF module.
void TiffG4ThroughModuleOnce(Formats::CTiffFormat& format, const CBilevelPage& page)
{
    Vtrl::CPtr<Image::IImageFile> file =
        format.OpenSource(Formats::ViewMemorySource(page.G4Bytes.data(), page.G4Bytes.size(), u"page.tif"));
    Vtrl::CPtr<Image::IImage> image = file->GetPage(0);
    Vtrl::CPtr<Image::IRLEImageReader> reader = Formats::TypedReader<Image::IRLEImageReader>(image);
    uint32_t sum = 0;
    for (int32_t y = 0; y < BenchPage::A4Height; ++y) {
        // Using one word of each line keeps the reads from being optimized away. Even a blank row
        // has its end marker, so there is a first word to read.
        sum += RleWord(*reader->LockLine(y));
        reader->UnlockLine(y);
    }
    benchmark::DoNotOptimize(sum);
}

void BM_TiffG4Decode_Lumivex(benchmark::State& state)
{
    const CBilevelPage& page = BilevelPage();
    // The format object is made once, while opening the file is repeated on each pass.
    Vtrl::CPtr<Formats::CTiffFormat> format(new Formats::CTiffFormat());
    for (auto _ : state) {
        TiffG4ThroughModuleOnce(*format, page);
    }
    // The rate counts compressed bytes, unlike the PNG decoders below, which count pixels.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.G4Bytes.size()));
}
BENCHMARK(BM_TiffG4Decode_Lumivex)->Unit(benchmark::kMillisecond);

// libtiff's scanlines, each turned into a run-length line of a new page buffer as large as the page's
// lines (ours allocates its lines each page too) with `toRle`, or libtiff alone; false when libtiff
// fails.
bool TiffG4LibtiffOnce(const CBilevelPage& page, bool toRle)
{
    // One full line of spare room is added to the known total, so that the conversion of the last
    // lines cannot run out of space. Without conversion the buffer stays empty and the out pointer
    // is never written through.
    std::vector<Image::CRleStroke> words(toRle ? page.Words.size() + size_t(RleLineRoom(BenchPage::A4Width)) : 0);
    CMemoryTiff memory{&page.G4Bytes};
    TIFF* tif = OpenTiffInMemory(memory);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize64(tif)));
    Image::CRleStroke* out = words.data();
    bool ok = true;
    for (uint32_t y = 0; y < uint32_t(BenchPage::A4Height); ++y) {
        // A failed row ends the loop but not the function, so the handle is still closed.
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1) {
            ok = false;
            break;
        }
        if (toRle) {
            // Returns the place after the line just written, so the lines are packed one behind
            // the other as in Words.
            out = BitsToRleLine(row.data(), BenchPage::A4Width, out, true);
        }
    }
    TIFFClose(tif);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(row.data());
    return ok;
}

// Range 1: libtiff + runs; range 0: libtiff alone.
void BM_TiffG4Decode_Libtiff(benchmark::State& state)
{
    const CBilevelPage& page = BilevelPage();
    // The same function serves both rows, so they differ only in the conversion and its buffer.
    const bool toRle = state.range(0) != 0;
    for (auto _ : state) {
        if (!TiffG4LibtiffOnce(page, toRle)) {
            state.SkipWithError("libtiff failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.G4Bytes.size()));
}
BENCHMARK(BM_TiffG4Decode_Libtiff)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The TIFF module against libtiff + runs, in turn.
const bool g_g4Ratio = [] {
    // Called from the initializer of a namespace constant, so the ratio row is registered before
    // main starts. The returned true only gives the constant a value.
    BenchPage::RegisterRunsRatio(
        "TiffG4Decode/Module_over_LibtiffRuns",
        [] {
            // Created on the first timed call and not at registration, which runs during static
            // initialization.
            static Vtrl::CPtr<Formats::CTiffFormat> format(new Formats::CTiffFormat());
            TiffG4ThroughModuleOnce(*format, BilevelPage());
        },
        [] { TiffG4LibtiffOnce(BilevelPage(), true); });
    return true;
}();

void BM_PngGrayDecode_Lumivex(benchmark::State& state)
{
    const CGrayPage& page = GrayPage();
    Vtrl::CPtr<Formats::CPngFormat> format(new Formats::CPngFormat());
    for (auto _ : state) {
        Vtrl::CPtr<Image::IImageFile> file =
            format->OpenSource(Formats::ViewMemorySource(page.PngBytes.data(), page.PngBytes.size(), u"page.png"));
        Vtrl::CPtr<Image::IImage> image = file->GetPage(0);
        Vtrl::CPtr<Image::IGrayImageReader> reader = Formats::TypedReader<Image::IGrayImageReader>(image);
        uint32_t sum = 0;
        for (int32_t y = 0; y < page.Height; ++y) {
            // Takes one pixel per row along a diagonal; the remainder keeps the index inside the
            // row when the page is taller than wide.
            sum += reader->LockLine(y)[y % page.Width];
            reader->UnlockLine(y);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.Width * page.Height);
}
BENCHMARK(BM_PngGrayDecode_Lumivex)->Unit(benchmark::kMillisecond);

void BM_PngGrayDecode_Libpng(benchmark::State& state)
{
    const CGrayPage& page = GrayPage();
    struct CReader {
        const std::vector<uint8_t>* Bytes;
        size_t At;
    };
    for (auto _ : state) {
        // A new reader on each pass starts again at byte 0.
        CReader reader{&page.PngBytes, 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            break;
        }
        png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, size_t length) {
            auto* r = static_cast<CReader*>(png_get_io_ptr(p));
            std::memcpy(data, r->Bytes->data() + r->At, length);
            r->At += length;
        });
        png_read_info(png, info);
        // Despite its name this also inverts 8-bit gray, so the rows arrive as darkness, like the
        // module's.
        png_set_invert_mono(png);
        // Has to follow the choice of transforms and precede the first row, because it makes them
        // take effect.
        png_read_update_info(png, info);
        // Allocated anew on each pass, so the cost of a page buffer is part of the time. One byte
        // per pixel holds because the page is 8-bit gray.
        std::vector<uint8_t> pixels(size_t(page.Width) * size_t(page.Height));
        for (int32_t y = 0; y < page.Height; ++y) {
            png_read_row(png, pixels.data() + size_t(y) * size_t(page.Width), nullptr);
        }
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.Width * page.Height);
}
BENCHMARK(BM_PngGrayDecode_Libpng)->Unit(benchmark::kMillisecond);

void BM_TiffG4Encode_Lumivex(benchmark::State& state)
{
    const CBilevelPage& page = BilevelPage();
    Vtrl::CPtr<Formats::CTiffFormat> format(new Formats::CTiffFormat());
    // The path is converted before the loop. Each pass writes to the same name, so the folder does
    // not fill up with pages.
    const Vtrl::CUnicodeString name = Vtrl::CUnicodeString::FromUtf8(ScratchFolder() + "/ours-g4.tif");
    for (auto _ : state) {
        format->CreateFileWriter(name)->WritePage(page.Image, nullptr);
    }
}
BENCHMARK(BM_TiffG4Encode_Lumivex)->Unit(benchmark::kMillisecond);

void BM_TiffG4Encode_Libtiff(benchmark::State& state)
{
    const CBilevelPage& page = BilevelPage();
    const std::string path = ScratchFolder() + "/libtiff-g4.tif";
    // Rounded up to whole 16-bit units, which can exceed the bytes TIFF needs: a width of 2480
    // gives 310, a width of 2481 gives 312 where 311 would do.
    std::vector<uint8_t> row(2 * ((size_t(BenchPage::A4Width) + 15) / 16));
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(BenchPage::A4Width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(BenchPage::A4Height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Declares 0 bits as white, so the set bits are the black strokes.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // Group 4 codes each row against the one above and starts over at every strip, so one
        // strip for the page avoids restarts.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(BenchPage::A4Height));
        // Must be a floating-point literal: TIFFSetField takes variable arguments and reads a
        // double here, so a plain 300 would be misread. The casts on the sizes above serve the
        // same purpose.
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        const Image::CRleStroke* line = page.Words.data();
        for (uint32_t y = 0; y < uint32_t(BenchPage::A4Height); ++y) {
            // Unpacks one line to bits and returns the start of the next, which is why the walk
            // begins again at Words on each pass.
            line = RleLineToBits(line, row.data(), BenchPage::A4Width, true);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
    }
}
BENCHMARK(BM_TiffG4Encode_Libtiff)->Unit(benchmark::kMillisecond);

void BM_PngGrayEncode_Lumivex(benchmark::State& state)
{
    const CGrayPage& page = GrayPage();
    Vtrl::CPtr<Formats::CPngFormat> format(new Formats::CPngFormat());
    const Vtrl::CUnicodeString name = Vtrl::CUnicodeString::FromUtf8(ScratchFolder() + "/ours.png");
    for (auto _ : state) {
        // Creating the file writer is timed along with the page, just as the libpng row opens its
        // file in the loop.
        format->CreateFileWriter(name)->WritePage(page.Image, nullptr);
    }
}
BENCHMARK(BM_PngGrayEncode_Lumivex)->Unit(benchmark::kMillisecond);

void BM_PngGrayEncode_Libpng(benchmark::State& state)
{
    const CGrayPage& page = GrayPage();
    const std::string path = ScratchFolder() + "/libpng.png";
    for (auto _ : state) {
        FILE* out = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            break;
        }
        png_init_io(png, out);
        png_set_IHDR(png, info, png_uint_32(page.Width), png_uint_32(page.Height), 8, PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // PNG states resolution per metre: 300 / 0.0254 is about 11811.
        png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
        png_set_compression_level(png, 6);
        // With all filters allowed, libpng tries them on each row and keeps the one that looks
        // best, which costs much of the encoding time.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_write_info(png, info);
        for (int32_t y = 0; y < page.Height; ++y) {
            // The rows are already brightness, so they go out without any transform.
            png_write_row(png, page.Brightness.data() + size_t(y) * size_t(page.Width));
        }
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        // Closing flushes what stdio still buffers, so that writing counts in the time as well.
        std::fclose(out);
    }
}
BENCHMARK(BM_PngGrayEncode_Libpng)->Unit(benchmark::kMillisecond);

} // namespace
