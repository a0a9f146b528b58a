// The neighbouring lines processor: extraction, neighbour counts and chroma-block counts against
// a dense model of the three rows, for run-length and gray lines, inverted or not.
#include "quality/neighbouringlinesprocessor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bwimagetesting.h"
#include "internalerror.h"

namespace NeighbouringLinesTesting {

using Image::CNeighbouringLinesProcessor;
using Image::CRleStroke;
using Processor = CNeighbouringLinesProcessor;

// Checks run extraction, neighbour counts and 2 x 2 block counts by recounting them pixel by pixel
// on dense rows. Random flags are turned into a terminated run-length line and a gray line with
// the same foreground, so either input must give the same answers. The processor first gets its
// three rows, then ComputeNeighbourCounts fixes the segment and inversion, and ComputeBlockCounts,
// which takes neither, must answer for that same segment. Hand-worked cases pin the pairing of
// columns and the image edges, and the last test covers segments that are refused.
BWTesting::Strokes LineOfProcessor(const Processor::CLine& line)
{
    // GetSize counts the terminator, so the copy ends with RleTerminator and can be compared whole
    // with the lines built by LineOfFlags.
    return {line.GetPtr(), line.GetPtr() + line.GetSize()};
}

// The terminated line of the pixels x of [0, n) with set[x].
BWTesting::Strokes LineOfFlags(const std::vector<int>& set, int32_t shift = 0)
{
    BWTesting::Strokes line;
    for (int32_t x = 0; x < static_cast<int32_t>(set.size());) {
        if (set[x] == 0) {
            ++x;
            continue;
        }
        // Runs are half-open: flags {1, 1, 0, 1} with shift 10 give {10, 12} and {13, 14}, then
        // the terminator.
        const int32_t start = x;
        while (x < static_cast<int32_t>(set.size()) && set[x] != 0) {
            ++x;
        }
        line.push_back({static_cast<int16_t>(start + shift), static_cast<int16_t>(x + shift)});
    }
    // Added even when no pixel is set, so an empty row is a lone terminator and not an empty
    // vector.
    line.push_back(RleTerminator);
    return line;
}

// Three rows of a page, each inside the image or not, with their dense pixels (1 black or dark).
struct CThreeRows {
    int32_t Width = 0;
    // RandomThreeRows switches off only rows 0 and 2; row 1 is the current row and has to exist.
    bool Inside[3] = {true, true, true};
    std::vector<int> Black[3];
    std::vector<Image::CGrayColor> Gray[3];
    BWTesting::Strokes Lines[3];
    static constexpr int32_t Threshold = 100;

    // Whether pixel x of row r is foreground (outside the image never).
    int Foreground(int r, int32_t x, bool invert) const
    {
        // Tested before the inversion, so that a pixel outside the image stays 0 when white counts
        // as foreground. It also guards the indexing for x of -1 and Width, which the neighbour
        // loops pass.
        if (!Inside[r] || x < 0 || x >= Width) {
            return 0;
        }
        return (Black[r][x] != 0) != invert ? 1 : 0;
    }
};

CThreeRows RandomThreeRows(std::mt19937& random, int32_t width)
{
    CThreeRows rows;
    rows.Width = width;
    // The outer rows are missing about one time in four. Their pixels are still generated, but
    // Foreground and SetProcessorRows ignore them.
    rows.Inside[0] = random() % 4 != 0;
    rows.Inside[2] = random() % 4 != 0;
    // Long and short runs alike.
    const int density = 1 + static_cast<int>(random() % 3);
    for (int r = 0; r < 3; ++r) {
        rows.Black[r].resize(width);
        rows.Gray[r].resize(width);
        int value = static_cast<int>(random() % 2);
        for (int32_t x = 0; x < width; ++x) {
            // The value flips with chance density / 8 at each pixel, so runs average about 8, 4 or
            // 2.7 pixels for densities 1, 2 and 3.
            if (static_cast<int>(random() % 8) < density) {
                value ^= 1;
            }
            rows.Black[r][x] = value;
            // Dark pixels at or above the threshold, with the threshold itself and one below it.
            const int pick = static_cast<int>(random() % 3);
            // Dark values lie in 100..255 and light ones in 0..99, so gray >= Threshold holds
            // exactly where Black is 1. At least a third of the pixels sit right at 100 or 99,
            // where a > in place of >= would show.
            rows.Gray[r][x] =
                static_cast<Image::CGrayColor>(value != 0 ? (pick == 0 ? CThreeRows::Threshold : 100 + random() % 156)
                                                          : (pick == 0 ? CThreeRows::Threshold - 1 : random() % 100));
        }
        rows.Lines[r] = LineOfFlags(rows.Black[r]);
    }
    return rows;
}

// A missing row is passed as null in both forms. The processor is handed raw pointers, so the
// caller keeps `rows` alive until its queries are done.
void SetProcessorRows(Processor& processor, const CThreeRows& rows, bool gray)
{
    if (gray) {
        processor.SetGrayLines(rows.Width, rows.Inside[0] ? rows.Gray[0].data() : nullptr, rows.Gray[1].data(),
                               rows.Inside[2] ? rows.Gray[2].data() : nullptr, CThreeRows::Threshold);
    } else {
        processor.SetRunLengthLines(rows.Width, rows.Inside[0] ? rows.Lines[0].data() : nullptr, rows.Lines[1].data(),
                                    rows.Inside[2] ? rows.Lines[2].data() : nullptr);
    }
}

// Segments: the whole row, one at column 0, one at the width, single pixels and random ones.
std::vector<std::pair<int32_t, int32_t>> SegmentsOfWidth(std::mt19937& random, int32_t width)
{
    std::vector<std::pair<int32_t, int32_t>> segments = {{0, width}, {0, 1}, {width - 1, width}};
    for (int i = 0; i < 6; ++i) {
        const int32_t start = static_cast<int32_t>(random() % width);
        // The length is at least 1 and at most width - start, so the segment is neither empty nor
        // past the width; the processor refuses both.
        segments.emplace_back(start, start + 1 + static_cast<int32_t>(random() % (width - start)));
    }
    return segments;
}

TEST(NeighbouringLinesProcessor, CountsAgainstDenseRows)
{
    std::mt19937 random(97);
    for (const int32_t width : {1, 2, 3, 7, 64, 2480}) {
        for (int round = 0; round < (width > 100 ? 6 : 30); ++round) {
            const CThreeRows rows = RandomThreeRows(random, width);
            for (const bool gray : {false, true}) {
                for (const bool invert : {false, true}) {
                    Processor processor;
                    SetProcessorRows(processor, rows, gray);
                    for (const auto& [start, end] : SegmentsOfWidth(random, width)) {
                        SCOPED_TRACE(testing::Message() << "width " << width << " gray " << gray << " invert " << invert
                                                        << " segment " << start << ".." << end);
                        std::vector<int> current(end - start);
                        for (int32_t x = start; x < end; ++x) {
                            current[x - start] = rows.Foreground(1, x, invert);
                        }
                        // ComputeCurrentLine reports page columns, not offsets in the segment,
                        // hence the shift by start.
                        const BWTesting::Strokes expectedCurrent = LineOfFlags(current, start);
                        Processor::CLine strokes;
                        processor.ComputeCurrentLine(strokes, invert, start, end);
                        EXPECT_EQ(LineOfProcessor(strokes), expectedCurrent);

                        Vtrl::CArray<uint8_t> counts;
                        processor.ComputeNeighbourCounts(strokes, counts, invert, start, end);
                        // The strokes of the call before are still in the array, so equality also
                        // shows that they are replaced and not appended to.
                        EXPECT_EQ(LineOfProcessor(strokes), expectedCurrent);
                        // Fatal on failure, because the loop below indexes counts up to this size.
                        ASSERT_EQ(counts.GetSize(), end - start);
                        for (int32_t x = start; x < end; ++x) {
                            int expected = 0;
                            for (int r = 0; r < 3; ++r) {
                                for (int32_t dx = -1; dx <= 1; ++dx) {
                                    // The pixel itself is left out, so the count runs from 0 to 8,
                                    // and it is taken for background pixels too. Neighbours beyond
                                    // the segment count as long as they are inside the image.
                                    expected += (r != 1 || dx != 0) ? rows.Foreground(r, x + dx, invert) : 0;
                                }
                            }
                            ASSERT_EQ(counts[x - start], expected) << "x " << x;
                        }
                        for (const Processor::TRow partner : {Processor::PreviousRow, Processor::NextRow}) {
                            for (const int32_t phase : {0, 1}) {
                                // Overwrites the neighbour counts and relies on the segment and
                                // inversion of the ComputeNeighbourCounts call above. The row
                                // constant also serves as the row index in the dense model.
                                processor.ComputeBlockCounts(partner, phase, counts);
                                ASSERT_EQ(counts.GetSize(), end - start);
                                for (int32_t x = start; x < end; ++x) {
                                    // With phase 0, column 4 pairs with 5 and 5 with 4. With phase
                                    // 1, column 4 pairs with 3, and column 0 with -1, which
                                    // Foreground counts as 0.
                                    const int32_t other = ((x - phase) & 1) != 0 ? x - 1 : x + 1;
                                    const int expected =
                                        rows.Foreground(1, x, invert) + rows.Foreground(partner, x, invert) +
                                        rows.Foreground(1, other, invert) + rows.Foreground(partner, other, invert);
                                    ASSERT_EQ(counts[x - start], expected)
                                        << "x " << x << " partner " << partner << " phase " << phase;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// The block pairs spelled out: phase 0 pairs (0, 1), (2, 3); phase 1 leaves column 0 alone and
// pairs (1, 2), (3, 4).
TEST(NeighbouringLinesProcessor, BlockPairsOfBothPhases)
{
    const BWTesting::Strokes current = {{0, 1}, {2, 3}, RleTerminator};
    const BWTesting::Strokes empty = {RleTerminator};
    Processor processor;
    processor.SetRunLengthLines(5, empty.data(), current.data(), empty.data());
    Processor::CLine strokes;
    Vtrl::CArray<uint8_t> counts;
    // Has to come before the block counts: it sets the segment [0, 5) they are made for.
    processor.ComputeNeighbourCounts(strokes, counts, false, 0, 5);
    processor.ComputeBlockCounts(Processor::NextRow, 0, counts);
    // Pixels 0 and 2 are black, so both full pairs hold one; column 4 pairs with column 5, outside
    // the width, and stays 0.
    EXPECT_EQ(std::vector<uint8_t>(counts.begin(), counts.end()), (std::vector<uint8_t>{1, 1, 1, 1, 0}));
    processor.ComputeBlockCounts(Processor::NextRow, 1, counts);
    // Column 0 counts only itself, (1, 2) holds pixel 2, and (3, 4) is empty.
    EXPECT_EQ(std::vector<uint8_t>(counts.begin(), counts.end()), (std::vector<uint8_t>{1, 1, 1, 0, 0}));
}

// Inverted at the image's edges: nothing left of column 0, right of the width, or in a row
// outside the image is foreground.
TEST(NeighbouringLinesProcessor, InvertedEdgesHaveNothingOutsideTheImage)
{
    const BWTesting::Strokes empty = {RleTerminator};
    Processor processor;
    processor.SetRunLengthLines(4, nullptr, empty.data(), empty.data());
    Processor::CLine strokes;
    Vtrl::CArray<uint8_t> counts;
    processor.ComputeNeighbourCounts(strokes, counts, true, 0, 4);
    EXPECT_EQ(LineOfProcessor(strokes), (BWTesting::Strokes{{0, 4}, RleTerminator}));
    // Column 0 has its right neighbour and two pixels of the next row, 3 together; column 1 has
    // two in its own row and three below, 5 together. The null previous row adds nothing.
    EXPECT_EQ(std::vector<uint8_t>(counts.begin(), counts.end()), (std::vector<uint8_t>{3, 5, 5, 3}));
    Processor::CLine extracted;
    // The static extraction accepts a segment that overhangs the image and reports positions
    // relative to its start: columns 0..3 seen from -1 become {1, 5}.
    Processor::ExtractRleLine(empty.data(), -1, 5, 4, extracted, true);
    EXPECT_EQ(LineOfProcessor(extracted), (BWTesting::Strokes{{1, 5}, RleTerminator}));
    const BWTesting::Strokes line = {{0, 2}, {3, 4}, RleTerminator};
    Processor::ExtractRleLine(line.data(), -1, 3, 4, extracted, false);
    EXPECT_EQ(LineOfProcessor(extracted), (BWTesting::Strokes{{1, 3}, RleTerminator}));
    // Only column 2 is white inside the image, at offset 3; column -1 stays background despite the
    // inversion.
    Processor::ExtractRleLine(line.data(), -1, 3, 4, extracted, true);
    EXPECT_EQ(LineOfProcessor(extracted), (BWTesting::Strokes{{3, 4}, RleTerminator}));
    // Column 3 is black and column 4 lies past the width, so only the terminator is left.
    Processor::ExtractRleLine(line.data(), 3, 5, 4, extracted, true);
    EXPECT_EQ(LineOfProcessor(extracted), (BWTesting::Strokes{RleTerminator}));
    // A gray row outside the image has no foreground either way.
    for (const bool invert : {false, true}) {
        Processor::ThresholdGrayLine(nullptr, -1, 5, 4, 10, extracted, invert);
        EXPECT_EQ(LineOfProcessor(extracted), (BWTesting::Strokes{RleTerminator}));
    }
}

TEST(NeighbouringLinesProcessor, SegmentsOutsideTheRowAreInternalErrors)
{
    const BWTesting::Strokes empty = {RleTerminator};
    Processor processor;
    Processor::CLine strokes;
    Vtrl::CArray<uint8_t> counts;
    // No rows have been set yet, so even a one-pixel segment is refused.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { processor.ComputeCurrentLine(strokes, false, 0, 1); }));
    processor.SetRunLengthLines(4, empty.data(), empty.data(), empty.data());
    // Empty, reversed, starting left of column 0, and ending past the width of 4.
    for (const auto& [start, end] : std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {3, 2}, {-1, 2}, {0, 5}}) {
        EXPECT_TRUE(
            TestSupport::RaisesInternalError([&] { processor.ComputeCurrentLine(strokes, false, start, end); }));
        EXPECT_TRUE(TestSupport::RaisesInternalError(
            [&] { processor.ComputeNeighbourCounts(strokes, counts, false, start, end); }));
    }
}

} // namespace NeighbouringLinesTesting
