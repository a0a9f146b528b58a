// The plain and shared archive forms of an image document, and the way into the older form.
#include "document/archive/documentarchive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "document/folder/documentfiles.h"
#include "document/folder/documentfolder.h"
#include "document/folder/folderoperations.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/legacy/olderarchive.h"

namespace Image {

namespace {

// --- Installed functions -------------------------------------------------------------------------

CMappedImageHandOver DefaultHandOver()
{
    CMappedImageHandOver handOver;
    handOver.Store = [](CImageDocumentImpl& document, Vtrl::CArchive& archive, const Vtrl::CPtr<IImage>& image,
                        const Vtrl::CUnicodeString& name) {
        StoreMappedImageHandle(document, archive, {image, name});
    };
    handOver.Load = [](Vtrl::CArchive& archive, int32_t writer, const Vtrl::CUnicodeString& folder) {
        LoadMappedImageHandle(archive, writer, folder);
    };
    return handOver;
}

// Replaced only by tests; read on every archive operation.
std::mutex& InstalledLock()
{
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

CMappedImageHandOver& HandOver()
{
    static CMappedImageHandOver* const handOver = new CMappedImageHandOver(DefaultHandOver());
    return *handOver;
}

CMappedImageHandOver CurrentHandOver()
{
    const std::lock_guard<std::mutex> lock(InstalledLock());
    return HandOver();
}

// --- Names ---------------------------------------------------------------------------------------

enum class TFileKind { Missing, Regular, Other };

// What `path` is, links not followed.
TFileKind KindOf(const Vtrl::CUnicodeString& path)
{
    struct stat status {};
    if (::lstat(path.ToUtf8().c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return TFileKind::Missing;
        }
        Vtrl::GenerateCheckLastError(error, path);
    }
    return S_ISREG(status.st_mode) ? TFileKind::Regular : TFileKind::Other;
}

// The names of the files to store, in the order added, each once, those whose files are missing
// left out; a file that is not a regular file (a link, a folder) is ERR_BAD_ARCHIVE with its name.
struct CStoredNames {
    std::vector<Vtrl::CUnicodeString> Names;
    std::unordered_set<std::u16string> Seen;

    void AddIfPresent(const Vtrl::CUnicodeString& folder, const Vtrl::CUnicodeString& name)
    {
        if (Seen.contains(name.Std())) {
            return;
        }
        switch (KindOf(Vtrl::FileSystem::Merge(folder, name))) {
        case TFileKind::Missing:
            return;
        case TFileKind::Other:
            Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE, name);
        case TFileKind::Regular:
            Seen.insert(name.Std());
            Names.push_back(name);
        }
    }
};

// The stored files: the component files not left out, then the recorded auxiliary files.
std::vector<Vtrl::CUnicodeString> ListStoredFiles(CImageDocumentImpl& document,
                                                  const std::function<bool(const char16_t*)>& leftOut)
{
    CStoredNames stored;
    const Vtrl::CUnicodeString& folder = document.GetBoundFolder();
    for (const char16_t* name : DocumentComponentFileNames) {
        if (!leftOut(name)) {
            stored.AddIfPresent(folder, name);
        }
    }
    for (const auto& node : document.Params->AuxiliaryFiles) {
        // A damaged map naming "../x" or a component file must not put that file in the archive.
        if (!IsAuxiliaryFileName(node.Value)) {
            Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE, node.Value);
        }
        stored.AddIfPresent(folder, node.Value);
    }
    return std::move(stored.Names);
}

void WriteFileEntries(CImageDocumentImpl& document, Vtrl::CArchive& archive,
                      const std::vector<Vtrl::CUnicodeString>& names)
{
    archive << static_cast<int32_t>(names.size());
    for (const Vtrl::CUnicodeString& name : names) {
        StoreFileToArchive(document, archive, name);
    }
}

// The name of the entry at the archive's position, which is left where it was.
Vtrl::CUnicodeString PeekEntryName(Vtrl::CArchive& archive)
{
    const int64_t position = archive.GetPosition();
    Vtrl::CUnicodeString name;
    archive >> name;
    archive.Seek(position);
    return name;
}

// Checks the next entry's name: loadable and not seen before in this archive.
void CheckEntryName(Vtrl::CArchive& archive, std::unordered_set<std::u16string>& seen)
{
    const Vtrl::CUnicodeString name = PeekEntryName(archive);
    if (!IsLoadableArchiveFileName(name) || !seen.insert(name.Std()).second) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
}

// A name (at least one code unit, two bytes, after its length) and an int64.
constexpr int64_t MinFileEntryBytes = 1 + 2 + 8;
// A name, the length and the hand-over value.
constexpr int64_t MinMappedEntryBytes = 1 + 2 + 8 + 8;

// --- Loading into a new temporary folder ---------------------------------------------------------

// Deletes a new temporary folder unless the document took it over.
class CNewFolderGuard {
public:
    explicit CNewFolderGuard(Vtrl::CUnicodeString path) : m_path(std::move(path)) {}
    ~CNewFolderGuard()
    {
        if (m_armed) {
            try {
                Vtrl::FileSystem::DelTree(m_path);
            } catch (const std::exception&) {
                // The virtual root goes at exit in any case.
            }
        }
    }
    CNewFolderGuard(const CNewFolderGuard&) = delete;
    CNewFolderGuard& operator=(const CNewFolderGuard&) = delete;
    void Disarm() { m_armed = false; }

private:
    Vtrl::CUnicodeString m_path;
    bool m_armed = true;
};

CResolvedDocumentFolder NewTemporaryFolder()
{
    const CResolvedDocumentFolder target = ResolveDocumentFolder(Vtrl::CUnicodeString());
    Vtrl::CheckInternal(target.Temporary && Vtrl::FileSystem::IsVirtualObject(target.Path));
    return target;
}

// Opens the rebuilt folder; the folder belongs to the document from then on, opened or not.
void OpenRebuiltFolder(CImageDocumentImpl& document, Vtrl::CArchive& archive, CNewFolderGuard& guard,
                       const Vtrl::CUnicodeString& folder)
{
    bool opened = false;
    try {
        opened = document.Open(folder, true);
    } catch (const std::exception& error) {
        if (document.OwnsFolder()) {
            guard.Disarm();
        }
        // Damaged files of the rebuilt folder are the archive's damage; memory, system and file
        // errors pass as they are.
        if (IsDataError(error)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        throw;
    }
    guard.Disarm();
    if (!opened) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
}

void ReadFileEntries(Vtrl::CArchive& archive, const Vtrl::CUnicodeString& folder,
                     std::unordered_set<std::u16string>& seen)
{
    const int32_t count = archive.ReadCount(MinFileEntryBytes);
    for (int32_t i = 0; i < count; ++i) {
        CheckEntryName(archive, seen);
        LoadFileFromArchive(archive, folder);
    }
}

// The version word; a version 0 followed by the small value 1 is the older form (true). The
// small value is read and the archive put back where it was, whatever its encoding's length.
bool IsOlderForm(Vtrl::CArchive& archive)
{
    if (archive.SerializeVersion(DocumentArchiveVersion) != 0) {
        return false;
    }
    const int64_t position = archive.GetPosition();
    bool older = false;
    try {
        older = archive.ReadSmallValue() == 1;
    } catch (const Vtrl::CCheckException&) {
        // Not a small value at all: not the older form. The plain reading reports the damage.
    }
    archive.Seek(position);
    return older;
}

// The folder path of the non-virtual shared form must be the writer's folder as the system
// names it: absolute, canonical, an existing folder (not a link) owned by this user. It must
// reach the system as it stands (no U+0000 cutting it short, no unpaired surrogate becoming
// U+FFFD): the folder's lock is named from the text, the folder opened by its UTF-8 form.
bool IsAcceptableSharedFolder(const Vtrl::CUnicodeString& path)
{
    if (path.IsEmpty() || path.GetAt(0) != u'/' || path.Std().find(u'\0') != std::u16string::npos ||
        Vtrl::CUnicodeString::FromUtf8(path.ToUtf8()) != path || Vtrl::FileSystem::CanonicalizePath(path) != path) {
        return false;
    }
    struct stat status {};
    return ::lstat(path.ToUtf8().c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

void CheckLoading(CImageDocumentImpl& document, Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(!document.IsOpen());
    Vtrl::CheckInternal(archive.IsLoading());
}

} // namespace

bool IsLoadableArchiveFileName(const Vtrl::CUnicodeString& name)
{
    if (!IsPlainFileName(name)) {
        return false;
    }
    // An archive must not plant a commit for the folder's recovery, nor a file it deletes.
    const Vtrl::CUnicodeString temporary(TemporaryFileExtension);
    if (name.EqualsNoCase(Vtrl::CUnicodeString(CommitRecordName)) ||
        (name.GetLength() >= temporary.GetLength() && name.Right(temporary.GetLength()).EqualsNoCase(temporary))) {
        return false;
    }
    return true;
}

CMappedImageHandOver SetMappedImageHandOver(CMappedImageHandOver handOver)
{
    const std::lock_guard<std::mutex> lock(InstalledLock());
    CMappedImageHandOver previous = std::move(HandOver());
    const CMappedImageHandOver defaults = DefaultHandOver();
    HandOver().Store = handOver.Store ? std::move(handOver.Store) : defaults.Store;
    HandOver().Load = handOver.Load ? std::move(handOver.Load) : defaults.Load;
    return previous;
}

void StoreDocumentToArchive(CImageDocumentImpl& document, Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(document.IsOpen());
    const CDocumentFolderLock lock(document.GetMutex(), document.GetBoundFolder());
    Vtrl::CheckInternal(archive.IsStoring());
    Flush(document);
    archive.SerializeVersion(DocumentArchiveVersion);
    WriteFileEntries(document, archive, ListStoredFiles(document, [](const char16_t*) { return false; }));
}

void LoadDocumentFromArchive(CImageDocumentImpl& document, Vtrl::CArchive& archive)
{
    CheckLoading(document, archive);
    if (IsOlderForm(archive)) {
        LoadDocumentFromOlderArchive(document, archive);
        return;
    }
    const CResolvedDocumentFolder target = NewTemporaryFolder();
    CNewFolderGuard guard(target.Path);
    std::unordered_set<std::u16string> seen;
    ReadFileEntries(archive, target.Path, seen);
    OpenRebuiltFolder(document, archive, guard, target.Path);
}

void StoreDocumentToArchiveShared(CImageDocumentImpl& document, Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(document.IsOpen());
    const CDocumentFolderLock lock(document.GetMutex(), document.GetBoundFolder());
    Vtrl::CheckInternal(archive.IsStoring());
    Flush(document);
    archive.SerializeVersion(DocumentArchiveVersion);
    const Vtrl::CUnicodeString& folder = document.GetBoundFolder();
    const bool isVirtual = Vtrl::FileSystem::IsVirtualObject(folder);
    archive << isVirtual;
    if (!isVirtual) {
        // The reader accepts only the canonical spelling.
        archive << Vtrl::FileSystem::CanonicalizePath(folder);
        return;
    }
    const bool planesMapped = !document.Params->HasAttribute(DPB_TiffPlanes);
    const auto leftOut = [planesMapped](const char16_t* name) {
        const Vtrl::CUnicodeString text(name);
        if (text == Vtrl::CUnicodeString(PreviewFileName)) {
            return true;
        }
        return planesMapped &&
               (text == Vtrl::CUnicodeString(GrayComponentFileName) ||
                text == Vtrl::CUnicodeString(CbComponentFileName) || text == Vtrl::CUnicodeString(CrComponentFileName));
    };
    const std::vector<Vtrl::CUnicodeString> files = ListStoredFiles(document, leftOut);

    std::vector<std::pair<Vtrl::CPtr<IImage>, Vtrl::CUnicodeString>> mapped;
    const auto exists = [&folder](const char16_t* name) {
        return KindOf(Vtrl::FileSystem::Merge(folder, name)) == TFileKind::Regular;
    };
    if (document.Params->HasAttribute(DPB_HasPreview)) {
        Vtrl::CheckInternal(!document.PreviewFileImage.IsNull() && exists(PreviewFileName));
        mapped.emplace_back(document.PreviewFileImage, PreviewFileName);
    }
    if (planesMapped) {
        const std::pair<const Vtrl::CPtr<IImage>*, const char16_t*> planes[] = {
            {&document.GrayPlane, GrayComponentFileName},
            {&document.CbPlane, CbComponentFileName},
            {&document.CrPlane, CrComponentFileName},
        };
        for (const auto& [plane, name] : planes) {
            if (!plane->IsNull()) {
                Vtrl::CheckInternal(exists(name));
                mapped.emplace_back(*plane, name);
            }
        }
    }
    archive << static_cast<int32_t>(::getpid());
    WriteFileEntries(document, archive, files);
    archive << static_cast<int32_t>(mapped.size());
    const CMappedImageHandOver handOver = CurrentHandOver();
    for (const auto& [image, name] : mapped) {
        handOver.Store(document, archive, image, name);
    }
}

void LoadDocumentFromArchiveShared(CImageDocumentImpl& document, Vtrl::CArchive& archive)
{
    CheckLoading(document, archive);
    archive.SerializeVersion(DocumentArchiveVersion);
    bool isVirtual = false;
    archive >> isVirtual;
    if (!isVirtual) {
        Vtrl::CUnicodeString path;
        archive >> path;
        // The document writes into this folder later: only the writer's own folder, as named.
        if (!IsAcceptableSharedFolder(path) || !document.Open(path, false)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        return;
    }
    const CResolvedDocumentFolder target = NewTemporaryFolder();
    CNewFolderGuard guard(target.Path);
    int32_t writer = 0;
    archive >> writer;
    // A process identifier is positive; 0 and -1 would name groups of processes.
    if (writer <= 0) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    std::unordered_set<std::u16string> seen;
    ReadFileEntries(archive, target.Path, seen);
    const int32_t mappedCount = archive.ReadCount(MinMappedEntryBytes);
    const CMappedImageHandOver handOver = CurrentHandOver();
    for (int32_t i = 0; i < mappedCount; ++i) {
        CheckEntryName(archive, seen);
        handOver.Load(archive, writer, target.Path);
    }
    OpenRebuiltFolder(document, archive, guard, target.Path);
}

} // namespace Image
