// The image and region archives: images and regions inside a framework archive (the image services'
// WriteImage, ReadImage, WriteRegion and ReadRegion), and the stream chains that carry their data.
//
// Image archive, every field little-endian:
//   version mark 0 | CImageInfo archive form (version 4) | int32 colour type (0 run-length, 1 gray,
//   2 colour) | int32 compression (0, 1) | int64 data length | data
// with the data, by type and compression:
//   0/0  each row, top first: int32 n (words with the terminator), then the n words
//   0/1  the rows' words, terminators included, through the CCITT encoder (Group 4)
//   1/0  width bytes a row, no padding          2/0  3 x width bytes a row, blue, green, red
//   1/1, 2/1  the same bytes differenced horizontally (1 or 3 bytes a pixel), then deflated
//
// Region archive:
//   version mark 0 (a null region; nothing follows) or 1 | int32 left, top, right, bottom (four
//   zeros for an empty region; nothing follows) | int64 data length | the rows top to bottom
//   through the CCITT encoder, coded at width right, or right - left shifted right by -left when
//   left is negative.
//
// The data length is written as 0 and patched once the data is written, so a reader can seek over
// the data. Readers check every stored field before they trust it: the length against the bytes
// that remain, sizes before an image is made, every row before it is installed, and at the end
// that the data took exactly its length. Data errors are ERR_BAD_ARCHIVE with the archive's name;
// short or damaged decoded data ERR_IMAGE_INVALID_IMAGE_FILE; codec failures
// ERR_IMAGE_CCITT_CODEC_ERROR or ERR_IMAGE_ZIP_CODEC_ERROR, all with the archive's name.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/imagestreams.h"
#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"

namespace Image {

// How the data of an archive is coded.
enum TArchiveCodec : int32_t {
    AC_None = 0,
    AC_Ccitt = 1,   // CCITT Group 4 over run-length rows
    AC_Deflate = 2, // horizontal differencing, then deflate
};

// Deflate cannot expand one coded byte into more than 1032 bytes (two 1-bit codes for a match of
// 258); a stored length whose data would have to expand beyond this is damaged.
inline constexpr int64_t DeflateMaxExpansion = 1032;

// The write chain over a storing archive: the archive itself (AC_None), the CCITT encoder of rows
// of `width` pixels (AC_Ccitt) or differencing of `components` bytes a pixel (1 or 3) then deflate
// (AC_Deflate). A loading archive, another codec or components is the internal error. The codec
// modules must be loaded: an absent CCITT module is ERR_IMAGE_COMPONENT_NOT_AVAILABLE here, an
// absent deflate module at Start.
CWriteImageStreamPtr CreateArchiveWriteStream(Vtrl::CArchive& archive, int32_t width, int32_t codec,
                                              int32_t components);

// The read chain over the next `length` (at least 1) bytes of a loading archive, for rows of
// `width` x `height` pixels: the decoded bytes come from Rows; Decoded is the stream straight
// below the differencing (the codec's output; the archive stream itself for AC_None), whose end
// ReadArchiveData checks.
struct CArchiveReadChain {
    CReadImageStreamPtr Rows;
    CReadImageStreamPtr Decoded;
};
CArchiveReadChain CreateArchiveReadStream(Vtrl::CArchive& archive, int64_t length, int32_t width, int32_t height,
                                          int32_t codec, int32_t components);

// WriteImage: writes `image` (required, at least 1 x 1) with `compression` 0 or 1 to a storing
// archive. Any other compression, colour type or direction is the internal error.
void WriteImageToArchive(Vtrl::CArchive& archive, const Vtrl::CPtr<IImage>& image, int32_t compression);

// ReadImage: the image of a loading archive, made through `services`: a memory run-length
// image, or a file-mapped gray or colour image with rows aligned to 4 bytes. The image is made
// only once the stored sizes and length agree with each other and with the bytes that remain.
Vtrl::CPtr<IImage> ReadImageFromArchive(Vtrl::CArchive& archive, IImageServices& services);

// WriteRegion: writes `region` (null allowed) to a storing archive. A region whose coded width or
// height is outside 1..32766 cannot be read back: it is the internal error, before any byte is
// written.
void WriteRegionToArchive(Vtrl::CArchive& archive, const IRegion* region);

// ReadRegion: the region of a loading archive, or null for a stored null region.
Vtrl::CPtr<IRegion> ReadRegionFromArchive(Vtrl::CArchive& archive);

} // namespace Image
