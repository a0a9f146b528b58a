// The hand-over folder of mapped files: its checks, publishing, taking and sweeping entries.
#include "os/handover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A regular file of `length` bytes, open read-write, removed with the object. (A file that has
// no name any more cannot be given one: it is not published.)
class CTemporaryFile {
public:
    explicit CTemporaryFile(int64_t length)
    {
        m_fd = ::mkstemp(m_name);
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::ftruncate(m_fd, length), 0);
    }
    ~CTemporaryFile()
    {
        ::close(m_fd);
        ::unlink(m_name);
    }
    int Fd() const { return m_fd; }

private:
    char m_name[32] = "/tmp/handover-test-XXXXXX";
    int m_fd = -1;
};

TEST(HandOver, TheFolderIsPrivate)
{
    struct stat info {};
    ASSERT_EQ(::lstat(Os::HandOverFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST(HandOver, APublishedFileIsTakenAsTheSameFile)
{
    const CTemporaryFile file(4096);
    const int fd = file.Fd();
    ASSERT_EQ(::pwrite(fd, "pixels", 6, 100), 6);
    struct stat original {};
    ASSERT_EQ(::fstat(fd, &original), 0);
    int64_t token = 0;
    std::string path;
    {
        const Os::CHandOverEntry entry(fd);
        token = entry.Token();
        path = Os::HandOverFolder() + "/" + entry.Name();
        EXPECT_GE(entry.Token(), 0);
        EXPECT_EQ(entry.Length(), 4096);
        EXPECT_EQ(entry.Name(), std::to_string(::getpid()) + "-" + std::to_string(token));
        int taken = -1;
        ASSERT_EQ(Os::OpenHandOverEntry(::getpid(), token, 4096, taken), Os::THandOverResult::Opened);
        struct stat seen {};
        ASSERT_EQ(::fstat(taken, &seen), 0);
        EXPECT_EQ(seen.st_ino, original.st_ino);
        EXPECT_EQ(seen.st_dev, original.st_dev);
        char bytes[6] = {};
        EXPECT_EQ(::pread(taken, bytes, 6, 100), 6);
        EXPECT_EQ(std::string(bytes, 6), "pixels");
        ::close(taken);
        // Another length, another token, a writer of no process: refused.
        EXPECT_EQ(Os::OpenHandOverEntry(::getpid(), token, 4095, taken), Os::THandOverResult::BadEntry);
        EXPECT_EQ(Os::OpenHandOverEntry(::getpid(), token ^ 1, 4096, taken), Os::THandOverResult::BadEntry);
        EXPECT_EQ(Os::OpenHandOverEntry(0, token, 4096, taken), Os::THandOverResult::BadEntry);
        EXPECT_EQ(Os::OpenHandOverEntry(-1, token, 4096, taken), Os::THandOverResult::BadEntry);
        EXPECT_EQ(taken, -1);
    }
    // The entry goes with its object.
    struct stat gone {};
    EXPECT_NE(::lstat(path.c_str(), &gone), 0);
    int taken = -1;
    EXPECT_EQ(Os::OpenHandOverEntry(::getpid(), token, 4096, taken), Os::THandOverResult::BadEntry);
}

TEST(HandOver, ADeadWritersEntriesAreRefusedAndSwept)
{
    const CTemporaryFile file(10);
    const int fd = file.Fd();
    // This process's first use is over before the writer dies: its sweep would take the entry.
    Os::HandOverFolder();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Published, then ended without clean-up.
        int64_t token = -1;
        try {
            token = (new Os::CHandOverEntry(fd))->Token();
        } catch (...) {
        }
        ::_exit(::write(pipeFds[1], &token, sizeof token) == sizeof token ? 0 : 1);
    }
    int64_t token = 0;
    ASSERT_EQ(::read(pipeFds[0], &token, sizeof token), static_cast<ssize_t>(sizeof token));
    ASSERT_GE(token, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const std::string path = Os::HandOverFolder() + "/" + std::to_string(child) + "-" + std::to_string(token);
    // Another test process's first-use sweep may already have taken the entry; either way it is
    // refused now and gone after a sweep.
    struct stat info {};
    int taken = -1;
    EXPECT_EQ(Os::OpenHandOverEntry(child, token, 10, taken), Os::THandOverResult::WriterGone);
    Os::SweepHandOverFolder();
    EXPECT_NE(::lstat(path.c_str(), &info), 0);
}

} // namespace
