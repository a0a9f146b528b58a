// The document-edge records: parameter defaults and presets, the result's accessors, both archives
// and their damaged forms.
#include "crop/documentedges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"

namespace {

using Image::IDetectDocumentEdgesParams;
using Image::IDetectDocumentEdgesResult;
using Vtrl::CPoint;
using Vtrl::CPtr;

// The tests here pin down two records kept in archives: the parameter set with its presets, and
// the detection result. Store turns an object into bytes and Load reads bytes back, giving the
// error name or an empty string. CBytes spells out the expected layout by hand, so a changed field
// order or width shows up even where a round trip would still succeed. Damaged forms are built the
// same way, and loaded into an object whose earlier state must survive.
const char16_t* const ArchiveName = u"edges.arc";

// Builds an expected archive field by field. Each appending call returns the object itself, so a
// layout reads as one chain. Int copies the value's bytes as they lie in memory, four to a value.
class CBytes {
public:
    CBytes& Byte(uint8_t value)
    {
        m_bytes.push_back(value);
        return *this;
    }
    CBytes& Int(int32_t value)
    {
        uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        m_bytes.insert(m_bytes.end(), raw, raw + 4);
        return *this;
    }
    CBytes& Point(int32_t x, int32_t y) { return Int(x).Int(y); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// The result is a copy of the file's buffer, taken after the archive is closed and before the
// local file goes away. The object is not const because the same Serialize also loads.
template <class T> std::vector<uint8_t> Store(T& object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    object.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Gives an empty string on success, or else the name of the error. The file is a view of the
// caller's bytes, not a copy. Only CCheckException is caught, and its first parameter must be the
// file's name; other exceptions reach the test.
template <class T> std::string Load(T& object, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), ArchiveName);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 5);
    try {
        object.Serialize(archive);
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(ArchiveName));
        return error.GetErrorName().ToUtf8();
    }
    return {};
}

// Puts the mode first and then parameters 1 to 5, so that one comparison covers the whole record.
std::vector<int32_t> Values(const IDetectDocumentEdgesParams& p)
{
    return {p.GetMode(), p.GetParameter1(), p.GetParameter2(), p.GetParameter3(), p.GetParameter4(), p.GetParameter5()};
}

class DocumentEdges : public ::testing::Test {
protected:
    void SetUp() override { Vtrl::InitializeModules(); }
};

TEST_F(DocumentEdges, ParametersDefaultsPresetsAndArchive)
{
    const CPtr<IDetectDocumentEdgesParams> fresh =
        Vtrl::CreateObject<IDetectDocumentEdgesParams>(Image::DetectDocumentEdgesParamsName);
    // These are the values of a plain new object; the creator's default further down is another
    // set: 28, 28, 300, 100, 25.
    EXPECT_EQ(Values(*fresh), (std::vector<int32_t>{1, 30, 30, 300, 40, 50}));

    const CPtr<Image::IDetectDocumentEdgesParamsCreator> creator =
        Vtrl::CreateObject<Image::IDetectDocumentEdgesParamsCreator>(Image::DetectDocumentEdgesParamsCreatorName);
    EXPECT_EQ(Values(*creator->Create(0, -5)), (std::vector<int32_t>{0, 52, 52, 256, 30, 60}));
    EXPECT_EQ(Values(*creator->Create(1, 5)), (std::vector<int32_t>{1, 20, 20, 300, 65, 25}));
    EXPECT_EQ(Values(*creator->Create(0, 0)), (std::vector<int32_t>{0, 37, 31, 256, 40, 50}));
    EXPECT_EQ(Values(*creator->CreateDefault()), (std::vector<int32_t>{1, 28, 28, 300, 100, 25}));
    // The second argument may run from -5 to 5, so 6 and -6 are the first values outside it. Mode
    // 2 is refused even with a good second argument.
    EXPECT_THROW(creator->Create(0, 6), Vtrl::CInternalError);
    EXPECT_THROW(creator->Create(0, -6), Vtrl::CInternalError);
    EXPECT_THROW(creator->Create(2, 0), Vtrl::CInternalError);

    Image::CDetectDocumentEdgesParams params;
    params.SetMode(0);
    params.SetParameter1(-7);
    params.SetParameter2(8);
    params.SetParameter3(500);
    params.SetParameter4(9);
    params.SetParameter5(10);
    const std::vector<uint8_t> bytes = Store(params);
    // The layout is a version byte, the mode as one byte, then parameters 1, 2, 4 and 5 as
    // four-byte values: 18 bytes in all.
    EXPECT_EQ(bytes, CBytes().Byte(0).Byte(0).Int(-7).Int(8).Int(9).Int(10).Bytes());
    Image::CDetectDocumentEdgesParams back;
    EXPECT_EQ(Load(back, bytes), "");
    // Parameter 3 is not stored: the fresh object's 300 stays.
    EXPECT_EQ(Values(back), (std::vector<int32_t>{0, -7, 8, 300, 9, 10}));
    EXPECT_EQ(Load(back, CBytes().Byte(0).Byte(2).Int(1).Int(1).Int(1).Int(1).Bytes()), "ERR_BAD_ARCHIVE");
    // The bytes end after the first of the four values, which is reported as the end of the
    // archive and not as bad content.
    EXPECT_EQ(Load(back, CBytes().Byte(0).Byte(1).Int(1).Bytes()), "ERR_END_OF_ARCHIVE");
    // One byte is enough for this error, so the version is judged before anything after it is
    // read.
    EXPECT_EQ(Load(back, CBytes().Byte(1).Bytes()), "ERR_BAD_ARCHIVE_VERSION");

    // A mode the boolean byte cannot hold would write an archive no reader accepts.
    for (const int32_t mode : {2, -1}) {
        Image::CDetectDocumentEdgesParams odd;
        odd.SetMode(mode);
        EXPECT_EQ(odd.GetMode(), mode);
        EXPECT_THROW(Store(odd), Vtrl::CInternalError) << mode;
    }
}

TEST_F(DocumentEdges, ResultAccessorsAndIndexChecks)
{
    const CPtr<IDetectDocumentEdgesResult> result =
        Vtrl::CreateObject<IDetectDocumentEdgesResult>(Image::DetectDocumentEdgesResultName);
    EXPECT_FALSE(result->AreAllSidesDefault());
    EXPECT_EQ(result->GetExtraValue(), 4);
    EXPECT_EQ(result->GetPoints().GetSize(), 0);
    EXPECT_TRUE(result->GetRect().IsEmpty());
    // Each corner gets coordinates of its own, so that a mixed-up index would show: corner 3 is
    // (3, 30).
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(result->IsSideDefault(i));
        result->SetSideDefault(i, true);
        result->SetCorner(i, CPoint(i, 10 * i));
    }
    EXPECT_TRUE(result->AreAllSidesDefault());
    EXPECT_EQ(result->GetCorner(3), CPoint(3, 30));
    result->SetSideDefault(1, false);
    EXPECT_FALSE(result->AreAllSidesDefault());
    for (const int32_t bad : {-1, 4, INT32_MIN}) {
        EXPECT_THROW(result->GetCorner(bad), Vtrl::CInternalError);
        EXPECT_THROW(result->SetCorner(bad, {}), Vtrl::CInternalError);
        EXPECT_THROW(result->IsSideDefault(bad), Vtrl::CInternalError);
        EXPECT_THROW(result->SetSideDefault(bad, true), Vtrl::CInternalError);
    }
    Vtrl::CArray<CPoint> points;
    points.Add(CPoint(1, 2));
    // The result keeps its own copy: a point added to the local array afterwards leaves its size
    // at 1.
    result->SetPoints(points);
    points.Add(CPoint(3, 4));
    EXPECT_EQ(result->GetPoints().GetSize(), 1);
    // Passing the result its own array must keep the point; clearing the target before copying
    // would lose it.
    result->SetPoints(result->GetPoints());
    EXPECT_EQ(result->GetPoints().GetSize(), 1);
}

TEST_F(DocumentEdges, ResultArchiveRoundTripAndDamagedForms)
{
    Image::CDetectDocumentEdgesResult result;
    for (int32_t i = 0; i < 4; ++i) {
        result.SetCorner(i, CPoint(i + 1, -i));
    }
    result.SetSideDefault(2, true);
    // 300 needs more than seven bits: 300 = 2 * 128 + 44, so it is stored as 44 with the top bit
    // set, then 2. The value 4 used below takes a single byte.
    result.SetExtraValue(300);
    Vtrl::CArray<CPoint> points;
    points.Add(CPoint(7, 8));
    result.SetPoints(points);
    result.SetRect(Vtrl::CRect(1, 2, 3, 4));
    const std::vector<uint8_t> bytes = Store(result);
    const auto head = [](int32_t cornerCount) {
        CBytes b;
        b.Byte(0).Int(cornerCount);
        for (int32_t i = 0; i < cornerCount; ++i) {
            b.Point(i + 1, -i);
        }
        return b;
    };
    // 300 as a small value: 0xAC 0x02.
    EXPECT_EQ(bytes, head(4)
                         .Int(4)
                         .Byte(0)
                         .Byte(0)
                         .Byte(1)
                         .Byte(0)
                         .Byte(0xAC)
                         .Byte(0x02)
                         .Int(1)
                         .Point(7, 8)
                         .Int(1)
                         .Int(2)
                         .Int(3)
                         .Int(4)
                         .Bytes());
    Image::CDetectDocumentEdgesResult back;
    EXPECT_EQ(Load(back, bytes), "");
    EXPECT_EQ(Store(back), bytes);

    // Adds four clear flags, the extra value 4, no points and the first half of the rectangle. One
    // more Point completes it, so the three-corner case is wrong in its corner count alone.
    const auto tail = [](CBytes b) { return b.Int(4).Byte(0).Byte(0).Byte(0).Byte(0).Byte(4).Int(0).Point(0, 0); };
    struct CCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Error;
    };
    // At eight bytes a point, 0x10000000 points would need 2^31 bytes, one more than int32_t can
    // hold, while none follow.
    const CCase cases[] = {
        {"three corners", tail(head(3)).Point(0, 0).Bytes(), "ERR_BAD_ARCHIVE"},
        {"five flags", head(4).Int(5).Byte(0).Byte(0).Byte(0).Byte(0).Byte(0).Byte(4).Int(0).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"negative corner count", CBytes().Byte(0).Int(-1).Bytes(), "ERR_BAD_ARCHIVE"},
        {"flag byte 2", head(4).Int(4).Byte(0).Byte(2).Byte(0).Byte(0).Bytes(), "ERR_BAD_ARCHIVE"},
        {"points beyond the bytes", head(4).Int(4).Byte(0).Byte(0).Byte(0).Byte(0).Byte(4).Int(0x10000000).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"negative point count", head(4).Int(4).Byte(0).Byte(0).Byte(0).Byte(0).Byte(4).Int(-2).Bytes(),
         "ERR_BAD_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The target starts with the values loaded above, not with defaults, so a field
        // overwritten before the refusal would change its stored bytes.
        Image::CDetectDocumentEdgesResult target = back;
        EXPECT_EQ(Load(target, c.Bytes), c.Error);
        // A refused archive changes nothing.
        EXPECT_EQ(Store(target), bytes);
    }
}

} // namespace
