// Text files read as lines: byte-order marks, UTF-8 and UTF-16, three kinds of line ends.
#include "Vtrl/textfile.h"

#include <string>

#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"

namespace Vtrl {

namespace {

// Units are built from single bytes, so neither the alignment of the data nor the host's byte
// order matters. The bytes 41 00 read as little-endian give hi = 0x00 and lo = 0x41, the letter A.
// The caller has to strip the byte-order mark first.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string text;
    text.reserve(bytes.size() / 2 + 1);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t pairs = bytes.size() / 2;
    for (size_t i = 0; i < pairs; ++i) {
        const unsigned hi = data[2 * i + (bigEndian ? 0 : 1)];
        const unsigned lo = data[2 * i + (bigEndian ? 1 : 0)];
        text += static_cast<char16_t>((hi << 8) | lo);
    }
    // Unpaired surrogates stay as they are: a string of UTF-16 units can hold them.
    if (bytes.size() % 2 != 0) {
        // An odd last byte can't form a unit, so it is marked rather than silently dropped.
        text += u'\uFFFD';
    }
    return text;
}

} // namespace

// Without a mark the bytes are taken as UTF-8. The bytes "a\r\n\nb" give three lines: "a", an
// empty one and "b".
std::vector<CUnicodeString> SplitTextLines(std::string_view bytes)
{
    std::u16string text;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        AppendUtf16(text, bytes.substr(3));
    } else if (bytes.starts_with("\xFF\xFE")) {
        text = DecodeUtf16(bytes.substr(2), false);
    } else if (bytes.starts_with("\xFE\xFF")) {
        text = DecodeUtf16(bytes.substr(2), true);
    } else {
        AppendUtf16(text, bytes);
    }
    std::vector<CUnicodeString> lines;
    const std::u16string_view view = text;
    size_t start = 0;
    for (size_t i = 0; i < view.size(); ++i) {
        const char16_t unit = view[i];
        if (unit != u'\n' && unit != u'\r') {
            continue;
        }
        lines.emplace_back(view.substr(start, i - start));
        // CR LF is one line end; without this skip the LF would add an empty line.
        if (unit == u'\r' && i + 1 < view.size() && view[i + 1] == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    // A line end at the very end starts no further line, so "a\n" is one line and empty input
    // gives none.
    if (start < view.size()) {
        lines.emplace_back(view.substr(start));
    }
    return lines;
}

std::vector<CUnicodeString> ReadText(const CUnicodeString& path)
{
    CFile file(path, FO_Read | FO_ShareRead);
    std::string bytes;
    // Read to the end rather than trust the size: files can grow, and some report 0.
    constexpr size_t chunk = 1 << 16;
    bytes.reserve(static_cast<size_t>(file.GetLength()) + chunk);
    for (;;) {
        const size_t used = bytes.size();
        bytes.resize(used + chunk);
        const int64_t got = file.Read(bytes.data() + used, static_cast<int64_t>(chunk));
        bytes.resize(used + static_cast<size_t>(got));
        // A short read counts as the end, so a file of exactly one chunk takes a second read that
        // gets 0 bytes.
        if (got < static_cast<int64_t>(chunk)) {
            break;
        }
    }
    return SplitTextLines(bytes);
}

void ReadText(const CUnicodeString& path, std::vector<CUnicodeString>& lines, int flags)
{
    // Only 0 is accepted as flags. The old lines are replaced, not added to.
    CheckInternal(flags == 0);
    lines = ReadText(path);
}

} // namespace Vtrl
