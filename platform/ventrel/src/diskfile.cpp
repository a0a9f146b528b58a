// The framework file over a POSIX file descriptor.
#include "Vtrl/diskfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "posixio.h"

namespace Vtrl {

namespace {

// Reads, writes and sizes a file through one descriptor that the object owns until Close() or
// destruction. A constructor obtains it either by opening the path or by giving an already open
// file that path as its name. Methods that need an open file take the descriptor through
// CheckedFd(), which makes use after Close() an internal error. Failed reads, writes, seeks and
// size changes are raised as file errors with the path and the operation. No data is buffered
// here, and the position is the descriptor's own.
constexpr uint32_t KnownOpenFlags = FO_Read | FO_Write | FO_ShareRead | FO_ShareWrite | FO_Create;
// One read or write call moves at most this much: Linux caps a call near 2 GiB anyway.
constexpr int64_t MaxChunk = int64_t{1} << 30;

} // namespace

CFile::CFile(const CUnicodeString& path, uint32_t openFlags) : m_path(path)
{
    Open(openFlags);
}

// The attributes are ignored. Without a mapping handle, initialLength is a minimum: asking for
// 4096 extends a 1000-byte file but does not cut one of 5000.
CFile::CFile(const CUnicodeString& path, uint32_t openFlags, uint32_t /*attributes*/, int64_t initialLength,
             int64_t mappingHandle)
    : m_path(path)
{
    CheckInternal(initialLength >= 0);
    if (mappingHandle == NoMappingHandle) {
        Open(openFlags);
        if (GetLength() < initialLength) {
            SetLength(initialLength);
        }
        return;
    }
    OpenOverMapping(openFlags, initialLength, mappingHandle);
}

CFile::~CFile()
{
    if (m_fd >= 0) {
        ::close(m_fd); // a failure cannot be reported from a destructor
    }
}

void CFile::Open(uint32_t openFlags)
{
    CheckInternal((openFlags & ~KnownOpenFlags) == 0);
    const std::string path = Posix::OsPath(m_path, u"open");
    int flags = O_CLOEXEC | O_NOCTTY;
    // FO_Create wins over the other flags: it opens for reading and writing and empties an
    // existing file. The share flags are accepted but change nothing.
    if ((openFlags & FO_Create) != 0) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else if ((openFlags & FO_Write) != 0) {
        flags |= (openFlags & FO_Read) != 0 ? O_RDWR : O_WRONLY;
    } else {
        // Non-blocking only while opening, so that a FIFO cannot hang the open.
        flags |= O_RDONLY | O_NONBLOCK;
    }
    const int fd = Posix::RetryEintr([&] { return ::open(path.c_str(), flags, 0666); });
    if (fd < 0) {
        Posix::RaiseFileError(errno, m_path, u"open");
    }
    struct stat st {};
    // Linux lets a directory be opened for reading, so it is refused here. The error is picked
    // before close, which may change errno; st starts zeroed, so a failed fstat does not pass for
    // a directory.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        Posix::RaiseFileError(error, m_path, u"open");
    }
    if ((flags & O_NONBLOCK) != 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    m_fd = fd;
}

void CFile::OpenOverMapping(uint32_t openFlags, int64_t initialLength, int64_t mappingHandle)
{
    CheckInternal((openFlags & ~KnownOpenFlags) == 0);
    CheckInternal(mappingHandle >= 0 && mappingHandle <= INT32_MAX);
    const std::string path = Posix::OsPath(m_path, u"open over mapping");
    const int handle = static_cast<int>(mappingHandle);
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        Posix::RaiseFileError(errno, m_path, u"open over mapping");
    }
    // An initialLength beyond the file's size is an error here; nothing is extended.
    if (!S_ISREG(st.st_mode) || st.st_size < initialLength) {
        Posix::RaiseFileError(EINVAL, m_path, u"open over mapping");
    }
    // The descriptor's file gets the new name: an existing file there is replaced,
    // as creation replaces it; the same file already there is left as it is.
    struct stat existing {};
    // lstat does not follow a symbolic link at the path, so a link to this same file counts as
    // another file and is replaced.
    const bool sameFile =
        ::lstat(path.c_str(), &existing) == 0 && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino;
    if (!sameFile) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            Posix::RaiseFileError(errno, m_path, u"open over mapping");
        }
        // The /proc entry is a symbolic link to the open file; AT_SYMLINK_FOLLOW makes the new
        // hard link name the file itself. Both must lie on the same file system.
        const std::string source = "/proc/self/fd/" + std::to_string(handle);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            Posix::RaiseFileError(errno, m_path, u"open over mapping");
        }
    }
    // The caller keeps its handle. The duplicate shares that handle's position and access mode, so
    // openFlags do not affect it and a seek through either moves both.
    const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        Posix::RaiseFileError(errno, m_path, u"open over mapping");
    }
    m_fd = fd;
}

int CFile::CheckedFd() const
{
    CheckInternal(m_fd >= 0);
    return m_fd;
}

int64_t CFile::GetLength() const
{
    struct stat st {};
    if (::fstat(CheckedFd(), &st) != 0) {
        Posix::RaiseFileError(errno, m_path, u"stat");
    }
    return st.st_size;
}

int64_t CFile::GetPosition() const
{
    const off_t position = ::lseek(CheckedFd(), 0, SEEK_CUR);
    if (position < 0) {
        Posix::RaiseFileError(errno, m_path, u"seek");
    }
    return position;
}

int64_t CFile::Seek(int64_t offset, int origin)
{
    CheckInternal(origin == SO_Begin || origin == SO_Current || origin == SO_End);
    const int whence = origin == SO_Begin ? SEEK_SET : origin == SO_Current ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(CheckedFd(), offset, whence);
    if (position < 0) {
        Posix::RaiseFileError(errno, m_path, u"seek");
    }
    return position;
}

// Repeats short reads until count is reached, so a result below count means the end of the data. A
// read of 2.5 GiB takes at least three calls.
int64_t CFile::Read(void* buffer, int64_t count)
{
    CheckInternal(count >= 0 && (buffer != nullptr || count == 0));
    const int fd = CheckedFd();
    char* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const size_t chunk = static_cast<size_t>(std::min(count - done, MaxChunk));
        const ssize_t got = Posix::RetryEintr([&] { return ::read(fd, out + done, chunk); });
        if (got < 0) {
            Posix::RaiseFileError(errno, m_path, u"read");
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// Returns only when all bytes are written; on an exception some may already be in the file.
void CFile::Write(const void* data, int64_t count)
{
    CheckInternal(count >= 0 && (data != nullptr || count == 0));
    const int fd = CheckedFd();
    const char* in = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < count) {
        const size_t chunk = static_cast<size_t>(std::min(count - done, MaxChunk));
        const ssize_t put = Posix::RetryEintr([&] { return ::write(fd, in + done, chunk); });
        if (put < 0) {
            Posix::RaiseFileError(errno, m_path, u"write");
        }
        if (put == 0) {
            // No progress and no error code: report it rather than spin.
            Posix::RaiseFileError(EIO, m_path, u"write");
        }
        done += put;
    }
}

// Added bytes read as zeros. The file position stays where it was, even when the file becomes
// shorter than that.
void CFile::SetLength(int64_t length)
{
    if (length < 0) {
        Posix::RaiseFileError(EINVAL, m_path, u"set length");
    }
    if (Posix::RetryEintr([&] { return ::ftruncate(CheckedFd(), length); }) != 0) {
        Posix::RaiseFileError(errno, m_path, u"set length");
    }
}

void CFile::Flush()
{
    const int fd = CheckedFd();
    // Descriptors that cannot be synchronised (pipes, some devices) have nothing to flush.
    if (Posix::RetryEintr([&] { return ::fsync(fd); }) != 0 && errno != EINVAL && errno != EROFS) {
        Posix::RaiseFileError(errno, m_path, u"flush");
    }
}

void CFile::Close()
{
    if (m_fd < 0) {
        return;
    }
    // The descriptor is gone after close whatever it reports; never retry it.
    if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR) {
        Posix::RaiseFileError(errno, m_path, u"close");
    }
}

// Answers false, without raising, for a closed file or a failed fstat.
bool CFile::CanBeMapped() const
{
    struct stat st {};
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
}

CFileStatus CFile::GetStatus() const
{
    struct stat st {};
    if (::fstat(CheckedFd(), &st) != 0) {
        Posix::RaiseFileError(errno, m_path, u"stat");
    }
    CFileStatus status;
    status.Size = st.st_size;
    status.ModifiedTime = st.st_mtim.tv_sec;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    status.Permissions = st.st_mode & 07777;
    return status;
}

} // namespace Vtrl
