// Building documents from pages: the forms stored for each kind of page and mode, the root
// metadata and attribute bits, the preparation's steps and their converters, the refusals made
// before anything is written, the memory rule of flushing, and a build that fails or is killed at
// any file operation leaving the old document or the new one.
#include "document/creation/builddocument.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Image/fileformats.h"
#include "Image/imagefileformat.h"
#include "Image/imagemodification.h"
#include "Image/imageservices.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Image/skewangles.h"
#include "Image/transformfunctions.h"
#include "Vtrl/guid.h"
#include "document/creation/buildimage.h"
#include "document/folder/componentimages.h"
#include "document/records/createdocumentmode.h"
#include "document/records/documentbinarization.h"
#include "documentfolderfiles.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "imagemodel/metadata/metadataentry.h"
#include "internalerror.h"
#include "quality/imagecolorityadjuster.h"
#include "skew/skewangles.h"
#include "textlinepages.h"
#include "tiff/tiffformat.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/mirrorconverter.h"
#include "transforms/converters/rotateconverter.h"
#include "transforms/converters/shiftconverter.h"

namespace {

using namespace DocumentFiles;
namespace FS = Vtrl::FileSystem;
using Image::CDocumentBuildArguments;
using Image::CImageDocumentImpl;
using TImage = CPtr<Image::IImage>;

// Wraps the page instead of changing it, so the page passed in keeps its own resolution. The
// metadata tests also depend on the type returned here: they cast the page back to
// CImageWithModifiedInfo to give it metadata of its own.
TImage WithResolution(const TImage& image, int32_t dpi)
{
    const CPtr<Image::CImageWithModifiedInfo> wrapper(new Image::CImageWithModifiedInfo(image));
    wrapper->SetResolution(dpi);
    return TImage(wrapper.Get());
}

// A colour page whose pixels all have three equal bytes.
TImage NeutralColor(int32_t width, int32_t height, uint32_t seed)
{
    // The generator starts from the caller's seed, so the same arguments give the same page on
    // each run and a failure can be repeated.
    std::mt19937 random(seed);
    const TImage image(new Image::CMappedRGBImage(u"", 0, 1, width, height, 300, 4));
    const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        Image::CRGBColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // One draw per pixel, cut to its low eight bits and copied to all three channels.
            // Drawing separately for each channel would give the page real colour and break the
            // tests that expect it to be stored as gray.
            const uint8_t v = uint8_t(random());
            line[x] = {v, v, v};
        }
        writer->UnlockLine(y);
    }
    return image;
}

Vtrl::CSize SizeOf(const TImage& image)
{
    const auto info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// `set | clear` is the mask and `set` the values, so bits named in neither argument keep the
// default of a new mode, and a bit named in both ends up set. For example, Mode(CDM_Mirror,
// CDM_BackgroundFromPage) touches two bits and leaves only the mirror one on.
CPtr<Image::CCreateDocumentMode> Mode(int32_t set = 0, int32_t clear = 0)
{
    const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
    mode->SetAttributes(set | clear, set);
    // No skew search unless a test asks for one.
    mode->SetSkewFlags(0);
    // Even this empty object counts as given angles: raising the skew flags to 48 over it is one
    // of the refused builds below. Tests that want a search therefore construct
    // CCreateDocumentMode themselves instead of calling this helper.
    mode->SetSkewAngles(new Image::CSkewAngles());
    return mode;
}

// A gray page of text lines turned by `angleDegrees`, on paper of darkness `paper`.
TImage TurnedTextPage(double angleDegrees, int32_t width = 500, int32_t height = 400, int32_t resolutionDpi = 100,
                      uint8_t paper = 0)
{
    // The defaults give a 500 x 400 page at 100 dpi on paper of level 0. Tests that look at the
    // filled corners pass another paper level, so that a fill taken from the page can be told from
    // plain zeros.
    TestSupport::CTextLinePageSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.ResolutionDpi = resolutionDpi;
    spec.AngleDegrees = angleDegrees;
    spec.Paper = paper;
    return TestSupport::TextLinePage(*Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices"), spec);
}

// The pixel values at the four corners of a gray or colour page (the first byte of each).
std::vector<uint8_t> CornerValues(const TImage& page)
{
    const std::vector<uint8_t> pixels = Pixels(page);
    const Vtrl::CSize size = SizeOf(page);
    // Pixels come as one flat run without padding, three bytes a pixel for a colour page (type 2)
    // and one for gray. A black-and-white page does not fit this indexing.
    const size_t step = page->GetColorType() == 2 ? 3 : 1;
    const size_t w = size_t(size.cx), h = size_t(size.cy);
    // The order is first line start and end, then last line start and end. For a gray page 4 wide
    // and 3 high the indexes are 0, 3, 8 and 11; for a colour page of that size they are 0, 9, 24
    // and 33.
    return {pixels[0], pixels[(w - 1) * step], pixels[(h - 1) * w * step], pixels[((h - 1) * w + w - 1) * step]};
}

class BuildDocumentTest : public ::testing::Test {
protected:
    // PrepareImagesTest inherits this, so the modules and the TIFF format are registered once for
    // each of the two suites, before their first test.
    static void SetUpTestSuite()
    {
        LoadModules();
        AddTiffFormat();
    }
    void SetUp() override
    {
        // A fresh GUID in the name keeps a run apart from leftovers of an earlier one and from
        // another run going on at the same time.
        CUnicodeString name(u"builddoc-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override
    {
        // The hook and the memory probe are set through free functions, not on a document, so they
        // outlive the test that installed them. A test that stops at a failed ASSERT leaves them
        // in place, and clearing them here keeps them out of the next test.
        Image::SetFileOperationHook(nullptr);
        Image::SetPhysicalMemoryProbe(nullptr);
        FS::DelTree(m_root);
    }
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }

    // Builds into `folder`, replacing a document already there, and lets the exceptions of a
    // refused or failed build through to the caller. A call that ignores the result releases its
    // document at the end of the statement, so a later Open works from a new object and not from
    // the one that did the writing.
    static CPtr<CImageDocumentImpl> Create(const CUnicodeString& folder, const TImage& image, const TImage& bw,
                                           const CPtr<Image::ICreateDocumentMode>& mode, bool noSourceInfo = false)
    {
        const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
        document->Create(CDocumentBuildArguments{image, bw, mode, nullptr, noSourceInfo, false, false}, folder);
        return document;
    }
    // Uses a new document object each time, so what the tests read back comes from the folder. A
    // failed open is recorded as a test failure but does not stop the test.
    static CPtr<CImageDocumentImpl> Open(const CUnicodeString& folder)
    {
        const CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
        EXPECT_TRUE(document->Open(folder, false));
        return document;
    }
    static bool Has(const CUnicodeString& folder, const char16_t* name)
    {
        return Image::IsPlainRegularFile(FS::Merge(folder, name));
    }
    // The names are sorted so that two listings can be compared as whole vectors, whatever order
    // the file system returns them in. Only names are compared, so tests that care about content
    // read the pixels as well.
    static std::vector<std::string> Files(const CUnicodeString& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : FS::ListFiles(folder, u"*", 4)) {
            names.push_back(entry.Name.ToUtf8());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Parent of all the folders a test makes; it is created in SetUp and deleted with everything
    // below it in TearDown.
    CUnicodeString m_root;
};

// --- The stored forms ----------------------------------------------------------------------------

TEST_F(BuildDocumentTest, EachKindOfPageStoresItsForms)
{
    // These bits are turned off in every case. Chroma then keeps its full size, which lets the
    // colour page be compared within one level, and the outcome does not depend on the memory of
    // the machine running the test.
    const int32_t noReduce = Image::CDM_ChromaDownsampled | Image::CDM_TiffPlanesForTextualSource |
                             Image::CDM_TiffBWPage | Image::CDM_FlushWhenMemoryLow;
    // `gray`, `chroma` and `bwPage` say which component files must exist afterwards. The threshold
    // is -1 except in the black-and-white-only case, where a fixed 128 lets the test make the
    // expected page itself.
    struct Case {
        const char* name;
        TImage page;
        TImage bw;
        int32_t set, clear, threshold;
        bool gray, chroma, bwPage;
    };
    // The pages are held in named variables because the checks below recognise a case by the
    // address of its page, not by its content.
    const TImage colour = RandomColor(37, 23, 11);
    const TImage neutral = NeutralColor(37, 23, 5);
    const TImage gray = RandomGray(37, 23, 3);
    const TImage bw = StripedBW(37, 23);
    const Case cases[] = {
        {"colour, no companion", colour, nullptr, 0, noReduce, -1, true, true, false},
        {"colour with companion", colour, bw, 0, noReduce, -1, true, true, true},
        {"neutral colour is gray", neutral, nullptr, 0, noReduce, -1, true, false, false},
        {"gray", gray, nullptr, 0, noReduce, -1, true, false, false},
        {"black-and-white drops its companion", bw, StripedBW(37, 23), 0, noReduce, -1, false, false, true},
        {"colour stored as gray", colour, nullptr, Image::CDM_ColorAsGray, noReduce, -1, true, false, false},
        {"colour, black-and-white only", colour, nullptr, Image::CDM_BWOnly, noReduce, 128, false, false, true},
    };
    // The counter gives each case its own folder, formsa, formsb and so on, so files of one case
    // cannot satisfy the checks of the next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CUnicodeString folder = Path((u"forms" + std::u16string(1, char16_t(u'a' + n++))).c_str());
        const CPtr<Image::CCreateDocumentMode> mode = Mode(c.set, c.clear);
        mode->SetThreshold(c.threshold);
        {
            // The inner scope releases the building document before the files are looked at and
            // opened again.
            const auto made = Create(folder, c.page, c.bw, CPtr<Image::ICreateDocumentMode>(mode.Get()));
            EXPECT_TRUE(made->IsConsistent());
        }
        EXPECT_EQ(Has(folder, Image::GrayComponentFileName), c.gray);
        EXPECT_EQ(Has(folder, Image::CbComponentFileName), c.chroma);
        EXPECT_EQ(Has(folder, Image::CrComponentFileName), c.chroma);
        EXPECT_EQ(Has(folder, Image::BWPageFileName), c.bwPage);
        EXPECT_TRUE(Has(folder, Image::ParametersFileName) && Has(folder, Image::ConvertersFileName) &&
                    Has(folder, Image::MetadataFileName) && Has(folder, Image::PropertiesFileName));
        EXPECT_FALSE(Has(folder, Image::PreviewFileName));
        const auto document = Open(folder);
        EXPECT_EQ(document->Params->StoredSize, Vtrl::CSize(37, 23));
        EXPECT_EQ(document->GetResolution(), 300);
        // Holds for the two colour cases with no extra bits; the gray and black-and-white-only
        // cases use the same page but store less of it. One level of error is allowed because
        // splitting into a gray and two chroma planes and merging them again rounds.
        if (c.page.Get() == colour.Get() && c.set == 0) {
            EXPECT_LE(MaxChannelError(Pixels(document->GetColorImage()), Pixels(colour)), 1);
        }
        // A gray page goes through no colour conversion, so it must come back exactly.
        if (c.page.Get() == gray.Get()) {
            EXPECT_EQ(Pixels(document->GetGrayImage()), Pixels(gray));
        }
        if (c.page.Get() == neutral.Get()) {
            // The gray plane is the page the colority adjuster made.
            EXPECT_EQ(Pixels(document->GetGrayImage()),
                      Pixels(Image::CImageColorityAdjuster(neutral).GetAdjustedImage()));
        }
        if ((c.set & Image::CDM_ColorAsGray) != 0) {
            EXPECT_EQ(Pixels(document->GetGrayImage()), Pixels(Image::ConvertColorityToGray(colour)));
        }
        // Covers two situations. With a colour page the stored black-and-white page is the
        // companion; with a black-and-white page it is the page itself, and the companion given
        // beside it is not the reference.
        if (!c.bw.IsNull() || c.page->GetColorType() == Image::ICT_RLE) {
            EXPECT_EQ(Pixels(document->GetBWImage()), Pixels(c.page->GetColorType() == Image::ICT_RLE ? c.page : c.bw));
        }
        if ((c.set & Image::CDM_BWOnly) != 0) {
            EXPECT_EQ(Pixels(document->GetBWImage()), Pixels(Image::ConvertToRleImage(colour, 128)));
        }
        // Only the first case gets here. The flag has to be read before GetBWImage is called,
        // because that call makes the page and writes its file.
        if (c.page.Get() == colour.Get() && c.bw.IsNull() && c.set == 0) {
            // Made on first demand from the gray plane, then stored.
            EXPECT_FALSE(document->BWPagePresent);
            EXPECT_EQ(document->GetBWImage()->GetColorType(), Image::ICT_RLE);
            EXPECT_TRUE(Has(folder, Image::BWPageFileName));
        }
    }
}

TEST_F(BuildDocumentTest, APreviewKeepsTheAspectAndTheThirdConverterGoesToItsSize)
{
    // The page is three times as wide as it is high, so the width decides the scale: 64 / 300 of
    // 100 lines is about 21. That is why the height must stay below 30 although the mode allows
    // 90.
    const TImage page = RandomGray(300, 100, 7);
    const CPtr<Image::CCreateDocumentMode> mode = Mode(Image::CDM_Preview);
    mode->SetPreviewSize({64, 90});
    Create(Path(u"p"), page, nullptr, CPtr<Image::ICreateDocumentMode>(mode.Get()));
    const auto document = Open(Path(u"p"));
    ASSERT_FALSE(document->GetPreview().IsNull());
    const Vtrl::CSize preview = SizeOf(document->GetPreview());
    EXPECT_EQ(preview.cx, 64);
    EXPECT_LT(preview.cy, 30);
    // The converter from the stored page to the preview. Its target must be the size the preview
    // really got, 64 by about 21, and not the 64 x 90 asked for.
    const CPtr<Image::ICoordinatesConverter> third = document->GetCoordinatesConverter(2, 3);
    EXPECT_EQ(third->GetSourceSize(), Vtrl::CSize(300, 100));
    EXPECT_EQ(third->GetTargetSize(), preview);
    EXPECT_TRUE(document->IsConsistent());

    // The counterpart without the preview bit: no image, no file and no third converter, so code
    // that uses the third converter has to expect null.
    Create(Path(u"q"), page, nullptr, CPtr<Image::ICreateDocumentMode>(Mode().Get()));
    const auto without = Open(Path(u"q"));
    EXPECT_TRUE(without->GetPreview().IsNull());
    EXPECT_FALSE(Has(Path(u"q"), Image::PreviewFileName));
    EXPECT_TRUE(without->Converters->Third.IsNull());
}

// --- Root metadata and attribute bits ------------------------------------------------------------

TEST_F(BuildDocumentTest, PhotoEntryAndBitFollowTheModeThenTheSource)
{
    // `value` and `type` are what the stored isPhoto entry must hold. The type shows who decided:
    // a byte when a mode bit did, a short when it was left to the source.
    struct Case {
        int32_t set;
        bool noSourceInfo;
        int64_t sourcePhoto; // -1: no entry
        int64_t value;
        int32_t type;
    };
    const int32_t photo = Image::CDM_Photo, never = Image::CDM_NotPhoto;
    // The photo bit wins over the not-photo bit, and either of them wins over the source. Without
    // a mode bit a source value of 5 is stored as 1, not as 5. The value 2^40, too large for 32
    // bits, gives 0, as do a missing entry and a source whose information is to be ignored.
    const Case cases[] = {
        {photo | never, false, 0, 1, Image::MT_Byte},
        {never, false, 1, 0, Image::MT_Byte},
        {photo, true, -1, 1, Image::MT_Byte},
        {0, true, 5, 0, Image::MT_Short},
        {0, false, 5, 1, Image::MT_Short},
        {0, false, int64_t{1} << 40, 0, Image::MT_Short},
        {0, false, -1, 0, Image::MT_Short},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const TImage page = WithResolution(RandomGray(9, 7, 1), 300);
        const auto metadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
        if (c.sourcePhoto >= 0) {
            const CPtr<Image::IMetadataEntry> entry(new Image::CMetadataEntry());
            // The source entry is written as MT_SLong, a type no case expects back, so the type
            // check below proves that the entry was made anew and not passed through.
            entry->SetInteger(c.sourcePhoto, Image::MT_SLong);
            metadata->SetEntry(u"isPhoto", entry);
        }
        // The cast works because WithResolution returned its wrapper. The metadata goes into the
        // wrapper's own information, which leaves the page inside it alone.
        dynamic_cast<Image::CImageWithModifiedInfo&>(*page).GetOwnImageInfo().SetMetadata(metadata);
        const CUnicodeString folder = Path((u"photo" + std::u16string(1, char16_t(u'a' + n++))).c_str());
        Create(folder, page, nullptr, CPtr<Image::ICreateDocumentMode>(Mode(c.set).Get()), c.noSourceInfo);
        const auto document = Open(folder);
        document->GetGrayImage();
        Image::LoadMetadata(*document);
        const CPtr<Image::IMetadataEntry> entry = document->RootMetadata->GetEntry(u"isPhoto");
        ASSERT_FALSE(entry.IsNull());
        // Starts at a value no case expects, so a read that fails cannot pass for a stored 0 or 1.
        int64_t value = -1;
        EXPECT_TRUE(entry->GetInteger(value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(entry->GetType(), c.type);
        // The document's photo attribute and the metadata entry must agree, as they are two
        // records of the same decision.
        EXPECT_EQ(document->IsPhoto(), c.value != 0);
        EXPECT_FALSE(document->RootMetadata->GetEntry(u"doc/documentTag").IsNull());
    }
}

TEST_F(BuildDocumentTest, ATextualSourceStoresColourComponentsAsTiff)
{
    // `textual` is the attribute taken from the source's format entry and `tiff` the one for the
    // form of the colour components. They are separate because the mode can ask for TIFF without a
    // textual source.
    struct Case {
        TImage page;
        int64_t format;
        int32_t set;
        bool textual, tiff;
    };
    const TImage colour = RandomColor(16, 12, 2);
    const TImage neutral = NeutralColor(16, 12, 3);
    // Among these cases format 13 makes the source textual and 12 does not. CDM_TiffPlanes turns
    // TIFF on for the non-textual source too. The black-and-white page is textual but has no
    // colour components to store, so its TIFF bit stays off.
    const Case cases[] = {
        {colour, 13, 0, true, true},
        {colour, 12, 0, false, false},
        {colour, 12, Image::CDM_TiffPlanes, false, true},
        // The unreduced page's type decides: a neutral colour page is stored gray, as TIFF.
        {neutral, 13, 0, true, true},
        {StripedBW(16, 12), 13, 0, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const TImage page = WithResolution(c.page, 300);
        const auto metadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
        const CPtr<Image::IMetadataEntry> entry(new Image::CMetadataEntry());
        entry->SetInteger(c.format, Image::MT_SLong);
        metadata->SetEntry(u"img/sourceFileFormat", entry);
        dynamic_cast<Image::CImageWithModifiedInfo&>(*page).GetOwnImageInfo().SetMetadata(metadata);
        const CUnicodeString folder = Path((u"text" + std::u16string(1, char16_t(u'a' + n++))).c_str());
        Create(folder, page, nullptr, CPtr<Image::ICreateDocumentMode>(Mode(c.set).Get()));
        const auto document = Open(folder);
        EXPECT_EQ(document->IsTextualSource(), c.textual);
        EXPECT_EQ(document->Params->HasAttribute(Image::DPB_TiffPlanes), c.tiff);
        // The gray plane must be exact in either storage form. The expected plane depends on the
        // colority adjuster: the neutral page becomes gray there and that result is used, while
        // the coloured page stays colour and is converted to gray.
        if (c.page->GetColorType() != Image::ICT_RLE) {
            EXPECT_EQ(Pixels(document->GetGrayImage()),
                      Pixels(Image::CImageColorityAdjuster(c.page).GetAdjustedImage()->GetColorType() == Image::ICT_Gray
                                 ? Image::CImageColorityAdjuster(c.page).GetAdjustedImage()
                                 : Image::ConvertColorityToGray(c.page)));
        }
    }
}

TEST_F(BuildDocumentTest, ChromaPhasesFollowTheSecondConverter)
{
    // `phaseX` and `phaseY` are the phases passed in, `bitX` and `bitY` the attribute bits
    // expected afterwards.
    struct Case {
        bool reduce;
        Vtrl::CSize source, target;
        Vtrl::CPoint shift;
        bool phaseX, phaseY;
        bool bitX, bitY;
    };
    const Vtrl::CSize s(40, 30);
    // With reduced chroma an odd shift flips the phase and an even one keeps it, also for negative
    // shifts: 3 turns false into true and true into false, 2 leaves true alone, -5 turns false
    // into true. Without reduced chroma both bits end up clear. The last case has a narrower
    // target and gives the same bits as the second one.
    const Case cases[] = {
        {true, s, s, {3, 0}, false, false, true, false}, {true, s, s, {3, 0}, true, false, false, false},
        {true, s, s, {2, 0}, true, true, true, true},    {true, s, s, {0, -5}, false, false, false, true},
        {false, s, s, {3, 3}, true, true, false, false}, {true, s, {38, 30}, {3, 0}, true, false, false, false},
    };
    for (const Case& c : cases) {
        CImageDocumentImpl document;
        // With reduced chroma the X bit is set beforehand, so the cases that expect it clear prove
        // that the update removes a stale bit and does not merely add new ones.
        document.Params->SetAttributes(Image::DPB_ChromaDownsampled | Image::DPB_ChromaPhaseX | Image::DPB_ChromaPhaseY,
                                       c.reduce ? Image::DPB_ChromaDownsampled | Image::DPB_ChromaPhaseX : 0);
        document.Converters->Second = new Image::CShiftCoordinatesConverter(c.source, c.target, c.shift);
        Image::UpdateChromaPhase(document, c.phaseX, c.phaseY);
        EXPECT_EQ(document.Params->HasAttribute(Image::DPB_ChromaPhaseX), c.bitX) << c.shift.x << c.phaseX;
        EXPECT_EQ(document.Params->HasAttribute(Image::DPB_ChromaPhaseY), c.bitY) << c.shift.y << c.phaseY;
    }
    // A document whose second converter has not been set is refused, so the converters must be in
    // place before the phases are updated.
    CImageDocumentImpl none;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::UpdateChromaPhase(none, false, false); }));
}

// --- Refusals before anything is done -------------------------------------------------------------

TEST_F(BuildDocumentTest, RefusedBuildsLeaveTheOldDocumentAlone)
{
    const CUnicodeString folder = Path(u"old");
    const TImage oldPage = RandomGray(20, 10, 9);
    Create(folder, oldPage, nullptr, CPtr<Image::ICreateDocumentMode>(Mode().Get()));
    // Taken before the refused calls and compared after each one, so a single stray or missing
    // file shows up under the case that caused it.
    const std::vector<std::string> before = Files(folder);
    // The same size as the old page but different in content, so that pixels of the new page in
    // the old folder would be noticed.
    const TImage page = RandomColor(20, 10, 4);
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // -1 is accepted elsewhere in these tests, so 256 and -2 are the values just outside the range
    // at its two ends.
    const auto withThreshold = [&](int32_t threshold) {
        const CPtr<Image::CCreateDocumentMode> mode = Mode();
        mode->SetThreshold(threshold);
        Create(folder, page, nullptr, CPtr<Image::ICreateDocumentMode>(mode.Get()));
    };
    const Case cases[] = {
        {"threshold 256", [&] { withThreshold(256); }},
        {"threshold -2", [&] { withThreshold(-2); }},
        {"threshold 256, the document owning its folder",
         [&] {
             // The same refusal with a mode that makes the document own its folder: the failed
             // object must still leave the files of the earlier document alone.
             const CPtr<Image::CCreateDocumentMode> mode = Mode(Image::CDM_OwnsFolder);
             mode->SetThreshold(256);
             Create(folder, page, nullptr, CPtr<Image::ICreateDocumentMode>(mode.Get()));
         }},
        {"both rotation bits",
         [&] {
             // The two bits exclude each other, so a mode that sets both is refused and neither is
             // given priority.
             Create(
                 folder, page, nullptr,
                 CPtr<Image::ICreateDocumentMode>(Mode(Image::CDM_RotationFlag | Image::CDM_BackgroundFromPage).Get()));
         }},
        {"companion of another size",
         [&] { Create(folder, page, StripedBW(20, 11), CPtr<Image::ICreateDocumentMode>(Mode().Get())); }},
        {"companion of another resolution",
         [&] {
             // The size matches here and only the resolution differs, 200 dpi against the page's
             // 300, so this case tests the resolution check alone.
             Create(folder, page, WithResolution(StripedBW(20, 10), 200),
                    CPtr<Image::ICreateDocumentMode>(Mode().Get()));
         }},
        {"companion not black-and-white",
         [&] { Create(folder, page, RandomGray(20, 10, 1), CPtr<Image::ICreateDocumentMode>(Mode().Get())); }},
        {"given angles with search flags",
         [&] {
             // Mode already supplies an angles object, so adding search flags asks both to take
             // angles as given and to look for them.
             const CPtr<Image::CCreateDocumentMode> mode = Mode();
             mode->SetSkewFlags(48);
             Create(folder, page, nullptr, CPtr<Image::ICreateDocumentMode>(mode.Get()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error type, the file names and the old pixels are all checked, since a call could
        // fail with the right error and still have replaced a file under the same name.
        EXPECT_TRUE(TestSupport::RaisesInternalError(c.call));
        EXPECT_EQ(Files(folder), before);
        EXPECT_EQ(Pixels(Open(folder)->GetGrayImage()), Pixels(oldPage));
    }
}

// A failure at any file operation of the build (here: each in turn) leaves the old document, or,
// once the commit is under way, the new one; never a mix and no staged file once opened.
TEST_F(BuildDocumentTest, AFailedBuildKeepsTheOldDocument)
{
    const CUnicodeString folder = Path(u"fail");
    const TImage oldPage = RandomColor(24, 16, 1);
    const TImage newPage = RandomGray(24, 16, 2);
    // Low memory: every file is flushed, so the writers' syncs are file operations too.
    Image::SetPhysicalMemoryProbe([] { return Image::CPhysicalMemoryFigures{1, uint64_t{8} << 30}; });
    // The preview bit gives the build one more file to write, and so more points at which it can
    // be made to fail.
    const CPtr<Image::ICreateDocumentMode> mode(Mode(Image::CDM_Preview).Get());
    Create(folder, oldPage, nullptr, mode);
    // Read back from a stored document because the old page is in colour and its gray plane is
    // computed. The new page is gray and stored exactly, so below it can be compared with its own
    // pixels.
    const std::vector<uint8_t> oldGray = Pixels(Open(folder)->GetGrayImage());
    // Static so that the hook lambdas can use them without capturing anything.
    static int64_t failAt = 0;
    static int64_t counted = 0;
    // The hook receives the running number of the operation, so the last number seen is the total.
    // This counting build replaces an old document just as the builds in the loop do; one into an
    // empty folder could have a different number of operations.
    Image::SetFileOperationHook([](int64_t n) { counted = n; });
    Create(folder, newPage, nullptr, mode);
    Image::SetFileOperationHook(nullptr);
    const int64_t operations = counted;
    // Guards the loop below: if the hook were hardly ever called, the loop would run a few times
    // or not at all and prove little.
    ASSERT_GT(operations, 8);
    int oldSeen = 0, newSeen = 0;
    for (int64_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE(n);
        // Every pass starts from a complete old document. It is built while no hook is installed,
        // so the failure can only strike the replacing build.
        FS::DelTree(folder);
        Create(folder, oldPage, nullptr, mode);
        failAt = n;
        // Throws from inside operation n. The loop relies on the numbering starting again at 1
        // each time a hook is installed.
        Image::SetFileOperationHook([](int64_t k) {
            if (k == failAt) {
                Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE);
            }
        });
        // The exception must reach the caller whichever operation fails, even when the new
        // document is the one found afterwards.
        EXPECT_THROW(Create(folder, newPage, nullptr, mode), Vtrl::CCheckException);
        Image::SetFileOperationHook(nullptr);
        // The hook is removed first, so the opening itself runs undisturbed. Opening comes before
        // the file listing because leftovers of the interrupted build need only be gone once the
        // document has been opened.
        const auto document = Open(folder);
        const std::vector<uint8_t> gray = Pixels(document->GetGrayImage());
        const bool isOld = gray == oldGray, isNew = gray == Pixels(newPage);
        EXPECT_TRUE(isOld || isNew);
        // The old document is colour (2) and the new one gray (1). Checking the type together with
        // the gray plane catches a mix, such as the new gray plane beside the old chroma planes.
        EXPECT_EQ(document->GetColorType(), isOld ? 2 : 1);
        oldSeen += isOld;
        newSeen += isNew;
        for (const std::string& name : Files(folder)) {
            EXPECT_EQ(name.find(".lvtmp"), std::string::npos) << name;
            EXPECT_NE(name, "commit.lvrec");
        }
    }
    EXPECT_GT(oldSeen, 0);
}

// --- Flushing when memory is low ------------------------------------------------------------------

TEST(BuildDocumentMemory, LowMemoryIsBelowAnEighthOrSixtyFourMebibytes)
{
    // The limit is the larger of an eighth of the total and 64 MiB, and memory is low only
    // strictly below it. For 8 GiB the limit is 1 GiB: one byte less is low, exactly 1 GiB is not.
    // For 256 MiB an eighth would be 32 MiB, so 64 MiB applies and 63 is low. Figures of zero
    // count as low.
    const uint64_t MiB = uint64_t{1} << 20, GiB = uint64_t{1} << 30;
    struct Case {
        uint64_t available, total;
        bool low;
    };
    for (const Case& c : {Case{500 * MiB, 8 * GiB, true}, Case{2 * GiB, 8 * GiB, false}, Case{GiB - 1, 8 * GiB, true},
                          Case{GiB, 8 * GiB, false}, Case{63 * MiB, 256 * MiB, true}, Case{64 * MiB, 256 * MiB, false},
                          Case{0, 0, true}}) {
        EXPECT_EQ(Image::IsPhysicalMemoryLow(c.available, c.total), c.low) << c.available << " of " << c.total;
    }
}

TEST_F(BuildDocumentTest, FilesAreFlushedOnlyWhenAskedAndMemoryIsLow)
{
    // Static because the probe lambda captures nothing; each call of `operations` changes the
    // figure the probe will report next.
    static uint64_t available = 0;
    Image::SetPhysicalMemoryProbe([] { return Image::CPhysicalMemoryFigures{available, uint64_t{8} << 30}; });
    static int64_t counted = 0;
    // Builds the same small page into the same folder under the given memory figure and returns
    // the number of file operations. The counter is reset before the hook goes in, so each result
    // stands for one build.
    const auto operations = [&](uint64_t free, int32_t clear) {
        available = free;
        counted = 0;
        Image::SetFileOperationHook([](int64_t n) { counted = n; });
        Create(Path(u"flush"), RandomGray(16, 8, 1), nullptr, CPtr<Image::ICreateDocumentMode>(Mode(0, clear).Get()));
        Image::SetFileOperationHook(nullptr);
        return counted;
    };
    // Over an existing document each time: the old files' removals count too.
    operations(uint64_t{2} << 30, 0);
    const int64_t plain = operations(uint64_t{2} << 30, 0);
    // Of 8 GiB in total, 500 MiB is below the limit of 1 GiB, while the 2 GiB of the plain run is
    // above it. The page and folder are the same, so any difference in the count comes from
    // flushing.
    const int64_t flushed = operations(uint64_t{500} << 20, 0);
    const int64_t notAsked = operations(uint64_t{500} << 20, Image::CDM_FlushWhenMemoryLow);
    // Each of the six files synced, and the folder.
    EXPECT_GE(flushed, plain + 6);
    // With the flush bit cleared, low memory must not add a single operation, hence the exact
    // equality.
    EXPECT_EQ(notAsked, plain);
}

// --- The preparation -----------------------------------------------------------------------------

class PrepareImagesTest : public BuildDocumentTest {
protected:
    // Prepares as a build would, in a document not bound to a folder.
    void Prepare(TImage& page, TImage& companion, Image::ICreateDocumentMode& mode, bool isPhoto = false)
    {
        // The binarizations during preparation use this threshold, so it has to be set before the
        // call. The tests make their expected black-and-white pages with the same 128.
        m_document.Params->FixedThreshold = 128;
        Image::PrepareImages(m_document, page, companion, isPhoto, mode, nullptr);
    }
    // Fresh for each test, but a test that calls Prepare in a loop works on the parameters the
    // previous pass left behind.
    CImageDocumentImpl m_document;
};

// Resolution doubling, an explicit rotation, mirror and inversion: the stored pixels are the steps
// applied one by one, and the second converter maps every point as the chain of the steps' own
// converters does.
TEST_F(PrepareImagesTest, StepsRunInOrderAndTheirConvertersCompose)
{
    // At 100 dpi the page is low enough in resolution to be doubled. The sizes then go from 20 x
    // 14 to 40 x 28, and after the quarter turn to 28 x 40; mirroring and inversion keep them.
    const TImage source = WithResolution(RandomGray(20, 14, 6), 100);
    TImage page = source;
    TImage companion;
    // The page's own background is switched off as a source, so the rotation fills with the mode's
    // colour, the same one handed to RotateImage below.
    const CPtr<Image::CCreateDocumentMode> mode =
        Mode(Image::CDM_DoubleLowResolution | Image::CDM_Mirror | Image::CDM_Invert, Image::CDM_BackgroundFromPage);
    mode->SetRotationAngle(Vtrl::rational(90));
    Prepare(page, companion, *mode);

    // Doubling the pixels of a 100 dpi page leaves its physical size alone, so the declared
    // resolution must become 200.
    TImage expected = WithResolution(Image::StretchImageTwice(source), 200);
    expected = Image::RotateImage(expected, Vtrl::rational(90), mode->GetBackgroundColor());
    expected = Image::MirrorImage(expected, 0);
    expected = Image::InvertImage(expected, nullptr);
    EXPECT_EQ(Pixels(page), Pixels(expected));
    EXPECT_EQ(SizeOf(page), Vtrl::CSize(28, 40));
    EXPECT_EQ(page->GetImageInfo()->GetHorizontalResolution(), 200);
    EXPECT_EQ(m_document.Params->StoredSize, Vtrl::CSize(28, 40));
    EXPECT_EQ(m_document.Params->Resolution, 200);
    EXPECT_TRUE(m_document.Params->HasAttribute(Image::DPB_SizeDoubled));

    // The converters are appended in the order of the steps, each one's source size being the
    // target size of the one before. Inversion adds none because it moves no pixel.
    const CPtr<Image::CCompoundCoordinatesConverter> direct(new Image::CCompoundCoordinatesConverter());
    direct->Append(new Image::CStretchCoordinatesConverter({20, 14}, {40, 28}));
    direct->Append(new Image::CRotateCoordinatesConverter({40, 28}, {28, 40}, Vtrl::rational(90)));
    direct->Append(new Image::CMirrorCoordinatesConverter({28, 40}, true));
    const CPtr<Image::ICoordinatesConverter> second = m_document.Converters->Second;
    // The end sizes are asserted first, since comparing points between converters of different
    // frames would say nothing.
    ASSERT_EQ(second->GetSourceSize(), Vtrl::CSize(20, 14));
    ASSERT_EQ(second->GetTargetSize(), Vtrl::CSize(28, 40));
    // All 280 points are tried. A wrong order of rotation and mirroring could still map some
    // points correctly, so a few samples would be weaker.
    for (int32_t y = 0; y < 14; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            Vtrl::CPoint a(x, y), b(x, y);
            second->ConvertPoint(a, false);
            direct->ConvertPoint(b, false);
            ASSERT_EQ(a, b) << x << "," << y;
        }
    }
}

TEST_F(PrepareImagesTest, SkewIsSearchedOnThePreparedPageAndStraightened)
{
    for (const double angle : {2.0, 0.0}) {
        SCOPED_TRACE(angle);
        // Paper of one level: the rotation's corners take it as the page's background.
        const TImage source = TurnedTextPage(angle, 500, 400, 100, 17);
        TImage page = source;
        TImage companion;
        // The default mode: skew flags 48 (no companion asked for), background from the page.
        const CPtr<Image::ICreateDocumentMode> mode(new Image::CCreateDocumentMode());
        // A local document for each angle, so that the angles and converters of the first pass
        // cannot be mistaken for results of the second.
        CImageDocumentImpl document;
        Image::PrepareImages(document, page, companion, false, *mode, nullptr);
        EXPECT_TRUE(companion.IsNull());
        // The flags the search ran with are stored next to the angles it found; without a search
        // this value is 0, as a later test shows.
        EXPECT_EQ(document.Params->SkewAngles->GetAttributes(), 48);
        const double found = document.Params->SkewAngles->GetSkewAngle().ToDouble();
        // A straightened page gets a larger frame, and the new corners must have the paper level
        // 17. A black or white fill would differ from that.
        if (angle != 0) {
            EXPECT_NEAR(found, angle, 0.05);
            EXPECT_NE(SizeOf(page), SizeOf(source));
            EXPECT_NE(document.Converters->Second->GetTargetSize(), Vtrl::CSize(500, 400));
            EXPECT_EQ(CornerValues(page), std::vector<uint8_t>(4, 17));
        } else {
            // A page without skew must give exactly 0 and keep its pixels untouched, as even a
            // rotation by a tiny angle would resample them. The second converter is then the
            // identity, not a chain of empty steps.
            EXPECT_EQ(found, 0);
            EXPECT_EQ(Pixels(page), Pixels(source));
            EXPECT_TRUE(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(document.Converters->Second.Get()) !=
                        nullptr);
        }
    }
}

TEST_F(PrepareImagesTest, BothRotationsFillWithThePagesBackground)
{
    // A neutral colour page on paper of one colour, turned by 1.5 degrees: its background is that
    // colour.
    TImage page = Image::ConvertColorityToRGB(TurnedTextPage(1.5, 500, 400, 100, 127));
    TImage companion;
    const CPtr<Image::ICreateDocumentMode> mode(new Image::CCreateDocumentMode());
    // The quarter turn comes in addition to the skew search of the default mode, so two rotations
    // run and each may have corners to fill.
    mode->SetRotationAngle(Vtrl::rational(90));
    CImageDocumentImpl document;
    Image::PrepareImages(document, page, companion, false, *mode, nullptr);
    // Turned, then deskewed into a slightly wider frame whose corners are filled.
    EXPECT_NEAR(document.Params->SkewAngles->GetSkewAngle().ToDouble(), 1.5, 0.05);
    // The quarter turn makes 500 x 400 into 400 x 500. A frame around that page after a further
    // 1.5 degrees is about 400 cos 1.5 + 500 sin 1.5, or 413, wide: more than 400 but still less
    // than its height.
    const Vtrl::CSize size = SizeOf(page);
    EXPECT_GT(size.cy, size.cx);
    EXPECT_GT(size.cx, 400);
    // The paper level is a darkness while the bytes of a colour page are brightness, so paper 127
    // appears as 255 - 127 = 128 in all four corners.
    EXPECT_EQ(CornerValues(page), std::vector<uint8_t>(4, 128));
    // Black-and-white pages and a mode without bit 11 take the mode's colour.
    const Image::CColorDescription red{0, 0, 255, 180, 0, 0x0000FF};
    EXPECT_EQ(Image::GetRotationBackgroundColor(StripedBW(4, 4), true, red, 0).Rgb, red.Rgb);
    EXPECT_EQ(Image::GetRotationBackgroundColor(page, false, red, 0).Rgb, red.Rgb);
}

TEST_F(PrepareImagesTest, ACompanionIsBinarizedWhenTheSearchAsksForOne)
{
    struct Case {
        uint32_t flags;
        int32_t set;
        bool companion;
    };
    // Flags 48 alone need no companion, flags 1 or 8 do, and the fresh-binarization bit asks for
    // one even with 48.
    for (const Case& c :
         {Case{48, 0, false}, Case{1, 0, true}, Case{8, 0, true}, Case{48, Image::CDM_SkewOnFreshBinarization, true}}) {
        SCOPED_TRACE(c.flags);
        const TImage source = RandomGray(30, 20, 5);
        // `page` is passed by reference and may be replaced, so `source` keeps the original for
        // the comparison.
        TImage page = source;
        TImage companion;
        const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
        mode->SetAttributes(Image::CDM_SkewOnFreshBinarization, c.set);
        mode->SetSkewFlags(c.flags);
        Prepare(page, companion, *mode);
        ASSERT_EQ(!companion.IsNull(), c.companion);
        if (c.companion) {
            // The companion must equal the gray page cut at 128, the fixed threshold set in
            // Prepare.
            EXPECT_EQ(Pixels(companion), Pixels(Image::ConvertToRleImage(source, 128)));
        }
    }
}

// Skew flags 0 ask for no search: none is made, no angle is stored and the page is not rotated.
TEST_F(PrepareImagesTest, NoSkewFlagsMakeNoSearch)
{
    // The fresh-binarization bit alone must not start a search either; it only changes how a
    // search requested by the flags is done.
    for (const int32_t set : {0, int32_t(Image::CDM_SkewOnFreshBinarization)}) {
        SCOPED_TRACE(set);
        // Turned by 2 degrees: a search would find it.
        const TImage source = TurnedTextPage(2.0);
        TImage page = source;
        TImage companion;
        const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
        mode->SetAttributes(Image::CDM_SkewOnFreshBinarization, set);
        mode->SetSkewFlags(0);
        Prepare(page, companion, *mode);
        EXPECT_EQ(Pixels(page), Pixels(source));
        // An angles object is stored even without a search, but it is empty: no list, angle 0 and
        // attributes 0. Code that reads it needs no null check here, and 0 can mean that no search
        // was made.
        const CPtr<Image::ISkewAngles> stored = m_document.Params->SkewAngles;
        Vtrl::CArray<Vtrl::rational> angles;
        stored->GetSkewAngles(angles);
        EXPECT_EQ(angles.GetSize(), 0);
        EXPECT_EQ(stored->GetSkewAngle(), Vtrl::rational(0));
        EXPECT_EQ(stored->GetAttributes(), 0);
    }
}

TEST_F(PrepareImagesTest, GivenAnglesAreStoredWithoutSearchOrRotation)
{
    // The given angle, 3, differs from both the real skew of 2 and from 0, so a search, a rotation
    // or a lost value would each give a different result.
    const CPtr<Image::CSkewAngles> given(new Image::CSkewAngles());
    Vtrl::CArray<Vtrl::rational> angles;
    angles.Add(Vtrl::rational(3));
    given->SetAngles(angles, Vtrl::rational(3));
    given->SetAttributes(0, 4);
    // Turned by 2 degrees: a search would find that.
    const TImage source = TurnedTextPage(2.0);
    TImage page = source;
    TImage companion;
    const CPtr<Image::CCreateDocumentMode> mode = Mode();
    mode->SetSkewAngles(CPtr<Image::ISkewAngles>(given.Get()));
    Prepare(page, companion, *mode);
    // Compares addresses: the document holds the caller's own object and not a copy, so changes
    // the caller makes to it later would show in the parameters.
    EXPECT_EQ(m_document.Params->SkewAngles.Get(), given.Get());
    EXPECT_EQ(Pixels(page), Pixels(source));
}

TEST_F(PrepareImagesTest, APageTooLargeToDeskewKeepsItsSkewUnstored)
{
    // Turned by 2 degrees, 32500 pixels wide: straightened it would be 32522 wide, past the limit.
    TImage page = Image::ConvertToRleImage(TurnedTextPage(2.0, 32500, 1200, 96), 128);
    // The width of 32522 is 32500 cos 2 + 1200 sin 2, about 32480 + 42. The size is remembered
    // here because the page itself may be replaced.
    const Vtrl::CSize size = SizeOf(page);
    TImage companion;
    const CPtr<Image::ICreateDocumentMode> mode(new Image::CCreateDocumentMode());
    CImageDocumentImpl document;
    Image::PrepareImages(document, page, companion, false, *mode, nullptr);
    EXPECT_EQ(SizeOf(page), size);
    // Storing the angle would suggest that the page had been straightened by it. As it was not,
    // both the angle and the list stay empty, and the build goes on without an error.
    EXPECT_TRUE(document.Params->SkewAngles->GetSkewAngle().IsZero());
    Vtrl::CArray<Vtrl::rational> stored;
    document.Params->SkewAngles->GetSkewAngles(stored);
    EXPECT_EQ(stored.GetSize(), 0);
}

TEST_F(PrepareImagesTest, GarbageIsCleanedInTheCompanionOnlyThroughTheChain)
{
    // A gray page with black specks; the region, the right half in the handed image's
    // coordinates, lands on the mirrored page's left half.
    const CPtr<Image::IImage> source(new Image::CMappedGrayImage(u"", 0, 1, 40, 20, 300, 4));
    {
        const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(source);
        for (int32_t y = 0; y < 20; ++y) {
            uint8_t* line = writer->LockLine(y);
            for (int32_t x = 0; x < 40; ++x) {
                // Specks of two pixels: the document's cleaning also drops isolated points.
                line[x] = ((x % 9 == 4 || x % 9 == 5) && y % 7 == 3) ? 250 : 10;
            }
            writer->UnlockLine(y);
        }
    }
    // A gray page must stay as it is apart from mirroring, with the cleaning done in a companion
    // made for it. A black-and-white page has no need of a companion and is cleaned itself.
    for (bool bwPage : {false, true}) {
        SCOPED_TRACE(bwPage);
        const TImage handed = bwPage ? Image::ConvertToRleImage(source, 128) : source;
        TImage page = handed;
        TImage companion;
        const CPtr<Image::CCreateDocumentMode> mode = Mode(Image::CDM_Mirror);
        const CPtr<Image::IRegion> right = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        // The region is given in coordinates of the page as handed in. Mirroring maps column x to
        // 39 - x, so columns 20 to 39 become 19 to 0. Cleaning with the region unmapped would
        // remove the wrong half.
        right->SetRect({20, 0, 40, 20});
        mode->GetRegionsWithGarbage()->Add(right.Get(), 3, 0);
        Prepare(page, companion, *mode);
        // The mirrored page before cleaning serves as the reference for which specks existed.
        const TImage mirrored = Image::MirrorImage(Image::ConvertToRleImage(source, 128), 0);
        const TImage cleaned = bwPage ? page : companion;
        ASSERT_FALSE(cleaned.IsNull());
        if (!bwPage) {
            EXPECT_EQ(Pixels(page), Pixels(Image::MirrorImage(source, 0)));
        }
        // Specks remain on the right (the source's left half), none on the left.
        const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(cleaned);
        const CPtr<Image::IRLEImageReader> before = Image::CreateRLEImageReader(mirrored);
        for (int32_t y = 0; y < 20; ++y) {
            std::vector<int32_t> got, had;
            // Strokes are read up to the terminator and only their starts are kept. After
            // mirroring, the starts on a speck line are 7, 16, 25 and 34; cleaning must leave 25
            // and 34. No speck crosses column 20, so the start alone tells its half.
            for (const Image::CRleStroke* s = reader->LockLine(y); !IsRleTerminator(*s); ++s) {
                got.push_back(s->Start);
            }
            for (const Image::CRleStroke* s = before->LockLine(y); !IsRleTerminator(*s); ++s) {
                had.push_back(s->Start);
            }
            reader->UnlockLine(y);
            before->UnlockLine(y);
            std::vector<int32_t> kept;
            for (int32_t x : had) {
                if (x >= 20) {
                    kept.push_back(x);
                }
            }
            EXPECT_EQ(got, kept) << y;
        }
    }
}

TEST_F(PrepareImagesTest, AResolutionTheRecordCorrectsIsOnlyDeclared)
{
    // 827 x 1169 pixels at 100 dpi on A6 paper: the paper says 200, the pixels keep 100.
    const TImage source = WithResolution(RandomGray(827, 1169, 1), 100);
    TImage page = source;
    TImage companion = WithResolution(StripedBW(827, 1169), 100);
    const CPtr<Image::CCreateDocumentMode> mode = Mode(Image::CDM_ResolutionFromPaper);
    // 827 pixels over 105 mm, or 4.13 inches, make 200 dpi, twice what the page declares.
    mode->SetPaperSize({105, 148});
    Prepare(page, companion, *mode);
    // The two fields differ on purpose: Resolution describes the stored pixels, SourceResolution
    // holds the corrected value. Page and companion keep 100 dpi together, as a build refuses a
    // pair whose resolutions differ.
    EXPECT_EQ(m_document.Params->Resolution, 100);
    EXPECT_EQ(m_document.Params->SourceResolution, 200);
    EXPECT_EQ(page->GetImageInfo()->GetHorizontalResolution(), 100);
    EXPECT_EQ(companion->GetImageInfo()->GetHorizontalResolution(), 100);
    EXPECT_EQ(Pixels(page), Pixels(source));
}

// --- Through the image services ------------------------------------------------------------------

TEST_F(BuildDocumentTest, TheServicesCreateDocumentsAndTheDefaultModeWaitsForTheSkewSearch)
{
    const CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const TImage colour = RandomColor(24, 18, 4);
    const TImage bw = StripedBW(24, 18);
    {
        // The overload that takes a companion: the stored black-and-white page must be that
        // companion and not one made from the colour page.
        const CPtr<Image::IImageDocument> document =
            services->CreateDocument(colour, bw, CPtr<Image::ICreateDocumentMode>(Mode().Get()), Path(u"op29"), 0);
        EXPECT_EQ(Pixels(document->GetBWImage()), Pixels(bw));
    }
    {
        const CPtr<Image::IImageDocument> document =
            services->CreateDocument(colour, CPtr<Image::ICreateDocumentMode>(Mode().Get()), Path(u"op30"), 0);
        EXPECT_EQ(document->GetImageSize(2), Vtrl::CSize(24, 18));
    }
    // The document of the block above has been released, so both sides read the folder again, once
    // through the services and once through the class directly.
    EXPECT_EQ(Pixels(services->OpenDocumentFolder(Path(u"op30"))->GetGrayImage()),
              Pixels(Open(Path(u"op30"))->GetGrayImage()));
    // The default mode searches the skew and straightens the page.
    const TImage turned = Image::ConvertColorityToRGB(TurnedTextPage(1.0, 827, 1169, 100));
    // A null mode stands for the default one, which, unlike the helper Mode, searches for skew.
    const CPtr<Image::IImageDocument> made = services->CreateDocument(turned, nullptr, Path(u"default"), 0);
    // Within what the text-line search measures near 1 degree (it pulls small angles towards 0).
    EXPECT_NEAR(made->GetSkewAngles()->GetSkewAngle().ToDouble(), 1.0, 0.1);
    EXPECT_NE(made->GetImageSize(2), SizeOf(turned));
}

// --- Kill -9 -------------------------------------------------------------------------------------

int64_t g_killAt = 0;

TEST_F(BuildDocumentTest, AKillDuringABuildLeavesTheOldOrTheNewDocument)
{
    const CUnicodeString folder = Path(u"kill");
    const TImage oldPage = RandomColor(29, 13, 1);
    const TImage newPage = RandomGray(29, 13, 2);
    const CPtr<Image::ICreateDocumentMode> mode(Mode(Image::CDM_Preview).Get());
    // The new document is built once only to learn its gray plane. The folder is then emptied and
    // the old document put there, so that the counting build replaces it as the builds in the loop
    // do.
    Create(folder, newPage, nullptr, mode);
    const std::vector<uint8_t> newGray = Pixels(Open(folder)->GetGrayImage());
    FS::DelTree(folder);
    Create(folder, oldPage, nullptr, mode);
    const std::vector<uint8_t> oldGray = Pixels(Open(folder)->GetGrayImage());
    static int64_t counted = 0;
    Image::SetFileOperationHook([](int64_t n) { counted = n; });
    Create(folder, newPage, nullptr, mode);
    Image::SetFileOperationHook(nullptr);
    const int64_t operations = counted;
    ASSERT_GT(operations, 5);
    int oldSeen = 0, newSeen = 0;
    // Runs one pass beyond the last operation. In that pass the kill number is never reached and
    // the child finishes, so a complete new document is among the results.
    for (int64_t n = 1; n <= operations + 1; ++n) {
        SCOPED_TRACE(n);
        FS::DelTree(folder);
        Create(folder, oldPage, nullptr, mode);
        // The child inherits the fixture and the prepared folder. The hook is installed in the
        // child alone, so the parent's own file operations are never hit.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_killAt = n;
            Image::SetFileOperationHook([](int64_t k) {
                if (k == g_killAt) {
                    ::raise(SIGKILL);
                }
            });
            // SIGKILL cannot be caught, so unlike the failure test no destructor or handler gets
            // to tidy up. A child that survives leaves through _exit, which skips the fixture's
            // TearDown that would delete the folder the parent is about to read.
            Create(folder, newPage, nullptr, mode);
            ::_exit(0);
        }
        int status = 0;
        // The child must have ended before the folder is opened, or the parent could read a build
        // still being written.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Opening has to cope with whatever the killed build left, with no help from the process
        // that wrote it.
        const auto document = Open(folder);
        const std::vector<uint8_t> gray = Pixels(document->GetGrayImage());
        const bool isOld = gray == oldGray, isNew = gray == newGray;
        EXPECT_TRUE(isOld || isNew);
        EXPECT_EQ(document->GetColorType(), isOld ? 2 : 1);
        // Both documents were built with a preview, so it must be there whichever one is found.
        EXPECT_FALSE(document->GetPreview().IsNull());
        oldSeen += isOld;
        newSeen += isNew;
    }
    // Both outcomes have to occur: a build that never replaced anything, or one that lost the old
    // document at once, would otherwise pass the checks in the loop.
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

} // namespace

namespace {

// A part at odd offsets of a page with reduced chroma: its colour is the parent's, cut, within the
// split-and-merge bound, which holds only when its chroma cells lie on the parent's grid.
TEST_F(BuildDocumentTest, APartDocumentKeepsItsParentsChromaGrid)
{
    const TImage page = RandomColor(41, 31, 12, true, 0, 0);
    // Only the background bit is cleared, so chroma reduction stays at the mode's default. The
    // ASSERT on the parent confirms that it is on, without which the phases below would mean
    // nothing.
    const CPtr<Image::ICreateDocumentMode> mode(Mode(0, Image::CDM_BackgroundFromPage).Get());
    const auto parent = Create(Path(u"parent"), page, nullptr, mode);
    ASSERT_TRUE(parent->Params->HasAttribute(Image::DPB_ChromaDownsampled));
    // Shows first that this page survives the reduction within one level. Only then can a larger
    // error in a part be put down to its chroma grid.
    EXPECT_LE(MaxChannelError(Pixels(parent->GetColorImage()), Pixels(page)), 1);
    struct Case {
        Vtrl::CRect rect;
        bool phaseX, phaseY;
    };
    int n = 0;
    // The parent's grid starts at 0, so the phases are the parities of the left and top edges: (3,
    // 5) gives both, (4, 7) only Y, (1, 2) only X. A part that starts on an odd column begins in
    // the middle of a two-pixel chroma cell.
    for (const Case& c :
         {Case{{3, 5, 23, 19}, true, true}, Case{{4, 7, 31, 30}, false, true}, Case{{1, 2, 40, 31}, true, false}}) {
        SCOPED_TRACE(n);
        const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        region->SetRect(c.rect);
        CPtr<Image::IImageDocument> made;
        const CUnicodeString folder = Path((u"part" + std::u16string(1, char16_t(u'a' + n++))).c_str());
        parent->CreatePartDocument(made, region, mode, 0, folder);
        ASSERT_FALSE(made.IsNull());
        // Releases the new part so that it is then read back from its folder through a separate
        // object.
        made.Release();
        const auto part = Open(folder);
        EXPECT_EQ(part->Params->StoredSize, Vtrl::CSize(c.rect.Width(), c.rect.Height()));
        EXPECT_EQ(part->Params->HasAttribute(Image::DPB_ChromaPhaseX), c.phaseX);
        EXPECT_EQ(part->Params->HasAttribute(Image::DPB_ChromaPhaseY), c.phaseY);
        EXPECT_LE(MaxChannelError(Pixels(part->GetColorImage()),
                                  Pixels(Image::CutImageToRect(parent->GetColorImage(), c.rect))),
                  1);
        // The part's converters lead from its own page back onto the parent's.
        Vtrl::CPoint origin(0, 0);
        // The top left pixel of the part must map to the corner of the cut, for example (0, 0) to
        // (3, 5) in the first case.
        part->GetCoordinatesConverter(2, 0)->ConvertPoint(origin, false);
        EXPECT_EQ(origin, Vtrl::CPoint(c.rect.left, c.rect.top));
    }
}

} // namespace
