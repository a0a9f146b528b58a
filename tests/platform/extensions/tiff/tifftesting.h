// TIFF fixtures for the tests: pages of any layout written with libtiff itself (strips or tiles,
// contiguous or planar, any compression), the dense page the library must read from them (the
// oracle), and libtiff's own reading of a file for the other direction.
#pragma once

#include <tiffio.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Image/imagepixels.h"
#include "formattesting.h"

namespace TiffTest {

// Makes TIFF test files with libtiff and computes the page a reader must get from them. A fixture
// describes one page; Samples turns its seed into sample values, SetTags and then WritePixels put
// them into the file by way of Pack, and ExpectedPage turns the same values into a dense page. The
// two functions at the end read a file back through libtiff for comparison. Dense pages hold
// darkness for gray (0 is white), 1 for black in bilevel pages, and blue, green, red for colour.
struct CTiffFixture {
    uint32_t Width = 40;
    uint32_t Height = 17;
    uint16_t BitsPerSample = 8;
    uint16_t SamplesPerPixel = 1;
    uint16_t Photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t Planar = PLANARCONFIG_CONTIG;
    uint16_t Compression = COMPRESSION_NONE;
    // Written to the file only if it is not NONE, and then the compression must be one with a
    // predictor, such as LZW or Deflate.
    uint16_t Predictor = PREDICTOR_NONE;
    // Extra sample kind of the last sample (EXTRASAMPLE_*), or -1 for none.
    int Extra = -1;
    // Chooses between the two groups below: the tile sizes count when it is true, RowsPerStrip
    // when it is false.
    bool Tiled = false;
    // TIFF asks for tile sides that are multiples of 16. With the default page of 40 by 17 pixels,
    // tiles stick out at the right and at the bottom, so padding is tested as well.
    uint32_t TileWidth = 16;
    uint32_t TileHeight = 16;
    // Does not divide the default height: 17 rows make strips of 5, 5, 5 and 2.
    uint32_t RowsPerStrip = 5;
    // Colormap entries (red, green, blue, each 0..255) for palette pages.
    std::vector<std::array<uint8_t, 3>> Palette;
    // 0 leaves out both resolutions and the unit, so YResolution and ResolutionUnit have no effect
    // without this one.
    float XResolution = 0;
    float YResolution = 0;
    uint16_t ResolutionUnit = RESUNIT_INCH;
    // 0 is not a valid orientation and means that no tag is written.
    uint16_t Orientation = 0;
    std::string Make;
    // The sole source of variation in the pixels: equal fixtures give equal samples, which lets a
    // test compute the expected page after the file has been written.
    uint32_t Seed = 1;
};

// Width x Height x SamplesPerPixel sample values below 2^bits (palette indexes below the palette size).
inline std::vector<uint32_t> Samples(const CTiffFixture& fixture)
{
    // The C++ standard fixes the sequence of mt19937 for a given seed, so the pixels are the same
    // on each platform.
    std::mt19937 random(fixture.Seed);
    std::vector<uint32_t> samples(size_t(fixture.Width) * fixture.Height * fixture.SamplesPerPixel);
    // For a palette page the limit is the number of colours given, which may be less than the
    // depth allows. The palette must not be empty, as the limit is used as a divisor.
    const uint32_t limit = fixture.Photometric == PHOTOMETRIC_PALETTE ? uint32_t(fixture.Palette.size())
                                                                      : (uint32_t{1} << fixture.BitsPerSample);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t v = random() % limit;
        // About a quarter of the samples are pushed to one of the two ends of the range, so pure
        // black, pure white and fully clear or opaque alpha occur often even at 16 bits, where
        // chance would rarely hit them.
        if (random() % 4 == 0) {
            v = random() % 2 == 0 ? 0 : limit - 1;
        }
        samples[i] = v;
    }
    return samples;
}

// Packs the samples of rows [top, top + rows) and columns [left, left + columns) of `plane` (-1: all
// samples interleaved) into `out`, `rowBytes` apart, as libtiff expects them (bits from the most
// significant, 16-bit samples in native order).
inline void Pack(const CTiffFixture& fixture, const std::vector<uint32_t>& samples, int plane, uint32_t top,
                 uint32_t rows, uint32_t left, uint32_t columns, size_t rowBytes, uint8_t* out)
{
    const uint32_t spp = fixture.SamplesPerPixel;
    const uint32_t perPixel = plane < 0 ? spp : 1;
    // Rows and columns beyond the page are skipped and not written, so a tile that sticks out
    // keeps whatever its buffer held. Callers therefore pass a buffer filled with zeros.
    for (uint32_t r = 0; r < rows && top + r < fixture.Height; ++r) {
        uint8_t* row = out + r * rowBytes;
        for (uint32_t c = 0; c < columns && left + c < fixture.Width; ++c) {
            for (uint32_t s = 0; s < perPixel; ++s) {
                const uint32_t sample = plane < 0 ? s : uint32_t(plane);
                // Samples are stored interleaved whatever the planar setting of the file. In a
                // page 40 wide with 3 samples, sample 1 of the pixel at column 2, row 1 is at (40
                // + 2) * 3 + 1 = 127.
                const uint32_t v = samples[(size_t(top + r) * fixture.Width + left + c) * spp + sample];
                // Counted from the left edge of the strip or tile, not of the page, and in single
                // samples when one plane is packed.
                const size_t i = size_t(c) * perPixel + s;
                if (fixture.BitsPerSample == 16) {
                    const uint16_t v16 = uint16_t(v);
                    // Copied in the machine's byte order, which libtiff expects in its buffers; it
                    // swaps bytes itself if the file's order differs.
                    std::memcpy(row + 2 * i, &v16, 2);
                } else if (fixture.BitsPerSample == 8) {
                    row[i] = uint8_t(v);
                } else {
                    const size_t bit = i * fixture.BitsPerSample;
                    // At 2 bits, sample 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4.
                    // The OR keeps the neighbours in the same byte, so the buffer must start as
                    // zeros and v must fit its bits.
                    row[bit / 8] |= uint8_t(v << (8 - fixture.BitsPerSample - bit % 8));
                }
            }
        }
    }
}

// Writes the tags of one page of `fixture` into `tif`.
inline void SetTags(TIFF* tif, const CTiffFixture& fixture)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, fixture.Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, fixture.Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, fixture.BitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, fixture.SamplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, fixture.Photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, fixture.Planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, fixture.Compression);
    // Has to come after the compression tag: libtiff learns of the predictor tag when the codec is
    // set up, and refuses it before that.
    if (fixture.Predictor != PREDICTOR_NONE) {
        TIFFSetField(tif, TIFFTAG_PREDICTOR, fixture.Predictor);
    }
    if (fixture.Extra >= 0) {
        const uint16_t extra = uint16_t(fixture.Extra);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (fixture.Tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, fixture.TileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, fixture.TileHeight);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, fixture.RowsPerStrip);
    }
    if (!fixture.Palette.empty()) {
        // libtiff reads 2^bits entries from each of the three arrays, however short the palette
        // is. Entries not given stay 0, which is black, and ExpectedPage fills up its palette the
        // same way.
        const size_t entries = size_t{1} << fixture.BitsPerSample;
        std::vector<uint16_t> r(entries), g(entries), b(entries);
        for (size_t i = 0; i < fixture.Palette.size(); ++i) {
            // Colormap values have 16 bits. Multiplying by 257 maps 0..255 exactly onto 0..65535:
            // 255 becomes 65535 and 40 becomes 10280.
            r[i] = uint16_t(fixture.Palette[i][0] * 257);
            g[i] = uint16_t(fixture.Palette[i][1] * 257);
            b[i] = uint16_t(fixture.Palette[i][2] * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (fixture.XResolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, fixture.XResolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, fixture.YResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, fixture.ResolutionUnit);
    }
    if (fixture.Orientation != 0) {
        TIFFSetField(tif, TIFFTAG_ORIENTATION, fixture.Orientation);
    }
    if (!fixture.Make.empty()) {
        TIFFSetField(tif, TIFFTAG_MAKE, fixture.Make.c_str());
    }
    // Lets the caller pass RGB rows, which the codec converts to YCbCr and subsamples. It is a
    // setting of the JPEG codec and not stored in the file, so it comes after the compression tag
    // and before any pixel is written.
    if (fixture.Compression == COMPRESSION_JPEG && fixture.Photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
}

// Writes the pixels of one page; the tags are set.
inline bool WritePixels(TIFF* tif, const CTiffFixture& fixture, const std::vector<uint32_t>& samples)
{
    // Separate planes are written one whole plane after another, while a contiguous page is a
    // single pass in which Pack interleaves the samples.
    const int planes = fixture.Planar == PLANARCONFIG_SEPARATE ? fixture.SamplesPerPixel : 1;
    for (int p = 0; p < planes; ++p) {
        const int plane = fixture.Planar == PLANARCONFIG_SEPARATE ? p : -1;
        if (fixture.Tiled) {
            const size_t rowBytes = size_t(TIFFTileRowSize64(tif));
            std::vector<uint8_t> tile(size_t(TIFFTileSize64(tif)));
            for (uint32_t y = 0; y < fixture.Height; y += fixture.TileHeight) {
                for (uint32_t x = 0; x < fixture.Width; x += fixture.TileWidth) {
                    // The buffer is reused, and Pack neither clears it nor touches the part
                    // outside the page. Without this, pixels of the tile before would be mixed
                    // into this one.
                    std::fill(tile.begin(), tile.end(), 0);
                    Pack(fixture, samples, plane, y, fixture.TileHeight, x, fixture.TileWidth, rowBytes, tile.data());
                    if (TIFFWriteTile(tif, tile.data(), x, y, 0, uint16_t(p)) < 0) {
                        return false;
                    }
                }
            }
        } else if (fixture.Compression == COMPRESSION_JPEG && fixture.Photometric == PHOTOMETRIC_YCBCR) {
            // RGB rows through the JPEG codec's colour conversion.
            const size_t rowBytes = size_t(TIFFScanlineSize64(tif));
            std::vector<uint8_t> row(rowBytes);
            // Goes row by row and leaves it to libtiff to collect the rows that a subsampled block
            // needs.
            for (uint32_t y = 0; y < fixture.Height; ++y) {
                std::fill(row.begin(), row.end(), 0);
                Pack(fixture, samples, -1, y, 1, 0, fixture.Width, rowBytes, row.data());
                if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                    return false;
                }
            }
        } else {
            const size_t rowBytes = size_t(TIFFScanlineSize64(tif));
            for (uint32_t y = 0; y < fixture.Height; y += fixture.RowsPerStrip) {
                // The last strip holds what is left: with 17 rows in strips of 5, the strip at row
                // 15 has 2.
                const uint32_t rows = std::min(fixture.RowsPerStrip, fixture.Height - y);
                std::vector<uint8_t> strip(rowBytes * rows, 0);
                Pack(fixture, samples, plane, y, rows, 0, fixture.Width, rowBytes, strip.data());
                // The strip number takes the plane into account. With 4 strips to a plane, row 5
                // of plane 1 is strip 4 + 1 = 5; for a contiguous page the plane is 0.
                if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, uint16_t(p)), strip.data(),
                                          tmsize_t(strip.size())) < 0) {
                    return false;
                }
            }
        }
    }
    return true;
}

// A file of the pages `fixtures`, written by libtiff at `path`.
inline void WriteTiff(const std::string& path, const std::vector<CTiffFixture>& fixtures, const char* mode = "w")
{
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    ASSERT_NE(tif, nullptr);
    for (const CTiffFixture& fixture : fixtures) {
        // The tags come first because they determine the sizes of rows, strips and tiles that
        // WritePixels asks libtiff for.
        SetTags(tif, fixture);
        ASSERT_TRUE(WritePixels(tif, fixture, Samples(fixture)));
        // Finishes the page and gives libtiff an empty directory, so tags of one fixture do not
        // carry over to the next.
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
}

// Scales a sample to 0..255. At 16 bits it rounds to the nearest: 128 gives 0 and 129 gives 1. At
// 1, 2, 4 and 8 bits the division has no remainder, because 255 is a multiple of 1, 3, 15 and 255:
// the 2-bit value 2 gives 170.
inline uint8_t To8(uint32_t v, int bits)
{
    if (bits == 16) {
        return uint8_t((v * 255 + 32767) / 65535);
    }
    return uint8_t(v * 255 / ((1u << bits) - 1));
}

// Lays a colour over white paper. Associated values are already multiplied by alpha, so the
// paper's share is simply added and capped at 255; others are weighted here and rounded. Value 100
// with alpha 128 gives 100 + 127 = 227 if associated and 177 if not.
inline uint8_t Compose(uint32_t value, uint32_t alpha, bool associated)
{
    if (associated) {
        return uint8_t(std::min<uint32_t>(255, value + 255 - alpha));
    }
    return uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// What the library must read from a lossless page of `fixture`.
inline FormatTest::CDense ExpectedPage(const CTiffFixture& fixture, const std::vector<uint32_t>& samples)
{
    const uint32_t spp = fixture.SamplesPerPixel;
    auto sample = [&](uint32_t x, uint32_t y, uint32_t s) {
        return samples[(size_t(y) * fixture.Width + x) * spp + s];
    };
    const bool alpha = fixture.Extra == EXTRASAMPLE_ASSOCALPHA || fixture.Extra == EXTRASAMPLE_UNASSALPHA;
    const bool associated = fixture.Extra == EXTRASAMPLE_ASSOCALPHA;
    Image::TImageColorType type = Image::ICT_RGB;
    std::vector<Image::CRGBColor> palette;
    for (const auto& p : fixture.Palette) {
        // The palette is given as red, green, blue, while the colour type takes blue first, so the
        // order is turned round here.
        palette.push_back(Image::CRGBColor{p[2], p[1], p[0]});
    }
    palette.resize(256, Image::CRGBColor{0, 0, 0});
    const bool gray = fixture.Photometric == PHOTOMETRIC_MINISBLACK || fixture.Photometric == PHOTOMETRIC_MINISWHITE;
    if (gray) {
        // Bilevel needs 1 bit and a single sample; gray with alpha stays gray, since composing can
        // give values in between.
        type = fixture.BitsPerSample == 1 && spp == 1 ? Image::ICT_RLE : Image::ICT_Gray;
    } else if (fixture.Photometric == PHOTOMETRIC_PALETTE) {
        const auto white = Image::CRGBColor{255, 255, 255};
        const auto black = Image::CRGBColor{0, 0, 0};
        bool allGray = true;
        // Looks at the whole colormap, including entries filled up with black, and not just at the
        // colours that the pixels use.
        for (uint32_t i = 0; i < (1u << fixture.BitsPerSample); ++i) {
            allGray = allGray && palette[i].Blue == palette[i].Green && palette[i].Green == palette[i].Red;
        }
        type = allGray ? Image::ICT_Gray : Image::ICT_RGB;
        // Comes after the gray test and overrides it, as black and white are gray too. Entries 0
        // and 40 fail this test and leave the page gray.
        if (fixture.BitsPerSample == 1 &&
            ((palette[0] == white && palette[1] == black) || (palette[0] == black && palette[1] == white))) {
            type = Image::ICT_RLE;
        }
    }
    FormatTest::CDense dense = FormatTest::NewDense(type, int32_t(fixture.Width), int32_t(fixture.Height));
    const bool minIsWhite = fixture.Photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32_t y = 0; y < fixture.Height; ++y) {
        uint8_t* row = dense.Row(int32_t(y));
        for (uint32_t x = 0; x < fixture.Width; ++x) {
            if (fixture.Photometric == PHOTOMETRIC_PALETTE) {
                const Image::CRGBColor c = palette[sample(x, y, 0)];
                if (type == Image::ICT_RLE) {
                    row[x] = c.Red == 0 ? 1 : 0;
                } else if (type == Image::ICT_Gray) {
                    row[x] = Image::ColorToGray(c);
                } else {
                    std::memcpy(row + 3 * x, &c, 3);
                }
            } else if (type == Image::ICT_RLE) {
                // Black is 1 in the dense page. A sample of 1 is black if the minimum is white,
                // and a sample of 0 is black if the minimum is black; comparing the two truth
                // values covers both.
                row[x] = (sample(x, y, 0) == 1) == minIsWhite ? 1 : 0;
            } else if (gray) {
                uint8_t brightness = To8(sample(x, y, 0), fixture.BitsPerSample);
                // Inverted before alpha is applied, because Compose works on brightness, where 255
                // is the white of the paper.
                if (minIsWhite) {
                    brightness = uint8_t(255 - brightness);
                }
                if (alpha && spp == 2) {
                    brightness = Compose(brightness, To8(sample(x, y, 1), fixture.BitsPerSample), associated);
                }
                // Dense gray is darkness. A 4-bit min-is-black sample of 3 has brightness 51 and
                // is stored as 204.
                row[x] = uint8_t(255 - brightness);
            } else if (fixture.Photometric == PHOTOMETRIC_SEPARATED) {
                // Black ink scales the light that the other inks leave, and the result is cut off,
                // not rounded. With cyan 55 and black 155, red is 200 * 100 / 255 = 78.
                const uint32_t k = 255 - To8(sample(x, y, 3), fixture.BitsPerSample);
                for (int c = 0; c < 3; ++c) {
                    row[3 * x + 2 - c] =
                        uint8_t((255 - To8(sample(x, y, uint32_t(c)), fixture.BitsPerSample)) * k / 255);
                }
            } else {
                const uint32_t a = alpha && spp >= 4 ? To8(sample(x, y, 3), fixture.BitsPerSample) : 255;
                for (int c = 0; c < 3; ++c) {
                    const uint8_t v = To8(sample(x, y, uint32_t(c)), fixture.BitsPerSample);
                    // Red is sample 0 and goes to offset 2, green to 1 and blue to 0.
                    row[3 * x + 2 - c] = alpha && spp >= 4 ? Compose(v, a, associated) : v;
                }
            }
        }
    }
    return dense;
}

// The page libtiff's RGBA interface renders from page `page` of `path`, as a colour page.
inline FormatTest::CDense ReadRgbaWithLibtiff(const std::string& path, int page)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    TIFFSetDirectory(tif, tdir_t(page));
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> raster(size_t(width) * height);
    // The orientation is asked for because the plain call puts the bottom row first, which would
    // turn the page upside down against the dense one. The 0 tells libtiff not to stop at the
    // first decoding error.
    EXPECT_EQ(TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(tif);
    FormatTest::CDense dense = FormatTest::NewDense(Image::ICT_RGB, int32_t(width), int32_t(height));
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint32_t p = raster[i];
        const uint32_t a = TIFFGetA(p);
        // The raster holds colours already multiplied by alpha, hence the associated form. An
        // opaque pixel has alpha 255 and comes through unchanged.
        dense.Pixels[3 * i] = Compose(TIFFGetB(p), a, true);
        dense.Pixels[3 * i + 1] = Compose(TIFFGetG(p), a, true);
        dense.Pixels[3 * i + 2] = Compose(TIFFGetR(p), a, true);
    }
    return dense;
}

// The pixels of page `page` of `path` as libtiff reads them, for pages the library writes: 1-bit
// white-is-zero, 8-bit black-is-zero gray, 8-bit RGB (any compression).
inline FormatTest::CDense ReadWithLibtiff(const std::string& path, int page, uint16_t* compression = nullptr,
                                          uint16_t* predictor = nullptr, uint32_t* strips = nullptr)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    EXPECT_EQ(TIFFSetDirectory(tif, tdir_t(page)), 1);
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;
    uint16_t spp = 0;
    uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted form returns the TIFF default when a tag is absent, 1 for both of these; the
    // plain form would leave the variable as it was.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression != nullptr) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, compression);
    }
    if (predictor != nullptr) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, predictor);
    }
    if (strips != nullptr) {
        *strips = TIFFNumberOfStrips(tif);
    }
    // Decided by depth and sample count alone, so it suits the three kinds of page named above and
    // not palettes or gray with alpha.
    const Image::TImageColorType type = bits == 1 ? Image::ICT_RLE : spp == 1 ? Image::ICT_Gray : Image::ICT_RGB;
    FormatTest::CDense dense = FormatTest::NewDense(type, int32_t(width), int32_t(height));
    if (photometric == PHOTOMETRIC_YCBCR) {
        // Must be set before the row size is asked for below: it makes the codec return full RGB
        // rows instead of subsampled YCbCr.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    std::vector<uint8_t> row(size_t(TIFFScanlineSize64(tif)));
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are read from the top down, because a compressed strip can be decoded only in
        // sequence.
        EXPECT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
        uint8_t* out = dense.Row(int32_t(y));
        for (uint32_t x = 0; x < width; ++x) {
            if (type == Image::ICT_RLE) {
                const bool set = (row[x / 8] >> (7 - x % 8)) & 1;
                out[x] = set == (photometric == PHOTOMETRIC_MINISWHITE) ? 1 : 0;
            } else if (type == Image::ICT_Gray) {
                // White-is-zero samples are darkness already; black-is-zero samples are turned
                // round, so 255 becomes 0.
                out[x] = photometric == PHOTOMETRIC_MINISWHITE ? row[x] : uint8_t(255 - row[x]);
            } else {
                // The file has red first and the dense page blue first.
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
        }
    }
    TIFFClose(tif);
    return dense;
}

} // namespace TiffTest
