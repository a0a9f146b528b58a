// The bitmap file writer.
//
// Lines are read top-down (the order lazy images compute them cheaply) and gathered in bands; each
// band is one run of stored rows of the bottom-up file, written at its place in one call.
#include "bmpwriter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "bmplayout.h"
#include "common/formatsupport.h"
#include "rle/rlelines.h"

namespace Bmp {

namespace {

constexpr int64_t FileHeaderBytes = 14;
constexpr int64_t InfoHeaderBytes = 40;
// The target size of one band, 1 MiB; a row longer than that would still get a band of its own.
constexpr int64_t BandBytes = 1 << 20;

// Keeps the low 16 bits and drops the rest, which PutLe32 relies on when it passes the whole value
// for the lower half.
void PutLe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

} // namespace

CBmpWriter::CBmpWriter(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<Image::IBaseFileOpener> opener)
    : m_format(std::move(format)), m_opener(std::move(opener))
{
    Vtrl::CheckInternal(!m_opener.IsNull());
}

// Writes a single page: headers and colour table first, then the rows in bands. A second call
// after a successful one raises an error with the file name.
void CBmpWriter::WritePage(const Vtrl::CPtr<Image::IImage>& image,
                           const Vtrl::CPtr<Image::IImageSaveParameters>& /*parameters*/)
{
    Vtrl::CheckInternal(!image.IsNull());
    if (m_pages > 0) {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT, m_opener->GetFileName());
    }
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(width > 0 && height > 0);
    const Image::TImageColorType colorType = image->GetColorType();
    // Any other colour type gets 24 here as well, but the check below stops it before the value is
    // used.
    const int32_t bitCount = colorType == Image::ICT_RLE ? 1 : colorType == Image::ICT_Gray ? 8 : 24;
    Vtrl::CheckInternal(colorType == Image::ICT_RLE || colorType == Image::ICT_Gray || colorType == Image::ICT_RGB);

    // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so (120 + 31) /
    // 32 = 4 words, or 16 bytes.
    const int64_t stride = (int64_t{width} * bitCount + 31) / 32 * 4;
    const int64_t tableEntries = bitCount == 1 ? 2 : bitCount == 8 ? 256 : 0;
    // The pixels start at 62 for 1-bit, 1078 for gray and 54 for colour images.
    const int64_t pixelOffset = FileHeaderBytes + InfoHeaderBytes + 4 * tableEntries;
    const int64_t imageBytes = stride * height;

    // Fields not set below stay 0, among them the compression (0 is uncompressed) and the number
    // of colours used (0 is the full table for the bit count).
    std::vector<uint8_t> head(static_cast<size_t>(pixelOffset), 0);
    uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    // Within 32512 x 32512 at 24 bits the file stays below 4 GiB.
    PutLe32(p + 2, static_cast<uint32_t>(pixelOffset + imageBytes));
    PutLe32(p + 10, static_cast<uint32_t>(pixelOffset));
    p += FileHeaderBytes;
    PutLe32(p, InfoHeaderBytes);
    PutLe32(p + 4, static_cast<uint32_t>(width));
    PutLe32(p + 8, static_cast<uint32_t>(height)); // bottom-up
    PutLe16(p + 12, 1);
    PutLe16(p + 14, static_cast<uint32_t>(bitCount));
    PutLe32(p + 20, static_cast<uint32_t>(imageBytes));
    PutLe32(p + 24, Formats::PixelsPerMetreFromDpi(info->GetHorizontalResolution()));
    PutLe32(p + 28, Formats::PixelsPerMetreFromDpi(info->GetVerticalResolution()));
    p += InfoHeaderBytes;
    for (int64_t i = 0; i < tableEntries; ++i) {
        // White first: index 1 of the 1-bit table and index i of the gray one are that darkness.
        const auto level = static_cast<uint8_t>(bitCount == 1 ? (i == 0 ? 255 : 0) : 255 - i);
        // The fourth byte of each entry is reserved and stays 0.
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = level;
    }

    Vtrl::CPtrOwner<Vtrl::CBaseFile> file = m_opener->CreateFile();
    file->Write(head.data(), static_cast<int64_t>(head.size()));

    // A row of 32512 colour pixels takes 97536 bytes, so a band holds 10 of them. The lower bound
    // keeps the loop below advancing, and the upper one avoids room for more rows than the image
    // has.
    const int32_t band = static_cast<int32_t>(std::clamp<int64_t>(BandBytes / stride, 1, height));
    // The copies below write just the pixel bytes of gray and colour rows, so the padding at their
    // ends keeps the zeros set here.
    std::vector<uint8_t> rows(static_cast<size_t>(stride * band), 0);
    Vtrl::CPtr<Image::IRLEImageReader> rleReader;
    Vtrl::CPtr<Image::IGrayImageReader> grayReader;
    Vtrl::CPtr<Image::IRGBImageReader> rgbReader;
    // One of the three readers is set, and the band loop picks its way of storing a line by which
    // one it is.
    switch (colorType) {
    case Image::ICT_RLE:
        rleReader = Formats::TypedReader<Image::IRLEImageReader>(image);
        break;
    case Image::ICT_Gray:
        grayReader = Formats::TypedReader<Image::IGrayImageReader>(image);
        break;
    case Image::ICT_RGB:
        rgbReader = Formats::TypedReader<Image::IRGBImageReader>(image);
        break;
    }
    for (int32_t first = 0; first < height; first += band) {
        const int32_t last = std::min(height, first + band);
        for (int32_t y = first; y < last; ++y) {
            // Line y is stored row height - 1 - y; within the band's run it is last - 1 - y.
            uint8_t* row = rows.data() + int64_t{last - 1 - y} * stride;
            if (rleReader) {
                RleLineToBits(rleReader->LockLine(y), row, width, true);
                rleReader->UnlockLine(y);
            } else if (grayReader) {
                std::memcpy(row, grayReader->LockLine(y), static_cast<size_t>(width));
                grayReader->UnlockLine(y);
            } else {
                std::memcpy(row, rgbReader->LockLine(y), static_cast<size_t>(width) * 3);
                rgbReader->UnlockLine(y);
            }
        }
        // The first band lands at the end of the file and later ones move towards the colour
        // table. With height 10 and bands of 4, the seeks go to stored rows 6, 2 and 0, so the
        // file has no gaps once the last band is written.
        file->Seek(pixelOffset + int64_t{height - last} * stride, Vtrl::SO_Begin);
        file->Write(rows.data(), int64_t{last - first} * stride);
    }
    file->Close();
    // Set after the file is closed, so an exception on the way does not count as a written page.
    m_pages = 1;
}

} // namespace Bmp
