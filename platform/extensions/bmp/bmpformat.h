// The bitmap file format (id 1), which also opens packed bitmaps held in global memory.
#pragma once

#include "Image/bmpformat.h"
#include "common/formatbase.h"

namespace Bmp {

// Reads bitmap files of 1, 2, 4, 8, 16, 24 and 32 bits a pixel, uncompressed, with bitfields or
// run-length coded (RLE8, RLE4), in either row order, with every header of the family (bmplayout.h);
// writes them as bmpwriter.h says. Extensions "bmp" and "dib"; priority 0. Holds no state: one
// object serves every thread.
class CBmpFileFormat final : public Formats::CFileFormatBase, public Image::IBmpImageFileFormat {
public:
    CBmpFileFormat();

    // The signature "BM" and a known information header size, from the first 18 bytes.
    bool IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const override;
    Vtrl::CPtr<Image::IImageFileWriter> CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) override;
    Vtrl::CPtr<Image::IImageFile> OpenFile(const Vtrl::CUnicodeString& fileName) override;
    // Reads the file through `opener`, which the page keeps to open it again for its lines.
    Vtrl::CPtr<Image::IImageFile> OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) override;
    bool SupportsMultiplePages() const override { return false; }

    // `dib` must be the first byte of a live global memory block (Os::GlobalAlloc, then
    // GlobalLock), and `sizeBytes` 1 to the block's size: anything else is the internal error, so
    // a stray pointer or a size larger than the memory behind it is never read. The bitmap must
    // lie within `sizeBytes`.
    Vtrl::CPtr<Image::IImageFile> OpenDIB(const void* dib, size_t sizeBytes, int32_t xResolutionDpi,
                                          int32_t yResolutionDpi) override;
    Vtrl::CPtr<Image::IImageFile> OpenDIB(const void* dib, size_t sizeBytes, int32_t resolutionDpi) override;
};

} // namespace Bmp
