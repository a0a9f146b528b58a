// The CCITT codecs through the codec streams, against libtiff's Group 4.
#include <gtest/gtest.h>

#include <random>

#include "ccittcodec.h"
#include "ccitttesting.h"
#include "internalerror.h"
#include "toolset/imagestreampumps.h"

namespace {

using namespace CcittTesting;
using BWTesting::RandomPage;
using CodecTesting::ExpectCodecError;
using CodecTesting::PullThrough;
using CodecTesting::PushThrough;
using Vtrl::CPtr;

// Most tests below loop over this table, so a mode added here is covered by them without further
// edits.
constexpr int32_t Modes[] = {Image::CM_Group3OneD, Image::CM_Group3TwoD, Image::CM_Group4};

// The process id keeps test programs that run at the same time apart. Within one process the same
// name gives the same path, so a later write replaces the earlier file.
std::string TempPath(const char* name)
{
    return ::testing::TempDir() + "/lumivex-ccitt-" + std::to_string(getpid()) + "-" + name;
}

// Pages of the rows table: an empty row, an all-black row, alternating pixels and the last pixel
// alone, at the widths that sit on and beside byte boundaries and the widest.
std::vector<CDensePage> TablePages()
{
    // Each page has five rows, numbered 0 to 4; row 0 stays as constructed, which is the empty
    // row.
    std::vector<CDensePage> pages;
    for (const int width : {1, 7, 8, 9, 32, 32766}) {
        CDensePage page(width, 5);
        // The end coordinates are exclusive, so this blackens row 1 alone.
        page.Fill(0, 1, width, 2);
        // libtiff's one-dimensional decoder holds `width` runs a row, one short of a row of single
        // pixels that starts black: such a row starts white here.
        for (int x = 1; x < width; x += 2) {
            // For width 7 this sets pixels 1, 3 and 5, which makes seven runs, just what fits.
            // Starting black would add an empty white run in front and make eight. At width 1 the
            // loop does not run and the row stays white.
            page.At(x, 2) = 1;
        }
        page.At(width - 1, 3) = 1;
        // The left half is rounded up: 5 pixels of 9, and 1 pixel of 1, so the row is never empty.
        page.Fill(0, 4, (width + 1) / 2, 5);
        pages.push_back(page);
    }
    return pages;
}

std::vector<CDensePage> RandomPages()
{
    // The seed is fixed and the generator is local, so each call starts the same sequence again.
    // Braced elements are evaluated left to right, so reordering them changes the pages. Tests
    // also pick pages by index: [0] is 300 by 200 and [1] is 1700 by 120.
    std::mt19937 random(25);
    return {RandomPage(random, 300, 200), RandomPage(random, 1700, 120, 2.0), RandomPage(random, 64, 400, 0.5)};
}

TEST(CcittCodec, RowsRoundTripInEveryModeWithAndWithoutHeight)
{
    std::vector<CDensePage> pages = TablePages();
    for (const CDensePage& page : RandomPages()) {
        pages.push_back(page);
    }
    for (const CDensePage& page : pages) {
        const Bytes rows = RowsOf(page);
        for (const int32_t mode : Modes) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " width " << page.width);
            // 37 is not a multiple of the 4-byte stroke word, so pieces end inside words and the
            // encoder has to carry the rest over to the next piece.
            const Bytes coded = PushThrough(Encoder(Params(mode, page.width)), rows, 37);
            EXPECT_EQ(PullThrough(Encoder(Params(mode, page.width)), rows), coded) << mode;
            // With height 0 the decoder is not told the row count and has to find the end of the
            // page from the coded data.
            for (const int32_t height : {page.height, 0}) {
                // Catching here adds the height to the report and lets the remaining heights,
                // modes and pages still run.
                try {
                    EXPECT_EQ(PullThrough(Decoder(Params(mode, page.width, height)), coded), rows);
                } catch (const Vtrl::CException& e) {
                    ADD_FAILURE() << e.what() << " (height " << height << ")";
                }
            }
        }
    }
}

TEST(CcittCodec, GroupFourIsLibtiffsOwnBothWays)
{
    for (const CDensePage& page : RandomPages()) {
        const Bytes reference = LibtiffG4(page, TempPath("g4.tif"));
        // Comparing with libtiff's bytes catches what a round trip cannot: a mistake that the
        // encoder and the decoder share.
        EXPECT_EQ(PushThrough(Encoder(Params(Image::CM_Group4, page.width)), RowsOf(page)), reference);
        EXPECT_EQ(PullThrough(Decoder(Params(Image::CM_Group4, page.width, page.height)), reference), RowsOf(page));
    }
}

TEST(CcittCodec, RowsAndWordsSplitAnywhereCodeAlike)
{
    // The page is small because each piece size runs a codec four times in each of three modes,
    // 492 runs in all.
    std::mt19937 random(7);
    const CDensePage page = RandomPage(random, 90, 12, 3.0);
    const Bytes rows = RowsOf(page);
    for (const int32_t mode : Modes) {
        const Bytes coded = PushThrough(Encoder(Params(mode, page.width)), rows);
        // The sizes cover pieces shorter than a 4-byte word, whole multiples of it, and sizes such
        // as 5 that move the cut by one byte each time.
        for (int32_t piece = 1; piece <= 41; ++piece) {
            ASSERT_EQ(PushThrough(Encoder(Params(mode, page.width)), rows, piece), coded) << piece;
            ASSERT_EQ(PullThrough(Encoder(Params(mode, page.width)), rows, piece, piece), coded) << piece;
            ASSERT_EQ(PullThrough(Decoder(Params(mode, page.width, page.height)), coded, piece, piece), rows) << piece;
            ASSERT_EQ(PushThrough(Decoder(Params(mode, page.width, page.height)), coded, piece), rows) << piece;
        }
    }
}

TEST(CcittCodec, KeepsTheStatusContractWhateverTheBufferSizes)
{
    const CDensePage page = RandomPages()[0];
    const Bytes rows = RowsOf(page);
    for (const int32_t mode : Modes) {
        const Bytes coded = PushThrough(Encoder(Params(mode, page.width)), rows);
        // The pairs are input and output sizes. An output of 1 or 3 is smaller than one stroke
        // word, so the decoder must hand a word out over several calls.
        for (const auto& [inPiece, outPiece] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{5000, 4096}}) {
            EXPECT_EQ(CodecTesting::DriveByHand(Encoder(Params(mode, page.width)), rows, inPiece, outPiece), coded);
            EXPECT_EQ(
                CodecTesting::DriveByHand(Decoder(Params(mode, page.width, page.height)), coded, inPiece, outPiece),
                rows);
            EXPECT_EQ(CodecTesting::DriveByHand(Decoder(Params(mode, page.width, 0)), coded, inPiece, outPiece), rows);
        }
    }
}

TEST(CcittCodec, APageDecodesIntoAnImageThroughTheReadPump)
{
    const CDensePage page = RandomPages()[1];
    const Bytes coded = PushThrough(Encoder(Params(Image::CM_Group4, page.width)), RowsOf(page));
    // The coded bytes pass from this source through the decoder inside the stream, and the pump
    // then fills an image that must already have the page's size.
    Vtrl::CFastObjectPtr<Image::CReadImageStream> source(new TestSupport::CBytesReadStream(coded));
    Image::CReadStreamWithSimpleCodec stream(source, Decoder(Params(Image::CM_Group4, page.width, page.height)));
    const CPtr<Image::IImage> image = BWTesting::Services()->CreateMemoryRLEImage(page.width, page.height, 300);
    Image::ReadBWImageFromStream(image, stream);
    EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(image), page));
}

TEST(CcittCodec, TheEncoderRefusesBadRows)
{
    // Copies the words in the machine's own byte order, the form in which the strokes lie in
    // memory.
    const auto words = [](std::initializer_list<uint32_t> list) {
        Bytes out(4 * list.size());
        std::memcpy(out.data(), std::data(list), out.size());
        return out;
    };
    constexpr uint32_t T = RleTerminatorWord;
    // The low half of a word is the stroke's start and the high half its exclusive end: 0x00050002
    // covers pixels 2 to 4. The next stroke, 0x00070004, starts at 4 and so overlaps it. A row of
    // width 10 has room for at most five strokes with gaps between them, and the "no room" row has
    // six.
    const std::vector<Bytes> bad = {
        words({0x00050002u, 0x00070004u, T}),                                                     // overlapping strokes
        words({0x00050002u, 0x00080005u, T}),                                                     // touching strokes
        words({0x00030003u, T}),                                                                  // empty stroke
        words({0x000B0002u, T}),                                                                  // beyond the width 10
        words({0x00010000u, 0x00030002u, 0x00050004u, 0x00070006u, 0x00090008u, 0x000A0009u, T}), // no room
        words({T, 0x00030001u}),                                                                  // ends inside a row
        Bytes{0xFF, 0xFF},                                                                        // ends inside a word
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        for (const int32_t mode : Modes) {
            // The encoder is made anew inside the action, so no state of a failed run reaches the
            // next case. The last two rows can be recognised as bad only once the input has ended.
            const Vtrl::CUnicodeString message =
                ExpectCodecError(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"source.bin",
                                 [&] { PushThrough(Encoder(Params(mode, 10)), bad[i], 3); });
            EXPECT_FALSE(message.IsEmpty()) << i;
        }
    }
}

TEST(CcittCodec, DamagedOrMismatchedDataIsTheCcittCodecError)
{
    const CDensePage page = RandomPages()[0];
    const Bytes rows = RowsOf(page);
    for (const int32_t mode : Modes) {
        const Bytes coded = PushThrough(Encoder(Params(mode, page.width)), rows);
        // Width and Height are what the decoder is told, which may differ from the page that was
        // coded.
        struct CCase {
            Bytes Data;
            int32_t Width;
            int32_t Height;
        };
        Bytes flipped = coded;
        // The first ten bytes stay intact, then every 97th byte gets four of its bits inverted, so
        // decoding starts on good data and meets the damage later.
        for (size_t i = 10; i < flipped.size(); i += 97) {
            flipped[i] ^= 0x5A;
        }
        // The third case is undamaged data with ten rows too few. Only the stated height makes it
        // an error, since the same data decodes with height 0 in the round-trip test.
        const std::vector<CCase> cases = {
            {Bytes(coded.begin(), coded.begin() + static_cast<ptrdiff_t>(coded.size() / 2)), page.width, page.height},
            {flipped, page.width, page.height},
            {coded, page.width, page.height + 10},
            {coded, page.width + 77, page.height},
            {Bytes(200, 0x00), page.width, page.height},
            {Bytes(200, 0x0C), page.width, page.height},
        };
        for (size_t i = 0; i < cases.size(); ++i) {
            const Vtrl::CUnicodeString message =
                ExpectCodecError(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"source.bin", [&] {
                    PullThrough(Decoder(Params(mode, cases[i].Width, cases[i].Height)), cases[i].Data);
                });
            EXPECT_FALSE(message.IsEmpty()) << "mode " << mode << " case " << i;
        }
    }
}

TEST(CcittCodec, TheDecoderGathersNoMoreThanAPageCanNeed)
{
    // For width 10 and 3 rows the cap is 3 * 28 + 4096 = 4180 bytes, so the input below, one byte
    // longer, has 4181.
    const int64_t cap = Image::CcittMaxInputBytes(10, 3);
    EXPECT_EQ(cap, 3 * (10 + 2 + 16) + 4096);
    const Bytes tooMuch(static_cast<size_t>(cap) + 1, 0);
    Vtrl::CFastObjectPtr<TestSupport::CBytesReadStream> source(new TestSupport::CBytesReadStream(tooMuch));
    ExpectCodecError(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"source.bin",
                     [&] { PullThrough(Decoder(Params(Image::CM_Group4, 10, 3)), tooMuch); });
}

TEST(CcittCodec, ParametersHoldTheirDefaultsAndSizesAreJudgedByTheCodec)
{
    const CPtr<Image::ICcittParams> params = Vtrl::CreateObject<Image::ICcittParams>(Image::CcittParamsName);
    // Starting from -1, which is neither default, shows that GetOptions really writes both values.
    int32_t strokesAreBlack = -1;
    int32_t fillBits = -1;
    params->GetOptions(strokesAreBlack, fillBits);
    EXPECT_EQ(strokesAreBlack, 1);
    EXPECT_EQ(fillBits, 0);
    EXPECT_EQ(params->GetMode(), Image::CM_Group4);
    EXPECT_EQ(params->GetWidth(), 0);
    EXPECT_EQ(params->GetHeight(), 0);
    using TestSupport::RaisesInternalError;
    // The setters refuse these values at once with an internal error, before any codec exists.
    EXPECT_TRUE(RaisesInternalError([&] { params->SetMode(3); }));
    EXPECT_TRUE(RaisesInternalError([&] { params->SetOptions(2, 0); }));
    EXPECT_TRUE(RaisesInternalError([&] { params->SetOptions(1, -1); }));
    EXPECT_TRUE(RaisesInternalError([&] { params->SetWidth(-1); }));
    EXPECT_TRUE(RaisesInternalError([&] { params->SetHeight(-1); }));
    // The parameters accept both widths, as the setter refuses negative ones, and the error comes
    // from the codec. They lie just outside the usable range: widths 1 and 32766 round-trip in the
    // table pages.
    for (const int32_t width : {0, 32767}) {
        // The same four bytes serve as a stroke row for the encoder and as coded data for the
        // decoder.
        const Bytes row = {0xFF, 0x7F, 0xFF, 0xFF};
        ExpectCodecError(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"source.bin",
                         [&] { PushThrough(Encoder(Params(Image::CM_Group4, width)), row); });
        ExpectCodecError(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"source.bin",
                         [&] { PullThrough(Decoder(Params(Image::CM_Group4, width, 1)), row); });
    }
}

TEST(CcittCodec, InvertedStrokesAndFillBitsRoundTrip)
{
    const CDensePage page = RandomPages()[0];
    const Bytes rows = RowsOf(page);
    for (const int32_t mode : Modes) {
        const CPtr<Image::ICcittParams> params = Params(mode, page.width, page.height);
        // The arguments follow the order of GetOptions: strokesAreBlack 0, then fillBits 1, both
        // the opposite of the defaults.
        params->SetOptions(0, 1);
        const Bytes coded = PushThrough(Encoder(params), rows);
        // Without this check a codec that ignored both options would still pass the round trip
        // below.
        EXPECT_NE(coded, PushThrough(Encoder(Params(mode, page.width)), rows)) << mode;
        // The decoder gets the same parameters object as the encoder, because the options have to
        // match on both sides for the rows to come back.
        EXPECT_EQ(PullThrough(Decoder(params), coded), rows) << mode;
    }
}

} // namespace
