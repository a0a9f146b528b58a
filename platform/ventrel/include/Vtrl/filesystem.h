// The file system of the framework: path functions, folders, listing, the virtual
// root folder of the process and temporary files.
//
// Paths use '/' as separator. A backslash is an ordinary character on this
// platform, although IsValidNameSymbol refuses it in names. Paths are converted to
// UTF-8 where they meet the operating system. Failures of system calls raise
// CFileException with the path and the operation.
#pragma once

#include <cstdint>
#include <vector>

#include "Vtrl/defs.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

namespace FileSystem {

// folder + '/' + name with exactly one separator between them. An empty folder
// gives the name, an empty name the folder.
VTRL_API CUnicodeString Merge(const CUnicodeString& folder, const CUnicodeString& name);
// The folder part with its trailing '/' ("" when the path has no '/').
VTRL_API CUnicodeString GetDrivePath(const CUnicodeString& path);
// The extension of the last path component with its dot ("" when it has no dot).
VTRL_API CUnicodeString GetExt(const CUnicodeString& path);
// The last path component without its extension.
VTRL_API CUnicodeString GetName(const CUnicodeString& path);
// The last path component.
VTRL_API CUnicodeString GetNameExt(const CUnicodeString& path);
// The path with the extension of its last component replaced by `ext` (a leading
// dot is added when missing); an empty `ext` removes the extension.
VTRL_API CUnicodeString ReplaceExt(const CUnicodeString& path, const CUnicodeString& ext);

// The absolute form of a path (relative paths are taken from the current folder),
// cleaned lexically of ".", "..", repeated and trailing separators, with symbolic
// links resolved on the longest prefix that exists; the rest is kept as written
// and the case is preserved. An empty path is an internal error.
VTRL_API CUnicodeString CanonicalizePath(const CUnicodeString& path);

// Whether a character may appear in a file name: not a control character
// (U+0000..U+001F, U+007F) nor one of / \ : * ? " < > |.
VTRL_API bool IsValidNameSymbol(char16_t symbol);

// Whether `path` names an existing file (not a folder). `mode` is accepted for
// the callers' access masks and not interpreted.
VTRL_API bool AccessFile(const CUnicodeString& path, uint32_t mode = 0);
// Whether `path` names an existing folder. `mode` as for AccessFile.
VTRL_API bool AccessDir(const CUnicodeString& path, uint32_t mode = 0);

// Creates a folder (mode 0777 less the umask), with its missing parents when asked.
// An existing folder is not an error; an existing file of that name is (EEXIST).
VTRL_API void MakeDir(const CUnicodeString& path, bool withParents);
// Deletes a folder with everything below it. Symbolic links are removed, never
// followed, so nothing outside the tree is touched; a symbolic link given as the
// tree itself is removed alone.
VTRL_API void DelTree(const CUnicodeString& path);
// Copies a file, replacing the target's content; the target gets the source's
// permission bits when it is created. Copying a file onto itself is EINVAL.
VTRL_API void Copy(const CUnicodeString& source, const CUnicodeString& target);
// Deletes a file (a missing one is ENOENT).
VTRL_API void Remove(const CUnicodeString& path);

// Attribute words: only the read-only bit has an effect (it clears the write
// permission bits; without it the owner may write). The others are accepted.
enum FileAttributes : uint32_t {
    FA_ReadOnly = 0x0001,
    FA_Hidden = 0x0002,
    FA_Archive = 0x0020,
    FA_Normal = 0x0080,
};
VTRL_API void SetAttributes(const CUnicodeString& path, uint32_t attributes);

// Listing flags.
enum ListFlags : uint32_t {
    LF_Directories = 0x0001, // list folders
    LF_Hidden = 0x0002,      // list names beginning with '.' too ("." and ".." never)
    LF_Files = 0x0004,       // list files (everything that is not a folder)
};
struct CFileListEntry {
    CUnicodeString Path; // folder merged with the name
    CUnicodeString Name;
    bool IsDirectory = false;
};
// The entries of `folder` whose names match `pattern`, sorted by name. Patterns
// are those of Windows: '*' matches any run of characters, '?' one character,
// "*.*" everything; letters match without regard to case. Symbolic links are
// listed by what they point to (a dangling one as a file). A missing folder
// raises CFileException.
VTRL_API std::vector<CFileListEntry> ListFiles(const CUnicodeString& folder, const CUnicodeString& pattern,
                                               uint32_t flags);
// Whether `name` matches `pattern` in the sense of ListFiles.
VTRL_API bool MatchesPattern(const CUnicodeString& name, const CUnicodeString& pattern);

// The virtual root folder of the process: a private folder (mode 0700), created on
// first use and removed with its content when the process exits. It is
// $VENTREL_VIRTUAL_ROOT when that is set (created when missing, and then removed at
// exit; an existing folder that belongs to another user, or that its group or others
// may write to, is refused with CFileException EPERM naming it), else a new folder "ventrel-<pid>-<random>" under
// $XDG_RUNTIME_DIR, else one under the per-user folder "ventrel-<uid>" of $TMPDIR or /tmp. Folders left by processes
// that died are removed at first use. The result is canonical and has no trailing separator.
VTRL_API CUnicodeString GetVirtualRootDir();
// Whether `path` is the virtual root folder or lies below it (after CanonicalizePath).
VTRL_API bool IsVirtualObject(const CUnicodeString& path);

// Full path of a module's file (the handle is that of Vtrl/module.h; null is the
// main program).
VTRL_API CUnicodeString GetModuleFileNameW(void* moduleHandle);

} // namespace FileSystem

namespace TempFile {

// The per-user temporary folder "ventrel-<uid>" under $TMPDIR or /tmp: created with
// mode 0700 when missing, and refused (CFileException, EPERM) when it is a symbolic
// link, not ours or open to others.
VTRL_API CUnicodeString GetTemporaryDir();

} // namespace TempFile

// A new, empty temporary file that lives as long as this object: created with
// O_EXCL and mode 0600 as "<prefix><random>.<ext>" inside `folder` (the virtual
// root folder when `folder` is empty); the destructor removes it.
class VTRL_API CTemporaryFileName {
public:
    CTemporaryFileName(const CUnicodeString& folder, const CUnicodeString& prefix, const CUnicodeString& ext);
    ~CTemporaryFileName();
    CTemporaryFileName(const CTemporaryFileName&) = delete;
    CTemporaryFileName& operator=(const CTemporaryFileName&) = delete;
    // The full path.
    const CUnicodeString& Name() const { return m_name; }

private:
    CUnicodeString m_name;
};

// The shared-files folder of a module: $VENTREL_SHARED_FILES/<sub>[/<second>] when
// that variable is set, else <moduleDir>/<sub>[/<second>]; empty parts are left out.
VTRL_API CUnicodeString GetSharedFilesFolder(const CUnicodeString& moduleDir, const CUnicodeString& sub,
                                             const CUnicodeString& second);

} // namespace Vtrl
