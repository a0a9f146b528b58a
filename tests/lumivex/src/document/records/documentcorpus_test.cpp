// Writes the seed corpora of the document fuzz harnesses (records, page archive, mapped bitmap
// files) from the fixtures' writers when LUMIVEX_WRITE_DOCUMENT_CORPUS names the corpus folder;
// otherwise checks only that every seed loads or is refused the way its name says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Image/createdocumentmode.h"
#include "Image/rlestroke.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "document/folder/componentimages.h"
#include "document/records/createdocumentmode.h"
#include "document/records/documentconverters.h"
#include "document/records/documentparams.h"
#include "documentarchivewriter.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "implementations/propertysetimpl.h"
#include "streamfile.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace {

using DocumentTest::Bytes;
using DocumentTest::CWriter;

// Selector picks the class in Make and is also written as the first byte of the seed file. Name is
// both the file name and the expected outcome: a name that starts with "damaged_" must be refused
// and the others must load.
struct CSeed {
    std::string Name;
    uint8_t Selector;
    Bytes Archive;
};

std::vector<CSeed> Seeds()
{
    using DocumentTest::ModeArchive;
    using DocumentTest::ParamsArchive;
    using DocumentTest::SkewArchive;
    // The same version 0 skew archive serves twice: parameters of version 1 accept it, while
    // parameters of version 4 must refuse it.
    const Bytes oneAngleV0 = SkewArchive(0, 0, {{3, 2}}, {3, 2});
    // The sizes join, 40 x 30 to 20 x 15, then the identity at 20 x 15, then down to 4 x 3, so the
    // three form a valid chain.
    const Image::CStretchCoordinatesConverter a({40, 30}, {20, 15});
    const Image::CIdenticalCoordinatesConverter b({20, 15});
    const Image::CStretchCoordinatesConverter c({20, 15}, {4, 3});
    // Stored through the object itself, unlike the other mode seeds, which the fixture's writer
    // builds field by field.
    Image::CCreateDocumentMode full;
    full.SetThreshold(12);
    full.SetSkewAngles(nullptr);
    // The damaged seeds stay close to good ones. The converters without a third differ from the
    // good three by just the last object, since the word 1 still announces it. A name that occurs
    // twice in the parameters is not damage and must load.
    return {
        {"params_v0", 0, ParamsArchive(0, {})},
        {"params_v1_skew_word_48", 0, ParamsArchive(1, {.SkewWord = 48, .Skew = oneAngleV0})},
        {"params_v3", 0, ParamsArchive(3, {.Names = {{u"aux", u"aux.qvdat"}}})},
        {"params_v4_names", 0, ParamsArchive(4, {.Names = {{u"a", u"a.qvdat"}, {u"b", u"b.qvdat"}}})},
        {"params_v4_repeated_name", 0,
         ParamsArchive(4, {.Names = {{u"a", u"a.qvdat"}, {u"b", u"b.qvdat"}, {u"a", u"c.qvdat"}}})},
        {"damaged_params_old_skew", 0, ParamsArchive(4, {.Skew = oneAngleV0})},
        {"damaged_params_count_huge", 0, ParamsArchive(4, {.Count = 0x7FFFFFF0})},
        {"converters_two", 1, CWriter().Version(0).Word(0).Object(&a).Object(&b).Get()},
        {"converters_three", 1, CWriter().Version(0).Word(1).Object(&a).Object(&b).Object(&c).Get()},
        {"damaged_converters_no_third", 1, CWriter().Version(0).Word(1).Object(&a).Object(&b).Get()},
        {"mode_default", 2, TestSupport::StoredBytes(full)},
        {"mode_v2", 2, ModeArchive(2, {.Attributes = 0x30000030})},
        {"mode_v8_skew", 2,
         ModeArchive(
             8, {.SkewAngles =
                     CWriter().NamedObject(Image::SkewAnglesClassName, SkewArchive(1, 0x10, {{1, 3}}, {1, 3})).Get()})},
        {"damaged_mode_threshold_256", 2, ModeArchive(11, {.Threshold = 256})},
        {"damaged_mode_preview_0", 2, ModeArchive(11, {.PreviewWidth = 0})},
        {"damaged_mode_version_7", 2, ModeArchive(7, {})},
    };
}

Vtrl::CPtr<Vtrl::IObject> Make(uint8_t selector)
{
    // The remainder lets an arbitrary byte choose a class, so 4 gives the converters just as 1
    // does. The order of the cases has to agree with the selectors in Seeds, or archives would be
    // loaded into the wrong class.
    switch (selector % 3) {
    case 0:
        return Vtrl::CPtr<Vtrl::IObject>(new Image::CDocumentParams());
    case 1:
        return Vtrl::CPtr<Vtrl::IObject>(new Image::CDocumentCoordinateConverters());
    default:
        return Vtrl::CPtr<Vtrl::IObject>(new Image::CCreateDocumentMode());
    }
}

void WriteSeed(const char* corpus, const std::string& sub, const std::string& name, const Bytes& head,
               const Bytes& bytes)
{
    // Without a corpus folder nothing is written and the tests act purely as checks.
    if (corpus == nullptr) {
        return;
    }
    // The stream does not create folders, so the subfolder must exist beforehand. Binary mode
    // keeps the platform from translating bytes that look like line ends.
    std::ofstream out(std::string(corpus) + "/" + sub + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The rows come as ready words, terminators included, and nothing is added or checked, which is
// what allows damaged pages to be built. The height is the number of rows.
Bytes PageSeed(int32_t width, const std::vector<std::vector<uint32_t>>& rows)
{
    Image::CImageInfo info(width, static_cast<int32_t>(rows.size()), 300, 300);
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    info.Serialize(archive);
    // The archive is closed before the file's buffer is read, so that the bytes taken are
    // complete.
    archive.Close();
    CWriter writer;
    writer.Version(0).Append(Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength()));
    for (const auto& row : rows) {
        // A row is its word count followed by the words. The damaged seed with one empty row
        // writes a count of 0, which is refused because even a blank row has its terminator, count
        // 1.
        writer.Int(static_cast<int32_t>(row.size()));
        for (const uint32_t word : row) {
            writer.Word(word);
        }
    }
    return writer.Get();
}

// A page whose information has the older form (version 2) carrying the library's property set
// inline, which loads into the live set of the properties module.
Bytes OldInfoPageSeed()
{
    CPropertySetImpl properties;
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        properties.Serialize(archive);
        archive.Close();
    }
    const uint32_t end = RleTerminatorWord;
    CWriter writer;
    // The first version belongs to the page and the second to the image information nested in it.
    // The size gives one row of 20 pixels.
    writer.Version(0).Version(2).Int(0).Size(20, 1).Int(300).Int(300).Small(0).Int(0x08);
    writer.Append(Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength()));
    // The count of 3 covers two strokes and the terminator.
    writer.Int(3).Word(RleWord(Image::CRleStroke{2, 5})).Word(RleWord(Image::CRleStroke{6, 9})).Word(end);
    return writer.Get();
}

Bytes BitmapSeed(int32_t width, int32_t height, uint16_t bits, uint32_t offset, int64_t dataBytes)
{
    Vtrl::CMemoryFile file;
    Image::WriteBitmapFileHeader(file, {Image::BitmapFileType, 0, 0, 0, offset});
    Image::CBitmapInfoHeader info;
    info.Width = width;
    info.Height = height;
    info.BitsPerPixel = bits;
    // 11811 pixels per metre is 300 per inch: 300 / 0.0254 = 11811.02.
    info.XPixelsPerMetre = info.YPixelsPerMetre = 11811;
    Image::WriteBitmapInfoHeader(file, info);
    Bytes bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    // Everything after the headers is the same filler byte, including the space up to the offset.
    // With offset 1078 and 54 bytes of headers that space is 1024 bytes, room for the 256
    // four-byte palette entries of an 8-bit bitmap.
    bytes.resize(static_cast<size_t>(offset + dataBytes), 0x5A);
    return bytes;
}

TEST(DocumentCorpus, PageAndBitmapSeeds)
{
    Vtrl::InitializeModules();
    // The live property set of older page informations, as in every host.
    if (!Vtrl::IsRegisteredClassName(u"Properties.StandalonePropertySet")) {
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(PROPERTIES_MODULE));
    }
    const char* corpus = std::getenv("LUMIVEX_WRITE_DOCUMENT_CORPUS");
    const uint32_t end = RleTerminatorWord;
    const auto stroke = [](int16_t start, int16_t stop) { return RleWord(Image::CRleStroke{start, stop}); };
    // A stroke stops before its end column, and the next must leave a gap: 2 to 5 followed by 6 to
    // 9 loads, while 5 to 9 after 2 to 5 touches it and is refused.
    const std::pair<std::string, Bytes> pages[] = {
        {"page_two_rows", PageSeed(20, {{stroke(2, 5), stroke(6, 9), end}, {end}})},
        {"page_widest", PageSeed(32766, {{stroke(0, 32766), end}})},
        {"damaged_page_touching", PageSeed(20, {{stroke(2, 5), stroke(5, 9), end}})},
        {"damaged_page_count_0", PageSeed(20, {{}})},
        {"page_older_information_with_property_set", OldInfoPageSeed()},
    };
    for (const auto& [name, bytes] : pages) {
        // The file is a view of the seed's bytes and not a copy, so they must outlive both the
        // file and the archive.
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        bool refused = false;
        try {
            Image::ReadBWPageArchive(archive);
        } catch (const Vtrl::CCheckException&) {
            refused = true;
        }
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(refused, name.rfind("damaged_", 0) == 0) << name;
        WriteSeed(corpus, "bwpagearchive", name, {0}, bytes);
    }
    // Bitmap rows are padded to four bytes: three gray pixels take 4 bytes and two rows 8; three
    // colour pixels take 9, padded to 12, and two rows 24. The truncated seed has 23, one byte
    // short. A negative height means rows stored from the top down. The huge sides call for 97536
    // x 32512 bytes, more than a signed 32-bit size can hold, with 16 present.
    const std::pair<std::string, Bytes> bitmaps[] = {
        {"gray_3x2", BitmapSeed(3, -2, 8, 1078, 8)},
        {"color_3x2", BitmapSeed(3, -2, 24, 54, 24)},
        {"damaged_truncated", BitmapSeed(3, -2, 24, 54, 23)},
        {"damaged_bottom_up", BitmapSeed(3, 2, 24, 54, 24)},
        {"damaged_huge_sides", BitmapSeed(32512, -32512, 24, 54, 16)},
    };
    for (const auto& [name, bytes] : bitmaps) {
        // The bitmaps are written without a leading byte and are not loaded here, so this test
        // does not check their names against an outcome.
        WriteSeed(corpus, "mappedbitmap", name, {}, bytes);
    }
}

TEST(DocumentCorpus, SeedsLoadOrAreRefusedAsNamed)
{
    Vtrl::InitializeModules();
    const char* corpus = std::getenv("LUMIVEX_WRITE_DOCUMENT_CORPUS");
    for (const CSeed& seed : Seeds()) {
        SCOPED_TRACE(seed.Name);
        const Vtrl::CPtr<Vtrl::IObject> object = Make(seed.Selector);
        // Any CCheckException counts as a refusal, whatever its error name; the exact errors for
        // damaged converters are checked in that record's own tests.
        bool refused = false;
        try {
            TestSupport::LoadBytes(*object, seed.Archive, u"seed");
        } catch (const Vtrl::CCheckException&) {
            refused = true;
        }
        EXPECT_EQ(refused, seed.Name.rfind("damaged_", 0) == 0);
        // The harness's selector and control bytes (memory file, smallest buffer), then the archive.
        WriteSeed(corpus, "documentrecords", seed.Name, {seed.Selector, 0}, seed.Archive);
    }
}

} // namespace
