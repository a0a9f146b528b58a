// File mappings over mmap(MAP_SHARED).
#include "Vtrl/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "posixio.h"

namespace Vtrl {

CMapping::~CMapping() = default;

namespace {

// What the system's reservation reports instead of running, while not 0 (tests only).
std::atomic<int> g_reservationResult{0};

// Allocates the blocks of [0, size) by writing into each: a zero byte where the block reads as
// zero or lies past the end, so no byte of the file changes (glibc's own fallback does the same).
int WriteFileBlocks(int fd, int64_t size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    const int64_t block = st.st_blksize > 0 ? static_cast<int64_t>(st.st_blksize) : 4096;
    const int64_t length = st.st_size;
    for (int64_t offset = 0; offset < size; offset += block) {
        if (offset < length) {
            char byte = 0;
            const ssize_t got = Posix::RetryEintr([&] { return ::pread(fd, &byte, 1, offset); });
            if (got < 0) {
                return errno;
            }
            if (got == 1 && byte != 0) {
                continue;
            }
        }
        const ssize_t put = Posix::RetryEintr([&] { return ::pwrite(fd, "", 1, offset); });
        if (put < 0) {
            return errno;
        }
        if (put == 0) {
            return EIO;
        }
    }
    // The last block is allocated; the length is set without touching it again.
    if (length < size && Posix::RetryEintr([&] { return ::ftruncate(fd, size); }) != 0) {
        return errno;
    }
    return 0;
}

} // namespace

namespace Posix {

int ReserveFileBlocks(int fd, int64_t size)
{
    if (size == 0) {
        return 0;
    }
    int error = g_reservationResult.load(std::memory_order_relaxed);
    if (error == 0) {
        // posix_fallocate returns its error instead of setting errno.
        do {
            error = ::posix_fallocate(fd, 0, size);
        } while (error == EINTR);
    }
    // A file system without the call (EOPNOTSUPP; EINVAL from some, ENOSYS from old kernels).
    if (error == EOPNOTSUPP || error == EINVAL || error == ENOSYS) {
        return WriteFileBlocks(fd, size);
    }
    return error;
}

void SetBlockReservationResultForTests(int error) noexcept
{
    g_reservationResult.store(error, std::memory_order_relaxed);
}

} // namespace Posix

CFileMapping::CFileMapping(const CUnicodeString& name, int mode, int64_t size)
    : m_name(name), m_mode(mode), m_size(size)
{
    CheckInternal(size >= 0);
    const std::string path = Posix::OsPath(name, u"map");
    const int flags = mode == MM_ReadOnly ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CREAT | O_CLOEXEC;
    // Non-blocking so that a FIFO under the name cannot hang the open; it is refused
    // below as not a regular file, and regular files ignore the flag.
    const int fd = Posix::RetryEintr([&] { return ::open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK, 0666); });
    if (fd < 0) {
        Posix::RaiseFileError(errno, name, u"map");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        Posix::RaiseFileError(error, name, u"map");
    }
    int error = 0;
    if (mode != MM_ReadOnly) {
        // Every block that a view can reach is reserved now, also in a file that is long enough
        // already (grown by ftruncate, it may be all holes): a page that the disk cannot hold
        // would otherwise be a SIGBUS when it is first written, instead of this error.
        error = Posix::ReserveFileBlocks(fd, std::max<int64_t>(size, st.st_size));
    } else if (st.st_size < size) {
        error = EINVAL;
    }
    if (error != 0) {
        ::close(fd);
        Posix::RaiseFileError(error, name, mode == MM_ReadOnly ? u"map (file shorter than the mapping)" : u"map");
    }
    m_fd = fd;
}

CFileMapping::~CFileMapping()
{
    for (const CView& view : m_views) {
        ::munmap(view.base, view.length);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void* CFileMapping::MapView(int64_t offset, int64_t size, bool writable)
{
    CheckInternal(offset >= 0 && size > 0 && offset <= INT64_MAX - size);
    CheckInternal(!writable || m_mode != MM_ReadOnly);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        Posix::RaiseFileError(errno, m_name, u"map view");
    }
    // Past the end of the file a page has no backing and touching it kills the
    // process; the file may also have been cut by someone else since construction.
    CheckInternal(offset + size <= st.st_size);
    const int64_t granularity = static_cast<int64_t>(AllocationGranularity());
    const int64_t start = offset - offset % granularity;
    const int64_t length = offset + size - start;
    CheckInternal(static_cast<uint64_t>(length) <= SIZE_MAX);
    const int protection = m_mode == MM_ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    void* base = ::mmap(nullptr, static_cast<size_t>(length), protection, MAP_SHARED, m_fd, start);
    if (base == MAP_FAILED) {
        Posix::RaiseFileError(errno, m_name, u"map view");
    }
    void* user = static_cast<char*>(base) + (offset - start);
    try {
        m_views.push_back(CView{user, base, static_cast<size_t>(length)});
    } catch (...) {
        ::munmap(base, static_cast<size_t>(length));
        throw;
    }
    return user;
}

void* CFileMapping::GetReadView(int64_t offset, int64_t size)
{
    return MapView(offset, size, false);
}

void* CFileMapping::GetWriteView(int64_t offset, int64_t size)
{
    return MapView(offset, size, true);
}

void CFileMapping::CloseView(void* view)
{
    const auto found =
        std::find_if(m_views.begin(), m_views.end(), [view](const CView& item) { return item.user == view; });
    CheckInternal(view != nullptr && found != m_views.end());
    const CView closed = *found;
    m_views.erase(found);
    if (::munmap(closed.base, closed.length) != 0) {
        Posix::RaiseFileError(errno, m_name, u"unmap view");
    }
}

void CFileMapping::Flush()
{
    if (m_mode == MM_ReadOnly) {
        return;
    }
    for (const CView& view : m_views) {
        if (::msync(view.base, view.length, MS_SYNC) != 0) {
            Posix::RaiseFileError(errno, m_name, u"flush view");
        }
    }
}

} // namespace Vtrl
