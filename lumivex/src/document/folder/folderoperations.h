// Folder-level operations of an image document: preparing a folder for a new document, copying a
// document's files, the auxiliary objects kept as "*.aux" files beside the component files, the
// flush of what a document object holds in memory, and moving files into and out of archives.
//
// A document folder may be a folder of the caller's that holds the caller's own files. These
// operations touch only the document's files: the nine component files and the auxiliary files
// the parameters record (plus auxiliary files named by a GUID, which only the library makes).
// Names read from a parameters file or an archive reach the file system only when they are plain
// file names; an auxiliary file name must also end in ".aux" and be none of the nine.
//
// Every operation on a document runs under the document's named lock, taken by the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imagedocument.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class CImageDocumentImpl;
class CDocumentFileStage;
class CDocumentParams;
struct CResolvedDocumentFolder;

// Bytes of a file moved between a file and an archive at a time.
inline constexpr int64_t FileTransferChunk = 102400;

// --- Folders ---------------------------------------------------------------------------------

// Prepares `folder` for a new document: a missing folder is created with its parents; in an
// existing one the nine component files, the auxiliary files that its parameters file records and
// the GUID-named "*.aux" files go. Other files stay. With a stage, the removals are staged and
// happen at its commit (the old document stays whole until the new one is in place); without,
// they happen now. Links are removed themselves, never what they point to.
void ClearDocumentFolder(const Vtrl::CUnicodeString& folder, CDocumentFileStage* stage = nullptr);

// Copies a document's files from `source` into `target` (created when missing): the nine component
// files present in the source (less "bwPage.qvdat" with `skipPage`, "grayComponent.qvdat" with
// `skipGray`, the two chroma planes with `skipChroma`) and the auxiliary files its parameters
// record. Only regular files are copied; links are not followed. The copies are writable. With a
// stage they are written under temporary names and renamed at its commit; without, one commit
// of their own puts them in place.
void CopyDocumentFolderFiles(const Vtrl::CUnicodeString& target, const Vtrl::CUnicodeString& source, bool skipPage,
                             bool skipGray, bool skipChroma, CDocumentFileStage* stage = nullptr);

// Whether a name read from a parameters file may name an auxiliary file of the folder: a plain
// file name ending in ".aux" (any case) that is none of the nine component file names.
bool IsAuxiliaryFileName(const Vtrl::CUnicodeString& name);

// Whether a name is the library's own GUID form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.aux".
bool IsGuidAuxiliaryFileName(const Vtrl::CUnicodeString& name);

// --- Auxiliary objects -----------------------------------------------------------------------

// Whether `fileName` may be given to a new auxiliary object: plain, short enough for the file
// system, not used by the name map (without regard to case) and not an existing file of the
// folder (a file of the caller's would be overwritten; one that `stage` removes is free). An empty
// or all-space name is the internal error.
bool IsUsableAuxiliaryFileName(const CImageDocumentImpl& document, const Vtrl::CUnicodeString& fileName,
                               const CDocumentFileStage* stage = nullptr);

// Stores a persistent `object` (an IAuxiliaryData; anything else is the internal error) as
// "<name>.aux", or as a GUID-named file when that name is not usable, and records it in the
// parameters. The file is in place before the parameters name it. A name already recorded, or an
// empty one, is the internal error. A failure leaves the name unrecorded. Without a stage the file
// and the parameters are committed now; with one (a build) both are written into it, and the
// parameters written there before are written again with the new name.
void StoreAuxiliaryObject(CImageDocumentImpl& document, const Vtrl::CUnicodeString& name,
                          const Vtrl::CPtr<Vtrl::IObject>& object, CDocumentFileStage* stage = nullptr);

// Drops `name` from the parameters (rewritten first) and then deletes its file when the recorded
// name is an auxiliary file name. Nothing when the name is not recorded.
void RemoveAuxiliaryObjectFile(CImageDocumentImpl& document, const Vtrl::CUnicodeString& name);

// Reads the stored object of `name` into the cache and returns it; null when not recorded. A
// cached name is the internal error. A recorded file name that is not an auxiliary file name, a
// file that is a link, an object that is not IAuxiliaryData or does not fit the page size is
// ERR_BAD_ARCHIVE.
Vtrl::CPtr<Vtrl::IObject> LoadAuxiliaryObject(CImageDocumentImpl& document, const Vtrl::CUnicodeString& name);

// Loads every recorded object not yet cached.
void LoadAllAuxiliaryObjects(CImageDocumentImpl& document);

// Stores every cached persistent object that is not recorded yet (the objects set before the
// document was created), into `stage` when given (see StoreAuxiliaryObject).
void StoreNewAuxiliaryObjects(CImageDocumentImpl& document, CDocumentFileStage* stage = nullptr);

// False when a cached persistent object is not recorded.
bool AreAuxiliaryObjectsStored(const CImageDocumentImpl& document);

// --- Flush -----------------------------------------------------------------------------------

// Whether the in-memory parameters differ from what this object last read from or wrote to
// "parameters.qvdat" (true when it did neither). Compared with the object's own record, not with
// the file: a folder rebuilt by another object since must not be overwritten with old values.
bool AreParametersChanged(const CImageDocumentImpl& document);

// Writes what the object holds unwritten: the parameters when changed, the properties when taken
// for change. Unstored persistent auxiliary objects are the internal error.
void Flush(CImageDocumentImpl& document);

// --- File transfer ---------------------------------------------------------------------------
//
// The file entry of the plain archive form: the name (a plain file name), the length as int64,
// then the bytes, moved FileTransferChunk bytes at a time. The mapped-image entry of the shared
// form: the name, the length as int64 and the hand-over token as int64 (what the framework calls
// the mapping handle; see os/handover.h).

// One file entry for the document's file `name`; a missing file is the internal error.
void StoreFileToArchive(CImageDocumentImpl& document, Vtrl::CArchive& archive, const Vtrl::CUnicodeString& name);

// Reads one file entry and writes the file into `folder` (into `stage` when given, else renamed
// into place at once); returns its name. A negative length, one beyond the bytes left in the
// archive, or a name that is not a plain file name is ERR_BAD_ARCHIVE with the archive's name; the
// file grows as the bytes arrive.
Vtrl::CUnicodeString LoadFileFromArchive(Vtrl::CArchive& archive, const Vtrl::CUnicodeString& folder,
                                         CDocumentFileStage* stage = nullptr);

// A memory-mapped component image of a document and its file name in the document's folder.
struct CMappedImageEntry {
    Vtrl::CPtr<IImage> Image;
    Vtrl::CUnicodeString FileName;
};

// One mapped-image entry: the entry's file is published for other processes of this user while
// the document lives. The file must exist in the virtual file system and be mappable, the image
// must be a mapped gray or colour image (internal errors otherwise).
void StoreMappedImageHandle(CImageDocumentImpl& document, Vtrl::CArchive& archive, const CMappedImageEntry& entry);

// Reads one mapped-image entry written by process `writer` and gives its file a name in `folder`
// (which must lie in the virtual file system): the same file, no byte copied (copied only across
// file systems). Into `stage` when given. Returns the name. A writer that is gone is the system
// error ESRCH; a negative length, a name that is not plain, or a published entry that is missing,
// not a regular file of this user or of another length is ERR_BAD_ARCHIVE with the archive's name.
Vtrl::CUnicodeString LoadMappedImageHandle(Vtrl::CArchive& archive, int64_t writer, const Vtrl::CUnicodeString& folder,
                                           CDocumentFileStage* stage = nullptr);

// Test hook: called with the size of every chunk a file transfer moves; null calls nothing.
using CTransferChunkHook = void (*)(int64_t bytes);
void SetTransferChunkHook(CTransferChunkHook hook);

// --- Copies (CopyTo, CopyWithImages; the document flushed and locked by the caller) ---------

// CopyTo's flags.
enum TCopyDocumentFlags : uint32_t {
    // No colour planes: a colour page is copied as its gray plane.
    CDF_NoColor = 1,
    // Only the black-and-white page.
    CDF_BWOnly = 2,
};

// Copies the document into `target` (its old document goes at the commit, when the copy is
// complete) and opens the copy; a preview is made again from the copy's page when the copy's
// page is of another kind than the source's.
Vtrl::CPtr<IImageDocument> CopyDocumentTo(CImageDocumentImpl& document, const CResolvedDocumentFolder& target,
                                          uint32_t flags);

// Copies the document into `target` with its page replaced by `image` (gray or colour) and/or
// `bwImage`, in one commit, and opens the copy; its preview is made from the new page.
Vtrl::CPtr<IImageDocument> CopyDocumentWithImages(CImageDocumentImpl& document, const CResolvedDocumentFolder& target,
                                                  const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage);

} // namespace Image
