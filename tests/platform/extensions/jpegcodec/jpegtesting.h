// Helpers of the JPEG codec tests: JPEG bytes made by libjpeg, libjpeg's own decoding of them, and
// the codec's JPEG read stream over bytes.
#pragma once

#include <cstdio>

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Image/codecservices.h"
#include "Image/fileopener.h"
#include "Image/imageerrors.h"
#include "Vtrl/memoryfile.h"
#include "codectesting.h"
#include "toolset/jpegcodecstream.h"

namespace JpegTesting {

using CodecTesting::Bytes;
using Vtrl::CPtr;

// `components` 1 (gray), 3 (RGB) or 4 (CMYK) bytes a pixel of a `width` x `height` picture,
// coded by libjpeg at `quality`; `space` the colour space of the JPEG itself (JCS_YCCK for a
// CMYK input makes an Adobe YCCK file), `adobe` whether the Adobe marker is written.
inline Bytes Encode(const Bytes& pixels, int width, int height, int components, int quality = 90,
                    J_COLOR_SPACE space = JCS_UNKNOWN, bool adobe = true)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    if (space != JCS_UNKNOWN) {
        jpeg_set_colorspace(&info, space);
    }
    info.write_Adobe_marker = adobe ? info.write_Adobe_marker : FALSE;
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(components);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + info.next_scanline * rowBytes;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes result(out, out + size);
    std::free(out);
    return result;
}

// libjpeg's decoding of `jpeg` with its defaults, into its natural output space (RGB for YCbCr,
// CMYK for YCCK), samples as stored.
inline Bytes LibjpegDecode(const Bytes& jpeg)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_YCCK) {
        info.out_color_space = JCS_CMYK;
    }
    jpeg_start_decompress(&info);
    const size_t rowBytes = static_cast<size_t>(info.output_width) * static_cast<size_t>(info.output_components);
    Bytes out(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + info.output_scanline * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// A picture with edges and gradients in every component.
inline Bytes Picture(int width, int height, int components, uint32_t seed = 1)
{
    Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(components));
    uint32_t x = seed;
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width; ++i) {
            for (int c = 0; c < components; ++c) {
                x = x * 1664525u + 1013904223u;
                const int value = ((i * (c + 1) + y * 3) % 256 + ((i / 16 + y / 16) % 2) * 60 + int(x >> 29)) % 256;
                pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(i)) *
                           static_cast<size_t>(components) +
                       static_cast<size_t>(c)] = static_cast<uint8_t>(value);
            }
        }
    }
    return pixels;
}

// Opens a copy of bytes.
class CBytesOpener final : public Image::IBaseFileOpener {
public:
    explicit CBytesOpener(Bytes bytes) : m_bytes(std::move(bytes)) {}
    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override
    {
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(
            new Vtrl::CMemoryFile(m_bytes.data(), static_cast<int64_t>(m_bytes.size()), u"page.jpg"));
    }
    Vtrl::CUnicodeString GetFileName() const override { return u"page.jpg"; }
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override { Vtrl::InternalError(); }

private:
    Bytes m_bytes;
};

inline CPtr<Image::IJpegParams> Params(int32_t width, int32_t height, uint32_t options = 0, int32_t maxComponents = 4)
{
    const CPtr<Image::IJpegParams> params = Vtrl::CreateObject<Image::IJpegParams>(Image::JpegParamsName);
    params->SetOptions(options);
    params->SetWidth(width);
    params->SetHeight(height);
    params->SetMaxComponents(maxComponents);
    return params;
}

// Everything the JPEG read stream gives of `jpeg`, read in pieces of `piece` bytes.
inline Bytes DecodeStream(const Bytes& jpeg, const CPtr<Image::IJpegParams>& params, int32_t piece = 1 << 20)
{
    const CPtr<Image::IJpegDecoderCreator> creator(
        new Image::CJpegDecoderCreator(params, CodecTesting::Callback(Image::ERR_IMAGE_JPEG_CODEC_ERROR, u"page.jpg")));
    Image::CReadStreamWithJpegCodec stream(CPtr<Image::IBaseFileOpener>(new CBytesOpener(jpeg)), 0, creator);
    Bytes out;
    Bytes buffer(static_cast<size_t>(piece));
    for (;;) {
        const int32_t got = stream.Read(buffer.data(), piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if (got < piece) {
            return out;
        }
    }
}

} // namespace JpegTesting
