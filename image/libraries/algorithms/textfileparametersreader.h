// Line reader of the classifiers' text model files, and the checked line forms the model formats
// are made of.
//
// A model file is read as lines. A "//" starts a comment that runs to the end of the line; what is
// left is trimmed, and lines that end up empty are skipped anywhere in the file. The meaningful
// lines are of three forms:
//   - key lines "Key = value": the key must be the expected one exactly; blanks around the '='
//     are allowed;
//   - exact lines such as "DataType=AdaBoostModel", compared as a whole (so no blanks around '=');
//   - data lines: pieces cut at commas, blanks and tabs (runs of separators act as one), the first
//     piece being the line's 1-based ordinal within its block.
//
// The files are outside data. CTextModelParser turns every failed check into ERR_BAD_ARCHIVE with
// the file's name, and lets a model parser check a declared count against the lines that are left
// before it allocates anything for it.
#pragma once

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// The separators of a data line: comma, blank and tab.
inline constexpr char16_t DataLineSeparators[] = u", \t";

// Cuts `text` into the non-empty pieces between separator units; `pieces` is emptied first. With
// `maxPieces`, cutting stops once there are more pieces than that, which is enough to refuse a line
// and keeps a long line from becoming a huge array. An empty separator set is the internal error.
void SplitString(Vtrl::CArray<Vtrl::CUnicodeString>& pieces, const Vtrl::CUnicodeString& text,
                 const Vtrl::CUnicodeString& separators, int64_t maxPieces = INT32_MAX);

class CTextFileParametersReader {
public:
    // A reader over lines already in memory (without line ends).
    explicit CTextFileParametersReader(std::vector<Vtrl::CUnicodeString> lines);
    // A reader over every line of the text file `fileName` (Vtrl::ReadText); a missing or
    // unreadable file raises the framework's CFileException.
    static CTextFileParametersReader FromFile(const Vtrl::CUnicodeString& fileName);

    // The next meaningful line (comment cut, trimmed, not empty), or false at the end.
    bool GetNextLine(Vtrl::CUnicodeString& line);
    // The next meaningful line as a key line with key `key` and a base-10 int32, a double or any
    // non-empty text as value; false when the line is missing or does not have that form.
    bool ReadIntParameter(int32_t& value, const Vtrl::CUnicodeString& key);
    bool ReadDoubleParameter(double& value, const Vtrl::CUnicodeString& key);
    bool ReadStringParameter(Vtrl::CUnicodeString& value, const Vtrl::CUnicodeString& key);
    // Lines not yet looked at: an upper bound of the meaningful lines that are left.
    int64_t GetRemainingLineCount() const { return static_cast<int64_t>(m_lines.size()) - m_next; }

private:
    bool ReadKeyValue(Vtrl::CUnicodeString& value, const Vtrl::CUnicodeString& key);

    std::vector<Vtrl::CUnicodeString> m_lines;
    int64_t m_next = 0;
};

// The checked reading of one model file: every failure raises ERR_BAD_ARCHIVE with the file name
// (and two empty parameters).
class CTextModelParser {
public:
    CTextModelParser(CTextFileParametersReader& reader, Vtrl::CUnicodeString fileName)
        : m_reader(reader), m_fileName(std::move(fileName))
    {
    }

    // Raises `error` (ERR_BAD_ARCHIVE unless given) with the file name.
    [[noreturn]] void Fail(const Vtrl::CError& error = Vtrl::ERR_BAD_ARCHIVE) const;
    void Check(bool condition) const
    {
        if (!condition) {
            Fail();
        }
    }

    // The next meaningful line must be `literal`, whole and case-sensitive.
    void ReadExactLine(const Vtrl::CUnicodeString& literal);
    int32_t ReadInt(const Vtrl::CUnicodeString& key);
    double ReadDouble(const Vtrl::CUnicodeString& key);
    Vtrl::CUnicodeString ReadString(const Vtrl::CUnicodeString& key);
    // A block of `count` lines must still fit in the file: count >= 1 and no more than the lines
    // left (`linesPerItem` lines per item). Called before anything is sized by the count.
    void CheckBlockCount(int32_t count, int64_t linesPerItem = 1) const;
    // The next meaningful line as a data line of exactly `pieceCount` pieces whose first piece is
    // `ordinal`; the trimmed pieces go to `pieces`.
    void ReadDataLine(Vtrl::CArray<Vtrl::CUnicodeString>& pieces, int64_t pieceCount, int32_t ordinal);
    // A piece of a data line as a base-10 int32 or a double.
    int32_t ParseInt(const Vtrl::CUnicodeString& piece) const;
    double ParseDouble(const Vtrl::CUnicodeString& piece) const;

    const Vtrl::CUnicodeString& GetFileName() const { return m_fileName; }

private:
    CTextFileParametersReader& m_reader;
    Vtrl::CUnicodeString m_fileName;
};

} // namespace Image
