// Tests of the differencing predictor: the example, round trips under random splits, the kernels.
#include "toolset/diffpredictor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "streamtesting.h"
#include "toolset/colorfilterstreams.h"
#include "toolset/diffpredictorkernels.h"

namespace {

using StreamTesting::Bytes;
using StreamTesting::CBytesReadStream;
using StreamTesting::CBytesWriteStream;
using StreamTesting::Make;

// The differences of rows, byte by byte.
Bytes Encoded(const Bytes& rows, int64_t rowBytes, int32_t bpp)
{
    Bytes out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // The position in the row decides whether a byte has a left neighbour. With rowBytes 4,
        // byte 4 is position 0 of the second row and is kept as it is, so no difference reaches
        // across a row boundary. The last row may be cut short anywhere.
        const int64_t inRow = static_cast<int64_t>(i) % rowBytes;
        // The difference is taken from the plain neighbour one pixel to the left, not from its
        // encoded value, and the cast keeps it modulo 256: 18 after 20 gives -2, stored as 254.
        out[i] = inRow < bpp ? rows[i] : static_cast<uint8_t>(rows[i] - rows[i - static_cast<size_t>(bpp)]);
    }
    return out;
}

TEST(DiffPredictor, RowAndAHalfExample)
{
    // Rows are four one-byte pixels wide, so the six bytes are one row and a half. 10 starts the
    // first row and is kept, 12 - 10 gives 2, 15 - 12 gives 3 and 15 - 15 gives 0; 20 starts the
    // second row and is kept again.
    const Bytes rows{10, 12, 15, 15, 20, 18};
    const Bytes differences{10, 2, 3, 0, 20, 254};
    auto target = Make<CBytesWriteStream>();
    Image::CDiffPredictorWriteStream writer(target, 4, 1);
    writer.Start();
    writer.Write(rows.data(), 6);
    writer.Finish();
    EXPECT_EQ(target->Written, differences);
    EXPECT_EQ(target->Starts, 1);
    EXPECT_EQ(target->Finishes, 1);

    Image::CDiffPredictor reader(Make<CBytesReadStream>(differences), 4, 1);
    Bytes out(6);
    EXPECT_EQ(reader.Read(out.data(), 6), 6);
    EXPECT_EQ(out, rows);
    // The second pass reads a byte at a time, so the reader has to carry both the previous pixel
    // and its place in the row from one call to the next. Byte 4 must come out as 20 and not as 15
    // + 20.
    reader.Reset();
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(reader.Read(&out[i], 1), 1);
        EXPECT_EQ(out[i], rows[i]) << i;
    }
}

TEST(DiffPredictor, ArgumentsAndShortDataAreChecked)
{
    // Five bytes hold one whole three-byte pixel and two bytes of the next, enough to tell a wrong
    // size from short data. A request for 4 or 2 bytes is a caller's error, while one for 6 is
    // well formed and fails because the source ends.
    auto source = Make<CBytesReadStream>(Bytes{1, 2, 3, 4, 5}, u"rows.bin");
    EXPECT_THROW(Image::CDiffPredictor(source, 0, 1), Vtrl::CInternalError);
    EXPECT_THROW(Image::CDiffPredictor(source, 4, 0), Vtrl::CInternalError);
    EXPECT_THROW(Image::CDiffPredictorWriteStream(Make<CBytesWriteStream>(), -1, 3), Vtrl::CInternalError);
    Image::CDiffPredictor reader(source, 4, 3);
    Bytes out(9);
    EXPECT_THROW(reader.Read(out.data(), 4), Vtrl::CInternalError);
    EXPECT_THROW(reader.Skip(2), Vtrl::CInternalError);
    StreamTesting::ExpectInvalidFile(u"rows.bin", [&] { reader.Read(out.data(), 6); });
    // The reset puts the reader back on the first pixel, so that the skip meets the same short
    // data as the read before it.
    reader.Reset();
    StreamTesting::ExpectInvalidFile(u"rows.bin", [&] { reader.Skip(6); });
    Image::CDiffPredictorWriteStream writer(Make<CBytesWriteStream>(), 4, 3);
    EXPECT_THROW(writer.Write(out.data(), 0), Vtrl::CInternalError);
    EXPECT_THROW(writer.Write(out.data(), 4), Vtrl::CInternalError);
    EXPECT_THROW(writer.Write(nullptr, 3), Vtrl::CInternalError);
}

// Rows written through the write stream in random pieces and read back in random pieces (with
// skips and resets) give the rows back, at several pixel sizes and row widths.
TEST(DiffPredictor, RoundTripsUnderRandomSplits)
{
    std::mt19937 random(26);
    struct Shape {
        int32_t pixelsPerRow;
        int32_t bpp;
    };
    // Shapes one pixel wide have nothing to predict and must pass through unchanged. The others
    // cover small pixels, odd sizes such as 7 and 11 x 2, and pixels of tens of thousands of
    // bytes.
    const Shape shapes[] = {{1, 1}, {7, 1},   {4000, 1}, {1, 3}, {5, 3},     {2500, 3},
                            {3, 4}, {700, 4}, {11, 2},   {9, 7}, {2, 20000}, {1, 30011}};
    for (const Shape shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.pixelsPerRow << " x " << shape.bpp);
        const int64_t rowBytes = int64_t{shape.pixelsPerRow} * shape.bpp;
        // There are at least three whole rows and one more pixel, and more for small pixels. Shape
        // 7 x 1 gets 40000 pixels, which end 2 pixels into a row; shape 1 x 30011 gets 4 pixels.
        const int64_t pixels = std::max<int64_t>(3 * shape.pixelsPerRow + 1, 40000 / shape.bpp);
        const Bytes rows = StreamTesting::Pattern(static_cast<size_t>(pixels * shape.bpp), shape.bpp);
        const Bytes expected = Encoded(rows, rowBytes, shape.bpp);

        auto target = Make<CBytesWriteStream>();
        Image::CDiffPredictorWriteStream writer(target, shape.pixelsPerRow, shape.bpp);
        for (int64_t done = 0; done < pixels;) {
            // About one piece in four may be up to 9000 pixels long and the others have 1 to 7, so
            // pieces both end inside rows and span many of them. Sizes are drawn in pixels because
            // the stream refuses a part of one.
            const int64_t n = std::min<int64_t>(pixels - done, 1 + random() % (random() % 4 == 0 ? 9000 : 7));
            writer.Write(rows.data() + done * shape.bpp, static_cast<int32_t>(n * shape.bpp));
            done += n;
        }
        // Neither Start nor Finish is called here, so each byte must have reached the target by
        // the time the last Write returns.
        ASSERT_EQ(target->Written, expected);

        Image::CDiffPredictor reader(Make<CBytesReadStream>(expected), shape.pixelsPerRow, shape.bpp);
        int64_t at = 0;
        while (at < pixels) {
            const int64_t n = std::min<int64_t>(pixels - at, 1 + random() % (random() % 4 == 0 ? 9000 : 7));
            const int32_t size = static_cast<int32_t>(n * shape.bpp);
            const uint32_t kind = random() % 10;
            // Seven draws in ten read, two skip and one resets. A read after a skip is right only
            // if the skip has kept track of the pixel it ended on. The loop ends when a run
            // without a further reset reaches the last pixel.
            if (kind < 7) {
                Bytes out(static_cast<size_t>(size));
                ASSERT_EQ(reader.Read(out.data(), size), size);
                ASSERT_TRUE(std::equal(out.begin(), out.end(), rows.begin() + at * shape.bpp)) << at;
                at += n;
            } else if (kind < 9) {
                ASSERT_EQ(reader.Skip(size), size);
                at += n;
            } else {
                reader.Reset();
                at = 0;
            }
        }
    }
}

TEST(DiffPredictorKernels, SseAndScalarDecodingGiveTheSameBytes)
{
    if (!Image::DiffPredictorKernels::HasDecodeRowBodySse2()) {
        GTEST_SKIP() << "no SSE2 in this build";
    }
    std::mt19937 random(27);
    for (int32_t bpp : {1, 2, 3, 4, 8}) {
        // The counts begin at 0, so they include rows shorter than one pixel and all remainders
        // that a 16-byte step can leave.
        for (int64_t count = 0; count < 300; ++count) {
            const Bytes data = StreamTesting::Pattern(static_cast<size_t>(count) + 16, static_cast<uint32_t>(count));
            Bytes scalar = data;
            Bytes sse = data;
            Image::DiffPredictorKernels::DecodeRowBodyScalar(scalar.data(), count, bpp);
            Image::DiffPredictorKernels::DecodeRowBodySse2(sse.data(), count, bpp);
            // The comparison takes in the 16 bytes after the count as well, so a vector store that
            // changed them would show up.
            ASSERT_EQ(scalar, sse) << bpp << " bytes per pixel, " << count << " bytes";
        }
    }
    EXPECT_THROW(Image::DiffPredictorKernels::DecodeRowBodySse2(nullptr, 0, 5), Vtrl::CInternalError);
}

TEST(DiffPredictorKernels, AvxAndScalarDecodingGiveTheSameBytes)
{
    if (!Image::DiffPredictorKernels::HasDecodeRowBodyAvx2()) {
        GTEST_SKIP() << "no AVX2 here";
    }
    for (int32_t bpp : {1, 3, 2}) {
        for (int64_t count = 0; count < 400; ++count) {
            // The spare bytes are 32 here, the width of an AVX2 register, and are compared along
            // with the row.
            const Bytes data = StreamTesting::Pattern(static_cast<size_t>(count) + 32, static_cast<uint32_t>(count));
            Bytes scalar = data;
            Bytes avx = data;
            Image::DiffPredictorKernels::DecodeRowBodyScalar(scalar.data(), count, bpp);
            Image::DiffPredictorKernels::DecodeRowBodyAvx2(avx.data(), count, bpp);
            ASSERT_EQ(scalar, avx) << bpp << " bytes per pixel, " << count << " bytes";
        }
    }
}

TEST(DiffPredictorKernels, EncodingIsTheInverseOfDecoding)
{
    for (int32_t bpp : {1, 2, 3, 4, 6, 8, 16}) {
        const Bytes rows = StreamTesting::Pattern(1000, static_cast<uint32_t>(bpp));
        Bytes encoded(rows.size());
        // The first pixel has no left neighbour, so the test places it itself. Encoded keeps it
        // plain, and decoding adds the differences up from it.
        std::copy(rows.begin(), rows.begin() + bpp, encoded.begin());
        Image::DiffPredictorKernels::EncodeRowBody(rows.data(), encoded.data(), 1000, bpp);
        // The 1000 bytes count as a single row. They are no multiple of 3, 6 or 16, so for those
        // sizes the row ends inside a pixel.
        EXPECT_EQ(encoded, Encoded(rows, 1000, bpp));
        Image::DiffPredictorKernels::DecodeRowBody(encoded.data(), 1000, bpp);
        EXPECT_EQ(encoded, rows) << bpp;
    }
}

} // namespace

namespace {

// The predictor hands its neighbour only sizes that are multiples of the pixel and of 3 and 4
// when the caller's are, as one piece would be: a skip over a swap stream and a write into one
// work in pieces without breaking the neighbour's rule of whole 3-byte pixels.
TEST(DiffPredictor, PiecesKeepTheNeighboursPixelSize)
{
    // 120000 bytes are a multiple of 3 and of 4. A piece of, say, 65536 bytes would suit the
    // one-byte predictor but leave one byte over for the swap stream, which takes whole three-byte
    // pixels.
    const int32_t size = 3 * 40000;
    const Bytes rows = StreamTesting::Pattern(static_cast<size_t>(size), 8);
    auto target = Make<CBytesWriteStream>();
    Image::CDiffPredictorWriteStream writer(
        Image::CWriteImageStreamPtr(new Image::CSwapColorComponentsWriteStream(target)), 1000, 1);
    writer.Write(rows.data(), size);
    ASSERT_EQ(target->Written.size(), rows.size());

    // The bytes went out through one swap stream and come back through another, so the two swaps
    // cancel and the rows can be compared directly.
    Image::CDiffPredictor reader(
        Image::CReadImageStreamPtr(new Image::CSwapColorComponentsReadStream(Make<CBytesReadStream>(target->Written))),
        1000, 1);
    // The skip covers 117 of the 120 rows and stops on a row boundary; the tail is the last three
    // rows.
    EXPECT_EQ(reader.Skip(size - 3000), size - 3000);
    Bytes tail(3000);
    EXPECT_EQ(reader.Read(tail.data(), 3000), 3000);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), rows.end() - 3000));
}

} // namespace
