// Tests of the DIB structures (layout against the Windows byte form), the stride rule, DIB sections and GDI handles.
#include "os/dib.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "Vtrl/errors.h"
#include "os/gdi.h"

namespace {

using namespace Os;

// Copies the object as it lies in memory, padding and host byte order included, so a comparison
// with literal bytes checks the layout as well as the values. T must be trivially copyable.
template <class T> std::vector<uint8_t> BytesOf(const T& value)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

TEST(DibLayout, SizesAndOffsets)
{
    struct Case {
        const char* field;
        size_t actual, expected;
    };
    // The values hold for 64-bit pointers. In BITMAP the fields before bmBits end at 20, and the
    // pointer is aligned to 24. In DIBSECTION the masks end at 84, the handle starts at 88, and
    // the end at 100 is padded to 104.
    const Case cases[] = {
        {"sizeof BITMAPINFOHEADER", sizeof(BITMAPINFOHEADER), 40},
        {"biSize", offsetof(BITMAPINFOHEADER, biSize), 0},
        {"biWidth", offsetof(BITMAPINFOHEADER, biWidth), 4},
        {"biHeight", offsetof(BITMAPINFOHEADER, biHeight), 8},
        {"biPlanes", offsetof(BITMAPINFOHEADER, biPlanes), 12},
        {"biBitCount", offsetof(BITMAPINFOHEADER, biBitCount), 14},
        {"biCompression", offsetof(BITMAPINFOHEADER, biCompression), 16},
        {"biSizeImage", offsetof(BITMAPINFOHEADER, biSizeImage), 20},
        {"biXPelsPerMeter", offsetof(BITMAPINFOHEADER, biXPelsPerMeter), 24},
        {"biYPelsPerMeter", offsetof(BITMAPINFOHEADER, biYPelsPerMeter), 28},
        {"biClrUsed", offsetof(BITMAPINFOHEADER, biClrUsed), 32},
        {"biClrImportant", offsetof(BITMAPINFOHEADER, biClrImportant), 36},
        {"sizeof BITMAPFILEHEADER", sizeof(BITMAPFILEHEADER), 14},
        {"bfType", offsetof(BITMAPFILEHEADER, bfType), 0},
        {"bfSize", offsetof(BITMAPFILEHEADER, bfSize), 2},
        {"bfReserved1", offsetof(BITMAPFILEHEADER, bfReserved1), 6},
        {"bfReserved2", offsetof(BITMAPFILEHEADER, bfReserved2), 8},
        {"bfOffBits", offsetof(BITMAPFILEHEADER, bfOffBits), 10},
        {"sizeof RGBQUAD", sizeof(RGBQUAD), 4},
        {"rgbBlue", offsetof(RGBQUAD, rgbBlue), 0},
        {"rgbGreen", offsetof(RGBQUAD, rgbGreen), 1},
        {"rgbRed", offsetof(RGBQUAD, rgbRed), 2},
        {"rgbReserved", offsetof(RGBQUAD, rgbReserved), 3},
        {"sizeof BITMAPINFO", sizeof(BITMAPINFO), 44},
        {"bmiColors", offsetof(BITMAPINFO, bmiColors), 40},
        {"sizeof BITMAP", sizeof(BITMAP), 32},
        {"bmWidthBytes", offsetof(BITMAP, bmWidthBytes), 12},
        {"bmPlanes", offsetof(BITMAP, bmPlanes), 16},
        {"bmBitsPixel", offsetof(BITMAP, bmBitsPixel), 18},
        {"bmBits", offsetof(BITMAP, bmBits), 24},
        {"sizeof DIBSECTION", sizeof(DIBSECTION), 104},
        {"dsBmih", offsetof(DIBSECTION, dsBmih), 32},
        {"dsBitfields", offsetof(DIBSECTION, dsBitfields), 72},
        {"dshSection", offsetof(DIBSECTION, dshSection), 88},
        {"dsOffset", offsetof(DIBSECTION, dsOffset), 96},
    };
    for (const Case& c : cases) {
        // The label names the failing row, since the two numbers alone would not.
        EXPECT_EQ(c.actual, c.expected) << c.field;
    }
}

// The byte form a bitmap file carries, written out by hand.
TEST(DibLayout, InfoHeaderBytesAreTheFileForm)
{
    // The values are chosen so that a swapped field or byte order shows: -2 becomes FE FF FF FF,
    // 11811 is 0x2E23 and is stored as 23 2E, and 3780 is 0x0EC4, stored as C4 0E.
    BITMAPINFOHEADER h{40, 0x01020304, -2, 1, 24, BI_BITFIELDS, 0x0A0B0C0D, 11811, 3780, 256, 7};
    const std::vector<uint8_t> expected = {
        40,   0,    0,    0,    0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0, 3, 0, 0, 0,
        0x0D, 0x0C, 0x0B, 0x0A, 0x23, 0x2E, 0,    0,    0xC4, 0x0E, 0,    0,    0, 1, 0,  0, 7, 0, 0, 0,
    };
    EXPECT_EQ(BytesOf(h), expected);
}

TEST(DibLayout, FileHeaderBytesArePacked)
{
    // With natural alignment bfSize would start at 4 and the structure would take 16 bytes.
    // Packed, it follows the two type bytes directly.
    BITMAPFILEHEADER f{BitmapFileType, 0x00012345, 0, 0, 54};
    const std::vector<uint8_t> expected = {'B', 'M', 0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    EXPECT_EQ(BytesOf(f), expected);
}

TEST(DibStride, Table)
{
    struct Case {
        int64_t width, bits, stride;
    };
    // A row is rounded up to whole 32-bit words: 33 pixels of 1 bit need two words, 8 bytes, and 5
    // pixels of 24 bits take 15 bytes, so 16. The last row needs 64-bit arithmetic, as its stride
    // is about four times INT32_MAX.
    const Case cases[] = {
        {1, 1, 4},  {32, 1, 4},  {33, 1, 8},         {1, 4, 4},        {8, 4, 4},
        {9, 4, 8},  {1, 8, 4},   {4, 8, 4},          {5, 8, 8},        {1, 16, 4},
        {2, 16, 4}, {3, 16, 8},  {1, 24, 4},         {3, 24, 12},      {5, 24, 16},
        {1, 32, 4}, {7, 32, 28}, {32512, 24, 97536}, {32766, 1, 4096}, {INT32_MAX, 32, int64_t{INT32_MAX} * 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DibStride(c.width, c.bits), c.stride) << c.width << " x " << c.bits;
    }
}

// Three conditions together leave one possible answer: a multiple of 4, enough for the row, and
// too small if 4 bytes are taken away. For 9 pixels of 4 bits, 8 bytes hold the 36 bits and 4
// bytes do not.
TEST(DibStride, IsTheSmallestMultipleOfFourHoldingTheRow)
{
    for (int64_t bits : {1, 4, 8, 16, 24, 32}) {
        for (int64_t width = 1; width <= 200; ++width) {
            const int64_t rowBits = width * bits;
            const int64_t stride = DibStride(width, bits);
            ASSERT_EQ(stride % 4, 0);
            ASSERT_GE(stride * 8, rowBits);
            ASSERT_LT((stride - 4) * 8, rowBits) << width << " x " << bits;
        }
    }
}

// A BITMAPINFO with room for a full 8-bit table.
struct CInfoBlock {
    BITMAPINFOHEADER header{};
    RGBQUAD colors[256]{};

    // Starts from a valid uncompressed header with one plane, which the tests then alter. The
    // table entries all differ, so a shifted or partly copied table is noticed: entry 2 is blue 2,
    // green 253, red 1.
    CInfoBlock(int32_t width, int32_t height, WORD bits)
    {
        header = BITMAPINFOHEADER{40, width, height, 1, bits, BI_RGB, 0, 0, 0, 0, 0};
        for (int i = 0; i < 256; ++i) {
            colors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2), 0};
        }
    }
    // BITMAPINFO declares a single colour, but its readers go on past it into the full table. The
    // cast works because this struct has the header first and the table directly behind it.
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(this); }
};
// Guards the cast in Info(): with a gap after the header, the table would be read from the wrong
// bytes.
static_assert(offsetof(CInfoBlock, colors) == 40);

TEST(DibSection, RefusesWhatGdiRefuses)
{
    struct Case {
        const char* what;
        int32_t width, height;
        WORD bits, planes;
        DWORD compression, clrUsed;
        unsigned usage;
    };
    // Each row has one reason to be refused. INT32_MIN has no positive counterpart in 32 bits, 17
    // colours exceed the 16 of a 4-bit image, and 40000 x 40000 at 4 bytes is 6.4 billion bytes,
    // over the cap of 2^31 - 1 whichever way the rows run.
    const Case cases[] = {
        {"zero width", 0, 10, 8, 1, BI_RGB, 0, DIB_RGB_COLORS},
        {"negative width", -5, 10, 8, 1, BI_RGB, 0, DIB_RGB_COLORS},
        {"zero height", 10, 0, 8, 1, BI_RGB, 0, DIB_RGB_COLORS},
        {"height INT32_MIN", 10, INT32_MIN, 8, 1, BI_RGB, 0, DIB_RGB_COLORS},
        {"depth 0", 10, 10, 0, 1, BI_RGB, 0, DIB_RGB_COLORS},
        {"depth 2", 10, 10, 2, 1, BI_RGB, 0, DIB_RGB_COLORS},
        {"depth 48", 10, 10, 48, 1, BI_RGB, 0, DIB_RGB_COLORS},
        {"two planes", 10, 10, 8, 2, BI_RGB, 0, DIB_RGB_COLORS},
        {"RLE8", 10, 10, 8, 1, BI_RLE8, 0, DIB_RGB_COLORS},
        {"bit fields at 24", 10, 10, 24, 1, BI_BITFIELDS, 0, DIB_RGB_COLORS},
        {"palette indexes", 10, 10, 8, 1, BI_RGB, 0, DIB_PAL_COLORS},
        {"too many colours", 10, 10, 4, 1, BI_RGB, 17, DIB_RGB_COLORS},
        {"over the byte cap", 40000, 40000, 32, 1, BI_RGB, 0, DIB_RGB_COLORS},
        {"over the byte cap top-down", 40000, -40000, 32, 1, BI_RGB, 0, DIB_RGB_COLORS},
        {"largest width, two rows", INT32_MAX, 2, 32, 1, BI_RGB, 0, DIB_RGB_COLORS},
    };
    for (const Case& c : cases) {
        CInfoBlock block(c.width, c.height, c.bits);
        // The constructor sets one plane, BI_RGB and no colour count, so these fields are
        // overwritten afterwards.
        block.header.biPlanes = c.planes;
        block.header.biCompression = c.compression;
        block.header.biClrUsed = c.clrUsed;
        // The header test and the creation must agree: what the first refuses, the second must not
        // build.
        EXPECT_FALSE(IsAcceptableDibSectionHeader(block.Info(), c.usage)) << c.what;
        EXPECT_EQ(CDibSection::Create(block.Info(), c.usage), nullptr) << c.what;
    }
    CInfoBlock v5(10, 10, 8);
    // The rest of this header is valid; the size 124 instead of 40 is enough to refuse it.
    v5.header.biSize = 124;
    EXPECT_FALSE(IsAcceptableDibSectionHeader(v5.Info(), DIB_RGB_COLORS));
    EXPECT_FALSE(IsAcceptableDibSectionHeader(nullptr, DIB_RGB_COLORS));
}

TEST(DibSection, AcceptsTheCapExactly)
{
    // The cap 2^31 - 1 is no multiple of a 4-byte row: 536870911 rows fit and one more does not. Only the header
    // test is asked, so the memory is not taken.
    CInfoBlock atCap(1, (INT32_MAX / 4), 32);
    EXPECT_TRUE(IsAcceptableDibSectionHeader(atCap.Info(), DIB_RGB_COLORS));
    // One row more makes 536870912 * 4 = 2^31 bytes, a single byte over the cap. The row count
    // itself still fits in an int32_t.
    CInfoBlock overCap(1, (INT32_MAX / 4) + 1, 32);
    EXPECT_FALSE(IsAcceptableDibSectionHeader(overCap.Info(), DIB_RGB_COLORS));
}

TEST(DibSection, ZeroedBitsHeaderTableAndRowOrder)
{
    // The same image is built bottom-up (positive height) and top-down (negative). Just the
    // header's sign, IsBottomUp() and the row addresses may differ.
    for (int32_t signedHeight : {3, -3}) {
        CInfoBlock block(5, signedHeight, 8);
        // The block holds 256 colours, but the section must take over no more than the four
        // announced here.
        block.header.biClrUsed = 4;
        auto dib = CDibSection::Create(block.Info(), DIB_RGB_COLORS);
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(dib->Width(), 5);
        EXPECT_EQ(dib->Height(), 3);
        // 5 pixels of 8 bits take 5 bytes, rounded up to 8, and 3 rows make 24 bytes.
        EXPECT_EQ(dib->Stride(), 8);
        EXPECT_EQ(dib->ImageBytes(), 24);
        // The header passed in had 0 here; the section fills in the real size.
        EXPECT_EQ(dib->Header().biSizeImage, 24u);
        // Height() gives the number of rows without a sign, while the stored header keeps the sign
        // that carries the row order.
        EXPECT_EQ(dib->Header().biHeight, signedHeight);
        EXPECT_EQ(dib->IsBottomUp(), signedHeight > 0);
        for (int64_t i = 0; i < dib->ImageBytes(); ++i) {
            ASSERT_EQ(dib->Bits()[i], 0);
        }
        ASSERT_EQ(dib->ColorCount(), 4);
        EXPECT_EQ(std::memcmp(dib->Colors(), block.colors, 4 * sizeof(RGBQUAD)), 0);
        // Image row 0 is the last memory row of a bottom-up section and the first of a top-down one.
        EXPECT_EQ(dib->Row(0), dib->Bits() + (signedHeight > 0 ? 16 : 0));
        EXPECT_EQ(dib->Row(2), dib->Bits() + (signedHeight > 0 ? 0 : 16));
        // Valid rows are 0 to 2. Both neighbours of that range must throw instead of giving an
        // address outside the bits.
        EXPECT_THROW(dib->Row(3), Vtrl::CInternalError);
        EXPECT_THROW(dib->Row(-1), Vtrl::CInternalError);
    }
}

TEST(DibSection, Masks)
{
    CInfoBlock rgb16(2, 2, 16);
    auto dib = CDibSection::Create(rgb16.Info(), DIB_RGB_COLORS);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->ColorCount(), 0);
    // Without explicit masks, 16-bit pixels are 5-5-5, with the top bit unused.
    EXPECT_EQ(dib->Masks()[0], 0x7C00u);
    EXPECT_EQ(dib->Masks()[1], 0x03E0u);
    EXPECT_EQ(dib->Masks()[2], 0x001Fu);

    CInfoBlock fields(2, 2, 16);
    fields.header.biCompression = BI_BITFIELDS;
    const DWORD masks565[3] = {0xF800, 0x07E0, 0x001F};
    // With BI_BITFIELDS three 32-bit masks stand directly behind the header, where the colour
    // table would otherwise begin.
    std::memcpy(fields.colors, masks565, sizeof(masks565));
    dib = CDibSection::Create(fields.Info(), DIB_RGB_COLORS);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(std::memcmp(dib->Masks(), masks565, sizeof(masks565)), 0);
}

TEST(Gdi, DibSectionHandleDescribesItself)
{
    // Counts are compared with this starting value, as other objects may already exist in the
    // process.
    const int32_t before = GetGdiObjectCount();
    CInfoBlock block(7, -4, 24);
    block.header.biXPelsPerMeter = 11811;
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, block.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    // One object for the device context and one for the bitmap.
    EXPECT_EQ(GetGdiObjectCount(), before + 2);
    EXPECT_EQ(GetObjectType(bitmap), OBJ_BITMAP);

    // With a null buffer the call returns the size it would need, here the larger structure,
    // because the bitmap is a DIB section.
    EXPECT_EQ(GetObjectW(bitmap, 0, nullptr), int{sizeof(DIBSECTION)});
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof(ds), &ds), int{sizeof(ds)});
    EXPECT_EQ(ds.dsBm.bmWidth, 7);
    // The BITMAP part has the height without a sign, while the header part below keeps the -4 of
    // the request.
    EXPECT_EQ(ds.dsBm.bmHeight, 4);
    // 7 pixels of 24 bits take 21 bytes, rounded up to 24; 4 rows make the 96 bytes checked below.
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 24);
    EXPECT_EQ(ds.dsBm.bmPlanes, 1);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 24);
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biHeight, -4);
    EXPECT_EQ(ds.dsBmih.biSizeImage, 96u);
    EXPECT_EQ(ds.dsBmih.biXPelsPerMeter, 11811);
    // No file mapping was passed in, so there is none to report.
    EXPECT_EQ(ds.dshSection, nullptr);

    BITMAP bm{};
    // A buffer that holds just a BITMAP is filled with that leading part. One byte less and
    // nothing is returned.
    EXPECT_EQ(GetObjectW(bitmap, sizeof(bm), &bm), int{sizeof(bm)});
    EXPECT_EQ(bm.bmWidthBytes, 24);
    EXPECT_EQ(GetObjectW(bitmap, sizeof(bm) - 1, &bm), 0);
    // A device context has no such description, even when the buffer is large enough.
    EXPECT_EQ(GetObjectW(dc, sizeof(ds), &ds), 0);

    // Wrong kinds are refused without effect; each delete works once.
    EXPECT_FALSE(DeleteObject(dc));
    // Each delete function checks the kind of the handle. The bitmap must survive this call, since
    // the next line deletes it successfully.
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(bitmap)));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap));
    // After the delete the handle is unknown, so queries give 0 as they do for a handle that never
    // existed.
    EXPECT_EQ(GetObjectType(bitmap), 0u);
    EXPECT_EQ(GetObjectW(bitmap, 0, nullptr), 0);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
    // The refused and repeated deletes must not have changed the count.
    EXPECT_EQ(GetGdiObjectCount(), before);
}

TEST(Gdi, CreateDibSectionRefusals)
{
    CInfoBlock good(4, 4, 8);
    // Starts as a non-null pointer, so the null found after the refused call shows that the call
    // cleared it.
    void* bits = &good;
    int dummy = 0;
    // The header is valid; the non-null section handle is what is refused.
    EXPECT_EQ(CreateDIBSection(nullptr, good.Info(), DIB_RGB_COLORS, &bits, &dummy, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    // An offset without a section to apply it to is refused too.
    EXPECT_EQ(CreateDIBSection(nullptr, good.Info(), DIB_RGB_COLORS, nullptr, nullptr, 16), nullptr);
    // A null device context is accepted elsewhere in these tests, but a handle that was never
    // issued is not.
    EXPECT_EQ(
        CreateDIBSection(reinterpret_cast<HDC>(uintptr_t{0x7777}), good.Info(), DIB_RGB_COLORS, nullptr, nullptr, 0),
        nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    // A row of 2^20 pixels at 24 bits takes 3 MiB, and 4096 rows make 12 GiB, over the cap
    // although width and height are each valid.
    CInfoBlock huge(1 << 20, 1 << 12, 24);
    EXPECT_EQ(CreateDIBSection(nullptr, huge.Info(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    // Forged handles are unknown, not followed.
    EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(uintptr_t{0x12345})), 0u);
    EXPECT_FALSE(DeleteObject(nullptr));
}

TEST(Gdi, DeviceBitmap)
{
    // Three pixels per row and one byte of padding: the source rows must already have the rounded
    // length.
    const uint8_t rows[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    HBITMAP bitmap = CreateBitmap(3, 2, 1, 8, rows); // 3 bytes rounded up to 4
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(GetObjectType(bitmap), OBJ_BITMAP);
    // A bitmap made this way has no DIB header, so its description is the plain BITMAP.
    EXPECT_EQ(GetObjectW(bitmap, 0, nullptr), int{sizeof(BITMAP)});
    DIBSECTION big{};
    // The buffer is larger than needed; the return value tells how much of it was filled.
    ASSERT_EQ(GetObjectW(bitmap, sizeof(big), &big), int{sizeof(BITMAP)});
    EXPECT_EQ(big.dsBm.bmWidth, 3);
    EXPECT_EQ(big.dsBm.bmHeight, 2);
    EXPECT_EQ(big.dsBm.bmWidthBytes, 4);
    EXPECT_EQ(big.dsBm.bmBitsPixel, 8);
    EXPECT_TRUE(DeleteObject(bitmap));

    bitmap = CreateBitmap(17, 1, 1, 1, nullptr); // 17 bits take two 16-bit words
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof(bm), &bm), int{sizeof(bm)});
    EXPECT_EQ(bm.bmWidthBytes, 4);
    EXPECT_TRUE(DeleteObject(bitmap));

    // One bad argument per call: zero width, negative height, two planes, a depth of 7, and
    // finally 2^34 bytes of pixels. The null bits are not the reason, as the 17-pixel bitmap above
    // was made without any.
    EXPECT_EQ(CreateBitmap(0, 1, 1, 8, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(1, -1, 1, 8, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(1, 1, 2, 8, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(1, 1, 1, 7, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(1 << 20, 1 << 12, 1, 32, nullptr), nullptr);
}

TEST(Gdi, QuotaRefusesThenRecovers)
{
    const int32_t before = GetGdiObjectCount();
    std::vector<HDC> dcs;
    // Starts at the current count, so the loop creates exactly as many contexts as are left under
    // the quota.
    for (int32_t i = before; i < MaxGdiObjects; ++i) {
        HDC dc = CreateCompatibleDC(nullptr);
        ASSERT_NE(dc, nullptr);
        dcs.push_back(dc);
    }
    EXPECT_EQ(GetGdiObjectCount(), MaxGdiObjects);
    // Contexts, DIB sections and plain bitmaps share one quota: once contexts have used it up,
    // none of the three can be created.
    EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);
    CInfoBlock small(1, 1, 8);
    void* bits = &small;
    EXPECT_EQ(CreateDIBSection(nullptr, small.Info(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // A refusal for lack of quota clears the output pointer, just as a refusal for bad arguments
    // does.
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(CreateBitmap(1, 1, 1, 8, nullptr), nullptr);
    for (HDC dc : dcs) {
        ASSERT_TRUE(DeleteDC(dc));
    }
    EXPECT_EQ(GetGdiObjectCount(), before);
    // The same request that was refused at the quota now succeeds, so the refusal left no lasting
    // state behind.
    HBITMAP bitmap = CreateDIBSection(nullptr, small.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bitmap, nullptr);
    EXPECT_TRUE(DeleteObject(bitmap));
}

} // namespace
