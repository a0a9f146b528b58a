// File mappings: sizes before mapping, views at any offset, sharing between views,
// views past the end refused, and a full disk met as an error before any view exists.
#include "Vtrl/mapping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "posixio.h"
#include "scratch_dir.h"
#include "smalltmpfs.h"

namespace {

using VtrlTest::FileErrorOf;
using VtrlTest::ReadBytes;
using VtrlTest::WriteBytes;

using Vtrl::CFileMapping;
using Vtrl::CUnicodeString;

CUnicodeString U(const std::string& text)
{
    return CUnicodeString::FromUtf8(text);
}

// The product alone repeats every 256 bytes, so all pages of 4096 would look alike. The quotient
// adds 1 every 4099 bytes, so bytes a page apart mostly differ: offset 3 gives 137, offset 4099
// gives 138. A view mapped at the wrong page then shows up in a comparison.
char PatternByte(int64_t offset)
{
    return static_cast<char>((offset * 131 + offset / 4099) & 0xFF);
}

std::string PatternFile(int64_t size)
{
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i) {
        bytes[static_cast<size_t>(i)] = PatternByte(i);
    }
    return bytes;
}

// Tests build their offsets from this value so that views meet and straddle the mapping boundary
// whatever the system's granularity is.
const int64_t G = static_cast<int64_t>(Vtrl::AllocationGranularity());

TEST(FileMapping, CreatesTheFullSizeBeforeMapping)
{
    VtrlTest::CScratchDir dir;
    const std::string path = dir / "new.tmp";
    const int64_t size = 3 * G + 123;
    {
        CFileMapping mapping(U(path), CFileMapping::MM_ReadWrite, size);
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(size));
        EXPECT_EQ(mapping.FileName(), U(path));
        EXPECT_EQ(mapping.GetSize(), size);
    }
    // Existing bytes (a header before the raster) are kept; the file only grows.
    WriteBytes(path, "HEADER");
    {
        CFileMapping mapping(U(path), 1, 100);
        auto* view = static_cast<char*>(mapping.GetReadView(0, 100));
        EXPECT_EQ(std::string(view, 6), "HEADER");
        EXPECT_EQ(view[99], 0);
        mapping.CloseView(view);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 100u);
    // Asking for 10 bytes of a 100-byte file must not cut it.
    CFileMapping larger(U(path), 1, 10);
    EXPECT_EQ(std::filesystem::file_size(path), 100u);
}

TEST(FileMapping, ViewsAtOffsetsOffTheGranularity)
{
    VtrlTest::CScratchDir dir;
    const std::string path = dir / "pattern";
    const int64_t size = 3 * G + 777;
    const std::string bytes = PatternFile(size);
    WriteBytes(path, bytes);
    struct Case {
        int64_t offset, size;
    };
    // Among the cases, {G - 1, 2} straddles a boundary, {G, G} starts on one, and {size - 1, 1} is
    // the last byte. The system maps only from a multiple of the granularity, so for an offset
    // such as 1 the returned pointer has to lie inside a larger mapping, at the requested byte.
    const Case cases[] = {
        {0, 1},     {0, size},          {1, 10},       {G - 1, 2},        {G, G},
        {G + 1, G}, {2 * G + 5, G + 1}, {size - 1, 1}, {size - 300, 300}, {4095, 4097},
    };
    for (int mode : {0, 1}) {
        CFileMapping mapping(U(path), mode, size);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " offset " << c.offset << " size " << c.size);
            void* view = mode == 0 ? mapping.GetReadView(c.offset, c.size) : mapping.GetWriteView(c.offset, c.size);
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(std::memcmp(view, bytes.data() + c.offset, static_cast<size_t>(c.size)), 0);
            mapping.CloseView(view);
        }
        EXPECT_EQ(mapping.OpenViewCount(), 0);
    }
}

TEST(FileMapping, WritesThroughOneViewAreSeenThroughAnotherAndInTheFile)
{
    VtrlTest::CScratchDir dir;
    const std::string path = dir / "shared";
    const int64_t size = 2 * G + 1000;
    {
        CFileMapping mapping(U(path), 1, size);
        // The views overlap at different starts. writer begins at G + 5 and reader at G - 3, so
        // writer[i] is reader[8 + i]; second begins at 0 and sees it at G + 5 + i.
        auto* writer = static_cast<char*>(mapping.GetWriteView(G + 5, 2000));
        auto* reader = static_cast<const char*>(mapping.GetReadView(G - 3, 3000));
        auto* second = static_cast<char*>(mapping.GetWriteView(0, size));
        for (int i = 0; i < 2000; ++i) {
            writer[i] = PatternByte(i);
        }
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(reader[8 + i], PatternByte(i));
            ASSERT_EQ(second[G + 5 + i], PatternByte(i));
        }
        second[size - 1] = 'E';
        mapping.Flush();
        mapping.CloseView(writer);
        mapping.CloseView(const_cast<char*>(reader));
        EXPECT_EQ(mapping.OpenViewCount(), 1);
        // The destructor unmaps the view left open.
    }
    const std::string file = ReadBytes(path);
    ASSERT_EQ(file.size(), static_cast<size_t>(size));
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(file[static_cast<size_t>(G + 5 + i)], PatternByte(i));
    }
    EXPECT_EQ(file.back(), 'E');
    EXPECT_EQ(file[0], 0);
}

TEST(FileMapping, RefusesViewsPastTheEndAndMisuse)
{
    VtrlTest::CScratchDir dir;
    const std::string path = dir / "f";
    const int64_t size = G + 10;
    CFileMapping mapping(U(path), 1, size);
    struct Case {
        int64_t offset, size;
    };
    // A view must lie wholly inside the file and hold at least one byte. {size - 9, 10} ends one
    // byte too far. The INT64_MAX pairs test the range check itself: offset + size would overflow
    // a signed 64-bit value, so the check cannot rest on that sum.
    const Case refused[] = {
        {0, size + 1}, {size, 1}, {size - 9, 10}, {-1, 5}, {0, 0}, {0, -1}, {INT64_MAX, 1}, {1, INT64_MAX},
    };
    for (const Case& c : refused) {
        EXPECT_THROW(mapping.GetReadView(c.offset, c.size), Vtrl::CInternalError) << c.offset << " " << c.size;
        EXPECT_THROW(mapping.GetWriteView(c.offset, c.size), Vtrl::CInternalError) << c.offset << " " << c.size;
    }
    EXPECT_EQ(mapping.OpenViewCount(), 0);
    int local = 0;
    EXPECT_THROW(mapping.CloseView(&local), Vtrl::CInternalError);
    EXPECT_THROW(mapping.CloseView(nullptr), Vtrl::CInternalError);
    void* view = mapping.GetReadView(5, 10);
    mapping.CloseView(view);
    // CloseView accepts only the address of a view still open; the first close took it off, so the
    // same pointer is now as foreign as &local.
    EXPECT_THROW(mapping.CloseView(view), Vtrl::CInternalError);

    // A file cut by someone else after construction: refused, never a SIGBUS.
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    // The limit is the file's present length, not the size given to the constructor: 101 bytes are
    // refused and 100 allowed although the mapping was made for G + 10.
    EXPECT_THROW(mapping.GetReadView(0, 101), Vtrl::CInternalError);
    view = mapping.GetReadView(0, 100);
    mapping.CloseView(view);
    EXPECT_THROW(CFileMapping(U(path), 1, -1), Vtrl::CInternalError);
}

TEST(FileMapping, ReadOnlyMode)
{
    VtrlTest::CScratchDir dir;
    const std::string path = dir / "ro";
    WriteBytes(path, PatternFile(5000));
    CFileMapping mapping(U(path), CFileMapping::MM_ReadOnly, 5000);
    EXPECT_EQ(mapping.GetMode(), 0);
    EXPECT_THROW(mapping.GetWriteView(0, 10), Vtrl::CInternalError);
    auto* view = static_cast<const char*>(mapping.GetReadView(4000, 1000));
    EXPECT_EQ(view[999], PatternByte(4999));
    mapping.Flush();
    mapping.CloseView(const_cast<char*>(view));
    // Read-only never creates or grows a file.
    EXPECT_EQ(FileErrorOf([&] { CFileMapping m(U(dir / "missing"), 0, 10); }), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // One byte more than the file has: a writable mapping would grow it, a read-only one must
    // refuse and leave the length alone.
    EXPECT_EQ(FileErrorOf([&] { CFileMapping m(U(path), 0, 5001); }), EINVAL);
    EXPECT_EQ(std::filesystem::file_size(path), 5000u);
    EXPECT_EQ(FileErrorOf([&] { CFileMapping m(U(dir.Path()), 1, 10); }), EISDIR);
}

TEST(FileMapping, FifoNameIsRefusedWithoutHanging)
{
    // A read-only open of a FIFO without a writer would wait forever.
    VtrlTest::CScratchDir dir;
    const std::string path = dir / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // With a size of 0 the request cannot fail merely for wanting more bytes than the file has.
    EXPECT_EQ(FileErrorOf([&] { CFileMapping m(U(path), CFileMapping::MM_ReadOnly, 0); }), EINVAL);
    EXPECT_EQ(FileErrorOf([&] { CFileMapping m(U(path), CFileMapping::MM_ReadWrite, 10); }), EINVAL);
}

} // namespace

// --- A full disk ---------------------------------------------------------------------------------

// Restores the system's reservation when a test ends.
struct CReservationResult {
    // The destructor goes back to 0, not to an earlier value, so these objects must not be nested.
    explicit CReservationResult(int error) { Vtrl::Posix::SetBlockReservationResultForTests(error); }
    ~CReservationResult() { Vtrl::Posix::SetBlockReservationResultForTests(0); }
};

// Writes a byte into every page of [0, size) through a write view (a page without a block would
// be a SIGBUS here) and reads the file back.
bool WritesEveryPage(const std::string& path, int64_t size)
{
    {
        CFileMapping mapping(U(path), CFileMapping::MM_ReadWrite, size);
        auto* view = static_cast<char*>(mapping.GetWriteView(0, size));
        for (int64_t offset = 0; offset < size; offset += 4096) {
            view[offset] = PatternByte(offset);
        }
        mapping.CloseView(view);
    }
    const std::string file = ReadBytes(path);
    if (file.size() != static_cast<size_t>(size)) {
        return false;
    }
    for (int64_t offset = 0; offset < size; offset += 4096) {
        if (file[static_cast<size_t>(offset)] != PatternByte(offset)) {
            return false;
        }
    }
    return true;
}

TEST(FileMapping, AFullDiskIsAFileErrorNeverASignal)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    VtrlTest::CScratchDir dir;
    const std::string disk = dir / "disk";
    std::filesystem::create_directory(disk);
    const int64_t size = 512 * 1024;
    // The body runs in a child process over a 2 MiB file system, so a SIGBUS ends the child and is
    // reported in end.signal. Failures travel as exit codes: 10 for preparing the holes, 11 for
    // filling the disk, 12 for a missing ENOSPC, 13 for failing once there is room.
    const TestSupport::CChildEnd end = TestSupport::RunOverSmallTmpfs(disk, 2 << 20, [&] {
        const std::string grown = disk + "/grown";
        const std::string fresh = disk + "/fresh";
        const std::string filler = disk + "/filler";
        // Each amount left free is below the 512 KiB a file needs, so ENOSPC is due each time; the
        // steps vary how much room there is before the disk runs out.
        for (const int64_t free : {0, 16 << 10, 40 << 10, 64 << 10, 200 << 10}) {
            // A file grown by ftruncate is all holes: its length promises blocks the disk lacks.
            if (::truncate(grown.c_str(), 0) != 0 || ::truncate(grown.c_str(), size) != 0) {
                // Reached in the first round, when the file is not there yet. Later rounds cut it
                // to 0 and extend it again, which drops the blocks gained in the round before and
                // makes it all holes.
                const int fd = ::open(grown.c_str(), O_WRONLY | O_CREAT, 0600);
                if (fd < 0 || ::ftruncate(fd, size) != 0) {
                    return 10;
                }
                ::close(fd);
            }
            if (!TestSupport::FillFileSystem(filler, free)) {
                return 11;
            }
            // grown already has its full length and lacks only blocks, while fresh does not exist
            // yet. A check of the length alone would let grown through.
            for (const std::string& path : {grown, fresh}) {
                if (FileErrorOf([&] { WritesEveryPage(path, size); }) != ENOSPC) {
                    return 12;
                }
            }
            std::filesystem::remove(filler);
            // Clears away whatever the failed attempt left, so the next call starts from a missing
            // file; remove does not mind if there is nothing.
            std::filesystem::remove(fresh);
            // With room again the same files map and take every page.
            if (!WritesEveryPage(grown, size) || !WritesEveryPage(fresh, size)) {
                return 13;
            }
            std::filesystem::remove(fresh);
        }
        return 0;
    });
    if (!end.mounted) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (no mount namespace)";
    }
    EXPECT_EQ(end.signal, 0) << "the child died of a signal";
    EXPECT_EQ(end.exitCode, 0);
}

TEST(FileMapping, AFailedReservationIsAFileErrorAndTheFallbackKeepsEveryByte)
{
    VtrlTest::CScratchDir dir;
    const std::string path = dir / "reserved";
    // A header, a hole of three pages, then a written page: the reservation must change none.
    const int64_t size = 6 * 4096 + 123;
    // The file is five pages, 20480 bytes, while the writable mapping asks for 24699, so both
    // filling a hole and growing are exercised.
    std::string bytes(static_cast<size_t>(5 * 4096), '\0');
    bytes.replace(0, 6, "HEADER");
    for (int64_t i = 4 * 4096; i < 5 * 4096; ++i) {
        bytes[static_cast<size_t>(i)] = PatternByte(i);
    }
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Only pages 0 and 4 are written, so pages 1 to 3 become a hole that reads as zeros but
        // may own no blocks.
        ASSERT_EQ(::pwrite(fd, bytes.data(), 4096, 0), 4096);
        ASSERT_EQ(::pwrite(fd, bytes.data() + 4 * 4096, 4096, 4 * 4096), 4096);
        ::close(fd);
    }
    {
        CReservationResult full(ENOSPC);
        EXPECT_EQ(FileErrorOf([&] { CFileMapping m(U(path), CFileMapping::MM_ReadWrite, size); }), ENOSPC);
        EXPECT_EQ(FileErrorOf([&] { CFileMapping m(U(dir / "new"), CFileMapping::MM_ReadWrite, 10); }), ENOSPC);
        // Reading needs no blocks.
        CFileMapping reader(U(path), CFileMapping::MM_ReadOnly, 5 * 4096);
    }
    EXPECT_EQ(ReadBytes(path), bytes);
    {
        // A file system without posix_fallocate: every block is written instead.
        CReservationResult unsupported(EOPNOTSUPP);
        CFileMapping mapping(U(path), CFileMapping::MM_ReadWrite, size);
        EXPECT_EQ(mapping.GetSize(), size);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. 24699 bytes touch seven pages, so at least 28672 bytes,
    // or 56 units, must be allocated; with the hole left unfilled the count would fall short.
    EXPECT_GE(int64_t{st.st_blocks} * 512, 7 * 4096);
    bytes.resize(static_cast<size_t>(size), '\0');
    EXPECT_EQ(ReadBytes(path), bytes);
}
