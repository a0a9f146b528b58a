// Test support: a check run in a child process over a small tmpfs of its own, to meet a full disk.
//
// The child leaves the test's mount namespace (unshare(CLONE_NEWNS), mounts made private), so the
// tmpfs is seen by the child alone and disappears with it. Mounting needs root (CI runs as root);
// elsewhere the caller skips with the reason.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace TestSupport {

// The child's exit code when it may not mount the file system.
inline constexpr int MountNotPermitted = 77;

// How the child ended.
struct CChildEnd {
    bool mounted = false;
    // The exit code, or -1 when a signal ended the child.
    int exitCode = -1;
    int signal = 0;
};

// Forks; the child mounts a tmpfs of `bytes` on the existing folder `folder`, runs `body` (which
// returns an exit code: 0 for success) and exits with what it returns.
template <class Body> CChildEnd RunOverSmallTmpfs(const std::string& folder, int64_t bytes, Body&& body)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return {};
    }
    if (child == 0) {
        const std::string options = "size=" + std::to_string(bytes);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            ::_exit(MountNotPermitted);
        }
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    CChildEnd end;
    if (WIFEXITED(status)) {
        end.exitCode = WEXITSTATUS(status);
        end.mounted = end.exitCode != MountNotPermitted;
    } else if (WIFSIGNALED(status)) {
        end.mounted = true;
        end.signal = WTERMSIG(status);
    }
    return end;
}

// The bytes an unprivileged writer may still put on the file system of `path`.
inline int64_t FreeBytes(const std::string& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

// Writes the file `path` until at most `leaveFree` bytes remain free on its file system (or the
// disk is full); returns whether it got there.
inline bool FillFileSystem(const std::string& path, int64_t leaveFree)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::vector<char> block(4096, 'f');
    bool done = false;
    for (;;) {
        const int64_t free = FreeBytes(path);
        if (free < 0) {
            break;
        }
        if (free <= leaveFree) {
            done = true;
            break;
        }
        const size_t piece = static_cast<size_t>(std::min<int64_t>(free - leaveFree, 4096));
        if (::write(fd, block.data(), piece) <= 0) {
            done = errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return done;
}

} // namespace TestSupport
