// The legacy documents: the legacy parameters and their archive forms, the apply steps and the
// converter chain, the bitmap-form file with its damaged variants, the TIFF form and the older
// archive stream; every import reopens as a folder with the same pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Image/fileformats.h"
#include "Image/imageerrors.h"
#include "Image/imagefileformat.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/guid.h"
#include "bmpformat.h"
#include "document/folder/documentfolder.h"
#include "document/legacy/legacybitmapdocument.h"
#include "document/legacy/legacyparams.h"
#include "document/legacy/olderarchive.h"
#include "document/legacy/tiffdocument.h"
#include "documentfolderfiles.h"
#include "internalerror.h"
#include "legacydocumentwriter.h"
#include "programmodes.h"
#include "services/imageservices.h"
#include "tiff/tiffdocument.h"
#include "tiff/tiffformat.h"
#include "tiffdocumentwriter.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/mirrorconverter.h"
#include "transforms/converters/rotateconverter.h"

namespace {

using namespace DocumentFiles;
using namespace LegacyTest;
using ImageLegacy::CDocumentParams;
namespace FS = Vtrl::FileSystem;

// The error name a call raises ("" when none).
std::string ErrorOf(const std::function<void()>& call)
{
    // Catches CCheckException and nothing else, so a call that raises another exception type
    // escapes and fails the test instead of coming back as a name.
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        return error.GetErrorName().ToUtf8();
    }
    return {};
}

// Hand-writes the archived parameters so a test can choose the first word freely. With versioned
// set, first is the version and 0x100 follows as the attributes; without it, first itself stands
// where the attributes are. count is the number written to the stream, and listed, when not
// negative, is how many angles really follow, so the two can disagree.
Bytes ParamsBytes(uint32_t first, bool versioned, int32_t count = 0, int32_t listed = -1)
{
    return ArchiveBytes([&](Vtrl::CArchive& archive) {
        archive << first;
        if (versioned) {
            archive << uint32_t{0x100};
        }
        for (int i = 0; i < 5; ++i) {
            // Gives five size pairs, (10, 20) up to (14, 24). Each pair is different, so a field
            // read in the wrong order shows up in the size checks.
            archive << int32_t{10 + i} << int32_t{20 + i};
        }
        // After the rotation angle of 90 come six integers, the last two of which are read back as
        // the page size (5, 6), then the main skew angle 1/2.
        archive << Vtrl::rational(90) << int32_t{1} << int32_t{2} << int32_t{3} << int32_t{4} << int32_t{5}
                << int32_t{6} << Vtrl::rational(1, 2);
        // The skew attributes word exists in the versioned form only; the unversioned form goes
        // straight on to the angle count.
        if (versioned) {
            archive << int32_t{0x0C};
        }
        archive << count;
        // With listed left at -1 the loop writes count angles: 1/3, then 2/3 for a count of two. A
        // count of 0x7FFFFFFF with listed at 1 writes a single angle behind a huge promise.
        for (int32_t i = 0; i < (listed < 0 ? count : listed); ++i) {
            archive << Vtrl::rational(i + 1, 3);
        }
    });
}

CPtr<CDocumentParams> LoadParams(const Bytes& bytes)
{
    // The memory file is a view of the caller's bytes, so they have to stay alive while the
    // archive reads. The returned parameters are filled before the view goes away.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"params");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    CPtr<CDocumentParams> params(new CDocumentParams());
    params->Serialize(archive);
    return params;
}

TEST(LegacyParams, ArchiveFormsByTheirFirstWord)
{
    // 0x100 as the first word selects the unversioned form, in which that same word is the
    // attributes value.
    const CPtr<CDocumentParams> unversioned = LoadParams(ParamsBytes(0x100, false));
    EXPECT_EQ(unversioned->Attributes, 0x100);
    // The unversioned stream holds no skew attributes, so 0x30 is what loading supplies by itself.
    EXPECT_EQ(unversioned->SkewAttributes, 0x30);
    EXPECT_EQ(unversioned->ScanSize, Vtrl::CSize(10, 20));
    EXPECT_EQ(unversioned->RotationTargetSize, Vtrl::CSize(14, 24));
    EXPECT_EQ(unversioned->PageSize, Vtrl::CSize(5, 6));
    EXPECT_EQ(unversioned->SkewAngle, Vtrl::rational(1, 2));

    // Here 16 is the version and the attributes are the second word. The skew attributes now come
    // from the stream as 0x0C, not as the 0x30 of the unversioned form.
    const CPtr<CDocumentParams> v16 = LoadParams(ParamsBytes(16, true, 2));
    EXPECT_EQ(v16->Attributes, 0x100);
    EXPECT_EQ(v16->SkewAttributes, 0x0C);
    ASSERT_EQ(v16->SkewAngles.GetSize(), 2);
    EXPECT_EQ(v16->SkewAngles[1], Vtrl::rational(2, 3));
    // Storing writes version 16 and reads back the same.
    const Bytes stored = ArchiveBytes([&](Vtrl::CArchive& archive) { v16->Serialize(archive); });
    EXPECT_EQ(stored, ParamsBytes(16, true, 2));

    // Values just above 16 and up to 0xF0 are neither a known version nor taken as attributes, so
    // they must be refused and not read as the unversioned form, which 0x100 does select.
    for (const uint32_t first : {17u, 32u, 0xF0u}) {
        EXPECT_EQ(ErrorOf([&] { LoadParams(ParamsBytes(first, true)); }), "ERR_BAD_ARCHIVE_VERSION") << first;
    }
    // A negative angle count is bad data, not an empty list. No angle follows it, so the count
    // alone has to cause the error.
    EXPECT_EQ(ErrorOf([&] { LoadParams(ParamsBytes(16, true, -1, 0)); }), "ERR_BAD_ARCHIVE");
    // A count the bytes cannot hold is refused before the list is made.
    EXPECT_EQ(ErrorOf([&] { LoadParams(ParamsBytes(16, true, 0x7FFFFFFF, 1)); }), "ERR_BAD_ARCHIVE");
    EXPECT_TRUE(Vtrl::IsRegisteredClassName(ImageLegacy::DocumentParamsName));
}

// A document object to apply records to, bound nowhere.
struct CApplied {
    CPtr<Image::CImageDocumentImpl> Document{new Image::CImageDocumentImpl()};
};

// Builds records that agree with each other: the page information is present only if the
// attributes say a page is stored, and the preview is a quarter of the page in size and
// resolution. For 300 x 200 at 300 that gives 75 x 50 at 75.
Image::CLegacyDocumentRecords Records(const CPtr<CDocumentParams>& params, int32_t width, int32_t height,
                                      bool preview = false)
{
    Image::CLegacyDocumentRecords records;
    records.Params = params;
    records.BWInfo = Info(width, height, 300);
    if (params->HasAttribute(ImageLegacy::LDB_PageStored)) {
        records.PageInfo = Info(width, height, 300);
    }
    if (preview) {
        records.PreviewInfo = Info(width / 4, height / 4, 75);
    }
    return records;
}

// Loads the modules once for the suite, before a test creates a document object or a converter.
class LegacyApply : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadModules(); }
};

// Follows one set of sizes through the chain: 400 x 600 is stretched to 200 x 300, turned by 90
// degrees to 300 x 200, mirrored, then deskewed at the same size. Each step must start from the
// size the step before it ended with.
TEST_F(LegacyApply, FiveStepChainAndParameterBits)
{
    const CPtr<CDocumentParams> p(new CDocumentParams());
    // Bit 0x1000 switches the stretch step on and 0x2000 the mirror step. Rotation and deskew have
    // no bit set here; they follow from their angles being other than zero.
    p->Attributes = 0x2 | 0x100 | 0x1000 | 0x2000;
    p->ScanSize = p->StretchSourceSize = Vtrl::CSize(400, 600);
    p->StretchTargetSize = p->RotationSourceSize = Vtrl::CSize(200, 300);
    p->RotationTargetSize = p->MirrorSize = p->DeskewSourceSize = Vtrl::CSize(300, 200);
    p->RotationAngle = Vtrl::rational(90);
    p->PageSize = Vtrl::CSize(300, 200);
    p->SkewAngle = Vtrl::rational(1, 2);
    const auto records = Records(p, 300, 200, true);
    // Soundness is asserted first because building converters from unsound records raises an
    // internal error.
    ASSERT_TRUE(Image::IsLegacyRecordSound(records));
    CApplied applied;
    Image::CImageDocumentImpl& document = *applied.Document;
    Image::ApplyLegacyParameters(document, records, true, false, true);
    Image::ApplyLegacySkewAngles(document, records);
    Image::BuildLegacyConverters(document, records);
    // The mask 0x11F also covers 0x8 and 0x100, so the check proves that both are clear in the
    // result. The legacy 0x100 in the input is therefore not copied across as it stands.
    EXPECT_EQ(document.Params->Attributes & 0x11F, 0x1 | 0x2 | 0x4 | 0x10);
    EXPECT_EQ(document.Params->StoredSize, Vtrl::CSize(300, 200));
    EXPECT_EQ(document.Params->Resolution, 300);
    EXPECT_EQ(document.Params->FixedThreshold, -1);
    const auto* chain = dynamic_cast<Image::CCompoundCoordinatesConverter*>(document.Converters->Second.Get());
    ASSERT_NE(chain, nullptr);
    // Four steps, in the order stretch, rotate, mirror, deskew. The tests below fetch them by
    // index, so a change of order fails on the cast.
    ASSERT_EQ(chain->GetCount(), 4);
    EXPECT_NE(dynamic_cast<Image::CStretchCoordinatesConverter*>(chain->GetAt(0)), nullptr);
    const auto* rotate = dynamic_cast<Image::CRotateCoordinatesConverter*>(chain->GetAt(1));
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(rotate->GetAngle(), Vtrl::rational(90));
    const auto* mirror = dynamic_cast<Image::CMirrorCoordinatesConverter*>(chain->GetAt(2));
    ASSERT_NE(mirror, nullptr);
    EXPECT_TRUE(mirror->IsFlipX());
    const auto* deskew = dynamic_cast<Image::CRotateCoordinatesConverter*>(chain->GetAt(3));
    ASSERT_NE(deskew, nullptr);
    // The deskew step turns back by the skew angle, and the converter keeps its angle in [0, 360):
    // -1/2 becomes 360 - 1/2 = 719/2.
    EXPECT_EQ(deskew->GetAngle(), Vtrl::rational(719, 2));
    ASSERT_FALSE(document.Converters->Third.IsNull());
    // The third converter exists because the records carry a preview, and it ends at the preview
    // size, 300 / 4 by 200 / 4.
    EXPECT_EQ(document.Converters->Third->GetTargetSize(), Vtrl::CSize(75, 50));
    EXPECT_EQ(document.Converters->First->GetSourceSize(), Vtrl::CSize(400, 600));
}

// With the stretch bit set but both sizes 50 x 40, the second converter must be the identical one
// and not a compound holding a single useless step. No preview was given, so the third converter
// stays null.
TEST_F(LegacyApply, EqualStretchSizesAddNoStep)
{
    const CPtr<CDocumentParams> p = PlainParams(50, 40, 0x1000);
    p->StretchSourceSize = p->StretchTargetSize = Vtrl::CSize(50, 40);
    CApplied applied;
    Image::BuildLegacyConverters(*applied.Document, Records(p, 50, 40));
    EXPECT_NE(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(applied.Document->Converters->Second.Get()),
              nullptr);
    EXPECT_TRUE(applied.Document->Converters->Third.IsNull());
}

// Shows when the bits 0x30 are added to the stored skew attributes: for two listed angles, and for
// a main angle of 1/7 with an empty list, where 0x40 becomes 0x70. An empty list with a zero main
// angle, or one listed angle equal to the main one, leaves the attributes as they were.
TEST_F(LegacyApply, SkewAttributeRules)
{
    struct CCase {
        std::vector<Vtrl::rational> List;
        Vtrl::rational Main;
        int32_t Attributes;
        int32_t Expected;
    };
    const std::vector<CCase> cases = {
        {{Vtrl::rational(1, 2), Vtrl::rational(1, 3)}, Vtrl::rational(0), 0, 0x30},
        {{}, Vtrl::rational(0), 0, 0},
        {{Vtrl::rational(1, 2)}, Vtrl::rational(2, 4), 0x01, 0x01},
        {{}, Vtrl::rational(1, 7), 0x40, 0x70},
    };
    for (const CCase& c : cases) {
        // Each case starts from fresh parameters, since the lines below write attributes and
        // angles into them.
        const CPtr<CDocumentParams> p = PlainParams(50, 40, 0);
        p->SkewAttributes = c.Attributes;
        for (const auto& angle : c.List) {
            p->SkewAngles.Add(angle);
        }
        // A main angle needs a deskew step whose sizes fit it.
        p->SkewAngle = c.Main;
        CApplied applied;
        Image::ApplyLegacySkewAngles(*applied.Document, Records(p, 50, 40));
        // In the third case 1/2 is listed and 2/4 is the main angle; these are equal as fractions,
        // so the attributes stay at 0x01.
        EXPECT_EQ(applied.Document->Params->SkewAngles->GetAttributes(), c.Expected);
    }
}

// Each case changes a sound 50 x 40 record in one respect and checks two things together: the
// verdict of the soundness check, and that the converter builder refuses exactly the records the
// check calls unsound.
TEST_F(LegacyApply, UnsoundGeometryIsRefusedBeforeAnyConverter)
{
    struct CCase {
        const char* Name;
        std::function<void(CDocumentParams&)> Break;
        bool Sound;
    };
    // Not every strange value is unsound. An angle with the numerator INT32_MIN must pass and also
    // build, although its negation, which a deskew step needs, does not fit in 32 bits.
    const std::vector<CCase> cases = {
        {"plain", [](CDocumentParams&) {}, true},
        {"zero scan side", [](CDocumentParams& p) { p.ScanSize = Vtrl::CSize(0, 40); }, false},
        {"stretch from another size",
         [](CDocumentParams& p) {
             p.Attributes |= 0x1000;
             // The scan is 50 wide, so a stretch that starts from 51 does not join on to it, even
             // though its target fits the page.
             p.StretchSourceSize = Vtrl::CSize(51, 40);
             p.StretchTargetSize = Vtrl::CSize(50, 40);
         },
         false},
        {"stretch to a zero side",
         [](CDocumentParams& p) {
             p.Attributes |= 0x1000;
             p.StretchSourceSize = Vtrl::CSize(50, 40);
             // The name says zero side, but the value used is -5, so a negative side is what gets
             // refused here.
             p.StretchTargetSize = Vtrl::CSize(-5, 40);
         },
         false},
        {"quarter turn with unswapped sizes",
         [](CDocumentParams& p) {
             p.RotationAngle = Vtrl::rational(90);
             // A turn by 90 degrees has to swap the sides, so 50 x 40 must become 40 x 50; the
             // same size on both ends contradicts the angle.
             p.RotationSourceSize = p.RotationTargetSize = Vtrl::CSize(50, 40);
         },
         false},
        {"mirror of another size",
         [](CDocumentParams& p) {
             p.Attributes |= 0x2000;
             // A mirror keeps the size of its input, so 40 x 50 cannot follow a 50 x 40 scan.
             p.MirrorSize = Vtrl::CSize(40, 50);
         },
         false},
        {"deskew from another size",
         [](CDocumentParams& p) {
             p.SkewAngle = Vtrl::rational(1, 2);
             // The deskew source must be what the chain has reached, 50 x 40, and not 49 x 40.
             p.DeskewSourceSize = Vtrl::CSize(49, 40);
         },
         false},
        {"deskew by the most negative numerator",
         [](CDocumentParams& p) { p.SkewAngle = Vtrl::rational(INT32_MIN, 1); }, true},
        {"chain short of the page",
         [](CDocumentParams& p) { p.ScanSize = p.DeskewSourceSize = p.MirrorSize = Vtrl::CSize(49, 40); }, false},
        {"one angle other than the main", [](CDocumentParams& p) { p.SkewAngles.Add(Vtrl::rational(1, 3)); }, false},
        {"one angle equal as a fraction",
         [](CDocumentParams& p) {
             // A single listed angle must equal the main one by value: 2/4 and 1/2 match although
             // they are given with different terms.
             p.SkewAngle = Vtrl::rational(2, 4);
             p.SkewAngles.Add(Vtrl::rational(1, 2));
         },
         true},
    };
    for (const CCase& c : cases) {
        const CPtr<CDocumentParams> p = PlainParams(50, 40, 0);
        c.Break(*p);
        const auto records = Records(p, 50, 40);
        EXPECT_EQ(Image::IsLegacyRecordSound(records), c.Sound) << c.Name;
        // A sound verdict is a promise that both apply steps run through without raising, so they
        // are called with no expectation around them; an exception would fail the test.
        if (c.Sound) {
            CApplied applied;
            Image::ApplyLegacySkewAngles(*applied.Document, records);
            Image::BuildLegacyConverters(*applied.Document, records);
        } else {
            CApplied applied;
            // The builder checks soundness itself and raises an internal error, so a caller that
            // skips the check does not get a broken chain.
            EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
                Image::BuildLegacyConverters(*applied.Document, records);
            })) << c.Name;
        }
    }
    // The page informations: sides, resolutions, the page size.
    const CPtr<CDocumentParams> p = PlainParams(50, 40, 0x1);
    auto records = Records(p, 50, 40);
    // The page is 41 high while the black-and-white page is 40, and the two must have the same
    // sides.
    records.PageInfo = Info(50, 41, 300);
    EXPECT_FALSE(Image::IsLegacyRecordSound(records));
    records = Records(p, 50, 40);
    // 300 by 200 is refused because the horizontal and vertical resolutions have to be equal.
    records.BWInfo = CPtr<Image::IImageInfo>(new Image::CImageInfo(50, 40, 300, 200));
    EXPECT_FALSE(Image::IsLegacyRecordSound(records));
}

// --- Files ---------------------------------------------------------------------------------------

class LegacyFiles : public ::testing::Test {
protected:
    // Runs for this suite and again for the suite derived from it, in the same process. The bitmap
    // format is therefore added only when the shared list does not have it yet, so it is not
    // entered twice.
    static void SetUpTestSuite()
    {
        LoadModules();
        AddTiffFormat();
        const CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
        if (services->GetFileFormats()->FindById(Image::FileFormatIdBmp).IsNull()) {
            services->GetFileFormats()->Add(CPtr<Image::IImageFileFormat>(new Bmp::CBmpFileFormat()));
        }
    }
    void SetUp() override
    {
        // A fresh GUID in the name keeps this test's folder apart from those of other tests and of
        // programs running at the same time. TearDown deletes the whole tree.
        CUnicodeString name(u"legacy-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override { FS::DelTree(m_root); }
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }
    std::string Native(const char16_t* name) const { return Path(name).ToUtf8(); }

    // Imports `file` into `folder` through the document's entry; false: not a legacy file.
    static bool Import(const CUnicodeString& file, const CUnicodeString& folder, uint32_t flags = 0)
    {
        // The importing document is dropped on return, so whatever a test reads afterwards through
        // Reopen comes from the folder's files and not from memory left over by the import.
        const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        return document->ImportLegacyFile(file, folder, flags);
    }
    static CPtr<Image::CImageDocumentImpl> Reopen(const CUnicodeString& folder)
    {
        const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        // EXPECT is used because ASSERT cannot return from a function with a result. A failed open
        // marks the test as failed, but the document is still handed back.
        EXPECT_TRUE(document->Open(folder, false));
        return document;
    }

    CUnicodeString m_root;
};

// Fills bytes with 0, 37, 74 and so on modulo 251. Since 251 is prime and no width used here is a
// multiple of it, neighbouring rows differ, and a shifted, swapped or doubled row shows in a
// comparison.
std::vector<uint8_t> GrayRows(int32_t width, int32_t height)
{
    std::vector<uint8_t> rows(size_t(width) * size_t(height));
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = static_cast<uint8_t>(i * 37 % 251);
    }
    return rows;
}

// A bitmap-form document of a gray page 23 x 17 with a gray preview 6 x 5 and a property.
CLegacyContent GrayContent(bool preview = true)
{
    CLegacyContent content;
    // Bit 0x1 stands for a stored page and 0x2 for a preview. The bits must match the parts filled
    // in below; the damage cases break that agreement on purpose.
    content.Params = PlainParams(23, 17, 0x1 | (preview ? 0x2 : 0));
    content.Params->SkewAngle = Vtrl::rational(0);
    content.BWInfo = Info(23, 17, 300);
    content.PageInfo = Info(23, 17, 300);
    content.BWRows = RleRows(StripedBW(23, 17));
    content.Page = GrayRows(23, 17);
    if (preview) {
        // The preview is a quarter of the page with the sides rounded up: 23 / 4 gives 6 and 17 /
        // 4 gives 5, at 300 / 4 = 75.
        content.PreviewInfo = Info(6, 5, 75);
        content.Preview = GrayRows(6, 5);
    }
    // Any serializable object will do as the property value; the tests only look for it by name
    // after the import.
    content.Extra.push_back({u"Producer", CPtr<Vtrl::IObject>(Info(1, 2, 3).Get())});
    return content;
}

TEST_F(LegacyFiles, BitmapFormImportsAndReopensWithTheSamePages)
{
    const CLegacyContent content = GrayContent();
    WriteFile(Native(u"doc.bmp"), BitmapForm(content));
    // Recognition is checked apart from the import, because the import also accepts the TIFF form
    // and so does not tell which form was found.
    EXPECT_TRUE(Image::IsLegacyDocumentFile(Path(u"doc.bmp")));
    ASSERT_TRUE(Import(Path(u"doc.bmp"), Path(u"folder")));
    const auto document = Reopen(Path(u"folder"));
    EXPECT_EQ(Pixels(document->GetBWImage()), Pixels(StripedBW(23, 17)));
    EXPECT_EQ(Pixels(document->GetGrayImage()), content.Page);
    ASSERT_FALSE(document->GetPreview().IsNull());
    EXPECT_EQ(Pixels(document->GetPreview()), content.Preview);
    EXPECT_NE(document->GetProperty(u"Producer"), nullptr);
    // The legacy parameters travel as a property of the file, but they are used up by the import
    // and must not turn up among the properties of the folder.
    EXPECT_EQ(document->GetProperty(u"DocumentParams"), nullptr);
    EXPECT_EQ(document->GetImageSize(Image::DCS_Preview), Vtrl::CSize(6, 5));
    EXPECT_EQ(document->GetResolution(), 300);

    // The loaders: the page with its own property set and metadata, and the preview.
    const CPtr<Image::IImage> image = Image::LoadLegacyDocumentImage(Path(u"doc.bmp"));
    ASSERT_FALSE(image.IsNull());
    EXPECT_EQ(Pixels(image), content.Page);
    ASSERT_FALSE(image->GetImageInfo()->GetPropertySet().IsNull());
    EXPECT_NE(image->GetImageInfo()->GetPropertySet()->GetProperty(u"Producer"), nullptr);
    EXPECT_FALSE(image->GetImageInfo()->GetMetadata()->GetEntry(u"doc/documentTag").IsNull());
    EXPECT_EQ(Pixels(Image::LoadLegacyDocumentPreview(Path(u"doc.bmp"))), content.Preview);
    // The converters file of a folder is test-read without touching the document.
    document->ValidateConverters(Path(u"folder"));
    // Three bytes are far too few for a converters file, so the test read has to raise an error.
    // The open document stays as it was.
    WriteFile(FS::Merge(Path(u"folder"), u"converters.qvdat").ToUtf8(), Bytes{0, 1, 2});
    EXPECT_NE(ErrorOf([&] { document->ValidateConverters(Path(u"folder")); }), "");
    // A missing folder is a file error, a different exception type from that of damaged contents,
    // so it is matched by type and not by error name.
    EXPECT_THROW(document->ValidateConverters(Path(u"absent")), Vtrl::CFileException);
    // Importing again over the folder replaces the document whole.
    WriteFile(Native(u"bw.bmp"), BitmapForm(GrayContent(false)));
    ASSERT_TRUE(Import(Path(u"bw.bmp"), Path(u"folder")));
    // The first import left a preview in this folder and the second document has none. A preview
    // file still there would be shown with the wrong page.
    EXPECT_FALSE(FS::AccessFile(FS::Merge(Path(u"folder"), u"preview.qvdat")));
}

TEST_F(LegacyFiles, ColourBitmapAndBlackAndWhiteOnlyForms)
{
    CLegacyContent colour = GrayContent(false);
    colour.PageColor = true;
    colour.Page.clear();
    // Three bytes per pixel, 23 * 17 * 3 = 1173 in all. The legacy page rows carry no padding in
    // this content; the writer turns them into file rows.
    for (int i = 0; i < 23 * 17 * 3; ++i) {
        colour.Page.push_back(static_cast<uint8_t>(i * 7));
    }
    WriteFile(Native(u"colour.bmp"), BitmapForm(colour));
    ASSERT_TRUE(Import(Path(u"colour.bmp"), Path(u"colour"), Image::CDM_TiffPlanes));
    const auto document = Reopen(Path(u"colour"));
    EXPECT_EQ(document->GetColorType(), 2);
    EXPECT_EQ(document->GetColorImage()->GetImageInfo()->GetWidth(), 23);

    // Legacy bit 0 clear: the bitmap part is not looked at (bottom-up here), no colour page.
    CLegacyContent bwOnly = GrayContent(false);
    bwOnly.Params->Attributes = 0;
    // The positive height makes the bitmap bottom-up, which is damage when a page is stored but
    // must be ignored when bit 0 is clear. The content still holds page data; only the bit
    // decides.
    WriteFile(Native(u"bw.bmp"), BitmapForm(bwOnly, {.BitmapHeight = 17}));
    ASSERT_TRUE(Import(Path(u"bw.bmp"), Path(u"bw")));
    const auto bw = Reopen(Path(u"bw"));
    EXPECT_EQ(bw->GetColorType(), 0);
    EXPECT_EQ(Pixels(bw->GetBWImage()), Pixels(StripedBW(23, 17)));
    // With no stored page the image loader falls back to the black-and-white page, so a valid
    // document still yields an image.
    EXPECT_EQ(Pixels(Image::LoadLegacyDocumentImage(Path(u"bw.bmp"))), Pixels(StripedBW(23, 17)));
    // A missing preview is a normal state and answers null, not an error.
    EXPECT_TRUE(Image::LoadLegacyDocumentPreview(Path(u"bw.bmp")).IsNull());
}

// Separates two outcomes that callers treat differently: a file that is not of this form is
// answered with false or null, while a file that is of the form but damaged raises an error.
TEST_F(LegacyFiles, BitmapFormEdgeCases)
{
    // Not the form: the import answers false (the TIFF form is tried and is not it either).
    struct CNotForm {
        const char* Name;
        CBitmapKnobs Knobs;
    };
    // Each row alters one header value of an otherwise good file. 0x80000000 is negative when read
    // as a signed 32-bit size, and 0x7FFFFFF0 lies far beyond the end of the file; either one ends
    // recognition without an exception.
    const std::vector<CNotForm> notForm = {
        {"no tag", {.Tag = false}},
        {"version 2", {.Version = 2}},
        {"colour offset other than bfOffBits", {.ColorDataOffset = 1000}},
        {"bfSize at the end of the file", {.FileSize = 0x7FFFFFF0u}},
        {"bfSize negative", {.FileSize = 0x80000000u}},
    };
    for (const CNotForm& c : notForm) {
        WriteFile(Native(u"x.bmp"), BitmapForm(GrayContent(), c.Knobs));
        EXPECT_FALSE(Image::IsLegacyDocumentFile(Path(u"x.bmp"))) << c.Name;
        EXPECT_FALSE(Import(Path(u"x.bmp"), Path(u"x"))) << c.Name;
        EXPECT_TRUE(Image::LoadLegacyDocumentImage(Path(u"x.bmp")).IsNull()) << c.Name;
    }
    // The form, damaged: ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, nothing mapped or imported.
    struct CDamaged {
        const char* Name;
        std::function<Bytes()> Make;
        // The page loader reads the colour page alone, not the black-and-white rows.
        bool LoaderReadsIt = true;
    };
    // Each of these must still be recognised as the form. The offsets near the largest positive
    // value also test the range checks, since adding a length to 0x7FFFFFFF in 32 bits would
    // overflow and could look like a small, valid end.
    const std::vector<CDamaged> damaged = {
        {"colour data one byte short", [] { return BitmapForm(GrayContent(), {.PageShortBy = 1}); }},
        {"preview overlapping the black-and-white rows by one",
         [] { return BitmapForm(GrayContent(), {.PreviewOverlap = 1}); }},
        {"properties past the end", [] { return BitmapForm(GrayContent(), {.PropertiesOffset = 0x7FFFFFFF}); }},
        {"negative properties offset", [] { return BitmapForm(GrayContent(), {.PropertiesOffset = -8}); }},
        {"negative preview offset", [] { return BitmapForm(GrayContent(), {.PreviewDataOffset = -4}); }},
        {"preview past the end", [] { return BitmapForm(GrayContent(), {.PreviewDataOffset = 0x7FFFFF00}); }},
        {"black-and-white rows past the end", [] { return BitmapForm(GrayContent(), {.BWDataOffset = 0x7FFFFFFF}); }},
        {"negative black-and-white offset", [] { return BitmapForm(GrayContent(), {.BWDataOffset = INT32_MIN}); }},
        {"bottom-up bitmap with a page", [] { return BitmapForm(GrayContent(), {.BitmapHeight = 17}); }},
        {"height of INT32_MIN", [] { return BitmapForm(GrayContent(), {.BitmapHeight = INT32_MIN}); }},
        {"colour page one pixel off the black-and-white page",
         [] {
             // The page becomes 22 wide beside a black-and-white page of 23, while both must cover
             // the same pixels.
             CLegacyContent c = GrayContent();
             c.PageInfo = Info(22, 17, 300);
             return BitmapForm(c);
         }},
        {"black-and-white rows cut short",
         [] {
             Bytes bytes = BitmapForm(GrayContent());
             // The cut takes the last four bytes, which belong to the black-and-white rows, so the
             // colour page and its loader are not affected.
             bytes.resize(bytes.size() - 4);
             return bytes;
         },
         false},
        {"parameters of another class",
         [] {
             CLegacyContent c = GrayContent();
             // Puts an image information under the name where the parameters are looked up, so a
             // lookup that trusts the name without checking the class would fail here.
             c.Extra.push_back({u"DocumentParams", CPtr<Vtrl::IObject>(Info(1, 1, 1).Get())});
             return BitmapForm(c);
         }},
        {"one skew angle other than the main",
         [] {
             CLegacyContent c = GrayContent();
             // The main angle is 0 and the single listed one is 1/3, which breaks the same rule
             // the soundness check applies to records.
             c.Params->SkewAngles.Add(Vtrl::rational(1, 3));
             return BitmapForm(c);
         }},
        {"preview resolutions unequal",
         [] {
             CLegacyContent c = GrayContent();
             // 75 by 80: the preview must have equal resolutions in both directions, as the page
             // does.
             c.PreviewInfo = CPtr<Image::IImageInfo>(new Image::CImageInfo(6, 5, 75, 80));
             return BitmapForm(c);
         }},
    };
    for (const CDamaged& c : damaged) {
        WriteFile(Native(u"bad.bmp"), c.Make());
        // The answer has to be true even for a damaged file. Otherwise the import would move on to
        // the TIFF form and report that the file is no legacy document.
        EXPECT_TRUE(Image::IsLegacyDocumentFile(Path(u"bad.bmp"))) << c.Name;
        EXPECT_EQ(ErrorOf([&] { Import(Path(u"bad.bmp"), Path(u"bad")); }), "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE")
            << c.Name;
        if (c.LoaderReadsIt) {
            // The loader validates the layout as a whole, so a bad preview or black-and-white
            // offset stops it as well, although it returns nothing but the page.
            EXPECT_EQ(ErrorOf([&] { Image::LoadLegacyDocumentImage(Path(u"bad.bmp")); }),
                      "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE")
                << c.Name;
        }
        // The parameters file must not exist after a failed import, so a later open cannot find a
        // half-written document.
        EXPECT_FALSE(FS::AccessFile(FS::Merge(Path(u"bad"), u"parameters.qvdat"))) << c.Name;
    }
}

// Draws a chequerboard with cells 3 wide and 5 high. Pixel (3, 0) is 1 and (3, 5) is 0 again. The
// unequal cell sides make swapped axes visible.
FormatTest::CDense DenseBW(int32_t width, int32_t height)
{
    FormatTest::CDense page = FormatTest::NewDense(Image::ICT_RLE, width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            page.Row(y)[x] = static_cast<uint8_t>((x / 3 + y / 5) % 2);
        }
    }
    return page;
}

FormatTest::CDense DenseColour(int32_t width, int32_t height)
{
    FormatTest::CDense page = FormatTest::NewDense(Image::ICT_RGB, width, height);
    for (size_t i = 0; i < page.Pixels.size(); ++i) {
        // Steps by 13 modulo 256, so the first pixel is 0, 13, 26. As 13 is odd, all 256 byte
        // values occur before the pattern repeats, and swapped channels are noticed.
        page.Pixels[i] = static_cast<uint8_t>(i * 13 % 256);
    }
    return page;
}

// Makes a record whose description holds the skew as a vector, dx across for dy along, and whose
// scanner part marks the page as a photo. The source format code 31 is what the import later turns
// into file format 8.
Formats::CTiffDocumentRecord DescribedRecord(int32_t dx, int32_t dy)
{
    Formats::CTiffDocumentRecord record;
    record.HasPages = true;
    record.Described = true;
    record.Description.SkewDx = dx;
    record.Description.SkewDy = dy;
    record.HasScanner = true;
    record.Scanner.Flags = Image::TiffScannerFormatCodeValid | Image::TiffScannerBlockPresent;
    record.Scanner.PhotoFlags = Image::TiffPageIsPhoto;
    record.Scanner.SourceFormatCode = 31;
    record.Scanner.Scanner.Description = u"Flatbed";
    return record;
}

// The image services reach the legacy forms through the installed entries: recognition, open,
// and the page and preview of a file that is not a folder.
TEST_F(LegacyFiles, ServicesRecogniseOpenAndLoadBothForms)
{
    const CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const CLegacyContent content = GrayContent();
    WriteFile(Native(u"doc.bmp"), BitmapForm(content));
    EXPECT_EQ(services->GetDocumentFileType(Path(u"doc.bmp")), Image::DocumentFileLegacy);
    // Without the tag the same bytes are just a bitmap, so the services class them as an image and
    // not as a document.
    WriteFile(Native(u"plain.bmp"), BitmapForm(content, {.Tag = false}));
    EXPECT_EQ(services->GetDocumentFileType(Path(u"plain.bmp")), Image::DocumentFileImage);
    CUnicodeString folder;
    {
        // The inner scope releases the document before the folder is looked for, because the
        // folder lives as long as the document that owns it.
        const CPtr<Image::IImageDocument> document = services->OpenDocument(Path(u"doc.bmp"), 0);
        folder = document->GetFolder();
        EXPECT_EQ(Pixels(document->GetGrayImage()), content.Page);
        EXPECT_EQ(Pixels(document->GetPreview()), content.Preview);
    }
    // The import's temporary folder goes with its document.
    EXPECT_FALSE(FS::AccessDir(folder));
    EXPECT_EQ(Pixels(services->LoadDocumentImage(Path(u"doc.bmp"))), content.Page);
    EXPECT_EQ(Pixels(services->LoadDocumentPreview(Path(u"doc.bmp"))), content.Preview);
    // The services raise an error for a file that is no document, whereas the legacy import and
    // loader called directly answer false and null for the same file.
    EXPECT_EQ(ErrorOf([&] { services->OpenDocument(Path(u"plain.bmp"), 0); }), "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE");
    EXPECT_EQ(ErrorOf([&] { services->LoadDocumentImage(Path(u"plain.bmp")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE");

    TiffTest::WriteTiffDocument(Native(u"doc.tif"), {DenseBW(40, 30)},
                                Formats::EncodeTiffDocumentRecord(DescribedRecord(0, 1)));
    EXPECT_EQ(services->GetDocumentFileType(Path(u"doc.tif")), Image::DocumentFileTiff);
    EXPECT_EQ(services->OpenDocument(Path(u"doc.tif"), 0)->GetImageSize(Image::DCS_Page), Vtrl::CSize(40, 30));
    const CPtr<Image::IImage> page = services->LoadDocumentImage(Path(u"doc.tif"));
    EXPECT_EQ(page->GetColorType(), Image::ICT_RLE);
    EXPECT_EQ(FormatTest::ReadDense(page), DenseBW(40, 30));
    // The record names no preview page, so the answer is null and no preview is made up from the
    // page.
    EXPECT_TRUE(services->LoadDocumentPreview(Path(u"doc.tif")).IsNull());
}

// --- TIFF form -----------------------------------------------------------------------------------

TEST(TiffForm, MarginsAnglesAndFormatCodes)
{
    // The margin is the length times |dx| / dy: 3000 * 10 / 1000 = 30. For the width, 1970 * 10 /
    // 1000 = 19.7 is rounded to 20.
    EXPECT_EQ(Image::SkewMarginForHeight(10, 1000, 3000), 30);
    EXPECT_EQ(Image::SkewMarginForWidth(10, 1000, 1970), 20);
    EXPECT_EQ(Image::SkewMarginForHeight(-10, 1000, 3000), 30);
    EXPECT_EQ(Image::SkewMarginForHeight(0, 1, 3000), 0);
    EXPECT_LT(Image::TiffSkewAngle(-10, 1000).Numerator(), 0);
    // The sign of dx carries over to the angle and nothing else changes, so left and right skews
    // of equal size are exact negatives.
    EXPECT_EQ(Image::TiffSkewAngle(-10, 1000), -Image::TiffSkewAngle(10, 1000));
    EXPECT_EQ(Image::TiffSkewAngle(0, 1), Vtrl::rational(0));
    // Near 45 degrees the precise fraction needs a numerator beyond 32 bits: a coarser one.
    EXPECT_GT(Image::TiffSkewAngle(INT32_MAX - 1, INT32_MAX).ToDouble(), 44.99);
    // Small enough a denominator that the rotate converter can turn it back into [0, 360).
    EXPECT_LE(Image::TiffSkewAngle(INT32_MAX - 1, INT32_MAX).Denominator(), INT32_MAX / 361);
    // A usable vector needs |dx| below dy, which keeps the angle under 45 degrees and dy positive.
    // (5, 5) is exactly 45 and refused. INT32_MIN is included because its absolute value does not
    // fit in 32 bits, so a plain negation in the check would go wrong.
    for (const auto& [dx, dy] : std::vector<std::pair<int32_t, int32_t>>{{5, 5}, {INT32_MIN, 7}, {0, 0}, {1, -3}}) {
        EXPECT_FALSE(Image::IsTiffSkewVectorValid(dx, dy));
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::SkewMarginForHeight(dx, dy, 10); }));
    }
    // Several legacy codes share one file format, as 30 and 34 both give 10. The codes 43, 0 and
    // -1 check both ends of the range, where the answer is 0 and not an error.
    const std::vector<std::pair<int32_t, int32_t>> codes = {{1, 1},   {3, 1},   {4, 2},  {7, 5},  {11, 7}, {14, 9},
                                                            {15, 10}, {30, 10}, {31, 8}, {32, 6}, {33, 6}, {34, 10},
                                                            {37, 4},  {40, 3},  {42, 3}, {43, 0}, {0, 0},  {-1, 0}};
    for (const auto& [code, id] : codes) {
        EXPECT_EQ(Image::LegacyFormatCodeToFileFormat(code), id) << code;
    }
}

TEST_F(LegacyFiles, DescribedTiffFormMarginsConvertersAndProperties)
{
    Formats::CTiffDocumentRecord record = DescribedRecord(10, 1000);
    // The record refers to pages by their index in the file: 0 is the black-and-white page, 1 the
    // colour page and 2 the preview, matching the order in which they are written below.
    record.ColorPage = 1;
    record.PreviewPage = 2;
    {
        const CPtr<IPropertySet> set = Vtrl::CreateObject<IPropertySet>(u"Properties.StandalonePropertySet");
        set->SetProperty(u"Kept", Info(3, 4, 5).Get());
        record.HasProperties = true;
        // The record carries the properties as an archived block of bytes, so the set is
        // serialized here just as it would be in a real file.
        record.Properties = ArchiveBytes([&](Vtrl::CArchive& archive) { set->Serialize(archive); });
    }
    TiffTest::WriteTiffDocument(Native(u"doc.tif"), {DenseBW(2000, 3000), DenseColour(2000, 3000), DenseBW(50, 75)},
                                Formats::EncodeTiffDocumentRecord(record));
    // This check knows the bitmap form alone. The TIFF form is found by the import itself, which
    // tries it second.
    EXPECT_FALSE(Image::IsLegacyDocumentFile(Path(u"doc.tif")));
    ASSERT_TRUE(Import(Path(u"doc.tif"), Path(u"folder"), Image::CDM_TiffPlanes | Image::CDM_TiffBWPage));
    const auto document = Reopen(Path(u"folder"));
    EXPECT_EQ(document->GetImageSize(Image::DCS_Page), Vtrl::CSize(2000, 3000));
    // The scanned size is the page without its skew margins: 2000 - 30 = 1970 wide and 3000 - 20 =
    // 2980 high, with the margins of the vector (10, 1000).
    EXPECT_EQ(document->GetImageSize(Image::DCS_Host), Vtrl::CSize(1970, 2980));
    EXPECT_EQ(document->GetImageSize(Image::DCS_Preview), Vtrl::CSize(50, 75));
    EXPECT_EQ(document->GetColorType(), 2);
    EXPECT_EQ(FormatTest::ReadDense(document->GetBWImage()), DenseBW(2000, 3000));
    EXPECT_TRUE(document->IsPhoto());
    EXPECT_EQ(document->GetSkewAngles()->GetAttributes() & 0x30, 0x30);
    // The angle is taken from the record's vector, not measured again on the page.
    EXPECT_EQ(document->GetSkewAngles()->GetSkewAngle(), Image::TiffSkewAngle(10, 1000));
    // The stored properties reached "properties.qvdat" at import time.
    EXPECT_NE(document->GetProperty(u"Kept"), nullptr);
    const CPtr<Image::IImage> bw = document->GetBWImage();
    int64_t format = 0;
    // The scanner's format code 31 arrives in the metadata of the black-and-white image, already
    // converted to file format 8.
    EXPECT_TRUE(bw->GetImageInfo()->GetMetadata()->GetEntry(u"img/sourceFileFormat")->GetInteger(format));
    EXPECT_EQ(format, 8);

    const CPtr<Image::IImage> image = Image::LoadLegacyDocumentImage(Path(u"doc.tif"));
    ASSERT_FALSE(image.IsNull());
    // The loader prefers the colour page when the record names one; the black-and-white page is
    // what it gives when there is no other.
    EXPECT_EQ(image->GetColorType(), Image::ICT_RGB);
    EXPECT_NE(image->GetImageInfo()->GetPropertySet()->GetProperty(u"Kept"), nullptr);
    const CPtr<Image::IImage> preview = Image::LoadLegacyDocumentPreview(Path(u"doc.tif"));
    ASSERT_FALSE(preview.IsNull());
    // Page 2 is stored as black-and-white, yet the preview comes out gray, so callers can rely on
    // the preview's type whatever the stored page was.
    EXPECT_EQ(preview->GetColorType(), Image::ICT_Gray);
}

TEST_F(LegacyFiles, TiffFormSkewVectorsAndDamagedFiles)
{
    // (0, 1): no rotate step, one zero angle listed, the scanned size is the page's.
    TiffTest::WriteTiffDocument(Native(u"flat.tif"), {DenseBW(40, 30)},
                                Formats::EncodeTiffDocumentRecord(DescribedRecord(0, 1)));
    ASSERT_TRUE(Import(Path(u"flat.tif"), Path(u"flat")));
    const auto flat = Reopen(Path(u"flat"));
    EXPECT_EQ(flat->GetImageSize(Image::DCS_Host), Vtrl::CSize(40, 30));
    Vtrl::CArray<Vtrl::rational> angles;
    flat->GetSkewAngles()->GetSkewAngles(angles);
    ASSERT_EQ(angles.GetSize(), 1);
    EXPECT_EQ(angles[0], Vtrl::rational(0));
    // A listed zero angle counts as a known result, hence the bits 0x30, in contrast to an empty
    // list with a zero main angle in the legacy parameters, which leaves them clear.
    EXPECT_EQ(flat->GetSkewAngles()->GetAttributes(), 0x30);

    // A negative dx: the margins of its absolute value, the angle negated, the rotate step back.
    TiffTest::WriteTiffDocument(Native(u"left.tif"), {DenseBW(200, 300)},
                                Formats::EncodeTiffDocumentRecord(DescribedRecord(-10, 1000)));
    ASSERT_TRUE(Import(Path(u"left.tif"), Path(u"left")));
    const auto left = Reopen(Path(u"left"));
    // 300 * 10 / 1000 = 3 comes off the width and about 2 off the height, so 200 x 300 becomes 197
    // x 298, the same as for a positive dx.
    EXPECT_EQ(left->GetImageSize(Image::DCS_Host), Vtrl::CSize(197, 298));
    EXPECT_LT(left->GetSkewAngles()->GetSkewAngle().Numerator(), 0);
    // The way from the scanned image to the page has to put the margins back, growing 197 x 298 to
    // 200 x 300. A converter built from the wrong end would have these sizes reversed.
    const CPtr<Image::ICoordinatesConverter> toPage = left->GetCoordinatesConverter(Image::DCS_Given, Image::DCS_Page);
    EXPECT_EQ(toPage->GetSourceSize(), Vtrl::CSize(197, 298));
    EXPECT_EQ(toPage->GetTargetSize(), Vtrl::CSize(200, 300));

    // A skew so steep on a narrow page that the margins leave nothing.
    TiffTest::WriteTiffDocument(Native(u"steep.tif"), {DenseBW(10, 60)},
                                Formats::EncodeTiffDocumentRecord(DescribedRecord(99, 100)));
    // The margin for the width is 60 * 99 / 100, about 59, on a page only 10 wide. The vector
    // itself is valid, so the error has to come from the size that is left.
    EXPECT_EQ(ErrorOf([&] { Import(Path(u"steep.tif"), Path(u"steep")); }), "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE");
    // Page 0 not black-and-white.
    Formats::CTiffDocumentRecord plain;
    // The record has valid page references and is marked as described, so the colour type of page
    // 0 is what is left to refuse.
    plain.HasPages = true;
    plain.Described = true;
    TiffTest::WriteTiffDocument(Native(u"gray.tif"), {DenseColour(8, 8)}, Formats::EncodeTiffDocumentRecord(plain));
    EXPECT_EQ(ErrorOf([&] { Import(Path(u"gray.tif"), Path(u"gray")); }), "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE");
    // The loader applies the same rule as the import, so a damaged document does not open through
    // one path and fail through the other.
    EXPECT_EQ(ErrorOf([&] { Image::LoadLegacyDocumentImage(Path(u"gray.tif")); }),
              "ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE");
    // A plain TIFF without the record is no document at all.
    TiffTest::WriteTiffDocument(Native(u"image.tif"), {DenseBW(8, 8)}, {});
    EXPECT_FALSE(Import(Path(u"image.tif"), Path(u"image")));
    EXPECT_TRUE(Image::LoadLegacyDocumentImage(Path(u"image.tif")).IsNull());
}

// Without a description there are no angles or sizes to take over, so the document is created anew
// from the colour page, as a fresh scan would be.
TEST_F(LegacyFiles, UndescribedTiffFormIsBuiltFromItsColourPage)
{
    Formats::CTiffDocumentRecord record;
    record.HasPages = true;
    record.ColorPage = 1;
    TiffTest::WriteTiffDocument(Native(u"plain.tif"), {DenseBW(64, 48), DenseColour(64, 48)},
                                Formats::EncodeTiffDocumentRecord(record));
    // The default create settings search the skew: a page this small has none.
    // The import flags make no difference to a built document.
    std::vector<int32_t> attributes;
    // Both rounds import into the same folder, the second replacing the first, so the attributes
    // are collected outside the loop and compared at the end.
    for (const uint32_t flags : {0u, uint32_t(Image::CDM_TiffPlanes | Image::CDM_TiffBWPage)}) {
        ASSERT_TRUE(Import(Path(u"plain.tif"), Path(u"plain"), flags));
        const auto reopened = Reopen(Path(u"plain"));
        EXPECT_EQ(reopened->GetImageSize(Image::DCS_Page), Vtrl::CSize(64, 48));
        EXPECT_EQ(reopened->GetColorType(), 2);
        attributes.push_back(reopened->Params->Attributes);
    }
    EXPECT_EQ(attributes[0], attributes[1]);
}

// --- Older archive form --------------------------------------------------------------------------

class OlderArchive : public LegacyFiles {
protected:
    // Loads `bytes` (followed by `trailer` marker bytes) and checks the archive stops before them.
    static CPtr<Image::CImageDocumentImpl> Load(Bytes bytes, bool expectTrailer = true)
    {
        // The end is noted before the two marker bytes are added. Comparing it with the archive
        // position shows that the loader neither stops short nor reads into data that follows the
        // document in the same stream.
        const size_t end = bytes.size();
        bytes.insert(bytes.end(), {0xA5, 0x5A});
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"older");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        Image::LoadDocumentFromOlderArchive(*document, archive);
        if (expectTrailer) {
            EXPECT_EQ(archive.GetPosition(), static_cast<int64_t>(end));
        }
        return document;
    }
};

TEST_F(OlderArchive, PagesAndPreviewBecomeATemporaryFolder)
{
    // Black-and-white only: the parameters' bit 3, so the page is a TIFF file.
    CLegacyContent bwOnly = GrayContent(false);
    bwOnly.Params->Attributes = 0;
    // With bit 0 clear the stream must hold no page, so both the information and the rows are
    // removed; otherwise the writer's content would contradict its attributes.
    bwOnly.PageInfo.Release();
    bwOnly.Page.clear();
    CUnicodeString folder;
    {
        const auto document = Load(OlderForm(bwOnly));
        folder = document->GetFolder();
        // Ownership ties the temporary folder to this document, and the check after the scope
        // shows the folder goes when the document is released.
        EXPECT_TRUE(document->OwnsFolder());
        EXPECT_EQ(document->GetColorType(), 0);
        EXPECT_TRUE(document->GetPreview().IsNull());
        EXPECT_TRUE(document->Params->HasAttribute(Image::DPB_TiffBWPage));
        EXPECT_FALSE(Image::OpenBWPageTiff(FS::Merge(folder, u"bwPage.qvdat")).IsNull());
        EXPECT_EQ(Pixels(document->GetBWImage()), Pixels(StripedBW(23, 17)));
    }
    EXPECT_FALSE(FS::AccessDir(folder));

    // A colour page as three full-size TIFF planes, and a gray preview of 100 x 80 that takes
    // exactly 8000 bytes.
    CLegacyContent colour = GrayContent(false);
    // The page bit, the preview bit and 0x8 are set together, and the page rows below hold three
    // bytes per pixel, 1173 for 23 x 17.
    colour.Params->Attributes = 0x1 | 0x2 | 0x8;
    colour.Page.clear();
    for (int i = 0; i < 23 * 17 * 3; ++i) {
        colour.Page.push_back(static_cast<uint8_t>(i * 5));
    }
    colour.PreviewInfo = Info(100, 80, 50);
    colour.Preview = GrayRows(100, 80);
    const auto document = Load(OlderForm(colour));
    EXPECT_EQ(document->GetColorType(), 2);
    EXPECT_EQ(Pixels(document->GetPreview()), colour.Preview);
    for (const char16_t* plane : {u"grayComponent.qvdat", u"cbComponent.qvdat", u"crComponent.qvdat"}) {
        const CPtr<Image::IImage> image = Image::OpenTiffComponentImage(FS::Merge(document->GetFolder(), plane));
        ASSERT_FALSE(image.IsNull());
        // Each plane keeps the full width of 23, so the two chroma planes are not reduced in size.
        EXPECT_EQ(image->GetImageInfo()->GetWidth(), 23);
    }
    // The first document still owns the folder and is alive here, so the second can open it.
    // Releasing the first one earlier would remove the files.
    const auto reopened = Reopen(document->GetFolder());
    EXPECT_EQ(Pixels(reopened->GetPreview()), colour.Preview);
    EXPECT_EQ(Pixels(reopened->GetBWImage()), Pixels(StripedBW(23, 17)));

    // Through the services' archive entry: version 0, then the stream.
    Bytes archived = ArchiveBytes([](Vtrl::CArchive& archive) { archive.SerializeVersion(0); });
    const Bytes stream = LegacyTest::OlderForm(colour);
    archived.insert(archived.end(), stream.begin(), stream.end());
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, archived.data(), static_cast<int64_t>(archived.size()), u"older");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    CPtr<Image::IImageDocument> loaded;
    // The pointer starts out null and the archive fills it. After the version 0 comes the same
    // stream that was loaded directly above, so the preview must match.
    Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices")->SerializeDocument(archive, loaded);
    ASSERT_FALSE(loaded.IsNull());
    EXPECT_EQ(Pixels(loaded->GetPreview()), colour.Preview);
}

// Covers streams whose parts disagree or promise more than they hold. Each must raise the archive
// error, and the temporary folder made on the way must be gone afterwards.
TEST_F(OlderArchive, DamagedStreamsAreBadArchivesAndLeaveNothing)
{
    // Counts the temporary folders before and after all cases. Comparing the numbers, and not
    // asking for zero, allows for folders that other documents may have left there.
    const auto folders = [this] { return FS::ListFiles(FS::GetVirtualRootDir(), u"*.tmp", FS::LF_Directories).size(); };
    const size_t before = folders();
    struct CCase {
        const char* Name;
        std::function<Bytes()> Make;
    };
    const std::vector<CCase> cases = {
        {"preview bit without its information",
         [] {
             CLegacyContent c = GrayContent(true);
             // The attributes keep the preview bit from GrayContent(true) while the information is
             // taken away, so the two contradict each other.
             c.PreviewInfo.Release();
             return OlderForm(c);
         }},
        {"one angle other than the main",
         [] {
             CLegacyContent c = GrayContent(false);
             c.Params->SkewAngles.Add(Vtrl::rational(1, 3));
             return OlderForm(c);
         }},
        {"page larger than the bytes left",
         [] {
             CLegacyContent c = GrayContent(false);
             c.Params = PlainParams(32000, 32000, 0x9);
             c.BWInfo = Info(32000, 2, 300);
             // Brings the sizes down to 32000 x 2 so that the geometry agrees with both
             // informations. What remains wrong is the page data: GrayContent leaves only 23 * 17
             // = 391 bytes, where even one byte per pixel needs 64000.
             c.Params->PageSize = c.Params->ScanSize = c.Params->MirrorSize = c.Params->DeskewSourceSize =
                 Vtrl::CSize(32000, 2);
             c.PageInfo = Info(32000, 2, 300);
             c.BWRows = {{0xFFFF7FFFu}, {0xFFFF7FFFu}};
             return OlderForm(c);
         }},
        {"more black-and-white rows than bytes",
         [] {
             CLegacyContent c = GrayContent(false);
             // Declares 30000 rows while the content still has the 17 rows of the small page, so
             // the loader must compare the row count with the bytes left before it relies on it.
             c.Params = PlainParams(23, 30000, 0);
             c.BWInfo = Info(23, 30000, 300);
             c.PageInfo.Release();
             c.Page.clear();
             return OlderForm(c);
         }},
        {"a row without its terminator",
         [] {
             CLegacyContent c = GrayContent(false);
             // Replaces the last word of the fourth row, its terminator, with an ordinary one. The
             // reader must notice this and not run on into the next row.
             c.BWRows[3].back() = 0x00050001u;
             return OlderForm(c);
         }},
    };
    for (const CCase& c : cases) {
        // The trailer check is turned off because a damaged stream has no meaningful end position.
        // The error name differs from that of the file forms, since here the archive is at fault.
        EXPECT_EQ(ErrorOf([&] { Load(c.Make(), false); }), "ERR_BAD_ARCHIVE") << c.Name;
    }
    EXPECT_EQ(folders(), before);
}

} // namespace

namespace {

// Writes the seed corpora of the legacy harnesses from the writers above into the folder given to
// the program mode "write-legacy-fuzz-seeds" (one sub-folder per harness; docs/fuzzing.md).
class CLegacySeedWriter final : public TestSupport::CFixtureMode<LegacyFiles> {
public:
    using CFixtureMode::CFixtureMode;

private:
    // Writes good and damaged inputs for four harnesses, made with the same builders as the tests
    // above, so the seeds follow along when a builder changes. The names starting with damaged are
    // inputs the loaders are expected to refuse.
    void Write() override
    {
        const char* root = Target().c_str();
        const auto seed = [&](const std::string& harness, const std::string& name, const Bytes& bytes) {
            const std::string folder = std::string(root) + "/" + harness;
            // The sub-folder is created on every call, as several seeds go into the same one.
            FS::MakeDir(CUnicodeString::FromUtf8(folder.c_str()), true);
            WriteFile(folder + "/" + name, bytes);
        };
        const auto params = [](const CPtr<CDocumentParams>& p, int32_t width, int32_t height) {
            Bytes bytes = ArchiveBytes([&](Vtrl::CArchive& archive) { p->Serialize(archive); });
            // Appends the page width and height after the archived parameters, so one input
            // carries both the parameters and the size they are to be checked against.
            PutValue(bytes, width);
            PutValue(bytes, height);
            return bytes;
        };
        seed("legacyparams", "unversioned_photo", ParamsBytes(0x100, false, 1));
        seed("legacyparams", "version16_two_angles", ParamsBytes(16, true, 2));
        seed("legacyparams", "damaged_version17", ParamsBytes(17, true));
        seed("legacyparams", "plain_sound", params(PlainParams(50, 40, 0x3), 50, 40));
        {
            // Uses the same sizes as the chain test, 400 x 600 down to 300 x 200, with the main
            // angle also listed so that the single listed angle agrees with it.
            const CPtr<CDocumentParams> p(new CDocumentParams());
            p->Attributes = 0x2 | 0x100 | 0x1000 | 0x2000;
            p->ScanSize = p->StretchSourceSize = Vtrl::CSize(400, 600);
            p->StretchTargetSize = p->RotationSourceSize = Vtrl::CSize(200, 300);
            p->RotationTargetSize = p->MirrorSize = p->DeskewSourceSize = p->PageSize = Vtrl::CSize(300, 200);
            p->RotationAngle = Vtrl::rational(90);
            p->SkewAngle = Vtrl::rational(1, 2);
            p->SkewAngles.Add(Vtrl::rational(1, 2));
            seed("legacyparams", "five_steps", params(p, 300, 200));
        }

        seed("legacybitmap", "gray_preview", BitmapForm(GrayContent()));
        seed("legacybitmap", "bw_only", [] {
            CLegacyContent c = GrayContent(false);
            // The page content stays in place and only the bit is cleared, so the bitmap part is
            // present but not to be read as a page.
            c.Params->Attributes = 0;
            return BitmapForm(c);
        }());
        seed("legacybitmap", "colour", [] {
            CLegacyContent c = GrayContent(false);
            c.PageColor = true;
            c.Page.assign(23 * 17 * 3, 0x5A);
            return BitmapForm(c);
        }());
        seed("legacybitmap", "damaged_short_page", BitmapForm(GrayContent(), {.PageShortBy = 1}));
        seed("legacybitmap", "damaged_preview_overlap", BitmapForm(GrayContent(), {.PreviewOverlap = 1}));

        const auto tiff = [&](const std::string& name, const std::vector<FormatTest::CDense>& pages,
                              const Formats::CTiffDocumentRecord& record) {
            // All TIFF seeds go through one scratch file in the fixture's folder, overwritten each
            // time and read back as bytes, because the writer works on a file and not in memory.
            TiffTest::WriteTiffDocument(Native(u"seed.tif"), pages, Formats::EncodeTiffDocumentRecord(record));
            seed("tiffdocument", name, FileBytes(Path(u"seed.tif")));
        };
        {
            Formats::CTiffDocumentRecord record = DescribedRecord(3, 40);
            record.ColorPage = 1;
            record.PreviewPage = 2;
            tiff("described_colour_preview", {DenseBW(40, 30), DenseColour(40, 30), DenseBW(10, 8)}, record);
            tiff("described_flat", {DenseBW(24, 16)}, DescribedRecord(0, 1));
            // The vector 99 / 100 on a page 10 wide leaves no width after the margins, the same
            // case the import test expects to fail.
            tiff("damaged_steep", {DenseBW(10, 60)}, DescribedRecord(99, 100));
            Formats::CTiffDocumentRecord plain;
            plain.HasPages = true;
            plain.ColorPage = 1;
            tiff("undescribed_colour", {DenseBW(16, 12), DenseColour(16, 12)}, plain);
        }

        {
            CLegacyContent c = GrayContent(false);
            c.Params->Attributes = 0;
            c.PageInfo.Release();
            c.Page.clear();
            seed("olderarchive", "bw_only", LegacyTest::OlderForm(c));
        }
        {
            CLegacyContent c = GrayContent(false);
            c.Params->Attributes = 0x1 | 0x2 | 0x8;
            c.Page.assign(23 * 17 * 3, 0x33);
            c.PreviewInfo = Info(10, 8, 50);
            c.Preview = GrayRows(10, 8);
            seed("olderarchive", "colour_preview", LegacyTest::OlderForm(c));
            // Only the information is released after the good seed is written. The preview bit and
            // the rows remain, which makes this seed the damaged twin of the one before it.
            c.PreviewInfo.Release();
            seed("olderarchive", "damaged_no_preview_info", LegacyTest::OlderForm(c));
        }
    }
};
// The mode is registered while the program's globals are initialised, before main starts. The
// constant exists just to run that call; its value is not read here.
const bool g_legacySeedsMode = TestSupport::AddProgramMode(
    "write-legacy-fuzz-seeds", [](const std::string& folder) { return CLegacySeedWriter(folder).Run(); });

} // namespace
