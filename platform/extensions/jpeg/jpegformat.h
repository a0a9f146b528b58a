// The JPEG file format (id FileFormatIdJpeg, 4), read and written through libjpeg.
#pragma once

#include "Image/imagefileformat.h"
#include "common/formatbase.h"

namespace Jpeg {

// Reads baseline, extended and progressive JPEG files (Huffman or arithmetic coded) of one
// component (a gray page), three (YCbCr or RGB: a colour page) or four (CMYK or YCCK: a colour page;
// the samples of files with an Adobe segment are inverted first, so that 0 is no ink). The
// resolution comes from the JFIF header, else from the EXIF tags; the EXIF tags of the main, EXIF
// and GPS directories go into the page's metadata ("ifd/{id=274}" is the orientation), with
// "img/sourceFileFormat" 4. Writes as jpegwriter.h says. Extensions "jpg", "jpeg", "jpe" and
// "jfif"; priority 0. Holds no state: one object serves every thread.
//
// Refused when opened: a file that is no JPEG or is damaged before its first scan, and one whose
// size claims more blocks than its bytes could code (ERR_IMAGE_INVALID_IMAGE_FILE); a width or
// height above 32512 (ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG); other component counts and colour spaces
// (ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT). While lines are read: damaged data that libjpeg cannot
// get past, more than MaxJpegScans scans, or coefficient buffers above MaxJpegCoefficientBytes
// (ERR_IMAGE_JPEG_CODEC_ERROR with libjpeg's message). Data that libjpeg gets past (a file that ends
// early) gives filled-in lines, which the page reports through IImage::IsWriterMarked.
class CJpegFileFormat final : public Formats::CFileFormatBase {
public:
    CJpegFileFormat();

    // A start-of-image marker followed by the start of another marker, from the first 3 bytes.
    bool IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const override;
    Vtrl::CPtr<Image::IImageFileWriter> CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) override;
    Vtrl::CPtr<Image::IImageFile> OpenFile(const Vtrl::CUnicodeString& fileName) override;
    // Reads the file through `opener`, which the page keeps to open it again for its lines.
    Vtrl::CPtr<Image::IImageFile> OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) override;
    // Gray and colour; black-and-white pages are written as gray.
    bool CanWriteColorType(Image::TImageColorType colorType) const override;
    bool SupportsMultiplePages() const override { return false; }
};

} // namespace Jpeg
