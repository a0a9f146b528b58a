// Writing one page as a TIFF directory: the compression choice, the tags and the rows.
#include <algorithm>
#include <vector>

#include "common/formatsupport.h"
#include "common/imagerows.h"
#include "common/metadatafill.h"
#include "tiff/tiffformat.h"

namespace Formats {

namespace {

// Strips of about this many uncompressed bytes: small enough to be read one at a time, large enough
// for the codecs.
constexpr uint64_t StripBytes = 256 * 1024;

} // namespace

// Level and Quality are copied for every scheme, and the caller applies them only where the chosen
// codec has such a setting. The switch settles Compression; the step after it settles Predictor,
// except in the two cases that return early. JPEG asked for an ICT_RLE page, for example, gives
// CCITT Group 4 without a predictor, while Group 3 asked for a gray page gives deflate, with the
// predictor only if the parameters want it.
CTiffCompressionChoice TiffCompressionFor(Image::TImageColorType colorType,
                                          const Image::IImageSaveParameters& parameters)
{
    CTiffCompressionChoice choice;
    choice.Level = parameters.GetCompressionLevel();
    choice.Quality = parameters.GetQuality();
    const bool predictor = parameters.GetPredictor();
    const bool bilevel = colorType == Image::ICT_RLE;
    // The nearest lossless scheme for what the page cannot take.
    const uint16_t lossless = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE;
    switch (parameters.GetCompression()) {
    // Returns before the common predictor step, so GetPredictor has no say here: gray and colour
    // pages are differenced even when the parameters leave the predictor off.
    case Image::IC_Default:
        choice.Compression = lossless;
        // The predictor shrinks smooth gray and colour pages; it does nothing for bits.
        choice.Predictor = bilevel ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL;
        return choice;
    case Image::IC_None:
        choice.Compression = COMPRESSION_NONE;
        return choice;
    case Image::IC_CcittRle:
        choice.Compression = bilevel ? COMPRESSION_CCITTRLE : lossless;
        break;
    case Image::IC_CcittGroup3:
        choice.Compression = bilevel ? COMPRESSION_CCITTFAX3 : lossless;
        break;
    // No test of bilevel is needed, since lossless is already Group 4 for bits and deflate for the
    // rest.
    case Image::IC_CcittGroup4:
        choice.Compression = lossless;
        break;
    case Image::IC_Lzw:
        choice.Compression = COMPRESSION_LZW;
        break;
    case Image::IC_PackBits:
        choice.Compression = COMPRESSION_PACKBITS;
        break;
    case Image::IC_Jpeg:
        choice.Compression = bilevel ? lossless : COMPRESSION_JPEG;
        break;
    case Image::IC_Deflate:
        choice.Compression = COMPRESSION_ADOBE_DEFLATE;
        break;
    default:
        choice.Compression = lossless;
        break;
    }
    // Of the schemes chosen above only LZW and deflate take the predictor tag in libtiff. Setting
    // it for another codec would fail, and EncodeTiffPage would then refuse the page.
    const bool predicts = choice.Compression == COMPRESSION_LZW || choice.Compression == COMPRESSION_ADOBE_DEFLATE;
    choice.Predictor = predictor && predicts && !bilevel ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE;
    return choice;
}

// Sets the tags first, then writes the rows from top to bottom, then the directory; libtiff does
// not let the layout tags change once row data has been written. The results of the tag calls
// gather in ok, where the first failure skips the remaining calls and is raised at one place. The
// caller still has to close the handle.
void EncodeTiffPage(CTiffHandle& handle, CImageRows& rows, const Vtrl::CPtr<Image::IImageInfo>& info,
                    const Image::IImageSaveParameters& parameters)
{
    TIFF* tif = handle.Get();
    const Image::TImageColorType type = rows.GetColorType();
    const CTiffCompressionChoice choice = TiffCompressionFor(type, parameters);
    const uint32_t width = static_cast<uint32_t>(rows.GetWidth());
    const uint32_t height = static_cast<uint32_t>(rows.GetHeight());
    const uint16_t samples = type == Image::ICT_RGB ? 3 : 1;
    const uint16_t bits = type == Image::ICT_RLE ? 1 : 8;
    // The compression has to be set before the quality and predictor tags further down: those
    // belong to the codec, and libtiff knows them only once that codec is selected.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, choice.Compression) == 1;
    uint16_t photometric = type == Image::ICT_RLE    ? PHOTOMETRIC_MINISWHITE
                           : type == Image::ICT_Gray ? PHOTOMETRIC_MINISBLACK
                                                     : PHOTOMETRIC_RGB;
    if (choice.Compression == COMPRESSION_JPEG && type == Image::ICT_RGB) {
        // libjpeg codes the colour as YCbCr from the RGB rows it is given.
        photometric = PHOTOMETRIC_YCBCR;
    }
    ok = ok && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) == 1;
    uint32_t rowsPerStrip = 0;
    switch (choice.Compression) {
    case COMPRESSION_ADOBE_DEFLATE:
        ok = ok && TIFFSetField(tif, TIFFTAG_ZIPQUALITY, choice.Level) == 1;
        break;
    case COMPRESSION_JPEG:
        ok = ok && TIFFSetField(tif, TIFFTAG_JPEGQUALITY, choice.Quality) == 1;
        // With this colour mode libtiff accepts three-byte RGB pixels and converts them itself.
        // Without it the rows would be taken for YCbCr data already.
        if (photometric == PHOTOMETRIC_YCBCR) {
            ok = ok && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
        }
        break;
    case COMPRESSION_CCITTFAX4:
        // A fax page is one strip: CCITT coding restarts with every strip.
        rowsPerStrip = height;
        break;
    default:
        break;
    }
    if (choice.Predictor != PREDICTOR_NONE) {
        ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, choice.Predictor) == 1;
    }
    if (rowsPerStrip == 0) {
        // Computed in 64 bits, as 24 bits per pixel would overflow 32 bits from a width of
        // 178,956,971. Adding 7 rounds up to whole bytes: 10 one-bit pixels take 2 bytes. The
        // width must be at least 1, because the result is a divisor.
        const uint64_t rowBytes = (uint64_t{width} * samples * bits + 7) / 8;
        // A row longer than StripBytes still gets a strip of its own, and a short page becomes a
        // single strip. An RGB page 1000 pixels wide has rows of 3000 bytes, so 262144 / 3000
        // gives 87 rows.
        rowsPerStrip = static_cast<uint32_t>(std::clamp<uint64_t>(StripBytes / rowBytes, 1, height));
        // The 87 rows of that example become 96. Rounding comes after the clamp, so the value may
        // exceed the page height, which TIFF allows for the last strip.
        if (choice.Compression == COMPRESSION_JPEG) {
            // JPEG strips hold whole MCU rows of 16 lines.
            rowsPerStrip = (rowsPerStrip + 15) / 16 * 16;
        }
    }
    ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1;

    const int32_t xDpi = info->GetHorizontalResolution();
    const int32_t yDpi = info->GetVerticalResolution();
    // Both resolutions must be known; with only one of them, no resolution tag is written at all.
    if (xDpi > 0 && yDpi > 0) {
        // TIFFSetField is variadic and reads these values as double, so the casts are required: an
        // integer would be misread without any compiler error.
        ok = ok && TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(xDpi)) == 1 &&
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(yDpi)) == 1 &&
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1;
    }
    // The descriptive tags the reader files, when the page carries them.
    const Vtrl::CPtr<Image::IMetadata> metadata = info->GetMetadata();
    int64_t orientation = 0;
    if (GetIntegerEntry(metadata, ImageTagPath(TagOrientation), orientation) && orientation >= 1 && orientation <= 8) {
        ok = ok && TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation)) == 1;
    }
    Vtrl::CUnicodeString text;
    // The UTF-8 temporary lives until the end of the full expression, which is long enough because
    // libtiff copies the string.
    if (GetTextEntry(metadata, ImageTagPath(TagMake), text) && !text.IsEmpty()) {
        ok = ok && TIFFSetField(tif, TIFFTAG_MAKE, text.ToUtf8().c_str()) == 1;
    }
    if (GetTextEntry(metadata, ImageTagPath(TagModel), text) && !text.IsEmpty()) {
        ok = ok && TIFFSetField(tif, TIFFTAG_MODEL, text.ToUtf8().c_str()) == 1;
    }
    // Chosen once, so that a failing tag, row or directory reports the same error for a given
    // codec. PackBits and uncompressed pages fall through to the general file error.
    const Vtrl::CError& error = choice.Compression == COMPRESSION_CCITTFAX4 ||
                                        choice.Compression == COMPRESSION_CCITTFAX3 ||
                                        choice.Compression == COMPRESSION_CCITTRLE
                                    ? Image::ERR_IMAGE_CCITT_CODEC_ERROR
                                : choice.Compression == COMPRESSION_ADOBE_DEFLATE ? Image::ERR_IMAGE_ZIP_CODEC_ERROR
                                : choice.Compression == COMPRESSION_LZW           ? Image::ERR_IMAGE_FILE_CODEC_ERROR
                                : choice.Compression == COMPRESSION_JPEG          ? Image::ERR_IMAGE_JPEG_CODEC_ERROR
                                                                                  : Image::ERR_IMAGE_INVALID_IMAGE_FILE;
    if (!ok) {
        handle.RaiseFailure(error, u"the page cannot be written");
    }

    // One buffer serves every row and is sized for the pixel layout the loop below asks for. The
    // size_t factor keeps three bytes per pixel from overflowing 32 bits.
    std::vector<uint8_t> row(type == Image::ICT_RLE    ? CImageRows::BitRowRoom(rows.GetWidth())
                             : type == Image::ICT_Gray ? width
                                                       : size_t{3} * width);
    for (uint32_t y = 0; y < height; ++y) {
        const int32_t line = static_cast<int32_t>(y);
        switch (type) {
        case Image::ICT_RLE:
            rows.ReadBits(line, row.data(), true);
            break;
        case Image::ICT_Gray:
            rows.ReadBrightness(line, row.data());
            break;
        default:
            rows.ReadRedGreenBlue(line, row.data());
            break;
        }
        // Rows go in ascending order, as compressed strips can only be filled sequentially.
        // RaiseFailure does not return, so the loop ends at the first bad row.
        if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) {
            handle.RaiseFailure(error, u"the page cannot be written");
        }
    }
    // Flushes the last strip and links the finished directory into the file.
    if (TIFFWriteDirectory(tif) != 1) {
        handle.RaiseFailure(error, u"the page cannot be written");
    }
}

} // namespace Formats
