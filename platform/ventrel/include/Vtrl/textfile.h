// Text files read as lines.
#pragma once

#include <string_view>
#include <vector>

#include "Vtrl/defs.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// Every line of a text file in file order, without line ends. The encoding comes
// from a byte-order mark (UTF-8, UTF-16LE, UTF-16BE), else UTF-8; malformed bytes
// become U+FFFD. Lines end at CR LF, LF or CR; a last line without a line end is
// kept, and a line end at the very end adds no empty line. A missing or unreadable
// file raises CFileException.
VTRL_API std::vector<CUnicodeString> ReadText(const CUnicodeString& path);
// The same into `lines` (replacing its content); `flags` is accepted for the
// callers and must be 0.
VTRL_API void ReadText(const CUnicodeString& path, std::vector<CUnicodeString>& lines, int flags);
// The decoding and splitting of ReadText over bytes already in memory.
VTRL_API std::vector<CUnicodeString> SplitTextLines(std::string_view bytes);

} // namespace Vtrl
