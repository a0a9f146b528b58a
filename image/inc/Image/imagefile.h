// Image::IImageFile: an opened image file, a sequence of pages made by the file format that recognised it.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class IImageFileFormat;

// An image file opened for reading (IImageFileFormat::OpenFile, IImageServices::OpenImageFile).
// Single-image formats have one page; TIFF, GIF, PDF and others may have more. A page image may
// read the file lazily, line by line: it keeps what it needs (the file object, the decoder) alive
// through its own references, so it outlives this object, but the file on disk must not change
// while pages of it are in use.
// Damaged content raises ERR_IMAGE_INVALID_IMAGE_FILE (or a codec error) with the file name when
// it is met, during GetPage or later while lines are read; never a crash or an unbounded allocation.
// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IImageFile : public virtual Vtrl::IObject {
public:
    // 0: The format that opened the file, with an added reference.
    virtual Vtrl::CPtr<IImageFileFormat> GetFileFormat() const = 0;
    // 1: The name of the opened file (a copy); empty for a file opened from memory.
    virtual Vtrl::CUnicodeString GetFileName() const = 0;
    // 2: The number of pages, at least 1 (a file without pages does not open).
    virtual int32_t GetPageCount() const = 0;
    // 3: The information of page `index` (0 <= index < GetPageCount(), else the internal error): its
    // width and height in pixels, resolutions in dpi (0 when the file gives none) and metadata, read
    // without decoding pixels where the format allows. A new object owned by the caller.
    virtual Vtrl::CPtr<IImageInfo> GetPageInfo(int32_t index) = 0;
    // 4: Page `index` (0 <= index < GetPageCount(), else the internal error) as an image of the colour
    // type closest to the stored one: black-and-white pages as run-length images, 8-bit gray as gray,
    // everything else as colour. A new image owned by the caller; asking twice gives two images.
    // A page wider or higher than MaxImageSide raises ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
    virtual Vtrl::CPtr<IImage> GetPage(int32_t index) = 0;
    // 5: Formats that render their pages (PDF) lower the resolution at which later GetPage calls
    // render pages that would otherwise be very large, so that a page stays well inside the image
    // size limit and the memory budget. Formats that store pixels do nothing.
    virtual void DecreaseResolutionOfLargePages() = 0;
};

} // namespace Image
