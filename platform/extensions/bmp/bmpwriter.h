// The bitmap file writer: one page per file, bottom-up rows, 1, 8 or 24 bits a pixel.
#pragma once

#include <cstdint>

#include "Image/fileopener.h"
#include "Image/imagefileformat.h"
#include "Image/imagefilewriter.h"

namespace Bmp {

// Black-and-white pages become 1-bit rows with the colour table (white, black), gray pages 8-bit
// rows whose index is the darkness (colour i is 255 - i), colour pages 24-bit rows. The
// resolutions are stored as pixels per metre. Save parameters are not needed: a bitmap has one
// coding. WritePage writes the whole file and closes it, so its errors (file errors, a second page)
// are raised there, never later.
class CBmpWriter final : public Image::IImageFileWriter {
public:
    CBmpWriter(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<Image::IBaseFileOpener> opener);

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

} // namespace Bmp
