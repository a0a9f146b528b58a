// The six edits of a document's page (the images, the auxiliary cache and the converters) and the
// building of part documents.
#include "document/creation/partdocuments.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Image/auxiliaryimage.h"
#include "Image/paintregions.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/guid.h"
#include "document/folder/folderoperations.h"
#include "document/records/createdocumentmode.h"
#include "documentfolderfiles.h"
#include "imagemodel/auxiliary/auxiliaryimage.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "internalerror.h"
#include "skew/skewangles.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace {

using namespace DocumentFiles;
using Image::CImageDocumentImpl;
using TestSupport::RaisesInternalError;
namespace FS = Vtrl::FileSystem;

// What the fake objects were asked, in order.
std::vector<std::string> g_calls;

// Auxiliary data of one size that records the edits it is asked for; `refused` names the one edit
// it cannot follow.
class CFakeData final : public Image::IAuxiliaryData {
public:
    // An empty `refused` makes a fake that follows any edit, because the prefix test in Answer is
    // paired with a check for emptiness. The size must be that of the page under test: the sizes
    // of the edited copies are worked out from it.
    CFakeData(std::string name, Vtrl::CSize size, std::string refused = {})
        : m_name(std::move(name)), m_size(size), m_refused(std::move(refused))
    {
    }
    bool IsPersistent() const override { return false; }
    // Exact comparison, with no tolerance: a copy that is off by one column counts as not
    // matching.
    bool MatchesImageSize(Vtrl::CSize size) const override { return size == m_size; }
    CPtr<Image::IAuxiliaryData> Stretch(Vtrl::CSize size, int32_t resolution) const override
    {
        return Answer("stretch " + std::to_string(size.cx) + "x" + std::to_string(size.cy) + " " +
                          std::to_string(resolution),
                      size);
    }
    CPtr<Image::IAuxiliaryData> Rotate(const Vtrl::rational& angle) const override
    {
        // Only 90 and 270 degrees swap the sides, so a 16x12 object turned by 90 answers 12x16.
        // Any other angle, 180 included, keeps the size.
        const bool turns = angle == Vtrl::rational(90) || angle == Vtrl::rational(270);
        return Answer("rotate " + std::to_string(angle.Numerator()) + "/" + std::to_string(angle.Denominator()),
                      turns ? Vtrl::CSize(m_size.cy, m_size.cx) : m_size);
    }
    CPtr<Image::IAuxiliaryData> Mirror(int32_t direction) const override
    {
        return Answer("mirror " + std::to_string(direction), m_size);
    }
    CPtr<Image::IAuxiliaryData> Invert() const override { return Answer("invert", m_size); }
    CPtr<Image::IAuxiliaryData> Cut(const Vtrl::CRect& r) const override
    {
        // The right and bottom edges are exclusive, so the cut 3,4,11,10 yields 8x6.
        return Answer("cut " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                          "," + std::to_string(r.bottom),
                      Vtrl::CSize(r.right - r.left, r.bottom - r.top));
    }
    const std::string& Name() const { return m_name; }
    const std::string& Edited() const { return m_edited; }

private:
    // Shared by the edits above. The call is logged before the refusal is decided, so a refused
    // edit still leaves an entry in g_calls; ExpectCache relies on that when it counts two calls.
    CPtr<Image::IAuxiliaryData> Answer(const std::string& call, Vtrl::CSize size) const
    {
        g_calls.push_back(m_name + ": " + call);
        // rfind with position 0 is a prefix test: "rotate" matches "rotate 90/1" whatever the
        // arguments are. An empty string is a prefix of any text, so without the second condition
        // a fake with nothing to refuse would refuse everything.
        if (call.rfind(m_refused, 0) == 0 && !m_refused.empty()) {
            return nullptr;
        }
        // The original stays untouched and the edit is noted on a new object. That lets a test
        // tell an edited copy, whose Edited() holds the call, from the object it put in the cache,
        // whose Edited() is empty.
        const CPtr<CFakeData> copy(new CFakeData(m_name, size, m_refused));
        copy->m_edited = call;
        return CPtr<Image::IAuxiliaryData>(copy.Get());
    }

    std::string m_name;
    Vtrl::CSize m_size;
    std::string m_refused;
    std::string m_edited;
};

// A gray page whose every pixel has its own value (w x h <= 256).
CPtr<Image::IImage> NumberedGray(int32_t width, int32_t height)
{
    const CPtr<Image::IImage> image(new Image::CMappedGrayImage(u"", 0, 1, width, height, 300, 4));
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        // Each locked line is unlocked before the next one is taken, so the writer never has two
        // lines out at once.
        uint8_t* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // For a 16x12 page the values run from 0 to 11 * 16 + 15 = 191. Above 256 pixels the
            // cast would wrap and values would repeat, and a converter pointing at the wrong pixel
            // could then still find an equal value.
            line[x] = static_cast<uint8_t>(y * width + x);
        }
        writer->UnlockLine(y);
    }
    return image;
}

Vtrl::CSize PartSizeOf(const CPtr<Image::IImage>& image)
{
    const auto info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

uint8_t GrayAt(const std::vector<uint8_t>& pixels, Vtrl::CSize size, Vtrl::CPoint p)
{
    // Rows are packed without padding, so in a page 16 wide the point (5, 2) is at index 2 * 16 +
    // 5 = 37. The index is not checked here; the caller must have made sure that the point lies
    // within `size`.
    return pixels[static_cast<size_t>(p.y) * static_cast<size_t>(size.cx) + static_cast<size_t>(p.x)];
}

// Every pixel of `before` is found where the converter takes it in `after`, with `value` applied.
void ExpectConverterMapsPixels(
    const CPtr<Image::IImage>& before, const CPtr<Image::IImage>& after,
    const CPtr<Image::ICoordinatesConverter>& converter, Vtrl::CRect within,
    uint8_t (*value)(uint8_t) = [](uint8_t v) { return v; })
{
    // The converter is dereferenced right below, so a null one has to end the check here. A failed
    // ASSERT leaves this helper but not the test that called it.
    ASSERT_FALSE(converter.IsNull());
    EXPECT_EQ(converter->GetSourceSize(), PartSizeOf(before));
    EXPECT_EQ(converter->GetTargetSize(), PartSizeOf(after));
    const std::vector<uint8_t> old = Pixels(before);
    const std::vector<uint8_t> now = Pixels(after);
    // Guards against an empty `within`: the loops would then run no comparison and the check would
    // pass without having looked at a pixel.
    int checked = 0;
    for (int32_t y = within.top; y < within.bottom; ++y) {
        for (int32_t x = within.left; x < within.right; ++x) {
            Vtrl::CPoint p(x, y);
            // The point is converted in place, which is why a fresh one is made for each pixel and
            // the old page is read at {x, y} below.
            converter->ConvertPoint(p, false);
            // Fatal rather than EXPECT, because GrayAt indexes the vector unchecked and a point
            // off the page would read outside it.
            ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < PartSizeOf(after).cx && p.y < PartSizeOf(after).cy)
                << x << "," << y;
            // `value` is applied to the old pixel, not to the new one. With the default the two
            // must be equal; with the function of the inversion test an old 10 must have become
            // 245.
            EXPECT_EQ(GrayAt(now, PartSizeOf(after), p), value(GrayAt(old, PartSizeOf(before), {x, y})))
                << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// Fixture for the edits that change a document's cache and a pair of images. Tests that loop over
// cases call SetUp and Fill again for each case, since the counts in ExpectCache hold for a single
// edit on a freshly filled cache.
class DocumentEdits : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadModules(); }
    void SetUp() override
    {
        // The log is global and outlives a test, so it is emptied together with the making of a
        // new document.
        g_calls.clear();
        m_document = new CImageDocumentImpl();
    }
    // The cache holds "follows" (any edit) and "refuses" (not `refused`).
    void Fill(Vtrl::CSize size, const std::string& refused)
    {
        // Objects go straight into the cache rather than through SetAuxiliaryObject, so a document
        // that was never opened from a folder is enough here.
        m_document->AuxiliaryCache.Set(u"follows", CPtr<Vtrl::IObject>(new CFakeData("follows", size)));
        m_document->AuxiliaryCache.Set(u"refuses", CPtr<Vtrl::IObject>(new CFakeData("refuses", size, refused)));
    }
    // The cache after the edit: "follows" edited by `call`, "refuses" gone.
    void ExpectCache(const std::string& call) const
    {
        EXPECT_EQ(m_document->AuxiliaryCache.GetCount(), 1);
        const CPtr<Vtrl::IObject>* follows = m_document->AuxiliaryCache.Lookup(u"follows");
        // Lookup gives a pointer to the entry, null if the key is absent, so it must be checked
        // before it is dereferenced below.
        ASSERT_NE(follows, nullptr);
        const auto* fake = dynamic_cast<const CFakeData*>(follows->Get());
        ASSERT_NE(fake, nullptr);
        // Also shows that the entry was replaced by the edited copy, since the object that Fill
        // stored has an empty Edited().
        EXPECT_EQ(fake->Edited(), call);
        EXPECT_EQ(m_document->AuxiliaryCache.Lookup(u"refuses"), nullptr);
        // One call for each of the two objects: the refusal was logged as well, and neither object
        // was asked twice.
        EXPECT_EQ(g_calls.size(), 2u);
    }

    CPtr<CImageDocumentImpl> m_document;
};

TEST_F(DocumentEdits, StretchPicksTheTransformerAndTheConverter)
{
    // `doubled` expects the result to be wrapped in CImageWithModifiedInfo, `identical` expects
    // the converter that leaves points in place.
    struct CCase {
        bool bw;
        Vtrl::CSize size;
        bool doubled;
        bool identical;
    };
    // 200x160 is exactly twice 100x80 on both sides. One row more, or a black and white page, must
    // take the general stretch; the last row keeps the size and changes just the resolution.
    const CCase cases[] = {
        {false, {200, 160}, true, false},
        {false, {200, 161}, false, false},
        {true, {200, 160}, false, false},
        {false, {100, 80}, false, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.cx) + "x" + std::to_string(c.size.cy) + (c.bw ? " bw" : ""));
        // The framework runs SetUp once for the whole test. Without this call the log would hold
        // four entries after the second case and ExpectCache would fail.
        SetUp();
        Fill({100, 80}, "stretch");
        const CPtr<Image::IImage> page = c.bw ? StripedBW(100, 80) : RandomGray(100, 80, 3);
        // The edit replaces the images through these references, so `page` keeps the original for
        // the comparison below.
        CPtr<Image::IImage> image = page;
        CPtr<Image::IImage> companion = StripedBW(100, 80);
        const CPtr<Image::ICoordinatesConverter> converter =
            Image::StretchDocumentImages(*m_document, image, companion, c.size, 150);
        EXPECT_EQ(PartSizeOf(image), c.size);
        EXPECT_EQ(PartSizeOf(companion), c.size);
        EXPECT_EQ(image->GetImageInfo()->GetHorizontalResolution(), 150);
        EXPECT_EQ(companion->GetImageInfo()->GetHorizontalResolution(), 150);
        // Both transformers replicate pixels; the double-size one is told by the wrapper that
        // carries its resolution (the general stretch of an unchanged size also wraps).
        EXPECT_EQ(Pixels(image), Pixels(Image::StretchImageToSize(page, c.size, 150, 150, 0)));
        if (!c.identical) {
            EXPECT_EQ(dynamic_cast<Image::CImageWithModifiedInfo*>(image.Get()) != nullptr, c.doubled);
        }
        EXPECT_EQ(converter->GetSourceSize(), Vtrl::CSize(100, 80));
        EXPECT_EQ(converter->GetTargetSize(), c.size);
        EXPECT_EQ(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(converter.Get()) != nullptr, c.identical);
        ExpectCache("stretch " + std::to_string(c.size.cx) + "x" + std::to_string(c.size.cy) + " 150");
    }
    // The stretch converter against the page's corners.
    const CPtr<Image::ICoordinatesConverter> stretch(new Image::CStretchCoordinatesConverter({100, 80}, {200, 160}));
    // The last pixel of the page. Doubled, it covers columns 198 to 199 and rows 158 to 159, and a
    // converter may choose any point of that block.
    Vtrl::CPoint corner(99, 79);
    stretch->ConvertPoint(corner, false);
    EXPECT_TRUE(corner.x >= 198 && corner.x <= 199 && corner.y >= 158 && corner.y <= 159);
}

TEST_F(DocumentEdits, RotationMirrorAndCutConvertEveryPixel)
{
    // The sides differ, so a rotation that forgot to swap them would show in the size; the
    // distinct values show where each pixel went.
    const CPtr<Image::IImage> page = NumberedGray(16, 12);
    // `call` is the text the fakes log for the edit, `size` the expected size of both results, and
    // `within` the part of the old page whose pixels still exist afterwards.
    struct CCase {
        std::string name;
        std::function<CPtr<Image::ICoordinatesConverter>(CPtr<Image::IImage>&, CPtr<Image::IImage>&)> edit;
        std::string call;
        Vtrl::CSize size;
        Vtrl::CRect within;
    };
    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect(Vtrl::CRect(3, 4, 11, 10));
    // The lambdas capture by reference and read m_document when they are called, so each works on
    // the document that SetUp has just made for its case and not on the one present here.
    const std::vector<CCase> cases = {
        {"rotate",
         [&](CPtr<Image::IImage>& image, CPtr<Image::IImage>& companion) {
             return Image::RotateDocumentImages(*m_document, image, companion, Vtrl::rational(90), {}, false);
         },
         "rotate 90/1",
         {12, 16},
         {0, 0, 16, 12}},
        {"mirror",
         [&](CPtr<Image::IImage>& image, CPtr<Image::IImage>& companion) {
             return Image::MirrorDocumentImages(*m_document, image, companion);
         },
         "mirror 0",
         {16, 12},
         {0, 0, 16, 12}},
        {"cut",
         [&](CPtr<Image::IImage>& image, CPtr<Image::IImage>& companion) {
             // Pixels outside the region have no place in the result, so this case compares just
             // the cut rectangle, 3,4 to 11,10, while the other two compare the whole page.
             return Image::CutDocumentImages(*m_document, image, companion, region, {});
         },
         "cut 3,4,11,10",
         {8, 6},
         {3, 4, 11, 10}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Takes the edit's name up to the first blank, "rotate" from "rotate 90/1", as the prefix
        // that the second fake refuses.
        Fill({16, 12}, c.call.substr(0, c.call.find(' ')));
        CPtr<Image::IImage> image = page;
        CPtr<Image::IImage> companion = StripedBW(16, 12);
        const CPtr<Image::ICoordinatesConverter> converter = c.edit(image, companion);
        EXPECT_EQ(PartSizeOf(image), c.size);
        EXPECT_EQ(PartSizeOf(companion), c.size);
        // The companion must still be a black and white image after the edit, not one converted
        // along the way.
        EXPECT_EQ(companion->GetColorType(), Image::ICT_RLE);
        ExpectConverterMapsPixels(page, image, converter, c.within);
        ExpectCache(c.call);
    }
}

TEST_F(DocumentEdits, InversionKeepsTheGeometry)
{
    Fill({16, 12}, "invert");
    const CPtr<Image::IImage> page = NumberedGray(16, 12);
    CPtr<Image::IImage> image = page;
    CPtr<Image::IImage> companion = StripedBW(16, 12);
    Image::InvertDocumentImages(*m_document, image, companion);
    // This edit returns no converter, as no pixel moves; an identical one is made here so that the
    // shared check can compare the values in place.
    ExpectConverterMapsPixels(page, image, new Image::CIdenticalCoordinatesConverter({16, 12}), {0, 0, 16, 12},
                              [](uint8_t v) { return static_cast<uint8_t>(255 - v); });
    EXPECT_NE(Pixels(companion), Pixels(StripedBW(16, 12)));
    ExpectCache("invert");
}

TEST_F(DocumentEdits, APreTransformationRunsBeforeAuxiliaryObjects)
{
    const CPtr<Image::IMirrorParams> params = Vtrl::CreateObject<Image::IMirrorParams>(Image::MirrorParamsName);
    // Turns the page upside down, so the returned converter has to move points for the pixel check
    // to pass.
    params->SetDirection(Image::MD_TopBottom);
    const CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm(Image::MirrorTransformerName, params);
    const CPtr<Image::IImage> page = NumberedGray(16, 12);
    CPtr<Image::IImage> image = page;
    CPtr<Image::IImage> companion = StripedBW(16, 12);
    // Runs while the cache is still empty, as SetUp left it. It has to come before Fill, after
    // which the same call must raise.
    const CPtr<Image::ICoordinatesConverter> converter =
        Image::RunPreTransformation(*m_document, image, companion, algorithm);
    ExpectConverterMapsPixels(page, image, converter, {0, 0, 16, 12});
    EXPECT_EQ(PartSizeOf(companion), Vtrl::CSize(16, 12));

    // Nothing is refused here: both objects would follow any edit, and their mere presence in the
    // cache must still raise the error.
    Fill({16, 12}, "");
    EXPECT_TRUE(RaisesInternalError([&] { Image::RunPreTransformation(*m_document, image, companion, algorithm); }));
    EXPECT_TRUE(RaisesInternalError([&] {
        CPtr<Image::IImage> none;
        Image::RunPreTransformation(*m_document, none, companion, algorithm);
    }));
}

TEST_F(DocumentEdits, AnEditedCopyOfAnotherSizeIsRefused)
{
    // A copy that claims another size than the new page is a fault of the object.
    m_document->AuxiliaryCache.Set(u"wrong", CPtr<Vtrl::IObject>(new CFakeData("wrong", {17, 12})));
    CPtr<Image::IImage> image = NumberedGray(16, 12);
    CPtr<Image::IImage> companion;
    EXPECT_TRUE(RaisesInternalError([&] { Image::MirrorDocumentImages(*m_document, image, companion); }));
}

// --- Part documents ------------------------------------------------------------------------------

class PartDocuments : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadModules(); }
    void SetUp() override
    {
        CUnicodeString name(u"parts-");
        // A new folder name for each test keeps tests and parallel runs from meeting each other's
        // files; TearDown removes the whole tree.
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override { FS::DelTree(m_root); }
    // What the part's build is handed, made as CreatePartDocument makes it; the part's cache then
    // holds the objects cut along.
    Image::CDocumentBuildArguments Prepare(CImageDocumentImpl& parent, const CPtr<Image::IRegion>& region,
                                           const CPtr<Image::ICreateDocumentMode>& mode, uint32_t flags)
    {
        const Image::CPartDocumentBuild build = Image::PreparePartDocument(parent, region, mode, flags);
        // The test with several cases calls this repeatedly, so keys from the previous part must
        // not remain.
        Cache.clear();
        for (const auto& node : build.Part->AuxiliaryCache) {
            Cache.push_back(node.Key.ToUtf8());
        }
        // Keeps the part alive after `build` goes out of scope, so that a test can still look at
        // the objects in its cache.
        Part = build.Part;
        return build.Arguments;
    }
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }

    CPtr<CImageDocumentImpl> Part;
    std::vector<std::string> Cache;
    CUnicodeString m_root;
};

TEST_F(PartDocuments, APartIsCutWithItsAuxiliaryObjectsOnTheParentsChromaGrid)
{
    const CUnicodeString folder = Path(u"parent");
    // The parent is written with reduced chroma; the phases and the chroma bit checked below
    // follow from this flag.
    WriteFolder(folder, Content(RandomColor(40, 30, 5), StripedBW(40, 30), nullptr, Image::DPB_ChromaDownsampled));
    const CPtr<CImageDocumentImpl> parent(new CImageDocumentImpl());
    ASSERT_TRUE(parent->Open(folder, false));
    parent->SetAuxiliaryObject(u"mask", CPtr<Vtrl::IObject>(new Image::CAuxiliaryImage(RandomGray(40, 30, 2), 0, {})));
    // Stored, not loaded: the part loads it.
    parent->AuxiliaryCache.DeleteAll();

    const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
    // The first argument selects the bits to set and the second gives their values: -1 selects
    // them all, so the attributes become exactly this one bit.
    mode->SetAttributes(-1, Image::CDM_DoubleLowResolution);
    const CPtr<Image::IRegion> garbage = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // Given in the parent's coordinates. The part starts at (3, 4), so its own mode must hold this
    // rectangle as 2,2,6,6.
    garbage->SetRect(Vtrl::CRect(5, 6, 9, 10));
    mode->GetRegionsWithGarbage()->Add(garbage.Get(), 3, 0);
    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // An odd left edge with an even top edge gives the two phases different values, so swapping
    // them would be noticed.
    region->SetRect(Vtrl::CRect(3, 4, 23, 20));

    const Image::CDocumentBuildArguments Built =
        Prepare(*parent, region, CPtr<Image::ICreateDocumentMode>(mode.Get()), Image::PDF_NoSourceInfo);
    EXPECT_EQ(PartSizeOf(Built.Image), Vtrl::CSize(20, 16));
    EXPECT_EQ(Built.Image->GetColorType(), Image::ICT_RGB);
    ASSERT_FALSE(Built.BWImage.IsNull());
    EXPECT_EQ(Pixels(Built.BWImage), Pixels(Image::CutImageToRect(StripedBW(40, 30), Vtrl::CRect(3, 4, 23, 20))));
    EXPECT_TRUE(Built.NoSourceInfo);
    // Left edge 3 is odd, top edge 4 even, the parent's phases (0, 0).
    EXPECT_TRUE(Built.PhaseX);
    EXPECT_FALSE(Built.PhaseY);
    // The caller asked for DoubleLowResolution and not for reduced chroma; the part's mode drops
    // the first and takes the second from the parent.
    const int32_t bits = Built.Mode->GetAttributes();
    EXPECT_NE(bits & Image::CDM_ChromaDownsampled, 0);
    EXPECT_EQ(bits & Image::CDM_DoubleLowResolution, 0);
    EXPECT_EQ(Built.Mode->GetRegionsWithGarbage()->GetAt(0)->GetRegion()->GetBoundingRect(), Vtrl::CRect(2, 2, 6, 6));
    // The caller's mode is unchanged.
    EXPECT_EQ(mode->GetAttributes(), Image::CDM_DoubleLowResolution);
    EXPECT_EQ(mode->GetRegionsWithGarbage()->GetAt(0)->GetRegion()->GetBoundingRect(), Vtrl::CRect(5, 6, 9, 10));
    // The cut's top left corner in the parent must become the part's origin.
    Vtrl::CPoint corner(3, 4);
    Built.SourceConverter->ConvertPoint(corner, false);
    EXPECT_EQ(corner, Vtrl::CPoint(0, 0));
    // The mask went along, cut; the parent now holds it loaded.
    EXPECT_EQ(Cache, std::vector<std::string>{"mask"});
    const auto* mask = dynamic_cast<Image::IAuxiliaryImage*>(Part->AuxiliaryCache.Get(u"mask").Get());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(Pixels(mask->GetImage()),
              Pixels(Image::CutImageToRect(RandomGray(40, 30, 2), Vtrl::CRect(3, 4, 23, 20))));
    // The cache was emptied before the build, so an entry here can have come only from loading the
    // stored object.
    EXPECT_NE(parent->AuxiliaryCache.Lookup(u"mask"), nullptr);
}

TEST_F(PartDocuments, TheFlagsAndTheModeChooseThePages)
{
    const CUnicodeString folder = Path(u"parent");
    WriteFolder(folder, Content(RandomColor(40, 30, 5), StripedBW(40, 30)));
    const CPtr<CImageDocumentImpl> parent(new CImageDocumentImpl());
    ASSERT_TRUE(parent->Open(folder, false));
    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // Starts at the origin, so no phase shift can arise in these cases.
    region->SetRect(Vtrl::CRect(0, 0, 10, 10));
    struct CCase {
        int32_t modeBits;
        uint32_t flags;
        Image::TImageColorType type;
        bool companion;
        bool chromaBit;
    };
    // With BWOnly the black and white page becomes the main image, hence ICT_RLE and no companion;
    // PDF_NoBWPage drops the companion but keeps the color page. This parent is written without
    // the chroma flag, unlike the one in the test above.
    const CCase cases[] = {
        {0, 0, Image::ICT_RGB, true, false},
        {Image::CDM_ColorAsGray, 0, Image::ICT_Gray, true, false},
        {Image::CDM_BWOnly, 0, Image::ICT_RLE, false, false},
        {0, Image::PDF_NoBWPage, Image::ICT_RGB, false, false},
        // The parent does not reduce chroma: the bit follows it unless kept.
        {Image::CDM_ChromaDownsampled, 0, Image::ICT_RGB, true, false},
        {Image::CDM_ChromaDownsampled, Image::PDF_KeepChromaBit, Image::ICT_RGB, true, true},
    };
    int index = 0;
    for (const CCase& c : cases) {
        SCOPED_TRACE(index);
        const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
        mode->SetAttributes(-1, c.modeBits);
        ++index;
        const Image::CDocumentBuildArguments Built =
            Prepare(*parent, region, CPtr<Image::ICreateDocumentMode>(mode.Get()), c.flags);
        EXPECT_EQ(Built.Image->GetColorType(), c.type);
        EXPECT_EQ(!Built.BWImage.IsNull(), c.companion);
        EXPECT_EQ((Built.Mode->GetAttributes() & Image::CDM_ChromaDownsampled) != 0, c.chromaBit);
        EXPECT_EQ(Built.PhaseX, false);
        EXPECT_FALSE(Built.NoSourceInfo);
    }
    // A region reaching outside the page is a fault of the caller.
    region->SetRect(Vtrl::CRect(35, 25, 41, 30));
    CPtr<Image::IImageDocument> out;
    EXPECT_TRUE(RaisesInternalError([&] {
        parent->CreatePartDocument(out, region, CPtr<Image::ICreateDocumentMode>(new Image::CCreateDocumentMode()), 0,
                                   Path(u"outside"));
    }));
}

} // namespace

namespace {

// With the library's own build: the part is a document of its own whose stored auxiliary objects
// are the parent's, cut.
TEST(PartDocumentsBuilt, ThePartStoresItsParentsObjectsCut)
{
    // There is no fixture here, so the modules are loaded, and the folder made and deleted, by the
    // test itself.
    LoadModules();
    CUnicodeString name(u"builtparts-");
    name += Vtrl::CreateGuidText();
    const CUnicodeString root = FS::Merge(FS::GetVirtualRootDir(), name);
    const CUnicodeString parentFolder = FS::Merge(root, u"parent");
    WriteFolder(parentFolder, Content(RandomGray(40, 30, 5), StripedBW(40, 30)));
    const CPtr<CImageDocumentImpl> parent(new CImageDocumentImpl());
    ASSERT_TRUE(parent->Open(parentFolder, false));
    parent->SetAuxiliaryObject(u"mask", CPtr<Vtrl::IObject>(new Image::CAuxiliaryImage(RandomGray(40, 30, 2), 0, {})));
    // Leaves the mask in the parent's folder alone, so the part can get it only if the parent
    // loads it again.
    parent->AuxiliaryCache.DeleteAll();

    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect(Vtrl::CRect(3, 4, 23, 20));
    const CUnicodeString partFolder = FS::Merge(root, u"part");
    // No skew search, no background measured on the page (their finders are another component's)
    // and no TIFF files (the format module is not loaded here).
    const CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
    // Here the mask selects three bits and the value 0 clears them; the other attributes keep
    // their defaults.
    mode->SetAttributes(Image::CDM_BackgroundFromPage | Image::CDM_TiffBWPage | Image::CDM_TiffPlanesForTextualSource,
                        0);
    mode->SetSkewFlags(0);
    mode->SetSkewAngles(new Image::CSkewAngles());
    CPtr<Image::IImageDocument> out;
    parent->CreatePartDocument(out, region, CPtr<Image::ICreateDocumentMode>(mode.Get()), 0, partFolder);
    ASSERT_FALSE(out.IsNull());
    // Lets go of the built document before its folder is opened anew, so the checks below read
    // what was written there and not objects still in memory.
    out.Release();
    const CPtr<CImageDocumentImpl> part(new CImageDocumentImpl());
    ASSERT_TRUE(part->Open(partFolder, false));
    EXPECT_EQ(part->GetImageSize(2), Vtrl::CSize(20, 16));
    EXPECT_EQ(Pixels(part->GetGrayImage()), Pixels(Image::CutImageToRect(RandomGray(40, 30, 5), {3, 4, 23, 20})));
    // Looks in the list of stored files, not in the cache, and does so before GetAuxiliaryObject
    // asks for the mask: the object must have been written with the part.
    ASSERT_NE(part->Params->AuxiliaryFiles.Lookup(u"mask"), nullptr);
    const auto* mask = dynamic_cast<Image::IAuxiliaryImage*>(part->GetAuxiliaryObject(u"mask").Get());
    ASSERT_NE(mask, nullptr);
    // RandomGray gives the same pixels for the same size and seed, so calling it again stands for
    // the mask that was stored in the parent.
    EXPECT_EQ(Pixels(mask->GetImage()), Pixels(Image::CutImageToRect(RandomGray(40, 30, 2), {3, 4, 23, 20})));
    // The parent is unchanged but for its loaded objects.
    EXPECT_EQ(Pixels(parent->GetGrayImage()), Pixels(RandomGray(40, 30, 5)));
    EXPECT_NE(parent->AuxiliaryCache.Lookup(u"mask"), nullptr);

    FS::DelTree(root);
}

} // namespace
