// The colour records: their layout, their builders, the fixed values, the archive form and the
// items arrays make of them.
#include "Image/colordescription.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Vtrl/memoryfile.h"

namespace {

using Image::CColorDescription;
using Image::CTextColorDescription;

constexpr CColorDescription Black{0, 0, 0, 255, 0, 0};
constexpr CColorDescription NoColor{255, 255, 255, 0, 1, -1};
constexpr CColorDescription White{255, 255, 255, 0, 1, 0x00FFFFFF};

TEST(ColorDescription, FieldsInOrder)
{
    EXPECT_EQ(offsetof(CColorDescription, Blue), 0u);
    EXPECT_EQ(offsetof(CColorDescription, Green), 1u);
    EXPECT_EQ(offsetof(CColorDescription, Red), 2u);
    EXPECT_EQ(offsetof(CColorDescription, Darkness), 3u);
    EXPECT_EQ(offsetof(CColorDescription, IsLight), 4u);
    EXPECT_EQ(offsetof(CColorDescription, Rgb), 8u);
    EXPECT_EQ(offsetof(CTextColorDescription, Color), 0u);
    EXPECT_EQ(offsetof(CTextColorDescription, IsReliable), 12u);
    EXPECT_EQ(CColorDescription(), NoColor);
    EXPECT_EQ(CTextColorDescription().Color, NoColor);
    EXPECT_EQ(CTextColorDescription().IsReliable, 0);
}

TEST(ColorDescription, FixedValues)
{
    static_assert(Image::NoColorDescription == NoColor && Image::WhiteColorDescription == White &&
                  Image::BlackColorDescription == Black);
    // No colour and white share their bytes; only the packed colour tells them apart.
    EXPECT_EQ(Image::ColorDescriptionFromBgr(255, 255, 255), White);
    EXPECT_EQ(Image::ColorDescriptionFromBgr(0, 0, 0), Black);
}

// Every builder against the spelled-out record; the three-byte, darkness and packed forms of one
// colour agree.
TEST(ColorDescription, Builders)
{
    const struct {
        uint8_t blue, green, red;
        CColorDescription expected;
    } colours[] = {
        {255, 255, 255, White},
        {0, 0, 0, Black},
        {0, 0, 255, {0, 0, 255, 179, 0, 0x000000FF}},         // pure red: Y 76
        {255, 0, 0, {255, 0, 0, 226, 0, 0x00FF0000}},         // pure blue: Y 29
        {0, 255, 0, {0, 255, 0, 105, 1, 0x0000FF00}},         // pure green: Y 150
        {128, 128, 128, {128, 128, 128, 127, 0, 0x00808080}}, // darkness 127 is dark
        {129, 129, 129, {129, 129, 129, 126, 1, 0x00818181}}, // darkness 126 is light
        {0x10, 0x20, 0x30, {0x10, 0x20, 0x30, 220, 0, 0x00102030}},
    };
    for (const auto& c : colours) {
        const CColorDescription fromBytes = Image::ColorDescriptionFromBgr(c.blue, c.green, c.red);
        EXPECT_EQ(fromBytes, c.expected) << int(c.blue) << " " << int(c.green) << " " << int(c.red);
        EXPECT_EQ(Image::ColorDescriptionFromPacked(fromBytes.Rgb), fromBytes);
        if (c.blue == c.green && c.green == c.red) {
            EXPECT_EQ(Image::ColorDescriptionFromDarkness(static_cast<uint8_t>(255 - c.red)), fromBytes);
        }
    }
    // Every darkness: a gray colour of its bytes, light below 127 exactly.
    for (int d = 0; d < 256; ++d) {
        const CColorDescription gray = Image::ColorDescriptionFromDarkness(static_cast<uint8_t>(d));
        EXPECT_EQ(gray.Darkness, d);
        EXPECT_EQ(gray.IsLight, d < 127 ? 1 : 0);
        EXPECT_EQ(gray.Rgb, (255 - d) * 0x010101);
    }
}

TEST(ColorDescription, PackedWords)
{
    EXPECT_EQ(Image::ColorDescriptionFromPacked(-1), NoColor);
    EXPECT_EQ(Image::ColorDescriptionFromPacked(0x00FFFFFF), White);
    // Bits 24-31 stay in the packed colour; the bytes come from bits 0-23.
    const CColorDescription high = Image::ColorDescriptionFromPacked(static_cast<int32_t>(0xAB102030));
    EXPECT_EQ(high, (CColorDescription{0x10, 0x20, 0x30, 220, 0, static_cast<int32_t>(0xAB102030)}));
    EXPECT_EQ(Image::ColorDescriptionFromPacked(0x7F0000FF), (CColorDescription{0, 0, 255, 179, 0, 0x7F0000FF}));
}

std::vector<uint8_t> StoredBytesOfColourRecord(const CColorDescription& color)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    Image::WriteColorDescription(archive, color);
    archive.Close();
    return {file.GetBuffer(), file.GetBuffer() + file.GetLength()};
}

CColorDescription LoadedColourRecord(std::vector<uint8_t> bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    return Image::ReadColorDescription(archive);
}

// The record travels as its packed colour alone: fields that disagree with it are rebuilt, and
// the no-colour value, white and a high byte come back as they went.
TEST(ColorDescription, ArchiveKeepsThePackedColourAlone)
{
    const CColorDescription odd{1, 2, 3, 4, 1, 0x00112233};
    EXPECT_EQ(StoredBytesOfColourRecord(odd), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0}));
    EXPECT_EQ(LoadedColourRecord(StoredBytesOfColourRecord(odd)), Image::ColorDescriptionFromPacked(0x00112233));
    for (const CColorDescription& c :
         {NoColor, White, Black, Image::ColorDescriptionFromPacked(static_cast<int32_t>(0xAB102030))}) {
        EXPECT_EQ(LoadedColourRecord(StoredBytesOfColourRecord(c)), c);
    }
    EXPECT_EQ(StoredBytesOfColourRecord(NoColor), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    // Three bytes are not a record.
    EXPECT_ANY_THROW(LoadedColourRecord({1, 2, 3}));
}

// New items of SetSize, also in memory that held other records before.
template <class A>
void ExpectNewItems(A& array, const typename A::value_type& expected, const typename A::value_type& other)
{
    array.SetSize(5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(array[i], expected) << i;
        array[i] = other;
    }
    array.SetSize(1);
    array.SetSize(5);
    EXPECT_EQ(array[0], other);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(array[i], expected) << i;
    }
    array.InsertAt(other, 0, 20);
    EXPECT_EQ(array[24], expected);
}

TEST(ColorDescription, ArraysMakeBlackItems)
{
    const CColorDescription red{0, 0, 255, 179, 0, 0xFF};
    Vtrl::CArray<CColorDescription> colours;
    ExpectNewItems(colours, Black, red);
    Vtrl::CFastArray<CColorDescription, 2> fast;
    ExpectNewItems(fast, Black, red);
    Vtrl::CMallocArray<CColorDescription> onMalloc;
    ExpectNewItems(onMalloc, Black, red);
}

TEST(ColorDescription, ArraysMakeNoColourTextItems)
{
    const CTextColorDescription measured{Black, 1};
    Vtrl::CArray<CTextColorDescription> colours;
    ExpectNewItems(colours, CTextColorDescription{NoColor, 0}, measured);
    Vtrl::CFastArray<CTextColorDescription, 4> fast;
    ExpectNewItems(fast, CTextColorDescription{NoColor, 0}, measured);
}

} // namespace
