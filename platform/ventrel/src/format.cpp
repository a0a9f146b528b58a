// The formatting engine behind Vtrl::Format and Vtrl::FormatA.
//
// Numbers are rendered to ASCII with std::to_chars (locale-independent and exact,
// like the C library's printf), then padded; %g follows C's rule: with P significant
// digits and decimal exponent X, fixed notation when P > X >= -4, else scientific,
// and trailing zeros dropped unless '#'.
#include "Vtrl/format.h"

#include <charconv>
#include <cmath>

#include "Vtrl/errors.h"

namespace Vtrl::FormatDetail {

namespace {

// Bounds the buffers and padding that a format string can ask for, and keeps the sum in
// ParseNumber far from overflow.
constexpr int MaxWidthOrPrecision = 65535;

// One parsed conversion. For "%-8.3f" it holds left, width 8, precision 3 and conversion 'f'.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1; // -1 when not given
    char conversion = 0;
};

// Walks the format once, copies plain text, and turns each conversion into a Spec that is rendered
// with the next argument. CharT is the output unit: char for UTF-8, char16_t for UTF-16. An object
// serves one Run, as m_next is not reset and the output is moved out.
template <typename CharT> class Formatter {
public:
    using String = std::basic_string<CharT>;
    using View = std::basic_string_view<CharT>;

    Formatter(const Arg* args, size_t count) : m_args(args), m_count(count) {}

    String Run(View format)
    {
        m_out.reserve(format.size() + 16 * m_count);
        size_t i = 0;
        while (i < format.size()) {
            const size_t percent = format.find(CharT('%'), i);
            if (percent == View::npos) {
                m_out.append(format.substr(i));
                break;
            }
            m_out.append(format.substr(i, percent - i));
            i = percent + 1;
            // A lone '%' at the end of the format has no conversion to read.
            CheckInternal(i < format.size());
            if (format[i] == CharT('%')) {
                m_out += CharT('%');
                i++;
                continue;
            }
            const Spec spec = ParseSpec(format, i);
            // Tested before the access, so a format with too many conversions does not read past
            // the arguments.
            CheckInternal(m_next < m_count);
            Convert(spec, m_args[m_next++]);
        }
        // Surplus arguments count as a mistake as well; the numbers must agree exactly.
        CheckInternal(m_next == m_count);
        return std::move(m_out);
    }

private:
    static Spec ParseSpec(View format, size_t& i)
    {
        Spec spec;
        // Flags may come in any order and repeat. The loop takes a leading '0' as a flag, so
        // "%08d" means zero padding with width 8.
        for (; i < format.size(); i++) {
            const CharT c = format[i];
            if (c == CharT('-')) {
                spec.left = true;
            } else if (c == CharT('+')) {
                spec.plus = true;
            } else if (c == CharT(' ')) {
                spec.space = true;
            } else if (c == CharT('#')) {
                spec.alt = true;
            } else if (c == CharT('0')) {
                spec.zero = true;
            } else {
                break;
            }
        }
        spec.width = ParseNumber(format, i);
        if (i < format.size() && format[i] == CharT('.')) {
            i++;
            // A point without digits gives precision 0, as in C, because ParseNumber returns 0
            // when it finds no digit.
            spec.precision = ParseNumber(format, i);
        }
        SkipLengthModifier(format, i);
        CheckInternal(i < format.size());
        const CharT c = format[i++];
        // The unsigned cast matters where char is signed: a UTF-8 byte would be negative there and
        // pass the test. The limit makes the narrowing below exact.
        CheckInternal(static_cast<std::make_unsigned_t<CharT>>(c) < 0x80);
        spec.conversion = static_cast<char>(c);
        return spec;
    }

    static int ParseNumber(View format, size_t& i)
    {
        int value = 0;
        while (i < format.size() && format[i] >= CharT('0') && format[i] <= CharT('9')) {
            value = value * 10 + static_cast<int>(format[i] - CharT('0'));
            // Checked at each digit, so the value is at most 65535 before the next multiplication
            // and the int cannot overflow.
            CheckInternal(value <= MaxWidthOrPrecision);
            i++;
        }
        return value;
    }

    static bool Next(View format, size_t i, char c) { return i < format.size() && format[i] == CharT(c); }

    // Length modifiers are accepted and dropped, including the Windows forms I64 and I32, because
    // each argument carries its own kind and size. "%lld" and "%d" print the same value alike.
    static void SkipLengthModifier(View format, size_t& i)
    {
        if (Next(format, i, 'h')) {
            i += Next(format, i + 1, 'h') ? 2 : 1;
        } else if (Next(format, i, 'l')) {
            i += Next(format, i + 1, 'l') ? 2 : 1;
        } else if (Next(format, i, 'j') || Next(format, i, 'z') || Next(format, i, 't') || Next(format, i, 'L')) {
            i++;
        } else if (Next(format, i, 'I')) {
            i++;
            if ((Next(format, i, '6') && Next(format, i + 1, '4')) ||
                (Next(format, i, '3') && Next(format, i + 1, '2'))) {
                i += 2;
            }
        }
    }

    void Convert(const Spec& spec, const Arg& arg)
    {
        switch (spec.conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
            FormatInteger(spec, arg);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            CheckInternal(arg.kind == ArgKind::Double);
            FormatDouble(spec, arg.d);
            break;
        case 'c':
            FormatChar(spec, arg);
            break;
        case 's':
            FormatString(spec, arg);
            break;
        default:
            // Reached by conversions without a case, such as %o or %p. A '*' for the width also
            // ends here, as it is read as the conversion character.
            InternalError();
        }
    }

    // Widening each char to CharT is correct only for ASCII, which is all the number code
    // produces.
    void AppendAscii(std::string_view text)
    {
        for (char c : text) {
            m_out += static_cast<CharT>(c);
        }
    }

    // Lays out sign, prefix and digits in the field; zeros go between prefix and digits.
    void EmitNumber(const Spec& spec, std::string_view sign, std::string_view prefix, std::string_view body,
                    bool zeroAllowed)
    {
        const size_t length = sign.size() + prefix.size() + body.size();
        // The comparison comes first, because the subtraction is unsigned and would wrap for a
        // number wider than its field.
        const size_t pad = static_cast<size_t>(spec.width) > length ? static_cast<size_t>(spec.width) - length : 0;
        if (spec.left) {
            AppendAscii(sign);
            AppendAscii(prefix);
            AppendAscii(body);
            m_out.append(pad, CharT(' '));
        } else if (spec.zero && zeroAllowed) {
            AppendAscii(sign);
            AppendAscii(prefix);
            m_out.append(pad, CharT('0'));
            AppendAscii(body);
        } else {
            m_out.append(pad, CharT(' '));
            AppendAscii(sign);
            AppendAscii(prefix);
            AppendAscii(body);
        }
    }

    static std::string_view SignOf(const Spec& spec, bool negative)
    {
        if (negative) {
            return "-";
        }
        if (spec.plus) {
            return "+";
        }
        return spec.space ? " " : "";
    }

    // Splits the value into sign and magnitude so that to_chars sees only unsigned numbers; sign,
    // prefix and zeros are added separately.
    void FormatInteger(const Spec& spec, const Arg& arg)
    {
        const bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
        bool negative = false;
        uint64_t magnitude = 0;
        int64_t signedValue = 0;
        uint64_t bits = 0; // the value as an unsigned number of its own width
        int size = arg.size;
        switch (arg.kind) {
        case ArgKind::Signed:
            signedValue = arg.i;
            bits = static_cast<uint64_t>(arg.i);
            break;
        case ArgKind::Char:
            signedValue = arg.c;
            bits = static_cast<uint64_t>(static_cast<int64_t>(arg.c));
            // A char is one byte whatever the argument says, so with %x a char of -1 prints "ff".
            size = 1;
            break;
        case ArgKind::Unsigned:
            bits = arg.u;
            break;
        case ArgKind::Char16:
            bits = arg.c16;
            size = 2;
            break;
        default:
            InternalError();
        }
        const bool fromSigned = arg.kind == ArgKind::Signed || arg.kind == ArgKind::Char;
        // Only a signed argument under %d or %i can turn negative. An unsigned one keeps its
        // unsigned value under %d too.
        if (isSigned && fromSigned) {
            negative = signedValue < 0;
            // Subtracting in unsigned arithmetic also works for the smallest int64_t, whose
            // positive counterpart does not fit in the signed type.
            magnitude = negative ? 0 - static_cast<uint64_t>(signedValue) : static_cast<uint64_t>(signedValue);
        } else {
            // Cuts the sign extension back to the width of the argument, so a 4-byte -1 prints as
            // "ffffffff" with %x. Eight bytes skip the mask, as a shift by 64 is undefined.
            magnitude = size >= 8 ? bits : bits & ((uint64_t{1} << (8 * size)) - 1);
        }

        const bool hex = spec.conversion == 'x' || spec.conversion == 'X';
        // The largest 64-bit value needs 20 decimal digits, and to_chars writes no terminator.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof(digits), magnitude, hex ? 16 : 10);
        std::string_view digitView(digits, static_cast<size_t>(result.ptr - digits));
        if (spec.conversion == 'X') {
            for (char* p = digits; p != result.ptr; p++) {
                if (*p >= 'a' && *p <= 'f') {
                    *p = static_cast<char>(*p - 'a' + 'A');
                }
            }
        }
        // C's rule: zero with an explicit precision of 0 prints no digits, though the field width
        // still applies.
        if (spec.precision == 0 && magnitude == 0) {
            digitView = {};
        }
        std::string body;
        // Precision is the least number of digits, so 42 with "%.5d" gives "00042". The -1 for a
        // missing precision is below any length and adds nothing.
        if (spec.precision > static_cast<int>(digitView.size())) {
            body.assign(static_cast<size_t>(spec.precision) - digitView.size(), '0');
        }
        body += digitView;

        std::string_view prefix;
        // As in C, zero gets no prefix, so "%#x" of 0 prints "0".
        if (hex && spec.alt && magnitude != 0) {
            prefix = spec.conversion == 'x' ? "0x" : "0X";
        }
        // An explicit precision turns the '0' flag off, so "%08.3d" of 5 is padded with spaces to
        // "     005".
        EmitNumber(spec, isSigned ? SignOf(spec, negative) : "", prefix, body, spec.precision < 0);
    }

    void FormatDouble(const Spec& spec, double value)
    {
        // signbit also sees the sign of negative zero, which a comparison with 0 would miss; "%f"
        // of -0.0 prints "-0.000000".
        const bool negative = std::signbit(value);
        const bool upper = spec.conversion == 'E' || spec.conversion == 'F' || spec.conversion == 'G';
        if (!std::isfinite(value)) {
            const char* text = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
            // Infinity and NaN are padded with spaces even with the '0' flag, since zeros before
            // "inf" would make no sense.
            EmitNumber(spec, SignOf(spec, negative), "", text, false);
            return;
        }
        const double magnitude = std::fabs(value);
        int precision = spec.precision < 0 ? 6 : spec.precision;
        // The widest fixed form: 309 integer digits, the point and the fraction.
        std::string body(static_cast<size_t>(precision) + 320, '\0');
        // Writes into the whole of body and then shrinks it to the text, so body must be enlarged
        // again before a second call.
        auto render = [&](std::chars_format form, int digits) {
            const auto result = std::to_chars(body.data(), body.data() + body.size(), magnitude, form, digits);
            CheckInternal(result.ec == std::errc());
            body.resize(static_cast<size_t>(result.ptr - body.data()));
        };

        // Setting this bit turns an ASCII capital into its small letter, so both cases share the
        // branches below.
        const char lower = static_cast<char>(spec.conversion | 0x20);
        if (lower == 'f') {
            render(std::chars_format::fixed, precision);
            if (spec.alt && precision == 0) {
                body += '.';
            }
        } else if (lower == 'e') {
            render(std::chars_format::scientific, precision);
            if (spec.alt && precision == 0) {
                body.insert(body.find('e'), 1, '.');
            }
        } else {
            precision = precision == 0 ? 1 : precision;
            // The exponent is read from the rounded scientific form, because rounding can raise
            // it: 999999.9 with %g becomes 1.00000e+06, so the exponent is 6 and not 5.
            render(std::chars_format::scientific, precision - 1);
            const size_t e = body.find('e');
            const int exponent = std::atoi(body.c_str() + e + 1);
            if (precision > exponent && exponent >= -4) {
                body.resize(static_cast<size_t>(precision) + 320);
                // Keeps the same number of significant digits. 1234.5 with %g has exponent 3, so 6
                // - 1 - 3 = 2 decimals give "1234.50", which is then cut to "1234.5".
                render(std::chars_format::fixed, precision - 1 - exponent);
            }
            // The digits end at the exponent if there is one, so that the zeros of "e+10" are not
            // touched.
            const size_t end = body.find('e') == std::string::npos ? body.size() : body.find('e');
            const size_t point = body.find('.');
            // Without a point, the final zeros belong to the integer: 100000 with %g must stay
            // "100000".
            if (!spec.alt && point != std::string::npos) {
                size_t cut = end;
                // Stops at the point at the latest. For "1.00000e+06" the zeros go first, then the
                // bare point, which leaves "1e+06".
                while (body[cut - 1] == '0') {
                    cut--;
                }
                if (cut - 1 == point) {
                    cut--;
                }
                body.erase(cut, end - cut);
            } else if (spec.alt && point == std::string::npos) {
                body.insert(end, 1, '.');
            }
        }
        if (upper) {
            for (char& c : body) {
                // The 'e' of the exponent is the only letter in a finite number.
                c = c == 'e' ? 'E' : c;
            }
        }
        EmitNumber(spec, SignOf(spec, negative), "", body, true);
    }

    // Width counts output units and not characters, so a two-byte UTF-8 letter fills two places.
    // The '0' flag has no effect on text.
    void EmitText(const Spec& spec, View text)
    {
        const size_t pad =
            static_cast<size_t>(spec.width) > text.size() ? static_cast<size_t>(spec.width) - text.size() : 0;
        if (!spec.left) {
            m_out.append(pad, CharT(' '));
        }
        m_out.append(text);
        if (spec.left) {
            m_out.append(pad, CharT(' '));
        }
    }

    void FormatChar(const Spec& spec, const Arg& arg)
    {
        uint64_t cp = 0;
        switch (arg.kind) {
        case ArgKind::Char16:
            cp = arg.c16;
            break;
        case ArgKind::Char:
            // Through unsigned char, because a negative char would otherwise become a huge code
            // and fail the range check below.
            cp = static_cast<unsigned char>(arg.c);
            break;
        case ArgKind::Signed:
            CheckInternal(arg.i >= 0);
            cp = static_cast<uint64_t>(arg.i);
            break;
        case ArgKind::Unsigned:
            cp = arg.u;
            break;
        default:
            InternalError();
        }
        CheckInternal(cp <= 0x10FFFF);
        String text;
        if constexpr (std::is_same_v<CharT, char>) {
            if (arg.kind == ArgKind::Char) {
                // A char is copied as it is, so a UTF-8 sequence passed one byte at a time comes
                // out whole.
                text += arg.c;
            } else if (cp < 0x10000) {
                const char16_t unit = static_cast<char16_t>(cp);
                AppendUtf8(text, std::u16string_view(&unit, 1));
            } else {
                // Builds a surrogate pair: for 0x1F600 the rest is 0xF600, whose upper bits give
                // 0xD83D and lower ten bits 0xDE00. AppendUtf8 gets both units in one call, so it
                // sees the whole character.
                const char16_t pair[2] = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                          static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
                AppendUtf8(text, std::u16string_view(pair, 2));
            }
        } else {
            if (arg.kind == ArgKind::Char && cp >= 0x80) {
                text += char16_t(0xFFFD); // a lone byte of a multi-byte sequence
            } else if (cp < 0x10000) {
                text += static_cast<char16_t>(cp);
            } else {
                text += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                text += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
        }
        EmitText(spec, text);
    }

    // Cuts to at most `limit` units without splitting a character's encoding.
    static size_t CutLength(View text, size_t limit)
    {
        // After this test limit is a valid index, which the reads of text[limit] below rely on.
        if (limit >= text.size()) {
            return text.size();
        }
        if constexpr (std::is_same_v<CharT, char>) {
            // Back up to the lead byte of the sequence the cut falls in, if any.
            size_t start = limit;
            for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
                 back++) {
                start--;
            }
            // For "a" and a two-byte letter with limit 2, the cut falls on the second byte, start
            // moves back to 1 and the whole letter is dropped. If no lead byte is found within
            // three steps, the text is malformed and is cut at the limit.
            return static_cast<unsigned char>(text[start]) >= 0xC0 ? start : limit;
        } else {
            // The cut splits a pair when the last kept unit is a high surrogate and the first
            // dropped one is its low half.
            const bool splitsPair = limit > 0 && text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF &&
                                    text[limit] >= 0xDC00 && text[limit] <= 0xDFFF;
            return splitsPair ? limit - 1 : limit;
        }
    }

    void FormatString(const Spec& spec, const Arg& arg)
    {
        CheckInternal(arg.kind == ArgKind::Utf8 || arg.kind == ArgKind::Utf16);
        // Holds the converted text while the view points into it, so it must live until EmitText
        // is done.
        String converted;
        View text;
        if (arg.kind == ArgKind::Utf16) {
            const auto* data = static_cast<const char16_t*>(arg.text.data);
            // A null pointer prints "(null)". A text marked NullTerminated is measured to its
            // terminator before the precision applies, so it needs one even with "%.3s".
            std::u16string_view source = data == nullptr ? std::u16string_view(u"(null)")
                                         : arg.text.length == Text::NullTerminated
                                             ? std::u16string_view(data)
                                             : std::u16string_view(data, arg.text.length);
            if constexpr (std::is_same_v<CharT, char16_t>) {
                text = source;
            } else {
                AppendUtf8(converted, source);
                text = converted;
            }
        } else {
            const auto* data = static_cast<const char*>(arg.text.data);
            std::string_view source = data == nullptr ? std::string_view("(null)")
                                      : arg.text.length == Text::NullTerminated
                                          ? std::string_view(data)
                                          : std::string_view(data, arg.text.length);
            if constexpr (std::is_same_v<CharT, char>) {
                text = source;
            } else {
                AppendUtf16(converted, source);
                text = converted;
            }
        }
        // Applied after the conversion, so the precision counts units of the output encoding and
        // also shortens "(null)".
        if (spec.precision >= 0) {
            text = text.substr(0, CutLength(text, static_cast<size_t>(spec.precision)));
        }
        EmitText(spec, text);
    }

    // Borrowed from the caller, so the arguments and the texts they point to must stay alive until
    // Run returns.
    const Arg* m_args;
    size_t m_count;
    size_t m_next = 0;
    String m_out;
};

} // namespace

// Each call uses a new Formatter, so calls share no state through it.
CUnicodeString FormatArgs(std::u16string_view format, const Arg* args, size_t count)
{
    return CUnicodeString(Formatter<char16_t>(args, count).Run(format));
}

std::string FormatArgsA(std::string_view format, const Arg* args, size_t count)
{
    return Formatter<char>(args, count).Run(format);
}

} // namespace Vtrl::FormatDetail
