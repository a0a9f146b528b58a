// The framework's error model: exceptions thrown by value, caught by const reference.
//
//   CException                      message text, what() in UTF-8
//     CInternalError                a programming error: source file and line of the check
//     CCheckException               a named error (CError) with three text parameters
//     CSystemException              a failed system call: errno and context
//       CFileException              ... on a file: path and operation
//     CMemoryException              out of memory
//
// File errors are deliberately not check errors: callers that catch check errors
// around a content test let a failure to open the file itself propagate.
#pragma once

#include <exception>
#include <string>

#include "Vtrl/defs.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// The position of a check in our sources, captured as a default argument.
// (CSourceLocation needs a compiler builtin that not every supported
// compiler has with this standard library; these builtins are in both.)
struct CSourceLocation {
    const char* fileName;
    int lineNumber;
    static constexpr CSourceLocation current(const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return CSourceLocation{file, line};
    }
    constexpr const char* file_name() const { return fileName; }
    constexpr int line() const { return lineNumber; }
};

class VTRL_API CException : public std::exception {
public:
    explicit CException(CUnicodeString message);
    ~CException() override;
    const CUnicodeString& GetMessage() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    CUnicodeString m_message;
    std::string m_utf8;
};

class VTRL_API CInternalError : public CException {
public:
    CInternalError(int type, CUnicodeString function, CUnicodeString condition, std::string file, int line, int code);
    ~CInternalError() override;
    int GetType() const { return m_type; }
    const CUnicodeString& GetFunction() const { return m_function; }
    const CUnicodeString& GetCondition() const { return m_condition; }
    const std::string& GetFile() const { return m_file; }
    int GetLine() const { return m_line; }
    int GetCode() const { return m_code; }

private:
    int m_type;
    CUnicodeString m_function;
    CUnicodeString m_condition;
    std::string m_file;
    int m_line;
    int m_code;
};

// An immutable named error object. The name and message texts are literals that
// outlive any module; the message may hold %1, %2 and %3 for the parameters.
class CError {
public:
    constexpr explicit CError(const char16_t* name, const char16_t* message = nullptr)
        : m_name(name), m_message(message)
    {
    }
    const char16_t* GetName() const { return m_name; }
    const char16_t* GetMessageTemplate() const { return m_message; }
    // The text of the error with these parameters: the message with %1..%3
    // substituted, or "NAME: p1; p2; p3" with empty parameters left out.
    VTRL_API CUnicodeString FormatMessage(const CUnicodeString& p1, const CUnicodeString& p2,
                                          const CUnicodeString& p3) const;

private:
    const char16_t* m_name;
    const char16_t* m_message;
};

class VTRL_API CCheckException : public CException {
public:
    CCheckException(const CError& error, CUnicodeString p1, CUnicodeString p2, CUnicodeString p3);
    ~CCheckException() override;
    // The error's name is copied so that it outlives the module that defined the error.
    const CUnicodeString& GetErrorName() const { return m_name; }
    const CUnicodeString& GetParam(int index) const { return m_params[index]; }
    bool Is(const CError& error) const { return m_name == error.GetName(); }

private:
    CUnicodeString m_name;
    CUnicodeString m_params[3];
};

class VTRL_API CSystemException : public CException {
public:
    CSystemException(int errorCode, CUnicodeString context);
    ~CSystemException() override;
    int GetErrorCode() const { return m_errorCode; }
    const CUnicodeString& GetContext() const { return m_context; }

private:
    int m_errorCode;
    CUnicodeString m_context;
};

class VTRL_API CFileException : public CSystemException {
public:
    CFileException(int errorCode, CUnicodeString path, CUnicodeString operation);
    ~CFileException() override;
    const CUnicodeString& GetPath() const { return m_path; }
    const CUnicodeString& GetOperation() const { return m_operation; }

private:
    CUnicodeString m_path;
    CUnicodeString m_operation;
};

class VTRL_API CMemoryException : public CException {
public:
    CMemoryException();
    ~CMemoryException() override;
};

// The framework's own named errors.
inline constexpr CError ERR_BAD_ARCHIVE{u"ERR_BAD_ARCHIVE"};
inline constexpr CError ERR_BAD_ARCHIVE_VERSION{u"ERR_BAD_ARCHIVE_VERSION"};
inline constexpr CError ERR_END_OF_ARCHIVE{u"ERR_END_OF_ARCHIVE"};
inline constexpr CError ERR_NO_GDI_RESOURCE{u"ERR_NO_GDI_RESOURCE"};

// Raises CInternalError. `file` and `line` are those of the check in our own sources.
[[noreturn]] VTRL_API void GenerateInternalError(int type, const CUnicodeString& function,
                                                 const CUnicodeString& condition, const char* file, int line, int code);
// Raises CInternalError for the caller's source position; the usual form.
[[noreturn]] VTRL_API void InternalError(CSourceLocation where = CSourceLocation::current());
// Raises CCheckException.
[[noreturn]] VTRL_API void GenerateCheck(const CError& error, const CUnicodeString& p1 = {},
                                         const CUnicodeString& p2 = {}, const CUnicodeString& p3 = {});
// Raises the system error for an errno value; ENOMEM becomes CMemoryException.
[[noreturn]] VTRL_API void GenerateCheckLastError(int errorCode, const CUnicodeString& context = {});
// Raises the system error for a COM-style result; E_OUTOFMEMORY becomes CMemoryException.
[[noreturn]] VTRL_API void GenerateCheckHRESULT(int32_t result);
[[noreturn]] VTRL_API void ThrowMemoryException();

// Raises the internal error at the caller's position when `condition` is false.
inline void CheckInternal(bool condition, CSourceLocation where = CSourceLocation::current())
{
    if (!condition) {
        InternalError(where);
    }
}

} // namespace Vtrl
