// Text files as lines: byte-order marks, encodings and line ends.
#include "Vtrl/textfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "Vtrl/errors.h"
#include "scratch_dir.h"

namespace {

using Vtrl::CUnicodeString;

// An empty list means no lines at all, which differs from a list holding one empty string. Taking
// std::u16string lets a line contain a zero character.
std::vector<CUnicodeString> Lines(std::initializer_list<std::u16string> lines)
{
    return std::vector<CUnicodeString>(lines.begin(), lines.end());
}

TEST(TextFile, DecodingAndLineEndsTable)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<CUnicodeString> lines;
    };
    // A line end closes a line rather than opening another, so "abc" and "abc\n" both give one
    // line. In the "mixed" row CRLF closes "a", the lone CR an empty line, LF "b", and the next
    // CRLF another empty line. The s suffix keeps bytes after a zero, and some literals are split
    // because a hex escape would swallow a following "a" or "b" as a digit.
    const Case cases[] = {
        {"empty", "", Lines({})},
        {"one line without end", "abc", Lines({u"abc"})},
        {"one line with LF", "abc\n", Lines({u"abc"})},
        {"a lone LF", "\n", Lines({u""})},
        {"CRLF", "a\r\nb\r\n", Lines({u"a", u"b"})},
        {"CR", "a\rb\r", Lines({u"a", u"b"})},
        {"LF", "a\nb", Lines({u"a", u"b"})},
        {"empty lines kept", "a\n\n\nb\n", Lines({u"a", u"", u"", u"b"})},
        {"LF CR is two ends", "a\n\rb", Lines({u"a", u"", u"b"})},
        {"mixed", "a\r\n\rb\n\r\nc", Lines({u"a", u"", u"b", u"", u"c"})},
        {"UTF-8 without BOM", "\xC3\xA4\xE2\x82\xAC\n\xF0\x9F\x98\x80", Lines({u"\u00E4\u20AC", u"\U0001F600"})},
        {"UTF-8 BOM is dropped", "\xEF\xBB\xBFkey=1\r\n", Lines({u"key=1"})},
        {"only a UTF-8 BOM", "\xEF\xBB\xBF", Lines({})},
        {"malformed UTF-8",
         "a\xFF"
         "b\n\xC3",
         Lines({u"a\uFFFDb", u"\uFFFD"})},
        {"UTF-16LE",
         "\xFF\xFE"
         "a\0\r\0\n\0\xE4\0\xAC\x20"s,
         Lines({u"a", u"\u00E4\u20AC"})},
        {"UTF-16BE", "\xFE\xFF\0a\0\n\0b\0\r"s, Lines({u"a", u"b"})},
        {"UTF-16LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, Lines({u"\U0001F600"})},
        {"UTF-16LE odd last byte",
         "\xFF\xFE"
         "a\0b"s,
         Lines({u"a\uFFFD"})},
        {"zero bytes stay", "a\0b\n"s, Lines({std::u16string(u"a\0b", 3)})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vtrl::SplitTextLines(c.bytes), c.lines) << c.what;
    }
}

TEST(TextFile, ReadsWholeFilesLargerThanOneChunk)
{
    VtrlTest::CScratchDir dir;
    const std::string path = dir / "model.txt";
    std::string bytes;
    std::vector<CUnicodeString> expected;
    // Produces over 400,000 bytes. Line lengths vary, so a chunk boundary can fall inside the
    // two-byte letter or between CR and LF.
    for (int i = 0; i < 30000; ++i) {
        const std::string line = "line " + std::to_string(i) + " \xD0\xB4";
        bytes += line + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
        expected.push_back(CUnicodeString::FromUtf8(line));
    }
    // Text after the final line end still counts as a line.
    bytes += "last";
    expected.push_back(u"last");
    // Binary mode keeps the mixed line ends as built, and the temporary stream closes the file at
    // the end of this statement, before it is read.
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(Vtrl::ReadText(CUnicodeString::FromUtf8(path)), expected);
    // The old entry must be gone afterwards: the call replaces the contents of the vector and does
    // not append.
    std::vector<CUnicodeString> lines = {u"stale"};
    Vtrl::ReadText(CUnicodeString::FromUtf8(path), lines, 0);
    EXPECT_EQ(lines, expected);
    EXPECT_THROW(Vtrl::ReadText(CUnicodeString::FromUtf8(path), lines, 1), Vtrl::CInternalError);
}

TEST(TextFile, MissingFileIsAFileError)
{
    VtrlTest::CScratchDir dir;
    try {
        Vtrl::ReadText(CUnicodeString::FromUtf8(dir / "none.txt"));
        // Reached only if nothing was thrown; an exception of another type escapes the handler and
        // fails the test as well.
        ADD_FAILURE() << "read a missing file";
    } catch (const Vtrl::CFileException& error) {
        EXPECT_EQ(error.GetErrorCode(), ENOENT);
    }
}

} // namespace
