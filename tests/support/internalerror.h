// Test support: whether a call raises the internal error (anywhere or at a check of one source
// file), and which named check error it raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Vtrl/errors.h"

namespace TestSupport {

// Whether `call` raised the internal error (any other exception passes through).
inline bool RaisesInternalError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CInternalError&) {
        return true;
    }
    return false;
}

// Whether `call` raised the internal error at a check in the source file `unit` (for example
// "regionimpl.cpp"); one raised elsewhere is reported as a failure with its file and line.
inline bool RaisesInternalErrorIn(const std::string& unit, const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CInternalError& error) {
        const std::string& file = error.GetFile();
        if (file.size() >= unit.size() && file.compare(file.size() - unit.size(), unit.size(), unit) == 0) {
            return true;
        }
        ADD_FAILURE() << "internal error raised in " << file << ":" << error.GetLine() << ", not in " << unit;
        return false;
    }
    return false;
}

// The name of the check error `call` raised ("ERR_BAD_ARCHIVE"), or "" when it raised none.
inline std::string CheckErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        return error.GetErrorName().ToUtf8();
    }
    return "";
}

// "NAME: first parameter" of the check error `call` raised ("ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x
// 32512"), or "" when it raised none.
inline std::string CheckErrorAndParameterOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        return error.GetErrorName().ToUtf8() + ": " + error.GetParam(0).ToUtf8();
    }
    return "";
}

} // namespace TestSupport
