// A child process rewriting a document folder is killed -9 after each of its file operations in
// turn and at random moments; the folder then opens as the old document or the new one, pixel
// for pixel, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "Image/transformfunctions.h"
#include "Vtrl/guid.h"
#include "document/folder/documentfiles.h"
#include "documentfolderfiles.h"

namespace {

using namespace DocumentFiles;
namespace FS = Vtrl::FileSystem;

int64_t g_killAt = 0;

void KillAtOperation(int64_t operation)
{
    if (operation == g_killAt) {
        ::raise(SIGKILL);
    }
}

int64_t g_counted = 0;
void CountOperation(int64_t operation)
{
    g_counted = operation;
}

struct CSnapshot {
    std::vector<uint8_t> gray, color, bw;
    friend bool operator==(const CSnapshot&, const CSnapshot&) = default;
};

class DocumentKill : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadModules(); }
    void SetUp() override
    {
        m_saved = Image::DocumentBodies();
        Image::DocumentBodies().Flush = [](Image::CImageDocumentImpl&) {};
        CUnicodeString name(u"dockill-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
        // The old document keeps full chroma, the new one reduces it: planes of one with the
        // parameters of the other are refused, so a mix cannot pass for either.
        m_old = Content(RandomColor(29, 13, 1), StripedBW(29, 13), RandomGray(7, 5, 4), 0, -1);
        m_new = Content(RandomColor(29, 13, 2), StripedBW(29, 13), nullptr,
                        Image::DPB_ChromaDownsampled | Image::DPB_ChromaPhaseX, -1);
        // The new page differs from the old in its black-and-white form too.
        m_new.BWPage = Image::ConvertToRleImage(m_new.Page, 100);
    }
    void TearDown() override
    {
        Image::SetFileOperationHook(nullptr);
        Image::DocumentBodies() = m_saved;
        FS::DelTree(m_root);
    }

    CSnapshot Snapshot(const CUnicodeString& folder)
    {
        const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        EXPECT_TRUE(document->Open(folder, false));
        CSnapshot s;
        if (document->IsOpen()) {
            s.gray = Pixels(document->GetGrayImage());
            s.color = Pixels(document->GetColorImage());
            s.bw = Pixels(document->GetBWImage());
        }
        return s;
    }

    // Writes the old document, then runs the rewrite in a child stopped by `stop`.
    template <class Stop> void RewriteInChild(const CUnicodeString& folder, Stop&& stop)
    {
        FS::DelTree(folder);
        WriteFolder(folder, m_old, true);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            stop();
            WriteFolder(folder, m_new, true);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }

    Image::CDocumentBodies m_saved;
    CUnicodeString m_root;
    CFolderContent m_old = Content(nullptr, nullptr);
    CFolderContent m_new = Content(nullptr, nullptr);
};

TEST_F(DocumentKill, AKillAfterAnyFileOperationLeavesTheOldOrTheNewDocument)
{
    const CUnicodeString folder = FS::Merge(m_root, u"doc");
    WriteFolder(folder, m_old, true);
    const CSnapshot oldSnapshot = Snapshot(folder);
    Image::SetFileOperationHook(CountOperation);
    WriteFolder(folder, m_new, true);
    Image::SetFileOperationHook(nullptr);
    const int64_t operations = g_counted;
    const CSnapshot newSnapshot = Snapshot(folder);
    ASSERT_GT(operations, 5);
    ASSERT_FALSE(oldSnapshot == newSnapshot);
    int oldSeen = 0, newSeen = 0;
    for (int64_t n = 1; n <= operations + 1; ++n) {
        SCOPED_TRACE(n);
        RewriteInChild(folder, [n] {
            g_killAt = n;
            Image::SetFileOperationHook(KillAtOperation);
        });
        const CSnapshot after = Snapshot(folder);
        const bool isOld = after == oldSnapshot, isNew = after == newSnapshot;
        EXPECT_TRUE(isOld || isNew);
        oldSeen += isOld;
        newSeen += isNew;
    }
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

TEST_F(DocumentKill, AKillAtARandomMomentLeavesTheOldOrTheNewDocument)
{
    const CUnicodeString folder = FS::Merge(m_root, u"doc");
    WriteFolder(folder, m_old, true);
    const CSnapshot oldSnapshot = Snapshot(folder);
    WriteFolder(folder, m_new, true);
    const CSnapshot newSnapshot = Snapshot(folder);
    std::mt19937 random(54);
    for (int round = 0; round < 24; ++round) {
        const int delay = static_cast<int>(random() % 4000);
        SCOPED_TRACE(delay);
        FS::DelTree(folder);
        WriteFolder(folder, m_old, true);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            WriteFolder(folder, m_new, true);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const CSnapshot after = Snapshot(folder);
        EXPECT_TRUE(after == oldSnapshot || after == newSnapshot);
    }
}

} // namespace

namespace {

TEST_F(DocumentKill, TakingOverTheLockOfADeadWriterFinishesItsCommit)
{
    const CUnicodeString folder = FS::Merge(m_root, u"doc");
    WriteFolder(folder, m_old, true);
    const CUnicodeString stray = FS::Merge(folder, u"grayComponent.qvdat.lvtmp");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies holding the lock, a staged file left behind.
        Image::CImageDocumentImpl document;
        document.BindFolder(folder);
        const Image::CDocumentFolderLock lock(document.GetMutex(), folder);
        std::ofstream(stray.ToUtf8()) << "half";
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(FS::AccessFile(stray));
    Image::CImageDocumentImpl document;
    document.BindFolder(folder);
    {
        const Image::CDocumentFolderLock lock(document.GetMutex(), folder);
        EXPECT_TRUE(lock.WasAbandoned());
    }
    EXPECT_FALSE(FS::AccessFile(stray));
}

} // namespace
