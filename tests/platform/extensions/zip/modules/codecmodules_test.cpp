// The four codec modules loaded by the library's extensions manager from the program's folder,
// and used through the codec streams as the library uses them.
#include <gtest/gtest.h>

#include <zlib.h>

#include "Image/extensionsmanager.h"
#include "Image/imageerrors.h"
#include "Vtrl/module.h"
#include "codectesting.h"
#include "jpegtesting.h"
#include "modulesstarted.h"

namespace {

using namespace CodecTesting;
using Vtrl::CPtr;

// Starts the modules during static initialization, before a test body runs, then drives the codecs
// through encoder and decoder creators. The deflate, LZW and CCITT tests send a whole buffer
// through PushThrough or PullThrough and expect the decoder to give it back, while the JPEG test
// compares two decodings of one image. LZW and CCITT parameters come from CreateObject by class
// name, so those tests need registrations that the first test checks.
const auto* const g_codecmodulesModules = TestSupport::StartModules({}, true);

TEST(CodecModules, EveryServiceAndParametersClassIsRegistered)
{
    for (const char16_t* name :
         {Image::ZipServicesName, Image::ZipParamsName, Image::LzwServicesName, Image::LzwParamsName,
          Image::CcittServicesName, Image::CcittParamsName, Image::JpegServicesName, Image::JpegParamsName}) {
        EXPECT_TRUE(Vtrl::IsRegisteredClassName(name)) << Vtrl::CUnicodeString(name).ToUtf8();
    }
}

TEST(CodecModules, DeflateAndLzwRoundTrip)
{
    const Bytes input = Sample(200000, 11, true);
    const CPtr<Image::ISimpleCodecCreator> zipEncoder(new Image::CZipEncoderCreator(nullptr));
    const CPtr<Image::ISimpleCodecCreator> zipDecoder(
        new Image::CZipDecoderCreator(Callback(Image::ERR_IMAGE_ZIP_CODEC_ERROR)));
    const Bytes packed = PushThrough(zipEncoder, input);
    EXPECT_EQ(PullThrough(zipDecoder, packed, 3), input);
    uLongf size = static_cast<uLongf>(input.size());
    Bytes check(input.size());
    // zlib itself unpacks the same bytes, so an encoder and decoder that merely agree on a private
    // format would fail here.
    EXPECT_EQ(uncompress(check.data(), &size, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    EXPECT_EQ(check, input);
    // Dropping the last byte leaves the deflate data whole but cuts the Adler-32 trailer, which
    // must still be an error.
    ExpectCodecError(Image::ERR_IMAGE_ZIP_CODEC_ERROR, u"source.bin",
                     [&] { PullThrough(zipDecoder, Bytes(packed.begin(), packed.end() - 1)); });

    const CPtr<Image::ILzwParams> params = Vtrl::CreateObject<Image::ILzwParams>(Image::LzwParamsName);
    const CPtr<Image::ISimpleCodecCreator> lzwEncoder(new Image::CLzwEncoderCreator(params));
    const CPtr<Image::ISimpleCodecCreator> lzwDecoder(
        new Image::CLzwDecoderCreator(params, Callback(Image::ERR_IMAGE_FILE_CODEC_ERROR)));
    EXPECT_EQ(PullThrough(lzwDecoder, PullThrough(lzwEncoder, input)), input);
}

// Strokes are little-endian 16-bit pairs, and the pair 0x7FFF, 0xFFFF closes a row: bytes 2 0 5 0
// are [2, 5), and the last four bytes alone are the empty row.
TEST(CodecModules, CcittRowsRoundTripInGroupFour)
{
    // Two rows of width 20: strokes [2, 5) and [9, 20); then an empty row.
    const Bytes rows = {2, 0, 5, 0, 9, 0, 20, 0, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF};
    const CPtr<Image::ICcittParams> params = Vtrl::CreateObject<Image::ICcittParams>(Image::CcittParamsName);
    params->SetMode(Image::CM_Group4);
    params->SetOptions(1, 0);
    params->SetWidth(20);
    const CPtr<Image::ISimpleCodecCreator> encoder(
        new Image::CCcittEncoderCreator(params, Callback(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"")));
    const Bytes coded = PushThrough(encoder, rows);
    params->SetHeight(2);
    const CPtr<Image::ISimpleCodecCreator> decoder(
        new Image::CCcittDecoderCreator(params, Callback(Image::ERR_IMAGE_CCITT_CODEC_ERROR)));
    EXPECT_EQ(PullThrough(decoder, coded, 4), rows);
}

TEST(CodecModules, JpegDecodesThroughItsStream)
{
    const Bytes pixels = JpegTesting::Picture(33, 17, 3);
    const Bytes jpeg = JpegTesting::Encode(pixels, 33, 17, 3);
    // JPEG is lossy, so the expected value is libjpeg's decoding, not the source pixels; 33 x 17
    // leaves partial 8 x 8 blocks at two edges.
    EXPECT_EQ(JpegTesting::DecodeStream(jpeg, JpegTesting::Params(33, 17), 50), JpegTesting::LibjpegDecode(jpeg));
}

} // namespace
