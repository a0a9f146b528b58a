// The document folder: lock names, temporary folders, folder identity and the folder owner.
#include "document/folder/documentfolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/trace.h"
#include "document/folder/documentcommit.h"
#include "tolvar/sha1.h"

namespace Image {

namespace {

// Gives a document folder its lock name, chooses or creates the folder, tells whether two
// spellings mean one folder, deletes an owned folder and holds the lock for a scope. Paths are
// canonicalized before they are hashed or compared, so equal spellings lead to one lock. Each lock
// object adds its mutex to a list kept per thread and takes it off again on release. With that
// list, an abandoned lock is recovered at the outermost level only, before the constructor returns
// and the caller can read the folder.
bool StatPath(const Vtrl::CUnicodeString& path, struct stat& status)
{
    return ::stat(path.ToUtf8().c_str(), &status) == 0;
}

// A directory of this name stays, and then keeps the parent folder from counting as empty in
// Remove.
void RemoveFileIfPresent(const Vtrl::CUnicodeString& folder, const Vtrl::CUnicodeString& name)
{
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder, name);
    struct stat status {};
    // A link is removed itself, never what it points to.
    if (::lstat(path.ToUtf8().c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
        Vtrl::FileSystem::Remove(path);
    }
}

} // namespace

Vtrl::CUnicodeString MakeDocumentMutexName(const Vtrl::CUnicodeString& path)
{
    Vtrl::CheckInternal(!path.IsEmpty());
    return Tolvar::Sha1HexOfUtf16(Vtrl::FileSystem::CanonicalizePath(path));
}

CResolvedDocumentFolder ResolveDocumentFolder(const Vtrl::CUnicodeString& folder)
{
    if (!folder.IsEmpty()) {
        return {folder, false};
    }
    Vtrl::CUnicodeString name = Vtrl::CreateGuidText();
    name += u".tmp";
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(), name);
    Vtrl::FileSystem::MakeDir(path, true);
    return {path, true};
}

bool IsSameDocumentFolder(const Vtrl::CUnicodeString& first, const Vtrl::CUnicodeString& second)
{
    // An empty path equals only another empty one; settling that here keeps it away from the
    // canonicalization.
    if (first.IsEmpty() || second.IsEmpty()) {
        return first.IsEmpty() && second.IsEmpty();
    }
    if (Vtrl::FileSystem::CanonicalizePath(first) == Vtrl::FileSystem::CanonicalizePath(second)) {
        return true;
    }
    // stat follows links, so a link and its target report the same device and inode. If either
    // path cannot be examined, the folders count as different.
    struct stat a {};
    struct stat b {};
    return StatPath(first, a) && StatPath(second, b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

CImageDocumentFolder::CImageDocumentFolder(const Vtrl::CUnicodeString& path, bool madeByLibrary)
    : m_path(path), m_madeByLibrary(madeByLibrary)
{
    Vtrl::CheckInternal(!m_path.IsEmpty());
}

CImageDocumentFolder::~CImageDocumentFolder()
{
    // An exception leaving a destructor would end the process, so a failed removal is only traced
    // and the folder may stay partly emptied.
    try {
        Remove();
    } catch (const std::exception& error) {
        Vtrl::CUnicodeString text(u"WARNING: exception in ~CImageDocumentFolder: ");
        text += Vtrl::CUnicodeString::FromUtf8(error.what());
        Vtrl::Trace(text);
    }
}

void CImageDocumentFolder::Remove() const
{
    if (!Vtrl::FileSystem::AccessDir(m_path)) {
        return;
    }
    if (m_madeByLibrary) {
        Vtrl::FileSystem::DelTree(m_path);
        return;
    }
    for (const char16_t* name : DocumentComponentFileNames) {
        RemoveFileIfPresent(m_path, name);
    }
    for (const Vtrl::CUnicodeString& name : m_auxiliaryFiles) {
        if (IsPlainFileName(name)) {
            RemoveFileIfPresent(m_path, name);
        }
    }
    // Hidden files and subfolders count too: one leftover of any kind keeps the folder.
    const auto left = Vtrl::FileSystem::ListFiles(
        m_path, u"*", Vtrl::FileSystem::LF_Files | Vtrl::FileSystem::LF_Directories | Vtrl::FileSystem::LF_Hidden);
    if (left.empty()) {
        Vtrl::FileSystem::DelTree(m_path);
    }
}

namespace {

// The document locks this thread holds through CDocumentFolderLock, once per level: the warning
// of an abandoned lock belongs to the outermost level only.
thread_local std::vector<const Tolvar::CMutex*> t_heldLocks;

} // namespace

CDocumentFolderLock::CDocumentFolderLock(Tolvar::CMutex& mutex, const Vtrl::CUnicodeString& folder)
    : m_mutex(&mutex), m_lock(mutex)
{
    // Looked up before the push: for a nested lock on the same mutex the pointer is already
    // listed, so no second recovery starts inside the first.
    const bool outermost = std::find(t_heldLocks.begin(), t_heldLocks.end(), m_mutex) == t_heldLocks.end();
    t_heldLocks.push_back(m_mutex);
    if (outermost && m_lock.WasAbandoned()) {
        Vtrl::CUnicodeString text(u"WARNING: abandoned document lock taken over: ");
        text += folder;
        Vtrl::Trace(text);
        // The holder may have died inside a commit: finish it (or drop its staged files) before
        // anyone reads the folder.
        try {
            if (Vtrl::FileSystem::AccessDir(folder)) {
                RecoverDocumentFolder(folder);
            }
        } catch (...) {
            // A throwing constructor never gets its destructor run, so the list entry is taken
            // back by hand; the member m_lock is still destroyed.
            t_heldLocks.pop_back();
            throw;
        }
    }
}

} // namespace Image

namespace Image {

CDocumentFolderLock::~CDocumentFolderLock()
{
    Forget();
}

// The entry goes before the release, so a release that fails does not leave the mutex listed as
// held by this thread.
void CDocumentFolderLock::Leave()
{
    if (m_lock.IsHeld()) {
        Forget();
        m_lock.Leave();
    }
}

// Runs its work once, guarded by m_remembered, so Leave followed by the destructor removes one
// entry. The search starts at the back to drop the innermost level; base() of a reverse iterator
// points one past its element, hence the std::next before the erase.
void CDocumentFolderLock::Forget()
{
    if (m_remembered) {
        m_remembered = false;
        const auto it = std::find(t_heldLocks.rbegin(), t_heldLocks.rend(), m_mutex);
        if (it != t_heldLocks.rend()) {
            t_heldLocks.erase(std::next(it).base());
        }
    }
}

} // namespace Image
