// Image streams on an A4 page at 300 dpi (2480 x 3508): the file read stream, the differencing
// predictor and the bit unpacker, each against its baseline in the same run.
//
//   file read stream   rows of the colour page (26 MB) through CFileReadStream, against one read()
//                      of the whole file into memory; both from the page cache
//   predictor          the colour page's bytes as rows of 1-byte pixels (7440 per row) and of
//                      3-byte pixels (2480 per row), encoded into a page buffer through the write
//                      stream and decoded from one through the read stream, against a memcpy of
//                      the page; and the decoding kernels alone, scalar, SSE2 and AVX2, in place
//   unpacker           the 1-bit page (310 bytes per row) into one byte per pixel, against a memcpy
//                      of the unpacked page
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Image/imageservices.h"
#include "Image/imagestreams.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "pagegenerator.h"
#include "rle/rlelines.h"
#include "toolset/diffpredictor.h"
#include "toolset/diffpredictorkernels.h"
#include "toolset/imagestreams.h"
#include "toolset/unpackbitstream.h"

namespace {

constexpr int32_t Width = BenchPage::A4Width;
constexpr int32_t Height = BenchPage::A4Height;
// With a width of 2480 a row takes 7440 bytes and the page 7440 * 3508 = 26,099,520, which still
// fits the int32_t sizes that the stream calls take.
constexpr int32_t ColourRow = 3 * Width;
constexpr size_t ColourPage = size_t{ColourRow} * Height;

using Bytes = std::vector<uint8_t>;

// A colour page of smooth gradients with some noise, as a scan is.
const Bytes& ColourPageBytes()
{
    // Built on the first call and then shared, so a benchmark that calls this before its loop
    // keeps the generation out of the measured time.
    static const Bytes page = [] {
        Bytes bytes(ColourPage);
        uint32_t noise = 12345;
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* row = bytes.data() + size_t{ColourRow} * static_cast<size_t>(y);
            for (int32_t x = 0; x < Width; ++x) {
                // The unsigned arithmetic wraps modulo 2^32, and the fixed seed makes every run
                // produce the same page. The shift by 29 keeps the top three bits, so n lies
                // between 0 and 7, and the same n is added to all three channels of a pixel.
                noise = noise * 1664525u + 1013904223u;
                const int32_t n = static_cast<int32_t>(noise >> 29);
                row[3 * x] = static_cast<uint8_t>(200 + (x * 50) / Width + n);
                row[3 * x + 1] = static_cast<uint8_t>(180 + (y * 60) / Height + n);
                row[3 * x + 2] = static_cast<uint8_t>(220 - ((x + y) * 30) / (Width + Height) + n);
            }
        }
        return bytes;
    }();
    return page;
}

// The generated text page as packed 1-bit rows, most significant bit first (310 bytes a row).
const Bytes& BitPageBytes()
{
    static const Bytes page = [] {
        int64_t strokes = 0;
        const std::vector<Image::CRleStroke> lines = BenchPage::MakeRleTextPage(7, Width, Height, strokes);
        const int32_t rowBytes = (Width + 7) / 8;
        Bytes bytes(static_cast<size_t>(rowBytes) * Height);
        // The scratch row is rounded up to whole 16-bit units, while the page rows are rounded to
        // whole bytes. At 2480 pixels both come to 310 bytes; at 2481 the scratch row would need
        // 312 and the page row 311, which is why each row is converted here first and then copied.
        std::vector<uint8_t> padded(static_cast<size_t>((Width + 15) / 16 * 2));
        const Image::CRleStroke* line = lines.data();
        for (int32_t y = 0; y < Height; ++y) {
            // The returned pointer is where the next row's strokes start, so the rows have to be
            // converted in order from the top.
            line = RleLineToBits(line, padded.data(), Width, true);
            std::memcpy(bytes.data() + static_cast<size_t>(rowBytes) * y, padded.data(), static_cast<size_t>(rowBytes));
        }
        return bytes;
    }();
    return page;
}

// Reads from bytes in memory, as a codec stream hands out what it decoded.
class CMemoryReadStream final : public Image::CReadImageStream {
public:
    // Keeps only the pointer, so the caller's buffer must outlive the stream.
    CMemoryReadStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    void Reset() override { m_position = 0; }
    int32_t Read(void* buffer, int32_t size) override
    {
        // A request beyond the end is cut to what is left. With 100 bytes remaining, a read of 310
        // copies and returns 100, and the next one returns 0.
        const size_t n = std::min(static_cast<size_t>(size), m_size - m_position);
        std::memcpy(buffer, m_data + m_position, n);
        m_position += n;
        return static_cast<int32_t>(n);
    }
    int32_t Skip(int32_t size) override
    {
        // Cut at the end in the same way as Read, so m_position never passes m_size and the
        // subtraction cannot wrap.
        const size_t n = std::min(static_cast<size_t>(size), m_size - m_position);
        m_position += n;
        return static_cast<int32_t>(n);
    }
    Vtrl::CUnicodeString GetName() const override { return u"memory"; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// Writes into a page buffer in memory.
class CMemoryWriteStream final : public Image::CWriteImageStream {
public:
    explicit CMemoryWriteStream(uint8_t* out) : m_out(out) {}
    void Write(const void* data, int32_t size) override
    {
        // The buffer's size is not known here: the caller provides room for everything written
        // between two calls of Rewind.
        std::memcpy(m_out + m_position, data, static_cast<size_t>(size));
        m_position += static_cast<size_t>(size);
    }
    // Nothing is buffered, as Write puts the bytes straight into the page, so there is nothing to
    // prepare or flush.
    void Start() override {}
    void Finish() override {}
    void Rewind() { m_position = 0; }

private:
    uint8_t* m_out;
    size_t m_position = 0;
};

// Shared memcpy baseline. Both buffers are filled before the loop, so the first touch of their
// memory is not measured.
void Memcpy(benchmark::State& state, size_t bytes)
{
    const Bytes source = ColourPageBytes();
    Bytes from(bytes);
    // The smaller of the two sizes is copied, so a request larger than the colour page would leave
    // zeros at the end of the buffer instead of reading past the source.
    std::memcpy(from.data(), source.data(), std::min(bytes, source.size()));
    Bytes to(bytes, 1);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // These two calls make the compiler treat the copied bytes as used; without them it could
        // drop the memcpy as having no effect.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// --- File read stream ----------------------------------------------------------------------------

const std::string& PageFile()
{
    static const std::string path = [] {
        // The process id in the name keeps two runs at the same time from writing to each other's
        // file.
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / ("lumivex-streams-bench-" + std::to_string(::getpid()) + ".raw");
        // The stream is closed when the lambda returns, so the file is flushed before any caller
        // gets the path and opens it.
        std::ofstream out(file, std::ios::binary);
        const Bytes& page = ColourPageBytes();
        out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
        std::atexit([] { std::filesystem::remove(PageFile()); });
        return file.string();
    }();
    return path;
}

void BM_FileReadOnce(benchmark::State& state)
{
    const int fd = ::open(PageFile().c_str(), O_RDONLY);
    Bytes page(ColourPage);
    // Each pass first seeks back to 0, because the previous one left the offset at the end of the
    // file, where read() returns 0.
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        size_t done = 0;
        // read() may deliver fewer bytes than asked for, so the loop goes on from `done` until the
        // page is full.
        while (done < ColourPage) {
            const ssize_t n = ::read(fd, page.data() + done, ColourPage - done);
            // Zero means the end of the file and a negative value an error, including the one from
            // a descriptor that failed to open. Without the break, a zero would repeat the loop
            // forever.
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            done += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(page.data());
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ColourPage));
}
BENCHMARK(BM_FileReadOnce)->Unit(benchmark::kMillisecond);

void BM_FileReadStreamRows(benchmark::State& state)
{
    Vtrl::InitializeModules();
    const Vtrl::CPtr<Image::IImageServices> services =
        Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    // The opener and the stream are made once, and PageFile() writes the file here if it does not
    // exist yet, so the loop measures only Reset and the row reads.
    Image::CFileReadStream stream(services->CreateFileOpener(Vtrl::CUnicodeString::FromUtf8(PageFile())));
    Bytes page(ColourPage);
    for (auto _ : state) {
        stream.Reset();
        for (int32_t y = 0; y < Height; ++y) {
            // 3508 reads of 7440 bytes per pass, each landing directly behind the previous row.
            Image::ReadStreamExact(stream, page.data() + size_t{ColourRow} * static_cast<size_t>(y), ColourRow);
        }
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ColourPage));
}
BENCHMARK(BM_FileReadStreamRows)->Unit(benchmark::kMillisecond);

// --- Predictor -----------------------------------------------------------------------------------

void BM_MemcpyColourPage(benchmark::State& state)
{
    Memcpy(state, ColourPage);
}
BENCHMARK(BM_MemcpyColourPage)->Unit(benchmark::kMillisecond);

// Rows of the colour page's bytes as pixels of `bytesPerPixel` bytes.
void BM_PredictorEncode(benchmark::State& state)
{
    const int32_t bpp = static_cast<int32_t>(state.range(0));
    const Bytes& page = ColourPageBytes();
    Bytes out(ColourPage);
    // The plain pointer stays beside the smart pointer because Rewind is reached through the
    // concrete class. Both refer to one object, so rewinding it moves where the predictor's output
    // goes.
    CMemoryWriteStream* sink = new CMemoryWriteStream(out.data());
    const Image::CWriteImageStreamPtr target(sink);
    for (auto _ : state) {
        // The output buffer holds exactly one page; without this the second pass would write past
        // its end.
        sink->Rewind();
        // The constructor takes the row width in pixels: 7440 / 1 = 7440 or 7440 / 3 = 2480, so a
        // row is 7440 bytes either way. A new stream for each page puts its construction and
        // destruction into the measured time.
        Image::CDiffPredictorWriteStream stream(target, ColourRow / bpp, bpp);
        for (int32_t y = 0; y < Height; ++y) {
            stream.Write(page.data() + size_t{ColourRow} * static_cast<size_t>(y), ColourRow);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ColourPage));
}
// Each Arg is the bytes per pixel that the function reads from state.range(0).
BENCHMARK(BM_PredictorEncode)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// Prepares the input for the decoding benchmarks. The result depends on `bpp`, so it must be
// decoded with the same value.
Bytes Encoded(int32_t bpp)
{
    const Bytes& page = ColourPageBytes();
    Bytes out(ColourPage);
    const Image::CWriteImageStreamPtr target(new CMemoryWriteStream(out.data()));
    Image::CDiffPredictorWriteStream stream(target, ColourRow / bpp, bpp);
    // The whole page goes in as one write, unlike the row-sized writes of BM_PredictorEncode.
    stream.Write(page.data(), static_cast<int32_t>(ColourPage));
    return out;
}

void BM_PredictorDecode(benchmark::State& state)
{
    const int32_t bpp = static_cast<int32_t>(state.range(0));
    const Bytes encoded = Encoded(bpp);
    Bytes page(ColourPage);
    // This stream points into `encoded`, which is declared earlier and so is destroyed after it.
    const Image::CReadImageStreamPtr source(new CMemoryReadStream(encoded.data(), encoded.size()));
    Image::CDiffPredictor stream(source, ColourRow / bpp, bpp);
    for (auto _ : state) {
        // One decoder serves all passes, so it has to return to the first row before each; the
        // previous pass has read the encoded bytes to their end.
        stream.Reset();
        for (int32_t y = 0; y < Height; ++y) {
            stream.Read(page.data() + size_t{ColourRow} * static_cast<size_t>(y), ColourRow);
        }
        benchmark::DoNotOptimize(page.data());
    }
    // Compares the result of the last pass with the original page, after the loop and so outside
    // the measured time.
    if (page != ColourPageBytes()) {
        state.SkipWithError("decoding did not give the page back");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ColourPage));
}
BENCHMARK(BM_PredictorDecode)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The decoding kernels alone, row by row in place over the encoded page (a fresh copy each time).
enum TKernel { KernelScalar, KernelSse2, KernelAvx2 };

template <TKernel Kernel> void BM_DecodeKernel(benchmark::State& state)
{
    const int32_t bpp = static_cast<int32_t>(state.range(0));
    // Running instructions that the processor lacks would end the program, so this is asked before
    // any kernel is called. For the scalar kernel both conditions are false and it runs
    // everywhere.
    if ((Kernel == KernelSse2 && !Image::DiffPredictorKernels::HasDecodeRowBodySse2()) ||
        (Kernel == KernelAvx2 && !Image::DiffPredictorKernels::HasDecodeRowBodyAvx2())) {
        state.SkipWithError("not on this processor");
        return;
    }
    const Bytes encoded = Encoded(bpp);
    Bytes page(ColourPage);
    for (auto _ : state) {
        // Decoding overwrites its input, so a second pass over the same bytes would decode already
        // decoded rows. The copy is inside the loop, so its time counts in every kernel's result.
        std::memcpy(page.data(), encoded.data(), ColourPage);
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* row = page.data() + size_t{ColourRow} * static_cast<size_t>(y);
            // The kernel is chosen at compile time, so the row loop carries no branch for it. The
            // size passed is the row in bytes, 7440 for both pixel sizes, where the stream classes
            // take a pixel count.
            if constexpr (Kernel == KernelAvx2) {
                Image::DiffPredictorKernels::DecodeRowBodyAvx2(row, ColourRow, bpp);
            } else if constexpr (Kernel == KernelSse2) {
                Image::DiffPredictorKernels::DecodeRowBodySse2(row, ColourRow, bpp);
            } else {
                Image::DiffPredictorKernels::DecodeRowBodyScalar(row, ColourRow, bpp);
            }
        }
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ColourPage));
}
BENCHMARK(BM_DecodeKernel<KernelScalar>)->Name("BM_DecodeKernelScalar")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeKernel<KernelSse2>)->Name("BM_DecodeKernelSse2")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeKernel<KernelAvx2>)->Name("BM_DecodeKernelAvx2")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// --- Unpacker ------------------------------------------------------------------------------------

void BM_MemcpyUnpackedBitPage(benchmark::State& state)
{
    // 2480 * 3508 = 8,699,840 bytes, a third of the colour page, so Memcpy fills its whole source
    // from that page.
    Memcpy(state, size_t{Width} * Height);
}
BENCHMARK(BM_MemcpyUnpackedBitPage)->Unit(benchmark::kMillisecond);

void BM_UnpackBitPage(benchmark::State& state)
{
    const Bytes& packed = BitPageBytes();
    Bytes page(size_t{Width} * Height);
    const Image::CReadImageStreamPtr source(new CMemoryReadStream(packed.data(), packed.size()));
    // Each read of 2480 output bytes uses up 310 packed ones, so a pass consumes 310 * 3508 =
    // 1,087,480 bytes of the source.
    Image::CUnpackBitStream stream(source, 1, Width, true, true);
    for (auto _ : state) {
        stream.Reset();
        for (int32_t y = 0; y < Height; ++y) {
            stream.Read(page.data() + size_t{Width} * static_cast<size_t>(y), Width);
        }
        benchmark::DoNotOptimize(page.data());
    }
    // Counts the unpacked bytes, not the packed input, so that the rate can be set against
    // BM_MemcpyUnpackedBitPage.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_UnpackBitPage)->Unit(benchmark::kMillisecond);

} // namespace
