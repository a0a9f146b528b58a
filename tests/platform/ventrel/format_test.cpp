// Tests of Vtrl::Format and Vtrl::FormatA, with the C library's printf as the oracle for numbers.
#include "Vtrl/format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Vtrl/errors.h"

using Vtrl::CString;
using Vtrl::CUnicodeString;
using Vtrl::Format;
using Vtrl::FormatA;

namespace {

// Runs snprintf twice: the first call, with no buffer, only returns the length, and the second
// writes the text. The buffer holds one char more than that for the closing zero, which the
// returned string leaves out. T has to suit the conversion in the format, because snprintf cannot
// check it.
template <typename T> std::string Printf(const char* format, T value)
{
    const int length = std::snprintf(nullptr, 0, format, value);
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), format, value);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// Both engines against printf for one conversion and value.
template <typename T> void ExpectLikePrintf(const char* format, T value)
{
    // The wide engine's result is turned back into UTF-8, so one expected string serves for both
    // engines.
    const std::string expected = Printf(format, value);
    EXPECT_EQ(FormatA(format, value), expected) << "format " << format;
    EXPECT_EQ(Format(CUnicodeString::FromUtf8(format), value).ToUtf8(), expected) << "format " << format;
}

// Several entries combine flags where one overrides another: '+' beats a space, '-' beats '0', and
// a precision switches '0' off. So "%08.3d" with 7 gives five spaces and "007". "%.0d" is there
// for the value 0, which prints no digits at all.
const char* const IntFormats[] = {
    "%d",   "%i",   "%5d",   "%-5d|",    "%05d",   "%+d",    "% d",   "%+ d", "%-05d|",
    "%.3d", "%.0d", "%8.3d", "%-+8.3d|", "%08.3d", "%+012d", "% 12d", "%1d",  "[%3i]",
};
// '#' adds its prefix only to nonzero values and the prefix counts towards the width: "%#08x"
// gives "0x0000002a" cut to fit, that is "0x00002a", for 42. The sign flags have no effect on
// unsigned conversions.
const char* const UnsignedFormats[] = {
    "%u",    "%x",    "%X",  "%#x", "%#X",   "%#08x", "%-#10x|", "%.0x", "%#.0x",
    "%.12x", "%010X", "%+u", "% x", "%#.5X", "%12u",  "%-12u|",  "%.0u",
};

TEST(FormatTest, IntegersLikePrintf)
{
    // INT_MIN is the edge case: its magnitude does not fit in an int, so the digits cannot come
    // from a plain negation.
    for (int value : {0, 1, -1, 7, -42, 123456, INT_MAX, INT_MIN}) {
        for (const char* format : IntFormats) {
            ExpectLikePrintf(format, value);
        }
    }
    for (unsigned value : {0u, 1u, 42u, 0xBEEFu, 0x80000000u, UINT_MAX}) {
        for (const char* format : UnsignedFormats) {
            ExpectLikePrintf(format, value);
        }
    }
    // A negative int under %u/%x is the unsigned number of its width, as in C.
    for (const char* format : {"%u", "%x", "%#X", "%.10x"}) {
        // With a 32-bit int, -2 becomes 4294967294 under "%u" and "fffffffe" under "%x".
        ExpectLikePrintf(format, -2);
        ExpectLikePrintf(format, INT_MIN);
    }
}

TEST(FormatTest, WideIntegersLikePrintf)
{
    // Width 25 and precision 22 both exceed the longest value here: LLONG_MIN takes 20 characters,
    // 19 of them digits, so padding is needed for each value.
    const char* const formats[] = {"%lld", "%25lld", "%-+25lld|", "%025lld", "%.22lld",
                                   "%llu", "%llx",   "%#llX",     "% lld",   "%.0lld"};
    for (long long value : {0LL, -1LL, 1234567890123LL, LLONG_MAX, LLONG_MIN}) {
        for (const char* format : formats) {
            ExpectLikePrintf(format, value);
        }
    }
    for (const char* format : {"%zu", "%zx", "%#zX"}) {
        // The values are spelled as size_t because Printf hands them to snprintf under the 'z'
        // modifier, which requires exactly that type.
        for (size_t value : {size_t{0}, size_t{1}, SIZE_MAX}) {
            ExpectLikePrintf(format, value);
        }
    }
    // Narrow types are shown at their own width: what printf gives with the h/hh modifier.
    for (short value : {short{0}, short{-1}, short{SHRT_MIN}, short{1234}}) {
        // In printf the short arrives as an int and 'h' narrows it again. Format takes the width
        // from the argument's type instead, and both ways have to meet: -1 under "%hx" is "ffff".
        for (const char* format : {"%hd", "%hu", "%hx", "%+hd", "%06hX"}) {
            ExpectLikePrintf(format, value);
        }
    }
    for (signed char value :
         {static_cast<signed char>(-1), static_cast<signed char>(-128), static_cast<signed char>(65)}) {
        // The same at 8 bits: -128 is "128" under "%hhu" and "80" under "%hhx".
        for (const char* format : {"%hhd", "%hhu", "%hhx", "%hhi"}) {
            ExpectLikePrintf(format, value);
        }
    }
    for (unsigned char value : {static_cast<unsigned char>(0), static_cast<unsigned char>(255)}) {
        for (const char* format : {"%hhu", "%hhx", "%#hhX"}) {
            ExpectLikePrintf(format, value);
        }
    }
}

TEST(FormatTest, LengthModifiersAreIgnored)
{
    // This value needs more than 32 bits, so a modifier that narrowed it would change the text.
    const int64_t big = -1234567890123;
    EXPECT_EQ(Format(u"%I64d|%lld|%ld|%d|%jd|%zd|%td", big, big, big, big, big, big, big),
              u"-1234567890123|-1234567890123|-1234567890123|-1234567890123|-1234567890123|-1234567890123|"
              u"-1234567890123");
    // Obeying the modifiers would cut 70000 to 4464 (less 65536) and 300 to 44 (less 256). The
    // full numbers show that they are skipped.
    EXPECT_EQ(Format(u"%hd %hhd %I32d %Id %Lf", 70000, 300, 5, 6, 0.5), u"70000 300 5 6 0.500000");
    // The argument's type decides, not the format: an unsigned value is never shown negative.
    EXPECT_EQ(Format(u"%d", UINT_MAX), u"4294967295");
    EXPECT_EQ(Format(u"%d %u", UINT64_MAX, UINT64_MAX), u"18446744073709551615 18446744073709551615");
    // Hex shows the two's complement at the argument's own width: four digits for 16 bits, sixteen
    // for 64.
    EXPECT_EQ(Format(u"%x", int16_t{-1}), u"ffff");
    EXPECT_EQ(Format(u"%x", int64_t{-1}), u"ffffffffffffffff");
}

TEST(FormatTest, OtherIntegerLikeArguments)
{
    // An unscoped and a scoped enum both print as their number. The scoped one does not convert to
    // an integer implicitly, so Format has to accept it as such; 200 is c8 in hex.
    enum Colour { Red = 3 };
    enum class Mode : uint8_t { Wide = 200 };
    EXPECT_EQ(Format(u"%d %d %d %d %x", u'A', 'A', true, Red, Mode::Wide), u"65 65 1 3 c8");
    // A plain char counts as signed in decimal: 0xE9 is 233, and 233 - 256 = -23. Hex keeps its 8
    // bits.
    EXPECT_EQ(Format(u"%d %x", '\xE9', '\xE9'), u"-23 e9");
    EXPECT_EQ(Format(u"%u", u'\xFFFF'), u"65535");
}

TEST(FormatTest, FloatingPointLikePrintf)
{
    // '#' keeps the decimal point in "%#.0f" and the trailing zeros in "%#g", and "%.0g" counts as
    // one digit. Precisions such as "%.20f" and "%.40g" go past the 17 significant digits that
    // identify a double, so the exact decimal expansion is needed.
    const char* const formats[] = {
        "%f",    "%.0f",  "%#.0f", "%.1f", "%.3f", "%10.3f", "%-10.3f|", "%010.3f", "%+f",      "% f",
        "%+.2f", "%.20f", "%F",    "%e",   "%.0e", "%#.0e",  "%.3e",     "%12.4e",  "%-12.4e|", "%012.4e",
        "%+e",   "%E",    "%.17e", "%g",   "%.0g", "%#.0g",  "%.1g",     "%.2g",    "%.10g",    "%.17g",
        "%#g",   "%#.3g", "%G",    "%+g",  "% g",  "%010g",  "%-10g|",   "%#10.4g", "%#.10G",   "%.40g",
    };
    // The halves are exact ties, which go to the even digit: "%.0f" gives 0, 2 and 2 for 0.5, 1.5
    // and 2.5. 0.0001 and 0.00001 lie on either side of the point where "%g" changes to scientific
    // form, and -0.0 has to keep its sign.
    const double values[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        1.5,
        2.5,
        -2.5,
        0.125,
        0.375,
        0.1,
        1.0 / 3,
        2.0 / 3,
        123456.789,
        999999.5,
        9.9999995,
        0.0001,
        0.00001,
        1.234e-5,
        99999.95,
        1e15,
        1e16,
        123456789012345678.0,
        1e300,
        -1e-300,
        5e-324,
        DBL_MAX,
        DBL_MIN,
        0.000123456,
        100.0,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
    };
    for (double value : values) {
        for (const char* format : formats) {
            // The format is a char pointer, so it is wrapped in a std::string to compare the text
            // and not the address.
            if (value == 999999.5 && std::string(format) == "%#g") {
                continue; // the C library gets this one wrong, see below
            }
            ExpectLikePrintf(format, value);
        }
    }
    // Rounding up to the next power of ten moves %g to scientific form; '#' keeps all
    // P digits there (the C library used as oracle prints "1.e+06").
    EXPECT_EQ(Format(u"%#g", 999999.5), u"1.00000e+06");
    // 999.5 is halfway between 999 and 1000 at three digits and goes to the even 1000. The
    // exponent is then 3, no longer below the precision, which selects the scientific form.
    EXPECT_EQ(Format(u"%#.3g", 999.5), u"1.00e+03");
    EXPECT_EQ(Format(u"%g", 999999.5), u"1e+06");
    // float and long double arguments go through the same conversions as double.
    EXPECT_EQ(Format(u"%.2f", 1.25f), u"1.25");
    EXPECT_EQ(Format(u"%g", 0.1L), u"0.1");
}

TEST(FormatTest, StringsLikePrintf)
{
    // The precision cuts the text before the width pads it: "%10.2s" turns "hello" into eight
    // spaces and "he".
    const char* const formats[] = {"%s", "%10s", "%-10s|", "%.2s", "%10.2s", "%-10.0s|", "%.10s", "%05s"};
    for (const char* value : {"", "a", "hello", "hello world!"}) {
        // This string must outlive the inner loop, which passes pointers and views into it. The
        // values are ASCII, so widths count the same in UTF-8 bytes and UTF-16 units.
        const std::u16string wide = CUnicodeString::FromUtf8(value).Std();
        for (const char* format : formats) {
            const std::string expected = Printf(format, value);
            // Each engine has to take narrow and wide text, as a pointer or as a string object,
            // and give the same result.
            EXPECT_EQ(FormatA(format, value), expected) << format;
            EXPECT_EQ(FormatA(format, CString(value)), expected) << format;
            EXPECT_EQ(FormatA(format, std::string(value)), expected) << format;
            EXPECT_EQ(FormatA(format, wide.c_str()), expected) << format;
            const CUnicodeString wideFormat = CUnicodeString::FromUtf8(format);
            EXPECT_EQ(Format(wideFormat, value).ToUtf8(), expected) << format;
            EXPECT_EQ(Format(wideFormat, CUnicodeString(wide)).ToUtf8(), expected) << format;
            EXPECT_EQ(Format(wideFormat, wide.c_str()).ToUtf8(), expected) << format;
            EXPECT_EQ(Format(wideFormat, std::u16string_view(wide)).ToUtf8(), expected) << format;
        }
    }
    for (const char* format : {"%c", "%3c", "%-3c|", "%03c"}) {
        ExpectLikePrintf(format, 'A');
    }
}

TEST(FormatTest, NonAsciiTextAndCharacters)
{
    // The results are computed while the array is initialised, so an exception from Format would
    // end the test before the loop compares a row. Some literals are split because a hex escape
    // takes in every hex digit that follows it. Width and precision count UTF-16 units here, so
    // the pair U+1F600 takes two.
    const struct {
        CUnicodeString result;
        const char16_t* expected;
    } rows[] = {
        {Format(u"\x00E9%d\x00E9", 1), u"\x00E9"
                                       u"1\x00E9"},
        {Format(u"[%s]", "\xC3\xA9\xF0\x9F\x98\x80"), u"[\x00E9\xD83D\xDE00]"},
        {Format(u"[%s]", "\xC3"), u"[\xFFFD]"},
        {Format(u"[%4s]", u"\x00E9"), u"[   \x00E9]"},
        {Format(u"[%.1s]", u"\xD83D\xDE00x"), u"[]"}, // a pair is never split
        {Format(u"[%.2s]", u"\xD83D\xDE00x"), u"[\xD83D\xDE00]"},
        {Format(u"[%.3s]", u"\xD83D\xDE00x"), u"[\xD83D\xDE00x]"},
        {Format(u"%c%c%c", u'\x00E9', 0x1F600, 'a'), u"\x00E9\xD83D\xDE00"
                                                     u"a"},
        {Format(u"%c", '\xE9'), u"\xFFFD"}, // a lone byte of UTF-8
        {Format(u"%s|%s", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)), u"(null)|(null)"},
        {Format(u"100%% of %d%%", 5), u"100% of 5%"},
        {Format(u"plain text"), u"plain text"},
        {Format(u""), u""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.result, row.expected) << row.result.ToUtf8();
    }
    EXPECT_EQ(FormatA("%s", u"\x00E9\x20AC"), "\xC3\xA9\xE2\x82\xAC");
    // A lone surrogate has no UTF-8 form and comes out as U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(FormatA("%s", CUnicodeString(u"\xD800")), "\xEF\xBF\xBD");
    EXPECT_EQ(FormatA("[%.1s]", "\xC3\xA9"), "[]"); // a sequence is never split
    // Three bytes would cover 'a' and two of the three bytes of U+20AC, so the cut moves back to
    // the 'a'.
    EXPECT_EQ(FormatA("[%.3s]", "a\xE2\x82\xAC"), "[a]");
    // The precision applies to the converted UTF-8: the character needs three bytes and two are
    // allowed, so nothing is left.
    EXPECT_EQ(FormatA("[%.2s]", u"\x20AC"), "[]");
    EXPECT_EQ(FormatA("[%.1s]", "\x80\x80"), "[\x80]"); // invalid bytes are cut where asked
    // An integer is a code point and is encoded, but a char is one raw byte and passes unchanged.
    // The wide engine turns the same char into U+FFFD.
    EXPECT_EQ(FormatA("%c|%c|%c", 0x20AC, 0x1F600, '\xE9'), "\xE2\x82\xAC|\xF0\x9F\x98\x80|\xE9");
    EXPECT_EQ(FormatA("%-4c|", u'\x00E9'), "\xC3\xA9  |"); // the width counts bytes here
}

TEST(FormatTest, LargestWidthAndPrecision)
{
    // 65535 is the largest width and precision accepted; 65536 already throws.
    EXPECT_EQ(Format(u"%65535d", 1).GetLength(), 65535);
    // The digit, the point and 65535 decimals make 65537 characters.
    EXPECT_EQ(FormatA("%.65535f", 1.0).size(), 65537u);
    EXPECT_EQ(FormatA("%.65535e", DBL_MAX), Printf("%.65535e", DBL_MAX));
    EXPECT_THROW(Format(u"%65536d", 1), Vtrl::CInternalError);
    // This number exceeds 64 bits, so the parser has to notice the excess and not wrap round to a
    // small width.
    EXPECT_THROW(Format(u"%99999999999999999999d", 1), Vtrl::CInternalError);
    EXPECT_THROW(Format(u"%.99999999999f", 1.0), Vtrl::CInternalError);
}

TEST(FormatTest, MismatchMissingAndExtraArgumentsAreInternalErrors)
{
    using Call = void (*)();
    // The lambdas capture nothing and so convert to plain function pointers. Nothing is formatted
    // until the loop calls them, which puts each exception inside its own EXPECT_THROW.
    const struct {
        const char* what;
        Call call;
    } rows[] = {
        {"double for %d", [] { Format(u"%d", 1.0); }},
        {"string for %d", [] { Format(u"%d", u"x"); }},
        {"string for %x", [] { Format(u"%x", "x"); }},
        {"int for %s", [] { Format(u"%s", 1); }},
        {"char for %s", [] { Format(u"%s", u'x'); }},
        {"double for %s", [] { Format(u"%s", 1.0); }},
        {"int for %f", [] { Format(u"%f", 1); }},
        {"int for %g", [] { Format(u"%g", 1u); }},
        {"string for %e", [] { Format(u"%e", u"1"); }},
        {"double for %c", [] { Format(u"%c", 1.5); }},
        {"string for %c", [] { Format(u"%c", u"a"); }},
        {"negative %c", [] { Format(u"%c", -1); }},
        {"%c beyond U+10FFFF", [] { Format(u"%c", 0x110000); }},
        {"missing", [] { Format(u"%d"); }},
        {"second missing", [] { Format(u"%d %d", 1); }},
        {"extra", [] { Format(u"%d", 1, 2); }},
        {"extra without conversions", [] { Format(u"text", 1); }},
        {"extra after %%", [] { Format(u"%%", 1); }},
        {"lone %", [] { Format(u"%"); }},
        {"unfinished", [] { Format(u"abc%", 1); }},
        {"unfinished with flags", [] { Format(u"%-08.3", 1); }},
        {"unfinished modifier", [] { Format(u"%ll", 1); }},
        {"unknown", [] { Format(u"%q", 1); }},
        {"%n", [] { Format(u"%n", 1); }},
        {"%p", [] { Format(u"%p", 1); }},
        {"%o", [] { Format(u"%o", 1); }},
        {"star width", [] { Format(u"%*d", 3, 1); }},
        {"non-ASCII conversion", [] { Format(u"%\x00E9", 1); }},
        {"narrow mismatch", [] { FormatA("%d", "s"); }},
        {"narrow missing", [] { FormatA("%s"); }},
        {"narrow extra", [] { FormatA("", 1); }},
        {"narrow non-ASCII conversion", [] { FormatA("%\xC3\xA9", 1); }},
    };
    for (const auto& row : rows) {
        EXPECT_THROW(row.call(), Vtrl::CInternalError) << row.what;
    }
}

} // namespace
