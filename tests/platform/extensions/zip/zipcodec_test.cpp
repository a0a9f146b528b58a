// The deflate codec through the codec streams, against zlib.
#include <gtest/gtest.h>

#include <zlib.h>

#include "Image/imageerrors.h"
#include "codectesting.h"
#include "internalerror.h"
#include "zipcodec.h"

namespace {

using namespace CodecTesting;
using Vtrl::CPtr;

// Checks the deflate encoder and decoder against zlib in both directions, so neither is judged
// only by the other. Small factories make a new creator for a call, and the zlib helpers produce
// the reference bytes or unpack the codec's output. The same data then goes through pulling,
// pushing and hand-driven calls with different piece sizes, which must not change the result.
// Damaged streams must end in the zip codec error, and refused parameters must leave the old
// values in place.
CPtr<Image::ISimpleCodecCreator> Decoder()
{
    return CPtr<Image::ISimpleCodecCreator>(new Image::CZipDecoderCreator(Callback(Image::ERR_IMAGE_ZIP_CODEC_ERROR)));
}

// level -1: no parameters object.
CPtr<Image::ISimpleCodecCreator> Encoder(int level)
{
    // Stays null for a negative level, so the encoder then has to choose its own defaults.
    CPtr<Image::IZipParams> params;
    if (level >= 0) {
        params = Vtrl::CreateObject<Image::IZipParams>(Image::ZipParamsName);
        params->SetLevel(static_cast<uint32_t>(level));
    }
    return CPtr<Image::ISimpleCodecCreator>(new Image::CZipEncoderCreator(params));
}

Bytes ZlibCompress(const Bytes& data, int level)
{
    // compressBound gives the worst-case size, so compress2 cannot run out of room; it then
    // overwrites size with the length really used.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
    out.resize(size);
    return out;
}

Bytes ZlibUncompress(const Bytes& packed, size_t size)
{
    // The spare byte keeps the buffer non-empty for empty input and lets one byte too many show up
    // as a wrong length in the caller's comparison.
    Bytes out(size + 1);
    uLongf got = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &got, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    out.resize(got);
    return out;
}

std::vector<Bytes> Inputs()
{
    return {Bytes{},
            Bytes{42},
            Sample(1000, 1, false),
            Sample(300000, 2, true),
            Bytes(250000, 0),
            Sample(150000, 3, false)};
}

TEST(ZipCodec, EncodesWhatZlibDecodesAtEveryLevelBothWays)
{
    for (const Bytes& input : Inputs()) {
        for (int level = -1; level <= 9; ++level) {
            const Bytes pulled = PullThrough(Encoder(level), input, 4096);
            const Bytes pushed = PushThrough(Encoder(level), input, 7000);
            EXPECT_EQ(ZlibUncompress(pulled, input.size()), input) << level << " " << input.size();
            EXPECT_EQ(ZlibUncompress(pushed, input.size()), input) << level << " " << input.size();
            // One run of deflate gives zlib's own bytes whatever the pieces.
            if (input.size() <= 1000) {
                // Only the inputs of 0, 1 and 1000 bytes get here. Level -1 has no parameters
                // object and must equal zlib's default level.
                EXPECT_EQ(pulled, ZlibCompress(input, level < 0 ? Z_DEFAULT_COMPRESSION : level)) << level;
            }
        }
    }
}

TEST(ZipCodec, DecodesWhatZlibEncodesInPiecesOfAnySize)
{
    for (const Bytes& input : Inputs()) {
        const Bytes packed = ZlibCompress(input, 6);
        EXPECT_EQ(PullThrough(Decoder(), packed), input);
        // With input cut into blocks of three bytes, the four-byte Adler-32 trailer can't arrive
        // in one block.
        EXPECT_EQ(PullThrough(Decoder(), packed, 1, 3), input);
        EXPECT_EQ(PushThrough(Decoder(), packed, 1), input);
    }
    // Input blocks split at every offset decode alike.
    const Bytes input = Sample(3000, 9, true);
    const Bytes packed = ZlibCompress(input, 9);
    for (int32_t piece = 1; piece <= static_cast<int32_t>(packed.size()); piece += 7) {
        ASSERT_EQ(PullThrough(Decoder(), packed, 100, piece), input) << piece;
    }
}

TEST(ZipCodec, KeepsTheStatusContractWhateverTheBufferSizes)
{
    const Bytes input = Sample(40000, 8, true);
    const Bytes packed = ZlibCompress(input, 6);
    for (const auto& [inPiece, outPiece] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{5000, 4096}}) {
        // The expected bytes were packed at level 6, so an encoder without parameters must match
        // that level exactly, even with one-byte buffers on both sides.
        EXPECT_EQ(DriveByHand(Encoder(-1), input, inPiece, outPiece), packed);
        EXPECT_EQ(DriveByHand(Decoder(), packed, inPiece, outPiece), input);
    }
}

TEST(ZipCodec, BytesAfterTheZlibStreamAreIgnored)
{
    const Bytes input = Sample(5000, 4, true);
    Bytes packed = ZlibCompress(input, 6);
    // A zlib stream marks its own end, so the decoder must stop there and not treat the five extra
    // bytes as damage.
    packed.insert(packed.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(PullThrough(Decoder(), packed), input);
}

TEST(ZipCodec, DamagedDataIsTheZipCodecErrorWithTheStreamName)
{
    const Bytes input = Sample(20000, 5, true);
    const Bytes packed = ZlibCompress(input, 6);
    std::vector<Bytes> damaged;
    // The cuts leave nothing, half the two-byte header, the header alone, half the stream, the
    // data without its checksum, and a checksum one byte short.
    for (const size_t keep :
         {size_t{0}, size_t{1}, size_t{2}, packed.size() / 2, packed.size() - 4, packed.size() - 1}) {
        damaged.emplace_back(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(keep));
    }
    Bytes badAdler = packed;
    // The data still inflates completely; only the final checksum comparison can notice this
    // flipped bit.
    badAdler.back() ^= 1;
    damaged.push_back(badAdler);
    Bytes badHeader = packed;
    // The low four bits name the compression method, and 9 is not deflate's 8.
    badHeader[0] = 0x79;
    damaged.push_back(badHeader);
    Bytes badBlock = packed;
    // The byte after the header starts the first block; with its low bits set, the block type is
    // 3, which deflate reserves.
    badBlock[2] = 0xFF;
    damaged.push_back(badBlock);
    for (size_t i = 0; i < damaged.size(); ++i) {
        const Vtrl::CUnicodeString message = ExpectCodecError(Image::ERR_IMAGE_ZIP_CODEC_ERROR, u"source.bin",
                                                              [&] { PullThrough(Decoder(), damaged[i]); });
        EXPECT_FALSE(message.IsEmpty()) << i;
    }
}

TEST(ZipCodec, ParametersHoldZlibsDefaultsAndRefuseWhatZlibCannotDo)
{
    const CPtr<Image::IZipParams> params = Vtrl::CreateObject<Image::IZipParams>(Image::ZipParamsName);
    EXPECT_EQ(params->GetLevel(), 6u);
    EXPECT_EQ(params->GetStrategy(), 0);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { params->SetLevel(10); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { params->SetStrategy(5); }));
    // A refused setter must not change the stored value.
    EXPECT_EQ(params->GetLevel(), 6u);
    params->SetStrategy(Z_HUFFMAN_ONLY);
    // Level 0 stores without compressing, so the output is the input plus block headers, the zlib
    // header and the checksum.
    params->SetLevel(0);
    const Bytes input = Sample(50000, 6, true);
    const Bytes packed = PullThrough(CPtr<Image::ISimpleCodecCreator>(new Image::CZipEncoderCreator(params)), input);
    EXPECT_GT(packed.size(), input.size()); // stored blocks
    EXPECT_EQ(ZlibUncompress(packed, input.size()), input);
}

} // namespace
