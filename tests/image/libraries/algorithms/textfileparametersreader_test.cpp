// Tests of the model-file line reader: meaningful lines, key lines, data-line splitting.
#include "algorithms/textfileparametersreader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "classifiertexts.h"

namespace {

using ClassifierTexts::Reader;

// Runs SplitString and converts each piece to a UTF-8 std::string, so the tests below can compare
// whole lists with plain literals. By default a comma, a space and a tab all separate.
std::vector<std::string> Pieces(const Vtrl::CUnicodeString& text, const Vtrl::CUnicodeString& separators = u", \t")
{
    Vtrl::CArray<Vtrl::CUnicodeString> pieces;
    // The array starts non-empty on purpose: SplitString must replace its contents. If it
    // appended, every expected list below would fail with an extra first piece.
    pieces.Add(u"left over");
    Image::SplitString(pieces, text, separators);
    std::vector<std::string> out;
    for (const Vtrl::CUnicodeString& piece : pieces) {
        out.push_back(piece.ToUtf8());
    }
    return out;
}

TEST(TextFileParametersReader, SkipsCommentsAndBlankLinesAndTrims)
{
    // Of these eight lines three carry data. A line is dropped when nothing is left after cutting
    // the "//" comment and trimming, and a single slash does not start a comment.
    auto reader = Reader("// header comment\n"
                         "\n"
                         "   \t \n"
                         "  first line  \n"
                         "second // behind data\n"
                         "//\n"
                         "third/ not a comment\n"
                         "   // only a comment, indented\n");
    Vtrl::CUnicodeString line;
    ASSERT_TRUE(reader.GetNextLine(line));
    EXPECT_EQ(line, u"first line");
    ASSERT_TRUE(reader.GetNextLine(line));
    EXPECT_EQ(line, u"second");
    ASSERT_TRUE(reader.GetNextLine(line));
    EXPECT_EQ(line, u"third/ not a comment");
    // Asked twice because the end is a lasting state: after the first false, another call must
    // also return false.
    EXPECT_FALSE(reader.GetNextLine(line));
    EXPECT_FALSE(reader.GetNextLine(line));
    EXPECT_EQ(reader.GetRemainingLineCount(), 0);
}

TEST(TextFileParametersReader, KeyLines)
{
    struct {
        const char* line;
        bool parses;
        int32_t value;
    } const cases[] = {
        {"Count=12", true, 12},   {"Count = 12", true, 12},      {"  Count\t=\t-3  // comment", true, -3},
        {"Count=+7", true, 7},    {"count=12", false, 0}, // keys are case-sensitive
        {"Counts=12", false, 0},                          // and whole
        {"Count 12", false, 0},                           // no '='
        {"Count=", false, 0},                             // no value
        {"=12", false, 0},                                // no key
        {"Count=12=3", false, 0},                         // the value is "12=3"
        {"Count=1.5", false, 0},  {"Count=12 apples", false, 0}, {"Count=99999999999", false, 0},
    };
    // Each case gets its own reader, so a refused line cannot influence the next case.
    for (const auto& c : cases) {
        auto reader = Reader(c.line);
        int32_t value = 0;
        EXPECT_EQ(reader.ReadIntParameter(value, u"Count"), c.parses) << c.line;
        // The value is compared only after a successful parse; the 0 in the failing rows is a
        // filler, and the test leaves open what a failed read does to the output.
        if (c.parses) {
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
    auto reader = Reader("Gamma = -2.5e-1\nName = Two words \n");
    double gamma = 0.0;
    ASSERT_TRUE(reader.ReadDoubleParameter(gamma, u"Gamma"));
    // Exact comparison works here because -0.25 is a power of two and has an exact double.
    EXPECT_EQ(gamma, -0.25);
    Vtrl::CUnicodeString name;
    ASSERT_TRUE(reader.ReadStringParameter(name, u"Name"));
    // Trimming removes the blank at the end of the line but keeps the one between the words.
    EXPECT_EQ(name, u"Two words");
    // Nothing left.
    int32_t more = 0;
    // Both lines are used up. Parameters are read in file order, and the reader does not go back
    // to look for a key it has passed.
    EXPECT_FALSE(reader.ReadIntParameter(more, u"Gamma"));
}

TEST(TextFileParametersReader, SplitStringDropsEmptyPieces)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Pieces(u"1,7,10.0,2.0"), (V{"1", "7", "10.0", "2.0"}));
    EXPECT_EQ(Pieces(u"1 7 10.0 2.0"), (V{"1", "7", "10.0", "2.0"}));
    // A run of mixed separators counts as one cut, and separators at either end yield no empty
    // piece, so this gives the same four pieces as the tidy lines above.
    EXPECT_EQ(Pieces(u",1,, 7 \t10.0,\t2.0, "), (V{"1", "7", "10.0", "2.0"}));
    EXPECT_EQ(Pieces(u""), V{});
    EXPECT_EQ(Pieces(u", \t,,"), V{});
    EXPECT_EQ(Pieces(u"abc"), V{"abc"});
    EXPECT_EQ(Pieces(u"a;b", u";"), (V{"a", "b"}));
    // Empty text is valid and gives no pieces, but an empty separator set is a caller's mistake
    // and throws.
    EXPECT_THROW(Pieces(u"a", u""), Vtrl::CInternalError);

    // With a limit, cutting stops at one piece past it: enough to refuse the line.
    Vtrl::CArray<Vtrl::CUnicodeString> pieces;
    Image::SplitString(pieces, u"1,2,3,4,5,6", u",", 2);
    EXPECT_EQ(pieces.GetSize(), 3);
    // Reuses the array that held three pieces. A line with exactly as many pieces as the limit
    // comes back complete, so a size above the limit always means too many.
    Image::SplitString(pieces, u"1,2", u",", 2);
    EXPECT_EQ(pieces.GetSize(), 2);
}

TEST(TextModelParser, DataLinesCheckPieceCountAndOrdinal)
{
    // Each row gives a line, the number of pieces it must have and the ordinal its first piece
    // must equal. The second row loses its comment, then splits into 2, 7, 10.0 and 2.0, which is
    // four pieces with ordinal 2. The "+1" row passes because the ordinal is compared as a number,
    // not as text.
    struct {
        const char* line;
        int pieces;
        int32_t ordinal;
        bool passes;
    } const cases[] = {
        {"1, 7, 10.0, 2.0", 4, 1, true},    {"2,,7 \t10.0, 2.0 // comment", 4, 2, true},
        {"1, 7, 10.0, 2.0", 4, 2, false}, // wrong ordinal
        {"1, 7, 10.0", 4, 1, false},        {"1, 7, 10.0, 2.0, 5", 4, 1, false},
        {"one, 7, 10.0, 2.0", 4, 1, false}, {"+1, 7, 10.0, 2.0", 4, 1, true},
    };
    for (const auto& c : cases) {
        auto reader = Reader(c.line);
        Image::CTextModelParser parser(reader, u"model.txt");
        Vtrl::CArray<Vtrl::CUnicodeString> pieces;
        const std::string error =
            ClassifierTexts::ErrorOf([&] { parser.ReadDataLine(pieces, c.pieces, c.ordinal); }, u"model.txt");
        EXPECT_EQ(error, c.passes ? "" : "ERR_BAD_ARCHIVE") << c.line;
    }
    // A missing line fails too.
    auto reader = Reader("");
    Image::CTextModelParser parser(reader, u"model.txt");
    Vtrl::CArray<Vtrl::CUnicodeString> pieces;
    // Where GetNextLine returns false at the end of the text, ReadDataLine raises the same archive
    // error as for a malformed line.
    EXPECT_EQ(ClassifierTexts::ErrorOf([&] { parser.ReadDataLine(pieces, 1, 1); }), "ERR_BAD_ARCHIVE");
}

TEST(TextModelParser, BlockCountsMustFitTheLinesLeft)
{
    // Three lines are left and CheckBlockCount uses none of them, so each call below is measured
    // against 3. The optional second argument is the number of lines per block: 2 blocks of 2
    // lines need 4 and are refused.
    auto reader = Reader("a\nb\nc\n");
    Image::CTextModelParser parser(reader, u"m");
    EXPECT_EQ(ClassifierTexts::ErrorOf([&] { parser.CheckBlockCount(3); }), "");
    EXPECT_EQ(ClassifierTexts::ErrorOf([&] { parser.CheckBlockCount(4); }), "ERR_BAD_ARCHIVE");
    EXPECT_EQ(ClassifierTexts::ErrorOf([&] { parser.CheckBlockCount(2, 2); }), "ERR_BAD_ARCHIVE");
    // A count must be at least 1; zero is refused just like a negative number.
    EXPECT_EQ(ClassifierTexts::ErrorOf([&] { parser.CheckBlockCount(0); }), "ERR_BAD_ARCHIVE");
    EXPECT_EQ(ClassifierTexts::ErrorOf([&] { parser.CheckBlockCount(-1); }), "ERR_BAD_ARCHIVE");
    // INT32_MAX times 2 wraps to -2 in 32 bits, which would seem to fit into three lines. The
    // check must therefore not depend on a 32-bit product.
    EXPECT_EQ(ClassifierTexts::ErrorOf([&] { parser.CheckBlockCount(INT32_MAX, 2); }), "ERR_BAD_ARCHIVE");
}

} // namespace
