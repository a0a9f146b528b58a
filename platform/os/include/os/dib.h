// Device-independent bitmap (DIB) structures, byte-exact to the Windows layout, and a DIB section that owns its bits.
//
// These structures are an external interface: bitmaps cross it in both directions (packed DIBs in memory, bitmap
// files, GDI bitmaps), so every size and field offset is pinned by static_assert. Multi-byte fields are in the
// host's byte order, which on every supported target is the little-endian order of the file format.
//
// Row layout: each row takes ceil(width x bits per pixel / 32) x 4 bytes (the stride). A positive header height is a
// bottom-up bitmap (the first row in memory is the bottom image row), a negative one is top-down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "os/defs.h"

namespace Os {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;

// biCompression values.
inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;

// The usage argument of CreateDIBSection: the colour table holds RGBQUAD entries (palette indexes are not supported).
inline constexpr unsigned DIB_RGB_COLORS = 0;
inline constexpr unsigned DIB_PAL_COLORS = 1;

// bfType of a bitmap file: the bytes 'B', 'M'.
inline constexpr WORD BitmapFileType = 0x4D42;

// The 40-byte header of a DIB.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

// One colour-table entry.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// A header followed by its colour table (or the three colour masks of BI_BITFIELDS). The declared single entry is
// the start of a table of any length: reach the entries through DibColorTable, never by indexing bmiColors.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// The 14-byte header in front of a DIB in a bitmap file; 2-byte packed as on Windows.
#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)

// A bitmap's description as GetObjectW gives it (the 64-bit layout, 32 bytes).
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

// A DIB section's description as GetObjectW gives it (the 64-bit layout, 104 bytes).
struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    void* dshSection;
    DWORD dsOffset;
};

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biSize) == 0 && offsetof(BITMAPINFOHEADER, biWidth) == 4 &&
              offsetof(BITMAPINFOHEADER, biHeight) == 8 && offsetof(BITMAPINFOHEADER, biPlanes) == 12 &&
              offsetof(BITMAPINFOHEADER, biBitCount) == 14 && offsetof(BITMAPINFOHEADER, biCompression) == 16 &&
              offsetof(BITMAPINFOHEADER, biSizeImage) == 20 && offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24 &&
              offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == 28 && offsetof(BITMAPINFOHEADER, biClrUsed) == 32 &&
              offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(offsetof(RGBQUAD, rgbBlue) == 0 && offsetof(RGBQUAD, rgbGreen) == 1 && offsetof(RGBQUAD, rgbRed) == 2 &&
              offsetof(RGBQUAD, rgbReserved) == 3);
static_assert(sizeof(BITMAPINFO) == 44);
static_assert(offsetof(BITMAPINFO, bmiHeader) == 0 && offsetof(BITMAPINFO, bmiColors) == 40);
static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(offsetof(BITMAPFILEHEADER, bfType) == 0 && offsetof(BITMAPFILEHEADER, bfSize) == 2 &&
              offsetof(BITMAPFILEHEADER, bfReserved1) == 6 && offsetof(BITMAPFILEHEADER, bfReserved2) == 8 &&
              offsetof(BITMAPFILEHEADER, bfOffBits) == 10);
static_assert(sizeof(BITMAP) == 32);
static_assert(offsetof(BITMAP, bmType) == 0 && offsetof(BITMAP, bmWidth) == 4 && offsetof(BITMAP, bmHeight) == 8 &&
              offsetof(BITMAP, bmWidthBytes) == 12 && offsetof(BITMAP, bmPlanes) == 16 &&
              offsetof(BITMAP, bmBitsPixel) == 18 && offsetof(BITMAP, bmBits) == 24);
static_assert(sizeof(DIBSECTION) == 104);
static_assert(offsetof(DIBSECTION, dsBm) == 0 && offsetof(DIBSECTION, dsBmih) == 32 &&
              offsetof(DIBSECTION, dsBitfields) == 72 && offsetof(DIBSECTION, dshSection) == 88 &&
              offsetof(DIBSECTION, dsOffset) == 96);

// The colour table (or masks) that follows a header of biSize bytes.
inline RGBQUAD* DibColorTable(BITMAPINFO* info)
{
    return reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(info) + info->bmiHeader.biSize);
}
inline const RGBQUAD* DibColorTable(const BITMAPINFO* info)
{
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize);
}

// Bytes of one row: ceil(width x bitsPerPixel / 32) x 4, in 64 bits. Width and depth must not be negative.
constexpr int64_t DibStride(int64_t width, int64_t bitsPerPixel)
{
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// The largest pixel memory a DIB section may take. Larger requests are refused as GDI refuses them, before any
// allocation; the byte count also fits the 32-bit biSizeImage and the int sizes callers compute.
inline constexpr int64_t MaxDibSectionBytes = INT32_MAX;

// The depths a device-independent bitmap can have: 1, 4, 8, 16, 24 or 32 bits.
constexpr bool IsDibDepth(int32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

// Whether `info` (read as far as its colour table) describes a DIB section this stand-in can make with `usage`:
// biSize 40, width > 0, height neither 0 nor INT32_MIN, one plane, 1, 4, 8, 16, 24 or 32 bits per pixel, BI_RGB
// (or BI_BITFIELDS at 16 and 32 bits), biClrUsed not above 2^bits for table depths, DIB_RGB_COLORS, and at most
// MaxDibSectionBytes of pixels. Null is not acceptable.
OS_API bool IsAcceptableDibSectionHeader(const BITMAPINFO* info, unsigned usage);

// A DIB section: a header, its colour table or masks, and zero-initialised pixel memory that it owns. Not copied.
class OS_API CDibSection {
public:
    // The section for `info`, or null when IsAcceptableDibSectionHeader refuses it or the memory cannot be had.
    // The recorded header gets biSizeImage = stride x |height|; the colour table (2^bits entries, or biClrUsed when
    // it is set) is copied from behind the header; the masks are those of BI_BITFIELDS, or for BI_RGB the 5-5-5
    // masks at 16 bits and 8-8-8 at 32 bits.
    static std::unique_ptr<CDibSection> Create(const BITMAPINFO* info, unsigned usage);
    ~CDibSection();
    CDibSection(const CDibSection&) = delete;
    CDibSection& operator=(const CDibSection&) = delete;

    const BITMAPINFOHEADER& Header() const { return m_header; }
    int32_t Width() const { return m_header.biWidth; }
    // Always positive.
    int32_t Height() const { return m_height; }
    int32_t BitsPerPixel() const { return m_header.biBitCount; }
    bool IsBottomUp() const { return m_header.biHeight > 0; }
    int32_t Stride() const { return m_stride; }
    int64_t ImageBytes() const { return int64_t{m_stride} * m_height; }
    BYTE* Bits() const { return m_bits; }
    // Image row `y` (0 the top row, whatever the memory order); 0 <= y < Height().
    BYTE* Row(int32_t y) const;
    // The colour-table entries (0 for 16, 24 and 32 bits).
    int32_t ColorCount() const { return m_colorCount; }
    const RGBQUAD* Colors() const { return m_colors; }
    const DWORD* Masks() const { return m_masks; }

private:
    CDibSection() = default;

    BITMAPINFOHEADER m_header{};
    int32_t m_height = 0;
    int32_t m_stride = 0;
    BYTE* m_bits = nullptr;
    int32_t m_colorCount = 0;
    RGBQUAD m_colors[256]{};
    DWORD m_masks[3]{};
};

} // namespace Os
