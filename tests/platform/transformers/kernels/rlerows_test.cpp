// Run-length line kernels against dense rows, and the region rows they are given.
#include "kernels/rlerows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kernels/regionrows.h"
#include "transformertesting.h"

namespace {

using namespace TransformerTesting;
using Image::CRleStroke;

const int RleWidths[] = {1, 2, 3, 7, 64, 65, 300, 32766};

// Runs `write` into room of `room` words plus guards; the result must fit the room, be a valid
// line of `width` and leave the guards alone.
template <class Write> Strokes Written(int64_t room, int width, Write write)
{
    // The whole buffer starts as this value, so a changed cell gives away a stray write. Four
    // cells lie past the room to catch an overrun.
    constexpr CRleStroke Guard{0x1357, 0x2468};
    Strokes buffer(size_t(room) + 4, Guard);
    CRleStroke* end = write(buffer.data());
    EXPECT_LE(end - buffer.data(), room);
    // The check starts at the returned end, not at the end of the room, so spare words inside the
    // room must stay untouched too. With a room of 6 and a line of 3 words, cells 3 to 9 are
    // compared.
    for (size_t i = size_t(end - buffer.data()); i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], Guard);
    }
    // The copy runs up to the returned end, terminator included. Comparing it with ToLine
    // therefore also checks the pointer that the kernel returned.
    Strokes line(buffer.data(), end);
    EXPECT_TRUE(IsValidLine(line, width));
    return line;
}

TEST(RleRows, MirrorAgainstDense)
{
    std::mt19937 random(11);
    for (const int width : RleWidths) {
        for (int k = 0; k < 20; ++k) {
            const Strokes line = RandomLine(random, width, k % 2 ? 0.5 : 0.05);
            std::vector<uint8_t> expected = ToDense(line.data(), width);
            // With one byte per pixel, reversing the bytes moves pixel x to width - 1 - x. Ends
            // are exclusive, so a stroke {3, 5} in a line of 20 has to become {15, 17}.
            std::reverse(expected.begin(), expected.end());
            const Strokes out = Written(RleLineRoom(width), width, [&](CRleStroke* o) {
                return Transformers::MirrorRleLine(line.data(), width, o);
            });
            ASSERT_EQ(out, ToLine(expected)) << "width " << width;
        }
    }
}

TEST(RleRows, InversionInsideRuns)
{
    std::mt19937 random(12);
    for (const int width : RleWidths) {
        for (int k = 0; k < 20; ++k) {
            const Strokes line = RandomLine(random, width);
            // The first round has no runs at all, so the kernel must hand back the line unchanged.
            const Strokes runs = k == 0 ? Strokes{RleTerminator} : RandomLine(random, width, 0.1);
            const std::vector<uint8_t> a = ToDense(line.data(), width);
            const std::vector<uint8_t> b = ToDense(runs.data(), width);
            std::vector<uint8_t> expected(a.size());
            for (size_t i = 0; i < a.size(); ++i) {
                // Pixels are 0 or 1, so XOR flips those under a run. A line {2, 6} with runs {4,
                // 8} gives {2, 4} and {6, 8}. ToLine sees pixels and not the original strokes, so
                // where results touch, as for {0, 3} with runs {3, 5}, one stroke {0, 5} is
                // expected.
                expected[i] = a[i] ^ b[i];
            }
            const Strokes out = Written(RleLineRoom(width), width, [&](CRleStroke* o) {
                return Transformers::InvertRleLineInRuns(line.data(), runs.data(), o);
            });
            ASSERT_EQ(out, ToLine(expected)) << "width " << width;
        }
    }
}

TEST(RleRows, CutTakesTheSourceInsideAndTheFillOutside)
{
    std::mt19937 random(13);
    for (int k = 0; k < 400; ++k) {
        const int sourceWidth = 1 + int(random() % 200);
        const int width = 1 + int(random() % 200);
        // The offset is the source column under output column 0, from -200 to 199. With both
        // widths up to 200, the output may lie wholly before the source, overlap it in part or
        // start past its end.
        const int sourceLeft = int(random() % 400) - 200;
        const bool fillBlack = (k % 2) != 0;
        const Strokes source = RandomLine(random, sourceWidth);
        // Inside runs: random, but only where the source pixel exists.
        std::vector<uint8_t> inside = ToDense(RandomLine(random, width, 0.1).data(), width);
        for (int x = 0; x < width; ++x) {
            const int sx = x + sourceLeft;
            if (sx < 0 || sx >= sourceWidth) {
                // The kernel's precondition is that inside runs cover existing source pixels. The
                // reference needs it as well, since it indexes the source at x + sourceLeft
                // without a check.
                inside[size_t(x)] = 0;
            }
        }
        const Strokes insideLine = ToLine(inside);
        const std::vector<uint8_t> dense = ToDense(source.data(), sourceWidth);
        std::vector<uint8_t> expected(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) {
            expected[size_t(x)] = inside[size_t(x)] ? dense[size_t(x + sourceLeft)] : uint8_t(fillBlack);
        }
        // The source strokes are in source columns, the inside runs in output columns. For source
        // {4, 9}, offset 3, inside {0, 4}, width 6 and black fill, columns 0 to 3 read source
        // pixels 3 to 6 and columns 4 and 5 are filled, which gives the single stroke {1, 6}.
        const Strokes out = Written(RleLineRoom(width), width, [&](CRleStroke* o) {
            return Transformers::CutRleLine(source.data(), sourceLeft, insideLine.data(), width, fillBlack, o);
        });
        ASSERT_EQ(out, ToLine(expected)) << "case " << k;
    }
    // A row outside the source image: only fill.
    const CRleStroke empty[1] = {RleTerminator};
    CRleStroke out[4];
    // Without inside runs a null source is allowed. Black fill takes 2 words: the stroke {0, 5}
    // and the terminator.
    EXPECT_EQ(Transformers::CutRleLine(nullptr, 0, empty, 5, true, out) - out, 2);
    EXPECT_EQ(out[0], (CRleStroke{0, 5}));
    // White fill leaves no stroke, so the terminator is the one word written.
    EXPECT_EQ(Transformers::CutRleLine(nullptr, 0, empty, 5, false, out) - out, 1);
}

TEST(RleRows, DoublingRepeatsEveryPixel)
{
    std::mt19937 random(14);
    // The output is twice as wide, so 16383 leads to 32766, the largest width in RleWidths.
    for (const int width : {1, 2, 17, 300, 16383}) {
        const Strokes line = RandomLine(random, width);
        const std::vector<uint8_t> dense = ToDense(line.data(), width);
        std::vector<uint8_t> expected;
        for (const uint8_t v : dense) {
            // Two copies of each pixel double both ends of a stroke, {3, 5} becoming {6, 10},
            // while the number of strokes stays the same.
            expected.insert(expected.end(), 2, v);
        }
        const Strokes out = Written(RleLineRoom(2 * width), 2 * width,
                                    [&](CRleStroke* o) { return Transformers::DoubleRleLine(line.data(), o); });
        EXPECT_EQ(out, ToLine(expected));
        EXPECT_EQ(Transformers::RleLineWords(line.data()), int(line.size()));
    }
}

TEST(RegionRows, RowsOfUnionsClippedToTheWindow)
{
    std::mt19937 random(15);
    for (int k = 0; k < 200; ++k) {
        std::vector<Vtrl::CRect> rects;
        // From 0 to 5 rectangles. With none, data() may be null and the region must come out
        // empty.
        const int count = int(random() % 6);
        for (int i = 0; i < count; ++i) {
            const int left = int(random() % 80) - 20;
            const int top = int(random() % 80) - 20;
            // Some empty ones, which add nothing.
            rects.push_back({left, top, left + int(random() % 40), top + int(random() % 40)});
        }
        const int wl = int(random() % 30) - 10;
        const int wt = int(random() % 30) - 10;
        const Vtrl::CRect window(wl, wt, wl + 1 + int(random() % 60), wt + 1 + int(random() % 60));
        const Transformers::CRegionRows rows(rects.data(), count, window);
        ASSERT_EQ(rows.GetWidth(), window.Width());
        ASSERT_EQ(rows.GetHeight(), window.Height());
        bool any = false;
        bool all = true;
        // Two rows above and two below the window are asked for as well; they must read as blank
        // lines.
        for (int y = -2; y < rows.GetHeight() + 2; ++y) {
            std::vector<uint8_t> expected(size_t(rows.GetWidth()), 0);
            for (int x = 0; x < rows.GetWidth(); ++x) {
                // Rectangles are in page coordinates, rows and columns count from the window's
                // corner. With window.left at -10, column 0 is page column -10.
                const Vtrl::CPoint p{window.left + x, window.top + y};
                for (const Vtrl::CRect& r : rects) {
                    expected[size_t(x)] |= uint8_t(r.Contains(p) && y >= 0 && y < rows.GetHeight());
                }
                // The blank rows outside the window are left out here, as they would always turn
                // `all` false.
                if (y >= 0 && y < rows.GetHeight()) {
                    any = any || expected[size_t(x)] != 0;
                    all = all && expected[size_t(x)] != 0;
                }
            }
            const CRleStroke* row = rows.GetRow(y);
            ASSERT_EQ(Strokes(row, row + Transformers::RleLineWords(row)), ToLine(expected)) << "case " << k;
        }
        EXPECT_EQ(rows.IsEmpty(), !any);
        EXPECT_EQ(rows.IsFull(), all);
    }
}

TEST(RegionRows, RefusesWindowsItCannotHold)
{
    EXPECT_THROW(Transformers::CRegionRows(nullptr, 0, Vtrl::CRect(0, 0, 0, 5)), Vtrl::CInternalError);
    EXPECT_THROW(Transformers::CRegionRows(nullptr, 0, Vtrl::CRect(0, 0, RleMaxWidth + 1, 5)), Vtrl::CInternalError);
    EXPECT_THROW(Transformers::CRegionRows(nullptr, 1, Vtrl::CRect(0, 0, 5, 5)), Vtrl::CInternalError);
    // Rectangles far outside the window, at the int32 limits, are simply clipped away.
    const Vtrl::CRect far[] = {{INT32_MIN, INT32_MIN, INT32_MAX, -1}, {-5, 2, INT32_MAX, 3}};
    // The first rectangle ends at y = -1, above the window, so row 0 is blank. The second covers
    // row 2 across all 10 columns. INT32_MAX - INT32_MIN does not fit in int32, so the edges must
    // be clipped before any extent is computed from them.
    const Transformers::CRegionRows rows(far, 2, Vtrl::CRect(0, 0, 10, 4));
    EXPECT_EQ(rows.GetRow(0)[0], RleTerminator);
    EXPECT_EQ(rows.GetRow(2)[0], (CRleStroke{0, 10}));
}

} // namespace
