// The image services' document operations over faked document entries and fake file formats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Image/algorithm.h"
#include "Image/coordinatesconverter.h"
#include "Image/createdocumentmode.h"
#include "Image/imagedocument.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/skewangles.h"
#include "Image/tiffformat.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "extensions/fakeformat.h"
#include "imageinfotesting.h"
#include "services.h"
#include "services/extensions/fileformats.h"
#include "services/imageservices.h"
#include "services/neighbourentries.h"

namespace {

using Image::CScopedNeighbourEntry;
using Image::IImage;
using Image::IImageDocument;
using Vtrl::CPtr;
using Vtrl::CUnicodeString;

using TestSupport::Services;

// A document that only answers its images; counts how many are alive.
int g_liveDocuments = 0;

class CFakeDocument final : public IImageDocument {
public:
    explicit CFakeDocument(CPtr<IImage> image) : m_image(std::move(image)) { ++g_liveDocuments; }
    ~CFakeDocument() override { --g_liveDocuments; }
    CPtr<IPropertySet> GetProperties() override { return nullptr; }
    CPtr<IPropertySet> GetPropertiesAlias() override { return nullptr; }
    CPtr<IImage> GetBWImage() override { return nullptr; }
    CPtr<IImage> GetGrayImage() override { return nullptr; }
    CPtr<IImage> GetColorImage() override { return m_image; }
    CPtr<IImage> GetPreview() override { return Preview; }
    CUnicodeString GetFolder() override { return Folder; }
    CPtr<Vtrl::IObject> GetAuxiliaryObject(const CUnicodeString&) override { return nullptr; }
    void GetAuxiliaryObjectNames(Vtrl::CArray<CUnicodeString>&) override {}
    void SetAuxiliaryObject(const CUnicodeString&, const CPtr<Vtrl::IObject>&) override {}
    bool IsPhoto() override { return false; }
    bool IsTextualSource() override { return false; }
    bool IsResolutionUncertain() override { return false; }
    bool IsResolutionChanged() override { return false; }
    bool IsSizeDoubled() override { return false; }
    CPtr<Image::ISkewAngles> GetSkewAngles() override { return nullptr; }
    CPtr<IImageDocument> CopyTo(const CUnicodeString&, uint32_t) override { return nullptr; }
    CPtr<IImageDocument> CopyWithImages(const CUnicodeString&, const CPtr<IImage>&, const CPtr<IImage>&) override
    {
        return nullptr;
    }
    void Unload() override {}
    CPtr<Image::ICoordinatesConverter> GetCoordinatesConverter(int32_t, int32_t) override { return nullptr; }
    Vtrl::CSize GetImageSize(int32_t system) override
    {
        EXPECT_EQ(system, Image::DocumentPageSystem);
        return PageSize;
    }
    int32_t GetResolution() override { return 300; }
    CPtr<Image::IRegion> GetRegion() override { return nullptr; }

    CUnicodeString Folder;
    CPtr<IImage> Preview;
    Vtrl::CSize PageSize;

private:
    CPtr<IImage> m_image;
};

// The document entries of the tests: folders whose name holds "doc" open; files whose name holds
// "legacy" are legacy documents.
class CFakeDocuments {
public:
    CFakeDocuments()
        : m_new(Image::NewImageDocumentEntry,
                [this] {
                    ++Made;
                    return CPtr<IImageDocument>(new CFakeDocument(Services()->CreateBlankGrayImage(3, 2, 300, 7)));
                }),
          m_open(Image::OpenDocumentEntry,
                 [this](IImageDocument& document, const CUnicodeString& folder, bool temporary) {
                     EXPECT_FALSE(temporary);
                     Opened.push_back(folder.ToUtf8());
                     dynamic_cast<CFakeDocument&>(document).Folder = folder;
                     return folder.Find(u"doc") >= 0;
                 }),
          m_import(Image::ImportLegacyFileEntry,
                   [this](IImageDocument&, const CUnicodeString& file, const CUnicodeString& folder, uint32_t flags) {
                       EXPECT_TRUE(folder.IsEmpty());
                       ImportFlags = flags;
                       return file.Find(u"legacy") >= 0;
                   }),
          m_isLegacy(Image::IsLegacyDocumentFileEntry,
                     [](const CUnicodeString& path) {
                         if (path.Find(u"unreadable") >= 0) {
                             Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, path);
                         }
                         return path.Find(u"legacy") >= 0;
                     }),
          m_legacyImage(Image::LoadLegacyDocumentImageEntry,
                        [](const CUnicodeString& path) {
                            return path.Find(u"legacy") >= 0 ? Services()->CreateBlankGrayImage(5, 5, 300, 1)
                                                             : CPtr<IImage>();
                        }),
          m_legacyPreview(Image::LoadLegacyDocumentPreviewEntry, [](const CUnicodeString&) { return CPtr<IImage>(); })
    {
    }
    int Made = 0;
    std::vector<std::string> Opened;
    uint32_t ImportFlags = 0;

private:
    CScopedNeighbourEntry<CPtr<IImageDocument>()> m_new;
    CScopedNeighbourEntry<bool(IImageDocument&, const CUnicodeString&, bool)> m_open;
    CScopedNeighbourEntry<bool(IImageDocument&, const CUnicodeString&, const CUnicodeString&, uint32_t)> m_import;
    CScopedNeighbourEntry<bool(const CUnicodeString&)> m_isLegacy;
    CScopedNeighbourEntry<CPtr<IImage>(const CUnicodeString&)> m_legacyImage;
    CScopedNeighbourEntry<CPtr<IImage>(const CUnicodeString&)> m_legacyPreview;
};

// A TIFF fake that says which files hold documents.
class CFakeTiffFormat final : public ExtensionsTest::CFakeFormat, public Image::ITiffImageFileFormat {
public:
    using CFakeFormat::CFakeFormat;
    CPtr<Image::ITiffImageFile> OpenTiffFile(const CUnicodeString&) override { return nullptr; }
    bool IsDocumentFile(const CUnicodeString& fileName) override
    {
        if (fileName.Find(u"broken") >= 0) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, fileName);
        }
        if (fileName.Find(u"internal") >= 0) {
            Vtrl::InternalError();
        }
        return fileName.Find(u"stored") >= 0;
    }
};

class ImageServicesDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("lumivex-pages-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "page-doc");
        std::filesystem::create_directories(m_dir / "empty");
        for (const char* name : {"t-stored.tif", "t-plain.tif", "t-broken.tif", "t-internal.tif", "b-legacy.bmp",
                                 "b-plain.bmp", "b-unreadable.bmp", "p-photo.png", "notes.txt"}) {
            std::ofstream(m_dir / name) << "x";
        }
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    CUnicodeString Path(const std::string& name) const { return CUnicodeString::FromUtf8((m_dir / name).string()); }
    std::filesystem::path m_dir;
};

std::string CheckErrorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        return error.GetErrorName().ToUtf8() + " " + error.GetParam(0).ToUtf8();
    }
    return "no error";
}

TEST_F(ImageServicesDocuments, FileTypesOfFoldersAndFiles)
{
    CFakeDocuments documents;
    const CPtr<Image::CFileFormats> formats(new Image::CFileFormats());
    formats->Add(CPtr<Image::IImageFileFormat>(new ExtensionsTest::CFakeFormat(
        {.Id = Image::FileFormatIdBmp, .Priority = 10, .Extensions = {u"bmp"}, .ContentTag = u"b-", .Name = u"BMP"})));
    formats->Add(CPtr<Image::IImageFileFormat>(new CFakeTiffFormat({.Id = Image::FileFormatIdTiff,
                                                                    .Priority = 20,
                                                                    .Extensions = {u"tif"},
                                                                    .ContentTag = u"t-",
                                                                    .Name = u"TIFF"})));
    formats->Add(CPtr<Image::IImageFileFormat>(new ExtensionsTest::CFakeFormat(
        {.Id = 5, .Priority = 5, .Extensions = {u"png"}, .ContentTag = u"p-", .Name = u"PNG"})));
    struct CCase {
        std::string Name;
        int32_t Type;
    };
    const CCase cases[] = {
        {"page-doc", Image::DocumentFileFolder},    {"empty", Image::DocumentFileNone},
        {"t-stored.tif", Image::DocumentFileTiff},  {"t-plain.tif", Image::DocumentFileImage},
        {"t-broken.tif", Image::DocumentFileImage}, {"b-legacy.bmp", Image::DocumentFileLegacy},
        {"b-plain.bmp", Image::DocumentFileImage},  {"b-unreadable.bmp", Image::DocumentFileImage},
        {"p-photo.png", Image::DocumentFileImage},  {"notes.txt", Image::DocumentFileNone},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Image::GetDocumentFileTypeWithFormats(formats.Get(), Path(c.Name)), c.Type);
    }
    // The trial documents are released.
    EXPECT_EQ(g_liveDocuments, 0);
    // Only check errors become "an image file".
    EXPECT_THROW(Image::GetDocumentFileTypeWithFormats(formats.Get(), Path("t-internal.tif")), Vtrl::CInternalError);
}

TEST_F(ImageServicesDocuments, OpeningFoldersAndLegacyFiles)
{
    CFakeDocuments documents;
    const CPtr<Image::IImageServices> s = Services();
    const CPtr<IImageDocument> folder = s->OpenDocument(Path("page-doc"), 0);
    EXPECT_EQ(folder->GetFolder(), Path("page-doc"));
    EXPECT_FALSE(s->OpenDocument(Path("legacy.bmp"), 0x21).IsNull());
    EXPECT_EQ(documents.ImportFlags, 0x21u);
    EXPECT_EQ(CheckErrorText([&] { s->OpenDocument(Path("plain.bmp"), 0); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("plain.bmp").ToUtf8());
    EXPECT_EQ(CheckErrorText([&] { s->OpenDocument(Path("empty"), 0); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("empty").ToUtf8());
    EXPECT_FALSE(s->OpenDocumentFolder(Path("page-doc")).IsNull());
    EXPECT_EQ(CheckErrorText([&] { s->OpenDocumentFolder(Path("empty")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("empty").ToUtf8());
    EXPECT_THROW(s->OpenDocument(CUnicodeString(), 0), Vtrl::CInternalError);
    EXPECT_THROW(s->OpenDocumentFolder(CUnicodeString()), Vtrl::CInternalError);
    // Two kept by the test; every refused one was released.
    EXPECT_EQ(g_liveDocuments, 1);
}

TEST_F(ImageServicesDocuments, ImagesAndPreviewsOfDocuments)
{
    CFakeDocuments documents;
    const CPtr<Image::IImageServices> s = Services();
    const CPtr<IImage> image = s->LoadDocumentImage(Path("page-doc"));
    // The document is gone; its best image stays readable.
    EXPECT_EQ(g_liveDocuments, 0);
    ASSERT_FALSE(image.IsNull());
    EXPECT_EQ(image->GetImageInfo()->GetWidth(), 3);
    EXPECT_EQ(s->LoadDocumentImage(Path("legacy.bmp"))->GetImageInfo()->GetWidth(), 5);
    EXPECT_EQ(CheckErrorText([&] { s->LoadDocumentImage(Path("plain.bmp")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("plain.bmp").ToUtf8());
    EXPECT_EQ(CheckErrorText([&] { s->LoadDocumentImage(Path("empty")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("empty").ToUtf8());
    // A legacy file without preview: null, no error.
    EXPECT_TRUE(s->LoadDocumentPreview(Path("legacy.bmp")).IsNull());
    EXPECT_TRUE(s->LoadDocumentPreview(Path("page-doc")).IsNull());
    EXPECT_EQ(CheckErrorText([&] { s->LoadDocumentPreview(Path("empty")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("empty").ToUtf8());
    EXPECT_THROW(s->LoadDocumentImage(CUnicodeString()), Vtrl::CInternalError);
    EXPECT_EQ(g_liveDocuments, 0);
}

TEST_F(ImageServicesDocuments, ArchivesGoThroughTheDocumentsOwnEntries)
{
    CFakeDocuments documents;
    std::vector<std::string> calls;
    using TArchiveEntry = CScopedNeighbourEntry<void(IImageDocument&, Vtrl::CArchive&)>;
    const auto record = [&](const char* name) {
        return [&calls, name](IImageDocument&, Vtrl::CArchive&) { calls.push_back(name); };
    };
    TArchiveEntry store(Image::StoreDocumentToArchiveEntry, record("store"));
    TArchiveEntry load(Image::LoadDocumentFromArchiveEntry, record("load"));
    TArchiveEntry storeShared(Image::StoreDocumentToArchiveSharedEntry, record("store shared"));
    TArchiveEntry loadShared(Image::LoadDocumentFromArchiveSharedEntry, record("load shared"));
    bool isImpl = true;
    CScopedNeighbourEntry<bool(const IImageDocument&)> impl(Image::IsImageDocumentImplEntry,
                                                            [&](const IImageDocument&) { return isImpl; });
    const CPtr<Image::IImageServices> s = Services();
    CPtr<IImageDocument> document = s->OpenDocumentFolder(Path("page-doc"));
    {
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        s->SerializeDocument(archive, document);
        s->SerializeDocumentShared(archive, document);
        CPtr<IImageDocument> none;
        EXPECT_THROW(s->SerializeDocument(archive, none), Vtrl::CInternalError);
        isImpl = false;
        EXPECT_THROW(s->SerializeDocument(archive, document), Vtrl::CInternalError);
    }
    {
        const uint8_t byte = 0;
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, &byte, 1, u"doc.arc");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        CPtr<IImageDocument> loaded;
        s->SerializeDocument(archive, loaded);
        EXPECT_FALSE(loaded.IsNull());
        CPtr<IImageDocument> again = document;
        s->SerializeDocumentShared(archive, again);
        EXPECT_NE(again.Get(), document.Get());
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"store", "store shared", "load", "load shared"}));
}

// What the creation entries were given.
struct CCreation {
    int Creates = 0;
    int Parts = 0;
    const IImage* Image = nullptr;
    const IImage* BWImage = nullptr;
    const Image::ICreateDocumentMode* Mode = nullptr;
    int32_t ModeAttributes = 0;
    std::string Folder;
    uint32_t Flags = 0;
};

class CFakeCreation {
public:
    explicit CFakeCreation(CCreation& seen)
        : m_create(Image::CreateDocumentEntry,
                   [&seen](IImageDocument&, const CPtr<IImage>& image, const CPtr<IImage>& bw,
                           const CPtr<Image::ICreateDocumentMode>& mode, const CUnicodeString& folder, uint32_t flags,
                           bool a, bool b, bool c) {
                       EXPECT_FALSE(a || b || c);
                       ++seen.Creates;
                       seen.Image = image.Get();
                       seen.BWImage = bw.Get();
                       seen.Mode = mode.Get();
                       seen.ModeAttributes = mode->GetAttributes();
                       seen.Folder = folder.ToUtf8();
                       seen.Flags = flags;
                   }),
          m_part(Image::CreatePartDocumentEntry,
                 [&seen](IImageDocument&, CPtr<IImageDocument>& out, const CPtr<Image::IRegion>&,
                         const CPtr<Image::ICreateDocumentMode>& mode, uint32_t flags, const CUnicodeString&) {
                     ++seen.Parts;
                     seen.Mode = mode.Get();
                     seen.Flags = flags;
                     out = CPtr<IImageDocument>(new CFakeDocument(nullptr));
                 }),
          m_impl(Image::IsImageDocumentImplEntry, [](const IImageDocument&) { return true; })
    {
    }

private:
    CScopedNeighbourEntry<void(IImageDocument&, const CPtr<IImage>&, const CPtr<IImage>&,
                               const CPtr<Image::ICreateDocumentMode>&, const CUnicodeString&, uint32_t, bool, bool,
                               bool)>
        m_create;
    CScopedNeighbourEntry<void(IImageDocument&, CPtr<IImageDocument>&, const CPtr<Image::IRegion>&,
                               const CPtr<Image::ICreateDocumentMode>&, uint32_t, const CUnicodeString&)>
        m_part;
    CScopedNeighbourEntry<bool(const IImageDocument&)> m_impl;
};

CPtr<IImage> GrayOf(int32_t w, int32_t h, int32_t x, int32_t y)
{
    return Services()->CreateBlankGrayImage(Services()->CreateImageInfo(w, h, x, y, nullptr, nullptr), 0);
}

CPtr<IImage> BWOf(int32_t w, int32_t h, int32_t x, int32_t y)
{
    return Services()->CreateBlankRLEImage(Services()->CreateImageInfo(w, h, x, y, nullptr, nullptr), true);
}

TEST_F(ImageServicesDocuments, CreationChecksComeBeforeAnyDocumentIsMade)
{
    CFakeDocuments documents;
    CCreation seen;
    CFakeCreation creation(seen);
    const CPtr<Image::IImageServices> s = Services();
    const CPtr<IImage> gray = GrayOf(40, 30, 300, 200);
    const CPtr<IImage> bw = BWOf(40, 30, 300, 200);
    const std::function<void()> refused[] = {
        [&] { s->CreateDocument(gray, nullptr, nullptr, u"f", 0); },
        [&] { s->CreateDocument(nullptr, bw, nullptr, u"f", 0); },
        [&] { s->CreateDocument(bw, bw, nullptr, u"f", 0); },
        [&] { s->CreateDocument(gray, gray, nullptr, u"f", 0); },
        [&] { s->CreateDocument(gray, BWOf(41, 30, 300, 200), nullptr, u"f", 0); },
        [&] { s->CreateDocument(gray, BWOf(40, 29, 300, 200), nullptr, u"f", 0); },
        [&] { s->CreateDocument(gray, BWOf(40, 30, 301, 200), nullptr, u"f", 0); },
        [&] { s->CreateDocument(gray, BWOf(40, 30, 300, 300), nullptr, u"f", 0); },
        [&] { s->CreateDocument(nullptr, nullptr, u"f", 0); },
    };
    for (const auto& call : refused) {
        EXPECT_THROW(call(), Vtrl::CInternalError);
    }
    EXPECT_EQ(documents.Made, 0);
    EXPECT_EQ(seen.Creates, 0);

    // Without a mode the services make a default one by its registered name.
    EXPECT_FALSE(s->CreateDocument(gray, bw, nullptr, u"folder", 7).IsNull());
    EXPECT_EQ(seen.Image, gray.Get());
    EXPECT_EQ(seen.BWImage, bw.Get());
    EXPECT_NE(seen.Mode, nullptr);
    EXPECT_EQ(seen.ModeAttributes, Image::DefaultCreateDocumentModeBits);
    EXPECT_EQ(seen.Folder, "folder");
    EXPECT_EQ(seen.Flags, 7u);

    const CPtr<Image::ICreateDocumentMode> mode =
        Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
    EXPECT_FALSE(s->CreateDocument(gray, mode, u"other", 3).IsNull());
    EXPECT_EQ(seen.BWImage, nullptr);
    EXPECT_EQ(seen.Mode, mode.Get());
    EXPECT_EQ(seen.Creates, 2);
}

TEST_F(ImageServicesDocuments, PartDocumentsMustLieInsideThePage)
{
    CFakeDocuments documents;
    CCreation seen;
    CFakeCreation creation(seen);
    const CPtr<Image::IImageServices> s = Services();
    const CPtr<IImageDocument> document = s->OpenDocumentFolder(Path("page-doc"));
    const auto region = [](int32_t l, int32_t t, int32_t r, int32_t b) {
        const CPtr<Image::IRegion> result = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        result->SetRect(Vtrl::CRect(l, t, r, b));
        return result;
    };
    dynamic_cast<CFakeDocument&>(*document).PageSize = Vtrl::CSize(100, 50);
    EXPECT_FALSE(s->CreateDocumentFromPart(document, region(0, 0, 100, 50), nullptr, 5, u"part").IsNull());
    EXPECT_EQ(seen.Parts, 1);
    EXPECT_EQ(seen.Flags, 5u);
    for (const auto& outside : {region(0, 0, 101, 50), region(0, 0, 100, 51), region(-1, 0, 10, 10)}) {
        EXPECT_THROW(s->CreateDocumentFromPart(document, outside, nullptr, 0, u"part"), Vtrl::CInternalError);
    }
    EXPECT_THROW(s->CreateDocumentFromPart(document, nullptr, nullptr, 0, u"part"), Vtrl::CInternalError);
    EXPECT_THROW(s->CreateDocumentFromPart(nullptr, region(0, 0, 1, 1), nullptr, 0, u"part"), Vtrl::CInternalError);
    EXPECT_EQ(seen.Parts, 1);
}

TEST_F(ImageServicesDocuments, OpeningAFolderReachesTheDocumentObject)
{
    // The document subsystem's own entries are in place: the library's document object, its
    // property set made as a host's properties module makes it, opens the folder and refuses one that
    // holds no document.
    ImageInfoTesting::RegisterTestClasses();
    EXPECT_EQ(CheckErrorText([&] { Services()->OpenDocumentFolder(Path("page-doc")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("page-doc").ToUtf8());
}

} // namespace
