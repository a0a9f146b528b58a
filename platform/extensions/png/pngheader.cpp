// The header of a PNG file, read chunk by chunk up to the image data without decoding anything.
#include <algorithm>
#include <cstring>

#include "common/formatsupport.h"
#include "common/rowconversions.h"
#include "png/pngformat.h"

namespace Formats {

namespace {

constexpr uint8_t Signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Chunks before the image data that a header may hold; a file with more is taken as damaged rather
// than walked for ever.
constexpr int MaxHeaderChunks = 65536;
// Deflate expands at most 1032 times.
constexpr int64_t DeflateRatio = 1032;
// 1048576 bytes. A longer eXIf chunk is skipped like an unknown one and does not make the file
// invalid.
constexpr uint32_t MaxExifBytes = 1u << 20;

// The bytes are widened to unsigned before shifting, as a byte of 128 or more shifted by 24 would
// not fit a signed int. 00 00 01 02 gives 258.
uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Compares exactly four bytes, since a chunk type in the file has no terminating zero.
bool IsChunk(const uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

// The pairs of colour type and depth that PNG allows. Palette files end at depth 8, which keeps 1
// << BitDepth in PageColorType at 256 or less.
bool IsValidDepth(int colorType, int depth)
{
    switch (colorType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// Samples per pixel for the row size estimate; gray and palette pixels have one.
int Channels(int colorType)
{
    switch (colorType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

bool IsWhite(Image::CRGBColor c)
{
    return c.Blue == 255 && c.Green == 255 && c.Red == 255;
}

bool IsBlack(Image::CRGBColor c)
{
    return c.Blue == 0 && c.Green == 0 && c.Red == 0;
}

} // namespace

Image::CRGBColor CPngHeader::PaletteColor(int index) const
{
    if (index < 0 || index >= PaletteSize) {
        return Image::CRGBColor{0, 0, 0};
    }
    // tRNS may be shorter than the palette; the entries it does not reach are opaque.
    const uint8_t alpha = index < PaletteAlphaCount ? PaletteAlpha[index] : 255;
    const uint8_t* rgb = Palette[index];
    // The palette is stored red, green, blue and CRGBColor is filled blue, green, red, hence the
    // indexes 2, 1, 0.
    return Image::CRGBColor{ComposeOverWhite(rgb[2], alpha, false), ComposeOverWhite(rgb[1], alpha, false),
                            ComposeOverWhite(rgb[0], alpha, false)};
}

Image::TImageColorType CPngHeader::PageColorType() const
{
    switch (ColorType) {
    case 0:
        // A transparent value has to be composed over white, so a 1-bit page that has one takes
        // the gray way.
        return BitDepth == 1 && !HasTransparentValue ? Image::ICT_RLE : Image::ICT_Gray;
    case 4:
        return Image::ICT_Gray;
    case 3: {
        // The two entries are compared after their alpha is composed over white, and either order
        // is accepted. Other 1-bit palettes go on to the gray test below.
        if (BitDepth == 1) {
            const Image::CRGBColor zero = PaletteColor(0);
            const Image::CRGBColor one = PaletteColor(1);
            if ((IsWhite(zero) && IsBlack(one)) || (IsBlack(zero) && IsWhite(one))) {
                return Image::ICT_RLE;
            }
        }
        // Goes through all indexes the depth can express, not just PaletteSize, since pixels may
        // hold any of them. At depth 4 that is 16; those past the palette count as black and so as
        // gray.
        const int indexes = 1 << BitDepth;
        for (int i = 0; i < indexes; ++i) {
            const Image::CRGBColor c = PaletteColor(i);
            if (c.Blue != c.Green || c.Green != c.Red) {
                return Image::ICT_RGB;
            }
        }
        return Image::ICT_Gray;
    }
    default:
        return Image::ICT_RGB;
    }
}

CPngHeader ReadPngHeader(CByteSource& source)
{
    const Vtrl::CUnicodeString& name = source.GetName();
    uint8_t signature[8];
    if (!source.ReadExactAt(0, signature, 8) || std::memcmp(signature, Signature, 8) != 0) {
        RaiseInvalidFile(name, u"no PNG signature");
    }
    CPngHeader header;
    bool haveHeader = false;
    int64_t position = 8;
    // The loop has no end condition: it is left at the first IDAT or by raising an error.
    for (int chunk = 0;; ++chunk) {
        if (chunk == MaxHeaderChunks) {
            RaiseInvalidFile(name, u"too many chunks before the image data");
        }
        uint8_t head[8];
        if (!source.ReadExactAt(position, head, 8)) {
            RaiseInvalidFile(name, u"truncated chunk");
        }
        const uint32_t length = BigEndian32(head);
        const uint8_t* type = head + 4;
        // The 12 extra bytes are length, type and checksum, four each, so an IHDR chunk of 13
        // takes 25. The sum is made in 64 bits and cannot wrap. The checksum is not compared here.
        if (length > 0x7FFFFFFFu || !source.Contains(static_cast<uint64_t>(position), uint64_t{length} + 12)) {
            RaiseInvalidFile(name, u"chunk beyond the end of the file");
        }
        const int64_t data = position + 8;
        if (!haveHeader) {
            uint8_t ihdr[13];
            if (!IsChunk(type, "IHDR") || length != 13 || !source.ReadExactAt(data, ihdr, 13)) {
                RaiseInvalidFile(name, u"no IHDR chunk");
            }
            const uint32_t width = BigEndian32(ihdr);
            const uint32_t height = BigEndian32(ihdr + 4);
            header.BitDepth = ihdr[8];
            header.ColorType = ihdr[9];
            // Bytes 10 to 12 are compression, filter and interlace method; PNG defines 0 for the
            // first two and 0 or 1 for the last.
            if (!IsValidDepth(header.ColorType, header.BitDepth) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) {
                RaiseInvalidFile(name, u"invalid IHDR chunk");
            }
            header.Interlaced = ihdr[12] == 1;
            CheckPageSize(width, height, name);
            header.Width = static_cast<int32_t>(width);
            header.Height = static_cast<int32_t>(height);
            haveHeader = true;
        } else if (IsChunk(type, "IDAT")) {
            break;
        } else if (IsChunk(type, "IEND")) {
            RaiseInvalidFile(name, u"no image data");
        } else if (IsChunk(type, "PLTE")) {
            // 768 is 256 entries of three bytes. Outside palette files PLTE is a mere suggestion,
            // so a malformed one is passed over there.
            if (length == 0 || length % 3 != 0 || length > 768) {
                if (header.ColorType == 3) {
                    RaiseInvalidFile(name, u"invalid palette");
                }
            } else {
                header.PaletteSize = static_cast<int>(length / 3);
                if (!source.ReadExactAt(data, header.Palette, length)) {
                    RaiseInvalidFile(name, u"truncated chunk");
                }
            }
        } else if (IsChunk(type, "tRNS")) {
            if (header.ColorType == 3) {
                header.PaletteAlphaCount = static_cast<int>(std::min<uint32_t>(length, 256));
                if (!source.ReadExactAt(data, header.PaletteAlpha, header.PaletteAlphaCount)) {
                    RaiseInvalidFile(name, u"truncated chunk");
                }
            } else if ((header.ColorType == 0 && length == 2) || (header.ColorType == 2 && length == 6)) {
                // Just the fact is noted, not the value: it is enough for PageColorType to choose
                // the page's type.
                header.HasTransparentValue = true;
            }
        } else if (IsChunk(type, "pHYs") && length == 9) {
            uint8_t phys[9];
            if (!source.ReadExactAt(data, phys, 9)) {
                RaiseInvalidFile(name, u"truncated chunk");
            }
            header.HasDensity = true;
            header.DensityX = BigEndian32(phys);
            header.DensityY = BigEndian32(phys + 4);
            header.DensityUnit = phys[8];
        } else if (IsChunk(type, "eXIf") && length > 0 && length <= MaxExifBytes) {
            // Keeps the place of the data, not the bytes, which are read when page info is asked
            // for. If the chunk is repeated, the last one counts.
            header.ExifOffset = data;
            header.ExifLength = length;
        }
        // Steps over the data and the 4-byte checksum. After IHDR, whose data starts at 16, the
        // next chunk is at 16 + 13 + 4 = 33.
        position = data + length + 4;
    }
    if (header.ColorType == 3 && header.PaletteSize == 0) {
        RaiseInvalidFile(name, u"no palette");
    }
    // The rows a decoder produces, filter bytes included, against what the file's bytes can inflate to.
    const int64_t rowBytes = (int64_t{header.Width} * Channels(header.ColorType) * header.BitDepth + 7) / 8;
    // Adds one filter byte per row. An 8-bit RGB page of 1000 x 1000 has 3000 bytes a row and
    // 3001000 in all.
    const int64_t rawBytes = int64_t{header.Height} * (rowBytes + 1);
    if (rawBytes > MaxExpandedBytes(source.GetSize(), DeflateRatio)) {
        RaiseInvalidFile(name, u"the image data is too short for the page size");
    }
    return header;
}

} // namespace Formats
