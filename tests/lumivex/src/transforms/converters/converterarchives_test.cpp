// The archive forms of the converters: round trips, the stored bytes, damaged archives.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Vtrl/module.h"
#include "convertertesting.h"
#include "streamfile.h"

namespace {

using namespace ConverterTest;

// Every kind of converter, with a compound nesting another one and an inverse.
std::vector<CNamedConverter> StorableConverters()
{
    // The pixel-exact converters come first, then two whose maps need not be one to one. Archives
    // do not care about that, so these go into this table and not into PixelExactConverters, which
    // the region tests rely on.
    std::vector<CNamedConverter> table = PixelExactConverters();
    table.push_back({"stretch", Stretch(Vtrl::CSize(100, 50), Vtrl::CSize(31, 77))});
    // The nine matrix values all differ, so two of them exchanged on loading can show up as a
    // different conversion.
    table.push_back({"projective", Projective(Vtrl::CSize(100, 50), Vtrl::CSize(120, 60),
                                              {1.2, 0.1, -3, 0.05, 1.1, 2, 0.0003, -0.0001, 1})});
    const Vtrl::CSize size(30, 20);
    // Sizes must join along a chain: 30 x 20 stays 30 x 20 through the first two elements and
    // leaves the stretch as 60 x 40. The cast turns the concrete compound pointer into the
    // interface pointer that the table holds.
    TConverter nested(static_cast<ICoordinatesConverter*>(
        Compound({Identical(size), Mirror(size, true), Stretch(size, Vtrl::CSize(60, 40))}).Get()));
    // The sizes go 50 x 50 to 30 x 20 in the shift, to 60 x 40 in the nested compound, and back to
    // 30 x 20 in the inverse. Changing one size here means changing its neighbour too.
    TConverter outer(static_cast<ICoordinatesConverter*>(Compound({Shift(Vtrl::CSize(50, 50), size, Vtrl::CPoint(1, 2)),
                                                                   nested, Inverse(Stretch(size, Vtrl::CSize(60, 40)))})
                                                             .Get()));
    table.push_back({"nested compound", outer});
    return table;
}

// Equal bytes alone could hide a field that is read wrongly and written back the same way, so the
// loaded converter is also compared by class, sizes and converted points.
TEST(ConverterArchives, EveryConverterRoundTripsToTheSameBytesAndConversions)
{
    // Records name their class, and loading makes the object from that name. The tests that load
    // records call this first.
    Vtrl::InitializeModules();
    std::mt19937 random(59);
    for (const CNamedConverter& entry : StorableConverters()) {
        SCOPED_TRACE(entry.name);
        const std::vector<uint8_t> bytes = StoredRecord(entry.converter.Get());
        // A buffer of 1 byte splits every multi-byte value over several refills. 7 divides neither
        // 4 nor 8, so integers and doubles straddle refills at changing offsets. 4096 is the
        // ordinary case.
        for (const int bufferSize : {1, 7, 4096}) {
            const TConverter loaded = LoadRecord(bytes, bufferSize);
            // ASSERT leaves the test here, since the lines below dereference the pointer.
            ASSERT_FALSE(loaded.IsNull());
            // Through a reference to a polymorphic class typeid gives the class of the object
            // itself, so the check below compares the real converters and not the interface.
            const ICoordinatesConverter& loadedConverter = *loaded;
            const ICoordinatesConverter& storedConverter = *entry.converter;
            EXPECT_EQ(typeid(loadedConverter), typeid(storedConverter));
            EXPECT_EQ(StoredRecord(loaded.Get()), bytes);
            EXPECT_EQ(loaded->GetSourceSize(), entry.converter->GetSourceSize());
            EXPECT_EQ(loaded->GetTargetSize(), entry.converter->GetTargetSize());
            // The range from -10 to 60 reaches outside the 30 x 20 source that most of the table
            // uses, so clipped points are compared as well as inner ones.
            for (const Vtrl::CPoint& p : SamplePoints(random, 20, -10, 60)) {
                Vtrl::CPoint a = p;
                Vtrl::CPoint b = p;
                loaded->ConvertPoint(a, true);
                entry.converter->ConvertPoint(b, true);
                EXPECT_EQ(a, b);
            }
        }
        // A file of unknown length reads the same.
        TestSupport::CStreamFile stream(bytes);
        Vtrl::CArchive archive(stream, Vtrl::CArchive::Load);
        TConverter streamed;
        Vtrl::ReadObject(archive, streamed);
        EXPECT_EQ(StoredRecord(streamed.Get()), bytes);
    }
}

// StoredBytes gives the archive form alone, without the object mark and class name that
// StoredRecord puts before it. That is why each expectation starts at the version.
TEST(ConverterArchives, StoredFormsAreTheDocumentedBytes)
{
    // Identical: version 0, then cx, cy.
    Image::CIdenticalCoordinatesConverter identical(Vtrl::CSize(100, 50));
    // Nine bytes in all: 00 for the version, 64 00 00 00 for 100 and 32 00 00 00 for 50.
    EXPECT_EQ(TestSupport::StoredBytes(identical), CArchiveBytes().Version(0).Size(100, 50).Bytes());
    // The source size comes first, then the target size, then the shift as x and y. The negative x
    // is a plain two's complement int32, F6 FF FF FF for -10.
    Image::CShiftCoordinatesConverter shift(Vtrl::CSize(100, 80), Vtrl::CSize(30, 20), Vtrl::CPoint(-10, 5));
    EXPECT_EQ(TestSupport::StoredBytes(shift),
              CArchiveBytes().Version(0).Size(100, 80).Size(30, 20).Int(-10).Int(5).Bytes());
    Image::CMirrorCoordinatesConverter mirror(Vtrl::CSize(7, 9), false);
    EXPECT_EQ(TestSupport::StoredBytes(mirror), CArchiveBytes().Version(0).Size(7, 9).Byte(0).Bytes());
    // Both sizes are stored although the second follows from the first. Loading can therefore meet
    // a pair that is not exchanged, which DamagedCases covers.
    Image::CTransposeCoordinatesConverter transpose(Vtrl::CSize(7, 9), Vtrl::CSize(9, 7));
    EXPECT_EQ(TestSupport::StoredBytes(transpose), CArchiveBytes().Version(0).Size(7, 9).Size(9, 7).Bytes());
    Image::CStretchCoordinatesConverter stretch(Vtrl::CSize(7, 9), Vtrl::CSize(14, 3));
    EXPECT_EQ(TestSupport::StoredBytes(stretch), CArchiveBytes().Version(0).Size(7, 9).Size(14, 3).Bytes());
    // The slope -3/4 is already in lowest terms with a positive denominator, so the expected
    // integers are the ones passed in. The target size is not stored.
    Image::CSkewCoordinatesConverter skew(Vtrl::CSize(100, 11), false, Vtrl::rational(-3, 4));
    EXPECT_EQ(TestSupport::StoredBytes(skew), CArchiveBytes().Version(0).Size(100, 11).Byte(0).Int(-3).Int(4).Bytes());
    const double m[9] = {2, 0, 1, 0, 2, 0, 0, 0, 1};
    Image::CProjectiveTransformationCoordinatesConverter projective(Vtrl::CSize(10, 10), Vtrl::CSize(20, 20), m);
    CArchiveBytes expected;
    // One version byte, two sizes of 8 bytes and nine doubles of 8 bytes make 89 bytes, with the
    // matrix in the order it was passed.
    expected.Version(0).Size(10, 10).Size(20, 20);

    for (double v : m) {
        expected.Double(v);
    }
    EXPECT_EQ(TestSupport::StoredBytes(projective), expected.Bytes());
    // The compound: version, an int32 count, the elements as object records.
    TConverter element = Identical(Vtrl::CSize(4, 4));
    Vtrl::CPtr<Image::CCompoundCoordinatesConverter> compound = Compound({element});
    // The expected element comes from StoredRecord itself, so this line pins down the version and
    // the count around it. The bytes of the element are checked by the identical case above.
    EXPECT_EQ(TestSupport::StoredBytes(*compound), CArchiveBytes().Version(0).Int(1).Record(element.Get()).Bytes());
    Image::CInverseCoordinatesConverter inverse(element.Get());
    EXPECT_EQ(TestSupport::StoredBytes(inverse), CArchiveBytes().Version(0).Record(element.Get()).Bytes());
}

// Both errors are right for a cut archive. Plain values run into the end, while a count that the
// remaining bytes cannot hold is refused as a bad archive before its elements are read.
TEST(ConverterArchives, EveryTruncationIsACheckError)
{
    Vtrl::InitializeModules();
    for (const CNamedConverter& entry : StorableConverters()) {
        SCOPED_TRACE(entry.name);
        const std::vector<uint8_t> bytes = StoredRecord(entry.converter.Get());
        // Starts with the empty archive and stops one byte short of the full record, which would
        // load without an error.
        for (size_t length = 0; length < bytes.size(); ++length) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
            const std::string error = CheckErrorOf([&] { LoadRecord(cut); });
            EXPECT_TRUE(error == "ERR_END_OF_ARCHIVE" || error == "ERR_BAD_ARCHIVE") << length << ": " << error;
        }
    }
}

// One record to load, object header included, with the error expected when it is read from memory,
// where the length is known.
struct CDamagedCase {
    // More than a label: DamagedArchivesRaiseTheNamedError searches it for "beyond the bytes" to
    // choose the error expected from a stream. Keep that phrase in the compound count case and out
    // of the others.
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
};

// Each case starts from a proper record header and then spoils what the class reads after it. The
// rest of the record stays valid, so the error can be put down to that one value. The zero width
// of the transpose, for instance, comes with a correctly exchanged second size.
std::vector<CDamagedCase> DamagedCases()
{
    // Returns a fresh builder by value, so each case extends its own bytes. The calls chained on
    // it return references to that temporary, which lives until Bytes() has been copied into the
    // case.
    const auto object = [](const char16_t* name) {
        CArchiveBytes bytes;
        bytes.Object(name);
        return bytes;
    };
    const char16_t* identical = u"Image.IdenticalCoordinatesConverter";
    const char16_t* shift = u"Image.ShiftCoordinatesConverter";
    const char16_t* mirror = u"Image.MirrorCoordinatesConverter";
    const char16_t* transpose = u"Image.TransposeCoordinatesConverter";
    const char16_t* inverse = u"Image.InverseCoordinatesConverter";
    const char16_t* projective = u"Image.ProjectiveTransformationCoordinatesConverter";
    const char16_t* stretch = u"Image.StretchCoordinatesConverter";
    const char16_t* skew = u"Image.SkewCoordinatesConverter";
    const char16_t* compound = u"Image.CompoundCoordinatesConverter";
    // Each element is valid alone, but a 4 x 4 target cannot feed a 5 x 5 source, which makes the
    // chain that does not join.
    const TConverter element4 = Identical(Vtrl::CSize(4, 4));
    const TConverter element5 = Identical(Vtrl::CSize(5, 5));
    // The builder is a copy, so appending leaves the caller's bytes alone. The deduced return type
    // is a value and not a reference, so the vector is copied out before the local builder goes.
    const auto matrix = [](CArchiveBytes bytes, std::vector<double> m) {
        for (double v : m) {
            bytes.Double(v);
        }
        return bytes.Bytes();
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Some cases have stored values that look harmless and a derived one that is not. A skew of 5
    // columns with slope 2^28 has a target height above 2^30, and 100000 rows at slope 1000000
    // pass int32. The singular matrix has the determinant 1e-5 * 1e-5 * 1e-7 = 1e-17, which is not
    // zero but is still refused.
    return {
        {"identical version 1", object(identical).Version(1).Size(4, 4).Bytes(), "ERR_BAD_ARCHIVE_VERSION"},
        {"identical width 0", object(identical).Version(0).Size(0, 4).Bytes(), "ERR_BAD_ARCHIVE"},
        {"identical height -3", object(identical).Version(0).Size(4, -3).Bytes(), "ERR_BAD_ARCHIVE"},
        {"identical height beyond 2^30", object(identical).Version(0).Size(4, (1 << 30) + 1).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"mirror height 2^31 - 1",
         object(mirror).Version(0).Size(4, std::numeric_limits<int32_t>::max()).Byte(0).Bytes(), "ERR_BAD_ARCHIVE"},
        {"shift target width 0", object(shift).Version(0).Size(4, 4).Size(0, 4).Int(0).Int(0).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"mirror flag 2", object(mirror).Version(0).Size(4, 4).Byte(2).Bytes(), "ERR_BAD_ARCHIVE"},
        {"mirror size negative", object(mirror).Version(0).Size(-4, 4).Byte(1).Bytes(), "ERR_BAD_ARCHIVE"},
        {"transpose not exchanged", object(transpose).Version(0).Size(4, 5).Size(4, 5).Bytes(),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"transpose width 0", object(transpose).Version(0).Size(0, 5).Size(5, 0).Bytes(), "ERR_BAD_ARCHIVE"},
        {"stretch source 0", object(stretch).Version(0).Size(0, 0).Size(5, 5).Bytes(), "ERR_BAD_ARCHIVE"},
        {"stretch target negative", object(stretch).Version(0).Size(5, 5).Size(5, -1).Bytes(), "ERR_BAD_ARCHIVE"},
        {"skew flag 2", object(skew).Version(0).Size(5, 5).Byte(2).Int(1).Int(2).Bytes(), "ERR_BAD_ARCHIVE"},
        {"skew denominator 0", object(skew).Version(0).Size(5, 5).Byte(1).Int(1).Int(0).Bytes(), "ERR_BAD_ARCHIVE"},
        {"skew denominator negative", object(skew).Version(0).Size(5, 5).Byte(1).Int(1).Int(-2).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"skew size 0", object(skew).Version(0).Size(5, 0).Byte(1).Int(1).Int(2).Bytes(), "ERR_BAD_ARCHIVE"},
        {"skew target beyond int32", object(skew).Version(0).Size(5, 100000).Byte(1).Int(1000000).Int(1).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"skew target beyond 2^30", object(skew).Version(0).Size(5, 3).Byte(0).Int(1 << 28).Int(1).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"projective singular",
         matrix(object(projective).Version(0).Size(5, 5).Size(5, 5), {1e-5, 0, 0, 0, 1e-5, 0, 0, 0, 1e-7}),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"projective infinite",
         matrix(object(projective).Version(0).Size(5, 5).Size(5, 5), {inf, 0, 0, 0, 1, 0, 0, 0, 1}),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"projective size 0", matrix(object(projective).Version(0).Size(5, 5).Size(5, 0), {1, 0, 0, 0, 1, 0, 0, 0, 1}),
         "ERR_BAD_ARCHIVE"},
        {"inverse of nothing", object(inverse).Version(0).Null().Bytes(), "ERR_BAD_ARCHIVE_VERSION"},
        {"inverse of a region", object(inverse).Version(0).Object(u"Image.Region").Int(0).Bytes(), "ERR_BAD_ARCHIVE"},
        {"inverse of an unknown class", object(inverse).Version(0).Object(u"Image.NoSuchConverter").Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"compound count 0", object(compound).Version(0).Int(0).Bytes(), "ERR_BAD_ARCHIVE_VERSION"},
        {"compound count negative", object(compound).Version(0).Int(-1).Bytes(), "ERR_BAD_ARCHIVE_VERSION"},
        {"compound count beyond the bytes", object(compound).Version(0).Int(1 << 30).Record(element4.Get()).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"compound null element", object(compound).Version(0).Int(2).Record(element4.Get()).Null().Bytes(),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"compound of a region", object(compound).Version(0).Int(1).Object(u"Image.Region").Int(0).Bytes(),
         "ERR_BAD_ARCHIVE"},
        {"compound sizes do not join",
         object(compound).Version(0).Int(2).Record(element4.Get()).Record(element5.Get()).Bytes(), "ERR_BAD_ARCHIVE"},
        {"compound with a damaged element",
         object(compound).Version(0).Int(1).Object(mirror).Version(0).Size(4, 4).Byte(7).Bytes(), "ERR_BAD_ARCHIVE"},
    };
}

TEST(ConverterArchives, DamagedArchivesRaiseTheNamedError)
{
    Vtrl::InitializeModules();
    for (const CDamagedCase& c : DamagedCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckErrorOf([&] { LoadRecord(c.bytes); }), c.error);
        // The same through a file of unknown length, where counts cannot be checked up front.
        EXPECT_EQ(CheckErrorOf([&] {
                      // LoadRecord would wrap the bytes in a memory file of known length, so the
                      // reading is spelled out here. For the count of 2^30 over one element the
                      // reader gets past that element and then runs out of bytes, hence the other
                      // error for that case.
                      TestSupport::CStreamFile stream(c.bytes);
                      Vtrl::CArchive archive(stream, Vtrl::CArchive::Load);
                      TConverter converter;
                      Vtrl::ReadObject(archive, converter);
                  }),
                  c.error == std::string("ERR_BAD_ARCHIVE") && std::strstr(c.name, "beyond the bytes") != nullptr
                      ? "ERR_END_OF_ARCHIVE"
                      : c.error);
    }
}

// These loads go into objects that already hold a value, and a refused archive must not leave them
// half changed.
TEST(ConverterArchives, FailedLoadLeavesTheObjectAsItWas)
{
    Image::CMirrorCoordinatesConverter mirror(Vtrl::CSize(8, 6), false);
    // The sizes are valid and come before the bad flag 5. A load that assigned fields as it read
    // them would leave 30 x 30 behind instead of 8 x 6.
    const std::vector<uint8_t> damaged = CArchiveBytes().Version(0).Size(30, 30).Byte(5).Bytes();
    EXPECT_EQ(CheckErrorOf([&] { TestSupport::LoadBytes(mirror, damaged, ArchiveName); }), "ERR_BAD_ARCHIVE");
    EXPECT_EQ(mirror.GetSourceSize(), Vtrl::CSize(8, 6));
    EXPECT_FALSE(mirror.IsFlipX());

    // Needed from here on, because the elements of a compound are records made by class name. The
    // mirror above was loaded into an existing object and its form holds no records.
    Vtrl::InitializeModules();
    Vtrl::CPtr<Image::CCompoundCoordinatesConverter> compound = Compound({Identical(Vtrl::CSize(9, 9))});
    const TConverter element4 = Identical(Vtrl::CSize(4, 4));
    const TConverter element5 = Identical(Vtrl::CSize(5, 5));
    // Both elements read well, and the chain fails because their sizes do not join. By then a
    // loader that worked on the live object would have touched its elements, so the old count and
    // size are checked below.
    const std::vector<uint8_t> badChain =
        CArchiveBytes().Version(0).Int(2).Record(element4.Get()).Record(element5.Get()).Bytes();
    EXPECT_EQ(CheckErrorOf([&] { TestSupport::LoadBytes(*compound, badChain, ArchiveName); }), "ERR_BAD_ARCHIVE");
    EXPECT_EQ(compound->GetCount(), 1);
    EXPECT_EQ(compound->GetSourceSize(), Vtrl::CSize(9, 9));
}

// A default-constructed converter is there to be filled by loading. Storing it before that is a
// mistake of the program, so it raises an internal error and not the check error that bad bytes
// give.
TEST(ConverterArchives, StoringAConverterWithoutSizesIsAnInternalError)
{
    EXPECT_TRUE(RaisesInternalError([] {
        Image::CIdenticalCoordinatesConverter unloaded;
        TestSupport::StoredBytes(unloaded);
    }));
    EXPECT_TRUE(RaisesInternalError([] {
        // An inverse takes its sizes from the converter it holds, and here there is none.
        Image::CInverseCoordinatesConverter empty;
        TestSupport::StoredBytes(empty);
    }));
    // Sizes that loading refuses are never written.
    EXPECT_TRUE(RaisesInternalError([] {
        // A height of 2^31 - 1 fits the int32 field but passes the limit of 2^30 that loading
        // sets.
        Image::CIdenticalCoordinatesConverter huge(Vtrl::CSize(5, std::numeric_limits<int32_t>::max()));
        TestSupport::StoredBytes(huge);
    }));
    EXPECT_TRUE(RaisesInternalError([] {
        // The source size 5 x 3 is fine, but the derived target height is above 2^30. DamagedCases
        // has the same numbers as bytes, so storing and loading are held to one limit.
        Image::CSkewCoordinatesConverter steep(Vtrl::CSize(5, 3), false, Vtrl::rational(1 << 28, 1));
        TestSupport::StoredBytes(steep);
    }));
}

} // namespace
