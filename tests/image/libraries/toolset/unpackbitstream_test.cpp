// Tests of the bit unpacker: the examples, and a dense bit-by-bit reference under random splits.
#include "toolset/unpackbitstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "streamtesting.h"

namespace {

using StreamTesting::Bytes;
using StreamTesting::CBytesReadStream;
using StreamTesting::Make;

// Makes a single Read call and cuts the buffer to the count returned, so a short read shows up as
// a shorter result when compared.
Bytes ReadAll(Image::CUnpackBitStream& stream, int32_t size)
{
    Bytes out(static_cast<size_t>(size));
    out.resize(static_cast<size_t>(stream.Read(out.data(), size)));
    return out;
}

TEST(UnpackBitStream, TwoBitExamples)
{
    // In 2-bit groups 0x1B is 0, 1, 2, 3 and 0x80 is 2, 0, 0, 0.
    const Bytes packed{0x1B, 0x80};
    {
        // Rows continue inside the byte where the previous one ended.
        Image::CUnpackBitStream stream(Make<CBytesReadStream>(packed), 2, 3, false, false);
        EXPECT_EQ(ReadAll(stream, 3), (Bytes{0, 1, 2}));
        EXPECT_EQ(ReadAll(stream, 3), (Bytes{3, 2, 0}));
    }
    {
        // With rows on byte boundaries, the first row of three samples uses 6 bits. The last 2
        // bits of 0x1B, the sample 3, are padding, and the second row starts at 0x80.
        Image::CUnpackBitStream stream(Make<CBytesReadStream>(packed), 2, 3, true, false);
        EXPECT_EQ(ReadAll(stream, 3), (Bytes{0, 1, 2}));
        EXPECT_EQ(ReadAll(stream, 3), (Bytes{2, 0, 0}));
    }
    {
        // The last argument asks for scaling, which moves a sample to the top of its byte: the top
        // two bits of 0xC0 are 3, and 3 << 6 is 192.
        Image::CUnpackBitStream stream(Make<CBytesReadStream>(Bytes{0xC0}), 2, 1, false, true);
        EXPECT_EQ(ReadAll(stream, 1), (Bytes{192}));
    }
    {
        // With one 1-bit sample per row, each byte gives its top bit and the other seven are
        // skipped. Both top bits are 1, and 1 << 7 is 128.
        Image::CUnpackBitStream stream(Make<CBytesReadStream>(Bytes{0x80, 0xF0}), 1, 1, true, true);
        EXPECT_EQ(ReadAll(stream, 2), (Bytes{128, 128}));
    }
    {
        Image::CUnpackBitStream stream(Make<CBytesReadStream>(Bytes{0xF0}), 4, 2, false, true);
        EXPECT_EQ(ReadAll(stream, 2), (Bytes{240, 0}));
    }
}

TEST(UnpackBitStream, ArgumentsAreChecked)
{
    auto source = Make<CBytesReadStream>(Bytes{1, 2});
    // The sample width must be 1 to 7; 0 and 8 are the nearest values outside that range.
    for (int32_t bits : {0, 8, -1}) {
        EXPECT_THROW(Image::CUnpackBitStream(source, bits, 4, false, false), Vtrl::CInternalError) << bits;
    }
    EXPECT_THROW(Image::CUnpackBitStream(source, 1, 0, false, false), Vtrl::CInternalError);
    EXPECT_THROW(Image::CUnpackBitStream(source, 1, -5, false, false), Vtrl::CInternalError);
    EXPECT_THROW(Image::CUnpackBitStream(Image::CReadImageStreamPtr(), 1, 4, false, false), Vtrl::CInternalError);
    // This stream has valid arguments, so the exceptions below come from Read and Skip and not
    // from the constructor.
    Image::CUnpackBitStream stream(source, 3, 4, false, false);
    uint8_t out = 0;
    EXPECT_THROW(stream.Read(nullptr, 1), Vtrl::CInternalError);
    EXPECT_THROW(stream.Read(&out, -1), Vtrl::CInternalError);
    EXPECT_THROW(stream.Skip(-1), Vtrl::CInternalError);
}

// Every sample of `packed`, bit by bit: rows of `perRow` samples, each starting on a fresh byte
// when asked; the samples end where the bits do.
Bytes Reference(const Bytes& packed, int bits, int perRow, bool rowsOnByte, bool scale)
{
    const int64_t total = static_cast<int64_t>(packed.size()) * 8;
    // Bit 0 is the highest bit of the first byte, and numbering runs on through the bytes: bit 9
    // is the second highest bit of byte 1.
    const auto bit = [&](int64_t at) { return (packed[static_cast<size_t>(at / 8)] >> (7 - at % 8)) & 1; };
    Bytes out;
    int64_t at = 0;
    for (;;) {
        if (rowsOnByte) {
            // Rounds up to a whole byte: 6 becomes 8, while 8 stays 8, so a row that ends on a
            // boundary leaves no gap.
            at = (at + 7) / 8 * 8;
        }
        for (int s = 0; s < perRow; ++s) {
            // Bits left over at the end that cannot fill a sample are dropped, not padded with
            // zeros.
            if (at + bits > total) {
                return out;
            }
            int value = 0;
            for (int k = 0; k < bits; ++k) {
                value = (value << 1) | bit(at++);
            }
            out.push_back(static_cast<uint8_t>(scale ? value << (8 - bits) : value));
        }
    }
}

TEST(UnpackBitStream, MatchesTheBitByBitReferenceUnderRandomReadsAndSkips)
{
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 random(25);
    for (int round = 0; round < 700; ++round) {
        // The width changes every round, row alignment every 7 rounds and scaling every 14, so any
        // 28 rounds in a row cover all 7 * 2 * 2 combinations.
        const int bits = 1 + round % 7;
        const bool rowsOnByte = (round / 7) % 2 == 0;
        const bool scale = (round / 14) % 2 == 0;
        // Every fiftieth round uses rows of 40000 to 89999 samples and up to 59999 bytes; the
        // others stay small, where row ends come often.
        const int perRow =
            round % 50 == 0 ? 40000 + static_cast<int>(random() % 50000) : 1 + static_cast<int>(random() % 40);
        const size_t bytes = static_cast<size_t>(random() % (round % 50 == 0 ? 60000 : 200));
        const Bytes packed = StreamTesting::Pattern(bytes, static_cast<uint32_t>(round));
        const Bytes expected = Reference(packed, bits, perRow, rowsOnByte, scale);
        // Sources that deliver at most a few bytes per read, as codec streams may.
        const int32_t maxPerRead = round % 3 == 0 ? 1 + static_cast<int32_t>(random() % 5) : 0;
        Image::CUnpackBitStream stream(Make<CBytesReadStream>(packed, u"bits.bin", maxPerRead), bits, perRow,
                                       rowsOnByte, scale);
        SCOPED_TRACE(testing::Message() << "bits " << bits << " per row " << perRow << " rows on byte " << rowsOnByte
                                        << " bytes " << bytes << " max per read " << maxPerRead);
        int64_t at = 0;
        const int64_t total = static_cast<int64_t>(expected.size());
        // At least one operation runs, even when there are no samples. Once the end is reached,
        // each further check stops the round with a chance of one half, so reads at the end are
        // tried too.
        for (int op = 0; op < 60 && !(op > 0 && at == total && random() % 2 == 0); ++op) {
            const uint32_t kind = random() % 10;
            // One request in three may be as large as 99999. The rest go up to two rows and 2
            // samples, so they start, end and cross rows at many places; 0 is possible as well.
            const int32_t n = static_cast<int32_t>(random() % 3 == 0 ? random() % 100000 : random() % (2 * perRow + 3));
            if (kind < 6) {
                // The extra byte leaves a 0x5A behind the data even when all n samples arrive. The
                // check of out[got] below then catches a write past the returned count.
                Bytes out(static_cast<size_t>(n) + 1, 0x5A);
                const int32_t got = stream.Read(out.data(), n);
                // Read may return fewer than n samples only where the data ends, even when the
                // source hands over a few bytes at a time.
                ASSERT_EQ(got, std::min<int64_t>(n, total - at)) << op;
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, expected.begin() + at)) << op;
                ASSERT_EQ(out[static_cast<size_t>(got)], 0x5A);
                at += got;
            } else if (kind < 9) {
                // Skips that the data covers (a skip beyond it is a short skip, tested apart).
                const int32_t skip = static_cast<int32_t>(std::min<int64_t>(n, total - at));
                ASSERT_EQ(stream.Skip(skip), skip) << op;
                at += skip;
            } else {
                // After a reset the expected data is compared from its first sample again.
                stream.Reset();
                at = 0;
            }
        }
    }
}

TEST(UnpackBitStream, SkipsWithinTheByteReadLeaveTheSourceAlone)
{
    auto source = Make<CBytesReadStream>(Bytes{0b10110010, 0b01000000});
    Image::CUnpackBitStream stream(source, 1, 100, false, false);
    EXPECT_EQ(ReadAll(stream, 1), (Bytes{1}));
    // Taken after the first sample, when the source has already been read. The three bits skipped
    // next lie in the same byte, so this count must not move.
    const int64_t read = source->BytesRead;
    EXPECT_EQ(stream.Skip(3), 3);
    EXPECT_EQ(source->BytesRead, read);
    EXPECT_EQ(source->Skips, 0);
    // After 1 and the skipped 0, 1, 1, the first byte still holds 0, 0, 1, 0. The fifth sample
    // comes from the second byte, which shows that reading goes on correctly after the skip.
    EXPECT_EQ(ReadAll(stream, 5), (Bytes{0, 0, 1, 0, 0}));
}

TEST(UnpackBitStream, AShortSkipEndingInsideAByteIsAnInvalidFile)
{
    // Three 3-bit samples need 9 bits: the skip covers the byte there is and would end inside the
    // byte after it, which is missing.
    auto source = Make<CBytesReadStream>(Bytes{0xFF}, u"short.bits");
    Image::CUnpackBitStream stream(source, 3, 10, false, false);
    StreamTesting::ExpectInvalidFile(u"short.bits", [&] { stream.Skip(3); });
    // A short skip ending on a byte boundary reports what it passed.
    Image::CUnpackBitStream exact(Make<CBytesReadStream>(Bytes{0xFF}), 4, 10, false, false);
    // The 8 bits hold two samples of 4 bits, so 2 of the 5 asked for are passed and no exception
    // is thrown.
    EXPECT_EQ(exact.Skip(5), 2);
}

TEST(UnpackBitSamples, TablePathsMatchTheWindowPath)
{
    // Samples of 1, 2 and 4 bits at every bit offset, plain and scaled.
    const Bytes packed = StreamTesting::Pattern(300, 3);
    for (int bits : {1, 2, 4}) {
        for (int shift : {0, 8 - bits}) {
            // Starts run through the first two bytes in steps of one sample, so a sample of these
            // widths does not cross a byte boundary.
            for (int64_t start = 0; start < 16; start += bits) {
                // The samples end at or before bit 8 * 298, which leaves the last two of the 300
                // bytes beyond them. With 4 bits from bit 12 the count is (2384 - 12) / 4 = 593.
                const int32_t count = static_cast<int32_t>((8 * 298 - start) / bits);
                Bytes fast(static_cast<size_t>(count));
                Image::UnpackBitSamples(packed.data(), start, count, bits, shift, fast.data());
                for (int32_t i = 0; i < count; ++i) {
                    const int64_t at = start + int64_t{i} * bits;
                    int value = 0;
                    for (int k = 0; k < bits; ++k) {
                        value = (value << 1) | ((packed[static_cast<size_t>((at + k) / 8)] >> (7 - (at + k) % 8)) & 1);
                    }
                    ASSERT_EQ(fast[static_cast<size_t>(i)], value << shift)
                        << bits << " bits from " << start << ", sample " << i;
                }
            }
        }
    }
}

} // namespace
