// Fuzz harness for the older document archive form.
//
// Input: the stream after the archive loader's version word. It is read into a new temporary
// document, whose pages are read through; the folder must be gone once the document is released,
// and after a failure too. A damaged stream must end in a check error, never in a crash, an
// internal error or an image larger than the bytes left.
#include <cstdint>
#include <cstdlib>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/memoryfile.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/legacy/olderarchive.h"
#include "legacyfuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LegacyFuzz::Initialize();
    Vtrl::CUnicodeString folder;
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data, static_cast<int64_t>(size), u"olderarchive");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 11);
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        Image::LoadDocumentFromOlderArchive(*document, archive);
        folder = document->GetFolder();
        LegacyFuzz::ReadDocument(*document);
    } catch (const Vtrl::CCheckException&) {
    }
    if (!folder.IsEmpty() && Vtrl::FileSystem::AccessDir(folder)) {
        std::abort();
    }
    return 0;
}
