// Tests of the streams over files and archives and of the exact read and skip.
#include "toolset/imagestreams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "Image/imageservices.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "streamtesting.h"

namespace {

using Image::CArchiveReadStream;
using Image::CArchiveWriteStream;
using Image::CFileReadStream;
using Image::CFileWriteStream;
using StreamTesting::Bytes;
using StreamTesting::CBytesOpener;
using StreamTesting::Make;

// The lengths and skips below are built from this block size, so that the edge of the read-ahead
// is tested whatever its value is.
constexpr int32_t Block = CFileReadStream::ReadAheadBytes;

Vtrl::CPtr<Image::IBaseFileOpener> Opener(const Bytes& bytes, const char16_t* name = u"page.raw")
{
    return Vtrl::CPtr<Image::IBaseFileOpener>(new CBytesOpener(bytes, name));
}

// --- File read stream ----------------------------------------------------------------------------

TEST(FileReadStream, TenByteFileReadsOnceThenEndsThenRestarts)
{
    const Bytes bytes = StreamTesting::Pattern(10);
    CFileReadStream stream(Opener(bytes));
    EXPECT_EQ(stream.GetName(), Vtrl::CUnicodeString(u"page.raw"));
    Bytes out(100);
    // A request beyond the end gives the bytes there are. The end itself is then reported as 0 and
    // not as an error.
    EXPECT_EQ(stream.Read(out.data(), 100), 10);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
    EXPECT_EQ(stream.Read(out.data(), 100), 0);
    stream.Reset();
    // The buffer is cleared, as otherwise the bytes of the first read could pass for those of the
    // second.
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(stream.Read(out.data(), 100), 10);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
}

TEST(FileReadStream, AnEmptyFileCannotBeRead)
{
    // The failure must come from the constructor, as nothing is read here.
    StreamTesting::ExpectInvalidFile(u"empty.raw", [] { CFileReadStream stream(Opener({}, u"empty.raw")); });
}

TEST(FileReadStream, ArgumentsAreChecked)
{
    EXPECT_THROW(CFileReadStream(Vtrl::CPtr<Image::IBaseFileOpener>()), Vtrl::CInternalError);
    CFileReadStream stream(Opener(StreamTesting::Pattern(4)));
    uint8_t byte = 0;
    EXPECT_THROW(stream.Read(nullptr, 1), Vtrl::CInternalError);
    EXPECT_THROW(stream.Read(&byte, -1), Vtrl::CInternalError);
    EXPECT_THROW(stream.Skip(-1), Vtrl::CInternalError);
    // A count of zero is allowed and gives zero, unlike a null buffer or a negative count.
    EXPECT_EQ(stream.Read(&byte, 0), 0);
}

TEST(FileReadStream, SkipsToTheEndAndPastIt)
{
    // A skip to exactly the end of the file is a skip (the file is at its end, nothing is wrong);
    // one past it stops at the end. Both below and beyond the read-ahead block.
    for (int64_t length : {int64_t{10}, int64_t{Block} + 10}) {
        SCOPED_TRACE(length);
        const Bytes bytes = StreamTesting::Pattern(static_cast<size_t>(length));
        CFileReadStream stream(Opener(bytes));
        uint8_t first = 0;
        // One byte is read first, so the skip starts inside data that has been read ahead. For
        // length 10 the skip of 9 stays within the block, and for Block + 10 it has to go past it.
        ASSERT_EQ(stream.Read(&first, 1), 1);
        EXPECT_EQ(stream.Skip(static_cast<int32_t>(length - 1)), length - 1);
        EXPECT_EQ(stream.Read(&first, 1), 0);
        EXPECT_EQ(stream.Skip(5), 0);
        stream.Reset();
        EXPECT_EQ(stream.Skip(static_cast<int32_t>(length + 7)), length);
        // Skipping nothing at the end of the file is no error, even for the exact skip, which
        // refuses a single byte there.
        Image::SkipStreamExact(stream, 0);
        stream.Reset();
        Image::SkipStreamExact(stream, static_cast<int32_t>(length));
        StreamTesting::ExpectInvalidFile(u"page.raw", [&] { Image::SkipStreamExact(stream, 1); });
    }
}

// The stream against the file's bytes under random reads, skips and resets.
TEST(FileReadStream, MatchesTheFileUnderRandomReadsSkipsAndResets)
{
    std::mt19937 random(24);
    // The lengths lie just below, on and just above the block size, where a mistake of one byte in
    // refilling would show; the longest needs more than one refill.
    for (int64_t length : {int64_t{1}, int64_t{1000}, int64_t{Block - 1}, int64_t{Block}, int64_t{Block + 1},
                           int64_t{2 * Block + 12345}}) {
        SCOPED_TRACE(length);
        const Bytes bytes = StreamTesting::Pattern(static_cast<size_t>(length), static_cast<uint32_t>(length));
        CFileReadStream stream(Opener(bytes));
        int64_t position = 0;
        Bytes out;
        for (int op = 0; op < 400; ++op) {
            // Draws 0 to 8 read, 9 to 13 skip, and 14 and 15 reset. Of the reads and skips, draws
            // 0, 4, 8 and 12 may be up to three blocks long and the others are below 5000 bytes.
            const uint32_t kind = random() % 16;
            // Sizes from a few bytes to more than the block.
            const int32_t size = static_cast<int32_t>(kind % 4 == 0 ? random() % (3 * Block) : random() % 5000);
            const int64_t expected = std::min<int64_t>(size, length - position);
            if (kind < 9) {
                // The buffer has one byte more than asked for, so there is a marker to check right
                // after the last delivered byte even when the read is complete.
                out.assign(static_cast<size_t>(size) + 1, 0xEE);
                ASSERT_EQ(stream.Read(out.data(), size), expected) << op;
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + expected, bytes.begin() + position)) << op;
                ASSERT_EQ(out[static_cast<size_t>(expected)], 0xEE) << "wrote past the count";
                position += expected;
            } else if (kind < 14) {
                // Draw 13 skips to exactly the end of the file, which random sizes would seldom
                // hit.
                const int32_t skip = kind == 13 ? static_cast<int32_t>(length - position) : size;
                ASSERT_EQ(stream.Skip(skip), std::min<int64_t>(skip, length - position)) << op;
                position += std::min<int64_t>(skip, length - position);
            } else {
                stream.Reset();
                position = 0;
            }
        }
    }
}

TEST(FileReadStream, ReadsAFileThroughTheServicesOpener)
{
    // The modules are initialised before CreateObject looks the services up by name.
    Vtrl::InitializeModules();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("lumivex-filereadstream-" + std::to_string(::getpid()) + ".raw");
    const Bytes bytes = StreamTesting::Pattern(Block + 100);
    {
        // The block closes the file, and so writes out its buffered bytes, before the stream opens
        // it.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const Vtrl::CUnicodeString name = Vtrl::CUnicodeString::FromUtf8(path.string());
    const Vtrl::CPtr<Image::IImageServices> services =
        Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    CFileReadStream stream(services->CreateFileOpener(name));
    EXPECT_EQ(stream.GetName(), name);
    Bytes out(bytes.size());
    // The skip stops 2 bytes before the end of the first block. The read of 102 bytes takes those
    // 2 and the 100 after them, so it crosses the block edge and ends with the file.
    EXPECT_EQ(stream.Skip(Block - 2), Block - 2);
    EXPECT_EQ(stream.Read(out.data(), 102), 102);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 102, bytes.begin() + Block - 2));
    std::filesystem::remove(path);
}

// --- Archive read stream -------------------------------------------------------------------------

TEST(ArchiveReadStream, DeliversExactlyItsLength)
{
    const Bytes bytes = StreamTesting::Pattern(20);
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), 20, u"images.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    uint8_t head[2];
    // The archive has already moved on by two bytes, so the stream must begin at its current
    // position and cover bytes 2 to 9.
    archive.Read(head, 2);
    CArchiveReadStream stream(archive, 8);
    EXPECT_EQ(stream.GetName(), Vtrl::CUnicodeString(u"images.arc"));
    Bytes out(20, 0);
    EXPECT_EQ(stream.Read(out.data(), 20), 8);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, bytes.begin() + 2));
    EXPECT_EQ(stream.Read(out.data(), 20), 0);
    EXPECT_EQ(stream.Skip(4), 0);
    // 2 + 8 = 10: reads and skips past the stream's end return 0 and take nothing more from the
    // archive, so its owner can go on reading from there.
    EXPECT_EQ(archive.GetPosition(), 10);
    // An archive stream runs forward only, and asking it to start again is the caller's error.
    EXPECT_THROW(stream.Reset(), Vtrl::CInternalError);
}

TEST(ArchiveReadStream, SkipsByReadingInChunks)
{
    const Bytes bytes = StreamTesting::Pattern(100000);
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"images.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    CArchiveReadStream stream(archive, 90000);
    EXPECT_EQ(stream.Skip(70001), 70001);
    uint8_t byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 1);
    // After 70001 skipped bytes the next one has index 70001, which shows that no chunk was
    // counted short or twice.
    EXPECT_EQ(byte, bytes[70001]);
    // A count far beyond the stream skips only what is there, without a buffer of that size.
    EXPECT_EQ(stream.Skip(INT32_MAX), 90000 - 70002);
    // The archive has 100000 bytes, but the skip stops at the stream's own end.
    EXPECT_EQ(archive.GetPosition(), 90000);
}

TEST(ArchiveReadStream, AShortArchiveIsItsEndOfArchive)
{
    const Bytes bytes = StreamTesting::Pattern(5);
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), 5, u"images.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    // The stream promises 8 bytes and the archive has 5. The archive's own error comes through
    // unchanged, where a short file stream would only give a smaller count.
    CArchiveReadStream stream(archive, 8);
    Bytes out(8);
    try {
        stream.Read(out.data(), 8);
        FAIL();
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(Vtrl::ERR_END_OF_ARCHIVE));
    }
}

TEST(ArchiveReadStream, ArgumentsAreChecked)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive storing(file, Vtrl::CArchive::Store);
    EXPECT_THROW(CArchiveReadStream(storing, 8), Vtrl::CInternalError);
    const Bytes bytes = StreamTesting::Pattern(5);
    Vtrl::CMemoryFile view(Vtrl::ViewOfBytes, bytes.data(), 5);
    Vtrl::CArchive loading(view, Vtrl::CArchive::Load);
    EXPECT_THROW(CArchiveReadStream(loading, 0), Vtrl::CInternalError);
    uint8_t first = 0;
    // With one byte read, the position is 1 and the end would be 1 + INT64_MAX. From position 0
    // the sum would still fit.
    loading.Read(&first, 1);
    EXPECT_THROW(CArchiveReadStream(loading, INT64_MAX), Vtrl::CInternalError); // the end would overflow
    CArchiveReadStream stream(loading, 4);
    EXPECT_THROW(stream.Read(nullptr, 1), Vtrl::CInternalError);
    EXPECT_THROW(stream.Skip(-1), Vtrl::CInternalError);
}

// --- Write streams -------------------------------------------------------------------------------

TEST(WriteStreams, PassTheBytesToTheFileOrArchive)
{
    Vtrl::CMemoryFile file;
    CFileWriteStream fileStream(&file);
    fileStream.Start();
    fileStream.Write("abc", 3);
    // A write of zero bytes is accepted and adds nothing, so the length below is 3.
    fileStream.Write("d", 0);
    fileStream.Finish();
    EXPECT_EQ(file.GetLength(), 3);
    EXPECT_THROW(fileStream.Write(nullptr, 1), Vtrl::CInternalError);
    EXPECT_THROW(fileStream.Write("a", -1), Vtrl::CInternalError);
    EXPECT_THROW(CFileWriteStream(nullptr), Vtrl::CInternalError);

    Vtrl::CMemoryFile archived;
    {
        Vtrl::CArchive archive(archived, Vtrl::CArchive::Store);
        CArchiveWriteStream archiveStream(archive);
        archiveStream.Write("wxyz", 4);
        // The archive is closed before the length is checked, because it may hold written bytes
        // back until then.
        archive.Close();
    }
    EXPECT_EQ(archived.GetLength(), 4);
    const Bytes bytes(4);
    Vtrl::CMemoryFile view(Vtrl::ViewOfBytes, bytes.data(), 4);
    Vtrl::CArchive loading(view, Vtrl::CArchive::Load);
    // The stream needs a name here: the statement CArchiveWriteStream(loading); would declare a
    // new variable called loading instead of passing the archive to the constructor.
    EXPECT_THROW(CArchiveWriteStream stream(loading), Vtrl::CInternalError);
}

// --- Exact reads and skips -----------------------------------------------------------------------

TEST(ExactReads, FewerBytesThanAskedAreAnInvalidFile)
{
    auto source = Make<StreamTesting::CBytesReadStream>(StreamTesting::Pattern(3), u"short.bin");
    uint8_t out[4];
    StreamTesting::ExpectInvalidFile(u"short.bin", [&] { Image::ReadStreamExact(*source, out, 4); });
    // A failed exact read may have used up bytes, so the source is rewound before each next check.
    source->Reset();
    Image::ReadStreamExact(*source, out, 3);
    source->Reset();
    StreamTesting::ExpectInvalidFile(u"short.bin", [&] { Image::SkipStreamExact(*source, 4); });
    source->Reset();
    Image::SkipStreamExact(*source, 3);
}

TEST(IsFilePositionValid, InsideIsZeroUpToTheLastByte)
{
    const uint8_t bytes[10] = {};
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes, 10);
    // The position is 4 of 10, so offsets from the current position are valid from -4 to 5.
    file.Seek(4, Vtrl::SO_Begin);
    struct Case {
        int64_t offset;
        int origin;
        bool valid;
    };
    // A position is valid if it falls on one of the bytes 0 to 9: 4 + 5 = 9 is inside and 4 + 6 =
    // 10 is not, and -1 from the end is byte 9. The extreme offsets must give false although
    // adding INT64_MAX to 4 or 10 does not fit in 64 bits.
    const Case cases[] = {
        {0, Vtrl::SO_Begin, true},
        {9, Vtrl::SO_Begin, true},
        {10, Vtrl::SO_Begin, false},
        {-1, Vtrl::SO_Begin, false},
        {5, Vtrl::SO_Current, true},
        {6, Vtrl::SO_Current, false},
        {-4, Vtrl::SO_Current, true},
        {-5, Vtrl::SO_Current, false},
        {-1, Vtrl::SO_End, true},
        {0, Vtrl::SO_End, false},
        {-10, Vtrl::SO_End, true},
        {-11, Vtrl::SO_End, false},
        {INT64_MAX, Vtrl::SO_Current, false},
        {INT64_MIN, Vtrl::SO_Current, false},
        {INT64_MAX, Vtrl::SO_End, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFilePositionValid(file, c.offset, c.origin), c.valid) << c.offset << " from " << c.origin;
    }
    EXPECT_THROW(IsFilePositionValid(file, 0, 3), Vtrl::CInternalError);
    Vtrl::CMemoryFile empty;
    // An empty file has no byte to stand on, so even position 0 is invalid.
    EXPECT_FALSE(IsFilePositionValid(empty, 0, Vtrl::SO_Begin));
}

} // namespace
