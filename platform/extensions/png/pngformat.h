// The PNG file format of the extension module "lumivex-format-png.so".
//
// Reading: every colour type and bit depth, interlaced or not, into the library's three colour types:
// 1-bit gray, and 1-bit palettes of white and black, become black-and-white pages; gray pages, and
// palettes whose colours are all gray, become gray pages; the rest colour pages. 16-bit samples are
// scaled to 8 bits and alpha (an alpha channel or a tRNS chunk) is composed over white. The pHYs chunk
// gives the resolution (when its unit is the metre) and an eXIf chunk before the image data the EXIF
// tags (Image/metadata.h paths). Gamma, colour profiles and text chunks are ignored: pages are kept
// as their samples say.
//
// Writing: one page per file, black-and-white as 1-bit gray, gray as 8-bit gray, colour as 8-bit
// RGB, with the resolution in pHYs and an orientation other than 1 in an eXIf chunk. Deflate at the save parameters'
// compression level; the predictor flag (or the default compression) chooses libpng's adaptive row filters for gray and
// colour.
#pragma once

#include <cstdint>

#include "common/bytesource.h"
#include "common/formatbase.h"

namespace Formats {

// The id of the PNG format in the collection and in "img/sourceFileFormat". Ids 1 (BMP), 8 (PDF) and
// 10 (TIFF) are the library's; 7 is this module's choice, outside the ids the library refuses to write
// (3, 8, 12 to 14).
inline constexpr int32_t FileFormatIdPng = 7;

// What the header chunks of a PNG file say, read without decoding (ReadPngHeader).
struct CPngHeader {
    int32_t Width = 0;
    int32_t Height = 0;
    int BitDepth = 0;
    int ColorType = 0; // the IHDR colour type: 0 gray, 2 RGB, 3 palette, 4 gray and alpha, 6 RGBA
    bool Interlaced = false;
    // pHYs: pixels per unit and the unit (1: the metre).
    bool HasDensity = false;
    uint32_t DensityX = 0;
    uint32_t DensityY = 0;
    int DensityUnit = 0;
    // PLTE: the palette (red, green, blue) and tRNS: the alpha of its first entries, or, for gray
    // and RGB pages, that one sample value is transparent.
    int PaletteSize = 0;
    uint8_t Palette[256][3] = {};
    int PaletteAlphaCount = 0;
    uint8_t PaletteAlpha[256] = {};
    bool HasTransparentValue = false;
    // The eXIf chunk's data, when one comes before the image data.
    int64_t ExifOffset = -1;
    uint32_t ExifLength = 0;

    // The colour type of the page the decoder makes.
    Image::TImageColorType PageColorType() const;
    // Palette entry `index` (any value 0..255; entries past the palette are black) composed over
    // white with its tRNS alpha, as blue, green, red.
    Image::CRGBColor PaletteColor(int index) const;
};

// Reads the signature, IHDR and the chunks up to the first IDAT. A damaged or truncated header raises
// ERR_IMAGE_INVALID_IMAGE_FILE with the source's name; the page size is checked (CheckPageSize), and
// so is the size of the decoded rows against the file's bytes.
CPngHeader ReadPngHeader(CByteSource& source);

// The page of `source`, whose header is `header`, as a new image with `info` (shared): decoded at once
// for black-and-white and interlaced pages, else a sequential page (common/sequentialpage.h) whose
// decoder keeps the source.
Vtrl::CPtr<Image::IImage> DecodePngPage(const Vtrl::CPtr<CByteSource>& source, const CPngHeader& header,
                                        const Vtrl::CPtr<Image::IImageInfo>& info);

// Encodes `image` as a whole PNG file into `file` with `parameters` (not null).
void EncodePngFile(const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CPtr<Image::IImageSaveParameters>& parameters,
                   Vtrl::CBaseFile& file);

class CPngFormat final : public CFileFormatBase {
public:
    CPngFormat();

    bool IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const override;
    Vtrl::CPtr<Image::IImageFileWriter> CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) override;
    Vtrl::CPtr<Image::IImageFile> OpenFile(const Vtrl::CUnicodeString& fileName) override;
    bool SupportsMultiplePages() const override { return false; }

    // OpenFile over bytes already at hand (fuzzing, tests).
    Vtrl::CPtr<Image::IImageFile> OpenSource(const Vtrl::CPtr<CByteSource>& source);
};

} // namespace Formats
