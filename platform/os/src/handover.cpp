// The hand-over folder of mapped files: publishing, taking and sweeping entries.
#include "os/handover.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "Vtrl/errors.h"

namespace Os {

namespace {

// Passes open files between processes of one user through a private folder. The writer constructs
// a CHandOverEntry, which links or copies the file in under its process id and a random token; the
// reader gives the same two numbers and the length to OpenHandOverEntry and gets a descriptor.
// Both sides work through the single CFolder, which opens the folder at first use and sweeps out
// entries of processes that have ended. Folder and publishing errors are raised here, while a bad
// entry or dead writer is returned as a result code.
[[noreturn]] void RaiseSystemError(int error, const char16_t* operation)
{
    Vtrl::GenerateCheckLastError(error, operation);
}

// Writer and reader must arrive at the same path, so both need the same XDG_RUNTIME_DIR or both
// need to lack a usable one. The fallback carries the effective user id, which keeps users apart
// in the shared /tmp.
std::string ChooseFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::string(runtime) + "/ventrel-handover";
    }
    return "/tmp/ventrel-handover-" + std::to_string(::geteuid());
}

// The pid of an entry name "<pid>-<token>", or 0 for any other name.
pid_t EntryOwner(std::string_view name)
{
    const size_t dash = name.find('-');
    // Nine digits at most keep the pid sum below within 32 bits (999999999 fits), and 19 digits
    // are what the largest token, 9223372036854775807, needs. "4711-82" gives 4711; "4711-" and
    // "-82" give 0.
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == name.size() ||
        name.size() - dash - 1 > 19) {
        return 0;
    }
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        pid = pid * 10 + (name[i] - '0');
    }
    for (const char c : name.substr(dash + 1)) {
        if (c < '0' || c > '9') {
            return 0;
        }
    }
    return pid;
}

bool IsAlive(pid_t pid)
{
    // Signal 0 delivers nothing and only tests for existence. A refusal such as EPERM still proves
    // the process exists, so ESRCH alone counts as dead.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

class CFolder {
public:
    // The folder's descriptor; the first call creates, checks and sweeps it.
    int Descriptor()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        // If Open raises, m_fd stays negative and the next call tries again. The sweep ends before
        // the descriptor is handed out, so it cannot remove an entry this process publishes
        // afterwards.
        if (m_fd < 0) {
            Open();
            Sweep(true);
        }
        return m_fd;
    }
    const std::string& Path()
    {
        Descriptor();
        return m_path;
    }
    void SweepAgain()
    {
        // Must come before the guard: Descriptor locks the same non-recursive mutex.
        const int fd = Descriptor();
        (void)fd;
        const std::lock_guard<std::mutex> guard(m_mutex);
        Sweep(false);
    }

private:
    void Open()
    {
        std::string path = ChooseFolder();
        // An existing folder is accepted here; the checks on the opened descriptor decide whether
        // it is usable.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            RaiseSystemError(errno, u"mkdir hand-over folder");
        }
        // O_NOFOLLOW refuses a symbolic link planted in place of the folder.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            RaiseSystemError(errno, u"open hand-over folder");
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            RaiseSystemError(error, u"stat hand-over folder");
        }
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
            ::close(fd);
            RaiseSystemError(EACCES, u"hand-over folder belongs to another user");
        }
        // Any group or other permission is taken away: 0755 leaves 055 under the mask and is reset
        // to 0700, while 0700 leaves 0 and is kept.
        if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
            const int error = errno;
            ::close(fd);
            RaiseSystemError(error, u"chmod hand-over folder");
        }
        // Set only after the checks have passed, since a non-negative m_fd means the folder is
        // ready.
        m_fd = fd;
        m_path = std::move(path);
    }

    // With m_mutex held. At the first use this process has published nothing yet, so entries
    // under its own id are a dead predecessor's.
    void Sweep(bool includingOwn) const
    {
        // A separate descriptor, because closedir closes the one it was given and m_fd has to stay
        // open. Failing to list just skips the sweep.
        const int listing = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) {
            return;
        }
        DIR* directory = ::fdopendir(listing);
        if (directory == nullptr) {
            ::close(listing);
            return;
        }
        // Names are gathered first and unlinked after the listing is closed, so the directory does
        // not change under readdir.
        std::vector<std::string> gone;
        const pid_t self = ::getpid();
        while (const dirent* entry = ::readdir(directory)) {
            const pid_t pid = EntryOwner(entry->d_name);
            // Names that are not entries, "." and ".." among them, give pid 0 and are left alone.
            if (pid > 0 && ((pid == self && includingOwn) || (pid != self && !IsAlive(pid)))) {
                gone.emplace_back(entry->d_name);
            }
        }
        ::closedir(directory);
        for (const std::string& name : gone) {
            ::unlinkat(m_fd, name.c_str(), 0);
        }
    }

    std::mutex m_mutex;
    int m_fd = -1;
    std::string m_path;
};

CFolder& Folder()
{
    // Never destroyed: entries of static objects may be removed during exit.
    static CFolder* const folder = new CFolder;
    return *folder;
}

int64_t NewToken()
{
    uint64_t value = 0;
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop fills the value
    // piece by piece.
    while (done < sizeof value) {
        const ssize_t n = ::getrandom(reinterpret_cast<char*>(&value) + done, sizeof value - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseSystemError(errno, u"random token");
        }
        done += static_cast<size_t>(n);
    }
    // Clearing the top bit keeps the token non-negative; a minus sign would make EntryOwner and
    // OpenHandOverEntry reject the entry.
    return static_cast<int64_t>(value & 0x7FFFFFFFFFFFFFFFull);
}

// Copies the file behind `source` into the new entry `name` (another file system).
void CopyInto(int folder, const std::string& name, int source, int64_t length)
{
    const int target = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        RaiseSystemError(errno, u"create hand-over entry");
    }
    off_t offset = 0;
    char buffer[65536];
    while (offset < length) {
        // Reading at an explicit offset leaves the caller's file position untouched. A length of
        // 100000 takes a read of 65536 and one of 34464 when the reads come back full.
        const ssize_t n = ::pread(source, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Zero bytes before `length` means the file has shrunk; read sets no errno for that,
            // so EIO stands in.
            const int error = n < 0 ? errno : EIO;
            ::close(target);
            ::unlinkat(folder, name.c_str(), 0);
            RaiseSystemError(error, u"copy hand-over entry");
        }
        ssize_t written = 0;
        // pwrite may accept only part of the buffer, so the rest is offered again from where it
        // stopped.
        while (written < n) {
            const ssize_t w = ::pwrite(target, buffer + written, static_cast<size_t>(n - written), offset + written);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                const int error = errno;
                ::close(target);
                ::unlinkat(folder, name.c_str(), 0);
                RaiseSystemError(error, u"copy hand-over entry");
            }
            written += w;
        }
        offset += n;
    }
    ::close(target);
}

} // namespace

std::string HandOverFolder()
{
    return Folder().Path();
}

void SweepHandOverFolder()
{
    Folder().SweepAgain();
}

CHandOverEntry::CHandOverEntry(int descriptor)
{
    const int folder = Folder().Descriptor();
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        RaiseSystemError(errno, u"stat file to hand over");
    }
    if (!S_ISREG(info.st_mode)) {
        RaiseSystemError(EINVAL, u"hand over a file that is not regular");
    }
    m_length = info.st_size;
    // Following this /proc link with AT_SYMLINK_FOLLOW links the open file itself, without needing
    // its path.
    const std::string source = "/proc/self/fd/" + std::to_string(descriptor);
    // A name already taken draws a fresh token, up to 17 tries in all (attempts 0 to 16); other
    // errors raise at once.
    for (int attempt = 0;; ++attempt) {
        m_token = NewToken();
        m_name = std::to_string(::getpid()) + "-" + std::to_string(m_token);
        if (::linkat(AT_FDCWD, source.c_str(), folder, m_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            break;
        }
        // Hard links cannot cross file systems, so the entry becomes a copy, which does not follow
        // later changes to the original.
        if (errno == EXDEV) {
            CopyInto(folder, m_name, descriptor, m_length);
            break;
        }
        if (errno != EEXIST || attempt == 16) {
            RaiseSystemError(errno, u"publish hand-over entry");
        }
    }
}

// Removes the name only; a reader that has already opened the entry keeps a working descriptor.
CHandOverEntry::~CHandOverEntry()
{
    ::unlinkat(Folder().Descriptor(), m_name.c_str(), 0);
}

THandOverResult OpenHandOverEntry(int64_t writer, int64_t token, int64_t length, int& descriptor)
{
    // Stays -1 unless the result is Opened, and then the caller owns the descriptor.
    descriptor = -1;
    // kill(0) or kill(-1) would ask about process groups, not a writer.
    if (writer <= 0 || writer > INT32_MAX || token < 0 || length < 0) {
        return THandOverResult::BadEntry;
    }
    if (!IsAlive(static_cast<pid_t>(writer))) {
        return THandOverResult::WriterGone;
    }
    const int folder = Folder().Descriptor();
    const std::string name = std::to_string(writer) + "-" + std::to_string(token);
    // O_NONBLOCK keeps the open from waiting if the name is a FIFO; it is cleared once the file
    // proves regular.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return THandOverResult::BadEntry;
    }
    struct stat info {};
    // Checked on the open descriptor, so the file tested is the file returned. The size must equal
    // the announced length exactly.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_size != length) {
        ::close(fd);
        return THandOverResult::BadEntry;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    descriptor = fd;
    return THandOverResult::Opened;
}

} // namespace Os
