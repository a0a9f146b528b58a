// Run-length line primitives against a dense model, with the format's edge cases.
#include "rle/rlelines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "rletestutil.h"

namespace {

using Image::CRleStroke;
using RleTest::Dense;
using RleTest::Strokes;
using RleTest::ToDense;
using RleTest::ToLine;

// A fixed pattern that fills the buffer before a write, so that a changed word shows where a
// function wrote.
constexpr CRleStroke Canary{0x1357, 0x2468};

// A line of strokes given as {start, end} pairs, terminator appended.
Strokes Line(std::initializer_list<std::pair<int, int>> strokes)
{
    // The pairs are taken as given, without sorting or checking, so tests can also build broken
    // lines such as {5, 3}. Ends are exclusive.
    Strokes line;
    for (const auto& [start, end] : strokes) {
        line.push_back({static_cast<int16_t>(start), static_cast<int16_t>(end)});
    }
    // The line functions get no length and find the end by this word. Line({}) is therefore one
    // word long, not zero.
    line.push_back(RleTerminator);
    return line;
}

// Runs `write` on room of `room` words followed by canaries; checks that the
// result ends inside the room and that nothing past its end (or, when the function
// may use the rest of its room as scratch, past the room) was touched.
enum class Scratch { None, Room };
Strokes WriteInRoom(int64_t room, const std::function<CRleStroke*(CRleStroke*)>& write, Scratch scratch = Scratch::None)
{
    // Eight canaries follow the room, so a small overrun lands inside the vector and is reported
    // by the loop below.
    std::vector<CRleStroke> buffer(static_cast<size_t>(room) + 8, Canary);
    CRleStroke* end = write(buffer.data());
    const int64_t used = end - buffer.data();
    // Even an empty result holds its terminator, so fewer than 1 word is a failure.
    EXPECT_GE(used, 1);
    EXPECT_LE(used, room);
    // By default each word after the returned end must be unchanged. With Scratch::Room the unused
    // part of the room may hold leftovers, so checking starts at the end of the room.
    const int64_t untouched = scratch == Scratch::Room ? room : used;
    for (size_t i = static_cast<size_t>(std::max<int64_t>(untouched, 0)); i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], Canary) << "word " << i << " past the end was written";
    }
    // The EXPECT checks do not stop the test, so the length is clamped to keep the copied range
    // valid even after a bad end pointer.
    return Strokes(buffer.begin(), buffer.begin() + std::clamp<int64_t>(used, 0, room));
}

// The terminator is included, and the room functions are fed with this count: an empty line counts
// as 1.
int64_t Words(const Strokes& line)
{
    return static_cast<int64_t>(line.size());
}

// --- Edge cases of the operations ------------------------------------------

struct CUnaryCase {
    const char* name;
    Strokes line;
    int width;
    Strokes expected;
};

TEST(InvertRleLine, EdgeCases)
{
    // The inverse consists of the gaps. For {0,2} {4,6} at width 9 they are {2,4} and {6,9}. A
    // stroke that starts at 0 leaves no gap before it, and one that ends at the width leaves none
    // after it, so no empty stroke may be written there.
    const CUnaryCase cases[] = {
        {"empty line of width 5", Line({}), 5, Line({{0, 5}})},
        {"full line", Line({{0, 5}}), 5, Line({})},
        {"middle stroke", Line({{2, 3}}), 5, Line({{0, 2}, {3, 5}})},
        {"starts at 0, ends before width", Line({{0, 2}, {4, 6}}), 9, Line({{2, 4}, {6, 9}})},
        {"ends at width", Line({{1, 2}, {4, 9}}), 9, Line({{0, 1}, {2, 4}})},
        {"width 1 black", Line({{0, 1}}), 1, Line({})},
        {"width 1 white", Line({}), 1, Line({{0, 1}})},
        {"widest white", Line({}), 32766, Line({{0, 32766}})},
        {"stroke to the widest end", Line({{5, 32766}}), 32766, Line({{0, 5}})},
        {"gap before the widest end", Line({{0, 32765}}), 32766, Line({{32765, 32766}})},
    };
    for (const CUnaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An inverse can be one stroke longer than its input: the empty line of 1 word becomes
        // {0,5} plus terminator, 2 words. The room therefore has to exceed the input's length.
        const Strokes out = WriteInRoom(RleInverseRoom(Words(c.line)),
                                        [&](CRleStroke* o) { return InvertRleLine(c.line.data(), o, c.width); });
        EXPECT_EQ(out, c.expected);
    }
}

// One expected line per operation is enough for both operand orders, since all three operations
// are symmetric.
struct CBinaryCase {
    const char* name;
    Strokes a;
    Strokes b;
    Strokes intersection;
    Strokes unionLine;
    Strokes exclusive;
};

TEST(MergeRleLines, EdgeCases)
{
    // Results must be in merged form. Strokes {0,4} and {4,8} share no pixel, yet their union and
    // exclusive-or are the single stroke {0,8}, because touching strokes are not a valid line. The
    // bridge case closes two gaps of this kind in one line.
    const CBinaryCase cases[] = {
        {"touching", Line({{0, 4}}), Line({{4, 8}}), Line({}), Line({{0, 8}}), Line({{0, 8}})},
        {"overlapping", Line({{0, 4}}), Line({{2, 6}}), Line({{2, 4}}), Line({{0, 6}}), Line({{0, 2}, {4, 6}})},
        {"equal", Line({{1, 3}, {5, 9}}), Line({{1, 3}, {5, 9}}), Line({{1, 3}, {5, 9}}), Line({{1, 3}, {5, 9}}),
         Line({})},
        {"both empty", Line({}), Line({}), Line({}), Line({}), Line({})},
        {"one empty", Line({{3, 7}}), Line({}), Line({}), Line({{3, 7}}), Line({{3, 7}})},
        {"equal starts", Line({{2, 5}}), Line({{2, 9}}), Line({{2, 5}}), Line({{2, 9}}), Line({{5, 9}})},
        {"equal ends", Line({{2, 9}}), Line({{5, 9}}), Line({{5, 9}}), Line({{2, 9}}), Line({{2, 5}})},
        {"one covers several", Line({{0, 20}}), Line({{1, 3}, {5, 7}, {9, 11}}), Line({{1, 3}, {5, 7}, {9, 11}}),
         Line({{0, 20}}), Line({{0, 1}, {3, 5}, {7, 9}, {11, 20}})},
        {"bridge", Line({{0, 2}, {4, 6}}), Line({{2, 4}}), Line({}), Line({{0, 6}}), Line({{0, 6}})},
        {"at the widest end", Line({{32760, 32766}}), Line({{32765, 32766}}), Line({{32765, 32766}}),
         Line({{32760, 32766}}), Line({{32760, 32765}})},
    };
    for (const CBinaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The exclusive-or can use as many strokes as both operands together: {0,20} against three
        // inner strokes gives four. The same room serves both operand orders.
        const int64_t room = RleMergeRoom(Words(c.a), Words(c.b));
        // The second pass exchanges the operands, so a function that treats its first argument
        // differently fails here.
        for (int swap = 0; swap < 2; ++swap) {
            const Strokes& a = swap != 0 ? c.b : c.a;
            const Strokes& b = swap != 0 ? c.a : c.b;
            EXPECT_EQ(WriteInRoom(room, [&](CRleStroke* o) { return IntersectRleLines(a.data(), b.data(), o); }),
                      c.intersection);
            EXPECT_EQ(WriteInRoom(room, [&](CRleStroke* o) { return UniteRleLines(a.data(), b.data(), o); }),
                      c.unionLine);
            EXPECT_EQ(WriteInRoom(room, [&](CRleStroke* o) { return XorRleLines(a.data(), b.data(), o); }),
                      c.exclusive);
        }
    }
}

TEST(XorRleLines, ReportsWhereTheNextLinesStart)
{
    // Each array holds one whole line and then the start of another. The strokes {0,1} and {7,8}
    // belong to those next lines and must not appear in the result.
    const Strokes a = {{1, 2}, {4, 6}, RleTerminator, {0, 1}};
    const Strokes b = {RleTerminator, {7, 8}};
    const CRleStroke* nextA = nullptr;
    const CRleStroke* nextB = nullptr;
    const Strokes out = WriteInRoom(3, [&](CRleStroke* o) { return XorRleLines(a.data(), b.data(), o, nextA, nextB); });
    EXPECT_EQ(out, Line({{1, 2}, {4, 6}}));
    // The first line of a takes 3 words with its terminator, and the first line of b is a
    // terminator alone, so the next lines start at offsets 3 and 1. The pointers are reported
    // separately because the two lines differ in length.
    EXPECT_EQ(nextA, a.data() + 3);
    EXPECT_EQ(nextB, b.data() + 1);
}

// The window runs from `from` up to but not including `to`. The line is cut to it first and `dx`
// is added afterwards.
struct CClipCase {
    const char* name;
    Strokes line;
    int from;
    int to;
    int dx;
    Strokes expected;
};

TEST(ClipAndShiftRleLine, EdgeCases)
{
    // In the first case {2,10} is cut to {4,6} and then moved by -4 to {0,2}. With the window 2 to
    // 12, strokes {1,4} {6,8} {10,14} become {2,4} {6,8} {10,12}, and -2 moves them to {0,2} {4,6}
    // {8,10}. A stroke that only meets the window's edge leaves nothing behind.
    const CClipCase cases[] = {
        {"inside one stroke, moved left", Line({{2, 10}}), 4, 6, -4, Line({{0, 2}})},
        {"empty window", Line({{2, 10}}), 5, 5, 0, Line({})},
        {"stroke covers the window", Line({{0, 30}}), 7, 19, 3, Line({{10, 22}})},
        {"whole line unmoved", Line({{1, 3}, {5, 8}}), 0, 9, 0, Line({{1, 3}, {5, 8}})},
        {"strokes inside copied and moved", Line({{1, 3}, {5, 8}, {10, 12}}), 0, 20, 7,
         Line({{8, 10}, {12, 15}, {17, 19}})},
        {"clipped at both sides", Line({{1, 4}, {6, 8}, {10, 14}}), 2, 12, -2, Line({{0, 2}, {4, 6}, {8, 10}})},
        {"stroke ends at from", Line({{1, 4}, {6, 8}}), 4, 8, 0, Line({{6, 8}})},
        {"stroke starts at to", Line({{1, 4}, {6, 8}}), 0, 6, 0, Line({{1, 4}})},
        {"nothing inside", Line({{1, 4}, {9, 12}}), 5, 8, 0, Line({})},
        {"empty line", Line({}), 0, 32766, 0, Line({})},
        {"to the widest end", Line({{0, 10}}), 0, 10, 32756, Line({{32756, 32766}})},
        // No line has pixels at 32767 or beyond: a window there is empty, and the terminator
        // must be neither taken for a stroke nor walked past.
        {"window at the terminator's start", Line({}), 32767, 32768, -2, Line({})},
        {"window past the widest line", Line({{0, 32766}}), 32767, 32800, -100, Line({})},
        {"window beyond 32767, empty line", Line({}), 40000, 70000, -40000, Line({})},
        {"window at the terminator's end", Line({}), 65535, 65536, -65535, Line({})},
        {"window from inside to past 32767, empty line", Line({}), 100, 32800, -100, Line({})},
        {"window from inside to past 32767", Line({{3, 9}, {32700, 32766}}), 5, 32771, -5,
         Line({{0, 4}, {32695, 32761}})},
        {"window ending at 32767", Line({{0, 32766}}), 32000, 32767, -32000, Line({{0, 766}})},
        {"window left of the line", Line({{0, 5}}), -40000, -30000, 40000, Line({})},
    };
    for (const CClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The room is just the input's own word count, since cutting to a window can drop or
        // shorten strokes but never add one.
        const Strokes out = WriteInRoom(
            Words(c.line), [&](CRleStroke* o) { return ClipAndShiftRleLine(c.line.data(), c.from, c.to, o, c.dx); });
        EXPECT_EQ(out, c.expected);
    }
}

// `lines` may hold more lines than `count`; the check must look only at the first `count` of them.
struct CCheckCase {
    const char* name;
    Strokes lines;
    int width;
    int count;
    bool valid;
};

TEST(CheckRleLines, EdgeCases)
{
    const Strokes empty = Line({});
    // The cases with a bad width or line count supply a single terminator, so the sizes have to be
    // refused before the lines are walked: looking for 32767 lines would read past the array.
    // Among the strokes, {0,2} {3,4} is the closest pair allowed, since one white pixel separates
    // them. The last case has a bad second line that a count of 1 must ignore.
    const CCheckCase cases[] = {
        {"width 0", empty, 0, 1, false},
        {"width 32767", empty, 32767, 1, false},
        {"negative width", empty, -5, 1, false},
        {"width 32766", Line({{0, 32766}}), 32766, 1, true},
        {"width 1", Line({{0, 1}}), 1, 1, true},
        {"count 0", {}, 10, 0, true},
        {"negative count", empty, 10, -1, false},
        {"32767 lines", empty, 10, 32767, false},
        {"touching strokes", Line({{0, 2}, {2, 4}}), 10, 1, false},
        {"one white pixel between", Line({{0, 2}, {3, 4}}), 10, 1, true},
        {"end beyond the width", Line({{3, 11}}), 10, 1, false},
        {"end at the width", Line({{3, 10}}), 10, 1, true},
        {"empty stroke", Line({{3, 3}}), 10, 1, false},
        {"reversed stroke", Line({{5, 3}}), 10, 1, false},
        {"negative start", Line({{-1, 3}}), 10, 1, false},
        {"descending strokes", Line({{5, 7}, {1, 3}}), 10, 1, false},
        {"second line bad", {RleTerminator, {4, 4}, RleTerminator}, 10, 2, false},
        {"two lines", {{1, 2}, RleTerminator, {4, 6}, RleTerminator}, 10, 2, true},
        {"only the lines counted", {{1, 2}, RleTerminator, {4, 4}, RleTerminator}, 10, 1, true},
    };
    for (const CCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckRleLines(c.lines.data(), c.width, c.count), c.valid);
    }
}

TEST(CheckRleLines, AcceptsTheMostLinesOfTheWidestWidth)
{
    Strokes lines;
    for (int y = 0; y < RleMaxLineCount; ++y) {
        // Starts vary from 0 to 99, and every stroke ends exactly at the greatest width, so each
        // line takes 2 words and touches the limit.
        lines.push_back({static_cast<int16_t>(y % 100), RleMaxWidth});
        lines.push_back(RleTerminator);
    }
    EXPECT_TRUE(CheckRleLines(lines.data(), RleMaxWidth, RleMaxLineCount));
    // With the width reduced by one, the same strokes end one pixel too far.
    EXPECT_FALSE(CheckRleLines(lines.data(), RleMaxWidth - 1, RleMaxLineCount));
}

// Used in both directions: `bits` is the input of BitsToRleLine and the expected output of
// RleLineToBits, while `line` takes the opposite part.
struct CBitsCase {
    const char* name;
    std::vector<uint8_t> bits;
    int width;
    bool onesAreBlack;
    Strokes line;
};

TEST(BitsToRleLine, EdgeCases)
{
    // Pixel 0 is the highest bit of the first byte. Bytes 0x01 0x80 therefore set pixels 7 and 8,
    // which must join into {7,9} across the byte border. At width 9 the byte 0x7F has only its top
    // bit inside the line, and that bit is 0, so the line is empty.
    const CBitsCase cases[] = {
        {"stroke closed at the width", {0xF0}, 4, true, Line({{0, 4}})},
        {"bits past the width ignored", {0xF0}, 3, true, Line({{0, 3}})},
        {"ones white", {0xFF}, 8, false, Line({})},
        {"zeros black", {0x00, 0x00}, 12, false, Line({{0, 12}})},
        {"alternating", {0xAA}, 8, true, Line({{0, 1}, {2, 3}, {4, 5}, {6, 7}})},
        {"across bytes", {0x01, 0x80}, 16, true, Line({{7, 9}})},
        {"last pixel black", {0x00, 0x01}, 16, true, Line({{15, 16}})},
        {"padding set, width 9", {0x00, 0x7F}, 9, true, Line({})},
        {"zero width reads nothing", {}, 0, true, Line({})},
        {"negative width reads nothing", {}, -3, false, Line({})},
    };
    for (const CBitsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A zero or negative width still yields a terminator, so the room is at least one word.
        // The function may use the rest of its room while working, hence Scratch::Room.
        const Strokes out = WriteInRoom(
            std::max(RleLineRoom(c.width), 1),
            [&](CRleStroke* o) { return BitsToRleLine(c.bits.data(), c.width, o, c.onesAreBlack); }, Scratch::Room);
        EXPECT_EQ(out, c.line);
    }
}

TEST(RleLineToBits, EdgeCases)
{
    // Rows are filled up to a multiple of 16 bits with white. Width 3 thus takes 2 bytes: with
    // ones black, {0,3} gives 0xE0 0x00, and with zeros black the padding bits are ones, giving
    // 0x1F 0xFF.
    const CBitsCase cases[] = {
        {"ones black, padded to 16 bits", {0xE0, 0x00}, 3, true, Line({{0, 3}})},
        {"zeros black, padding white", {0x1F, 0xFF}, 3, false, Line({{0, 3}})},
        {"across bytes", {0x01, 0xFF, 0xC0, 0x00}, 18, true, Line({{7, 18}})},
        {"long stroke", {0x3F, 0xFF, 0xFF, 0xFE}, 31, true, Line({{2, 31}})},
        {"in one byte", {0x30, 0x00}, 8, true, Line({{2, 4}})},
        {"two in one byte", {0x99, 0x00}, 8, true, Line({{0, 1}, {3, 5}, {7, 8}})},
        {"empty line", {0xFF, 0xFF}, 16, false, Line({})},
        {"zero width writes nothing", {}, 0, true, Line({})},
    };
    for (const CBitsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Four extra bytes hold a known value, so writing beyond the padded row is noticed by the
        // loop below.
        std::vector<uint8_t> out(c.bits.size() + 4, 0x5A);
        const Strokes line = c.line;
        // The return value is the word after the terminator, where the next line of a buffer would
        // begin.
        EXPECT_EQ(RleLineToBits(line.data(), out.data(), c.width, c.onesAreBlack), line.data() + line.size());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.bits.size())), c.bits);
        for (size_t i = c.bits.size(); i < out.size(); ++i) {
            EXPECT_EQ(out[i], 0x5A) << "byte " << i << " past the row was written";
        }
    }
}

// --- Random lines against the dense model ----------------------------------

const int Widths[] = {1, 2, 7, 8, 9, 31, 32, 33, 2480, 32766};
// These are passed to RandomRow, and the tests step through them by trial number, so adding a rate
// calls for enough trials to reach it.
const double ChangeRates[] = {0.0, 0.01, 0.1, 0.5, 0.97, 1.0};

// Besides the range of the strokes, this checks the merged form: {0,2} {2,4} would give the same
// pixels as {0,4} and pass a dense comparison, but fails here.
void ExpectValid(const Strokes& line, int width)
{
    EXPECT_TRUE(CheckRleLines(line.data(), width, 1));
}

// The result has the length of `a`, so `b` must be at least as long. A one-operand operation can
// pass the same row twice and ignore the second value.
Dense Combine(const Dense& a, const Dense& b, const std::function<bool(bool, bool)>& op)
{
    Dense result(a.size());
    for (size_t x = 0; x < a.size(); ++x) {
        result[x] = op(a[x], b[x]);
    }
    return result;
}

TEST(RleLinesOracle, OperationsEqualTheDenseResult)
{
    // The fixed seed makes a failure come back on the next run, and the trace below names the
    // width, rate and trial it came from.
    std::mt19937 random(20240611);
    for (const int width : Widths) {
        // Six trials at the widest width are just enough to pair each rate of the first line once
        // with each of the six rates of the second; the narrower widths go through the rates at
        // least six times.
        const int trials = width > 2480 ? 6 : 40;
        for (const double rateA : ChangeRates) {
            for (int trial = 0; trial < trials; ++trial) {
                SCOPED_TRACE(testing::Message() << "width " << width << " rate " << rateA << " trial " << trial);
                const double rateB = ChangeRates[static_cast<size_t>(trial) % std::size(ChangeRates)];
                const Dense denseA = RleTest::RandomRow(random, width, rateA);
                const Dense denseB = RleTest::RandomRow(random, width, rateB);
                const Strokes a = ToLine(denseA);
                const Strokes b = ToLine(denseB);
                // This is an ASSERT because the operations expect valid lines: with a bad input,
                // the failures that follow would say nothing about them.
                ASSERT_TRUE(CheckRleLines(a.data(), width, 1));
                ASSERT_LE(Words(a), RleLineRoom(width));

                const int64_t mergeRoom = RleMergeRoom(Words(a), Words(b));
                const Strokes both =
                    WriteInRoom(mergeRoom, [&](CRleStroke* o) { return IntersectRleLines(a.data(), b.data(), o); });
                const Strokes either =
                    WriteInRoom(mergeRoom, [&](CRleStroke* o) { return UniteRleLines(a.data(), b.data(), o); });
                const Strokes one =
                    WriteInRoom(mergeRoom, [&](CRleStroke* o) { return XorRleLines(a.data(), b.data(), o); });
                const Strokes inverse = WriteInRoom(RleInverseRoom(Words(a)),
                                                    [&](CRleStroke* o) { return InvertRleLine(a.data(), o, width); });
                for (const Strokes* line : {&both, &either, &one, &inverse}) {
                    ExpectValid(*line, width);
                    // No valid line needs more than RleLineRoom(width) words, so a result can be
                    // kept in a buffer sized by width alone, even where the merge needed more room
                    // to work in.
                    EXPECT_LE(Words(*line), RleLineRoom(width));
                }
                EXPECT_EQ(ToDense(both.data(), width), Combine(denseA, denseB, std::logical_and<>()));
                EXPECT_EQ(ToDense(either.data(), width), Combine(denseA, denseB, std::logical_or<>()));
                EXPECT_EQ(ToDense(one.data(), width), Combine(denseA, denseB, std::not_equal_to<>()));
                // Inversion has one operand, so the row is passed twice and the second value is
                // ignored.
                EXPECT_EQ(ToDense(inverse.data(), width), Combine(denseA, denseA, [](bool x, bool) { return !x; }));

                const Strokes twice = WriteInRoom(RleInverseRoom(Words(inverse)), [&](CRleStroke* o) {
                    return InvertRleLine(inverse.data(), o, width);
                });
                // Compared word by word, not only as pixels: a line has exactly one valid form, so
                // inverting twice must restore the same strokes.
                EXPECT_EQ(twice, a);
                // Both operands are the same memory. All strokes cancel, and only the terminator
                // may remain.
                const Strokes self = WriteInRoom(RleMergeRoom(Words(a), Words(a)),
                                                 [&](CRleStroke* o) { return XorRleLines(a.data(), a.data(), o); });
                EXPECT_EQ(self, Line({}));
            }
        }
    }
}

TEST(RleLinesOracle, ClipAndShiftEqualsTheDenseWindow)
{
    std::mt19937 random(77031);
    for (const int width : Widths) {
        for (int trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(testing::Message() << "width " << width << " trial " << trial);
            const Dense dense = RleTest::RandomRow(random, width, ChangeRates[trial % std::size(ChangeRates)]);
            const Strokes line = ToLine(dense);
            int from = std::uniform_int_distribution<int>(0, width)(random);
            int to = std::uniform_int_distribution<int>(0, width)(random);
            // Two independent draws may come in the wrong order, while the window needs `from` not
            // above `to`. Equal values are kept and give an empty window.
            if (from > to) {
                std::swap(from, to);
            }
            // The shift is limited so that the moved window stays between 0 and RleMaxWidth. For a
            // window from 2 to 7 the smallest shift is -2 and the largest is RleMaxWidth - 7.
            const int dx = std::uniform_int_distribution<int>(-from, RleMaxWidth - to)(random);
            const Strokes out = WriteInRoom(
                Words(line), [&](CRleStroke* o) { return ClipAndShiftRleLine(line.data(), from, to, o, dx); });
            ExpectValid(out, RleMaxWidth);
            // The shifted window may land anywhere up to the greatest width, so the comparison
            // covers that full width and not only the width of the source line.
            Dense expected(RleMaxWidth, false);
            for (int x = from; x < to; ++x) {
                expected[static_cast<size_t>(x + dx)] = dense[static_cast<size_t>(x)];
            }
            EXPECT_EQ(ToDense(out.data(), RleMaxWidth), expected);
        }
    }
}

TEST(RleLinesOracle, ClipAndShiftOfAnyWindowEqualsTheDenseWindow)
{
    // Windows anywhere the precondition allows, also wholly or partly outside [0, 32767).
    std::mt19937 random(90211);
    for (const int width : Widths) {
        for (int trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(testing::Message() << "width " << width << " trial " << trial);
            const Dense dense = RleTest::RandomRow(random, width, ChangeRates[trial % std::size(ChangeRates)]);
            const Strokes line = ToLine(dense);
            const int from = std::uniform_int_distribution<int>(-40000, 70000)(random);
            // The window is at most RleMaxWidth wide. This keeps the range of `dx` below from
            // being empty, as -from is at most RleMaxWidth - to only under that condition.
            const int to = from + std::uniform_int_distribution<int>(0, RleMaxWidth)(random);
            const int dx = std::uniform_int_distribution<int>(-from, RleMaxWidth - to)(random);
            const Strokes out = WriteInRoom(
                Words(line), [&](CRleStroke* o) { return ClipAndShiftRleLine(line.data(), from, to, o, dx); });
            ExpectValid(out, RleMaxWidth);
            Dense expected(RleMaxWidth, false);
            // Source pixels exist only from 0 to width, so the window is cut to that range before
            // reading. A window wholly outside makes the loop run zero times and expects an empty
            // line.
            for (int x = std::max(from, 0); x < std::min(to, width); ++x) {
                expected[static_cast<size_t>(x + dx)] = dense[static_cast<size_t>(x)];
            }
            EXPECT_EQ(ToDense(out.data(), RleMaxWidth), expected);
        }
    }
}

// Packs a dense row MSB first with the given polarity; bits past the width are
// random garbage in the input form and background in the output form.
std::vector<uint8_t> Pack(const Dense& row, bool onesAreBlack, size_t bytes, std::mt19937* garbage)
{
    std::vector<uint8_t> packed(bytes, 0);
    // The loop runs over the bits of the packed row, not over its pixels, so the padding is set as
    // well. `bytes` must be large enough for the row, or its tail is left out.
    for (size_t x = 0; x < bytes * 8; ++x) {
        bool bit;
        if (x < row.size()) {
            // A bit is 1 when the pixel's colour is the one that ones stand for: a black pixel
            // gives 1 if ones are black and 0 if zeros are.
            bit = row[x] == onesAreBlack;
        } else {
            // Background is white, which means 0 bits when ones are black and 1 bits otherwise.
            bit = garbage != nullptr ? ((*garbage)() & 1) != 0 : !onesAreBlack;
        }
        if (bit) {
            // Pixel 9, for example, goes to byte 1 with mask 0x40.
            packed[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }
    return packed;
}

TEST(RleLinesOracle, BitRowsRoundTripInBothPolarities)
{
    std::mt19937 random(5501);
    const int widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 2480, 32766};
    for (const int width : widths) {
        for (const bool onesAreBlack : {true, false}) {
            // With 24 trials each of the six rates is used four times for every width and
            // polarity.
            for (int trial = 0; trial < 24; ++trial) {
                SCOPED_TRACE(testing::Message()
                             << "width " << width << " ones black " << onesAreBlack << " trial " << trial);
                const Dense dense = RleTest::RandomRow(random, width, ChangeRates[trial % std::size(ChangeRates)]);
                const size_t inBytes = (static_cast<size_t>(width) + 7) / 8;
                // Exactly the bytes the row needs, so a read past them is an overrun.
                const std::vector<uint8_t> bits = Pack(dense, onesAreBlack, inBytes, &random);
                const Strokes line = WriteInRoom(
                    RleLineRoom(width),
                    [&](CRleStroke* o) { return BitsToRleLine(bits.data(), width, o, onesAreBlack); }, Scratch::Room);
                ExpectValid(line, width);
                // The padding bits are random, so equality here also shows that they had no
                // influence on the line.
                EXPECT_EQ(line, ToLine(dense));

                // Output rows are padded to 16 bits while input rows are padded only to 8: width
                // 17 reads 3 bytes but writes 4.
                const size_t outBytes = 2 * ((static_cast<size_t>(width) + 15) / 16);
                std::vector<uint8_t> row(outBytes + 3, 0xA5);
                EXPECT_EQ(RleLineToBits(line.data(), row.data(), width, onesAreBlack), line.data() + line.size());
                // The expected row has white padding, so the garbage of the input must not come
                // back and the bytes' old contents must be fully overwritten.
                EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + static_cast<long>(outBytes)),
                          Pack(dense, onesAreBlack, outBytes, nullptr));
                EXPECT_EQ(row[outBytes], 0xA5);
            }
        }
    }
}

TEST(RleLineToBits, WalksLinesOfABuffer)
{
    // Three lines in one buffer, the middle one empty. Each call starts where the previous one
    // returned, so a wrong return value would spoil the next row.
    const Strokes lines = {{1, 3}, RleTerminator, RleTerminator, {0, 8}, RleTerminator};
    // Two bytes are needed although the width is 8, because the row is padded to 16 bits.
    uint8_t row[2];
    const CRleStroke* next = RleLineToBits(lines.data(), row, 8, true);
    // Stroke {1,3} covers pixels 1 and 2, bits 0x40 and 0x20, which together make 0x60.
    EXPECT_EQ(row[0], 0x60);
    next = RleLineToBits(next, row, 8, true);
    // The row buffer is reused, so the empty line must clear the bits left by the line before it.
    EXPECT_EQ(row[0], 0x00);
    next = RleLineToBits(next, row, 8, true);
    EXPECT_EQ(row[0], 0xFF);
    // After the last line the pointer stands one past the buffer, which shows that all terminators
    // were consumed.
    EXPECT_EQ(next, lines.data() + lines.size());
}

TEST(CountRleLineWords, CountsTheTerminator)
{
    EXPECT_EQ(CountRleLineWords(Line({}).data()), 1);
    // Two strokes and the terminator make 3 words, the distance to the next line in a buffer.
    EXPECT_EQ(CountRleLineWords(Line({{0, 1}, {3, 4}}).data()), 3);
}

TEST(RleLineRoom, MatchesTheWorstLine)
{
    // The longest line of a given width changes colour at each pixel and begins with black. Width
    // 1 needs one stroke and width 4 needs two, at pixels 0 and 2, and the terminator adds one
    // word to each.
    EXPECT_EQ(RleLineRoom(1), 2);
    EXPECT_EQ(RleLineRoom(4), 3);
    for (const int width : Widths) {
        Dense alternating(static_cast<size_t>(width));
        // Starting with black at pixel 0 matters for odd widths: width 9 gets 5 strokes this way
        // and would get only 4 if it began with white.
        for (int x = 0; x < width; x += 2) {
            alternating[static_cast<size_t>(x)] = true;
        }
        EXPECT_EQ(Words(ToLine(alternating)), RleLineRoom(width)) << width;
    }
}

} // namespace
