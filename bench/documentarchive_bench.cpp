// The archive forms of an A4 colour document at 300 dpi (2 x 2 chroma cells, a white
// black-and-white page, a preview): the plain form stored into a file and loaded into a new
// document, beside writing the same files' bytes through one file and reading them back into a
// folder (the peer: the same bytes through the same 102400-byte buffer, no archive and no
// document); and the shared form of the document in the virtual root, with the bytes it writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Image/imageservices.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "document/archive/documentarchive.h"
#include "document/folder/documentfiles.h"
#include "document/folder/imagedocumentimpl.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace {

constexpr int32_t Width = 2480;
constexpr int32_t Height = 3508;
// An eighth of the page each way: 2480 / 8 = 310, and 3508 / 8 = 438.5 cut to 438.
constexpr int32_t PreviewWidth = 310;
constexpr int32_t PreviewHeight = 438;
constexpr size_t Chunk = 102400;

const Vtrl::CPtr<Image::IImageServices>& Services()
{
    return BenchSetup::Services({PROPERTIES_MODULE});
}

// Gives a path only. The callers use it for files as well as folders and create what they need
// there themselves.
Vtrl::CUnicodeString Folder(const char16_t* name)
{
    return BenchSetup::Folder(u"archivebench-", name);
}

// The page and the preview are made with different sizes and seeds, so the preview is noise of its
// own and not a reduction of the page.
Vtrl::CPtr<Image::IImage> ColorPage(int32_t width, int32_t height, uint32_t seed)
{
    const std::vector<uint8_t> bgr = BenchSetup::NoisyColorPixels(width, height, seed);
    return BenchPage::MakeColorImage(*Services(), bgr.data(), width, height);
}

// The document folder, written once.
const Vtrl::CUnicodeString& DocumentFolder()
{
    // A function-local static runs its initializer on the first call only, so both archive
    // benchmarks and the peer work on the same files and pay for writing them once, before their
    // timed loops.
    static const Vtrl::CUnicodeString folder = [] {
        // The result is dropped: the call is there so that the services are up before the first
        // document object is made.
        Services();
        const Vtrl::CUnicodeString path = Folder(u"doc");
        Vtrl::FileSystem::MakeDir(path, true);
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        document->BindFolder(path);
        const Vtrl::CSize size(Width, Height);
        document->Params->StoredSize = size;
        document->Params->Resolution = 300;
        document->Params->SourceResolution = 300;
        // These flags have to agree with what is written below: the preview flag goes with the
        // WritePreview call.
        document->Params->Attributes = Image::DPB_ChromaDownsampled | Image::DPB_HasPreview;
        // The stored page has the geometry of its source, so the first two converters map each
        // point to itself. The third leads from the page to the preview, by 2480 / 310 = 8 across
        // and 3508 / 438 = 8.01 down, and its target size must be the size of the image given to
        // WritePreview.
        document->Converters->First = new Image::CIdenticalCoordinatesConverter(size);
        document->Converters->Second = new Image::CIdenticalCoordinatesConverter(size);
        document->Converters->Third =
            new Image::CStretchCoordinatesConverter(size, Vtrl::CSize(PreviewWidth, PreviewHeight));
        document->RootMetadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
        // The seven writers below share this stage and Commit follows the last of them, so the
        // folder's files are committed together. A writer added here belongs before the Commit.
        Image::CDocumentFileStage stage(path);
        Image::WriteParameters(*document, false, &stage);
        Image::WriteProperties(*document, false, &stage);
        Image::WriteMetadata(*document, false, &stage);
        Image::WriteComponents(*document, ColorPage(Width, Height, 126), false, &stage);
        // The services make a memory black-and-white page white.
        const Vtrl::CPtr<Image::IImage> white = Services()->CreateMemoryRLEImage(Width, Height, 300);
        Image::WriteBWPage(*document, white, false, &stage);
        Image::WritePreview(*document, ColorPage(PreviewWidth, PreviewHeight, 7), false, &stage);
        Image::WriteConverters(*document, false, &stage);
        stage.Commit(false);
        return path;
    }();
    return folder;
}

// Each benchmark gets a document object of its own over the shared folder. The first call also
// writes the folder, which is why it is made ahead of the timed loop. Without a document there is
// nothing to measure, so a failed open ends the whole program.
Vtrl::CPtr<Image::CImageDocumentImpl> OpenDocument()
{
    const Vtrl::CUnicodeString& folder = DocumentFolder();
    const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
    if (!document->Open(folder, false)) {
        std::abort();
    }
    return document;
}

void StoreAndLoadPlain(benchmark::State& state)
{
    const Vtrl::CPtr<Image::CImageDocumentImpl> document = OpenDocument();
    const Vtrl::CUnicodeString archivePath = Folder(u"plain.arc");
    int64_t bytes = 0;
    for (auto _ : state) {
        {
            // The inner block destroys the archive and then the file before the same path is
            // opened again for reading.
            Vtrl::CFile file(archivePath, 0x1043);
            Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
            Image::StoreDocumentToArchive(*document, archive);
            archive.Close();
            // The length is taken after the archive is closed, so that bytes still in its buffer
            // are counted.
            bytes = file.GetLength();
        }
        Vtrl::CFile file(archivePath, Vtrl::FO_Read);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        // Declared last and therefore released first, before the archive and the file. The release
        // falls inside the timed loop.
        const Vtrl::CPtr<Image::CImageDocumentImpl> loaded(new Image::CImageDocumentImpl());
        Image::LoadDocumentFromArchive(*loaded, archive);
        benchmark::DoNotOptimize(loaded.Get());
    }
    state.counters["archive bytes"] = static_cast<double>(bytes);
    // An iteration moves the archive twice, once out and once in: ten iterations over an archive
    // of 20 MB count as 400 MB. The length of the last round stands for all rounds.
    state.SetBytesProcessed(state.iterations() * 2 * bytes);
}

// The document's files into one file and back into a new folder, with plain reads and writes.
void SameBytesThroughOneFile(benchmark::State& state)
{
    const Vtrl::CUnicodeString source = DocumentFolder();
    const std::string archivePath = Folder(u"peer.bin").ToUtf8();
    std::vector<std::string> names;
    std::vector<int64_t> lengths;
    // The joined file has no headers, so the names and lengths collected here are the only record
    // of where one file ends and the next begins. Reading back must follow the same order.
    for (const auto& entry : Vtrl::FileSystem::ListFiles(source, u"*.*", Vtrl::FileSystem::LF_Files)) {
        names.push_back(entry.Name.ToUtf8());
        lengths.push_back(Vtrl::CFile(entry.Path, Vtrl::FO_Read).GetLength());
    }
    std::vector<char> buffer(Chunk);
    int64_t bytes = 0;
    int round = 0;
    for (auto _ : state) {
        bytes = 0;
        const int out = ::open(archivePath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        for (const std::string& name : names) {
            const int in = ::open((source.ToUtf8() + "/" + name).c_str(), O_RDONLY);
            // A file of 250000 bytes comes in reads of 102400, 102400 and 45200 bytes, and the
            // read that returns 0 ends the loop.
            for (ssize_t n = 0; (n = ::read(in, buffer.data(), Chunk)) > 0;) {
                bytes += ::write(out, buffer.data(), static_cast<size_t>(n));
            }
            ::close(in);
        }
        ::close(out);
        // The counter gives each round a folder name not used before in this run, so the files are
        // created anew and not overwritten.
        const std::string target = Folder(u"peer").ToUtf8() + std::to_string(round++);
        ::mkdir(target.c_str(), 0700);
        const int in = ::open(archivePath.c_str(), O_RDONLY);
        for (size_t i = 0; i < names.size(); ++i) {
            const int file = ::open((target + "/" + names[i]).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
            for (int64_t left = lengths[i]; left > 0;) {
                // The limit keeps the last read of a file from taking bytes of the next one: with
                // 45200 bytes left it asks for 45200, not for the full buffer.
                const ssize_t n = ::read(in, buffer.data(), static_cast<size_t>(std::min<int64_t>(left, Chunk)));
                benchmark::DoNotOptimize(::write(file, buffer.data(), static_cast<size_t>(n)));
                left -= n;
            }
            ::close(file);
        }
        ::close(in);
        // Removed inside the timed loop, so its cost is part of the figure, and at most one
        // unpacked copy stays on the disk.
        Vtrl::FileSystem::DelTree(Vtrl::CUnicodeString::FromUtf8(target));
    }
    state.counters["archive bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(state.iterations() * 2 * bytes);
}

// The shared form of the virtual document: the bytes written are those of the small files and
// the entries; no pixel of a plane or the preview.
void StoreAndLoadShared(benchmark::State& state)
{
    const Vtrl::CPtr<Image::CImageDocumentImpl> document = OpenDocument();
    const Vtrl::CUnicodeString archivePath = Folder(u"shared.arc");
    int64_t bytes = 0;
    // An exception marks this benchmark as failed with its message and lets the others run on. The
    // return then leaves out the counter.
    try {
        for (auto _ : state) {
            {
                Vtrl::CFile file(archivePath, 0x1043);
                Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
                Image::StoreDocumentToArchiveShared(*document, archive);
                archive.Close();
                bytes = file.GetLength();
            }
            Vtrl::CFile file(archivePath, Vtrl::FO_Read);
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
            const Vtrl::CPtr<Image::CImageDocumentImpl> loaded(new Image::CImageDocumentImpl());
            Image::LoadDocumentFromArchiveShared(*loaded, archive);
            benchmark::DoNotOptimize(loaded.Get());
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    // No byte rate is set here: the archive leaves the pixels out, so a rate over its length could
    // not be compared with the other two.
    state.counters["archive bytes"] = static_cast<double>(bytes);
}

// The initializer runs before main and registers the three benchmarks. It makes no document; that
// waits until a benchmark first asks for one.
const bool g_registered = [] {
    BenchPage::Register("A4 colour document/plain form, store + load", StoreAndLoadPlain);
    BenchPage::Register("A4 colour document/same bytes through one file, write + read", SameBytesThroughOneFile);
    BenchPage::Register("A4 colour document/shared form (virtual), store + load", StoreAndLoadShared);
    return true;
}();

} // namespace
