// The component files of a document folder: how each is written, and how files written
// together replace the old ones as one.
//
// No file of a folder is ever truncated or rewritten in place: another process may map it. Each
// is written under a temporary name in the folder ("<name>.lvtmp") and renamed over its final
// name. Files written together (a build, an import, a copy) go through one CDocumentFileStage:
// on Commit the stage writes a small commit record ("commit.lvrec": the renames and removals,
// itself written under a temporary name and renamed into place, so that it exists only when
// complete), runs the removals and the renames with "parameters.qvdat" last, and removes the
// record. RecoverDocumentFolder, run by Open and by a taker of an abandoned lock, finishes a
// commit whose record exists and then deletes every stray temporary file, so a folder killed at
// any point opens as the old document or the new one.
//
// With `flush`, every file and the record are synced before their renames and the folder after
// them: a kill needs no sync (renames are atomic), power loss is covered where the caller flushes.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/metadata.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class CImageDocumentImpl;

inline constexpr const char16_t* ParametersFileName = u"parameters.qvdat";
inline constexpr const char16_t* ConvertersFileName = u"converters.qvdat";
inline constexpr const char16_t* PropertiesFileName = u"properties.qvdat";
inline constexpr const char16_t* MetadataFileName = u"metadata.qvdat";
inline constexpr const char16_t* BWPageFileName = u"bwPage.qvdat";
inline constexpr const char16_t* GrayComponentFileName = u"grayComponent.qvdat";
inline constexpr const char16_t* CbComponentFileName = u"cbComponent.qvdat";
inline constexpr const char16_t* CrComponentFileName = u"crComponent.qvdat";
inline constexpr const char16_t* PreviewFileName = u"preview.qvdat";
// The extension of files not yet in place, and the commit record.
inline constexpr const char16_t* TemporaryFileExtension = u".lvtmp";
inline constexpr const char16_t* CommitRecordName = u"commit.lvrec";

// The file operations of one commit. Each counts as one "file operation" for OnFileOperation.
class CDocumentFileStage {
public:
    explicit CDocumentFileStage(Vtrl::CUnicodeString folder);
    // A stage not committed removes its temporary files (errors are ignored), unless its commit
    // record is already in place: then recovery finishes the commit.
    ~CDocumentFileStage();
    CDocumentFileStage(const CDocumentFileStage&) = delete;
    CDocumentFileStage& operator=(const CDocumentFileStage&) = delete;

    // The temporary path under which `name` (a plain file name) is written; renamed on Commit.
    Vtrl::CUnicodeString Stage(const Vtrl::CUnicodeString& name);
    // `name` is removed on Commit (when it exists and is not staged).
    void Remove(const Vtrl::CUnicodeString& name);
    bool IsStaged(const Vtrl::CUnicodeString& name) const;
    // Whether `name` is to be removed on Commit.
    bool IsRemoved(const Vtrl::CUnicodeString& name) const;
    // The staged files are in place and the removals done. One rename alone needs no record.
    void Commit(bool flush);

private:
    struct CRename {
        Vtrl::CUnicodeString Temporary;
        Vtrl::CUnicodeString Final;
    };
    Vtrl::CUnicodeString m_folder;
    std::vector<CRename> m_renames;
    std::vector<Vtrl::CUnicodeString> m_removals;
    bool m_committed = false;
    // The commit record is in place: the staged files must stay for recovery.
    bool m_decided = false;
};

// Finishes a commit whose record is in the folder, then deletes stray temporary files. A record
// that does not read, or names a file outside the folder, is dropped unapplied.
void RecoverDocumentFolder(const Vtrl::CUnicodeString& folder);

// Test hook: called before each file operation of a commit or a recovery (a sync, a rename, a
// removal) with its running number; null (the default) calls nothing.
using CFileOperationHook = void (*)(int64_t);
void SetFileOperationHook(CFileOperationHook hook);

// Syncs a file (or a folder) to disk by path; the system error when it cannot be opened.
void SyncPath(const Vtrl::CUnicodeString& path);

// --- Writers of the component files; each writes into `stage` when given, else commits its file
// alone. ---
void WriteParameters(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage = nullptr);
void WriteProperties(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage = nullptr);
void WriteMetadata(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage = nullptr);
void WriteConverters(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage = nullptr);
// An in-memory copy of a black-and-white image becomes the document's, wrapped with the document
// resolution, no metadata and no property set; BWPagePresent = false.
void SetBWImage(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image);
void WriteBWPage(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                 CDocumentFileStage* stage = nullptr);
// The gray plane, and for a colour page the two chroma planes (reduced by parameter bit 4).
void WriteComponentFiles(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                         CDocumentFileStage* stage = nullptr);
// WriteComponentFiles, then the document's gray and colour images are those of the folder. With
// a stage, the images map the staged files (the mappings survive the renames).
void WriteComponents(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                     CDocumentFileStage* stage = nullptr);
void WritePreviewFile(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                      CDocumentFileStage* stage = nullptr);
void WritePreview(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                  CDocumentFileStage* stage = nullptr);

// --- Readers (the open-time load and the loads on first demand) ---
// Adds the integer entry "doc/documentTag" = 1 (SLONG) when the metadata has none.
void EnsureDocumentTag(IMetadata& metadata);
// The root metadata of "metadata.qvdat" (version 0, present flag, the object), or null; an
// object that is not metadata is ERR_BAD_ARCHIVE. The document tag is ensured.
Vtrl::CPtr<IMetadata> ReadMetadataArchive(Vtrl::CArchive& archive);
bool ReadParameters(CImageDocumentImpl& document);
bool AreParametersValid(const CImageDocumentImpl& document);
bool LoadDocument(CImageDocumentImpl& document);
void LoadProperties(CImageDocumentImpl& document);
void LoadMetadata(CImageDocumentImpl& document);
void LoadConverters(CImageDocumentImpl& document);
Vtrl::CPtr<IImage> ReadBWPage(CImageDocumentImpl& document);
void LoadGrayComponent(CImageDocumentImpl& document);
void LoadChromaComponents(CImageDocumentImpl& document);
Vtrl::CPtr<IImage> LoadPreview(CImageDocumentImpl& document);
void BuildComponentImages(CImageDocumentImpl& document);
void EnsureBWImage(CImageDocumentImpl& document);
void ApplyPropertiesToImages(CImageDocumentImpl& document);
void ApplyPropertiesToBWImage(CImageDocumentImpl& document);
void ApplyMetadataToImages(CImageDocumentImpl& document);
void ApplyMetadataToBWImage(CImageDocumentImpl& document);

// Raises ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE (the folder, "replaced since the document was
// opened") when the folder no longer holds the commit the document pinned: a component read now
// would belong to another document, a write would mix two. Nothing when nothing is pinned.
void CheckCommitInPlace(const CImageDocumentImpl& document);

// Whether an error met while reading a page file says the data is damaged (bad archive, end of
// archive, a page that does not decode), as opposed to memory, system or file errors, which
// must pass: the stored page is kept.
bool IsDataError(const std::exception& error);

// Installs the loading bodies into the document's bodies table (done at library start).
void InstallDocumentLoadingBodies();

} // namespace Image
