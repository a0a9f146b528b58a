// Which binarizer the document runs and with which settings, the source file format entry, and
// the legacy scanner and EXIF records turned into metadata.
#include "document/records/documentbinarization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "document/folder/imagedocumentimpl.h"
#include "imagemodel/metadata/metadataentry.h"
#include "imagemodel/stored/memoryrasterimage.h"

namespace {

using Vtrl::CPtr;
using Vtrl::CUnicodeString;

class DocumentBinarization : public ::testing::Test {
protected:
    // Each module is loaded only if one of its classes is not yet registered, so another suite in
    // the same process may have loaded it first without harm to this one. InitializeModules has to
    // run before the registry is asked.
    static void SetUpTestSuite()
    {
        Vtrl::InitializeModules();
        if (!Vtrl::IsRegisteredClassName(u"Properties.StandalonePropertySet")) {
            Vtrl::LoadModule(CUnicodeString::FromUtf8(PROPERTIES_MODULE));
        }
        if (!Vtrl::IsRegisteredClassName(u"Image.ColorityConversionParams")) {
            Vtrl::LoadModule(CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        }
    }
};

// A gray ramp: each column a darkness of its own.
CPtr<Image::IImage> Ramp(int32_t width, int32_t height)
{
    // The width must be at least 2, because the column formula divides by width - 1.
    const CPtr<Image::IImage> image(new Image::CMappedGrayImage(u"", 0, 1, width, height, 300, 4));
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // Integer division rounds down and spans the full byte range: with width 64, column 0
            // gives 0, column 32 gives 8160 / 63 = 129 and column 63 gives 255. Thresholds
            // anywhere in the range therefore split the row at a different column.
            line[x] = static_cast<uint8_t>((x * 255) / (width - 1));
        }
        writer->UnlockLine(y);
    }
    return image;
}

// Flattens the image into one list of stroke words so that two images can be compared with a
// single EXPECT_EQ. The image's own height sets the number of rows read.
std::vector<uint32_t> RleWords(const CPtr<Image::IImage>& image)
{
    std::vector<uint32_t> words;
    const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    for (int32_t y = 0; y < image->GetImageInfo()->GetHeight(); ++y) {
        const Image::CRleStroke* line = reader->LockLine(y);
        // The body runs before the test, so the terminator is pushed too. An empty row still adds
        // one word, and strokes that moved from one row to the next would make the lists differ
        // even if the strokes themselves were equal.
        do {
            words.push_back(RleWord(*line));
        } while (!IsRleTerminator(*line++));
        reader->UnlockLine(y);
    }
    return words;
}

// The type is passed on beside the value, so a caller can store a number that its declared type is
// too narrow for, as the source format test does with values beyond 32 bits.
CPtr<Image::IMetadataEntry> Entry(int64_t value, int32_t type)
{
    const CPtr<Image::IMetadataEntry> entry(new Image::CMetadataEntry());
    entry->SetInteger(value, type);
    return entry;
}

TEST_F(DocumentBinarization, FixedThresholdWinsOverTheFastBinarizer)
{
    const CPtr<Image::IImage> page = Ramp(64, 3);
    struct Case {
        int32_t threshold;
        int32_t attributes;
    };
    // Both ends of the threshold range are tried, 0 and 255. Zero has to count as a real threshold
    // and not as "unset", and it has to win even with the fast binarizer's bit present, which is
    // what the second case checks.
    for (const Case& c :
         {Case{0, 0}, Case{0, Image::DPB_FastBinarizer}, Case{128, Image::DPB_FastBinarizer}, Case{255, 0}}) {
        Image::CImageDocumentImpl document;
        document.Params->FixedThreshold = c.threshold;
        document.Params->Attributes = c.attributes;
        const CPtr<Image::IImage> result = Image::BinarizeForDocument(document, page);
        EXPECT_EQ(RleWords(result), RleWords(Image::ConvertToRleImage(page, static_cast<uint8_t>(c.threshold))))
            << c.threshold;
    }
    // FixedThreshold keeps its default here, and the result must match the fast binarizer's. The
    // default is thus a value that does not count as a threshold, unlike the 0 used above.
    Image::CImageDocumentImpl fast;
    fast.Params->Attributes = Image::DPB_FastBinarizer;
    EXPECT_EQ(RleWords(Image::BinarizeForDocument(fast, page)), RleWords(Image::BinarizeWithFastBinarizer(page)));
}

TEST_F(DocumentBinarization, MainBinarizerSettingsFollowTheParametersAndTheTextLayer)
{
    struct Case {
        bool photo;
        bool textLayerPage;
        bool textLayerIgnored;
        bool smoothing, textLayer;
    };
    // The photo bit changes brightness adjustment alone. A page with a text layer swaps the two
    // other settings: smoothing goes off and the text layer source goes on. The ignore bit undoes
    // that swap, so the last case expects the same settings as the first.
    for (const Case& c : {Case{false, false, false, true, false}, Case{true, false, false, true, false},
                          Case{false, true, false, false, true}, Case{false, true, true, true, false}}) {
        Image::CImageDocumentImpl document;
        document.Params->SourceResolution = 240;
        document.Params->Attributes =
            (c.photo ? Image::DPB_Photo : 0) | (c.textLayerIgnored ? Image::DPB_TextLayerIgnored : 0);
        document.RootMetadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
        // The metadata is put in by hand, so the document is marked as having it loaded already.
        document.MetadataLoaded = true;
        if (c.textLayerPage) {
            // The two entries are set together, so the text layer cases cover a page that has both
            // the format and the flag, and the other cases a page with neither.
            document.RootMetadata->SetEntry(u"img/sourceFileFormat", Entry(8, Image::MT_SLong));
            document.RootMetadata->SetEntry(u"img/hasTextLayer", Entry(1, Image::MT_SLong));
        }
        const CPtr<Image::IBinarizationParams> settings = Image::MakeDocumentBinarizationParams(document);
        EXPECT_EQ(settings->GetBrightnessAdjustment(), c.photo);
        EXPECT_EQ(settings->GetTextureSmoothing(), c.smoothing);
        EXPECT_EQ(settings->GetTextLayerSource(), c.textLayer);
        EXPECT_EQ(settings->GetResolution(), 240);
    }
}

TEST_F(DocumentBinarization, SourceFileFormatNeverFails)
{
    const CPtr<Image::IMetadata> metadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    // Neither a null metadata pointer nor metadata without the entry is an error; both give 0. A
    // result of 0 therefore does not tell a caller which of the two it was.
    EXPECT_EQ(Image::GetSourceFileFormat(nullptr), 0);
    EXPECT_EQ(Image::GetSourceFileFormat(metadata.Get()), 0);
    struct Case {
        int64_t value;
        int32_t expected;
    };
    // The values that do not fit are the nearest ones outside the 32-bit range: 2147483648 is one
    // above INT32_MAX and -2147483649 is one below INT32_MIN. They must give 0 and not wrap round,
    // while a negative number that fits, -5, comes back unchanged.
    for (const Case& c : {Case{13, 13}, Case{-5, -5}, Case{int64_t{1} << 31, 0}, Case{-(int64_t{1} << 31) - 1, 0},
                          Case{INT32_MAX, INT32_MAX}}) {
        metadata->SetEntry(u"img/sourceFileFormat", Entry(c.value, Image::MT_SLong));
        EXPECT_EQ(Image::GetSourceFileFormat(metadata.Get()), c.expected) << c.value;
    }
    // A text entry gives 0 even when its characters spell a number; the text "13" is not parsed.
    const CPtr<Image::IMetadataEntry> text(new Image::CMetadataEntry());
    text->SetString(u"13", Image::MT_Ascii);
    metadata->SetEntry(u"img/sourceFileFormat", text);
    EXPECT_EQ(Image::GetSourceFileFormat(metadata.Get()), 0);
}

TEST_F(DocumentBinarization, LightSourcesMapToTheExifCodes)
{
    struct Case {
        int32_t code, mapped;
    };
    // The codes mapped to 0 include direct neighbours of accepted ones: 4 after 3, 16 before 17
    // and 23 after 22. A range test that is off by one at these edges would fail here.
    for (const Case& c : {Case{1, 1}, Case{3, 3}, Case{4, 0}, Case{17, 17}, Case{21, 21}, Case{22, 22}, Case{23, 0},
                          Case{0, 0}, Case{255, 0}, Case{-1, 0}, Case{16, 0}}) {
        EXPECT_EQ(Image::MapLegacyLightSource(c.code), c.mapped) << c.code;
        Image::CLegacyExifRecord record;
        record.LightSource = c.code;
        // The same code is sent through the whole record as well, so the mapping must also be
        // applied when the EXIF object is built, and a code such as 255 must not reach its setter
        // unmapped.
        EXPECT_EQ(Image::CreateLegacyExifInfo(record)->GetLightSource(), c.mapped);
    }
}

TEST_F(DocumentBinarization, ExifRecordFieldsReachTheRecordAsTheSettersAcceptThem)
{
    Image::CLegacyExifRecord record;
    record.Brightness = 7;
    record.SubjectDistanceNumerator = 3;
    record.SubjectDistanceDenominator = 2;
    // 9 is binary 1001, so its lowest bit is set, and that bit is what is expected in bit 0 of the
    // attributes below.
    record.Flash = 9;
    record.FocalLength = 35;
    // Only the numerators are given. The results expected are 300 and 600, so the default
    // denominators have to act as 1.
    record.FocalPlaneXResolutionNumerator = 300;
    record.FocalPlaneYResolutionNumerator = 600;
    record.Make = u"Maker";
    record.Model = u"Model";
    const CPtr<ImageLegacy::CExifInfo> info = Image::CreateLegacyExifInfo(record);
    EXPECT_EQ(info->GetBrightness(), 7);
    EXPECT_EQ(info->GetSubjectDistance(), Vtrl::rational(3, 2));
    EXPECT_EQ(info->GetAttributes() & 1, 1);
    EXPECT_EQ(info->GetFocalLength(), 35);
    EXPECT_EQ(info->GetFocalPlaneXResolution(), Vtrl::rational(300));
    EXPECT_EQ(info->GetFocalPlaneYResolution(), Vtrl::rational(600));
    EXPECT_EQ(info->GetMake(), CUnicodeString(u"Maker"));
    EXPECT_EQ(info->GetModel(), CUnicodeString(u"Model"));
    // Values a file may hold that the record cannot: zero denominators, negative fractions and a
    // focal length above the signed range stay 0 instead of raising.
    Image::CLegacyExifRecord odd;
    odd.SubjectDistanceDenominator = 0;
    odd.SubjectDistanceNumerator = 5;
    // 0x80000000 is 2147483648, one more than a signed 32-bit integer can hold.
    odd.FocalLength = 0x80000000u;
    odd.FocalPlaneXResolutionNumerator = -3;
    // INT32_MIN has no positive counterpart in 32 bits, so it tests the negative case at the value
    // where changing the sign would overflow.
    odd.FocalPlaneYResolutionNumerator = INT32_MIN;
    const CPtr<ImageLegacy::CExifInfo> safe = Image::CreateLegacyExifInfo(odd);
    EXPECT_EQ(safe->GetSubjectDistance(), Vtrl::rational());
    EXPECT_EQ(safe->GetFocalLength(), 0);
    EXPECT_EQ(safe->GetFocalPlaneXResolution(), Vtrl::rational());
    EXPECT_EQ(safe->GetFocalPlaneYResolution(), Vtrl::rational());
    EXPECT_EQ(safe->GetAttributes() & 1, 0);
}

TEST_F(DocumentBinarization, LegacyRecordsBecomeMetadata)
{
    Image::CLegacyScannerRecord scanner;
    scanner.Description = u"Flatbed";
    scanner.Threshold = 140;
    Image::CLegacyExifRecord exif;
    exif.LightSource = 21;
    exif.Make = u"Maker";
    const CPtr<Image::IMetadata> both = Image::BuildMetadataFromLegacyRecords(10, scanner, true, exif, true);
    EXPECT_EQ(Image::GetSourceFileFormat(both.Get()), 10);
    EXPECT_FALSE(both->GetChild(u"ifd/exif").IsNull());
    // Starting from -1 keeps a value left unwritten from passing as a light source code. The null
    // check before the read is an ASSERT because the next line dereferences the entry.
    int64_t light = -1;
    ASSERT_FALSE(both->GetEntry(u"exif.lightSource").IsNull());
    EXPECT_TRUE(both->GetEntry(u"exif.lightSource")->GetInteger(light));
    EXPECT_EQ(light, 21);
    // The same filled EXIF record is passed again with both flags false. The flags decide and not
    // the contents: no EXIF child may appear, while the source format is still written.
    const CPtr<Image::IMetadata> none = Image::BuildMetadataFromLegacyRecords(13, scanner, false, exif, false);
    EXPECT_EQ(Image::GetSourceFileFormat(none.Get()), 13);
    EXPECT_TRUE(none->GetChild(u"ifd/exif").IsNull());
    EXPECT_EQ(Image::CreateLegacyScannerInfo(scanner)->GetThreshold(), 140);
    EXPECT_EQ(Image::CreateLegacyScannerInfo(scanner)->GetScannerName(), CUnicodeString(u"Flatbed"));
}

} // namespace
