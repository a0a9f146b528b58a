// The image services' document operations over the library's documents and fake file formats.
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
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/skewangles.h"
#include "Image/tiffformat.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "document/folder/documentfolder.h"
#include "extensions/fakeformat.h"
#include "imageinfotesting.h"
#include "services.h"
#include "services/extensions/fileformats.h"
#include "services/imageservices.h"

namespace {

using Image::IImage;
using Image::IImageDocument;
using Vtrl::CPtr;
using Vtrl::CUnicodeString;

// The services with the properties module loaded: the document object makes its property set by
// name.
CPtr<Image::IImageServices> DocumentServices()
{
    // Each call repeats this step, since GrayPage, GrayOf, BWOf and the tests all come through
    // here in no fixed order. It has to stand before the class lookup and the load below.
    Vtrl::InitializeModules();
    // The lookup by class name guards the load, so the many calls in one process do not load the
    // module again once its class is registered.
    if (!Vtrl::IsRegisteredClassName(u"Properties.StandalonePropertySet")) {
        Vtrl::LoadModule(CUnicodeString::FromUtf8(PROPERTIES_MODULE));
    }
    return Image::GetImageServices();
}

// A mode that searches no skew and stores no TIFF forms and no preview.
CPtr<Image::ICreateDocumentMode> PlainMode()
{
    const CPtr<Image::ICreateDocumentMode> mode =
        Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
    // ImagesAndPreviewsOfDocuments leans on the missing preview: it expects null from
    // LoadDocumentPreview for the folder SetUp makes with this mode. A mode that stored one would
    // break that test.
    mode->SetAttributes(-1, 0);
    mode->SetSkewFlags(0);
    return mode;
}

// The resolution is 300 both ways and every pixel gets `level`, so a test can look at one pixel to
// recognise the page: GrayPage(3, 2, 7) reads back as 7. GrayOf is the helper for pages with
// unequal resolutions.
CPtr<IImage> GrayPage(int32_t width, int32_t height, uint8_t level)
{
    return DocumentServices()->CreateBlankGrayImage(width, height, 300, level);
}

// A document that only answers its images: not the library's own.
class CFakeDocument final : public IImageDocument {
public:
    // The image is handed out by GetColorImage alone, even when a test passes a gray page; the
    // black-and-white and gray getters stay null. What matters to the tests is that the object
    // implements the whole interface and yet has a foreign type.
    explicit CFakeDocument(CPtr<IImage> image) : m_image(std::move(image)) {}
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
        // A question about another coordinate system fails the test but still gets an answer.
        // ASSERT_EQ cannot stand here: it returns without a value, and this method must return a
        // size.
        EXPECT_EQ(system, Image::DocumentPageSystem);
        return PageSize;
    }
    int32_t GetResolution() override { return 300; }
    CPtr<Image::IRegion> GetRegion() override { return nullptr; }

    CUnicodeString Folder;
    CPtr<IImage> Preview;
    // Public, so that a test can set it after construction. The part test makes it 100 x 50, which
    // puts the requested region inside the page and leaves only the document's type as a ground
    // for refusal.
    Vtrl::CSize PageSize;

private:
    CPtr<IImage> m_image;
};

// A TIFF fake that says which files hold documents.
class CFakeTiffFormat final : public ExtensionsTest::CFakeFormat, public Image::ITiffImageFileFormat {
public:
    using CFakeFormat::CFakeFormat;
    CPtr<Image::ITiffImageFile> OpenTiffFile(const CUnicodeString&) override { return nullptr; }
    // The name picks one of four outcomes: a check error, an internal error, true or false. Find
    // searches the whole path that is passed in, so the fixture's directory name must not contain
    // any of the three words, or plain files would change their kind.
    bool IsDocumentFile(const CUnicodeString& fileName) override
    {
        // Stands for a damaged TIFF. The type detection is expected to swallow this check error
        // and report t-broken.tif as an ordinary image.
        if (fileName.Find(u"broken") >= 0) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, fileName);
        }
        // Stands for a programming error, which has to leave the type detection unchanged instead
        // of turning into a file type.
        if (fileName.Find(u"internal") >= 0) {
            Vtrl::InternalError();
        }
        return fileName.Find(u"stored") >= 0;
    }
};

// Each test gets a directory of its own content: SetUp fills it with an empty folder, seven small
// files and one real document folder, and TearDown deletes it. Tests may therefore create further
// folders without tidying up.
class ImageServicesDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side apart. Within one process the
        // tests run one after another and TearDown removes the directory, so the same name can
        // serve again.
        m_dir = std::filesystem::temp_directory_path() / ("lumivex-pages-" + std::to_string(::getpid()));
        // Creates the parent m_dir as well, so it must come before the files are written. The
        // folder "empty" exists but holds no document, which is a different case from a missing
        // path.
        std::filesystem::create_directories(m_dir / "empty");
        // All files hold the same single byte, so only the names tell them apart. The beginnings
        // t-, b- and p- equal the ContentTag values of the fakes in FileTypesOfFoldersAndFiles;
        // notes.txt starts with none of them and has no registered extension.
        for (const char* name : {"t-stored.tif", "t-plain.tif", "t-broken.tif", "t-internal.tif", "b-plain.bmp",
                                 "p-photo.png", "notes.txt"}) {
            // The stream is a temporary: it is flushed and closed at the end of the statement, so
            // the file is complete before a test opens it.
            std::ofstream(m_dir / name) << "x";
        }
        // A document of a 3 x 2 gray page.
        DocumentServices()->CreateDocument(GrayPage(3, 2, 7), PlainMode(), Path("page-doc"), 0);
    }
    // Takes along the folders that tests create through Path, such as "both", "one", "whole" and
    // "part".
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // Only builds the full path and creates nothing, so a test can name a folder such as "f" and
    // later check that it does not exist.
    CUnicodeString Path(const std::string& name) const { return CUnicodeString::FromUtf8((m_dir / name).string()); }
    std::filesystem::path m_dir;
};

// Turns a check error into its name and first parameter joined by a space, here the error code and
// the path it complains about, so one comparison covers both. Only CCheckException is caught;
// other exceptions pass through and fail the test.
std::string CheckErrorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        return error.GetErrorName().ToUtf8() + " " + error.GetParam(0).ToUtf8();
    }
    // No expected text equals this, so a call that wrongly succeeds shows up as a plain mismatch.
    return "no error";
}

TEST_F(ImageServicesDocuments, FileTypesOfFoldersAndFiles)
{
    // The test fills its own list of formats and passes it in, so the expected types follow from
    // the three fakes below.
    const CPtr<Image::CFileFormats> formats(new Image::CFileFormats());
    formats->Add(CPtr<Image::IImageFileFormat>(new ExtensionsTest::CFakeFormat(
        {.Id = Image::FileFormatIdBmp, .Priority = 10, .Extensions = {u"bmp"}, .ContentTag = u"b-", .Name = u"BMP"})));
    // Of the three fakes this one alone implements ITiffImageFileFormat, so only .tif names can be
    // asked whether they hold a document.
    formats->Add(CPtr<Image::IImageFileFormat>(new CFakeTiffFormat({.Id = Image::FileFormatIdTiff,
                                                                    .Priority = 20,
                                                                    .Extensions = {u"tif"},
                                                                    .ContentTag = u"t-",
                                                                    .Name = u"TIFF"})));
    formats->Add(CPtr<Image::IImageFileFormat>(new ExtensionsTest::CFakeFormat(
        {.Id = 5, .Priority = 5, .Extensions = {u"png"}, .ContentTag = u"p-", .Name = u"PNG"})));
    // (Legacy single-file documents are recognised in the document tests, over real files.)
    struct CCase {
        std::string Name;
        int32_t Type;
    };
    // The three .tif rows take different ways to their answer: for "stored" IsDocumentFile says
    // true and the type is TIFF document; for "plain" it says false and for "broken" it throws a
    // check error, and both of these end as an image. The fourth, t-internal.tif, is kept out
    // because it must throw.
    const CCase cases[] = {
        {"page-doc", Image::DocumentFileFolder},    {"empty", Image::DocumentFileNone},
        {"t-stored.tif", Image::DocumentFileTiff},  {"t-plain.tif", Image::DocumentFileImage},
        {"t-broken.tif", Image::DocumentFileImage}, {"b-plain.bmp", Image::DocumentFileImage},
        {"p-photo.png", Image::DocumentFileImage},  {"notes.txt", Image::DocumentFileNone},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Image::GetDocumentFileTypeWithFormats(formats.Get(), Path(c.Name)), c.Type);
    }
    // Only check errors become "an image file".
    EXPECT_THROW(Image::GetDocumentFileTypeWithFormats(formats.Get(), Path("t-internal.tif")), Vtrl::CInternalError);
}

TEST_F(ImageServicesDocuments, OpeningFoldersAndLegacyFiles)
{
    const CPtr<Image::IImageServices> s = DocumentServices();
    const CPtr<IImageDocument> folder = s->OpenDocument(Path("page-doc"), 0);
    EXPECT_EQ(folder->GetFolder(), Path("page-doc"));
    EXPECT_EQ(folder->GetImageSize(Image::DocumentPageSystem), Vtrl::CSize(3, 2));
    // An existing file that is no document is refused with a check error naming the path. The
    // folder "empty" below gives the same code, so callers need not tell files from folders.
    EXPECT_EQ(CheckErrorText([&] { s->OpenDocument(Path("b-plain.bmp"), 0); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("b-plain.bmp").ToUtf8());
    EXPECT_EQ(CheckErrorText([&] { s->OpenDocument(Path("empty"), 0); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("empty").ToUtf8());
    EXPECT_FALSE(s->OpenDocumentFolder(Path("page-doc")).IsNull());
    EXPECT_EQ(CheckErrorText([&] { s->OpenDocumentFolder(Path("empty")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("empty").ToUtf8());
    // An empty path is a caller's mistake and gives an internal error, unlike a real path without
    // a document, which gives a check error.
    EXPECT_THROW(s->OpenDocument(CUnicodeString(), 0), Vtrl::CInternalError);
    EXPECT_THROW(s->OpenDocumentFolder(CUnicodeString()), Vtrl::CInternalError);
}

TEST_F(ImageServicesDocuments, ImagesAndPreviewsOfDocuments)
{
    const CPtr<Image::IImageServices> s = DocumentServices();
    // The document is gone on return; its best image stays readable.
    const CPtr<IImage> image = s->LoadDocumentImage(Path("page-doc"));
    // Must stop the test when null, because the next lines dereference the image.
    ASSERT_FALSE(image.IsNull());
    EXPECT_EQ(image->GetImageInfo()->GetWidth(), 3);
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    // Row 1, column 2 is the last pixel of the 3 x 2 page; 7 is the level SetUp gave it. The line
    // is read between LockLine and UnlockLine.
    EXPECT_EQ(reader->LockLine(1)[2], 7);
    reader->UnlockLine(1);
    EXPECT_EQ(CheckErrorText([&] { s->LoadDocumentImage(Path("b-plain.bmp")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("b-plain.bmp").ToUtf8());
    EXPECT_EQ(CheckErrorText([&] { s->LoadDocumentImage(Path("empty")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("empty").ToUtf8());
    // A document or a file without preview: null, no error.
    EXPECT_TRUE(s->LoadDocumentPreview(Path("page-doc")).IsNull());
    // LoadDocumentImage refuses this same file a few lines above. The preview treats a plain file
    // more mildly than the folder "empty", which is still an error.
    EXPECT_TRUE(s->LoadDocumentPreview(Path("b-plain.bmp")).IsNull());
    EXPECT_EQ(CheckErrorText([&] { s->LoadDocumentPreview(Path("empty")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE " + Path("empty").ToUtf8());
    EXPECT_THROW(s->LoadDocumentImage(CUnicodeString()), Vtrl::CInternalError);
}

TEST_F(ImageServicesDocuments, ArchivesCarryTheLibrarysOwnDocuments)
{
    const CPtr<Image::IImageServices> s = DocumentServices();
    // Not const, because both serialising calls take the pointer by reference: storing reads it
    // and loading fills it.
    CPtr<IImageDocument> document = s->OpenDocumentFolder(Path("page-doc"));
    // Both buffers are declared outside the blocks, since the loading blocks further down read the
    // bytes that the first block stores.
    Vtrl::CMemoryFile plain;
    Vtrl::CMemoryFile shared;
    {
        Vtrl::CArchive archive(plain, Vtrl::CArchive::Store);
        s->SerializeDocument(archive, document);
        // Closed before the later blocks take the buffer and its length, so that they see the
        // finished archive.
        archive.Close();
        Vtrl::CArchive sharedArchive(shared, Vtrl::CArchive::Store);
        s->SerializeDocumentShared(sharedArchive, document);
        sharedArchive.Close();
        CPtr<IImageDocument> none;
        EXPECT_THROW(s->SerializeDocument(archive, none), Vtrl::CInternalError);
        // Only the library's own documents have archive forms.
        CPtr<IImageDocument> other(new CFakeDocument(GrayPage(3, 2, 7)));
        // The fake has a page of the same size as the stored one; only its type differs, and that
        // is what must be refused.
        EXPECT_THROW(s->SerializeDocument(archive, other), Vtrl::CInternalError);
    }
    {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, plain.GetBuffer(), plain.GetLength(), u"doc.arc");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        CPtr<IImageDocument> loaded;
        s->SerializeDocument(archive, loaded);
        ASSERT_FALSE(loaded.IsNull());
        // The full form carries the content, so the loaded document lives in a folder other than
        // page-doc. The shared form below has to do the opposite.
        EXPECT_NE(loaded->GetFolder(), document->GetFolder());
        EXPECT_EQ(loaded->GetImageSize(Image::DocumentPageSystem), Vtrl::CSize(3, 2));
    }
    {
        // An ordinary folder's shared form is its path: the same folder opens in place.
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, shared.GetBuffer(), shared.GetLength(), u"doc.arc");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        // Starts as the original document, so the inequality after loading proves that the pointer
        // was replaced and not just left alone.
        CPtr<IImageDocument> again = document;
        s->SerializeDocumentShared(archive, again);
        EXPECT_NE(again.Get(), document.Get());
        // Compares the folders by identity and not by text, so the two paths may be spelt
        // differently.
        EXPECT_TRUE(Image::IsSameDocumentFolder(again->GetFolder(), document->GetFolder()));
    }
}

// Takes the horizontal and vertical resolution separately, which the creation checks need in order
// to vary one of them; the page is blank at level 0.
CPtr<IImage> GrayOf(int32_t w, int32_t h, int32_t x, int32_t y)
{
    return DocumentServices()->CreateBlankGrayImage(DocumentServices()->CreateImageInfo(w, h, x, y, nullptr, nullptr),
                                                    0);
}

CPtr<IImage> BWOf(int32_t w, int32_t h, int32_t x, int32_t y)
{
    return DocumentServices()->CreateBlankRLEImage(DocumentServices()->CreateImageInfo(w, h, x, y, nullptr, nullptr),
                                                   true);
}

TEST_F(ImageServicesDocuments, CreationChecksComeBeforeAnyDocumentIsMade)
{
    const CPtr<Image::IImageServices> s = DocumentServices();
    const CPtr<IImage> gray = GrayOf(40, 30, 300, 200);
    const CPtr<IImage> bw = BWOf(40, 30, 300, 200);
    // Each call spoils one thing: a missing image, an image of the wrong kind in either place, or
    // a black-and-white form that differs from the 40 x 30 page in width, height, horizontal or
    // vertical resolution. The page's 300 x 200 resolution is unequal on purpose, so a check of
    // the horizontal value alone would miss the 300 x 300 case.
    const std::function<void()> refused[] = {
        [&] { s->CreateDocument(gray, nullptr, nullptr, Path("f"), 0); },
        [&] { s->CreateDocument(nullptr, bw, nullptr, Path("f"), 0); },
        [&] { s->CreateDocument(bw, bw, nullptr, Path("f"), 0); },
        [&] { s->CreateDocument(gray, gray, nullptr, Path("f"), 0); },
        [&] { s->CreateDocument(gray, BWOf(41, 30, 300, 200), nullptr, Path("f"), 0); },
        [&] { s->CreateDocument(gray, BWOf(40, 29, 300, 200), nullptr, Path("f"), 0); },
        [&] { s->CreateDocument(gray, BWOf(40, 30, 301, 200), nullptr, Path("f"), 0); },
        [&] { s->CreateDocument(gray, BWOf(40, 30, 300, 300), nullptr, Path("f"), 0); },
        [&] { s->CreateDocument(nullptr, nullptr, Path("f"), 0); },
    };
    for (const auto& call : refused) {
        EXPECT_THROW(call(), Vtrl::CInternalError);
    }
    // All refused calls name the same folder, so this one look after the loop shows that none of
    // them created it before its checks.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "f"));

    // The page and its black-and-white form as given, into the given folder.
    const CPtr<IImage> square = GrayOf(40, 30, 300, 300);
    const CPtr<IImageDocument> both = s->CreateDocument(square, BWOf(40, 30, 300, 300), PlainMode(), Path("both"), 7);
    EXPECT_EQ(both->GetFolder(), Path("both"));
    EXPECT_EQ(both->GetBWImage()->GetImageInfo()->GetWidth(), 40);
    EXPECT_EQ(s->CreateDocument(square, PlainMode(), Path("one"), 3)->GetImageSize(Image::DocumentPageSystem),
              Vtrl::CSize(40, 30));
}

TEST_F(ImageServicesDocuments, PartDocumentsMustLieInsideThePage)
{
    const CPtr<Image::IImageServices> s = DocumentServices();
    const CPtr<IImageDocument> document = s->CreateDocument(GrayPage(100, 50, 9), PlainMode(), Path("whole"), 0);
    // Right and bottom are exclusive: (0, 0, 100, 50) covers the 100 x 50 page exactly, while 101
    // or 51 reaches one column or row too far.
    const auto region = [](int32_t l, int32_t t, int32_t r, int32_t b) {
        const CPtr<Image::IRegion> result = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        result->SetRect(Vtrl::CRect(l, t, r, b));
        return result;
    };
    // The largest region allowed, so the part must come out in the full page size.
    const CPtr<IImageDocument> part =
        s->CreateDocumentFromPart(document, region(0, 0, 100, 50), PlainMode(), 0, Path("part"));
    ASSERT_FALSE(part.IsNull());
    EXPECT_EQ(part->GetImageSize(Image::DocumentPageSystem), Vtrl::CSize(100, 50));
    // Each region oversteps one side by a single pixel: right, bottom and left in turn.
    for (const auto& outside : {region(0, 0, 101, 50), region(0, 0, 100, 51), region(-1, 0, 10, 10)}) {
        EXPECT_THROW(s->CreateDocumentFromPart(document, outside, nullptr, 0, Path("outside")), Vtrl::CInternalError);
    }
    EXPECT_THROW(s->CreateDocumentFromPart(document, nullptr, nullptr, 0, Path("outside")), Vtrl::CInternalError);
    EXPECT_THROW(s->CreateDocumentFromPart(nullptr, region(0, 0, 1, 1), nullptr, 0, Path("outside")),
                 Vtrl::CInternalError);
    // Only the library's own documents are cut.
    const CPtr<IImageDocument> other(new CFakeDocument(GrayPage(100, 50, 9)));
    // `other` is typed as the interface, so the cast is needed to reach the field. With this size
    // the 10 x 10 region lies inside the page and cannot be the reason for the error.
    dynamic_cast<CFakeDocument&>(*other).PageSize = Vtrl::CSize(100, 50);
    EXPECT_THROW(s->CreateDocumentFromPart(other, region(0, 0, 10, 10), nullptr, 0, Path("outside")),
                 Vtrl::CInternalError);
    // The refused calls share the folder name "outside", so one check covers them all.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "outside"));
}

} // namespace
