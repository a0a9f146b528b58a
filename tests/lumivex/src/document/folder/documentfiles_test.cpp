// A folder written with the component writers and opened in a new document object: round trips
// of every page form, the load's edge cases, damaged and transient errors on the page file, and
// the staged commit with its recovery.
#include "document/folder/documentfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "Image/fileformats.h"
#include "Image/imagefileformat.h"
#include "Image/transformfunctions.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/guid.h"
#include "Vtrl/memory.h"
#include "document/folder/colorplanes.h"
#include "document/folder/componentimages.h"
#include "document/records/documentbinarization.h"
#include "documentfolderfiles.h"
#include "imagemodel/metadata/metadataentry.h"
#include "programmodes.h"
#include "tiff/tiffformat.h"

namespace {

using namespace DocumentFiles;
namespace FS = Vtrl::FileSystem;

class DocumentFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadModules(); }
    void SetUp() override
    {
        // Nothing is pending in these documents: the destructor's flush has nothing to write.
        CUnicodeString name(u"docfiles-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override { FS::DelTree(m_root); }
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }
    CUnicodeString File(const char16_t* folder, const char16_t* name) const { return FS::Merge(Path(folder), name); }
    static CPtr<Image::CImageDocumentImpl> Open(const CUnicodeString& folder, bool expected = true)
    {
        const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        EXPECT_EQ(document->Open(folder, false), expected);
        return document;
    }

    CUnicodeString m_root;
};

TEST_F(DocumentFilesTest, BlackAndWhiteAndGrayPagesComeBackExactly)
{
    const CPtr<Image::IImage> bw = StripedBW(61, 17);
    WriteFolder(Path(u"bw"), Content(nullptr, bw));
    const auto bwDocument = Open(Path(u"bw"));
    EXPECT_EQ(Pixels(bwDocument->GetBWImage()), Pixels(bw));
    EXPECT_TRUE(bwDocument->GetColorImage()->GetColorType() == Image::ICT_RLE);

    const CPtr<Image::IImage> gray = RandomGray(33, 9, 3);
    WriteFolder(Path(u"gray"), Content(gray, bw == nullptr ? nullptr : StripedBW(33, 9)));
    const auto grayDocument = Open(Path(u"gray"));
    EXPECT_EQ(Pixels(grayDocument->GetGrayImage()), Pixels(gray));
    EXPECT_EQ(Pixels(grayDocument->GetBWImage()), Pixels(StripedBW(33, 9)));
    EXPECT_EQ(grayDocument->GetColorType(), 1);
}

// Full-size planes come back within 1 per channel (the transform's rounding both ways); reduced
// planes of a page whose 2 x 2 cells are uniform too, at every phase; and always exactly as the
// in-memory split and merge give them.
TEST_F(DocumentFilesTest, ColourPagesComeBackWithinTheSplitAndMergeBound)
{
    struct Case {
        int32_t attributes;
        int px, py;
    };
    const int32_t reduce = Image::DPB_ChromaDownsampled;
    for (const Case& c : {Case{0, 0, 0}, Case{reduce, 0, 0}, Case{reduce | Image::DPB_ChromaPhaseX, 1, 0},
                          Case{reduce | Image::DPB_ChromaPhaseY, 0, 1},
                          Case{reduce | Image::DPB_ChromaPhaseX | Image::DPB_ChromaPhaseY, 1, 1}}) {
        SCOPED_TRACE(c.attributes);
        const CPtr<Image::IImage> page = RandomColor(37, 23, 11, c.attributes != 0, c.px, c.py);
        const CUnicodeString folder = Path((u"colour" + std::u16string(1, char16_t(u'a' + c.attributes % 26))).c_str());
        WriteFolder(folder, Content(page, nullptr, nullptr, c.attributes));
        const auto document = Open(folder);
        ASSERT_EQ(document->GetColorType(), 2);
        const std::vector<uint8_t> back = Pixels(document->GetColorImage());
        EXPECT_LE(MaxChannelError(back, Pixels(page)), 1);
        // The gray image is the luma plane.
        std::vector<uint8_t> luma;
        const std::vector<uint8_t> bytes = Pixels(page);
        for (size_t i = 0; i < bytes.size(); i += 3) {
            luma.push_back(Image::ColorToGray(bytes[i], bytes[i + 1], bytes[i + 2]));
        }
        EXPECT_EQ(Pixels(document->GetGrayImage()), luma);
        // The reduced planes have their size and half the resolution.
        if (c.attributes != 0) {
            const auto cb = document->CbPlane->GetImageInfo();
            EXPECT_EQ(cb->GetWidth(), Image::ReducedChromaSide(37, c.px));
            EXPECT_EQ(cb->GetHeight(), Image::ReducedChromaSide(23, c.py));
            EXPECT_EQ(cb->GetHorizontalResolution(), 150);
        }
        // No black-and-white page stored: it is binarized from the gray plane and kept.
        EXPECT_FALSE(document->BWPagePresent);
        EXPECT_EQ(document->GetBWImage()->GetColorType(), Image::ICT_RLE);
        EXPECT_TRUE(Image::IsPlainRegularFile(FS::Merge(folder, Image::BWPageFileName)));
    }
}

// A gray page written over a colour document takes the old chroma planes away in the same commit:
// left behind, they would pair with the new gray plane and the folder would open as colour.
TEST_F(DocumentFilesTest, AGrayPageOverAColourDocumentRemovesItsChromaPlanes)
{
    const CUnicodeString folder = Path(u"regray");
    WriteFolder(folder, Content(RandomColor(37, 23, 5), nullptr));
    ASSERT_TRUE(Image::IsPlainRegularFile(FS::Merge(folder, Image::CbComponentFileName)));
    ASSERT_EQ(Open(folder)->GetColorType(), 2);
    const CPtr<Image::IImage> gray = RandomGray(37, 23, 6);
    WriteFolder(folder, Content(gray, nullptr));
    EXPECT_FALSE(FS::AccessFile(FS::Merge(folder, Image::CbComponentFileName)));
    EXPECT_FALSE(FS::AccessFile(FS::Merge(folder, Image::CrComponentFileName)));
    const auto document = Open(folder);
    EXPECT_EQ(document->GetColorType(), 1);
    EXPECT_EQ(Pixels(document->GetGrayImage()), Pixels(gray));
}

TEST_F(DocumentFilesTest, MissingOrInvalidFilesDecideWhetherTheFolderOpens)
{
    const CPtr<Image::IImage> gray = RandomGray(20, 10, 5);
    struct Case {
        const char16_t* name;
        std::function<void(const CUnicodeString&)> damage;
        bool opens;
    };
    const std::vector<Case> cases = {
        {u"plain", [](const CUnicodeString&) {}, true},
        {u"no metadata", [](const CUnicodeString& f) { FS::Remove(FS::Merge(f, Image::MetadataFileName)); }, true},
        {u"no parameters", [](const CUnicodeString& f) { FS::Remove(FS::Merge(f, Image::ParametersFileName)); }, false},
        {u"no gray, no page", [](const CUnicodeString& f) { FS::Remove(FS::Merge(f, Image::GrayComponentFileName)); },
         false},
        {u"no preview", [](const CUnicodeString& f) { FS::Remove(FS::Merge(f, Image::PreviewFileName)); }, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(CUnicodeString(c.name).ToUtf8());
        const CUnicodeString folder = Path((u"case" + std::u16string(1, char16_t(u'a' + index++))).c_str());
        WriteFolder(folder, Content(gray, nullptr, RandomGray(10, 5, 9)));
        c.damage(folder);
        const auto document = Open(folder, c.opens);
        if (c.opens && std::u16string_view(c.name) == u"no metadata") {
            int64_t tag = 0;
            ASSERT_FALSE(document->GetGrayImage()->GetImageInfo()->GetMetadata().IsNull());
            EXPECT_TRUE(document->RootMetadata->GetEntry(u"doc/documentTag")->GetInteger(tag));
            EXPECT_EQ(tag, 1);
            EXPECT_EQ(document->RootMetadata->GetEntry(u"doc/documentTag")->GetType(), Image::MT_SLong);
        }
    }
    // A folder that is not there is no document (not a file error).
    Open(Path(u"absent"), false);
    // Parameters outside their ranges.
    for (const int32_t threshold : {256, -2}) {
        const CUnicodeString folder = Path(threshold > 0 ? u"threshold-high" : u"threshold-low");
        WriteFolder(folder, Content(gray, nullptr, nullptr, 0, threshold));
        Open(folder, false);
    }
}

TEST_F(DocumentFilesTest, ChromaPlanesOfAnotherSizeAreIgnored)
{
    const int32_t attributes = Image::DPB_ChromaDownsampled | Image::DPB_ChromaPhaseX;
    WriteFolder(Path(u"right"), Content(RandomColor(5, 4, 1), nullptr, nullptr, attributes));
    EXPECT_EQ(Open(Path(u"right"))->GetColorType(), 2);
    // The same folder whose parameters ask for phases (0, 1): the 3 x 2 planes are now wrong.
    WriteFolder(Path(u"wrong"), Content(RandomColor(5, 4, 1), nullptr, nullptr, attributes));
    WriteFolder(Path(u"other"), Content(RandomColor(5, 4, 1), nullptr, nullptr,
                                        Image::DPB_ChromaDownsampled | Image::DPB_ChromaPhaseY));
    FS::Copy(File(u"other", Image::ParametersFileName), File(u"wrong", Image::ParametersFileName));
    const auto document = Open(Path(u"wrong"));
    EXPECT_EQ(document->GetColorType(), 1);
    EXPECT_TRUE(document->CbPlane.IsNull());
}

TEST_F(DocumentFilesTest, DamagedPageArchivesAreRebuiltFromTheGrayPlane)
{
    const CPtr<Image::IImage> gray = RandomGray(40, 12, 8);
    struct Case {
        const char16_t* name;
        std::function<void(const CUnicodeString&)> damage;
    };
    const std::vector<Case> cases = {
        {u"truncated",
         [](const CUnicodeString& path) {
             const std::vector<uint8_t> bytes = FileBytes(path);
             std::ofstream(path.ToUtf8(), std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() / 2));
         }},
        // A page of another size than the stored one is a damaged file too.
        {u"other size",
         [](const CUnicodeString& path) {
             Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write);
             Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
             Image::WriteBWPageArchive(StripedBW(39, 12), archive);
             archive.Close();
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(CUnicodeString(c.name).ToUtf8());
        const CUnicodeString folder = Path((u"damaged" + std::u16string(1, char16_t(u'a' + index++))).c_str());
        WriteFolder(folder, Content(gray, StripedBW(40, 12), nullptr, 0, 128));
        c.damage(FS::Merge(folder, Image::BWPageFileName));
        const auto document = Open(folder);
        const CPtr<Image::IImage> bw = document->GetBWImage();
        EXPECT_EQ(Pixels(bw), Pixels(Image::ConvertToRleImage(gray, 128)));
        // The rebuilt page replaced the damaged file.
        const auto again = Open(folder);
        EXPECT_EQ(Pixels(again->GetBWImage()), Pixels(bw));
    }
    // Without a gray plane a damaged page is the document's error.
    WriteFolder(Path(u"bwonly"), Content(nullptr, StripedBW(40, 12), nullptr));
    cases[0].damage(File(u"bwonly", Image::BWPageFileName));
    const auto document = Open(Path(u"bwonly"));
    try {
        document->GetBWImage();
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE));
    }
}

// Fails every allocation once switched in.
class CFailingManager : public Vtrl::CMemoryManager {
public:
    void* Alloc(size_t size) override { return failing ? nullptr : std::malloc(size); }
    void Free(void* block) override { std::free(block); }
    bool failing = true;
};

TEST_F(DocumentFilesTest, AMemoryErrorWhileThePageIsReadKeepsTheStoredPage)
{
    const CPtr<Image::IImage> gray = RandomGray(40, 12, 8);
    WriteFolder(Path(u"doc"), Content(gray, StripedBW(40, 12)));
    const std::vector<uint8_t> before = FileBytes(File(u"doc", Image::BWPageFileName));
    const auto document = Open(Path(u"doc"));
    document->GetGrayImage();
    {
        CFailingManager failing;
        const Vtrl::CMemoryManagerSwitcher use(&failing);
        EXPECT_THROW(Image::EnsureBWImage(*document), Vtrl::CMemoryException);
    }
    EXPECT_TRUE(document->BWImage.IsNull());
    EXPECT_EQ(FileBytes(File(u"doc", Image::BWPageFileName)), before);
    EXPECT_EQ(Pixels(document->GetBWImage()), Pixels(StripedBW(40, 12)));
}

TEST_F(DocumentFilesTest, MetadataAndPropertiesAreReadOnceOnDemand)
{
    WriteFolder(Path(u"doc"), Content(RandomGray(8, 8, 1), nullptr));
    // A metadata file whose present flag is 0 reads as a missing one.
    {
        Vtrl::CFile file(File(u"doc", Image::MetadataFileName), Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.SerializeVersion(0);
        archive << int32_t{0};
        archive.Close();
    }
    const auto document = Open(Path(u"doc"));
    EXPECT_FALSE(document->MetadataLoaded);
    EXPECT_FALSE(document->PropertiesLoaded);
    const CPtr<Image::IImage> image = document->GetGrayImage();
    EXPECT_TRUE(document->MetadataLoaded);
    EXPECT_TRUE(document->PropertiesLoaded);
    EXPECT_EQ(image->GetImageInfo()->GetMetadata().Get(), document->RootMetadata.Get());
    EXPECT_FALSE(document->RootMetadata->GetEntry(u"doc/documentTag").IsNull());
    // An object that is not metadata is a bad archive.
    {
        Vtrl::CFile file(File(u"doc", Image::MetadataFileName), Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.SerializeVersion(0);
        archive << int32_t{1};
        const CPtr<Image::IMetadataEntry> entry(new Image::CMetadataEntry());
        archive.WriteObject(Vtrl::CreateObject<Vtrl::IObject>(u"Image.BinarizationParams").Get());
        archive.Close();
    }
    const auto other = Open(Path(u"doc"));
    try {
        other->GetGrayImage();
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Vtrl::ERR_BAD_ARCHIVE)) << error.GetErrorName().ToUtf8();
    }
}

TEST_F(DocumentFilesTest, InconsistentConvertersAreTheDocumentsError)
{
    WriteFolder(Path(u"doc"), Content(RandomGray(8, 8, 1), nullptr));
    WriteFolder(Path(u"big"), Content(RandomGray(9, 8, 1), nullptr));
    FS::Copy(File(u"big", Image::ConvertersFileName), File(u"doc", Image::ConvertersFileName));
    const auto document = Open(Path(u"doc"));
    try {
        document->GetImageSize(Image::DCS_Host);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE));
    }
}

TEST_F(DocumentFilesTest, RecoveryFinishesACompleteCommitAndDropsStrayFiles)
{
    // A commit record written, two of three renames done: recovery finishes it.
    WriteFolder(Path(u"old"), Content(RandomGray(8, 8, 1), nullptr));
    WriteFolder(Path(u"new"), Content(RandomGray(8, 8, 2), nullptr));
    const auto put = [&](const char16_t* name, const CUnicodeString& as) {
        FS::Copy(File(u"new", name), FS::Merge(Path(u"old"), as));
    };
    put(Image::GrayComponentFileName, CUnicodeString(Image::GrayComponentFileName));
    put(Image::MetadataFileName, CUnicodeString(Image::MetadataFileName));
    CUnicodeString staged(Image::ParametersFileName);
    staged += Image::TemporaryFileExtension;
    put(Image::ParametersFileName, staged);
    std::ofstream(File(u"old", Image::CommitRecordName).ToUtf8())
        << "LVCOMMIT 1\nR\tgrayComponent.qvdat.lvtmp\tgrayComponent.qvdat\nR\tmetadata.qvdat.lvtmp\tmetadata.qvdat\n"
           "R\tparameters.qvdat.lvtmp\tparameters.qvdat\nEND\n";
    std::ofstream(File(u"old", u"stray.lvtmp").ToUtf8()) << "x";
    const auto document = Open(Path(u"old"));
    EXPECT_EQ(Pixels(document->GetGrayImage()), Pixels(RandomGray(8, 8, 2)));
    EXPECT_FALSE(Image::IsPlainRegularFile(File(u"old", Image::CommitRecordName)));
    EXPECT_FALSE(Image::IsPlainRegularFile(File(u"old", u"stray.lvtmp")));
    EXPECT_FALSE(Image::IsPlainRegularFile(FS::Merge(Path(u"old"), staged)));

    // A record naming a file outside the folder is dropped unapplied.
    std::ofstream(File(u"old", Image::CommitRecordName).ToUtf8()) << "LVCOMMIT 1\nD\t../new/parameters.qvdat\nEND\n";
    Open(Path(u"old"));
    EXPECT_TRUE(Image::IsPlainRegularFile(File(u"new", Image::ParametersFileName)));
    EXPECT_FALSE(Image::IsPlainRegularFile(File(u"old", Image::CommitRecordName)));
}

} // namespace

namespace {

// Packs a folder as the folder fuzz target reads its input: each of the nine files as a
// little-endian length and its bytes, 0xFFFFFFFF for a file that is absent.
std::vector<uint8_t> PackFolder(const CUnicodeString& folder)
{
    std::vector<uint8_t> out;
    for (const char16_t* name : Image::DocumentComponentFileNames) {
        const CUnicodeString path = FS::Merge(folder, name);
        const bool present = Image::IsPlainRegularFile(path);
        const std::vector<uint8_t> bytes = present ? FileBytes(path) : std::vector<uint8_t>();
        const uint32_t length = present ? static_cast<uint32_t>(bytes.size()) : 0xFFFFFFFFu;
        out.insert(out.end(), {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)});
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Writes the seed corpus of the folder fuzz target into the folder given to the program mode
// "write-folder-fuzz-seeds" (docs/fuzzing.md).
class CFolderSeedWriter final : public TestSupport::CFixtureMode<DocumentFilesTest> {
public:
    using CFixtureMode::CFixtureMode;

private:
    void Write() override
    {
        const char* target = Target().c_str();
        struct Seed {
            const char* name;
            CFolderContent content;
        };
        const std::vector<Seed> seeds = {
            {"bw_only", Content(nullptr, StripedBW(20, 6))},
            {"gray_no_bw", Content(RandomGray(9, 5, 1), nullptr, nullptr, 0, 100)},
            {"colour_full", Content(RandomColor(6, 4, 2), StripedBW(6, 4))},
            {"colour_reduced_phases",
             Content(RandomColor(5, 4, 3), nullptr, RandomGray(3, 2, 4),
                     Image::DPB_ChromaDownsampled | Image::DPB_ChromaPhaseX | Image::DPB_ChromaPhaseY, 90)},
        };
        for (const Seed& seed : seeds) {
            const CUnicodeString folder = Path(CUnicodeString::FromUtf8(seed.name).c_str());
            WriteFolder(folder, seed.content);
            const std::vector<uint8_t> bytes = PackFolder(folder);
            std::ofstream(std::string(target) + "/" + seed.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
};
const bool g_folderSeedsMode = TestSupport::AddProgramMode(
    "write-folder-fuzz-seeds", [](const std::string& folder) { return CFolderSeedWriter(folder).Run(); });

} // namespace

namespace {

// The TIFF forms of the page and the planes (parameter bits 3 and 2) round-trip like the mapped
// ones: the black-and-white page bit-exact, the planes exact, the colour within the same bound.
TEST_F(DocumentFilesTest, TiffFormsComeBackLikeTheMappedOnes)
{
    AddTiffFormat();
    const int32_t tiff = Image::DPB_TiffPlanes | Image::DPB_TiffBWPage;
    const CPtr<Image::IImage> gray = RandomGray(21, 11, 6);
    WriteFolder(Path(u"gray"), Content(gray, StripedBW(21, 11), nullptr, tiff));
    const auto grayDocument = Open(Path(u"gray"));
    EXPECT_EQ(Pixels(grayDocument->GetGrayImage()), Pixels(gray));
    EXPECT_EQ(Pixels(grayDocument->GetBWImage()), Pixels(StripedBW(21, 11)));
    const CPtr<Image::IImage> colour = RandomColor(21, 11, 7);
    WriteFolder(Path(u"colour"), Content(colour, nullptr, nullptr, tiff));
    const auto colourDocument = Open(Path(u"colour"));
    ASSERT_EQ(colourDocument->GetColorType(), 2);
    EXPECT_LE(MaxChannelError(Pixels(colourDocument->GetColorImage()), Pixels(colour)), 1);
    // The missing page is binarized and stored as TIFF.
    EXPECT_EQ(colourDocument->GetBWImage()->GetColorType(), Image::ICT_RLE);
    const auto again = Open(Path(u"colour"));
    EXPECT_EQ(Pixels(again->GetBWImage()), Pixels(colourDocument->GetBWImage()));
}

} // namespace
