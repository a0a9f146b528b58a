// Tests of the image pumps, the stream-fed fetcher and the colour image read lazily from a stream.
#include "toolset/imagestreampumps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/module.h"
#include "services.h"
#include "streamtesting.h"
#include "toolset/codecstreams.h"
#include "toolset/imagestreams.h"

namespace {

using Image::IImage;
using StreamTesting::Bytes;
using StreamTesting::CBytesReadStream;
using StreamTesting::CBytesWriteStream;
using StreamTesting::Make;
using Vtrl::CPtr;
using Words = std::vector<uint32_t>;

constexpr uint32_t T = RleTerminatorWord;

// Packs a stroke as the pump's words hold it, the start in the low 16 bits and the end, one past
// the last pixel, in the high ones: Stroke(2, 10) is 0x000A0002. The masks let a test build a
// negative start, -2 becoming 0xFFFE.
uint32_t Stroke(int start, int end)
{
    return static_cast<uint32_t>(start & 0xFFFF) | (static_cast<uint32_t>(end & 0xFFFF) << 16);
}

using TestSupport::Services;

Bytes BytesOfWords(const Words& words)
{
    Bytes bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// The words of row y of a black-and-white image, terminator included.
Words RowWords(const CPtr<IImage>& image, int32_t y)
{
    // The word is stored before it is tested, so the terminator is part of the result and an empty
    // row gives one word. The loop has no other bound and relies on the row being terminated.
    const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    const Image::CRleStroke* row = reader->LockLine(y);
    Words words;
    for (int i = 0;; ++i) {
        words.push_back(RleWord(row[i]));
        if (IsRleTerminator(row[i])) {
            break;
        }
    }
    reader->UnlockLine(y);
    return words;
}

// An information of any size, for images the services would refuse.
class CAnyInfo final : public Image::IImageInfo {
public:
    CAnyInfo(int32_t width, int32_t height) : m_width(width), m_height(height) {}
    int32_t GetWidth() const override { return m_width; }
    int32_t GetHeight() const override { return m_height; }
    int32_t GetHorizontalResolution() const override { return 300; }
    int32_t GetVerticalResolution() const override { return 300; }
    CPtr<Image::IMetadata> GetMetadata() const override { return nullptr; }
    CPtr<IPropertySet> GetPropertySet() const override { return nullptr; }

private:
    int32_t m_width;
    int32_t m_height;
};

// A black-and-white image of any width over word vectors, with its writer.
class CWordsImage final : public IImage, public Image::IRLEImageWriter {
public:
    // Each row starts as a lone terminator, which is a white row, so a row the pump never stored
    // can be told from one it did. Of m_room only the size is used, the number of words a row of
    // this width may take.
    CWordsImage(int32_t width, int32_t height)
        : m_info(new CAnyInfo(width, height)), m_rows(static_cast<size_t>(height), Words{T}),
          m_room(static_cast<size_t>(RleLineRoom(width)))
    {
    }
    CPtr<Image::IImageInfo> GetImageInfo() const override { return m_info; }
    Image::TImageColorType GetColorType() const override { return Image::ICT_RLE; }
    // The reading pump has no reason to read the image, so a request for a reader fails the test.
    CPtr<Image::IImageReader> CreateReader() override { Vtrl::InternalError(); }
    // The image is its own writer: what the pump stores through the writer is at once visible
    // through Row.
    CPtr<Image::IImageWriter> CreateWriter() override { return CPtr<Image::IImageWriter>(this); }
    bool IsWriterMarked() const override { return false; }

    void UnlockLine(int32_t) override {}
    void MarkWriter(int32_t) override { Vtrl::InternalError(); }
    // One buffer serves all rows, so only one row can be open at a time and the pointer holds
    // until the next BeginLine. Refilling it keeps words of an earlier row from passing for words
    // of this one.
    Image::CRleStroke* BeginLine(int32_t) override
    {
        m_begun.assign(m_room.size() + 1, 0xBADBADu); // one guard word past the room
        return reinterpret_cast<Image::CRleStroke*>(m_begun.data());
    }
    Image::CRleStroke* BeginLine(int32_t y, int32_t) override { return BeginLine(y); }
    void EndLine(int32_t y, const Image::CRleStroke* end) override
    {
        // The end pointer is one past the last stored word, so the difference counts the
        // terminator too. Both checks come before the copy and report a pump that ran past its
        // room.
        const size_t n = static_cast<size_t>(reinterpret_cast<const uint32_t*>(end) - m_begun.data());
        EXPECT_LE(n, m_room.size());
        EXPECT_EQ(m_begun[m_room.size()], 0xBADBADu) << "a word was stored past the room";
        m_rows[static_cast<size_t>(y)].assign(m_begun.begin(), m_begun.begin() + static_cast<ptrdiff_t>(n));
    }
    // A pump has to replace whole rows through BeginLine and EndLine; locking an existing row for
    // change is refused here.
    Image::CRleStroke* LockLine(int32_t) override { Vtrl::InternalError(); }
    const Words& Row(int32_t y) const { return m_rows[static_cast<size_t>(y)]; }

private:
    CPtr<Image::IImageInfo> m_info;
    std::vector<Words> m_rows;
    Words m_room;
    Words m_begun;
};

// --- Black-and-white rows ------------------------------------------------------------------------

TEST(BWPumps, RoundTripKeepsEveryRowWordForWord)
{
    const CPtr<Image::IImageServices> services = Services();
    const CPtr<IImage> image = services->CreateMemoryRLEImage(20, 3, 300);
    // The rows cover two strokes with the second ending at the width, no stroke at all, and a
    // single stroke on the last pixel.
    const std::vector<Words> rows = {{Stroke(0, 3), Stroke(5, 20), T}, {T}, {Stroke(19, 20), T}};
    {
        // The block lets go of the writer before the image is read.
        const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        for (int32_t y = 0; y < 3; ++y) {
            Image::CRleStroke* room = writer->BeginLine(y);
            std::memcpy(room, rows[static_cast<size_t>(y)].data(), rows[static_cast<size_t>(y)].size() * 4);
            writer->EndLine(y, room + rows[static_cast<size_t>(y)].size());
            writer->UnlockLine(y);
        }
    }
    auto out = Make<CBytesWriteStream>();
    Image::WriteBWImageToStream(image, *out);
    EXPECT_EQ(out->Starts, 1);
    EXPECT_EQ(out->Finishes, 1);
    // Each row goes out in a single write, the empty one included.
    EXPECT_EQ(out->Writes, 3);
    // An empty row is the single word 0xFFFF7FFF.
    EXPECT_EQ(out->Written, BytesOfWords({Stroke(0, 3), Stroke(5, 20), T, T, Stroke(19, 20), T}));

    const CPtr<IImage> back = services->CreateMemoryRLEImage(20, 3, 300);
    auto in = Make<CBytesReadStream>(out->Written);
    Image::ReadBWImageFromStream(back, *in);
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(RowWords(back, y), rows[static_cast<size_t>(y)]) << y;
    }
}

struct BWCase {
    const char* what;
    int32_t width;
    Words stream;
    bool valid;
    // The count shows how far the pump goes before it refuses. With touching strokes the second
    // word is the bad one, yet the count is 3: the row is taken up to its terminator, or until its
    // room is full, also when it is refused.
    size_t wordsRead; // words the pump takes from the stream
};

class BWReadPump : public ::testing::TestWithParam<BWCase> {};

TEST_P(BWReadPump, ValidatesEveryRow)
{
    const BWCase& c = GetParam();
    // An image of one row is enough, and this class accepts widths that the services might not.
    const CPtr<CWordsImage> image(new CWordsImage(c.width, 1));
    Bytes bytes = BytesOfWords(c.stream);
    bytes.insert(bytes.end(), {1, 2, 3, 4}); // what follows the row stays in the stream
    auto stream = Make<CBytesReadStream>(bytes, u"page.rle");
    if (c.valid) {
        Image::ReadBWImageFromStream(CPtr<IImage>(image.Get()), *stream);
        EXPECT_EQ(image->Row(0), c.stream);
    } else {
        StreamTesting::ExpectInvalidFile(u"page.rle",
                                         [&] { Image::ReadBWImageFromStream(CPtr<IImage>(image.Get()), *stream); });
        EXPECT_EQ(image->Row(0), Words{T}) << "a refused row is stored white";
    }
    // The four bytes added after the row must still be in the stream, whether the row was accepted
    // or refused. A pump that read ahead would take data belonging to whatever follows the image.
    EXPECT_EQ(stream->BytesRead, static_cast<int64_t>(4 * c.wordsRead));
}

// For width 10 the room is 6 words, five strokes and a terminator. The case without a terminator
// has six strokes in front of it, so the pump stops after 6 words and the seventh stays unread.
// Width 32766 is the largest accepted; 32767 is 0x7FFF, the start half of the terminator word.
INSTANTIATE_TEST_SUITE_P(
    Table, BWReadPump,
    ::testing::Values(BWCase{"empty row", 10, {T}, true, 1}, BWCase{"one stroke", 10, {Stroke(2, 10), T}, true, 2},
                      BWCase{"alternating pixels fill the room",
                             9,
                             {Stroke(0, 1), Stroke(2, 3), Stroke(4, 5), Stroke(6, 7), Stroke(8, 9), T},
                             true,
                             6},
                      BWCase{"touching strokes", 10, {Stroke(0, 3), Stroke(3, 5), T}, false, 3},
                      BWCase{"overlapping strokes", 10, {Stroke(0, 4), Stroke(3, 5), T}, false, 3},
                      BWCase{"end beyond the width", 10, {Stroke(2, 11), T}, false, 2},
                      BWCase{"empty stroke", 10, {Stroke(5, 5), T}, false, 2},
                      BWCase{"reversed stroke", 10, {Stroke(6, 5), T}, false, 2},
                      BWCase{"negative start", 10, {Stroke(-2, 5), T}, false, 2},
                      BWCase{"no terminator within the room",
                             10,
                             {Stroke(0, 1), Stroke(2, 3), Stroke(4, 5), Stroke(6, 7), Stroke(8, 9), Stroke(9, 10), T},
                             false,
                             6},
                      BWCase{"width 32767, even an empty row", 32767, {T}, false, 1},
                      BWCase{"width 32766", 32766, {Stroke(0, 32766), T}, true, 2}),
    [](const ::testing::TestParamInfo<BWCase>& info) {
        // Google Test takes only letters, digits and underscores in the names of parameterized
        // tests, so "one stroke" becomes "one_stroke". The texts must stay different from each
        // other after this change.
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST(BWPumps, AStreamEndingInsideAWordOrARowIsAnInvalidFile)
{
    // The whole row has 8 bytes. The cuts leave nothing, half of the stroke, the stroke without
    // its terminator, and all but the last byte of the terminator; in each case the row must end
    // up white.
    for (size_t cut : {size_t{0}, size_t{2}, size_t{4}, size_t{7}}) {
        SCOPED_TRACE(cut);
        Bytes bytes = BytesOfWords({Stroke(1, 4), T});
        bytes.resize(cut);
        const CPtr<CWordsImage> image(new CWordsImage(10, 1));
        auto stream = Make<CBytesReadStream>(bytes, u"cut.rle");
        StreamTesting::ExpectInvalidFile(u"cut.rle",
                                         [&] { Image::ReadBWImageFromStream(CPtr<IImage>(image.Get()), *stream); });
        EXPECT_EQ(image->Row(0), Words{T});
    }
}

TEST(BWPumps, ALaterBadRowKeepsTheRowsBefore)
{
    const CPtr<IImage> image = Services()->CreateMemoryRLEImage(10, 3, 300);
    // Row 0 is good, and row 1 has a stroke that ends before it starts. The pump stops there, so
    // row 0 keeps its stroke, row 1 is white and row 2 is as it was created.
    auto stream = Make<CBytesReadStream>(BytesOfWords({Stroke(1, 2), T, Stroke(4, 3), T}));
    EXPECT_THROW(Image::ReadBWImageFromStream(image, *stream), Vtrl::CCheckException);
    EXPECT_EQ(RowWords(image, 0), (Words{Stroke(1, 2), T}));
    EXPECT_EQ(RowWords(image, 1), Words{T});
    EXPECT_EQ(RowWords(image, 2), Words{T});
}

// A codec that gives its input back unchanged.
class CCopyCodec final : public Image::ISimpleCodec {
public:
    void PutInput(const CPtr<Image::ICodecBuffer>& input) override
    {
        // The input is copied, so the codec does not depend on the caller's buffer after this
        // call.
        m_pending.insert(m_pending.end(), input->GetData(), input->GetData() + input->GetUsed());
    }
    void EndInput() override { m_ended = true; }
    // Appends as much pending data as the output has room for, after what is already in it. The
    // result is 0 while data is left over because the output is full, 1 when more input is needed,
    // and 2 when all input has been given out after EndInput.
    int32_t Process(Image::ICodecBuffer& output) override
    {
        const size_t room = static_cast<size_t>(output.GetCapacity() - output.GetUsed());
        const size_t count = std::min(room, m_pending.size() - m_offset);
        std::memcpy(output.GetData() + output.GetUsed(), m_pending.data() + m_offset, count);
        output.SetUsed(output.GetUsed() + static_cast<int32_t>(count));
        // Data already given out stays in m_pending and only the offset moves, which is enough for
        // the short inputs of these tests.
        m_offset += count;
        if (m_offset < m_pending.size()) {
            return 0;
        }
        return m_ended ? 2 : 1;
    }

private:
    Bytes m_pending;
    size_t m_offset = 0;
    bool m_ended = false;
};

class CCopyCodecCreator final : public Image::ISimpleCodecCreator {
public:
    CPtr<Image::ISimpleCodec> CreateCodec() override { return CPtr<Image::ISimpleCodec>(new CCopyCodec()); }
};

// Rows of random strokes of a `width`-pixel image; with `damage`, about one row in 40 broken in one
// of the ways the pump refuses (and, rarely, a row with no terminator in its room).
Words RandomRowStream(std::mt19937& random, int32_t width, int32_t rows, bool damage)
{
    Words words;
    for (int32_t y = 0; y < rows; ++y) {
        Words row;
        int32_t x = static_cast<int32_t>(random() % 5);
        // The loop stops one pixel before the width, so a row of width 1 is always empty.
        while (x < width - 1) {
            // Strokes are 1 to 9 pixels long and clipped to the width. The next one starts at
            // least one pixel after the end, because touching strokes would be refused even in an
            // undamaged row.
            const int32_t end = std::min<int32_t>(width, x + 1 + static_cast<int32_t>(random() % 9));
            row.push_back(Stroke(x, end));
            x = end + 1 + static_cast<int32_t>(random() % 12);
        }
        // Only a row with strokes is damaged, since the cases below need a stroke to replace or
        // repeat.
        if (damage && random() % 40 == 0 && !row.empty()) {
            const size_t k = random() % row.size();
            switch (random() % 4) {
            case 0:
                row[k] = Stroke(5, 5);
                break;
            case 1:
                row[k] = Stroke(0, width + 1);
                break;
            case 2:
                // The same stroke twice in a row overlaps itself.
                row.insert(row.begin() + static_cast<ptrdiff_t>(k), row[k]);
                break;
            default:
                // The row becomes more strokes than its room can hold, so the terminator added
                // below comes too late.
                row.assign(static_cast<size_t>(RleLineRoom(width)) + 3, Stroke(0, 1));
                break;
            }
        }
        row.push_back(T);
        words.insert(words.end(), row.begin(), row.end());
    }
    return words;
}

struct CPumpOutcome {
    std::vector<Words> Rows;
    bool Failed = false;
    Bytes Rest; // what the stream still gives after the pump
};

CPumpOutcome PumpFrom(Image::CReadImageStream& stream, int32_t width, int32_t height, int32_t skipFirst)
{
    CPumpOutcome outcome;
    // Four bytes are enough, as the caller skips at most 3.
    Bytes skipped(4);
    EXPECT_EQ(stream.Read(skipped.data(), skipFirst), skipFirst);
    const CPtr<CWordsImage> image(new CWordsImage(width, height));
    try {
        Image::ReadBWImageFromStream(CPtr<IImage>(image.Get()), stream);
    } catch (const Vtrl::CCheckException&) {
        outcome.Failed = true;
    }
    // The rows are collected after a failure too, so that the comparison covers the good rows
    // before the bad one, the row stored white and those never reached.
    for (int32_t y = 0; y < height; ++y) {
        outcome.Rows.push_back(image->Row(y));
    }
    Bytes piece(1000);
    // Reading to the end shows where the pump left the stream: a pump that took one word too many
    // would leave four bytes fewer here.
    for (int32_t got; (got = stream.Read(piece.data(), static_cast<int32_t>(piece.size()))) > 0;) {
        outcome.Rest.insert(outcome.Rest.end(), piece.begin(), piece.begin() + got);
    }
    return outcome;
}

TEST(BWPumps, ADecodingStreamGivesWhatWordByWordReadingGives)
{
    // The pump takes a decoding stream's rows from the bytes it has decoded ahead; the rows, the
    // row that fails and the stream's position after it must be those of reading word by word.
    std::mt19937 random(72);
    for (int round = 0; round < 24; ++round) {
        const int32_t width = 1 + static_cast<int32_t>(random() % 700);
        const int32_t height = 1 + static_cast<int32_t>(random() % 300);
        // Every third round is undamaged, so the runs that read all rows are compared as well as
        // those that stop early.
        const bool damage = round % 3 != 0;
        const int32_t skipFirst = round % 4; // rows that start off the word grid of the block ahead
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(width) + " x " + std::to_string(height));
        Bytes bytes(static_cast<size_t>(skipFirst), 0x5A);
        // Two rows more than the image holds are generated, so that something is left in the
        // stream after a pump that succeeds.
        const Bytes rows = BytesOfWords(RandomRowStream(random, width, height + 2, damage));
        bytes.insert(bytes.end(), rows.begin(), rows.end());
        bytes.resize(bytes.size() - random() % 3); // a stream may end inside a word

        // The plain stream gives the reference result. The decoding stream gets the same bytes
        // through a codec that changes nothing, so any difference comes from the way the pump
        // takes its rows.
        auto plain = Make<CBytesReadStream>(bytes, u"rows.rle");
        const CPumpOutcome expected = PumpFrom(*plain, width, height, skipFirst);
        Image::CReadStreamWithSimpleCodec decoding(Make<CBytesReadStream>(bytes, u"rows.rle"),
                                                   CPtr<Image::ISimpleCodecCreator>(new CCopyCodecCreator()));
        const CPumpOutcome got = PumpFrom(decoding, width, height, skipFirst);
        EXPECT_EQ(got.Failed, expected.Failed);
        ASSERT_EQ(got.Rows, expected.Rows);
        EXPECT_EQ(got.Rest, expected.Rest);
    }
}

// --- Gray and colour rows ------------------------------------------------------------------------

TEST(RasterPumps, RoundTripsGrayAndColourRows)
{
    const CPtr<Image::IImageServices> services = Services();
    struct Kind {
        Image::TImageColorType type;
        int32_t pixelBytes;
    };
    for (const Kind kind : {Kind{Image::ICT_Gray, 1}, Kind{Image::ICT_RGB, 3}}) {
        SCOPED_TRACE(kind.type);
        const int32_t width = 13;
        const int32_t height = 5;
        // A fresh image is made on each call, so the short-stream check below does not write into
        // the image that has been compared.
        const auto make = [&] {
            return kind.type == Image::ICT_Gray ? services->CreateMappedGrayImage(width, height, 300, 4)
                                                : services->CreateMappedRGBImage(width, height, 300, 4);
        };
        const Bytes pixels = StreamTesting::Pattern(static_cast<size_t>(width * height * kind.pixelBytes), 9);
        const CPtr<IImage> image = make();
        auto in = Make<CBytesReadStream>(pixels);
        if (kind.type == Image::ICT_Gray) {
            Image::ReadGrayImageFromStream(image, *in);
        } else {
            Image::ReadRGBImageFromStream(image, *in);
        }
        EXPECT_EQ(in->Reads, height) << "one read per row";
        auto out = Make<CBytesWriteStream>();
        if (kind.type == Image::ICT_Gray) {
            Image::WriteGrayImageToStream(image, *out);
        } else {
            Image::WriteRGBImageToStream(image, *out);
        }
        // The stream holds the pixels without padding: a colour row is 13 * 3 = 39 bytes and the
        // next row follows directly, whatever the image keeps in memory.
        EXPECT_EQ(out->Written, pixels);
        EXPECT_EQ(out->Writes, height);
        EXPECT_EQ(out->Starts, 1);
        EXPECT_EQ(out->Finishes, 1);

        // A short last row.
        auto shortStream = Make<CBytesReadStream>(Bytes(pixels.begin(), pixels.end() - 1), u"short.raw");
        // With one byte missing, the first four rows are complete and the last one is short, which
        // is an invalid file and not an image with an unfinished row.
        StreamTesting::ExpectInvalidFile(u"short.raw", [&] {
            if (kind.type == Image::ICT_Gray) {
                Image::ReadGrayImageFromStream(make(), *shortStream);
            } else {
                Image::ReadRGBImageFromStream(make(), *shortStream);
            }
        });
    }
}

TEST(Pumps, WrongImagesAreInternalErrors)
{
    const CPtr<Image::IImageServices> services = Services();
    const CPtr<IImage> gray = services->CreateMappedGrayImage(4, 4, 300, 1);
    const CPtr<IImage> rle = services->CreateMemoryRLEImage(4, 4, 300);
    auto out = Make<CBytesWriteStream>();
    auto in = Make<CBytesReadStream>(Bytes(100));
    EXPECT_THROW(Image::WriteBWImageToStream(gray, *out), Vtrl::CInternalError);
    EXPECT_THROW(Image::WriteRGBImageToStream(gray, *out), Vtrl::CInternalError);
    EXPECT_THROW(Image::WriteGrayImageToStream(rle, *out), Vtrl::CInternalError);
    EXPECT_THROW(Image::WriteGrayImageToStream(nullptr, *out), Vtrl::CInternalError);
    EXPECT_THROW(Image::ReadBWImageFromStream(gray, *in), Vtrl::CInternalError);
    EXPECT_THROW(Image::ReadRGBImageFromStream(gray, *in), Vtrl::CInternalError);
    EXPECT_THROW(Image::ReadGrayImageFromStream(nullptr, *in), Vtrl::CInternalError);
    // The image is checked before the stream is started, so a refused call leaves the target
    // untouched.
    EXPECT_EQ(out->Starts, 0);
    // An image without width is the caller's error, and thus an internal error and not an invalid
    // file.
    const CPtr<CWordsImage> empty(new CWordsImage(0, 1));
    EXPECT_THROW(Image::ReadBWImageFromStream(CPtr<IImage>(empty.Get()), *in), Vtrl::CInternalError);
}

// --- The stream-fed fetcher ----------------------------------------------------------------------

TEST(SimpleImageFetcher, ReadsInOrderSkipsForwardAndResetsBackAndAfterTheLastRow)
{
    const CPtr<Image::IImageServices> services = Services();
    const int32_t width = 3;
    const int32_t height = 6;
    // A row is 3 pixels of 3 bytes, so row y starts at byte 9 * y.
    const Bytes pixels = StreamTesting::Pattern(static_cast<size_t>(3 * width * height), 4);
    auto source = Make<CBytesReadStream>(pixels);
    const CPtr<Image::IImageInfo> info = services->CreateImageInfo(width, height, 300, 300, nullptr, nullptr);
    Image::CSimpleImageFetcher<Image::IRGBImageFetcher> fetcher(source, info);
    const CPtr<IImage> target = services->CreateMappedRGBImage(width, height, 300, 1);
    const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(target);
    const auto rowMatches = [&](int32_t y) {
        const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(target);
        const bool same = std::memcmp(reader->LockLine(y), pixels.data() + 9 * y, 9) == 0;
        reader->UnlockLine(y);
        return same;
    };
    for (int32_t y : {0, 1, 2}) {
        fetcher.FetchLines(y, *writer);
        EXPECT_TRUE(rowMatches(y)) << y;
    }
    EXPECT_EQ(source->Resets, 0);
    EXPECT_EQ(source->Skips, 0);
    // Rows asked for in order cost one read each and neither a skip nor a reset.
    EXPECT_EQ(source->Reads, 3);
    fetcher.FetchLines(0, *writer); // back: a reset
    EXPECT_EQ(source->Resets, 1);
    fetcher.FetchLines(1, *writer);
    fetcher.FetchLines(2, *writer);
    fetcher.FetchLines(5, *writer); // forward: rows 3 and 4 skipped; the last row resets
    EXPECT_TRUE(rowMatches(5));
    EXPECT_EQ(source->Skips, 2);
    // Two skipped rows of 9 bytes each.
    EXPECT_EQ(source->BytesSkipped, 18);
    EXPECT_EQ(source->Resets, 2);
    fetcher.FetchLines(0, *writer); // after the reset of the last row, row 0 is next
    EXPECT_EQ(source->Resets, 2);
    // Rows run from 0 to 5, so both neighbours of that range are refused.
    EXPECT_THROW(fetcher.FetchLines(6, *writer), Vtrl::CInternalError);
    EXPECT_THROW(fetcher.FetchLines(-1, *writer), Vtrl::CInternalError);
}

TEST(SimpleImageFetcher, AfterAShortRowTheNextRowStartsFromAReset)
{
    // The stream stops inside row 1; whatever it gives afterwards, row 1 must not be read from the
    // middle of a row.
    const CPtr<Image::IImageServices> services = Services();
    // Each row has 6 bytes and the stream has 10, so row 0 is complete and row 1 has 4 of its 6
    // bytes.
    const Bytes pixels = StreamTesting::Pattern(6 * 2 - 2, 5);
    auto source = Make<CBytesReadStream>(pixels, u"rows.raw");
    const CPtr<Image::IImageInfo> info = services->CreateImageInfo(2, 2, 300, 300, nullptr, nullptr);
    Image::CSimpleImageFetcher<Image::IRGBImageFetcher> fetcher(source, info);
    const CPtr<IImage> target = services->CreateMappedRGBImage(2, 2, 300, 1);
    const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(target);
    fetcher.FetchLines(0, *writer);
    StreamTesting::ExpectInvalidFile(u"rows.raw", [&] { fetcher.FetchLines(1, *writer); });
    // The fetch ended by an exception, so the test unlocks row 1 itself before it is fetched
    // again.
    writer->UnlockLine(1);
    const int resets = source->Resets;
    StreamTesting::ExpectInvalidFile(u"rows.raw", [&] { fetcher.FetchLines(1, *writer); });
    // The second try has to go back to the start once before it looks for row 1, and then fails in
    // the same place. Without the reset it would go on from wherever the short read had stopped.
    EXPECT_EQ(source->Resets, resets + 1);
}

TEST(SimpleImageFetcher, ArgumentsAreChecked)
{
    const CPtr<Image::IImageServices> services = Services();
    auto source = Make<CBytesReadStream>(Bytes(10));
    EXPECT_THROW(Image::CSimpleImageFetcher<Image::IRGBImageFetcher>(
                     source, services->CreateImageInfo(0, 4, 300, 300, nullptr, nullptr)),
                 Vtrl::CInternalError);
    EXPECT_THROW(Image::CSimpleImageFetcher<Image::IRGBImageFetcher>(
                     Image::CReadImageStreamPtr(), services->CreateImageInfo(4, 4, 300, 300, nullptr, nullptr)),
                 Vtrl::CInternalError);
    EXPECT_THROW(Image::CSimpleImageFetcher<Image::IRGBImageFetcher>(source, nullptr), Vtrl::CInternalError);
}

TEST(CreateRGBImageFromStream, RowsComeFromTheStreamInAnyOrder)
{
    const CPtr<Image::IImageServices> services = Services();
    const int32_t width = 31;
    const int32_t height = 40;
    const Bytes pixels = StreamTesting::Pattern(static_cast<size_t>(3 * width * height), 6);
    // A real file stream over bytes in memory, so the image depends on Reset, Skip and Read
    // working together as they do for a file.
    const Image::CReadImageStreamPtr stream(new Image::CFileReadStream(
        Vtrl::CPtr<Image::IBaseFileOpener>(new StreamTesting::CBytesOpener(pixels, u"colour.raw"))));
    const CPtr<Image::IImageInfo> info = services->CreateImageInfo(width, height, 200, 200, nullptr, nullptr);
    const CPtr<IImage> image = Image::CreateRGBImageFromStream(*Services(), info, stream);
    EXPECT_EQ(image->GetColorType(), Image::ICT_RGB);
    EXPECT_EQ(image->GetImageInfo(), info);
    std::mt19937 random(7);
    const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    // With 200 draws from 40 rows, rows repeat and often come before the last one read, so the
    // source has to go back as well as forward.
    for (int i = 0; i < 200; ++i) {
        const int32_t y = static_cast<int32_t>(random() % height);
        ASSERT_EQ(std::memcmp(reader->LockLine(y), pixels.data() + 3 * width * y, static_cast<size_t>(3 * width)), 0)
            << y;
        reader->UnlockLine(y);
        if (i % 50 == 0) {
            GarbageCollector::CollectGarbage(true); // rows come again after they were freed
        }
    }
}

} // namespace
