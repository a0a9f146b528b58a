// Type-safe printf-style formatting into wide and narrow strings.
//
// Supported conversions: %d %i %u %x %X %c %s %e %E %f %F %g %G and %%, with the
// flags '-', '0', '+', ' ', '#', a decimal width and a decimal precision (each at
// most 65535; '*' is not supported). Length modifiers (h hh l ll j z t L I I32 I64)
// are accepted and ignored: the argument's own type decides its size, so %x of a
// negative int64_t shows 16 digits and %x of a negative int 8.
//
// Arguments are captured into tagged values and formatted by one function in the
// library. A conversion that does not fit its argument (a number for %s, a double
// for %d, an integer for %f), a missing argument, an argument left over, an unknown
// or unfinished conversion raises CInternalError; nothing is ever undefined.
//
// Which arguments fit:
//   %d %i %u %x %X  any integer type, bool, enum, char and char16_t (their values);
//                   %d shows an unsigned value as it is, %u/%x/%X show a signed one
//                   as the unsigned number of its own width
//   %c              char16_t, char (a byte of UTF-8), or an integer code point
//                   0..U+10FFFF
//   %s              CUnicodeString, CString, const char16_t*, const char* (UTF-8),
//                   std::u16string(_view), std::string(_view); a null pointer shows
//                   "(null)"; the precision caps the output code units and never
//                   splits a surrogate pair or a UTF-8 sequence
//   %e %f %g        float, double, long double (as double); "inf" and "nan" as in C
// Widths and precisions count code units of the output. The output does not depend
// on the process locale.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "Vtrl/defs.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

namespace FormatDetail {

enum class ArgKind : uint8_t { Signed, Unsigned, Double, Char, Char16, Utf8, Utf16 };

// Text of a string argument; `length` is NullTerminated for a C string.
struct Text {
    static constexpr size_t NullTerminated = ~size_t{0};
    const void* data;
    size_t length;
};

// One captured argument.
struct Arg {
    ArgKind kind;
    uint8_t size; // bytes of an integer argument
    union {
        int64_t i;
        uint64_t u;
        double d;
        char c;
        char16_t c16;
        Text text;
    };
};

template <typename> inline constexpr bool UnsupportedType = false;

template <typename T> Arg Capture(const T& value)
{
    using D = std::remove_cv_t<std::decay_t<T>>;
    Arg arg{};
    if constexpr (std::is_same_v<D, char>) {
        arg.kind = ArgKind::Char;
        arg.c = value;
    } else if constexpr (std::is_same_v<D, char16_t>) {
        arg.kind = ArgKind::Char16;
        arg.c16 = value;
    } else if constexpr (std::is_same_v<D, bool>) {
        arg.kind = ArgKind::Unsigned;
        arg.size = 1;
        arg.u = value ? 1 : 0;
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        static_assert(UnsupportedType<D>, "Vtrl::Format: a null pointer has no string type");
    } else if constexpr (std::is_same_v<D, wchar_t> || std::is_same_v<D, char32_t> || std::is_same_v<D, char8_t>) {
        static_assert(UnsupportedType<D>, "Vtrl::Format: use char16_t or char for characters");
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        arg.kind = ArgKind::Signed;
        arg.size = sizeof(D);
        arg.i = value;
    } else if constexpr (std::is_integral_v<D>) {
        arg.kind = ArgKind::Unsigned;
        arg.size = sizeof(D);
        arg.u = value;
    } else if constexpr (std::is_enum_v<D>) {
        return Capture(static_cast<std::underlying_type_t<D>>(value));
    } else if constexpr (std::is_floating_point_v<D>) {
        arg.kind = ArgKind::Double;
        arg.d = static_cast<double>(value);
    } else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
        arg.kind = ArgKind::Utf16;
        arg.text = {value, Text::NullTerminated};
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        arg.kind = ArgKind::Utf8;
        arg.text = {value, Text::NullTerminated};
    } else if constexpr (std::is_same_v<D, CUnicodeString>) {
        arg.kind = ArgKind::Utf16;
        arg.text = {value.c_str(), value.View().size()};
    } else if constexpr (std::is_same_v<D, CString>) {
        arg.kind = ArgKind::Utf8;
        arg.text = {value.c_str(), value.View().size()};
    } else if constexpr (std::is_convertible_v<const D&, std::u16string_view>) {
        const std::u16string_view view = value;
        arg.kind = ArgKind::Utf16;
        arg.text = {view.data(), view.size()};
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
        const std::string_view view = value;
        arg.kind = ArgKind::Utf8;
        arg.text = {view.data(), view.size()};
    } else {
        static_assert(UnsupportedType<D>, "Vtrl::Format: unsupported argument type");
    }
    return arg;
}

// The engine: formats `format` with the captured arguments.
VTRL_API CUnicodeString FormatArgs(std::u16string_view format, const Arg* args, size_t count);
VTRL_API std::string FormatArgsA(std::string_view format, const Arg* args, size_t count);

} // namespace FormatDetail

// Formats a wide text; see the top of this header for the conversions and errors.
template <typename... Args> CUnicodeString Format(const CUnicodeString& format, const Args&... args)
{
    const std::array<FormatDetail::Arg, sizeof...(Args)> captured{FormatDetail::Capture(args)...};
    return FormatDetail::FormatArgs(format.View(), captured.data(), captured.size());
}

// Formats a narrow UTF-8 text with the same rules; wide string arguments are
// converted to UTF-8.
template <typename... Args> std::string FormatA(std::string_view format, const Args&... args)
{
    const std::array<FormatDetail::Arg, sizeof...(Args)> captured{FormatDetail::Capture(args)...};
    return FormatDetail::FormatArgsA(format, captured.data(), captured.size());
}

} // namespace Vtrl
