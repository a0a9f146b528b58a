// The BMP format: every depth, coding, header and row order against hand-built fixtures, damaged
// headers, run-length codes, the writer's files, and packed bitmaps in global memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Image/bmpformat.h"
#include "Image/imagefile.h"
#include "Image/metadata.h"
#include "Vtrl/memoryfile.h"
#include "bmpfixtures.h"
#include "bmpformat.h"
#include "bmprows.h"
#include "formattesting.h"
#include "os/globalmemory.h"

namespace {

using BmpFixtures::CBmpFixture;
using BmpFixtures::PackRows;
using namespace FormatTesting;
using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Vtrl::CPtr;

// A new format object on each call, so no test depends on what another one left in it.
CPtr<Image::IBmpImageFileFormat> Format()
{
    return CPtr<Image::IBmpImageFileFormat>(new Bmp::CBmpFileFormat());
}

// Takes the way a caller takes, through a file on disk and OpenFile. Bad headers are expected to
// throw in here, which is why the damaged-header tests wrap this call alone, with no page asked
// for.
CPtr<Image::IImageFile> OpenBytes(const std::vector<uint8_t>& bytes)
{
    return Format()->OpenFile(TempFile("fixture.bmp", bytes));
}

// Values below `limit`, or full 32-bit ones for limit 0, since 2^32 itself does not fit the
// parameter. The same seed gives the same values on each run, so a failure can be repeated.
std::vector<uint32_t> RandomValues(int32_t w, int32_t h, uint32_t limit, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> values(static_cast<size_t>(w) * h);
    for (uint32_t& v : values) {
        v = limit == 0 ? static_cast<uint32_t>(random()) : static_cast<uint32_t>(random() % limit);
    }
    return values;
}

// The same level in all three channels, which is what makes a palette count as gray in the tests
// below.
std::array<uint8_t, 3> Gray(uint8_t level)
{
    return {level, level, level};
}

// The colour of a masked channel, by the definition: the channel's bits scaled to 0..255 (the top 8
// bits of wider channels).
uint8_t Channel(uint32_t v, uint32_t mask)
{
    // A channel without a mask reads as 0. The loop below also relies on this return: with no bit
    // set in the mask it would go on shifting past 31.
    if (mask == 0) {
        return 0;
    }
    // The position of the lowest set bit, for example 11 for 0xF800.
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    int bits = 0;
    // Counts the run of set bits from there. The bound of 32 matters for masks that reach the top
    // bit: 0xFF000000 has shift 24 and stops at 8 bits instead of shifting by 32.
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1) != 0) {
        ++bits;
    }
    uint64_t c = (v & mask) >> shift;
    // Wider channels lose their low bits rather than being scaled: the 10-bit value 0x200 becomes
    // 0x80.
    if (bits > 8) {
        c >>= bits - 8;
        bits = 8;
    }
    const uint64_t max = (uint64_t{1} << bits) - 1;
    // Half the maximum is added so that the division rounds to the nearest level. For 5 bits, 16
    // gives (4080 + 15) / 31 = 132, and the full value 31 gives 255.
    return static_cast<uint8_t>((c * 255 + max / 2) / max);
}

// One way of storing a bitmap. The test turns it into a fixture, and Expected turns the same
// values into the pixels that should come back.
struct CVariant {
    const char* Name;
    uint32_t HeaderSize;
    uint16_t BitCount;
    uint32_t Compression;
    // Red, green, blue and, where present, alpha. Empty when the depth needs none or uses the
    // default layout that Expected fills in.
    std::vector<uint32_t> Masks;
    // Gray palettes give gray (or black-and-white) images.
    bool GrayPalette;
    // Stored as a negative height, with the rows packed top row first.
    bool TopDown;
};

// The expected pixels (the form Pixels gives) of `values` stored with `variant` and `palette`.
std::vector<uint8_t> Expected(const CVariant& variant, const std::vector<uint32_t>& values,
                              const std::vector<std::array<uint8_t, 3>>& palette, Image::TImageColorType type)
{
    std::vector<uint8_t> out;
    std::vector<uint32_t> masks = variant.Masks;
    // Without masks a 16-bit pixel is 5-5-5 with its top bit unused, and a 32-bit one has blue in
    // the lowest byte and an unused top byte.
    if (masks.empty() && variant.BitCount == 16) {
        masks = {0x7C00, 0x03E0, 0x001F};
    } else if (masks.empty() && variant.BitCount == 32) {
        masks = {0xFF0000, 0xFF00, 0xFF};
    }
    for (uint32_t v : values) {
        std::array<uint8_t, 3> bgr{};
        if (variant.BitCount <= 8) {
            // An index past the end of the table is black.
            bgr = v < palette.size() ? palette[v] : std::array<uint8_t, 3>{0, 0, 0};
        } else if (variant.BitCount == 24) {
            // PackRows writes the low byte first, so the low byte of a value is the blue one.
            bgr = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
        } else {
            // The masks come red first and the pixels blue first, hence the reversed indexes.
            bgr = {Channel(v, masks[2]), Channel(v, masks[1]), Channel(v, masks[0])};
        }
        if (type == ICT_RGB) {
            out.insert(out.end(), bgr.begin(), bgr.end());
        } else if (type == ICT_Gray) {
            // Gray pages hold darkness, not brightness: palette level 255 gives 0. One channel is
            // enough, as this type is expected for gray palettes alone.
            out.push_back(static_cast<uint8_t>(255 - bgr[2]));
        } else {
            // In black-and-white pages 1 is black, so the darker half of the levels gives 1.
            out.push_back(bgr[2] < 128 ? 1 : 0);
        }
    }
    return out;
}

// Packs the same random values once per variant and width, reads them back through the module, and
// compares with what Expected works out from the format's definition.
TEST(BmpVariants, EveryDepthHeaderAndOrderGivesTheStoredPixels)
{
    // Columns as in CVariant. Header sizes 12 and 16 end before the compression field, so those
    // variants must have compression 0. The 56-byte header has room for four masks, so its unused
    // alpha mask is spelled out as 0.
    const std::vector<CVariant> variants = {
        {"1-bit gray", 40, 1, 0, {}, true, false},
        {"1-bit gray top-down", 40, 1, 0, {}, true, true},
        {"1-bit colour", 40, 1, 0, {}, false, false},
        {"2-bit", 40, 2, 0, {}, false, false},
        {"4-bit gray", 40, 4, 0, {}, true, false},
        {"4-bit colour", 40, 4, 0, {}, false, true},
        {"8-bit gray", 40, 8, 0, {}, true, false},
        {"8-bit colour", 124, 8, 0, {}, false, false},
        {"8-bit core", 12, 8, 0, {}, false, false},
        {"4-bit core", 12, 4, 0, {}, true, false},
        {"8-bit OS/2 64", 64, 8, 0, {}, false, false},
        {"8-bit OS/2 16", 16, 8, 0, {}, true, true},
        {"16-bit 555", 40, 16, 0, {}, false, false},
        {"16-bit 565", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, false, true},
        {"16-bit 444 in a v4 header", 108, 16, 3, {0x0F00, 0x00F0, 0x000F}, false, false},
        {"24-bit", 40, 24, 0, {}, false, false},
        {"24-bit top-down v5", 124, 24, 0, {}, false, true},
        {"24-bit core", 12, 24, 0, {}, false, false},
        {"32-bit", 40, 32, 0, {}, false, false},
        {"32-bit 10-10-10", 40, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}, false, false},
        {"32-bit alpha bitfields", 40, 32, 6, {0x0000FF00, 0x00FF0000, 0xFF000000, 0xFF}, false, true},
        {"32-bit bitfields v3 header", 56, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0}, false, false},
    };
    // Widths around the byte and word boundaries of every depth; heights above one band of lines.
    for (const CVariant& v : variants) {
        // At 1 bit, 9 pixels spill into a second byte and 33 into a second 4-byte group: (33 + 31)
        // / 32 * 4 gives a stride of 8. The odd widths leave padding at the end of rows at most
        // depths.
        for (int32_t w : {1, 3, 7, 9, 33}) {
            const int32_t h = 5;
            SCOPED_TRACE(std::string(v.Name) + " width " + std::to_string(w));
            CBmpFixture f;
            f.HeaderSize = v.HeaderSize;
            f.Width = w;
            f.Height = v.TopDown ? -h : h;
            f.BitCount = v.BitCount;
            f.Compression = v.Compression;
            f.Masks = v.Masks;
            // 32 bits need the special value 0, because shifting a 32-bit 1 by 32 is undefined.
            const uint32_t limit = v.BitCount <= 8 ? (1u << v.BitCount) : v.BitCount == 32 ? 0 : 1u << v.BitCount;
            // The seed depends on width and depth, so variants of equal depth and width get the
            // same values and differ just in how these are stored.
            std::vector<uint32_t> values = RandomValues(w, h, limit, static_cast<uint32_t>(w * 131 + v.BitCount));
            if (v.BitCount <= 8) {
                const int entries = 1 << v.BitCount;
                for (int i = 0; i < entries; ++i) {
                    // At 1 bit, index 0 is white and index 1 black. At greater depths level 255 -
                    // i makes the darkness equal to the index, so 4-bit gray runs from 0 to 15.
                    const auto level = static_cast<uint8_t>(v.BitCount == 1 ? (i == 0 ? 255 : 0) : 255 - i);
                    // The colour entries differ from channel to channel, so swapped channels would
                    // show up in the comparison.
                    f.Palette.push_back(v.GrayPalette ? Gray(level)
                                                      : std::array<uint8_t, 3>{static_cast<uint8_t>(i * 7),
                                                                               static_cast<uint8_t>(255 - i),
                                                                               static_cast<uint8_t>(i * 3 + 1)});
                }
            }
            // `values` are top-down in both cases. PackRows alone deals with the stored order,
            // which is why Expected does not look at TopDown.
            f.Pixels = PackRows(values, w, h, v.BitCount, v.TopDown);
            CPtr<Image::IImageFile> file = OpenBytes(f.Build());
            ASSERT_EQ(file->GetPageCount(), 1);
            CPtr<Image::IImage> page = file->GetPage(0);
            // Unequal palette channels or more than 8 bits give colour, a 1-bit gray table gives a
            // black-and-white page, and deeper gray tables give a gray page.
            const Image::TImageColorType expectedType = !v.GrayPalette || v.BitCount > 8 ? ICT_RGB
                                                        : v.BitCount == 1                ? ICT_RLE
                                                                                         : ICT_Gray;
            // The type decides how many bytes a pixel takes in Pixels and what they mean, so
            // comparing pixels after a mismatch would say nothing.
            ASSERT_EQ(page->GetColorType(), expectedType);
            EXPECT_EQ(page->GetImageInfo()->GetWidth(), w);
            EXPECT_EQ(page->GetImageInfo()->GetHeight(), h);
            EXPECT_EQ(Pixels(page), Expected(v, values, f.Palette, expectedType));
        }
    }
}

// The two files differ in the sign of the height and in the order of the stored rows, and must
// give equal pages.
TEST(BmpVariants, BothRowOrdersGiveTheSameImage)
{
    // 50 pixels of 3 bytes make 150, padded to a stride of 152, so padding is skipped between rows
    // in both orders.
    const int32_t w = 50;
    const int32_t h = 2000; // several bands of lines
    const std::vector<uint32_t> values = RandomValues(w, h, 1u << 24, 7);
    std::vector<uint8_t> images[2];
    for (bool topDown : {false, true}) {
        CBmpFixture f;
        f.Width = w;
        f.Height = topDown ? -h : h;
        f.Pixels = PackRows(values, w, h, 24, topDown);
        // Rows asked from the bottom up, across band boundaries.
        std::vector<int32_t> order;
        // Descending page lines mean forward reading in the bottom-up file and backward reading in
        // the top-down one.
        for (int32_t y = h - 1; y >= 0; --y) {
            order.push_back(y);
        }
        // The rows come back in page order however they are asked for; the shuffled run-length
        // test below relies on the same.
        images[topDown ? 1 : 0] = Pixels(OpenBytes(f.Build())->GetPage(0), order);
    }
    EXPECT_EQ(images[0], images[1]);
}

TEST(BmpVariants, PalettePolarityOfOneBitRows)
{
    // (white, black): set bits are black; (black, white): clear bits are black; two grays: the darker.
    struct Case {
        // Colours of index 0 and index 1. Neither pair is bound to be pure black and white: the
        // darker colour of the two is the black one.
        std::array<uint8_t, 3> zero;
        std::array<uint8_t, 3> one;
        uint8_t setPixel; // what a set bit becomes
    };
    for (const Case& c : {Case{Gray(255), Gray(0), 1}, Case{Gray(0), Gray(255), 0}, Case{Gray(40), Gray(200), 0},
                          Case{Gray(200), Gray(40), 1}}) {
        CBmpFixture f;
        f.Width = 9;
        f.Height = 1;
        f.BitCount = 1;
        f.Palette = {c.zero, c.one};
        // The ninth pixel is the top bit of the second byte, so a reader that handles whole bytes
        // alone would miss it. The other bytes are padding to 4.
        f.Pixels = {0xAA, 0x80, 0, 0}; // 1 0 1 0 1 0 1 0 | 1
        CPtr<Image::IImage> page = OpenBytes(f.Build())->GetPage(0);
        ASSERT_EQ(page->GetColorType(), ICT_RLE);
        // `s` stands where a bit is set and `u` where it is clear. For (40, 200) a set bit is the
        // lighter colour, so s is 0 and u is 1.
        const uint8_t s = c.setPixel;
        const auto u = static_cast<uint8_t>(1 - s);
        EXPECT_EQ(Pixels(page), (std::vector<uint8_t>{s, u, s, u, s, u, s, u, s}));
    }
    // One colour for both indexes: a gray page of that darkness.
    CBmpFixture same;
    // The height stays at the fixture's default of 1. With equal entries there is no darker colour
    // to make black, so the page becomes gray and keeps the level.
    same.Width = 2;
    same.BitCount = 1;
    same.Palette = {Gray(100), Gray(100)};
    // Bits 0 and 1, so both indexes are used and both must give darkness 255 - 100 = 155.
    same.Pixels = {0x40, 0, 0, 0};
    CPtr<Image::IImage> page = OpenBytes(same.Build())->GetPage(0);
    EXPECT_EQ(page->GetColorType(), ICT_Gray);
    EXPECT_EQ(Pixels(page), (std::vector<uint8_t>{155, 155}));
}

TEST(BmpVariants, ShortTablesPadWithBlackAndColorsUsedCounts)
{
    // An 8-bit bitmap with a table of 2 entries (biClrUsed 2): other indexes are black.
    CBmpFixture f;
    f.Width = 4;
    f.BitCount = 8;
    // Must agree with the two entries written, since 0 would stand for a full table of 256.
    f.ColorsUsed = 2;
    f.Palette = {{10, 20, 30}, {40, 50, 60}};
    // Indexes 2 and 255 lie just past the table and at the far end of the range. Four pixels fill
    // the row without padding.
    f.Pixels = {0, 1, 2, 255};
    CPtr<Image::IImage> page = OpenBytes(f.Build())->GetPage(0);
    ASSERT_EQ(page->GetColorType(), ICT_RGB);
    EXPECT_EQ(Pixels(page), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 0, 0, 0, 0, 0, 0}));
}

TEST(BmpVariants, ResolutionAndMetadata)
{
    CBmpFixture f;
    // 11811 pixels per metre * 0.0254 = 299.9994, which must round to 300 and not be cut to 299.
    // 3780 gives 96.012, so 96.
    f.XPelsPerMeter = 11811;
    f.YPelsPerMeter = 3780;
    f.Pixels = {1, 2, 3, 0};
    CPtr<Image::IImageFile> file = OpenBytes(f.Build());
    CPtr<Image::IImageInfo> info = file->GetPageInfo(0);
    EXPECT_EQ(info->GetHorizontalResolution(), 300);
    EXPECT_EQ(info->GetVerticalResolution(), 96);
    int64_t format = 0;
    ASSERT_TRUE(info->GetMetadata()->GetEntry(u"img/sourceFileFormat")->GetInteger(format));
    // The same number as the format's own id, checked a few lines below.
    EXPECT_EQ(format, 1);
    // Each information has its own tree.
    EXPECT_NE(file->GetPageInfo(0)->GetMetadata().Get(), info->GetMetadata().Get());
    EXPECT_EQ(file->GetFileFormat()->GetId(), 1);
    // Pages count from 0, so 1 is the first index out of range. A wrong argument is expected as an
    // internal error, while damaged file data is expected as a check error.
    ExpectInternalError([&] { file->GetPage(1); }, "page 1");
    ExpectInternalError([&] { file->GetPageInfo(-1); }, "page -1");
}

// --- Damaged headers -----------------------------------------------------------------------------

CBmpFixture Valid8Bit()
{
    // A 3 x 2 gray bitmap that opens as it stands; the damaged cases each change something in a
    // fresh copy. The palette level equals the index, so a pixel's darkness is 255 - index.
    CBmpFixture f;
    f.Width = 3;
    f.Height = 2;
    f.BitCount = 8;
    for (int i = 0; i < 256; ++i) {
        f.Palette.push_back(Gray(static_cast<uint8_t>(i)));
    }
    // Two rows of 3 pixels and 1 padding byte, bottom row first: 4 5 6 is the top row of the page
    // and comes back first, as 251 250 249.
    f.Pixels = {1, 2, 3, 0, 4, 5, 6, 0};
    return f;
}

// Each case must already fail in OpenFile, with the error that tells invalid, too large and
// unsupported files apart.
TEST(BmpDamaged, HeadersAndDataThatDoNotFitAreRefusedBeforeDecoding)
{
    using Image::ERR_IMAGE_INVALID_IMAGE_FILE;
    using Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG;
    using Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT;
    struct Case {
        const char* name;
        // Edits the valid fixture in place before it is built.
        std::function<void(CBmpFixture&)> change;
        const Vtrl::CError* error;
    };
    // The size limit lies between 32512 and 32513 and holds for both row orders. For header size
    // 0, Build's resize drops the header, but the first palette entry, four zero bytes, then lies
    // where the size is read, so it still reads as 0.
    const Case cases[] = {
        {"header size 0", [](CBmpFixture& f) { f.HeaderSize = 0; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"header size 41", [](CBmpFixture& f) { f.HeaderSize = 41; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"header size 4000", [](CBmpFixture& f) { f.HeaderSize = 4000; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"width 0", [](CBmpFixture& f) { f.Width = 0; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"width -3", [](CBmpFixture& f) { f.Width = -3; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"height 0", [](CBmpFixture& f) { f.Height = 0; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"height INT32_MIN", [](CBmpFixture& f) { f.Height = INT32_MIN; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"width 32513", [](CBmpFixture& f) { f.Width = 32513; }, &ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG},
        {"height -32513", [](CBmpFixture& f) { f.Height = -32513; }, &ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG},
        {"width INT32_MAX", [](CBmpFixture& f) { f.Width = INT32_MAX; }, &ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG},
        {"3 bits", [](CBmpFixture& f) { f.BitCount = 3; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"0 bits", [](CBmpFixture& f) { f.BitCount = 0; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"64 bits", [](CBmpFixture& f) { f.BitCount = 64; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"RLE4 at 8 bits", [](CBmpFixture& f) { f.Compression = 2; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"bitfields at 8 bits", [](CBmpFixture& f) { f.Compression = 3; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"embedded JPEG", [](CBmpFixture& f) { f.Compression = 4; }, &ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT},
        {"embedded PNG", [](CBmpFixture& f) { f.Compression = 5; }, &ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT},
        {"CMYK", [](CBmpFixture& f) { f.Compression = 11; }, &ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT},
        {"compression 99", [](CBmpFixture& f) { f.Compression = 99; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"OS/2 Huffman",
         [](CBmpFixture& f) {
             // Compression 3 depends on the header: with 40 bytes it means bitfields, which are
             // invalid at 8 bits, while with 64 bytes it names another coding, known but
             // unsupported.
             f.HeaderSize = 64;
             f.Compression = 3;
         },
         &ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT},
        {"pixels inside the headers", [](CBmpFixture& f) { f.PixelOffset = 20; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"pixels past the end", [](CBmpFixture& f) { f.PixelOffset = 100000; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"pixels at 2^32 - 1", [](CBmpFixture& f) { f.PixelOffset = 0xFFFFFFFF; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"last row one byte short", [](CBmpFixture& f) { f.Pixels.resize(6); }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"no rows", [](CBmpFixture& f) { f.Pixels.clear(); }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"height larger than the rows", [](CBmpFixture& f) { f.Height = 3; }, &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"table cut by the end of the file",
         [](CBmpFixture& f) {
             // Three entries end the file at byte 54 + 12 = 66, while the offset claims rows after
             // a full table at 1078.
             f.Palette.resize(3);
             f.PixelOffset = 54 + 1024;
             f.Pixels.clear();
         },
         &ERR_IMAGE_INVALID_IMAGE_FILE},
        {"width times depth beyond the rows",
         [](CBmpFixture& f) {
             // The largest side that passes the size limit, so the refusal must come from
             // comparing the data needed, 32512 * 32512 = 1057030144 bytes, with the 8 that are
             // there.
             f.Width = 32512;
             f.Height = 32512;
         },
         &ERR_IMAGE_INVALID_IMAGE_FILE},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case, so that changes do not add up.
        CBmpFixture f = Valid8Bit();
        c.change(f);
        // Built outside the checked call, so that an exception from the fixture cannot pass for
        // the expected one.
        const std::vector<uint8_t> bytes = f.Build();
        ExpectCheckError([&] { OpenBytes(bytes); }, *c.error, c.name);
    }
    // The unchanged fixture opens; so does one whose last row lacks only its padding.
    EXPECT_EQ(Pixels(OpenBytes(Valid8Bit().Build())->GetPage(0)), (std::vector<uint8_t>{251, 250, 249, 254, 253, 252}));
    CBmpFixture unpadded = Valid8Bit();
    // A full first row of 4 bytes and the 3 pixels of the last one. With 6 bytes, as in the case
    // above, a pixel would be missing.
    unpadded.Pixels.resize(7);
    // The rows are read too, since an open that succeeds says nothing about the short last row.
    EXPECT_NO_THROW(Pixels(OpenBytes(unpadded.Build())->GetPage(0)));
}

TEST(BmpDamaged, MasksThatAreNoSingleRunOfBitsAreRefused)
{
    // In turn: a red mask with a gap, a red mask above the 16 bits of a pixel, and a blue mask of
    // 10101. Each set has one bad mask, so each channel rule is tested by itself.
    for (const std::vector<uint32_t>& masks : std::vector<std::vector<uint32_t>>{
             {0xF0F0, 0x0F00, 0x000F}, {0x10000, 0xFF00, 0xFF}, {0xF800, 0x07E0, 0x0015}}) {
        CBmpFixture f;
        f.Width = 2;
        f.BitCount = 16;
        f.Compression = 3;
        f.Masks = masks;
        // Two 16-bit pixels fill the row exactly, so missing data cannot be the reason for the
        // refusal.
        f.Pixels = {0, 0, 0, 0};
        const std::vector<uint8_t> bytes = f.Build();
        ExpectCheckError([&] { OpenBytes(bytes); }, Image::ERR_IMAGE_INVALID_IMAGE_FILE, "masks");
    }
}

TEST(BmpDamaged, ShortFilesAndOtherSignatures)
{
    const std::vector<uint8_t> valid = Valid8Bit().Build();
    // The cuts: nothing, half a signature, the signature alone, one byte short of the 14-byte file
    // header, one byte short of the header's size field, just after the bit count, and one byte
    // short of the 54 bytes of both headers.
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{13}, size_t{17}, size_t{30}, size_t{53}}) {
        std::vector<uint8_t> bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
        ExpectCheckError([&] { OpenBytes(bytes); }, Image::ERR_IMAGE_INVALID_IMAGE_FILE,
                         "length " + std::to_string(length));
    }
    // All but the second signature byte is still valid, so the signature alone must lead to the
    // refusal.
    std::vector<uint8_t> other = valid;
    other[1] = 'A'; // an OS/2 bitmap array
    ExpectCheckError([&] { OpenBytes(other); }, Image::ERR_IMAGE_INVALID_IMAGE_FILE, "BA");
}

TEST(BmpDamaged, ARowSourceShortenedAfterOpeningIsADataError)
{
    CBmpFixture f = Valid8Bit();
    const Vtrl::CUnicodeString path = TempFile("shrinks.bmp", f.Build());
    // Opened while the file is complete, so the checks against its length pass and cannot catch
    // what follows.
    CPtr<Image::IImageFile> file = Format()->OpenFile(path);
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Leaves 3 of the 8 pixel bytes: the pixels of the bottom row and nothing of the top one.
    bytes.resize(bytes.size() - 5);
    WriteBytes(path, bytes);
    // Getting the page is outside the expected failure; the error must come when the rows are
    // read.
    CPtr<Image::IImage> page = file->GetPage(0);
    ExpectCheckError([&] { Pixels(page); }, Image::ERR_IMAGE_INVALID_IMAGE_FILE, "shrunk");
}

// --- Run-length coding ---------------------------------------------------------------------------

TEST(BmpRle, EveryCodeOfEightAndFourBitData)
{
    // `codes` is the raw stream and `expected` the indexes it must give, whatever the stream
    // leaves out being index 0.
    struct Case {
        const char* name;
        uint16_t bitCount;
        int32_t width;
        int32_t height;
        std::vector<uint8_t> codes;
        // Indexes, rows top-down.
        std::vector<uint8_t> expected;
    };
    // A pair is a count and a value. After a count of 0, the value 0 ends the line, 1 ends the
    // bitmap, 2 moves by the two bytes that follow, and 3 or more is the length of an absolute
    // run, padded to an even number of bytes. At 4 bits a value byte holds two indexes used in
    // turn: 5 times 0x12 gives 1 2 1 2 1.
    const Case cases[] = {
        {"runs and end of line", 8, 4, 2, {2, 5, 2, 6, 0, 0, 4, 7, 0, 1}, {7, 7, 7, 7, 5, 5, 6, 6}}, // stored bottom
                                                                                                     // row first
        {"absolute run of odd length, padded", 8, 4, 1, {0, 3, 1, 2, 3, 0, 1, 9, 0, 1}, {1, 2, 3, 9}},
        {"delta right and up",
         8,
         4,
         3,
         {1, 1, 0, 2, 2, 1, 1, 2, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0}}, // row 0 stored: 1 at x 0; delta (2, 1): row 1 from x 3
        {"end of bitmap leaves index 0", 8, 3, 2, {3, 4, 0, 1, 3, 9}, {0, 0, 0, 4, 4, 4}},
        {"data that ends without a code", 8, 3, 2, {3, 4}, {0, 0, 0, 4, 4, 4}},
        {"runs past the width are cut", 8, 3, 2, {200, 4, 0, 0, 5, 1, 0, 1}, {1, 1, 1, 4, 4, 4}},
        {"absolute run past the width", 8, 2, 1, {0, 4, 1, 2, 3, 4, 0, 1}, {1, 2}},
        {"four-bit runs alternate", 4, 5, 1, {5, 0x12, 0, 1}, {1, 2, 1, 2, 1}},
        {"four-bit absolute of 3 in 2 bytes, no padding", 4, 5, 1, {0, 3, 0x34, 0x50, 2, 0x77, 0, 1}, {3, 4, 5, 7, 7}},
        {"four-bit absolute of 5 needs 3 bytes and 1 pad",
         4,
         6,
         1,
         {0, 5, 0x12, 0x34, 0x50, 0, 1, 0xAA, 0, 1},
         {1, 2, 3, 4, 5, 10}},
        {"delta beyond the last row", 8, 2, 2, {1, 3, 0, 2, 0, 200, 1, 5}, {0, 0, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBmpFixture f;
        f.Width = c.width;
        f.Height = c.height;
        f.BitCount = c.bitCount;
        // Compression 1 is run-length coding at 8 bits and 2 at 4 bits; the depth and the code
        // must agree or the file is refused.
        f.Compression = c.bitCount == 8 ? 1 : 2;
        for (int i = 0; i < (1 << c.bitCount); ++i) {
            // Blue carries the index, so each decoded index can be read off the page. The constant
            // red of 7 keeps the table from being gray, which would change the page's type.
            f.Palette.push_back(std::array<uint8_t, 3>{static_cast<uint8_t>(i), 0, 7});
        }
        f.Pixels = c.codes;
        CPtr<Image::IImage> page = OpenBytes(f.Build())->GetPage(0);
        ASSERT_EQ(page->GetColorType(), ICT_RGB);
        std::vector<uint8_t> expected;
        for (uint8_t index : c.expected) {
            // The same palette entry spelled out: blue is the index, green 0, red 7.
            expected.insert(expected.end(), {index, 0, 7});
        }
        EXPECT_EQ(Pixels(page), expected);
    }
}

// A plain encoder of index rows: runs of equal indexes and absolute stretches, bottom row first,
// with a delta over every all-zero row.
std::vector<uint8_t> EncodeRle8(const std::vector<uint8_t>& indexes, int32_t w, int32_t h)
{
    std::vector<uint8_t> out;
    // Zero rows met since the last coded row. They are written as a delta once a coded row
    // follows; those at the very end are left to the end-of-bitmap code.
    int32_t pendingRows = 0;
    for (int32_t s = 0; s < h; ++s) {
        // `s` counts stored rows, so s = 0 is the last row of `indexes`.
        const uint8_t* row = indexes.data() + static_cast<size_t>(h - 1 - s) * w;
        if (std::all_of(row, row + w, [](uint8_t v) { return v == 0; })) {
            ++pendingRows;
            // No end-of-line code for a skipped row: the delta written later moves over it.
            continue;
        }
        while (pendingRows > 0) {
            // The distance is a single byte, so 300 skipped rows take two deltas, 255 and 45. The
            // step to the right is 0, because the position is at the start of a row after an end
            // of line.
            const int32_t dy = std::min(pendingRows, 255);
            out.insert(out.end(), {0, 2, 0, static_cast<uint8_t>(dy)});
            pendingRows -= dy;
        }
        int32_t x = 0;
        while (x < w) {
            int32_t run = 1;
            // The count is a single byte too, so longer runs are split at 255.
            while (x + run < w && run < 255 && row[x + run] == row[x]) {
                ++run;
            }
            // Fewer than 3 remaining pixels must go out as runs even when they differ, because the
            // lengths 0, 1 and 2 after a zero byte are codes and not absolute stretches.
            if (run >= 3 || w - x < 3) {
                out.insert(out.end(), {static_cast<uint8_t>(run), row[x]});
                x += run;
            } else {
                // At least 3 here, given the test above. The stretch takes in whatever follows,
                // later runs included, which is longer than need be but still valid.
                int32_t n = std::min(w - x, 200);
                out.insert(out.end(), {0, static_cast<uint8_t>(n)});
                out.insert(out.end(), row + x, row + x + n);
                // Absolute data is padded to an even length; without this byte the decoder would
                // take up the next code one byte off.
                if (n % 2 != 0) {
                    out.push_back(0);
                }
                x += n;
            }
        }
        // Written even when the row is full, as the position does not move to the next row by
        // itself.
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// Codes a large page with EncodeRle8 and reads its rows in random order; each must equal the
// model, though the rows have coded lengths that differ and cannot be found by a fixed stride.
TEST(BmpRle, RowsInAnyOrderMatchTheModel)
{
    const int32_t w = 300;
    const int32_t h = 3000; // bands of 866 rows
    std::mt19937 random(11);
    std::vector<uint8_t> indexes(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; ++y) {
        if (y % 7 == 3) {
            continue; // rows of index 0 become deltas
        }
        for (int32_t x = 0; x < w; ++x) {
            // About one pixel in five is random and the rest repeat the row's own value, so a row
            // mixes runs with absolute stretches.
            indexes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(random() % 5 == 0 ? random() : y % 13);
        }
    }
    CBmpFixture f;
    f.Width = w;
    f.Height = h;
    f.BitCount = 8;
    f.Compression = 1;
    for (int i = 0; i < 256; ++i) {
        // Level 255 - i makes the darkness equal to the index, so the page's pixels can be
        // compared with `indexes` directly.
        f.Palette.push_back(Gray(static_cast<uint8_t>(255 - i)));
    }
    f.Pixels = EncodeRle8(indexes, w, h);
    std::vector<int32_t> order;
    for (int32_t y = 0; y < h; ++y) {
        order.push_back(y);
    }
    // Makes the reader jump back and forth between rows instead of going through the data once.
    std::shuffle(order.begin(), order.end(), random);
    CPtr<Image::IImage> page = OpenBytes(f.Build())->GetPage(0);
    ASSERT_EQ(page->GetColorType(), ICT_Gray);
    EXPECT_EQ(Pixels(page, order), indexes);
}

TEST(BmpRle, TheDecoderGoesBackToARowsOwnStart)
{
    // Decoding rows again after a later one gives the same bytes as the first time.
    CBmpFixture f;
    f.Width = 6;
    f.Height = 4;
    f.BitCount = 8;
    f.Compression = 1;
    // The decoder is tested by itself here, on a bitmap that starts at its info header. With no
    // file header there is no stored offset to the rows.
    f.FileHeader = false;
    // The start of the codes follows from the header and the table, so this count must match the
    // one entry written. The indexes above 0 need no entries, because the decoder gives indexes
    // and not colours.
    f.ColorsUsed = 1;
    f.Palette = {Gray(0)};
    // Six 1s, end of line, delta (2, 1), three 2s, end of line, an absolute run of 6, end of line.
    f.Pixels = {6, 1, 0, 0, 0, 2, 2, 1, 3, 2, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0};
    const std::vector<uint8_t> bytes = f.Build();
    const Bmp::CBmpLayout layout = Bmp::ReadBmpLayout(bytes.data(), static_cast<int64_t>(bytes.size()),
                                                      static_cast<int64_t>(bytes.size()), false, u"dib");
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
    Bmp::CBmpRleDecoder decoder(layout, file);
    // Row 0 a run; row 1 skipped by the delta (2, 1), which starts row 2 at column 2; row 3 absolute.
    const std::vector<std::vector<uint8_t>> expected = {
        {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {0, 0, 2, 2, 2, 0}, {1, 2, 3, 4, 5, 6}};
    std::vector<uint8_t> row(6);
    // Stored rows, 0 being the bottom one. The order starts at the last row, goes back, and
    // repeats a row. The buffer is shared, so row 1 after row 2 also shows that skipped pixels are
    // written as 0 and not left from the call before.
    for (int32_t r : {3, 0, 2, 1, 1, 3, 0}) {
        decoder.DecodeRow(r, row.data());
        EXPECT_EQ(row, expected[static_cast<size_t>(r)]) << r;
    }
}

// Run-length data that ends before the bitmap's end code leaves rows unfinished: they are marked
// on the page (the bottom-up bitmap stores its last line first), while an end code, or data that
// ends just after a row's last pixel, leaves nothing marked.
TEST(BmpRle, RowsThatTheDataEndsBeforeAreMarkedFilledIn)
{
    struct {
        const char* Name;
        std::vector<uint8_t> Pixels;
        // What DecodeRow must return for each stored row: false when the data ran out before the
        // row was complete and no end code accounts for it.
        std::vector<bool> WholeRows; // stored order
    } cases[] = {
        {"cut in row 1", {6, 1, 0, 0, 3, 2}, {true, false, false, false}},
        {"cut before row 2", {6, 1, 0, 0, 6, 2, 0, 0}, {true, true, false, false}},
        {"cut after row 3's last pixel", {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 0, 6, 4}, {true, true, true, true}},
        {"bitmap end after row 0", {6, 1, 0, 1}, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CBmpFixture f;
        f.Width = 6;
        f.Height = 4;
        f.BitCount = 8;
        f.Compression = 1;
        f.FileHeader = false;
        f.ColorsUsed = 5;
        f.Palette = {Gray(0), Gray(1), Gray(2), Gray(3), Gray(4)};
        f.Pixels = c.Pixels;
        const std::vector<uint8_t> bytes = f.Build();
        const Bmp::CBmpLayout layout = Bmp::ReadBmpLayout(bytes.data(), static_cast<int64_t>(bytes.size()),
                                                          static_cast<int64_t>(bytes.size()), false, u"dib");
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
        Bmp::CBmpRleDecoder decoder(layout, file);
        std::vector<uint8_t> row(6);
        // Starts with the last row, so the answer for a row must not depend on earlier rows having
        // been asked for first.
        for (int32_t r : {3, 0, 2, 1}) {
            EXPECT_EQ(decoder.DecodeRow(r, row.data()), c.WholeRows[static_cast<size_t>(r)]) << r;
        }
        // The same bitmap again as a file, to check that what the decoder reports reaches the
        // page.
        f.FileHeader = true;
        const CPtr<Image::IImage> page = OpenBytes(f.Build())->GetPage(0);
        // All lines are read before the marks are asked for; the pixels themselves are not
        // compared here.
        Pixels(page);
        const auto* marked = dynamic_cast<const Image::IMarkedLines*>(page.Get());
        ASSERT_NE(marked, nullptr);
        bool any = false;
        for (int32_t line = 0; line < 4; ++line) {
            const bool whole = c.WholeRows[static_cast<size_t>(3 - line)];
            EXPECT_EQ(marked->IsLineMarked(line), !whole) << line;
            any = any || !whole;
        }
        // The page as a whole counts as marked as soon as one of its lines is.
        EXPECT_EQ(page->IsWriterMarked(), any);
    }
}

// --- Writer --------------------------------------------------------------------------------------

TEST(BmpWriter, WritesWhatItReadsBackForEveryColourType)
{
    std::mt19937 random(3);
    for (Image::TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        // At 1 bit, 17 and 33 pixels go just past a 2-byte and a 4-byte boundary, so both padding
        // and partly used bytes are written.
        for (int32_t w : {1, 17, 33, 250}) {
            const int32_t h = 3000; // more than one band of the writer from width 250
            const int32_t channels = type == ICT_RGB ? 3 : 1;
            std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * channels);
            for (uint8_t& p : pixels) {
                // Black-and-white pixels may be 0 or 1 only; the other types use the full byte.
                p = static_cast<uint8_t>(type == ICT_RLE ? random() % 2 : random());
            }
            // Two different resolutions, so that exchanged axes would be noticed.
            CPtr<Image::IImage> image = MakeImage(type, w, h, pixels, 300, 200);
            const Vtrl::CUnicodeString path = TempPath("written.bmp");
            CPtr<Image::IImageFileWriter> writer = Format()->CreateFileWriter(path);
            writer->WritePage(image, nullptr);
            EXPECT_EQ(writer->GetWrittenPageCount(), 1);
            // A bitmap file holds a single page. The refused call must leave the first page
            // intact, since the file is read back below.
            ExpectCheckError([&] { writer->WritePage(image, nullptr); }, Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT,
                             "second page");
            // The writer is still alive at this point, so WritePage itself must have completed the
            // file.
            CPtr<Image::IImage> read = Format()->OpenFile(path)->GetPage(0);
            ASSERT_EQ(read->GetColorType(), type);
            EXPECT_EQ(Pixels(read), pixels);
            EXPECT_EQ(read->GetImageInfo()->GetHorizontalResolution(), 300);
            EXPECT_EQ(read->GetImageInfo()->GetVerticalResolution(), 200);
        }
    }
}

TEST(BmpWriter, TheFileIsTheUsualBottomUpBitmap)
{
    // 2 x 2 gray: darkness 0 (white) and 255 (black) on the top row.
    CPtr<Image::IImage> image = MakeImage(ICT_Gray, 2, 2, {0, 255, 10, 20}, 96, 96);
    const Vtrl::CUnicodeString path = TempPath("gray.bmp");
    Format()->CreateFileWriter(path)->WritePage(image, nullptr);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // File header, info header, 256 entries of 4 bytes, and 2 rows of 2 pixels padded to 4 bytes
    // each.
    ASSERT_EQ(bytes.size(), 14u + 40 + 1024 + 8);
    auto le32 = [&](size_t at) { return Bmp::ReadLe32(bytes.data() + at); };
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(le32(2), bytes.size());
    EXPECT_EQ(le32(10), 14u + 40 + 1024);
    EXPECT_EQ(le32(14), 40u);
    EXPECT_EQ(le32(18), 2u);
    EXPECT_EQ(le32(22), 2u); // positive: bottom-up
    EXPECT_EQ(Bmp::ReadLe16(bytes.data() + 28), 8);
    EXPECT_EQ(le32(30), 0u);
    // 96 per inch / 0.0254 = 3779.5, rounded up to 3780.
    EXPECT_EQ(le32(38), 3780u);
    EXPECT_EQ(le32(42), 3780u);
    // Colour 0 white, colour 255 black.
    EXPECT_EQ(le32(54), 0x00FFFFFFu);
    // The last entry. With white first and black last, a pixel's darkness can be stored as its
    // index unchanged.
    EXPECT_EQ(le32(54 + 4 * 255), 0u);
    // The bottom row first.
    const size_t rows = 14 + 40 + 1024;
    // 10 and 20 come from the lower row of the image, and each row ends in two zero padding bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + rows, bytes.end()),
              (std::vector<uint8_t>{10, 20, 0, 0, 0, 255, 0, 0}));
}

TEST(BmpWriter, ABlackAndWhitePageIsOneBitWithWhiteFirst)
{
    CPtr<Image::IImage> image = MakeImage(ICT_RLE, 10, 1, {1, 0, 0, 0, 0, 0, 0, 1, 1, 0});
    const Vtrl::CUnicodeString path = TempPath("bw.bmp");
    Format()->CreateFileWriter(path)->WritePage(image, nullptr);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // Two table entries of 4 bytes, and one row of 10 bits, which takes 2 bytes padded to 4.
    ASSERT_EQ(bytes.size(), 14u + 40 + 8 + 4);
    EXPECT_EQ(Bmp::ReadLe16(bytes.data() + 28), 1);
    EXPECT_EQ(Bmp::ReadLe32(bytes.data() + 54), 0x00FFFFFFu);
    EXPECT_EQ(Bmp::ReadLe32(bytes.data() + 58), 0u);
    // The first eight pixels 1 0 0 0 0 0 0 1 are 0x81, and the remaining 1 0 fill the top bits of
    // the next byte, 0x80. As index 1 is black, the page's bits are stored without inverting them.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 62, bytes.end()), (std::vector<uint8_t>{0x81, 0x80, 0, 0}));
}

// --- Format object -------------------------------------------------------------------------------

TEST(BmpFormat, IdentityAndContentTest)
{
    CPtr<Image::IBmpImageFileFormat> format = Format();
    EXPECT_EQ(format->GetId(), Image::FileFormatIdBmp);
    EXPECT_FALSE(format->SupportsMultiplePages());
    Vtrl::CArray<Vtrl::CUnicodeString> extensions;
    format->GetExtensions(extensions);
    EXPECT_EQ(extensions.GetSize(), 2);
    // The content decides here, not the name: a valid bitmap called .bin is accepted, and a .bmp
    // with only the signature is not.
    EXPECT_TRUE(format->IsFileOfFormat(TempFile("a.bin", Valid8Bit().Build())));
    EXPECT_FALSE(format->IsFileOfFormat(TempFile("b.bmp", {'B', 'M', 0, 0})));
    EXPECT_FALSE(format->IsFileOfFormat(
        TempFile("c.bmp", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    // A file that cannot be opened is an error, not a "no".
    EXPECT_THROW(format->IsFileOfFormat(TempPath("missing.bmp")), Vtrl::CFileException);
    CPtr<Image::IBaseFileOpener> opener = Services()->CreateFileOpener(u"/x/page.BMP");
    // Writing goes by the extension, in any letter case. What follows the last dot counts, so
    // "page..dib" is accepted, and a file merely named "bmp" has no extension at all.
    EXPECT_TRUE(format->CanWriteFile(opener));
    EXPECT_TRUE(format->CanWriteFile(Services()->CreateFileOpener(u"/x/page..dib")));
    EXPECT_FALSE(format->CanWriteFile(Services()->CreateFileOpener(u"/x/page.jpg")));
    EXPECT_FALSE(format->CanWriteFile(Services()->CreateFileOpener(u"/x/bmp")));
    CPtr<Image::IImageSaveParameters> parameters = format->CreateSaveParameters();
    EXPECT_EQ(parameters->GetQuality(), 75);
    // Out-of-range parameters are refused when they are set, not when a page is written.
    ExpectInternalError([&] { parameters->SetQuality(0); }, "quality 0");
    ExpectInternalError([&] { parameters->SetCompression(13); }, "compression 13");
}

// --- Packed bitmaps in global memory -------------------------------------------------------------

// A global memory block holding `bytes`; freed by the owner.
struct CBlock {
    // `extra` makes the block larger than the bitmap in it, for callers that give a size smaller
    // than the block's.
    explicit CBlock(const std::vector<uint8_t>& bytes, size_t extra = 0)
        : handle(Os::GlobalAlloc(Os::GHND, bytes.size() + extra))
    {
        data = static_cast<uint8_t*>(Os::GlobalLock(handle));
        std::memcpy(data, bytes.data(), bytes.size());
    }
    ~CBlock() { Os::GlobalFree(handle); }
    Os::HGLOBAL handle;
    uint8_t* data;
};

// 3 x 2 pixels at 4 bits without a file header: 40 bytes of header, 64 of table and 8 of rows, 112
// in all. The tests below count on this layout.
std::vector<uint8_t> PackedBitmap(int32_t xPpm = 0, int32_t yPpm = 0)
{
    CBmpFixture f;
    f.FileHeader = false;
    f.Width = 3;
    f.Height = 2;
    f.BitCount = 4;
    f.XPelsPerMeter = xPpm;
    f.YPelsPerMeter = yPpm;
    for (int i = 0; i < 16; ++i) {
        // Each channel is a different multiple of the index, so index 4 reads back as 4, 8, 12.
        f.Palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), static_cast<uint8_t>(3 * i)});
    }
    // Two indexes to a byte, high half first; the low half of 0x30 and the two bytes after it are
    // padding. The bottom row comes first.
    f.Pixels = {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0};
    return f.Build();
}

TEST(BmpPackedBitmap, OpensFromTheStartOfAGlobalBlockAndCopiesThePixels)
{
    const std::vector<uint8_t> bytes = PackedBitmap();
    CPtr<Image::IImageFile> file;
    {
        // 100 bytes more than the bitmap: the size given may be smaller than the block.
        CBlock block(bytes, 100);
        file = Format()->OpenDIB(block.data, bytes.size(), 0, 0);
        // `file` outlives the block, so the pixels compared below can be right only if OpenDIB
        // made its own copy.
        std::memset(block.data, 0xEE, bytes.size()); // changed, then freed, before the pixels are read
    }
    EXPECT_EQ(file->GetFileName(), u"");
    CPtr<Image::IImage> page = file->GetPage(0);
    ASSERT_EQ(page->GetColorType(), ICT_RGB);
    // Top row 4 5 6, bottom row 1 2 3.
    EXPECT_EQ(Pixels(page), (std::vector<uint8_t>{4, 8, 12, 5, 10, 15, 6, 12, 18, 1, 2, 3, 2, 4, 6, 3, 6, 9}));
}

TEST(BmpPackedBitmap, ResolutionsGivenWinOverTheHeadersZeroKeepsThem)
{
    // 7874 pixels per metre * 0.0254 = 199.9996, so the header itself says 300 by 200.
    const std::vector<uint8_t> bytes = PackedBitmap(11811, 7874);
    CBlock block(bytes);
    struct Case {
        int32_t a;
        int32_t b;
        int32_t x;
        int32_t y;
    };
    // The two arguments work independently: a 0 keeps the header's value for that direction alone.
    for (const Case& c : {Case{0, 0, 300, 200}, Case{150, 0, 150, 200}, Case{0, 72, 300, 72}, Case{96, 97, 96, 97}}) {
        CPtr<Image::IImageInfo> info = Format()->OpenDIB(block.data, bytes.size(), c.a, c.b)->GetPageInfo(0);
        EXPECT_EQ(info->GetHorizontalResolution(), c.x) << c.a << " " << c.b;
        EXPECT_EQ(info->GetVerticalResolution(), c.y) << c.a << " " << c.b;
    }
    // With the last argument left out, the one resolution given counts for both directions.
    CPtr<Image::IImageInfo> one = Format()->OpenDIB(block.data, bytes.size(), 240)->GetPageInfo(0);
    EXPECT_EQ(one->GetHorizontalResolution(), 240);
    EXPECT_EQ(one->GetVerticalResolution(), 240);
    ExpectInternalError([&] { Format()->OpenDIB(block.data, bytes.size(), -1, 0); }, "negative a");
    ExpectInternalError([&] { Format()->OpenDIB(block.data, bytes.size(), 0, -1); }, "negative b");
}

TEST(BmpPackedBitmap, PointersThatStartNoBlockAndSizesBeyondTheBlockAreRefused)
{
    // An ordinary vector, whose address starts no global block even though its bytes are a valid
    // bitmap.
    std::vector<uint8_t> bytes = PackedBitmap();
    ExpectInternalError([&] { Format()->OpenDIB(bytes.data(), bytes.size(), 0); }, "ordinary memory");
    ExpectInternalError([&] { Format()->OpenDIB(nullptr, bytes.size(), 0); }, "null");
    CBlock block(bytes);
    // The size is reduced as well, so the range stays within the block and the refusal can only be
    // due to the pointer.
    ExpectInternalError([&] { Format()->OpenDIB(block.data + 1, bytes.size() - 1, 0); }, "inside a block");
    ExpectInternalError([&] { Format()->OpenDIB(block.data, bytes.size() + 1, 0); }, "larger than the block");
    ExpectInternalError([&] { Format()->OpenDIB(block.data, 0, 0); }, "size 0");
    // Keeps the address beyond the block's lifetime, so that a pointer which was once valid is
    // tried as well.
    uint8_t* freed = nullptr;
    {
        CBlock gone(bytes);
        freed = gone.data;
    }
    ExpectInternalError([&] { Format()->OpenDIB(freed, bytes.size(), 0); }, "freed block");
}

TEST(BmpPackedBitmap, HeaderTableAndRowsAreCheckedAgainstTheSizeGiven)
{
    const std::vector<uint8_t> bytes = PackedBitmap();
    CBlock block(bytes);
    // Every size short of the whole bitmap is refused: header, table and rows must fit.
    for (size_t size = 1; size + 2 < bytes.size(); ++size) {
        // Stops at 109 of the 112 bytes, the last size that still cuts a pixel: the final row has
        // its 3 pixels in 2 bytes, so 110 is enough.
        ExpectCheckError([&] { Format()->OpenDIB(block.data, size, 0); }, Image::ERR_IMAGE_INVALID_IMAGE_FILE,
                         "size " + std::to_string(size));
    }
    // The last row without its padding still fits.
    EXPECT_NO_THROW(Format()->OpenDIB(block.data, bytes.size() - 2, 0));
    // A table larger than the depth allows moves the rows: refused in a packed bitmap.
    std::vector<uint8_t> big = bytes;
    // The low byte of the count, at offset 32 of the info header. 4 bits allow 16 entries, and
    // with no file header nothing else says where the rows begin.
    big[32] = 17; // biClrUsed
    CBlock bigBlock(big);
    ExpectCheckError([&] { Format()->OpenDIB(bigBlock.data, big.size(), 0); }, Image::ERR_IMAGE_INVALID_IMAGE_FILE,
                     "17 colours at 4 bits");
    // A 24-bit bitmap with a declared table of 2^31 entries before its rows.
    CBmpFixture f;
    f.FileHeader = false;
    // 2^31 entries of 4 bytes are 2^33 bytes, which is 0 in 32-bit arithmetic. Computed that way,
    // the rows would seem to follow the header directly and to fit.
    f.ColorsUsed = 0x80000000;
    f.Pixels = {1, 2, 3, 0};
    const std::vector<uint8_t> huge = f.Build();
    CBlock hugeBlock(huge);
    ExpectCheckError([&] { Format()->OpenDIB(hugeBlock.data, huge.size(), 0); }, Image::ERR_IMAGE_INVALID_IMAGE_FILE,
                     "2^31 colours");
}

} // namespace
