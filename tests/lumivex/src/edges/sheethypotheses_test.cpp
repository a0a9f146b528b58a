// The sheet hypothesis and the sheet hypotheses list: new objects, the index check, the archive
// bytes, round trips (tag and geometry record stay as they were), and damaged lists refused
// without change.
#include "edges/sheethypotheses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "edges/imagecurve.h"
#include "internalerror.h"

namespace {

using Image::CSheetHypoteses;
using Image::CSheetHypotesis;
using Image::ISheetHypotesis;
using TestSupport::CheckErrorOf;
using TestSupport::RaisesInternalErrorIn;
using Vtrl::CPoint;
using Vtrl::CPtr;

// Checks a sheet hypothesis and its list mainly through their archive bytes. The helpers serialize
// an object into a memory file and read one back from a byte vector, so a test can compare,
// shorten or rebuild the bytes between the two steps. The list tests store a good list first and
// derive damaged ones from it. Refused data is told apart by error name, while misuse by the
// caller is expected as an internal error raised in the implementation's source file.
std::vector<uint8_t> StoreSheetObject(Vtrl::IObject& object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    object.Serialize(archive);
    // Close comes before the buffer is copied, so that the copy holds everything the archive
    // wrote.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void LoadSheetObject(Vtrl::IObject& object, const std::vector<uint8_t>& bytes)
{
    // The file gets the vector's pointer and length. The vector belongs to the caller and outlives
    // both file and archive, which end with this call.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"sheets.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    object.Serialize(archive);
}

// Appends the value's bytes as they lie in memory, so the expected data has the host's byte order
// and a width taken from T. T must be trivially copyable.
template <class T> void PutSheetRaw(std::vector<uint8_t>& bytes, T value)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// The corners all differ, so a swapped corner or a swapped x and y shows up. Base 10 gives (10,
// 11), (12, -13), (14, 15) and a last corner 10 away from both 32-bit limits. A negative base
// would overflow that last corner.
CPtr<CSheetHypotesis> MakeSheet(int32_t base, double score)
{
    const CPtr<CSheetHypotesis> sheet(new CSheetHypotesis());
    sheet->SetTopLeftCorner({base, base + 1});
    sheet->SetTopRightCorner({base + 2, -(base + 3)});
    sheet->SetBottomLeftCorner({base + 4, base + 5});
    sheet->SetBottomRightCorner({INT32_MIN + base, INT32_MAX - base});
    sheet->SetScore(score);
    return sheet;
}

class SheetHypotheses : public ::testing::Test {
protected:
    void SetUp() override { Vtrl::InitializeModules(); }
};

TEST_F(SheetHypotheses, NewObjectsAreEmpty)
{
    const CPtr<ISheetHypotesis> sheet = Vtrl::CreateObject<ISheetHypotesis>(Image::SheetHypotesisClassName);
    EXPECT_EQ(sheet->GetTopLeftCorner(), CPoint(0, 0));
    EXPECT_EQ(sheet->GetBottomRightCorner(), CPoint(0, 0));
    EXPECT_EQ(sheet->GetScore(), 0);
    EXPECT_EQ(sheet->GetTag(), 0);
    EXPECT_EQ(sheet->GetInfo(), Image::CSheetGeometryInfo());
    const CPtr<Image::ISheetHypoteses> list =
        Vtrl::CreateObject<Image::ISheetHypoteses>(Image::SheetHypotesesClassName);
    EXPECT_EQ(list->GetCount(), 0);
    // Clearing a list that is already empty must be harmless.
    list->Clear();
    EXPECT_EQ(list->GetCount(), 0);
}

TEST_F(SheetHypotheses, TheArchiveHoldsCornersAndScoreOnly)
{
    const CPtr<CSheetHypotesis> sheet = MakeSheet(10, 0.75);
    // The tag is set but has no place in the expected bytes, so the comparison below fails if it
    // is ever written.
    sheet->SetTag(4);
    std::vector<uint8_t> expected;
    // The order is top-left, top-right, bottom-left, bottom-right, x before y, then the score,
    // with no version number in front.
    for (const CPoint p : {sheet->GetTopLeftCorner(), sheet->GetTopRightCorner(), sheet->GetBottomLeftCorner(),
                           sheet->GetBottomRightCorner()}) {
        PutSheetRaw(expected, p.x);
        PutSheetRaw(expected, p.y);
    }
    PutSheetRaw(expected, 0.75);
    EXPECT_EQ(StoreSheetObject(*sheet), expected);

    // Read into a hypothesis with its own tag and record: both stay.
    CSheetHypotesis read;
    read.SetTag(-7);
    Image::CSheetGeometryInfo info;
    info.AreaRatio = 0.5;
    info.TopLeftAngle = 91;
    read.SetInfo(info);
    LoadSheetObject(read, expected);
    EXPECT_EQ(read.GetTopLeftCorner(), sheet->GetTopLeftCorner());
    EXPECT_EQ(read.GetTopRightCorner(), sheet->GetTopRightCorner());
    EXPECT_EQ(read.GetBottomLeftCorner(), sheet->GetBottomLeftCorner());
    EXPECT_EQ(read.GetBottomRightCorner(), sheet->GetBottomRightCorner());
    EXPECT_EQ(read.GetScore(), 0.75);
    EXPECT_EQ(read.GetTag(), -7);
    EXPECT_EQ(read.GetInfo(), info);

    // Cut short: refused, nothing changed.
    expected.pop_back();
    CSheetHypotesis untouched;
    EXPECT_EQ(CheckErrorOf([&] { LoadSheetObject(untouched, expected); }), "ERR_END_OF_ARCHIVE");
    // The shortened bytes still hold all four corners and only the score is incomplete. A zero
    // corner therefore shows that nothing is assigned until the whole record has been read.
    EXPECT_EQ(untouched.GetTopLeftCorner(), CPoint(0, 0));
}

TEST_F(SheetHypotheses, AListKeepsItsOrderThroughTheArchive)
{
    CSheetHypoteses list;
    for (int32_t i = 0; i < 3; ++i) {
        // The temporary from MakeSheet lives until the end of the statement, so the interface
        // pointer takes its own reference before the first one is released.
        list.Add(CPtr<ISheetHypotesis>(MakeSheet(100 * i, 0.1 * i).Get()));
    }
    const std::vector<uint8_t> bytes = StoreSheetObject(list);
    CSheetHypoteses read;
    read.Add(CPtr<ISheetHypotesis>(MakeSheet(7, 7).Get())); // replaced by what is read
    LoadSheetObject(read, bytes);
    ASSERT_EQ(read.GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read.GetAt(i)->GetTopLeftCorner(), CPoint(100 * i, 100 * i + 1));
        EXPECT_EQ(read.GetAt(i)->GetBottomRightCorner(), list.GetAt(i)->GetBottomRightCorner());
        // Both sides evaluate the same product, so exact equality is right even though 0.1 has no
        // exact binary form.
        EXPECT_EQ(read.GetAt(i)->GetScore(), 0.1 * i);
        EXPECT_NE(read.GetAt(i).Get(), list.GetAt(i).Get());
    }
    // Storing the copy again also covers the fields not compared one by one above.
    EXPECT_EQ(StoreSheetObject(read), bytes);
}

TEST_F(SheetHypotheses, DamagedListsAreRefusedAndLeaveTheListAsItWas)
{
    CSheetHypoteses two;
    two.Add(CPtr<ISheetHypotesis>(MakeSheet(1, 1).Get()));
    two.Add(CPtr<ISheetHypotesis>(MakeSheet(2, 2).Get()));
    const std::vector<uint8_t> good = StoreSheetObject(two);

    std::vector<uint8_t> negative;
    PutSheetRaw(negative, int32_t{-1});
    std::vector<uint8_t> tooMany = good;
    // Overwrites the count at the front with 1048576 while the bytes of only two items follow. The
    // expected error is a bad archive and not its end, so the count itself must be refused.
    std::memcpy(tooMany.data(), &std::array<int32_t, 1>{1 << 20}[0], 4);
    // Only the second item is damaged. The first one can still be read whole and must not reach
    // the list.
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    // One null object: a list never holds one.
    std::vector<uint8_t> nullItem;
    PutSheetRaw(nullItem, int32_t{1});
    // There are enough zeros that the data does not simply run out, so the refusal has to come
    // from the null item.
    nullItem.insert(nullItem.end(), 50, 0);
    // An object of another class: an image curve.
    std::vector<uint8_t> otherClass;
    PutSheetRaw(otherClass, int32_t{1});
    {
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        // The archive writes the curve itself, so the object is well formed and only its class is
        // wrong for this list.
        archive.WriteObject(Image::CreateTwoPointImageCurve({0, 0}, {5, 5}).Get());
        archive.Close();
        otherClass.insert(otherClass.end(), file.GetBuffer(), file.GetBuffer() + file.GetLength());
    }
    const struct {
        const std::vector<uint8_t>* Bytes;
        const char* Error;
    } cases[] = {{&negative, "ERR_BAD_ARCHIVE"},
                 {&tooMany, "ERR_BAD_ARCHIVE"},
                 {&cut, "ERR_END_OF_ARCHIVE"},
                 {&nullItem, "ERR_BAD_ARCHIVE"},
                 {&otherClass, "ERR_BAD_ARCHIVE"}};
    for (const auto& c : cases) {
        CSheetHypoteses list;
        // One item with score 9 stands in the list before each load. Finding it alone afterwards
        // shows that the list was neither cleared nor extended.
        list.Add(CPtr<ISheetHypotesis>(MakeSheet(9, 9).Get()));
        EXPECT_EQ(CheckErrorOf([&] { LoadSheetObject(list, *c.Bytes); }), c.Error) << c.Error;
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetAt(0)->GetScore(), 9);
    }
}

TEST_F(SheetHypotheses, IndexesOutsideTheListAndNullItemsAreProgrammingErrors)
{
    CSheetHypoteses list;
    EXPECT_TRUE(RaisesInternalErrorIn("sheethypotheses.cpp", [&] { list.GetAt(0); }));
    list.Add(CPtr<ISheetHypotesis>(MakeSheet(0, 0).Get()));
    // With one item the valid range is 0 to 0, so index 1, equal to the count, is already outside.
    EXPECT_TRUE(RaisesInternalErrorIn("sheethypotheses.cpp", [&] { list.GetAt(1); }));
    EXPECT_TRUE(RaisesInternalErrorIn("sheethypotheses.cpp", [&] { list.GetAt(-1); }));
    EXPECT_TRUE(RaisesInternalErrorIn("sheethypotheses.cpp", [&] { list.Add(CPtr<ISheetHypotesis>()); }));
    const CPtr<ISheetHypotesis> held = list.GetAt(0);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(held->GetScore(), 0); // the caller's reference outlives the list's
}

} // namespace
