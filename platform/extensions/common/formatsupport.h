// What the format modules share to reach the library: the image services by name, typed line access,
// the page size caps and the errors for damaged files, and the resolution conversions.
//
// A module links the framework and the public interfaces only, never the library: the library's own
// helpers (CreateGrayImageReader and the like) are reached here through the interfaces instead.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Image/metadata.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Formats {

// The process-wide image services ("Image.ImageServices").
Vtrl::CPtr<Image::IImageServices> Services();

// The reader or writer of `image` cast to the typed interface; an image that hands out another kind
// is the internal error.
template <class I> Vtrl::CPtr<I> TypedReader(const Vtrl::CPtr<Image::IImage>& image)
{
    Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    return Vtrl::CPtr<I>(Vtrl::CheckedCast<I>(reader.Get()));
}
template <class I> Vtrl::CPtr<I> TypedWriter(const Vtrl::CPtr<Image::IImage>& image)
{
    Vtrl::CPtr<Image::IImageWriter> writer = image->CreateWriter();
    return Vtrl::CPtr<I>(Vtrl::CheckedCast<I>(writer.Get()));
}

// Raises ERR_IMAGE_INVALID_IMAGE_FILE with the file name and, when given, what is wrong.
[[noreturn]] void RaiseInvalidFile(const Vtrl::CUnicodeString& fileName, const Vtrl::CUnicodeString& detail = {});
// Raises `error` (a codec error of imageerrors.h) with the file name and the codec's message.
[[noreturn]] void RaiseCodecError(const Vtrl::CError& error, const Vtrl::CUnicodeString& fileName,
                                  const Vtrl::CUnicodeString& detail);

// The page size a file declares, checked before anything is decoded or allocated: a side below 1 is a
// damaged file (ERR_IMAGE_INVALID_IMAGE_FILE), a side above Image::MaxImageSide raises
// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG with the text "32512 x 32512", as the image services do, then the
// declared size ("40000 x 300") and the file name.
void CheckPageSize(int64_t width, int64_t height, const Vtrl::CUnicodeString& fileName);

// The most bytes a compressed stream of `compressedBytes` can expand to under a scheme that expands at
// most `ratio` times, with a small allowance for headers: decoders compare what a page declares against
// it, so that a small file cannot make a decoder fill gigabytes.
constexpr int64_t MaxExpandedBytes(int64_t compressedBytes, int64_t ratio)
{
    return compressedBytes * ratio + (int64_t{1} << 20);
}

// Resolution conversions, rounded to the nearest integer, halves upwards. 0 stays 0 (unknown); a
// non-zero density gives at least 1 dpi, and a result above `MaxResolutionDpi` is taken as unknown.
inline constexpr int32_t MaxResolutionDpi = 1000000;
int32_t DpiFromPixelsPerMetre(uint32_t pixelsPerMetre);
uint32_t PixelsPerMetreFromDpi(int32_t resolutionDpi);
// A density given as a fraction of units per inch (unitsPerInch 1) or per centimetre (2.54).
int32_t DpiFromDensity(double density, double unitsPerInch);

// A new information for a page of `width` x `height` with the resolutions and `metadata` (shared).
Vtrl::CPtr<Image::IImageInfo> NewPageInfo(int32_t width, int32_t height, int32_t horizontalDpi, int32_t verticalDpi,
                                          const Vtrl::CPtr<Image::IMetadata>& metadata);

// A new page image of `info`'s size for a decoder to fill: black-and-white in memory (every line
// white), gray or colour in an anonymous mapped file with lines aligned to 4 bytes.
Vtrl::CPtr<Image::IImage> NewPageImage(Image::TImageColorType type, const Vtrl::CPtr<Image::IImageInfo>& info);

} // namespace Formats
