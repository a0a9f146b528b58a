// The LZW codec through the codec streams, against libtiff's LZW (raw strips).
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <string>

#include "Image/imageerrors.h"
#include "codectesting.h"
#include "internalerror.h"
#include "lzwcodec.h"

namespace {

using namespace CodecTesting;
using Vtrl::CPtr;

// The tests drive the LZW encoder and decoder through the codec streams, in pull, push and
// hand-driven form, and compare them with each other, with libtiff and with hand-packed codes. The
// first helpers build codec creators around a parameter object that carries the early-change flag.
// The next pack codes into bytes and pass strips through a temporary TIFF file, so libtiff can act
// as the second coder or decoder. An encoder and a decoder must be given the same flag, or their
// code widths part ways.
CPtr<Image::ILzwParams> Params(bool early)
{
    const CPtr<Image::ILzwParams> params = Vtrl::CreateObject<Image::ILzwParams>(Image::LzwParamsName);
    params->SetEarlyChange(early);
    return params;
}

CPtr<Image::ISimpleCodecCreator> Encoder(bool early = true)
{
    return CPtr<Image::ISimpleCodecCreator>(new Image::CLzwEncoderCreator(Params(early)));
}

CPtr<Image::ISimpleCodecCreator> Decoder(bool early = true)
{
    return CPtr<Image::ISimpleCodecCreator>(
        new Image::CLzwDecoderCreator(Params(early), Callback(Image::ERR_IMAGE_FILE_CODEC_ERROR)));
}

// Codes of the given widths, most significant bit first, padded with zero bits.
Bytes Codes(const std::vector<std::pair<int, int>>& codes)
{
    // Example: code 65 in 9 bits is 001000001, which gives the byte 0x20 and leaves a single 1
    // bit; the padding at the end turns that into 0x80.
    Bytes out;
    uint64_t bits = 0;
    int count = 0;
    for (const auto& [code, width] : codes) {
        bits = (bits << width) | static_cast<uint64_t>(code);
        count += width;
        while (count >= 8) {
            count -= 8;
            // Bits already sent stay in the accumulator above `count`; the cast to a byte drops
            // them here, so no mask is needed.
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    if (count > 0) {
        out.push_back(static_cast<uint8_t>(bits << (8 - count)));
    }
    return out;
}

std::string TempPath()
{
    // The process id keeps parallel test processes apart. Within one process the path is the same
    // at each call, so a helper has to close and remove its file before the next one starts.
    return ::testing::TempDir() + "/lumivex-lzw-" + std::to_string(getpid()) + ".tif";
}

// `data` as one LZW strip of a gray TIFF of `width` columns, coded by libtiff: the raw strip.
Bytes LibtiffEncode(const Bytes& data, uint32_t width)
{
    const std::string path = TempPath();
    TIFF* out = TIFFOpen(path.c_str(), "w");
    // The data has to be whole rows: a remainder would be lost from the height but still be in the
    // strip written below.
    const uint32_t height = static_cast<uint32_t>(data.size() / width);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // As many rows in a strip as in the image makes the image one strip, number 0.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    // libtiff takes a non-const buffer, so it works on a copy and the caller's data stays fit for
    // comparison.
    Bytes copy = data;
    EXPECT_GE(TIFFWriteEncodedStrip(out, 0, copy.data(), static_cast<tmsize_t>(copy.size())), 0);
    // Closing writes the directory, without which the file could not be opened again for reading.
    TIFFClose(out);
    TIFF* in = TIFFOpen(path.c_str(), "r");
    Bytes raw(static_cast<size_t>(TIFFGetStrileByteCount(in, 0)));
    // The raw read skips libtiff's decoder, so these are the LZW bytes as they lie in the file.
    EXPECT_EQ(TIFFReadRawStrip(in, 0, raw.data(), static_cast<tmsize_t>(raw.size())),
              static_cast<tmsize_t>(raw.size()));
    TIFFClose(in);
    std::remove(path.c_str());
    return raw;
}

// libtiff's decoding of `coded` as the LZW strip of a gray TIFF of `width` x `height`.
Bytes LibtiffDecode(const Bytes& coded, uint32_t width, uint32_t height)
{
    const std::string path = TempPath();
    TIFF* out = TIFFOpen(path.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    Bytes copy = coded;
    // The raw write stores the bytes uncoded under the LZW tag; the encoded read further down then
    // makes libtiff decode them.
    EXPECT_GE(TIFFWriteRawStrip(out, 0, copy.data(), static_cast<tmsize_t>(copy.size())), 0);
    TIFFClose(out);
    TIFF* in = TIFFOpen(path.c_str(), "r");
    Bytes data(static_cast<size_t>(width) * height);
    EXPECT_EQ(TIFFReadEncodedStrip(in, 0, data.data(), static_cast<tmsize_t>(data.size())),
              static_cast<tmsize_t>(data.size()));
    TIFFClose(in);
    std::remove(path.c_str());
    return data;
}

std::vector<Bytes> Inputs()
{
    // The run of 250000 zeros makes LZW strings of 1, 2, 3 and more bytes, so about 706 strings
    // cover it and the codes outgrow 9 bits.
    return {Bytes{},
            Bytes{42},
            Bytes(250000, 0),
            Sample(300000, 2, true),
            Sample(150000, 3, false),
            Sample(2000, 4, false)};
}

TEST(LzwCodec, RoundTripsBothWaysWithAndWithoutEarlyChange)
{
    for (const Bytes& input : Inputs()) {
        for (const bool early : {true, false}) {
            const Bytes pulled = PullThrough(Encoder(early), input, 4093, 777);
            // Pull and push get different sizes yet must produce the same coded bytes, so the
            // output cannot depend on how the input is cut.
            EXPECT_EQ(PushThrough(Encoder(early), input, 999), pulled);
            EXPECT_EQ(PullThrough(Decoder(early), pulled, 1001, 333), input) << input.size() << " " << early;
            EXPECT_EQ(PushThrough(Decoder(early), pulled, 1), input) << input.size() << " " << early;
        }
    }
}

TEST(LzwCodec, AgreesWithLibtiffBothWays)
{
    for (const Bytes& input : Inputs()) {
        // An input shorter than one row of 1000 columns would make a TIFF of height 0.
        if (input.size() < 1000) {
            continue;
        }
        const uint32_t width = 1000;
        const Bytes data(input.begin(), input.begin() + static_cast<ptrdiff_t>(input.size() / width * width));
        EXPECT_EQ(PullThrough(Decoder(), LibtiffEncode(data, width)), data);
        // The encoder is judged by what libtiff decodes, not by equal coded bytes, since two
        // correct coders may clear their tables at different points.
        EXPECT_EQ(LibtiffDecode(PullThrough(Encoder(), data), width, static_cast<uint32_t>(data.size() / width)), data);
    }
}

TEST(LzwCodec, KeepsTheStatusContractWhateverTheBufferSizes)
{
    const Bytes input = Sample(30000, 8, true);
    const Bytes coded = PullThrough(Encoder(), input);
    // One byte in and one byte out splits each code, 9 bits or more, across calls.
    for (const auto& [inPiece, outPiece] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{5000, 4096}}) {
        EXPECT_EQ(DriveByHand(Encoder(), input, inPiece, outPiece), coded);
        EXPECT_EQ(DriveByHand(Decoder(), coded, inPiece, outPiece), input);
    }
}

TEST(LzwCodec, CodesThePdfReferenceExample)
{
    // "-----A---B" with early change: 256 45 258 258 65 259 66 257 in 9-bit codes.
    const std::string text = "-----A---B";
    const Bytes input(text.begin(), text.end());
    // 256 and 45 are 100000000 and 000101101, whose first 16 bits are 0x80 0x0B. Eight codes of 9
    // bits fill the nine bytes exactly, with no padding.
    const Bytes coded = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
    EXPECT_EQ(PullThrough(Encoder(), input), coded);
    EXPECT_EQ(PullThrough(Decoder(), coded), input);
}

TEST(LzwCodec, DataWithoutEndCodeOrClearCodeEndsNormally)
{
    // Entry 258 is "AB", added when 66 follows 65. The four codes take 36 bits, and the 4 padding
    // bits are too few to be read as another code.
    EXPECT_EQ(PullThrough(Decoder(), Codes({{256, 9}, {65, 9}, {66, 9}, {258, 9}})), (Bytes{'A', 'B', 'A', 'B'}));
    // Without a leading clear code the decoder has to start with a fresh table.
    EXPECT_EQ(PullThrough(Decoder(), Codes({{65, 9}, {66, 9}, {257, 9}})), (Bytes{'A', 'B'}));
    // Bytes after the end code are ignored.
    EXPECT_EQ(PullThrough(Decoder(), Codes({{65, 9}, {257, 9}, {66, 9}})), (Bytes{'A'}));
}

TEST(LzwCodec, BadCodesAreTheFileCodecError)
{
    // The first 0 after the clear code adds no entry; each later one adds one. The loop thus runs
    // through entries 258 to 4095 and then asks for one more, with no clear code to empty the
    // table.
    std::vector<std::pair<int, int>> overflow = {{256, 9}, {0, 9}};
    int width = 9;
    for (int next = 258; next <= 4096; ++next) {
        overflow.push_back({0, width});
        if (next + 1 >= (1 << width) && width < 12) {
            ++width;
        }
    }
    const std::vector<Bytes> bad = {
        Codes({{256, 9}, {65, 9}, {260, 9}}), // beyond the next free entry (258)
        Codes({{256, 9}, {258, 9}}),          // no string yet after the clear
        Codes({{300, 9}}),                    // the same at the start
        Codes(overflow),                      // past the 4096 entries
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        // The error has to name the source and carry a message, not just the right code.
        const Vtrl::CUnicodeString message =
            ExpectCodecError(Image::ERR_IMAGE_FILE_CODEC_ERROR, u"source.bin", [&] { PullThrough(Decoder(), bad[i]); });
        EXPECT_FALSE(message.IsEmpty()) << i;
    }
}

TEST(LzwCodec, ParametersDefaultToEarlyChange)
{
    // The object is created directly because the Params helper sets the flag itself and would hide
    // the default.
    EXPECT_TRUE(Vtrl::CreateObject<Image::ILzwParams>(Image::LzwParamsName)->GetEarlyChange());
}

} // namespace
