// Reading and checking the headers of bitmap files and packed bitmaps.
#include "bmplayout.h"

#include <algorithm>
#include <bit>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "common/formatsupport.h"

namespace Bmp {

namespace {

// Parses the headers of a bitmap file or packed bitmap into a CBmpLayout: where the rows lie, how
// they are coded and which colour type the page gets. ReadBmpLayout works front to back through
// size, depth, coding, masks, palette and pixel extent, and later steps rely on values checked by
// earlier ones. MakeChannel turns a mask into a shift and a scale table, and ChooseColorType comes
// last because it needs the finished palette. Damaged headers end in Invalid and recognised but
// unhandled codings in Unsupported; neither returns, so the caller never gets a half-filled
// layout.
constexpr int64_t FileHeaderBytes = 14;

// biCompression values of the Windows headers. OS/2 2.x headers number their Huffman and 24-bit
// run-length codings 3 and 4 instead.
constexpr uint32_t CompressionRgb = 0;
constexpr uint32_t CompressionRle8 = 1;
constexpr uint32_t CompressionRle4 = 2;
constexpr uint32_t CompressionBitfields = 3;
constexpr uint32_t CompressionJpeg = 4;
constexpr uint32_t CompressionPng = 5;
constexpr uint32_t CompressionAlphaBitfields = 6;
constexpr uint32_t CompressionCmyk = 11;
constexpr uint32_t CompressionCmykRle4 = 13;

[[noreturn]] void Invalid(const Vtrl::CUnicodeString& name)
{
    Formats::RaiseInvalidFile(name);
}

[[noreturn]] void Unsupported(const Vtrl::CUnicodeString& name)
{
    Vtrl::GenerateCheck(Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT, name);
}

// The size field also tells the header versions apart, so for a size outside this list the field
// offsets used in ReadBmpLayout would mean nothing.
bool IsKnownHeaderSize(uint32_t size)
{
    switch (size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
        return true;
    default:
        return false;
    }
}

// Only size 64 can reach the test for coding 3: a 16-byte header has no compression field and
// keeps CompressionRgb.
bool IsOs2HeaderSize(uint32_t size)
{
    return size == 16 || size == 64;
}

// A channel of the mask; false for a mask whose bits are not one run or lie outside the pixel.
bool MakeChannel(uint32_t mask, int32_t bitCount, CBmpChannel& channel)
{
    channel = CBmpChannel{};
    if (mask == 0) {
        return true; // the channel is always 0
    }
    // Shifting a 32-bit value by 32 is undefined, hence the guard. In a 16-bit pixel, a mask of
    // 0x10000 leaves 1 after the shift and is refused.
    if (bitCount < 32 && (mask >> bitCount) != 0) {
        return false;
    }
    const int32_t shift = std::countr_zero(mask);
    const int32_t bits = std::popcount(mask);
    // One unbroken run equals as many low ones as it has bits: 0x07E0 gives shift 5, 6 bits and
    // 0x3F on both sides, while 0x0005 gives 5 against 3 and fails. 32 bits are handled apart
    // because that shift would be undefined.
    if ((mask >> shift) != (bits == 32 ? UINT32_MAX : (uint32_t{1} << bits) - 1)) {
        return false;
    }
    // Wider channels keep their top 8 bits, so Scale needs no more than 256 entries: mask
    // 0x3FF00000 has shift 20 and 10 bits, and becomes Shift 22 with Bits 8.
    channel.Bits = std::min(bits, 8);
    channel.Shift = shift + (bits - channel.Bits);
    const uint32_t max = (uint32_t{1} << channel.Bits) - 1;
    for (uint32_t v = 0; v <= max; ++v) {
        // Stretches 0..max to 0..255, with max / 2 added to round to nearest: for 5 bits, 16
        // becomes (4080 + 15) / 31 = 132 and 31 becomes 255. max is at least 1 because an empty
        // mask has already returned.
        channel.Scale[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
    return true;
}

// 1-bit rows of two distinct grays are black-and-white; indexed rows of grays are gray.
void ChooseColorType(CBmpLayout& layout)
{
    if (layout.BitCount > 8) {
        layout.ColorType = Image::ICT_RGB;
        return;
    }
    // Every index a pixel can hold is tested, including entries that the stored table left out.
    const int32_t entries = 1 << layout.BitCount;
    bool allGray = true;
    for (int32_t i = 0; i < entries && allGray; ++i) {
        const Image::CRGBColor c = layout.Palette[i];
        allGray = c.Red == c.Green && c.Green == c.Blue;
    }
    if (!allGray) {
        // Comparing Red alone is enough, as all entries are known to be gray here. Two equal grays
        // offer no black and white to tell apart and fall through to gray.
        layout.ColorType = Image::ICT_RGB;
    } else if (layout.BitCount == 1 && layout.Palette[0].Red != layout.Palette[1].Red) {
        layout.ColorType = Image::ICT_RLE;
        layout.OnesAreBlack = layout.Palette[1].Red < layout.Palette[0].Red;
    } else {
        layout.ColorType = Image::ICT_Gray;
    }
}

} // namespace

bool LooksLikeBmpFile(const uint8_t* bytes, int64_t count)
{
    // The count is tested first, so nothing is read from a shorter buffer.
    return count >= FileHeaderBytes + 4 && bytes[0] == 'B' && bytes[1] == 'M' &&
           IsKnownHeaderSize(ReadLe32(bytes + FileHeaderBytes));
}

CBmpLayout ReadBmpLayout(const uint8_t* head, int64_t headBytes, int64_t totalBytes, bool fileHeader,
                         const Vtrl::CUnicodeString& name)
{
    // The head must hold all the data up to MaxBmpHeadBytes, so running past headBytes below means
    // that the data ended or the headers exceed that limit.
    Vtrl::CheckInternal((head != nullptr || headBytes == 0) && headBytes >= 0 && totalBytes >= headBytes &&
                        headBytes == std::min(totalBytes, MaxBmpHeadBytes));
    CBmpLayout layout;
    const int64_t base = fileHeader ? FileHeaderBytes : 0;
    if (headBytes < base + 4) {
        Invalid(name);
    }
    uint32_t declaredOffset = 0;
    if (fileHeader) {
        if (head[0] != 'B' || head[1] != 'M') {
            Invalid(name);
        }
        declaredOffset = ReadLe32(head + 10);
    }
    const uint32_t headerSize = ReadLe32(head + base);
    // From here on, anything within headerSize bytes of h can be read without another length test.
    if (!IsKnownHeaderSize(headerSize) || base + headerSize > headBytes) {
        Invalid(name);
    }
    const uint8_t* h = head + base;
    const bool core = headerSize == 12;
    const bool os2 = IsOs2HeaderSize(headerSize);

    int64_t width = 0;
    int64_t height = 0;
    uint32_t compression = CompressionRgb;
    uint32_t colorsUsed = 0;
    int32_t xPixelsPerMeter = 0;
    int32_t yPixelsPerMeter = 0;
    if (core) {
        width = ReadLe16(h + 4);
        height = ReadLe16(h + 6);
        layout.BitCount = ReadLe16(h + 10);
    } else {
        // The cast to int32_t keeps the sign when widening: 0xFFFFFF9C becomes -100, not
        // 4294967196.
        width = static_cast<int32_t>(ReadLe32(h + 4));
        height = static_cast<int32_t>(ReadLe32(h + 8));
        layout.BitCount = ReadLe16(h + 14);
        // Fields past a short OS/2 header are zero.
        if (headerSize >= 40) {
            compression = ReadLe32(h + 16);
            xPixelsPerMeter = static_cast<int32_t>(ReadLe32(h + 24));
            yPixelsPerMeter = static_cast<int32_t>(ReadLe32(h + 28));
            colorsUsed = ReadLe32(h + 32);
        }
    }
    // A height of INT32_MIN has no positive counterpart: damaged.
    if (height == INT32_MIN) {
        Invalid(name);
    }
    // A negative height marks rows stored from the top: -100 means 100 rows, top-down.
    if (height < 0) {
        layout.TopDown = true;
        height = -height;
    }
    // Comes before the stride and size arithmetic below, which uses both values.
    Formats::CheckPageSize(width, height, name);
    layout.Width = static_cast<int32_t>(width);
    layout.Height = static_cast<int32_t>(height);
    // Negative densities are unknown.
    layout.XResolutionDpi = Formats::DpiFromPixelsPerMetre(static_cast<uint32_t>(std::max(xPixelsPerMeter, 0)));
    layout.YResolutionDpi = Formats::DpiFromPixelsPerMetre(static_cast<uint32_t>(std::max(yPixelsPerMeter, 0)));

    switch (layout.BitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        break;
    case 2:
    case 16:
    case 32:
        // These depths are accepted only with the longer headers.
        if (core) {
            Invalid(name);
        }
        break;
    default:
        Invalid(name);
    }

    // The masks: inside the larger headers, or right after the 40-byte one.
    int64_t maskBytes = 0;
    uint32_t masks[3] = {};
    switch (compression) {
    case CompressionRgb:
        layout.Coding = TRowCoding::Plain;
        break;
    case CompressionRle8:
        layout.Coding = TRowCoding::Rle8;
        if (layout.BitCount != 8) {
            Invalid(name);
        }
        break;
    case CompressionRle4:
        layout.Coding = TRowCoding::Rle4;
        if (layout.BitCount != 4) {
            Invalid(name);
        }
        break;
    case CompressionBitfields:
    case CompressionAlphaBitfields:
        if (os2) {
            Unsupported(name); // Huffman
        }
        if (layout.BitCount != 16 && layout.BitCount != 32) {
            Invalid(name);
        }
        layout.Coding = TRowCoding::Bitfields;
        // Here the masks lie outside the header, so they need their own length test and push the
        // colour table back. The alpha form has a fourth mask, which is skipped but still counted:
        // 16 bytes instead of 12. In larger headers the masks are part of headerSize and maskBytes
        // stays 0.
        if (headerSize == 40) {
            maskBytes = compression == CompressionAlphaBitfields ? 16 : 12;
            if (base + 40 + maskBytes > headBytes) {
                Invalid(name);
            }
        }
        for (int i = 0; i < 3; ++i) {
            masks[i] = ReadLe32(h + 40 + 4 * i);
        }
        break;
    case CompressionJpeg: // OS/2: 24-bit run lengths
    case CompressionPng:
        Unsupported(name);
    default:
        // The range also takes in 12, which has no constant here; other unknown values, such as 7,
        // count as damage.
        if (compression >= CompressionCmyk && compression <= CompressionCmykRle4) {
            Unsupported(name);
        }
        Invalid(name);
    }
    // Without stored masks, 16-bit pixels have 5 bits a channel with the top bit unused, and
    // 32-bit pixels have 8 bits a channel with the top byte unused.
    if (layout.Coding != TRowCoding::Bitfields) {
        if (layout.BitCount == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else if (layout.BitCount == 32) {
            masks[0] = 0x00FF0000;
            masks[1] = 0x0000FF00;
            masks[2] = 0x000000FF;
        }
    }
    if (layout.BitCount >= 16 && layout.BitCount != 24) {
        for (int i = 0; i < 3; ++i) {
            if (!MakeChannel(masks[i], layout.BitCount, layout.Channels[i])) {
                Invalid(name);
            }
        }
    }

    // The colour table. A packed bitmap's rows follow it, so its declared size must be met; a file
    // says where its rows are, and a table that overlaps them is cut there.
    const int64_t tableStart = base + headerSize + maskBytes;
    const int64_t entryBytes = core ? 3 : 4;
    int64_t declaredEntries = 0;
    if (layout.BitCount <= 8) {
        const int64_t full = int64_t{1} << layout.BitCount;
        // A count of 0 means a full table, for example 16 entries at 4 bits; the 12-byte header
        // has no count field.
        declaredEntries = core || colorsUsed == 0 ? full : colorsUsed;
        if (declaredEntries > full) {
            if (!fileHeader) {
                Invalid(name);
            }
            declaredEntries = full;
        }
    } else {
        // Above 8 bits the table is not read as a palette, but it still takes up room before the
        // rows: a packed 24-bit bitmap with a 40-byte header and 10 entries has its rows at 40 +
        // 10 * 4 = 80.
        declaredEntries = colorsUsed;
    }
    int64_t pixelOffset = 0;
    // An offset of 0 counts as not given, and the rows are then taken to follow the table. The
    // test against tableStart also keeps the subtraction in the palette step from going negative.
    if (fileHeader && declaredOffset != 0) {
        pixelOffset = declaredOffset;
        if (pixelOffset < tableStart) {
            Invalid(name);
        }
    } else {
        pixelOffset = tableStart + declaredEntries * entryBytes;
    }
    if (layout.BitCount <= 8) {
        // With tableStart 54 and rows at 118, only (118 - 54) / 4 = 16 entries fit, even if 256
        // are declared.
        const int64_t entries = std::min(declaredEntries, (pixelOffset - tableStart) / entryBytes);
        if (tableStart + entries * entryBytes > headBytes) {
            Invalid(name);
        }
        for (int64_t i = 0; i < entries; ++i) {
            const uint8_t* e = head + tableStart + i * entryBytes;
            layout.Palette[i] = Image::CRGBColor{e[0], e[1], e[2]};
        }
    }
    if (pixelOffset >= totalBytes) {
        Invalid(name);
    }
    layout.PixelOffset = pixelOffset;
    // Run-length data keeps everything up to the end, as its length does not follow from the width
    // and height.
    layout.PixelBytes = totalBytes - pixelOffset;

    // Rows are padded to whole 4-byte units: 10 pixels at 24 bits are 240 bits, and (240 + 31) /
    // 32 * 4 gives 32 bytes for 30 bytes of pixels.
    layout.Stride = (width * layout.BitCount + 31) / 32 * 4;
    if (layout.Coding == TRowCoding::Plain || layout.Coding == TRowCoding::Bitfields) {
        // The last row may come without its padding.
        const int64_t needed = layout.Stride * (height - 1) + (width * layout.BitCount + 7) / 8;
        // For three such rows, 2 * 32 + 30 = 94 bytes are enough, although the full size is 96.
        if (needed > layout.PixelBytes) {
            Invalid(name);
        }
        // Drops whatever follows the last row, which also keeps it out of StoredBytes, the length
        // OpenPackedBitmap copies.
        layout.PixelBytes = std::min(layout.PixelBytes, layout.Stride * height);
    }
    layout.StoredBytes = layout.PixelOffset + layout.PixelBytes;
    ChooseColorType(layout);
    return layout;
}

} // namespace Bmp
