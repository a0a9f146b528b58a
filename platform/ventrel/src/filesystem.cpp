// Path functions, folders, listing, the virtual root folder and temporary files.
#include "Vtrl/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Vtrl/module.h"
#include "posixio.h"

namespace Vtrl {

namespace {

using Posix::OsPath;
using Posix::RaiseFileError;
using Posix::RetryEintr;

// System paths are UTF-8 bytes; converting them here lets Merge, the listings and the error
// reports work on one string type.
CUnicodeString FromOs(std::string_view path)
{
    return CUnicodeString::FromUtf8(path);
}

// A non-empty value of an environment variable, or null.
const char* EnvValue(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset, so callers take their default instead of
    // working with an empty path.
    return value != nullptr && value[0] != 0 ? value : nullptr;
}

uint64_t RandomBits()
{
    // GRND_NONBLOCK makes the call fail instead of waiting while the kernel has no entropy yet. A
    // failed or short read falls through to the mix below.
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    // Without entropy yet, names only need to differ: O_EXCL and mkdir catch the rest.
    static std::atomic<uint64_t> counter{0};
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The pid helps to separate processes that read the same clock value, and the counter
    // separates calls within one process.
    return (now * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
}

// Pads to a fixed width in lowercase, so 255 gives "00000000000000ff". RootOwner accepts exactly
// this shape, so the two must change together.
std::string Hex16(uint64_t value)
{
    // Sixteen digits and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Sole owner of a descriptor; a negative number means it holds none. RaiseFileError leaves
// functions by exception, and this closes the descriptor on those paths too.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // Two owners would close the same number twice, and by the second time it may belong to
    // another open file.
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor does nothing.
    // Copy needs this to look at the result of close itself.
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// --- Tree deletion ---------------------------------------------------------

std::vector<std::string> DirectoryNames(int dirFd, const CUnicodeString& where)
{
    // closedir also closes the descriptor given to fdopendir, so it gets a duplicate and the
    // caller's dirFd stays usable. A duplicate shares its read position with dirFd, hence the
    // rewind before reading.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        RaiseFileError(errno, where, u"list");
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        // close may overwrite errno, so the reason is saved first.
        const int error = errno;
        ::close(copy);
        RaiseFileError(error, where, u"list");
    }
    ::rewinddir(dir);
    // The names are gathered completely before returning, so RemoveContents can delete entries
    // without disturbing a running readdir.
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
        // Storing the name may have changed errno since the last readdir.
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        RaiseFileError(error, where, u"list");
    }
    return names;
}

// Empties the folder open as `dirFd`. Every entry is examined without following
// links, and folders are entered only through O_NOFOLLOW, so a link that is
// swapped in between is removed as a link.
void RemoveContents(int dirFd, const CUnicodeString& where)
{
    // Works depth first: a subfolder is emptied through its own descriptor by a recursive call
    // before it is removed, since AT_REMOVEDIR fails on a folder that still has entries.
    for (const std::string& name : DirectoryNames(dirFd, where)) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing is already in the wanted state.
            if (errno == ENOENT) {
                continue;
            }
            RaiseFileError(errno, FileSystem::Merge(where, FromOs(name)), u"delete");
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = RetryEintr(
                [&] { return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
            if (sub >= 0) {
                CFd subFd(sub);
                // The merged path serves error messages; the deletion itself goes through the
                // descriptor, so renaming a parent folder does not redirect it.
                RemoveContents(sub, FileSystem::Merge(where, FromOs(name)));
                if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
                    continue;
                }
                RaiseFileError(errno, FileSystem::Merge(where, FromOs(name)), u"delete");
            }
            // ELOOP or ENOTDIR means the entry stopped being a folder after fstatat looked at it.
            // It then falls through to the plain unlinkat below.
            if (errno != ELOOP && errno != ENOTDIR) {
                RaiseFileError(errno, FileSystem::Merge(where, FromOs(name)), u"delete");
            }
        }
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            RaiseFileError(errno, FileSystem::Merge(where, FromOs(name)), u"delete");
        }
    }
}

// --- Wildcards ---------------------------------------------------------------

bool WildcardMatch(std::u16string_view name, std::u16string_view pattern)
{
    // Greedy matching that backs up to the last '*' only: linear in practice and
    // at worst name length x pattern length, never exponential.
    size_t n = 0;
    size_t p = 0;
    // npos means that no '*' has been seen yet, so a mismatch is final. Otherwise starP is the
    // last '*' and starN the place in the name where the text it covers ends.
    size_t starP = std::u16string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        // Tested before the ordinary comparison, so a '*' in the pattern acts as a wildcard even
        // where the name has a '*' too. It covers nothing at first.
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || ToUpperUnit(pattern[p]) == ToUpperUnit(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::u16string_view::npos) {
            // The last '*' takes one more unit and the rest of the pattern starts over. With
            // "a.b.txt" and "*.txt", the first dot matches, 'b' fails against 't', and the retries
            // go on until '*' covers "a.b".
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, which match nothing:
    // "abc" fits "abc**" but not "abc?".
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

// --- Private folders ---------------------------------------------------------

// Makes sure `path` is a folder of ours, reachable by no one else: created with
// mode 0700 when missing; a symbolic link or a folder of another user is refused.
void EnsurePrivateFolder(const std::string& path)
{
    // EEXIST is no failure yet; the checks below decide whether what is already there can be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        RaiseFileError(errno, FromOs(path), u"create folder");
    }
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(path.c_str(), &st) != 0) {
        RaiseFileError(errno, FromOs(path), u"create folder");
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        RaiseFileError(EPERM, FromOs(path), u"use private folder");
    }
    // The mask includes the setuid, setgid and sticky bits, so these are cleared as well. This
    // also repairs a mode that the umask cut down in mkdir.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        RaiseFileError(errno, FromOs(path), u"use private folder");
    }
}

// With TMPDIR set to "/var/tmp/" and user id 1000 the result is "/var/tmp/ventrel-1000". The
// folder is created or checked on each call.
std::string PerUserTempDir()
{
    const char* tmp = EnvValue("TMPDIR");
    // A relative TMPDIR is ignored, as its meaning would change with the current folder.
    std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    // Stops at one character so that "/" itself survives; the join below then adds no second slash
    // to it.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string path = base + (base == "/" ? "" : "/") + "ventrel-" + std::to_string(::geteuid());
    EnsurePrivateFolder(path);
    return path;
}

// Used both to build root names and to recognise them. A per-user folder such as "ventrel-1000"
// starts the same way but has no second dash, so RootOwner returns 0 for it.
constexpr std::string_view RootPrefix = "ventrel-";

// The pid of a root folder name "ventrel-<pid>-<16 hex digits>", or 0.
pid_t RootOwner(std::string_view name)
{
    if (!name.starts_with(RootPrefix)) {
        return 0;
    }
    name.remove_prefix(RootPrefix.size());
    const size_t dash = name.find('-');
    // At most nine digits are accepted, so the pid stays below 1000000000 and the sum below cannot
    // overflow a 32-bit pid_t.
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash - 1 != 16) {
        return 0;
    }
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        pid = pid * 10 + (name[i] - '0');
    }
    for (char c : name.substr(dash + 1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return 0;
        }
    }
    return pid;
}

// Removes the roots of processes that are gone. A live root holds an exclusive
// lock on its folder, which also protects roots of processes in other pid
// namespaces and roots whose pid was reused.
void RemoveDeadRoots(const std::string& parent)
{
    // The sweep is best effort: if the parent cannot be opened or listed, it returns quietly and
    // the new root is still created.
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return;
    }
    CFd parentGuard(parentFd);
    std::vector<std::string> names;
    try {
        names = DirectoryNames(parentFd, FromOs(parent));
    } catch (const CException&) {
        return;
    }
    for (const std::string& name : names) {
        const pid_t pid = RootOwner(name);
        // Signal 0 sends nothing and just tests whether the process exists. Only ESRCH proves it
        // gone; EPERM means that it runs under another user. errno is read last, right after kill
        // has failed.
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat st {};
        // The name alone proves nothing, so the entry must also be a real folder that belongs to
        // this user.
        if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        const int rootFd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (rootFd < 0) {
            continue;
        }
        CFd rootGuard(rootFd);
        // LOCK_NB makes a held lock fail at once instead of stalling the start. rootGuard keeps
        // the lock during the removal, so two sweeping processes cannot empty the same root
        // together.
        if (::flock(rootFd, LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        try {
            RemoveContents(rootFd, FromOs(parent + "/" + name));
            ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        } catch (const CException&) {
            // Whatever could not be removed now is tried again by the next process.
        }
    }
}

// Owns the root folder of the process. It either adopts the folder named by the environment or
// makes a new one with a unique name, and deletes at exit just what it made itself.
class CVirtualRoot {
public:
    CVirtualRoot()
    {
        if (const char* given = EnvValue("VENTREL_VIRTUAL_ROOT")) {
            const std::string path = given;
            if (::mkdir(path.c_str(), 0700) == 0) {
                // Set only when mkdir made the folder; one that existed before is left in place at
                // exit.
                m_removeAtExit = true;
                ::chmod(path.c_str(), 0700);
            } else if (errno != EEXIST) {
                RaiseFileError(errno, FromOs(path), u"create virtual root");
            }
            struct stat st {};
            // stat follows links, so the given path may be a link to a folder, and the owner and
            // mode checks below apply to the folder it leads to.
            if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                RaiseFileError(ENOTDIR, FromOs(path), u"create virtual root");
            }
            // The root holds page pixels and the files of open documents: a folder
            // that another user owns or may write to (and so may replace what is
            // in it) is not used.
            if (st.st_uid != ::geteuid()) {
                RaiseFileError(EPERM, FromOs(path), u"use virtual root (owned by another user)");
            }
            if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
                RaiseFileError(EPERM, FromOs(path), u"use virtual root (others may write to it)");
            }
            // IsVirtualObject compares paths as text, so the stored root must have the same
            // canonical form as the paths tested against it.
            m_path = FileSystem::CanonicalizePath(FromOs(path));
            return;
        }
        std::string parent;
        if (const char* runtime = EnvValue("XDG_RUNTIME_DIR")) {
            struct stat st {};
            // The runtime folder is taken only when it is absolute, a folder of this user,
            // writable and searchable. If one test fails, the per-user temporary folder takes its
            // place.
            if (runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                ::access(runtime, W_OK | X_OK) == 0) {
                parent = runtime;
            }
        }
        if (parent.empty()) {
            parent = PerUserTempDir();
        }
        RemoveDeadRoots(parent);
        std::string path;
        for (int attempt = 0;; ++attempt) {
            // Process 4321 with random bits 255 gets "ventrel-4321-00000000000000ff", the form
            // that RootOwner reads back.
            path = parent + "/" + std::string(RootPrefix) + std::to_string(::getpid()) + "-" + Hex16(RandomBits());
            if (::mkdir(path.c_str(), 0700) == 0) {
                break;
            }
            // Only a name clash is worth another try with new bits, and the 101st failure gives
            // up. Other errors would just repeat.
            if (errno != EEXIST || attempt == 100) {
                RaiseFileError(errno, FromOs(path), u"create virtual root");
            }
        }
        m_removeAtExit = true;
        // The mode is exact whatever the umask says.
        ::chmod(path.c_str(), 0700);
        // The descriptor stays open as long as this object, because the lock lives with it. The
        // kernel drops the lock when the process dies, even in a crash, which lets a later sweep
        // take it. O_CLOEXEC keeps started programs from holding it on.
        m_lockFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_lockFd >= 0) {
            ::flock(m_lockFd, LOCK_EX | LOCK_NB);
        }
        m_path = FileSystem::CanonicalizePath(FromOs(path));
    }

    ~CVirtualRoot()
    {
        // A forked child that exits must not take its parent's root with it.
        if (m_removeAtExit && ::getpid() == m_owner) {
            // The tree goes while the lock is still held, and the lock is closed afterwards. The
            // exception must be caught here, since one that leaves a destructor ends the program.
            try {
                FileSystem::DelTree(m_path);
            } catch (const CException&) {
                // Left for the dead-root sweep of a later process.
            }
        }
        if (m_lockFd >= 0) {
            ::close(m_lockFd);
        }
    }

    CVirtualRoot(const CVirtualRoot&) = delete;
    CVirtualRoot& operator=(const CVirtualRoot&) = delete;

    const CUnicodeString& Path() const { return m_path; }

private:
    CUnicodeString m_path;
    // Recorded at construction. A forked child inherits the value but has another pid, which is
    // how the destructor tells them apart.
    pid_t m_owner = ::getpid();
    bool m_removeAtExit = false;
    int m_lockFd = -1;
};

// The folder is made at the first request rather than at program start, and the static object's
// destructor removes it at normal exit.
CVirtualRoot& VirtualRoot()
{
    // Thread-safe on first use; a failed creation is tried again by the next call.
    static CVirtualRoot root;
    return root;
}

} // namespace

namespace FileSystem {

// Joins with exactly one slash: "/a/" and "/b" give "/a/b", and "/" and "b" give "/b". A leading
// slash does not make the name absolute. If one side is empty, the other is returned unchanged.
CUnicodeString Merge(const CUnicodeString& folder, const CUnicodeString& name)
{
    if (folder.IsEmpty()) {
        return name;
    }
    if (name.IsEmpty()) {
        return folder;
    }
    std::u16string result = folder.Std();
    while (result.size() > 1 && result.back() == u'/') {
        result.pop_back();
    }
    const std::u16string_view tail = name.View();
    // A name made of slashes alone gives npos; min turns that into the length, so substr returns
    // an empty tail instead of throwing.
    const size_t start = std::min(tail.find_first_not_of(u'/'), tail.size());
    if (result.back() != u'/') {
        result += u'/';
    }
    result += tail.substr(start);
    return CUnicodeString(std::move(result));
}

// Keeps the final slash, so "/a/b.txt" gives "/a/", and adding GetNameExt restores the whole path.
// Without a slash the result is empty.
CUnicodeString GetDrivePath(const CUnicodeString& path)
{
    const size_t slash = path.View().rfind(u'/');
    return slash == std::u16string_view::npos ? CUnicodeString() : CUnicodeString(path.View().substr(0, slash + 1));
}

CUnicodeString GetNameExt(const CUnicodeString& path)
{
    const size_t slash = path.View().rfind(u'/');
    return slash == std::u16string_view::npos ? path : CUnicodeString(path.View().substr(slash + 1));
}

// Looks at the last component only, so the dot in "/a.b/c" does not count. The result includes its
// dot: "x.tar.gz" gives ".gz".
CUnicodeString GetExt(const CUnicodeString& path)
{
    const CUnicodeString name = GetNameExt(path);
    const size_t dot = name.View().rfind(u'.');
    return dot == std::u16string_view::npos ? CUnicodeString() : CUnicodeString(name.View().substr(dot));
}

// Cuts at the same dot as GetExt, so the two results joined give the full name. For ".profile" the
// name is empty and the extension is everything.
CUnicodeString GetName(const CUnicodeString& path)
{
    const CUnicodeString name = GetNameExt(path);
    const size_t dot = name.View().rfind(u'.');
    return dot == std::u16string_view::npos ? name : CUnicodeString(name.View().substr(0, dot));
}

// The new extension may come with or without its dot: "/a/b.txt" becomes "/a/b.pdf" for both "pdf"
// and ".pdf". An empty one removes the old extension.
CUnicodeString ReplaceExt(const CUnicodeString& path, const CUnicodeString& ext)
{
    CUnicodeString result = GetDrivePath(path) + GetName(path);
    if (!ext.IsEmpty()) {
        if (ext[0] != u'.') {
            result += u'.';
        }
        result += ext;
    }
    return result;
}

// Also works for paths that do not exist yet, which realpath alone would refuse.
CUnicodeString CanonicalizePath(const CUnicodeString& path)
{
    CheckInternal(!path.IsEmpty());
    std::string text = OsPath(path, u"canonicalize");
    if (text[0] != '/') {
        // With a null buffer getcwd allocates the result itself, so it must be released with free.
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) {
            RaiseFileError(errno, path, u"canonicalize");
        }
        text = std::string(cwd) + "/" + text;
        std::free(cwd);
    }
    // These views point into text, which must not change from here on.
    std::vector<std::string_view> parts;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view part(text.data() + start, end - start);
        // Applied to the written path before links are looked up. At the root there is nothing to
        // drop, so "/../a" gives "/a".
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // The longest prefix that resolves gives the links; the rest stays as written.
    for (size_t kept = parts.size();; --kept) {
        std::string prefix;
        for (size_t i = 0; i < kept; ++i) {
            prefix += '/';
            prefix += parts[i];
        }
        char* real = ::realpath(prefix.empty() ? "/" : prefix.c_str(), nullptr);
        // Zero parts end the loop even if realpath fails on "/", so the unsigned counter cannot
        // wrap around.
        if (real != nullptr || kept == 0) {
            std::string result = real != nullptr ? real : "/";
            std::free(real);
            for (size_t i = kept; i < parts.size(); ++i) {
                if (result.back() != '/') {
                    result += '/';
                }
                result += parts[i];
            }
            return FromOs(result);
        }
    }
}

// Stricter than POSIX, where only '/' and the null character are barred from names: control
// characters and the symbols reserved on Windows are refused too.
bool IsValidNameSymbol(char16_t symbol)
{
    if (symbol < 0x20 || symbol == 0x7F) {
        return false;
    }
    return std::u16string_view(u"/\\:*?\"<>|").find(symbol) == std::u16string_view::npos;
}

// Tests existence, not permission, since the mode is ignored. Links are followed, so a dangling
// one gives false, and devices or sockets count as files.
bool AccessFile(const CUnicodeString& path, uint32_t /*mode*/)
{
    struct stat st {};
    return !path.IsEmpty() && ::stat(OsPath(path, u"access").c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool AccessDir(const CUnicodeString& path, uint32_t /*mode*/)
{
    struct stat st {};
    return !path.IsEmpty() && ::stat(OsPath(path, u"access").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that already exists counts as success; a file in its place is an error.
void MakeDir(const CUnicodeString& path, bool withParents)
{
    CheckInternal(!path.IsEmpty());
    const std::string text = OsPath(path, u"create folder");
    if (::mkdir(text.c_str(), 0777) == 0) {
        return;
    }
    int error = errno;
    // ENOENT means that a parent is missing. For "/a/b/c" with only "/a" present, the recursive
    // call makes "/a/b" and then "c" is tried once more.
    if (error == ENOENT && withParents) {
        std::string parent = text;
        // Without this, the parent of "/a/b/" would be found as "/a/b", the very folder being
        // made.
        while (parent.size() > 1 && parent.back() == '/') {
            parent.pop_back();
        }
        const size_t slash = parent.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            MakeDir(FromOs(parent.substr(0, slash)), true);
            if (::mkdir(text.c_str(), 0777) == 0) {
                return;
            }
            error = errno;
        }
    }
    struct stat st {};
    // This also accepts a folder that another process made in the meantime.
    if (error == EEXIST && ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return;
    }
    RaiseFileError(error, path, u"create folder");
}

// Given a link, removes the link and leaves what it points to. A path that does not exist is an
// error here, unlike an entry that vanishes inside the tree.
void DelTree(const CUnicodeString& path)
{
    CheckInternal(!path.IsEmpty());
    const std::string text = OsPath(path, u"delete");
    struct stat st {};
    if (::lstat(text.c_str(), &st) != 0) {
        RaiseFileError(errno, path, u"delete");
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(text.c_str()) != 0) {
            RaiseFileError(errno, path, u"delete");
        }
        return;
    }
    const int fd = RetryEintr([&] { return ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        RaiseFileError(errno, path, u"delete");
    }
    {
        // The inner scope closes the descriptor before the emptied folder itself is removed.
        CFd guard(fd);
        RemoveContents(fd, path);
    }
    if (::rmdir(text.c_str()) != 0) {
        RaiseFileError(errno, path, u"delete");
    }
}

// A new target takes the permission bits of the source, less the umask. An existing target keeps
// its own mode and has its content replaced.
void Copy(const CUnicodeString& source, const CUnicodeString& target)
{
    const std::string from = OsPath(source, u"copy");
    const std::string to = OsPath(target, u"copy to");
    CFd in(RetryEintr([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
    if (in.Get() < 0) {
        RaiseFileError(errno, source, u"copy");
    }
    struct stat inStat {};
    if (::fstat(in.Get(), &inStat) != 0) {
        RaiseFileError(errno, source, u"copy");
    }
    if (S_ISDIR(inStat.st_mode)) {
        RaiseFileError(EISDIR, source, u"copy");
    }
    // Not truncated on open: truncating a target that is the source itself would
    // destroy the data before it is read.
    CFd out(RetryEintr(
        [&] { return ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, inStat.st_mode & 0777); }));
    if (out.Get() < 0) {
        RaiseFileError(errno, target, u"copy to");
    }
    struct stat outStat {};
    if (::fstat(out.Get(), &outStat) != 0) {
        RaiseFileError(errno, target, u"copy to");
    }
    // Device and inode identify the file itself, so hard links and symbolic links to the source
    // are caught where comparing paths would miss them. This must come before the ftruncate.
    if (outStat.st_dev == inStat.st_dev && outStat.st_ino == inStat.st_ino) {
        RaiseFileError(EINVAL, target, u"copy onto itself");
    }
    if (RetryEintr([&] { return ::ftruncate(out.Get(), 0); }) != 0) {
        RaiseFileError(errno, target, u"copy to");
    }
    bool kernelCopy = true;
    for (;;) {
        ssize_t moved = -1;
        if (kernelCopy) {
            // Null offsets make the kernel use and advance the positions of both descriptors. The
            // next round, or the read and write loop after a fallback, therefore continues where
            // the last call stopped.
            moved = RetryEintr([&] { return ::copy_file_range(in.Get(), nullptr, out.Get(), nullptr, 1 << 30, 0); });
            // With these errors the kernel or file system declines this kind of copy, so plain
            // reads and writes take over.
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
            if (moved < 0) {
                RaiseFileError(errno, target, u"copy to");
            }
        } else {
            std::vector<char> buffer(1 << 20);
            for (;;) {
                const ssize_t got = RetryEintr([&] { return ::read(in.Get(), buffer.data(), buffer.size()); });
                if (got < 0) {
                    RaiseFileError(errno, source, u"copy");
                }
                if (got == 0) {
                    break;
                }
                for (ssize_t done = 0; done < got;) {
                    const ssize_t put = RetryEintr(
                        [&] { return ::write(out.Get(), buffer.data() + done, static_cast<size_t>(got - done)); });
                    // write may take fewer bytes than asked, so the loop continues from done. A
                    // result of zero is reported as EIO, as it would otherwise loop forever.
                    if (put <= 0) {
                        RaiseFileError(put < 0 ? errno : EIO, target, u"copy to");
                    }
                    done += put;
                }
            }
            // The inner loop has read to the end of the source, so this ends the outer loop just
            // as a kernel copy of zero bytes does.
            moved = 0;
        }
        if (moved == 0) {
            break;
        }
    }
    // Some file systems report a failed write only at close, so the result matters. Release keeps
    // the destructor from closing again, and after EINTR Linux has already freed the descriptor.
    if (::close(out.Release()) != 0 && errno != EINTR) {
        RaiseFileError(errno, target, u"copy to");
    }
}

void Remove(const CUnicodeString& path)
{
    if (::unlink(OsPath(path, u"remove").c_str()) != 0) {
        RaiseFileError(errno, path, u"remove");
    }
}

void SetAttributes(const CUnicodeString& path, uint32_t attributes)
{
    const std::string text = OsPath(path, u"set attributes");
    struct stat st {};
    if (::stat(text.c_str(), &st) != 0) {
        RaiseFileError(errno, path, u"set attributes");
    }
    mode_t mode = st.st_mode & 07777;
    // Read-only clears the write bits of everyone, so 0644 becomes 0444. Without the flag only the
    // owner's write bit is added, so 0444 becomes 0644.
    mode = (attributes & FA_ReadOnly) != 0 ? mode & ~mode_t{0222} : mode | S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::chmod(text.c_str(), mode) != 0) {
        RaiseFileError(errno, path, u"set attributes");
    }
}

bool MatchesPattern(const CUnicodeString& name, const CUnicodeString& pattern)
{
    // "*.*" stands for every name here, as on Windows. WildcardMatch alone would demand a dot and
    // miss a name like "README".
    if (pattern == u"*.*" || pattern == u"*") {
        return true;
    }
    return WildcardMatch(name.View(), pattern.View());
}

std::vector<CFileListEntry> ListFiles(const CUnicodeString& folder, const CUnicodeString& pattern, uint32_t flags)
{
    const std::string text = OsPath(folder, u"list");
    CFd dirFd(RetryEintr([&] { return ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (dirFd.Get() < 0) {
        RaiseFileError(errno, folder, u"list");
    }
    std::vector<CFileListEntry> entries;
    for (const std::string& osName : DirectoryNames(dirFd.Get(), folder)) {
        // Names that start with a dot are the hidden ones on POSIX and need LF_Hidden to be
        // listed.
        if (osName[0] == '.' && (flags & LF_Hidden) == 0) {
            continue;
        }
        CUnicodeString name = FromOs(osName);
        if (!MatchesPattern(name, pattern)) {
            continue;
        }
        struct stat st {};
        bool isDirectory = false;
        // Follows links, so a link to a folder is listed as a folder. A dangling link fails here
        // but passes the second call, and then counts as a file.
        if (::fstatat(dirFd.Get(), osName.c_str(), &st, 0) == 0) {
            isDirectory = S_ISDIR(st.st_mode);
        } else if (::fstatat(dirFd.Get(), osName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // removed meanwhile
        }
        if ((flags & (isDirectory ? LF_Directories : LF_Files)) == 0) {
            continue;
        }
        CFileListEntry entry;
        // Merge needs the name, so the path must be built before the name is moved away.
        entry.Path = Merge(folder, name);
        entry.Name = std::move(name);
        entry.IsDirectory = isDirectory;
        entries.push_back(std::move(entry));
    }
    // readdir gives no particular order; sorting by name makes the result independent of the file
    // system.
    std::sort(entries.begin(), entries.end(),
              [](const CFileListEntry& a, const CFileListEntry& b) { return a.Name < b.Name; });
    return entries;
}

// The first call creates the folder and can therefore raise a file error.
CUnicodeString GetVirtualRootDir()
{
    return VirtualRoot().Path();
}

bool IsVirtualObject(const CUnicodeString& path)
{
    if (path.IsEmpty()) {
        return false;
    }
    const CUnicodeString& root = VirtualRoot().Path();
    const CUnicodeString canonical = CanonicalizePath(path);
    // The added slash keeps siblings out: with the root "/r/a", the path "/r/a/x" is inside but
    // "/r/ab" is not.
    return canonical == root || canonical.StartsWith(root + u"/");
}

CUnicodeString GetModuleFileNameW(void* moduleHandle)
{
    return GetModuleFilePath(moduleHandle);
}

} // namespace FileSystem

namespace TempFile {

CUnicodeString GetTemporaryDir()
{
    return FromOs(PerUserTempDir());
}

} // namespace TempFile

// On return the file exists, empty and with mode 0600, so the name is reserved and not merely
// unused. An empty folder argument selects the virtual root.
CTemporaryFileName::CTemporaryFileName(const CUnicodeString& folder, const CUnicodeString& prefix,
                                       const CUnicodeString& ext)
{
    const CUnicodeString base = folder.IsEmpty() ? FileSystem::GetVirtualRootDir() : folder;
    CUnicodeString suffix;
    if (!ext.IsEmpty()) {
        suffix = ext[0] == u'.' ? ext : u"." + ext;
    }
    for (int attempt = 0;; ++attempt) {
        CUnicodeString name = FileSystem::Merge(base, prefix + FromOs(Hex16(RandomBits())) + suffix);
        const std::string text = OsPath(name, u"create temporary file");
        // O_EXCL makes the call fail if something already has this name, a link included, so an
        // existing file is not taken over.
        const int fd = RetryEintr(
            [&] { return ::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
        if (fd >= 0) {
            ::close(fd);
            m_name = std::move(name);
            return;
        }
        if (errno != EEXIST || attempt == 100) {
            RaiseFileError(errno, name, u"create temporary file");
        }
    }
}

// The result of unlink is ignored, so a file that was already moved or deleted causes no error.
CTemporaryFileName::~CTemporaryFileName()
{
    ::unlink(m_name.ToUtf8().c_str());
}

// The environment variable replaces only the module folder; both subfolders are still appended to
// it. The path is just composed, without being created or checked.
CUnicodeString GetSharedFilesFolder(const CUnicodeString& moduleDir, const CUnicodeString& sub,
                                    const CUnicodeString& second)
{
    const char* shared = EnvValue("VENTREL_SHARED_FILES");
    CUnicodeString folder = shared != nullptr ? FromOs(shared) : moduleDir;
    if (!sub.IsEmpty()) {
        folder = FileSystem::Merge(folder, sub);
    }
    if (!second.IsEmpty()) {
        folder = FileSystem::Merge(folder, second);
    }
    return folder;
}

} // namespace Vtrl
