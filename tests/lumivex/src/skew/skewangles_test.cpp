// The skew angles record: attributes, the angle copy and its check, the archive and damaged forms.
#include "skew/skewangles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"

namespace {

using Image::CSkewAngles;
using Vtrl::CArray;
using Vtrl::rational;

const char16_t* const ArchiveName = u"skew.arc";

// Archive bytes by hand: the version as a small value, int32 little-endian, rationals as numerator
// and denominator.
class CBytes {
public:
    CBytes& Version(uint8_t version)
    {
        m_bytes.push_back(version);
        return *this;
    }
    // The bytes are copied in the machine's own order, so the little-endian form described above
    // holds on a little-endian machine.
    CBytes& Int(int32_t value)
    {
        uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        m_bytes.insert(m_bytes.end(), raw, raw + 4);
        return *this;
    }
    // The fraction is written as given, without reducing it. That lets a test put 6/4 into an
    // archive, a form that differs from 3/2 in bytes but not in value.
    CBytes& Rational(int32_t numerator, int32_t denominator) { return Int(numerator).Int(denominator); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// The record is not const because Serialize handles both directions. The archive is closed before
// the buffer is read, so that everything written has reached the memory file.
std::vector<uint8_t> Store(CSkewAngles& angles)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    angles.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The file is a view of the caller's bytes, which must therefore live until the load is over. It
// carries ArchiveName so that LoadError can check that a failure names the archive it came from.
void Load(CSkewAngles& angles, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), ArchiveName);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 3);
    angles.Serialize(archive);
}

// Both helpers are declared here because LoadError uses them before their definitions.
std::vector<rational> AnglesOf(const CSkewAngles& angles);
CArray<rational> Angles(std::initializer_list<rational> values);

// The error name of a failed load, with the archive's name checked; empty when it loaded. The load
// goes into a filled record, which a refused load must leave as it was.
std::string LoadError(const std::vector<uint8_t>& bytes)
{
    CSkewAngles angles;
    // The values are unlike those in the damaged archives, so a field overwritten before the
    // refusal would be noticed. Two angles are used, which are free of the rule that a lone angle
    // equals the main one.
    angles.SetAngles(Angles({rational(5, 7), rational(-2, 3)}), rational(5, 7));
    angles.SetAttributes(-1, 0x105);
    try {
        Load(angles, bytes);
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(ArchiveName));
        EXPECT_EQ(angles.GetAttributes(), 0x105);
        EXPECT_EQ(angles.GetSkewAngle(), rational(5, 7));
        EXPECT_EQ(AnglesOf(angles), (std::vector<rational>{rational(5, 7), rational(-2, 3)}));
        return error.GetErrorName().ToUtf8();
    }
    // An empty string matches none of the expected error names, so a damaged archive that loads
    // after all fails the comparison in the calling test.
    return {};
}

CArray<rational> Angles(std::initializer_list<rational> values)
{
    CArray<rational> angles;
    for (const rational& value : values) {
        angles.Add(value);
    }
    return angles;
}

std::vector<rational> AnglesOf(const CSkewAngles& angles)
{
    CArray<rational> out;
    // The array is handed over with 99 already in it. GetSkewAngles must replace the contents and
    // not append, or the 99 would turn up in every comparison made through this helper.
    out.Add(rational(99));
    angles.GetSkewAngles(out);
    return std::vector<rational>(out.begin(), out.end());
}

TEST(SkewAngles, FactoryMakesAnEmptyRecord)
{
    // The modules are initialised before the factory is asked for the class by name; the other
    // tests here create CSkewAngles directly and do not need this.
    Vtrl::InitializeModules();
    const Vtrl::CPtr<Image::ISkewAngles> angles = Vtrl::CreateObject<Image::ISkewAngles>(Image::SkewAnglesClassName);
    EXPECT_EQ(angles->GetAttributes(), 0);
    EXPECT_EQ(angles->GetSkewAngle(), rational(0));
    EXPECT_TRUE(AnglesOf(*dynamic_cast<CSkewAngles*>(angles.Get())).empty());
}

TEST(SkewAngles, SetAttributesAddsUnderMaskZeroAndReplacesUnderTheMask)
{
    CSkewAngles angles;
    // A mask of -1 clears all bits before the new ones are set, and a mask of 0 clears none. So
    // 0x03 followed by 0x10 under mask 0 gives 0x13.
    angles.SetAttributes(-1, 0x03);
    angles.SetAttributes(0, 0x10);
    EXPECT_EQ(angles.GetAttributes(), 0x13);
    angles.SetAttributes(-1, 0);
    EXPECT_EQ(angles.GetAttributes(), 0);
}

TEST(SkewAngles, OneAngleMustEqualTheMainAngle)
{
    CSkewAngles angles;
    // 3/2 and 6/4 count as the same angle, so the check goes by value and not by the numbers the
    // fraction was built from.
    angles.SetAngles(Angles({rational(3, 2)}), rational(6, 4));
    EXPECT_EQ(AnglesOf(angles), std::vector<rational>{rational(3, 2)});
    EXPECT_THROW(angles.SetAngles(Angles({rational(1, 2)}), rational(1, 3)), Vtrl::CInternalError);
    // Unchanged by the refused call.
    EXPECT_EQ(angles.GetSkewAngle(), rational(3, 2));
    // Two angles need not include the main one.
    angles.SetAngles(Angles({rational(1), rational(-1, 4)}), rational(7));
    EXPECT_EQ(AnglesOf(angles), (std::vector<rational>{rational(1), rational(-1, 4)}));
    // Copying onto itself keeps the list.
    CArray<rational> same;
    angles.GetSkewAngles(same);
    angles.SetAngles(same, rational(7));
    EXPECT_EQ(AnglesOf(angles).size(), 2u);
}

TEST(SkewAngles, ArchiveFormAndRoundTrip)
{
    CSkewAngles empty;
    // The order in the archive is the version, the attributes, the main angle, the number of
    // angles and then the angles. An empty record still stores its main angle, as 0/1.
    EXPECT_EQ(Store(empty), CBytes().Version(1).Int(0).Rational(0, 1).Int(0).Bytes());

    CSkewAngles full;
    full.SetAngles(Angles({rational(3, 2), rational(-1, 4)}), rational(3, 2));
    full.SetAttributes(0, 0x13 | 0x100);
    const std::vector<uint8_t> bytes = Store(full);
    EXPECT_EQ(bytes, CBytes().Version(1).Int(0x113).Rational(3, 2).Int(2).Rational(3, 2).Rational(-1, 4).Bytes());
    CSkewAngles back;
    Load(back, bytes);
    EXPECT_EQ(back.GetAttributes(), 0x113);
    EXPECT_EQ(back.GetSkewAngle(), rational(3, 2));
    EXPECT_EQ(AnglesOf(back), AnglesOf(full));
    // Storing the loaded record again must give the same bytes, which also covers anything the
    // getters above do not show.
    EXPECT_EQ(Store(back), bytes);
}

TEST(SkewAngles, AnglesWithoutRequestBitsAreNotStored)
{
    CSkewAngles angles;
    // The record has a main angle but an empty list, so the angle alone is enough for Store to
    // refuse when 0x40 is the only attribute set.
    angles.SetAngles(Angles({}), rational(1, 2));
    angles.SetAttributes(0, 0x40);
    EXPECT_THROW(Store(angles), Vtrl::CInternalError);
}

TEST(SkewAngles, OldRecordsLoadWithoutAttributes)
{
    CSkewAngles angles;
    angles.SetAttributes(0, 0x3F);
    // In version 0 the main angle follows the version directly, with no attributes between them.
    // The 0x3F set before the load must be gone afterwards, and 6/4 must pass as equal to the
    // single angle 3/2.
    Load(angles, CBytes().Version(0).Rational(6, 4).Int(1).Rational(3, 2).Bytes());
    EXPECT_EQ(angles.GetAttributes(), 0);
    EXPECT_EQ(angles.GetSkewAngle(), rational(3, 2));
    EXPECT_EQ(AnglesOf(angles), std::vector<rational>{rational(3, 2)});
}

TEST(SkewAngles, DamagedArchivesAreRefused)
{
    struct CCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Error;
    };
    // A count that is negative or larger than the remaining bytes allow gives ERR_BAD_ARCHIVE; an
    // unknown version or contents that break the record's own rules give ERR_BAD_ARCHIVE_VERSION.
    // At 8 bytes an angle, a count of 0x7FFFFFFF would need about 17 GB, so it has to be refused
    // and not believed. The last case announces two angles and holds one.
    const CCase cases[] = {
        {"newer version", CBytes().Version(2).Int(1).Rational(0, 1).Int(0).Bytes(), "ERR_BAD_ARCHIVE_VERSION"},
        {"negative count", CBytes().Version(1).Int(1).Rational(0, 1).Int(-1).Bytes(), "ERR_BAD_ARCHIVE"},
        {"count beyond the bytes", CBytes().Version(1).Int(1).Rational(0, 1).Int(0x7FFFFFFF).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"one angle not the main", CBytes().Version(1).Int(1).Rational(1, 2).Int(1).Rational(1, 3).Bytes(),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"old, one angle not the main", CBytes().Version(0).Rational(1, 2).Int(1).Rational(1, 3).Bytes(),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"angles without request bits", CBytes().Version(1).Int(0x40).Rational(1, 1).Int(1).Rational(1, 1).Bytes(),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"main angle without request bits", CBytes().Version(1).Int(0).Rational(1, 1).Int(0).Bytes(),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"cut short", CBytes().Version(1).Int(1).Rational(0, 1).Int(2).Rational(1, 1).Bytes(), "ERR_BAD_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LoadError(c.Bytes), c.Error);
    }
}

} // namespace
