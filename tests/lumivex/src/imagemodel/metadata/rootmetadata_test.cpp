// Tests of the root metadata's derived keys: source chains, value tests, conversions and the photo test.
#include "imagemodel/metadata/rootmetadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "imagemodel/metadata/metadataentry.h"

namespace {

using Image::CMetadataEntry;
using Image::CRootMetadata;
using Image::IMetadataEntry;

// The kind is passed apart from the value, so a row can pair a number with a kind of its choice.
// The default suits small tag values; rows with numbers beyond 32 bits, such as 4294967296, pass 9
// as the kind instead.
Vtrl::CPtr<IMetadataEntry> Integer(int64_t value, int32_t type = Image::MT_Short)
{
    Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
    entry->SetInteger(value, type);
    return entry;
}
// The default kind is the signed one, which lets rows store negative values such as -5/3. Rows
// that pass MT_Rational explicitly use positive values.
Vtrl::CPtr<IMetadataEntry> Fraction(int32_t numerator, int32_t denominator, int32_t type = Image::MT_SRational)
{
    Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
    entry->SetRational(Vtrl::rational(numerator, denominator), type);
    return entry;
}
Vtrl::CPtr<IMetadataEntry> Double(double value)
{
    Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
    entry->SetDouble(value, Image::MT_Double);
    return entry;
}
Vtrl::CPtr<IMetadataEntry> Text(const char16_t* value)
{
    Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
    entry->SetString(value, Image::MT_Ascii);
    return entry;
}

using CFill = std::function<void(CRootMetadata&)>;

// What a derived key answers: none, the stored entry at `same`, or a new entry.
struct CRow {
    // Goes into the trace of Check, so a failure inside that shared function names the row it came
    // from.
    const char* what;
    // Runs on a fresh root just before the lookup and may store several entries, for instance a
    // first source together with a fallback behind it.
    CFill fill;
    // The key exactly as asked for. A leading slash matters: "orientation" is derived, while
    // "/orientation" reads the entry stored under that name.
    const char16_t* key;
    const char16_t* same;    // path of the entry that must be returned itself, or null
    int32_t type;            // kind of a new entry (0: none expected when `same` is null)
    Vtrl::rational fraction; // value of a new fraction entry
    int64_t integer;         // value of a new integer entry
};

// Fills a new root, asks it for the key and judges the answer in one of three ways. A non-null
// `same` wins and the remaining columns are not read; otherwise type 0 demands null; otherwise a
// new entry must match in kind and in the value column that belongs to that kind.
void Check(const CRow& row)
{
    SCOPED_TRACE(row.what);
    // Each row gets its own root, so entries stored by one row cannot serve as a source for the
    // next.
    Vtrl::CPtr<CRootMetadata> root(new CRootMetadata());
    row.fill(*root);
    const Vtrl::CPtr<IMetadataEntry> result = root->GetEntry(row.key);
    if (row.same != nullptr) {
        // The qualified call skips the root's own GetEntry and reads what was stored. An
        // unqualified call would run the derived lookup on both sides, and a key such as "isPhoto"
        // would be compared with itself.
        const Vtrl::CPtr<IMetadataEntry> stored = root->CMetadata::GetEntry(row.same);
        // Catches a row whose `same` path was never filled. Without this, a null stored entry and
        // a null result would compare equal below.
        ASSERT_FALSE(stored.IsNull());
        // Compares addresses, not values: a converted or copied entry holding the same number
        // fails here.
        EXPECT_EQ(result.Get(), stored.Get());
        return;
    }
    if (row.type == 0) {
        EXPECT_TRUE(result.IsNull());
        return;
    }
    // A fatal assertion leaves only Check, so the null pointer is not used below and the caller's
    // loop still goes on with its next row.
    ASSERT_FALSE(result.IsNull());
    EXPECT_EQ(result->GetType(), row.type);
    // The expected kind picks the column: fraction kinds are compared with `fraction`, the rest
    // with `integer`. The other column is ignored and rows leave it at {} or 0.
    if (CMetadataEntry::IsFractionType(row.type)) {
        Vtrl::rational value;
        ASSERT_TRUE(result->GetRational(value));
        EXPECT_EQ(value, row.fraction);
    } else {
        // Starts at -1, which no row expects, so an output left unwritten cannot pass for the 0 of
        // a negative photo or PDF answer.
        int64_t value = -1;
        ASSERT_TRUE(result->GetInteger(value));
        EXPECT_EQ(value, row.integer);
    }
}

const CFill Empty = [](CRootMetadata&) {};

// Ten keys have nothing to derive from in an empty root and answer null. The two yes/no keys
// differ: they answer a new MT_Short entry holding 0, so "no" arrives as a value and not as a
// missing entry.
TEST(RootMetadata, EmptyRootAnswersOnlyThePhotoFlags)
{
    const char16_t* none[] = {u"orientation",
                              u"exif.brightness",
                              u"exif.subjectDistance",
                              u"exif.lightSource",
                              u"exif.flashPresence",
                              u"exif.focalLength",
                              u"exif.focalPlaneXResolution",
                              u"exif.focalPlaneYResolution",
                              u"manufacturerInformation",
                              u"modelInformation"};
    for (const char16_t* key : none) {
        Check({"empty", Empty, key, nullptr, 0, {}, 0});
    }
    Check({"isPhoto", Empty, u"isPhoto", nullptr, Image::MT_Short, {}, 0});
    Check({"isPDF", Empty, u"isPDFWithTextLayer", nullptr, Image::MT_Short, {}, 0});
}

// The rows fix three outcomes of a source: it is usable and its own entry is returned, it is
// converted into a new entry, or it yields nothing. Orientation reads the low 32 bits, so (1 <<
// 32) + 3 counts as 3. Doubles become fractions, 1.5 giving 3/2, but 1e300 fits no fraction and
// gives null. A negative subject distance gives null too, while a negative focal plane resolution
// gives 0.
TEST(RootMetadata, DerivedKeysFollowTheirSourceChains)
{
    const CRow rows[] = {
        {"orientation 6",
         [](CRootMetadata& r) { r.SetEntry(u"/ifd/{id=274}", Integer(6)); },
         u"orientation",
         u"/ifd/{id=274}",
         0,
         {},
         0},
        {"orientation 9 stops the chain",
         [](CRootMetadata& r) {
             // An integer outside the accepted range ends the search. The valid 1 stored under the
             // next source is not consulted and the answer is null.
             r.SetEntry(u"/ifd/{id=274}", Integer(9));
             r.SetEntry(u"System.Photo.Orientation", Integer(1));
         },
         u"orientation",
         nullptr,
         0,
         {},
         0},
        {"orientation 0",
         [](CRootMetadata& r) { r.SetEntry(u"/ifd/{id=274}", Integer(0)); },
         u"orientation",
         nullptr,
         0,
         {},
         0},
        {"orientation low word",
         [](CRootMetadata& r) { r.SetEntry(u"/ifd/{id=274}", Integer((int64_t{1} << 32) + 3, 9)); },
         u"orientation",
         u"/ifd/{id=274}",
         0,
         {},
         0},
        {"orientation text passed over",
         [](CRootMetadata& r) {
             // Text is not an integer, so this source is passed over and the search goes on to the
             // next one, unlike the integer 9 above, which stops it.
             r.SetEntry(u"/ifd/{id=274}", Text(u"6"));
             r.SetEntry(u"System.Photo.Orientation", Integer(3));
         },
         u"orientation",
         u"System.Photo.Orientation",
         0,
         {},
         0},
        {"/orientation is a plain lookup",
         [](CRootMetadata& r) { r.SetEntry(u"orientation", Integer(77)); },
         u"/orientation",
         u"orientation",
         0,
         {},
         0},
        {"stored orientation name is shadowed",
         [](CRootMetadata& r) { r.SetEntry(u"orientation", Integer(77)); },
         u"orientation",
         nullptr,
         0,
         {},
         0},
        {"brightness from double", [](CRootMetadata& r) { r.SetEntry(u"System.Photo.Brightness", Double(1.5)); },
         u"exif.brightness", nullptr, Image::MT_SRational, Vtrl::rational(3, 2), 0},
        {"brightness negative double", [](CRootMetadata& r) { r.SetEntry(u"System.Photo.Brightness", Double(-0.25)); },
         u"exif.brightness", nullptr, Image::MT_SRational, Vtrl::rational(-1, 4), 0},
        {"brightness huge double",
         [](CRootMetadata& r) { r.SetEntry(u"System.Photo.Brightness", Double(1e300)); },
         u"exif.brightness",
         nullptr,
         0,
         {},
         0},
        {"brightness fraction first",
         [](CRootMetadata& r) {
             // The source that already holds a fraction comes first and is returned as it is, sign
             // included. The double behind it is not converted.
             r.SetEntry(u"/ifd/exif/{id=37379}", Fraction(-5, 3));
             r.SetEntry(u"System.Photo.Brightness", Double(1.5));
         },
         u"exif.brightness",
         u"/ifd/exif/{id=37379}",
         0,
         {},
         0},
        {"brightness from xmp",
         [](CRootMetadata& r) { r.SetEntry(u"/xmp/Brightness", Fraction(1, 2)); },
         u"exif.brightness",
         u"/xmp/Brightness",
         0,
         {},
         0},
        {"subject distance double", [](CRootMetadata& r) { r.SetEntry(u"System.Photo.SubjectDistance", Double(2.5)); },
         u"exif.subjectDistance", nullptr, Image::MT_Rational, Vtrl::rational(5, 2), 0},
        {"subject distance negative double",
         [](CRootMetadata& r) { r.SetEntry(u"System.Photo.SubjectDistance", Double(-2.5)); },
         u"exif.subjectDistance",
         nullptr,
         0,
         {},
         0},
        {"focal length double", [](CRootMetadata& r) { r.SetEntry(u"System.Photo.FocalLength", Double(35)); },
         u"exif.focalLength", nullptr, Image::MT_Rational, Vtrl::rational(35), 0},
        {"focal plane cm",
         [](CRootMetadata& r) {
             // With unit 3 the value is per centimetre and is multiplied by 2.54: 100 becomes 254,
             // held in a new entry.
             r.SetEntry(u"/ifd/exif/{id=41486}", Fraction(100, 1, Image::MT_Rational));
             r.SetEntry(u"/ifd/exif/{id=41488}", Integer(3));
         },
         u"exif.focalPlaneXResolution", nullptr, Image::MT_Rational, Vtrl::rational(254), 0},
        {"focal plane inch",
         [](CRootMetadata& r) {
             r.SetEntry(u"/ifd/exif/{id=41486}", Fraction(100, 1, Image::MT_Rational));
             // Unit 2 leaves the number at 100, as does a missing unit in the next row. The answer
             // is still a new MT_Rational entry, which is why `same` stays null.
             r.SetEntry(u"/ifd/exif/{id=41488}", Integer(2));
         },
         u"exif.focalPlaneXResolution", nullptr, Image::MT_Rational, Vtrl::rational(100), 0},
        {"focal plane no unit", [](CRootMetadata& r) { r.SetEntry(u"/ifd/exif/{id=41487}", Fraction(100, 1)); },
         u"exif.focalPlaneYResolution", nullptr, Image::MT_Rational, Vtrl::rational(100), 0},
        {"focal plane negative", [](CRootMetadata& r) { r.SetEntry(u"/ifd/exif/{id=41486}", Fraction(-5, 1)); },
         u"exif.focalPlaneXResolution", nullptr, Image::MT_Rational, Vtrl::rational(0), 0},
        {"focal plane cm overflow",
         [](CRootMetadata& r) {
             // The stored number fits 32 bits, but times 2.54 it is 254000000127/50, whose
             // numerator does not. The answer is then null, not a wrapped or rounded fraction.
             r.SetEntry(u"/ifd/exif/{id=41486}", Fraction(2000000001, 1));
             r.SetEntry(u"/ifd/exif/{id=41488}", Integer(3));
         },
         u"exif.focalPlaneXResolution",
         nullptr,
         0,
         {},
         0},
        {"focal plane double", [](CRootMetadata& r) { r.SetEntry(u"System.Photo.FocalPlaneYResolution", Double(0.5)); },
         u"exif.focalPlaneYResolution", nullptr, Image::MT_Rational, Vtrl::rational(1, 2), 0},
        {"light source 16",
         [](CRootMetadata& r) { r.SetEntry(u"/ifd/exif/{id=37384}", Integer(16)); },
         u"exif.lightSource",
         nullptr,
         0,
         {},
         0},
        {"light source 255",
         [](CRootMetadata& r) { r.SetEntry(u"/ifd/exif/{id=37384}", Integer(255)); },
         u"exif.lightSource",
         u"/ifd/exif/{id=37384}",
         0,
         {},
         0},
        {"light source 24 from xmp",
         [](CRootMetadata& r) { r.SetEntry(u"/ifd/xmp/LightSource", Integer(24)); },
         u"exif.lightSource",
         u"/ifd/xmp/LightSource",
         0,
         {},
         0},
        {"light source 5",
         [](CRootMetadata& r) { r.SetEntry(u"/xmp/LightSource", Integer(5)); },
         u"exif.lightSource",
         nullptr,
         0,
         {},
         0},
        {"flash any value",
         [](CRootMetadata& r) { r.SetEntry(u"/xmp/Flash/Fired", Integer(12345, 9)); },
         u"exif.flashPresence",
         u"/xmp/Flash/Fired",
         0,
         {},
         0},
        {"make from xmp",
         [](CRootMetadata& r) { r.SetEntry(u"/xmp/Make", Text(u"NIKON")); },
         u"manufacturerInformation",
         u"/xmp/Make",
         0,
         {},
         0},
        {"make integer passed over",
         [](CRootMetadata& r) {
             // An integer cannot be a maker's name, so it is passed over and the text under
             // /ifd/xmp is returned.
             r.SetEntry(u"/ifd/{id=271}", Integer(1));
             r.SetEntry(u"/ifd/xmp/Make", Text(u"X"));
         },
         u"manufacturerInformation",
         u"/ifd/xmp/Make",
         0,
         {},
         0},
        {"model",
         [](CRootMetadata& r) { r.SetEntry(u"/ifd/{id=272}", Text(u"EOS 5D")); },
         u"modelInformation",
         u"/ifd/{id=272}",
         0,
         {},
         0},
        {"pdf with text layer",
         [](CRootMetadata& r) {
             // Format 8 together with a non-zero text layer flag gives 1.
             r.SetEntry(u"img/sourceFileFormat", Integer(8, 9));
             r.SetEntry(u"img/hasTextLayer", Integer(1, 9));
         },
         u"isPDFWithTextLayer",
         nullptr,
         Image::MT_Short,
         {},
         1},
        {"pdf text layer beyond 32 bits",
         [](CRootMetadata& r) {
             r.SetEntry(u"img/sourceFileFormat", Integer(8, 9));
             // This is 2^32, whose low 32 bits are 0. The flag is read in 32 bits, so the row
             // expects 0 although the stored number is not zero.
             r.SetEntry(u"img/hasTextLayer", Integer(4294967296, 9));
         },
         u"isPDFWithTextLayer",
         nullptr,
         Image::MT_Short,
         {},
         0},
        {"pdf stored name ignored",
         [](CRootMetadata& r) { r.SetEntry(u"isPDFWithTextLayer", Integer(1)); },
         u"isPDFWithTextLayer",
         nullptr,
         Image::MT_Short,
         {},
         0},
    };
    for (const CRow& row : rows) {
        Check(row);
    }
}

// Makes a fill that stores maker and model and, if asked, an exif node and one tag in it. A tag of
// 0 means no tag, and a non-zero tag is stored whatever `exifNode` says.
CFill Camera(const char16_t* maker, const char16_t* model, bool exifNode, int32_t tag = 0)
{
    // Captures by value because the fill runs later, inside Check, when the parameters are gone.
    // Only the text pointers are copied, so callers must pass strings that live on, as the
    // literals in the rows do.
    return [=](CRootMetadata& r) {
        r.SetEntry(u"/ifd/{id=271}", Text(maker));
        r.SetEntry(u"/ifd/{id=272}", Text(model));
        if (exifNode) {
            // An empty node lets the rows test its mere presence: the same Canon pair answers 1
            // with this node and 0 without it.
            r.SetChild(u"/ifd/exif", Vtrl::CPtr<Image::IMetadata>(new Image::CMetadata()));
        }
        if (tag != 0) {
            r.SetEntry(u"/ifd/exif/" + Image::MetadataTagName(tag), Integer(1));
        }
    };
}

// The answer is a new MT_Short entry of 1 or 0 unless "isPhoto" itself is stored. A known maker
// and model pair counts only with its exact case and an exif node. Tag 34869 is enough for an
// unknown maker, tag 37387 is not, and a scanner model gives 0 even with an exif tag present.
TEST(RootMetadata, PhotoTestWeighsCameraEvidenceAgainstScanners)
{
    const CRow rows[] = {
        {"camera pair", Camera(u"Canon Inc.", u"Canon EOS 5D", true), u"isPhoto", nullptr, Image::MT_Short, {}, 1},
        {"camera pair without exif node",
         Camera(u"Canon Inc.", u"Canon EOS 5D", false),
         u"isPhoto",
         nullptr,
         Image::MT_Short,
         {},
         0},
        {"pair is case-sensitive", Camera(u"canon", u"EOS", true), u"isPhoto", nullptr, Image::MT_Short, {}, 0},
        {"scanner wins over tags",
         Camera(u"Canon", u"CanoScan 9000F", true, 37379),
         u"isPhoto",
         nullptr,
         Image::MT_Short,
         {},
         0},
        {"photo tag", Camera(u"Unknown", u"Thing", true, 34869), u"isPhoto", nullptr, Image::MT_Short, {}, 1},
        {"non-photo tag", Camera(u"Unknown", u"Thing", true, 37387), u"isPhoto", nullptr, Image::MT_Short, {}, 0},
        {"all gps tags",
         [](CRootMetadata& r) {
             // Stored in the three-tag row as well, so that the two rows differ in gps tag 4
             // alone.
             r.SetEntry(u"/ifd/exif/x", Integer(1));
             // Stores tags 1 to 4 inclusive, the complete set that is needed for the answer 1.
             for (int tag = 1; tag <= 4; ++tag) {
                 r.SetEntry(u"/ifd/gps/" + Image::MetadataTagName(tag), Integer(1));
             }
         },
         u"isPhoto",
         nullptr,
         Image::MT_Short,
         {},
         1},
        {"three gps tags",
         [](CRootMetadata& r) {
             r.SetEntry(u"/ifd/exif/x", Integer(1));
             // Stops at 3: an incomplete set of gps tags does not count, and the answer is 0.
             for (int tag = 1; tag <= 3; ++tag) {
                 r.SetEntry(u"/ifd/gps/" + Image::MetadataTagName(tag), Integer(1));
             }
         },
         u"isPhoto",
         nullptr,
         Image::MT_Short,
         {},
         0},
        {"property system format 14",
         [](CRootMetadata& r) {
             // Format 14 lets the System.Photo property count as evidence. The next row stores the
             // same property with format 10 and expects 0.
             r.SetEntry(u"img/sourceFileFormat", Integer(14, 9));
             r.SetEntry(u"System.Photo.FNumber", Double(2.8));
         },
         u"isPhoto",
         nullptr,
         Image::MT_Short,
         {},
         1},
        {"property system format 10",
         [](CRootMetadata& r) {
             r.SetEntry(u"img/sourceFileFormat", Integer(10, 9));
             r.SetEntry(u"System.Photo.FNumber", Double(2.8));
         },
         u"isPhoto",
         nullptr,
         Image::MT_Short,
         {},
         0},
        {"format 14 from a scanner",
         [](CRootMetadata& r) {
             r.SetEntry(u"img/sourceFileFormat", Integer(14, 9));
             r.SetEntry(u"/xmp/WhiteBalance", Integer(0));
             // The scanner's maker and model overrule format 14 and the white balance entry. They
             // are stored under /xmp here, so the scanner check cannot rest on the /ifd tags
             // alone.
             r.SetEntry(u"/xmp/Make", Text(u"HP"));
             r.SetEntry(u"/xmp/Model", Text(u"Scanjet 200"));
         },
         u"isPhoto",
         nullptr,
         Image::MT_Short,
         {},
         0},
        {"stored decision",
         [](CRootMetadata& r) {
             // Runs the camera fill in place. Its evidence alone would answer 1, as the first row
             // shows, so an answer of 0 can only come from the entry stored next.
             Camera(u"Canon Inc.", u"Canon EOS 5D", true)(r);
             // A stored "isPhoto" is returned itself, in contrast to stored "orientation" and
             // "isPDFWithTextLayer" entries, which the derived lookup ignores.
             r.SetEntry(u"isPhoto", Integer(0));
         },
         u"isPhoto",
         u"isPhoto",
         0,
         {},
         0},
    };
    for (const CRow& row : rows) {
        Check(row);
    }
}

// Copying from a root must carry over what the root answers for a key, not what is stored under
// its name.
TEST(RootMetadata, CopyTakesDerivedValuesAndIsCreatedByName)
{
    Vtrl::CPtr<Image::IMetadata> root = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    // The object is held through the interface, so the cast makes sure that the name really
    // creates the class with derived keys.
    ASSERT_NE(dynamic_cast<CRootMetadata*>(root.Get()), nullptr);
    root->SetEntry(u"/ifd/{id=274}", Integer(3));
    // The derived lookup shadows this entry: the root answers "orientation" from tag 274, which
    // holds 3, and not with 100.
    root->SetEntry(u"orientation", Integer(100));
    // A plain CMetadata derives nothing itself, so a 3 read from it must have been written by the
    // copy.
    Image::CMetadata copy;
    copy.CopyFrom(root.Get());
    int64_t value = 0;
    ASSERT_TRUE(copy.GetEntry(u"orientation")->GetInteger(value));
    EXPECT_EQ(value, 3);
}

} // namespace
