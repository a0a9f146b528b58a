// Tests of the screen device context and GetDIBits: every source depth and palette against a per-pixel
// reading of the source's own memory, row orders, partial ranges and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "os/dib.h"
#include "os/gdi.h"

namespace {

using namespace Os;

// Three bytes in the order a 24-bit DIB stores them, so a pixel can be built straight from memory.
// The defaulted comparison is what lets ASSERT_EQ match an output pixel against the expected
// picture.
struct CBgr {
    uint8_t b, g, r;
    friend bool operator==(const CBgr&, const CBgr&) = default;
};

// A BITMAPINFO with room for a 256-entry table or three masks.
struct CInfo {
    BITMAPINFOHEADER header{};
    RGBQUAD colors[256]{};
    // The cast relies on BITMAPINFO being a header directly followed by its colour array. Keep
    // `header` first and `colors` right behind it.
    BITMAPINFO* Get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

// A positive height means bottom-up rows and a negative one top-down rows. Fields not set here
// stay zero, among them biClrUsed, which then stands for a full colour table.
CInfo Header(int32_t width, int32_t height, int bits, DWORD compression = BI_RGB)
{
    CInfo info;
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = height;
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bits);
    info.header.biCompression = compression;
    return info;
}

uint8_t Widen(DWORD pixel, DWORD mask)
{
    // An empty mask has no lowest set bit, so the loop below would never find one. Such a channel
    // reads as 0.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    // The mask must be one unbroken run of bits, so that shifting it down gives the channel's
    // largest value. Adding half of that before dividing rounds to the nearest value: with mask
    // 0x7C00 the shift is 10 and max is 31, so a field of 16 becomes (4080 + 15) / 31 = 132.
    const uint64_t max = mask >> shift;
    return static_cast<uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

// The colour of pixel x of a row in the given memory form.
CBgr ReadPixel(const uint8_t* row, int x, int bits, const RGBQUAD* colors, int colorCount, const DWORD masks[3])
{
    if (bits <= 8) {
        const int perByte = 8 / bits;
        // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 2 falls in byte
        // 1 with shift 8 - 4 * 1 = 4, the high half, and x = 3 in the same byte with shift 0, the
        // low half.
        const int index = (row[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1);
        // Random pixels can point past a short table. The expected colour for those is black, not
        // whatever lies behind the table's end.
        if (index >= colorCount) {
            return {0, 0, 0};
        }
        return {colors[index].rgbBlue, colors[index].rgbGreen, colors[index].rgbRed};
    }
    if (bits == 24) {
        return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    }
    DWORD p = 0;
    // Copies two or four bytes into a zeroed DWORD, so the upper half is 0 for a 16-bit pixel and
    // the row needs no particular alignment. The masks come in the order red, green, blue, hence
    // the reversed indices when a CBgr is filled.
    std::memcpy(&p, row + x * (bits / 8), static_cast<size_t>(bits / 8));
    return {Widen(p, masks[2]), Widen(p, masks[1]), Widen(p, masks[0])};
}

// A bitmap under test with its expected picture, top row first.
struct CSource {
    // The struct does not free the bitmap. Each test that makes a source deletes it itself.
    HBITMAP bitmap = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    bool countsFromBottom = true;
    std::vector<std::vector<CBgr>> picture;
    std::vector<std::vector<uint8_t>> rawRows; // 1-bit sources: the packed rows, top first
    // The colours that pixel values 0 and 1 stand for, compared with the table GetDIBits returns
    // at 1 bit.
    RGBQUAD two[2]{};
};

// Creates a DIB section, fills its memory with random bytes and reads the expected picture back
// from that memory through ReadPixel, without calling GetDIBits. A negative height makes a
// top-down section; `masks` is read only for BI_BITFIELDS.
CSource MakeSection(int32_t width, int32_t height, int bits, DWORD compression, const DWORD* masks, int colorCount,
                    std::mt19937& random)
{
    CInfo info = Header(width, height, bits, compression);
    // Zero means a table of the full size for the depth, so only a short table is stated: 5
    // colours at 4 bits are written as 5, while 16 are written as 0.
    info.header.biClrUsed = bits <= 8 && colorCount != (1 << bits) ? static_cast<DWORD>(colorCount) : 0;
    // All 256 entries get random colours, also those behind a short table. A conversion that read
    // past the stated count would then most likely show a colour where black is expected.
    for (int i = 0; i < 256; ++i) {
        info.colors[i] =
            RGBQUAD{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), 0};
    }
    if (compression == BI_BITFIELDS) {
        // The three masks take the place of the first three table entries, 12 bytes in all. This
        // has to follow the random fill, which would overwrite them.
        std::memcpy(info.colors, masks, 12);
    }
    void* bitsPointer = nullptr;
    CSource s;
    s.bitmap = CreateDIBSection(nullptr, info.Get(), DIB_RGB_COLORS, &bitsPointer, nullptr, 0);
    EXPECT_NE(s.bitmap, nullptr);
    s.width = width;
    s.height = height < 0 ? -height : height;
    s.countsFromBottom = height > 0;
    const int64_t stride = DibStride(width, bits);
    auto* memory = static_cast<uint8_t*>(bitsPointer);
    // Fills whole rows, padding included, so stray use of padding bytes can show up. The picture
    // below is read from this memory and so must be built after the fill.
    for (int64_t i = 0; i < stride * s.height; ++i) {
        memory[i] = static_cast<uint8_t>(random());
    }
    // The masks ReadPixel applies: the given ones for BI_BITFIELDS, otherwise 5-5-5 at 16 bits and
    // one byte per channel at 32. At other depths they stay zero and are not looked at.
    DWORD usedMasks[3] = {0, 0, 0};
    if (compression == BI_BITFIELDS) {
        std::memcpy(usedMasks, masks, 12);
    } else if (bits == 16) {
        usedMasks[0] = 0x7C00, usedMasks[1] = 0x3E0, usedMasks[2] = 0x1F;
    } else if (bits == 32) {
        usedMasks[0] = 0xFF0000, usedMasks[1] = 0xFF00, usedMasks[2] = 0xFF;
    }
    // With BI_BITFIELDS the array starts with masks, not colours. ReadPixel does not touch the
    // table above 8 bits, so null is fine there.
    const RGBQUAD* colors = compression == BI_BITFIELDS ? nullptr : info.colors;
    for (int32_t y = 0; y < s.height; ++y) {
        // `picture` is kept top row first whatever the memory order. In a bottom-up section of 7
        // rows, y = 0 reads memory row 6.
        const uint8_t* row = memory + (s.countsFromBottom ? s.height - 1 - y : y) * stride;
        std::vector<CBgr> line;
        for (int32_t x = 0; x < width; ++x) {
            line.push_back(ReadPixel(row, x, bits, colors, colorCount, usedMasks));
        }
        s.picture.push_back(line);
        s.rawRows.emplace_back(row, row + (width + 7) / 8);
    }
    s.two[0] = info.colors[0];
    s.two[1] = colorCount > 1 ? info.colors[1] : RGBQUAD{0, 0, 0, 0};
    return s;
}

// Makes the source with CreateBitmap instead of a section. There is no pointer to the bitmap's own
// memory here, so the expected picture is read from the buffer it was created from.
CSource MakeDeviceBitmap(int32_t width, int32_t height, int bits, std::mt19937& random)
{
    // CreateBitmap takes rows padded to 16 bits, where DIB rows are padded to 32. 13 pixels at 1
    // bit give (13 + 15) / 16 * 2 = 2 bytes, against 4 in a DIB.
    const int64_t stride = (int64_t{width} * bits + 15) / 16 * 2;
    std::vector<uint8_t> memory(static_cast<size_t>(stride * height));
    for (uint8_t& b : memory) {
        b = static_cast<uint8_t>(random());
    }
    CSource s;
    s.bitmap = CreateBitmap(width, height, 1, static_cast<unsigned>(bits), memory.data());
    EXPECT_NE(s.bitmap, nullptr);
    s.width = width;
    s.height = height;
    // A device bitmap carries no table, so its pixel values are expected as an even grey ramp: 0
    // and 255 at 1 bit, steps of 17 at 4 bits. Above 8 bits the count is 0, the loop does not run
    // and the division by count - 1 is not reached.
    RGBQUAD ramp[256];
    const int count = bits <= 8 ? 1 << bits : 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 255 / (count - 1));
        ramp[i] = RGBQUAD{v, v, v, 0};
    }
    const DWORD masks16[3] = {0x7C00, 0x3E0, 0x1F};
    const DWORD masks32[3] = {0xFF0000, 0xFF00, 0xFF};
    for (int32_t y = 0; y < height; ++y) {
        // The buffer is top row first, yet `countsFromBottom` keeps its default of true: GetDIBits
        // is expected to number the scan lines of a device bitmap from the bottom all the same.
        const uint8_t* row = memory.data() + y * stride;
        std::vector<CBgr> line;
        for (int32_t x = 0; x < width; ++x) {
            line.push_back(ReadPixel(row, x, bits, ramp, count, bits == 16 ? masks16 : masks32));
        }
        s.picture.push_back(line);
        s.rawRows.emplace_back(row, row + (width + 7) / 8);
    }
    s.two[0] = RGBQUAD{0, 0, 0, 0};
    s.two[1] = RGBQUAD{255, 255, 255, 0};
    return s;
}

// The image row of the k-th line GetDIBits copies from `start` on.
int32_t ImageRow(const CSource& s, unsigned start, int32_t lines, int32_t k)
{
    // k runs downwards in the picture in both cases. With height 7, start 5 and 2 lines, a
    // bottom-up source gives rows 0 and 1, its top, and a top-down source gives rows 5 and 6.
    return s.countsFromBottom ? s.height - static_cast<int32_t>(start) - lines + k : static_cast<int32_t>(start) + k;
}

// Fetches a range of lines at 24 bits and compares each pixel with the picture. `count` may reach
// past the last line, but `start` must lie inside the bitmap, or the expected line count turns
// zero or negative.
void ExpectRows24(const CSource& s, unsigned start, unsigned count, bool topDownOut, const char* what)
{
    const HDC dc = GetDC(nullptr);
    // The header states the full height of the bitmap even for a partial range. Only its sign
    // changes, and that selects the row order of the output.
    CInfo info = Header(s.width, topDownOut ? -s.height : s.height, 24);
    const int64_t stride = DibStride(s.width, 24);
    // Room for all requested lines plus 16 spare bytes, prefilled with a marker. The spare bytes
    // keep the marker check at the end inside the buffer even when every requested line was
    // copied.
    std::vector<uint8_t> buffer(static_cast<size_t>(stride * count) + 16, 0xEE);
    const int lines = GetDIBits(dc, s.bitmap, start, count, buffer.data(), info.Get(), DIB_RGB_COLORS);
    // A range that runs over the end is cut, not refused: start 5 and count 9 on 7 rows give 2
    // lines.
    const int32_t expectedLines =
        std::min<int32_t>(static_cast<int32_t>(count), s.height - static_cast<int32_t>(start));
    ASSERT_EQ(lines, expectedLines) << what;
    for (int32_t k = 0; k < lines; ++k) {
        // A bottom-up result puts the lowest of the copied lines first in the buffer. The flip is
        // therefore over the lines copied, not over the bitmap's height.
        const uint8_t* row = buffer.data() + (topDownOut ? k : lines - 1 - k) * stride;
        const std::vector<CBgr>& expected = s.picture[static_cast<size_t>(ImageRow(s, start, lines, k))];
        for (int32_t x = 0; x < s.width; ++x) {
            ASSERT_EQ((CBgr{row[3 * x], row[3 * x + 1], row[3 * x + 2]}), expected[static_cast<size_t>(x)])
                << what << " line " << k << " x " << x;
        }
    }
    // The first byte behind the copied lines must still hold the marker. For the cut range at
    // width 13 this is byte 80, after two rows of 40.
    EXPECT_EQ(buffer[static_cast<size_t>(stride * lines)], 0xEE) << what << ": wrote past its lines";
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
}

TEST(GetDIBits, EverySourceDepthAt24BitsInBothOrders)
{
    // A fixed seed makes each run use the same pixels and tables, so a failure can be repeated.
    std::mt19937 random(7);
    const DWORD masks565[3] = {0xF800, 0x7E0, 0x1F};
    const DWORD masks32[3] = {0x3FF00000, 0xFFC00, 0x3FF}; // ten bits a channel
    // `section` selects MakeSection or MakeDeviceBitmap; the compression, masks and colour count
    // matter to sections only.
    struct CCase {
        const char* name;
        bool section;
        int bits;
        DWORD compression;
        const DWORD* masks;
        int colors;
    };
    const CCase cases[] = {
        {"1-bit section", true, 1, BI_RGB, nullptr, 2},
        {"4-bit section", true, 4, BI_RGB, nullptr, 16},
        {"4-bit short table", true, 4, BI_RGB, nullptr, 5},
        {"8-bit section", true, 8, BI_RGB, nullptr, 256},
        {"16-bit 5-5-5", true, 16, BI_RGB, nullptr, 0},
        {"16-bit 5-6-5", true, 16, BI_BITFIELDS, masks565, 0},
        {"24-bit section", true, 24, BI_RGB, nullptr, 0},
        {"32-bit section", true, 32, BI_RGB, nullptr, 0},
        {"32-bit 10-10-10", true, 32, BI_BITFIELDS, masks32, 0},
        {"1-bit device", false, 1, 0, nullptr, 0},
        {"4-bit device", false, 4, 0, nullptr, 0},
        {"8-bit device", false, 8, 0, nullptr, 0},
        {"16-bit device", false, 16, 0, nullptr, 0},
        {"24-bit device", false, 24, 0, nullptr, 0},
        {"32-bit device", false, 32, 0, nullptr, 0},
    };
    for (const CCase& c : cases) {
        for (int32_t height : {7, -7}) {
            // Device bitmaps have no top-down form, so the negative height is used for sections
            // only.
            if (!c.section && height < 0) {
                continue;
            }
            // A width of 13 leaves the last byte of a row partly used at 1 and 4 bits and forces
            // padding in the 24-bit output, 39 bytes rounded up to 40.
            const CSource s = c.section ? MakeSection(13, height, c.bits, c.compression, c.masks, c.colors, random)
                                        : MakeDeviceBitmap(13, height, c.bits, random);
            const std::string what = std::string(c.name) + (height < 0 ? " top-down" : " bottom-up");
            for (bool topDownOut : {true, false}) {
                // The whole bitmap, a range in the middle, and a range of which only the first two
                // lines exist.
                ExpectRows24(s, 0, 7, topDownOut, what.c_str());
                ExpectRows24(s, 2, 3, topDownOut, (what + " lines 2-4").c_str());
                ExpectRows24(s, 5, 9, topDownOut, (what + " cut at the end").c_str());
            }
            EXPECT_TRUE(DeleteObject(s.bitmap));
        }
    }
}

TEST(GetDIBits, OneBitRowsKeepTheSourceBitsAndColours)
{
    std::mt19937 random(11);
    const HDC dc = GetDC(nullptr);
    for (const bool section : {true, false}) {
        const CSource s =
            section ? MakeSection(37, 5, 1, BI_RGB, nullptr, 2, random) : MakeDeviceBitmap(37, 5, 1, random);
        // Top-down output, so buffer row k is the k-th line from the top, just as ImageRow counts.
        // As all 5 lines are fetched, both kinds of source map k to row k.
        CInfo info = Header(37, -5, 1);
        const int64_t stride = DibStride(37, 1);
        std::vector<uint8_t> buffer(static_cast<size_t>(stride * 5));
        ASSERT_EQ(GetDIBits(dc, s.bitmap, 0, 5, buffer.data(), info.Get(), DIB_RGB_COLORS), 5);
        for (int32_t k = 0; k < 5; ++k) {
            const std::vector<uint8_t>& raw = s.rawRows[static_cast<size_t>(ImageRow(s, 0, 5, k))];
            // Compares the full bytes only. A row has (37 + 7) / 8 = 5 of them in use, while the
            // output stride is 8, so its padding is left out.
            for (size_t i = 0; i + 1 < raw.size(); ++i) {
                EXPECT_EQ(buffer[static_cast<size_t>(k * stride) + i], raw[i]) << section << " row " << k;
            }
            // The last byte holds 5 pixels; the bits past the width are not the source's business.
            EXPECT_EQ(buffer[static_cast<size_t>(k * stride) + raw.size() - 1] & 0xF8, raw.back() & 0xF8);
        }
        // The table in `info` started as zeros, so matching colours show that GetDIBits filled it
        // in: the section's own two colours, or black and white for the device bitmap.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(info.colors[i].rgbRed, s.two[i].rgbRed) << section;
            EXPECT_EQ(info.colors[i].rgbGreen, s.two[i].rgbGreen) << section;
            EXPECT_EQ(info.colors[i].rgbBlue, s.two[i].rgbBlue) << section;
        }
        DeleteObject(s.bitmap);
    }
    // A colour source at 1 bit: light pixels give 1 against a black, white table.
    CInfo colour = Header(2, -1, 24);
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(nullptr, colour.Get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    const uint8_t pixels[6] = {200, 200, 200, 30, 30, 30};
    std::memcpy(bits, pixels, 6);
    CInfo mono = Header(2, -1, 1);
    // Starts with all bits set, so the expected 0x80 proves two things: the light left pixel gives
    // the top bit, and the dark pixel and the unused bits of that byte are cleared.
    uint8_t row[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(GetDIBits(dc, bitmap, 0, 1, row, mono.Get(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(row[0], 0x80);
    EXPECT_EQ(mono.colors[0].rgbRed, 0);
    EXPECT_EQ(mono.colors[1].rgbRed, 255);
    DeleteObject(bitmap);
    ReleaseDC(nullptr, dc);
}

TEST(GetDIBits, RefusalsGiveZeroLines)
{
    std::mt19937 random(3);
    const CSource s = MakeSection(4, 4, 24, BI_RGB, nullptr, 0, random);
    const HDC dc = GetDC(nullptr);
    std::vector<uint8_t> buffer(256);
    CInfo info = Header(4, -4, 24);
    // The accepted call comes first. The refusals below each change one thing about it, so a zero
    // can be put down to that change.
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 4, buffer.data(), info.Get(), DIB_RGB_COLORS), 4);

    // The header must agree with the bitmap in width and height; 8-bit output and a compressed
    // format are refused as well.
    CInfo wrongWidth = Header(5, -4, 24);
    CInfo wrongHeight = Header(4, -3, 24);
    CInfo eightBits = Header(4, -4, 8);
    CInfo compressed = Header(4, -4, 24, BI_RLE8);
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 4, buffer.data(), wrongWidth.Get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 4, buffer.data(), wrongHeight.Get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 4, buffer.data(), eightBits.Get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 4, buffer.data(), compressed.Get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 4, buffer.data(), info.Get(), DIB_PAL_COLORS), 0);
    // A missing buffer gives 0 here, even with a header that is otherwise accepted.
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 4, nullptr, info.Get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 0, buffer.data(), info.Get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 4, 1, buffer.data(), info.Get(), DIB_RGB_COLORS), 0);
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass a check on the sum of start and
    // count. The start must be checked by itself.
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0xFFFFFFFF, 2, buffer.data(), info.Get(), DIB_RGB_COLORS), 0);
    // A live handle of the wrong kind: the context is passed where a bitmap belongs.
    EXPECT_EQ(GetDIBits(dc, reinterpret_cast<HBITMAP>(dc), 0, 4, buffer.data(), info.Get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(nullptr, s.bitmap, 0, 4, buffer.data(), info.Get(), DIB_RGB_COLORS), 0);

    // A memory context serves as well as the screen.
    const HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDIBits(memory, s.bitmap, 0, 4, buffer.data(), info.Get(), DIB_RGB_COLORS), 4);
    DeleteDC(memory);

    // Stale handles: a deleted bitmap, a released context.
    ASSERT_TRUE(DeleteObject(s.bitmap));
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 4, buffer.data(), info.Get(), DIB_RGB_COLORS), 0);
    ASSERT_EQ(ReleaseDC(nullptr, dc), 1);
    // A fresh bitmap, so that the released context is the only thing wrong with the next call.
    const CSource other = MakeSection(4, 4, 24, BI_RGB, nullptr, 0, random);
    EXPECT_EQ(GetDIBits(dc, other.bitmap, 0, 4, buffer.data(), info.Get(), DIB_RGB_COLORS), 0);
    DeleteObject(other.bitmap);
}

TEST(GetDIBits, ScreenContextsAreCountedTokens)
{
    // Counts are compared with this starting value, since other objects may be alive already.
    const int32_t before = GetGdiObjectCount();
    const HDC a = GetDC(nullptr);
    const HDC b = GetDC(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(GetObjectType(a), OBJ_DC);
    EXPECT_EQ(GetGdiObjectCount(), before + 2);
    // Only the null window, meaning the screen, gets a context.
    EXPECT_EQ(GetDC(reinterpret_cast<void*>(0x100)), nullptr);
    EXPECT_FALSE(DeleteDC(a)) << "a screen context is given back, not deleted";
    EXPECT_FALSE(DeleteObject(a));
    // Context `a` must have survived both refused deletions, as it still serves here and is
    // released with success further down.
    const HDC memory = CreateCompatibleDC(a);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(ReleaseDC(nullptr, memory), 0) << "a memory context is deleted, not given back";
    // Success here shows that the refused ReleaseDC left the memory context alive.
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_EQ(ReleaseDC(nullptr, a), 1);
    // The token is spent after one release; a second one reports 0 and must not lower the count
    // again.
    EXPECT_EQ(ReleaseDC(nullptr, a), 0);
    EXPECT_EQ(ReleaseDC(nullptr, b), 1);
    EXPECT_EQ(GetGdiObjectCount(), before);
}

TEST(GetDIBits, CountsTheCallsThatCopied)
{
    std::mt19937 random(5);
    const CSource s = MakeSection(3, 3, 8, BI_RGB, nullptr, 256, random);
    const HDC dc = GetDC(nullptr);
    CInfo info = Header(3, -3, 24);
    std::vector<uint8_t> buffer(64);
    // The counter runs on across tests, so only its growth is checked.
    const int64_t before = GetDIBitsCallCount();
    GetDIBits(dc, s.bitmap, 0, 3, buffer.data(), info.Get(), DIB_RGB_COLORS);
    GetDIBits(dc, s.bitmap, 1, 1, buffer.data(), info.Get(), DIB_RGB_COLORS);
    GetDIBits(dc, s.bitmap, 9, 1, buffer.data(), info.Get(), DIB_RGB_COLORS);
    EXPECT_EQ(GetDIBitsCallCount(), before + 2);
    DeleteObject(s.bitmap);
    ReleaseDC(nullptr, dc);
}

} // namespace
