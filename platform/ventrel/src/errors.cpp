// Exceptions of the framework and the functions that raise them.
#include "Vtrl/errors.h"

#include <cerrno>
#include <cstring>

namespace Vtrl {

// Builds the framework's exceptions and throws them. Each class composes its whole message while
// it is constructed and hands it to CException, which keeps it as UTF-16 and as UTF-8; the parts
// it was made from stay available as separate members. The raising functions below turn a source
// location, a CError or a system code into the matching class, and both functions that take a code
// send out-of-memory to CMemoryException.
CException::CException(CUnicodeString message) : m_message(std::move(message)), m_utf8(m_message.ToUtf8()) {}
CException::~CException() = default;

namespace {

CUnicodeString InternalErrorText(const CUnicodeString& function, const CUnicodeString& condition,
                                 const std::string& file, int line)
{
    CUnicodeString text = u"Internal error in ";
    text += CUnicodeString::FromUtf8(file);
    text += u":";
    text += CUnicodeString::FromUtf8(std::to_string(line));
    if (!function.IsEmpty()) {
        text += u" (";
        text += function;
        text += u")";
    }
    if (!condition.IsEmpty()) {
        text += u": ";
        text += condition;
    }
    return text;
}

CUnicodeString SystemErrorText(int errorCode, const CUnicodeString& context)
{
    CUnicodeString text = CUnicodeString::FromUtf8(std::strerror(errorCode));
    if (!context.IsEmpty()) {
        text = context + u": " + text;
    }
    return text;
}

} // namespace

// The base is initialized before the members, so the text is composed while the arguments still
// hold their values; only then are they moved. A full text reads "Internal error in a.cpp:12
// (Run): n > 0".
CInternalError::CInternalError(int type, CUnicodeString function, CUnicodeString condition, std::string file, int line,
                               int code)
    : CException(InternalErrorText(function, condition, file, line)), m_type(type), m_function(std::move(function)),
      m_condition(std::move(condition)), m_file(std::move(file)), m_line(line), m_code(code)
{
}
CInternalError::~CInternalError() = default;

CUnicodeString CError::FormatMessage(const CUnicodeString& p1, const CUnicodeString& p2, const CUnicodeString& p3) const
{
    const CUnicodeString* params[3] = {&p1, &p2, &p3};
    if (m_message != nullptr) {
        CUnicodeString text;
        for (const char16_t* c = m_message; *c != 0; ++c) {
            // Other uses of '%', such as "%4" or one at the end, are copied as they are. Looking
            // at c[1] stays in bounds because the terminator follows at the latest. Inserted
            // parameters are not scanned again.
            if (c[0] == u'%' && c[1] >= u'1' && c[1] <= u'3') {
                text += *params[c[1] - u'1'];
                ++c;
            } else {
                text += *c;
            }
        }
        return text;
    }
    // Without a message template the name and the non-empty parameters make the text: "a", "" and
    // "b" give "NAME: a; b".
    CUnicodeString text = m_name;
    bool first = true;
    for (const CUnicodeString* param : params) {
        if (param->IsEmpty()) {
            continue;
        }
        text += first ? u": " : u"; ";
        text += *param;
        first = false;
    }
    return text;
}

CCheckException::CCheckException(const CError& error, CUnicodeString p1, CUnicodeString p2, CUnicodeString p3)
    : CException(error.FormatMessage(p1, p2, p3)),
      m_name(error.GetName()), m_params{std::move(p1), std::move(p2), std::move(p3)}
{
}
CCheckException::~CCheckException() = default;

CSystemException::CSystemException(int errorCode, CUnicodeString context)
    : CException(SystemErrorText(errorCode, context)), m_errorCode(errorCode), m_context(std::move(context))
{
}
CSystemException::~CSystemException() = default;

// Operation "open" and path "/tmp/a" form the context "open /tmp/a", which SystemErrorText puts
// before the system's description of the code.
CFileException::CFileException(int errorCode, CUnicodeString path, CUnicodeString operation)
    : CSystemException(errorCode, operation.IsEmpty() ? path : operation + u" " + path), m_path(std::move(path)),
      m_operation(std::move(operation))
{
}
CFileException::~CFileException() = default;

CMemoryException::CMemoryException() : CException(u"Out of memory") {}
CMemoryException::~CMemoryException() = default;

void GenerateInternalError(int type, const CUnicodeString& function, const CUnicodeString& condition, const char* file,
                           int line, int code)
{
    throw CInternalError(type, function, condition, file != nullptr ? file : "", line, code);
}

void InternalError(CSourceLocation where)
{
    GenerateInternalError(0, {}, {}, where.file_name(), static_cast<int>(where.line()), 0);
}

void GenerateCheck(const CError& error, const CUnicodeString& p1, const CUnicodeString& p2, const CUnicodeString& p3)
{
    throw CCheckException(error, p1, p2, p3);
}

void GenerateCheckLastError(int errorCode, const CUnicodeString& context)
{
    if (errorCode == ENOMEM) {
        ThrowMemoryException();
    }
    throw CSystemException(errorCode, context);
}

// Throws for any value, success codes included, so the caller tests the result first.
void GenerateCheckHRESULT(int32_t result)
{
    constexpr int32_t outOfMemory = static_cast<int32_t>(0x8007000E);
    if (result == outOfMemory) {
        ThrowMemoryException();
    }
    // Results of the Win32 facility carry the system error code in their low word.
    const int32_t facility = (result >> 16) & 0x1FFF;
    // 0x80070005 has facility 7 and gives code 5; 0x80004005 has facility 0 and is kept whole, as
    // a negative number.
    const int code = facility == 7 ? (result & 0xFFFF) : result;
    throw CSystemException(code, u"HRESULT");
}

void ThrowMemoryException()
{
    throw CMemoryException();
}

} // namespace Vtrl
