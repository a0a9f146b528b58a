// The JPEG file writer: one page per file, baseline, with the quality of the save parameters.
#pragma once

#include <cstdint>

#include "Image/fileopener.h"
#include "Image/imagefileformat.h"
#include "Image/imagefilewriter.h"

namespace Jpeg {

// Colour pages are written as YCbCr with libjpeg's default 2 x 2 chroma subsampling, gray pages as
// one gray component, black-and-white pages as gray (black 0, white 255 luminance). The quality is
// the save parameters' (1 to 100, default 75); the compression is always baseline JPEG. The
// resolutions go into the JFIF header in dots per inch (values above 65535 are stored as 65535; a
// resolution of 0 stores the aspect ratio 1:1 only). WritePage writes the whole file and closes
// it, so its errors (file errors, a second page, ERR_IMAGE_JPEG_CODEC_ERROR) are raised there.
class CJpegWriter final : public Image::IImageFileWriter {
public:
    CJpegWriter(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<Image::IBaseFileOpener> opener);

    Vtrl::CPtr<Image::IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_opener->GetFileName(); }
    int32_t GetWrittenPageCount() const override { return m_pages; }
    void WritePage(const Vtrl::CPtr<Image::IImage>& image,
                   const Vtrl::CPtr<Image::IImageSaveParameters>& parameters) override;

private:
    Vtrl::CPtr<Image::IImageFileFormat> m_format;
    Vtrl::CPtr<Image::IBaseFileOpener> m_opener;
    int32_t m_pages = 0;
};

} // namespace Jpeg
