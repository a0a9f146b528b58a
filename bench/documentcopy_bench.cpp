// CopyTo of an A4 colour document at 300 dpi (2 x 2 chroma cells, a black-and-white page and a
// preview) into a folder that holds an older copy, beside std::filesystem::copy_file of the same
// files into a folder of their own. CopyTo also stages the copies, commits them with a record,
// removes the old document's files and opens the copy (parameters read, planes mapped).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "Image/imageservices.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "document/folder/documentfiles.h"
#include "document/folder/folderoperations.h"
#include "document/folder/imagedocumentimpl.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"
#include "transforms/thumbnails.h"

namespace {

constexpr int32_t Width = 2480;
constexpr int32_t Height = 3508;

const Vtrl::CPtr<Image::IImageServices>& Services()
{
    return BenchSetup::Services({PROPERTIES_MODULE});
}

Vtrl::CUnicodeString Folder(const char16_t* name)
{
    return BenchSetup::Folder(u"copybench-", name);
}

// The source document, written once.
const Vtrl::CUnicodeString& Source()
{
    // Built on the first call and kept for the run. Both benchmarks call Source before their
    // loops, so neither times the writing.
    static const Vtrl::CUnicodeString folder = [] {
        Image::IImageServices& services = *Services();
        const std::vector<uint8_t> bgr = BenchSetup::NoisyColorPixels(Width, Height, 55);
        const Vtrl::CPtr<Image::IImage> page = BenchPage::MakeColorImage(services, bgr.data(), Width, Height);
        const Vtrl::CUnicodeString path = Folder(u"source");
        Vtrl::FileSystem::MakeDir(path, true);
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        document->BindFolder(path);
        const Vtrl::CSize size(Width, Height);
        // Used twice below, by the third converter and by the thumbnail. The two must agree, or
        // points of the page would be mapped to the wrong place in the preview.
        const Vtrl::CSize previewSize(64, 90);
        document->Params->StoredSize = size;
        document->Params->Resolution = 300;
        document->Params->SourceResolution = 300;
        document->Params->Attributes = Image::DPB_ChromaDownsampled | Image::DPB_HasPreview;
        document->Converters->First = new Image::CIdenticalCoordinatesConverter(size);
        document->Converters->Second = new Image::CIdenticalCoordinatesConverter(size);
        document->Converters->Third = new Image::CStretchCoordinatesConverter(size, previewSize);
        document->RootMetadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
        // All the writers share this stage, and the one Commit after them completes the document
        // before its path is returned.
        Image::CDocumentFileStage stage(path);
        Image::WriteParameters(*document, false, &stage);
        Image::WriteProperties(*document, false, &stage);
        Image::WriteMetadata(*document, false, &stage);
        Image::WriteComponents(*document, page, false, &stage);
        const Vtrl::CPtr<Image::IImage> bw(new Image::CMemoryRLEImage(Width, Height, 300));
        {
            // The block releases the writer before the finished image is handed to WriteBWPage.
            const auto writer = Image::CreateRLEImageWriter(bw);
            for (int32_t y = 0; y < Height; ++y) {
                // Room for three entries: two strokes and the terminator.
                Image::CRleStroke* room = writer->BeginLine(y, 3);
                // A stroke 40 pixels wide that moves right by one pixel a row and starts over
                // after 300 rows: row 299 has 299 to 339, row 300 has 0 to 40. It ends at 339 at
                // the latest, so it stays left of the second stroke and the line remains in order.
                room[0] = Image::CRleStroke{static_cast<int16_t>(y % 300), static_cast<int16_t>(y % 300 + 40)};
                room[1] = Image::CRleStroke{1000, 1200};
                // A reader walks the strokes until it meets the terminator, so each line needs
                // one, even an empty line.
                room[2] = RleTerminator;
                // The pointer is one past the last entry written, with the terminator counted in.
                writer->EndLine(y, room + 3);
                writer->UnlockLine(y);
            }
        }
        Image::WriteBWPage(*document, bw, false, &stage);
        Image::WritePreview(*document, Image::CreateThumbnail(page, previewSize), false, &stage);
        Image::WriteConverters(*document, false, &stage);
        stage.Commit(false);
        return path;
    }();
    return folder;
}

void CopyTo(benchmark::State& state)
{
    const Vtrl::CPtr<Image::CImageDocumentImpl> source(new Image::CImageDocumentImpl());
    if (!source->Open(Source(), false)) {
        state.SkipWithError("the source document does not open");
        return;
    }
    // From the second iteration on, the folder holds the copy made by the iteration before, so
    // what is measured is replacing a document.
    const Vtrl::CUnicodeString target = Folder(u"copy");
    for (auto _ : state) {
        // The opened copy is released at the end of each iteration, before the next CopyTo
        // replaces the files under it.
        const Vtrl::CPtr<Image::IImageDocument> copy = source->CopyTo(target, 0);
        benchmark::DoNotOptimize(copy.Get());
    }
}

void PlainCopy(benchmark::State& state)
{
    const std::filesystem::path from(Source().ToUtf8());
    const std::filesystem::path to(Folder(u"plain").ToUtf8());
    std::filesystem::create_directories(to);
    // The list is made before the loop, so walking the folder is not timed. Entries other than
    // regular files are passed over.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    for (auto _ : state) {
        for (const std::filesystem::path& file : files) {
            // Without overwrite_existing the second iteration would throw, since the files of the
            // first are still there.
            std::filesystem::copy_file(file, to / file.filename(), std::filesystem::copy_options::overwrite_existing);
        }
    }
}

// Runs before main. Both benchmarks get the same seven repetitions, so their spread can be
// compared along with their means.
const bool g_registered = [] {
    BenchPage::Register("A4 colour document/std::filesystem::copy_file of its files", PlainCopy)->Repetitions(7);
    BenchPage::Register("A4 colour document/CopyTo", CopyTo)->Repetitions(7);
    return true;
}();

} // namespace
