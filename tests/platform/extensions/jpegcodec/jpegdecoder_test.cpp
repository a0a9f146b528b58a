// The JPEG codec through the JPEG read stream, against libjpeg's own decoding.
#include <gtest/gtest.h>

#include "internalerror.h"
#include "jpegdecoder.h"
#include "jpegtesting.h"

namespace {

using namespace JpegTesting;
using CodecTesting::ExpectCodecError;

// The tests here code a synthetic picture with libjpeg, decode it once with libjpeg directly and
// once through the codec's read stream, and expect the same bytes. The colour, option and read
// size of the stream vary from case to case. Where libjpeg hands out inverted CMYK, this helper
// turns its output over (0 becomes 255) before the comparison. Other tests feed broken or
// mismatched data and expect one codec error, and check the ranges of the parameter object.
Bytes Inverted(Bytes bytes)
{
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(255 - b);
    }
    return bytes;
}

TEST(JpegCodec, DeliversTheJpegsOwnComponentsAsLibjpegDecodesThem)
{
    struct CCase {
        int Components;
        J_COLOR_SPACE Space;
        bool Adobe;
        uint32_t Options;
        bool Inverted;
    };
    const CCase cases[] = {
        {1, JCS_UNKNOWN, true, 0, false},
        {3, JCS_UNKNOWN, true, 0, false},
        {3, JCS_RGB, true, 0, false},
        // libjpeg marks its CMYK with Adobe's APP14, which says the samples are inverted.
        {4, JCS_UNKNOWN, true, 0, true},
        {4, JCS_UNKNOWN, true, Image::JO_KeepAdobeInversion, false},
        {4, JCS_UNKNOWN, false, 0, false},
        {4, JCS_YCCK, true, 0, true},
    };
    for (const CCase& c : cases) {
        // Neither side is a multiple of 8, so the last blocks of rows and columns are partly
        // outside the picture.
        const int width = 77;
        const int height = 45;
        const Bytes jpeg =
            Encode(Picture(width, height, c.Components), width, height, c.Components, 90, c.Space, c.Adobe);
        Bytes expected = LibjpegDecode(jpeg);
        ASSERT_EQ(expected.size(), size_t(width * height * c.Components));
        if (c.Inverted) {
            expected = Inverted(expected);
        }
        // Reads smaller than a row, of exactly one row, and one byte over a row must join without
        // loss. The last size exceeds the whole picture (77 * 45 * 4 = 13860 bytes), so a single
        // Read has to deliver everything: DecodeStream stops at the first short read.
        for (const int32_t piece : {1, 5, width * c.Components, width * c.Components + 1, 1 << 20}) {
            EXPECT_EQ(DecodeStream(jpeg, Params(width, height, c.Options), piece), expected)
                << c.Components << " components, piece " << piece;
        }
        // Sizes not set take the frame's.
        EXPECT_EQ(DecodeStream(jpeg, Params(0, 0, c.Options)), expected);
    }
}

TEST(JpegCodec, DamagedOrMismatchedDataIsTheJpegCodecError)
{
    const Bytes jpeg = Encode(Picture(64, 64, 3), 64, 64, 3);
    Bytes corrupt = jpeg;
    // Damage starts halfway, behind the headers, and spares the last two bytes, so the end marker
    // stays in place.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() - 2; i += 13) {
        corrupt[i] = 0xFF;
    }
    struct CCase {
        Bytes Data;
        CPtr<Image::IJpegParams> Parameters;
    };
    // The first four entries are sound JPEGs that contradict their parameters: width, height, then
    // more components than allowed (3 against 1, 4 against 3).
    const std::vector<CCase> cases = {
        {jpeg, Params(65, 64)},
        {jpeg, Params(64, 63)},
        {jpeg, Params(64, 64, 0, 1)},
        {Encode(Picture(8, 8, 4), 8, 8, 4), Params(8, 8, 0, 3)},
        {Bytes(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2)), Params(64, 64)},
        {Bytes(jpeg.begin(), jpeg.begin() + 20), Params(64, 64)},
        {corrupt, Params(64, 64)},
        {Bytes{1, 2, 3, 4, 5}, Params(64, 64)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Vtrl::CUnicodeString message = ExpectCodecError(
            Image::ERR_IMAGE_JPEG_CODEC_ERROR, u"page.jpg", [&] { DecodeStream(cases[i].Data, cases[i].Parameters); });
        EXPECT_FALSE(message.IsEmpty()) << i;
    }
    // Asked to, the decoder gives what libjpeg makes of a truncated file.
    const Bytes half(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2));
    // Only the size, 12288 bytes, is compared, since the lost half holds whatever libjpeg fills
    // in.
    EXPECT_EQ(DecodeStream(half, Params(64, 64, Image::JO_AcceptDamagedData)).size(), 64u * 64u * 3u);
}

TEST(JpegCodec, ParametersHoldTheirDefaultsAndRefuseWhatTheyCannotMean)
{
    const CPtr<Image::IJpegParams> params = Vtrl::CreateObject<Image::IJpegParams>(Image::JpegParamsName);
    EXPECT_EQ(params->GetDctMethod(), 0);
    EXPECT_EQ(params->GetOptions(), 0u);
    EXPECT_EQ(params->GetWidth(), 0);
    EXPECT_EQ(params->GetHeight(), 0);
    EXPECT_EQ(params->GetMaxComponents(), 4);
    using TestSupport::RaisesInternalError;
    EXPECT_TRUE(RaisesInternalError([&] { params->SetDctMethod(3); }));
    EXPECT_TRUE(RaisesInternalError([&] { params->SetOptions(4); }));
    // Zero stays legal because it means "not set", so -1 is the first refused size.
    EXPECT_TRUE(RaisesInternalError([&] { params->SetWidth(-1); }));
    EXPECT_TRUE(RaisesInternalError([&] { params->SetHeight(-1); }));
    EXPECT_TRUE(RaisesInternalError([&] { params->SetMaxComponents(0); }));
    EXPECT_TRUE(RaisesInternalError([&] { params->SetMaxComponents(5); }));
    const CPtr<Image::IJpegServices> services = Vtrl::CreateObject<Image::IJpegServices>(Image::JpegServicesName);
    EXPECT_EQ(services->GetLibraryVersion(), JPEG_LIB_VERSION);
    // Every DCT gives a whole image.
    const Bytes jpeg = Encode(Picture(40, 30, 3), 40, 30, 3);
    // Width and height are still 0 here, so the stream takes 40 x 30 from the frame.
    for (int32_t method = 0; method <= 2; ++method) {
        params->SetDctMethod(method);
        EXPECT_EQ(DecodeStream(jpeg, params).size(), 40u * 30u * 3u);
    }
}

} // namespace
