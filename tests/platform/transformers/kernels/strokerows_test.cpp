// The stroke kernels and the speck finder against dense references on random black-and-white rows
// and pages.
#include "kernels/strokerows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cleaningreferences.h"
#include "kernels/regionrows.h"
#include "kernels/speckfinder.h"
#include "transformertesting.h"

namespace {

using namespace TransformerTesting;
using Image::CRleStroke;
using namespace Transformers;

const int StrokeWidths[] = {1, 2, 3, 7, 64, 65, 301};

// `write` into room for a line of `width` plus guards: the result must fit, be valid and leave
// the guards alone.
template <class Write> Strokes StrokesWritten(int width, Write write)
{
    constexpr CRleStroke Guard{0x1357, 0x2468};
    // Whether a kernel merges, splits or drops strokes, its result is still one line of `width`,
    // so the room for one such line has to be enough.
    const size_t room = size_t(RleLineRoom(width));
    Strokes buffer(room + 4, Guard);
    CRleStroke* end = write(buffer.data());
    EXPECT_LE(size_t(end - buffer.data()), room);
    for (size_t i = size_t(end - buffer.data()); i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], Guard);
    }
    Strokes line(buffer.data(), end);
    EXPECT_TRUE(IsValidLine(line, width));
    return line;
}

// One random row of `width` as a one-line dense image.
CDense RandomRow(std::mt19937& random, int width)
{
    // The first setting is one of four evenly spaced values: 0.1, about 0.23, about 0.37 and 0.5.
    return RandomBW(random, width, 1, 0.1 + 0.4 * double(random() % 4) / 3.0, 0);
}

TEST(StrokeRows, AlongTheRowAgainstDense)
{
    std::mt19937 random(31);
    for (const int width : StrokeWidths) {
        for (int k = 0; k < 40; ++k) {
            const CDense row = RandomRow(random, width);
            const Strokes line = ToLine(row.Row(0), width);
            const int a = int(random() % 6);
            const int b = int(random() % 6);
            // Widened strokes may meet and must then be merged: {3, 5} and {10, 12} widened by 3
            // on both sides reach {0, 8} and {7, 15}, which is the one stroke {0, 15}.
            EXPECT_EQ(
                StrokesWritten(width, [&](CRleStroke* out) { return WidenRleLine(line.data(), width, a, b, out); }),
                ToLine(WidenedRef(row, a, b).RowVector(0)))
                << width << " widen " << a << " " << b;
            // Narrowing takes no width because a shrinking stroke cannot leave the line. Widening
            // needs it to clip, and erosion needs it to know which strokes touch the right end.
            EXPECT_EQ(StrokesWritten(width, [&](CRleStroke* out) { return NarrowRleLine(line.data(), a, b, out); }),
                      ToLine(NarrowedRef(row, a, b).RowVector(0)))
                << width << " narrow " << a << " " << b;
            EXPECT_EQ(StrokesWritten(width, [&](CRleStroke* out) { return KeepLongRuns(line.data(), a, out); }),
                      ToLine(LongRunsRef(row, a).RowVector(0)))
                << width << " keep " << a;
            // Without a width the kernel cannot know how far the last stroke is from the end of
            // the line, so the white after it is not a gap it could fill.
            EXPECT_EQ(StrokesWritten(width, [&](CRleStroke* out) { return FillShortGaps(line.data(), a, out); }),
                      ToLine(GapsFilledRef(row, a).RowVector(0)))
                << width << " gaps " << a;
            // The reference handles both operations and both directions; `false` picks erosion and
            // the vertical amount of 0 keeps it within the row.
            EXPECT_EQ(StrokesWritten(width, [&](CRleStroke* out) { return ErodeRleLine(line.data(), width, a, out); }),
                      ToLine(ErodedOrDilatedRef(row, false, a, 0).RowVector(0)))
                << width << " erode " << a;
        }
    }
}

TEST(StrokeRows, HugeAmountsClipAtTheLine)
{
    // 12 + 32766 is 32778, above INT16_MAX, and 3 - 32766 is negative. The ends must therefore be
    // clipped to 0 and 20 before they are stored in a stroke.
    const Strokes line = {{3, 5}, {10, 12}, RleTerminator};
    EXPECT_EQ(StrokesWritten(20, [&](CRleStroke* out) { return WidenRleLine(line.data(), 20, 32766, 32766, out); }),
              (Strokes{{0, 20}, RleTerminator}));
    EXPECT_EQ(StrokesWritten(20, [&](CRleStroke* out) { return NarrowRleLine(line.data(), 32766, 32766, out); }),
              (Strokes{RleTerminator}));
    // Erosion keeps what touches the ends: outside the line counts as black.
    const Strokes ends = {{0, 4}, {8, 9}, {15, 20}, RleTerminator};
    // With an amount of 2, {0, 4} loses its right side and becomes {0, 2}, {8, 9} is too short and
    // vanishes, and {15, 20} loses its left side and becomes {17, 20}.
    EXPECT_EQ(StrokesWritten(20, [&](CRleStroke* out) { return ErodeRleLine(ends.data(), 20, 2, out); }),
              (Strokes{{0, 2}, {17, 20}, RleTerminator}));
}

TEST(StrokeRows, PaintAndDropRunsAgainstDense)
{
    std::mt19937 random(32);
    for (const int width : StrokeWidths) {
        for (int k = 0; k < 40; ++k) {
            const CDense row = RandomRow(random, width);
            const CDense paint = RandomRow(random, width);
            const Strokes line = ToLine(row.Row(0), width);
            const Strokes runs = ToLine(paint.Row(0), width);
            for (const bool black : {false, true}) {
                std::vector<uint8_t> expected = row.RowVector(0);
                for (int x = 0; x < width; ++x) {
                    if (paint.At(x, 0) != 0) {
                        // Painting overrides the line's own colour under the runs and leaves the
                        // rest. A line {2, 6} with runs {4, 8} becomes {2, 8} in black and {2, 4}
                        // in white.
                        expected[size_t(x)] = black ? 1 : 0;
                    }
                }
                EXPECT_EQ(
                    StrokesWritten(width,
                                   [&](CRleStroke* out) { return PaintRleRuns(line.data(), runs.data(), black, out); }),
                    ToLine(expected))
                    << width << " black " << black;
            }
            // Every other stroke dropped.
            Strokes removed;
            std::vector<uint8_t> kept = row.RowVector(0);
            // The last word of `line` is the terminator, so the loop stops before it. A blank line
            // has size 1 and drops nothing.
            for (size_t i = 0; i + 1 < line.size(); i += 2) {
                // The runs to drop are whole strokes copied from the line, in the line's order.
                // Parts of strokes are not tried here, so this test says nothing about them.
                removed.push_back(line[i]);
                std::fill(kept.begin() + line[i].Start, kept.begin() + line[i].End, uint8_t{0});
            }
            // The list is a run-length line of its own and needs its terminator even when nothing
            // was dropped.
            removed.push_back(RleTerminator);
            EXPECT_EQ(
                StrokesWritten(width, [&](CRleStroke* out) { return DropRuns(line.data(), removed.data(), out); }),
                ToLine(kept));
        }
    }
}

// The specks the finder reports for a dense page, as a dense page of the removed pixels.
CDense FoundSpecks(const CDense& page, int64_t maxArea, bool four, const CRegionRows* inside)
{
    // The finder has a fixed order of calls: lines from 0 upwards, then Finish, then the queries.
    // A speck can be judged only when no later line can add pixels to it.
    CSpeckFinder finder(maxArea, four, inside);
    for (int y = 0; y < page.height; ++y) {
        // The line is a temporary that is gone after this statement, so the finder must take what
        // it needs during the call and not keep the pointer.
        finder.AddLine(y, ToLine(page.Row(y), page.width).data());
    }
    finder.Finish();
    CDense found(page.width, page.height, 1);
    for (int y = 0; y < page.height; ++y) {
        const std::vector<uint8_t> row = ToDense(finder.GetSpeckRuns(y), page.width);
        std::copy(row.begin(), row.end(), found.Row(y));
    }
    return found;
}

// XOR rather than clearing is used to take the found pixels out of a page: if the finder reported
// a white pixel, XOR would turn it black and the comparison would fail, whereas clearing would
// hide the mistake.
CDense Xor(const CDense& a, const CDense& b)
{
    CDense out = a;
    for (size_t i = 0; i < out.bytes.size(); ++i) {
        out.bytes[i] = uint8_t(a.bytes[i] ^ b.bytes[i]);
    }
    return out;
}

TEST(SpeckFinder, AgainstFloodFill)
{
    std::mt19937 random(33);
    const int64_t areas[] = {1, 2, 5, 40, 1000};
    for (int k = 0; k < 60; ++k) {
        const int width = 1 + int(random() % 70);
        const int height = 1 + int(random() % 60);
        // The same index k % 5 picks the density and the area limit, so limit 1 goes with 0.05 and
        // limit 1000 with 0.45. Connectivity alternates with k, so ten rounds in a row pair each
        // limit with both kinds.
        const CDense page = RandomBW(random, width, height, 0.05 + 0.1 * double(k % 5), 0.2);
        const int64_t area = areas[k % 5];
        const bool four = k % 2 == 0;
        const CDense expected = SpecksRemovedRef(page, area, four);
        EXPECT_TRUE(SameImage(Xor(page, FoundSpecks(page, area, four, nullptr)), expected))
            << width << " x " << height << " area " << area << " four " << four;
        // Inside a region: only the specks wholly inside.
        const std::vector<Vtrl::CRect> rects = RandomRects(random, width, height);
        // The region's window is the page itself, so row y of the region belongs to line y of the
        // page without an offset.
        const CRegionRows inside(rects.data(), int32_t(rects.size()), {0, 0, width, height});
        EXPECT_TRUE(SameImage(Xor(page, FoundSpecks(page, area, four, &inside)),
                              SpecksRemovedRef(page, area, four, RectsMask(rects, width, height))))
            << width << " x " << height << " area " << area << " four " << four << " in a region";
    }
}

TEST(SpeckFinder, ConnectivityDecidesDiagonals)
{
    // A diagonal line of 4 pixels: one area of 4 when 8-connected, four points when 4-connected.
    CDense page(6, 4, 1);
    // The pixels are (1, 0), (2, 1), (3, 2) and (4, 3), which touch at corners and share no side.
    for (int i = 0; i < 4; ++i) {
        page.At(i + 1, i) = 1;
    }
    EXPECT_TRUE(SameImage(FoundSpecks(page, 3, false, nullptr), CDense(6, 4, 1)));
    EXPECT_TRUE(SameImage(FoundSpecks(page, 3, true, nullptr), page));
    // The limit is inclusive: the area of 4 stays at limit 3 and is removed at limit 4.
    EXPECT_TRUE(SameImage(FoundSpecks(page, 4, false, nullptr), page));
}

TEST(SpeckFinder, AreaMeansPixelsNotExtent)
{
    // A line 1 pixel high and 30 long has area 30: a speck for 30, not for 29; a U shape whose
    // runs join only on the last line is one area.
    CDense page(40, 6, 1);
    for (int x = 2; x < 32; ++x) {
        page.At(x, 0) = 1;
    }
    // The two arms of the U, in columns 3 and 9. Row 1 stays white, which keeps the U apart from
    // the line in row 0.
    for (int y = 2; y < 6; ++y) {
        page.At(3, y) = 1;
        page.At(9, y) = 1;
    }
    // Until this row the arms are two separate areas of 3 pixels each; here their counts have to
    // be added together.
    for (int x = 3; x < 10; ++x) {
        page.At(x, 5) = 1;
    }
    // Each arm counts 4 pixels with its corner, and 5 more lie between them in the bottom row, 13
    // in all.
    const int64_t uArea = 4 + 4 + 5;
    EXPECT_TRUE(SameImage(FoundSpecks(page, 30, false, nullptr), page));
    CDense onlyU = page;
    for (int x = 2; x < 32; ++x) {
        onlyU.At(x, 0) = 0;
    }
    EXPECT_TRUE(SameImage(FoundSpecks(page, 29, false, nullptr), onlyU));
    // At limit 12 nothing may be found. Had the arms been counted apart, each would be small
    // enough to be reported.
    EXPECT_TRUE(SameImage(FoundSpecks(page, uArea - 1, false, nullptr), CDense(40, 6, 1)));
    // Huge limits do not overflow.
    EXPECT_TRUE(SameImage(FoundSpecks(page, INT64_MAX - 1, true, nullptr), page));
}

TEST(SpeckFinder, RefusesMisuse)
{
    EXPECT_THROW(CSpeckFinder(0, false, nullptr), Vtrl::CInternalError);
    CSpeckFinder finder(2, false, nullptr);
    const Strokes empty = {RleTerminator};
    // The first line must be number 0. The refused call leaves the finder usable, as the correct
    // line is accepted next.
    EXPECT_THROW(finder.AddLine(1, empty.data()), Vtrl::CInternalError);
    finder.AddLine(0, empty.data());
    EXPECT_THROW(finder.GetSpeckRuns(0), Vtrl::CInternalError);
    finder.Finish();
    EXPECT_TRUE(IsRleTerminator(finder.GetSpeckRuns(0)[0]));
    // One line was added, and a query past it gives a blank line rather than an error.
    EXPECT_TRUE(IsRleTerminator(finder.GetSpeckRuns(5)[0]));
    EXPECT_THROW(finder.Finish(), Vtrl::CInternalError);
}

} // namespace
