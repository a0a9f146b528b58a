// Fuzz harness for the JPEG decoder of the codec services, through the JPEG read stream.
//
// Input: bytes 0-1 the width the frame must have and bytes 2-3 its height (little-endian, each
// 1..1024: larger frames are refused before they are decoded), byte 4 bits 0-1 the most
// components less one, bits 2-3 the DCT (0..2), bit 4 accept damaged data, bit 5 keep Adobe's
// inversion, bits 6-7 the read size (1, 7, a row, 1 MiB); the rest is the JPEG file. Failures must
// be ERR_IMAGE_JPEG_CODEC_ERROR with the file's name; a decoded image must have exactly its size.
#include <cstdlib>

#include "Image/codecservices.h"
#include "Image/imageerrors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "toolset/codeccreators.h"
#include "toolset/jpegcodecstream.h"
#include "toolset/processingcallback.h"

namespace {

class COpener final : public Image::IBaseFileOpener {
public:
    COpener(const uint8_t* data, size_t size) : m_data(data), m_size(static_cast<int64_t>(size)) {}
    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override
    {
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(new Vtrl::CMemoryFile(Vtrl::ViewOfBytes, m_data, m_size, u"fuzz"));
    }
    Vtrl::CUnicodeString GetFileName() const override { return u"fuzz"; }
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override { Vtrl::InternalError(); }

private:
    const uint8_t* m_data;
    int64_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 20)) {
        return 0;
    }
    Vtrl::InitializeModules();
    const int32_t width = (data[0] | (data[1] << 8)) % 1024 + 1;
    const int32_t height = (data[2] | (data[3] << 8)) % 1024 + 1;
    const Vtrl::CPtr<Image::IJpegParams> params = Vtrl::CreateObject<Image::IJpegParams>(Image::JpegParamsName);
    params->SetWidth(width);
    params->SetHeight(height);
    params->SetMaxComponents((data[4] & 3) + 1);
    params->SetDctMethod(((data[4] >> 2) & 3) % 3);
    params->SetOptions(((data[4] & 16) != 0 ? Image::JO_AcceptDamagedData : 0u) |
                       ((data[4] & 32) != 0 ? Image::JO_KeepAdobeInversion : 0u));
    const int32_t pieces[] = {1, 7, width * 3, 1 << 20};
    const int32_t piece = pieces[data[4] >> 6];
    const Vtrl::CPtr<Image::IJpegDecoderCreator> creator(
        new Image::CJpegDecoderCreator(params, Vtrl::CPtr<Image::IProcessingCallback>(new Image::CProcessingCallback(
                                                   Image::ERR_IMAGE_JPEG_CODEC_ERROR, u"fuzz"))));
    try {
        Image::CReadStreamWithJpegCodec stream(Vtrl::CPtr<Image::IBaseFileOpener>(new COpener(data + 5, size - 5)), 0,
                                               creator);
        std::vector<uint8_t> buffer(static_cast<size_t>(piece));
        int64_t total = 0;
        for (;;) {
            const int32_t got = stream.Read(buffer.data(), piece);
            total += got;
            if (got < piece) {
                break;
            }
        }
        const int64_t pixels = int64_t{width} * height;
        if (total != pixels && total != 3 * pixels && total != 4 * pixels) {
            std::abort();
        }
    } catch (const Vtrl::CCheckException& e) {
        if (!e.Is(Image::ERR_IMAGE_JPEG_CODEC_ERROR) || e.GetParam(0) != u"fuzz") {
            std::abort();
        }
    }
    return 0;
}
