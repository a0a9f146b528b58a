// Fuzz harness for the deflate decoder: zlib data through a decoding read stream.
//
// Input: byte 0 the read size (1..256), byte 1 the source's read size (0: whole blocks, else
// 1..255); the rest is the zlib data. Damage must end in ERR_IMAGE_ZIP_CODEC_ERROR. Data that
// decodes is encoded again and must decode to the same bytes.
#include "Image/imageerrors.h"
#include "codecfuzzing.h"
#include "toolset/codeccreators.h"
#include "toolset/processingcallback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    const int32_t piece = data[0] + 1;
    const int32_t sourcePiece = data[1];
    const Vtrl::CPtr<Image::IProcessingCallback> callback(
        new Image::CProcessingCallback(Image::ERR_IMAGE_ZIP_CODEC_ERROR, u"fuzz"));
    const Vtrl::CPtr<Image::ISimpleCodecCreator> decoder(new Image::CZipDecoderCreator(callback));
    bool failed = false;
    const std::vector<uint8_t> out =
        CodecFuzzing::Pull(decoder, data + 2, size - 2, piece, sourcePiece, Image::ERR_IMAGE_ZIP_CODEC_ERROR, failed);
    if (!failed && out.size() < CodecFuzzing::MaxOutputBytes) {
        const Vtrl::CPtr<Image::ISimpleCodecCreator> encoder(new Image::CZipEncoderCreator(nullptr));
        const std::vector<uint8_t> packed =
            CodecFuzzing::Pull(encoder, out.data(), out.size(), 65536, 0, Image::ERR_IMAGE_ZIP_CODEC_ERROR, failed);
        const std::vector<uint8_t> back = CodecFuzzing::Pull(decoder, packed.data(), packed.size(), 4096, 0,
                                                             Image::ERR_IMAGE_ZIP_CODEC_ERROR, failed);
        if (failed || back != out) {
            std::abort();
        }
    }
    return 0;
}
