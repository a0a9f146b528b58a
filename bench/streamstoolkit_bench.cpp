// The streams toolkit on A4 pages at 300 dpi (2480 x 3508), with the codec modules loaded as a
// host loads them: ReadCmykJpegAsRGB (a CMYK JPEG through a temporary file into a colour image) against
// libjpeg-turbo decoding the same bytes directly, and ReadCcittImage (a G4 page into a black-and-white
// image) against the codec stream alone read in one piece.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Image/extensionsmanager.h"
#include "Image/imageerrors.h"
#include "Image/streamstoolkit.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "services/imageservices.h"
#include "toolset/codeccreators.h"
#include "toolset/codecstreams.h"
#include "toolset/processingcallback.h"

namespace {

// Times four benchmarks in two pairs, each pair decoding the same encoded page held in memory. The
// JPEG and G4 inputs are built on first request, kept in function-local statics and fetched before
// the timed loops, so rendering and encoding stay out of the results. The toolkit and codec stream
// benchmarks wrap the shared bytes in a new source for each iteration, since a source is used up
// as it is read. Toolkit() sets up the modules once, then hands out the toolkit object.
constexpr int32_t PageWidth = 2480;
constexpr int32_t PageHeight = 3508;
using Bytes = std::vector<uint8_t>;

// Serves bytes it does not own: the vector must outlive the stream and stay unchanged while it is
// read.
class CBytesSource final : public Image::CReadImageStream {
public:
    explicit CBytesSource(const Bytes& bytes) : m_bytes(bytes) {}
    void Reset() override { m_position = 0; }
    int32_t Read(void* buffer, int32_t size) override
    {
        // Clamps the request to what is left, so the last read is short and later ones return 0.
        // With 10 bytes and reads of 8, the results are 8, 2, 0. The subtraction cannot wrap
        // because m_position never passes the end.
        const size_t n = std::min(size_t(size), m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return int32_t(n);
    }
    int32_t Skip(int32_t) override { return 0; }
    Vtrl::CUnicodeString GetName() const override { return u"page"; }

private:
    const Bytes& m_bytes;
    size_t m_position = 0;
};

// Appends every write to Written in call order; Start does not clear it, so a sink holds one
// output only.
class CBytesSink final : public Image::CWriteImageStream {
public:
    void Write(const void* data, int32_t size) override
    {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        Written.insert(Written.end(), b, b + size);
    }
    void Start() override {}
    void Finish() override {}
    Bytes Written;
};

Vtrl::CPtr<Image::IStreamsToolkit> Toolkit()
{
    // The static initialiser runs once per process, however many benchmarks ask for a toolkit, and
    // completes before the first toolkit is created.
    static const bool loaded = [] {
        Vtrl::InitializeModules();
        Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager")->LoadExtensions();
        return true;
    }();
    (void)loaded;
    return Vtrl::CreateObject<Image::IStreamsToolkit>(u"Image.StreamsToolkit");
}

const Bytes& CmykJpeg()
{
    static const Bytes jpeg = [] {
        const std::vector<uint8_t> bgr = BenchPage::RenderColorTextPage(7, PageWidth, PageHeight);
        std::vector<uint8_t> cmyk(size_t(PageWidth) * PageHeight * 4);
        for (size_t p = 0; p < size_t(PageWidth) * PageHeight; ++p) {
            // The rendered bytes are in blue, green, red order, hence cyan from offset 2 and
            // yellow from offset 0.
            const int c = 255 - bgr[3 * p + 2], m = 255 - bgr[3 * p + 1], y = 255 - bgr[3 * p];
            // The share common to all three inks moves to black, which leaves at least one of them
            // at zero. For blue 200, green 100, red 50: c, m, y are 205, 155, 55, k is 55, and the
            // stored pixel is 150, 100, 0, 55.
            const int k = std::min({c, m, y});
            cmyk[4 * p] = uint8_t(c - k), cmyk[4 * p + 1] = uint8_t(m - k), cmyk[4 * p + 2] = uint8_t(y - k);
            cmyk[4 * p + 3] = uint8_t(k);
        }
        jpeg_compress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        // With a null pointer and zero size, libjpeg allocates the output itself and may move it
        // as it grows; out and size are final only after jpeg_finish_compress, and the buffer is
        // the caller's to free.
        jpeg_mem_dest(&info, &out, &size);
        info.image_width = PageWidth;
        info.image_height = PageHeight;
        info.input_components = 4;
        info.in_color_space = JCS_CMYK;
        // Picks its defaults from in_color_space, so that must be set earlier. It also turns the
        // Adobe marker on for CMYK, so the marker is switched off after this call.
        jpeg_set_defaults(&info);
        info.write_Adobe_marker = FALSE;
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = cmyk.data() + size_t(info.next_scanline) * PageWidth * 4;
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        Bytes result(out, out + size);
        std::free(out);
        return result;
    }();
    return jpeg;
}

// The baseline keeps a single row and overwrites it, leaving the pixels as four-component CMYK:
// neither colour conversion nor page storage is in its time.
void BM_LibjpegCmykDirect(benchmark::State& state)
{
    const Bytes& jpeg = CmykJpeg();
    std::vector<uint8_t> row(size_t(PageWidth) * 4);
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, jpeg.data(), jpeg.size());
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        // All rows must be read before jpeg_finish_decompress, which treats an early finish as an
        // error.
        while (info.output_scanline < info.output_height) {
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&info, &r, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(row.data());
    }
}
BENCHMARK(BM_LibjpegCmykDirect)->Unit(benchmark::kMillisecond);

void BM_ReadCmykJpegAsRGB(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IStreamsToolkit> toolkit = Toolkit();
    const Bytes& jpeg = CmykJpeg();
    const Vtrl::CPtr<Image::IImageInfo> info =
        Image::GetImageServices()->CreateImageInfo(PageWidth, PageHeight, 300, 300, nullptr, nullptr);
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage> image =
            toolkit->ReadCmykJpegAsRGB(Image::CReadImageStreamPtr(new CBytesSource(jpeg)), info);
        benchmark::DoNotOptimize(image.Get());
    }
}
BENCHMARK(BM_ReadCmykJpegAsRGB)->Unit(benchmark::kMillisecond);

struct CG4Page {
    Vtrl::CPtr<Image::IImageInfo> info;
    Bytes g4;
    CG4Page()
    {
        int64_t strokes = 0;
        const std::vector<Image::CRleStroke> words = BenchPage::MakeRleTextPage(7, PageWidth, PageHeight, strokes);
        const Vtrl::CPtr<Image::IImage> page =
            BenchPage::MakeRleImage(*Image::GetImageServices(), words, PageWidth, PageHeight);
        info = page->GetImageInfo();
        // The raw pointer is kept to reach Written after encoding; holder keeps the sink alive
        // until the constructor ends.
        auto* sink = new CBytesSink;
        const Image::CWriteImageStreamPtr holder(sink);
        Toolkit()->WriteCcittImage(holder, Image::CM_Group4, page);
        g4 = sink->Written;
    }
};

const CG4Page& G4()
{
    static const CG4Page page;
    return page;
}

void BM_G4CodecStreamAlone(benchmark::State& state)
{
    const CG4Page& page = G4();
    // Two bytes per pixel, 17,399,680 in all, which still fits the int32_t size passed to Read.
    std::vector<uint8_t> out(size_t(PageWidth) * PageHeight * 2);
    for (auto _ : state) {
        // Parameters, decoder creator and stream are made anew inside the loop, so their setup is
        // timed too. The modules are already loaded here because building the G4 page called
        // Toolkit().
        const Vtrl::CPtr<Image::ICcittParams> params = Vtrl::CreateObject<Image::ICcittParams>(Image::CcittParamsName);
        params->SetMode(Image::CM_Group4);
        // Raw G4 data does not state its dimensions, so they must match those the page was encoded
        // with.
        params->SetWidth(PageWidth);
        params->SetHeight(PageHeight);
        Image::CReadStreamWithSimpleCodec stream(
            Image::CReadImageStreamPtr(new CBytesSource(page.g4)),
            Vtrl::CPtr<Image::ISimpleCodecCreator>(new Image::CCcittDecoderCreator(
                params, Vtrl::CPtr<Image::IProcessingCallback>(
                            new Image::CProcessingCallback(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"page")))));
        benchmark::DoNotOptimize(stream.Read(out.data(), int32_t(out.size())));
    }
}
BENCHMARK(BM_G4CodecStreamAlone)->Unit(benchmark::kMillisecond);

void BM_ReadCcittImage(benchmark::State& state)
{
    const CG4Page& page = G4();
    const Vtrl::CPtr<Image::IStreamsToolkit> toolkit = Toolkit();
    for (auto _ : state) {
        // The image info saved from the encoded page goes in with the bytes, so the description
        // matches the data.
        const Vtrl::CPtr<Image::IImage> image =
            toolkit->ReadCcittImage(Image::CReadImageStreamPtr(new CBytesSource(page.g4)), Image::CM_Group4, page.info);
        benchmark::DoNotOptimize(image.Get());
    }
}
BENCHMARK(BM_ReadCcittImage)->Unit(benchmark::kMillisecond);

} // namespace
