// Image archives (WriteImage and ReadImage of the image services) on the A4 text page at 300 dpi,
// with the codec modules loaded by the extensions manager from the program's folder, side by side
// with the work they cannot avoid:
//   colour, compressed    against zlib's compress2 / uncompress of the same differenced bytes
//                         (what the chain adds: rows, differencing, codec streams, archive)
//   black-and-white, G4   against libtiff's Group 4 encode and decode of the same page, one strip
//                         of packed bits in memory
//   uncompressed          against memcpy of the data bytes
// The archives live in memory files; ReadImage makes its images as a host gets them (mapped gray
// and colour images over temporary files, a run-length image in memory).
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Image/extensionsmanager.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "memorytiff.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "rle/rlelines.h"
#include "services.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Vtrl::CPtr;

// Times writing and reading image archives and, on the same page, the bare library call or copy
// that does the comparable work. Pages() builds the page once in raw and image form, and the
// benchmarks draw their input from it before their timed loops start. WriteArchive and ReadArchive
// hold the loops for the archive side; the zlib, libtiff and memcpy baselines have their own. Both
// sides of a pair report throughput over the same uncompressed byte count, so their rates can be
// compared directly.
constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;

// The static local runs the loading on the first call and later calls return the same object. The
// class names are tested after the load and before the services are handed out, so a missing codec
// ends the program instead of surfacing inside a benchmark.
const CPtr<Image::IImageServices>& Services()
{
    static const CPtr<Image::IImageServices> services = [] {
        TestSupport::LoadExtensions();
        if (!Vtrl::IsRegisteredClassName(u"Image.ZipServices") ||
            !Vtrl::IsRegisteredClassName(u"Image.CcittServices")) {
            std::abort(); // the codec modules must sit beside the program
        }
        return TestSupport::Services();
    }();
    return services;
}

// Holds the page twice: the raw buffers feed the baselines and give the byte counts, the images
// are what WriteImage receives. Both forms must describe the same pixels, or a pair of benchmarks
// would compare different work.
struct CPages {
    std::vector<Image::CRleStroke> Words; // the page's run-length rows, one after another
    Bytes Gray;
    Bytes Colour;
    CPtr<Image::IImage> BWImage;
    CPtr<Image::IImage> GrayImage;
    CPtr<Image::IImage> ColourImage;
};

// The source rows lie back to back without padding, while the place of a target row is known only
// from LockLine, hence a copy per row. rowBytes is Width for gray and 3 * Width for colour.
template <class Writer> void FillRaster(const CPtr<Writer>& writer, const Bytes& pixels, size_t rowBytes)
{
    for (int y = 0; y < Height; ++y) {
        std::memcpy(writer->LockLine(y), pixels.data() + size_t(y) * rowBytes, rowBytes);
        writer->UnlockLine(y);
    }
}

// Calling this also runs Services(), so a benchmark that fetches its page before its loop has the
// extensions loaded by then, and neither cost is timed.
const CPages& Pages()
{
    static const CPages pages = [] {
        CPages p;
        int64_t strokes = 0;
        p.Words = BenchPage::MakeRleTextPage(7, Width, Height, strokes);
        p.Gray = BenchPage::RenderGrayTextPage(7, Width, Height);
        p.Colour = BenchPage::RenderColorTextPage(7, Width, Height);
        const CPtr<Image::IImageServices>& s = Services();
        p.BWImage = s->CreateMemoryRLEImage(Width, Height, 300);
        const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(p.BWImage);
        const Image::CRleStroke* row = p.Words.data();
        for (int y = 0; y < Height; ++y) {
            // Rows differ in length and no table of offsets is kept, so the row is measured here
            // and the same count then moves the pointer to the next one.
            const int32_t words = CountRleLineWords(row);
            Image::CRleStroke* room = writer->BeginLine(y, words);
            // A run-length word takes 4 bytes, so a row of 10 words copies 40 bytes, and EndLine
            // gets the position just past the tenth.
            std::memcpy(room, row, size_t(words) * 4);
            writer->EndLine(y, room + words);
            writer->UnlockLine(y);
            row += words;
        }
        p.GrayImage = s->CreateMappedGrayImage(Width, Height, 300, 4);
        FillRaster(Image::CreateGrayImageWriter(p.GrayImage), p.Gray, Width);
        p.ColourImage = s->CreateMappedRGBImage(Width, Height, 300, 4);
        FillRaster(Image::CreateRGBImageWriter(p.ColourImage), p.Colour, size_t(3) * Width);
        return p;
    }();
    return pages;
}

// Makes the input for ReadArchive. The archive is closed before the file's buffer and length are
// read, and the bytes are copied out because the memory file ends with this function.
Bytes Archived(const CPtr<Image::IImage>& image, int32_t compression)
{
    Vtrl::CMemoryFile file(int64_t{1} << 20);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store, 65536);
    Services()->WriteImage(archive, image, compression);
    archive.Close();
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The memory file and the archive are made anew in each iteration, so growing the file and closing
// the archive are part of the time. rawBytes does not affect the writing, only the counters:
// 24,000,000 raw bytes in a 6,000,000 byte archive give a ratio of 4.
void WriteArchive(benchmark::State& state, const CPtr<Image::IImage>& image, int32_t compression, size_t rawBytes)
{
    int64_t size = 0;
    for (auto _ : state) {
        Vtrl::CMemoryFile file(int64_t{1} << 20);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store, 65536);
        Services()->WriteImage(archive, image, compression);
        archive.Close();
        size = file.GetLength();
    }
    state.counters["ratio"] = double(rawBytes) / double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rawBytes));
}

// The archive is written once, before timing. Its bytes are declared outside the loop so that they
// outlive the memory files opened on them. Releasing the image at the end of an iteration is timed
// along with reading it.
void ReadArchive(benchmark::State& state, const CPtr<Image::IImage>& image, int32_t compression, size_t rawBytes)
{
    const Bytes bytes = Archived(image, compression);
    for (auto _ : state) {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), int64_t(bytes.size()));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 65536);
        CPtr<Image::IImage> back = Services()->ReadImage(archive);
        benchmark::DoNotOptimize(back.Get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rawBytes));
}

// --- Colour, compressed --------------------------------------------------------------------------

// The page's colour bytes differenced as the archive differences them (3 bytes a pixel, each row
// from its first pixel).
Bytes DifferencedColour()
{
    const Bytes& colour = Pages().Colour;
    Bytes out(colour.size());
    const size_t rowBytes = size_t(3) * Width;
    for (size_t y = 0; y < size_t(Height); ++y) {
        const uint8_t* in = colour.data() + y * rowBytes;
        uint8_t* to = out.data() + y * rowBytes;
        // The first pixel has no left neighbour, so its three bytes are kept as they are.
        std::memcpy(to, in, 3);
        for (size_t i = 3; i < rowBytes; ++i) {
            // Subtracts the same channel of the pixel to the left, modulo 256. A byte 10 after 250
            // gives -240, stored as 16, and 250 + 16 wraps back to 10, so nothing is lost.
            to[i] = uint8_t(in[i] - in[i - 3]);
        }
    }
    return out;
}

void BM_ColourDeflated_WriteImage(benchmark::State& state)
{
    WriteArchive(state, Pages().ColourImage, 1, Pages().Colour.size());
}
BENCHMARK(BM_ColourDeflated_WriteImage)->Unit(benchmark::kMillisecond);

void BM_ColourDeflated_Compress2(benchmark::State& state)
{
    // Differencing is done before the loop, so the baseline times zlib alone, whereas the
    // WriteImage benchmark includes that step.
    const Bytes differenced = DifferencedColour();
    // compressBound gives the worst-case output size, so compress2 cannot run out of room even on
    // data that does not shrink.
    Bytes out(compressBound(uLong(differenced.size())));
    uLongf size = 0;
    for (auto _ : state) {
        // compress2 reads the capacity from size and overwrites it with the compressed length, so
        // the capacity has to be set again before each call.
        size = uLongf(out.size());
        compress2(out.data(), &size, differenced.data(), uLong(differenced.size()), Z_DEFAULT_COMPRESSION);
    }
    state.counters["ratio"] = double(differenced.size()) / double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(differenced.size()));
}
BENCHMARK(BM_ColourDeflated_Compress2)->Unit(benchmark::kMillisecond);

void BM_ColourDeflated_ReadImage(benchmark::State& state)
{
    ReadArchive(state, Pages().ColourImage, 1, Pages().Colour.size());
}
BENCHMARK(BM_ColourDeflated_ReadImage)->Unit(benchmark::kMillisecond);

void BM_ColourDeflated_Uncompress(benchmark::State& state)
{
    const Bytes differenced = DifferencedColour();
    Bytes packed(compressBound(uLong(differenced.size())));
    uLongf packedSize = uLongf(packed.size());
    compress2(packed.data(), &packedSize, differenced.data(), uLong(differenced.size()), Z_DEFAULT_COMPRESSION);
    Bytes out(differenced.size());
    for (auto _ : state) {
        // Here too the value is capacity on entry and the decoded length on return.
        uLongf size = uLongf(out.size());
        uncompress(out.data(), &size, packed.data(), packedSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_ColourDeflated_Uncompress)->Unit(benchmark::kMillisecond);

// --- Black-and-white, Group 4 ----------------------------------------------------------------------

using BenchTiff::CMemoryTiff;
using BenchTiff::OpenTiff;

// The page as packed bits (1 black), libtiff's input: rows of (width + 7) / 8 bytes.
Bytes PackedPage()
{
    const size_t rowBytes = size_t(Width + 7) / 8;
    // RleLineToBits gets a row rounded up to whole 16-bit units, while the TIFF rows are rounded
    // up to bytes. A width of 2481 gives 312 and 311 bytes, so the last one is left out of the
    // copy.
    const size_t padded = size_t(2) * ((Width + 15) / 16);
    Bytes bits(rowBytes * Height);
    Bytes row(padded);
    const Image::CRleStroke* line = Pages().Words.data();
    for (int y = 0; y < Height; ++y) {
        // The return value is the start of the next run-length row, which carries the loop through
        // the page.
        line = RleLineToBits(line, row.data(), Width, true);
        std::memcpy(bits.data() + size_t(y) * rowBytes, row.data(), rowBytes);
    }
    return bits;
}

// Encodes the page as a single strip: ROWSPERSTRIP equals the height, so strip 0 takes the whole
// buffer. The fields must be set before the strip is written, since the encoder works from them.
// MINISWHITE matches input in which a 1 bit is black.
Bytes G4TiffOf(const Bytes& bits)
{
    CMemoryTiff memory;
    TIFF* tif = OpenTiff(memory, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, Height);
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(bits.data()), tmsize_t(bits.size()));
    // Closing writes out the TIFF directory, so the file is complete only after this and must not
    // be taken earlier.
    TIFFClose(tif);
    return std::move(memory.File);
}

// The raw size for black-and-white is that of the run-length words, not of the packed bits. The
// libtiff benchmarks use it too, which keeps their rates on the same scale as the archive's.
size_t BWWordBytes()
{
    return Pages().Words.size() * 4;
}

void BM_BWG4_WriteImage(benchmark::State& state)
{
    WriteArchive(state, Pages().BWImage, 1, BWWordBytes());
}
BENCHMARK(BM_BWG4_WriteImage)->Unit(benchmark::kMillisecond);

void BM_BWG4_LibtiffEncode(benchmark::State& state)
{
    const Bytes bits = PackedPage();
    size_t size = 0;
    for (auto _ : state) {
        size = G4TiffOf(bits).size();
    }
    state.counters["tiff bytes"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BWWordBytes()));
}
BENCHMARK(BM_BWG4_LibtiffEncode)->Unit(benchmark::kMillisecond);

void BM_BWG4_ReadImage(benchmark::State& state)
{
    ReadArchive(state, Pages().BWImage, 1, BWWordBytes());
}
BENCHMARK(BM_BWG4_ReadImage)->Unit(benchmark::kMillisecond);

void BM_BWG4_LibtiffDecode(benchmark::State& state)
{
    const Bytes bits = PackedPage();
    const Bytes file = G4TiffOf(bits);
    Bytes strip(bits.size());
    for (auto _ : state) {
        // Each pass opens its own copy of the encoded file, so opening, reading the directory and
        // closing are timed with the decoding.
        CMemoryTiff memory{file, 0};
        TIFF* tif = OpenTiff(memory, "r");
        if (TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) < 0) {
            state.SkipWithError("libtiff cannot decode the strip");
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(strip.data());
    }
    // Compares the strip left by the last pass, outside the timed loop; both buffers use the same
    // row length and bit order.
    if (strip != bits) {
        state.SkipWithError("libtiff decoded other bits");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BWWordBytes()));
}
BENCHMARK(BM_BWG4_LibtiffDecode)->Unit(benchmark::kMillisecond);

// --- Uncompressed --------------------------------------------------------------------------------

void BM_Raw_WriteImage(benchmark::State& state)
{
    const CPages& p = Pages();
    const int kind = int(state.range(0));
    // Kind 0 is black-and-white, 1 gray and 2 colour. The image and the byte count are chosen by
    // separate expressions that must keep the same order.
    const CPtr<Image::IImage>& image = kind == 0 ? p.BWImage : kind == 1 ? p.GrayImage : p.ColourImage;
    WriteArchive(state, image, 0, kind == 0 ? BWWordBytes() : kind == 1 ? p.Gray.size() : p.Colour.size());
}
BENCHMARK(BM_Raw_WriteImage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Raw_ReadImage(benchmark::State& state)
{
    const CPages& p = Pages();
    const int kind = int(state.range(0));
    const CPtr<Image::IImage>& image = kind == 0 ? p.BWImage : kind == 1 ? p.GrayImage : p.ColourImage;
    ReadArchive(state, image, 0, kind == 0 ? BWWordBytes() : kind == 1 ? p.Gray.size() : p.Colour.size());
}
BENCHMARK(BM_Raw_ReadImage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Raw_Memcpy(benchmark::State& state)
{
    const CPages& p = Pages();
    const int kind = int(state.range(0));
    // Copies the run-length words into a byte vector so that the three kinds can be bound to one
    // reference type below. This happens before the loop.
    const Bytes words(reinterpret_cast<const uint8_t*>(p.Words.data()),
                      reinterpret_cast<const uint8_t*>(p.Words.data()) + BWWordBytes());
    const Bytes& source = kind == 0 ? words : kind == 1 ? p.Gray : p.Colour;
    Bytes target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_Raw_Memcpy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
