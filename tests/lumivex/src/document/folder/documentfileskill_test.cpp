// Processes against one document folder. A child process rewriting a document folder is killed -9
// after each of its file operations in turn and at random moments; the folder then opens as the
// old document or the new one, pixel for pixel, never a mix. Writers replacing the document while
// readers open it and read every component: a reader sees one document whole, or is told that its
// document was replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "Image/transformfunctions.h"
#include "Vtrl/guid.h"
#include "document/folder/documentfiles.h"
#include "document/records/createdocumentmode.h"
#include "documentfolderfiles.h"
#include "skew/skewangles.h"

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

namespace {

// A page of its own for every `k`, all of one size: the gray level and the black-and-white page
// differ, so components of two pages never pass for one, and no size check can catch a mix.
struct CDistinctPage {
    CPtr<Image::IImage> Gray;
    CPtr<Image::IImage> BW;
};

CDistinctPage DistinctPage(int k)
{
    const int32_t width = 40;
    const int32_t height = 24;
    const CPtr<Image::IImage> gray(new Image::CMappedGrayImage(u"", 0, 1, width, height, 300, 4));
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(gray);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            line[x] = uint8_t((7 * x + 3 * y + 50 * k) % 256);
        }
        writer->UnlockLine(y);
    }
    return {gray, Image::ConvertToRleImage(gray, 128)};
}

CPtr<Image::CCreateDocumentMode> PreviewMode()
{
    const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
    mode->SetAttributes(Image::CDM_Preview, Image::CDM_Preview);
    mode->SetPreviewSize(Vtrl::CSize(16, 12));
    mode->SetSkewFlags(0);
    mode->SetSkewAngles(new Image::CSkewAngles());
    return mode;
}

void CreateDocument(const CUnicodeString& folder, int k)
{
    const CDistinctPage page = DistinctPage(k);
    const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
    document->Create({page.Gray, page.BW, PreviewMode(), nullptr, false, false, false}, folder);
}

// Everything a reader sees of a document, component by component.
struct CReading {
    std::vector<uint8_t> gray, preview, bw;
    Vtrl::CSize host;
    bool properties = false;
    friend bool operator==(const CReading&, const CReading&) = default;
};

// Opens the folder and reads every component; the gray plane and the preview are mapped at open,
// the rest load on demand after `pause`.
CReading ReadDocument(const CUnicodeString& folder, std::chrono::microseconds pause)
{
    const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
    if (!document->Open(folder, false)) {
        throw std::runtime_error("no document");
    }
    CReading reading;
    reading.gray = Pixels(document->GetGrayImage());
    reading.preview = Pixels(document->GetPreview());
    std::this_thread::sleep_for(pause);
    reading.bw = Pixels(document->GetBWImage());
    reading.host = document->GetImageSize(Image::DCS_Host);
    reading.properties = document->HasProperties();
    return reading;
}

class DocumentReplacement : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LoadModules();
        AddTiffFormat();
    }
    void SetUp() override
    {
        CUnicodeString name(u"docreplace-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override { FS::DelTree(m_root); }

    CUnicodeString m_root;
};

TEST_F(DocumentReplacement, ADocumentReplacedAfterItOpenedRefusesWhatItWouldReadOfTheNewOne)
{
    const CUnicodeString folder = FS::Merge(m_root, u"doc");
    CreateDocument(folder, 0);
    const CPtr<Image::CImageDocumentImpl> old(new Image::CImageDocumentImpl());
    ASSERT_TRUE(old->Open(folder, false));
    const std::vector<uint8_t> oldGray = Pixels(old->GetGrayImage());
    CreateDocument(folder, 1);
    // What it mapped at open is its own still; nothing of the new document reaches it.
    EXPECT_EQ(Pixels(old->GetGrayImage()), oldGray);
    EXPECT_TRUE(RaisesReplacedError([&] { old->GetBWImage(); }));
    EXPECT_TRUE(RaisesReplacedError([&] { old->GetImageSize(Image::DCS_Host); }));
    EXPECT_TRUE(RaisesReplacedError([&] { old->CopyTo(FS::Merge(m_root, u"copy"), 0); }));
    // Nor does it write its stale parameters over the new document.
    old->Params->FixedThreshold = 77;
    EXPECT_TRUE(RaisesReplacedError([&] { old->Unload(); }));
    const CReading now = ReadDocument(folder, {});
    const CUnicodeString fresh = FS::Merge(m_root, u"fresh");
    CreateDocument(fresh, 1);
    EXPECT_EQ(now, ReadDocument(fresh, {}));
    old->Params->FixedThreshold = -1;
}

TEST_F(DocumentReplacement, ADocumentThatCommitsItsOwnChangesKeepsReadingIt)
{
    const CUnicodeString folder = FS::Merge(m_root, u"doc");
    CreateDocument(folder, 0);
    const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
    ASSERT_TRUE(document->Open(folder, false));
    document->Params->FixedThreshold = 90;
    document->Unload();
    document->Params->FixedThreshold = 91;
    document->Unload();
    EXPECT_FALSE(document->GetBWImage().IsNull());
    EXPECT_EQ(document->GetImageSize(Image::DCS_Host), Vtrl::CSize(40, 24));
}

// Three writers replace the document again and again while two readers open it and read every
// component: no reading mixes two documents.
TEST_F(DocumentReplacement, ReadersRacingWritersNeverSeeTwoDocumentsAtOnce)
{
    constexpr int Pages = 4;
    std::vector<CReading> expected;
    for (int k = 0; k < Pages; ++k) {
        const CUnicodeString alone = FS::Merge(m_root, CUnicodeString::FromUtf8(("alone" + std::to_string(k)).c_str()));
        CreateDocument(alone, k);
        expected.push_back(ReadDocument(alone, {}));
    }
    const CUnicodeString folder = FS::Merge(m_root, u"doc");
    CreateDocument(folder, 0);

    struct CShared {
        std::atomic<int> writersLeft;
        std::atomic<int> whole, torn, replaced, failed;
    };
    void* memory = ::mmap(nullptr, sizeof(CShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) CShared{};
    constexpr int Writers = 3;
    constexpr int Readers = 2;
    shared->writersLeft = Writers;
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::mt19937 random(static_cast<uint32_t>(100 + w));
            for (int round = 0; round < 60; ++round) {
                CreateDocument(folder, (w + round) % Pages);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
            }
            --shared->writersLeft;
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (int r = 0; r < Readers; ++r) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::mt19937 random(static_cast<uint32_t>(r));
            for (int read = 0; shared->writersLeft > 0; ++read) {
                try {
                    // Every other read pauses between the open and the components loaded on demand.
                    const auto pause = std::chrono::microseconds(read % 2 == 0 ? 0 : random() % 800);
                    const CReading reading = ReadDocument(folder, pause);
                    const bool known = std::find(expected.begin(), expected.end(), reading) != expected.end();
                    ++(known ? shared->whole : shared->torn);
                } catch (const Vtrl::CCheckException& error) {
                    const bool replaced =
                        error.Is(Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE) &&
                        error.GetParam(1) == CUnicodeString(u"replaced since the document was opened");
                    ++(replaced ? shared->replaced : shared->failed);
                } catch (...) {
                    ++shared->failed;
                }
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(shared->torn.load(), 0);
    EXPECT_EQ(shared->failed.load(), 0);
    EXPECT_GT(shared->whole.load(), 0);
    ::munmap(memory, sizeof(CShared));
}

} // namespace
