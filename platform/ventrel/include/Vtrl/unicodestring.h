// Wide and narrow strings of the framework.
//
// CUnicodeString holds UTF-16 code units (char16_t). Lengths, indices, hashes and
// archive bytes are counted in code units on every platform; conversion to UTF-8
// happens only where a string meets the operating system (paths, environment).
// Case-insensitive operations use a fixed simple upper-case mapping per code unit,
// never the process locale, so orders and matches are the same on every machine.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "Vtrl/defs.h"

namespace Vtrl {

class VTRL_API CUnicodeString {
public:
    CUnicodeString() = default;
    CUnicodeString(const char16_t* text) : m_text(text ? text : u"") {}
    CUnicodeString(const char16_t* text, int length) : m_text(text, static_cast<size_t>(length)) {}
    CUnicodeString(std::u16string_view text) : m_text(text) {}
    CUnicodeString(std::u16string text) : m_text(std::move(text)) {}
    // Repeats one code unit.
    CUnicodeString(char16_t unit, int count) : m_text(static_cast<size_t>(count), unit) {}

    // Converts UTF-8 (invalid sequences become U+FFFD).
    static CUnicodeString FromUtf8(std::string_view utf8);
    // UTF-8 form; unpaired surrogates become U+FFFD.
    std::string ToUtf8() const;

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    const char16_t* c_str() const { return m_text.c_str(); }
    operator const char16_t*() const { return m_text.c_str(); }
    char16_t operator[](int index) const { return m_text[static_cast<size_t>(index)]; }
    char16_t GetAt(int index) const { return m_text[static_cast<size_t>(index)]; }
    void SetAt(int index, char16_t unit) { m_text[static_cast<size_t>(index)] = unit; }
    std::u16string_view View() const { return m_text; }
    const std::u16string& Std() const { return m_text; }
    std::u16string& Std() { return m_text; }

    void Empty() { m_text.clear(); }
    // Leaves the string with exactly `length` code units (new ones are zero).
    void SetLength(int length) { m_text.resize(static_cast<size_t>(length)); }
    char16_t* GetBuffer() { return m_text.data(); }

    CUnicodeString& operator+=(const CUnicodeString& other)
    {
        m_text += other.m_text;
        return *this;
    }
    CUnicodeString& operator+=(const char16_t* other)
    {
        m_text += other;
        return *this;
    }
    CUnicodeString& operator+=(char16_t unit)
    {
        m_text += unit;
        return *this;
    }
    friend CUnicodeString operator+(CUnicodeString a, const CUnicodeString& b)
    {
        a += b;
        return a;
    }
    friend CUnicodeString operator+(CUnicodeString a, const char16_t* b)
    {
        a += b;
        return a;
    }
    friend CUnicodeString operator+(const char16_t* a, const CUnicodeString& b) { return CUnicodeString(a) += b; }
    friend CUnicodeString operator+(CUnicodeString a, char16_t b)
    {
        a += b;
        return a;
    }

    friend bool operator==(const CUnicodeString& a, const CUnicodeString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CUnicodeString& a, const char16_t* b) { return a.m_text == (b ? b : u""); }
    friend std::strong_ordering operator<=>(const CUnicodeString& a, const CUnicodeString& b)
    {
        return a.m_text <=> b.m_text;
    }

    // Ordinal comparison by code unit: negative, zero or positive.
    int Compare(const CUnicodeString& other) const;
    // Comparison after the fixed simple upper-case mapping of every code unit.
    int CompareNoCase(const CUnicodeString& other) const;
    bool EqualsNoCase(const CUnicodeString& other) const { return CompareNoCase(other) == 0; }

    // Substrings; out-of-range arguments are clamped to the string (a negative
    // first or count counts as 0), never an error.
    CUnicodeString Mid(int first) const;
    CUnicodeString Mid(int first, int count) const;
    CUnicodeString Left(int count) const;
    CUnicodeString Right(int count) const;
    // Index of the first occurrence at or after `start` (a negative start counts as
    // 0), or -1. An empty part is found at `start` when start <= length.
    int Find(char16_t unit, int start = 0) const;
    int Find(const CUnicodeString& part, int start = 0) const;
    int ReverseFind(char16_t unit) const;
    bool StartsWith(const CUnicodeString& prefix) const { return m_text.starts_with(prefix.m_text); }
    bool EndsWith(const CUnicodeString& suffix) const { return m_text.ends_with(suffix.m_text); }
    CUnicodeString& MakeUpper();
    CUnicodeString& MakeLower();
    // Index of the first unit at or after `start` (a negative start counts as 0) that is one of
    // `units`, or -1.
    int FindOneOf(const CUnicodeString& units, int start = 0) const;
    // Removes leading and trailing white space: U+0009..U+000D and U+0020.
    CUnicodeString& Trim();
    // Parses the whole text as a number: an optional sign, then base-10 digits for an int32
    // (`base` must be 10), or a decimal number with an optional fraction and exponent for a
    // double. No blanks, no hexadecimal, no inf or nan; a value out of range, an empty text or
    // any other character gives false and leaves `value` unchanged. Locale-independent.
    bool Value(int32_t& value, int base = 10) const;
    bool Value(double& value) const;
    // Replaces every non-overlapping occurrence of `from`, left to right; returns how
    // many were replaced. An empty `from` replaces nothing.
    int Replace(const CUnicodeString& from, const CUnicodeString& to);

private:
    std::u16string m_text;
};

// The fixed upper- and lower-case mappings of single code units: the simple (1:1)
// Unicode case mapping for ASCII, Latin-1 Supplement (U+00C0..U+00FF and U+00B5),
// Latin Extended-A (U+0100..U+017F), the basic Greek letters (U+0386..U+03CE) and
// basic Cyrillic (U+0400..U+045F); every other unit maps to itself. A mapped unit
// may leave its range (U+00FF -> U+0178, U+017F -> 'S', U+00B5 -> U+039C).
VTRL_API char16_t ToUpperUnit(char16_t unit);
VTRL_API char16_t ToLowerUnit(char16_t unit);

// Appends the UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
VTRL_API void AppendUtf8(std::string& out, std::u16string_view text);
// Appends the UTF-16 form of UTF-8 text; every maximal invalid subsequence (overlong
// forms, encoded surrogates, values above U+10FFFF, truncated or stray bytes) becomes
// one U+FFFD.
VTRL_API void AppendUtf16(std::u16string& out, std::string_view utf8);

// Deterministic hash: h = h * 31 + unit, unsigned 32-bit, from 0.
VTRL_API uint32_t HashKey(const CUnicodeString& text);

// An 8-bit string. "Code page 0" is UTF-8.
class VTRL_API CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const char* text, int length) : m_text(text, static_cast<size_t>(length)) {}
    CString(std::string_view text) : m_text(text) {}
    CString(std::string text) : m_text(std::move(text)) {}

    // Narrow form of a wide string. Code pages: 0 and 65001 are UTF-8; 1252 is
    // Windows-1252 and 28591 is ISO 8859-1, where a character without a byte becomes
    // '?'. Any other code page is an internal error.
    static CString FromUnicode(const CUnicodeString& text, int codePage = 0);
    // Wide form of the bytes in the same code pages; every byte of 1252 and 28591 has
    // a character (the five unassigned 1252 bytes map to the C1 controls of the same value).
    CUnicodeString ToUnicode(int codePage = 0) const;

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    const char* c_str() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }
    char operator[](int index) const { return m_text[static_cast<size_t>(index)]; }
    std::string_view View() const { return m_text; }
    const std::string& Std() const { return m_text; }
    std::string& Std() { return m_text; }
    void SetLength(int length) { m_text.resize(static_cast<size_t>(length)); }
    char* GetBuffer() { return m_text.data(); }

    CString& operator+=(const CString& other)
    {
        m_text += other.m_text;
        return *this;
    }
    friend CString operator+(CString a, const CString& b)
    {
        a += b;
        return a;
    }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend std::strong_ordering operator<=>(const CString& a, const CString& b) { return a.m_text <=> b.m_text; }

private:
    std::string m_text;
};

// The same hash over the bytes, each taken as unsigned.
VTRL_API uint32_t HashKey(const CString& text);

} // namespace Vtrl
