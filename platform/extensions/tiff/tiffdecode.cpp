// Decoding one TIFF page, in one pass, into the page image.
//
// The samples come row by row, interleaved, from CSampleRows whatever the file's organisation:
// contiguous strips through libtiff's scanline reader (sequential, one row of memory), tiles and
// planar strips band by band (a row of tiles, or one strip of every plane), so every strip and tile
// is decoded exactly once. Each row is then converted in one call into the page's form.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/formatsupport.h"
#include "common/pagebuilder.h"
#include "common/rowconversions.h"
#include "common/sequentialpage.h"
#include "tiff/tiffformat.h"

namespace Formats {

namespace {

// Says how ConvertRow reads the samples, which is separate from the page's colour type: a Palette
// file can become a black-and-white, gray or colour page.
enum class TSampleKind { Bilevel, Palette, Gray, Rgb, Cmyk };

// Filled by ReadLayout and then read by the row reader and the converters. CSampleRows keeps a
// reference to it, so the layout has to outlive the reader.
struct CLayout {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t BitsPerSample = 1;
    uint16_t SamplesPerPixel = 1;
    uint16_t Photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t Planar = PLANARCONFIG_CONTIG;
    uint16_t Compression = COMPRESSION_NONE;
    uint16_t SampleFormat = SAMPLEFORMAT_UINT;
    // The sample that holds alpha, -1 when none, and whether it is associated (premultiplied).
    int AlphaIndex = -1;
    bool AssociatedAlpha = false;
    bool Tiled = false;
    // The tile sizes are set for tiled files and RowsPerStrip for the others; what does not apply
    // stays 0.
    uint32_t TileWidth = 0;
    uint32_t TileHeight = 0;
    uint32_t RowsPerStrip = 0;

    TSampleKind Kind = TSampleKind::Gray;
    Image::TImageColorType PageType = Image::ICT_Gray;
    // Used for black-and-white pages, where it tells PutBits the meaning of a set bit. MinIsWhite
    // does the like for gray rows.
    bool OnesAreBlack = false;
    bool MinIsWhite = false;
    // Both tables are indexed by the raw palette index and filled to 256 entries, so an unpacked
    // byte needs no range test.
    uint8_t GrayTable[256] = {};
    Image::CRGBColor ColourTable[256] = {};
};

[[noreturn]] void RaiseUnsupported(const Vtrl::CUnicodeString& name, const Vtrl::CUnicodeString& what)
{
    Vtrl::GenerateCheck(Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT, name, what);
}

// Chooses the error a failed decode is reported with, by codec. Uncompressed, PackBits and
// unlisted data have no codec error of their own and count as an invalid file.
const Vtrl::CError& CodecErrorOf(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW:
        return Image::ERR_IMAGE_CCITT_CODEC_ERROR;
    case COMPRESSION_LZW:
        return Image::ERR_IMAGE_FILE_CODEC_ERROR;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return Image::ERR_IMAGE_ZIP_CODEC_ERROR;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return Image::ERR_IMAGE_JPEG_CODEC_ERROR;
    default:
        return Image::ERR_IMAGE_INVALID_IMAGE_FILE;
    }
}

// How many times the compression can expand its data, at most (0: not bounded here).
int64_t ExpansionRatio(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64; // two bytes give at most 128
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_LZW:
        return 4096; // a 9-bit code gives at most 4096 bytes
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 1024; // two bits per 8 x 8 block and component, with subsampling
    default:
        // A loose ceiling for the codecs not listed, the fax ones among them: 1000 held bytes may
        // then stand for 65536000.
        return 65536;
    }
}

bool IsWhite(Image::CRGBColor c)
{
    return c.Blue == 255 && c.Green == 255 && c.Red == 255;
}

bool IsBlack(Image::CRGBColor c)
{
    return c.Blue == 0 && c.Green == 0 && c.Red == 0;
}

// Fills the palette tables; false when the colormap is missing.
bool ReadPalette(TIFF* tif, CLayout& layout)
{
    // libtiff owns the three arrays and they are not freed here. Each holds one value per index, 1
    // << BitsPerSample in all.
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr || green == nullptr ||
        blue == nullptr) {
        return false;
    }
    // At most 256, as ReadLayout admits depths 1, 2, 4 and 8 before it calls this.
    const int entries = 1 << layout.BitsPerSample;
    // Old writers put 8-bit values into the 16-bit colormap; then no entry is above 255.
    bool eightBit = true;
    for (int i = 0; i < entries; ++i) {
        eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    }
    // A true 16-bit value keeps its high byte, so 65280 becomes 255, while an 8-bit 200 stays 200.
    // One entry above 255 in any of the arrays settles it for the whole map.
    const int shift = eightBit ? 0 : 8;
    for (int i = 0; i < 256; ++i) {
        Image::CRGBColor c{0, 0, 0};
        if (i < entries) {
            c = Image::CRGBColor{static_cast<uint8_t>(blue[i] >> shift), static_cast<uint8_t>(green[i] >> shift),
                                 static_cast<uint8_t>(red[i] >> shift)};
        }
        layout.ColourTable[i] = c;
        layout.GrayTable[i] = Image::ColorToGray(c);
    }
    return true;
}

// Reads the directory's layout and chooses the page's colour type; false when only libtiff's RGBA
// interface can render it.
bool ReadLayout(TIFF* tif, CLayout& layout)
{
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.Width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.Height);
    // The Defaulted calls supply TIFF's own defaults for absent tags, such as one bit, one sample,
    // contiguous and uncompressed.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.BitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.SamplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.Planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.Compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.SampleFormat);
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.Photometric) != 1) {
        // A page without the tag: bilevel fax pages are white-is-zero, the rest black-is-zero or RGB.
        layout.Photometric = layout.SamplesPerPixel >= 3 ? PHOTOMETRIC_RGB
                             : layout.BitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE
                                                         : PHOTOMETRIC_MINISBLACK;
    }
    layout.Tiled = TIFFIsTiled(tif) != 0;
    if (layout.Tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &layout.TileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &layout.TileHeight);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &layout.RowsPerStrip);
        layout.RowsPerStrip = std::clamp<uint32_t>(layout.RowsPerStrip, 1, layout.Height);
    }
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    // Looks at the first extra sample alone. The extras follow the colour samples, so RGB with one
    // extra has alpha at 4 - 1 = 3 and gray with one at 2 - 1 = 1. Requiring fewer extras than
    // samples keeps the index at 1 or more.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) == 1 && extraCount > 0 &&
        extraTypes != nullptr && extraCount < layout.SamplesPerPixel &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.AlphaIndex = layout.SamplesPerPixel - extraCount;
        layout.AssociatedAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }

    const uint16_t bps = layout.BitsPerSample;
    const uint16_t spp = layout.SamplesPerPixel;
    const bool wholeBytes = bps == 8 || bps == 16;
    // Signed and floating point samples have no converter below; returning false sends the page to
    // DecodeThroughRgba.
    if (layout.SampleFormat != SAMPLEFORMAT_UINT && layout.SampleFormat != SAMPLEFORMAT_VOID) {
        return false;
    }
    // Planes of less than a byte a sample are left to the RGBA interface.
    if (layout.Planar == PLANARCONFIG_SEPARATE && spp > 1 && !wholeBytes) {
        return false;
    }
    switch (layout.Photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        layout.MinIsWhite = layout.Photometric == PHOTOMETRIC_MINISWHITE;
        if (spp == 1 && bps == 1) {
            layout.Kind = TSampleKind::Bilevel;
            layout.PageType = Image::ICT_RLE;
            layout.OnesAreBlack = layout.MinIsWhite;
            return true;
        }
        // Depths of 2 and 4 are taken for a lone sample only, because GrayRow picks samples out of
        // several by byte index.
        if ((spp == 1 && (bps == 2 || bps == 4 || wholeBytes)) || (spp >= 2 && wholeBytes)) {
            layout.Kind = TSampleKind::Gray;
            layout.PageType = Image::ICT_Gray;
            // GrayRow composes alpha that directly follows the gray sample. Alpha further on is
            // dropped and the page is treated as opaque.
            if (layout.AlphaIndex != 1) {
                layout.AlphaIndex = -1;
            }
            return true;
        }
        return false;
    case PHOTOMETRIC_PALETTE: {
        // The order matters: the depth is tested before ReadPalette, which shifts by it and
        // indexes 256-entry tables.
        if (spp != 1 || (bps != 1 && bps != 2 && bps != 4 && bps != 8) || !ReadPalette(tif, layout)) {
            return false;
        }
        layout.Kind = TSampleKind::Palette;
        if (bps == 1 && ((IsWhite(layout.ColourTable[0]) && IsBlack(layout.ColourTable[1])) ||
                         (IsBlack(layout.ColourTable[0]) && IsWhite(layout.ColourTable[1])))) {
            layout.PageType = Image::ICT_RLE;
            // Entry 1 is the colour of a set bit. The test above has made sure that the entries
            // are one white and one black, in either order.
            layout.OnesAreBlack = IsBlack(layout.ColourTable[1]);
            return true;
        }
        // Starts as gray, and a single entry with unequal parts turns the page to colour, whether
        // or not a pixel uses it.
        layout.PageType = Image::ICT_Gray;
        for (int i = 0; i < (1 << bps); ++i) {
            const Image::CRGBColor c = layout.ColourTable[i];
            if (c.Blue != c.Green || c.Green != c.Red) {
                layout.PageType = Image::ICT_RGB;
            }
        }
        return true;
    }
    case PHOTOMETRIC_YCBCR:
        // libjpeg turns JPEG-coded YCbCr into RGB itself; other YCbCr goes to the RGBA interface.
        if (layout.Compression != COMPRESSION_JPEG || spp != 3 || bps != 8 ||
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1) {
            return false;
        }
        // From here on the samples count as RGB, which is what libtiff will deliver in this mode.
        layout.Photometric = PHOTOMETRIC_RGB;
        [[fallthrough]];
    case PHOTOMETRIC_RGB:
        if (spp < 3 || !wholeBytes) {
            return false;
        }
        layout.Kind = TSampleKind::Rgb;
        layout.PageType = Image::ICT_RGB;
        // Alpha is used when it is the fourth sample; in any other place it is ignored like other
        // extra samples.
        if (layout.AlphaIndex != 3) {
            layout.AlphaIndex = -1;
        }
        return true;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        // Other ink sets, and CMYK of less than a byte a sample, are left to the RGBA interface.
        if (inkSet != INKSET_CMYK || spp < 4 || !wholeBytes) {
            return false;
        }
        layout.Kind = TSampleKind::Cmyk;
        layout.PageType = Image::ICT_RGB;
        return true;
    }
    default:
        return false;
    }
}

// The image data the page declares against what the file holds: a small file cannot make a page
// decode into gigabytes of pixels.
void CheckImageData(TIFF* tif, const CLayout& layout, int64_t fileSize, const Vtrl::CUnicodeString& name)
{
    // Uncompressed black-and-white pages are still checked, since their data must be there byte
    // for byte.
    if (layout.PageType == Image::ICT_RLE && layout.Compression != COMPRESSION_NONE) {
        // Black-and-white pages become run-length lines, whose memory follows the content.
        return;
    }
    const uint32_t striles = TIFFNumberOfStrips(tif);
    uint64_t held = 0;
    for (uint32_t i = 0; i < striles; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        const uint64_t count = TIFFGetStrileByteCount(tif, i);
        // Counts the bytes that lie inside the file. With a file of 1000 bytes, a strip at 900
        // that claims 500 adds 100, and one that starts at 1000 or later adds nothing.
        if (offset < static_cast<uint64_t>(fileSize)) {
            held += std::min<uint64_t>(count, static_cast<uint64_t>(fileSize) - offset);
        }
    }
    // Rows are rounded up to whole bytes: 1001 one-bit pixels take 126 bytes. An 8-bit RGB page of
    // 1000 x 1000 declares 3000000.
    const int64_t declared = static_cast<int64_t>(
        (uint64_t{layout.Width} * layout.SamplesPerPixel * layout.BitsPerSample + 7) / 8 * layout.Height);
    if (declared > MaxExpandedBytes(static_cast<int64_t>(held), ExpansionRatio(layout.Compression))) {
        RaiseInvalidFile(name, u"the image data is too short for the page size");
    }
}

// The page's samples, one interleaved row at a time, rows in order.
class CSampleRows {
public:
    // Settles the sizes and buffers for one of three ways of reading: scanline by scanline, by
    // rows of tiles, or by planar strips. The JPEG colour mode has to be set before this, as it
    // changes the row size libtiff reports.
    CSampleRows(CTiffHandle& handle, const CLayout& layout) : m_handle(handle), m_tif(handle.Get()), m_layout(layout)
    {
        m_separate = layout.Planar == PLANARCONFIG_SEPARATE && layout.SamplesPerPixel > 1;
        // This is 0 for depths below 8. It is used for planar pages alone, and ReadLayout lets
        // those through with whole bytes only.
        m_bytesPerSample = layout.BitsPerSample / 8u;
        const uint64_t scanline = TIFFScanlineSize64(m_tif);
        // For separate planes libtiff's scanline is the row of one plane, so the interleaved row
        // is worked out from the layout.
        m_rowBytes = m_separate ? uint64_t{layout.Width} * layout.SamplesPerPixel * m_bytesPerSample : scanline;
        if (m_rowBytes == 0) {
            m_handle.RaiseFailure(Image::ERR_IMAGE_INVALID_IMAGE_FILE, u"invalid row size");
        }
        if (m_separate) {
            m_planeRowBytes = uint64_t{layout.Width} * m_bytesPerSample;
        }
        if (!layout.Tiled && !m_separate) {
            // libtiff's scanline reader keeps the strip state itself, so one row of memory is
            // enough.
            m_bandRows = 1;
        } else {
            m_bandRows = layout.Tiled ? layout.TileHeight : layout.RowsPerStrip;
            if (m_bandRows == 0) {
                m_handle.RaiseFailure(Image::ERR_IMAGE_INVALID_IMAGE_FILE, u"invalid tile size");
            }
            // A band need not be taller than the page: tiles of 256 rows on a page of 100 rows
            // need memory for 100.
            m_bandRows = std::min(m_bandRows, layout.Height);
        }
        // Planar bands hold every plane's rows, and one interleaved row is made at a time.
        const uint64_t bandBytes = m_rowBytes * m_bandRows;
        if (bandBytes > static_cast<uint64_t>(TiffMaxSingleAllocation)) {
            RaiseUnsupported(handle.GetName(), u"strips or tiles too large");
        }
        // Planar pages keep the whole band in m_planes and a single interleaved row in m_band;
        // otherwise m_band is the band itself.
        if (m_separate) {
            m_band.resize(static_cast<size_t>(m_rowBytes));
            m_planes.resize(static_cast<size_t>(bandBytes));
        } else {
            m_band.resize(static_cast<size_t>(bandBytes));
        }
        if (layout.Tiled) {
            // ReadTileBand steps across the page by the tile width, and a step of 0 would never
            // reach the end.
            if (layout.TileWidth == 0) {
                m_handle.RaiseFailure(Image::ERR_IMAGE_INVALID_IMAGE_FILE, u"invalid tile size");
            }
            const uint64_t tileBytes = TIFFTileSize64(m_tif);
            if (tileBytes == 0 || tileBytes > static_cast<uint64_t>(TiffMaxSingleAllocation)) {
                RaiseUnsupported(handle.GetName(), u"tiles too large");
            }
            m_tile.resize(static_cast<size_t>(tileBytes));
        }
    }

    size_t RowBytes() const { return static_cast<size_t>(m_rowBytes); }

    // The pointer leads into a buffer of this object and holds until the next call. Ask for rows
    // in rising order and once each: the converters scale 16-bit rows in place, and a row above
    // the current band would make the offset below wrap.
    uint8_t* Row(uint32_t y)
    {
        if (m_bandRows == 1 && !m_layout.Tiled && !m_separate) {
            if (TIFFReadScanline(m_tif, m_band.data(), y, 0) < 0) {
                Fail();
            }
            return m_band.data();
        }
        // Loads a band when its first row is wanted; the band's other rows are then served from
        // memory.
        if (!m_haveBand || y >= m_bandTop + m_bandRows) {
            // Rounds down to the start of the band: with 64 rows a band, row 130 belongs to the
            // band at 128.
            m_bandTop = y - y % m_bandRows;
            m_haveBand = true;
            if (m_layout.Tiled) {
                ReadTileBand();
            } else {
                ReadStripBand();
            }
        }
        const uint32_t r = y - m_bandTop;
        if (!m_separate) {
            return m_band.data() + m_rowBytes * r;
        }
        // Interleave the planes' samples.
        uint8_t* row = m_band.data();
        const size_t spp = m_layout.SamplesPerPixel;
        const size_t width = m_layout.Width;
        for (size_t s = 0; s < spp; ++s) {
            // Planes lie one after another, each with room for a full band, even when the last
            // band is shorter. With 64 rows a band, row 5 of plane 2 is row 133 of the buffer.
            const uint8_t* plane = m_planes.data() + (s * m_bandRows + r) * m_planeRowBytes;
            if (m_bytesPerSample == 1) {
                for (size_t x = 0; x < width; ++x) {
                    row[x * spp + s] = plane[x];
                }
            } else {
                for (size_t x = 0; x < width; ++x) {
                    // Moves the two bytes of a 16-bit sample together and unchanged; scaling to 8
                    // bits is left to the converters.
                    std::memcpy(row + (x * spp + s) * 2, plane + x * 2, 2);
                }
            }
        }
        return row;
    }

private:
    // The last band may be short: on a page of 100 rows with bands of 64, the one at 64 has 36
    // rows.
    uint32_t BandHeight() const { return std::min(m_bandRows, m_layout.Height - m_bandTop); }

    [[noreturn]] void Fail()
    {
        m_handle.RaiseFailure(CodecErrorOf(m_layout.Compression), u"the page cannot be decoded");
    }

    // Decodes the tiles of the current band, plane by plane if the planes are separate, and joins
    // them into full rows. Contiguous pages are read as a single plane.
    void ReadTileBand()
    {
        const uint32_t rows = BandHeight();
        const uint64_t tileRowBytes =
            m_separate ? uint64_t{m_layout.TileWidth} * m_bytesPerSample : TIFFTileRowSize64(m_tif);
        const uint32_t planes = m_separate ? m_layout.SamplesPerPixel : 1;
        for (uint32_t s = 0; s < planes; ++s) {
            // The plane step uses m_bandRows and not the rows of this band, to match the offsets
            // Row computes.
            uint8_t* target = m_separate ? m_planes.data() + s * m_bandRows * m_planeRowBytes : m_band.data();
            const uint64_t targetRowBytes = m_separate ? m_planeRowBytes : m_rowBytes;
            for (uint32_t x = 0; x < m_layout.Width; x += m_layout.TileWidth) {
                // Edge tiles are stored at full size, padding included, so a tile is decoded into
                // m_tile first and just its visible part is copied.
                if (TIFFReadTile(m_tif, m_tile.data(), x, m_bandTop, 0, static_cast<uint16_t>(s)) < 0) {
                    Fail();
                }
                // Tile widths are multiples of 16 pixels, so every tile starts on a byte.
                const uint64_t xBytes = m_separate
                                            ? uint64_t{x} * m_bytesPerSample
                                            : uint64_t{x} * m_layout.SamplesPerPixel * m_layout.BitsPerSample / 8;
                // Cuts the last tile at the page's right edge. For a page 100 bytes wide with
                // tiles of 64, the second tile starts at 64 and gives min(64, 36) = 36 bytes.
                const uint64_t copy = std::min(tileRowBytes, targetRowBytes - xBytes);
                for (uint32_t r = 0; r < rows; ++r) {
                    std::memcpy(target + r * targetRowBytes + xBytes, m_tile.data() + r * tileRowBytes, copy);
                }
            }
        }
    }

    // Reached for separate planes alone; Row reads contiguous strips by scanline.
    void ReadStripBand()
    {
        // Planar strips: the strip of this band in every plane.
        const uint32_t rows = BandHeight();
        const tmsize_t bytes = static_cast<tmsize_t>(rows * m_planeRowBytes);
        for (uint16_t s = 0; s < m_layout.SamplesPerPixel; ++s) {
            const uint32_t strip = TIFFComputeStrip(m_tif, m_bandTop, s);
            uint8_t* target = m_planes.data() + s * m_bandRows * m_planeRowBytes;
            const tmsize_t got = TIFFReadEncodedStrip(m_tif, strip, target, bytes);
            if (got < 0) {
                Fail();
            }
            // m_planes is reused from band to band, so without clearing, the rows of the previous
            // band would show through.
            if (got < bytes) {
                // A short strip: the missing rows stay as zeros, as libtiff's own readers leave them.
                std::memset(target + got, 0, static_cast<size_t>(bytes - got));
            }
        }
    }

    CTiffHandle& m_handle;
    TIFF* m_tif;
    const CLayout& m_layout;
    bool m_separate = false;
    uint32_t m_bytesPerSample = 0;
    uint64_t m_rowBytes = 0;
    uint64_t m_planeRowBytes = 0;
    // The band in memory covers m_bandRows rows from m_bandTop, which means something once
    // m_haveBand is set.
    uint32_t m_bandRows = 1;
    uint32_t m_bandTop = 0;
    bool m_haveBand = false;
    std::vector<uint8_t> m_band;
    std::vector<uint8_t> m_planes;
    std::vector<uint8_t> m_tile;
};

// One row of samples to darkness bytes.
void GrayRow(const CLayout& layout, uint8_t* samples, uint8_t* out, std::vector<uint8_t>& scratch)
{
    const size_t width = layout.Width;
    const size_t spp = layout.SamplesPerPixel;
    // ReadLayout allows these depths for a single sample per pixel, so there is no alpha to
    // handle. White-is-zero samples already grow with darkness; the others are inverted.
    if (layout.BitsPerSample < 8) {
        ExpandPackedSamples(samples, layout.BitsPerSample, out, width);
        if (!layout.MinIsWhite) {
            InvertBytes(out, out, width);
        }
        return;
    }
    if (layout.BitsPerSample == 16) {
        // Works in place: the result for sample i goes to byte i, at or before its source at byte
        // 2i. All that follows sees 8-bit samples.
        Scale16To8(reinterpret_cast<const uint16_t*>(samples), samples, width * spp);
    }
    if (spp == 1) {
        if (layout.MinIsWhite) {
            std::memcpy(out, samples, width);
        } else {
            InvertBytes(samples, out, width);
        }
        return;
    }
    if (layout.AlphaIndex == 1) {
        // Brightness and alpha pairs, composed over white.
        scratch.resize(2 * width);
        for (size_t x = 0; x < width; ++x) {
            const uint8_t v = samples[x * spp];
            // The composing function takes brightness, so white-is-zero samples are turned round
            // first; it then gives darkness. Samples after the alpha are left out of the pairs.
            scratch[2 * x] = layout.MinIsWhite ? static_cast<uint8_t>(255 - v) : v;
            scratch[2 * x + 1] = samples[x * spp + 1];
        }
        GrayAlphaToDarkness(scratch.data(), out, width, layout.AssociatedAlpha);
        return;
    }
    // Extra samples that are not usable alpha are skipped. A black-is-zero brightness of 200
    // becomes a darkness of 55.
    for (size_t x = 0; x < width; ++x) {
        const uint8_t v = samples[x * spp];
        out[x] = layout.MinIsWhite ? v : static_cast<uint8_t>(255 - v);
    }
}

void ColourRow(const CLayout& layout, uint8_t* samples, Image::CRGBColor* out)
{
    const size_t width = layout.Width;
    const size_t spp = layout.SamplesPerPixel;
    if (layout.BitsPerSample == 16) {
        Scale16To8(reinterpret_cast<const uint16_t*>(samples), samples, width * spp);
    }
    // CMYK is tested before alpha because ReadLayout leaves AlphaIndex as it was for such pages.
    // Four samples with one declared extra would give index 3 and be taken for RGBA.
    if (layout.Kind == TSampleKind::Cmyk) {
        CmykToBgr(samples, spp, out, width);
    } else if (layout.AlphaIndex == 3) {
        RgbaToBgr(samples, spp, out, width, layout.AssociatedAlpha);
    } else {
        RgbToBgr(samples, spp, out, width);
    }
}

// One row of samples into a gray or colour line of the page.
void ConvertRow(const CLayout& layout, uint8_t* samples, uint8_t* line, std::vector<uint8_t>& scratch)
{
    const size_t width = layout.Width;
    if (layout.Kind == TSampleKind::Palette) {
        // The packed indexes are spread to one byte per pixel first; the tables then give the
        // page's form directly. The scratch buffer is the caller's, so its memory is reused from
        // row to row.
        scratch.resize(width);
        UnpackIndexes(samples, layout.BitsPerSample, scratch.data(), width);
        if (layout.PageType == Image::ICT_Gray) {
            for (size_t x = 0; x < width; ++x) {
                line[x] = layout.GrayTable[scratch[x]];
            }
        } else {
            Image::CRGBColor* pixels = reinterpret_cast<Image::CRGBColor*>(line);
            for (size_t x = 0; x < width; ++x) {
                pixels[x] = layout.ColourTable[scratch[x]];
            }
        }
    } else if (layout.Kind == TSampleKind::Gray) {
        GrayRow(layout, samples, line, scratch);
    } else {
        ColourRow(layout, samples, reinterpret_cast<Image::CRGBColor*>(line));
    }
}

// The rows of a strip or tile row: a codec that fills in fills to the end of it.
uint32_t FillBand(const CLayout& layout)
{
    // For contiguous strips this is the strip's height, although CSampleRows reads them one row at
    // a time. The minimum of 1 keeps EndOfFillBand from dividing by 0.
    return std::max<uint32_t>(1, layout.Tiled ? layout.TileHeight : layout.RowsPerStrip);
}

// The row after the strip or tile row of `y`.
uint32_t EndOfFillBand(const CLayout& layout, uint32_t y)
{
    const uint64_t band = FillBand(layout);
    // With 64 rows a strip on a page of 100, row 10 gives 64 and row 70 gives min(100, 128) = 100.
    // The 64-bit product cannot wrap for very tall strips.
    return static_cast<uint32_t>(std::min<uint64_t>(layout.Height, (y / band + 1) * band));
}

// A decoded black-and-white page whose codec filled rows in, served line by line through a cached
// image so that those rows are marked on its writer.
class CFilledInBilevelFetcher final : public Image::IRLEImageFetcher {
public:
    CFilledInBilevelFetcher(const Vtrl::CPtr<Image::IImage>& page, std::vector<bool> filledIn)
        : m_reader(TypedReader<Image::IRLEImageReader>(page)), m_filledIn(std::move(filledIn))
    {
    }

    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override
    {
        const Image::CRleStroke* from = m_reader->LockLine(y);
        // Counts the words of the line including its terminator, so an empty line counts as 1. The
        // loop relies on the terminator being there.
        int32_t words = 1;
        while (!IsRleTerminator(from[words - 1])) {
            ++words;
        }
        Image::CRleStroke* to = writer.BeginLine(y, words);
        std::copy(from, from + words, to);
        m_reader->UnlockLine(y);
        writer.EndLine(y, to + words);
        // The vector has one entry per page row, as DecodeBilevel resizes it to the height before
        // handing it over.
        if (m_filledIn[static_cast<size_t>(y)]) {
            writer.MarkWriter(y);
        }
        writer.UnlockLine(y);
    }

private:
    Vtrl::CPtr<Image::IRLEImageReader> m_reader;
    std::vector<bool> m_filledIn;
};

// Black-and-white pages, at once into a memory run-length page.
Vtrl::CPtr<Image::IImage> DecodeBilevel(CTiffHandle& handle, const CLayout& layout,
                                        const Vtrl::CPtr<Image::IImageInfo>& info)
{
    CPageBuilder page(Image::ICT_RLE, info);
    CSampleRows rows(handle, layout);
    // Stays empty until the codec first warns, so an undamaged page costs nothing extra and
    // emptiness tells the two outcomes apart below.
    std::vector<bool> filledIn;
    uint32_t filledUntil = 0;
    for (uint32_t y = 0; y < layout.Height; ++y) {
        // A count that has changed after the row was read means the codec filled in data
        // meanwhile. With strips of 64 rows and a warning at row 10, rows 10 to 63 are marked.
        // Tiles are decoded with the band's first row, so there the whole band is marked.
        const int64_t warnings = handle.GetFillWarnings();
        page.PutBits(static_cast<int32_t>(y), rows.Row(y), layout.OnesAreBlack);
        if (handle.GetFillWarnings() != warnings) {
            filledUntil = std::max(filledUntil, EndOfFillBand(layout, y));
            // Repeating this on a later warning changes nothing, as the size is the same and
            // earlier marks stay.
            filledIn.resize(layout.Height);
        }
        if (y < filledUntil) {
            filledIn[y] = true;
        }
    }
    if (filledIn.empty()) {
        return page.TakeImage();
    }
    // The fetcher takes over the decoded page and the marks and copies lines from them on request.
    return Services()->CreateCachedRLEImage(
        info, Vtrl::CPtr<Image::IRLEImageFetcher>(new CFilledInBilevelFetcher(page.TakeImage(), std::move(filledIn))));
}

// A decoder of one gray or colour page with a libtiff handle of its own, at the page's directory.
class CTiffRowDecoder final : public CRowDecoder {
public:
    // Has a handle of its own because rows are read after DecodeTiffPage has returned, when the
    // shared handle may stand at another directory. ReadLayout runs again here, which also sets
    // the JPEG colour mode on this handle.
    CTiffRowDecoder(const Vtrl::CPtr<CByteSource>& source, uint64_t directory) : m_handle(source)
    {
        TIFF* tif = m_handle.Get();
        m_handle.ClearFailure();
        if (TIFFSetSubDirectory(tif, directory) != 1) {
            m_handle.RaiseFailure(Image::ERR_IMAGE_INVALID_IMAGE_FILE, u"damaged page directory");
        }
        if (!ReadLayout(tif, m_layout) || m_layout.PageType == Image::ICT_RLE) {
            // The directory read as another page than the one checked: the file changed.
            RaiseInvalidFile(m_handle.GetName(), u"the page changed");
        }
        // Clears what reading the directory may have recorded, so that a later decoding failure is
        // reported with its own cause.
        m_handle.ClearFailure();
        // Created last, since its constructor sizes the buffers from the finished layout.
        m_rows = std::make_unique<CSampleRows>(m_handle, m_layout);
    }

    void ReadRow(uint8_t* out) override
    {
        // Rows come strictly in order, one per call; there is no way back, and a call past the
        // last row is a caller's error.
        Vtrl::CheckInternal(m_y < m_layout.Height);
        const int64_t warnings = m_handle.GetFillWarnings();
        ConvertRow(m_layout, m_rows->Row(m_y), out, m_scratch);
        if (m_handle.GetFillWarnings() != warnings) {
            // The codec filled in from here to the end of the strip or tile row it decodes.
            m_filledUntil = std::max(m_filledUntil, EndOfFillBand(m_layout, m_y));
        }
        // Settled before m_y moves on, so that LastRowFilledIn speaks of the row just delivered.
        m_lastFilledIn = m_y < m_filledUntil;
        ++m_y;
    }
    bool LastRowFilledIn() const override { return m_lastFilledIn; }

private:
    CTiffHandle m_handle;
    // Declared before m_rows, which refers to it and to the handle, so both are still there when
    // m_rows is destroyed.
    CLayout m_layout;
    std::unique_ptr<CSampleRows> m_rows;
    uint32_t m_y = 0;
    std::vector<uint8_t> m_scratch;
    // Rows before this one, from the first the codec warned in, were filled in.
    uint32_t m_filledUntil = 0;
    bool m_lastFilledIn = false;
};

// Ties TIFFRGBAImageEnd to the scope, so libtiff's rendering state is released when decoding
// raises an error as well.
class CRgbaImage {
public:
    CRgbaImage(TIFF* tif, const Vtrl::CUnicodeString& name)
    {
        // libtiff writes its reason here and expects room for 1024 characters; the text goes into
        // the error raised.
        char message[1024] = {};
        if (TIFFRGBAImageOK(tif, message) != 1 || TIFFRGBAImageBegin(&m_image, tif, 0, message) != 1) {
            RaiseUnsupported(name, Vtrl::CUnicodeString::FromUtf8(message));
        }
        m_begun = true;
    }
    ~CRgbaImage()
    {
        if (m_begun) {
            TIFFRGBAImageEnd(&m_image);
        }
    }
    // A copy would end the same libtiff state twice.
    CRgbaImage(const CRgbaImage&) = delete;
    CRgbaImage& operator=(const CRgbaImage&) = delete;
    TIFFRGBAImage& Get() { return m_image; }

private:
    TIFFRGBAImage m_image{};
    bool m_begun = false;
};

// Pages only libtiff's RGBA interface renders (YCbCr without JPEG, CIE L*a*b*, odd depths ...), band by
// band of whole strips or tile rows.
Vtrl::CPtr<Image::IImage> DecodeThroughRgba(CTiffHandle& handle, const CLayout& layout,
                                            const Vtrl::CPtr<Image::IImageInfo>& info)
{
    TIFF* tif = handle.Get();
    CRgbaImage rgba(tif, handle.GetName());
    TIFFRGBAImage& image = rgba.Get();
    // The rows as stored: the orientation is the metadata's business.
    image.req_orientation = image.orientation;
    // Bands follow the strips or tile rows, so that no strip or tile has to be decoded again for
    // the next band.
    uint32_t band = layout.Tiled ? layout.TileHeight : layout.RowsPerStrip;
    band = std::clamp<uint32_t>(band, 1, layout.Height);
    // The raster takes four bytes a pixel: a band of 1000 rows, 5000 pixels wide, needs 20000000.
    // The product is made in 64 bits before the vector is sized.
    if (uint64_t{band} * layout.Width * 4 > static_cast<uint64_t>(TiffMaxSingleAllocation)) {
        RaiseUnsupported(handle.GetName(), u"strips or tiles too large");
    }
    std::vector<uint32_t> raster(size_t{band} * layout.Width);
    CPageBuilder page(Image::ICT_RGB, info);
    for (uint32_t top = 0; top < layout.Height; top += band) {
        const uint32_t rows = std::min(band, layout.Height - top);
        // The offset tells libtiff which stored row the raster starts with. It has to be set
        // before each call.
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        if (TIFFRGBAImageGet(&image, raster.data(), layout.Width, rows) != 1) {
            handle.RaiseFailure(CodecErrorOf(layout.Compression), u"the page cannot be decoded");
        }
        for (uint32_t r = 0; r < rows; ++r) {
            Image::CRGBColor* line = reinterpret_cast<Image::CRGBColor*>(page.LockLine(static_cast<int32_t>(top + r)));
            // Raster rows are packed at the page width from the top down; a short last band leaves
            // the end of the raster unused.
            const uint32_t* pixels = raster.data() + size_t{r} * layout.Width;
            for (uint32_t x = 0; x < layout.Width; ++x) {
                const uint32_t p = pixels[x];
                // The interface premultiplies alpha.
                const uint8_t alpha = static_cast<uint8_t>(TIFFGetA(p));
                line[x] = Image::CRGBColor{ComposeOverWhite(static_cast<uint8_t>(TIFFGetB(p)), alpha, true),
                                           ComposeOverWhite(static_cast<uint8_t>(TIFFGetG(p)), alpha, true),
                                           ComposeOverWhite(static_cast<uint8_t>(TIFFGetR(p)), alpha, true)};
            }
            page.UnlockLine(static_cast<int32_t>(top + r));
        }
    }
    return page.TakeImage();
}

} // namespace

// Expects the handle to stand at the page's directory. Black-and-white pages and those for the
// RGBA interface are decoded here at once, while other gray and colour pages get a decoder that
// reads rows as they are asked for.
Vtrl::CPtr<Image::IImage> DecodeTiffPage(CTiffHandle& handle, const Vtrl::CPtr<CByteSource>& source,
                                         const Vtrl::CPtr<Image::IImageInfo>& info)
{
    TIFF* tif = handle.Get();
    CLayout layout;
    // The sizes and the compression are read before ReadLayout can return false, so the checks
    // below work for both outcomes.
    const bool direct = ReadLayout(tif, layout);
    CheckPageSize(layout.Width, layout.Height, handle.GetName());
    // Known codecs may be left out of a libtiff build; asking now gives a clear error in place of
    // a failed decode.
    if (TIFFIsCODECConfigured(layout.Compression) != 1) {
        RaiseUnsupported(handle.GetName(), u"compression not available");
    }
    Vtrl::CheckInternal(static_cast<uint32_t>(info->GetWidth()) == layout.Width &&
                        static_cast<uint32_t>(info->GetHeight()) == layout.Height);
    if (!direct) {
        // DecodeThroughRgba makes a colour page whatever the samples are, and the layout has to
        // agree with it.
        layout.PageType = Image::ICT_RGB;
    }
    CheckImageData(tif, layout, source->GetSize(), handle.GetName());
    // Messages noted while the tags were read must not be taken for the cause of a decoding
    // failure.
    handle.ClearFailure();
    if (!direct) {
        return DecodeThroughRgba(handle, layout, info);
    }
    if (layout.PageType == Image::ICT_RLE) {
        return DecodeBilevel(handle, layout, info);
    }
    // The directory's byte offset, not its index, lets another handle go straight to the page with
    // TIFFSetSubDirectory.
    const uint64_t directory = TIFFCurrentDirOffset(tif);
    // The first decoder is built right away, so a damaged directory raises its error here. As
    // decoders go forward only, the function passed along makes a fresh one at row 0; it holds its
    // own pointer to the source.
    return NewSequentialPage(layout.PageType, info, std::make_unique<CTiffRowDecoder>(source, directory),
                             [source, directory]() -> std::unique_ptr<CRowDecoder> {
                                 return std::make_unique<CTiffRowDecoder>(source, directory);
                             });
}

} // namespace Formats
