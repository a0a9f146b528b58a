// The create-document mode: defaults, setters and their checks, ResetGeometry and Clone, and the
// archive in its versions with damaged forms refused.
#include "document/records/createdocumentmode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Image/algorithm.h"
#include "Image/createdocumentmode.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/ptrowner.h"
#include "documentarchivewriter.h"
#include "imagemodel/auxiliary/auxiliaryimage.h"
#include "internalerror.h"
#include "skew/skewangles.h"
#include "streamfile.h"

namespace {

using DocumentTest::Bytes;
using DocumentTest::CModeItems;
using DocumentTest::CWriter;
using DocumentTest::ModeArchive;
using Image::CColorDescription;
using Image::CCreateDocumentMode;
using Image::ICreateDocumentMode;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;
using Vtrl::CSize;

const char16_t* const ArchiveName = u"mode.arc";
const CColorDescription White{255, 255, 255, 0, 1, 0x00FFFFFF};

// Fixture for every test below. It holds no state of its own, so each test builds the modes it
// needs.
class CreateDocumentMode : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, and so ahead of every creation of an object
    // by name in the helpers below.
    static void SetUpTestSuite() { Vtrl::InitializeModules(); }
};

CPtr<ICreateDocumentMode> NewMode()
{
    return Vtrl::CreateObject<ICreateDocumentMode>(Image::CreateDocumentModeName);
}

// The arguments are the left, top, right and bottom edges, so Rect(20, 20, 30, 40) is 10 wide and
// 20 high.
CPtr<Image::IRegion> Rect(int32_t l, int32_t t, int32_t r, int32_t b)
{
    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect(Vtrl::CRect(l, t, r, b));
    return region;
}

// In both uses `main` is also one of the angles in `list`.
CPtr<Image::CSkewAngles> Angles(int32_t attributes, std::vector<Vtrl::rational> list, Vtrl::rational main)
{
    const CPtr<Image::CSkewAngles> angles(new Image::CSkewAngles());
    Vtrl::CArray<Vtrl::rational> array;
    for (const auto& angle : list) {
        array.Add(angle);
    }
    angles->SetAngles(array, main);
    angles->SetAttributes(-1, attributes);
    return angles;
}

CPtr<Image::IAlgorithm> StretchAlgorithm(double scale)
{
    const CPtr<Image::IStretchParams> params = Vtrl::CreateObject<Image::IStretchParams>(Image::StretchParamsName);
    params->SetScale(scale);
    return Image::CreateAlgorithm(u"Image.StretchTransformer", CPtr<Vtrl::IObject>(params));
}

// Loads `bytes` into `mode`; the error name (the archive's name checked), empty when it loaded.
std::string LoadError(ICreateDocumentMode& mode, const Bytes& bytes)
{
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), ArchiveName);
        // The version under test sits in the bytes themselves; the 3 given to the archive is the
        // same for every load.
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 3);
        mode.Serialize(archive);
        // A successful load must end exactly at the last byte. An item skipped or left unread
        // shows up here even when every getter looks right. The line is not reached when Serialize
        // throws.
        EXPECT_EQ(archive.GetPosition(), int64_t(bytes.size()));
    } catch (const Vtrl::CCheckException& error) {
        // Only check exceptions become a returned name; an exception of another type leaves the
        // helper and fails the calling test.
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(ArchiveName));
        return error.GetErrorName().ToUtf8();
    }
    return {};
}

void ExpectDefaults(const CPtr<ICreateDocumentMode>& mode)
{
    EXPECT_EQ(mode->GetAttributes(), 0x34200800);
    EXPECT_EQ(mode->GetRotationAngle(), Vtrl::rational());
    // 48 is 0x30, two of the six bits that SetSkewFlags keeps.
    EXPECT_EQ(mode->GetSkewFlags(), 48u);
    EXPECT_EQ(mode->GetResolutionX(), 300);
    EXPECT_EQ(mode->GetResolutionY(), 300);
    EXPECT_EQ(mode->GetPaperSize(), CSize(210, 297));
    EXPECT_EQ(mode->GetPreviewSize(), CSize(64, 90));
    EXPECT_EQ(mode->GetBackgroundColor(), White);
    // -1 is also the lowest threshold that an archive may carry.
    EXPECT_EQ(mode->GetThreshold(), -1);
    EXPECT_TRUE(mode->GetPreTransformation().IsNull());
    EXPECT_TRUE(mode->GetSkewAngles().IsNull());
    // The list exists even when it is empty, unlike the two null objects above. ASSERT stops this
    // helper before the next line dereferences the pointer, but the calling test goes on.
    ASSERT_NE(mode->GetRegionsWithGarbage(), nullptr);
    EXPECT_EQ(mode->GetRegionsWithGarbage()->GetCount(), 0);
}

TEST_F(CreateDocumentMode, ANewModeHoldsTheDefaults)
{
    const CPtr<ICreateDocumentMode> mode = NewMode();
    ExpectDefaults(mode);
    // Creation by name gives a separate object each time, not a shared one.
    EXPECT_NE(NewMode(), mode);
    // Ties the number 0x34200800 checked in ExpectDefaults to the named flags, so a changed flag
    // value is noticed as well as a changed default.
    EXPECT_EQ(mode->GetAttributes(), Image::CDM_BackgroundFromPage | Image::CDM_FlushWhenMemoryLow |
                                         Image::CDM_ChromaDownsampled | Image::CDM_TiffPlanesForTextualSource |
                                         Image::CDM_TiffBWPage);
}

TEST_F(CreateDocumentMode, SettersKeepOrRefuseWhatTheyAreGiven)
{
    const CPtr<ICreateDocumentMode> mode = NewMode();
    mode->SetSkewFlags(0xFF);
    // Bits above the low six are dropped without an error: 0xFF & 0x3F = 0x3F.
    EXPECT_EQ(mode->GetSkewFlags(), 0x3Fu);
    // The first argument names the bits to clear and the second the bits to set, and setting wins
    // where they overlap: 0x34200800 without 0x10, then with 0x30, gives 0x34200830.
    mode->SetAttributes(0x10, 0x30);
    EXPECT_EQ(mode->GetAttributes(), 0x34200830);
    // The setter applies no range check; the limit of 255 holds when an archive is loaded.
    mode->SetThreshold(1000);
    EXPECT_EQ(mode->GetThreshold(), 1000);
    const CColorDescription noColour{};
    mode->SetBackgroundColor(noColour);
    EXPECT_EQ(mode->GetBackgroundColor(), noColour);
    // 1 is the smallest resolution accepted, and the two directions are independent.
    mode->SetResolution(1, 600);
    EXPECT_EQ(mode->GetResolutionY(), 600);
    mode->SetPreviewSize({1, 1});
    EXPECT_EQ(mode->GetPreviewSize(), CSize(1, 1));

    // Sizes in millimetres, width first, indexed by the format number. These six are all the
    // formats: 6 and -1 are refused below.
    const CSize papers[] = {{297, 420}, {210, 297}, {148, 210}, {216, 356}, {216, 279}, {184, 267}};
    for (int32_t format = 0; format < 6; ++format) {
        mode->SetPaperFormat(format);
        EXPECT_EQ(mode->GetPaperSize(), papers[format]) << format;
    }
    // No format has this size, so a refused call that still changed the paper would be seen at the
    // end of the test.
    mode->SetPaperSize({1, 2});
    // Each pair call has one good and one bad value, so both components must be checked. The calls
    // run in the loop below, all on the same mode.
    const std::function<void()> refused[] = {
        [&] { mode->SetPaperFormat(6); },      [&] { mode->SetPaperFormat(-1); },
        [&] { mode->SetResolution(0, 300); },  [&] { mode->SetResolution(300, -1); },
        [&] { mode->SetPaperSize({0, 297}); }, [&] { mode->SetPaperSize({210, 0}); },
        [&] { mode->SetPreviewSize({0, 1}); }, [&] { mode->SetPreviewSize({1, 0}); },
    };
    for (const auto& call : refused) {
        EXPECT_TRUE(RaisesInternalError(call));
    }
    EXPECT_EQ(mode->GetPaperSize(), CSize(1, 2));
    // SetResolution(300, -1) was refused for its second value, and its valid first value must not
    // have been stored either: x is still 1.
    EXPECT_EQ(mode->GetResolutionX(), 1);
    EXPECT_EQ(mode->GetPreviewSize(), CSize(1, 1));
}

TEST_F(CreateDocumentMode, ResetGeometryClearsOnlyTheGeometry)
{
    const CPtr<ICreateDocumentMode> mode = NewMode();
    // Sets every bit, so the bits that ResetGeometry clears stand out as the only zeros.
    mode->SetAttributes(0, -1);
    mode->SetRotationAngle(Vtrl::rational(90));
    mode->SetResolution(200, 100);
    mode->SetPaperFormat(Image::PF_A3);
    mode->SetPreviewSize({10, 20});
    const CColorDescription red{0, 0, 255, 179, 0, 0x0000FF};
    mode->SetBackgroundColor(red);
    mode->SetThreshold(128);
    mode->GetRegionsWithGarbage()->Add(Rect(0, 0, 5, 5).Get(), 3, 0);
    mode->ResetGeometry();
    // Exactly the five bits of 0x520300 are cleared: 0x400000, 0x100000, 0x20000, 0x200 and 0x100.
    EXPECT_EQ(mode->GetAttributes(), ~0x520300);
    EXPECT_EQ(mode->GetRotationAngle(), Vtrl::rational());
    // The reset value is 0, not the 48 that a new mode starts with, so ResetGeometry does not
    // simply restore the defaults.
    EXPECT_EQ(mode->GetSkewFlags(), 0u);
    EXPECT_EQ(mode->GetRegionsWithGarbage()->GetCount(), 0);
    // From here on nothing may have changed. All these values were set to something other than the
    // defaults, so a reset that went too far would show.
    EXPECT_EQ(mode->GetResolutionX(), 200);
    EXPECT_EQ(mode->GetResolutionY(), 100);
    EXPECT_EQ(mode->GetPaperSize(), CSize(297, 420));
    EXPECT_EQ(mode->GetPreviewSize(), CSize(10, 20));
    EXPECT_EQ(mode->GetBackgroundColor(), red);
    EXPECT_EQ(mode->GetThreshold(), 128);
}

// A mode holding something in every item.
CPtr<ICreateDocumentMode> FullMode()
{
    const CPtr<ICreateDocumentMode> mode = NewMode();
    // Clearing with -1 drops the defaults, leaving exactly 0x01040300. Its 0x300 part is among the
    // bits ResetGeometry clears, so resetting a clone really changes its attributes.
    mode->SetAttributes(-1, 0x01040300);
    mode->SetRotationAngle(Vtrl::rational(7, 3));
    mode->SetSkewFlags(5);
    // The two directions differ, so swapping them on storing or loading would be noticed.
    mode->SetResolution(150, 75);
    mode->SetPaperFormat(Image::PF_USLegal);
    mode->SetPreviewSize({32, 45});
    // The three colour bytes differ, so a swapped channel would show. Red is the low byte, here
    // 0x99.
    mode->SetBackgroundColor(Image::ColorDescriptionFromPacked(0x00336699));
    // Must stay within -1 to 255, or the stored mode could not be loaded back.
    mode->SetThreshold(200);
    mode->GetRegionsWithGarbage()->Add(Rect(0, 0, 10, 10).Get(), 4, 0);
    mode->GetRegionsWithGarbage()->Add(Rect(20, 20, 30, 40).Get(), Image::DefaultGarbageSize, Image::GRF_WhiteSpecks);
    mode->SetPreTransformation(StretchAlgorithm(0.5));
    // The attributes must not be 0 here: skew angles without a request bit are refused on loading.
    mode->SetSkewAngles(Angles(0x30, {Vtrl::rational(1, 2), Vtrl::rational(3, 4)}, Vtrl::rational(1, 2)));
    return mode;
}

// Compares the stored forms first and then each getter, which names the item that differs and also
// catches a loaded object whose getter disagrees with what it stores.
void ExpectSameValues(const CPtr<ICreateDocumentMode>& a, const CPtr<ICreateDocumentMode>& b)
{
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(a.Get(), b.Get()));
    EXPECT_EQ(a->GetAttributes(), b->GetAttributes());
    EXPECT_EQ(a->GetRotationAngle(), b->GetRotationAngle());
    EXPECT_EQ(a->GetSkewFlags(), b->GetSkewFlags());
    EXPECT_EQ(a->GetResolutionX(), b->GetResolutionX());
    EXPECT_EQ(a->GetResolutionY(), b->GetResolutionY());
    EXPECT_EQ(a->GetPaperSize(), b->GetPaperSize());
    EXPECT_EQ(a->GetPreviewSize(), b->GetPreviewSize());
    EXPECT_EQ(a->GetBackgroundColor(), b->GetBackgroundColor());
    EXPECT_EQ(a->GetThreshold(), b->GetThreshold());
    // The loop below indexes both lists by the count of `a`, so unequal counts have to stop the
    // comparison here.
    ASSERT_EQ(a->GetRegionsWithGarbage()->GetCount(), b->GetRegionsWithGarbage()->GetCount());
    for (int32_t i = 0; i < a->GetRegionsWithGarbage()->GetCount(); ++i) {
        const auto x = a->GetRegionsWithGarbage()->GetAt(i);
        const auto y = b->GetRegionsWithGarbage()->GetAt(i);
        EXPECT_EQ(x->GetGarbageSize(), y->GetGarbageSize());
        EXPECT_EQ(x->GetFlags(), y->GetFlags());
        EXPECT_EQ(x->GetRegion()->GetBoundingRect(), y->GetRegion()->GetBoundingRect());
    }
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(a->GetPreTransformation().Get(), b->GetPreTransformation().Get()));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(a->GetSkewAngles().Get(), b->GetSkewAngles().Get()));
}

TEST_F(CreateDocumentMode, AFullModeRoundTrips)
{
    const CPtr<ICreateDocumentMode> mode = FullMode();
    const Bytes bytes = TestSupport::StoredBytes(*mode);
    const CPtr<ICreateDocumentMode> loaded = NewMode();
    EXPECT_EQ(LoadError(*loaded, bytes), "");
    ExpectSameValues(mode, loaded);
    // The loaded mode must own its skew angles, equal in value but a different object.
    EXPECT_NE(loaded->GetSkewAngles(), mode->GetSkewAngles());
    EXPECT_EQ(loaded->GetPreTransformation()->GetTransformerName(), Vtrl::CUnicodeString(u"Image.StretchTransformer"));

    // The stored form follows the item table.
    CModeItems items{.Attributes = 0x01040300,
                     .SkewFlags = 5,
                     .Rotation = {7, 3},
                     .ResolutionX = 150,
                     .ResolutionY = 75,
                     .PreviewWidth = 32,
                     .PreviewHeight = 45,
                     .Background = 0x00336699,
                     .Garbage = TestSupport::StoredBytes(*mode->GetRegionsWithGarbage()),
                     .PaperWidth = 216,
                     .PaperHeight = 356,
                     .PreTransformation = CWriter().Object(mode->GetPreTransformation().Get()).Get(),
                     .SkewAngles = CWriter().Object(mode->GetSkewAngles().Get()).Get(),
                     .Threshold = 200};
    // Storing writes version 11, byte for byte as ModeArchive lays it out. The round trip alone
    // would miss a mistake made the same way in storing and loading.
    EXPECT_EQ(bytes, ModeArchive(11, items));

    // Through the framework's polymorphic form as well.
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(Vtrl::DuplicateObject(CPtr<Vtrl::IObject>(mode)).Get(), mode.Get()));
}

TEST_F(CreateDocumentMode, ChangingACloneLeavesTheOriginalAlone)
{
    const CPtr<ICreateDocumentMode> mode = FullMode();
    // The original is compared by its stored bytes at the end, which covers all stored items at
    // once.
    const Bytes before = TestSupport::StoredBytes(*mode);
    const CPtr<ICreateDocumentMode> clone = mode->Clone();
    ASSERT_NE(dynamic_cast<CCreateDocumentMode*>(clone.Get()), nullptr);
    EXPECT_NE(clone, mode);
    ExpectSameValues(mode, clone);
    // The three objects held by pointer must be copied, not shared, or the changes made through
    // the clone below would reach the original.
    EXPECT_NE(clone->GetRegionsWithGarbage(), mode->GetRegionsWithGarbage());
    EXPECT_NE(clone->GetSkewAngles(), mode->GetSkewAngles());
    EXPECT_NE(clone->GetPreTransformation(), mode->GetPreTransformation());
    clone->ResetGeometry();
    clone->SetThreshold(3);
    clone->SetPaperFormat(Image::PF_A5);
    clone->GetRegionsWithGarbage()->Add(Rect(0, 0, 1, 1).Get(), 9, 0);
    // Changes the clone's angles in place instead of replacing them, the kind of change that a
    // shared pointer would let through to the original. The next line does the same to the
    // algorithm.
    dynamic_cast<Image::CSkewAngles&>(*clone->GetSkewAngles()).SetAttributes(-1, 1);
    clone->GetPreTransformation()->SetTransformerName(u"Other");
    EXPECT_EQ(TestSupport::StoredBytes(*mode), before);
}

TEST_F(CreateDocumentMode, OlderVersionsLoadWithTheDefaultsOfMissingItems)
{
    const CPtr<Image::CSkewAngles> angles = Angles(0x10, {Vtrl::rational(1, 3)}, Vtrl::rational(1, 3));
    const Bytes anglesObject = CWriter().Object(angles.Get()).Get();
    const Bytes algorithmObject = CWriter().Object(StretchAlgorithm(2).Get()).Get();
    struct CCase {
        int Version;
        bool HasPaper, HasPreTransformation, HasSkewAngles;
    };
    // The items do not simply accumulate with the version: paper is there in 4 and 5, missing in 8
    // and back in 9, and the pre-transformation of 5 returns only in 10. Versions 6 and 7 are left
    // out because loading refuses them.
    const CCase cases[] = {{0, false, false, false}, {1, false, false, false}, {2, false, false, false},
                           {3, false, false, false}, {4, true, false, false},  {5, true, true, false},
                           {8, false, false, true},  {9, true, false, true},   {10, true, true, true},
                           {11, true, true, true}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Version);
        // The items are filled in for every version, so a version that lacks one must show the
        // default and not the value given here.
        CModeItems items{.Attributes = 0x30000030, .SkewFlags = 7, .PaperWidth = 100, .PaperHeight = 200};
        items.PreTransformation = algorithmObject;
        items.SkewAngles = anglesObject;
        items.Threshold = 9;
        const CPtr<ICreateDocumentMode> mode = NewMode();
        // The mode starts with a threshold and a region that loading has to replace. Before
        // version 11 the threshold must return to -1, not stay 50, and the region list must end up
        // empty.
        mode->SetThreshold(50);
        mode->GetRegionsWithGarbage()->Add(Rect(0, 0, 1, 1).Get(), 1, 0);
        ASSERT_EQ(LoadError(*mode, ModeArchive(c.Version, items)), "");
        if (c.Version < 3) {
            // Before version 3 the 7 in the items is not used. The 0x30 bits disappear from the
            // attributes, and the skew flags read 48, which is 0x30 and also the default.
            EXPECT_EQ(mode->GetSkewFlags(), 48u);
            EXPECT_EQ(mode->GetAttributes(), 0x30000000);
        } else {
            EXPECT_EQ(mode->GetSkewFlags(), 7u);
            EXPECT_EQ(mode->GetAttributes(), 0x30000030);
        }
        EXPECT_EQ(mode->GetRegionsWithGarbage()->GetCount(), 0);
        EXPECT_EQ(mode->GetPaperSize(), c.HasPaper ? CSize(100, 200) : CSize(210, 297));
        EXPECT_EQ(mode->GetPreTransformation().IsNull(), !c.HasPreTransformation);
        EXPECT_EQ(mode->GetSkewAngles().IsNull(), !c.HasSkewAngles);
        if (c.HasSkewAngles) {
            EXPECT_TRUE(Vtrl::IsEqualBySerialization(mode->GetSkewAngles().Get(), angles.Get()));
        }
        EXPECT_EQ(mode->GetThreshold(), c.Version == 11 ? 9 : -1);
        EXPECT_EQ(mode->GetBackgroundColor(), White);
    }
}

TEST_F(CreateDocumentMode, TheBackgroundIsRebuiltFromItsPackedWord)
{
    const CPtr<ICreateDocumentMode> mode = NewMode();
    // Only the packed word is given; the separate channels, the darkness and the light mark must
    // be worked out from it.
    ASSERT_EQ(LoadError(*mode, ModeArchive(11, {.Background = 0x000000FF})), "");
    const CColorDescription red = mode->GetBackgroundColor();
    EXPECT_EQ(red.Red, 255);
    EXPECT_EQ(red.Green, 0);
    EXPECT_EQ(red.Blue, 0);
    EXPECT_EQ(red.Rgb, 0xFF);
    // 255 - ((9798 * 255 + 16384) >> 15) = 179.
    EXPECT_EQ(red.Darkness, 179);
    EXPECT_EQ(red.IsLight, 0);
}

TEST_F(CreateDocumentMode, DamagedArchivesAreRefusedAndLeaveTheModeAsItWas)
{
    // A valid object of the wrong class, used where an algorithm or skew angles are expected.
    const CPtr<Vtrl::IObject> region = Rect(0, 0, 2, 2);
    const Bytes regionObject = CWriter().Object(region.Get()).Get();
    // A skew archive in its version 0 holding one angle: no request bit, so never storable.
    const Bytes oldAngles =
        CWriter().NamedObject(Image::SkewAnglesClassName, DocumentTest::SkewArchive(0, 0, {{1, 3}}, {1, 3})).Get();
    struct CCase {
        const char* Name;
        Bytes Archive;
        std::string Error;
    };
    // Versions 6 and 7 are a gap within the accepted range and 12 is past its end. A bad version,
    // a bad value and a short archive each have their own error name.
    const CCase cases[] = {
        {"version 6", ModeArchive(6, {}), "ERR_BAD_ARCHIVE_VERSION"},
        {"version 7", ModeArchive(7, {}), "ERR_BAD_ARCHIVE_VERSION"},
        {"version 12", ModeArchive(12, {}), "ERR_BAD_ARCHIVE_VERSION"},
        {"resolution x 0", ModeArchive(11, {.ResolutionX = 0}), "ERR_BAD_ARCHIVE"},
        {"resolution y -5", ModeArchive(11, {.ResolutionY = -5}), "ERR_BAD_ARCHIVE"},
        {"preview 0 x 1", ModeArchive(11, {.PreviewWidth = 0, .PreviewHeight = 1}), "ERR_BAD_ARCHIVE"},
        {"preview 1 x 0", ModeArchive(11, {.PreviewWidth = 1, .PreviewHeight = 0}), "ERR_BAD_ARCHIVE"},
        {"paper 0 wide", ModeArchive(11, {.PaperWidth = 0}), "ERR_BAD_ARCHIVE"},
        {"paper -1 high", ModeArchive(4, {.PaperHeight = -1}), "ERR_BAD_ARCHIVE"},
        {"a region for the pre-transformation", ModeArchive(11, {.PreTransformation = regionObject}),
         "ERR_BAD_ARCHIVE"},
        {"a region for the skew angles", ModeArchive(11, {.SkewAngles = regionObject}), "ERR_BAD_ARCHIVE"},
        {"old skew angles without a request bit", ModeArchive(8, {.SkewAngles = oldAngles}), "ERR_BAD_ARCHIVE"},
        {"threshold 256", ModeArchive(11, {.Threshold = 256}), "ERR_BAD_ARCHIVE"},
        {"threshold -2", ModeArchive(11, {.Threshold = -2}), "ERR_BAD_ARCHIVE"},
        {"truncated", ModeArchive(3, {}), "ERR_END_OF_ARCHIVE"},
    };
    // Version 3 has no paper item: cut the last byte of a complete one to truncate it.
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes archive = c.Archive;
        if (std::string(c.Name) == "truncated") {
            archive.pop_back();
        }
        // A full mode differs from the defaults in every item, so both a partly applied load and a
        // mode reset by the failure would change its bytes.
        const CPtr<ICreateDocumentMode> mode = FullMode();
        const Bytes before = TestSupport::StoredBytes(*mode);
        EXPECT_EQ(LoadError(*mode, archive), c.Error);
        // Items read before the bad one must not reach the mode. In the truncated case all but the
        // last byte is readable, yet nothing may change.
        EXPECT_EQ(TestSupport::StoredBytes(*mode), before);
    }
    // The threshold edges load.
    for (const int32_t threshold : {-1, 0, 255}) {
        const CPtr<ICreateDocumentMode> mode = NewMode();
        EXPECT_EQ(LoadError(*mode, ModeArchive(11, {.Threshold = threshold})), "") << threshold;
        EXPECT_EQ(mode->GetThreshold(), threshold);
    }
}

} // namespace
