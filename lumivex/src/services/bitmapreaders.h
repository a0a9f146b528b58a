// Image::CBitmapRGBReader and Image::CBitmapRLEReader: line fetchers of cached images over a GDI
// bitmap, and Image::CBitmapConstructionCallbackWrapper.
//
// A reader asks GetDIBits for a whole band of about 260,000 bytes of rows around the line it is
// asked for and writes every line of the band, so GetDIBits runs once per band; the cached image
// keeps the band's lines. The bitmap is not owned: the caller keeps it alive and unchanged while
// the image lives. A bitmap deleted meanwhile is refused by GDI and gives ERR_NO_GDI_RESOURCE,
// never a read of freed memory.
#pragma once

#include <cstdint>

#include "Image/bitmapconstruction.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "os/gdi.h"
#include "tolvar/bitmaptools.h"

namespace Image {

// What both readers share: the bitmap, its size and row order, the information of the image, a
// screen device context held for the reader's life, the BITMAPINFO asked of GetDIBits and the band
// buffer.
class CBitmapReaderBase {
public:
    // Reads the bitmap's header: it must be one plane and uncompressed (BI_RGB, or BI_BITFIELDS
    // masks), else the internal error, as are negative resolutions. `bitsPerPixel` (1 or 24) is the
    // row form asked of GetDIBits, `rowBytes` the bytes of a row's pixels. The screen context
    // refused gives ERR_NO_GDI_RESOURCE.
    CBitmapReaderBase(Os::HBITMAP bitmap, int32_t horizontalDpi, int32_t verticalDpi, int32_t bitsPerPixel);
    ~CBitmapReaderBase();
    CBitmapReaderBase(const CBitmapReaderBase&) = delete;
    CBitmapReaderBase& operator=(const CBitmapReaderBase&) = delete;

    // The information of the image: the bitmap's width and absolute height with the resolutions.
    Vtrl::CPtr<IImageInfo> GetInfo() const { return Vtrl::CPtr<IImageInfo>(m_info.Get()); }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }

protected:
    // Fills the buffer with the band of line y (rows m_bandFirst .. m_bandLast - 1, buffer row k
    // being image row first + k) and returns the number of rows. `bandRows` is the band height.
    int32_t ReadBand(int32_t y, int32_t bandRows);
    const uint8_t* BufferRow(int32_t k) const { return m_buffer.GetPtr() + int64_t{k} * m_stride; }
    // The colour table that GetDIBits returned with the last band (1-bit rows).
    const Os::RGBQUAD* ReturnedColors() const { return Os::DibColorTable(m_bitmapInfo.Info()); }

    int32_t m_bandFirst = 0;

private:
    Os::HBITMAP m_bitmap;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_bottomUp = false;
    Vtrl::CPtr<CImageInfo> m_info;
    Os::HDC m_dc = nullptr;
    Tolvar::CBitmapInfoHolder m_bitmapInfo;
    int32_t m_stride = 0;
    Vtrl::CArray<uint8_t> m_buffer;
};

// Colour lines of any bitmap that is not 1 bit per pixel, read at 24 bits per pixel; bands of
// max(1, 260000 / (3 x width)) rows.
class CBitmapRGBReader : public IRGBImageFetcher, public CBitmapReaderBase {
public:
    CBitmapRGBReader(Os::HBITMAP bitmap, int32_t horizontalDpi, int32_t verticalDpi);
    void FetchLines(int32_t y, IRGBImageWriter& writer) override;

private:
    int32_t m_bandRows;
};

// Black-and-white lines of a 1-bit bitmap; bands of max(1, 260000 / ceil(width / 8)) rows. A set
// bit is black when colour 0 of the returned table is light (its red part not 0), else white.
class CBitmapRLEReader : public IRLEImageFetcher, public CBitmapReaderBase {
public:
    CBitmapRLEReader(Os::HBITMAP bitmap, int32_t horizontalDpi, int32_t verticalDpi);
    void FetchLines(int32_t y, IRLEImageWriter& writer) override;

private:
    int32_t m_bandRows;
};

// Forwards every band to the callback it wraps (required: the internal error otherwise).
class CBitmapConstructionCallbackWrapper : public IBitmapConstructionCallback {
public:
    explicit CBitmapConstructionCallbackWrapper(IBitmapConstructionCallback* callback);
    void OnBitmapBand(const Vtrl::CRect& band, Os::HBITMAP bitmap) override;

private:
    IBitmapConstructionCallback* const m_callback;
};

} // namespace Image
