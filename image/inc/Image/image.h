// Image::IImage, the interface of every image of the library, and the typed reader and writer functions.
//
// Whatever holds an image's pixels (a buffer in memory, a mapped file, a cache of lines computed
// on demand, a constant colour, a window onto another image), it is reached through IImage: its
// information (size, resolutions, metadata), its colour type, and line readers and writers of
// that colour type (imagereaders.h). Reading an image:
//
//   Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
//   for (int32_t y = 0; y < height; ++y) {
//       const Image::CGrayColor* line = reader->LockLine(y);
//       ... use width bytes of line ...
//       reader->UnlockLine(y);
//   }
//
// Images are counted objects: an image lives while a counted pointer holds it, and each of its
// readers and writers holds it. Images with their readers and writers are used by one thread at a
// time; only reference counts are atomic, so a counted pointer may be released on another thread,
// but lines and locks have none. Images that share no source image may be worked on by
// different threads.
//
// Images created by the image services or produced by stretching and rotation are at most
// MaxImageSide (imageerrors.h) pixels wide and high; larger ones are refused with
// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
#pragma once

#include <cstdint>

#include "Image/imageerrors.h"
#include "Image/imageinfo.h"
#include "Image/imagepixels.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"

namespace Image {

class VTRL_API IImage : public virtual Vtrl::IObject {
public:
    // The image's own information object (not a copy), with an added reference.
    virtual Vtrl::CPtr<IImageInfo> GetImageInfo() const = 0;
    // ICT_RLE, ICT_Gray or ICT_RGB.
    virtual TImageColorType GetColorType() const = 0;
    // A reader of the interface that matches the colour type (IRLEImageReader, IGrayImageReader or
    // IRGBImageReader). Some images make a new reader on each call, some hand out one shared
    // reader; some refuse while a writer exists (the internal error).
    virtual Vtrl::CPtr<IImageReader> CreateReader() = 0;
    // A writer of the interface that matches the colour type. Read-only images, and images that
    // refuse a writer while readers or another writer exist, raise the internal error.
    virtual Vtrl::CPtr<IImageWriter> CreateWriter() = 0;
    // True when a producer has called MarkWriter on the image's writer: some line was completed
    // with a substitute. False for images whose writers refuse MarkWriter; an image that wraps
    // another answers for the wrapped image.
    virtual bool IsWriterMarked() const = 0;
};

// Which lines a producer marked, beyond IImage::IsWriterMarked's one flag: a host that refuses a
// damaged page names the rows that were filled in. The cached images implement it, and so do the
// images that show another under other information; ask with dynamic_cast.
class VTRL_API IMarkedLines : public virtual Vtrl::IObject {
public:
    // Whether MarkWriter(y) has been called for line y of the image; false for y outside the
    // image. Lines are marked as they are produced: read the lines first to learn all of them.
    virtual bool IsLineMarked(int32_t y) const = 0;
};

// The usual way to get a reader or writer of a known colour type: the image's CreateReader or
// CreateWriter, cast to the typed interface. The caller owns the returned reference. A null
// image, an image that hands out nothing, or one that hands out an object of another kind (a gray
// reader asked of a colour image) is the internal error; no reference is left behind then.
// Ask IImage::GetColorType first when the colour type is not known in advance.
Vtrl::CPtr<IGrayImageReader> CreateGrayImageReader(const Vtrl::CPtr<IImage>& image);
Vtrl::CPtr<IRGBImageReader> CreateRGBImageReader(const Vtrl::CPtr<IImage>& image);
Vtrl::CPtr<IRLEImageReader> CreateRLEImageReader(const Vtrl::CPtr<IImage>& image);
Vtrl::CPtr<IGrayImageWriter> CreateGrayImageWriter(const Vtrl::CPtr<IImage>& image);
Vtrl::CPtr<IRGBImageWriter> CreateRGBImageWriter(const Vtrl::CPtr<IImage>& image);
Vtrl::CPtr<IRLEImageWriter> CreateRLEImageWriter(const Vtrl::CPtr<IImage>& image);

} // namespace Image
