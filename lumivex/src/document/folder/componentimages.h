// The component image files of a document folder: the black-and-white page archive, the mapped
// bitmap files of the gray and chroma planes and of the preview, and the TIFF forms of both.
//
// Black-and-white page archive (inside a framework archive): version 0; the page's CImageInfo
// archive (no metadata, no property set); then height rows, each an int32 word count n >= 1 and
// the n run-length words of the row, terminator included. Rows are checked on writing (the
// internal error) and on reading (ERR_BAD_ARCHIVE with the archive's name).
//
// Mapped bitmap file: a 14-byte file header and a 40-byte info header ("BM", top-down: the
// height field is minus the height), for gray planes a 256-entry palette in which index 0 is white
// and 255 black (the gray image's darkness bytes are stored unchanged), then the rows padded to 4
// bytes. Gray planes start their rows at 1078, colour planes (blue, green, red bytes) at 54.
//
// Files of a folder come from outside: the openers read only regular files reached without a
// symbolic link, check every header field in 64 bits before anything is mapped, and answer null
// for a file that is absent or not in the expected form.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Vtrl/archive.h"
#include "Vtrl/file.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// The pixel kinds of bitmap files: 1 bit (only for BitmapDataSize), 8-bit gray, 24-bit colour.
enum TBitmapKind : int32_t {
    BK_BlackAndWhite = 0,
    BK_Gray = 1,
    BK_Color = 2,
};

inline constexpr uint16_t BitmapFileType = 0x4D42;
inline constexpr int32_t BitmapHeadersSize = 54;
inline constexpr int32_t GrayBitmapRowOffset = 1078;
// The largest side a mapped bitmap file may have.
inline constexpr int32_t MaxBitmapSide = 32512;

struct CBitmapFileHeader {
    uint16_t Type = 0;
    uint32_t Size = 0;
    uint16_t Reserved1 = 0;
    uint16_t Reserved2 = 0;
    uint32_t RowOffset = 0;
};

struct CBitmapInfoHeader {
    uint32_t Size = 40;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t Planes = 1;
    uint16_t BitsPerPixel = 0;
    uint32_t Compression = 0;
    uint32_t ImageSize = 0;
    int32_t XPixelsPerMetre = 0;
    int32_t YPixelsPerMetre = 0;
    uint32_t ColorsUsed = 0;
    uint32_t ImportantColors = 0;
};

// height x (row bytes rounded up to 4), row bytes ceil(width / 8), width or 3 width by kind. Sides
// below 1 and other kinds are the internal error. 64-bit: the product of two sides does not fit
// 32 bits.
int64_t BitmapDataSize(int32_t width, int32_t height, int32_t kind);

// dpi x 10000 / 254 rounded to the nearest, halves up (0 gives 0).
int32_t PixelsPerMetreFromResolution(int32_t dpi);
// pixels per metre x 254 / 10000 rounded to the nearest, halves up, at least 1; 0 gives 0.
int32_t ResolutionFromPixelsPerMetre(int32_t pixelsPerMetre);

// From offset 0; false when the type is not "BM" or the file ends early.
bool ReadBitmapFileHeader(Vtrl::CBaseFile& file, CBitmapFileHeader& header);
// From offset 14; false when the file ends early.
bool ReadBitmapInfoHeader(Vtrl::CBaseFile& file, CBitmapInfoHeader& header);
void WriteBitmapFileHeader(Vtrl::CBaseFile& file, const CBitmapFileHeader& header);
void WriteBitmapInfoHeader(Vtrl::CBaseFile& file, const CBitmapInfoHeader& header);

// Writes the page archive of a black-and-white image (no metadata, no property set) into a
// storing archive. Anything else, and a row that is not valid for the width, is the internal
// error.
void WriteBWPageArchive(const Vtrl::CPtr<IImage>& image, Vtrl::CArchive& archive);
// A new in-memory black-and-white image from a loading archive, with the stored information's
// size and resolutions only (no metadata, no property set). Sides outside 1..32766, rows
// that cannot fit the bytes left (8 bytes each at least), a row count outside 1..the row room and
// an invalid row are ERR_BAD_ARCHIVE; a version above 0 ERR_BAD_ARCHIVE_VERSION.
Vtrl::CPtr<IImage> ReadBWPageArchive(Vtrl::CArchive& archive);

// Creates the bitmap file of the information's size and resolution (both resolutions equal) and
// returns a gray (BK_Gray) or colour (BK_Color) image mapped read-write onto its rows.
Vtrl::CPtr<IImage> CreateMappedBitmapFile(const IImageInfo& info, int32_t kind, const Vtrl::CUnicodeString& path);
// Maps an existing top-down 8- or 24-bit bitmap file as a gray or colour image (read-only), or
// null: absent, not a regular file, headers unreadable or not of that form (planes 1, no
// compression, equal non-negative pixels per metre, sides 1..MaxBitmapSide, rows from the headers
// on and within the file).
Vtrl::CPtr<IImage> OpenMappedBitmapFile(const Vtrl::CUnicodeString& path);

// The TIFF forms through the TIFF format of the image services; without it
// ERR_IMAGE_COMPONENT_NOT_AVAILABLE. The black-and-white page is written G4-compressed (and,
// with `flush`, flushed to disk), a gray plane losslessly.
void WriteBWPageTiff(const Vtrl::CPtr<IImage>& image, const Vtrl::CUnicodeString& path, bool flush);
void WriteGrayPlaneTiff(const Vtrl::CPtr<IImage>& image, const Vtrl::CUnicodeString& path);
// The first page of a TIFF file, or null when the file is absent, not a regular file or its data
// cannot be read. Memory and system errors pass: a page dropped for want of memory would be
// rebuilt over its file.
Vtrl::CPtr<IImage> OpenTiffComponentImage(const Vtrl::CUnicodeString& path);
// OpenTiffComponentImage, null also when the page is not black-and-white.
Vtrl::CPtr<IImage> OpenBWPageTiff(const Vtrl::CUnicodeString& path);

// Whether `path` names a regular file itself, not through a symbolic link.
bool IsPlainRegularFile(const Vtrl::CUnicodeString& path);

} // namespace Image
