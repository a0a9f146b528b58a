// Tests of the wide and narrow strings: UTF conversions, case map, substrings, hashing, code pages.
#include "Vtrl/unicodestring.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Vtrl/errors.h"

using Vtrl::CString;
using Vtrl::CUnicodeString;

namespace {

// Shows code units in failure messages.
std::string Hex(std::u16string_view text)
{
    std::string out;
    for (char16_t unit : text) {
        // Four hex digits, a space and the terminator take six of the eight bytes.
        char buffer[8];
        std::snprintf(buffer, sizeof(buffer), "%04X ", static_cast<unsigned>(unit));
        out += buffer;
    }
    return out;
}

// Pairs a UTF-8 text with a UTF-16 text. Which side is the input depends on the test. The members
// are string objects and not pointers, so a row can hold an embedded NUL with its length.
struct Utf8Row {
    std::string utf8;
    std::u16string utf16;
};

TEST(UnicodeStringTest, WellFormedUtf8AndUtf16AgreeBothWays)
{
    // The rows sit on both sides of the points where the UTF-8 length changes (7F/80, 7FF/800,
    // FFFF/10000) and of the surrogate gap (D7FF/E000). For example E2 82 AC carries the bits 2,
    // 02 and 2C, which give 0x2000 + 0x80 + 0x2C = 0x20AC.
    const Utf8Row rows[] = {
        {"", u""},
        {"abc", u"abc"},
        {std::string("\0x", 2), std::u16string(u"\0x", 2)},
        {"\x7F", u"\x007F"},
        {"\xC2\x80", u"\x0080"},
        {"\xC3\xA9", u"\x00E9"},
        {"\xDF\xBF", u"\x07FF"},
        {"\xE0\xA0\x80", u"\x0800"},
        {"\xE2\x82\xAC", u"\x20AC"},
        {"\xED\x9F\xBF", u"\xD7FF"},
        {"\xEE\x80\x80", u"\xE000"},
        {"\xEF\xBF\xBD", u"\xFFFD"},
        {"\xEF\xBF\xBF", u"\xFFFF"},
        {"\xF0\x90\x80\x80", u"\xD800\xDC00"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"a\xF0\x9F\x98\x80z\xC3\xA9", u"a\xD83D\xDE00z\x00E9"},
    };
    for (const Utf8Row& row : rows) {
        EXPECT_EQ(CUnicodeString::FromUtf8(row.utf8).Std(), row.utf16) << Hex(row.utf16);
        EXPECT_EQ(CUnicodeString(row.utf16).ToUtf8(), row.utf8) << Hex(row.utf16);
    }
}

TEST(UnicodeStringTest, EveryScalarValueRoundTrips)
{
    std::u16string all;
    size_t utf8Length = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; cp++) {
        // Surrogates are no scalar values. Alone they would turn into U+FFFD and could not come
        // back unchanged.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        if (cp < 0x10000) {
            all += static_cast<char16_t>(cp);
        } else {
            // Splits the 20 bits above 0x10000 into two halves of ten. U+1F600 leaves 0xF600: the
            // upper half 0x3D gives D83D, the lower half 0x200 gives DE00.
            all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        // Counts the expected bytes independently of the converter: 128 * 1 + 1920 * 2 + 61440 * 3
        // + 1048576 * 4 = 4382592.
        utf8Length += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    const std::string utf8 = CUnicodeString(all).ToUtf8();
    EXPECT_EQ(utf8.size(), utf8Length);
    // Compared inside EXPECT_TRUE, so that a failure does not print both texts of over two million
    // units.
    EXPECT_TRUE(CUnicodeString::FromUtf8(utf8).Std() == all);
}

TEST(UnicodeStringTest, InvalidUtf8BecomesOneReplacementPerMaximalSubpart)
{
    // A cut-off but so far valid sequence counts as one error, so E2 82 gives one U+FFFD and a
    // following z is kept. A second byte that its lead does not allow ends the sequence at once:
    // after E0 the second byte must be A0 to BF, so in E0 80 80 the lead and both 80 bytes are
    // replaced one by one, giving three.
    const Utf8Row rows[] = {
        {"\x80", u"\xFFFD"},                                        // lone continuation
        {"a\x80z", u"a\xFFFDz"},                                    //
        {"\xBF\x80", u"\xFFFD\xFFFD"},                              // two stray continuations
        {"\xC3", u"\xFFFD"},                                        // truncated at the end
        {"\xE2\x82", u"\xFFFD"},                                    //
        {"\xE2\x82z", u"\xFFFDz"},                                  // truncated before ASCII
        {"\xF0\x9F\x98", u"\xFFFD"},                                //
        {"\xF0\x9F\x98\xC3\xA9", u"\xFFFD\x00E9"},                  // truncated before a new sequence
        {"\xC0\x80", u"\xFFFD\xFFFD"},                              // overlong NUL
        {"\xC1\xBF", u"\xFFFD\xFFFD"},                              // overlong 7F
        {"\xE0\x80\x80", u"\xFFFD\xFFFD\xFFFD"},                    // overlong 3-byte
        {"\xE0\x9F\xBF", u"\xFFFD\xFFFD\xFFFD"},                    // overlong 07FF
        {"\xF0\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},          // overlong 4-byte
        {"\xF0\x8F\xBF\xBF", u"\xFFFD\xFFFD\xFFFD\xFFFD"},          // overlong FFFF
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},                    // encoded high surrogate
        {"\xED\xBF\xBF", u"\xFFFD\xFFFD\xFFFD"},                    // encoded low surrogate
        {"\xED\xA0\xBD\xED\xB8\x80", std::u16string(6, u'\xFFFD')}, // encoded pair
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},          // U+110000
        {"\xF5\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},          // lead beyond F4
        {"\xF8\x88\x80\x80\x80", std::u16string(5, u'\xFFFD')},     // old 5-byte form
        {"\xFE\xFF", u"\xFFFD\xFFFD"},                              //
        {"\xE2\x28\xA1", u"\xFFFD(\xFFFD"},                         //
        // The example of the Unicode standard's recommended practice.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", u"a\xFFFD\xFFFD\xFFFD"
                                                                 u"b\xFFFD"
                                                                 u"c\xFFFD\xFFFD"
                                                                 u"d"},
    };
    // Checked in one direction only: U+FFFD no longer tells which bytes it stands for.
    for (const Utf8Row& row : rows) {
        EXPECT_EQ(CUnicodeString::FromUtf8(row.utf8).Std(), row.utf16) << Hex(row.utf16);
    }
}

TEST(UnicodeStringTest, UnpairedSurrogatesBecomeReplacementInUtf8)
{
    // The second column is the input here and the first the expected result; EF BF BD is U+FFFD.
    // In D83D D83D DE00 the first unit is not followed by a low surrogate and is replaced alone,
    // while the second still forms its pair with DE00.
    const Utf8Row rows[] = {
        {"\xEF\xBF\xBD", u"\xD800"},
        {"\xEF\xBF\xBD", u"\xDFFF"},
        {"a\xEF\xBF\xBD", u"a\xD83D"},                           // high at the end
        {"\xEF\xBF\xBDz", u"\xDE00z"},                           // low first
        {"\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDE00\xD83D"},           // reversed pair
        {"\xEF\xBF\xBD\xF0\x9F\x98\x80", u"\xD83D\xD83D\xDE00"}, // high, then a pair
    };
    for (const Utf8Row& row : rows) {
        EXPECT_EQ(CUnicodeString(row.utf16).ToUtf8(), row.utf8) << Hex(row.utf16);
    }
}

// One code unit with its expected upper and lower case. Each mapping is one unit to one unit.
struct CaseRow {
    char16_t unit;
    char16_t upper;
    char16_t lower;
};

TEST(UnicodeStringTest, CaseMapOfSelectedUnits)
{
    const CaseRow rows[] = {
        {u'a', u'A', u'a'},       {u'Z', u'Z', u'z'},       {u'1', u'1', u'1'},       {0x00E9, 0x00C9, 0x00E9},
        {0x00C9, 0x00C9, 0x00E9}, {0x00D7, 0x00D7, 0x00D7}, {0x00F7, 0x00F7, 0x00F7}, {0x00DF, 0x00DF, 0x00DF},
        {0x00FF, 0x0178, 0x00FF}, {0x0178, 0x0178, 0x00FF}, {0x00B5, 0x039C, 0x00B5}, {0x0101, 0x0100, 0x0101},
        {0x0130, 0x0130, u'i'},   {0x0131, u'I', 0x0131},   {0x0138, 0x0138, 0x0138}, {0x013A, 0x0139, 0x013A},
        {0x0149, 0x0149, 0x0149}, {0x017E, 0x017D, 0x017E}, {0x017F, u'S', 0x017F},   {0x03B1, 0x0391, 0x03B1},
        {0x03C2, 0x03A3, 0x03C2}, {0x03C3, 0x03A3, 0x03C3}, {0x03AC, 0x0386, 0x03AC}, {0x038F, 0x038F, 0x03CE},
        {0x0390, 0x0390, 0x0390}, {0x0436, 0x0416, 0x0436}, {0x0401, 0x0401, 0x0451}, {0x045F, 0x040F, 0x045F},
        {0x0561, 0x0561, 0x0561}, {0xFF41, 0xFF41, 0xFF41}, {0xD800, 0xD800, 0xD800}, {0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const CaseRow& row : rows) {
        EXPECT_EQ(Vtrl::ToUpperUnit(row.unit), row.upper) << Hex({&row.unit, 1});
        EXPECT_EQ(Vtrl::ToLowerUnit(row.unit), row.lower) << Hex({&row.unit, 1});
    }
}

// Inside the covered ranges the map is Unicode's simple case mapping, which the C
// library's UTF-8 locale also implements; outside them every unit is left alone.
TEST(UnicodeStringTest, CaseMapMatchesUnicodeSimpleMappingInItsRangesAndIsIdentityElsewhere)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without this locale there is nothing to compare with, so the test stops before the handle is
    // used.
    ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
    // Restates the ranges the case map covers. Widening the map means widening this condition too,
    // or the identity branch below fails for the new units.
    auto covered = [](unsigned u) {
        return u < 0x80 || u == 0xB5 || (u >= 0xC0 && u <= 0x17F) || (u >= 0x386 && u <= 0x3CE) ||
               (u >= 0x400 && u <= 0x45F);
    };
    // The counter is wider than 16 bits, because a char16_t would wrap from FFFF to 0 and the loop
    // would not end.
    for (unsigned u = 0; u <= 0xFFFF; u++) {
        const auto unit = static_cast<char16_t>(u);
        if (covered(u)) {
            EXPECT_EQ(static_cast<wint_t>(Vtrl::ToUpperUnit(unit)), towupper_l(u, utf8)) << Hex({&unit, 1});
            EXPECT_EQ(static_cast<wint_t>(Vtrl::ToLowerUnit(unit)), towlower_l(u, utf8)) << Hex({&unit, 1});
        } else {
            EXPECT_EQ(Vtrl::ToUpperUnit(unit), unit) << Hex({&unit, 1});
            EXPECT_EQ(Vtrl::ToLowerUnit(unit), unit) << Hex({&unit, 1});
        }
    }
    freelocale(utf8);
}

// Two texts with the exact results expected from Compare and CompareNoCase: -1, 0 or 1.
struct CompareRow {
    std::u16string a;
    std::u16string b;
    int ordinal;
    int noCase;
};

TEST(UnicodeStringTest, CompareAndCompareNoCase)
{
    // Where one text is a prefix of the other, the shorter one is smaller. Which case the folding
    // uses matters for units between the two alphabets: '_' is 5F, below 'a' at 61 but above 'A'
    // at 41, so the two results have opposite signs.
    const CompareRow rows[] = {
        {u"", u"", 0, 0},
        {u"abc", u"abc", 0, 0},
        {u"abc", u"ABC", 1, 0},
        {u"abc", u"abd", -1, -1},
        {u"abc", u"abcd", -1, -1},
        {u"abcd", u"ABC", 1, 1},
        {u"Z", u"a", -1, 1}, // upper-case mapping, not lower: 'Z' > 'A'
        {u"_", u"a", -1, 1}, // '_' sits between the cases
        {u"\x00C4\x00D6\x00DC", u"\x00E4\x00F6\x00FC", -1, 0},
        {u"\x03C2", u"\x03A3", 1, 0}, // final sigma
        {u"\x0131", u"I", 1, 0},      // dotless i
        {u"i", u"\x0130", -1, -1},    // dotted capital I has no simple upper-case partner
        {u"\x00DF", u"SS", 1, 1},     // no one-to-many mapping
        {u"\x0436", u"\x0416", 1, 0},
        {u"\xFFFF", u"a", 1, 1},        // unsigned code units
        {u"\xD800", u"\xE000", -1, -1}, // code-unit order, not code-point order
    };
    for (const CompareRow& row : rows) {
        const CUnicodeString a(row.a);
        const CUnicodeString b(row.b);
        EXPECT_EQ(a.Compare(b), row.ordinal) << Hex(row.a) << "vs " << Hex(row.b);
        // Swapping the operands must flip the sign and keep the size, so both functions are held
        // to exactly -1 and 1 and not just to negative and positive.
        EXPECT_EQ(b.Compare(a), -row.ordinal) << Hex(row.a) << "vs " << Hex(row.b);
        EXPECT_EQ(a.CompareNoCase(b), row.noCase) << Hex(row.a) << "vs " << Hex(row.b);
        EXPECT_EQ(b.CompareNoCase(a), -row.noCase) << Hex(row.a) << "vs " << Hex(row.b);
        // The equality test has to agree with a zero from CompareNoCase, or lookups and sorting
        // would disagree about the same pair.
        EXPECT_EQ(a.EqualsNoCase(b), row.noCase == 0);
    }
}

TEST(UnicodeStringTest, MakeUpperAndMakeLowerMapEveryUnit)
{
    // The literal is split after 00DF because a hex escape takes in all hex digits that follow,
    // and the next letter, e, is one.
    CUnicodeString text(u"Stra\x00DF"
                        u"e \x00FF \x03AC\x03C2 \x0436\x0451 \xD83D\xDE00 x");
    CUnicodeString upper = text;
    upper.MakeUpper();
    // The length stays the same: U+00DF has no single-unit upper case and is kept, and the two
    // surrogates pass through unchanged.
    EXPECT_EQ(upper, u"STRA\x00DF"
                     u"E \x0178 \x0386\x03A3 \x0416\x0401 \xD83D\xDE00 X");
    CUnicodeString lower = text;
    lower.MakeLower();
    // The final sigma stays U+03C2, because it is lower case already and its place in the word
    // plays no part.
    EXPECT_EQ(lower, u"stra\x00DF"
                     u"e \x00FF \x03AC\x03C2 \x0436\x0451 \xD83D\xDE00 x");
    // MakeLower can be called on a temporary and its result used directly.
    EXPECT_EQ(CUnicodeString(u"\x0178\x00C9").MakeLower(), u"\x00FF\x00E9");
}

TEST(UnicodeStringTest, HashKeyOfHandComputedValues)
{
    // The hash starts at 0 and takes in each unit as hash * 31 + unit, so an empty text keeps the
    // start value.
    EXPECT_EQ(Vtrl::HashKey(CUnicodeString()), 0u);
    EXPECT_EQ(Vtrl::HashKey(CUnicodeString(u"a")), 97u);
    EXPECT_EQ(Vtrl::HashKey(CUnicodeString(u"ab")), 97u * 31 + 98); // 3105
    EXPECT_EQ(Vtrl::HashKey(CUnicodeString(u"abc")), 96354u);       // 3105 * 31 + 99
    // Units count as unsigned 16-bit values: FFFF adds 65535 and not -1.
    EXPECT_EQ(Vtrl::HashKey(CUnicodeString(u"\xFFFF\x0001")), 65535u * 31 + 1);
    // Wraps modulo 2^32: the same value as Java's String.hashCode of this text.
    EXPECT_EQ(Vtrl::HashKey(CUnicodeString(u"hello world")), 1794106052u);
    // For ASCII text the narrow and the wide string have the same hash.
    EXPECT_EQ(Vtrl::HashKey(CString("hello world")), 1794106052u);
    EXPECT_EQ(Vtrl::HashKey(CString("")), 0u);
    // Bytes count as unsigned.
    EXPECT_EQ(Vtrl::HashKey(CString("\xFF\x01")), 255u * 31 + 1);
}

// The label names the call in failure messages; the call itself has already run when the table is
// built.
struct SubstringRow {
    const char* call;
    CUnicodeString result;
    const char16_t* expected;
};

TEST(UnicodeStringTest, MidLeftRightClampOutOfRangeArguments)
{
    const CUnicodeString s(u"abcdef");
    // A negative start counts as 0 and leaves the count alone, so Mid(-1,3) gives three units, not
    // two. A negative count gives an empty text. Mid(1,INT_MAX) still returns the rest although 1
    // + INT_MAX does not fit an int, so the end must not be found by a plain sum.
    const SubstringRow rows[] = {
        {"Mid(0)", s.Mid(0), u"abcdef"},
        {"Mid(2)", s.Mid(2), u"cdef"},
        {"Mid(6)", s.Mid(6), u""},
        {"Mid(7)", s.Mid(7), u""},
        {"Mid(-3)", s.Mid(-3), u"abcdef"},
        {"Mid(INT_MIN)", s.Mid(INT_MIN), u"abcdef"},
        {"Mid(INT_MAX)", s.Mid(INT_MAX), u""},
        {"Mid(2,2)", s.Mid(2, 2), u"cd"},
        {"Mid(2,0)", s.Mid(2, 0), u""},
        {"Mid(2,-1)", s.Mid(2, -1), u""},
        {"Mid(4,10)", s.Mid(4, 10), u"ef"},
        {"Mid(-1,3)", s.Mid(-1, 3), u"abc"},
        {"Mid(1,INT_MAX)", s.Mid(1, INT_MAX), u"bcdef"},
        {"Mid(INT_MAX,INT_MAX)", s.Mid(INT_MAX, INT_MAX), u""},
        {"Mid(INT_MIN,INT_MIN)", s.Mid(INT_MIN, INT_MIN), u""},
        {"Left(3)", s.Left(3), u"abc"},
        {"Left(0)", s.Left(0), u""},
        {"Left(-1)", s.Left(-1), u""},
        {"Left(100)", s.Left(100), u"abcdef"},
        {"Left(INT_MIN)", s.Left(INT_MIN), u""},
        {"Right(2)", s.Right(2), u"ef"},
        {"Right(0)", s.Right(0), u""},
        {"Right(-1)", s.Right(-1), u""},
        {"Right(6)", s.Right(6), u"abcdef"},
        {"Right(INT_MAX)", s.Right(INT_MAX), u"abcdef"},
        {"empty.Mid(1,1)", CUnicodeString().Mid(1, 1), u""},
        {"empty.Right(1)", CUnicodeString().Right(1), u""},
    };
    for (const SubstringRow& row : rows) {
        EXPECT_EQ(row.result, row.expected) << row.call;
    }
}

TEST(UnicodeStringTest, FindAndReverseFind)
{
    const CUnicodeString s(u"abcabc");
    // Results are indexes from the beginning of the text even when the search starts later: 'b'
    // from 2 is found at 4. A negative start counts as 0. An empty needle is found at the start
    // position as long as that is not beyond the length, so 6 gives 6 but 7 gives -1.
    const struct {
        const char* call;
        int found;
        int expected;
    } rows[] = {
        {"Find('b')", s.Find(u'b'), 1},
        {"Find('b',2)", s.Find(u'b', 2), 4},
        {"Find('b',5)", s.Find(u'b', 5), -1},
        {"Find('b',-4)", s.Find(u'b', -4), 1},
        {"Find('b',100)", s.Find(u'b', 100), -1},
        {"Find('z')", s.Find(u'z'), -1},
        {"Find(\"ca\")", s.Find(CUnicodeString(u"ca")), 2},
        {"Find(\"bc\",2)", s.Find(CUnicodeString(u"bc"), 2), 4},
        {"Find(\"bc\",5)", s.Find(CUnicodeString(u"bc"), 5), -1},
        {"Find(\"abcabcx\")", s.Find(CUnicodeString(u"abcabcx")), -1},
        {"Find(\"\",3)", s.Find(CUnicodeString(), 3), 3},
        {"Find(\"\",6)", s.Find(CUnicodeString(), 6), 6},
        {"Find(\"\",7)", s.Find(CUnicodeString(), 7), -1},
        {"Find(\"a\",INT_MAX)", s.Find(CUnicodeString(u"a"), INT_MAX), -1},
        {"ReverseFind('a')", s.ReverseFind(u'a'), 3},
        {"ReverseFind('c')", s.ReverseFind(u'c'), 5},
        {"ReverseFind('z')", s.ReverseFind(u'z'), -1},
        {"empty.ReverseFind('a')", CUnicodeString().ReverseFind(u'a'), -1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.found, row.expected) << row.call;
    }
}

TEST(UnicodeStringTest, TrimRemovesAsciiWhiteSpaceOnly)
{
    // Only the two ends are trimmed, so the space in "a b" stays, and a text of blanks becomes
    // empty.
    const struct {
        const char16_t* text;
        const char16_t* expected;
    } rows[] = {
        {u"", u""},
        {u"   ", u""},
        {u"abc", u"abc"},
        {u" \t\r\n\v\fa b\t ", u"a b"},
        {u"\x00A0x\x00A0", u"\x00A0x\x00A0"}, // no-break space is not trimmed
        {u"\x3000x", u"\x3000x"},
    };
    for (const auto& row : rows) {
        CUnicodeString text(row.text);
        EXPECT_EQ(text.Trim(), row.expected) << Hex(row.text);
    }
}

TEST(UnicodeStringTest, ReplaceEveryNonOverlappingOccurrence)
{
    // The search goes on behind the text just matched and does not look into the replacement. So
    // "abab" with "ab" to "abab" ends after two replacements, and in "aaa" the match at 0 uses up
    // two units and leaves one a. An empty search text matches nothing, which keeps the call from
    // replacing without end.
    const struct {
        const char16_t* text;
        const char16_t* from;
        const char16_t* to;
        const char16_t* expected;
        int count;
    } rows[] = {
        {u"a.b.c", u".", u"::", u"a::b::c", 2},    {u"aaaa", u"aa", u"b", u"bb", 2}, {u"aaa", u"aa", u"b", u"ba", 1},
        {u"abc", u"x", u"y", u"abc", 0},           {u"abc", u"", u"y", u"abc", 0},   {u"abc", u"abc", u"", u"", 1},
        {u"abab", u"ab", u"abab", u"abababab", 2}, {u"", u"a", u"b", u"", 0},
    };
    for (const auto& row : rows) {
        CUnicodeString text(row.text);
        // Replace changes the text in place and returns the count, so the contents are compared
        // afterwards.
        EXPECT_EQ(text.Replace(CUnicodeString(row.from), CUnicodeString(row.to)), row.count) << Hex(row.text);
        EXPECT_EQ(text, row.expected) << Hex(row.text);
    }
}

TEST(UnicodeStringTest, CodePageConversions)
{
    // In order: ASCII, a Latin-1 letter, two characters that Windows-1252 has but Latin-1 lacks,
    // one that both lack, a surrogate pair and a lone surrogate.
    const CUnicodeString text(u"A\x00E9\x20AC\x0178\x0100\xD83D\xDE00\xD800");
    // Page 0 means UTF-8, as do 65001 and a call without a page. The lone surrogate at the end
    // comes out as EF BF BD.
    EXPECT_EQ(CString::FromUnicode(text, 0).Std(), "A\xC3\xA9\xE2\x82\xAC\xC5\xB8\xC4\x80\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(CString::FromUnicode(text).Std(), CString::FromUnicode(text, 65001).Std());
    // A pair is one character and one '?'.
    EXPECT_EQ(CString::FromUnicode(text, 1252).Std(), "A\xE9\x80\x9F???");
    // Five characters have no byte here: U+20AC, U+0178, U+0100, the pair as one, and the lone
    // surrogate.
    EXPECT_EQ(CString::FromUnicode(text, 28591).Std(), "A\xE9?????");
    // Windows-1252 assigns no character to byte 81. It becomes U+0081, which lets the byte survive
    // a round trip.
    EXPECT_EQ(CString("\x80\x81\x9F\xE9").ToUnicode(1252), u"\x20AC\x0081\x0178\x00E9");
    EXPECT_EQ(CString("\x80\x81\x9F\xE9").ToUnicode(28591), u"\x0080\x0081\x009F\x00E9");
    EXPECT_EQ(CString("\xC3\xA9\x80").ToUnicode(), u"\x00E9\xFFFD");
    // C1 controls that Windows-1252 has no byte for.
    EXPECT_EQ(CString::FromUnicode(CUnicodeString(u"\x0080\x0081\x009F"), 1252).Std(), "?\x81?");

    // Both single-byte code pages give every byte a character and take it back.
    std::string allBytes;
    for (int b = 0; b < 256; b++) {
        allBytes += static_cast<char>(b);
    }
    for (int page : {1252, 28591}) {
        const CUnicodeString wide = CString(allBytes).ToUnicode(page);
        // The first byte is NUL, so a full length of 256 also shows that the conversion does not
        // stop at a terminator.
        EXPECT_EQ(wide.GetLength(), 256) << page;
        EXPECT_EQ(CString::FromUnicode(wide, page).Std(), allBytes) << page;
    }

    // A page that is not supported is an error in both directions, with no fallback to another
    // page.
    EXPECT_THROW(CString::FromUnicode(text, 1251), Vtrl::CInternalError);
    EXPECT_THROW(CString("x").ToUnicode(437), Vtrl::CInternalError);
    EXPECT_THROW(CString("x").ToUnicode(-1), Vtrl::CInternalError);
}

TEST(UnicodeString, FindOneOfFindsTheFirstUnitOfTheSet)
{
    // The separators are at 1, 3 and 5. The result counts from the beginning of the text even with
    // a later start, and a negative start counts as 0.
    const CUnicodeString text(u"a,b c\td");
    EXPECT_EQ(text.FindOneOf(u", \t"), 1);
    EXPECT_EQ(text.FindOneOf(u", \t", 2), 3);
    EXPECT_EQ(text.FindOneOf(u", \t", 4), 5);
    EXPECT_EQ(text.FindOneOf(u", \t", 6), -1);
    EXPECT_EQ(text.FindOneOf(u", \t", -5), 1);
    EXPECT_EQ(text.FindOneOf(u", \t", 100), -1);
    EXPECT_EQ(text.FindOneOf(u""), -1);
    EXPECT_EQ(CUnicodeString().FindOneOf(u","), -1);
}

TEST(UnicodeString, ValueParsesWholeDecimalIntegers)
{
    // The whole text has to be the number: one optional sign, then digits, with no blanks around
    // them. Out of range is a failure and not a clamped value. INT32_MIN parses although its
    // magnitude, 2147483648, does not fit an int32_t, so the digits cannot simply be collected as
    // a positive int32_t.
    struct {
        const char16_t* text;
        bool parses;
        int32_t value;
    } const cases[] = {
        {u"0", true, 0},
        {u"17", true, 17},
        {u"+17", true, 17},
        {u"-17", true, -17},
        {u"007", true, 7},
        {u"2147483647", true, INT32_MAX},
        {u"-2147483648", true, INT32_MIN},
        {u"2147483648", false, 0},
        {u"-2147483649", false, 0},
        {u"", false, 0},
        {u"+", false, 0},
        {u"-", false, 0},
        {u"+-1", false, 0},
        {u"--1", false, 0},
        {u" 1", false, 0},
        {u"1 ", false, 0},
        {u"1.0", false, 0},
        {u"1e3", false, 0},
        {u"0x10", false, 0},
        {u"12a", false, 0},
        {u"\x0661", false, 0}, // an Arabic-Indic digit is no ASCII digit
    };
    for (const auto& c : cases) {
        const CUnicodeString text(c.text);
        // A start value that no row expects, which shows that a failed parse leaves the output
        // alone.
        int32_t value = 12345;
        EXPECT_EQ(text.Value(value, 10), c.parses) << text.ToUtf8();
        EXPECT_EQ(value, c.parses ? c.value : 12345) << text.ToUtf8();
    }
    int32_t value = 0;
    // The text is a valid number, so the exception comes from base 16 alone.
    EXPECT_THROW(CUnicodeString(u"1").Value(value, 16), Vtrl::CInternalError);
}

TEST(UnicodeString, ValueParsesWholeDecimalDoubles)
{
    // Digits on one side of the point are enough, but a lone point or an exponent without digits
    // is not. Forms that strtod would accept, such as inf, nan, hexadecimal and leading blanks,
    // are refused. 1e999 is too large for a double and fails instead of giving infinity.
    struct {
        const char16_t* text;
        bool parses;
        double value;
    } const cases[] = {
        {u"0", true, 0.0},          {u"1.5", true, 1.5},
        {u"+1.5", true, 1.5},       {u"-1.5", true, -1.5},
        {u".5", true, 0.5},         {u"5.", true, 5.0},
        {u"1e3", true, 1000.0},     {u"1E-3", true, 0.001},
        {u"-2.5e+2", true, -250.0}, {u"2.220446049250313e-16", true, 2.220446049250313e-16},
        {u"1e999", false, 0.0},     {u"", false, 0.0},
        {u".", false, 0.0},         {u"e3", false, 0.0},
        {u"1e", false, 0.0},        {u"1e+", false, 0.0},
        {u"+-1", false, 0.0},       {u"inf", false, 0.0},
        {u"nan", false, 0.0},       {u"0x1p3", false, 0.0},
        {u"1,5", false, 0.0},       {u" 1", false, 0.0},
        {u"1.5x", false, 0.0},
    };
    for (const auto& c : cases) {
        const CUnicodeString text(c.text);
        double value = 42.0;
        EXPECT_EQ(text.Value(value), c.parses) << text.ToUtf8();
        // Compared exactly, without a tolerance, so the parser must give the same double as the
        // compiler does for the literal.
        EXPECT_EQ(value, c.parses ? c.value : 42.0) << text.ToUtf8();
    }
}

} // namespace
