// Container archive forms: arrays, object arrays and maps, their reservations and damaged input.
#include "Vtrl/serialization.h"

#include "Vtrl/geometry.h"
#include "Vtrl/memoryfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Vtrl::CArchive;
using Vtrl::CArray;
using Vtrl::CUnicodeString;

// Checks the byte form of arrays, object arrays and maps by storing them to memory and loading
// them back, whole, damaged or cut short. Store returns the bytes an archive writes, and Load
// feeds bytes to a reader either through a memory file or through CStreamFile, which reports no
// length. That choice matters because a count can be checked against the remaining bytes only when
// the length is known. ExpectCheck names the error a damaged archive has to raise. Two unrelated
// item interfaces let the object tests offer an array an item of the wrong kind.
class ITestItem : public virtual Vtrl::IObject {
public:
    virtual int32_t Value() const = 0;
};
// It shares only IObject with ITestItem, so an object of this kind is a valid archive item but
// cannot go into an array of ITestItem.
class IOtherItem : public virtual Vtrl::IObject {};

class CTestItem : public ITestItem {
public:
    CTestItem() = default;
    explicit CTestItem(int32_t value) : m_value(value) {}
    int32_t Value() const override { return m_value; }
    // Storing and loading have to handle the same fields in the same order, with the version
    // first.
    void Serialize(CArchive& archive) override
    {
        archive.SerializeVersion(0);
        if (archive.IsStoring()) {
            archive << m_value;
        } else {
            archive >> m_value;
        }
    }

private:
    int32_t m_value = 0;
};

class COtherItem : public IOtherItem {
public:
    void Serialize(CArchive& archive) override { archive.SerializeVersion(0); }
};

// Loading an object array has to create its items, so both classes are registered under a name at
// namespace scope, before the tests run.
const Vtrl::CClassRegistration<CTestItem, ITestItem> g_item(u"SerializationTest.Item", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<COtherItem, IOtherItem> g_other(u"SerializationTest.Other", Vtrl::CF_Archive);

// Two doubles without padding take 16 bytes, so a map entry with an int32_t key takes 20.
struct CTwoDoubles {
    double first;
    double second;
};

// The archive is closed before the buffer is read so that what was written has reached the file.
// The bytes are copied because the file ends with this function.
template <class F> Bytes Store(F&& write)
{
    Vtrl::CMemoryFile file;
    CArchive archive(file, CArchive::Store);
    write(archive);
    archive.Close();
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// A file that does not know its length, as a pipe would be.
class CStreamFile : public Vtrl::CBaseFile {
public:
    explicit CStreamFile(const Bytes& bytes) : m_bytes(bytes) {}
    Vtrl::CUnicodeString GetName() const override { return u"stream"; }
    // The value -1 says that the length is unknown, which takes away the reader's means of
    // checking a count in advance.
    int64_t GetLength() const override { return -1; }
    int64_t GetPosition() const override { return m_position; }
    // Seeking does nothing and reports the unchanged position, so the data can only be read
    // forward.
    int64_t Seek(int64_t, int) override { return m_position; }
    int64_t Read(void* buffer, int64_t count) override
    {
        // A request past the end is cut to what is left: with 12 bytes held and position 8, asking
        // for 16 gives 4. The next read returns 0, which marks the end.
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(m_bytes.size()) - m_position);
        if (n <= 0) {
            return 0;
        }
        std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(n));
        m_position += n;
        return n;
    }
    void Write(const void*, int64_t) override {}
    void SetLength(int64_t) override {}

private:
    Bytes m_bytes;
    int64_t m_position = 0;
};

// Runs the reader over the bytes, with or without a known length. The memory file is a view, so
// bytes has to stay unchanged until the reader is done. The file names test.bin and stream matter
// too, since a test expects them back in the error.
template <class F> void Load(const Bytes& bytes, F&& read, bool lengthKnown = true)
{
    if (lengthKnown) {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"test.bin");
        CArchive archive(file, CArchive::Load);
        read(archive);
    } else {
        CStreamFile file(bytes);
        CArchive archive(file, CArchive::Load, 16);
        read(archive);
    }
}

// Copies the value in host byte order. Tests combine it with byte lists written low byte first, so
// the two agree on a little-endian host.
Bytes Int32(int32_t value)
{
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Only CCheckException is caught; another exception leaves the function and fails the test that
// called it.
template <class F> void ExpectCheck(const Vtrl::CError& error, F&& run)
{
    try {
        run();
        ADD_FAILURE() << "no error raised";
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(error)) << e.what();
    }
}

TEST(SerializationTest, EmptyArrayIsFourZeroBytesAndKeepsTheCapacity)
{
    CArray<int32_t> empty;
    const Bytes bytes = Store([&](CArchive& a) { Vtrl::SerializeArray(a, empty); });
    EXPECT_EQ(bytes, Int32(0));
    // Loading an empty array has to drop the old items and yet keep the buffer. Capacity 20 starts
    // with 5 items and ends with none, still at 20; capacity 0 starts empty and must not allocate.
    for (int capacity : {0, 8, 20}) {
        CArray<int32_t> target;
        target.SetBufferSize(capacity);
        target.SetSize(std::min(capacity, 5));
        Load(bytes, [&](CArchive& a) { Vtrl::SerializeArray(a, target); });
        EXPECT_EQ(target.GetSize(), 0);
        EXPECT_EQ(target.GetBufferSize(), capacity);
    }
}

TEST(SerializationTest, NegativeCountIsRefusedBeforeAnyItem)
{
    // An item follows the count of -1, so a reader that went on would find data to take. The
    // position check then tells the difference: 4 means that only the count was consumed.
    Bytes bytes = Int32(-1);
    const Bytes items = Int32(7);
    bytes.insert(bytes.end(), items.begin(), items.end());
    for (bool lengthKnown : {true, false}) {
        CArray<int32_t> ints;
        CArray<Vtrl::rational> rationals;
        Vtrl::CObjectArray<ITestItem> objects;
        Vtrl::CMap<CUnicodeString, CUnicodeString> map;
        // The same count is refused by four kinds of container, each from both sorts of file.
        const std::function<void(CArchive&)> readers[] = {
            [&](CArchive& a) { Vtrl::SerializeArray(a, ints); },
            [&](CArchive& a) { Vtrl::SerializeArray(a, rationals); },
            [&](CArchive& a) { Vtrl::SerializeArray(a, objects); },
            [&](CArchive& a) { map.Serialize(a); },
        };
        for (const auto& reader : readers) {
            Load(
                bytes,
                [&](CArchive& a) {
                    try {
                        reader(a);
                        ADD_FAILURE() << "no error";
                    } catch (const Vtrl::CCheckException& e) {
                        EXPECT_TRUE(e.Is(Vtrl::ERR_BAD_ARCHIVE));
                        // The first parameter of the error is the name of the file being read.
                        EXPECT_EQ(e.GetParam(0), lengthKnown ? CUnicodeString(u"test.bin") : CUnicodeString(u"stream"));
                        EXPECT_EQ(a.GetPosition(), 4) << "only the count was read";
                    }
                },
                lengthKnown);
        }
    }
}

TEST(SerializationTest, LoadingReservesExactlyOnlyWhenTheCapacityIsShort)
{
    CArray<double> source;
    for (double v : {1.5, -2.0, 3.25}) {
        source.Add(v);
    }
    const Bytes bytes = Store([&](CArchive& a) { Vtrl::SerializeArray(a, source); });
    EXPECT_EQ(bytes.size(), 4u + 3 * 8);
    // A buffer that is large enough stays as it is, so 8 remains 8. A short one grows to the exact
    // count, so 2 and 0 both become 3 rather than some rounded-up size.
    const struct {
        int capacity, expected;
    } cases[] = {{8, 8}, {2, 3}, {0, 3}, {3, 3}};
    for (const auto& c : cases) {
        CArray<double> target;
        target.SetBufferSize(c.capacity);
        Load(bytes, [&](CArchive& a) { Vtrl::SerializeArray(a, target); });
        EXPECT_EQ(target.GetBufferSize(), c.expected) << c.capacity;
        ASSERT_EQ(target.GetSize(), 3);
        EXPECT_EQ(target[0], 1.5);
        EXPECT_EQ(target[1], -2.0);
        EXPECT_EQ(target[2], 3.25);
    }
}

TEST(SerializationTest, ArraysOfPlainRationalAndStringItemsRoundTrip)
{
    CArray<Vtrl::CRect> rects;
    rects.Add(Vtrl::CRect(1, 2, 3, 4));
    rects.Add(Vtrl::CRect(-5, 6, 70000, 8));
    CArray<Vtrl::rational> rationals;
    rationals.Add(Vtrl::rational(3, 4));
    rationals.Add(Vtrl::rational(-7, 2));
    CArray<CUnicodeString> strings;
    strings.Add(u"");
    strings.Add(u"\u00e9t\u00e9");
    CArray<int64_t> wide;
    // The value needs more than 32 bits, so a narrowing on either path would show up in the
    // result.
    wide.Add(int64_t{1} << 40);
    const Bytes bytes = Store([&](CArchive& a) {
        Vtrl::SerializeArray(a, rects);
        Vtrl::SerializeArray(a, rationals);
        Vtrl::SerializeArray(a, strings);
        Vtrl::SerializeArray(a, wide);
    });
    // Rectangles are their 16 raw bytes each.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{2, 0, 0, 0, 1, 0, 0, 0}));
    for (bool lengthKnown : {true, false}) {
        CArray<Vtrl::CRect> rects2;
        CArray<Vtrl::rational> rationals2;
        CArray<CUnicodeString> strings2;
        // The archive form does not depend on the container type: what a CArray stored is loaded
        // here into a CFastArray.
        Vtrl::CFastArray<int64_t, 4> wide2;
        Load(
            bytes,
            [&](CArchive& a) {
                Vtrl::SerializeArray(a, rects2);
                Vtrl::SerializeArray(a, rationals2);
                Vtrl::SerializeArray(a, strings2);
                // The reads have to follow the order of the writes, since each array starts where
                // the one before it ended.
                Vtrl::SerializeArray(a, wide2);
            },
            lengthKnown);
        ASSERT_EQ(rects2.GetSize(), 2);
        EXPECT_EQ(rects2[1], Vtrl::CRect(-5, 6, 70000, 8));
        ASSERT_EQ(rationals2.GetSize(), 2);
        EXPECT_EQ(rationals2[1], Vtrl::rational(-7, 2));
        ASSERT_EQ(strings2.GetSize(), 2);
        EXPECT_EQ(strings2[1], CUnicodeString(u"\u00e9t\u00e9"));
        ASSERT_EQ(wide2.GetSize(), 1);
        EXPECT_EQ(wide2[0], int64_t{1} << 40);
    }
}

TEST(SerializationTest, DamagedItemsGiveTheNamedErrors)
{
    // A rational with denominator 0; a boolean byte of 2.
    Bytes badRational = Int32(1);
    // After the count of 1 come numerator 1 and denominator 0, which no rational can hold.
    for (int32_t v : {1, 0}) {
        const Bytes b = Int32(v);
        badRational.insert(badRational.end(), b.begin(), b.end());
    }
    CArray<Vtrl::rational> rationals;
    ExpectCheck(Vtrl::ERR_BAD_ARCHIVE,
                [&] { Load(badRational, [&](CArchive& a) { Vtrl::SerializeArray(a, rationals); }); });
    Bytes bools = Int32(3);
    // The count of 3 fits the three bytes that follow, so it is the byte 2 itself that gets
    // refused.
    bools.insert(bools.end(), {0, 1, 2});
    CArray<bool> flags;
    ExpectCheck(Vtrl::ERR_BAD_ARCHIVE, [&] { Load(bools, [&](CArchive& a) { Vtrl::SerializeArray(a, flags); }); });
    // With the last byte changed to 1 the archive is valid, and it loads into the same array that
    // took part in the failed attempt.
    bools.back() = 1;
    Load(bools, [&](CArchive& a) { Vtrl::SerializeArray(a, flags); });
    ASSERT_EQ(flags.GetSize(), 3);
    EXPECT_FALSE(flags[0]);
    EXPECT_TRUE(flags[2]);
}

TEST(SerializationTest, ObjectArraysHoldNullsAndRefuseOtherClasses)
{
    Vtrl::CObjectArray<ITestItem> objects;
    objects.Add(new CTestItem(5));
    objects.Add(static_cast<ITestItem*>(nullptr));
    objects.Add(new CTestItem(-9));
    const Bytes bytes = Store([&](CArchive& a) { Vtrl::SerializeArray(a, objects); });

    Vtrl::CObjectArray<ITestItem> loaded;
    // The extra pointer keeps the old item alive after the array lets go of it. Its count is 2
    // while both hold it and has to be back to 1 after loading.
    Vtrl::CPtr<ITestItem> previous(new CTestItem(1));
    loaded.Add(previous.Get());
    Load(bytes, [&](CArchive& a) { Vtrl::SerializeArray(a, loaded); });
    EXPECT_EQ(previous->GetRefCount(), 1) << "earlier items are released";
    ASSERT_EQ(loaded.GetSize(), 3);
    EXPECT_EQ(loaded[0]->Value(), 5);
    EXPECT_TRUE(loaded[1].IsNull());
    EXPECT_EQ(loaded[2]->Value(), -9);
    // Storing the loaded array again gives identical bytes, so the null in the middle keeps its
    // place.
    EXPECT_EQ(Store([&](CArchive& a) { Vtrl::SerializeArray(a, loaded); }), bytes);

    Vtrl::CObjectArray<IOtherItem> others;
    // The null comes first because it suits an array of any item type. The failure therefore
    // happens at the second item, and the array is left with size 2 instead of its earlier 3
    // items.
    others.Add(static_cast<IOtherItem*>(nullptr));
    others.Add(new COtherItem);
    const Bytes otherBytes = Store([&](CArchive& a) { Vtrl::SerializeArray(a, others); });
    ExpectCheck(Vtrl::ERR_BAD_ARCHIVE,
                [&] { Load(otherBytes, [&](CArchive& a) { Vtrl::SerializeArray(a, loaded); }); });
    ASSERT_EQ(loaded.GetSize(), 2);
    EXPECT_TRUE(loaded[0].IsNull());
    EXPECT_TRUE(loaded[1].IsNull()) << "the refused item is left null";
}

TEST(SerializationTest, MapsStoreSlotOrderAndLoadWithAHashSizeFromTheCount)
{
    Vtrl::CMap<CUnicodeString, CUnicodeString> map;
    // The insertion order b, a, c differs from the slot order, so the expected bytes show that
    // storing walks the slots.
    map.Add(u"b", u"2");
    map.Add(u"a", u"1");
    map.Add(u"c", u"3");
    const Bytes bytes = Store([&](CArchive& a) { map.Serialize(a); });
    // Count, then "a" (slot 4), "b" (slot 5), "c" (slot 6): length 1, one UTF-16 unit each.
    const Bytes expected = {3, 0, 0, 0, 1, 'a', 0, 1, '1', 0, 1, 'b', 0, 1, '2', 0, 1, 'c', 0, 1, '3', 0};
    EXPECT_EQ(bytes, expected);

    Vtrl::CMap<CUnicodeString, CUnicodeString> loaded;
    // A hundred earlier entries make sure that the small hash size found after loading comes from
    // the stored count and was not simply left over.
    for (int i = 0; i < 100; ++i) {
        loaded.Add(CUnicodeString::FromUtf8(std::to_string(i)), u"x");
    }
    Load(bytes, [&](CArchive& a) { loaded.Serialize(a); });
    // For 3 entries the size is UpperPrimeNumber(2), which is 3.
    EXPECT_EQ(loaded.GetHashSize(), Vtrl::UpperPrimeNumber(2));
    EXPECT_EQ(loaded.GetHashSize(), 3);
    EXPECT_EQ(loaded.GetCount(), 3);
    EXPECT_EQ(loaded.Get(u"c"), CUnicodeString(u"3"));
    // Only the sizes are compared: with 3 slots instead of 31 the same entries may be stored in
    // another order.
    EXPECT_EQ(Store([&](CArchive& a) { loaded.Serialize(a); }).size(), bytes.size());

    // Unknown length: the index is not sized from the count.
    Vtrl::CMap<CUnicodeString, CUnicodeString> streamed;
    Load(
        bytes, [&](CArchive& a) { streamed.Serialize(a); }, false);
    // The streamed map keeps 31 slots, because its count of 3 could not be checked against a
    // length.
    EXPECT_EQ(streamed.GetHashSize(), 31);
    EXPECT_EQ(streamed.Get(u"a"), CUnicodeString(u"1"));

    Vtrl::CMap<CUnicodeString, CUnicodeString> empty;
    const Bytes emptyBytes = Store([&](CArchive& a) { empty.Serialize(a); });
    EXPECT_EQ(emptyBytes, Int32(0));
    // Loading a count of 0 has to remove the three entries that the map still holds.
    Load(emptyBytes, [&](CArchive& a) { loaded.Serialize(a); });
    EXPECT_TRUE(loaded.IsEmpty());
    EXPECT_EQ(loaded.begin(), loaded.end());
}

TEST(SerializationTest, IntToRecordMapRoundTripsByteForByte)
{
    Vtrl::CMap<int32_t, CTwoDoubles> map;
    for (int key = 0; key < 300; ++key) {
        map.Add(key * 13, CTwoDoubles{key * 0.5, -key * 1.0});
    }
    const Bytes bytes = Store([&](CArchive& a) { map.Serialize(a); });
    // The count takes 4 bytes and each of the 300 entries takes 4 + 8 + 8 = 20, which makes 6004.
    EXPECT_EQ(bytes.size(), 4u + 300 * 20);
    Vtrl::CMap<int32_t, CTwoDoubles> loaded;
    Load(bytes, [&](CArchive& a) { loaded.Serialize(a); });
    ASSERT_EQ(loaded.GetCount(), 300);
    for (int key = 0; key < 300; ++key) {
        const CTwoDoubles& value = loaded.Get(key * 13);
        // Exact comparison is right here: halves and whole numbers of this size have exact
        // doubles, and the round trip has to keep them.
        EXPECT_EQ(value.first, key * 0.5);
        EXPECT_EQ(value.second, -key * 1.0);
    }
    // Loading again from the same bytes gives the same archive.
    Vtrl::CMap<int32_t, CTwoDoubles> again;
    Load(bytes, [&](CArchive& a) { again.Serialize(a); });
    // Two loaded maps are compared with each other and not with the first archive, because slot
    // order depends on the hash size and the original map grew entry by entry.
    EXPECT_EQ(Store([&](CArchive& a) { again.Serialize(a); }), Store([&](CArchive& a) { loaded.Serialize(a); }));
}

TEST(SerializationTest, OversizedCountsAreRefusedWithoutAllocating)
{
    // Remaining bytes after the count: 8.
    Bytes bytes = Int32(0x7FFFFFFF);
    // The whole archive is now 12 bytes: the count and 8 zero bytes. The steps below only rewrite
    // the count.
    bytes.resize(12, 0);
    CArray<int32_t> ints;
    ExpectCheck(Vtrl::ERR_BAD_ARCHIVE, [&] { Load(bytes, [&](CArchive& a) { Vtrl::SerializeArray(a, ints); }); });
    // A capacity of 0 shows that the count was refused before any memory was reserved for it.
    EXPECT_EQ(ints.GetBufferSize(), 0);
    // Three 4-byte items do not fit in 8 bytes; two do.
    std::memcpy(bytes.data(), Int32(3).data(), 4);
    ExpectCheck(Vtrl::ERR_BAD_ARCHIVE, [&] { Load(bytes, [&](CArchive& a) { Vtrl::SerializeArray(a, ints); }); });
    EXPECT_EQ(ints.GetBufferSize(), 0);
    std::memcpy(bytes.data(), Int32(2).data(), 4);
    Load(bytes, [&](CArchive& a) { Vtrl::SerializeArray(a, ints); });
    EXPECT_EQ(ints.GetSize(), 2);
    // String map entries take at least 2 bytes: 5 entries cannot fit in 8.
    std::memcpy(bytes.data(), Int32(5).data(), 4);
    Vtrl::CMap<CUnicodeString, CUnicodeString> map;
    // An empty string takes one length byte, so an entry of two takes at least 2, and 5 entries
    // need 10 bytes where 8 remain.
    ExpectCheck(Vtrl::ERR_BAD_ARCHIVE, [&] { Load(bytes, [&](CArchive& a) { map.Serialize(a); }); });
    EXPECT_EQ(map.GetIndexSize(), 0);

    // Unknown length: reading grows with the bytes that really follow.
    std::memcpy(bytes.data(), Int32(0x7FFFFFFF).data(), 4);
    CArray<double> doubles;
    // Without a length the count cannot be refused at once, so the error changes from a bad
    // archive to an early end. The 8 bytes hold one double, and the next read fails.
    ExpectCheck(Vtrl::ERR_END_OF_ARCHIVE, [&] {
        Load(
            bytes, [&](CArchive& a) { Vtrl::SerializeArray(a, doubles); }, false);
    });
    // The reservation is bounded at 64 KB, or 8192 doubles, although the count asks for more than
    // two billion.
    EXPECT_LE(doubles.GetBufferSize(), 64 * 1024 / 8);
    EXPECT_LE(doubles.GetSize(), 1);
    Vtrl::CObjectArray<ITestItem> objects;
    ExpectCheck(Vtrl::ERR_END_OF_ARCHIVE, [&] {
        Load(
            bytes, [&](CArchive& a) { Vtrl::SerializeArray(a, objects); }, false);
    });
    EXPECT_LE(objects.GetBufferSize(), 16);
    ExpectCheck(Vtrl::ERR_END_OF_ARCHIVE, [&] {
        Load(
            bytes, [&](CArchive& a) { map.Serialize(a); }, false);
    });
    // The index also has to stay small, whatever number of entries the count promises.
    EXPECT_LE(map.GetIndexSize(), 47);
}

// Every prefix of a valid archive is refused with one of the two named errors.
TEST(SerializationTest, TruncationAtEveryPointGivesANamedError)
{
    CArray<int32_t> ints;
    ints.Add(1);
    ints.Add(-2);
    CArray<Vtrl::rational> rationals;
    rationals.Add(Vtrl::rational(5, 3));
    Vtrl::CObjectArray<ITestItem> objects;
    objects.Add(new CTestItem(4));
    objects.Add(static_cast<ITestItem*>(nullptr));
    Vtrl::CMap<CUnicodeString, CUnicodeString> strings;
    strings.Add(u"key", u"value");
    strings.Add(u"", u"empty");
    Vtrl::CMap<int32_t, CTwoDoubles> records;
    records.Add(7, CTwoDoubles{1, 2});
    // The containers are parameters so that one fixed sequence serves both for storing the filled
    // set and for loading into fresh ones. Changing the order here changes both sides together.
    const auto serializeAll = [&](CArchive& a, CArray<int32_t>& i, CArray<Vtrl::rational>& r,
                                  Vtrl::CObjectArray<ITestItem>& o, Vtrl::CMap<CUnicodeString, CUnicodeString>& s,
                                  Vtrl::CMap<int32_t, CTwoDoubles>& m) {
        Vtrl::SerializeArray(a, i);
        Vtrl::SerializeArray(a, r);
        Vtrl::SerializeArray(a, o);
        s.Serialize(a);
        m.Serialize(a);
    };
    const Bytes bytes = Store([&](CArchive& a) { serializeAll(a, ints, rationals, objects, strings, records); });
    for (bool lengthKnown : {true, false}) {
        // The range includes the full length on purpose: that one has to load, while each shorter
        // prefix has to raise an error, even the empty one.
        for (size_t length = 0; length <= bytes.size(); ++length) {
            CArray<int32_t> i;
            CArray<Vtrl::rational> r;
            Vtrl::CObjectArray<ITestItem> o;
            Vtrl::CMap<CUnicodeString, CUnicodeString> s;
            Vtrl::CMap<int32_t, CTwoDoubles> m;
            const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
            try {
                Load(
                    prefix, [&](CArchive& a) { serializeAll(a, i, r, o, s, m); }, lengthKnown);
                // This is reached only when nothing was raised, so any length but the full one is
                // a failure.
                ASSERT_EQ(length, bytes.size()) << "a truncated archive loaded";
                // Byte equality also needs the loaded maps to walk their entries in the original
                // order. It holds for these few keys, but adding keys could change the slot order
                // after loading without any loss of data.
                EXPECT_EQ(Store([&](CArchive& a) { serializeAll(a, i, r, o, s, m); }), bytes);
            } catch (const Vtrl::CCheckException& e) {
                // An error at the full length would mean that a valid archive was refused.
                ASSERT_LT(length, bytes.size());
                EXPECT_TRUE(e.Is(Vtrl::ERR_BAD_ARCHIVE) || e.Is(Vtrl::ERR_END_OF_ARCHIVE)) << length << e.what();
            }
        }
    }
}

} // namespace
