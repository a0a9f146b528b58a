// Tests of the legacy EXIF and scanner records: archive forms of both versions, refused data, conversion.
#include "imagemodel/metadata/legacyexifinfo.h"

#include <gtest/gtest.h>

#include "imagemodel/metadata/legacyscannerinfo.h"
#include "imagemodel/metadata/metadatanode.h"
#include "metadatatestutil.h"

namespace {

using ImageLegacy::CExifInfo;
using ImageLegacy::CScannerInfo;
using MetadataTest::CBytes;
using MetadataTest::ExpectLoadError;
using MetadataTest::LoadBytes;
using MetadataTest::StoredBytes;

// Writes the record field by field in archive order: version, attributes, brightness, subject
// distance, light source, focal length, the two focal plane resolutions, make and model. The
// default values are valid, so a test can spoil a single field and know which one caused the
// refusal.
CBytes ExifBytes(int32_t version, int32_t lightSource, int32_t distanceNumerator = 3, int32_t focalLength = 50,
                 int32_t xNumerator = 300)
{
    CBytes bytes;
    bytes.Small(version).I32(5).I32(-2).Fraction(distanceNumerator, 2).Small(lightSource).I32(focalLength);
    bytes.Fraction(xNumerator, 1).Fraction(7, 2).Str(u"Canon").Str(u"EOS");
    return bytes;
}

TEST(ExifInfo, BothVersionsLoadTheSameFieldsAndStoreAsVersionOne)
{
    // Both versions have the same layout here and differ only in the version number. Storing
    // writes version 1 whichever was loaded, so a version 0 record does not come back byte for
    // byte.
    for (int32_t version : {0, 1}) {
        SCOPED_TRACE(version);
        CExifInfo info;
        const std::vector<uint8_t> bytes = ExifBytes(version, 17).Get();
        // LoadBytes returns how much was consumed. Equality with the full size shows that no field
        // was skipped and nothing was left over.
        EXPECT_EQ(LoadBytes(info, bytes), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(info.GetAttributes(), 5);
        EXPECT_EQ(info.GetBrightness(), -2);
        EXPECT_EQ(info.GetSubjectDistance(), Vtrl::rational(3, 2));
        EXPECT_EQ(info.GetLightSource(), 17);
        EXPECT_EQ(info.GetFocalLength(), 50);
        EXPECT_EQ(info.GetFocalPlaneXResolution(), Vtrl::rational(300));
        EXPECT_EQ(info.GetFocalPlaneYResolution(), Vtrl::rational(7, 2));
        EXPECT_EQ(info.GetMake(), Vtrl::CUnicodeString(u"Canon"));
        EXPECT_EQ(info.GetModel(), Vtrl::CUnicodeString(u"EOS"));
        EXPECT_EQ(StoredBytes(info), ExifBytes(1, 17).Get());
    }
}

TEST(ExifInfo, RefusedLightSourcesAndNegativeValuesAreBadArchives)
{
    // The codes come from the gaps between the accepted ranges and from beyond both ends.
    for (int32_t code : {5, 8, 16, 25, 255, -1}) {
        SCOPED_TRACE(code);
        CExifInfo info;
        ExpectLoadError(info, ExifBytes(1, code).Get());
        // The distance and brightness stand before the light source in the data, the make after
        // it. The object must still show the defaults of a new record after the failure.
        EXPECT_EQ(info.GetLightSource(), 0);
        EXPECT_EQ(info.GetMake(), Vtrl::CUnicodeString());
    }
    CExifInfo info;
    // One field at a time goes negative: distance, then focal length, then the horizontal focal
    // plane resolution.
    ExpectLoadError(info, ExifBytes(1, 1, -3).Get());
    ExpectLoadError(info, ExifBytes(1, 1, 3, -50).Get());
    ExpectLoadError(info, ExifBytes(1, 1, 3, 50, -300).Get());
    // An unknown version has an error code of its own, so it can be told apart from damaged data.
    ExpectLoadError(info, ExifBytes(2, 1).Get(), Vtrl::ERR_BAD_ARCHIVE_VERSION);
}

TEST(ExifInfo, SetLightSourceAcceptsOnlyTheRecordCodes)
{
    for (int32_t code = -2; code <= 260; ++code) {
        CExifInfo info;
        // Starting from the valid code 1 makes a refused call visible: the code must still be 1
        // afterwards.
        info.SetLightSource(1);
        // Accepted are 0 to 4, 9 to 15 and 17 to 24. The loop runs from -2 to 260, so both edges
        // of each range are tested along with values just past one byte.
        const bool accepted = (code >= 0 && code <= 4) || (code >= 9 && code <= 15) || (code >= 17 && code <= 24);
        if (accepted) {
            info.SetLightSource(code);
            EXPECT_EQ(info.GetLightSource(), code);
        } else {
            EXPECT_THROW(info.SetLightSource(code), Vtrl::CInternalError) << code;
            EXPECT_EQ(info.GetLightSource(), 1);
        }
    }
    CExifInfo info;
    EXPECT_THROW(info.SetSubjectDistance(Vtrl::rational(-1)), Vtrl::CInternalError);
    EXPECT_THROW(info.SetFocalLength(-1), Vtrl::CInternalError);
}

TEST(ExifInfo, AttributesCombineUnderTheMask)
{
    CExifInfo info;
    // The first argument is the mask of bits to clear, the second the bits to set. A mask of -1
    // replaces the whole value with 0x0F.
    info.SetAttributes(-1, 0x0F);
    // Clears the bits of 0x03 from 0x0F, which leaves 0x0C, then adds 0x10 and gives 0x1C. The new
    // bits are not limited by the mask; if they were, the result would stay 0x0C.
    info.SetAttributes(0x03, 0x10);
    EXPECT_EQ(info.GetAttributes(), 0x1C);
    Vtrl::CPtr<IBinaryAttributes> byName = Vtrl::CreateObject<IBinaryAttributes>(u"Image.ExifInfo");
    EXPECT_EQ(byName->GetAttributes(), 0);
}

// The entries a conversion makes, as (node, name, type, integer or fraction or text).
void ExpectTag(Image::IMetadata& node, int32_t tag, int32_t type, Vtrl::rational fraction)
{
    const Vtrl::CPtr<Image::IMetadataEntry> entry = node.GetEntry(Image::MetadataTagName(tag));
    // The assertion ends just this helper and not the calling test. It is needed because the lines
    // below use the entry.
    ASSERT_FALSE(entry.IsNull()) << tag;
    EXPECT_EQ(entry->GetType(), type) << tag;
    if (type == Image::MT_Short) {
        // Starts at a value that no caller expects, as does the fraction below, so a getter that
        // reports success without writing its result is caught.
        int64_t value = -1;
        EXPECT_TRUE(entry->GetInteger(value));
        // Short entries are compared as whole fractions, which lets callers pass a single kind of
        // expected value.
        EXPECT_EQ(Vtrl::rational(static_cast<int32_t>(value)), fraction) << tag;
    } else {
        Vtrl::rational value(-99);
        EXPECT_TRUE(entry->GetRational(value));
        EXPECT_EQ(value, fraction) << tag;
    }
}

TEST(ExifInfo, NewRecordConvertsIntoTenEntries)
{
    CExifInfo info;
    Image::CMetadata directory;
    Image::CMetadata exif;
    ImageLegacy::ConvertExifInfoToMetadata(&info, &directory, &exif);
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    exif.GetEntryNames(names, false);
    // Eight entries go to the EXIF node and two, make and model, to the directory node. Fields
    // still at their defaults are written as well, not left out.
    EXPECT_EQ(names.GetSize(), 8);
    ExpectTag(exif, 37379, Image::MT_SRational, 0);
    ExpectTag(exif, 37382, Image::MT_Rational, 0);
    ExpectTag(exif, 37384, Image::MT_Short, 0);
    ExpectTag(exif, 37385, Image::MT_Short, 0);
    ExpectTag(exif, 37386, Image::MT_Rational, 0);
    ExpectTag(exif, 41486, Image::MT_Rational, 0);
    ExpectTag(exif, 41487, Image::MT_Rational, 0);
    // This entry has no field of its own in the record as loaded. It is 2 even for a new record,
    // where the other numeric entries are 0.
    ExpectTag(exif, 41488, Image::MT_Short, 2);
    directory.GetEntryNames(names, false);
    EXPECT_EQ(names.GetSize(), 2);
    for (int32_t tag : {271, 272}) {
        // Preset to a non-empty text, so that an empty result must really have come from the
        // entry.
        Vtrl::CUnicodeString text(u"x");
        ASSERT_TRUE(directory.GetEntry(Image::MetadataTagName(tag))->GetString(text));
        EXPECT_TRUE(text.IsEmpty());
    }
    // Both target nodes are required. A null for either one is an internal error and does not mean
    // that part of the conversion is to be skipped.
    EXPECT_THROW(ImageLegacy::ConvertExifInfoToMetadata(&info, &directory, nullptr), Vtrl::CInternalError);
    EXPECT_THROW(ImageLegacy::ConvertExifInfoToMetadata(&info, nullptr, &exif), Vtrl::CInternalError);
}

TEST(ExifInfo, LoadedRecordConvertsItsValues)
{
    CExifInfo info;
    LoadBytes(info, ExifBytes(0, 24).Get());
    Image::CMetadata directory;
    Image::CMetadata exif;
    ImageLegacy::ConvertExifInfoToMetadata(&info, &directory, &exif);
    ExpectTag(exif, 37379, Image::MT_SRational, -2);
    ExpectTag(exif, 37382, Image::MT_Rational, Vtrl::rational(3, 2));
    ExpectTag(exif, 37384, Image::MT_Short, 24);
    // The attributes loaded are 5, binary 101. Only the lowest bit goes into this entry, so the
    // value is 1.
    ExpectTag(exif, 37385, Image::MT_Short, 1);
    ExpectTag(exif, 37386, Image::MT_Rational, 50);
    Vtrl::CUnicodeString make;
    ASSERT_TRUE(directory.GetEntry(u"{id=271}")->GetString(make));
    EXPECT_EQ(make, Vtrl::CUnicodeString(u"Canon"));

    // The pair 3 and 2 differs in the lowest bit alone, which shows that the second bit has no
    // effect on the entry.
    for (const auto& [attributes, flash] : {std::pair{3, 1}, std::pair{2, 0}}) {
        info.SetAttributes(-1, attributes);
        // Converts into nodes that already hold the entries from the first run, so the new values
        // have to replace the old ones.
        ImageLegacy::ConvertExifInfoToMetadata(&info, &directory, &exif);
        ExpectTag(exif, 37385, Image::MT_Short, flash);
    }
}

TEST(ScannerInfo, ArchiveFormAndConversion)
{
    // The archive order is version, attributes, name and threshold. Loading and storing give the
    // same bytes back.
    const std::vector<uint8_t> bytes = CBytes().Small(1).I32(9).Str(u"ABC").I32(-5).Get();
    CScannerInfo info;
    EXPECT_EQ(LoadBytes(info, bytes), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(info.GetAttributes(), 9);
    EXPECT_EQ(StoredBytes(info), bytes);
    CScannerInfo fresh;
    EXPECT_EQ(StoredBytes(fresh), CBytes().Small(1).I32(0).Str(u"").I32(0).Get());

    Image::CMetadata node;
    ImageLegacy::ConvertScannerInfoToMetadata(&info, &node);
    Vtrl::CUnicodeString name;
    ASSERT_TRUE(node.GetEntry(u"scannerInfo")->GetString(name));
    EXPECT_EQ(name, Vtrl::CUnicodeString(u"ABC"));
    int64_t threshold = 0;
    const Vtrl::CPtr<Image::IMetadataEntry> entry = node.GetEntry(u"scanThreshold");
    // The threshold may be negative, so the entry needs a signed type to carry the -5.
    EXPECT_EQ(entry->GetType(), Image::MT_SLong);
    ASSERT_TRUE(entry->GetInteger(threshold));
    EXPECT_EQ(threshold, -5);
    EXPECT_THROW(ImageLegacy::ConvertScannerInfoToMetadata(&info, nullptr), Vtrl::CInternalError);
    // The data breaks off after a 1000 placed where the name should begin. That must be reported
    // as a bad archive.
    ExpectLoadError(fresh, CBytes().Small(1).I32(0).Small(1000).Get(), Vtrl::ERR_BAD_ARCHIVE);
}

} // namespace
