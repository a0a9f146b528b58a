// Files on disk: open flags, reading and writing, lengths, errors and files over mappings.
#include "Vtrl/diskfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Vtrl/mapping.h"
#include "Vtrl/memory.h"
#include "scratch_dir.h"

namespace {

using VtrlTest::FileErrorOf;
using VtrlTest::ReadBytes;
using VtrlTest::WriteBytes;

using Vtrl::CFile;
using Vtrl::CUnicodeString;

CUnicodeString U(const std::string& text)
{
    return CUnicodeString::FromUtf8(text);
}

// Each row prepares the file, opens it and then tries a write, so a flag value is judged by what
// it does to the disk. The rows show 33 opening for reading, 67 opening an existing file for
// writing, and 0x1043 creating a missing file or emptying an existing one.
TEST(DiskFile, OpenFlagsTable)
{
    VtrlTest::CScratchDir dir;
    const std::string existing = dir / "existing.bin";
    struct Case {
        uint32_t flags;
        bool fileExists;
        int expectedError; // 0: opens
        // Not looked at in rows that expect an open error, because the loop moves on before the
        // write.
        bool canWrite;
        std::string contentAfterOpen;
    };
    const Case cases[] = {
        {33, true, 0, false, "old"},
        {33, false, ENOENT, false, ""},
        {67, true, 0, true, "old"},
        {67, false, ENOENT, true, ""},
        {0x1043, true, 0, true, ""},
        {0x1043, false, 0, true, ""},
        {Vtrl::FO_Read, true, 0, false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " exists " << c.fileExists);
        // The row before may have left the file behind. Removing a missing path is no error here,
        // so the first row passes too.
        std::filesystem::remove(existing);
        if (c.fileExists) {
            WriteBytes(existing, "old");
        }
        if (c.expectedError != 0) {
            EXPECT_EQ(FileErrorOf([&] { CFile file(U(existing), c.flags); }), c.expectedError);
            continue;
        }
        CFile file(U(existing), c.flags);
        // Read before the write below, so a lost "old" can only come from the open itself.
        EXPECT_EQ(ReadBytes(existing), c.contentAfterOpen);
        // FileErrorOf gives 0 when nothing was raised, which is how a successful write is
        // recognised.
        const int error = FileErrorOf([&] { file.Write("new", 3); });
        EXPECT_EQ(error == 0, c.canWrite);
        if (!c.canWrite) {
            // EBADF is what the system reports for writing to a descriptor that was opened for
            // reading.
            EXPECT_EQ(error, EBADF);
        }
        EXPECT_TRUE(file.CanBeMapped());
        // Without close-on-exec a program started by this process would inherit the open
        // descriptor.
        EXPECT_NE(::fcntl(file.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST(DiskFile, ReadsShortOnlyAtTheEnd)
{
    VtrlTest::CScratchDir dir;
    std::string content(200000, '\0');
    // The pattern repeats every 256 bytes, and 150000 is not a multiple of 256 (remainder 240), so
    // a second read that wrongly began at offset 0 would not match.
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7 + 3);
    }
    WriteBytes(dir / "data", content);
    CFile file(U(dir / "data"), 33);
    EXPECT_EQ(file.GetLength(), 200000);
    std::string buffer(150000, '\0');
    EXPECT_EQ(file.Read(buffer.data(), 150000), 150000);
    EXPECT_EQ(buffer, content.substr(0, 150000));
    EXPECT_EQ(file.GetPosition(), 150000);
    // 200000 - 150000 leaves 50000 bytes. The rest of the buffer still holds bytes of the first
    // read, so just the first 50000 are compared.
    EXPECT_EQ(file.Read(buffer.data(), 150000), 50000);
    EXPECT_EQ(buffer.substr(0, 50000), content.substr(150000));
    // At the end of the file a read gives 0 and raises nothing.
    EXPECT_EQ(file.Read(buffer.data(), 10), 0);
    EXPECT_EQ(file.Read(buffer.data(), 0), 0);
}

TEST(DiskFile, SeekOriginsAndLengths)
{
    VtrlTest::CScratchDir dir;
    CFile file(U(dir / "f"), 0x1043);
    file.Write("0123456789", 10);
    EXPECT_EQ(file.Seek(2, Vtrl::SO_Begin), 2);
    EXPECT_EQ(file.Seek(3, Vtrl::SO_Current), 5);
    // One before the end of ten bytes is position 9, which holds the character '9'.
    EXPECT_EQ(file.Seek(-1, Vtrl::SO_End), 9);
    char c = 0;
    EXPECT_EQ(file.Read(&c, 1), 1);
    EXPECT_EQ(c, '9');
    // 10 - 11 would be position -1, before the start of the file.
    EXPECT_EQ(FileErrorOf([&] { file.Seek(-11, Vtrl::SO_End); }), EINVAL);
    // An origin outside the known ones is a caller's mistake, so it raises CInternalError and not
    // a file error.
    EXPECT_THROW(file.Seek(0, 3), Vtrl::CInternalError);

    // Extending fills with zeros, cutting drops the tail; the position stays.
    file.Seek(4, Vtrl::SO_Begin);
    // Ten bytes grow to 16. The position was set to 4 beforehand so that a SetLength that moves it
    // would show.
    file.SetLength(16);
    EXPECT_EQ(file.GetLength(), 16);
    EXPECT_EQ(file.GetPosition(), 4);
    EXPECT_EQ(file.GetStatus().Size, 16);
    file.SetLength(6);
    file.Flush();
    EXPECT_EQ(ReadBytes(dir / "f"), "012345");
    EXPECT_EQ(FileErrorOf([&] { file.SetLength(-1); }), EINVAL);
    file.SeekToBegin();
    // The low byte goes first: 0x44434241 is stored as 41 42 43 44, "ABCD". The 'E' then replaces
    // the '4', and the '5' left from the cut to six bytes stays, giving "ABCDE5".
    file.WriteDWord(0x44434241);
    file.WriteByte('E');
    file.Close();
    EXPECT_EQ(ReadBytes(dir / "f"), "ABCDE5");
}

TEST(DiskFile, ErrorsCarryPathAndOperation)
{
    VtrlTest::CScratchDir dir;
    const std::string missing = dir / "missing";
    try {
        CFile file(U(missing), 33);
        // Without this a constructor that raised nothing would let the test pass with no check
        // made.
        ADD_FAILURE() << "opened a missing file";
    } catch (const Vtrl::CFileException& error) {
        EXPECT_EQ(error.GetErrorCode(), ENOENT);
        EXPECT_EQ(error.GetPath(), U(missing));
        EXPECT_EQ(error.GetOperation(), CUnicodeString(u"open"));
    }
    // The system itself lets a folder be opened for reading, so this error has to come from a
    // check made by CFile.
    EXPECT_EQ(FileErrorOf([&] { CFile file(U(dir.Path()), 33); }), EISDIR);
    // The explicit length 3 keeps the zero character inside the string. Handed on as a C string,
    // the path would end at "a" and a file of that name would be created.
    EXPECT_EQ(FileErrorOf([&] { CFile file(CUnicodeString(u"a\0b", 3), 0x1043); }), EINVAL);
    EXPECT_THROW(CFile(U(dir / "x"), 0x8000), Vtrl::CInternalError);
}

TEST(DiskFile, ClosedFileRefusesUse)
{
    VtrlTest::CScratchDir dir;
    CFile file(U(dir / "f"), 0x1043);
    file.Close();
    // Closing twice is allowed; the second call must not raise.
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.CanBeMapped());
    char c = 0;
    EXPECT_THROW(file.Read(&c, 1), Vtrl::CInternalError);
    EXPECT_THROW(file.GetLength(), Vtrl::CInternalError);
}

TEST(DiskFile, NonAsciiPathsReachTheSystemAsUtf8)
{
    VtrlTest::CScratchDir dir;
    const std::string name = dir / "\xC3\xA4\xC3\xB6-\xD0\xB4\xD0\xB0.txt"; // "äö-да.txt"
    {
        // The block ends the CFile before the bytes are read back. ReadBytes gets the original
        // UTF-8 name, so a path converted to another encoding on the way would not be found.
        CFile file(U(name), 0x1043);
        file.Write("x", 1);
    }
    EXPECT_EQ(ReadBytes(name), "x");
}

TEST(DiskFile, InitialLengthExtendsOnly)
{
    VtrlTest::CScratchDir dir;
    {
        CFile file(U(dir / "f"), 4131, 128, 1000, Vtrl::NoMappingHandle);
        EXPECT_EQ(file.GetLength(), 1000);
    }
    WriteBytes(dir / "g", std::string(50, 'g'));
    // The requested length is a minimum: 10 is less than the 50 bytes present, so nothing is cut.
    CFile file(U(dir / "g"), 67, 0, 10, Vtrl::NoMappingHandle);
    EXPECT_EQ(file.GetLength(), 50);
}

TEST(DiskFile, FileOverAMappingSharesItsBytesAndOutlivesIt)
{
    VtrlTest::CScratchDir dir;
    const std::string original = dir / "image.tmp";
    const std::string other = dir / "copy.qvdat";
    WriteBytes(other, "stale content to be replaced");
    // The extra 100 bytes make the size no multiple of the granularity, so a length rounded to
    // whole units would be noticed.
    const int64_t size = static_cast<int64_t>(Vtrl::AllocationGranularity()) + 100;
    {
        Vtrl::CFileMapping mapping(U(original), 1, size);
        auto* view = static_cast<char*>(mapping.GetWriteView(0, size));
        std::memset(view, 'a', static_cast<size_t>(size));
        {
            CFile file(U(other), 4129, 1, size, mapping.Handle());
            EXPECT_EQ(file.GetLength(), size);
            // Changed through the view after the file was opened. Reading 'z' back through the
            // file shows that both use the same bytes; a copy made at opening would still hold
            // 'a'.
            view[size - 1] = 'z';
            char last = 0;
            file.Seek(-1, Vtrl::SO_End);
            EXPECT_EQ(file.Read(&last, 1), 1);
            EXPECT_EQ(last, 'z');
        }
        // One byte more than the mapping holds is refused, and the next check makes sure that no
        // file is left under the new name.
        EXPECT_EQ(FileErrorOf([&] { CFile file(U(dir / "short"), 4129, 1, size + 1, mapping.Handle()); }), EINVAL);
        EXPECT_FALSE(std::filesystem::exists(dir / "short"));
        mapping.CloseView(view);
    }
    // The mapping and its first name are both gone from here on, so what is read below depends on
    // the second name alone.
    std::filesystem::remove(original);
    const std::string kept = ReadBytes(other);
    // This stops the test on a wrong size, since front and back may not be called on an empty
    // string.
    ASSERT_EQ(kept.size(), static_cast<size_t>(size));
    EXPECT_EQ(kept.front(), 'a');
    EXPECT_EQ(kept.back(), 'z');
}

} // namespace
