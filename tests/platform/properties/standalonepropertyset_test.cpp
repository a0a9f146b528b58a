// The properties module loaded by path: the live set "Properties.StandalonePropertySet".
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "Properties/propertysetimpl.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "propertysettesting.h"

namespace {

using namespace PropertySetTesting;
using Vtrl::CPtr;
using Vtrl::CUnicodeString;

// The tests create the set, look up its class and check a loaded object against this one name, and
// otherwise hold the set only as IPropertySet. It has to match the name the module registers.
constexpr char16_t LiveSetName[] = u"Properties.StandalonePropertySet";

// Kept apart from NewLiveSet because ASSERT_NE may only be used in a function returning void.
void LoadPropertiesModule()
{
    // The static local makes the load happen once per process, at the first call. A null result is
    // kept too, so each later call fails the assertion again instead of retrying.
    static const Vtrl::ModuleHandle handle = Vtrl::LoadModule(CUnicodeString::FromUtf8(PROPERTIES_MODULE));
    ASSERT_NE(handle, nullptr);
}

// The module is loaded first because CreateObject is given nothing but a name, which has to be
// registered by then.
CPtr<IPropertySet> NewLiveSet()
{
    LoadPropertiesModule();
    return Vtrl::CreateObject<IPropertySet>(LiveSetName);
}

// INT32_MIN stands for both a null property and a value of another class, since dynamic_cast of a
// null pointer is null. Do not use it as a real test value.
int32_t ValueOf(IPropertySet& set, const CUnicodeString& name)
{
    auto* value = dynamic_cast<ITestValue*>(set.GetProperty(name));
    return value != nullptr ? value->Value() : INT32_MIN;
}

// What older archives hold: a registered value, an absent one (version 0, class byte 7).
const Bytes OlderArchive =
    CBytes()
        .Small(0)
        .Wide(u"A")
        .Raw({0x07})
        .Small(3)
        .Raw({0xDE, 0xAD, 0xBE})
        .Wide(u"hidden")
        .Raw({0xFF, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x6A, 0x7B, 0x8C, 0x9D, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0})
        .Small(1)
        .Raw({0x42})
        .Small(0);

TEST(StandalonePropertySet, ModuleRegistersTheLiveSetAndStaysLoaded)
{
    LoadPropertiesModule();
    // Only a placeholder: CClassInfo is built from explicit members here and FindClassInfo fills
    // it in. The lookup is an ASSERT because the checks after it would otherwise read the
    // placeholder.
    Vtrl::CClassInfo info{{}, typeid(void), nullptr, {}, 0};
    ASSERT_TRUE(Vtrl::FindClassInfo(LiveSetName, info));
    EXPECT_NE(info.flags & Vtrl::CF_Archive, 0u);
    EXPECT_EQ(info.flags & Vtrl::CF_Singleton, 0u);
    EXPECT_TRUE(info.Implements(typeid(IPropertySet)));

    // Live sets travel in images for the process's life: the module is not unloaded.
    const Vtrl::ModuleHandle again = Vtrl::LoadModule(CUnicodeString::FromUtf8(PROPERTIES_MODULE));
    Vtrl::UnloadModule(again);
    EXPECT_TRUE(Vtrl::IsRegisteredClassName(LiveSetName));

    CPtr<IPropertySet> first = NewLiveSet();
    CPtr<IPropertySet> second = NewLiveSet();
    // Two creations must give two objects, which agrees with the clear CF_Singleton flag above.
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_FALSE(first->HasProperties());
    EXPECT_EQ(Vtrl::GetObjectClassName(first.Get()), CUnicodeString(LiveSetName));
}

TEST(StandalonePropertySet, OperationsFollowTheInterface)
{
    CPtr<IPropertySet> set = NewLiveSet();
    for (int32_t i = 0; i < 3; ++i) {
        // Builds the one-character names A, B and C with the values 0, 1 and 2. The temporary CPtr
        // holds the new value until the whole SetProperty call has ended.
        set->SetProperty(std::u16string(1, static_cast<char16_t>(u'A' + i)),
                         CPtr<Vtrl::IObject>(new CTestValue(i)).Get());
    }
    // Setting an existing name replaces the value in place: the order stays A, B, C rather than
    // becoming A, C, B.
    set->SetProperty(u"B", CPtr<Vtrl::IObject>(new CTestValue(20)).Get());
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    EXPECT_EQ(ValueOf(*set, u"B"), 20);
    EXPECT_EQ(set->GetPropertyForChange(u"B"), set->GetProperty(u"B"));
    // A null value removes the property, name included, whereas an empty name is an error even
    // with a valid value.
    set->SetProperty(u"B", nullptr);
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"A", u"C"}));
    EXPECT_THROW(set->SetProperty(u"", CPtr<Vtrl::IObject>(new CTestValue(1)).Get()), Vtrl::CInternalError);
    set->RemoveAllProperties();
    EXPECT_FALSE(set->HasProperties());
}

TEST(StandalonePropertySet, OlderArchivesAreReadStraightIntoIt)
{
    CPtr<IPropertySet> set = NewLiveSet();
    EXPECT_EQ(LoadObject(*set, OlderArchive), 0);
    EXPECT_EQ(Names(*set), (std::vector<std::u16string>{u"A", u"hidden"}));
    // A value whose class is absent still counts as a property and shows up among the names, but
    // GetProperty gives null for it. Its class name and raw bytes come from GetAbsentClassValue.
    EXPECT_EQ(set->GetProperty(u"A"), nullptr);
    CUnicodeString className;
    Vtrl::CArray<uint8_t> bytes;
    ASSERT_TRUE(set->GetAbsentClassValue(u"hidden", className, bytes));
    // The sixteen bytes after 0xFF read as a GUID whose first three fields are little-endian: 0F
    // 1E 2D 3C becomes 3C2D1E0F, 4B 5A becomes 5A4B and 6A 7B becomes 7B6A. The last eight bytes
    // keep their order.
    EXPECT_EQ(className, CUnicodeString(u"{3C2D1E0F-5A4B-7B6A-8C9D-A5B4C3D2E1F0}"));
    EXPECT_EQ(ToBytes(bytes), (Bytes{0x42}));

    // Written back in version 1 with the class names, exactly as the library's set writes it.
    CPtr<CPropertySetImpl> library(new CPropertySetImpl());
    LoadObject(*library, OlderArchive);
    EXPECT_EQ(StoreObject(*set), StoreObject(*library));
    // Class byte 0x07 turns into the name ending in 07 and the GUID into its braced text, while
    // the order and the value bytes stay as they were read.
    EXPECT_EQ(StoreObject(*set), CBytes()
                                     .Small(1)
                                     .Item(u"A", "Orbel5StdPropertyClass07", {0xDE, 0xAD, 0xBE})
                                     .Item(u"hidden", "{3C2D1E0F-5A4B-7B6A-8C9D-A5B4C3D2E1F0}", {0x42})
                                     .Small(0)
                                     .Get());
}

TEST(StandalonePropertySet, CopyFromTheLibrarysSetKeepsAbsentValues)
{
    CPtr<CPropertySetImpl> library(new CPropertySetImpl());
    LoadObject(*library, CBytes()
                             .Small(1)
                             .Item(u"known", TestValueClass, TestValueBytes(11))
                             .Item(u"absent", "Elsewhere.SomeClass", {0xAA, 0xBB})
                             .Small(0));
    // A transient value must not reach the copy, so this name is missing from the list expected
    // below.
    library->SetProperty(u"scratch", CPtr<Vtrl::IObject>(new CTransientValue()).Get());

    CPtr<IPropertySet> live = NewLiveSet();
    // Present before the copy and gone after it: CopyFrom replaces the contents and does not
    // merge.
    live->SetProperty(u"old", CPtr<Vtrl::IObject>(new CTestValue(1)).Get());
    live->CopyFrom(library.Get());
    EXPECT_EQ(Names(*live), (std::vector<std::u16string>{u"known", u"absent"}));
    EXPECT_EQ(ValueOf(*live, u"known"), 11);
    // The copy holds its own object for a known value, so changing one set's value cannot show in
    // the other.
    EXPECT_NE(live->GetProperty(u"known"), library->GetProperty(u"known"));
    CUnicodeString className;
    Vtrl::CArray<uint8_t> bytes;
    ASSERT_TRUE(live->GetAbsentClassValue(u"absent", className, bytes));
    EXPECT_EQ(className, CUnicodeString(u"Elsewhere.SomeClass"));
    EXPECT_EQ(ToBytes(bytes), (Bytes{0xAA, 0xBB}));
    // The library's set still holds "scratch" and the live one does not, so equality here also
    // shows that transient values are left out of the archive.
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(live.Get(), library.Get()));

    // And back, and from one live set to another.
    CPtr<CPropertySetImpl> back(new CPropertySetImpl());
    back->CopyFrom(live.Get());
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(back.Get(), live.Get()));
    CPtr<IPropertySet> other = NewLiveSet();
    other->CopyFrom(live.Get());
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(other.Get(), live.Get()));
}

// Regression: a stored class name that is not valid UTF-8 ("Vendor.Caf\xE9Value" of a
// class not registered here) was decoded to U+FFFD and stored back differently (27
// bytes instead of 25).
TEST(StandalonePropertySet, ClassNamesOfAbsentValuesAreStoredBackByteExact)
{
    const char* const names[] = {
        "Vendor.Caf\xE9Value",      // a Latin-1 byte
        "Vendor.Caf\xC3\xA9Value",  // the same name in UTF-8
        "Cut\xC3",                  // a sequence cut short at the end
        "\xED\xA0\x80Surrogate",    // an encoded surrogate
        "\xC0\xAFOverlong",         // an overlong '/'
        "\xF4\x90\x80\x80High",     // beyond U+10FFFF
        "\xF0\x9F\x98\x80\x80\xFF", // a valid four-byte sequence, then stray bytes
    };
    CBytes archive;
    archive.Small(1);
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
        // One digit is appended to 'n', giving n0 to n6, so the table can hold at most ten names.
        // The final 0 ends the string.
        const char16_t name[] = {u'n', static_cast<char16_t>(u'0' + i), 0};
        archive.Item(name, names[i], {uint8_t(i), 0xEE});
    }
    const Bytes bytes = archive.Small(0).Get();
    CPtr<CPropertySetImpl> library(new CPropertySetImpl());
    EXPECT_EQ(LoadObject(*library, bytes), 0);
    // Comparing whole archives catches a changed byte in a class name as well as a changed length.
    EXPECT_EQ(StoreObject(*library), bytes);

    CUnicodeString className;
    Vtrl::CArray<uint8_t> valueBytes;
    ASSERT_TRUE(library->GetAbsentClassValue(u"n0", className, valueBytes));
    // The stray byte 0xE9 is kept as the lone surrogate 0xDC00 + 0xE9 = 0xDCE9, while the valid
    // pair C3 A9 decodes to U+00E9. The two names therefore stay distinct, and the original byte
    // can be recovered on storing.
    EXPECT_EQ(className, CUnicodeString(u"Vendor.Caf\xDCE9Value"));
    ASSERT_TRUE(library->GetAbsentClassValue(u"n1", className, valueBytes));
    EXPECT_EQ(className, CUnicodeString(u"Vendor.Caf\u00E9Value"));

    // Through copies into the live set and back, as image information copies sets.
    CPtr<IPropertySet> live = NewLiveSet();
    live->CopyFrom(library.Get());
    EXPECT_EQ(StoreObject(*live), bytes);
    CPtr<CPropertySetImpl> back(new CPropertySetImpl());
    back->CopyFrom(live.Get());
    EXPECT_EQ(StoreObject(*back), bytes);
}

TEST(StandalonePropertySet, CopyFromAnotherImplementation)
{
    CListPropertySet source;
    source.SetProperty(u"one", CPtr<Vtrl::IObject>(new CTestValue(1)).Get());
    source.AddAbsent(u"gone", u"Elsewhere.Gone", {0x05, 0x06});
    source.SetProperty(u"tmp", CPtr<Vtrl::IObject>(new CTransientValue()).Get());

    CPtr<IPropertySet> live = NewLiveSet();
    live->CopyFrom(&source);
    EXPECT_EQ(Names(*live), (std::vector<std::u16string>{u"one", u"gone"}));
    EXPECT_EQ(StoreObject(*live), CBytes()
                                      .Small(1)
                                      .Item(u"one", TestValueClass, TestValueBytes(1))
                                      .Item(u"gone", "Elsewhere.Gone", {0x05, 0x06})
                                      .Small(0)
                                      .Get());

    source.refuseAbsent = true;
    // With refuseAbsent set the copy has to fail, and the names checked next must still be there:
    // a failed CopyFrom may not leave the set empty or half filled.
    EXPECT_THROW(live->CopyFrom(&source), Vtrl::CInternalError);
    EXPECT_EQ(Names(*live), (std::vector<std::u16string>{u"one", u"gone"}));
}

TEST(StandalonePropertySet, TravelsThroughThePolymorphicArchiveAndDuplicates)
{
    CPtr<IPropertySet> live = NewLiveSet();
    LoadObject(*live, OlderArchive);
    live->SetProperty(u"v", CPtr<Vtrl::IObject>(new CTestValue(5, u"five")).Get());

    Vtrl::CMemoryFile file;
    {
        // The inner scope ends the storing archive before the file is rewound and read through a
        // second one.
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.WriteObject(live.Get());
        archive.Close();
    }
    file.SeekToBegin();
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    CPtr<IPropertySet> read = archive.ReadObjectAs<IPropertySet>();
    ASSERT_FALSE(read.IsNull());
    // Nothing may be left over: reading has to consume exactly what WriteObject produced.
    EXPECT_EQ(archive.GetRemaining(), 0);
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(read.Get(), live.Get()));

    CPtr<IPropertySet> copy = Vtrl::DuplicateObject(live);
    EXPECT_NE(copy.Get(), live.Get());
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(copy.Get(), live.Get()));
    EXPECT_EQ(ValueOf(*copy, u"v"), 5);

    // A live set as a value of the library's set is loaded as a live set again.
    CPtr<CPropertySetImpl> holder(new CPropertySetImpl());
    holder->SetProperty(u"nested", live.Get());
    CPtr<CPropertySetImpl> reloaded(new CPropertySetImpl());
    EXPECT_EQ(LoadObject(*reloaded, StoreObject(*holder)), 0);
    Vtrl::IObject* nested = reloaded->GetProperty(u"nested");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(Vtrl::GetObjectClassName(nested), CUnicodeString(LiveSetName));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(nested, live.Get()));
}

TEST(StandalonePropertySet, DamagedArchivesAreRefused)
{
    // A length of 4 with one byte behind it is refused as a bad archive. The "truncated" case has
    // a complete item but lacks the closing zero, so it runs into the end instead.
    const struct {
        const char* what;
        Bytes bytes;
        Vtrl::CError error;
    } cases[] = {
        {"negative length", CBytes().Small(1).Wide(u"A").Narrow("X.Y").Small(-1).Small(0), Vtrl::ERR_BAD_ARCHIVE},
        {"length beyond the remaining bytes", CBytes().Small(1).Wide(u"A").Narrow("X.Y").Small(4).Raw({1}),
         Vtrl::ERR_BAD_ARCHIVE},
        {"truncated", CBytes().Small(1).Item(u"A", "X.Y", {1, 2}), Vtrl::ERR_END_OF_ARCHIVE},
        {"version 2", {0x02, 0x00}, Vtrl::ERR_BAD_ARCHIVE_VERSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new set, so what a failed load leaves behind cannot affect the next
        // one.
        CPtr<IPropertySet> live = NewLiveSet();
        ExpectCheckError([&] { LoadObject(*live, c.bytes); }, c.error);
    }
}

} // namespace
