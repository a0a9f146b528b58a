// The archive: encodings, buffering and seeking, polymorphic objects and damaged input.
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/ptrowner.h"

#include <gtest/gtest.h>

#include "streamfile.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Base for the readable test classes and the target type of the typed reads; a class registered
// without it must be refused by such a read.
class ITestValue : public virtual Vtrl::IObject {
public:
    virtual int32_t Value() const = 0;
};
// Shares only IObject with ITestValue, so a registered class that implements it can stand for the
// wrong kind of object in a typed read.
class IOtherThing : public virtual Vtrl::IObject {};

int g_leafConstructions = 0;
// Compared before and after a refused read to show that no CTestOther was built.
int g_otherConstructions = 0;

// The own form is the version, the number as four bytes and the label; for 5 and "x" this is 01,
// 05 00 00 00, 01, 78 00.
class CTestLeaf : public ITestValue {
public:
    CTestLeaf() { ++g_leafConstructions; }
    CTestLeaf(int32_t value, Vtrl::CUnicodeString label) : m_value(value), m_label(std::move(label))
    {
        ++g_leafConstructions;
    }
    int32_t Value() const override { return m_value; }
    const Vtrl::CUnicodeString& Label() const { return m_label; }
    void SetValue(int32_t value) { m_value = value; }
    void Serialize(Vtrl::CArchive& archive) override
    {
        // The version goes first in both directions: storing writes it, loading reads it and
        // refuses a number above 1. The fields must then be read in the order they were written,
        // because the bytes carry no type marks.
        archive.SerializeVersion(1);
        if (archive.IsStoring()) {
            archive << m_value << m_label;
        } else {
            archive >> m_value >> m_label;
        }
    }

private:
    int32_t m_value = 0;
    Vtrl::CUnicodeString m_label;
};

// A node holds a nested value (possibly another node), a counted array and a rational.
class CTestNode : public ITestValue {
public:
    // Each node adds one to its child's value, so the result tells how many nodes lie around the
    // leaf: four nodes around a leaf of 42 give 46. A node without a child gives 0.
    int32_t Value() const override { return m_child ? m_child->Value() + 1 : 0; }
    void Serialize(Vtrl::CArchive& archive) override
    {
        archive.SerializeVersion(0);
        if (archive.IsStoring()) {
            archive.WriteObject(m_child.Get());
            // The child is written before this point, so the position noted is that of the four
            // count bytes that follow. Nested nodes note theirs first, which puts the innermost
            // count at the front of the list.
            if (s_countPositions != nullptr) {
                s_countPositions->push_back(archive.GetPosition());
            }
            archive.WriteCount(static_cast<int32_t>(m_items.size()));
            for (int32_t item : m_items) {
                archive << item;
            }
            archive << m_scale;
            return;
        }
        Vtrl::ReadObject(archive, m_child);
        // The 4 is the size of one stored item. ReadCount holds the count against the bytes left
        // and refuses a damaged one before the vector below is sized from it.
        const int32_t count = archive.ReadCount(4);
        m_items.assign(static_cast<size_t>(count), 0);
        for (int32_t& item : m_items) {
            archive >> item;
        }
        archive >> m_scale;
    }
    Vtrl::CPtr<ITestValue> m_child;
    std::vector<int32_t> m_items;
    Vtrl::rational m_scale;
    // Where the stored item counts went, for the damaged-archive table.
    static inline std::vector<int64_t>* s_countPositions = nullptr;
};

// Its whole own form is one version byte, 00, which the hand-made records of the refusal test rely
// on.
class CTestOther : public IOtherThing {
public:
    CTestOther() { ++g_otherConstructions; }
    void Serialize(Vtrl::CArchive& archive) override { archive.SerializeVersion(0); }
};
// Registered by name but without the archive flag, so it can be neither written nor read as an
// object.
class CTestPlain : public ITestValue {
public:
    int32_t Value() const override { return 0; }
};
// Has the archive flag as well as the singleton flag, which shows that the singleton flag alone is
// enough for a refusal.
class CTestSingleton : public ITestValue {
public:
    int32_t Value() const override { return 0; }
    void Serialize(Vtrl::CArchive&) override {}
};
// Left out of the registrations below, so no name exists under which it could be written; writing
// or duplicating it must raise an internal error.
class CUnregistered : public ITestValue {
public:
    int32_t Value() const override { return 0; }
    void Serialize(Vtrl::CArchive&) override {}
};

// The registered name is what the archive stores in front of an object's own form. The tests spell
// these names out in expected bytes and in hand-made records, so a renamed class needs changes
// there too.
const Vtrl::CClassRegistration<CTestLeaf, ITestValue> g_leaf(u"Test.Archive.Leaf", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CTestNode, ITestValue> g_node(u"Test.Archive.Node", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CTestOther, IOtherThing> g_other(u"Test.Archive.Other", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CTestPlain, ITestValue> g_plain(u"Test.Archive.Plain");
const Vtrl::CClassRegistration<CTestSingleton, ITestValue> g_singleton(u"Test.Archive.Singleton",
                                                                       Vtrl::CF_Archive | Vtrl::CF_Singleton);

// Runs `write` on a fresh archive and returns the bytes it produced. Exceptions from `write` pass
// through to the caller, which the tests of refused objects depend on.
Bytes Store(const std::function<void(Vtrl::CArchive&)>& write, int bufferSize = 4096)
{
    // Declared before the archive, so that it is destroyed after the archive that works on it.
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store, bufferSize);
    write(archive);
    // The archive may still hold bytes in its own buffer; closing it first makes the file complete
    // before its contents are copied.
    archive.Close();
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Runs `read` over the bytes; returns the check error's name, or "" when none was raised.
std::u16string LoadError(const Bytes& bytes, const std::function<void(Vtrl::CArchive&)>& read, int bufferSize = 4096)
{
    // The view is given a name so that the handler below can check that a raised error carries it
    // as its first parameter.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"damaged.qvdat");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    try {
        // Only check errors, the kind for damaged input, are turned into a name. An internal error
        // or a failed allocation leaves this function and fails the test that called it.
        read(archive);
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetParam(0), u"damaged.qvdat");
        return error.GetErrorName().Std();
    }
    return u"";
}

// The tests compare errors by name, so these must match the names that GetErrorName returns.
const std::u16string BadArchive = u"ERR_BAD_ARCHIVE";
const std::u16string BadVersion = u"ERR_BAD_ARCHIVE_VERSION";
const std::u16string EndOfArchive = u"ERR_END_OF_ARCHIVE";

// --- Values ---------------------------------------------------------------------

TEST(Archive, EveryValueKindRoundTrips)
{
    // 10000 units take 20000 bytes, more than the largest buffer used below, so the text has to
    // cross buffer borders at every size.
    const Vtrl::CUnicodeString longText(u'\u0416', 10000);
    const Vtrl::CUnicodeString texts[] = {u"", u"a", u"Image.Crop", u"\u00e9\U0001F600", longText};
    const Vtrl::CString narrow[] = {"", "settings", Vtrl::CString(std::string(5000, 'z'))};
    // The values lie on both sides of the length steps of the encoding, which keeps seven bits in
    // a byte: 127 needs one byte, 128 and 16383 two, 16384 three, and negative numbers five.
    const int32_t smalls[] = {0, 1, 127, 128, 16383, 16384, -1, INT32_MIN, INT32_MAX};
    const Vtrl::rational rationals[] = {Vtrl::rational(0), Vtrl::rational(-7, 3), Vtrl::rational(INT32_MAX),
                                        Vtrl::rational(INT32_MIN), Vtrl::rational(1, INT32_MAX)};
    const double doubles[] = {0.0,
                              -0.0,
                              1.0 / 3.0,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity(),
                              std::nan("")};
    // Sizes 1 and 3 split values that are wider than the buffer, and 4096 holds many values at
    // once. The stored bytes are read back with the same size.
    for (int bufferSize : {1, 3, 16, 4096}) {
        SCOPED_TRACE(bufferSize);
        const Bytes bytes = Store(
            [&](Vtrl::CArchive& a) {
                a << true << false << int8_t{-128} << uint8_t{255} << int16_t{-32768} << uint16_t{65535} << INT32_MIN
                  << UINT32_MAX << INT64_MIN << UINT64_MAX << 1.5f;
                for (double d : doubles) {
                    a << d;
                }
                for (const auto& t : texts) {
                    a << t;
                }
                for (const auto& t : narrow) {
                    a << t;
                }
                for (int32_t v : smalls) {
                    a.WriteSmallValue(v);
                }
                for (const auto& r : rationals) {
                    a << r;
                }
                a.WriteCount(5);
            },
            bufferSize);
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
        Vtrl::CArchive a(file, Vtrl::CArchive::Load, bufferSize);
        // The starting values differ from the expected ones, so a read that leaves its target
        // alone is noticed.
        bool t = false, f = true;
        int8_t i8 = 0;
        uint8_t u8 = 0;
        int16_t i16 = 0;
        uint16_t u16 = 0;
        int32_t i32 = 0;
        uint32_t u32 = 0;
        int64_t i64 = 0;
        uint64_t u64 = 0;
        float f32 = 0;
        // No types are stored, so this chain must name the same types in the same order as the
        // writing one.
        a >> t >> f >> i8 >> u8 >> i16 >> u16 >> i32 >> u32 >> i64 >> u64 >> f32;
        EXPECT_TRUE(t);
        EXPECT_FALSE(f);
        EXPECT_EQ(i8, -128);
        EXPECT_EQ(u8, 255);
        EXPECT_EQ(i16, -32768);
        EXPECT_EQ(u16, 65535);
        EXPECT_EQ(i32, INT32_MIN);
        EXPECT_EQ(u32, UINT32_MAX);
        EXPECT_EQ(i64, INT64_MIN);
        EXPECT_EQ(u64, UINT64_MAX);
        EXPECT_EQ(f32, 1.5f);
        for (double d : doubles) {
            double back = 0;
            a >> back;
            // Bits are compared because NaN is not equal to itself, and because 0.0 == -0.0 would
            // hide a lost sign.
            EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d));
        }
        for (const auto& text : texts) {
            // The old text must be replaced even when the stored string is empty.
            Vtrl::CUnicodeString back = u"old";
            a >> back;
            EXPECT_EQ(back, text);
        }
        for (const auto& text : narrow) {
            Vtrl::CString back = "old";
            a >> back;
            EXPECT_EQ(back, text);
        }
        for (int32_t v : smalls) {
            EXPECT_EQ(a.ReadSmallValue(), v);
        }
        for (const auto& r : rationals) {
            Vtrl::rational back;
            a >> back;
            EXPECT_EQ(back, r);
        }
        // With an item size of 0 the count needs no bytes behind it, so 5 is accepted although the
        // archive ends here.
        EXPECT_EQ(a.ReadCount(0), 5);
        EXPECT_EQ(a.GetRemaining(), 0);
    }
}

TEST(Archive, ExactBytes)
{
    // The table fixes the stored format, so a change of encoding shows here even if reading and
    // writing still agree. Small values go out seven bits at a time, lowest first, with the high
    // bit set when more follow: 300 is 2 * 128 + 44, giving 44 + 128 = AC and then 02. A negative
    // number is taken as 32 unsigned bits, which leaves four bits, 0F, for the fifth byte of -1.
    struct Case {
        const char* what;
        std::function<void(Vtrl::CArchive&)> write;
        Bytes bytes;
    } cases[] = {
        {"small 0", [](auto& a) { a.WriteSmallValue(0); }, {0x00}},
        {"small 1", [](auto& a) { a.WriteSmallValue(1); }, {0x01}},
        {"small 127", [](auto& a) { a.WriteSmallValue(127); }, {0x7F}},
        {"small 128", [](auto& a) { a.WriteSmallValue(128); }, {0x80, 0x01}},
        {"small 300", [](auto& a) { a.WriteSmallValue(300); }, {0xAC, 0x02}},
        {"small -1", [](auto& a) { a.WriteSmallValue(-1); }, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"small 2^31-1", [](auto& a) { a.WriteSmallValue(INT32_MAX); }, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
        {"version 3", [](auto& a) { a.SerializeVersion(3); }, {0x03}},
        {"empty wide string", [](auto& a) { a << Vtrl::CUnicodeString(); }, {0x00}},
        {"empty narrow string", [](auto& a) { a << Vtrl::CString(); }, {0x00}},
        {"wide string",
         [](auto& a) { a << Vtrl::CUnicodeString(u"A\u00e9\u4e2d"); },
         {0x03, 0x41, 0x00, 0xE9, 0x00, 0x2D, 0x4E}},
        {"narrow string", [](auto& a) { a << Vtrl::CString("ab"); }, {0x02, 0x61, 0x62}},
        {"rational -1/2",
         [](auto& a) { a << Vtrl::rational(-1, 2); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00}},
        {"booleans", [](auto& a) { a << true << false; }, {0x01, 0x00}},
        {"int32", [](auto& a) { a << int32_t{0x01020304}; }, {0x04, 0x03, 0x02, 0x01}},
        {"double 1", [](auto& a) { a << 1.0; }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"count", [](auto& a) { a.WriteCount(2); }, {0x02, 0x00, 0x00, 0x00}},
        {"null object", [](auto& a) { a.WriteObject(nullptr); }, {0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Store(c.write), c.bytes) << c.what;
    }

    // An object: 1, the class name as a wide string, then the object's own form.
    const CTestLeaf leaf(5, u"x");
    // The 17 is the number of 16-bit units in "Test.Archive.Leaf"; it fits in one byte because it
    // is below 128.
    Bytes expected = {0x01, 17};
    for (char16_t unit : std::u16string_view(u"Test.Archive.Leaf")) {
        // The name is plain ASCII, so the low byte of a unit is the character and the high byte is
        // 0.
        expected.push_back(static_cast<uint8_t>(unit));
        expected.push_back(0);
    }
    // Version 1, the value 5 in four bytes, a label length of 1, and the label's single unit.
    const Bytes own = {0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 'x', 0x00};
    expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_EQ(Store([&](auto& a) { a.WriteObject(&leaf); }), expected);
}

TEST(Archive, SmallValueDecoding)
{
    // Five bytes hold 35 bits, so only the low four bits of the fifth byte may be used. Its 08 is
    // bit 31, which alone gives INT32_MIN, while the 10 in 1F would be bit 32 and is refused.
    struct Case {
        Bytes bytes;
        std::u16string error;
        int32_t value;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, u"", -1},
        {{0x80, 0x80, 0x80, 0x80, 0x08}, u"", INT32_MIN},
        // A longer form than writing gives reads as its value; writing stays the short form.
        {{0x80, 0x00}, u"", 0},
        {{0x81, 0x80, 0x80, 0x00}, u"", 1},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, BadArchive, 0},       // bits beyond 32
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, BadArchive, 0}, // a sixth byte
        {{0x80}, EndOfArchive, 0},
        {{}, EndOfArchive, 0},
    };
    for (const Case& c : cases) {
        // With a buffer of one byte a value has to continue over several refills; the result and
        // the error must not depend on that.
        for (int bufferSize : {1, 4096}) {
            int32_t value = 0;
            EXPECT_EQ(LoadError(
                          c.bytes, [&](auto& a) { value = a.ReadSmallValue(); }, bufferSize),
                      c.error);
            // On an error the lambda never reaches its assignment, so there is no value to
            // compare.
            if (c.error.empty()) {
                EXPECT_EQ(value, c.value);
            }
        }
    }
}

TEST(Archive, VersionsAboveCurrentAreRefused)
{
    // A stored version may be anything from 0 to the current one. The -1 case shows that a signed
    // comparison with the upper limit alone would not do, since -1 is below 5.
    struct Case {
        int32_t stored;
        int current;
        std::u16string error;
    } cases[] = {{2, 5, u""}, {5, 5, u""}, {0, 0, u""}, {6, 5, BadVersion}, {-1, 5, BadVersion}};
    for (const Case& c : cases) {
        const Bytes bytes = Store([&](auto& a) { a.WriteSmallValue(c.stored); });
        // None of the cases stores -2, so a match below can only come from the value that
        // SerializeVersion returned.
        int version = -2;
        EXPECT_EQ(LoadError(bytes, [&](auto& a) { version = a.SerializeVersion(c.current); }), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(version, c.stored);
        }
    }
}

TEST(Archive, BooleansAndRationalsAreChecked)
{
    for (uint8_t byte : {0, 1, 2, 255}) {
        // Starts as the opposite of what the byte should give: true for 0 and false for 1.
        bool value = byte == 0;
        const std::u16string error = LoadError({byte}, [&](auto& a) { Vtrl::ReadBool(a, value); });
        EXPECT_EQ(error, byte > 1 ? BadArchive : u"");
        if (byte <= 1) {
            EXPECT_EQ(value, byte == 1);
        }
    }
    // Reading brings a fraction to lowest terms, so 4/8 equals 1/2. A zero or negative denominator
    // counts as damage and its sign is not moved to the numerator; a numerator of 0 does not
    // excuse it.
    struct Case {
        int32_t numerator, denominator;
        std::u16string error;
        Vtrl::rational value;
    } cases[] = {{4, 8, u"", Vtrl::rational(1, 2)},
                 {-6, 4, u"", Vtrl::rational(-3, 2)},
                 {INT32_MIN, 2, u"", Vtrl::rational(INT32_MIN / 2)},
                 {1, 0, BadArchive, {}},
                 {1, -2, BadArchive, {}},
                 {0, INT32_MIN, BadArchive, {}}};
    for (const Case& c : cases) {
        // Two plain integers have the same layout as a rational, and they allow pairs such as 4/8
        // or 1/0 to be stored exactly as given.
        const Bytes bytes = Store([&](auto& a) { a << c.numerator << c.denominator; });
        Vtrl::rational value;
        EXPECT_EQ(LoadError(bytes, [&](auto& a) { a >> value; }), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// --- Counts and lengths -----------------------------------------------------------

TEST(Archive, CountsAndLengthsThatCannotFitAreRefusedBeforeReading)
{
    // A count or length must be refused as bad when its items cannot fit in the rest of the
    // archive. For 2^31-1 items of 4 bytes the need is 8589934588 bytes, which a 32-bit product
    // would turn into -4. Two items of 4 bytes with exactly 8 bytes left are accepted.
    struct Case {
        const char* what;
        std::function<void(Vtrl::CArchive&)> write;
        std::function<void(Vtrl::CArchive&)> read;
        std::u16string error;
    } cases[] = {
        {"negative count", [](auto& a) { a << int32_t{-1}; }, [](auto& a) { a.ReadCount(4); }, BadArchive},
        {"2^31-1 items of 4 bytes", [](auto& a) { a << INT32_MAX << int32_t{0}; }, [](auto& a) { a.ReadCount(4); },
         BadArchive},
        {"items that just fit", [](auto& a) { a << int32_t{2} << int64_t{0}; }, [](auto& a) { a.ReadCount(4); }, u""},
        {"one byte short", [](auto& a) { a << int32_t{2} << int32_t{0} << int16_t{0}; },
         [](auto& a) { a.ReadCount(4); }, BadArchive},
        {"wide string of 2^31-1 units",
         [](auto& a) {
             a.WriteSmallValue(INT32_MAX);
             a << int32_t{0};
         },
         [](auto& a) {
             Vtrl::CUnicodeString s;
             a >> s;
         },
         BadArchive},
        {"narrow string longer than the rest",
         [](auto& a) {
             a.WriteSmallValue(5);
             a << int32_t{0};
         },
         [](auto& a) {
             Vtrl::CString s;
             a >> s;
         },
         BadArchive},
        {"negative string length", [](auto& a) { a.WriteSmallValue(-5); },
         [](auto& a) {
             Vtrl::CUnicodeString s;
             a >> s;
         },
         BadArchive},
        {"CheckCanRead", [](auto& a) { a << int32_t{0}; }, [](auto& a) { a.CheckCanRead(5); }, BadArchive},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(LoadError(Store(c.write), c.read), c.error) << c.what;
        // The limit covers storing as well as loading. It is there to catch a reader that
        // allocates or clears gigabytes for a damaged length before refusing it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << c.what;
    }
}

// A file that cannot tell its length, like a pipe: readers must grow while reading.
using TestSupport::CStreamFile;

TEST(Archive, UnknownLengthReadsLongStringsInPieces)
{
    const Vtrl::CUnicodeString text(u'q', 300000);
    CStreamFile good(Store([&](auto& a) { a << text; }));
    Vtrl::CArchive archive(good, Vtrl::CArchive::Load);
    // -1 means that the length is unknown. Counts cannot be held against it, so long strings have
    // to be read piece by piece until the data ends.
    EXPECT_EQ(archive.GetRemaining(), -1);
    EXPECT_EQ(archive.UnicodeName(), u"stream");
    archive.CheckCanRead(INT64_MAX); // cannot be checked, so not refused
    Vtrl::CUnicodeString back;
    archive >> back;
    EXPECT_EQ(back, text);

    // A damaged length runs into the end of the data instead of a huge allocation.
    CStreamFile damaged(Store([](auto& a) {
        // The length claims 2^31-1 units, but only the four bytes of the narrow string follow.
        a.WriteSmallValue(INT32_MAX);
        a << Vtrl::CString("abc");
    }));
    Vtrl::CArchive reader(damaged, Vtrl::CArchive::Load);
    // Declared outside the try block so that its capacity can still be looked at after the
    // exception.
    Vtrl::CUnicodeString partial;
    try {
        reader >> partial;
        FAIL() << "read past the end";
    } catch (const Vtrl::CCheckException& error) {
        // Here the error is the end of the archive, not a bad archive: without a known length the
        // damage shows only when the data runs out.
        EXPECT_TRUE(error.Is(Vtrl::ERR_END_OF_ARCHIVE));
        // 262144 units is far below the claimed 2^31-1, so the string cannot have been sized from
        // the stored length.
        EXPECT_LE(partial.Std().capacity(), size_t{1} << 18);
    }
}

// --- Positions and seeking ---------------------------------------------------------

TEST(Archive, SeekBackOneByteAndReadAgain)
{
    // The bytes are 01 AC 02, so position 1 is the start of the 300.
    const Bytes bytes = Store([](auto& a) {
        a.WriteSmallValue(1);
        a.WriteSmallValue(300);
    });
    for (int bufferSize : {1, 2, 4096}) {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), int64_t(bytes.size()));
        Vtrl::CArchive a(file, Vtrl::CArchive::Load, bufferSize);
        EXPECT_EQ(a.ReadSmallValue(), 1);
        // Goes back from position 1 to 0, as a caller does that has looked at one byte and wants
        // it read again. With a buffer of one byte this must work as well.
        a.Seek(a.GetPosition() - 1);
        EXPECT_EQ(a.ReadSmallValue(), 1);
        EXPECT_EQ(a.ReadSmallValue(), 300);
        a.Seek(1);
        EXPECT_EQ(a.ReadSmallValue(), 300);
        EXPECT_EQ(a.GetRemaining(), 0);
        uint8_t extra = 0;
        // The archive stands at its end, position 3, and even a single byte more must raise the
        // check error.
        EXPECT_THROW(a >> extra, Vtrl::CCheckException);
    }
}

TEST(Archive, PositionsAcrossBufferBoundaries)
{
    Bytes payload(100);
    for (size_t i = 0; i < payload.size(); ++i) {
        // The step 7 is odd, so no two of the 100 bytes are equal modulo 256, and a read from a
        // wrong position gives a wrong value.
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // Storing in pieces of 1, 2, ... bytes with a 16-byte buffer.
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive a(file, Vtrl::CArchive::Store, 16);
        size_t at = 0;
        for (size_t piece = 1; at < payload.size(); ++piece) {
            // The pieces 1 to 13 make 91 bytes, and the last one is cut from 14 to 9. The first
            // five fill 15 of the 16 buffer bytes, so the sixth already crosses the border.
            const size_t n = std::min(piece, payload.size() - at);
            a.Write(payload.data() + at, int64_t(n));
            at += n;
            // The position counts bytes accepted so far, whether or not they have left the buffer.
            EXPECT_EQ(a.GetPosition(), int64_t(at));
        }
        // When storing there is nothing left to read, which is reported as -1 like an unknown
        // length.
        EXPECT_EQ(a.GetRemaining(), -1);
        a.Close();
    }
    ASSERT_EQ(Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength()), payload);

    Vtrl::CMemoryFile view(Vtrl::ViewOfBytes, payload.data(), 100);
    Vtrl::CArchive a(view, Vtrl::CArchive::Load, 16);
    for (int64_t i = 0; i < 100; ++i) {
        EXPECT_EQ(a.GetPosition(), i);
        EXPECT_EQ(a.GetRemaining(), 100 - i);
        uint8_t byte = 0;
        a >> byte;
        EXPECT_EQ(byte, payload[size_t(i)]);
    }
    // Seeks inside and outside the buffered window, forwards and backwards; a large
    // read goes past the buffer.
    for (int64_t position : {99, 3, 50, 49, 0, 17, 16, 15, 84}) {
        a.Seek(position);
        EXPECT_EQ(a.GetPosition(), position);
        uint8_t byte = 0;
        a >> byte;
        EXPECT_EQ(byte, payload[size_t(position)]);
    }
    // The last seek went to 84 and one byte was read, so the archive stands at 85 and 15 bytes
    // remain.
    Bytes rest(15);
    a.Read(rest.data(), 15);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), payload.begin() + 85));
    a.Seek(10);
    // 40 bytes are more than the 16-byte buffer holds, so one refill cannot serve this read; the
    // position must still come out as 10 + 40.
    Bytes block(40);
    a.Read(block.data(), 40);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), payload.begin() + 10));
    EXPECT_EQ(a.GetPosition(), 50);
    // From position 50 only 50 bytes are left, so 51 is one too many.
    Bytes tooMuch(51);
    EXPECT_THROW(a.Read(tooMuch.data(), 51), Vtrl::CCheckException);
}

TEST(Archive, StoringSeeksBackToPatchALength)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive a(file, Vtrl::CArchive::Store, 16);
    // Holds the place of the length, which is known only after the items are written.
    a << int32_t{0};
    for (int i = 0; i < 10; ++i) {
        a << int32_t{i};
    }
    const int64_t end = a.GetPosition();
    // 44 bytes have gone through a 16-byte buffer, so the place to patch is no longer in it and
    // the seek has to reach back into the file.
    a.Seek(0);
    a << int32_t(end - 4);
    // Without going back to the end, the next byte would overwrite the first item at position 4
    // instead of being appended.
    a.Seek(end);
    a << uint8_t{0xEE};
    a.Close();
    // 4 length bytes, 10 items of 4 bytes and the last byte make 45; the patched length is 44 - 4
    // = 40.
    ASSERT_EQ(file.GetLength(), 45);
    EXPECT_EQ(file.GetBuffer()[0], 40);
    EXPECT_EQ(file.GetBuffer()[4 + 9 * 4], 9);
    EXPECT_EQ(file.GetBuffer()[44], 0xEE);
}

TEST(Archive, StartsAtTheFilePositionAndCloseLeavesTheFileThere)
{
    Vtrl::CMemoryFile file(1024, u"doc.qv");
    const uint8_t prefix[5] = {'Q', 'V', '9', 'I', 'I'};
    file.Write(prefix, 5);
    {
        Vtrl::CArchive a(file, Vtrl::CArchive::Store);
        EXPECT_EQ(a.UnicodeName(), u"doc.qv");
        // Positions are those of the file, not counted from where the archive began, so a prefix
        // in front of the archive is included.
        EXPECT_EQ(a.GetPosition(), 5);
        a << int32_t{7} << int32_t{8};
        a.Close();
    }
    file.Seek(5, Vtrl::SO_Begin);
    // A name given here takes the place of the file's own name.
    Vtrl::CArchive a(file, Vtrl::CArchive::Load, 4096, u"other name");
    EXPECT_EQ(a.UnicodeName(), u"other name");
    int32_t v = 0;
    a >> v;
    EXPECT_EQ(v, 7);
    EXPECT_EQ(a.GetRemaining(), 4);
    a.Close();
    // The 4096-byte buffer has room for both numbers, but only the first was read. Closing must
    // leave the file at 5 + 4 = 9, so that its owner can go on right after the bytes used.
    EXPECT_EQ(file.GetPosition(), 9);
    // Using a closed archive is a mistake of the caller, so the error is an internal one and not a
    // check error.
    EXPECT_THROW(a >> v, Vtrl::CInternalError);
}

TEST(Archive, WrongDirectionIsAnInternalError)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive storing(file, Vtrl::CArchive::Store);
    int32_t v = 0;
    // A wrong direction is a programming mistake, kept apart from damaged input, which raises a
    // check error.
    EXPECT_THROW(storing >> v, Vtrl::CInternalError);
    EXPECT_THROW(storing.ReadSmallValue(), Vtrl::CInternalError);
    Vtrl::CArchive loading(file, Vtrl::CArchive::Load);
    EXPECT_THROW(loading << v, Vtrl::CInternalError);
    EXPECT_THROW(loading.WriteSmallValue(1), Vtrl::CInternalError);
    // The buffer needs at least one byte; a size of 0 is refused by the constructor.
    EXPECT_THROW(Vtrl::CArchive(file, Vtrl::CArchive::Load, 0), Vtrl::CInternalError);
}

// --- Objects -------------------------------------------------------------------------

Vtrl::CPtr<CTestNode> MakeTree(int depth)
{
    // Builds depth + 1 nodes around one leaf, numbered from `depth` at the top down to 0. Items
    // and scale depend on the number, so levels that were mixed up would show: depth 3 gives 3,
    // -3, 9 and 4/3.
    Vtrl::CPtr<CTestNode> node(new CTestNode);
    node->m_items = {depth, -depth, depth * 3};
    node->m_scale = Vtrl::rational(depth + 1, 3);
    if (depth > 0) {
        node->m_child = MakeTree(depth - 1);
    } else {
        node->m_child = new CTestLeaf(42, u"leaf");
    }
    return node;
}

TEST(Archive, ObjectsRoundTripWithNestingAndNulls)
{
    const Vtrl::CPtr<CTestNode> tree = MakeTree(3);
    const Bytes bytes = Store([&](auto& a) {
        a.WriteObject(tree.Get());
        a.WriteObject(nullptr);
        // The same tree is stored a second time after the null, so a read that stops too early or
        // too late spoils what follows.
        a.WriteObject(tree.Get());
    });
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), int64_t(bytes.size()));
    // A buffer of 7 bytes makes names, counts and numbers fall across refills.
    Vtrl::CArchive a(file, Vtrl::CArchive::Load, 7);
    Vtrl::CPtr<ITestValue> first = a.ReadObjectAs<ITestValue>();
    // Starts with an object, so the stored null has to clear the pointer and not merely leave it
    // alone.
    Vtrl::CPtr<ITestValue> none(new CTestLeaf);
    Vtrl::ReadObject(a, none);
    Vtrl::CPtr<Vtrl::IObject> second = a.ReadObject();
    EXPECT_EQ(a.GetRemaining(), 0);
    EXPECT_TRUE(none.IsNull());
    ASSERT_FALSE(first.IsNull());
    // The leaf's 42 plus one for each of the four nodes that MakeTree(3) builds.
    EXPECT_EQ(first->Value(), 42 + 4);
    auto* node = dynamic_cast<CTestNode*>(first.Get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_items, (std::vector<int32_t>{3, -3, 9}));
    EXPECT_EQ(node->m_scale, Vtrl::rational(4, 3));
    // Three steps lead from node 3 to node 0, whose child is the leaf.
    for (int i = 0; i < 3; ++i) {
        node = dynamic_cast<CTestNode*>(node->m_child.Get());
        ASSERT_NE(node, nullptr);
    }
    auto* leaf = dynamic_cast<CTestLeaf*>(node->m_child.Get());
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->Value(), 42);
    EXPECT_EQ(leaf->Label(), u"leaf");
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(first.Get(), second.Get()));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(first.Get(), tree.Get()));
}

// Puts an object record together by hand: the marker 1, the class name and the given own form.
// WriteObject refuses some of the classes needed here, so their records cannot be made with it.
Bytes ObjectRecord(const char16_t* name, const Bytes& own)
{
    Bytes bytes = Store([&](auto& a) {
        a.WriteSmallValue(1);
        a << Vtrl::CUnicodeString(name);
    });
    bytes.insert(bytes.end(), own.begin(), own.end());
    return bytes;
}

// A registration that claims an interface its class lacks: only the cast after
// reading can catch it.
class CLiar : public IOtherThing {
public:
    void Serialize(Vtrl::CArchive& archive) override { archive.SerializeVersion(0); }
};

TEST(Archive, RefusedClassesLeaveTheTargetNull)
{
    // Claims ITestValue for a class that does not implement it, so the check made before
    // construction passes. It is registered inside the test and taken out again at the end, so
    // other tests do not meet it.
    Vtrl::RegisterCreateObjectFunction(&Vtrl::CreateInstance<CLiar>, typeid(CLiar), u"Test.Archive.Liar",
                                       {std::type_index(typeid(ITestValue))}, Vtrl::CF_Archive);
    struct Case {
        const char16_t* name;
        bool typed;
        std::u16string error;
    } cases[] = {
        {u"Test.Archive.NoSuchClass", false, BadArchive},
        {u"Test.Archive.Plain", false, BadArchive},     // no archive form
        {u"Test.Archive.Singleton", false, BadArchive}, // one shared object
        {u"Test.Archive.Other", true, BadArchive},      // does not implement ITestValue
        {u"Test.Archive.Liar", true, BadArchive},       // caught by the cast after reading
        {u"Test.Archive.Other", false, u""},
        {u"", false, BadArchive},
    };
    for (const Case& c : cases) {
        // The single 00 is the version that CTestOther and CLiar read as their whole own form.
        const Bytes bytes = ObjectRecord(c.name, {0x00});
        const int othersBefore = g_otherConstructions;
        // Starts with an object, so the null check below proves that a failed typed read clears
        // its target.
        Vtrl::CPtr<ITestValue> target(new CTestLeaf);
        const std::u16string error = LoadError(bytes, [&](auto& a) {
            // The untyped read takes any class with an archive form. That is why CTestOther is
            // refused in the typed case and accepted in the other.
            if (c.typed) {
                Vtrl::ReadObject(a, target);
            } else {
                (void)a.ReadObject();
            }
        });
        EXPECT_EQ(error, c.error) << Vtrl::CUnicodeString(c.name).ToUtf8();
        if (c.typed) {
            EXPECT_TRUE(target.IsNull());
            // The wrong kind of object is never constructed, so it never reads the bytes.
            EXPECT_EQ(g_otherConstructions, othersBefore);
        }
    }
    // A record starts with 0 for null or 1 for an object; another marker is damage.
    EXPECT_EQ(LoadError({0x02}, [](auto& a) { (void)a.ReadObject(); }), BadArchive);
    Vtrl::UnregisterCreateObjectFunction(typeid(CLiar));
}

TEST(Archive, WritingAnObjectThatCannotBeReadIsAnInternalError)
{
    const CUnregistered unregistered;
    const CTestPlain plain;
    const CTestSingleton singleton;
    // The list type is spelled out because the three addresses have different types, from which no
    // common one can be deduced. The classes are refused for three reasons: no registration, no
    // archive form, and a shared single object.
    for (const Vtrl::IObject* object : std::initializer_list<const Vtrl::IObject*>{&unregistered, &plain, &singleton}) {
        EXPECT_THROW(Store([&](auto& a) { a.WriteObject(object); }), Vtrl::CInternalError);
    }
}

TEST(Archive, NestingDepthIsLimited)
{
    for (int levels : {Vtrl::CArchive::MaxObjectDepth, Vtrl::CArchive::MaxObjectDepth + 1}) {
        // levels - 1 nodes around one leaf.
        Vtrl::CPtr<CTestNode> top = MakeTree(levels - 2);
        // Storing has to succeed one level beyond the limit too, since an exception here would end
        // the test; the limit is looked for when reading.
        const Bytes bytes = Store([&](auto& a) { a.WriteObject(top.Get()); });
        EXPECT_EQ(LoadError(bytes, [](auto& a) { (void)a.ReadObject(); }),
                  levels > Vtrl::CArchive::MaxObjectDepth ? BadArchive : u"")
            << levels;
    }
}

TEST(Archive, EveryTruncationAndBadCountIsReportedAsDamage)
{
    const Vtrl::CPtr<CTestNode> tree = MakeTree(2);
    std::vector<int64_t> countAt;
    std::vector<int64_t> lengthAt;
    // From here on, storing a node adds the position of its item count to the local list.
    CTestNode::s_countPositions = &countAt;
    const Bytes valid = Store(
        [&](auto& a) {
            a.SerializeVersion(1);
            // Noted just before each string, so that the position is that of its length byte.
            lengthAt.push_back(a.GetPosition());
            a << Vtrl::CUnicodeString(u"title");
            countAt.push_back(a.GetPosition());
            a.WriteCount(2);
            a << Vtrl::rational(1, 3) << Vtrl::rational(-5, 7);
            a << true;
            lengthAt.push_back(a.GetPosition());
            a << Vtrl::CString("abc");
            a.WriteObject(tree.Get());
        },
        16);
    // The list is local to this test, so the static pointer must not be left pointing at it for
    // later stores.
    CTestNode::s_countPositions = nullptr;
    // One count written directly and one for each of the three nodes of MakeTree(2).
    ASSERT_EQ(countAt.size(), 4u);
    // Mirrors the writing above step by step. A rational takes 8 bytes, hence the item size given
    // to ReadCount.
    const auto read = [](Vtrl::CArchive& a) {
        a.SerializeVersion(1);
        Vtrl::CUnicodeString title;
        a >> title;
        const int32_t count = a.ReadCount(8);
        std::vector<Vtrl::rational> values(static_cast<size_t>(count));
        for (auto& value : values) {
            a >> value;
        }
        bool flag = false;
        Vtrl::ReadBool(a, flag);
        Vtrl::CString tag;
        a >> tag;
        Vtrl::CPtr<ITestValue> object;
        Vtrl::ReadObject(a, object);
        // ReadObject accepts a stored null, but this layout needs an object, so a null is reported
        // as damage as well.
        if (object.IsNull()) {
            Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE);
        }
    };
    // The undamaged bytes must load first; otherwise the errors below would prove nothing.
    ASSERT_EQ(LoadError(valid, read), u"");

    std::vector<Bytes> damaged;
    // Takes every shorter length from the empty archive up to one byte missing.
    for (size_t length = 0; length < valid.size(); ++length) {
        damaged.emplace_back(valid.begin(), valid.begin() + std::ptrdiff_t(length));
    }
    for (int64_t at : countAt) {
        // Negative counts are bad in themselves. The others ask for at least 4000 bytes, even with
        // items of 4 bytes, which is more than this archive has.
        for (int32_t bad : {-1, INT32_MIN, INT32_MAX, 1 << 20, 1000}) {
            Bytes bytes = valid;
            std::memcpy(bytes.data() + at, &bad, 4);
            damaged.push_back(bytes);
        }
    }
    for (int64_t at : lengthAt) {
        Bytes bytes = valid;
        // FF has the high bit set, so the length runs on into the text. For "title" the next byte
        // is 74, giving 127 + 116 * 128 = 14975 units, far more than is left.
        bytes[size_t(at)] = 0xFF;
        damaged.push_back(bytes);
    }
    for (const Bytes& bytes : damaged) {
        for (int bufferSize : {1, 16, 4096}) {
            const std::u16string error = LoadError(bytes, read, bufferSize);
            // Which of the two errors appears depends on where the damage is met: a count or
            // length that cannot fit is a bad archive, while a value cut short is the end of the
            // archive.
            EXPECT_TRUE(error == BadArchive || error == EndOfArchive)
                << "length " << bytes.size() << " gave " << Vtrl::CUnicodeString(error).ToUtf8();
        }
    }
}

// --- Duplication and comparison ------------------------------------------------------

TEST(Archive, DuplicateObjectMakesAnIndependentEqualCopy)
{
    const Vtrl::CPtr<CTestNode> tree = MakeTree(2);
    Vtrl::CPtr<Vtrl::IObject> copy = Vtrl::DuplicateObject(tree.Get());
    ASSERT_FALSE(copy.IsNull());
    // The cast brings both sides to the same base, so the test compares the identity of the
    // objects.
    EXPECT_NE(copy.Get(), static_cast<Vtrl::IObject*>(tree.Get()));
    // The returned pointer is the only holder, so nothing else keeps the copy alive or shares it.
    EXPECT_EQ(copy->GetRefCount(), 1);
    // IObject is a virtual base, and a static_cast cannot lead from it down to the class.
    auto* node = dynamic_cast<CTestNode*>(copy.Get());
    ASSERT_NE(node, nullptr);
    // The copy goes all the way down: the child is a new object too, not a second reference to the
    // old one.
    EXPECT_NE(node->m_child.Get(), tree->m_child.Get());
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(copy.Get(), tree.Get()));

    node->m_items[0] = 99;
    EXPECT_FALSE(Vtrl::IsEqualBySerialization(copy.Get(), tree.Get()));
    // The top node of MakeTree(2) has 2 as its first item; it would be 99 if the copy shared its
    // items with the original.
    EXPECT_EQ(tree->m_items[0], 2);

    Vtrl::CPtr<ITestValue> typed = Vtrl::DuplicateObject(Vtrl::CPtr<ITestValue>(new CTestLeaf(3, u"t")));
    EXPECT_EQ(typed->Value(), 3);

    // The cast gives the null a pointer type, which selects the overload for plain object
    // pointers.
    EXPECT_TRUE(Vtrl::DuplicateObject(static_cast<const Vtrl::IObject*>(nullptr)).IsNull());
    const CUnregistered unregistered;
    // Copying needs a class that can be written and created again by name, so an unregistered one
    // fails as it does in WriteObject.
    EXPECT_THROW(Vtrl::DuplicateObject(&unregistered), Vtrl::CInternalError);
}

TEST(Archive, IsEqualBySerializationComparesOwnForms)
{
    // Two separate objects with equal fields count as equal. The other two differ in one field
    // each, the case of one letter or the number, and both must be noticed.
    const CTestLeaf a(1, u"same");
    const CTestLeaf b(1, u"same");
    const CTestLeaf c(1, u"Same");
    const CTestLeaf d(2, u"same");
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(&a, &b));
    EXPECT_FALSE(Vtrl::IsEqualBySerialization(&a, &c));
    EXPECT_FALSE(Vtrl::IsEqualBySerialization(&a, &d));
    // Two nulls are equal, and a null differs from an object on whichever side it stands.
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(nullptr, nullptr));
    EXPECT_FALSE(Vtrl::IsEqualBySerialization(&a, nullptr));
    EXPECT_FALSE(Vtrl::IsEqualBySerialization(nullptr, &a));
}

} // namespace
