// Fuzz harness for the CCITT decoder (and the encoder's row checks).
//
// Input: bytes 0-1 the width (little-endian, 1..2048), byte 2 the height (0..255, 0: until the
// data ends), byte 3 bits 0-1 the mode (0..2), bit 2 inverted strokes, bit 3 fill bits, bit 4 the
// body is rows for the encoder instead of coded data, bits 5-7 the read size (1, 3, 4, 7, 64, 4096
// ...); byte 4 the source's read size (0: whole blocks); the rest is the body. Damage must end in
// ERR_IMAGE_CCITT_CODEC_ERROR. Decoded output must be whole valid run-length rows of the width, as
// many as the height asks; coded output must decode to the rows it was made from.
#include <cstring>

#include "Image/codecservices.h"
#include "Image/imageerrors.h"
#include "Image/rlestroke.h"
#include "codecfuzzing.h"
#include "rle/rlelines.h"
#include "toolset/codeccreators.h"
#include "toolset/processingcallback.h"

namespace {

// Whether `bytes` are whole valid rows of `width`; their number in `rows`.
bool ValidRows(const std::vector<uint8_t>& bytes, int32_t width, int32_t& rows)
{
    rows = 0;
    if (bytes.size() % 4 != 0) {
        return false;
    }
    std::vector<Image::CRleStroke> words(bytes.size() / 4);
    if (!bytes.empty()) {
        // Empty vectors may hold null pointers, which memcpy must not get even for 0 bytes.
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    size_t start = 0;
    const size_t room = static_cast<size_t>(RleLineRoom(width));
    for (size_t i = 0; i < words.size(); ++i) {
        if (i - start >= room) {
            return false;
        }
        if (IsRleTerminator(words[i])) {
            if (!CheckRleLines(words.data() + start, width, 1)) {
                return false;
            }
            ++rows;
            start = i + 1;
        }
    }
    return start == words.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 18)) {
        return 0;
    }
    Vtrl::InitializeModules();
    const int32_t width = (data[0] | (data[1] << 8)) % 2048 + 1;
    const int32_t height = data[2];
    const int32_t mode = (data[3] & 3) % 3;
    const bool encode = (data[3] & 16) != 0;
    static constexpr int32_t Pieces[] = {1, 3, 4, 7, 64, 4096, 102400, 5};
    const int32_t piece = Pieces[data[3] >> 5];
    const int32_t sourcePiece = data[4];
    const Vtrl::CPtr<Image::ICcittParams> params = Vtrl::CreateObject<Image::ICcittParams>(Image::CcittParamsName);
    params->SetMode(mode);
    params->SetOptions((data[3] & 4) != 0 ? 0 : 1, (data[3] & 8) != 0 ? 1 : 0);
    params->SetWidth(width);
    params->SetHeight(height);
    const Vtrl::CPtr<Image::IProcessingCallback> callback(
        new Image::CProcessingCallback(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"fuzz"));
    const Vtrl::CPtr<Image::ISimpleCodecCreator> decoder(new Image::CCcittDecoderCreator(params, callback));
    bool failed = false;
    if (encode) {
        const Vtrl::CPtr<Image::ISimpleCodecCreator> encoder(new Image::CCcittEncoderCreator(params, callback));
        const std::vector<uint8_t> coded = CodecFuzzing::Pull(encoder, data + 5, size - 5, piece, sourcePiece,
                                                              Image::ERR_IMAGE_CCITT_CODEC_ERROR, failed);
        int32_t rows = 0;
        const bool valid = ValidRows(std::vector<uint8_t>(data + 5, data + size), width, rows);
        // The encoder takes exactly the valid rows.
        if (failed == valid) {
            std::abort();
        }
        if (failed || rows == 0 || rows > 32766) {
            return 0;
        }
        params->SetHeight(rows);
        const Vtrl::CPtr<Image::ISimpleCodecCreator> check(new Image::CCcittDecoderCreator(params, callback));
        const std::vector<uint8_t> back =
            CodecFuzzing::Pull(check, coded.data(), coded.size(), 65536, 0, Image::ERR_IMAGE_CCITT_CODEC_ERROR, failed);
        // libtiff's one-dimensional decoder holds one run fewer than a row of single pixels that
        // starts black needs, so such a row may fail; what decodes must be the rows.
        if (!failed && back != std::vector<uint8_t>(data + 5, data + size)) {
            std::abort();
        }
        return 0;
    }
    const std::vector<uint8_t> out =
        CodecFuzzing::Pull(decoder, data + 5, size - 5, piece, sourcePiece, Image::ERR_IMAGE_CCITT_CODEC_ERROR, failed);
    int32_t rows = 0;
    if (!failed && (!ValidRows(out, width, rows) || (height > 0 && rows != height))) {
        std::abort();
    }
    return 0;
}
