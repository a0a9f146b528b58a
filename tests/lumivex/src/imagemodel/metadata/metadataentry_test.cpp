// Tests of the metadata entry: kinds and their checks, getters, copies and the archive form.
#include "imagemodel/metadata/metadataentry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Vtrl/object.h"
#include "metadatatestutil.h"

namespace {

using Image::CMetadataEntry;
using MetadataTest::CBytes;
using MetadataTest::ExpectLoadError;
using MetadataTest::LoadBytes;
using MetadataTest::StoredBytes;

// Builds the CArray that the array setters take from a braced list. Callers name the element type
// where plain literals would deduce the wrong one: Items({1, -1}) would give an array of int, not
// int64_t.
template <class T> Vtrl::CArray<T> Items(std::initializer_list<T> values)
{
    Vtrl::CArray<T> items;
    for (const T& value : values) {
        items.Add(value);
    }
    return items;
}

// Which getters answer for each kind.
struct CGetterRow {
    int32_t type;
    // The rows below are filled by position, so this order must match their columns. Each of the
    // first four flags covers both the single-value getter and its array form; bytes have just the
    // array form.
    bool integer, fraction, text, floating, bytes;
};

// Gives the entry one fixed value chosen by kind. GettersAnswerOnlyForTheirKinds expects exactly
// these values back (7, 3/2, "text", 2.5 or three bytes), so change both together.
CMetadataEntry MakeEntryOfType(int32_t type)
{
    CMetadataEntry entry;
    if (type == Image::MT_Ascii) {
        entry.SetString(u"text", type);
    } else if (CMetadataEntry::IsFractionType(type)) {
        entry.SetRational(Vtrl::rational(3, 2), type);
    } else if (type == Image::MT_Undefined) {
        const uint8_t bytes[] = {1, 2, 3};
        entry.SetBytes(bytes, 3, type);
    } else if (CMetadataEntry::IsFloatingType(type)) {
        entry.SetDouble(2.5, type);
    } else if (type != Image::MT_Empty) {
        // Any kind not caught above ends here, so a new kind that doesn't hold integers needs its
        // own branch. Kind 0 skips every setter and stays as constructed.
        entry.SetInteger(7, type);
    }
    return entry;
}

TEST(MetadataEntry, GettersAnswerOnlyForTheirKinds)
{
    const CGetterRow rows[] = {
        {0, false, false, false, false, false}, {1, true, false, false, false, false},
        {2, false, false, true, false, false},  {3, true, false, false, false, false},
        {4, true, false, false, false, false},  {5, false, true, false, false, false},
        {6, true, false, false, false, false},  {7, false, false, false, false, true},
        {8, true, false, false, false, false},  {9, true, false, false, false, false},
        {10, false, true, false, false, false}, {11, false, false, false, true, false},
        {12, false, false, false, true, false},
    };
    for (const CGetterRow& row : rows) {
        SCOPED_TRACE(row.type);
        const CMetadataEntry entry = MakeEntryOfType(row.type);
        EXPECT_EQ(entry.GetType(), row.type);
        // A byte block reports a count of 0 although it holds three bytes here; its length is
        // learned from the array that GetBytes fills.
        const bool counted = row.type != 0 && row.type != 7;
        EXPECT_EQ(entry.GetCount(), counted ? 1 : 0);

        // These start values differ from everything MakeEntryOfType stores. A getter that refuses
        // must return false and also leave its argument alone, so -99 and "untouched" have to
        // survive.
        int64_t integer = -99;
        Vtrl::rational fraction(-99);
        Vtrl::CUnicodeString text(u"untouched");
        double real = -99;
        EXPECT_EQ(entry.GetInteger(integer), row.integer);
        EXPECT_EQ(integer, row.integer ? 7 : -99);
        EXPECT_EQ(entry.GetRational(fraction), row.fraction);
        EXPECT_EQ(fraction, row.fraction ? Vtrl::rational(3, 2) : Vtrl::rational(-99));
        EXPECT_EQ(entry.GetString(text), row.text);
        EXPECT_EQ(text, Vtrl::CUnicodeString(row.text ? u"text" : u"untouched"));
        EXPECT_EQ(entry.GetDouble(real), row.floating);
        EXPECT_EQ(real, row.floating ? 2.5 : -99);

        Vtrl::CArray<int64_t> integers;
        Vtrl::CArray<Vtrl::rational> fractions;
        Vtrl::CArray<Vtrl::CUnicodeString> texts;
        Vtrl::CArray<double> reals;
        Vtrl::CArray<uint8_t> bytes;
        EXPECT_EQ(entry.GetIntegers(integers), row.integer);
        EXPECT_EQ(entry.GetRationals(fractions), row.fraction);
        EXPECT_EQ(entry.GetStrings(texts), row.text);
        EXPECT_EQ(entry.GetDoubles(reals), row.floating);
        EXPECT_EQ(entry.GetBytes(bytes), row.bytes);
        EXPECT_EQ(bytes.GetSize(), row.bytes ? 3 : 0);
    }
}

TEST(MetadataEntry, NewEntryIsEmptyAndStoresVersionAndTypeOnly)
{
    CMetadataEntry entry;
    EXPECT_EQ(entry.GetType(), 0);
    EXPECT_EQ(entry.GetCount(), 0);
    // An empty entry ends after its version and kind: no item count follows, unlike the other
    // kinds.
    EXPECT_EQ(StoredBytes(entry), CBytes().Small(0).Small(0).Get());
}

// Setter calls that must be refused, leaving the previous value.
TEST(MetadataEntry, SettersRefuseWrongKindsEmptyArraysAndNegativeUnsignedValues)
{
    struct CRow {
        const char* what;
        // A plain function pointer is enough because none of the lambdas in the table captures
        // anything.
        void (*set)(CMetadataEntry&);
    };
    const CRow refused[] = {
        {"negative SHORT", [](CMetadataEntry& e) { e.SetInteger(-1, 3); }},
        {"negative BYTE", [](CMetadataEntry& e) { e.SetInteger(-5, 1); }},
        {"negative LONG in array",
         [](CMetadataEntry& e) {
             // The first item is valid, so this passes only if the check goes beyond the first
             // element and one bad item rejects the whole array.
             e.SetIntegers(Items<int64_t>({1, -1}), 4);
         }},
        {"integer as text kind", [](CMetadataEntry& e) { e.SetInteger(1, 2); }},
        {"integer as kind 13", [](CMetadataEntry& e) { e.SetInteger(1, 13); }},
        {"integer as fraction kind", [](CMetadataEntry& e) { e.SetInteger(1, 5); }},
        {"empty integers", [](CMetadataEntry& e) { e.SetIntegers(Vtrl::CArray<int64_t>(), 9); }},
        {"negative numerator RATIONAL", [](CMetadataEntry& e) { e.SetRational(Vtrl::rational(-2, 1), 5); }},
        {"fraction as SLONG", [](CMetadataEntry& e) { e.SetRational(Vtrl::rational(1, 2), 9); }},
        {"empty fractions", [](CMetadataEntry& e) { e.SetRationals(Vtrl::CArray<Vtrl::rational>(), 10); }},
        {"text as SHORT", [](CMetadataEntry& e) { e.SetString(u"x", 3); }},
        {"empty texts", [](CMetadataEntry& e) { e.SetStrings(Vtrl::CArray<Vtrl::CUnicodeString>(), 2); }},
        {"double as fraction", [](CMetadataEntry& e) { e.SetDouble(1.0, 10); }},
        {"empty doubles", [](CMetadataEntry& e) { e.SetDoubles(Vtrl::CArray<double>(), 12); }},
        {"zero bytes",
         [](CMetadataEntry& e) {
             // The pointer is valid and the kind is right, which leaves the zero length as the
             // sole reason for refusal.
             const uint8_t b = 0;
             e.SetBytes(&b, 0, 7);
         }},
        {"bytes as text",
         [](CMetadataEntry& e) {
             const uint8_t b = 0;
             e.SetBytes(&b, 1, 2);
         }},
    };
    for (const CRow& row : refused) {
        SCOPED_TRACE(row.what);
        CMetadataEntry entry;
        // Each row starts from a fresh entry holding 42 as kind 9. A setter that changed the kind
        // or dropped the items before finishing its checks would throw as expected but fail the
        // three checks after it.
        entry.SetInteger(42, 9);
        EXPECT_THROW(row.set(entry), Vtrl::CInternalError);
        int64_t value = 0;
        EXPECT_EQ(entry.GetType(), 9);
        EXPECT_TRUE(entry.GetInteger(value));
        EXPECT_EQ(value, 42);
    }
}

// Setters check the sign against the kind, not the size against the width its name suggests. Code
// that needs a value to fit its kind has to check that itself.
TEST(MetadataEntry, AcceptedValuesFollowTheKindsNotTheirWidths)
{
    CMetadataEntry entry;
    entry.SetInteger(-1, 8);
    int64_t value = 0;
    EXPECT_TRUE(entry.GetInteger(value));
    EXPECT_EQ(value, -1);
    // 300 doesn't fit in eight bits, yet kind 1 takes it and returns it unchanged.
    entry.SetInteger(300, 1);
    EXPECT_TRUE(entry.GetInteger(value));
    EXPECT_EQ(value, 300);
    entry.SetRational(Vtrl::rational(-2, 1), 10);
    Vtrl::rational fraction;
    EXPECT_TRUE(entry.GetRational(fraction));
    EXPECT_EQ(fraction, Vtrl::rational(-2, 1));
    // A new value of another kind replaces the whole old one.
    entry.SetDoubles(Items<double>({1.5, -2.25}), 11);
    EXPECT_FALSE(entry.GetRational(fraction));
    Vtrl::CArray<double> reals;
    EXPECT_TRUE(entry.GetDoubles(reals));
    // Stops the test here if the size is wrong, since reals[1] below would otherwise index past
    // the end.
    ASSERT_EQ(reals.GetSize(), 2);
    EXPECT_EQ(reals[1], -2.25);
    EXPECT_EQ(entry.GetCount(), 2);

    const uint8_t five[] = {9, 8, 7, 6, 5};
    entry.SetBytes(five, 5, 7);
    EXPECT_EQ(entry.GetType(), 7);
    EXPECT_EQ(entry.GetCount(), 0);
    Vtrl::CArray<uint8_t> bytes;
    ASSERT_TRUE(entry.GetBytes(bytes));
    // The memcmp below reads five bytes, so a shorter array has to end the test first.
    ASSERT_EQ(bytes.GetSize(), 5);
    EXPECT_EQ(std::memcmp(bytes.GetPtr(), five, 5), 0);
}

// One entry of every kind, with several values where the kind allows.
std::vector<Vtrl::CPtr<CMetadataEntry>> EveryKind()
{
    std::vector<Vtrl::CPtr<CMetadataEntry>> entries;
    // The parameter is auto because each lambda passed in has its own type. Every call makes a
    // separate entry, and the returned vector keeps it alive through its CPtr.
    auto add = [&entries](auto fill) {
        Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
        fill(*entry);
        entries.push_back(entry);
    };
    add([](CMetadataEntry&) {});
    for (int32_t type : {1, 3, 4}) {
        // 1 << 40 needs more than 32 bits, so storing items in a narrower form would show up as a
        // difference. The int64_t{1} matters: shifting a plain int by 40 is undefined.
        add([type](CMetadataEntry& e) { e.SetIntegers(Items<int64_t>({0, 300, int64_t{1} << 40}), type); });
    }
    for (int32_t type : {6, 8, 9}) {
        add([type](CMetadataEntry& e) {
            e.SetIntegers(Items<int64_t>({std::numeric_limits<int64_t>::min(), -1, 5}), type);
        });
    }
    // Covers an empty string, plain ASCII and characters outside ASCII, so lost lengths or a
    // narrowed encoding would be noticed.
    add([](CMetadataEntry& e) { e.SetStrings(Items<Vtrl::CUnicodeString>({u"", u"Canon", u"\u00e9\u4e2d"}), 2); });
    add([](CMetadataEntry& e) { e.SetRationals(Items({Vtrl::rational(1, 3), Vtrl::rational(254)}), 5); });
    add([](CMetadataEntry& e) { e.SetRationals(Items({Vtrl::rational(-7, 2)}), 10); });
    add([](CMetadataEntry& e) {
        const uint8_t bytes[] = {0, 255, 128};
        e.SetBytes(bytes, 3, 7);
    });
    // -0.0 == 0.0 is true, so a lost sign would slip past a comparison of values; the round trip
    // compares serialized forms instead.
    add([](CMetadataEntry& e) { e.SetDoubles(Items<double>({-0.0, 1e300}), 11); });
    // NaN is unequal even to itself, so this entry too can be compared only through its serialized
    // form.
    add([](CMetadataEntry& e) { e.SetDoubles(Items({std::nan(""), 3.25}), 12); });
    return entries;
}

TEST(MetadataEntry, EveryKindRoundTripsThroughItsArchiveAndThroughCopies)
{
    for (const Vtrl::CPtr<CMetadataEntry>& entry : EveryKind()) {
        SCOPED_TRACE(entry->GetType());
        CMetadataEntry loaded;
        // The target already holds another kind, so loading must replace the old value completely,
        // even when the archive holds an empty entry.
        loaded.SetInteger(1, 3);
        const std::vector<uint8_t> bytes = StoredBytes(*entry);
        // A tiny buffer makes every read cross a refill.
        EXPECT_EQ(LoadBytes(loaded, bytes, 1), static_cast<int64_t>(bytes.size()));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(entry.Get(), &loaded));
        EXPECT_EQ(loaded.GetType(), entry->GetType());
        EXPECT_EQ(loaded.GetCount(), entry->GetCount());
        // The cast selects construction from the interface; without it the class's own copy
        // constructor would be the better match.
        const CMetadataEntry copy(static_cast<const Image::IMetadataEntry&>(*entry));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(entry.Get(), &copy));
    }
}

// Pins the byte layout itself. A matching change to both writer and reader would still pass the
// round trip but would make existing archives unreadable.
TEST(MetadataEntry, ArchiveFormMatchesHandBuiltBytes)
{
    CMetadataEntry entry;
    entry.SetIntegers(Items<int64_t>({274, -3}), 9);
    // The layout is version 0, the kind, a 32-bit item count, then the items. Integers take 64
    // bits each whatever their kind, so 274 and -3 fill 16 bytes after the count.
    EXPECT_EQ(StoredBytes(entry), CBytes().Small(0).Small(9).I32(2).I64(274).I64(-3).Get());
    entry.SetStrings(Items<Vtrl::CUnicodeString>({u"Ab"}), 2);
    EXPECT_EQ(StoredBytes(entry), CBytes().Small(0).Small(2).I32(1).Str(u"Ab").Get());
    entry.SetRational(Vtrl::rational(3, 4), 5);
    EXPECT_EQ(StoredBytes(entry), CBytes().Small(0).Small(5).I32(1).Fraction(3, 4).Get());
    const uint8_t bytes[] = {0xAA, 0xBB};
    entry.SetBytes(bytes, 2, 7);
    // The stored count is the number of bytes, 2 here, although GetCount reports 0 for this kind.
    EXPECT_EQ(StoredBytes(entry), CBytes().Small(0).Small(7).I32(2).U8(0xAA).U8(0xBB).Get());
    entry.SetDouble(0.5, 12);
    // A single value is stored as an array of one, so there is no separate scalar form to read.
    EXPECT_EQ(StoredBytes(entry), CBytes().Small(0).Small(12).I32(1).F64(0.5).Get());
}

TEST(MetadataEntry, DamagedArchivesAreRefusedAsBadArchives)
{
    struct CRow {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Each row breaks one rule of the layout. "Count beyond the data", for example, announces two
    // doubles but carries one, and "huge count" announces 0x7FFFFFFF texts with one present, so a
    // count can't be believed before the data bears it out.
    const CRow rows[] = {
        {"type 13", CBytes().Small(0).Small(13).I32(1).I64(0).Get()},
        {"negative type", CBytes().Small(0).Small(-1).Get()},
        {"no items", CBytes().Small(0).Small(9).I32(0).Get()},
        {"no bytes", CBytes().Small(0).Small(7).I32(0).Get()},
        {"negative count", CBytes().Small(0).Small(4).I32(-1).Get()},
        {"count beyond the data", CBytes().Small(0).Small(12).I32(2).F64(1.0).Get()},
        {"huge count", CBytes().Small(0).Small(2).I32(0x7FFFFFFF).Str(u"x").Get()},
        {"negative BYTE", CBytes().Small(0).Small(1).I32(1).I64(-1).Get()},
        {"negative SHORT", CBytes().Small(0).Small(3).I32(2).I64(1).I64(-2).Get()},
        {"negative LONG", CBytes().Small(0).Small(4).I32(1).I64(std::numeric_limits<int64_t>::min()).Get()},
        {"negative RATIONAL numerator", CBytes().Small(0).Small(5).I32(1).Fraction(-1, 2).Get()},
        {"zero denominator", CBytes().Small(0).Small(10).I32(1).Fraction(1, 0).Get()},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.what);
        CMetadataEntry entry;
        entry.SetString(u"before", 2);
        ExpectLoadError(entry, row.bytes);
    }
    CMetadataEntry entry;
    // The rest of this archive is a valid empty entry, so the version alone causes the failure,
    // and it must be reported with its own error code.
    ExpectLoadError(entry, CBytes().Small(1).Small(0).Get(), Vtrl::ERR_BAD_ARCHIVE_VERSION);
}

// Counterpart to the negative rows above: the sign check on loading must depend on the kind, so
// kinds 8 and 10 accept what kinds 3 and 5 refuse.
TEST(MetadataEntry, SignedKindsLoadNegativeValues)
{
    CMetadataEntry entry;
    LoadBytes(entry, CBytes().Small(0).Small(8).I32(1).I64(-1).Get());
    int64_t value = 0;
    EXPECT_TRUE(entry.GetInteger(value));
    EXPECT_EQ(value, -1);
    // Loads into the same entry again, so the fraction has to replace the integer from the first
    // load.
    LoadBytes(entry, CBytes().Small(0).Small(10).I32(1).Fraction(-1, 2).Get());
    Vtrl::rational fraction;
    EXPECT_TRUE(entry.GetRational(fraction));
    EXPECT_EQ(fraction, Vtrl::rational(-1, 2));
}

TEST(MetadataEntry, IsCreatedByNameEmpty)
{
    // The name string is the lookup key for creation. Changing it on one side breaks code that
    // creates entries by name, and the compiler won't notice.
    Vtrl::CPtr<Image::IMetadataEntry> entry = Vtrl::CreateObject<Image::IMetadataEntry>(u"Image.MetadataEntry");
    EXPECT_EQ(entry->GetType(), 0);
    EXPECT_EQ(entry->GetCount(), 0);
}

} // namespace
