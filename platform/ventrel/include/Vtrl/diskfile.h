// Files on disk: the framework file over a POSIX file descriptor.
#pragma once

#include <cstdint>

#include "Vtrl/defs.h"
#include "Vtrl/file.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// What fstat tells of an open file.
struct CFileStatus {
    int64_t Size = 0;
    // Last modification, seconds since 1970-01-01 UTC.
    int64_t ModifiedTime = 0;
    // The permission bits (st_mode & 07777).
    uint32_t Permissions = 0;
};

// The value of "no mapping handle" for the five-argument constructor.
inline constexpr int64_t NoMappingHandle = -1;

// A file on disk. Open flags are those of file.h:
//   33     (FO_Read | FO_ShareRead)                  an existing file, read-only;
//   67     (FO_Read | FO_Write | FO_ShareWrite)      an existing file, read-write;
//   0x1043 (FO_Create | FO_Read | FO_Write | ...)    created or truncated, read-write;
//   4129   (FO_Create | FO_Read | FO_ShareRead)      with a mapping handle: the file
//                                                    over that mapping (see below).
// FO_Create always opens read-write. The sharing bits are accepted and ignored;
// any other bit is an internal error. Descriptors are close-on-exec. Directories are
// refused (EISDIR). Failures raise CFileException with the path and the operation.
class VTRL_API CFile : public CBaseFile {
public:
    CFile(const CUnicodeString& path, uint32_t openFlags);
    // The same with an initial length and, optionally, a mapping handle; `attributes`
    // is accepted and ignored. Without a handle (NoMappingHandle) the file is opened
    // as above and, when it is shorter than `initialLength`, extended to it. With a
    // handle (the descriptor of a CFileMapping of this process, CFileMapping::Handle)
    // the path becomes a new name of the mapped file itself (a hard link through
    // /proc/self/fd), replacing what was there: the file lives on under `path` after
    // the mapping and this object are gone, and shares its bytes with every view of
    // the mapping. The handle stays owned by the caller. The mapped file must be at
    // least `initialLength` bytes long, else EINVAL.
    CFile(const CUnicodeString& path, uint32_t openFlags, uint32_t attributes, int64_t initialLength,
          int64_t mappingHandle);
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    CUnicodeString GetName() const override { return m_path; }
    int64_t GetLength() const override;
    int64_t GetPosition() const override;
    int64_t Seek(int64_t offset, int origin) override;
    // Reads until `count` bytes or the end of the file; signals are retried.
    int64_t Read(void* buffer, int64_t count) override;
    void Write(const void* data, int64_t count) override;
    // Truncates or extends (with zeros) to `length` bytes; the position is kept.
    void SetLength(int64_t length) override;
    // fsync: the bytes written so far reach the disk.
    void Flush() override;
    // Closes the descriptor; raises when the system reports a failed close. A closed
    // file may be closed again; any other operation on it is an internal error.
    void Close() override;

    bool IsOpen() const { return m_fd >= 0; }
    // Whether the file is a regular file, which mmap can map.
    bool CanBeMapped() const;
    CFileStatus GetStatus() const;
    // The descriptor, owned by this object.
    int Descriptor() const { return m_fd; }

private:
    void Open(uint32_t openFlags);
    void OpenOverMapping(uint32_t openFlags, int64_t initialLength, int64_t mappingHandle);
    int CheckedFd() const;

    CUnicodeString m_path;
    int m_fd = -1;
};

} // namespace Vtrl
