// Line fetchers over GDI bitmaps, read band by band through GetDIBits.
#include "services/bitmapreaders.h"

#include <algorithm>
#include <cstring>

#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "rle/rlelines.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// About this many bytes of rows are asked of GetDIBits at once.
constexpr int64_t BandBytes = 260000;

// The division rounds down, so a band stays within BandBytes unless one row alone is longer, and
// then the band is that single row. A 24-bit image 1000 pixels wide gives 260000 / 3000 = 86 rows.
// `rowBytes` must not be 0.
int32_t BandRows(int64_t rowBytes)
{
    return static_cast<int32_t>(std::max<int64_t>(1, BandBytes / rowBytes));
}

// Pixels per metre of a resolution in dots per inch, to the nearest integer with halves upwards.
int32_t ReaderPixelsPerMeter(int32_t dpi)
{
    // An inch is 254 tenths of a millimetre, so the value is dpi * 10000 / 254; doubling both
    // sides lets half the divisor be added in integers. 300 dpi gives 6000254 / 508 = 11811.
    return static_cast<int32_t>((int64_t{dpi} * 10000 * 2 + 254) / (2 * 254));
}

} // namespace

CBitmapReaderBase::CBitmapReaderBase(Os::HBITMAP bitmap, int32_t horizontalDpi, int32_t verticalDpi,
                                     int32_t bitsPerPixel)
    : m_bitmap(bitmap)
{
    Vtrl::CheckInternal(horizontalDpi >= 0);
    Vtrl::CheckInternal(verticalDpi >= 0);
    const Os::BITMAPINFOHEADER header = Tolvar::GetBitmapInfoHeader(bitmap);
    // Masks describe the pixels of 16- and 32-bit rows; they are no compression.
    Vtrl::CheckInternal(header.biCompression == Os::BI_RGB || header.biCompression == Os::BI_BITFIELDS);
    Vtrl::CheckInternal(header.biPlanes == 1);
    m_width = header.biWidth;
    m_height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    m_bottomUp = header.biHeight > 0;
    CheckImageSideLimit(m_width, m_height);
    m_info = Vtrl::CPtr<CImageInfo>(new CImageInfo(m_width, m_height, horizontalDpi, verticalDpi));

    m_bitmapInfo =
        Tolvar::CreateBitmapInfo(Vtrl::CSize(m_width, m_height), bitsPerPixel, ReaderPixelsPerMeter(horizontalDpi),
                                 ReaderPixelsPerMeter(verticalDpi), false, false);
    m_stride = static_cast<int32_t>(Os::DibStride(m_width, bitsPerPixel));
    // Taken last: the destructor does not run when a constructor throws, so a check failing above
    // leaves no context unreleased.
    m_dc = Os::GetDC(nullptr);
    if (m_dc == nullptr) {
        Vtrl::GenerateCheck(Vtrl::ERR_NO_GDI_RESOURCE);
    }
}

CBitmapReaderBase::~CBitmapReaderBase()
{
    Os::ReleaseDC(nullptr, m_dc);
}

int32_t CBitmapReaderBase::ReadBand(int32_t y, int32_t bandRows)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const int32_t first = bandRows * (y / bandRows);
    const int32_t last = std::min(m_height, first + bandRows);
    const int32_t rows = last - first;
    // Sized for a full band and never shrunk, so the shorter last band fits and later reads reuse
    // the memory.
    if (m_buffer.GetSize() < bandRows * m_stride) {
        m_buffer.SetSize(bandRows * m_stride);
    }
    // For a bottom-up bitmap the start is counted from the bottom row: at height 250, rows 172 to
    // 249 start at 0 and rows 0 to 85 at 164.
    const unsigned start = static_cast<unsigned>(m_bottomUp ? m_height - last : first);
    const int copied = Os::GetDIBits(m_dc, m_bitmap, start, static_cast<unsigned>(rows), m_buffer.GetPtr(),
                                     m_bitmapInfo.Info(), Os::DIB_RGB_COLORS);
    // A partial copy counts as failure, so stale buffer rows never reach a writer.
    if (copied != rows) {
        Vtrl::GenerateCheck(Vtrl::ERR_NO_GDI_RESOURCE);
    }
    m_bandFirst = first;
    return rows;
}

// The base is constructed before m_bandRows, so GetWidth() is already set here.
CBitmapRGBReader::CBitmapRGBReader(Os::HBITMAP bitmap, int32_t horizontalDpi, int32_t verticalDpi)
    : CBitmapReaderBase(bitmap, horizontalDpi, verticalDpi, 24), m_bandRows(BandRows(int64_t{GetWidth()} * 3))
{
}

void CBitmapRGBReader::FetchLines(int32_t y, IRGBImageWriter& writer)
{
    const int32_t rows = ReadBand(y, m_bandRows);
    // Pixel bytes only, without the padding that fills a row up to the stride: 15 of 16 bytes at
    // width 5.
    const size_t rowBytes = static_cast<size_t>(GetWidth()) * 3;
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t line = m_bandFirst + k;
        std::memcpy(writer.LockLine(line), BufferRow(k), rowBytes);
        writer.UnlockLine(line);
    }
}

CBitmapRLEReader::CBitmapRLEReader(Os::HBITMAP bitmap, int32_t horizontalDpi, int32_t verticalDpi)
    : CBitmapReaderBase(bitmap, horizontalDpi, verticalDpi, 1), m_bandRows(BandRows((int64_t{GetWidth()} + 7) / 8))
{
}

void CBitmapRLEReader::FetchLines(int32_t y, IRLEImageWriter& writer)
{
    const int32_t rows = ReadBand(y, m_bandRows);
    // Must follow ReadBand, because the colour table is the one GetDIBits returned with that band.
    const bool onesAreBlack = ReturnedColors()[0].rgbRed != 0;
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t line = m_bandFirst + k;
        CRleStroke* room = writer.BeginLine(line);
        writer.EndLine(line, BitsToRleLine(BufferRow(k), GetWidth(), room, onesAreBlack));
        writer.UnlockLine(line);
    }
}

// The pointer is borrowed and never deleted here, so the callback must outlive the wrapper.
CBitmapConstructionCallbackWrapper::CBitmapConstructionCallbackWrapper(IBitmapConstructionCallback* callback)
    : m_callback(callback)
{
    Vtrl::CheckInternal(callback != nullptr);
}

void CBitmapConstructionCallbackWrapper::OnBitmapBand(const Vtrl::CRect& band, Os::HBITMAP bitmap)
{
    m_callback->OnBitmapBand(band, bitmap);
}

} // namespace Image
