// Folder operations, auxiliary objects and the flush of an image document.
#include "document/folder/folderoperations.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Image/auxiliaryimage.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/memory.h"
#include "Vtrl/memoryfile.h"
#include "document/folder/componentimages.h"
#include "document/folder/documentfiles.h"
#include "document/folder/documentfolder.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/records/documentparams.h"
#include "imagemodel/cache/imageheap.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "os/handover.h"
#include "transforms/thumbnails.h"

namespace Image {

namespace {

// Clears, copies, flushes and transfers document folders, and keeps named auxiliary objects in
// files beside the component files. New files go through a commit stage: the caller's, so that
// several files appear together, or one made for the single operation. The AuxiliaryFiles map in
// the parameters ties object names to file names, while AuxiliaryCache holds the objects in
// memory; storing and loading carry objects from one to the other. A document copy stages the
// source's files into the target, commits, and only then opens the target as a new document. File
// names read from parameters or archives are checked before they are used.
constexpr int ArchiveBuffer = 4096;

enum class TEntryKind { Missing, Regular, Link, Directory, Other };

// lstat examines the entry itself, so a link is reported as Link even when it leads to a regular
// file. Every lstat failure comes back as Missing.
TEntryKind KindOf(const Vtrl::CUnicodeString& path)
{
    struct stat status {};
    if (::lstat(path.ToUtf8().c_str(), &status) != 0) {
        return TEntryKind::Missing;
    }
    if (S_ISREG(status.st_mode)) {
        return TEntryKind::Regular;
    }
    if (S_ISLNK(status.st_mode)) {
        return TEntryKind::Link;
    }
    return S_ISDIR(status.st_mode) ? TEntryKind::Directory : TEntryKind::Other;
}

// Compared without case, so a spelling that differs from a component file only in case cannot
// become an auxiliary file name.
bool IsComponentFileName(const Vtrl::CUnicodeString& name)
{
    for (const char16_t* component : DocumentComponentFileNames) {
        if (name.EqualsNoCase(component)) {
            return true;
        }
    }
    return false;
}

bool IsHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// The auxiliary file names recorded in a folder's parameters file, as far as it reads; names that
// are no auxiliary file names are left out.
std::vector<Vtrl::CUnicodeString> RecordedAuxiliaryFiles(const Vtrl::CUnicodeString& folder, bool tolerant)
{
    std::vector<Vtrl::CUnicodeString> names;
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder, ParametersFileName);
    // A folder without a regular parameters file has no recorded names, which is no error even
    // when tolerant is false.
    if (!IsPlainRegularFile(path)) {
        return names;
    }
    const Vtrl::CPtr<CDocumentParams> params(new CDocumentParams());
    try {
        Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer, path);
        params->Serialize(archive);
    } catch (const std::exception&) {
        // Clearing must work on a folder whose old parameters are damaged: it is about to be
        // rebuilt. Its GUID-named files still go.
        if (!tolerant) {
            // Copying asks with tolerant false: an empty list here would give a copy that silently
            // lacks its auxiliary files.
            throw;
        }
        return names;
    }
    for (const auto& node : params->AuxiliaryFiles) {
        if (IsAuxiliaryFileName(node.Value)) {
            names.push_back(node.Value);
        }
    }
    return names;
}

// The stage to write into: the caller's, or one of this file alone.
class COwnStage {
public:
    // The flush choice counts only for a stage made here; a caller's stage is flushed as the
    // caller decides at its own commit. m_stage may point into m_own, so the object has to stay
    // where it was built.
    COwnStage(const Vtrl::CUnicodeString& folder, CDocumentFileStage* stage, bool flush = false) : m_flush(flush)
    {
        if (stage == nullptr) {
            m_own.emplace(folder);
            stage = &*m_own;
        }
        m_stage = stage;
    }
    CDocumentFileStage& operator*() const { return *m_stage; }
    // Commits a stage made here and does nothing for a caller's stage, whose files come into place
    // at the caller's commit. A path that leaves by an exception skips this call, so its own stage
    // is never committed.
    void Done()
    {
        if (m_own) {
            m_own->Commit(m_flush);
        }
    }

private:
    std::optional<CDocumentFileStage> m_own;
    CDocumentFileStage* m_stage;
    bool m_flush;
};

// A staged path with nothing at it: a leftover there (a link, even) is not written through.
Vtrl::CUnicodeString FreshStagedPath(CDocumentFileStage& stage, const Vtrl::CUnicodeString& name)
{
    const Vtrl::CUnicodeString path = stage.Stage(name);
    // ENOENT only means that nothing was there. Any other failure is raised before a file is
    // created at the path.
    if (::unlink(path.ToUtf8().c_str()) != 0 && errno != ENOENT) {
        Vtrl::GenerateCheckLastError(errno, path);
    }
    return path;
}

// Null for a null object and for one of another class. The pointer owns nothing: the caller's
// reference must keep the object alive while it is used.
const IAuxiliaryData* AsAuxiliaryData(const Vtrl::CPtr<Vtrl::IObject>& object)
{
    return dynamic_cast<const IAuxiliaryData*>(object.Get());
}

} // namespace

// --- Names -------------------------------------------------------------------------------------

bool IsAuxiliaryFileName(const Vtrl::CUnicodeString& name)
{
    // The extension with its dot takes four units, so at least one must stand before it: "a.aux"
    // has five and passes, ".aux" has four and fails.
    if (!IsPlainFileName(name) || name.GetLength() <= 4 || IsComponentFileName(name)) {
        return false;
    }
    Vtrl::CUnicodeString extension(u".");
    extension += AuxiliaryFileExtension;
    return name.Right(4).EqualsNoCase(extension);
}

bool IsGuidAuxiliaryFileName(const Vtrl::CUnicodeString& name)
{
    // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}" ".aux"
    if (name.GetLength() != 42 || !IsAuxiliaryFileName(name)) {
        return false;
    }
    // The GUID text fills 38 units, with the braces at 0 and 37, and the extension adds 4 to make
    // 42.
    const char16_t* text = name.c_str();
    if (text[0] != u'{' || text[37] != u'}') {
        return false;
    }
    for (int i = 1; i < 37; ++i) {
        // The groups fix the dashes: 8 digits fill 1 to 8, so the first dash is at 9; each group
        // of 4 puts the next one 5 further, at 14, 19 and 24; the last 12 digits fill 25 to 36.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != u'-' : !IsHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

// --- Folders -----------------------------------------------------------------------------------

void ClearDocumentFolder(const Vtrl::CUnicodeString& folder, CDocumentFileStage* stage)
{
    Vtrl::CheckInternal(!folder.IsEmpty());
    if (!Vtrl::FileSystem::AccessDir(folder)) {
        // A folder made just now holds nothing to clear.
        Vtrl::FileSystem::MakeDir(folder, true);
        return;
    }
    // The whole list is gathered before the first removal, so the recorded names are read while
    // the parameters file is still in place.
    std::vector<Vtrl::CUnicodeString> names;
    for (const char16_t* name : DocumentComponentFileNames) {
        names.emplace_back(name);
    }
    for (Vtrl::CUnicodeString& name : RecordedAuxiliaryFiles(folder, true)) {
        names.push_back(std::move(name));
    }
    Vtrl::CUnicodeString pattern(u"*.");
    pattern += AuxiliaryFileExtension;
    for (const Vtrl::FileSystem::CFileListEntry& entry :
         Vtrl::FileSystem::ListFiles(folder, pattern, Vtrl::FileSystem::LF_Files | Vtrl::FileSystem::LF_Hidden)) {
        // This scan finds files that no readable parameters name. Files of any other form, such as
        // an unrecorded "notes.aux", may belong to the caller and stay.
        if (IsGuidAuxiliaryFileName(entry.Name)) {
            names.push_back(entry.Name);
        }
    }
    for (const Vtrl::CUnicodeString& name : names) {
        const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder, name);
        // A recorded GUID file is listed twice, once by the record and once by the scan. When
        // files are deleted directly, the second turn finds it missing and passes on.
        const TEntryKind kind = KindOf(path);
        // A folder of that name is not ours to remove.
        if (kind == TEntryKind::Missing || kind == TEntryKind::Directory) {
            continue;
        }
        // With a stage the old file stays on disk until the commit, so a failure before that
        // leaves the old document whole.
        if (stage != nullptr) {
            stage->Remove(name);
        } else {
            Vtrl::FileSystem::Remove(path);
        }
    }
}

// Stages a copy of each listed file under its own name. The skip flags leave out the page, gray or
// chroma files; the other component files and the recorded auxiliary files go along regardless. A
// file the source lacks is passed over, so an incomplete source gives an equally incomplete copy.
// A given stage must belong to the target folder, and its owner commits it.
void CopyDocumentFolderFiles(const Vtrl::CUnicodeString& target, const Vtrl::CUnicodeString& source, bool skipPage,
                             bool skipGray, bool skipChroma, CDocumentFileStage* stage)
{
    Vtrl::CheckInternal(!target.IsEmpty() && !source.IsEmpty());
    if (!Vtrl::FileSystem::AccessDir(target)) {
        Vtrl::FileSystem::MakeDir(target, true);
    }
    std::optional<CDocumentFileStage> own;
    if (stage == nullptr) {
        // Made only now, when the target folder is known to exist.
        own.emplace(target);
        stage = &*own;
    }
    std::vector<Vtrl::CUnicodeString> names;
    for (const char16_t* name : DocumentComponentFileNames) {
        const Vtrl::CUnicodeString text(name);
        const bool skipped = (skipPage && text == BWPageFileName) || (skipGray && text == GrayComponentFileName) ||
                             (skipChroma && (text == CbComponentFileName || text == CrComponentFileName));
        if (!skipped) {
            names.push_back(text);
        }
    }
    // Damaged source parameters raise here, before any file has been staged.
    for (Vtrl::CUnicodeString& name : RecordedAuxiliaryFiles(source, false)) {
        names.push_back(std::move(name));
    }
    for (const Vtrl::CUnicodeString& name : names) {
        const Vtrl::CUnicodeString from = Vtrl::FileSystem::Merge(source, name);
        // A link in the source folder is not the document's file: it is not followed.
        if (KindOf(from) != TEntryKind::Regular) {
            continue;
        }
        const Vtrl::CUnicodeString staged = FreshStagedPath(*stage, name);
        Vtrl::FileSystem::Copy(from, staged);
        // A read-only source must not give a copy that the document cannot replace.
        Vtrl::FileSystem::SetAttributes(staged, Vtrl::FileSystem::FA_Archive | Vtrl::FileSystem::FA_Normal);
    }
    if (own) {
        own->Commit(false);
    }
}

// --- Auxiliary objects -------------------------------------------------------------------------

bool IsUsableAuxiliaryFileName(const CImageDocumentImpl& document, const Vtrl::CUnicodeString& fileName,
                               const CDocumentFileStage* stage)
{
    // Starting from true makes an empty name blank as well: both "" and "  " are the internal
    // error, while one other character is enough to pass.
    bool blank = true;
    for (const char16_t unit : fileName.Std()) {
        blank = blank && unit == u' ';
    }
    Vtrl::CheckInternal(!blank);
    if (!IsAuxiliaryFileName(fileName)) {
        return false;
    }
    // NAME_MAX counts bytes of the name as the file system stores it.
    if (fileName.ToUtf8().size() > NAME_MAX) {
        return false;
    }
    // Two objects must not share a file, and names that differ only in case count as the same: a
    // recorded "Mask.aux" rules out "mask.aux".
    for (const auto& node : document.Params->AuxiliaryFiles) {
        if (node.Value.EqualsNoCase(fileName)) {
            return false;
        }
    }
    const Vtrl::CUnicodeString& folder = document.GetBoundFolder();
    // Without a folder only the record can clash. A file the stage is going to remove is still on
    // disk until the commit, yet its name is already free.
    if (folder.IsEmpty() || (stage != nullptr && stage->IsRemoved(fileName))) {
        return true;
    }
    // Whatever has the name, even a link or a directory, makes it unusable, so a caller's own file
    // is not overwritten.
    return KindOf(Vtrl::FileSystem::Merge(folder, fileName)) == TEntryKind::Missing;
}

// Chooses a file name, records it in the parameters, then puts the object file and the parameters
// into one stage. An object named "mask" goes to "mask.aux" if that name is usable, else to a GUID
// name; the map key stays "mask" either way. On any failure the record is taken back, so the map
// does not name a file that was not written. An object that is not persistent is left in memory
// only.
void StoreAuxiliaryObject(CImageDocumentImpl& document, const Vtrl::CUnicodeString& name,
                          const Vtrl::CPtr<Vtrl::IObject>& object, CDocumentFileStage* stage)
{
    const IAuxiliaryData* data = AsAuxiliaryData(object);
    Vtrl::CheckInternal(data != nullptr);
    if (!data->IsPersistent()) {
        return;
    }
    Vtrl::CheckInternal(!name.IsEmpty());
    Vtrl::CUnicodeString fileName(name);
    fileName += u".";
    fileName += AuxiliaryFileExtension;
    if (!IsUsableAuxiliaryFileName(document, fileName, stage)) {
        fileName = Vtrl::CreateGuidText();
        fileName += u".";
        fileName += AuxiliaryFileExtension;
    }
    CDocumentParams::CNameMap& files = document.Params->AuxiliaryFiles;
    // The name must be new: the handler below deletes the entry, which would lose an earlier
    // record together with its file name.
    Vtrl::CheckInternal(files.Lookup(name) == nullptr);
    if (stage == nullptr) {
        CheckCommitInPlace(document);
    }
    // Set before the parameters are written, because WriteParameters has to include this entry.
    files.Set(name, fileName);
    try {
        COwnStage target(document.GetBoundFolder(), stage, true);
        const Vtrl::CUnicodeString path = FreshStagedPath(*target, fileName);
        {
            Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write);
            Vtrl::CArchive archive(file, Vtrl::CArchive::Store, ArchiveBuffer, path);
            archive.WriteObject(object.Get());
            // Closed from the inside out: the archive gives up its buffered bytes first, then the
            // file is flushed and closed, all before the commit puts it in place.
            archive.Close();
            file.Flush();
            file.Close();
        }
        // The parameters are renamed last: they never name a file that is not in place.
        WriteParameters(document, true, &*target);
        target.Done();
        // The commit just made replaces the one the document had pinned; without a new pin the
        // next CheckCommitInPlace would take the folder for a replaced one. With a caller's stage
        // nothing is committed yet, so the pin stays.
        if (stage == nullptr) {
            document.CommitPin.Pin(document.GetBoundFolder());
        }
    } catch (...) {
        files.Delete(name);
        throw;
    }
}

// Drops the record, writes the parameters, then deletes the file. If the last step fails or is
// never reached, a file that nothing names is left over, which a reader does not notice. A name
// without a record returns with nothing written. The object in AuxiliaryCache is not touched here.
void RemoveAuxiliaryObjectFile(CImageDocumentImpl& document, const Vtrl::CUnicodeString& name)
{
    CDocumentParams::CNameMap& files = document.Params->AuxiliaryFiles;
    const Vtrl::CUnicodeString* recorded = files.Lookup(name);
    if (recorded == nullptr) {
        return;
    }
    // Copied, because the pointer leads into the map entry that the next line deletes.
    const Vtrl::CUnicodeString fileName = *recorded;
    files.Delete(name);
    try {
        // The parameters first: a file they name is never missing.
        WriteParameters(document, true);
    } catch (...) {
        // The parameters on disk may still name the file, so the map gets its entry back and the
        // file is kept.
        files.Set(name, fileName);
        throw;
    }
    // A recorded name of another form (a path, a component file) deletes nothing.
    if (IsAuxiliaryFileName(fileName)) {
        const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(document.GetBoundFolder(), fileName);
        const TEntryKind kind = KindOf(path);
        if (kind != TEntryKind::Missing && kind != TEntryKind::Directory) {
            Vtrl::FileSystem::Remove(path);
        }
    }
}

// Reads a recorded object, puts it into the cache and returns it. The name must not be cached yet.
// No record gives null, whereas a record whose file is unusable raises an error, so null means
// only that the document has no such object.
Vtrl::CPtr<Vtrl::IObject> LoadAuxiliaryObject(CImageDocumentImpl& document, const Vtrl::CUnicodeString& name)
{
    Vtrl::CheckInternal(document.AuxiliaryCache.Lookup(name) == nullptr);
    const Vtrl::CUnicodeString* recorded = document.Params->AuxiliaryFiles.Lookup(name);
    if (recorded == nullptr) {
        return nullptr;
    }
    const Vtrl::CUnicodeString fileName = *recorded;
    CheckCommitInPlace(document);
    // A parameters file must not make the document open a file outside its folder, or one of
    // its component files.
    if (!IsAuxiliaryFileName(fileName)) {
        Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE, fileName);
    }
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(document.GetBoundFolder(), fileName);
    const TEntryKind kind = KindOf(path);
    // A link or directory in the file's place is refused as a bad archive; a missing file goes on,
    // for the open below to report.
    if (kind != TEntryKind::Regular && kind != TEntryKind::Missing) {
        Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE, path);
    }
    Vtrl::CPtr<IAuxiliaryData> data;
    {
        // The image heap serves this scope only; it ends before the object is entered in the
        // cache, so the map's own storage comes from the usual manager.
        const Vtrl::CMemoryManagerSwitcher heap(&ImageHeapManager());
        Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer, path);
        data = archive.ReadObjectAs<IAuxiliaryData>();
        // An object made for another page size would not fit the stored page. The cache is filled
        // only after this check, so a failed load leaves it as it was.
        if (data.IsNull() || !data->MatchesImageSize(document.Params->StoredSize)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    const Vtrl::CPtr<Vtrl::IObject> object(data);
    document.AuxiliaryCache.Set(name, object);
    return object;
}

void LoadAllAuxiliaryObjects(CImageDocumentImpl& document)
{
    std::vector<Vtrl::CUnicodeString> names;
    for (const auto& node : document.Params->AuxiliaryFiles) {
        // Cached names are left out, since LoadAuxiliaryObject treats one as an internal error. If
        // a load fails, the objects loaded before it stay cached.
        if (document.AuxiliaryCache.Lookup(node.Key) == nullptr) {
            names.push_back(node.Key);
        }
    }
    for (const Vtrl::CUnicodeString& name : names) {
        LoadAuxiliaryObject(document, name);
    }
}

// Stores the persistent cached objects that have no file yet. With a null stage each object is a
// commit of its own, with its own write of the parameters; with a caller's stage they all land
// together. The pending list holds references, so the objects live through the storing.
void StoreNewAuxiliaryObjects(CImageDocumentImpl& document, CDocumentFileStage* stage)
{
    std::vector<std::pair<Vtrl::CUnicodeString, Vtrl::CPtr<Vtrl::IObject>>> pending;
    for (const auto& node : document.AuxiliaryCache) {
        const IAuxiliaryData* data = AsAuxiliaryData(node.Value);
        if (document.Params->AuxiliaryFiles.Lookup(node.Key) == nullptr && data != nullptr && data->IsPersistent()) {
            pending.emplace_back(node.Key, node.Value);
        }
    }
    for (const auto& [name, object] : pending) {
        StoreAuxiliaryObject(document, name, object, stage);
    }
}

// Uses the same test as StoreNewAuxiliaryObjects, so it is true after that call succeeds. Objects
// that are not persistent do not count.
bool AreAuxiliaryObjectsStored(const CImageDocumentImpl& document)
{
    for (const auto& node : document.AuxiliaryCache) {
        const IAuxiliaryData* data = AsAuxiliaryData(node.Value);
        if (document.Params->AuxiliaryFiles.Lookup(node.Key) == nullptr && data != nullptr && data->IsPersistent()) {
            return false;
        }
    }
    return true;
}

// --- Flush -------------------------------------------------------------------------------------

bool AreParametersChanged(const CImageDocumentImpl& document)
{
    // A change is found by comparing bytes with those last read or written, so code that alters
    // the parameters has no flag to set. With no known bytes the answer is true and nothing is
    // serialized.
    return document.KnownParameters.empty() || SerializeParameters(*document.Params) != document.KnownParameters;
}

// Callers run StoreNewAuxiliaryObjects first. The two writes get no stage, so each is a commit of
// its own, and a failure in the second leaves the first in place.
void Flush(CImageDocumentImpl& document)
{
    // Every persistent cached object must have been stored: the flush would lose it.
    Vtrl::CheckInternal(AreAuxiliaryObjectsStored(document));
    if (AreParametersChanged(document)) {
        WriteParameters(document, true);
    }
    if (document.PropertiesChanged) {
        WriteProperties(document, true);
    }
}

// --- File transfer -------------------------------------------------------------------------------

namespace {

// One hook for the whole process, called with the size of each chunk in both directions; null
// turns it off.
CTransferChunkHook g_chunkHook = nullptr;

void OnChunk(int64_t bytes)
{
    if (g_chunkHook != nullptr) {
        g_chunkHook(bytes);
    }
}

// The name and length of an entry, checked before anything reaches the file system.
std::pair<Vtrl::CUnicodeString, int64_t> ReadEntryHead(Vtrl::CArchive& archive)
{
    Vtrl::CUnicodeString name;
    int64_t length = 0;
    // The order in which StoreFileToArchive and StoreMappedImageHandle write an entry: the name,
    // then the length.
    archive >> name;
    archive >> length;
    // The entry must not place a file outside the folder.
    if (length < 0 || !IsPlainFileName(name)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return {name, length};
}

} // namespace

void SetTransferChunkHook(CTransferChunkHook hook)
{
    g_chunkHook = hook;
}

// Writes an entry as the name, the length and then exactly that many bytes. The length is taken
// from the opened file and fixed before the first read, because the reader depends on it to find
// the end of the entry.
void StoreFileToArchive(CImageDocumentImpl& document, Vtrl::CArchive& archive, const Vtrl::CUnicodeString& name)
{
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(document.GetBoundFolder(), name);
    Vtrl::CheckInternal(IsPlainRegularFile(path));
    archive << name;
    Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    const int64_t length = file.GetStatus().Size;
    archive << length;
    // At most one chunk is held in memory. An empty file gives an empty buffer and no loop, so its
    // entry is just the name and a zero length.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(length, FileTransferChunk)));
    for (int64_t remaining = length; remaining > 0;) {
        const int64_t n = file.Read(buffer.data(), std::min(remaining, FileTransferChunk));
        // The file is the document's, under its lock: shorter than its size is a fault of ours.
        Vtrl::CheckInternal(n >= 1);
        // Counted by what was read, not by what was asked for, so a short read only adds another
        // round.
        OnChunk(n);
        archive.Write(buffer.data(), n);
        remaining -= n;
    }
}

// Counterpart of StoreFileToArchive: checks the entry, writes its bytes to a staged file and
// returns the name. With a caller's stage the file is in place only after the caller's commit.
Vtrl::CUnicodeString LoadFileFromArchive(Vtrl::CArchive& archive, const Vtrl::CUnicodeString& folder,
                                         CDocumentFileStage* stage)
{
    const auto [name, length] = ReadEntryHead(archive);
    // Nothing is allocated or created for bytes the archive does not hold.
    const int64_t left = archive.GetRemaining();
    // A claimed 1,000,000 bytes with 500 left is refused before the folder is touched. A negative
    // remainder means the archive cannot tell, and then the reads themselves have to meet the end.
    if (left >= 0 && length > left) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    COwnStage target(folder, stage);
    const Vtrl::CUnicodeString path = FreshStagedPath(*target, name);
    {
        Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write | Vtrl::FO_ShareRead);
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min(length, FileTransferChunk)));
        for (int64_t remaining = length; remaining > 0;) {
            const int64_t n = std::min(remaining, FileTransferChunk);
            archive.Read(buffer.data(), n);
            OnChunk(n);
            file.Write(buffer.data(), n);
            remaining -= n;
        }
        file.Close();
    }
    target.Done();
    return name;
}

// Writes a token in place of the file's bytes: the descriptor behind the image's mapping is
// published, and a reader on the same machine opens it by that token. The file must be a virtual
// object that can be mapped, and the image must be gray or RGB and mapped from it.
void StoreMappedImageHandle(CImageDocumentImpl& document, Vtrl::CArchive& archive, const CMappedImageEntry& entry)
{
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(document.GetBoundFolder(), entry.FileName);
    Vtrl::CheckInternal(IsPlainFileName(entry.FileName) && IsPlainRegularFile(path));
    Vtrl::CheckInternal(Vtrl::FileSystem::IsVirtualObject(path));
    int64_t length = 0;
    {
        Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
        Vtrl::CheckInternal(file.CanBeMapped());
        length = file.GetStatus().Size;
        file.Close();
    }
    Vtrl::CheckInternal(!entry.Image.IsNull());
    const CMappedRasterImageBase* mapped = nullptr;
    switch (entry.Image->GetColorType()) {
    case ICT_Gray:
        // The cast gives null for an image held in ordinary memory, which the check after the
        // switch refuses.
        mapped = dynamic_cast<const CMappedGrayImage*>(entry.Image.Get());
        break;
    case ICT_RGB:
        mapped = dynamic_cast<const CMappedRGBImage*>(entry.Image.Get());
        break;
    default:
        Vtrl::InternalError();
    }
    Vtrl::CheckInternal(mapped != nullptr);
    const int descriptor = static_cast<int>(mapped->GetFileMapping().Handle());
    // The image must map the entry's file: the reader gets what the name says.
    struct stat byName {};
    struct stat byMapping {};
    // Device and inode decide, not the path: once a file has been replaced by a rename, its name
    // leads to a new inode while an older mapping keeps the former one.
    Vtrl::CheckInternal(::stat(path.ToUtf8().c_str(), &byName) == 0 && ::fstat(descriptor, &byMapping) == 0 &&
                        byName.st_dev == byMapping.st_dev && byName.st_ino == byMapping.st_ino);
    auto published = std::make_shared<Os::CHandOverEntry>(descriptor);
    archive << entry.FileName;
    archive << length;
    archive << published->Token();
    // The document keeps the entry, so that it is still published after this call, when the reader
    // comes to open it.
    document.HandOverEntries.push_back(std::move(published));
}

// Counterpart of StoreMappedImageHandle: reads the name, length and token, opens the entry of the
// process given as writer, and gives the file its name in the stage without copying where the file
// systems allow it.
Vtrl::CUnicodeString LoadMappedImageHandle(Vtrl::CArchive& archive, int64_t writer, const Vtrl::CUnicodeString& folder,
                                           CDocumentFileStage* stage)
{
    Vtrl::CheckInternal(Vtrl::FileSystem::IsVirtualObject(folder));
    const auto [name, length] = ReadEntryHead(archive);
    int64_t token = 0;
    archive >> token;
    int descriptor = -1;
    switch (Os::OpenHandOverEntry(writer, token, length, descriptor)) {
    case Os::THandOverResult::Opened:
        break;
    case Os::THandOverResult::WriterGone:
        // A writer that has ended is reported as "no such process", a system error, to keep it
        // apart from an entry that does not fit, which is a bad archive.
        Vtrl::GenerateCheckLastError(ESRCH, archive.UnicodeName());
    case Os::THandOverResult::BadEntry:
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    // The descriptor is closed on every way out from here, by return or by exception, and stays
    // open for the copy below.
    struct CCloser {
        int fd;
        ~CCloser() { ::close(fd); }
    } closer{descriptor};
    COwnStage target(folder, stage);
    const Vtrl::CUnicodeString path = FreshStagedPath(*target, name);
    try {
        Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_ShareRead, Vtrl::FileSystem::FA_ReadOnly,
                         length, descriptor);
        file.Close();
    } catch (const Vtrl::CFileException& error) {
        // EXDEV is how the system refuses to link across file systems. Only that one leads to the
        // copy; other errors, such as a full disk, would not be cured by it and pass on.
        if (error.GetErrorCode() != EXDEV) {
            throw;
        }
        // Another file system: the bytes are copied.
        Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write);
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min(length, FileTransferChunk)));
        for (int64_t done = 0; done < length;) {
            // pread takes the offset itself, so the file position, which may be shared with the
            // writer's descriptor, is neither relied on nor moved.
            const ssize_t n = ::pread(descriptor, buffer.data(),
                                      static_cast<size_t>(std::min(length - done, FileTransferChunk)), done);
            // A signal broke the read before any byte came; the same offset is tried again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the file ended before the promised length. That sets no errno, so EIO
            // stands in for it.
            if (n <= 0) {
                Vtrl::GenerateCheckLastError(n < 0 ? errno : EIO, path);
            }
            file.Write(buffer.data(), n);
            done += n;
        }
        file.Close();
    }
    target.Done();
    return name;
}

// --- Copies ------------------------------------------------------------------------------------

namespace {

// The copy's preview made again from its page, at the size of the source's preview.
void RemakePreview(CImageDocumentImpl& copy, const Vtrl::CPtr<IImage>& sourcePreview)
{
    // Only the size comes from the source's preview; the pixels come from the copy's own page,
    // which may have lost its colour or been replaced.
    const Vtrl::CPtr<IImageInfo> info = sourcePreview->GetImageInfo();
    // Held from the reading of the page until the preview is written, so both belong to the same
    // state of the folder.
    const CDocumentFolderLock lock(copy.GetMutex(), copy.GetBoundFolder());
    const Vtrl::CPtr<IImage> page = copy.GetColorImageLocked();
    const Vtrl::CPtr<IImage> preview = CreateThumbnail(page, Vtrl::CSize(info->GetWidth(), info->GetHeight()));
    WritePreview(copy, preview, true);
}

// Called after the stage has been committed, so the folder must open, and a false result is an
// internal error. The Temporary flag goes along, so that a folder made by the library is owned by
// the copy.
Vtrl::CPtr<CImageDocumentImpl> OpenCopy(const CResolvedDocumentFolder& target)
{
    const Vtrl::CPtr<CImageDocumentImpl> copy(new CImageDocumentImpl());
    Vtrl::CheckInternal(copy->Open(target.Path, target.Temporary));
    return copy;
}

} // namespace

// Copies the folder as files, without decoding the pages, then opens the result. Removals and
// copies share one commit, so the target changes from its old document to the new one in a single
// step. A preview is made again only where the flags took away what it showed, and only if the
// source document has one loaded.
Vtrl::CPtr<IImageDocument> CopyDocumentTo(CImageDocumentImpl& document, const CResolvedDocumentFolder& target,
                                          uint32_t flags)
{
    CheckCommitInPlace(document);
    const int32_t colorType = document.GetColorType();
    bool skipGray = false;
    bool skipChroma = false;
    bool remakePreview = false;
    // Black-and-white wins when both flags are set. For a colour page (type 2) CDF_NoColor drops
    // the chroma files and remakes the preview; for a gray one the copied preview still fits and
    // is kept.
    if ((flags & CDF_BWOnly) != 0) {
        skipGray = true;
        skipChroma = true;
        remakePreview = colorType != 0;
        if (remakePreview) {
            // The copy's only page is the black-and-white one: its file must exist.
            EnsureBWImage(document);
        }
    } else if ((flags & CDF_NoColor) != 0) {
        skipChroma = true;
        remakePreview = colorType == 2;
    }
    {
        // The old document of the target goes at the commit, when the copy is complete.
        CDocumentFileStage stage(target.Path);
        // Clearing comes first: it marks every old file for removal, and the copying then stages
        // those the new document has. Old files without a successor simply go.
        ClearDocumentFolder(target.Path, &stage);
        CopyDocumentFolderFiles(target.Path, document.GetBoundFolder(), false, skipGray, skipChroma, &stage);
        stage.Commit(false);
    }
    const Vtrl::CPtr<CImageDocumentImpl> copy = OpenCopy(target);
    if (remakePreview && !document.Preview.IsNull()) {
        RemakePreview(*copy, document.Preview);
    }
    return Vtrl::CPtr<IImageDocument>(copy.Get());
}

// Like CopyDocumentTo, but the pages come from the given images; a null image leaves that page out
// of the copy. Parameters, metadata and auxiliary files are still taken from the source folder.
Vtrl::CPtr<IImageDocument> CopyDocumentWithImages(CImageDocumentImpl& document, const CResolvedDocumentFolder& target,
                                                  const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage)
{
    CheckCommitInPlace(document);
    {
        CDocumentFileStage stage(target.Path);
        ClearDocumentFolder(target.Path, &stage);
        // All three skips are set, so no page of the source can remain beside the new ones.
        CopyDocumentFolderFiles(target.Path, document.GetBoundFolder(), true, true, true, &stage);
        // The pages are written beside the copied files, into the same commit, by an object that
        // takes the copied parameters (this document's, flushed) and is never opened.
        const Vtrl::CPtr<CImageDocumentImpl> writer(new CImageDocumentImpl());
        writer->BindFolder(target.Path);
        const CDocumentFolderLock lock(writer->GetMutex(), target.Path);
        // The copied parameters are only staged and cannot be read from the target yet, so they
        // pass through memory. This also gives the writer a separate object, and what the page
        // writers change in it does not reach the source document.
        const std::vector<uint8_t> parameters = SerializeParameters(*document.Params);
        {
            Vtrl::CMemoryFile memory(Vtrl::ViewOfBytes, parameters.data(), static_cast<int64_t>(parameters.size()));
            Vtrl::CArchive archive(memory, Vtrl::CArchive::Load, ArchiveBuffer);
            writer->Params->Serialize(archive);
        }
        if (!bwImage.IsNull()) {
            WriteBWPage(*writer, bwImage, true, &stage);
        }
        if (!image.IsNull()) {
            WriteComponents(*writer, image, true, &stage);
        }
        stage.Commit(true);
    }
    const Vtrl::CPtr<CImageDocumentImpl> copy = OpenCopy(target);
    // The page may differ from the source's, so the copied preview is replaced whenever the source
    // has one, with no look at the colour type.
    if (!document.Preview.IsNull()) {
        RemakePreview(*copy, document.Preview);
    }
    return Vtrl::CPtr<IImageDocument>(copy.Get());
}

} // namespace Image
