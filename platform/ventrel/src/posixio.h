// Helpers shared by the units that meet the operating system's file calls.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl::Posix {

// The UTF-8 form of a path for the system calls. A path holding U+0000 would be
// cut short by the kernel and name another file, so it is refused as EINVAL.
inline std::string OsPath(const CUnicodeString& path, const char16_t* operation)
{
    if (path.View().find(u'\0') != std::u16string_view::npos) {
        throw CFileException(EINVAL, path, operation);
    }
    return path.ToUtf8();
}

[[noreturn]] inline void RaiseFileError(int errorCode, const CUnicodeString& path, const char16_t* operation)
{
    if (errorCode == ENOMEM) {
        ThrowMemoryException();
    }
    throw CFileException(errorCode, path, operation);
}

// Repeats a call interrupted by a signal.
template <class F> auto RetryEintr(F&& call)
{
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

// Allocates the blocks of [0, size) of the regular file `fd` (posix_fallocate; where the file
// system has no such call, by writing into every block without changing a byte), growing the
// file to `size` when it is shorter. Returns 0 or the error code (ENOSPC on a full disk).
// Defined in mapping.cpp.
int ReserveFileBlocks(int fd, int64_t size);

// Test seam, declared only here: while `error` is not 0, ReserveFileBlocks takes it as the
// result of posix_fallocate (ENOSPC for a full disk, EOPNOTSUPP to run the fallback); 0 restores
// the system call.
VTRL_API void SetBlockReservationResultForTests(int error) noexcept;

} // namespace Vtrl::Posix
