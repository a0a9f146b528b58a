// Helpers of the CCITT tests: pages as rows of stroke words and as packed bits, the codec
// creators, and libtiff's own Group 4 coding of a page.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Image/imageerrors.h"
#include "bwimagetesting.h"
#include "codectesting.h"

namespace CcittTesting {

using BWTesting::CDensePage;
using CodecTesting::Bytes;
using Vtrl::CPtr;

// The page's rows as the codecs take them: each row's stroke words and its terminator.
inline Bytes RowsOf(const CDensePage& page)
{
    Bytes out;
    for (int y = 0; y < page.height; ++y) {
        const BWTesting::Strokes line = BWTesting::RowLine(page, y);
        const size_t at = out.size();
        out.resize(at + 4 * line.size());
        std::memcpy(out.data() + at, line.data(), 4 * line.size());
    }
    return out;
}

// The page as TIFF rows of bits: most significant bit first, 1 black.
inline Bytes BitsOf(const CDensePage& page)
{
    const size_t rowBytes = static_cast<size_t>((page.width + 7) / 8);
    Bytes out(rowBytes * static_cast<size_t>(page.height), 0);
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (page.At(x, y) != 0) {
                out[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return out;
}

inline CPtr<Image::ICcittParams> Params(int32_t mode, int32_t width, int32_t height = 0)
{
    const CPtr<Image::ICcittParams> params = Vtrl::CreateObject<Image::ICcittParams>(Image::CcittParamsName);
    params->SetMode(mode);
    params->SetWidth(width);
    params->SetHeight(height);
    return params;
}

inline CPtr<Image::ISimpleCodecCreator> Encoder(const CPtr<Image::ICcittParams>& params)
{
    return CPtr<Image::ISimpleCodecCreator>(
        new Image::CCcittEncoderCreator(params, CodecTesting::Callback(Image::ERR_IMAGE_CCITT_CODEC_ERROR)));
}

inline CPtr<Image::ISimpleCodecCreator> Decoder(const CPtr<Image::ICcittParams>& params)
{
    return CPtr<Image::ISimpleCodecCreator>(
        new Image::CCcittDecoderCreator(params, CodecTesting::Callback(Image::ERR_IMAGE_CCITT_CODEC_ERROR)));
}

// libtiff's Group 4 strip of the page (the bytes TIFFReadRawStrip gives of a one-strip file
// written by TIFFWriteEncodedStrip).
inline Bytes LibtiffG4(const CDensePage& page, const std::string& path)
{
    TIFF* out = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.height));
    Bytes bits = BitsOf(page);
    EXPECT_GE(TIFFWriteEncodedStrip(out, 0, bits.data(), static_cast<tmsize_t>(bits.size())), 0);
    TIFFClose(out);
    TIFF* in = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(in, nullptr);
    Bytes raw(static_cast<size_t>(TIFFGetStrileByteCount(in, 0)));
    EXPECT_EQ(TIFFReadRawStrip(in, 0, raw.data(), static_cast<tmsize_t>(raw.size())),
              static_cast<tmsize_t>(raw.size()));
    TIFFClose(in);
    std::remove(path.c_str());
    return raw;
}

} // namespace CcittTesting
