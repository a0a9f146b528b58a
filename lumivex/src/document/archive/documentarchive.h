// The archive forms of an image document: the whole folder carried through a framework archive.
//
// Plain form (version 1): an int32 count, then one file entry per file of the folder (a string
// name, an int64 length, the bytes): the nine component files that exist, in their fixed order,
// then the recorded auxiliary files that exist, in the map's slot order. Loading rebuilds the
// files in a new temporary folder under the virtual root and opens it there.
//
// Shared form (version 1): a bool, then either the folder path (a document in an ordinary folder:
// the reader opens the same folder in place, serialized by the folder's named lock) or, for a
// document in this process's virtual root, which no other process can see: the writer's process
// identifier, the file entries of the files that are not mapped, and one mapped-image entry per
// mapped plane and preview (a name, an int64 length, an int64 hand-over value). The mapped files
// go through the mapped-image hand-over, which moves no pixel: the writer publishes each file and
// the reader links it into its own temporary folder. The writer's document must stay alive until
// the reader has loaded.
//
// Loading trusts nothing of the archive: every name must be a plain file name and none of the
// names the folder reserves for its crash-safe commits ("<name>.lvtmp", "commit.lvrec"), no name
// twice; counts and lengths are checked against the bytes left before anything is made. A
// folder path of the shared form must be absolute and canonical and name an existing folder of
// the calling user, not a link. Anything else, and a rebuilt folder that does not open as a
// document, is ERR_BAD_ARCHIVE with the archive's name. A failed load leaves no folder behind.
//
// Storing refuses a recorded auxiliary file name that is not an auxiliary file name (plain,
// ending in ".aux", none of the nine) and any stored file that is not a regular file (a link
// would copy an outside file into the archive): ERR_BAD_ARCHIVE with the stored name.
#pragma once

#include <cstdint>
#include <functional>

#include "Image/image.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class CImageDocumentImpl;

inline constexpr int DocumentArchiveVersion = 1;

// The document must be open; the plain form, under the document's lock after a flush.
void StoreDocumentToArchive(CImageDocumentImpl& document, Vtrl::CArchive& archive);
// The document must not be open. A version-0 archive whose next small value is 1 is the older
// form and goes to the older form's reader.
void LoadDocumentFromArchive(CImageDocumentImpl& document, Vtrl::CArchive& archive);
void StoreDocumentToArchiveShared(CImageDocumentImpl& document, Vtrl::CArchive& archive);
void LoadDocumentFromArchiveShared(CImageDocumentImpl& document, Vtrl::CArchive& archive);

// How mapped planes and previews cross between processes: by default StoreMappedImageHandle and
// LoadMappedImageHandle (folderoperations.h). The loader reads one mapped-image entry (given the
// writer's process identifier) and creates the file in the folder; the storer writes the entry of
// one mapped image under its file name. The fuzz harness puts a stand-in in place.
struct CMappedImageHandOver {
    std::function<void(CImageDocumentImpl&, Vtrl::CArchive&, const Vtrl::CPtr<IImage>&, const Vtrl::CUnicodeString&)>
        Store;
    std::function<void(Vtrl::CArchive&, int32_t, const Vtrl::CUnicodeString&)> Load;
};
// Installs `handOver` (empty members put the defaults back); returns the one that was installed.
CMappedImageHandOver SetMappedImageHandOver(CMappedImageHandOver handOver);

// Whether a name read from an archive may become a file of a rebuilt folder: a plain file name
// that is not one of the folder's reserved names.
bool IsLoadableArchiveFileName(const Vtrl::CUnicodeString& name);

} // namespace Image
