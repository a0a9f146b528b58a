// The commit of a document folder: staged writing, the commit record, recovery and the commit pin.
#include "document/folder/documentcommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "document/folder/componentimages.h"

namespace Image {

namespace {

// Replaces a set of files in a folder so that an interrupted change can be completed later.
// Callers write new contents under temporary names obtained from Stage; Commit then lists the
// removals and renames in a record, puts the record in place, carries out the list and deletes the
// record. RecoverDocumentFolder replays a complete record and sweeps away leftover temporary
// files, so it must not run while a stage is still being filled. A single change needs no record.
// CCommitPin holds the parameters file open to tell whether another has since taken its place.
constexpr char RecordMagic[] = "LVCOMMIT 1";

CFileOperationHook g_hook = nullptr;
int64_t g_operations = 0;

// The hook runs before the operation with its number, counted from 1 since the hook was set. If
// the hook throws, that operation has not happened, which lets a caller stop a commit at a chosen
// step.
void BeforeFileOperation()
{
    ++g_operations;
    if (g_hook != nullptr) {
        g_hook(g_operations);
    }
}

std::string Native(const Vtrl::CUnicodeString& path)
{
    return path.ToUtf8();
}

// rename replaces an existing target in one step, so the final name refers to either the old file
// or the new one.
void RenameFile(const Vtrl::CUnicodeString& from, const Vtrl::CUnicodeString& to)
{
    BeforeFileOperation();
    if (::rename(Native(from).c_str(), Native(to).c_str()) != 0) {
        Vtrl::GenerateCheckLastError(errno, from);
    }
}

// A file that is already gone counts as removed, so recovery can repeat a removal that was done
// before the interruption.
void RemoveIfPresent(const Vtrl::CUnicodeString& path)
{
    if (::unlink(Native(path).c_str()) != 0 && errno != ENOENT) {
        Vtrl::GenerateCheckLastError(errno, path);
    }
}

bool EndsWith(const Vtrl::CUnicodeString& text, const char16_t* suffix)
{
    const std::u16string_view s(suffix);
    const std::u16string_view t(text.c_str(), static_cast<size_t>(text.GetLength()));
    // The length test comes first because the subtraction would wrap for a text shorter than the
    // suffix.
    return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}

// Closes the descriptor itself on failure, but leaves it open on success for the caller to close.
void WriteAll(int fd, const std::string& bytes, const Vtrl::CUnicodeString& path)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so the loop goes on from `done`; a call
        // interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, as close may change errno.
            const int error = errno;
            ::close(fd);
            Vtrl::GenerateCheckLastError(error, path);
        }
        done += static_cast<size_t>(n);
    }
}

Vtrl::CUnicodeString FromUtf8(const std::string& text)
{
    return Vtrl::CUnicodeString::FromUtf8(text.c_str());
}

} // namespace

void SetFileOperationHook(CFileOperationHook hook)
{
    g_hook = hook;
    g_operations = 0;
}

void SyncPath(const Vtrl::CUnicodeString& path)
{
    BeforeFileOperation();
    // Opening read-only works for folders as well as files, and syncing a folder is what makes
    // renames and removals in it durable.
    const int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Vtrl::GenerateCheckLastError(errno, path);
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // A folder that cannot be synced (some file systems refuse) is no failure of the data.
    if (result != 0 && error != EINVAL && error != EROFS) {
        Vtrl::GenerateCheckLastError(error, path);
    }
}

// --- The stage ---------------------------------------------------------------------------------

CDocumentFileStage::CDocumentFileStage(Vtrl::CUnicodeString folder) : m_folder(std::move(folder)) {}

CDocumentFileStage::~CDocumentFileStage()
{
    // Once the record is in place the commit is decided: the staged files are the new document,
    // and recovery finishes what an error here interrupted.
    if (m_committed || m_decided) {
        return;
    }
    // A staged name may never have been written, so the results of these unlinks are ignored.
    for (const CRename& rename : m_renames) {
        ::unlink(Native(Vtrl::FileSystem::Merge(m_folder, rename.Temporary)).c_str());
    }
}

// Hands out a path only; the caller writes the file there. Asking again for the same name returns
// the same path and adds no second rename.
Vtrl::CUnicodeString CDocumentFileStage::Stage(const Vtrl::CUnicodeString& name)
{
    Vtrl::CheckInternal(!m_committed && IsPlainFileName(name));
    for (const CRename& rename : m_renames) {
        if (rename.Final == name) {
            return Vtrl::FileSystem::Merge(m_folder, rename.Temporary);
        }
    }
    Vtrl::CUnicodeString temporary(name);
    temporary += TemporaryFileExtension;
    m_renames.push_back({temporary, name});
    return Vtrl::FileSystem::Merge(m_folder, temporary);
}

// Only noted here; the file stays until Commit. A name may be both staged and removed, in which
// case the staged file wins.
void CDocumentFileStage::Remove(const Vtrl::CUnicodeString& name)
{
    Vtrl::CheckInternal(!m_committed && IsPlainFileName(name));
    m_removals.push_back(name);
}

bool CDocumentFileStage::IsStaged(const Vtrl::CUnicodeString& name) const
{
    for (const CRename& rename : m_renames) {
        if (rename.Final == name) {
            return true;
        }
    }
    return false;
}

bool CDocumentFileStage::IsRemoved(const Vtrl::CUnicodeString& name) const
{
    return std::find(m_removals.begin(), m_removals.end(), name) != m_removals.end();
}

// Syncs only the record and the folder, not the staged contents, so with `flush` the caller must
// have flushed each staged file beforehand. A stage can be committed once.
void CDocumentFileStage::Commit(bool flush)
{
    Vtrl::CheckInternal(!m_committed);
    std::vector<Vtrl::CUnicodeString> removals;
    for (const Vtrl::CUnicodeString& name : m_removals) {
        // The rename replaces the old file anyway; deleting it first would leave a moment with
        // neither version.
        if (!IsStaged(name)) {
            removals.push_back(name);
        }
    }
    // The parameters say what the folder is: renamed last, a half-done commit still reads as
    // the old document until the record is finished.
    std::stable_partition(m_renames.begin(), m_renames.end(),
                          [](const CRename& r) { return r.Final != Vtrl::CUnicodeString(ParametersFileName); });
    // One rename or one removal cannot be left half done, so it goes without a record. `m_decided`
    // then stays false, and a failed rename still lets the destructor delete the temporary file.
    const bool alone = m_renames.size() + removals.size() <= 1;
    const Vtrl::CUnicodeString record = Vtrl::FileSystem::Merge(m_folder, CommitRecordName);
    if (!alone) {
        std::string text = RecordMagic;
        text += '\n';
        for (const Vtrl::CUnicodeString& name : removals) {
            text += "D\t" + Native(name) + "\n";
        }
        for (const CRename& rename : m_renames) {
            text += "R\t" + Native(rename.Temporary) + "\t" + Native(rename.Final) + "\n";
        }
        text += "END\n";
        // The record too is written under a temporary name, so a partly written one never bears
        // the name recovery looks for and is swept up as a leftover.
        Vtrl::CUnicodeString staged(record);
        staged += TemporaryFileExtension;
        const int fd = ::open(Native(staged).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            Vtrl::GenerateCheckLastError(errno, staged);
        }
        WriteAll(fd, text, staged);
        ::close(fd);
        // The contents must be on disk before the rename, or a crash could leave the record's name
        // on an incomplete file.
        if (flush) {
            SyncPath(staged);
        }
        RenameFile(staged, record);
        // From here on the staged files are named by the record, and the destructor must leave
        // them for recovery.
        m_decided = true;
        if (flush) {
            SyncPath(m_folder);
        }
    }
    for (const Vtrl::CUnicodeString& name : removals) {
        BeforeFileOperation();
        RemoveIfPresent(Vtrl::FileSystem::Merge(m_folder, name));
    }
    for (const CRename& rename : m_renames) {
        RenameFile(Vtrl::FileSystem::Merge(m_folder, rename.Temporary),
                   Vtrl::FileSystem::Merge(m_folder, rename.Final));
    }
    // Comes before the record is deleted: if that deletion reached the disk ahead of the renames,
    // nothing would be left to replay them from.
    if (flush) {
        SyncPath(m_folder);
    }
    if (!alone) {
        BeforeFileOperation();
        RemoveIfPresent(record);
    }
    m_committed = true;
}

void RecoverDocumentFolder(const Vtrl::CUnicodeString& folder)
{
    const Vtrl::CUnicodeString record = Vtrl::FileSystem::Merge(folder, CommitRecordName);
    if (IsPlainRegularFile(record)) {
        std::string text;
        if (FILE* file = std::fopen(Native(record).c_str(), "rb")) {
            char buffer[4096];
            size_t n = 0;
            // The record is small; a huge one is no record of ours.
            while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && text.size() < (1u << 20)) {
                text.append(buffer, n);
            }
            std::fclose(file);
        }
        struct COperation {
            bool rename;
            Vtrl::CUnicodeString a, b;
        };
        std::vector<COperation> operations;
        // The first line and the closing END line must both be there, so a truncated record is
        // rejected as a whole.
        bool valid = text.rfind(std::string(RecordMagic) + "\n", 0) == 0 && text.size() >= 4 &&
                     text.compare(text.size() - 4, 4, "END\n") == 0;
        size_t at = std::char_traits<char>::length(RecordMagic) + 1;
        while (valid && at < text.size()) {
            // Always finds a line end, because the check above made sure that the text ends with
            // one.
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line == "END") {
                break;
            }
            const size_t tab1 = line.find('\t');
            // An operation line is one letter, a tab and its names, so the names start at index 2.
            if (line.size() < 2 || tab1 != 1) {
                valid = false;
                break;
            }
            if (line[0] == 'D') {
                const Vtrl::CUnicodeString name = FromUtf8(line.substr(2));
                // Only plain names pass, so a record cannot name anything by a path such as the
                // parent folder. A refused name ends the loop, and the operations collected so far
                // are dropped.
                valid = IsPlainFileName(name);
                operations.push_back({false, name, {}});
            } else if (line[0] == 'R') {
                const size_t tab2 = line.find('\t', 2);
                if (tab2 == std::string::npos) {
                    valid = false;
                    break;
                }
                const Vtrl::CUnicodeString from = FromUtf8(line.substr(2, tab2 - 2));
                const Vtrl::CUnicodeString to = FromUtf8(line.substr(tab2 + 1));
                // Sources must carry the temporary extension and targets must not, the form Commit
                // writes for names staged without that extension.
                valid = IsPlainFileName(from) && IsPlainFileName(to) && EndsWith(from, TemporaryFileExtension) &&
                        !EndsWith(to, TemporaryFileExtension);
                operations.push_back({true, from, to});
            } else {
                valid = false;
            }
        }
        // Nothing is touched until every line has been parsed, so one bad line means that no
        // operation runs.
        if (valid) {
            for (const COperation& operation : operations) {
                if (!operation.rename) {
                    BeforeFileOperation();
                    RemoveIfPresent(Vtrl::FileSystem::Merge(folder, operation.a));
                } else {
                    const Vtrl::CUnicodeString from = Vtrl::FileSystem::Merge(folder, operation.a);
                    // A rename done before the interruption has no temporary file left.
                    if (IsPlainRegularFile(from)) {
                        RenameFile(from, Vtrl::FileSystem::Merge(folder, operation.b));
                    }
                }
            }
            SyncPath(folder);
        }
        // The record goes after the replay has been synced; an invalid one is removed as well,
        // without having changed anything else.
        BeforeFileOperation();
        RemoveIfPresent(record);
    }
    // The sweep has to follow the replay, since the files a valid record still needs bear this
    // extension until they are renamed.
    Vtrl::CUnicodeString pattern(u"*");
    pattern += TemporaryFileExtension;
    for (const Vtrl::FileSystem::CFileListEntry& entry : Vtrl::FileSystem::ListFiles(folder, pattern, 4)) {
        const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder, entry.Name);
        if (IsPlainRegularFile(path)) {
            BeforeFileOperation();
            RemoveIfPresent(path);
        }
    }
}

bool IsPlainFileName(const Vtrl::CUnicodeString& name)
{
    if (name.IsEmpty() || name == Vtrl::CUnicodeString(u".") || name == Vtrl::CUnicodeString(u"..")) {
        return false;
    }
    for (const char16_t unit : name.Std()) {
        if (!Vtrl::FileSystem::IsValidNameSymbol(unit)) {
            return false;
        }
    }
    return true;
}

CCommitPin::~CCommitPin()
{
    Release();
}

void CCommitPin::Pin(const Vtrl::CUnicodeString& folder)
{
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder, ParametersFileName);
    const int descriptor = ::open(path.ToUtf8().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        Vtrl::GenerateCheckLastError(errno, path);
    }
    // The earlier pin is released only once the new file is open, so a failed Pin leaves it
    // unchanged.
    Release();
    m_descriptor = descriptor;
}

void CCommitPin::Release()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        // Marks the pin as empty, so a second Release or the destructor does not close the number
        // again.
        m_descriptor = -1;
    }
}

bool CCommitPin::IsInPlace(const Vtrl::CUnicodeString& folder) const
{
    if (m_descriptor < 0) {
        // Without a pin there is nothing to compare with, and the answer is yes.
        return true;
    }
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder, ParametersFileName);
    struct stat held {};
    struct stat current {};
    if (::fstat(m_descriptor, &held) != 0) {
        Vtrl::GenerateCheckLastError(errno, path);
    }
    // Device and inode identify the file: a commit that renames a new parameters file into place
    // gives the name another inode. The open descriptor keeps the old inode from being reused, so
    // equal numbers mean the same file. A name that has vanished gives false.
    return ::lstat(path.ToUtf8().c_str(), &current) == 0 && held.st_dev == current.st_dev &&
           held.st_ino == current.st_ino;
}

} // namespace Image
