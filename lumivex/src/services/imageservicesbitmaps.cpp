// Image::CImageServices: images from GDI bitmaps and packed DIBs, and DIB sections from images, whole
// or band by band (CreateImageFromBitmap, OpenImageFromDIB, GetBitmapBufferSize, CreateBitmapFromImage).
//
// A section made from an image has rows of ceil(width x bits / 8) bytes raised to a multiple of 4:
// black-and-white 1 bit (a set bit black, or white with the black-first flag), gray 8 bits indexing
// a gray table white first (the darkness byte itself; inverted with black first), colour 24 bits
// blue, green, red, or 16 bits with the top five bits of blue, green and red in bits 0-4, 5-9 and
// 10-14. In band mode no more than 16 rows are held at a time.
#include <climits>
#include <cstring>

#include "Image/bmpformat.h"
#include "Image/fileformats.h"
#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imagefile.h"
#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "os/globalmemory.h"
#include "rle/rlelines.h"
#include "services/bitmapreaders.h"
#include "services/imageservices.h"
#include "tolvar/bitmaptools.h"

namespace Image {

namespace {

// Rows of a band in band mode.
constexpr int32_t BandRows = 16;

// Flags of CreateBitmapFromImage.
constexpr uint32_t Flag16Bits = 0x1;
constexpr uint32_t FlagBandMode = 0x2;
constexpr uint32_t FlagTopDown = 0x4;
constexpr uint32_t FlagBlackFirst = 0x8;

// Writes image rows into bitmap rows, one reader per colour type.
class CBitmapRowWriter {
public:
    CBitmapRowWriter(const Vtrl::CPtr<IImage>& image, int32_t width, int64_t stride, uint32_t flags)
        : m_type(image->GetColorType()), m_width(width), m_stride(stride), m_flags(flags)
    {
        switch (m_type) {
        case ICT_RLE:
            m_rle = CreateRLEImageReader(image);
            break;
        case ICT_Gray:
            m_gray = CreateGrayImageReader(image);
            break;
        case ICT_RGB:
            m_rgb = CreateRGBImageReader(image);
            break;
        default:
            Vtrl::InternalError();
        }
    }

    void WriteRow(int32_t y, uint8_t* out)
    {
        const bool blackFirst = (m_flags & FlagBlackFirst) != 0;
        int64_t written = 0;
        if (m_type == ICT_RLE) {
            RleLineToBits(m_rle->LockLine(y), out, m_width, !blackFirst);
            m_rle->UnlockLine(y);
            written = 2 * ((int64_t{m_width} + 15) / 16);
        } else if (m_type == ICT_Gray) {
            const CGrayColor* line = m_gray->LockLine(y);
            if (blackFirst) {
                for (int32_t x = 0; x < m_width; ++x) {
                    out[x] = static_cast<uint8_t>(255 - line[x]);
                }
            } else {
                std::memcpy(out, line, static_cast<size_t>(m_width));
            }
            m_gray->UnlockLine(y);
            written = m_width;
        } else {
            const CRGBColor* line = m_rgb->LockLine(y);
            if ((m_flags & Flag16Bits) != 0) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(line);
                // Rows start on 4-byte boundaries of allocated memory, so they take 16-bit stores.
                uint16_t* words = reinterpret_cast<uint16_t*>(out);
                for (int32_t x = 0; x < m_width; ++x, p += 3) {
                    words[x] = static_cast<uint16_t>((p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10));
                }
                written = 2 * int64_t{m_width};
            } else {
                std::memcpy(out, line, static_cast<size_t>(m_width) * 3);
                written = 3 * int64_t{m_width};
            }
            m_rgb->UnlockLine(y);
        }
        // Band buffers are reused: the padding of a row never keeps bytes of an earlier one.
        std::memset(out + written, 0, static_cast<size_t>(m_stride - written));
    }

private:
    const TImageColorType m_type;
    const int32_t m_width;
    const int64_t m_stride;
    const uint32_t m_flags;
    Vtrl::CPtr<IRLEImageReader> m_rle;
    Vtrl::CPtr<IGrayImageReader> m_gray;
    Vtrl::CPtr<IRGBImageReader> m_rgb;
};

Os::HBITMAP CreateBitmapFromImageCore(const Vtrl::CPtr<IImage>& image, uint32_t flags,
                                      IBitmapConstructionCallback* callback)
{
    const bool bandMode = (flags & FlagBandMode) != 0;
    Vtrl::CheckInternal(!bandMode || callback != nullptr);
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const int32_t dpiX = info->GetHorizontalResolution();
    const int32_t dpiY = info->GetVerticalResolution();
    const int32_t bitsPerPixel = GetBitmapBitsPerPixel(image->GetColorType(), (flags & Flag16Bits) != 0);
    const int64_t stride = Os::DibStride(width, bitsPerPixel);
    const bool topDown = (flags & FlagTopDown) != 0;
    const bool blackFirst = (flags & FlagBlackFirst) != 0;

    Tolvar::CGdiObjectHolder section;
    uint8_t* bits = nullptr;
    Vtrl::CArray<uint8_t> buffer;
    if (bandMode) {
        buffer.SetSize(static_cast<int>(BandRows * stride));
    } else {
        void* sectionBits = nullptr;
        section.Reset(Tolvar::CreateDIBSectionWithBits(Vtrl::CSize(width, height), bitsPerPixel, dpiX, dpiY,
                                                       &sectionBits, !topDown, blackFirst));
        Vtrl::CheckInternal(sectionBits != nullptr);
        bits = static_cast<uint8_t*>(sectionBits);
    }
    // Where image row y goes: the section's row, or its row of the band buffer.
    auto target = [&](int32_t y) -> uint8_t* {
        if (bandMode) {
            const int32_t r = y % BandRows;
            return buffer.GetPtr() + (topDown ? r : BandRows - 1 - r) * stride;
        }
        return bits + (topDown ? y : height - 1 - y) * stride;
    };

    CBitmapRowWriter writer(image, width, stride, flags);
    int32_t bandFirst = 0;
    for (int32_t y = 0; y < height; ++y) {
        writer.WriteRow(y, target(y));
        if ((y + 1) % BandRows != 0 && y != height - 1) {
            continue;
        }
        if (callback != nullptr) {
            const int32_t rows = y + 1 - bandFirst;
            // The band's rows in memory order: from its first row when top-down, from its last
            // (lowest in memory) when bottom-up; a short last band sits at the end of the buffer.
            const uint8_t* source = topDown ? target(bandFirst) : target(y);
            Os::HBITMAP band =
                Tolvar::CreateDIBSectionFromBits(Vtrl::CSize(width, rows), bitsPerPixel, dpiX, dpiY, source,
                                                 static_cast<int32_t>(stride), !topDown, blackFirst);
            callback->OnBitmapBand(Vtrl::CRect(0, bandFirst, width, y + 1), band);
        }
        bandFirst = y + 1;
    }
    return bandMode ? nullptr : static_cast<Os::HBITMAP>(section.Detach());
}

} // namespace

int32_t GetBitmapBitsPerPixel(TImageColorType type, bool use16Bits)
{
    switch (type) {
    case ICT_RLE:
        return 1;
    case ICT_Gray:
        return 8;
    case ICT_RGB:
        return use16Bits ? 16 : 24;
    default:
        Vtrl::InternalError();
    }
}

Vtrl::CPtr<IImage> CImageServices::CreateImageFromBitmap(Os::HBITMAP bitmap, int32_t horizontalDpi, int32_t verticalDpi)
{
    Vtrl::CheckInternal(horizontalDpi >= 0);
    Vtrl::CheckInternal(verticalDpi >= 0);
    const Os::BITMAPINFOHEADER header = Tolvar::GetBitmapInfoHeader(bitmap);
    if (header.biPlanes == 1 && header.biBitCount == 1) {
        Vtrl::CPtr<CBitmapRLEReader> reader(new CBitmapRLEReader(bitmap, horizontalDpi, verticalDpi));
        return CreateCachedRLEImage(reader->GetInfo(), Vtrl::CPtr<IRLEImageFetcher>(reader.Get()));
    }
    Vtrl::CPtr<CBitmapRGBReader> reader(new CBitmapRGBReader(bitmap, horizontalDpi, verticalDpi));
    return CreateCachedRGBImage(reader->GetInfo(), Vtrl::CPtr<IRGBImageFetcher>(reader.Get()));
}

Vtrl::CPtr<IImage> CImageServices::CreateImageFromBitmap(Os::HBITMAP bitmap, int32_t resolutionDpi)
{
    return CreateImageFromBitmap(bitmap, resolutionDpi, resolutionDpi);
}

Vtrl::CPtr<IImageFile> OpenImageFromDIBWithFormats(const IFileFormats* formats, Os::HANDLE globalMemory, int32_t a,
                                                   int32_t b, bool withB)
{
    Vtrl::CPtr<IImageFileFormat> format = formats->FindById(FileFormatIdBmp);
    if (format.IsNull()) {
        Vtrl::GenerateCheck(ERR_IMAGE_BMP_FORMAT_UNAVAILABE);
    }
    IBmpImageFileFormat* bmp = dynamic_cast<IBmpImageFileFormat*>(format.Get());
    Vtrl::CheckInternal(bmp != nullptr);
    const Os::HGLOBAL block = static_cast<Os::HGLOBAL>(globalMemory);
    const void* dib = Os::GlobalLock(block);
    Vtrl::CheckInternal(dib != nullptr);
    // The format copies what it needs before it returns, so the lock ends with the call.
    struct CUnlock {
        Os::HGLOBAL block;
        ~CUnlock() { Os::GlobalUnlock(block); }
    } unlock{block};
    const size_t size = Os::GlobalSize(block);
    return withB ? bmp->OpenDIB(dib, size, a, b) : bmp->OpenDIB(dib, size, a);
}

Vtrl::CPtr<IImageFile> CImageServices::OpenImageFromDIB(Os::HANDLE globalMemory, int32_t a, int32_t b)
{
    Vtrl::CheckInternal(a >= 0);
    Vtrl::CheckInternal(b >= 0);
    return OpenImageFromDIBWithFormats(GetFileFormats(), globalMemory, a, b, true);
}

Vtrl::CPtr<IImageFile> CImageServices::OpenImageFromDIB(Os::HANDLE globalMemory, int32_t a)
{
    Vtrl::CheckInternal(a >= 0);
    return OpenImageFromDIBWithFormats(GetFileFormats(), globalMemory, a, 0, false);
}

int32_t CImageServices::GetBitmapBufferSize(const Vtrl::CPtr<IImage>& image, bool use16Bits)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t bitsPerPixel = GetBitmapBitsPerPixel(image->GetColorType(), use16Bits);
    const int64_t bytes = int64_t{info->GetHeight()} * Os::DibStride(info->GetWidth(), bitsPerPixel);
    if (bytes > INT_MAX) {
        Vtrl::GenerateCheck(ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG,
                            Vtrl::Format(u"%d x %d", info->GetWidth(), info->GetHeight()));
    }
    return static_cast<int32_t>(bytes);
}

Os::HBITMAP CImageServices::CreateBitmapFromImage(const Vtrl::CPtr<IImage>& image, uint32_t flags,
                                                  IBitmapConstructionCallback* callback)
{
    return CreateBitmapFromImageCore(image, flags, callback);
}

Os::HBITMAP CImageServices::CreateBitmapFromImage(const Vtrl::CPtr<IImage>& image, bool use16Bits, bool bandMode,
                                                  IBitmapConstructionCallback* callback)
{
    return CreateBitmapFromImageCore(image, (use16Bits ? Flag16Bits : 0) | (bandMode ? FlagBandMode : 0), callback);
}

} // namespace Image
