// Fuzz harness for the file and mapped-image entries of the document archives.
//
// Input: one byte choosing the entry kind (even: file entries, read until the archive fails;
// odd: mapped-image entries of this process as the writer), then the archive bytes. Damaged
// entries must end in a check error, a file error or a system error, never in a crash, an
// internal error, a file outside the folder or an allocation the input cannot back.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/memoryfile.h"
#include "document/folder/folderoperations.h"

namespace {

Vtrl::CUnicodeString Folder()
{
    static const Vtrl::CUnicodeString root = [] {
        Vtrl::CUnicodeString name(u"transferfuzz-");
        name += Vtrl::CreateGuidText();
        return Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(), name);
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const Vtrl::CUnicodeString folder = Folder();
    if (Vtrl::FileSystem::AccessDir(folder)) {
        Vtrl::FileSystem::DelTree(folder);
    }
    Vtrl::FileSystem::MakeDir(folder, true);
    const bool mapped = (data[0] & 1) != 0;
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1), u"fuzz");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096, u"fuzz");
    try {
        for (int entry = 0; entry < 16 && archive.GetRemaining() > 0; ++entry) {
            if (mapped) {
                Image::LoadMappedImageHandle(archive, ::getpid(), folder);
            } else {
                Image::LoadFileFromArchive(archive, folder);
            }
        }
    } catch (const Vtrl::CInternalError&) {
        std::abort();
    } catch (const Vtrl::CException&) {
        // Damaged input is reported, as it must be.
    }
    return 0;
}
