// A system-wide named mutex: lock files with flock(2) and an in-process registry.
//
// Ownership inside the process is decided first, under the entry's guard, so at
// most one thread of the process ever waits in flock for a given mutex; the other
// threads wait on the entry's condition variable.
#include "tolvar/namedmutex.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Vtrl/errors.h"
#include "Vtrl/trace.h"
#include "tolvar/sha1.h"

namespace Tolvar {

struct CMutexEntry {
    bool named = false;
    // Set in a child process for entries inherited from the parent; their
    // descriptors are closed and their guard may be locked forever.
    std::atomic<bool> orphaned{false};

    std::mutex guard;
    std::condition_variable released;
    std::thread::id owner; // default id: no owner
    int recursion = 0;
    bool abandoned = false;
    // An unnamed mutex whose owner thread ended holding it; the next acquisition
    // reports it. (A named one keeps that record in its lock file.)
    bool ownerEnded = false;

    // The lock file and the open-marker file; -1 for an unnamed mutex. Changed only
    // under the registry lock, while no thread uses the entry.
    int lockFd = -1;
    int openFd = -1;
    // Handles of this process to the entry, under the registry lock.
    int handles = 0;
};

namespace {

constexpr size_t MaxMappedNameLength = 200;

struct CRegistry {
    std::mutex mutex;
    std::unordered_map<std::u16string, std::shared_ptr<CMutexEntry>> named;
    int directoryFd = -1;
    std::string directory;
};

[[noreturn]] void RaiseSystemError(int error, const char16_t* operation)
{
    Vtrl::GenerateCheckLastError(error, operation);
}

void CloseDescriptor(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// flock that resumes after signals; returns 0 or the errno value.
int FlockRetry(int fd, int operation)
{
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

CRegistry& Registry();

// The child keeps nothing of the parent's mutexes: closing the inherited
// descriptors leaves the parent's locks alone, while using them would share them.
void AtForkPrepare()
{
    Registry().mutex.lock();
}

void AtForkParent()
{
    Registry().mutex.unlock();
}

void AtForkChild()
{
    CRegistry& registry = Registry();
    for (auto& [name, entry] : registry.named) {
        entry->orphaned = true;
        CloseDescriptor(entry->lockFd);
        CloseDescriptor(entry->openFd);
    }
    registry.named.clear();
    CloseDescriptor(registry.directoryFd);
    registry.directory.clear();
    registry.mutex.unlock();
}

CRegistry& Registry()
{
    // Never destroyed: mutex objects with static storage may outlive it otherwise.
    static CRegistry* registry = [] {
        auto* made = new CRegistry;
        ::pthread_atfork(&AtForkPrepare, &AtForkParent, &AtForkChild);
        return made;
    }();
    return *registry;
}

std::string ChooseLockDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::string(runtime) + "/ventrel-locks";
    }
    return "/tmp/ventrel-locks-" + std::to_string(::geteuid());
}

// Opens (creating when needed) the lock directory; registry lock held.
int LockDirectory(CRegistry& registry)
{
    if (registry.directoryFd >= 0) {
        return registry.directoryFd;
    }
    std::string path = ChooseLockDirectory();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        RaiseSystemError(errno, u"mkdir lock directory");
    }
    // O_NOFOLLOW refuses a symbolic link planted in place of the directory.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        RaiseSystemError(errno, u"open lock directory");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        RaiseSystemError(error, u"stat lock directory");
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        RaiseSystemError(EACCES, u"lock directory belongs to another user");
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        int error = errno;
        ::close(fd);
        RaiseSystemError(error, u"chmod lock directory");
    }
    registry.directoryFd = fd;
    registry.directory = std::move(path);
    return fd;
}

int OpenLockFile(int directoryFd, const std::string& name)
{
    int fd = ::openat(directoryFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        RaiseSystemError(errno, u"open lock file");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        RaiseSystemError(EACCES, u"lock file is not a regular file of this user");
    }
    return fd;
}

// Takes the file lock; false when the deadline passed first. Polls with a growing
// pause when there is a deadline, since flock itself has no timeout.
bool LockFile(int fd, bool unlimited, std::chrono::steady_clock::time_point deadline)
{
    if (unlimited) {
        if (int error = FlockRetry(fd, LOCK_EX)) {
            RaiseSystemError(error, u"flock");
        }
        return true;
    }
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        int error = FlockRetry(fd, LOCK_EX | LOCK_NB);
        if (error == 0) {
            return true;
        }
        if (error != EWOULDBLOCK) {
            RaiseSystemError(error, u"flock");
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

// Called with the file lock just taken: reads the previous holder record (present
// only when that holder never released) and writes ours. Returns whether the
// mutex was abandoned.
bool StampHolder(int fd)
{
    char previous[32];
    ssize_t got;
    do {
        got = ::pread(fd, previous, sizeof(previous), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        RaiseSystemError(errno, u"read lock file");
    }
    std::string record = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0) {
        RaiseSystemError(errno, u"truncate lock file");
    }
    ssize_t written;
    do {
        written = ::pwrite(fd, record.data(), record.size(), 0);
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(record.size())) {
        RaiseSystemError(written < 0 ? errno : EIO, u"write lock file");
    }
    return got > 0;
}

// Clears the holder record and unlocks; returns 0 or the first errno value. The
// lock is dropped even when clearing fails.
int ReleaseFile(int fd)
{
    int error = ::ftruncate(fd, 0) != 0 ? errno : 0;
    int unlockError = FlockRetry(fd, LOCK_UN);
    return error != 0 ? error : unlockError;
}

// The mutexes the calling thread owns. When the thread ends, its destructor hands
// every one still owned on as abandoned, as a Windows mutex whose owner thread ends:
// the next locker, in this process or another, gets it and is told so.
class COwnedMutexes {
public:
    ~COwnedMutexes();
    // Makes room first, so that noting an acquisition cannot fail.
    void Reserve() { m_entries.reserve(m_entries.size() + 1); }
    void Add(const std::shared_ptr<CMutexEntry>& entry) { m_entries.push_back(entry); }
    // Also forgets the entries of closed mutexes.
    void Remove(const CMutexEntry* entry)
    {
        std::erase_if(m_entries, [entry](const std::weak_ptr<CMutexEntry>& weak) {
            const std::shared_ptr<CMutexEntry> held = weak.lock();
            return held == nullptr || held.get() == entry;
        });
    }

private:
    std::vector<std::weak_ptr<CMutexEntry>> m_entries;
};

// Set once the thread's list is destroyed: thread-local objects destroyed after it
// must not touch it (their mutexes then stay held, as before the thread ended).
thread_local bool t_ownedMutexesGone = false;

COwnedMutexes* OwnedMutexes()
{
    thread_local COwnedMutexes owned;
    return t_ownedMutexesGone ? nullptr : &owned;
}

COwnedMutexes::~COwnedMutexes()
{
    t_ownedMutexesGone = true;
    const std::thread::id self = std::this_thread::get_id();
    for (const std::weak_ptr<CMutexEntry>& weak : m_entries) {
        std::shared_ptr<CMutexEntry> entry = weak.lock();
        if (entry == nullptr || entry->orphaned) {
            continue;
        }
        // The registry lock keeps the descriptors open while they are used here.
        std::lock_guard<std::mutex> registryLock(Registry().mutex);
        std::lock_guard<std::mutex> guard(entry->guard);
        if (entry->owner != self) {
            continue;
        }
        if (entry->named) {
            // The holder record stays: whoever locks next reads it as abandonment.
            FlockRetry(entry->lockFd, LOCK_UN);
        } else {
            entry->ownerEnded = true;
        }
        entry->recursion = 0;
        entry->owner = std::thread::id();
        entry->released.notify_all();
    }
}

// Drops the calling thread's whole ownership; entry guard held. Returns 0 or errno.
int ReleaseOwnership(CMutexEntry& entry)
{
    if (COwnedMutexes* owned = OwnedMutexes()) {
        owned->Remove(&entry);
    }
    int error = entry.named ? ReleaseFile(entry.lockFd) : 0;
    entry.recursion = 0;
    entry.owner = std::thread::id();
    entry.released.notify_all();
    return error;
}

std::string MappedNameUtf8(const Vtrl::CUnicodeString& name)
{
    return MapMutexName(name).ToUtf8();
}

} // namespace

Vtrl::CUnicodeString MapMutexName(const Vtrl::CUnicodeString& name)
{
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    std::u16string mapped;
    mapped.reserve(static_cast<size_t>(name.GetLength()));
    for (char16_t unit : name.View()) {
        bool safe = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
                    (unit >= u'0' && unit <= u'9') || unit == u'_' || unit == u'-';
        if (safe) {
            mapped += unit;
        } else {
            mapped += u'%';
            for (int shift = 12; shift >= 0; shift -= 4) {
                mapped += Digits[(unit >> shift) & 15];
            }
        }
        if (mapped.size() > MaxMappedNameLength) {
            // '%' followed by a letter never occurs in the escaped form.
            return Vtrl::CUnicodeString(u"%long-") + Sha1HexOfUtf16(name);
        }
    }
    return Vtrl::CUnicodeString(std::move(mapped));
}

Vtrl::CUnicodeString GetMutexLockDirectory()
{
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    LockDirectory(registry);
    return Vtrl::CUnicodeString::FromUtf8(registry.directory);
}

CMutex::~CMutex()
{
    try {
        Close();
    } catch (const Vtrl::CException& error) {
        Vtrl::Trace(Vtrl::CUnicodeString(u"WARNING: exception in ~CMutex: ") + error.GetMessage() + u"\n");
    }
}

bool CMutex::Create(const Vtrl::CUnicodeString& name)
{
    Vtrl::CheckInternal(m_entry == nullptr);
    auto entry = std::make_shared<CMutexEntry>();
    if (name.IsEmpty()) {
        entry->handles = 1;
        m_entry = std::move(entry);
        return true;
    }

    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.named.find(name.Std());
    if (found != registry.named.end()) {
        ++found->second->handles;
        m_entry = found->second;
        return false;
    }

    int directoryFd = LockDirectory(registry);
    std::string mapped = MappedNameUtf8(name);
    // Creations are serialised across processes by the directory's lock, so the
    // test "nobody has it open" and taking our shared open-marker are one step.
    if (int error = FlockRetry(directoryFd, LOCK_EX)) {
        RaiseSystemError(error, u"flock lock directory");
    }
    int openFd = -1;
    int lockFd = -1;
    bool created = false;
    try {
        openFd = OpenLockFile(directoryFd, mapped + ".open");
        lockFd = OpenLockFile(directoryFd, mapped + ".lock");
        int error = FlockRetry(openFd, LOCK_EX | LOCK_NB);
        if (error != 0 && error != EWOULDBLOCK) {
            RaiseSystemError(error, u"flock open marker");
        }
        created = error == 0;
        if (int shared = FlockRetry(openFd, LOCK_SH)) {
            RaiseSystemError(shared, u"flock open marker");
        }
    } catch (...) {
        CloseDescriptor(openFd);
        CloseDescriptor(lockFd);
        FlockRetry(directoryFd, LOCK_UN);
        throw;
    }
    FlockRetry(directoryFd, LOCK_UN);

    entry->named = true;
    entry->lockFd = lockFd;
    entry->openFd = openFd;
    entry->handles = 1;
    registry.named.emplace(name.Std(), entry);
    m_entry = std::move(entry);
    return created;
}

void CMutex::Close()
{
    if (m_entry == nullptr) {
        return;
    }
    std::shared_ptr<CMutexEntry> entry = std::move(m_entry);
    m_entry = nullptr;
    if (entry->orphaned) {
        return;
    }
    int error = 0;
    {
        std::lock_guard<std::mutex> guard(entry->guard);
        if (entry->owner == std::this_thread::get_id()) {
            error = ReleaseOwnership(*entry);
        }
    }
    if (entry->named) {
        CRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (--entry->handles == 0) {
            for (auto it = registry.named.begin(); it != registry.named.end(); ++it) {
                if (it->second == entry) {
                    registry.named.erase(it);
                    break;
                }
            }
            CloseDescriptor(entry->lockFd);
            CloseDescriptor(entry->openFd);
        }
    }
    if (error != 0) {
        RaiseSystemError(error, u"release mutex");
    }
}

bool CMutex::Lock()
{
    return Acquire(-1);
}

bool CMutex::TryLock(int32_t timeoutMs)
{
    Vtrl::CheckInternal(timeoutMs >= 0);
    return Acquire(timeoutMs);
}

bool CMutex::Acquire(int32_t timeoutMs)
{
    Vtrl::CheckInternal(m_entry != nullptr && !m_entry->orphaned);
    CMutexEntry& entry = *m_entry;
    const bool unlimited = timeoutMs < 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    const std::thread::id self = std::this_thread::get_id();

    std::unique_lock<std::mutex> guard(entry.guard);
    if (entry.owner == self) {
        Vtrl::CheckInternal(entry.recursion < INT32_MAX);
        ++entry.recursion;
        return true;
    }
    COwnedMutexes* owned = OwnedMutexes();
    if (owned != nullptr) {
        owned->Reserve();
    }
    auto free = [&entry] { return entry.owner == std::thread::id(); };
    if (unlimited) {
        entry.released.wait(guard, free);
    } else if (!entry.released.wait_until(guard, deadline, free)) {
        return false;
    }
    // Claimed inside the process; the file lock is taken without the guard so that
    // the other threads can keep waiting (and timing out) meanwhile.
    entry.owner = self;
    guard.unlock();

    bool abandoned = false;
    if (entry.named) {
        bool locked = false;
        try {
            locked = LockFile(entry.lockFd, unlimited, deadline);
            if (locked) {
                abandoned = StampHolder(entry.lockFd);
            }
        } catch (...) {
            guard.lock();
            if (locked) {
                FlockRetry(entry.lockFd, LOCK_UN);
            }
            entry.owner = std::thread::id();
            entry.released.notify_all();
            throw;
        }
        if (!locked) {
            guard.lock();
            entry.owner = std::thread::id();
            entry.released.notify_all();
            return false;
        }
    }
    guard.lock();
    entry.recursion = 1;
    entry.abandoned = abandoned || std::exchange(entry.ownerEnded, false);
    if (owned != nullptr) {
        owned->Add(m_entry);
    }
    return true;
}

void CMutex::Unlock()
{
    Vtrl::CheckInternal(m_entry != nullptr && !m_entry->orphaned);
    CMutexEntry& entry = *m_entry;
    std::lock_guard<std::mutex> guard(entry.guard);
    if (entry.owner != std::this_thread::get_id() || entry.recursion == 0) {
        RaiseSystemError(EPERM, u"release of a mutex this thread does not own");
    }
    if (--entry.recursion > 0) {
        return;
    }
    if (int error = ReleaseOwnership(entry)) {
        RaiseSystemError(error, u"release mutex");
    }
}

bool CMutex::WasAbandoned() const
{
    Vtrl::CheckInternal(m_entry != nullptr && !m_entry->orphaned);
    std::lock_guard<std::mutex> guard(m_entry->guard);
    return m_entry->abandoned;
}

CMutexLock::~CMutexLock()
{
    try {
        Leave();
    } catch (const Vtrl::CException& error) {
        Vtrl::Trace(Vtrl::CUnicodeString(u"WARNING: exception in ~CMutexLock: ") + error.GetMessage() + u"\n");
    }
}

void CMutexLock::Leave()
{
    if (m_held) {
        m_held = false;
        m_mutex->Unlock();
    }
}

} // namespace Tolvar
