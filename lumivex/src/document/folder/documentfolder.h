// The folder of an image document: the name of its cross-process lock,
// the choice of a folder for a new document, the comparison of two folder spellings and the
// owner that removes a folder the document owns.
//
// The lock of a folder is the named mutex "Global\" + the 40 upper-case hexadecimal digits of the
// SHA-1 of the folder's canonical path (UTF-16 code units, little-endian, no terminator): every
// spelling of one folder that canonicalizes alike meets the same mutex, in any process.
#pragma once

#include <cstdint>
#include <vector>

#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"
#include "document/folder/documentcommit.h"
#include "tolvar/namedmutex.h"

namespace Image {

inline constexpr const char16_t* DocumentMutexPrefix = u"Global\\";

// The 40 hexadecimal digits of the folder's mutex name (without the prefix). An empty path is
// the internal error.
Vtrl::CUnicodeString MakeDocumentMutexName(const Vtrl::CUnicodeString& path);

// The folder a document is built into.
struct CResolvedDocumentFolder {
    Vtrl::CUnicodeString Path;
    // The library made the folder as a new temporary one: the document owns it.
    bool Temporary = false;
};

// An empty folder gives a new folder "<GUID>.tmp" under the framework's virtual root, made here
// (Temporary true); any other folder is used as given (Temporary false).
CResolvedDocumentFolder ResolveDocumentFolder(const Vtrl::CUnicodeString& folder);

// Whether two folder texts name one folder: equal canonical paths, or, when both exist, the same
// device and inode (a link or a bind mount). Names that differ only in case stay different.
bool IsSameDocumentFolder(const Vtrl::CUnicodeString& first, const Vtrl::CUnicodeString& second);

// Owner of a folder that a document deletes when it is released. A folder the library made is
// deleted with its whole tree. A folder that existed before (a caller's, named with the mode's
// owns-folder bit) may hold the caller's own files: only the document's files go (the component
// files and the recorded auxiliary files), then the folder itself when that leaves it empty.
// The destructor never lets an error escape; it traces
// "WARNING: exception in ~CImageDocumentFolder: <message>".
class CImageDocumentFolder final : public virtual Vtrl::IObject {
public:
    // An empty path is the internal error.
    CImageDocumentFolder(const Vtrl::CUnicodeString& path, bool madeByLibrary);
    ~CImageDocumentFolder() override;

    const Vtrl::CUnicodeString& GetPath() const { return m_path; }
    bool IsMadeByLibrary() const { return m_madeByLibrary; }
    // The auxiliary files of the document (plain names in the folder), removed with it.
    void SetAuxiliaryFiles(std::vector<Vtrl::CUnicodeString> names) { m_auxiliaryFiles = std::move(names); }

private:
    void Remove() const;

    Vtrl::CUnicodeString m_path;
    bool m_madeByLibrary;
    std::vector<Vtrl::CUnicodeString> m_auxiliaryFiles;
};

// Takes a document's named lock for a scope. The lock is recursive for the thread. A lock whose
// holder ended without releasing it counts as taken; the folder may be half-written, and a
// warning naming it is traced: "WARNING: abandoned document lock taken over: <folder>".
class CDocumentFolderLock {
public:
    CDocumentFolderLock(Tolvar::CMutex& mutex, const Vtrl::CUnicodeString& folder);
    ~CDocumentFolderLock();
    CDocumentFolderLock(const CDocumentFolderLock&) = delete;
    CDocumentFolderLock& operator=(const CDocumentFolderLock&) = delete;
    bool WasAbandoned() const { return m_lock.WasAbandoned(); }
    // Releases now (once); a failing release raises the system error.
    void Leave();

private:
    void Forget();

    const Tolvar::CMutex* m_mutex;
    Tolvar::CMutexLock m_lock;
    bool m_remembered = true;
};

} // namespace Image
