// Bitmap tools: DIB headers with gray colour tables, the header of a GDI bitmap, and DIB sections made from pixels.
//
// Colour tables are always gray ramps, white first unless the black-first flag is given; 16-bit bitmaps carry the
// 5-5-5 masks instead. Depths other than 1, 4, 8, 16, 24 and 32 bits per pixel are the internal error everywhere.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "os/dib.h"
#include "os/gdi.h"

namespace Tolvar {

// Sole owner of a variable-length BITMAPINFO block (header, then colour table or masks) from Vtrl::doAlloc.
class CBitmapInfoHolder {
public:
    CBitmapInfoHolder() = default;
    CBitmapInfoHolder(CBitmapInfoHolder&& other) noexcept;
    CBitmapInfoHolder& operator=(CBitmapInfoHolder&& other) noexcept;
    CBitmapInfoHolder(const CBitmapInfoHolder&) = delete;
    CBitmapInfoHolder& operator=(const CBitmapInfoHolder&) = delete;
    ~CBitmapInfoHolder();

    // Null while empty.
    Os::BITMAPINFO* Info() const { return m_info; }
    // 40 + colour-table bytes + mask bytes; 0 while empty.
    int32_t ByteSize() const { return m_byteSize; }
    // Frees the block.
    void Reset();

private:
    friend CBitmapInfoHolder CreateBitmapInfo(Vtrl::CSize, int32_t, int32_t, int32_t, bool, bool);
    Os::BITMAPINFO* m_info = nullptr;
    int32_t m_byteSize = 0;
};

// Bytes of the gray colour table: 8, 64 and 1024 for 1, 4 and 8 bits per pixel, else 0.
int32_t GetColorTableSize(int32_t bitsPerPixel);
// Bytes of the colour masks: 12 for 16 bits per pixel, else 0.
int32_t GetColorMasksSize(int32_t bitsPerPixel);
// Writes the 2, 16 or 256 gray entries (blue = green = red, reserved 0) of a 1, 4 or 8 bit table, from white to
// black, or from black to white when `blackFirst`; writes nothing for 16, 24 and 32 bits.
void FillGrayColorTable(Os::RGBQUAD* table, int32_t bitsPerPixel, bool blackFirst);
// Writes the masks red 0x7C00, green 0x03E0, blue 0x001F for 16 bits per pixel; nothing for the other depths.
void FillColorMasks(Os::DWORD* masks, int32_t bitsPerPixel);

// A new BITMAPINFO: a BI_RGB header of `size` (both sides > 0, internal error otherwise) at `bitsPerPixel` with the
// given pixels per metre, height positive when `bottomUp` and negative (top-down rows) otherwise, biSizeImage,
// biClrUsed and biClrImportant 0, followed by the gray table or the 16-bit masks.
CBitmapInfoHolder CreateBitmapInfo(Vtrl::CSize size, int32_t bitsPerPixel, int32_t pixelsPerMeterX,
                                   int32_t pixelsPerMeterY, bool bottomUp, bool blackFirst);

// ceil(dpi x 3937 / 100), exact: 300 gives 11811, 96 gives 3780. Only a result beyond 32 bits, that is a dpi
// beyond +-54,546,193, is the internal error.
int32_t DpiToPixelsPerMeter(int32_t dpi);

// The BITMAPINFOHEADER of a GDI bitmap: a DIB section's own header when it is a 40-byte one, otherwise biSize 40
// with width, height, planes and bits per pixel of the bitmap and every other field 0. A handle that is no bitmap
// raises Vtrl::ERR_NO_GDI_RESOURCE.
Os::BITMAPINFOHEADER GetBitmapInfoHeader(Os::HBITMAP bitmap);

// A new DIB section of `size` at `bitsPerPixel`, with resolutions in dots per inch, bottom-up or top-down rows and a
// gray table (see CreateBitmapInfo), holding a copy of `sourceBits`: memory row k of the section receives the first
// min(sourceStride, section stride) bytes of source row k, the source being rows of `sourceStride` bytes already in
// the section's row order; bytes of a longer section row stay 0. `sourceStride` must not be negative and
// `sourceBits` not null (internal errors). The caller owns the result (Os::DeleteObject). GDI refusals raise
// Vtrl::ERR_NO_GDI_RESOURCE.
Os::HBITMAP CreateDIBSectionFromBits(Vtrl::CSize size, int32_t bitsPerPixel, int32_t dpiX, int32_t dpiY,
                                     const void* sourceBits, int32_t sourceStride, bool bottomUp, bool blackFirst);

// The same without source: the section's zeroed pixel memory (|height| rows of Os::DibStride bytes, valid until the
// section is deleted) is returned through `bits` for the caller to fill. `bits` must not be null.
Os::HBITMAP CreateDIBSectionWithBits(Vtrl::CSize size, int32_t bitsPerPixel, int32_t dpiX, int32_t dpiY, void** bits,
                                     bool bottomUp, bool blackFirst);

// Sole owner of a memory device context: DeleteDC on destruction.
class CDCHolder {
public:
    CDCHolder() = default;
    explicit CDCHolder(Os::HDC dc) : m_dc(dc) {}
    CDCHolder(const CDCHolder&) = delete;
    CDCHolder& operator=(const CDCHolder&) = delete;
    ~CDCHolder() { Reset(); }
    Os::HDC Get() const { return m_dc; }
    // Deletes the held context (if any) and holds `dc`.
    void Reset(Os::HDC dc = nullptr);

private:
    Os::HDC m_dc = nullptr;
};

// Sole owner of a GDI object: DeleteObject on destruction, unless detached.
class CGdiObjectHolder {
public:
    CGdiObjectHolder() = default;
    explicit CGdiObjectHolder(Os::HGDIOBJ object) : m_object(object) {}
    CGdiObjectHolder(const CGdiObjectHolder&) = delete;
    CGdiObjectHolder& operator=(const CGdiObjectHolder&) = delete;
    ~CGdiObjectHolder() { Reset(); }
    Os::HGDIOBJ Get() const { return m_object; }
    // Deletes the held object (if any) and holds `object`.
    void Reset(Os::HGDIOBJ object = nullptr);
    // Gives up ownership and returns the object.
    Os::HGDIOBJ Detach();

private:
    Os::HGDIOBJ m_object = nullptr;
};

} // namespace Tolvar
