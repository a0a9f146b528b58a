// Fuzz harness for loading a document from its archive forms.
//
// Input: one byte choosing the form (even: plain, odd: shared), then the archive. The plain form
// rebuilds and opens a temporary folder; the shared form does the same for a virtual document or
// opens the folder an ordinary one names. The mapped-image hand-over is a stub that reads each
// entry and refuses its token, as an unknown token is refused, so no file outside the process's
// own folders is touched; the older form goes to its own reader (which has a harness of its own
// too). A loaded document has every image read. Damaged archives must end in a check error or a
// system or file error, never in a crash or an internal error, and leave no folder behind.
#include <cstdint>
#include <cstdlib>

#include "Image/imageservices.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "document/archive/documentarchive.h"
#include "document/folder/imagedocumentimpl.h"
#include "documentfuzzing.h"
#include "formatfuzzing.h"

namespace {

void ReadAll(const Vtrl::CPtr<Image::IImage>& image)
{
    if (!image.IsNull()) {
        FormatFuzz::ReadAllLines(image);
    }
}

size_t VirtualRootEntryCount()
{
    return Vtrl::FileSystem::ListFiles(Vtrl::FileSystem::GetVirtualRootDir(), u"*.*",
                                       Vtrl::FileSystem::LF_Directories | Vtrl::FileSystem::LF_Files)
        .size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        DocumentFuzz::Start();
        Image::CMappedImageHandOver handOver;
        handOver.Load = [](Vtrl::CArchive& archive, int32_t, const Vtrl::CUnicodeString&) {
            Vtrl::CUnicodeString name;
            int64_t length = 0;
            int64_t token = 0;
            archive >> name;
            archive >> length;
            archive >> token;
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        };
        Image::SetMappedImageHandOver(handOver);
        return true;
    }();
    (void)ready;
    if (size < 1) {
        return 0;
    }
    const bool shared = (data[0] & 1) != 0;
    const size_t before = VirtualRootEntryCount();
    try {
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1), u"fuzz.arc");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        if (shared) {
            Image::LoadDocumentFromArchiveShared(*document, archive);
        } else {
            Image::LoadDocumentFromArchive(*document, archive);
        }
        ReadAll(document->GetPreview());
        ReadAll(document->GetColorImage());
        ReadAll(document->GetGrayImage());
        ReadAll(document->GetBWImage());
        document->GetImageSize(Image::DCS_Host);
        Vtrl::CArray<Vtrl::CUnicodeString> names;
        document->GetPropertyNames(names);
    } catch (const Vtrl::CCheckException&) {
    } catch (const Vtrl::CSystemException&) {
    }
    // A failed or released load leaves nothing in the virtual root.
    if (VirtualRootEntryCount() != before) {
        std::abort();
    }
    return 0;
}
