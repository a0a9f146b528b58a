// An opened bitmap file or packed bitmap: one page, read lazily line by line.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Image/fileopener.h"
#include "Image/imagefile.h"
#include "Image/imagefileformat.h"
#include "Vtrl/file.h"
#include "Vtrl/ptrowner.h"
#include "bmplayout.h"

namespace Bmp {

// Where the bytes of a bitmap are: a file, opened again for every page image so that no two
// images share a file position, or a packed bitmap copied into memory, shared read-only.
struct CBmpSource {
    Vtrl::CPtr<Image::IBaseFileOpener> Opener;
    std::shared_ptr<const std::vector<uint8_t>> Bytes;

    Vtrl::CPtrOwner<Vtrl::CBaseFile> Open() const;
    // The file name; empty for a packed bitmap.
    Vtrl::CUnicodeString Name() const;
};

class CBmpImageFile final : public Image::IImageFile {
public:
    // The resolutions are those the page gets (the layout's unless the caller gave others).
    CBmpImageFile(Vtrl::CPtr<Image::IImageFileFormat> format, CBmpSource source, const CBmpLayout& layout,
                  int32_t xResolutionDpi, int32_t yResolutionDpi);

    Vtrl::CPtr<Image::IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_source.Name(); }
    int32_t GetPageCount() const override { return 1; }
    Vtrl::CPtr<Image::IImageInfo> GetPageInfo(int32_t index) override;
    Vtrl::CPtr<Image::IImage> GetPage(int32_t index) override;
    void DecreaseResolutionOfLargePages() override {}

    const CBmpLayout& Layout() const { return *m_layout; }

private:
    Vtrl::CPtr<Image::IImageFileFormat> m_format;
    CBmpSource m_source;
    std::shared_ptr<const CBmpLayout> m_layout;
    int32_t m_xResolutionDpi;
    int32_t m_yResolutionDpi;
};

// Opens the bitmap file of `opener`: the headers are read and checked now (see ReadBmpLayout for
// the errors), the rows when the page's lines are read.
Vtrl::CPtr<Image::IImageFile> OpenBmpFile(const Vtrl::CPtr<Image::IImageFileFormat>& format,
                                          const Vtrl::CPtr<Image::IBaseFileOpener>& opener);

// Opens the packed bitmap in the `sizeBytes` bytes at `dib`, copying what it needs; resolutions
// of 0 take the header's.
Vtrl::CPtr<Image::IImageFile> OpenPackedBitmap(const Vtrl::CPtr<Image::IImageFileFormat>& format, const uint8_t* dib,
                                               int64_t sizeBytes, int32_t xResolutionDpi, int32_t yResolutionDpi);

} // namespace Bmp
