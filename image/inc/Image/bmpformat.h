// Image::IBmpImageFileFormat: the bitmap file format (id FileFormatIdBmp), which also opens packed
// device-independent bitmaps held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/imagefileformat.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"

namespace Image {

// The format with id FileFormatIdBmp implements this interface.
// The operations are in their fixed slot order; the number before each is its slot (after the
// sixteen of IImageFileFormat).
class VTRL_API IBmpImageFileFormat : public virtual IImageFileFormat {
public:
    // 16: Opens a packed device-independent bitmap: a BITMAPINFOHEADER (or another header of that
    // family), its colour table or masks, then the pixel rows, in the `sizeBytes` bytes at `dib`.
    // `dib` must be the first byte of a live global memory block (Os::GlobalAlloc and GlobalLock,
    // os/globalmemory.h) and `sizeBytes` 1 to that block's size (Os::GlobalSize); anything else is
    // the internal error, so a stray pointer or a size beyond the memory behind it is never read.
    // The header, the table and the rows are checked against `sizeBytes`; a bitmap that does not
    // fit, or that is damaged, raises ERR_IMAGE_INVALID_IMAGE_FILE. What the bitmap needs is copied
    // before the call returns: the caller may change or free the block afterwards. The page's
    // resolutions are `xResolutionDpi` and `yResolutionDpi` (each 0 or more, else the internal
    // error); 0 takes the header's pixels per metre (0 when the header has none). A new object
    // owned by the caller, with one page and an empty file name.
    virtual Vtrl::CPtr<IImageFile> OpenDIB(const void* dib, size_t sizeBytes, int32_t xResolutionDpi,
                                           int32_t yResolutionDpi) = 0;
    // 17: OpenDIB with one resolution for both axes.
    virtual Vtrl::CPtr<IImageFile> OpenDIB(const void* dib, size_t sizeBytes, int32_t resolutionDpi) = 0;
};

} // namespace Image
