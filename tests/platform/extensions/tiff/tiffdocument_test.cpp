// The TIFF form of older documents: the record of the first page read back through ITiffImageFile, the
// checks of damaged records, and the record's own encoding.
#include <gtest/gtest.h>

#include "Image/metadata.h"
#include "Image/tiffformat.h"
#include "tiff/tiffdocument.h"
#include "tiff/tiffformat.h"
#include "tiffdocumentwriter.h"

namespace {

using Formats::CTiffDocumentRecord;
using FormatTest::CDense;

// Each call makes a new format object, so nothing one call learns about a file can reach the next
// through it.
Vtrl::CPtr<Formats::CTiffFormat> DocumentFormat()
{
    return Vtrl::CPtr<Formats::CTiffFormat>(new Formats::CTiffFormat());
}

// Neighbouring numbers differ, so a field read from its neighbour's place would show. The accented
// letter makes the description more than plain ASCII, which tests how the text is encoded.
Image::CTiffScannerRecord SampleScanner()
{
    Image::CTiffScannerRecord s;
    s.Flags = Image::TiffScannerFormatCodeValid | Image::TiffScannerBlockPresent | Image::TiffScannerExifPresent;
    s.PhotoFlags = Image::TiffPageIsPhoto;
    s.SourceFormatCode = 16;
    s.Scanner.Description = u"Flatbed scanner \u00e9";
    s.Scanner.Threshold = 128;
    s.Exif.Brightness = 7;
    s.Exif.SubjectDistanceNumerator = 3;
    s.Exif.SubjectDistanceDenominator = 2;
    s.Exif.LightSource = 4;
    s.Exif.Flash = 1;
    s.Exif.FocalLength = 35;
    s.Exif.FocalPlaneXResolutionNumerator = 100;
    s.Exif.FocalPlaneXResolutionDenominator = 1;
    s.Exif.FocalPlaneYResolutionNumerator = 200;
    s.Exif.FocalPlaneYResolutionDenominator = 3;
    s.Exif.Make = u"Canon";
    s.Exif.Model = u"Canon EOS 5D";
    return s;
}

// Uses EXPECT rather than ASSERT, so one run reports all the fields that differ among those
// compared.
void ExpectSameScanner(const Image::CTiffScannerRecord& a, const Image::CTiffScannerRecord& b)
{
    EXPECT_EQ(a.Flags, b.Flags);
    EXPECT_EQ(a.PhotoFlags, b.PhotoFlags);
    EXPECT_EQ(a.SourceFormatCode, b.SourceFormatCode);
    EXPECT_EQ(a.Scanner.Description, b.Scanner.Description);
    EXPECT_EQ(a.Scanner.Threshold, b.Scanner.Threshold);
    EXPECT_EQ(a.Exif.Brightness, b.Exif.Brightness);
    EXPECT_EQ(a.Exif.SubjectDistanceNumerator, b.Exif.SubjectDistanceNumerator);
    EXPECT_EQ(a.Exif.SubjectDistanceDenominator, b.Exif.SubjectDistanceDenominator);
    EXPECT_EQ(a.Exif.LightSource, b.Exif.LightSource);
    EXPECT_EQ(a.Exif.Flash, b.Exif.Flash);
    EXPECT_EQ(a.Exif.FocalLength, b.Exif.FocalLength);
    EXPECT_EQ(a.Exif.FocalPlaneXResolutionNumerator, b.Exif.FocalPlaneXResolutionNumerator);
    EXPECT_EQ(a.Exif.FocalPlaneYResolutionDenominator, b.Exif.FocalPlaneYResolutionDenominator);
    EXPECT_EQ(a.Exif.Make, b.Exif.Make);
    EXPECT_EQ(a.Exif.Model, b.Exif.Model);
}

// The three pages differ in type, and the preview also in size, so a page returned for the wrong
// index cannot compare equal.
struct CDocumentPages {
    CDense Bilevel = FormatTest::PatternPage(Image::ICT_RLE, 120, 90, 1);
    CDense Colour = FormatTest::PatternPage(Image::ICT_RGB, 120, 90, 2);
    CDense Preview = FormatTest::PatternPage(Image::ICT_Gray, 30, 22, 3);
    // This order is the page order of the written file: index 0 is the bilevel page, 1 the colour
    // page and 2 the preview. FullRecord and the tests rely on these indexes.
    std::vector<CDense> All() const { return {Bilevel, Colour, Preview}; }
};

// Fills each part of the record together with the flag that announces it. The page indexes fit
// only a file of at least three pages, such as the one CDocumentPages gives.
CTiffDocumentRecord FullRecord()
{
    CTiffDocumentRecord record;
    record.HasPages = true;
    record.ColorPage = 1;
    record.PreviewPage = 2;
    record.Described = true;
    record.Description.SkewDx = 10;
    record.Description.SkewDy = 1000;
    record.Description.Flags = Image::TiffDescriptionSkewNotListed;
    record.HasScanner = true;
    record.Scanner = SampleScanner();
    CPropertySetImpl properties;
    Vtrl::CPtr<Image::IMetadataEntry> answer = Vtrl::CreateObject<Image::IMetadataEntry>(u"Image.MetadataEntry");
    answer->SetInteger(42, Image::MT_Long);
    properties.SetProperty(u"answer", answer.Get());
    record.HasProperties = true;
    // The record carries the property set as serialised bytes, so its encoding does not depend on
    // what the set holds.
    record.Properties = TiffTest::PropertySetBytes(properties);
    return record;
}

TEST(TiffDocument, AFullDocumentAnswersEveryOperation)
{
    FormatTest::CScratchDir dir;
    const CDocumentPages pages;
    const std::string path = dir.Path("document.tif");
    TiffTest::WriteTiffDocument(path, pages.All(), Formats::EncodeTiffDocumentRecord(FullRecord()));
    const Vtrl::CUnicodeString name = Vtrl::CUnicodeString::FromUtf8(path);
    EXPECT_TRUE(DocumentFormat()->IsDocumentFile(name));
    const Vtrl::CPtr<Image::ITiffImageFile> file = DocumentFormat()->OpenTiffFile(name);
    ASSERT_EQ(file->GetPageCount(), 3);
    // Neither start value is a right answer here, so the call has to set both.
    int32_t colour = -1;
    int32_t preview = -1;
    bool described = false;
    ASSERT_TRUE(file->GetDocumentPages(colour, preview, described));
    EXPECT_EQ(colour, 1);
    EXPECT_EQ(preview, 2);
    EXPECT_TRUE(described);
    const Image::CTiffDocumentDescription* description = file->GetDocumentDescription();
    // Stops the test here on null, as the lines below dereference the pointer.
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->SkewDx, 10);
    EXPECT_EQ(description->SkewDy, 1000);
    EXPECT_EQ(description->Flags, Image::TiffDescriptionSkewNotListed);
    bool valid = false;
    const Image::CTiffScannerRecord* scanner = file->GetScannerRecord(valid);
    // The record is meaningful only when the flag is true, so this has to hold before the pointer
    // is used.
    ASSERT_TRUE(valid);
    ExpectSameScanner(*scanner, SampleScanner());

    const Vtrl::CPtr<Image::IImage> first = file->GetPage(0);
    EXPECT_EQ(FormatTest::ReadDense(first), pages.Bilevel);
    EXPECT_EQ(FormatTest::ReadDense(file->GetColorPage(1, first)), pages.Colour);
    EXPECT_EQ(FormatTest::ReadDense(file->GetPage(2)), pages.Preview);
    // With three pages the valid indexes are 0 to 2. One past the end and a negative one both give
    // a null image instead of an exception.
    EXPECT_TRUE(file->GetColorPage(3, first).IsNull());
    EXPECT_TRUE(file->GetColorPage(-1, first).IsNull());
    // Compression is answered for each page separately: fax coding for the bilevel page, none for
    // the colour page.
    EXPECT_EQ(file->GetPageCompression(0), COMPRESSION_CCITTFAX4);
    EXPECT_EQ(file->GetPageCompression(1), COMPRESSION_NONE);

    // Into an empty set, the stored set itself; into one that holds something, the stored values join.
    CPropertySetImpl empty;
    file->GetStoredProperties(&empty);
    // The value has to come back as a metadata entry, not just as some object under the right
    // name.
    auto* answer = dynamic_cast<Image::IMetadataEntry*>(empty.GetProperty(u"answer"));
    ASSERT_NE(answer, nullptr);
    int64_t value = 0;
    EXPECT_TRUE(answer->GetInteger(value));
    EXPECT_EQ(value, 42);
    CPropertySetImpl held;
    held.SetProperty(u"mine", Vtrl::CreateObject<Image::IMetadataEntry>(u"Image.MetadataEntry").Get());
    file->GetStoredProperties(&held);
    EXPECT_NE(held.GetProperty(u"mine"), nullptr);
    EXPECT_NE(held.GetProperty(u"answer"), nullptr);
    // A null target is a caller's error and is reported by another exception than the one for a
    // damaged file.
    EXPECT_THROW(file->GetStoredProperties(nullptr), Vtrl::CInternalError);
}

TEST(TiffDocument, ADocumentWithoutDescription)
{
    FormatTest::CScratchDir dir;
    const CDocumentPages pages;
    CTiffDocumentRecord record;
    record.HasPages = true;
    // -1 stands for no colour page, while the preview is still named. The record as a whole
    // remains valid.
    record.ColorPage = -1;
    record.PreviewPage = 2;
    const std::string path = dir.Path("plain-document.tif");
    TiffTest::WriteTiffDocument(path, pages.All(), Formats::EncodeTiffDocumentRecord(record));
    const Vtrl::CPtr<Image::ITiffImageFile> file = DocumentFormat()->OpenTiffFile(Vtrl::CUnicodeString::FromUtf8(path));
    // 5 is neither expected answer, so the -1 below proves that the absent colour page was
    // reported and not just left alone. The flags described and valid start as true for the same
    // reason.
    int32_t colour = 5;
    int32_t preview = 5;
    bool described = true;
    ASSERT_TRUE(file->GetDocumentPages(colour, preview, described));
    EXPECT_EQ(colour, -1);
    EXPECT_EQ(preview, 2);
    EXPECT_FALSE(described);
    EXPECT_EQ(file->GetDocumentDescription(), nullptr);
    bool valid = true;
    file->GetScannerRecord(valid);
    EXPECT_FALSE(valid);
    CPropertySetImpl properties;
    file->GetStoredProperties(&properties);
    // A record without stored properties is no error; the set given to the call simply stays
    // empty.
    EXPECT_FALSE(properties.HasProperties());
}

TEST(TiffDocument, PlainTiffAndOtherFilesAreNoDocuments)
{
    FormatTest::CScratchDir dir;
    const CDocumentPages pages;
    const std::string path = dir.Path("plain.tif");
    // With no record bytes the file has the same pages but is not taken for a document.
    TiffTest::WriteTiffDocument(path, pages.All(), {});
    const Vtrl::CUnicodeString name = Vtrl::CUnicodeString::FromUtf8(path);
    EXPECT_FALSE(DocumentFormat()->IsDocumentFile(name));
    int32_t colour = -1;
    int32_t preview = -1;
    bool described = false;
    EXPECT_FALSE(DocumentFormat()->OpenTiffFile(name)->GetDocumentPages(colour, preview, described));
    EXPECT_EQ(colour, -1);
    FormatTest::WriteBytes(dir.Path("text.tif"), {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    // A file that is no TIFF at all is answered with false, whereas a file that cannot be opened
    // throws.
    EXPECT_FALSE(DocumentFormat()->IsDocumentFile(dir.Name("text.tif")));
    EXPECT_THROW(DocumentFormat()->IsDocumentFile(dir.Name("missing.tif")), Vtrl::CFileException);
}

// Frames a body as the record does: a 2-byte id, a 4-byte length that counts the body alone, then
// the body, low bytes first. Section 1 with two integers begins 1, 0, 8, 0, 0, 0.
std::vector<uint8_t> Section(uint16_t id, std::vector<uint8_t> body)
{
    std::vector<uint8_t> b = {uint8_t(id),
                              uint8_t(id >> 8),
                              uint8_t(body.size()),
                              uint8_t(body.size() >> 8),
                              uint8_t(body.size() >> 16),
                              uint8_t(body.size() >> 24)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::vector<uint8_t> Int32s(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> b;
    for (int32_t v : values) {
        for (int i = 0; i < 4; ++i) {
            // The cast to unsigned makes the shift well defined for negative values: -1 becomes
            // four bytes of 255, and -2 becomes 254, 255, 255, 255.
            b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        }
    }
    return b;
}

// Builds a record by hand, without the encoder, so that the tests can make ones the encoder would
// not write. The header is 6 bytes: the magic and a 2-byte version, low byte first. The sections
// follow with nothing between them.
std::vector<uint8_t> Record(std::initializer_list<std::vector<uint8_t>> sections, uint16_t version = 1)
{
    std::vector<uint8_t> b = {'L', 'V', 'X', 'D', uint8_t(version), uint8_t(version >> 8)};
    for (const auto& s : sections) {
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

// Each case breaks one rule of the record and leaves the TIFF around it sound. Opening the file
// must still succeed; the damage comes out only when the document is asked for.
TEST(TiffDocument, DamagedRecordsMakeADamagedDocument)
{
    FormatTest::CScratchDir dir;
    const CDocumentPages pages;
    // The body of section 2 is two integers and a flags byte, 9 bytes in all. The skew is a slope:
    // 10 over 1000 is accepted, while 1000 over 1000 is the 45 degrees refused below.
    std::vector<uint8_t> description = Int32s({10, 1000});
    description.push_back(0);
    std::vector<uint8_t> steep = Int32s({1000, 1000});
    steep.push_back(0);
    std::vector<uint8_t> cut = Record({Section(1, Int32s({1, 2}))});
    // The whole record is 6 + 6 + 8 = 20 bytes. Without the last 3, the section still claims 8
    // bytes of body but only 5 are left.
    cut.resize(cut.size() - 3);
    // The section's frame is correct and only its body is no property set, so this record is
    // tested apart from the cases below.
    std::vector<uint8_t> garbageProperties = Record({Section(4, {1, 2, 3, 200, 255})});
    struct {
        const char* Name;
        std::vector<uint8_t> Tag;
        // The type a document tag normally has; just the last case overrides it, to pair sound
        // bytes with a wrong type.
        TIFFDataType Type = TIFF_UNDEFINED;
    } cases[] = {
        {"another magic", {'L', 'V', 'X', 'E', 1, 0}},
        {"a later version", Record({}, 2)},
        {"a colour page past the pages", Record({Section(1, Int32s({3, -1}))})},
        {"page 0 as the preview", Record({Section(1, Int32s({-1, 0}))})},
        {"a negative page", Record({Section(1, Int32s({-2, -1}))})},
        {"pages of the wrong length", Record({Section(1, Int32s({1}))})},
        {"a skew of 45 degrees", Record({Section(2, steep)})},
        {"a section past the end", cut},
        {"two page sections", Record({Section(1, Int32s({1, 2})), Section(1, Int32s({1, 2}))})},
        {"a scanner section cut short", Record({Section(3, Int32s({1, 2, 3}))})},
        {"a tag of shorts", Record({Section(2, description)}), TIFF_SHORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.Path("damaged.tif");
        TiffTest::WriteTiffDocument(path, pages.All(), c.Tag, c.Type);
        const Vtrl::CUnicodeString name = Vtrl::CUnicodeString::FromUtf8(path);
        const Vtrl::CPtr<Image::ITiffImageFile> file = DocumentFormat()->OpenTiffFile(name);
        int32_t colour = -1;
        int32_t preview = -1;
        bool described = false;
        FormatTest::ExpectCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE,
                                [&] { file->GetDocumentPages(colour, preview, described); });
        FormatTest::ExpectCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, [&] { DocumentFormat()->IsDocumentFile(name); });
        // The description is answered with null for a damaged record, where the two calls above
        // throw.
        EXPECT_EQ(file->GetDocumentDescription(), nullptr);
        // The pages themselves stay readable.
        EXPECT_EQ(FormatTest::ReadDense(file->GetPage(0)), pages.Bilevel);
    }
    // A sound record whose stored properties are damaged.
    const std::string path = dir.Path("properties.tif");
    TiffTest::WriteTiffDocument(path, pages.All(), garbageProperties);
    const Vtrl::CPtr<Image::ITiffImageFile> file = DocumentFormat()->OpenTiffFile(Vtrl::CUnicodeString::FromUtf8(path));
    CPropertySetImpl properties;
    // The damage is reported when the properties are read, as the file opened without complaint.
    FormatTest::ExpectCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, [&] { file->GetStoredProperties(&properties); });
}

// The tag's bytes are a valid record and only its type is unknown. The file is written normally
// first and then patched, because the type has to be wrong in the directory itself.
TEST(TiffDocument, ADocumentTagOfATypeNoTiffNamesIsADamagedDocument)
{
    FormatTest::CScratchDir dir;
    const CDocumentPages pages;
    const std::string path = dir.Path("type.tif");
    TiffTest::WriteTiffDocument(path, pages.All(), Record({Section(1, Int32s({1, 2}))}));
    // The type word of the document tag's entry in the first directory becomes 0x4949.
    std::vector<uint8_t> bytes = FormatTest::ReadBytes(path);
    ASSERT_GE(bytes.size(), 8u);
    // The patch reads words low byte first, which is right only for a little-endian TIFF, marked
    // by a leading I.
    ASSERT_EQ(bytes[0], 'I');
    const auto word = [&](size_t at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; };
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    const size_t directory = word(4) | size_t(word(6)) << 16;
    bool patched = false;
    for (uint32_t i = 0; i < word(directory); ++i) {
        // A directory is a 2-byte count followed by entries of 12 bytes, so entry 3 starts at
        // directory + 2 + 36. Within an entry the tag takes the first two bytes and the type the
        // next two.
        const size_t entry = directory + 2 + 12 * i;
        if (word(entry) == Formats::TiffTagDocument) {
            bytes[entry + 2] = 0x49;
            bytes[entry + 3] = 0x49;
            patched = true;
        }
    }
    // Without this check a file lacking the tag would go on unpatched, and the failures below
    // would point to the wrong cause.
    ASSERT_TRUE(patched);
    FormatTest::WriteBytes(path, bytes);
    const Vtrl::CUnicodeString name = Vtrl::CUnicodeString::FromUtf8(path);
    const Vtrl::CPtr<Image::ITiffImageFile> file = DocumentFormat()->OpenTiffFile(name);
    int32_t colour = -1;
    int32_t preview = -1;
    bool described = false;
    FormatTest::ExpectCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE,
                            [&] { file->GetDocumentPages(colour, preview, described); });
    FormatTest::ExpectCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, [&] { DocumentFormat()->IsDocumentFile(name); });
    // The pages stay readable.
    EXPECT_EQ(FormatTest::ReadDense(file->GetPage(0)), pages.Bilevel);
}

TEST(TiffDocumentRecord, EncodingRoundTripsAndSkipsUnknownSections)
{
    const CTiffDocumentRecord record = FullRecord();
    std::vector<uint8_t> bytes = Formats::EncodeTiffDocumentRecord(record);
    // An id the decoder does not know, added after the known sections. The record must still
    // decode, which lets later writers add sections without breaking older readers.
    const std::vector<uint8_t> unknown = Section(77, {1, 2, 3});
    bytes.insert(bytes.end(), unknown.begin(), unknown.end());
    CTiffDocumentRecord back;
    // The third argument is the number of pages in the file, against which the page indexes are
    // checked.
    ASSERT_TRUE(Formats::DecodeTiffDocumentRecord(bytes.data(), bytes.size(), 3, back));
    EXPECT_EQ(back.ColorPage, 1);
    EXPECT_EQ(back.PreviewPage, 2);
    EXPECT_TRUE(back.Described);
    EXPECT_EQ(back.Description.SkewDx, 10);
    EXPECT_TRUE(back.HasScanner);
    ExpectSameScanner(back.Scanner, record.Scanner);
    EXPECT_EQ(back.Properties, record.Properties);
    // Every shorter prefix is refused or a record of fewer sections, never a read past the bytes.
    for (size_t size = 0; size < bytes.size(); ++size) {
        CTiffDocumentRecord partial;
        // Each prefix is copied into a vector of exactly its size, so a memory checker can catch a
        // read past the end. The result is ignored, because a cut between two sections may leave a
        // valid record.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
        Formats::DecodeTiffDocumentRecord(prefix.data(), prefix.size(), 3, partial);
    }
    // Page indexes are checked against the file's pages.
    EXPECT_FALSE(Formats::DecodeTiffDocumentRecord(bytes.data(), bytes.size(), 2, back));
}

} // namespace
