// The image information editor: in-place edits, images with edited copies, trees shared elsewhere left alone.
#include "Image/imageinfoeditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imageinfotesting.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"

namespace {

using namespace ImageInfoTesting;
using Image::CImageInfo;
using Image::IImage;
using Image::IImageInfo;
using Vtrl::CPtr;

// RaisesInternalErrorIn takes one of these unit names, so a test pins down which layer refused a
// call: the editor checking its arguments, or the information's own setters checking a value.
constexpr char EditorUnit[] = "imageinfoeditor.cpp";
constexpr char InfoUnit[] = "imageinfoimpl.cpp";

// Tests obtain the editor through the class registry by name, so registration has to come before
// CreateObject. Several tests in one process call this, so RegisterTestClasses runs repeatedly.
CPtr<Image::IImageInfoEditor> NewEditor()
{
    RegisterTestClasses();
    return Vtrl::CreateObject<Image::IImageInfoEditor>(u"Image.ImageInfoEditor");
}

// The fixture whose figures the tests below rely on: 5 by 3, resolution 300 in both directions,
// metadata entries a = 1 and n/b = 2, and property p = 7. Changing any of these means changing the
// expected names and numbers further down.
CPtr<CTestGrayImage> NewImage()
{
    CPtr<CTestGrayImage> image(new CTestGrayImage(5, 3, 300));
    CPtr<Image::IMetadata> metadata = NewRoot();
    metadata->SetEntry(u"a", IntegerEntry(1));
    metadata->SetEntry(u"n/b", IntegerEntry(2));
    // The test keeps no other handle to this tree, so later tests fetch it through
    // GetImageInfo()->GetMetadata() when they compare identity.
    image->Info().SetMetadata(metadata);
    CPtr<IPropertySet> properties = NewLiveSet();
    properties->SetProperty(u"p", new CTestValue(7));
    image->Info().SetPropertySet(properties);
    return image;
}

// Everything an information reports, including which objects it holds.
struct CSnapshot {
    // Tests build expected snapshots by position, so the order width, height, horizontal, vertical
    // must stay as it is.
    int32_t width, height, horizontal, vertical;
    // Plain addresses, compared for identity only and keeping nothing alive. Replacing a tree by
    // an equal copy therefore makes two snapshots differ.
    const void* metadata;
    const void* propertySet;
    // The stored form shows a change made inside the same tree, which the address alone would not.
    // The property set takes part by address only.
    std::vector<uint8_t> metadataBytes;
    friend bool operator==(const CSnapshot&, const CSnapshot&) = default;
};

// Taken before and after an operation, two snapshots show whether an information was left alone.
CSnapshot SnapshotOf(const IImageInfo& info)
{
    // Held in a local so that the address and the bytes below come from the same object, and so
    // that null can be tested before the tree is stored. Without metadata the byte list is empty.
    const CPtr<Image::IMetadata> metadata = info.GetMetadata();
    return {info.GetWidth(),
            info.GetHeight(),
            info.GetHorizontalResolution(),
            info.GetVerticalResolution(),
            metadata.Get(),
            info.GetPropertySet().Get(),
            metadata.IsNull() ? std::vector<uint8_t>{} : StoredBytes(*metadata)};
}

// An implementation of IImageInfo that is not a CImageInfo. Its figures are ordinary ones, so a
// refusal can only be due to its type.
class CForeignEditorInfo : public IImageInfo {
public:
    int32_t GetWidth() const override { return 1; }
    int32_t GetHeight() const override { return 1; }
    int32_t GetHorizontalResolution() const override { return 0; }
    int32_t GetVerticalResolution() const override { return 0; }
    CPtr<Image::IMetadata> GetMetadata() const override { return nullptr; }
    CPtr<IPropertySet> GetPropertySet() const override { return nullptr; }
};

// --- In-place operations --------------------------------------------------------------------------

using InPlaceCall = std::function<void(Image::IImageInfoEditor&, const CPtr<IImageInfo>&)>;

// The name is printed when an expectation fails, since the calls themselves cannot be told apart
// in the output.
struct CInPlaceCase {
    const char* name;
    InPlaceCall call;
};

// Pairs each in-place operation with arguments that a CImageInfo accepts, so the information
// passed in is the only thing that can be refused. A new in-place operation needs a line here to
// be covered by the type and null checks.
std::vector<CInPlaceCase> EveryInPlaceOperation()
{
    using E = Image::IImageInfoEditor;
    using I = CPtr<IImageInfo>;
    return {
        {"SetResolution", [](E& e, const I& i) { e.SetResolution(i, 1); }},
        {"SetResolutions", [](E& e, const I& i) { e.SetResolutions(i, 1, 2); }},
        {"SetHorizontalResolution", [](E& e, const I& i) { e.SetHorizontalResolution(i, 1); }},
        {"SetVerticalResolution", [](E& e, const I& i) { e.SetVerticalResolution(i, 1); }},
        {"SetMetadata", [](E& e, const I& i) { e.SetMetadata(i, nullptr, false); }},
        {"SetMetadataEntry", [](E& e, const I& i) { e.SetMetadataEntry(i, u"x", IntegerEntry(1)); }},
        {"RemoveMetadataEntry", [](E& e, const I& i) { e.RemoveMetadataEntry(i, u"x"); }},
        {"SetPropertySet", [](E& e, const I& i) { e.SetPropertySet(i, nullptr, true); }},
        {"SetWidth", [](E& e, const I& i) { e.SetWidth(i, 2); }},
        {"SetHeight", [](E& e, const I& i) { e.SetHeight(i, 2); }},
        {"SetImageSize", [](E& e, const I& i) { e.SetImageSize(i, Vtrl::CSize(2, 3)); }},
        {"SetWidthAndHeight", [](E& e, const I& i) { e.SetWidthAndHeight(i, 2, 3); }},
    };
}

// The same list of calls runs against a foreign information, null and a genuine one. The third run
// shows that the first two were refused because of the information and not because of the other
// arguments.
TEST(ImageInfoEditor, InPlaceOperationsRefuseOtherImplementations)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    const CPtr<IImageInfo> foreign(new CForeignEditorInfo());
    for (const CInPlaceCase& c : EveryInPlaceOperation()) {
        // The error has to come from the editor's unit: the type is checked before any setter is
        // reached.
        EXPECT_TRUE(RaisesInternalErrorIn(EditorUnit, [&] { c.call(*editor, foreign); })) << c.name;
        EXPECT_TRUE(RaisesInternalErrorIn(EditorUnit, [&] { c.call(*editor, nullptr); })) << c.name;
        // The library's own information is accepted.
        CPtr<IImageInfo> own = editor->CreateImageInfo(1, 1, 0, 0);
        // No expectation is needed, because an exception escaping the test body fails the test. A
        // new information per case keeps one operation from influencing the next.
        c.call(*editor, own);
    }
}

TEST(ImageInfoEditor, InPlaceFiguresFollowTheSetters)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    CPtr<IImageInfo> info = editor->CreateImageInfo(10, 20, 30, 40);
    // Zero is an accepted resolution, and one call writes both directions.
    editor->SetResolution(info, 0);
    EXPECT_EQ(info->GetHorizontalResolution(), 0);
    EXPECT_EQ(info->GetVerticalResolution(), 0);
    editor->SetHorizontalResolution(info, 72);
    editor->SetVerticalResolution(info, 96);
    EXPECT_EQ(info->GetHorizontalResolution(), 72);
    EXPECT_EQ(info->GetVerticalResolution(), 96);
    // A size of -1 is accepted by the setters, in contrast to 0 and -2, which are refused further
    // down.
    editor->SetImageSize(info, Vtrl::CSize(-1, 7));
    EXPECT_EQ(info->GetWidth(), -1);
    EXPECT_EQ(info->GetHeight(), 7);
    editor->SetWidth(info, 3);
    editor->SetHeight(info, -1);
    EXPECT_EQ(info->GetWidth(), 3);
    EXPECT_EQ(info->GetHeight(), -1);

    // Refused values raise the setters' errors; a pair is set in order.
    editor->SetResolution(info, 100);
    // Horizontal is written before vertical is checked, and nothing is rolled back: from 100/100
    // the call leaves 300/100.
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->SetResolutions(info, 300, -1); }));
    EXPECT_EQ(info->GetHorizontalResolution(), 300);
    EXPECT_EQ(info->GetVerticalResolution(), 100);
    // The same order applies to sizes: width becomes 8, then height 0 is refused and the earlier
    // -1 stays.
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->SetWidthAndHeight(info, 8, 0); }));
    EXPECT_EQ(info->GetWidth(), 8);
    EXPECT_EQ(info->GetHeight(), -1);
    // Here the width is the bad half, so the call stops before the height and 5 is never stored.
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->SetImageSize(info, Vtrl::CSize(0, 5)); }));
    EXPECT_EQ(info->GetHeight(), -1);
    // Only -1 passes among the negative sizes tried here; for resolutions, -1 is refused as well.
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->SetWidth(info, -2); }));
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->SetHorizontalResolution(info, -1); }));
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->SetResolution(info, -1); }));
}

// Copies of an information may share one metadata tree, so an entry edit must replace the tree in
// the edited information instead of writing into the shared one.
TEST(ImageInfoEditor, MetadataEntryEditsInstallACopyAndLeaveSharedTreesAlone)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    CPtr<CTestGrayImage> image = NewImage();
    const CPtr<Image::IMetadata> shared = image->GetImageInfo()->GetMetadata();
    const std::vector<uint8_t> sharedBefore = StoredBytes(*shared);
    // With both flags false the copy refers to the same tree as the image. The assertion below
    // makes sure of that sharing, without which the rest of the test would prove nothing.
    CPtr<IImageInfo> info = editor->CopyImageInfo(image->GetImageInfo(), false, false);
    ASSERT_EQ(info->GetMetadata(), shared);

    editor->SetMetadataEntry(info, u"n/c", IntegerEntry(3));
    EXPECT_NE(info->GetMetadata(), shared);
    // The replacement must still be a root, not merely some metadata node holding the same
    // entries.
    EXPECT_EQ(Vtrl::GetObjectClassName(info->GetMetadata().Get()), Vtrl::CUnicodeString(u"Image.RootMetadata"));
    EXPECT_EQ(EntryNames(info->GetMetadata()), (std::vector<std::string>{"a", "n/b", "n/c"}));
    // Comparing stored bytes catches a write into the shared tree that left its address unchanged.
    EXPECT_EQ(StoredBytes(*shared), sharedBefore);

    // The second edit starts from the result of the first: n/c is still there and only a has gone.
    editor->RemoveMetadataEntry(info, u"a");
    EXPECT_EQ(EntryNames(info->GetMetadata()), (std::vector<std::string>{"n/b", "n/c"}));
    EXPECT_EQ(StoredBytes(*shared), sharedBefore);

    // On an information without metadata both make a new root.
    CPtr<IImageInfo> bare = editor->CreateImageInfo(1, 1, 0, 0);
    // Removing from nothing is not a no-op in place: the information ends up with an empty root
    // instead of null. CreateImageWithoutMetadataEntry differs, as it hands back the image itself
    // in that case.
    editor->RemoveMetadataEntry(bare, u"a");
    ASSERT_FALSE(bare->GetMetadata().IsNull());
    EXPECT_TRUE(EntryNames(bare->GetMetadata()).empty());
    editor->SetMetadataEntry(bare, u"z", IntegerEntry(9));
    EXPECT_EQ(IntegerAt(bare->GetMetadata(), u"z"), 9);
}

// The last argument decides between sharing (false) and copying (true), and a null object removes
// what was there. The three steps run on one information, so each also shows that the previous
// value is replaced.
TEST(ImageInfoEditor, SetMetadataAndPropertySetShareCopyOrRemove)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    CPtr<CTestGrayImage> image = NewImage();
    const CPtr<Image::IMetadata> metadata = image->GetImageInfo()->GetMetadata();
    const CPtr<IPropertySet> properties = image->GetImageInfo()->GetPropertySet();
    CPtr<IImageInfo> info = editor->CreateImageInfo(5, 3, 0, 0);

    editor->SetMetadata(info, metadata, false);
    editor->SetPropertySet(info, properties, false);
    EXPECT_EQ(info->GetMetadata(), metadata);
    EXPECT_EQ(info->GetPropertySet(), properties);

    // The same sources are passed again with copying on: new objects must appear, with equal
    // content.
    editor->SetMetadata(info, metadata, true);
    editor->SetPropertySet(info, properties, true);
    EXPECT_NE(info->GetMetadata(), metadata);
    EXPECT_NE(info->GetPropertySet(), properties);
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(info->GetMetadata().Get(), metadata.Get()));
    EXPECT_EQ(ValueOf(*info->GetPropertySet(), u"p"), 7);

    // Null is accepted with the flag either way, shown here as false for metadata and true for the
    // property set.
    editor->SetMetadata(info, nullptr, false);
    editor->SetPropertySet(info, nullptr, true);
    EXPECT_TRUE(info->GetMetadata().IsNull());
    EXPECT_TRUE(info->GetPropertySet().IsNull());
}

// --- Creating operations --------------------------------------------------------------------------

TEST(ImageInfoEditor, CreatesInformation)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    // Creation takes 0 and -9 as sizes, though the size setters refuse 0 and -2. Resolutions are
    // checked even here, as the last two expectations show.
    CPtr<IImageInfo> info = editor->CreateImageInfo(0, -9, 1, 2);
    EXPECT_EQ(SnapshotOf(*info), (CSnapshot{0, -9, 1, 2, nullptr, nullptr, {}}));
    // The result has to be a CImageInfo, since the in-place operations refuse other
    // implementations.
    EXPECT_NE(dynamic_cast<CImageInfo*>(info.Get()), nullptr);
    info = editor->CreateImageInfoWithResolution(4, 5, 600);
    EXPECT_EQ(SnapshotOf(*info), (CSnapshot{4, 5, 600, 600, nullptr, nullptr, {}}));
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->CreateImageInfo(1, 1, -1, 0); }));
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->CreateImageInfoWithResolution(1, 1, -1); }));
}

TEST(ImageInfoEditor, CopyImageInfoCopiesWhatItIsAskedTo)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    // A null source gives an information with zero figures and no objects. Both flags are true to
    // show that copying copes with having nothing to copy.
    CPtr<IImageInfo> empty = editor->CopyImageInfo(nullptr, true, true);
    EXPECT_EQ(SnapshotOf(*empty), (CSnapshot{0, 0, 0, 0, nullptr, nullptr, {}}));

    CPtr<CTestGrayImage> image = NewImage();
    const CPtr<IImageInfo> source = image->GetImageInfo();
    // The four flag combinations show that the two flags act independently of each other.
    for (bool copyProperties : {false, true}) {
        for (bool copyMetadata : {false, true}) {
            SCOPED_TRACE(testing::Message() << copyProperties << copyMetadata);
            CPtr<IImageInfo> copy = editor->CopyImageInfo(source, copyProperties, copyMetadata);
            EXPECT_NE(copy, source);
            EXPECT_EQ(copy->GetWidth(), 5);
            EXPECT_EQ(copy->GetHeight(), 3);
            EXPECT_EQ(copy->GetHorizontalResolution(), 300);
            // Identity is the opposite of the flag: with copyMetadata false the pointers must
            // match, with true they must differ. The content checks below hold in both cases.
            EXPECT_EQ(copy->GetMetadata() == source->GetMetadata(), !copyMetadata);
            EXPECT_EQ(copy->GetPropertySet() == source->GetPropertySet(), !copyProperties);
            EXPECT_TRUE(Vtrl::IsEqualBySerialization(copy->GetMetadata().Get(), source->GetMetadata().Get()));
            EXPECT_EQ(ValueOf(*copy->GetPropertySet(), u"p"), 7);
        }
    }
    // The size goes through the setters, which refuse 0.
    CPtr<IImageInfo> zeroWide = editor->CreateImageInfo(0, 4, 0, 0);
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->CopyImageInfo(zeroWide, false, false); }));
    CPtr<IImageInfo> unknownSize = editor->CreateImageInfo(-1, -1, 0, 0);
    // An unknown size of -1 by -1 survives copying because the setters accept -1, while the zero
    // width above does not.
    EXPECT_EQ(editor->CopyImageInfo(unknownSize, false, false)->GetWidth(), -1);
}

// --- Image operations -----------------------------------------------------------------------------

TEST(ImageInfoEditor, ImageWithResolutionKeepsPixelsAndLeavesTheImageAlone)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    CPtr<CTestGrayImage> image = NewImage();
    // Makes the two directions differ, 300 against 150, so that the single-direction cases reveal
    // a value that was swapped or not carried over.
    image->Info().SetVerticalResolution(150);
    const CSnapshot before = SnapshotOf(*image->GetImageInfo());

    struct Case {
        const char* name;
        // The call is deferred so that it runs inside the loop, under the trace that names its
        // case.
        std::function<CPtr<IImage>()> make;
        int32_t horizontal, vertical;
    };
    // Expected values follow from 300/150: changing only horizontal to 72 gives 72/150, changing
    // only vertical gives 300/72.
    const Case cases[] = {
        {"both", [&] { return editor->CreateImageWithResolution(image, 200); }, 200, 200},
        {"pair", [&] { return editor->CreateImageWithResolutions(image, 10, 20); }, 10, 20},
        {"horizontal", [&] { return editor->CreateImageWithHorizontalResolution(image, 72); }, 72, 150},
        {"vertical", [&] { return editor->CreateImageWithVerticalResolution(image, 72); }, 300, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtr<IImage> result = c.make();
        // The result wraps the image with an edited information instead of being a new pixel
        // image.
        ASSERT_NE(dynamic_cast<Image::CImageWithModifiedInfo*>(result.Get()), nullptr);
        const CPtr<IImageInfo> info = result->GetImageInfo();
        EXPECT_EQ(info->GetHorizontalResolution(), c.horizontal);
        EXPECT_EQ(info->GetVerticalResolution(), c.vertical);
        EXPECT_EQ(info->GetWidth(), 5);
        EXPECT_EQ(info->GetHeight(), 3);
        // Metadata and property set are shared with the source image, not copied, when only the
        // resolution changes.
        EXPECT_EQ(info->GetMetadata(), image->GetImageInfo()->GetMetadata());
        EXPECT_EQ(info->GetPropertySet(), image->GetImageInfo()->GetPropertySet());
        EXPECT_EQ(ReadAllPixels(result), image->Pixels());
        EXPECT_EQ(SnapshotOf(*image->GetImageInfo()), before);
    }
    // The first value, 100, is valid and is set before -1 is refused, yet the image keeps its
    // figures because the edit works on a copied information.
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->CreateImageWithResolutions(image, 100, -1); }));
    EXPECT_TRUE(RaisesInternalErrorIn(InfoUnit, [&] { editor->CreateImageWithVerticalResolution(image, -1); }));
    EXPECT_EQ(SnapshotOf(*image->GetImageInfo()), before);
}

TEST(ImageInfoEditor, ImageWithInfoTakesACopyOfTheSameSize)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    CPtr<CTestGrayImage> image = NewImage();
    // Same size as the image but resolution 96 instead of 300, so the figures show which
    // information the result reports.
    CPtr<CImageInfo> given = FullInfo(5, 3, 96);
    for (bool copyProperties : {false, true}) {
        CPtr<IImage> result = editor->CreateImageWithInfo(image, given, copyProperties);
        const CPtr<IImageInfo> info = result->GetImageInfo();
        // The given information is copied, so later edits to it do not reach the result's figures.
        EXPECT_NE(info, CPtr<IImageInfo>(given));
        EXPECT_EQ(info->GetHorizontalResolution(), 96);
        // The flag governs the property set only; metadata is shared with the given information in
        // both rounds.
        EXPECT_EQ(info->GetMetadata(), given->GetMetadata());
        EXPECT_EQ(info->GetPropertySet() == given->GetPropertySet(), !copyProperties);
        EXPECT_EQ(ValueOf(*info->GetPropertySet(), u"p"), 7);
        EXPECT_EQ(ReadAllPixels(result), image->Pixels());
    }
    const CSnapshot before = SnapshotOf(*image->GetImageInfo());
    // Against 5 by 3, one size is wrong in width only and the other in height only, so both
    // comparisons are exercised. The refusal comes from the wrapping image, not from the editor's
    // argument checks.
    for (auto [width, height] : {std::pair{6, 3}, std::pair{5, 2}}) {
        CPtr<CImageInfo> other(new CImageInfo(width, height, 0, 0));
        EXPECT_TRUE(RaisesInternalErrorIn("imagewithmodifiedinfo.cpp",
                                          [&] { editor->CreateImageWithInfo(image, other, false); }));
    }
    EXPECT_EQ(SnapshotOf(*image->GetImageInfo()), before);
}

TEST(ImageInfoEditor, ImageWithMetadataOrPropertySet)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    CPtr<CTestGrayImage> image = NewImage();
    const CSnapshot before = SnapshotOf(*image->GetImageInfo());
    CPtr<Image::IMetadata> other = NewRoot();
    other->SetEntry(u"o", IntegerEntry(4));

    CPtr<IImage> shared = editor->CreateImageWithMetadata(image, other, false);
    EXPECT_EQ(shared->GetImageInfo()->GetMetadata(), other);
    // The copy is a different object, so the entry value 4 is read back to show that its content
    // came along.
    CPtr<IImage> copied = editor->CreateImageWithMetadata(image, other, true);
    EXPECT_NE(copied->GetImageInfo()->GetMetadata(), other);
    EXPECT_EQ(IntegerAt(copied->GetImageInfo()->GetMetadata(), u"o"), 4);

    CPtr<IPropertySet> otherSet = NewLiveSet();
    otherSet->SetProperty(u"q", new CTestValue(8));
    CPtr<IImage> withSet = editor->CreateImageWithPropertySet(image, otherSet, false);
    EXPECT_EQ(withSet->GetImageInfo()->GetPropertySet(), otherSet);
    CPtr<IImage> withCopy = editor->CreateImageWithPropertySet(image, otherSet, true);
    EXPECT_NE(withCopy->GetImageInfo()->GetPropertySet(), otherSet);
    EXPECT_EQ(ValueOf(*withCopy->GetImageInfo()->GetPropertySet(), u"q"), 8);
    // A null property set is a valid request that leaves the result without one, while its
    // metadata still comes from the image. Null metadata, by contrast, is refused by
    // CreateImageWithMetadata.
    CPtr<IImage> withoutSet = editor->CreateImageWithPropertySet(image, nullptr, false);
    EXPECT_TRUE(withoutSet->GetImageInfo()->GetPropertySet().IsNull());
    EXPECT_EQ(withoutSet->GetImageInfo()->GetMetadata(), image->GetImageInfo()->GetMetadata());

    EXPECT_EQ(SnapshotOf(*image->GetImageInfo()), before);
}

TEST(ImageInfoEditor, TreesTooDeepToStoreAreRefusedAndChangeNothing)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    CPtr<CTestGrayImage> image = NewImage();
    const CSnapshot before = SnapshotOf(*image->GetImageInfo());
    // One level beyond the limit, the smallest depth that must be refused.
    const CPtr<Image::IMetadata> tooDeep = GrownChain(Image::CMetadata::MaxNestingDepth + 1);
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        // This edits the image's own information directly, so the snapshot below would show a tree
        // installed before the depth check. Both flag values are tried because sharing makes no
        // copy that could trip over the depth.
        EXPECT_TRUE(RefusesTooDeepMetadata([&] { editor->SetMetadata(image->GetImageInfo(), tooDeep, copy); }));
        EXPECT_TRUE(RefusesTooDeepMetadata([&] { editor->CreateImageWithMetadata(image, tooDeep, copy); }));
    }
    EXPECT_EQ(SnapshotOf(*image->GetImageInfo()), before);
    // A chain of exactly MaxNestingDepth is accepted, which fixes the limit as inclusive.
    const CPtr<Image::IMetadata> deepest = GrownChain(Image::CMetadata::MaxNestingDepth);
    CPtr<IImage> accepted = editor->CreateImageWithMetadata(image, deepest, false);
    EXPECT_EQ(accepted->GetImageInfo()->GetMetadata(), deepest);
}

TEST(ImageInfoEditor, ImageWithAndWithoutMetadataEntry)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    CPtr<CTestGrayImage> image = NewImage();
    const CSnapshot before = SnapshotOf(*image->GetImageInfo());

    CPtr<IImage> added = editor->CreateImageWithMetadataEntry(image, u"n/c", IntegerEntry(3));
    EXPECT_EQ(EntryNames(added->GetImageInfo()->GetMetadata()), (std::vector<std::string>{"a", "n/b", "n/c"}));
    // With its only entry gone, n no longer contributes a name, leaving just a.
    CPtr<IImage> removed = editor->CreateImageWithoutMetadataEntry(image, u"n/b");
    EXPECT_NE(removed, CPtr<IImage>(image));
    EXPECT_EQ(EntryNames(removed->GetImageInfo()->GetMetadata()), std::vector<std::string>{"a"});
    EXPECT_EQ(ReadAllPixels(removed), image->Pixels());
    EXPECT_EQ(SnapshotOf(*image->GetImageInfo()), before);

    // Nothing to remove: the image itself.
    EXPECT_EQ(editor->CreateImageWithoutMetadataEntry(image, u"n/none"), CPtr<IImage>(image));
    // The second way to have nothing to remove: no metadata at all, instead of a tree lacking the
    // name. It comes after the snapshot comparison because it alters the image.
    image->Info().SetMetadata(nullptr);
    EXPECT_EQ(editor->CreateImageWithoutMetadataEntry(image, u"a"), CPtr<IImage>(image));
    // Adding to an image without metadata starts a new root.
    CPtr<IImage> fresh = editor->CreateImageWithMetadataEntry(image, u"x", IntegerEntry(1));
    EXPECT_EQ(EntryNames(fresh->GetImageInfo()->GetMetadata()), std::vector<std::string>{"x"});
    EXPECT_TRUE(image->GetImageInfo()->GetMetadata().IsNull());
}

// Each case leaves out one required argument and keeps the others usable, so the missing one is
// what gets refused.
TEST(ImageInfoEditor, ImageOperationsCheckTheirArguments)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    CPtr<CTestGrayImage> image = NewImage();
    const CPtr<IImage> none;
    // Sized like the image, so a size mismatch cannot be the reason for a refusal.
    const CPtr<IImageInfo> info = FullInfo(5, 3, 0);
    const CPtr<Image::IMetadata> metadata = NewRoot();
    const CPtr<Image::IMetadataEntry> entry = IntegerEntry(1);
    // In the last case the null property set is legitimate, as it means removal; the missing image
    // is what must be refused.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"info, no image", [&] { editor->CreateImageWithInfo(none, info, false); }},
        {"info, no info", [&] { editor->CreateImageWithInfo(image, nullptr, false); }},
        {"resolutions", [&] { editor->CreateImageWithResolutions(none, 1, 1); }},
        {"resolution", [&] { editor->CreateImageWithResolution(none, 1); }},
        {"horizontal", [&] { editor->CreateImageWithHorizontalResolution(none, 1); }},
        {"vertical", [&] { editor->CreateImageWithVerticalResolution(none, 1); }},
        {"metadata, no image", [&] { editor->CreateImageWithMetadata(none, metadata, false); }},
        {"metadata, no metadata", [&] { editor->CreateImageWithMetadata(image, nullptr, true); }},
        {"entry, no image", [&] { editor->CreateImageWithMetadataEntry(none, u"x", entry); }},
        {"entry, no entry", [&] { editor->CreateImageWithMetadataEntry(image, u"x", nullptr); }},
        {"without entry", [&] { editor->CreateImageWithoutMetadataEntry(none, u"x"); }},
        {"property set", [&] { editor->CreateImageWithPropertySet(none, nullptr, false); }},
    };
    const CSnapshot before = SnapshotOf(*image->GetImageInfo());
    for (const auto& [name, call] : cases) {
        // Requiring the editor's unit shows that the check happens there, before the call reaches
        // the information or the wrapping image.
        EXPECT_TRUE(RaisesInternalErrorIn(EditorUnit, call)) << name;
    }
    EXPECT_EQ(SnapshotOf(*image->GetImageInfo()), before);
}

// The editor offers Serialize through its interface but refuses to be stored. The archive is
// opened for storing, so only that direction is covered.
TEST(ImageInfoEditor, HasNoArchiveForm)
{
    CPtr<Image::IImageInfoEditor> editor = NewEditor();
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    EXPECT_THROW(editor->Serialize(archive), Vtrl::CInternalError);
}

} // namespace
