// The codec modules through the codec streams, side by side with zlib, libtiff and libjpeg-turbo
// called directly on the same bytes.
//
// G4: the A4 text page at 300 dpi, coded by our encoder (libtiff's bytes), decoded through the
// codec read stream and ReadBWImageFromStream into a new memory run-length image, against libtiff's
// TIFFReadEncodedStrip alone and its scanlines turned into run-length lines of a new page buffer by
// BitsToRleLine; the ratio row G4Decode/ThroughStream_over_LibtiffRuns times the two in turn.
// JPEG: the A4 colour text page at quality 90 (and its CMYK form), decoded as rows through
// CReadStreamWithJpegCodec, against jpeg_read_scanlines row by row.
// Deflate and LZW: the A4 gray text page, coded and decoded through the codec streams in rows,
// against zlib's compress2 / uncompress and libtiff's LZW on one strip in memory.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Image/codecservices.h"
#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "memorytiff.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"
#include "rle/rlelines.h"
#include "toolset/codeccreators.h"
#include "toolset/codecstreams.h"
#include "toolset/imagestreampumps.h"
#include "toolset/jpegcodecstream.h"
#include "toolset/processingcallback.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Vtrl::CPtr;

// Every page, TIFF tag, codec parameter and row loop below takes its size from these two
// constants, so a coded page and the loop that decodes it agree on the number of rows. Changing
// them changes all the rows of the benchmark together.
constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;

// A read stream over bytes it does not own.
class CMemoryReadStream final : public Image::CReadImageStream {
public:
    // Keeps only a reference, so the vector must outlive the stream. The benchmarks pass bytes of
    // the static Pages() or a local declared before the timed loop.
    explicit CMemoryReadStream(const Bytes& bytes) : m_bytes(bytes) {}
    void Reset() override { m_position = 0; }
    int32_t Read(void* buffer, int32_t size) override
    {
        // The request is cut to what is left: with 10 bytes left, a Read of 65536 copies 10, and
        // the next one returns 0, which is how the end shows. m_position never passes the vector's
        // size, so the subtraction cannot wrap. A size below zero would turn into a huge unsigned
        // number, so callers must not pass one.
        const size_t n = std::min(static_cast<size_t>(size), m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return static_cast<int32_t>(n);
    }
    int32_t Skip(int32_t size) override
    {
        // Same clamp as in Read, so skipping past the end stops at the end and returns the shorter
        // count.
        const size_t n = std::min(static_cast<size_t>(size), m_bytes.size() - m_position);
        m_position += n;
        return static_cast<int32_t>(n);
    }
    Vtrl::CUnicodeString GetName() const override { return u"bench"; }

private:
    const Bytes& m_bytes;
    size_t m_position = 0;
};

// A write stream that keeps what it is given.
class CMemoryWriteStream final : public Image::CWriteImageStream {
public:
    void Write(const void* data, int32_t size) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Appends, so calls of any length join into one run of bytes in the order they were
        // written.
        Written.insert(Written.end(), bytes, bytes + size);
    }
    void Start() override {}
    void Finish() override {}
    // Public so that PushRows can move the bytes out once the codec stream has finished.
    Bytes Written;
};

// The JPEG codec stream takes a file opener where the other codec streams take a read stream, so
// the same kind of in-memory bytes is offered here as a file. As with CMemoryReadStream, the
// vector must outlive the opener.
class CBytesOpener final : public Image::IBaseFileOpener {
public:
    explicit CBytesOpener(const Bytes& bytes) : m_bytes(bytes) {}
    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override
    {
        // Each call makes a new file over the same bytes and hands its ownership to the caller.
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(new Vtrl::CMemoryFile(
            Vtrl::ViewOfBytes, m_bytes.data(), static_cast<int64_t>(m_bytes.size()), u"bench.jpg"));
    }
    Vtrl::CUnicodeString GetFileName() const override { return u"bench.jpg"; }
    // Only reading is supported. The body returns nothing, so it relies on InternalError not
    // coming back.
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override { Vtrl::InternalError(); }

private:
    const Bytes& m_bytes;
};

// A new callback for each codec creator, given the error code that belongs to that codec.
CPtr<Image::IProcessingCallback> Callback(const Vtrl::CError& error)
{
    return CPtr<Image::IProcessingCallback>(new Image::CProcessingCallback(error, u"bench"));
}

// Bytes written to a write codec stream in rows of `row` bytes.
Bytes PushRows(const CPtr<Image::ISimpleCodecCreator>& creator, const uint8_t* data, size_t size, int32_t row)
{
    // Held by its own pointer for the whole function, because Written is read after the codec
    // stream has done its work with the target.
    Vtrl::CFastObjectPtr<CMemoryWriteStream> target(new CMemoryWriteStream());
    Image::CWriteStreamWithSimpleCodec stream(Vtrl::CFastObjectPtr<Image::CWriteImageStream>(target.Get()), creator);
    stream.Start();
    // The last piece may be short: 10 bytes in rows of 4 are written as 4, 4 and 2. Empty input
    // writes nothing between Start and Finish. `row` must be above zero, or `at` would not
    // advance.
    for (size_t at = 0; at < size; at += static_cast<size_t>(row)) {
        stream.Write(data + at, static_cast<int32_t>(std::min(size - at, static_cast<size_t>(row))));
    }
    // Must come before Written is taken: a coder may hold back its last bits until it is told that
    // the input has ended.
    stream.Finish();
    // Written is a member reached through a pointer, not a local, so without the move the whole
    // coded page would be copied.
    return std::move(target->Written);
}

// --- Pages ---------------------------------------------------------------------------------------

struct CPages {
    // The page as run-length words of 4 bytes each, a size that the byte counts below rely on. G4
    // is coded from these words, and their number also sizes the buffers the G4 decoders write
    // into.
    std::vector<Image::CRleStroke> Words;
    Bytes G4;
    Bytes Gray;
    Bytes JpegRgb;
    Bytes JpegCmyk;
};

// Codes interleaved samples, Width * components bytes a row with no padding between rows. No
// return code is checked, because libjpeg's standard error manager ends the process on a fatal
// error.
Bytes JpegOf(const Bytes& pixels, int components, J_COLOR_SPACE space)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null pointer and a zero size make jpeg_mem_dest allocate the buffer itself and grow it as
    // needed; the final address and length arrive here when compression finishes.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = Width;
    info.image_height = Height;
    info.input_components = components;
    info.in_color_space = space;
    // Has to follow in_color_space, since the defaults for the file's colour space and components
    // are chosen from it, and has to precede jpeg_set_quality, since it sets a quality of its own.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // jpeg_write_scanlines advances next_scanline, so the row address follows from it: with 3
        // components, row 10 starts at byte 30 * Width. The cast is there because JSAMPROW is not
        // const; the rows are only read.
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + size_t(info.next_scanline) * size_t(Width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copied only after jpeg_finish_compress, which writes out the tail and sets `out` and `size`.
    // jpeg_destroy_compress does not release this buffer, so it is freed here with free, to match
    // libjpeg's malloc.
    Bytes result(out, out + size);
    std::free(out);
    return result;
}

// A new parameter object on each call. The encoder passes 0 as the height and the decoder passes
// the page's Height; mode and width are the same for both.
CPtr<Image::ICcittParams> G4Params(int32_t height)
{
    const CPtr<Image::ICcittParams> params = Vtrl::CreateObject<Image::ICcittParams>(Image::CcittParamsName);
    params->SetMode(Image::CM_Group4);
    params->SetWidth(Width);
    params->SetHeight(height);
    return params;
}

const CPages& Pages()
{
    // Built once, on the first call, and kept until the program ends, so references to its members
    // stay valid in every benchmark. The benchmarks call Pages() before their timed loops to keep
    // this work out of the measured time.
    static const CPages pages = [] {
        // Comes first because G4Params, further down, already creates a Vtrl object.
        Vtrl::InitializeModules();
        CPages p;
        int64_t strokes = 0;
        p.Words = BenchPage::MakeRleTextPage(7, Width, Height, strokes);
        const CPtr<Image::ISimpleCodecCreator> encoder(
            new Image::CCcittEncoderCreator(G4Params(0), Callback(Image::ERR_IMAGE_CCITT_CODEC_ERROR)));
        // The words are passed as plain bytes in pieces of 65536, that is 16384 words, with no
        // regard to where a line of the page ends, so the encoder has to carry a line over from
        // one Write to the next.
        p.G4 = PushRows(encoder, reinterpret_cast<const uint8_t*>(p.Words.data()), p.Words.size() * 4, 65536);
        p.Gray = BenchPage::RenderGrayTextPage(3, Width, Height);
        // RGB for libjpeg (the page's BGR read in the other order makes no difference to the cost).
        const Bytes color = BenchPage::RenderColorTextPage(5, Width, Height);
        p.JpegRgb = JpegOf(color, 3, JCS_RGB);
        Bytes cmyk(size_t(Width) * size_t(Height) * 4);
        for (size_t i = 0; i < size_t(Width) * size_t(Height); ++i) {
            // Black takes the part that all three inks share. For bytes 10, 20, 200 the largest is
            // 200, so k = 55, and the inks are 255-200-55 = 0, 255-20-55 = 180 and 255-10-55 =
            // 190. No ink can go below zero, because no byte exceeds the largest. A gray pixel
            // ends up with black only.
            const uint8_t k = uint8_t(255 - std::max({color[3 * i], color[3 * i + 1], color[3 * i + 2]}));
            for (int c = 0; c < 3; ++c) {
                // The index 2 - c reads the three bytes backwards, as the page is stored blue
                // first and cyan is derived from red.
                cmyk[4 * i + size_t(c)] = uint8_t(255 - color[3 * i + size_t(2 - c)] - k);
            }
            cmyk[4 * i + 3] = k;
        }
        p.JpegCmyk = JpegOf(cmyk, 4, JCS_CMYK);
        return p;
    }();
    return pages;
}

// --- G4 ------------------------------------------------------------------------------------------

// One page read through the decoding stream by the read pump into a new memory run-length image,
// as a host reads it.
void G4ThroughStreamOnce(Image::IImageServices& services, const CPtr<Image::ISimpleCodecCreator>& decoder)
{
    // Made anew on each call, so the cost of the image's memory is part of the time, as it is in
    // G4LibtiffToRunsOnce with its new buffer.
    const CPtr<Image::IImage> image = services.CreateMemoryRLEImage(Width, Height, 300);
    // A new source starts at position 0, so nothing has to be rewound between runs; only the
    // decoder's creator is shared by them.
    Vtrl::CFastObjectPtr<Image::CReadImageStream> source(new CMemoryReadStream(Pages().G4));
    Image::CReadStreamWithSimpleCodec stream(source, decoder);
    Image::ReadBWImageFromStream(image, stream);
    benchmark::DoNotOptimize(image.Get());
}

CPtr<Image::ISimpleCodecCreator> G4Decoder()
{
    return CPtr<Image::ISimpleCodecCreator>(
        new Image::CCcittDecoderCreator(G4Params(Height), Callback(Image::ERR_IMAGE_CCITT_CODEC_ERROR)));
}

void BM_G4Decode_CodecStream(benchmark::State& state)
{
    // Called before CreateObject, because the first call to Pages() initialises the modules.
    const CPages& pages = Pages();
    const CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const CPtr<Image::ISimpleCodecCreator> decoder = G4Decoder();
    const bool pump = state.range(0) != 0;
    // Room for all the page's words and one more, so the single Read in the loop asks for 4 bytes
    // beyond the page's own words.
    Bytes flat(pages.Words.size() * 4 + 4);
    for (auto _ : state) {
        if (pump) {
            G4ThroughStreamOnce(*services, decoder);
        } else {
            Vtrl::CFastObjectPtr<Image::CReadImageStream> source(new CMemoryReadStream(pages.G4));
            Image::CReadStreamWithSimpleCodec stream(source, decoder);
            benchmark::DoNotOptimize(stream.Read(flat.data(), static_cast<int32_t>(flat.size())));
        }
    }
    // Counts the packed G4 bytes, not the pixels, as the libtiff rows do, so the two speeds can be
    // compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pages.G4.size()));
    state.counters["words"] = double(pages.Words.size());
}
// Range 1: through the read pump into a new image; range 0: one Read of every row's words.
BENCHMARK(BM_G4Decode_CodecStream)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// libtiff over one G4 strip in memory.
using BenchTiff::CMemoryTiff;
using BenchTiff::OpenTiff;

// A one-strip TIFF of the page's G4 bytes, written by libtiff.
Bytes G4Tiff()
{
    const CPages& pages = Pages();
    CMemoryTiff memory;
    TIFF* tif = OpenTiff(memory, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // In G4 data a white pixel corresponds to a 0 bit, which is what this tag declares.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // One strip for the whole page; the writing of strip 0 here and its reading in
    // BM_G4Decode_Libtiff both depend on it.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, Height);
    // Copied because TIFFWriteRawStrip takes a pointer that is not const. The bytes are stored as
    // they are, without being coded again, so libtiff later decodes exactly the data our stream
    // decodes.
    Bytes raw = pages.G4;
    TIFFWriteRawStrip(tif, 0, raw.data(), tmsize_t(raw.size()));
    // Closing writes the TIFF directory, so memory.File is a complete file only after this call.
    TIFFClose(tif);
    return memory.File;
}

// libtiff's scanlines turned into run-length lines of a new page buffer, as large as the image's
// (ours allocates its lines each page too); false when libtiff fails.
bool G4LibtiffToRunsOnce(const Bytes& file)
{
    // The page's own number of words, with RleLineRoom(Width) more as a margin at the end.
    std::vector<Image::CRleStroke> words(Pages().Words.size() + size_t(RleLineRoom(Width)));
    CMemoryTiff memory{file, 0};
    TIFF* tif = OpenTiff(memory, "r");
    Bytes row(size_t(TIFFScanlineSize64(tif)));
    Image::CRleStroke* out = words.data();
    bool ok = true;
    for (uint32_t y = 0; y < uint32_t(Height); ++y) {
        // Rows of a compressed strip are read in rising order, so each call goes on from where the
        // last one stopped. A failure leaves by break, not by return, so that TIFFClose still
        // runs.
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1) {
            ok = false;
            break;
        }
        // Returns where the next line begins, so the lines lie one after another with no gaps.
        out = BitsToRleLine(row.data(), Width, out, true);
    }
    TIFFClose(tif);
    benchmark::DoNotOptimize(out);
    return ok;
}

// libtiff's TIFFReadEncodedStrip alone (range 0), or its scanlines turned into a page of run-length
// lines (range 1).
void BM_G4Decode_Libtiff(benchmark::State& state)
{
    const Bytes file = G4Tiff();
    const bool toRle = state.range(0) != 0;
    // Rows of 1-bit pixels are rounded up to whole bytes: a width of 2480 takes 310 bytes and 2481
    // takes 311.
    Bytes strip(size_t((Width + 7) / 8) * Height);
    for (auto _ : state) {
        if (toRle) {
            if (!G4LibtiffToRunsOnce(file)) {
                state.SkipWithError("libtiff failed");
            }
            continue;
        }
        CMemoryTiff memory{file, 0};
        TIFF* tif = OpenTiff(memory, "r");
        // The result is the number of bytes decoded, or -1 on failure, hence the test for a
        // negative value.
        if (TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) < 0) {
            state.SkipWithError("libtiff failed");
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(strip.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pages().G4.size()));
}
BENCHMARK(BM_G4Decode_Libtiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Ours through the stream against libtiff + runs, in turn.
const bool g_g4Ratio = [] {
    // Runs while the program's globals are being initialised; g_g4Ratio exists only to trigger
    // this registration.
    BenchPage::RegisterRunsRatio(
        "G4Decode/ThroughStream_over_LibtiffRuns",
        [] {
            // The statics are made when the function is first called, not at registration, so no
            // Vtrl object is created during the initialisation of globals. Later calls reuse them.
            static const CPtr<Image::IImageServices> services =
                Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
            static const CPtr<Image::ISimpleCodecCreator> decoder = G4Decoder();
            G4ThroughStreamOnce(*services, decoder);
        },
        [] {
            // The TIFF is written on the first call and then kept, so later calls time only the
            // decoding.
            static const Bytes file = G4Tiff();
            G4LibtiffToRunsOnce(file);
        });
    return true;
}();

// --- JPEG ----------------------------------------------------------------------------------------

void JpegThroughStream(benchmark::State& state, const Bytes& jpeg, int components)
{
    const CPtr<Image::IJpegParams> params = Vtrl::CreateObject<Image::IJpegParams>(Image::JpegParamsName);
    params->SetOptions(0);
    params->SetWidth(Width);
    params->SetHeight(Height);
    // One limit for both pages, as the RGB page has 3 components and the CMYK page has 4.
    params->SetMaxComponents(4);
    const CPtr<Image::IJpegDecoderCreator> creator(
        new Image::CJpegDecoderCreator(params, Callback(Image::ERR_IMAGE_JPEG_CODEC_ERROR)));
    // `components` must match the JPEG's own count, or the rows read would not line up with the
    // rows of the page.
    const int32_t rowBytes = Width * components;
    Bytes row(static_cast<size_t>(rowBytes));
    for (auto _ : state) {
        // A new opener and stream for every decode, so opening the file and parsing the JPEG
        // header are timed here, as they are in JpegThroughLibjpeg.
        Image::CReadStreamWithJpegCodec stream(CPtr<Image::IBaseFileOpener>(new CBytesOpener(jpeg)), 0, creator);
        for (int y = 0; y < Height; ++y) {
            // Read may return less than asked, so anything but a full row is reported as an error
            // and not timed as a good decode.
            if (stream.Read(row.data(), rowBytes) != rowBytes) {
                state.SkipWithError("short row");
                break;
            }
        }
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(jpeg.size()));
}

void JpegThroughLibjpeg(benchmark::State& state, const Bytes& jpeg)
{
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        // The output size and component count are set by jpeg_start_decompress, so the row can be
        // allocated only after it. This puts one small allocation into each timed decode.
        Bytes row(size_t(info.output_width) * size_t(info.output_components));
        // jpeg_read_scanlines advances output_scanline. All rows must be read before
        // jpeg_finish_decompress, which treats an early call as an error.
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(jpeg.size()));
}

void BM_JpegRgbDecode_CodecStream(benchmark::State& state)
{
    JpegThroughStream(state, Pages().JpegRgb, 3);
}
BENCHMARK(BM_JpegRgbDecode_CodecStream)->Unit(benchmark::kMillisecond);

void BM_JpegRgbDecode_Libjpeg(benchmark::State& state)
{
    JpegThroughLibjpeg(state, Pages().JpegRgb);
}
BENCHMARK(BM_JpegRgbDecode_Libjpeg)->Unit(benchmark::kMillisecond);

void BM_JpegCmykDecode_CodecStream(benchmark::State& state)
{
    JpegThroughStream(state, Pages().JpegCmyk, 4);
}
BENCHMARK(BM_JpegCmykDecode_CodecStream)->Unit(benchmark::kMillisecond);

void BM_JpegCmykDecode_Libjpeg(benchmark::State& state)
{
    JpegThroughLibjpeg(state, Pages().JpegCmyk);
}
BENCHMARK(BM_JpegCmykDecode_Libjpeg)->Unit(benchmark::kMillisecond);

// --- Deflate -------------------------------------------------------------------------------------

void BM_DeflateEncode_CodecStream(benchmark::State& state)
{
    const Bytes& gray = Pages().Gray;
    const CPtr<Image::ISimpleCodecCreator> encoder(new Image::CZipEncoderCreator(nullptr));
    size_t size = 0;
    for (auto _ : state) {
        // A gray pixel is one byte, so a piece of Width bytes is one row. The growth of the output
        // vector is part of the time, while the zlib row writes into a buffer allocated
        // beforehand.
        size = PushRows(encoder, gray.data(), gray.size(), Width).size();
    }
    // Original size over packed size, taken from the last iteration: 1000 bytes packed into 250
    // give 4.
    state.counters["ratio"] = double(gray.size()) / double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gray.size()));
}
BENCHMARK(BM_DeflateEncode_CodecStream)->Unit(benchmark::kMillisecond);

void BM_DeflateEncode_Zlib(benchmark::State& state)
{
    const Bytes& gray = Pages().Gray;
    // compressBound gives the largest size the packed data can take, so compress2 cannot run out
    // of room.
    Bytes out(compressBound(uLong(gray.size())));
    uLongf size = 0;
    for (auto _ : state) {
        // Reset on every pass, because compress2 reads it as the room available and overwrites it
        // with the packed length. Without this, the second pass would be offered only the first
        // result's length.
        size = uLongf(out.size());
        compress2(out.data(), &size, gray.data(), uLong(gray.size()), Z_DEFAULT_COMPRESSION);
    }
    state.counters["ratio"] = double(gray.size()) / double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gray.size()));
}
BENCHMARK(BM_DeflateEncode_Zlib)->Unit(benchmark::kMillisecond);

// Packed by zlib itself and used by both decoding rows, so they unpack the same bytes whatever our
// own encoder produces.
Bytes DeflatedGray()
{
    const Bytes& gray = Pages().Gray;
    Bytes out(compressBound(uLong(gray.size())));
    uLongf size = uLongf(out.size());
    compress2(out.data(), &size, gray.data(), uLong(gray.size()), Z_DEFAULT_COMPRESSION);
    // Cuts the worst-case buffer down to the packed length, so the decoders are not given the
    // unused tail as input.
    out.resize(size);
    return out;
}

void BM_DeflateDecode_CodecStream(benchmark::State& state)
{
    const Bytes packed = DeflatedGray();
    const CPtr<Image::ISimpleCodecCreator> decoder(
        new Image::CZipDecoderCreator(Callback(Image::ERR_IMAGE_ZIP_CODEC_ERROR)));
    Bytes row(Width);
    for (auto _ : state) {
        Vtrl::CFastObjectPtr<Image::CReadImageStream> source(new CMemoryReadStream(packed));
        Image::CReadStreamWithSimpleCodec stream(source, decoder);
        // Height reads of Width bytes cover the whole gray page, each one overwriting the last
        // row.
        for (int y = 0; y < Height; ++y) {
            stream.Read(row.data(), Width);
        }
        benchmark::DoNotOptimize(row.data());
    }
    // Deflate and LZW speeds count unpacked bytes, for decoding as well as coding, unlike the G4
    // and JPEG rows, which count packed ones.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pages().Gray.size()));
}
BENCHMARK(BM_DeflateDecode_CodecStream)->Unit(benchmark::kMillisecond);

void BM_DeflateDecode_Zlib(benchmark::State& state)
{
    const Bytes packed = DeflatedGray();
    Bytes out(Pages().Gray.size());
    for (auto _ : state) {
        // Holds the room on entry and the unpacked length on return, so it is set again for every
        // pass.
        uLongf size = uLongf(out.size());
        uncompress(out.data(), &size, packed.data(), uLong(packed.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_DeflateDecode_Zlib)->Unit(benchmark::kMillisecond);

// --- LZW -----------------------------------------------------------------------------------------

CPtr<Image::ILzwParams> LzwParams()
{
    // A new object on each call, so the encoder and the decoder do not share their parameters.
    return Vtrl::CreateObject<Image::ILzwParams>(Image::LzwParamsName);
}

void BM_LzwEncode_CodecStream(benchmark::State& state)
{
    const Bytes& gray = Pages().Gray;
    const CPtr<Image::ISimpleCodecCreator> encoder(new Image::CLzwEncoderCreator(LzwParams()));
    size_t size = 0;
    for (auto _ : state) {
        size = PushRows(encoder, gray.data(), gray.size(), Width).size();
    }
    state.counters["ratio"] = double(gray.size()) / double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gray.size()));
}
BENCHMARK(BM_LzwEncode_CodecStream)->Unit(benchmark::kMillisecond);

// A gray one-strip TIFF of the page, LZW, written by libtiff in memory.
Bytes LzwTiff(size_t* stripBytes)
{
    CMemoryTiff memory;
    TIFF* tif = OpenTiff(memory, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // A single strip, so that strip 0 holds the whole page both here and in BM_LzwDecode_Libtiff.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, Height);
    Bytes gray = Pages().Gray;
    // Unlike the raw write in G4Tiff, this call does the compression. It takes a pointer that is
    // not const, hence the copy of the page.
    TIFFWriteEncodedStrip(tif, 0, gray.data(), tmsize_t(gray.size()));
    // Null means the caller does not need the size. It is asked for before TIFFClose, which frees
    // the handle.
    if (stripBytes != nullptr) {
        *stripBytes = size_t(TIFFGetStrileByteCount(tif, 0));
    }
    TIFFClose(tif);
    return memory.File;
}

void BM_LzwEncode_Libtiff(benchmark::State& state)
{
    size_t size = 0;
    for (auto _ : state) {
        // Times the whole making of the file: tags, the copy of the page, coding and closing. The
        // size reported is that of the strip alone, so the ratio leaves out the TIFF's header and
        // directory.
        benchmark::DoNotOptimize(LzwTiff(&size).data());
    }
    state.counters["ratio"] = double(Pages().Gray.size()) / double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pages().Gray.size()));
}
BENCHMARK(BM_LzwEncode_Libtiff)->Unit(benchmark::kMillisecond);

void BM_LzwDecode_CodecStream(benchmark::State& state)
{
    const Bytes& gray = Pages().Gray;
    // Packed by our own encoder, while the libtiff row decodes a strip that libtiff packed, so
    // each decoder reads the output of its own encoder.
    const Bytes packed = PushRows(CPtr<Image::ISimpleCodecCreator>(new Image::CLzwEncoderCreator(LzwParams())),
                                  gray.data(), gray.size(), 65536);
    const CPtr<Image::ISimpleCodecCreator> decoder(
        new Image::CLzwDecoderCreator(LzwParams(), Callback(Image::ERR_IMAGE_FILE_CODEC_ERROR)));
    Bytes row(Width);
    for (auto _ : state) {
        Vtrl::CFastObjectPtr<Image::CReadImageStream> source(new CMemoryReadStream(packed));
        Image::CReadStreamWithSimpleCodec stream(source, decoder);
        for (int y = 0; y < Height; ++y) {
            stream.Read(row.data(), Width);
        }
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gray.size()));
}
BENCHMARK(BM_LzwDecode_CodecStream)->Unit(benchmark::kMillisecond);

void BM_LzwDecode_Libtiff(benchmark::State& state)
{
    const Bytes file = LzwTiff(nullptr);
    Bytes out(Pages().Gray.size());
    for (auto _ : state) {
        CMemoryTiff memory{file, 0};
        TIFF* tif = OpenTiff(memory, "r");
        // `out` is as large as the gray page, so the one call unpacks the whole strip.
        TIFFReadEncodedStrip(tif, 0, out.data(), tmsize_t(out.size()));
        TIFFClose(tif);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_LzwDecode_Libtiff)->Unit(benchmark::kMillisecond);

} // namespace
