// Line reader of the classifiers' text model files.
#include "algorithms/textfileparametersreader.h"

#include <utility>

#include "Vtrl/textfile.h"

namespace Image {

void SplitString(Vtrl::CArray<Vtrl::CUnicodeString>& pieces, const Vtrl::CUnicodeString& text,
                 const Vtrl::CUnicodeString& separators, int64_t maxPieces)
{
    Vtrl::CheckInternal(!separators.IsEmpty());
    pieces.DeleteAll();
    const int length = text.GetLength();
    int start = 0;
    // Stops at maxPieces + 1 pieces, not maxPieces, so that a caller can tell a line with too many
    // pieces from an exact one: "1 2 3 4" split at spaces with a limit of 2 gives 1, 2, 3.
    while (start < length && pieces.GetSize() <= maxPieces) {
        int end = text.FindOneOf(separators, start);
        if (end < 0) {
            end = length;
        }
        // Adjacent separators leave no empty piece between them, so the position of a piece does
        // not depend on how many separators precede it.
        if (end > start) {
            pieces.Add(text.Mid(start, end - start));
        }
        start = end + 1;
    }
}

CTextFileParametersReader::CTextFileParametersReader(std::vector<Vtrl::CUnicodeString> lines)
    : m_lines(std::move(lines))
{
}

CTextFileParametersReader CTextFileParametersReader::FromFile(const Vtrl::CUnicodeString& fileName)
{
    std::vector<Vtrl::CUnicodeString> lines;
    Vtrl::ReadText(fileName, lines, 0);
    return CTextFileParametersReader(std::move(lines));
}

bool CTextFileParametersReader::GetNextLine(Vtrl::CUnicodeString& line)
{
    while (m_next < static_cast<int64_t>(m_lines.size())) {
        // Each line is handed out once, so it can be moved out.
        Vtrl::CUnicodeString text = std::move(m_lines[static_cast<size_t>(m_next)]);
        ++m_next;
        // A comment is cut wherever it starts, even inside a value: "Name=a//b" is read as
        // "Name=a". Lines left empty by the cut are skipped like blank ones.
        const int comment = text.Find(u"//");
        if (comment >= 0) {
            text = text.Left(comment);
        }
        text.Trim();
        if (!text.IsEmpty()) {
            line = std::move(text);
            return true;
        }
    }
    return false;
}

// The line is used up even when the key does not match, so a caller cannot try one key and then
// another on the same line. `value` is set only on success.
bool CTextFileParametersReader::ReadKeyValue(Vtrl::CUnicodeString& value, const Vtrl::CUnicodeString& key)
{
    Vtrl::CUnicodeString line;
    if (!GetNextLine(line)) {
        return false;
    }
    // Only the first equals sign splits the line, so "A=b=c" has the value "b=c".
    const int equals = line.Find(u'=');
    if (equals < 0) {
        return false;
    }
    Vtrl::CUnicodeString lineKey = line.Left(equals);
    Vtrl::CUnicodeString lineValue = line.Mid(equals + 1);
    lineKey.Trim();
    lineValue.Trim();
    if (lineKey.IsEmpty() || lineValue.IsEmpty() || lineKey != key) {
        return false;
    }
    value = std::move(lineValue);
    return true;
}

bool CTextFileParametersReader::ReadIntParameter(int32_t& value, const Vtrl::CUnicodeString& key)
{
    Vtrl::CUnicodeString text;
    return ReadKeyValue(text, key) && text.Value(value, 10);
}

bool CTextFileParametersReader::ReadDoubleParameter(double& value, const Vtrl::CUnicodeString& key)
{
    Vtrl::CUnicodeString text;
    return ReadKeyValue(text, key) && text.Value(value);
}

bool CTextFileParametersReader::ReadStringParameter(Vtrl::CUnicodeString& value, const Vtrl::CUnicodeString& key)
{
    return ReadKeyValue(value, key);
}

void CTextModelParser::Fail(const Vtrl::CError& error) const
{
    Vtrl::GenerateCheck(error, m_fileName, Vtrl::CUnicodeString(), Vtrl::CUnicodeString());
}

// Compares the whole line, trimmed only at its ends. Spaces around the equals sign fail here,
// although ReadKeyValue accepts them.
void CTextModelParser::ReadExactLine(const Vtrl::CUnicodeString& literal)
{
    Vtrl::CUnicodeString line;
    Check(m_reader.GetNextLine(line) && line == literal);
}

int32_t CTextModelParser::ReadInt(const Vtrl::CUnicodeString& key)
{
    int32_t value = 0;
    Check(m_reader.ReadIntParameter(value, key));
    return value;
}

double CTextModelParser::ReadDouble(const Vtrl::CUnicodeString& key)
{
    double value = 0.0;
    Check(m_reader.ReadDoubleParameter(value, key));
    return value;
}

Vtrl::CUnicodeString CTextModelParser::ReadString(const Vtrl::CUnicodeString& key)
{
    Vtrl::CUnicodeString value;
    Check(m_reader.ReadStringParameter(value, key));
    return value;
}

void CTextModelParser::CheckBlockCount(int32_t count, int64_t linesPerItem) const
{
    // The product is 64-bit: 2,000,000,000 items of two lines would overflow int32 and could pass
    // as a small number. A count of zero or less fails as well.
    Check(count >= 1 && int64_t{count} * linesPerItem <= m_reader.GetRemainingLineCount());
}

// Passing pieceCount as the limit lets SplitString return one piece more, which the size check
// then refuses. pieceCount must be at least 1, since piece 0 is read as the ordinal.
void CTextModelParser::ReadDataLine(Vtrl::CArray<Vtrl::CUnicodeString>& pieces, int64_t pieceCount, int32_t ordinal)
{
    Vtrl::CUnicodeString line;
    Check(m_reader.GetNextLine(line));
    SplitString(pieces, line, DataLineSeparators, pieceCount);
    Check(pieces.GetSize() == pieceCount);
    for (Vtrl::CUnicodeString& piece : pieces) {
        piece.Trim();
    }
    // Ordinals count from 1 within a block, so a dropped, repeated or swapped line is caught here
    // rather than shifting the data after it.
    Check(ParseInt(pieces[0]) == ordinal);
}

int32_t CTextModelParser::ParseInt(const Vtrl::CUnicodeString& piece) const
{
    int32_t value = 0;
    Check(piece.Value(value, 10));
    return value;
}

double CTextModelParser::ParseDouble(const Vtrl::CUnicodeString& piece) const
{
    double value = 0.0;
    Check(piece.Value(value));
    return value;
}

} // namespace Image
