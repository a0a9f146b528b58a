// UTF-16 and 8-bit strings: conversions, the fixed case map, searching and hashing.
//
// Invalid UTF-8 is replaced the way the Unicode standard recommends: each maximal
// subpart of an ill-formed sequence (the longest prefix that could still have begun
// a well-formed sequence, or one stray byte) becomes one U+FFFD, and decoding resumes
// at the byte that broke the sequence.
#include "Vtrl/unicodestring.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "Vtrl/errors.h"

namespace Vtrl {

namespace {

constexpr char16_t ReplacementUnit = 0xFFFD;

constexpr bool IsHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Doesn't check its input: the caller must already have replaced surrogates. For example, 0x20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendCodePointUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The simple upper-case mapping of one unit in the covered ranges (see the header).
constexpr char16_t SimpleUpper(char16_t u)
{
    if (u >= u'a' && u <= u'z') {
        return static_cast<char16_t>(u - 0x20);
    }
    if (u < 0x80) {
        return u;
    }
    // The micro sign maps to the Greek capital mu, whose lower case is 0x03BC, so upper and then
    // lower doesn't bring it back.
    if (u == 0x00B5) {
        return 0x039C;
    }
    // 0x00F7 is the division sign and has no case. The sharp s, 0x00DF, lies below the range and
    // stays as it is, since its capital form isn't a single unit here.
    if ((u >= 0x00E0 && u <= 0x00FE) && u != 0x00F7) {
        return static_cast<char16_t>(u - 0x20);
    }
    if (u == 0x00FF) {
        return 0x0178;
    }
    if (u == 0x0131) {
        return u'I';
    }
    if (u == 0x017F) {
        return u'S';
    }
    // In these runs the capital is the even unit and its small letter follows: 0x0101 gives
    // 0x0100. The gaps hold the dotted and dotless i and units that don't follow the pairing.
    if ((u >= 0x0100 && u <= 0x012F) || (u >= 0x0132 && u <= 0x0137) || (u >= 0x014A && u <= 0x0177)) {
        return (u & 1) ? static_cast<char16_t>(u - 1) : u;
    }
    // Here the parity is the other way round, with odd capitals: 0x013A gives 0x0139. Merging
    // these runs with the ones above would map letters to their neighbours.
    if ((u >= 0x0139 && u <= 0x0148) || (u >= 0x0179 && u <= 0x017E)) {
        return (u & 1) ? u : static_cast<char16_t>(u - 1);
    }
    // Greek: the accented vowels sit apart from the plain letters.
    if (u == 0x03AC) {
        return 0x0386;
    }
    if (u >= 0x03AD && u <= 0x03AF) {
        return static_cast<char16_t>(u - 0x25);
    }
    // Final sigma shares its capital with the ordinary sigma. This test must come before the range
    // below, which would turn it into 0x03A2, an unassigned unit.
    if (u == 0x03C2) {
        return 0x03A3;
    }
    if (u >= 0x03B1 && u <= 0x03CB) {
        return static_cast<char16_t>(u - 0x20);
    }
    if (u == 0x03CC) {
        return 0x038C;
    }
    if (u == 0x03CD || u == 0x03CE) {
        return static_cast<char16_t>(u - 0x3F);
    }
    if (u >= 0x0430 && u <= 0x044F) {
        return static_cast<char16_t>(u - 0x20);
    }
    if (u >= 0x0450 && u <= 0x045F) {
        return static_cast<char16_t>(u - 0x50);
    }
    return u;
}

// Not an exact inverse of SimpleUpper: several small letters share a capital there, and this picks
// one. The long s 0x017F becomes S, but S becomes the plain s.
constexpr char16_t SimpleLower(char16_t u)
{
    if (u >= u'A' && u <= u'Z') {
        return static_cast<char16_t>(u + 0x20);
    }
    if (u < 0x80) {
        return u;
    }
    // 0x00D7 is the multiplication sign, which has no case.
    if ((u >= 0x00C0 && u <= 0x00DE) && u != 0x00D7) {
        return static_cast<char16_t>(u + 0x20);
    }
    if (u == 0x0130) {
        return u'i';
    }
    if (u == 0x0178) {
        return 0x00FF;
    }
    if ((u >= 0x0100 && u <= 0x012F) || (u >= 0x0132 && u <= 0x0137) || (u >= 0x014A && u <= 0x0177)) {
        return (u & 1) ? u : static_cast<char16_t>(u + 1);
    }
    if ((u >= 0x0139 && u <= 0x0148) || (u >= 0x0179 && u <= 0x017E)) {
        return (u & 1) ? static_cast<char16_t>(u + 1) : u;
    }
    if (u == 0x0386) {
        return 0x03AC;
    }
    if (u >= 0x0388 && u <= 0x038A) {
        return static_cast<char16_t>(u + 0x25);
    }
    if (u == 0x038C) {
        return 0x03CC;
    }
    if (u == 0x038E || u == 0x038F) {
        return static_cast<char16_t>(u + 0x3F);
    }
    // 0x03A2 is unassigned; shifting it would wrongly produce the final sigma, 0x03C2.
    if (u >= 0x0391 && u <= 0x03AB && u != 0x03A2) {
        return static_cast<char16_t>(u + 0x20);
    }
    if (u >= 0x0400 && u <= 0x040F) {
        return static_cast<char16_t>(u + 0x50);
    }
    if (u >= 0x0410 && u <= 0x042F) {
        return static_cast<char16_t>(u + 0x20);
    }
    return u;
}

// Every unit at or above the table size maps to itself.
constexpr size_t CaseTableSize = 0x0460;

// The map is a template argument, so each table is filled at compile time and a lookup costs one
// index. A mapping added at or above CaseTableSize has no effect until the size grows too.
template <char16_t (*Map)(char16_t)> constexpr std::array<char16_t, CaseTableSize> MakeCaseTable()
{
    std::array<char16_t, CaseTableSize> table{};
    for (size_t i = 0; i < CaseTableSize; i++) {
        table[i] = Map(static_cast<char16_t>(i));
    }
    return table;
}

constexpr std::array<char16_t, CaseTableSize> UpperTable = MakeCaseTable<SimpleUpper>();
constexpr std::array<char16_t, CaseTableSize> LowerTable = MakeCaseTable<SimpleLower>();

// Only the ASCII space and the controls from tab to carriage return count; a no-break space,
// 0x00A0, is kept.
constexpr bool IsTrimSpace(char16_t unit)
{
    return unit == u' ' || (unit >= 0x09 && unit <= 0x0D);
}

// Windows-1252 bytes 0x80..0x9F; the unassigned ones keep the C1 control of their value.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

enum class CodePage { Utf8, Windows1252, Latin1 };

// Zero selects UTF-8 as well. An unknown number is an internal error, not a fallback to some
// default page.
CodePage ResolveCodePage(int codePage)
{
    switch (codePage) {
    case 0:
    case 65001:
        return CodePage::Utf8;
    case 1252:
        return CodePage::Windows1252;
    case 28591:
        return CodePage::Latin1;
    default:
        InternalError();
    }
}

char NarrowUnit(char32_t cp, CodePage page)
{
    // Both single-byte pages agree with Unicode in these ranges, so only 0x80 to 0x9F and values
    // above 0xFF need a decision.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<char>(cp);
    }
    if (page == CodePage::Latin1) {
        return cp <= 0xFF ? static_cast<char>(cp) : '?';
    }
    // The search runs the table backwards: 0x20AC sits at index 0 and gives byte 0x80. Control
    // 0x0081 finds itself, but control 0x0080 isn't in the table and becomes '?'.
    for (int i = 0; i < 32; i++) {
        if (Cp1252High[i] == cp) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

// Each step multiplies by 31 and wraps modulo 2^32: "ab" gives 97 * 31 + 98 = 3105, and empty text
// gives 0. The unsigned cast matters for bytes from 0x80 up, which would otherwise be
// sign-extended where char is signed, making the hash depend on the platform.
template <typename Text> uint32_t HashUnits(const Text& text)
{
    uint32_t h = 0;
    for (auto unit : text) {
        using Unsigned = std::make_unsigned_t<decltype(unit)>;
        h = h * 31u + static_cast<Unsigned>(unit);
    }
    return h;
}

// Standard string comparison promises only the sign of its result, so this reduces it to -1, 0 or
// 1.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

// One unit in, one unit out, so changing case never changes a string's length. Surrogates lie
// above the table and pass through, which leaves letters outside the basic plane unchanged.
char16_t ToUpperUnit(char16_t unit)
{
    return unit < CaseTableSize ? UpperTable[unit] : unit;
}

char16_t ToLowerUnit(char16_t unit)
{
    return unit < CaseTableSize ? LowerTable[unit] : unit;
}

// Adds to what out already holds. The output is well-formed UTF-8 even for bad input, because a
// surrogate without its partner becomes U+FFFD; such text doesn't survive a round trip.
void AppendUtf8(std::string& out, std::u16string_view text)
{
    out.reserve(out.size() + text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; i++) {
        char32_t unit = text[i];
        if (unit < 0x80) {
            out += static_cast<char>(unit);
            continue;
        }
        if (IsHighSurrogate(unit) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The low half is then skipped so that it isn't taken for a lone one.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            unit = ReplacementUnit;
        }
        AppendCodePointUtf8(out, unit);
    }
}

void AppendUtf16(std::u16string& out, std::string_view utf8)
{
    // One unit per byte is enough: ASCII gives one for one, longer sequences give fewer units than
    // bytes, and each replacement uses up at least one byte.
    out.reserve(out.size() + utf8.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const unsigned lead = bytes[i];
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            i++;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte; the
        // narrowed ranges exclude overlong forms, surrogates and values above U+10FFFF.
        int length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        // Leads 0xC0 and 0xC1 could only start overlong forms, 0x80 to 0xBF are continuation bytes
        // out of place, and 0xF5 upwards would pass U+10FFFF. They all fall to the last branch,
        // one replacement each.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += ReplacementUnit;
            i++;
            continue;
        }
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three and 0x07 for four.
        char32_t cp = lead & (0x7F >> length);
        size_t j = i + 1;
        bool complete = true;
        for (int k = 1; k < length; k++, j++) {
            // The bound on j comes first so that a sequence cut off by the end of the text isn't
            // read past it.
            if (j >= n || bytes[j] < low || bytes[j] > high) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (bytes[j] & 0x3F);
            // The narrowed range holds for the second byte only; later bytes may be anything from
            // 0x80 to 0xBF.
            low = 0x80;
            high = 0xBF;
        }
        // On failure j stands at the byte that didn't fit, and that byte is decoded afresh. E2 82
        // 41 gives one U+FFFD and then A, while ED A0 80 gives three, since A0 is refused after ED
        // and both remaining bytes are strays. As j is at least i + 1, the loop always advances.
        i = j;
        if (!complete) {
            out += ReplacementUnit;
        } else if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // The reverse of the joining in AppendUtf8: 0x1F600 leaves 0xF600, whose upper bits
            // 0x3D give D83D and whose lower bits 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
}

// Has no way to report bad input: ill-formed bytes show up as U+FFFD in the result.
CUnicodeString CUnicodeString::FromUtf8(std::string_view utf8)
{
    CUnicodeString result;
    AppendUtf16(result.m_text, utf8);
    return result;
}

std::string CUnicodeString::ToUtf8() const
{
    std::string result;
    AppendUtf8(result, m_text);
    return result;
}

// The order is by code unit, not by code point: a surrogate pair sorts before U+E000 to U+FFFF
// although its character has the higher number.
int CUnicodeString::Compare(const CUnicodeString& other) const
{
    // char_traits<char16_t> compares as unsigned code units.
    return Sign(m_text.compare(other.m_text));
}

// Compares upper-case forms, which decides where '_' (0x5F) falls: after the letters, not before
// the small ones. When one text is a prefix of the other, the shorter comes first. Texts equal
// here can still have different HashKey values, so the two can't be paired in one hash table.
int CUnicodeString::CompareNoCase(const CUnicodeString& other) const
{
    const size_t n = std::min(m_text.size(), other.m_text.size());
    for (size_t i = 0; i < n; i++) {
        const char16_t a = ToUpperUnit(m_text[i]);
        const char16_t b = ToUpperUnit(other.m_text[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return m_text.size() == other.m_text.size() ? 0 : (m_text.size() < other.m_text.size() ? -1 : 1);
}

CUnicodeString CUnicodeString::Mid(int first) const
{
    return Mid(first, GetLength());
}

// Out-of-range arguments are clamped instead of failing. A negative first moves to 0 without
// shortening count, so Mid(-2, 3) of "abcd" is "abc". The sum is made in 64 bits, so a count near
// the int limit can't overflow.
CUnicodeString CUnicodeString::Mid(int first, int count) const
{
    const int64_t length = static_cast<int64_t>(m_text.size());
    const int64_t begin = std::clamp<int64_t>(first, 0, length);
    const int64_t end = std::clamp<int64_t>(begin + std::max(count, 0), begin, length);
    return CUnicodeString(m_text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

CUnicodeString CUnicodeString::Left(int count) const
{
    return Mid(0, count);
}

// A count beyond the length gives the whole text, and a negative one gives an empty string.
CUnicodeString CUnicodeString::Right(int count) const
{
    const int64_t length = static_cast<int64_t>(m_text.size());
    const int64_t taken = std::clamp<int64_t>(count, 0, length);
    return CUnicodeString(m_text.substr(static_cast<size_t>(length - taken)));
}

// A negative start searches from the beginning; a start past the end finds nothing and gives -1.
int CUnicodeString::Find(char16_t unit, int start) const
{
    const size_t at = m_text.find(unit, static_cast<size_t>(std::max(start, 0)));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

// An empty part is found at start itself, as long as start isn't past the end.
int CUnicodeString::Find(const CUnicodeString& part, int start) const
{
    const size_t at = m_text.find(part.m_text, static_cast<size_t>(std::max(start, 0)));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CUnicodeString::ReverseFind(char16_t unit) const
{
    const size_t at = m_text.rfind(unit);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

CUnicodeString& CUnicodeString::MakeUpper()
{
    for (char16_t& unit : m_text) {
        unit = ToUpperUnit(unit);
    }
    return *this;
}

CUnicodeString& CUnicodeString::MakeLower()
{
    for (char16_t& unit : m_text) {
        unit = ToLowerUnit(unit);
    }
    return *this;
}

// The end is found first and bounds the second loop, so text made only of spaces stops at begin =
// end = 0. The tail is erased before the head because erasing the head would shift the position
// that end refers to.
CUnicodeString& CUnicodeString::Trim()
{
    size_t end = m_text.size();
    while (end > 0 && IsTrimSpace(m_text[end - 1])) {
        end--;
    }
    size_t begin = 0;
    while (begin < end && IsTrimSpace(m_text[begin])) {
        begin++;
    }
    m_text.erase(end);
    m_text.erase(0, begin);
    return *this;
}

// Matches single units, so a surrogate pair in units matches either of its halves. An empty set
// finds nothing.
int CUnicodeString::FindOneOf(const CUnicodeString& units, int start) const
{
    const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    if (from >= m_text.size()) {
        return -1;
    }
    const size_t at = m_text.find_first_of(units.m_text, from);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

namespace {

// The text as ASCII bytes, or false when a unit lies outside ASCII: no number holds one.
bool ToAsciiNumberText(std::u16string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (const char16_t unit : text) {
        // NUL is refused although it is ASCII. On failure out holds the part copied so far, so
        // callers must not use it.
        if (unit == 0 || unit > 0x7F) {
            return false;
        }
        out.push_back(static_cast<char>(unit));
    }
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether [first, last) is sign? (digits (. digits?)? | . digits) ([eE] sign? digits)?.
bool IsDecimalNumber(const char* first, const char* last)
{
    const char* p = first;
    if (p != last && (*p == '+' || *p == '-')) {
        ++p;
    }
    // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and a
    // bare sign fail.
    int digits = 0;
    while (p != last && IsDigit(*p)) {
        ++p;
        ++digits;
    }
    if (p != last && *p == '.') {
        ++p;
        while (p != last && IsDigit(*p)) {
            ++p;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != last && (*p == '+' || *p == '-')) {
            ++p;
        }
        // An exponent mark needs at least one digit after its optional sign: "1e5" passes, "1e"
        // and "1e+" don't.
        const char* exponent = p;
        while (p != last && IsDigit(*p)) {
            ++p;
        }
        if (p == exponent) {
            return false;
        }
    }
    // Anything left over, even a trailing space, makes the text no number.
    return p == last;
}

} // namespace

// The whole text must be the number: there is no trimming, so " 5" fails. On failure value keeps
// what it had, so a caller can set a default beforehand.
bool CUnicodeString::Value(int32_t& value, int base) const
{
    CheckInternal(base == 10);
    std::string text;
    if (!ToAsciiNumberText(m_text, text) || text.empty()) {
        return false;
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes a '-' itself but no '+'; "+-1" and "--1" are no numbers.
    if (*first == '+' || *first == '-') {
        // Without the check on the next character, "+-1" would lose its plus below and be read as
        // -1.
        if (text.size() < 2 || !IsDigit(first[1])) {
            return false;
        }
        if (*first == '+') {
            ++first;
        }
    } else if (!IsDigit(*first)) {
        return false;
    }
    int32_t parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, 10);
    // Both outcomes matter: "2147483648" reports an error because it doesn't fit in 32 bits, while
    // "12a" parses as 12 and is caught only because end stops before the a.
    if (error != std::errc() || end != last) {
        return false;
    }
    value = parsed;
    return true;
}

bool CUnicodeString::Value(double& value) const
{
    std::string text;
    // The shape is checked before parsing because from_chars would also accept words such as "inf"
    // and "nan". It also rules out a second sign, so the plus can be dropped below without another
    // test.
    if (!ToAsciiNumberText(m_text, text) || !IsDecimalNumber(text.data(), text.data() + text.size())) {
        return false;
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') {
        ++first;
    }
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
    // A number too large for a double, such as "1e999", is refused rather than turned into
    // infinity. As with the integer form, value is written only on success.
    if (error != std::errc() || end != last || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

int CUnicodeString::Replace(const CUnicodeString& from, const CUnicodeString& to)
{
    // An empty pattern would match at every position without moving the search on, so the loop
    // below would never end.
    if (from.m_text.empty()) {
        return 0;
    }
    size_t at = m_text.find(from.m_text);
    if (at == std::u16string::npos) {
        return 0;
    }
    // The result is built apart from m_text, which stays unchanged until the loop is done. So from
    // and to may be this very string, and inserted text isn't searched again: "a" to "aa" in "aba"
    // gives "aabaa" and a count of 2.
    std::u16string result;
    result.reserve(m_text.size());
    size_t copied = 0;
    int count = 0;
    while (at != std::u16string::npos) {
        result.append(m_text, copied, at - copied);
        result += to.m_text;
        copied = at + from.m_text.size();
        count++;
        // The search resumes after the whole match, so matches don't overlap: replacing "aa" with
        // "b" in "aaa" gives "ba" and a count of 1.
        at = m_text.find(from.m_text, copied);
    }
    result.append(m_text, copied);
    m_text = std::move(result);
    return count;
}

// Hashes the units as they are, so case matters, in line with Compare and not with CompareNoCase.
uint32_t HashKey(const CUnicodeString& text)
{
    return HashUnits(text.View());
}

uint32_t HashKey(const CString& text)
{
    return HashUnits(text.View());
}

// UTF-8 loses only lone surrogates, which become U+FFFD. In the single-byte pages a character
// without a byte becomes '?', with no sign to the caller that something was lost.
CString CString::FromUnicode(const CUnicodeString& text, int codePage)
{
    const CodePage page = ResolveCodePage(codePage);
    std::string result;
    if (page == CodePage::Utf8) {
        AppendUtf8(result, text.View());
        return CString(std::move(result));
    }
    const std::u16string_view units = text.View();
    result.reserve(units.size());
    for (size_t i = 0; i < units.size(); i++) {
        char32_t unit = units[i];
        // A pair is one character, and so one '?'.
        if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            // Only the index moves; unit still holds the high half, which neither page contains,
            // so NarrowUnit returns the single '?' for the pair.
            i++;
        }
        result += NarrowUnit(unit, page);
    }
    return CString(std::move(result));
}

CUnicodeString CString::ToUnicode(int codePage) const
{
    const CodePage page = ResolveCodePage(codePage);
    if (page == CodePage::Utf8) {
        return CUnicodeString::FromUtf8(m_text);
    }
    // The single-byte pages give exactly one unit per byte, so the size is known beforehand and no
    // byte can fail.
    std::u16string result(m_text.size(), u'\0');
    for (size_t i = 0; i < m_text.size(); i++) {
        const auto byte = static_cast<unsigned char>(m_text[i]);
        // Byte 0x80 becomes 0x20AC in Windows-1252 but 0x0080 in Latin-1. The unsigned byte is
        // needed for both the range test and the table index, as a plain char may be negative
        // here.
        result[i] = (page == CodePage::Windows1252 && byte >= 0x80 && byte < 0xA0) ? Cp1252High[byte - 0x80]
                                                                                   : static_cast<char16_t>(byte);
    }
    return CUnicodeString(std::move(result));
}

} // namespace Vtrl
