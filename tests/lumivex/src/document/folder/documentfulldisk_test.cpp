// A document built over an old one on a nearly full disk: the build fails with the system's
// ENOSPC (never a SIGBUS from a mapped component file) and the folder keeps the old document.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "Image/createdocumentmode.h"
#include "Vtrl/guid.h"
#include "document/creation/builddocument.h"
#include "document/records/createdocumentmode.h"
#include "documentfolderfiles.h"
#include "posixio.h"
#include "skew/skewangles.h"
#include "smalltmpfs.h"

namespace {

using namespace DocumentFiles;
namespace FS = Vtrl::FileSystem;
using Image::CImageDocumentImpl;
using TImage = CPtr<Image::IImage>;

// The child's exit codes.
enum TChildResult { Done = 0, OldDocumentLost = 20, NewDocumentWrong, OtherError, NoFullDisk, FillFailed };

// Each test works in a folder of its own under the virtual root, with a fresh GUID in its name, so
// runs side by side cannot meet. Create builds, StoredGray reads back, and the tests compare the
// two.
class DocumentFullDisk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LoadModules();
        AddTiffFormat();
    }
    void SetUp() override
    {
        CUnicodeString name(u"fulldisk-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override
    {
        // The injected result outlives a test that ends early, so it is cleared here as well;
        // otherwise later builds in this process would go on failing.
        Vtrl::Posix::SetBlockReservationResultForTests(0);
        FS::DelTree(m_root);
    }

    // Builds a one-page document in `folder`, over whatever is there. Exceptions pass through,
    // since the tests judge a failed build by them.
    static void Create(const CUnicodeString& folder, const TImage& page)
    {
        const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
        mode->SetAttributes(Image::CDM_Preview, Image::CDM_Preview);
        mode->SetSkewFlags(0);
        mode->SetSkewAngles(new Image::CSkewAngles());
        const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
        document->Create(Image::CDocumentBuildArguments{page, nullptr, CPtr<Image::ICreateDocumentMode>(mode.Get()),
                                                        nullptr, false, false, false},
                         folder);
    }
    // Reads through a new document object, so the pixels come from the folder and not from an
    // object that still holds the page. A folder that does not open gives an empty vector, which
    // equals no real page.
    static std::vector<uint8_t> StoredGray(const CUnicodeString& folder)
    {
        const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
        if (!document->Open(folder, false)) {
            return {};
        }
        return Pixels(document->GetGrayImage());
    }

    CUnicodeString m_root;
};

TEST_F(DocumentFullDisk, ABuildOnANearlyFullDiskFailsAndKeepsTheOldDocument)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root; the injected failure below runs everywhere";
    }
    const std::string disk = FS::Merge(m_root, u"disk").ToUtf8();
    std::filesystem::create_directory(disk);
    // The disk holds 2 MiB. Results come back as exit codes, because a gtest failure recorded in a
    // child process would not reach the parent.
    const TestSupport::CChildEnd end = TestSupport::RunOverSmallTmpfs(disk, 2 << 20, [&] {
        const CUnicodeString folder = FS::Merge(CUnicodeString::FromUtf8(disk), u"doc");
        const std::string filler = disk + "/filler";
        Create(folder, RandomGray(300, 200, 1));
        std::vector<uint8_t> stored = StoredGray(folder);
        int refused = 0;
        // The free sizes around the size of one page's component files.
        for (int64_t free = 0; free <= (96 << 10); free += 6 << 10) {
            // Runs for 0, 6144, 12288 and so on up to 98304 free bytes, 17 rounds. One 300 x 200
            // plane is 60000 bytes unpacked, which lies inside that range.
            if (!TestSupport::FillFileSystem(filler, free)) {
                return int{FillFailed};
            }
            // The seed differs in each round and is never the 1 of the first page, so an old page
            // cannot pass for the new one.
            const TImage page = RandomGray(300, 200, static_cast<uint32_t>(free + 2));
            try {
                Create(folder, page);
                if (StoredGray(folder) != Pixels(page)) {
                    return int{NewDocumentWrong};
                }
                // A successful build makes its page the old document of the rounds that follow.
                stored = Pixels(page);
            } catch (const Vtrl::CSystemException& error) {
                if (error.GetErrorCode() != ENOSPC) {
                    return int{OtherError};
                }
                ++refused;
            } catch (...) {
                return int{OtherError};
            }
            // The filler goes before the check, so reading has room and the next round fills the
            // disk afresh.
            std::filesystem::remove(filler);
            if (StoredGray(folder) != stored) {
                return int{OldDocumentLost};
            }
        }
        // Without a single refusal the disk was never full and the rounds proved nothing.
        return refused > 0 ? int{Done} : int{NoFullDisk};
    });
    if (!end.mounted) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (no mount namespace)";
    }
    EXPECT_EQ(end.signal, 0) << "the build died of a signal";
    EXPECT_EQ(end.exitCode, int{Done});
}

TEST_F(DocumentFullDisk, AnInjectedReservationFailureFailsTheBuildAndKeepsTheOldDocument)
{
    const CUnicodeString folder = FS::Merge(m_root, u"doc");
    Create(folder, RandomGray(300, 200, 1));
    const std::vector<uint8_t> old = StoredGray(folder);
    // Two folders that fail to open would both give empty vectors and compare equal at the end.
    ASSERT_FALSE(old.empty());
    Vtrl::Posix::SetBlockReservationResultForTests(ENOSPC);
    try {
        Create(folder, RandomGray(300, 200, 2));
        // Not fatal, so the injected result is still reset below.
        ADD_FAILURE() << "the build succeeded without the room for its planes";
    } catch (const Vtrl::CFileException& error) {
        EXPECT_EQ(error.GetErrorCode(), ENOSPC);
    }
    Vtrl::Posix::SetBlockReservationResultForTests(0);
    EXPECT_EQ(StoredGray(folder), old);
    // A failed build must also take its temporary files with it.
    for (const auto& entry : FS::ListFiles(folder, u"*", 4)) {
        EXPECT_EQ(entry.Name.ToUtf8().find(".lvtmp"), std::string::npos) << entry.Name.ToUtf8();
    }
}

} // namespace
