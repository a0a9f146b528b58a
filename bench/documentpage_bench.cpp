// The black-and-white page of a document folder written and read in its two forms: the page
// archive ("bwPage.qvdat", the run-length rows as they are held, bound by memory bandwidth) and a
// G4 TIFF through the library's TIFF format, on the synthetic A4 text page at 300 dpi; memcpy of
// the archive's bytes is the peer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Image/fileformats.h"
#include "Image/image.h"
#include "Image/imagefileformat.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "common/formatsupport.h"
#include "document/folder/componentimages.h"
#include "pagegenerator.h"
#include "rle/rlelines.h"
#include "tiff/tiffformat.h"

namespace {

// Times the writing and reading of one text page that Page() builds a single time and then shares
// by const reference. The archive cases run against memory files, while the TIFF cases go through
// files in the folder that ScratchFolder() names. Both reading cases pass the opened image to
// ReadAllRows, so the cost of reaching the rows is counted along with the opening. The archive
// cases and the memcpy report their rate over the same number of bytes and can be compared
// directly; the TIFF cases report time alone.
const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        std::string pattern = "/tmp/lvx-documentpage-bench-XXXXXX";
        // mkdtemp replaces the X characters in the string's own buffer, so after success the
        // pattern holds the real folder name. Without a folder the TIFF cases have nowhere to
        // write, hence the abort.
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

// Archive holds what WriteBWPageArchive produces for Image; its size is the byte count behind the
// reported rates.
struct CPage {
    Vtrl::CPtr<Image::IImage> Image;
    std::vector<uint8_t> Archive;
};

// Built on the first call. The benchmarks call it ahead of their timed loops, so generating the
// page is not measured.
const CPage& Page()
{
    static const CPage page = [] {
        Vtrl::InitializeModules();
        // The services' TIFF format is the library's own, as a host that loads the format module has it.
        Image::IFileFormats* formats = Formats::Services()->GetFileFormats();
        // The look-up by id keeps a format that is already registered from being added a second
        // time.
        if (formats->FindById(Image::FileFormatIdTiff).IsNull()) {
            formats->Add(Vtrl::CPtr<Image::IImageFileFormat>(new Formats::CTiffFormat()));
        }
        CPage p;
        int64_t strokes = 0;
        const std::vector<Image::CRleStroke> words =
            BenchPage::MakeRleTextPage(7, BenchPage::A4Width, BenchPage::A4Height, strokes);
        p.Image = Formats::Services()->CreateMemoryRLEImage(BenchPage::A4Width, BenchPage::A4Height, 300);
        Vtrl::CPtr<Image::IRLEImageWriter> writer = Formats::TypedWriter<Image::IRLEImageWriter>(p.Image);
        const Image::CRleStroke* line = words.data();
        for (int32_t y = 0; y < BenchPage::A4Height; ++y) {
            // The count is both the room reserved in the image and the step to the next row, so it
            // has to include the row's terminator. Otherwise all later rows would be read out of
            // step.
            const int32_t n = CountRleLineWords(line);
            Image::CRleStroke* room = writer->BeginLine(y, n);
            std::memcpy(room, line, sizeof(Image::CRleStroke) * static_cast<size_t>(n));
            // The end pointer is one past the last word copied.
            writer->EndLine(y, room + n);
            writer->UnlockLine(y);
            line += n;
        }
        // Releases the writer before the page is read for archiving.
        writer = nullptr;
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store, 65536);
        Image::WriteBWPageArchive(p.Image, archive);
        // Closed before the buffer is taken, since an open archive may still hold back its last
        // bytes.
        archive.Close();
        p.Archive.assign(file.GetBuffer(), file.GetBuffer() + file.GetLength());
        return p;
    }();
    return page;
}

// Touches every row, as a reader of the page would.
int64_t ReadAllRows(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    int64_t sum = 0;
    const int32_t height = image->GetImageInfo()->GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        // One word per row is enough to force the lock, and the sum gives the callers a result
        // that depends on every row.
        sum += reader->LockLine(y)->Start;
        reader->UnlockLine(y);
    }
    return sum;
}

void BM_PageArchiveWrite(benchmark::State& state)
{
    const CPage& page = Page();
    for (auto _ : state) {
        // File and archive are new in each turn, so their set-up is part of the time.
        Vtrl::CMemoryFile file(static_cast<int64_t>(page.Archive.size()));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store, 65536);
        Image::WriteBWPageArchive(page.Image, archive);
        archive.Close();
        benchmark::DoNotOptimize(file.GetBuffer());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.Archive.size()));
}
BENCHMARK(BM_PageArchiveWrite)->Unit(benchmark::kMillisecond);

void BM_PageArchiveRead(benchmark::State& state)
{
    const CPage& page = Page();
    for (auto _ : state) {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, page.Archive.data(), static_cast<int64_t>(page.Archive.size()));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 65536);
        const Vtrl::CPtr<Image::IImage> image = Image::ReadBWPageArchive(archive);
        // Walking the rows inside the loop also counts work that an image may put off until a row
        // is locked.
        benchmark::DoNotOptimize(ReadAllRows(image));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.Archive.size()));
}
BENCHMARK(BM_PageArchiveRead)->Unit(benchmark::kMillisecond);

void BM_PageArchiveMemcpyPeer(benchmark::State& state)
{
    const CPage& page = Page();
    // Allocated before the loop, so the copy alone is timed.
    std::vector<uint8_t> target(page.Archive.size());
    for (auto _ : state) {
        std::memcpy(target.data(), page.Archive.data(), page.Archive.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.Archive.size()));
}
BENCHMARK(BM_PageArchiveMemcpyPeer)->Unit(benchmark::kMillisecond);

void BM_PageG4TiffWrite(benchmark::State& state)
{
    const CPage& page = Page();
    // Each turn writes to the same path, so from the second turn on the name is already in use.
    const Vtrl::CUnicodeString path = Vtrl::CUnicodeString::FromUtf8(ScratchFolder() + "/bwPage.qvdat");
    for (auto _ : state) {
        Image::WriteBWPageTiff(page.Image, path, false);
    }
}
BENCHMARK(BM_PageG4TiffWrite)->Unit(benchmark::kMillisecond);

void BM_PageG4TiffRead(benchmark::State& state)
{
    const CPage& page = Page();
    const Vtrl::CUnicodeString path = Vtrl::CUnicodeString::FromUtf8(ScratchFolder() + "/bwPage-read.qvdat");
    // Written before the loop and under a different name from the writing case, so neither
    // benchmark touches the other's file.
    Image::WriteBWPageTiff(page.Image, path, false);
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage> image = Image::OpenBWPageTiff(path);
        benchmark::DoNotOptimize(ReadAllRows(image));
    }
}
BENCHMARK(BM_PageG4TiffRead)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, which has to stand outside the unnamed namespace to be the program's entry point.
BENCHMARK_MAIN();
