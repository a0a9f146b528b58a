// The commit of a document folder: its file names, the stage through which files written together
// replace the old ones as one, the recovery of an interrupted commit, and the pin by which a
// document object knows whether the folder still holds its commit.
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

#include <array>
#include <cstdint>
#include <vector>

#include "Vtrl/unicodestring.h"

namespace Image {

// The component files of a document folder, in the order that clearing and the plain archive
// form use.
inline constexpr std::array<const char16_t*, 9> DocumentComponentFileNames = {
    u"parameters.qvdat",    u"converters.qvdat",  u"properties.qvdat",  u"metadata.qvdat", u"bwPage.qvdat",
    u"grayComponent.qvdat", u"cbComponent.qvdat", u"crComponent.qvdat", u"preview.qvdat",
};
inline constexpr const char16_t* AuxiliaryFileExtension = u"aux";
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

// Whether a name read from a file may name a file of the folder: not empty, not "." or "..", and
// no character that is not valid in a file name (path separators included).
bool IsPlainFileName(const Vtrl::CUnicodeString& name);

// The parameters file a document object read or last wrote, held open: it names the commit the
// object's components come from. No file of a folder is rewritten in place, and a held file's
// inode cannot be reused, so the folder still holds that commit exactly when its
// "parameters.qvdat" is the held file (same device and inode). Old folders need no record of
// their own for this.
class CCommitPin {
public:
    CCommitPin() = default;
    ~CCommitPin();
    CCommitPin(const CCommitPin&) = delete;
    CCommitPin& operator=(const CCommitPin&) = delete;

    // Holds the folder's current "parameters.qvdat" (the system error when it cannot be opened).
    void Pin(const Vtrl::CUnicodeString& folder);
    void Release();
    bool IsPinned() const { return m_descriptor >= 0; }
    // Whether the folder's "parameters.qvdat" is still the held file; true when nothing is held.
    bool IsInPlace(const Vtrl::CUnicodeString& folder) const;

private:
    int m_descriptor = -1;
};

} // namespace Image
