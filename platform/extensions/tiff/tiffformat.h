// The TIFF file format (id 10) of the extension module "lumivex-format-tiff.so".
//
// Reading, through libtiff: every page of a multi-page file, in strips or tiles, contiguous or planar,
// with every compression libtiff decodes. Pages become the library's three colour types:
//   - 1-bit gray (either photometric) and 1-bit palettes of white and black: black-and-white, decoded
//     row by row in one pass into a memory run-length page;
//   - gray of 2, 4, 8 or 16 bits (with alpha composed over white), palettes whose colours are all
//     gray: gray pages;
//   - RGB(A) of 8 or 16 bits, other palettes, CMYK (the common formula, rowconversions.h), JPEG-coded
//     YCbCr, and whatever else libtiff's RGBA interface renders: colour pages.
// Gray and colour pages are decoded once into an anonymous mapped image. Each page is decoded when
// GetPage asks for it, under the file's lock, so pages of one file share no decoder; a page image
// depends on nothing of the file afterwards. The page size and the image data declared (against
// the bytes the file holds and what its compression can expand to) are checked before decoding.
// Resolution comes from the resolution tags; orientation, make, model, the descriptive tags and
// the EXIF and GPS directories go to the metadata.
//
// Writing: pages are appended, one directory each, and the file is complete and closed after every
// page. Compression by the save parameters (see TiffCompressionFor); the defaults are CCITT Group 4
// for black-and-white and lossless deflate with the horizontal predictor for gray and colour.
//
// The TIFF form of older image documents (tiffdocument.h) is read through ITiffImageFile.
#pragma once

#include <cstdint>
#include <mutex>

#include "Image/tiffformat.h"
#include "common/bytesource.h"
#include "common/formatbase.h"
#include "common/imagerows.h"
#include "tiff/tiffdocument.h"
#include "tiff/tiffhandle.h"

namespace Formats {

// The TIFF compression code (tag 259) and predictor (tag 317) a page of `colorType` is written with
// under `parameters`. Schemes that do not fit the page give the nearest lossless one: CCITT Group 4
// for black-and-white, deflate for gray and colour; JPEG only for gray and colour.
struct CTiffCompressionChoice {
    uint16_t Compression = 1;
    uint16_t Predictor = 1;
    int Level = 6;
    int Quality = 75;
};
CTiffCompressionChoice TiffCompressionFor(Image::TImageColorType colorType,
                                          const Image::IImageSaveParameters& parameters);

// The page of the current directory of `handle`, the file's handle over `source`, as a new image with
// `info` (shared): black-and-white pages and pages only the RGBA interface renders are decoded at once;
// the others are sequential pages (common/sequentialpage.h) with a handle of their own.
Vtrl::CPtr<Image::IImage> DecodeTiffPage(CTiffHandle& handle, const Vtrl::CPtr<CByteSource>& source,
                                         const Vtrl::CPtr<Image::IImageInfo>& info);

// Writes the page of `rows`, whose information is `info`, as a new directory of `handle` (a write
// handle) with `parameters`.
void EncodeTiffPage(CTiffHandle& handle, CImageRows& rows, const Vtrl::CPtr<Image::IImageInfo>& info,
                    const Image::IImageSaveParameters& parameters);

class CTiffFormat final : public CFileFormatBase, public Image::ITiffImageFileFormat {
public:
    CTiffFormat();

    bool IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const override;
    Vtrl::CPtr<Image::IImageFileWriter> CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) override;
    Vtrl::CPtr<Image::IImageFile> OpenFile(const Vtrl::CUnicodeString& fileName) override;
    bool SupportsMultiplePages() const override { return true; }

    Vtrl::CPtr<Image::ITiffImageFile> OpenTiffFile(const Vtrl::CUnicodeString& fileName) override;
    bool IsDocumentFile(const Vtrl::CUnicodeString& fileName) override;

    // OpenTiffFile over bytes already at hand (fuzzing, tests).
    Vtrl::CPtr<Image::ITiffImageFile> OpenSource(const Vtrl::CPtr<CByteSource>& source);
};

// Whether `header` (the first bytes of a file) starts a classic or a BigTIFF file.
bool IsTiffHeader(const uint8_t* header, size_t size);

} // namespace Formats
