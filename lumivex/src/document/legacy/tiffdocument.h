// The TIFF form of the legacy single-file document: a multi-page TIFF file read through the TIFF
// format of the image services (Image/tiffformat.h), page 0 the black-and-white page, another page
// the colour page, another the preview, with an optional document description.
//
// A described file becomes a document from its own records: the skew vector (dx, dy) gives the
// skew angle atan(dx / dy) and the margins by which the scanned image was larger than the page,
// the scanner record the metadata. The file comes from outside: the vector must have
// abs(dx) < dy (checked before the angle is computed), the margins are computed in 64 bits and
// must leave a scanned size of at least 1 x 1, the colour page must have page 0's size and the
// pages equal resolutions; a file that breaks this raises ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE.
// The file's stored properties are in the document's property set before "properties.qvdat" is
// written. A file without a description (a plain TIFF the format reports as a document) is built
// as a new document from its colour page, else page 0, under the default create settings.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/tiffformat.h"
#include "Vtrl/geometry.h"
#include "Vtrl/rational.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class CImageDocumentImpl;

// Opens `path` through the image services; false (outputs -1, -1, false) when there is no such
// file, it is no TIFF or no TIFF-form document. Check errors of the opening count as no file.
bool OpenTiffDocument(const Vtrl::CUnicodeString& path, Vtrl::CPtr<ITiffImageFile>& file, int32_t& colorPage,
                      int32_t& previewPage, bool& described);
// False when the file is not the TIFF form; true when the document's folder has been written.
bool ImportTiffDocument(CImageDocumentImpl& document, const Vtrl::CUnicodeString& path, bool tiffPlanes, bool tiffPage,
                        bool downsampled);
Vtrl::CPtr<IImage> LoadTiffDocumentImage(const Vtrl::CUnicodeString& path);
Vtrl::CPtr<IImage> LoadTiffDocumentPreview(const Vtrl::CUnicodeString& path);

// The file-format identifier of "img/sourceFileFormat" for a legacy format code (0 for unknown).
int32_t LegacyFormatCodeToFileFormat(int32_t code);

// ((2 n - 1) x abs(dx) + dy - 1) / (2 dy) in 64 bits, n the height or width; requires
// abs(dx) < dy and n >= 1 (the internal error otherwise).
int64_t SkewMarginForHeight(int32_t dx, int32_t dy, int32_t height);
int64_t SkewMarginForWidth(int32_t dx, int32_t dy, int32_t width);
// Whether the vector can make a skew angle: dy > 0 and abs(dx) < dy, in 64 bits.
bool IsTiffSkewVectorValid(int32_t dx, int32_t dy);
// The rational nearest atan(dx / dy) in degrees within 1e-08 (a coarser precision only where
// that one has no 32-bit fraction). The vector must be valid.
Vtrl::rational TiffSkewAngle(int32_t dx, int32_t dy);

} // namespace Image
