// Files moved through archives, and mapped planes handed to another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/guid.h"
#include "Vtrl/memoryfile.h"
#include "document/folder/componentimages.h"
#include "document/folder/folderoperations.h"
#include "documentfolderfiles.h"
#include "internalerror.h"
#include "os/handover.h"

namespace {

using namespace DocumentFiles;
using Image::CImageDocumentImpl;
using TestSupport::RaisesInternalError;
namespace FS = Vtrl::FileSystem;

// True only for a check exception that carries ERR_BAD_ARCHIVE. No exception or another check
// error gives false; exceptions of other types pass through and fail the test.
bool RaisesBadArchive(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        return error.Is(Vtrl::ERR_BAD_ARCHIVE);
    }
    return false;
}

// Gives the system error code of the exception, or 0 when the call raises nothing, so a comparison
// with ESRCH also fails for a call that succeeds.
int SystemErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CSystemException& error) {
        return error.GetErrorCode();
    }
    return 0;
}

// Device and inode together identify a file: two paths with equal pairs lead to the same file, not
// to a copy with equal bytes.
struct CStat {
    dev_t device = 0;
    ino_t inode = 0;
};

// Follows links. A failed stat is recorded as a test failure and gives zeros, so two missing files
// cannot pass unnoticed although their pairs are equal.
CStat StatOf(const CUnicodeString& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.ToUtf8().c_str(), &status), 0) << path.ToUtf8();
    return {status.st_dev, status.st_ino};
}

// Filled by RecordChunk while it is installed as the hook. It only grows, so a test clears it
// before each transfer it measures.
std::vector<int64_t> g_chunks;
void RecordChunk(int64_t bytes)
{
    g_chunks.push_back(bytes);
}

// An archive over bytes written by `body`.
std::vector<uint8_t> Archived(const std::function<void(Vtrl::CArchive&)>& body)
{
    Vtrl::CMemoryFile memory;
    {
        Vtrl::CArchive archive(memory, Vtrl::CArchive::Store, 4096, u"memory");
        body(archive);
        // Closed before the buffer is read, so that everything written to the archive has reached
        // `memory`.
        archive.Close();
    }
    // Copies the bytes out, because the buffer goes with `memory` on return.
    return {memory.GetBuffer(), memory.GetBuffer() + memory.GetLength()};
}

// Gives each test a folder with a GUID in its name and removes it afterwards. TearDown also takes
// the chunk hook out, which would otherwise stay installed for the tests that follow.
class FileTransfer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadModules(); }
    void SetUp() override
    {
        CUnicodeString name(u"transfer-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override
    {
        Image::SetTransferChunkHook(nullptr);
        FS::DelTree(m_root);
    }
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }

    CUnicodeString m_root;
};

TEST_F(FileTransfer, FilesTravelThroughAnArchiveInChunks)
{
    const CUnicodeString source = Path(u"source");
    WriteFolder(source, Content(RandomColor(40, 30, 3), StripedBW(40, 30)));
    std::vector<uint8_t> big(250000);
    for (size_t i = 0; i < big.size(); ++i) {
        // The second term keeps the pattern from repeating every 256 bytes, so swapped chunks
        // show. Byte 0 is 0, while byte 102400, the first of the second chunk, is 407 mod 256 =
        // 151.
        big[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    // The stream is a temporary: it is closed at the end of the statement, so the whole file is on
    // disk before it is stored.
    std::ofstream(FS::Merge(source, u"big.aux").ToUtf8(), std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
    const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
    ASSERT_TRUE(document->Open(source, false));

    // big.aux comes last, so its chunks are the last three recorded, whatever the two files before
    // it add.
    const std::vector<const char16_t*> names = {u"parameters.qvdat", u"grayComponent.qvdat", u"big.aux"};
    Image::SetTransferChunkHook(RecordChunk);
    g_chunks.clear();
    const std::vector<uint8_t> bytes = Archived([&](Vtrl::CArchive& archive) {
        for (const char16_t* name : names) {
            Image::StoreFileToArchive(*document, archive, name);
        }
    });
    // Stepping back three from the end needs at least three elements.
    ASSERT_GE(g_chunks.size(), 3u);
    // 250000 bytes make two full chunks of 102400 and a rest of 45200.
    EXPECT_EQ(std::vector<int64_t>(g_chunks.end() - 3, g_chunks.end()), (std::vector<int64_t>{102400, 102400, 45200}));

    g_chunks.clear();
    const CUnicodeString target = Path(u"target");
    FS::MakeDir(target, false);
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"memory");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096, u"memory");
    for (const char16_t* name : names) {
        // Entries follow one another without an index, so they are loaded in the order they were
        // stored; each load returns the name it found in its entry.
        EXPECT_EQ(Image::LoadFileFromArchive(archive, target), CUnicodeString(name));
        EXPECT_EQ(FileBytes(FS::Merge(target, name)), FileBytes(FS::Merge(source, name)));
    }
    EXPECT_EQ(std::vector<int64_t>(g_chunks.end() - 3, g_chunks.end()), (std::vector<int64_t>{102400, 102400, 45200}));
    // A file that is not in the document's folder is a fault of the caller, not a damaged archive.
    EXPECT_TRUE(RaisesInternalError(
        [&] { Archived([&](Vtrl::CArchive& a) { Image::StoreFileToArchive(*document, a, u"missing.qvdat"); }); }));
}

TEST_F(FileTransfer, DamagedFileEntriesCreateNothing)
{
    const CUnicodeString target = Path(u"target");
    FS::MakeDir(target, false);
    struct CCase {
        const char16_t* name;
        int64_t length;
        int64_t present; // bytes that follow
    };
    // The entries with a bad name have a length that matches their content, so only the name can
    // be the reason for the refusal. The others have a good name and a length that is negative or
    // larger than what follows, such as 1000000 with 10 bytes present.
    const CCase cases[] = {
        {u"a.qvdat", -1, 0},
        {u"a.qvdat", 1000000, 10},
        {u"", 1, 1},
        {u".", 1, 1},
        {u"..", 1, 1},
        {u"../a.qvdat", 1, 1},
        {u"a/b", 1, 1},
        {u"a\\b", 1, 1},
        {u"a:b", 1, 1},
        {u"a\x01", 1, 1},
        {u"a.qvdat", INT64_MAX, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(CUnicodeString(c.name).ToUtf8() + " " + std::to_string(c.length));
        const std::vector<uint8_t> bytes = Archived([&](Vtrl::CArchive& archive) {
            // Writes by hand the layout of a file entry: the name, the length as a 64-bit number,
            // then the bytes.
            archive << CUnicodeString(c.name) << c.length;
            const std::vector<uint8_t> content(static_cast<size_t>(c.present), 1);
            archive.Write(content.data(), c.present);
        });
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"memory");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096, u"memory");
        EXPECT_TRUE(RaisesBadArchive([&] { Image::LoadFileFromArchive(archive, target); }));
        // Hidden files are listed too, so a partly written temporary file would show as well.
        EXPECT_TRUE(FS::ListFiles(target, u"*", FS::LF_Files | FS::LF_Hidden).empty());
        // The parent folder is where "../a.qvdat" would land. Only files are listed, so the target
        // folder itself does not count.
        EXPECT_TRUE(FS::ListFiles(m_root, u"*", FS::LF_Files | FS::LF_Hidden).empty());
    }

    // A link in the file's place is replaced, never written through.
    std::ofstream(Path(u"victim").ToUtf8()) << "keep";
    ASSERT_EQ(::symlink(Path(u"victim").ToUtf8().c_str(), FS::Merge(target, u"a.qvdat").ToUtf8().c_str()), 0);
    const std::vector<uint8_t> bytes = Archived([](Vtrl::CArchive& archive) {
        archive << CUnicodeString(u"a.qvdat") << int64_t{3};
        archive.Write("new", 3);
    });
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"memory");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096, u"memory");
    Image::LoadFileFromArchive(archive, target);
    EXPECT_EQ(FileBytes(FS::Merge(target, u"a.qvdat")), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(FileBytes(Path(u"victim")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

// The writer process: opens the folder, publishes its gray plane and preview, sends the entries
// through `out` and waits for a byte on `in` before it ends without any clean-up.
[[noreturn]] void RunWriter(const CUnicodeString& folder, int out, int in)
{
    // Exit codes: 0 after the parent's byte, 1 when the folder does not open or a write falls
    // short, 2 when the pipe ends without a byte, 3 for an exception.
    int code = 1;
    try {
        const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
        if (document->Open(folder, false)) {
            const std::vector<uint8_t> bytes = Archived([&](Vtrl::CArchive& archive) {
                Image::StoreMappedImageHandle(*document, archive, {document->GrayPlane, u"grayComponent.qvdat"});
                Image::StoreMappedImageHandle(*document, archive, {document->PreviewFileImage, u"preview.qvdat"});
            });
            // The size goes first, so the parent knows how many bytes to collect. Both ends run on
            // one machine, so the raw 8 bytes need no byte order.
            const uint64_t size = bytes.size();
            if (::write(out, &size, sizeof size) == sizeof size &&
                ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
                // Waiting here keeps the writer alive while the parent loads the entries, because
                // those of a dead writer are refused.
                char go = 0;
                // Ends with the document alive: its entries are left behind as by a process
                // that died.
                ::_exit(::read(in, &go, 1) == 1 ? 0 : 2);
            }
        }
    } catch (...) {
        code = 3;
    }
    ::_exit(code);
}

TEST_F(FileTransfer, AMappedPlaneIsHandedToAnotherProcess)
{
    const CUnicodeString source = Path(u"source");
    WriteFolder(source, Content(RandomColor(40, 30, 3), nullptr, RandomColor(8, 6, 4)));
    int toParent[2];
    int toChild[2];
    // Both pipes exist before the fork, so that each process inherits them and can close the ends
    // it does not use.
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        // Does not return, so the child never runs the rest of the test or the fixture's clean-up.
        RunWriter(source, toParent[1], toChild[0]);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    uint64_t size = 0;
    // Blocks until the writer has published its entries. The parent has closed its own copy of the
    // write end, so a writer that dies early gives an end of file and a failed assertion, not a
    // hang.
    ASSERT_EQ(::read(toParent[0], &size, sizeof size), static_cast<ssize_t>(sizeof size));
    std::vector<uint8_t> bytes(size);
    // A pipe may hand over less than asked for, so reading goes on until all `size` bytes are
    // there.
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::read(toParent[0], bytes.data() + done, size - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
    // Reads the two entries in the order the writer stored them. Each call starts a new archive
    // over the same bytes, so it serves both the live writer and, later, the dead one.
    const auto load = [&](const CUnicodeString& target) {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"memory");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096, u"memory");
        Image::LoadMappedImageHandle(archive, writer, target);
        Image::LoadMappedImageHandle(archive, writer, target);
    };
    const CUnicodeString target = Path(u"target");
    FS::MakeDir(target, false);
    load(target);
    for (const char16_t* name : {u"grayComponent.qvdat", u"preview.qvdat"}) {
        SCOPED_TRACE(CUnicodeString(name).ToUtf8());
        const CStat a = StatOf(FS::Merge(source, name));
        const CStat b = StatOf(FS::Merge(target, name));
        EXPECT_EQ(a.device, b.device);
        // The target's file is the writer's own, taken over without copying a byte.
        EXPECT_EQ(a.inode, b.inode);
    }
    EXPECT_EQ(Pixels(Image::OpenMappedBitmapFile(FS::Merge(target, u"grayComponent.qvdat"))),
              Pixels(Image::OpenMappedBitmapFile(FS::Merge(source, u"grayComponent.qvdat"))));

    // The writer ends without removing its entries: they are refused and then swept.
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    // Waiting also reaps the child. Until then its process id would still exist as a zombie, and
    // the ESRCH below depends on the id being gone.
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(toParent[0]);
    ::close(toChild[1]);
    const CUnicodeString again = Path(u"again");
    FS::MakeDir(again, false);
    EXPECT_EQ(SystemErrorOf([&] { load(again); }), ESRCH);
    // The dash ends the number: the prefix "12-" does not match an entry of process 123.
    const std::string prefix = std::to_string(writer) + "-";
    const auto entriesOfWriter = [&] {
        int count = 0;
        for (const auto& entry : FS::ListFiles(CUnicodeString::FromUtf8(Os::HandOverFolder().c_str()), u"*",
                                               FS::LF_Files | FS::LF_Hidden)) {
            count += entry.Name.ToUtf8().rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    };
    // At most the writer's two: another test process's first-use sweep may have taken them.
    EXPECT_LE(entriesOfWriter(), 2);
    Os::SweepHandOverFolder();
    EXPECT_EQ(entriesOfWriter(), 0);
}

TEST_F(FileTransfer, EntriesGoWithTheDocument)
{
    const CUnicodeString source = Path(u"source");
    WriteFolder(source, Content(RandomGray(20, 10, 3), nullptr));
    const CUnicodeString folder = CUnicodeString::FromUtf8(Os::HandOverFolder().c_str());
    // Only this process's entries: other test processes share the folder and come and go.
    const CUnicodeString mine = CUnicodeString::FromUtf8((std::to_string(::getpid()) + "-*").c_str());
    const auto count = [&] { return FS::ListFiles(folder, mine, FS::LF_Files | FS::LF_Hidden).size(); };
    // Entries of this process may already be there, so the test compares with a count taken now
    // and not with zero.
    const size_t before = count();
    std::vector<uint8_t> bytes;
    {
        const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
        ASSERT_TRUE(document->Open(source, false));
        bytes = Archived([&](Vtrl::CArchive& archive) {
            Image::StoreMappedImageHandle(*document, archive, {document->GrayPlane, u"grayComponent.qvdat"});
        });
        EXPECT_EQ(count(), before + 1);
        // Not a mapped image, or not the entry's file: faults of the caller.
        EXPECT_TRUE(RaisesInternalError([&] {
            Archived([&](Vtrl::CArchive& a) {
                // The name is right, but the image was made in memory and is no mapped plane of
                // the folder.
                Image::StoreMappedImageHandle(*document, a, {StripedBW(20, 10), u"grayComponent.qvdat"});
            });
        }));
        EXPECT_TRUE(RaisesInternalError([&] {
            Archived([&](Vtrl::CArchive& a) {
                Image::StoreMappedImageHandle(*document, a, {document->GrayPlane, u"parameters.qvdat"});
            });
        }));
    }
    // Destroying the document removed its entry, and the two refused calls left none behind.
    EXPECT_EQ(count(), before);
    const CUnicodeString target = Path(u"target");
    FS::MakeDir(target, false);
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"memory");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096, u"memory");
    // The writer is this process and still lives, so the refusal comes from the entry that is
    // gone; a dead writer would give ESRCH instead.
    EXPECT_TRUE(RaisesBadArchive([&] { Image::LoadMappedImageHandle(archive, ::getpid(), target); }));
}

TEST_F(FileTransfer, CraftedHandOverEntriesAreRefusedWithoutWaiting)
{
    const std::string folder = Os::HandOverFolder();
    const int64_t self = ::getpid();
    // Builds the path of an entry by hand as folder, process id, dash and token, for example
    // "4711-1001" for process 4711.
    const auto entry = [&](int64_t token) { return folder + "/" + std::to_string(self) + "-" + std::to_string(token); };
    std::ofstream(entry(1001)) << "12345"; // 5 bytes
    std::ofstream(Path(u"regular").ToUtf8()) << "1234567890";
    // The link leads to a file of exactly 10 bytes, the length the case gives, so only its being a
    // link can get it refused.
    ASSERT_EQ(::symlink(Path(u"regular").ToUtf8().c_str(), entry(1002).c_str()), 0);
    // A plain open of a FIFO for reading blocks until somebody writes, so a loader that opened it
    // that way would hang here.
    ASSERT_EQ(::mkfifo(entry(1003).c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(entry(1004).c_str(), 0700), 0);
    std::ofstream(entry(1005)) << "1234567890";

    struct CCase {
        const char16_t* name;
        int64_t length;
        int64_t token;
        int64_t writer;
        bool good;
    };
    // Each refused case departs from the good one in a single value. The good case comes last and
    // uses the same token 1005, which shows that the refusals before it did not use up or remove
    // the entry.
    const CCase cases[] = {
        {u"a.qvdat", 10, 999999, self, false}, // unknown token
        {u"a.qvdat", 10, 1001, self, false},   // wrong length
        {u"a.qvdat", 10, 1002, self, false},   // a link
        {u"a.qvdat", 10, 1003, self, false},   // a FIFO
        {u"a.qvdat", 10, 1004, self, false},   // a folder
        {u"a/b", 10, 1005, self, false},       // a name with a separator
        {u"..", 10, 1005, self, false},        {u"a.qvdat", -1, 1005, self, false},
        {u"a.qvdat", 10, -1005, self, false},  {u"a.qvdat", 10, 1005, 0, false}, // no process group
        {u"a.qvdat", 10, 1005, -1, false},                                       // nor every process
        {u"a.qvdat", 10, 1005, self, true},
    };
    const CUnicodeString target = Path(u"target");
    FS::MakeDir(target, false);
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.token) + " " + std::to_string(c.length) + " " + std::to_string(c.writer));
        // A hand-over entry holds the name, the length and the token, with no file content.
        const std::vector<uint8_t> bytes =
            Archived([&](Vtrl::CArchive& archive) { archive << CUnicodeString(c.name) << c.length << c.token; });
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"memory");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096, u"memory");
        if (c.good) {
            Image::LoadMappedImageHandle(archive, c.writer, target);
            EXPECT_EQ(FileBytes(FS::Merge(target, u"a.qvdat")).size(), 10u);
        } else {
            EXPECT_TRUE(RaisesBadArchive([&] { Image::LoadMappedImageHandle(archive, c.writer, target); }));
        }
    }
    // A folder outside the virtual file system is a fault of the caller.
    EXPECT_TRUE(RaisesInternalError([&] {
        // The archive is empty, so an internal error can only come from the folder and not from an
        // entry that was read.
        const std::vector<uint8_t> bytes = Archived([](Vtrl::CArchive&) {});
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), 0, u"memory");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096, u"memory");
        Image::LoadMappedImageHandle(archive, self, u"/tmp");
    }));
    for (int64_t token = 1001; token <= 1005; ++token) {
        // No document owns these entries, so the test removes them itself; 1004 is a folder and
        // needs rmdir.
        token == 1004 ? ::rmdir(entry(token).c_str()) : ::unlink(entry(token).c_str());
    }
}

} // namespace
