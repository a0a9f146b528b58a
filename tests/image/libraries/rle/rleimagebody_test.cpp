// The page body of run-length lines: validity check, word count and the exclusive-or of pages.
#include "rle/rleimagebody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Vtrl/errors.h"
#include "rle/rlelines.h"
#include "rletestutil.h"

namespace {

using Image::CRleStroke;
using RleTest::Dense;
using RleTest::Strokes;

// A page as its dense rows.
using Page = std::vector<Dense>;

// The rate passed to RandomRow is 0.0 on every third row and wherever y is a multiple of 7, and
// otherwise runs from 0.05 to 0.30: row 4 gets 0.20, row 5 gets 0.25, row 6 gets 0.0. One page
// thus mixes different kinds of lines.
Page RandomPage(std::mt19937& random, int width, int lines)
{
    Page page;
    for (int y = 0; y < lines; ++y) {
        page.push_back(RleTest::RandomRow(random, width, y % 3 == 0 ? 0.0 : 0.05 * (y % 7)));
    }
    return page;
}

// A body holding the page's lines with `spareWords` unused words of room after them.
CRLEImageDataPtr MakeBody(const Page& page, int width, int spareWords = 0)
{
    Strokes words;
    for (const Dense& row : page) {
        const Strokes line = RleTest::ToLine(row);
        words.insert(words.end(), line.begin(), line.end());
    }
    // The width comes from the caller and is not checked against the rows, so both must agree. The
    // third argument is the whole room in words, spare words included.
    CRLEImageDataPtr body = CRLEImageData::Create(width, static_cast<int32_t>(page.size()),
                                                  static_cast<int32_t>(words.size()) + spareWords);
    std::copy(words.begin(), words.end(), body->GetStrokes());
    // The filler is a stroke, not a terminator, so a walk that went past the page's last line
    // would pick up pixels instead of stopping early. With no spare words nothing is written.
    std::fill_n(body->GetStrokes() + words.size(), spareWords, CRleStroke{0x0101, 0x0202});
    return body;
}

// The dense rows of a body, read through the line walk.
Page ToPage(const CRLEImageDataPtr& body)
{
    Page page;
    const CRleStroke* line = GetRleStrokeData(body);
    // Lines have no index: the start of line y is known only after walking the lines before it.
    // CountRleLineWords includes the terminator, so a line {1,2} plus terminator advances the
    // pointer by 2.
    for (int y = 0; y < GetRleDataHeight(body); ++y) {
        page.push_back(RleTest::ToDense(line, GetRleDataWidth(body)));
        line += CountRleLineWords(line);
    }
    return page;
}

// MakeBody turns each of these rows into a lone terminator, so a page of n empty lines uses
// exactly n words.
Page EmptyPage(int width, int lines)
{
    return Page(static_cast<size_t>(lines), Dense(static_cast<size_t>(width), false));
}

TEST(RleImageData, CreatedBodyHoldsOneReferenceAndItsSizes)
{
    // Three empty lines take 3 words and the spare room adds 2. GetWordCount reports the room, 5,
    // while GetRleImageDataWordCount walks the lines and reports the 3 in use.
    const CRLEImageDataPtr body = MakeBody(EmptyPage(5, 3), 5, 2);
    EXPECT_EQ(body->GetRefCount(), 1);
    EXPECT_EQ(GetRleDataWidth(body), 5);
    EXPECT_EQ(GetRleDataHeight(body), 3);
    EXPECT_EQ(body->GetWordCount(), 5);
    EXPECT_EQ(GetRleImageDataWordCount(body), 3);
    EXPECT_EQ(GetRleImageDataWordCount(CRLEImageDataPtr()), 0);
    EXPECT_TRUE(IsValidRleImageData(body));
    // Copying the pointer shares the body instead of cloning it, so the count seen through the
    // first pointer rises to 2.
    const CRLEImageDataPtr shared = body;
    EXPECT_EQ(body->GetRefCount(), 2);
}

TEST(RleImageData, AccessorsRefuseNull)
{
    const CRLEImageDataPtr none;
    EXPECT_THROW(GetRleDataWidth(none), Vtrl::CInternalError);
    EXPECT_THROW(GetRleDataHeight(none), Vtrl::CInternalError);
    EXPECT_THROW(GetRleStrokeData(none), Vtrl::CInternalError);
    // A negative word count is refused at creation, whereas bad widths and line counts are
    // accepted there and found later by IsValidRleImageData.
    EXPECT_THROW(CRLEImageData::Create(1, 1, -1), Vtrl::CInternalError);
}

TEST(RleImageData, ValidityEdgeCases)
{
    // A null body counts as valid, although the accessors throw on it.
    EXPECT_TRUE(IsValidRleImageData(CRLEImageDataPtr()));
    EXPECT_TRUE(IsValidRleImageData(MakeBody(EmptyPage(RleMaxWidth, RleMaxLineCount), RleMaxWidth)));
    EXPECT_TRUE(IsValidRleImageData(MakeBody(EmptyPage(1, 1), 1)));

    struct CSizeCase {
        const char* name;
        int width;
        int lines;
        bool valid;
    };
    const CSizeCase sizes[] = {
        {"width 32767", 32767, 2, false}, {"width 0", 0, 2, false},         {"negative width", -4, 2, false},
        {"no lines", 8, 0, false},        {"32767 lines", 8, 32767, false}, {"ordinary", 8, 2, true},
    };
    for (const CSizeCase& c : sizes) {
        SCOPED_TRACE(c.name);
        // The body gets exactly one terminator per line, so the words themselves are well formed
        // and only the width or the line count can decide the result.
        const int lines = std::max(c.lines, 0);
        CRLEImageDataPtr body = CRLEImageData::Create(c.width, c.lines, lines);
        std::fill_n(body->GetStrokes(), lines, RleTerminator);
        EXPECT_EQ(IsValidRleImageData(body), c.valid);
    }
}

TEST(RleImageData, DamagedBodiesAreNotValid)
{
    std::mt19937 random(3301);
    const Page page = RandomPage(random, 40, 6);
    {
        SCOPED_TRACE("spare room");
        EXPECT_TRUE(IsValidRleImageData(MakeBody(page, 40, 5)));
    }
    {
        SCOPED_TRACE("guard overwritten");
        CRLEImageDataPtr body = MakeBody(page, 40, 1);
        // The index is the whole room, spare word included, so this hits the word just behind the
        // room. The check reads that guard word and expects something other than a terminator.
        body->GetStrokes()[body->GetWordCount()] = RleTerminator;
        EXPECT_FALSE(IsValidRleImageData(body));
    }
    {
        SCOPED_TRACE("leading terminator missing");
        CRLEImageDataPtr body = MakeBody(page, 40);
        // The word before the first line must be a terminator too; a stroke there makes the body
        // invalid even though all its lines are intact.
        body->GetStrokes()[-1] = CRleStroke{0, 1};
        EXPECT_FALSE(IsValidRleImageData(body));
    }
    {
        SCOPED_TRACE("last line runs past the room");
        // The first line is the lone terminator. The second has two good strokes but the room of 3
        // words ends before its terminator, so the walk must stop at the room and fail.
        CRLEImageDataPtr body = CRLEImageData::Create(40, 2, 3);
        const CRleStroke words[] = {RleTerminator, {1, 2}, {4, 5}};
        std::copy(std::begin(words), std::end(words), body->GetStrokes());
        EXPECT_FALSE(IsValidRleImageData(body));
    }
    {
        SCOPED_TRACE("fewer words than lines");
        // Even an empty line needs its terminator, so 3 lines cannot fit in 2 words.
        CRLEImageDataPtr body = CRLEImageData::Create(40, 3, 2);
        std::fill_n(body->GetStrokes(), 2, RleTerminator);
        EXPECT_FALSE(IsValidRleImageData(body));
    }
    {
        SCOPED_TRACE("stroke past the width");
        CRLEImageDataPtr body = CRLEImageData::Create(40, 1, 2);
        // Stroke ends are exclusive, so 40 is the largest end allowed in a line of width 40.
        body->GetStrokes()[0] = CRleStroke{30, 41};
        body->GetStrokes()[1] = RleTerminator;
        EXPECT_FALSE(IsValidRleImageData(body));
    }
    {
        SCOPED_TRACE("touching strokes");
        CRLEImageDataPtr body = CRLEImageData::Create(40, 1, 3);
        // Strokes 1 to 4 and 4 to 6 have no white pixel between them; the valid form is the single
        // stroke {1, 6}.
        const CRleStroke words[] = {{1, 4}, {4, 6}, RleTerminator};
        std::copy(std::begin(words), std::end(words), body->GetStrokes());
        EXPECT_FALSE(IsValidRleImageData(body));
    }
}

// The reference result, computed pixel by pixel. It is as tall as the taller page, and pixels
// outside a page count as white, so a row found in only one page comes through unchanged.
Page XorPages(const Page& a, const Page& b, int width)
{
    Page result = EmptyPage(width, static_cast<int>(std::max(a.size(), b.size())));
    for (size_t y = 0; y < result.size(); ++y) {
        for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
            // The bounds are tested before the pixel is read, which lets either page be shorter or
            // narrower than the result.
            const bool inA = y < a.size() && x < a[y].size() && a[y][x];
            const bool inB = y < b.size() && x < b[y].size() && b[y][x];
            result[y][x] = inA != inB;
        }
    }
    return result;
}

TEST(RleImageData, XorEqualsTheDensePages)
{
    std::mt19937 random(9127);
    for (const int width : {1, 9, 33, 2480}) {
        SCOPED_TRACE(width);
        const Page a = RandomPage(random, width, 17);
        const Page b = RandomPage(random, width, 17);
        // Only the first operand has spare room, so the room check below can tell used words from
        // allotted ones.
        const CRLEImageDataPtr bodyA = MakeBody(a, width, 3);
        const CRLEImageDataPtr bodyB = MakeBody(b, width);
        CRLEImageDataPtr out;
        XorRleImages(out, bodyA, bodyB);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->GetRefCount(), 1);
        EXPECT_TRUE(IsValidRleImageData(out));
        // The result's room is the sum of the words used by both operands, without the 3 spare
        // ones. The exclusive-or may need fewer, so this is room and not the used count.
        EXPECT_EQ(out->GetWordCount(), GetRleImageDataWordCount(bodyA) + GetRleImageDataWordCount(bodyB));
        EXPECT_EQ(ToPage(out), XorPages(a, b, width));
    }
}

TEST(RleImageData, XorOfEqualPagesIsEmpty)
{
    std::mt19937 random(412);
    const Page page = RandomPage(random, 100, 10);
    const CRLEImageDataPtr body = MakeBody(page, 100);
    CRLEImageDataPtr out;
    // Passing one body as both operands cancels every pixel. The size stays 100 by 10, and each
    // line shrinks to its terminator, which gives the 10 used words expected below.
    XorRleImages(out, body, body);
    ASSERT_TRUE(out);
    EXPECT_EQ(GetRleDataWidth(out), 100);
    EXPECT_EQ(ToPage(out), EmptyPage(100, 10));
    EXPECT_EQ(GetRleImageDataWordCount(out), 10);
}

TEST(RleImageData, XorOfPagesOfDifferentSizes)
{
    std::mt19937 random(8810);
    const Page shortPage = RandomPage(random, 30, 10);
    const Page tallPage = RandomPage(random, 50, 12);
    const CRLEImageDataPtr shortBody = MakeBody(shortPage, 30);
    const CRLEImageDataPtr tallBody = MakeBody(tallPage, 50);
    // Both orders are tried because the result must take the larger width and height whichever
    // operand brings them.
    for (const bool tallFirst : {false, true}) {
        SCOPED_TRACE(tallFirst);
        CRLEImageDataPtr out;
        if (tallFirst) {
            XorRleImageDataAnySize(out, tallBody, shortBody);
        } else {
            XorRleImageDataAnySize(out, shortBody, tallBody);
        }
        ASSERT_TRUE(out);
        EXPECT_TRUE(IsValidRleImageData(out));
        EXPECT_EQ(GetRleDataWidth(out), 50);
        EXPECT_EQ(GetRleDataHeight(out), 12);
        const Page result = ToPage(out);
        EXPECT_EQ(result, XorPages(shortPage, tallPage, 50));
        // Rows 10 and 11 exist only in the tall page, so they must come out as they went in.
        EXPECT_EQ(result[10], tallPage[10]);
        EXPECT_EQ(result[11], tallPage[11]);
    }
    CRLEImageDataPtr out;
    // These bodies differ in both width and height. The next two calls differ in height alone,
    // then in width alone, so each comparison is tested by itself. A refused call leaves the
    // output null.
    EXPECT_THROW(XorRleImageDataSameSize(out, shortBody, tallBody), Vtrl::CInternalError);
    EXPECT_THROW(XorRleImages(out, shortBody, MakeBody(RandomPage(random, 30, 11), 30)), Vtrl::CInternalError);
    EXPECT_THROW(XorRleImages(out, shortBody, MakeBody(RandomPage(random, 31, 10), 31)), Vtrl::CInternalError);
    EXPECT_FALSE(out);
}

TEST(RleImageData, XorWithNull)
{
    std::mt19937 random(61);
    const Page page = RandomPage(random, 20, 4);
    const CRLEImageDataPtr body = MakeBody(page, 20);
    const CRLEImageDataPtr none;
    CRLEImageDataPtr out;
    EXPECT_THROW(XorRleImages(out, body, none), Vtrl::CInternalError);
    EXPECT_THROW(XorRleImages(out, none, body), Vtrl::CInternalError);
    EXPECT_FALSE(out);

    // Here a null operand acts as an empty page, unlike in XorRleImages above. The result equals
    // the other page but is a body of its own, not a shared one.
    XorRleImageDataAnySize(out, none, body);
    ASSERT_TRUE(out);
    EXPECT_NE(out.Get(), body.Get());
    EXPECT_EQ(ToPage(out), page);
    XorRleImageDataAnySize(out, body, none);
    EXPECT_EQ(ToPage(out), page);

    // The output still holds the previous result, so this shows that two null operands reset it to
    // null.
    XorRleImages(out, none, none);
    EXPECT_FALSE(out);
    XorRleImageDataAnySize(out, none, none);
    EXPECT_FALSE(out);

    // An operand that has no words at all (no lines) with a null partner.
    const CRLEImageDataPtr noLines = CRLEImageData::Create(20, 0, 0);
    // A null partner is accepted for an ordinary page, but an operand without lines is refused.
    EXPECT_THROW(XorRleImageDataAnySize(out, noLines, none), Vtrl::CInternalError);
}

TEST(RleImageData, XorIntoAnOperand)
{
    std::mt19937 random(7);
    const Page a = RandomPage(random, 64, 5);
    const Page b = RandomPage(random, 64, 5);
    CRLEImageDataPtr bodyA = MakeBody(a, 64);
    const CRLEImageDataPtr bodyB = MakeBody(b, 64);
    // The output is also the first operand, so its old body must stay readable until the result is
    // complete. The expected page comes from the dense rows, which the call cannot alter.
    XorRleImages(bodyA, bodyA, bodyB);
    EXPECT_EQ(ToPage(bodyA), XorPages(a, b, 64));
}

} // namespace
