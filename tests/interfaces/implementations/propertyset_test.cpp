// CPropertySetImpl: operations, its archive form (versions 0 and 1), damaged archives and CopyFrom.
#include "implementations/propertysetimpl.h"

#include <gtest/gtest.h>

#include "streamfile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Vtrl/ptrowner.h"
#include "Vtrl/trace.h"
#include "propertysettesting.h"

namespace {

using namespace PropertySetTesting;
using Vtrl::CPtr;
using Vtrl::CUnicodeString;

// A registered value that a version 0 class byte (0x2A) names.
class COrbelValue : public CTestValue {};
// The version 0 test relies on this name: the loader turns a class byte into two hexadecimal
// digits after "Orbel5StdPropertyClass", so 0x2A finds this class.
const Vtrl::CClassRegistration<COrbelValue, ITestValue> g_orbelRegistration(u"Orbel5StdPropertyClass2A",
                                                                            Vtrl::CF_Archive);

// Registered, but without an archive form.
class CNoArchiveValue : public CTestValue {};
// No flags are given, so the name is known but loading it from an archive has to fail with
// ERR_BAD_ARCHIVE, unlike an unknown name, whose bytes are kept.
const Vtrl::CClassRegistration<CNoArchiveValue, ITestValue> g_noArchiveRegistration(u"Test.NoArchiveValue");

// A registered singleton: stored bytes must never be loaded into the shared object.
class CSingletonValue : public CTestValue {};
CPtr<Vtrl::IObject> SharedSingletonValue()
{
    // The static makes every call return the same object. That lets a test look at it after a
    // refused load and see whether its value changed.
    static CPtr<Vtrl::IObject> shared(new CSingletonValue());
    return shared;
}
const Vtrl::CClassRegistration<CSingletonValue, ITestValue>
    g_singletonRegistration(u"Test.SingletonValue", Vtrl::CF_Archive | Vtrl::CF_Singleton, &SharedSingletonValue);

// A property set stored as a value of another one.
class CNestedSet : public CPropertySetImpl {};
// Registers a set under a name of its own, so that it can be stored, loaded and copied as a value
// inside another set.
const Vtrl::CClassRegistration<CNestedSet, IPropertySet> g_nestedRegistration(u"Test.NestedPropertySet",
                                                                              Vtrl::CF_Archive);

CPtr<CPropertySetImpl> NewSet()
{
    return CPtr<CPropertySetImpl>(new CPropertySetImpl());
}

CPtr<Vtrl::IObject> Value(int32_t value)
{
    return CPtr<Vtrl::IObject>(new CTestValue(value));
}

// Returns INT32_MIN when the name is missing, when the value's class is absent, or when the object
// is not an ITestValue. The cast accepts the null that GetProperty returns in the first two cases.
int32_t ValueOf(IPropertySet& set, const CUnicodeString& name)
{
    auto* value = dynamic_cast<ITestValue*>(set.GetProperty(name));
    return value != nullptr ? value->Value() : INT32_MIN;
}

// A set stored `levels` deep: each level holds the next as its value "n".
Bytes NestedSetBytes(int levels)
{
    // The innermost set is just the version and the end marker. Building goes from the inside out,
    // and levels counts the outermost set too: 1 gives an empty set, 2 gives a set that holds one
    // empty set.
    Bytes inner = CBytes().Small(1).Small(0);
    for (int level = 1; level < levels; ++level) {
        inner = CBytes().Small(1).Item(u"n", "Test.NestedPropertySet", inner).Small(0);
    }
    return inner;
}

// A file whose length is unknown, like a stream: readers cannot check lengths
// against it and must not reserve what a damaged length claims.

void LoadFromStream(CPropertySetImpl& set, const Bytes& bytes)
{
    TestSupport::CStreamFile file(bytes, ArchiveName);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    set.Serialize(archive);
}

// Collects trace lines for the test's duration.
class CTraceCapture {
public:
    // The sink holds a pointer to this object, so the object must not be copied or moved while it
    // is installed. The destructor puts the previous sink back, also when a failed assertion
    // leaves the test early.
    CTraceCapture()
    {
        m_previous = Vtrl::SetTraceSink([this](const CUnicodeString& text) { lines.push_back(text.ToUtf8()); });
    }
    ~CTraceCapture() { Vtrl::SetTraceSink(m_previous); }
    std::vector<std::string> lines;

private:
    Vtrl::TraceSink m_previous;
};

TEST(PropertySet, SetPropertyReplacesInPlaceAndRemovesWithNull)
{
    CPtr<CPropertySetImpl> set = NewSet();
    EXPECT_FALSE(set->HasProperties());
    // The temporary pointer gives up its reference at the end of the statement, so the value lives
    // on only because the set takes a reference of its own.
    set->SetProperty(u"A", Value(1).Get());
    set->SetProperty(u"B", Value(2).Get());
    set->SetProperty(u"C", Value(3).Get());
    EXPECT_TRUE(set->HasProperties());

    set->SetProperty(u"B", Value(20).Get());
    // A replaced value keeps its place in the order. Order matters because it is also the order in
    // which items are stored.
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    EXPECT_EQ(ValueOf(*set, u"B"), 20);
    EXPECT_EQ(set->GetPropertyForChange(u"B"), set->GetProperty(u"B"));

    set->SetProperty(u"B", nullptr);
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"A", u"C"}));
    EXPECT_EQ(set->GetProperty(u"B"), nullptr);
    EXPECT_EQ(ValueOf(*set, u"C"), 3);

    // Names match exactly: case matters.
    EXPECT_EQ(set->GetProperty(u"a"), nullptr);

    set->RemoveAllProperties();
    EXPECT_FALSE(set->HasProperties());
    EXPECT_TRUE(Names(*set).empty());
}

TEST(PropertySet, SetPropertyHoldsAReferenceAndReleasesTheOldValue)
{
    CPtr<CPropertySetImpl> set = NewSet();
    CPtr<Vtrl::IObject> first = Value(1);
    CPtr<Vtrl::IObject> second = Value(2);
    set->SetProperty(u"A", first.Get());
    // One reference is held by the local pointer and one by the set.
    EXPECT_EQ(first->GetRefCount(), 2);
    set->SetProperty(u"A", second.Get());
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 2);
    set->SetProperty(u"A", nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);
}

TEST(PropertySet, NullForAMissingNameChangesNothingAndAnEmptyNameFails)
{
    CPtr<CPropertySetImpl> set = NewSet();
    set->SetProperty(u"A", Value(1).Get());
    // Null means remove, so for a name that is not there it does nothing and must not add an empty
    // item.
    set->SetProperty(u"B", nullptr);
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"A"}));
    try {
        // In the archive an item starts with the length of its name, and a zero there ends the
        // set. An item with an empty name would therefore cut off the items after it.
        set->SetProperty(u"", Value(2).Get());
        ADD_FAILURE() << "an empty name was accepted";
    } catch (const Vtrl::CInternalError& error) {
        // The error has to be raised by the set's own check, not by some deeper call that happens
        // to throw the same type.
        EXPECT_NE(error.GetFile().find("propertysetimpl"), std::string::npos) << error.GetFile();
    }
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"A"}));
}

TEST(PropertySet, GetPropertyNamesEmptiesItsOutputFirst)
{
    CPtr<CPropertySetImpl> set = NewSet();
    set->SetProperty(u"X", Value(1).Get());
    Vtrl::CArray<CUnicodeString> names;
    names.Add(u"stale");
    set->GetPropertyNames(names);
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_EQ(names[0], CUnicodeString(u"X"));
}

TEST(PropertySet, EmptySetStoresVersionOneAndTheEndMarker)
{
    CPtr<CPropertySetImpl> set = NewSet();
    // The first byte is version 1. The second is a zero name length, which ends the list of items.
    EXPECT_EQ(StoreObject(*set), (Bytes{0x01, 0x00}));

    // Loading replaces the contents.
    CPtr<CPropertySetImpl> loaded = NewSet();
    loaded->SetProperty(u"old", Value(1).Get());
    EXPECT_EQ(LoadObject(*loaded, {0x01, 0x00}), 0);
    EXPECT_FALSE(loaded->HasProperties());
}

TEST(PropertySet, StoresTheExactArchiveForm)
{
    CPtr<CPropertySetImpl> set = NewSet();
    set->SetProperty(u"V", Value(5).Get());
    set->SetProperty(u"W\u00e9", CPtr<Vtrl::IObject>(new CTestValue(-2, u"x")).Get());
    // Literal bytes: version 1; "V", "Test.PropertyValue", 6 bytes; "Wé", ..., 8 bytes; end.
    const Bytes expected = {0x01, 0x01, 'V',  0x00, 0x12, 'T',  'e',  's',  't',  '.',  'P',  'r',  'o',
                            'p',  'e',  'r',  't',  'y',  'V',  'a',  'l',  'u',  'e',  0x06, 0x00, 0x05,
                            0x00, 0x00, 0x00, 0x00, 0x02, 'W',  0x00, 0xE9, 0x00, 0x12, 'T',  'e',  's',
                            't',  '.',  'P',  'r',  'o',  'p',  'e',  'r',  't',  'y',  'V',  'a',  'l',
                            'u',  'e',  0x08, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 'x',  0x00, 0x00};
    // Names are a count of 16-bit units followed by the units, low byte first, so "V" is 01 56 00.
    // The class name is a byte count, 0x12 = 18, and its text. The value's byte count comes next:
    // 6 is one zero byte, four for the number and one for the empty label's length, while the
    // label "x" adds two and gives 8.
    EXPECT_EQ(StoreObject(*set), expected);

    CPtr<CPropertySetImpl> loaded = NewSet();
    EXPECT_EQ(LoadObject(*loaded, expected), 0);
    EXPECT_EQ(Names(*loaded), (std::vector<std::u16string>{u"V", u"W\u00e9"}));
    EXPECT_EQ(ValueOf(*loaded, u"V"), 5);
    auto* second = dynamic_cast<CTestValue*>(loaded->GetProperty(u"W\u00e9"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Value(), -2);
    EXPECT_EQ(second->Label(), CUnicodeString(u"x"));
    // Compares what the two sets would store, so it covers names, order, classes and value bytes
    // together.
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(set.Get(), loaded.Get()));
}

TEST(PropertySet, VersionZeroClassByteLoadsAsAnAbsentValueAndStoresBackInVersionOne)
{
    // Version 0; "A"; class byte 7; 3 bytes; end.
    const Bytes version0 = {0x00, 0x01, 'A', 0x00, 0x07, 0x03, 0xDE, 0xAD, 0xBE, 0x00};
    CPtr<CPropertySetImpl> set = NewSet();
    EXPECT_EQ(LoadObject(*set, version0), 0);
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"A"}));
    // The item is listed by name, yet there is no object to hand out. Callers must expect null for
    // a listed name and can reach the kept bytes through GetAbsentClassValue.
    EXPECT_EQ(set->GetProperty(u"A"), nullptr);
    EXPECT_EQ(set->GetPropertyForChange(u"A"), nullptr);

    CUnicodeString className;
    Vtrl::CArray<uint8_t> bytes;
    ASSERT_TRUE(set->GetAbsentClassValue(u"A", className, bytes));
    // The class byte is written as two digits, so 7 becomes "07".
    EXPECT_EQ(className, CUnicodeString(u"Orbel5StdPropertyClass07"));
    EXPECT_EQ(ToBytes(bytes), (Bytes{0xDE, 0xAD, 0xBE}));

    const Bytes version1 = {0x01, 0x01, 'A', 0x00, 0x18, 'O',  'r',  'b',  'e',  'l', '5', 'S',
                            't',  'd',  'P', 'r',  'o',  'p',  'e',  'r',  't',  'y', 'C', 'l',
                            'a',  's',  's', '0',  '7',  0x03, 0xDE, 0xAD, 0xBE, 0x00};
    // Storing writes version 1 whatever version was loaded. The class byte has become a name of
    // 0x18 = 24 characters, and the three value bytes are unchanged.
    EXPECT_EQ(StoreObject(*set), version1);
}

TEST(PropertySet, VersionZeroGuidClassByte)
{
    // Class byte 0xFF says that a 16-byte GUID follows. Its first three groups are stored low byte
    // first, so 0F 1E 2D 3C reads as 3C2D1E0F and 4B 5A as 5A4B; the last eight bytes keep their
    // order. The two zeros after it are the value's length and the end marker.
    const Bytes version0 =
        CBytes()
            .Small(0)
            .Wide(u"G")
            .Raw({0xFF, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x6A, 0x7B, 0x8C, 0x9D, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0})
            .Small(0)
            .Small(0);
    CPtr<CPropertySetImpl> set = NewSet();
    EXPECT_EQ(LoadObject(*set, version0), 0);
    CUnicodeString className;
    Vtrl::CArray<uint8_t> bytes;
    // Filled beforehand so that the test fails if a value of zero length leaves old bytes in the
    // output.
    bytes.Add(0x55);
    ASSERT_TRUE(set->GetAbsentClassValue(u"G", className, bytes));
    EXPECT_EQ(className, CUnicodeString(u"{3C2D1E0F-5A4B-7B6A-8C9D-A5B4C3D2E1F0}"));
    EXPECT_TRUE(bytes.IsEmpty());
}

TEST(PropertySet, VersionZeroClassByteOfARegisteredClassLoadsTheObject)
{
    const Bytes version0 = CBytes().Small(0).Wide(u"O").Raw({0x2A}).Small(6).Raw(TestValueBytes(42)).Small(0);
    CPtr<CPropertySetImpl> set = NewSet();
    EXPECT_EQ(LoadObject(*set, version0), 0);
    // Checks the exact class, since ValueOf would accept another ITestValue as well.
    EXPECT_NE(dynamic_cast<COrbelValue*>(set->GetProperty(u"O")), nullptr);
    EXPECT_EQ(ValueOf(*set, u"O"), 42);
}

TEST(PropertySet, GetAbsentClassValueLeavesOutputsOfOtherItemsUnchanged)
{
    CPtr<CPropertySetImpl> set = NewSet();
    set->SetProperty(u"V", Value(1).Get());
    // Both outputs start with recognisable contents, because a false result must leave them as the
    // caller set them. That holds for an item with a real object and for a missing name.
    CUnicodeString className = u"keep";
    Vtrl::CArray<uint8_t> bytes;
    bytes.Add(9);
    EXPECT_FALSE(set->GetAbsentClassValue(u"V", className, bytes));
    EXPECT_FALSE(set->GetAbsentClassValue(u"missing", className, bytes));
    EXPECT_EQ(className, CUnicodeString(u"keep"));
    EXPECT_EQ(ToBytes(bytes), (Bytes{9}));
}

TEST(PropertySet, BytesAValueDoesNotReadAreIgnored)
{
    Bytes longer = TestValueBytes(7);
    // The stored length now covers three bytes that the value does not read. The loader has to go
    // on from the stored length and not from where the value stopped, or the second item would
    // start inside these bytes.
    longer.insert(longer.end(), {0x11, 0x22, 0x33});
    const Bytes archive = CBytes()
                              .Small(1)
                              .Item(u"first", TestValueClass, longer)
                              .Item(u"second", TestValueClass, TestValueBytes(8))
                              .Small(0);
    CPtr<CPropertySetImpl> set = NewSet();
    EXPECT_EQ(LoadObject(*set, archive), 0);
    EXPECT_EQ(ValueOf(*set, u"first"), 7);
    EXPECT_EQ(ValueOf(*set, u"second"), 8);
}

TEST(PropertySet, TwoItemsOfOneNameAreBothLoadedAndLookupsFindTheFirst)
{
    const Bytes archive = CBytes()
                              .Small(1)
                              .Item(u"D", TestValueClass, TestValueBytes(1))
                              .Item(u"D", TestValueClass, TestValueBytes(2))
                              .Small(0);
    CPtr<CPropertySetImpl> set = NewSet();
    EXPECT_EQ(LoadObject(*set, archive), 0);
    // SetProperty replaces an existing name, so repeated names come from archives. Both items are
    // kept, which lets the set store the same bytes again.
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"D", u"D"}));
    EXPECT_EQ(ValueOf(*set, u"D"), 1);
    EXPECT_EQ(StoreObject(*set), archive);
}

TEST(PropertySet, RoundTripKeepsAbsentValuesByteExact)
{
    // Absent items stand between registered ones to show that order is kept. One of them has no
    // value bytes, a name outside ASCII and a class name in UTF-8, where C3 A9 is one character.
    const Bytes archive = CBytes()
                              .Small(1)
                              .Item(u"known", TestValueClass, TestValueBytes(3))
                              .Item(u"absent", "Elsewhere.SomeClass", {0x01, 0x02, 0x03, 0x04})
                              .Item(u"\u4e2d\u6587", "Elsewhere.\xC3\xA9t\xC3\xA9", {})
                              .Item(u"known2", TestValueClass, TestValueBytes(-9))
                              .Small(0);
    CPtr<CPropertySetImpl> first = NewSet();
    EXPECT_EQ(LoadObject(*first, archive), 0);
    EXPECT_EQ(StoreObject(*first), archive);

    CUnicodeString className;
    Vtrl::CArray<uint8_t> bytes;
    ASSERT_TRUE(first->GetAbsentClassValue(u"\u4e2d\u6587", className, bytes));
    EXPECT_EQ(className, CUnicodeString(u"Elsewhere.\u00e9t\u00e9"));

    CPtr<CPropertySetImpl> second = NewSet();
    EXPECT_EQ(LoadObject(*second, StoreObject(*first)), 0);
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(first.Get(), second.Get()));
    EXPECT_EQ(Names(*second), Names(*first));

    // A changed value is seen by the comparison.
    second->SetProperty(u"known", Value(4).Get());
    // Guards against a comparison that reports every pair as equal, which would make the check
    // above worthless.
    EXPECT_FALSE(Vtrl::IsEqualBySerialization(first.Get(), second.Get()));
}

TEST(PropertySet, ValueOfAnUnregisteredClassIsDroppedWithOneTraceLine)
{
    CPtr<CPropertySetImpl> set = NewSet();
    set->SetProperty(u"keep", Value(1).Get());
    set->SetProperty(u"scratch", CPtr<Vtrl::IObject>(new CTransientValue()).Get());
    set->SetProperty(u"tail", Value(2).Get());
    Bytes stored;
    {
        // The capture lives for this one store call, so the line count below belongs to it and the
        // old sink is back before the later load.
        CTraceCapture trace;
        stored = StoreObject(*set);
        // Must stop the test on failure, since the next line reads lines[0].
        ASSERT_EQ(trace.lines.size(), 1u);
        EXPECT_NE(trace.lines[0].find("\"scratch\""), std::string::npos) << trace.lines[0];
    }
    EXPECT_EQ(stored, CBytes()
                          .Small(1)
                          .Item(u"keep", TestValueClass, TestValueBytes(1))
                          .Item(u"tail", TestValueClass, TestValueBytes(2))
                          .Small(0)
                          .Get());
    // The set itself still holds it.
    EXPECT_NE(set->GetProperty(u"scratch"), nullptr);

    CPtr<CPropertySetImpl> loaded = NewSet();
    LoadObject(*loaded, stored);
    EXPECT_EQ(Names(*loaded), (std::vector<std::u16string>{u"keep", u"tail"}));
}

TEST(PropertySet, DamagedArchivesAreRefused)
{
    const Bytes valueBytes = TestValueBytes(1);
    Bytes truncatedValue = valueBytes;
    // Drops two of the value's six bytes. The item's length is taken from the shortened bytes, so
    // the archive around it is sound and the error arises while the value reads itself.
    truncatedValue.pop_back();
    truncatedValue.pop_back();
    const struct {
        const char* what;
        Bytes bytes;
        // ERR_BAD_ARCHIVE is expected where a stored number or class cannot be right, such as
        // length 10 with 3 bytes left. ERR_END_OF_ARCHIVE is expected where the input simply
        // stops.
        Vtrl::CError error;
    } cases[] = {
        {"version above 1", {0x02, 0x00}, Vtrl::ERR_BAD_ARCHIVE_VERSION},
        {"negative length", CBytes().Small(1).Wide(u"A").Narrow("X.Y").Small(-1).Small(0), Vtrl::ERR_BAD_ARCHIVE},
        {"most negative length", CBytes().Small(1).Wide(u"A").Narrow("X.Y").Small(INT32_MIN).Small(0),
         Vtrl::ERR_BAD_ARCHIVE},
        {"negative length in version 0", CBytes().Small(0).Wide(u"A").Raw({0x07}).Small(-5).Small(0),
         Vtrl::ERR_BAD_ARCHIVE},
        {"length beyond the remaining bytes", CBytes().Small(1).Wide(u"A").Narrow("X.Y").Small(10).Raw({1, 2, 3}),
         Vtrl::ERR_BAD_ARCHIVE},
        {"huge length", CBytes().Small(1).Wide(u"A").Narrow("X.Y").Small(INT32_MAX).Small(0), Vtrl::ERR_BAD_ARCHIVE},
        {"huge name length", CBytes().Small(1).Small(INT32_MAX), Vtrl::ERR_BAD_ARCHIVE},
        {"huge class name length", CBytes().Small(1).Wide(u"A").Small(INT32_MAX), Vtrl::ERR_BAD_ARCHIVE},
        {"empty input", {}, Vtrl::ERR_END_OF_ARCHIVE},
        {"no end marker", CBytes().Small(1).Item(u"A", "X.Y", {1}), Vtrl::ERR_END_OF_ARCHIVE},
        {"cut after the name", CBytes().Small(1).Wide(u"A"), Vtrl::ERR_END_OF_ARCHIVE},
        {"cut after the class name", CBytes().Small(1).Wide(u"A").Narrow("X.Y"), Vtrl::ERR_END_OF_ARCHIVE},
        {"cut in the GUID", CBytes().Small(0).Wide(u"G").Raw({0xFF, 0x01, 0x02, 0x03}), Vtrl::ERR_END_OF_ARCHIVE},
        {"cut inside a value's own form", CBytes().Small(1).Item(u"V", TestValueClass, truncatedValue).Small(0),
         Vtrl::ERR_END_OF_ARCHIVE},
        {"registered class without an archive form",
         CBytes().Small(1).Item(u"N", "Test.NoArchiveValue", valueBytes).Small(0), Vtrl::ERR_BAD_ARCHIVE},
        {"registered singleton", CBytes().Small(1).Item(u"S", "Test.SingletonValue", valueBytes).Small(0),
         Vtrl::ERR_BAD_ARCHIVE},
        {"sets nested too deep", NestedSetBytes(CPropertySetImpl::MaxNestedSets + 1), Vtrl::ERR_BAD_ARCHIVE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new set for each case keeps items loaded before an error from reaching the next case.
        CPtr<CPropertySetImpl> set = NewSet();
        ExpectCheckError([&] { LoadObject(*set, c.bytes); }, c.error);
    }
    // The shared singleton was not touched.
    EXPECT_EQ(dynamic_cast<ITestValue*>(SharedSingletonValue().Get())->Value(), 0);
}

TEST(PropertySet, ItemsBeforeADamagedOneStayLoaded)
{
    const Bytes archive =
        CBytes().Small(1).Item(u"ok", TestValueClass, TestValueBytes(5)).Wide(u"bad").Narrow("X").Small(-1);
    CPtr<CPropertySetImpl> set = NewSet();
    ExpectCheckError([&] { LoadObject(*set, archive); }, Vtrl::ERR_BAD_ARCHIVE);
    // Loading is not all or nothing: after an exception the set holds the items read so far. A
    // caller that needs the old contents must keep them itself.
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"ok"}));
}

TEST(PropertySet, NestedSetsLoadUpToTheLimitAndTheLimitResetsAfterAnError)
{
    CPtr<CPropertySetImpl> set = NewSet();
    const Bytes deepest = NestedSetBytes(CPropertySetImpl::MaxNestedSets);
    EXPECT_EQ(LoadObject(*set, deepest), 0);
    // Starts at 1 for the outermost set, and each step down into "n" adds one. The innermost set
    // has no properties and ends the loop, so a chain of three sets takes two steps and gives 3.
    int levels = 1;
    for (IPropertySet* level = set.Get(); level->HasProperties(); ++levels) {
        level = dynamic_cast<IPropertySet*>(level->GetProperty(u"n"));
        ASSERT_NE(level, nullptr);
    }
    EXPECT_EQ(levels, CPropertySetImpl::MaxNestedSets);
    EXPECT_EQ(StoreObject(*set), deepest);

    // One level more must fail. The load after it uses the same set at the full limit, and would
    // be refused if the failed load had left the depth count raised.
    ExpectCheckError([&] { LoadObject(*set, NestedSetBytes(CPropertySetImpl::MaxNestedSets + 1)); },
                     Vtrl::ERR_BAD_ARCHIVE);
    EXPECT_EQ(LoadObject(*set, deepest), 0);
}

TEST(PropertySet, ArchiveOfUnknownLengthReadsLongValuesAndRefusesNoHugeReservation)
{
    Bytes big(200000);
    for (size_t i = 0; i < big.size(); ++i) {
        // Neighbouring bytes differ, so lost or shifted pieces of the long value show up. The
        // product is cut to a byte: i = 37 gives 259, stored as 3.
        big[i] = static_cast<uint8_t>(i * 7);
    }
    CPtr<CPropertySetImpl> set = NewSet();
    LoadFromStream(*set, CBytes().Small(1).Item(u"big", "Elsewhere.Big", big).Small(0));
    CUnicodeString className;
    Vtrl::CArray<uint8_t> bytes;
    ASSERT_TRUE(set->GetAbsentClassValue(u"big", className, bytes));
    EXPECT_EQ(ToBytes(bytes), big);

    // A claimed 2 GiB with a few bytes behind it ends at the end of the input.
    try {
        // The same kind of length gives ERR_BAD_ARCHIVE when the file's length is known. Here the
        // reader can find out only by reading, so it has to take the bytes piece by piece and meet
        // the end of the input.
        LoadFromStream(*set, CBytes().Small(1).Wide(u"A").Narrow("X.Y").Small(INT32_MAX).Raw({1, 2, 3}));
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Vtrl::ERR_END_OF_ARCHIVE)) << error.GetErrorName().ToUtf8();
    }
}

TEST(PropertySet, AbsentValueHasNoArchiveFormOfItsOwn)
{
    CPtr<Vtrl::IObject> absent(new CPropertySetImpl::CAbsentClassValue(u"X.Y", ToArray({1, 2})));
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    // The set writes the kept class name and bytes itself. An absent value asked to serialize
    // itself has to throw, not write something that could not be loaded.
    EXPECT_THROW(absent->Serialize(archive), Vtrl::CInternalError);
}

// A source set with a registered value, an absent value and a transient value.
CPtr<CPropertySetImpl> MixedSet()
{
    // The absent value comes in by loading, since there is no registered class to create it from.
    // Loading has to come first because it replaces the contents, and it would remove the two
    // values set afterwards.
    CPtr<CPropertySetImpl> set = NewSet();
    LoadObject(*set, CBytes()
                         .Small(1)
                         .Item(u"known", TestValueClass, TestValueBytes(11))
                         .Item(u"absent", "Elsewhere.SomeClass", {0xAA, 0xBB})
                         .Small(0));
    set->SetProperty(u"scratch", CPtr<Vtrl::IObject>(new CTransientValue()).Get());
    set->SetProperty(u"last", Value(12).Get());
    return set;
}

TEST(PropertySet, CopyFromCopiesRegisteredAndAbsentValuesAndSharesNoValue)
{
    CPtr<CPropertySetImpl> source = MixedSet();
    const Bytes sourceBytes = StoreObject(*source);
    CPtr<CPropertySetImpl> copy = NewSet();
    // Must be gone afterwards: copying replaces the contents and does not merge.
    copy->SetProperty(u"old", Value(1).Get());
    copy->CopyFrom(source.Get());

    // "scratch" is left out because its class is not registered, just as it is when a set is
    // stored. The other items keep their order.
    EXPECT_EQ(Names(*copy), (std::vector<std::u16string>{u"known", u"absent", u"last"}));
    EXPECT_EQ(ValueOf(*copy, u"known"), 11);
    EXPECT_EQ(ValueOf(*copy, u"last"), 12);
    // Different pointers show that the value was duplicated, so a later change in one set cannot
    // reach the other.
    EXPECT_NE(copy->GetProperty(u"known"), source->GetProperty(u"known"));
    CUnicodeString className;
    Vtrl::CArray<uint8_t> bytes;
    ASSERT_TRUE(copy->GetAbsentClassValue(u"absent", className, bytes));
    EXPECT_EQ(className, CUnicodeString(u"Elsewhere.SomeClass"));
    EXPECT_EQ(ToBytes(bytes), (Bytes{0xAA, 0xBB}));

    // The sets count as equal although the source still holds "scratch", because the comparison
    // works on the stored form, which leaves that item out.
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(source.Get(), copy.Get()));
    EXPECT_EQ(StoreObject(*source), sourceBytes);
    EXPECT_EQ(Names(*source), (std::vector<std::u16string>{u"known", u"absent", u"scratch", u"last"}));
}

TEST(PropertySet, CopyFromAnotherImplementation)
{
    // This source is not a CPropertySetImpl, so CopyFrom cannot rely on that class's internals and
    // has to read names, values and absent bytes through the interface.
    CListPropertySet source;
    source.SetProperty(u"one", Value(1).Get());
    source.AddAbsent(u"gone", u"Elsewhere.Gone", {0x05, 0x06, 0x07});
    source.SetProperty(u"tmp", CPtr<Vtrl::IObject>(new CTransientValue()).Get());
    source.SetProperty(u"two", Value(2).Get());

    CPtr<CPropertySetImpl> copy = NewSet();
    copy->CopyFrom(&source);
    EXPECT_EQ(Names(*copy), (std::vector<std::u16string>{u"one", u"gone", u"two"}));
    EXPECT_EQ(ValueOf(*copy, u"one"), 1);
    EXPECT_EQ(ValueOf(*copy, u"two"), 2);
    EXPECT_NE(copy->GetProperty(u"one"), source.GetProperty(u"one"));
    EXPECT_EQ(StoreObject(*copy), CBytes()
                                      .Small(1)
                                      .Item(u"one", TestValueClass, TestValueBytes(1))
                                      .Item(u"gone", "Elsewhere.Gone", {0x05, 0x06, 0x07})
                                      .Item(u"two", TestValueClass, TestValueBytes(2))
                                      .Small(0)
                                      .Get());
}

TEST(PropertySet, CopyFromAFailingSourceIsAnInternalErrorAndChangesNothing)
{
    CListPropertySet source;
    source.SetProperty(u"one", Value(1).Get());
    source.AddAbsent(u"gone", u"Elsewhere.Gone", {0x05});
    // Makes the source fail on its absent item, which comes after the good item "one". The copy
    // has to be gathered completely before the target is touched, or "mine" would already be lost
    // when the error arises.
    source.refuseAbsent = true;

    CPtr<CPropertySetImpl> copy = NewSet();
    copy->SetProperty(u"mine", Value(7).Get());
    EXPECT_THROW(copy->CopyFrom(&source), Vtrl::CInternalError);
    EXPECT_EQ(Names(*copy), (std::vector<std::u16string>{u"mine"}));
    // A null source is an error and does not mean an empty set, so the contents stay here too.
    EXPECT_THROW(copy->CopyFrom(nullptr), Vtrl::CInternalError);
    EXPECT_EQ(ValueOf(*copy, u"mine"), 7);
}

TEST(PropertySet, CopyFromItselfKeepsTheContents)
{
    CPtr<CPropertySetImpl> set = MixedSet();
    // The expected contents are copied out before the set is copied onto itself, as that step
    // removes "scratch" from it.
    CPtr<CPropertySetImpl> expected = NewSet();
    expected->CopyFrom(set.Get());
    // Clearing the target before reading the source would empty both here, since they are the same
    // object.
    set->CopyFrom(set.Get());
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"known", u"absent", u"last"}));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(set.Get(), expected.Get()));
}

TEST(PropertySet, NestedSetValueIsCopiedDeeply)
{
    // The registered subclass is needed: a value of an unregistered class would be dropped by the
    // copy.
    CPtr<CPropertySetImpl> inner(new CNestedSet());
    inner->SetProperty(u"x", Value(3).Get());
    CPtr<CPropertySetImpl> outer = NewSet();
    outer->SetProperty(u"inner", inner.Get());
    CPtr<CPropertySetImpl> copy = NewSet();
    copy->CopyFrom(outer.Get());
    auto* copiedInner = dynamic_cast<IPropertySet*>(copy->GetProperty(u"inner"));
    ASSERT_NE(copiedInner, nullptr);
    // The cast gives both sides the same pointer type, so the comparison is between the two
    // objects seen through one interface.
    EXPECT_NE(copiedInner, static_cast<IPropertySet*>(inner.Get()));
    EXPECT_EQ(ValueOf(*copiedInner, u"x"), 3);
    // The copy goes down to the values inside the nested set, so nothing is shared at the second
    // level either.
    EXPECT_NE(copiedInner->GetProperty(u"x"), inner->GetProperty(u"x"));
}

} // namespace
