// Metadata from TIFF structures and EXIF blocks: tags filed at their paths with their types, and every
// damaged structure read within its bytes, without loops, without raising.
#include <gtest/gtest.h>

#include <vector>

#include "Image/metadata.h"
#include "common/bytesource.h"
#include "common/metadatafill.h"
#include "formattesting.h"

namespace {

// Builds a TIFF structure: a header, directories and out-of-line values, in either byte order.
class CTiffBuilder {
public:
    // Writes the header with a zero where the offset of the first directory belongs and remembers
    // that place for Directory to patch. The classic header takes 8 bytes; the BigTIFF one takes
    // 16, since it also states the offset size (8) and a reserved zero.
    explicit CTiffBuilder(bool little, bool big = false) : m_little(little), m_big(big)
    {
        if (big) {
            Bytes({uint8_t(little ? 'I' : 'M'), uint8_t(little ? 'I' : 'M')});
            Number(43, 2);
            Number(8, 2);
            Number(0, 2);
            m_firstIfdAt = m_bytes.size();
            Number(0, 8);
        } else {
            Bytes({uint8_t(little ? 'I' : 'M'), uint8_t(little ? 'I' : 'M')});
            Number(42, 2);
            m_firstIfdAt = m_bytes.size();
            Number(0, 4);
        }
    }
    // Count is written as given and never compared with Value, so a test can declare a count that
    // its bytes do not back.
    struct CEntry {
        uint16_t Tag;
        uint16_t Type;
        uint64_t Count;
        std::vector<uint8_t> Value; // in the structure's byte order; placed inline when it fits
    };
    // Appends a directory and returns its offset; the first one becomes the header's.
    uint64_t Directory(const std::vector<CEntry>& entries)
    {
        // The size of the value field decides what is stored inline. "Canon" with its zero takes 6
        // bytes: it goes out of line in a classic structure (4) and stays inline in BigTIFF (8).
        const size_t field = m_big ? 8 : 4;
        // Positions of the value fields, kept because the offsets of out-of-line values are known
        // only once the whole directory is written.
        std::vector<size_t> valueFields;
        const uint64_t at = m_bytes.size();
        Number(entries.size(), m_big ? 8 : 2);
        for (const CEntry& e : entries) {
            Number(e.Tag, 2);
            Number(e.Type, 2);
            Number(e.Count, m_big ? 8 : 4);
            valueFields.push_back(m_bytes.size());
            // Values are left-aligned in the field in both byte orders and padded with zeros. A
            // longer value leaves zeros here until its offset is patched in below.
            std::vector<uint8_t> inline_(field, 0);
            if (e.Value.size() <= field) {
                std::copy(e.Value.begin(), e.Value.end(), inline_.begin());
            }
            Bytes(inline_);
        }
        // A next-directory offset of zero ends the chain, so further directories are reached only
        // through pointers that the caller patches.
        Number(0, field);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].Value.size() > field) {
                const uint64_t valueAt = m_bytes.size();
                Bytes(entries[i].Value);
                Patch(valueFields[i], valueAt, field);
            }
        }
        // Only the first call sets the header's offset, so the image directory has to be built
        // before the others.
        if (!m_haveFirst) {
            Patch(m_firstIfdAt, at, field);
            m_haveFirst = true;
        }
        return at;
    }
    std::vector<uint8_t> Encode(std::initializer_list<uint64_t> values, int size) const
    {
        std::vector<uint8_t> out;
        for (uint64_t v : values) {
            for (int i = 0; i < size; ++i) {
                // For 0x0102 in two bytes the shifts are 0 and 8 in little-endian order, giving 02
                // 01, and 8 and 0 in big-endian order, giving 01 02.
                out.push_back(uint8_t(v >> (8 * (m_little ? i : size - 1 - i))));
            }
        }
        return out;
    }
    // Overwrites bytes already written and never grows the buffer: at + size must lie within it.
    void Patch(size_t at, uint64_t value, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            m_bytes[at + i] = uint8_t(value >> (8 * (m_little ? i : size - 1 - i)));
        }
    }
    // This is the builder's own buffer, not a copy, so it lives only as long as the builder and
    // changes with later calls.
    std::vector<uint8_t>& Result() { return m_bytes; }

private:
    void Bytes(const std::vector<uint8_t>& b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    void Number(uint64_t v, int size) { Bytes(Encode({v}, size)); }

    bool m_little;
    bool m_big;
    size_t m_firstIfdAt = 0;
    bool m_haveFirst = false;
    std::vector<uint8_t> m_bytes;
};

// TIFF text counts its closing zero, so the Count of an entry is the text's length plus one: 6 for
// "Canon".
std::vector<uint8_t> Text(const char* text, size_t withZeros = 1)
{
    std::vector<uint8_t> b(text, text + std::strlen(text));
    b.insert(b.end(), withZeros, 0);
    return b;
}

Vtrl::CPtr<Image::IMetadata> FillFrom(const std::vector<uint8_t>& block)
{
    Vtrl::CPtr<Image::IMetadata> root = Formats::NewRootMetadata();
    Formats::FillMetadataFromExif(block.data(), block.size(), *root);
    return root;
}

// A camera's EXIF block: image directory, EXIF directory and GPS directory.
std::vector<uint8_t> CameraBlock(bool little, bool big = false)
{
    CTiffBuilder b(little, big);
    using E = CTiffBuilder::CEntry;
    // Written first so that the header points at it. Its EXIF and GPS pointers are zeros for now,
    // as those directories have no offsets yet.
    const uint64_t ifd0 = b.Directory({
        E{271, 2, 6, Text("Canon")},
        E{272, 2, 13, Text("Canon EOS 5D")},
        E{273, 4, 1, b.Encode({8}, 4)}, // strip offsets: structure, not metadata
        E{274, 3, 1, b.Encode({6}, 2)},
        E{282, 5, 1, b.Encode({300, 1}, 4)},
        // BigTIFF points at directories with 8-byte offsets.
        E{34665, uint16_t(big ? 18 : 4), 1, b.Encode({0}, big ? 8 : 4)},
        E{34853, uint16_t(big ? 18 : 4), 1, b.Encode({0}, big ? 8 : 4)},
    });
    const uint64_t exif = b.Directory({
        E{33437, 5, 1, b.Encode({28, 10}, 4)},
        E{36867, 2, 20, Text("2024:01:02 03:04:05")},
        E{37500, 7, 4, {1, 2, 3, 4}},                       // maker note: not filed
        E{41988, 5, 1, b.Encode({5, 0}, 4)},                // zero denominator: skipped
        E{37377, 10, 1, b.Encode({uint32_t(-3), 4}, 4)},    // -3/4
        E{37378, 11, 1, b.Encode({0x40490FDB}, 4)},         // float pi
        E{37379, 12, 1, b.Encode({0x400921FB54442D18}, 8)}, // double pi
        E{37380, 8, 2, b.Encode({uint16_t(-2), 7}, 2)},     // signed shorts
        E{41728, 7, 1, {3}},                                // file source: bytes
        E{42016, 2, 6, {'a', 'b', 0, 'c', 'd', 0}},
        E{34855, 3, 1, b.Encode({400}, 2)},
    });
    const uint64_t gps = b.Directory({E{1, 2, 2, Text("N")}, E{2, 5, 3, b.Encode({51, 1, 30, 1, 0, 1}, 4)}});
    // Point the image directory at the others (the sixth and seventh entries).
    const size_t entry = big ? 20 : 12;
    // Skips the entry count to reach the first entry. An entry takes 12 bytes with its value field
    // at 8, or 20 with the field at 12. In the classic block the directory starts at 8 and its
    // entries at 10, so the EXIF pointer's field is at 10 + 5 * 12 + 8 = 78 and the GPS one at 90.
    const size_t first = size_t(ifd0) + (big ? 8 : 2);
    b.Patch(first + 5 * entry + (big ? 12 : 8), exif, big ? 8 : 4);
    b.Patch(first + 6 * entry + (big ? 12 : 8), gps, big ? 8 : 4);
    return b.Result();
}

// Reads an integer entry. A missing or non-integer entry fails the test with its path, and the
// test goes on with -999, which none of the callers expects.
int64_t Integer(const Vtrl::CPtr<Image::IMetadata>& root, const char16_t* path)
{
    int64_t v = -999;
    const auto entry = root->GetEntry(path);
    if (entry.IsNull() || !entry->GetInteger(v)) {
        ADD_FAILURE() << Vtrl::CUnicodeString(path).ToUtf8();
    }
    return v;
}

// The same expectations serve each form of the camera block, so byte order, prefix and offset size
// must make no difference to the metadata.
void ExpectCameraTags(const Vtrl::CPtr<Image::IMetadata>& root)
{
    EXPECT_EQ(Integer(root, u"/ifd/{id=274}"), 6);
    EXPECT_EQ(root->GetEntry(u"/ifd/{id=274}")->GetType(), Image::MT_Short);
    Vtrl::CUnicodeString text;
    EXPECT_TRUE(root->GetEntry(u"/ifd/{id=271}")->GetString(text));
    EXPECT_EQ(text, u"Canon");
    // The named path answers with the text of tag 272.
    EXPECT_TRUE(root->GetEntry(u"modelInformation")->GetString(text));
    EXPECT_EQ(text, u"Canon EOS 5D");
    // Strip offsets and directory pointers describe the layout of the file and would be
    // meaningless in the metadata.
    EXPECT_TRUE(root->GetEntry(u"/ifd/{id=273}").IsNull());
    EXPECT_TRUE(root->GetEntry(u"/ifd/{id=34665}").IsNull());
    Vtrl::rational r;
    EXPECT_TRUE(root->GetEntry(u"/ifd/{id=282}")->GetRational(r));
    EXPECT_EQ(r, Vtrl::rational(300));
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=33437}")->GetRational(r));
    // 28/10 is compared in lowest terms.
    EXPECT_EQ(r, Vtrl::rational(14, 5));
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=36867}")->GetString(text));
    EXPECT_EQ(text, u"2024:01:02 03:04:05");
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=37500}").IsNull());
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=41988}").IsNull());
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=37377}")->GetRational(r));
    EXPECT_EQ(r, Vtrl::rational(-3, 4));
    EXPECT_EQ(root->GetEntry(u"/ifd/exif/{id=37377}")->GetType(), Image::MT_SRational);
    double d = 0;
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=37378}")->GetDouble(d));
    EXPECT_NEAR(d, 3.14159265, 1e-6);
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=37379}")->GetDouble(d));
    EXPECT_DOUBLE_EQ(d, 3.141592653589793);
    Vtrl::CArray<int64_t> integers;
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=37380}")->GetIntegers(integers));
    ASSERT_EQ(integers.GetSize(), 2);
    // The stored short is 0xFFFE; read without its sign it would be 65534.
    EXPECT_EQ(integers[0], -2);
    EXPECT_EQ(integers[1], 7);
    Vtrl::CArray<uint8_t> bytes;
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=41728}")->GetBytes(bytes));
    ASSERT_EQ(bytes.GetSize(), 1);
    EXPECT_EQ(bytes[0], 3);
    Vtrl::CArray<Vtrl::CUnicodeString> texts;
    EXPECT_TRUE(root->GetEntry(u"/ifd/exif/{id=42016}")->GetStrings(texts));
    // One text value holds several strings, each closed by a zero: "ab" and "cd", with no empty
    // third one after the last zero.
    ASSERT_EQ(texts.GetSize(), 2);
    EXPECT_EQ(texts[1], u"cd");
    EXPECT_TRUE(root->GetEntry(u"/ifd/gps/{id=1}")->GetString(text));
    EXPECT_EQ(text, u"N");
    Vtrl::CArray<Vtrl::rational> fractions;
    EXPECT_TRUE(root->GetEntry(u"/ifd/gps/{id=2}")->GetRationals(fractions));
    // The third fraction is 0/1. A zero numerator is a value and is kept, unlike the zero
    // denominator of tag 41988.
    EXPECT_EQ(fractions.GetSize(), 3);
    // The EXIF tags make the root's photo test answer yes.
    int64_t photo = 0;
    EXPECT_TRUE(root->GetEntry(u"isPhoto")->GetInteger(photo));
    EXPECT_EQ(photo, 1);
}

TEST(MetadataFill, ExifBlocksInBothByteOrdersAndBigTiff)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        ExpectCameraTags(FillFrom(CameraBlock(little)));
        // The six-byte prefix shifts the whole block, yet the offsets inside still count from the
        // byte-order mark after it.
        std::vector<uint8_t> prefixed = {'E', 'x', 'i', 'f', 0, 0};
        const std::vector<uint8_t> block = CameraBlock(little);
        prefixed.insert(prefixed.end(), block.begin(), block.end());
        ExpectCameraTags(FillFrom(prefixed));
        // BigTIFF directories through the structure reader.
        const std::vector<uint8_t> big = CameraBlock(little, true);
        const Vtrl::CPtr<Formats::CByteSource> source = Formats::ViewMemorySource(big.data(), big.size(), u"b");
        Formats::CTiffStructure structure;
        uint64_t first = 0;
        // The header yields the offset of the first directory, which the fill below starts from,
        // so a failure here must end the test.
        ASSERT_TRUE(Formats::ReadTiffHeader(*source, 0, structure, first));
        EXPECT_TRUE(structure.BigTiff);
        Vtrl::CPtr<Image::IMetadata> root = Formats::NewRootMetadata();
        Formats::FillMetadataFromIfd(structure, first, *root);
        ExpectCameraTags(root);
    }
}

TEST(MetadataFill, FractionsThatDoNotFitAreLeftOut)
{
    CTiffBuilder b(true);
    using E = CTiffBuilder::CEntry;
    b.Directory({
        E{282, 5, 1, b.Encode({4294967294u, 2}, 4)}, // reduces to 2147483647/1
        E{283, 5, 1, b.Encode({4294967295u, 1}, 4)}, // does not fit
        E{270, 2, 0, {}},                            // no value at all
        E{305, 2, 3, {0, 0, 0}},                     // only zeros
    });
    const Vtrl::CPtr<Image::IMetadata> root = FillFrom(b.Result());
    Vtrl::rational r;
    // Fatal, because the next line dereferences the entry.
    ASSERT_FALSE(root->GetEntry(u"/ifd/{id=282}").IsNull());
    EXPECT_TRUE(root->GetEntry(u"/ifd/{id=282}")->GetRational(r));
    // The numerator 4294967294 is beyond a signed 32-bit number, but divided by 2 it is exactly
    // the largest one. The fraction must be reduced before its range is judged; 4294967295/1
    // cannot be reduced and is dropped.
    EXPECT_EQ(r, Vtrl::rational(2147483647));
    EXPECT_TRUE(root->GetEntry(u"/ifd/{id=283}").IsNull());
    EXPECT_TRUE(root->GetEntry(u"/ifd/{id=270}").IsNull());
    EXPECT_TRUE(root->GetEntry(u"/ifd/{id=305}").IsNull());
}

TEST(MetadataFill, DamagedStructuresAreReadWithinTheirBytes)
{
    using E = CTiffBuilder::CEntry;
    {
        // Pointers to itself, to the image directory and to each other: each directory once.
        CTiffBuilder b(true);
        const uint64_t ifd0 = b.Directory(
            {E{274, 3, 1, b.Encode({3}, 2)}, E{34665, 4, 1, b.Encode({0}, 4)}, E{34853, 4, 1, b.Encode({0}, 4)}});
        // After the 2-byte count and one 12-byte entry, the value field of the EXIF pointer lies 8
        // bytes into the second entry; the GPS pointer is one entry further. Both now lead back to
        // the directory that holds them, so a reader that does not remember visited directories
        // would never finish.
        b.Patch(size_t(ifd0) + 2 + 12 + 8, ifd0, 4);
        b.Patch(size_t(ifd0) + 2 + 24 + 8, ifd0, 4);
        EXPECT_EQ(Integer(FillFrom(b.Result()), u"/ifd/{id=274}"), 3);
    }
    {
        // Values and directories beyond the bytes, absurd counts and types.
        CTiffBuilder b(true);
        // Text of 100 bytes cannot be inline, so its four value bytes are read as the offset
        // 0xFFF0, far behind the block. The text of tag 272 starts at a valid offset, 8, and only
        // its length runs out of the block.
        b.Directory({
            E{271, 2, 100, {0xF0, 0xFF, 0, 0}},        // text far past the end
            E{272, 2, 0x40000000, {8, 0, 0, 0}},       // a count of a gigabyte
            E{274, 99, 1, {1, 0, 0, 0}},               // unknown type
            E{297, 3, 2, b.Encode({1, 2}, 2)},         // sound
            E{34665, 4, 1, b.Encode({0x7FFFFFF0}, 4)}, // EXIF beyond the end
            E{34853, 3, 1, b.Encode({8}, 2)},          // GPS pointer of the wrong type
        });
        const Vtrl::CPtr<Image::IMetadata> root = FillFrom(b.Result());
        EXPECT_TRUE(root->GetEntry(u"/ifd/{id=271}").IsNull());
        EXPECT_TRUE(root->GetEntry(u"/ifd/{id=272}").IsNull());
        EXPECT_TRUE(root->GetEntry(u"/ifd/{id=274}").IsNull());
        Vtrl::CArray<int64_t> pages;
        // The sound entry among the damaged ones must survive: a bad entry costs only itself, not
        // its directory.
        EXPECT_TRUE(root->GetEntry(u"/ifd/{id=297}")->GetIntegers(pages));
        EXPECT_EQ(pages.GetSize(), 2);
        EXPECT_TRUE(root->GetChild(u"/ifd/exif").IsNull());
    }
    {
        // A directory count of 65535 over a short block.
        std::vector<uint8_t> block = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1, 1, 3, 0};
        // 65535 entries would need 786,420 bytes, but only four follow: the start of an entry for
        // tag 257 (bytes 1, 1) of type 3. The incomplete entry must not be filed.
        EXPECT_TRUE(FillFrom(block)->GetEntry(u"/ifd/{id=257}").IsNull());
    }
    // Every prefix of a sound block, and every byte flipped, reads without a fault.
    const std::vector<uint8_t> block = CameraBlock(false);
    // Each prefix is copied into a vector of its own, so reading past the cut leaves the
    // allocation instead of quietly finding the rest of the block. The empty prefix and the whole
    // block are included.
    for (size_t size = 0; size <= block.size(); ++size) {
        FillFrom(std::vector<uint8_t>(block.begin(), block.begin() + std::ptrdiff_t(size)));
    }
    for (size_t i = 0; i < block.size(); ++i) {
        std::vector<uint8_t> flipped = block;
        // Changes four bits of one byte at a time, so counts, types, offsets and the header are
        // each damaged in turn. Nothing is asked of the result; an escaping exception or a crash
        // fails the test.
        flipped[i] ^= 0xA5;
        FillFrom(flipped);
    }
    // A prefix followed by no byte-order mark leaves the root without an image directory.
    EXPECT_TRUE(FillFrom({'E', 'x', 'i', 'f', 0, 0, 'X', 'X'})->GetChild(u"ifd").IsNull());
}

TEST(MetadataFill, FactsOfTheFile)
{
    Vtrl::CPtr<Image::IMetadata> root = Formats::NewRootMetadata();
    Formats::SetSourceFileFormat(*root, 10);
    Formats::SetTextEntry(*root, Formats::ImageTagPath(Formats::TagMake), u"Maker");
    EXPECT_EQ(Integer(root, u"img/sourceFileFormat"), 10);
    int64_t format = 0;
    EXPECT_TRUE(Formats::GetIntegerEntry(root, u"img/sourceFileFormat", format));
    EXPECT_EQ(format, 10);
    Vtrl::CUnicodeString text;
    EXPECT_TRUE(Formats::GetTextEntry(root, u"/ifd/{id=271}", text));
    EXPECT_EQ(text, u"Maker");
    // A null root is answered with false, so callers need not check for metadata first.
    EXPECT_FALSE(Formats::GetTextEntry(nullptr, u"/ifd/{id=271}", text));
    // The entry exists but holds text, and asking for it as an integer gives false.
    EXPECT_FALSE(Formats::GetIntegerEntry(root, u"/ifd/{id=271}", format));
}

} // namespace
