// Image information: construction, checked setters, sharing and copying, the archive form of every version.
#include "imagemodel/info/imageinfoimpl.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memory.h"
#include "imageinfotesting.h"
#include "imagemodel/metadata/legacyexifinfo.h"
#include "imagemodel/metadata/legacyscannerinfo.h"
#include "imagemodel/metadata/metadatanode.h"

namespace {

using namespace ImageInfoTesting;
using Image::CImageInfo;
using Vtrl::CPtr;

// The source file that the internal errors checked below are expected to come from;
// RaisesInternalErrorIn takes it as its first argument.
constexpr char Unit[] = "imageinfoimpl.cpp";

// What every information reports, in one comparable record.
struct CFigures {
    // The order matters: the tests fill this record by position, as in CFigures{4, 5, 6, 7} for
    // width 4, height 5, horizontal 6 and vertical 7.
    int32_t width, height, horizontal, vertical;
    friend bool operator==(const CFigures&, const CFigures&) = default;
};

// Reads through the interface, so it serves CForeignInfo as well as CImageInfo.
CFigures FiguresOf(const Image::IImageInfo& info)
{
    return {info.GetWidth(), info.GetHeight(), info.GetHorizontalResolution(), info.GetVerticalResolution()};
}

// A metadata node of a class without a registered name.
class CUnregisteredMetadata : public Image::CMetadata {};
// Differs from its base in nothing but its dynamic type, for which these tests register no class
// name.
class CUnregisteredPropertySet : public CPropertySetImpl {};

// --- Construction ---------------------------------------------------------------------------------

TEST(ImageInfo, FactoryMakesAnEmptyInformation)
{
    CPtr<Image::IImageInfo> info = Vtrl::CreateObject<Image::IImageInfo>(u"Image.ImageInfo");
    EXPECT_EQ(FiguresOf(*info), (CFigures{0, 0, 0, 0}));
    EXPECT_TRUE(info->GetMetadata().IsNull());
    EXPECT_TRUE(info->GetPropertySet().IsNull());
    // The cast pins the class behind the registered name, which the interface pointer alone would
    // not show.
    EXPECT_NE(dynamic_cast<CImageInfo*>(info.Get()), nullptr);
}

// The constructor is looser than the setters on size: 0 and -2 pass here, while SetWidth and
// SetHeight refuse both. An empty information depends on this, since its width and height are 0.
TEST(ImageInfo, ConstructorTakesAnySizeButNoNegativeResolution)
{
    for (int32_t size : {INT32_MIN, -2, -1, 0, 1, 32513, INT32_MAX}) {
        CPtr<CImageInfo> info(new CImageInfo(size, size, 0, 72));
        EXPECT_EQ(FiguresOf(*info), (CFigures{size, size, 0, 72}));
    }
    EXPECT_TRUE(RaisesInternalErrorIn(Unit, [] { CPtr<CImageInfo> info(new CImageInfo(1, 1, -1, 0)); }));
    EXPECT_TRUE(RaisesInternalErrorIn(Unit, [] { CPtr<CImageInfo> info(new CImageInfo(1, 1, 0, INT32_MIN)); }));
}

// --- Setters --------------------------------------------------------------------------------------

TEST(ImageInfo, SettersAcceptTheirRangeAndRefuseTheRestUnchanged)
{
    using Setter = void (CImageInfo::*)(int32_t);
    // One row for each setter. `expected` maps the value passed in to the whole record that must
    // result, so a setter that touched a second field would fail as well.
    struct Case {
        const char* name;
        Setter setter;
        std::vector<int32_t> accepted;
        std::vector<int32_t> refused;
        CFigures (*expected)(int32_t);
    };
    // clang-format off
    const Case cases[] = {
        {"width", &CImageInfo::SetWidth, {1, -1, 32512, INT32_MAX}, {0, -2, INT32_MIN},
         [](int32_t v) { return CFigures{v, 5, 6, 7}; }},
        {"height", &CImageInfo::SetHeight, {1, -1, INT32_MAX}, {0, -2, INT32_MIN},
         [](int32_t v) { return CFigures{4, v, 6, 7}; }},
        {"horizontal", &CImageInfo::SetHorizontalResolution, {0, 1, INT32_MAX}, {-1, INT32_MIN},
         [](int32_t v) { return CFigures{4, 5, v, 7}; }},
        {"vertical", &CImageInfo::SetVerticalResolution, {0, 1, INT32_MAX}, {-1, INT32_MIN},
         [](int32_t v) { return CFigures{4, 5, 6, v}; }},
        {"both", &CImageInfo::SetResolution, {0, 600}, {-1, INT32_MIN},
         [](int32_t v) { return CFigures{4, 5, v, v}; }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t value : c.accepted) {
            // A fresh information for each value keeps one call from hiding the effect of another.
            // The four starting figures all differ, so a value written to the wrong field shows up
            // in the comparison.
            CPtr<CImageInfo> info(new CImageInfo(4, 5, 6, 7));
            ((*info).*c.setter)(value);
            EXPECT_EQ(FiguresOf(*info), c.expected(value)) << value;
        }
        for (int32_t value : c.refused) {
            CPtr<CImageInfo> info(new CImageInfo(4, 5, 6, 7));
            EXPECT_TRUE(RaisesInternalErrorIn(Unit, [&] { ((*info).*c.setter)(value); })) << value;
            // The refusal has to come before anything is written. For SetResolution this means
            // that neither of the two resolutions may have changed.
            EXPECT_EQ(FiguresOf(*info), (CFigures{4, 5, 6, 7})) << value;
        }
    }
}

// Sharing means that the caller and the information hold one object, so a change made through
// either is seen by both. The copying setters are tested for the opposite below.
TEST(ImageInfo, SharingSettersStoreTheObjectItself)
{
    CPtr<CImageInfo> info(new CImageInfo(1, 1, 0, 0));
    CPtr<Image::IMetadata> metadata = NewRoot();
    CPtr<IPropertySet> properties = NewLiveSet();
    info->SetMetadata(metadata);
    info->SetPropertySet(properties);
    EXPECT_EQ(info->GetMetadata(), metadata);
    EXPECT_EQ(info->GetPropertySet(), properties);

    // Both objects are changed after they were handed over; a setter that had taken a copy would
    // still show them without "x" and "p".
    metadata->SetEntry(u"x", IntegerEntry(5));
    properties->SetProperty(u"p", new CTestValue(3));
    EXPECT_EQ(IntegerAt(info->GetMetadata(), u"x"), 5);
    EXPECT_EQ(ValueOf(*info->GetPropertySet(), u"p"), 3);

    info->SetMetadata(nullptr);
    info->SetPropertySet(nullptr);
    EXPECT_TRUE(info->GetMetadata().IsNull());
    EXPECT_TRUE(info->GetPropertySet().IsNull());
    // The local pointer is the one reference left: the information dropped its own when null was
    // set, and the pointers returned by the getters were temporaries.
    EXPECT_EQ(metadata->GetRefCount(), 1) << "the replaced object is released";
    EXPECT_EQ(properties->GetRefCount(), 1);
}

TEST(ImageInfo, CopySettersStoreIndependentLiveObjects)
{
    CPtr<CImageInfo> info(new CImageInfo(1, 1, 0, 0));
    // A plain node as the source: the copy is a root all the same.
    CPtr<Image::IMetadata> metadata(new Image::CMetadata());
    // The entry lies one node down, so the later change to 6 would show through if only the top
    // node had been copied.
    metadata->SetEntry(u"n/x", IntegerEntry(5));
    // A plain set rather than the live one: the class name check below shows that the copy takes
    // the live class whatever the class of its source.
    CPtr<IPropertySet> properties(new CPropertySetImpl());
    properties->SetProperty(u"p", new CTestValue(3));
    // This test never calls NewLiveSet, which would register the classes on its own, and
    // SetPropertySetCopy has to make an object of the live class.
    RegisterTestClasses();

    info->SetMetadataCopy(metadata);
    info->SetPropertySetCopy(properties);
    ASSERT_FALSE(info->GetMetadata().IsNull());
    ASSERT_FALSE(info->GetPropertySet().IsNull());
    EXPECT_NE(info->GetMetadata(), metadata);
    EXPECT_NE(info->GetPropertySet(), properties);
    EXPECT_EQ(Vtrl::GetObjectClassName(info->GetMetadata().Get()), Vtrl::CUnicodeString(u"Image.RootMetadata"));
    EXPECT_EQ(Vtrl::GetObjectClassName(info->GetPropertySet().Get()),
              Vtrl::CUnicodeString(Image::LivePropertySetClassName));
    EXPECT_EQ(IntegerAt(info->GetMetadata(), u"n/x"), 5);
    EXPECT_EQ(ValueOf(*info->GetPropertySet(), u"p"), 3);

    // Changing the source now must leave the copies at 5 and 3.
    metadata->SetEntry(u"n/x", IntegerEntry(6));
    properties->SetProperty(u"p", new CTestValue(4));
    EXPECT_EQ(IntegerAt(info->GetMetadata(), u"n/x"), 5);
    EXPECT_EQ(ValueOf(*info->GetPropertySet(), u"p"), 3);

    // Null is no error for the copying setters: it clears what was held, as it does for the
    // sharing ones.
    info->SetMetadataCopy(nullptr);
    info->SetPropertySetCopy(nullptr);
    EXPECT_TRUE(info->GetMetadata().IsNull());
    EXPECT_TRUE(info->GetPropertySet().IsNull());
}

TEST(ImageInfo, SharingSettersRefuseUnregisteredClasses)
{
    CPtr<CImageInfo> info = FullInfo();
    // Kept so that the refused calls can be checked by identity: the information must still hold
    // these very objects, not equal ones.
    const CPtr<Image::IMetadata> metadata = info->GetMetadata();
    const CPtr<IPropertySet> properties = info->GetPropertySet();
    EXPECT_TRUE(RaisesInternalErrorIn(Unit, [&] { info->SetMetadata(new CUnregisteredMetadata()); }));
    EXPECT_TRUE(RaisesInternalErrorIn(Unit, [&] { info->SetPropertySet(new CUnregisteredPropertySet()); }));
    EXPECT_EQ(info->GetMetadata(), metadata);
    EXPECT_EQ(info->GetPropertySet(), properties);
    // The copying setters make registered objects of any source.
    info->SetMetadataCopy(new CUnregisteredMetadata());
    EXPECT_FALSE(info->GetMetadata().IsNull());
}

// Regression: a tree grown one level at a time past the depth an archive may hold entered an
// image and failed only when the image was saved, with an internal error.
TEST(ImageInfo, ATreeTooDeepToStoreIsRefusedWhereItEntersAndChangesNothing)
{
    // The root is not counted as a level: GrownChain hangs this many nodes below it. This tree is
    // therefore the deepest one allowed, and the next, with a single node more, is the smallest
    // that must be refused.
    const CPtr<Image::IMetadata> deepest = GrownChain(Image::CMetadata::MaxNestingDepth);
    const CPtr<Image::IMetadata> tooDeep = GrownChain(Image::CMetadata::MaxNestingDepth + 1);
    const std::vector<std::function<void(CImageInfo&, const CPtr<Image::IMetadata>&)>> setters = {
        [](CImageInfo& info, const CPtr<Image::IMetadata>& tree) { info.SetMetadata(tree); },
        [](CImageInfo& info, const CPtr<Image::IMetadata>& tree) { info.SetMetadataCopy(tree); },
    };
    // Sharing and copying go through the same steps, because both are ways for a tree to enter an
    // information.
    for (const auto& set : setters) {
        CPtr<CImageInfo> info = FullInfo();
        const CPtr<Image::IMetadata> before = info->GetMetadata();
        EXPECT_TRUE(RefusesTooDeepMetadata([&] { set(*info, tooDeep); }));
        // Compared by identity: the refused call must leave the earlier tree in place, neither
        // cleared nor replaced by a part of the new one.
        EXPECT_EQ(info->GetMetadata(), before);
        // The deepest tree an archive holds enters, and the information is stored and read back.
        set(*info, deepest);
        CImageInfo loaded;
        LoadBytes(loaded, StoredBytes(*info));
        // Spells out the path GrownChain builds: one "c/" for each level, then "leaf". With two
        // levels it would be "c/c/leaf".
        const Vtrl::CUnicodeString leaf = [] {
            Vtrl::CUnicodeString path;
            for (int i = 0; i < Image::CMetadata::MaxNestingDepth; ++i) {
                path += u"c/";
            }
            return path + u"leaf";
        }();
        // The leaf holds the number of levels its chain was grown to, so reading that number back
        // shows that the bottom of the tree survived the archive.
        EXPECT_EQ(IntegerAt(loaded.GetMetadata(), leaf), Image::CMetadata::MaxNestingDepth);
    }
}

// --- Copy constructor -----------------------------------------------------------------------------

TEST(ImageInfo, CopySharesMetadataAndSharesOrCopiesThePropertySet)
{
    const CPtr<CImageInfo> source = FullInfo(30, 20, 300);
    for (bool copyPropertySet : {false, true}) {
        SCOPED_TRACE(copyPropertySet);
        CPtr<CImageInfo> copy(new CImageInfo(source.Get(), copyPropertySet));
        EXPECT_EQ(FiguresOf(*copy), FiguresOf(*source));
        EXPECT_EQ(copy->GetMetadata(), source->GetMetadata());
        // The two sets are the same object exactly when no copy was asked for.
        EXPECT_EQ(copy->GetPropertySet() == source->GetPropertySet(), !copyPropertySet);
        copy->GetPropertySet()->SetProperty(u"q", new CTestValue(9));
        // With a shared set the 9 written through the copy is seen in the source; with a copied
        // set the source has no "q", for which ValueOf gives INT32_MIN.
        EXPECT_EQ(ValueOf(*source->GetPropertySet(), u"q"), copyPropertySet ? INT32_MIN : 9);
        // Both passes use the same source. Without this reset, the 9 written in the sharing pass
        // would still be there in the copying pass, which expects INT32_MIN.
        source->GetPropertySet()->SetProperty(u"q", nullptr);
    }
}

// An information of another implementation, with any figures.
class CForeignInfo : public Image::IImageInfo {
public:
    // Only the resolutions can be chosen, as they are what the copy constructor checks. The fixed
    // size of 0 by -7 would be refused by the setters, yet must be copied as it is.
    CForeignInfo(int32_t horizontal, int32_t vertical) : m_horizontal(horizontal), m_vertical(vertical) {}
    int32_t GetWidth() const override { return 0; }
    int32_t GetHeight() const override { return -7; }
    int32_t GetHorizontalResolution() const override { return m_horizontal; }
    int32_t GetVerticalResolution() const override { return m_vertical; }
    CPtr<Image::IMetadata> GetMetadata() const override { return nullptr; }
    CPtr<IPropertySet> GetPropertySet() const override { return nullptr; }

private:
    int32_t m_horizontal;
    int32_t m_vertical;
};

// A depth check on entry is not enough, since a shared tree can still grow afterwards. The copy
// constructor therefore has to check the tree again, even when it merely shares it.
TEST(ImageInfo, CopyRefusesASourceWhoseTreeIsTooDeepToStore)
{
    const CPtr<CImageInfo> source = FullInfo();
    const CPtr<Image::IMetadata> root = source->GetMetadata();
    // The source's tree is deepened after it entered, through the deepest node, which a host holds.
    const CPtr<Image::IMetadata> chain = GrownChain(Image::CMetadata::MaxNestingDepth - 1);
    root->SetChild(u"grown", chain);
    CPtr<Image::IMetadata> deepest = chain;
    // Walks down until GetChild returns null, which leaves `deepest` at the last node of the
    // chain.
    while (CPtr<Image::IMetadata> next = deepest->GetChild(u"c")) {
        deepest = next;
    }
    // One level past the limit. The call goes through, because the node cannot see how deep it
    // already lies.
    deepest->SetChild(u"c", new Image::CMetadata());
    EXPECT_TRUE(RefusesTooDeepMetadata([&] { CPtr<CImageInfo> copy(new CImageInfo(source.Get(), false)); }));
}

TEST(ImageInfo, CopyChecksItsSource)
{
    EXPECT_TRUE(RaisesInternalErrorIn(Unit, [] { CPtr<CImageInfo> copy(new CImageInfo(nullptr, false)); }));
    CPtr<CForeignInfo> any(new CForeignInfo(1, 2));
    // Asking for a copy of the property set is allowed when the source has none; the result then
    // has none either.
    CPtr<CImageInfo> copy(new CImageInfo(any.Get(), true));
    EXPECT_EQ(FiguresOf(*copy), (CFigures{0, -7, 1, 2}));
    EXPECT_TRUE(copy->GetPropertySet().IsNull());
    // Both objects are created before the first pass, and `hold` takes ownership of each in its
    // own pass. The raw pointer `bad` is valid as long as `hold` lives.
    for (CForeignInfo* bad : {new CForeignInfo(-1, 0), new CForeignInfo(0, -1)}) {
        CPtr<CForeignInfo> hold(bad);
        EXPECT_TRUE(RaisesInternalErrorIn(Unit, [&] { CPtr<CImageInfo> c(new CImageInfo(bad, false)); }));
    }
}

// --- Archive form, version 4 ---------------------------------------------------------------------

TEST(ImageInfoArchive, EmptyInformationIsVersionFourFiguresAndNoContents)
{
    CPtr<CImageInfo> info(new CImageInfo(640, 480, 200, 100));
    // The plain form takes 21 bytes: one for the version, then five words of four bytes with the
    // lowest byte first. The last word tells which contents follow, here none.
    const std::vector<uint8_t> expected = CBytes().Small(4).I32(640).I32(480).I32(200).I32(100).I32(0);
    EXPECT_EQ(StoredBytes(*info), expected);
}

TEST(ImageInfoArchive, VersionFourRoundTripsEveryCombination)
{
    RegisterTestClasses();
    // Bit 0 of the counter keeps the metadata and bit 1 keeps the property set, so the four passes
    // cover neither, each alone, and both.
    for (int contents = 0; contents < 4; ++contents) {
        SCOPED_TRACE(contents);
        CPtr<CImageInfo> info = FullInfo(3, 32512, 72);
        // FullInfo gives both resolutions the same value; a different vertical one reveals a
        // mix-up of the two.
        info->SetVerticalResolution(96);
        if ((contents & 1) == 0) {
            info->SetMetadata(nullptr);
        }
        if ((contents & 2) == 0) {
            info->SetPropertySet(nullptr);
        }
        const std::vector<uint8_t> bytes = StoredBytes(*info);
        // Guards the index below, as a version 4 form has at least its version byte and five
        // words.
        ASSERT_GE(bytes.size(), 21u);
        // Byte 17 is the lowest byte of the contents word: one version byte and four words of four
        // bytes come before it. With both contents present it is 0x10 + 0x08 = 0x18.
        EXPECT_EQ(bytes[17], ((contents & 1) != 0 ? 0x10 : 0) | ((contents & 2) != 0 ? 0x08 : 0));

        // The target starts with metadata and a property set of its own, so the passes without
        // them also check that loading removes what the archive does not hold.
        CPtr<CImageInfo> loaded = FullInfo(1, 1, 1);
        // The byte count must match as well: a reader that stopped early would leave the archive
        // misplaced for whatever is stored next.
        EXPECT_EQ(LoadBytes(*loaded, bytes), static_cast<int64_t>(bytes.size()));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded.Get(), info.Get()));
        EXPECT_EQ(FiguresOf(*loaded), (CFigures{3, 32512, 72, 96}));
        EXPECT_EQ(loaded->GetMetadata().IsNull(), (contents & 1) == 0);
        EXPECT_EQ(loaded->GetPropertySet().IsNull(), (contents & 2) == 0);
        if ((contents & 1) != 0) {
            EXPECT_EQ(IntegerAt(loaded->GetMetadata(), u"a"), 1);
            EXPECT_NE(loaded->GetMetadata(), info->GetMetadata());
        }
        if ((contents & 2) != 0) {
            EXPECT_EQ(ValueOf(*loaded->GetPropertySet(), u"p"), 7);
        }
    }
}

// Regression: an information of unknown size (-1, which the setters accept) used to be
// stored but refused when read back.
TEST(ImageInfoArchive, UnknownSizeRoundTrips)
{
    RegisterTestClasses();
    CPtr<CImageInfo> info = FullInfo(1, 1, 300);
    // Set through the setter, since this is the way a size of -1 gets into an information that is
    // later saved.
    info->SetWidth(-1);
    info->SetHeight(-1);
    const std::vector<uint8_t> bytes = StoredBytes(*info);
    CPtr<CImageInfo> loaded = FullInfo(1, 1, 1);
    EXPECT_EQ(LoadBytes(*loaded, bytes), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(loaded->GetWidth(), -1);
    EXPECT_EQ(loaded->GetHeight(), -1);
}

// With buffers this small, a four-byte word or a name is split across refills, so the reader must
// join the parts correctly wherever the cut falls.
TEST(ImageInfoArchive, TinyBuffersReadTheSameInformation)
{
    CPtr<CImageInfo> info = FullInfo();
    const std::vector<uint8_t> bytes = StoredBytes(*info);
    for (int bufferSize : {1, 2, 3, 5, 17}) {
        CPtr<CImageInfo> loaded(new CImageInfo());
        LoadBytes(*loaded, bytes, bufferSize);
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded.Get(), info.Get())) << bufferSize;
    }
}

// Version 3 is built from a stored version 4 form, as the two differ only in the version and the
// extra word.
TEST(ImageInfoArchive, VersionThreeHasAnIgnoredWordBeforeTheWidth)
{
    CPtr<CImageInfo> info = FullInfo(11, 12, 150);
    const std::vector<uint8_t> four = StoredBytes(*info);
    std::vector<uint8_t> three = CBytes().Small(3).I32(-123456);
    // Skips the version byte of the version 4 form, which is a single byte because 4 is below 128;
    // everything after it is taken over unchanged.
    three.insert(three.end(), four.begin() + 1, four.end());
    CPtr<CImageInfo> loaded(new CImageInfo());
    EXPECT_EQ(LoadBytes(*loaded, three), static_cast<int64_t>(three.size()));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded.Get(), info.Get()));
}

TEST(ImageInfoArchive, UnknownContentBitsAreIgnored)
{
    // The low byte 0xE7 has every bit set except 0x10 and 0x08, the two that announce metadata and
    // a property set. The top bit is set too, which checks a word that is negative as a signed
    // number.
    const std::vector<uint8_t> bytes =
        CBytes().Small(4).I32(5).I32(6).I32(7).I32(8).I32(static_cast<int32_t>(0x800000E7));
    CPtr<CImageInfo> loaded = FullInfo();
    EXPECT_EQ(LoadBytes(*loaded, bytes), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(FiguresOf(*loaded), (CFigures{5, 6, 7, 8}));
    EXPECT_TRUE(loaded->GetMetadata().IsNull());
    EXPECT_TRUE(loaded->GetPropertySet().IsNull());
}

// --- Older versions --------------------------------------------------------------------------------

// The older attribute form: ignored word, figures, source file format, attribute word, records.
CBytes LegacyHead(int version, int32_t sourceFileFormat, int32_t attributes)
{
    CBytes bytes;
    // The source format is written in groups of seven bits, unlike the fixed words around it: 1000
    // takes the two bytes E8 07, while a negative value such as -5 takes five.
    bytes.Small(version).I32(77).I32(100).I32(50).I32(300).I32(200).Small(sourceFileFormat).I32(attributes);
    return bytes;
}

TEST(ImageInfoArchive, VersionTwoWithoutRecordsHoldsOnlyTheSourceFormat)
{
    const std::vector<uint8_t> bytes = LegacyHead(2, 1000, 0);
    // Starts out full, so the checks below also show that the old entry "a" and the old property
    // set are gone after loading.
    CPtr<CImageInfo> loaded = FullInfo();
    EXPECT_EQ(LoadBytes(*loaded, bytes), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(FiguresOf(*loaded), (CFigures{100, 50, 300, 200}));
    ASSERT_FALSE(loaded->GetMetadata().IsNull());
    EXPECT_EQ(Vtrl::GetObjectClassName(loaded->GetMetadata().Get()), Vtrl::CUnicodeString(u"Image.RootMetadata"));
    // The complete list is compared, so a converter that added empty scanner or camera entries for
    // absent records would fail.
    EXPECT_EQ(EntryNames(loaded->GetMetadata()), std::vector<std::string>{"img/sourceFileFormat"});
    EXPECT_EQ(IntegerAt(loaded->GetMetadata(), u"img/sourceFileFormat"), 1000);
    EXPECT_EQ(loaded->GetMetadata()->GetEntry(u"img/sourceFileFormat")->GetType(), Image::MT_SLong);
    EXPECT_TRUE(loaded->GetPropertySet().IsNull());
    // Written back, it is an ordinary version 4 information.
    EXPECT_EQ(StoredBytes(*loaded)[0], 4);
}

TEST(ImageInfoArchive, OlderVersionsConvertTheirRecordsAndPropertySet)
{
    RegisterTestClasses();
    CPtr<ImageLegacy::CScannerInfo> scanner(new ImageLegacy::CScannerInfo());
    scanner->SetScannerName(u"Scan-o-matic");
    scanner->SetThreshold(128);
    CPtr<ImageLegacy::CExifInfo> exif(new ImageLegacy::CExifInfo());
    exif->SetMake(u"Maker");
    exif->SetModel(u"Model 9");
    exif->SetBrightness(-3);
    CPtr<CPropertySetImpl> properties(new CPropertySetImpl());
    properties->SetProperty(u"p", new CTestValue(42));

    // The metadata that the records convert to, built by the record converters themselves.
    CPtr<Image::IMetadata> expected = Image::ConvertLegacyInfoToMetadata(-5, scanner.Get(), exif.Get());
    // The expected tree comes from the same converters that loading is compared with, so a few
    // entries are checked directly; otherwise two equally empty trees would pass.
    EXPECT_EQ(IntegerAt(expected, u"img/scanThreshold"), 128);
    EXPECT_FALSE(expected->GetEntry(u"ifd/" + Image::MetadataTagName(271)).IsNull());
    EXPECT_FALSE(expected->GetEntry(u"ifd/exif/" + Image::MetadataTagName(37379)).IsNull());
    EXPECT_EQ(IntegerAt(expected, u"img/sourceFileFormat"), -5);

    // The three oldest versions share one layout, so the same bytes are loaded with only the
    // version changed.
    for (int version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        // Bit 0x02 announces the scanner record, 0x04 the camera record and 0x08 the property set,
        // stored in that order. Bit 0x01 has no record of its own and must not make the reader
        // expect one.
        const std::vector<uint8_t> bytes = LegacyHead(version, -5, 0x02 | 0x04 | 0x08 | 0x01)
                                               .Append(StoredBytes(*scanner))
                                               .Append(StoredBytes(*exif))
                                               .Append(StoredBytes(*properties));
        CPtr<CImageInfo> loaded(new CImageInfo());
        EXPECT_EQ(LoadBytes(*loaded, bytes), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(FiguresOf(*loaded), (CFigures{100, 50, 300, 200}));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded->GetMetadata().Get(), expected.Get()));
        ASSERT_FALSE(loaded->GetPropertySet().IsNull());
        // The old form holds the set without a class name, so the reader chooses the class itself,
        // and it must be the live one.
        EXPECT_EQ(Vtrl::GetObjectClassName(loaded->GetPropertySet().Get()),
                  Vtrl::CUnicodeString(Image::LivePropertySetClassName));
        EXPECT_EQ(ValueOf(*loaded->GetPropertySet(), u"p"), 42);
    }
}

// Each record is tried without the other, as a reader that assumed both were present would misread
// the bytes after the attribute word.
TEST(ImageInfoArchive, OneRecordAtATime)
{
    CPtr<ImageLegacy::CScannerInfo> scanner(new ImageLegacy::CScannerInfo());
    scanner->SetThreshold(9);
    CPtr<ImageLegacy::CExifInfo> exif(new ImageLegacy::CExifInfo());
    {
        CPtr<CImageInfo> loaded(new CImageInfo());
        LoadBytes(*loaded, LegacyHead(1, 3, 0x02).Append(StoredBytes(*scanner)));
        EXPECT_EQ(IntegerAt(loaded->GetMetadata(), u"img/scanThreshold"), 9);
        // No camera record, so the conversion must not leave even an empty "ifd" node behind.
        EXPECT_TRUE(loaded->GetMetadata()->GetChild(u"ifd").IsNull());
    }
    {
        CPtr<CImageInfo> loaded(new CImageInfo());
        LoadBytes(*loaded, LegacyHead(1, 3, 0x04).Append(StoredBytes(*exif)));
        // The camera record has no field set, yet its node must exist.
        EXPECT_FALSE(loaded->GetMetadata()->GetChild(u"ifd/exif").IsNull());
        EXPECT_EQ(IntegerAt(loaded->GetMetadata(), u"img/sourceFileFormat"), 3);
        EXPECT_TRUE(loaded->GetMetadata()->GetEntry(u"img/scanThreshold").IsNull());
    }
}

TEST(ImageInfoArchive, LegacyMetadataComesFromTheDefaultMemoryManager)
{
    Vtrl::CHeapManager heap;
    heap.Create(0);
    // The target and the bytes are made before the switch, so that only the loading itself runs
    // under the other memory manager.
    CPtr<CImageInfo> loaded(new CImageInfo());
    const std::vector<uint8_t> bytes = LegacyHead(2, 7, 0);
    {
        Vtrl::CMemoryManagerSwitcher switcher(&heap);
        LoadBytes(*loaded, bytes);
    }
    EXPECT_EQ(IntegerAt(loaded->GetMetadata(), u"img/sourceFileFormat"), 7);
    // The loaded metadata is still alive here, so a node or entry taken from `heap` would be
    // counted. This matters because an information may outlive the manager that was current while
    // it was loaded.
    EXPECT_EQ(heap.LiveBlocks(), 0);
}

// --- Damaged archives ------------------------------------------------------------------------------

TEST(ImageInfoArchive, DamagedArchivesAreRefusedAndChangeNothing)
{
    RegisterTestClasses();
    // These three forms are valid in themselves, so the cases that put one in the wrong place fail
    // on the class of the object and not on damaged bytes.
    const std::vector<uint8_t> entryForm = StoredBytes(*IntegerEntry(3));
    const std::vector<uint8_t> rootForm = StoredBytes(*NewRoot());
    const std::vector<uint8_t> setForm = StoredBytes(*NewLiveSet());
    auto head = [](int32_t w, int32_t h, int32_t x, int32_t y, int32_t contents) {
        return CBytes().Small(4).I32(w).I32(h).I32(x).I32(y).I32(contents);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // In the version 1 case the first 0 is the ignored word and -5 is the width. Its bytes end
    // after the resolutions, so the expected error also shows that the figures are checked before
    // the source format is read. In "property set before metadata" both contents are announced,
    // and metadata must come first.
    const Case cases[] = {
        {"negative width", head(-2, 1, 0, 0, 0), "ERR_BAD_ARCHIVE"},
        {"negative height", head(1, INT32_MIN, 0, 0, 0), "ERR_BAD_ARCHIVE"},
        {"negative horizontal", head(1, 1, -1, 0, 0), "ERR_BAD_ARCHIVE"},
        {"negative vertical", head(1, 1, 0, -300, 0), "ERR_BAD_ARCHIVE"},
        {"negative width, version 1", CBytes().Small(1).I32(0).I32(-5).I32(1).I32(0).I32(0), "ERR_BAD_ARCHIVE"},
        {"newer version", CBytes().Small(5).I32(1).I32(1).I32(0).I32(0).I32(0), "ERR_BAD_ARCHIVE_VERSION"},
        {"announced metadata is null", head(1, 1, 0, 0, 0x10).Small(0), "ERR_BAD_ARCHIVE_VERSION"},
        {"announced metadata is an entry", head(1, 1, 0, 0, 0x10).Object(u"Image.MetadataEntry", entryForm),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"announced property set is null", head(1, 1, 0, 0, 0x08).Small(0), "ERR_BAD_ARCHIVE_VERSION"},
        {"announced property set is metadata", head(1, 1, 0, 0, 0x08).Object(u"Image.RootMetadata", rootForm),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"property set before metadata", head(1, 1, 0, 0, 0x18).Object(Image::LivePropertySetClassName, setForm),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"unknown class", head(1, 1, 0, 0, 0x10).Object(u"No.SuchClass", rootForm), "ERR_BAD_ARCHIVE"},
        {"truncated figures", CBytes().Small(4).I32(1).I32(1), "ERR_END_OF_ARCHIVE"},
        {"truncated metadata", head(1, 1, 0, 0, 0x10), "ERR_END_OF_ARCHIVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtr<CImageInfo> info = FullInfo(30, 20, 300);
        // The stored form covers the figures, the metadata and the property set at once, so
        // comparing it before and after finds a change in any of them.
        const std::vector<uint8_t> before = StoredBytes(*info);
        EXPECT_EQ(LoadError(*info, c.bytes), c.error);
        EXPECT_EQ(StoredBytes(*info), before);
    }
}

// Cuts both a version 4 and a version 1 archive at every length, from empty to one byte short, so
// the end falls once inside or between all of their fields.
TEST(ImageInfoArchive, EveryTruncationIsACheckError)
{
    RegisterTestClasses();
    CPtr<ImageLegacy::CExifInfo> exif(new ImageLegacy::CExifInfo());
    CPtr<CPropertySetImpl> properties(new CPropertySetImpl());
    properties->SetProperty(u"p", new CTestValue(1));
    const std::vector<std::vector<uint8_t>> archives = {
        StoredBytes(*FullInfo()),
        LegacyHead(1, 2, 0x04 | 0x08).Append(StoredBytes(*exif)).Append(StoredBytes(*properties)),
    };
    for (const std::vector<uint8_t>& whole : archives) {
        for (size_t length = 0; length < whole.size(); ++length) {
            CPtr<CImageInfo> info(new CImageInfo(1, 2, 3, 4));
            const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            // LoadError returns an empty name when loading succeeds and catches only check errors;
            // an exception of another type would escape and fail the test.
            EXPECT_FALSE(LoadError(*info, prefix).empty()) << length;
            // Most cuts fall after the figures have been read, so loading may put them into the
            // object only once the rest has been read as well.
            EXPECT_EQ(FiguresOf(*info), (CFigures{1, 2, 3, 4})) << length;
        }
    }
}

} // namespace
