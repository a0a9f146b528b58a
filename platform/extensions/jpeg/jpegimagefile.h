// An opened JPEG file: one page, decoded when its lines are read.
#pragma once

#include <cstdint>

#include "Image/fileopener.h"
#include "Image/imagefile.h"
#include "Image/imagefileformat.h"
#include "Image/metadata.h"

namespace Jpeg {

// What the header pass found: enough to make the page and its information without decoding.
struct CJpegHeader {
    int32_t Width = 0;
    int32_t Height = 0;
    // 1 (gray), 3 (YCbCr or RGB) or 4 (CMYK or YCCK).
    int32_t Components = 0;
    // An Adobe segment: four-component samples are stored inverted (0 is full ink).
    bool Adobe = false;
    // Progressive and other multi-scan files decode every scan before the first row.
    bool MultiScan = false;
    int32_t XResolutionDpi = 0;
    int32_t YResolutionDpi = 0;
    // "img/sourceFileFormat" and the EXIF tags; each page information gets a copy.
    Vtrl::CPtr<Image::IMetadata> Metadata;
};

// Reads the header of the file of `opener` (see jpegformat.h for what is accepted); the internal
// error for a null opener.
CJpegHeader ReadJpegHeader(const Vtrl::CPtr<Image::IBaseFileOpener>& opener);

class CJpegImageFile final : public Image::IImageFile {
public:
    CJpegImageFile(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<Image::IBaseFileOpener> opener,
                   CJpegHeader header);

    Vtrl::CPtr<Image::IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_opener->GetFileName(); }
    int32_t GetPageCount() const override { return 1; }
    Vtrl::CPtr<Image::IImageInfo> GetPageInfo(int32_t index) override;
    Vtrl::CPtr<Image::IImage> GetPage(int32_t index) override;
    void DecreaseResolutionOfLargePages() override {}

private:
    Vtrl::CPtr<Image::IImageFileFormat> m_format;
    Vtrl::CPtr<Image::IBaseFileOpener> m_opener;
    CJpegHeader m_header;
};

} // namespace Jpeg
