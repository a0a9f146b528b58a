// The test writer of TIFF-form documents: pages written with libtiff, the document record in the
// private tag of the first page. The library never writes this form; it only reads it.
#pragma once

#include <tiffio.h>

#include <string>
#include <vector>

#include "Properties/propertysetimpl.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "formattesting.h"
#include "tiff/tiffdocument.h"

namespace TiffTest {

// Writes the pages (black-and-white as G4, gray and colour uncompressed) and, on the first, `tag`
// bytes of `type` under the document tag (nothing when `tag` is empty).
inline void WriteTiffDocument(const std::string& path, const std::vector<FormatTest::CDense>& pages,
                              const std::vector<uint8_t>& tag, TIFFDataType type = TIFF_UNDEFINED)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (size_t p = 0; p < pages.size(); ++p) {
        const FormatTest::CDense& page = pages[p];
        if (p == 0 && !tag.empty()) {
            static char name[] = "LumivexDocument";
            const TIFFFieldInfo info[] = {
                {ttag_t(Formats::TiffTagDocument), TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1, name}};
            ASSERT_EQ(TIFFMergeFieldInfo(tif, info, 1), 0);
            if (type == TIFF_SHORT) {
                std::vector<uint16_t> shorts(tag.begin(), tag.end());
                TIFFSetField(tif, Formats::TiffTagDocument, uint32_t(shorts.size()), shorts.data());
            } else {
                TIFFSetField(tif, Formats::TiffTagDocument, uint32_t(tag.size()), tag.data());
            }
        }
        const bool bilevel = page.Type == Image::ICT_RLE;
        const uint16_t samples = page.Type == Image::ICT_RGB ? 3 : 1;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.Width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.Height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     bilevel        ? PHOTOMETRIC_MINISWHITE
                     : samples == 1 ? PHOTOMETRIC_MINISWHITE
                                    : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.Height));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize64(tif)));
        for (int32_t y = 0; y < page.Height; ++y) {
            const uint8_t* in = page.Row(y);
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < page.Width; ++x) {
                if (bilevel) {
                    row[size_t(x) / 8] |= uint8_t(in[x] << (7 - x % 8));
                } else if (samples == 1) {
                    row[size_t(x)] = in[x]; // darkness is white-is-zero
                } else {
                    row[3 * size_t(x)] = in[3 * x + 2];
                    row[3 * size_t(x) + 1] = in[3 * x + 1];
                    row[3 * size_t(x) + 2] = in[3 * x];
                }
            }
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
}

// The archive bytes of `set`.
inline std::vector<uint8_t> PropertySetBytes(CPropertySetImpl& set)
{
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        set.Serialize(archive);
        archive.Close();
    }
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

} // namespace TiffTest
