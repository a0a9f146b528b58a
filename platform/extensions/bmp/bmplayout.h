// The layout of a bitmap: its headers read and checked against the bytes that hold it.
//
// A bitmap file is a 14-byte file header, an information header (the 12-byte core header, the
// OS/2 2.x headers of 16 and 64 bytes, or the 40-, 52-, 56-, 108- and 124-byte Windows headers),
// optional colour masks, a colour table and the pixel rows. A packed device-independent bitmap is
// the same without the file header, the rows following the colour table directly. Every count
// and offset the headers give is checked against the bytes before anything is allocated or
// decoded, so whatever passes here can be decoded without reading outside the data.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"
#include "Vtrl/unicodestring.h"

namespace Bmp {

// Compressions the decoder handles (bitfields with alpha are read as bitfields).
enum class TRowCoding : int32_t { Plain, Bitfields, Rle8, Rle4 };

// Bytes of the headers that are ever needed: file header, the largest information header,
// four masks and a full colour table of 256 four-byte entries.
inline constexpr int64_t MaxBmpHeadBytes = 14 + 124 + 16 + 256 * 4;

// One colour channel of 16- and 32-bit rows: the channel is (pixel >> Shift) & ((1 << Bits) - 1),
// at most 8 bits (wider masks keep their top 8 bits), scaled to 0..255 through Scale.
struct CBmpChannel {
    int32_t Shift = 0;
    int32_t Bits = 0;
    uint8_t Scale[256] = {};
};

struct CBmpLayout {
    int32_t Width = 0;
    // Always positive; TopDown tells the row order.
    int32_t Height = 0;
    bool TopDown = false;
    int32_t BitCount = 0;
    TRowCoding Coding = TRowCoding::Plain;
    // Red, green and blue of 16- and 32-bit rows (the 5-5-5 and 8-8-8 layouts without bitfields).
    CBmpChannel Channels[3];
    // The colour table of indexed rows, padded with black to 2^BitCount entries; indexes a row may
    // hold beyond the stored table are black.
    Image::CRGBColor Palette[256] = {};
    // Where the pixel data starts and how many bytes of it there are, from the start of the bytes
    // (the file, or the packed bitmap).
    int64_t PixelOffset = 0;
    int64_t PixelBytes = 0;
    // Bytes of one stored row of an uncompressed bitmap, a multiple of 4.
    int64_t Stride = 0;
    // Bytes of the rows as stored: the bytes a packed bitmap takes from its start.
    int64_t StoredBytes = 0;
    int32_t XResolutionDpi = 0;
    int32_t YResolutionDpi = 0;
    // The colour type of the image the bitmap becomes: 1-bit rows whose two colours are distinct
    // grays are black-and-white (OnesAreBlack when colour 1 is the darker), indexed rows whose
    // colours are all gray are gray, everything else colour.
    Image::TImageColorType ColorType = Image::ICT_RGB;
    bool OnesAreBlack = true;
};

// The layout of the bitmap whose first `headBytes` bytes are at `head`; `totalBytes` (at least
// `headBytes`) is the length of the whole file or packed bitmap, and `headBytes` is
// min(totalBytes, MaxBmpHeadBytes). `fileHeader`: the bytes start with the 14-byte file header.
// Damaged or truncated headers and data raise ERR_IMAGE_INVALID_IMAGE_FILE with `name`;
// compressions this decoder does not handle (embedded JPEG and PNG, CMYK, OS/2 Huffman and
// 24-bit run lengths) ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT; a width or height above 32512
// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG with "32512 x 32512".
CBmpLayout ReadBmpLayout(const uint8_t* head, int64_t headBytes, int64_t totalBytes, bool fileHeader,
                         const Vtrl::CUnicodeString& name);

// Whether the first bytes (`count` of them, at least 18 for a yes) look like a bitmap file: the
// signature "BM" and a known information header size.
bool LooksLikeBmpFile(const uint8_t* bytes, int64_t count);

inline uint16_t ReadLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

} // namespace Bmp
