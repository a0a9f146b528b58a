// Which handler catches which framework error, and the texts they carry.
#include "Vtrl/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

constexpr Vtrl::CError ERR_TEST_PLAIN{u"ERR_TEST_PLAIN"};
// With a template the parameters replace %1 and %2; the plain error above has none, so its text is
// built from the name.
constexpr Vtrl::CError ERR_TEST_TEMPLATE{u"ERR_TEST_TEMPLATE", u"Cannot read %1 (%2)"};

enum class Kind { Internal, Check, System, File, Memory };

// Runs the raiser and reports which handler caught it. The order of the handlers is part of the
// check: CFileException derives from CSystemException, so its handler has to stand first, or file
// errors would be classified as System.
Kind Classify(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const Vtrl::CInternalError&) {
        return Kind::Internal;
    } catch (const Vtrl::CCheckException&) {
        return Kind::Check;
    } catch (const Vtrl::CFileException&) {
        return Kind::File;
    } catch (const Vtrl::CSystemException&) {
        return Kind::System;
    } catch (const Vtrl::CMemoryException&) {
        return Kind::Memory;
    }
    // Needed because the value returned below is also a real result; without the failure a raiser
    // that returned normally would pass in the rows that expect Internal.
    ADD_FAILURE() << "nothing was raised";
    return Kind::Internal;
}

TEST(Errors, EachRaiserReachesItsHandler)
{
    // The raiser alone does not decide the type: GenerateCheckLastError and GenerateCheckHRESULT
    // each appear twice, and their out of memory codes must arrive as the memory exception, not as
    // a system error.
    struct Case {
        const char* what;
        std::function<void()> raise;
        Kind kind;
    } cases[] = {
        {"internal", [] { Vtrl::InternalError(); }, Kind::Internal},
        {"generate internal", [] { Vtrl::GenerateInternalError(0, u"f", u"c", "x.cpp", 3, 0); }, Kind::Internal},
        {"check", [] { Vtrl::GenerateCheck(ERR_TEST_PLAIN, u"a"); }, Kind::Check},
        {"errno", [] { Vtrl::GenerateCheckLastError(EACCES); }, Kind::System},
        {"errno out of memory", [] { Vtrl::GenerateCheckLastError(ENOMEM); }, Kind::Memory},
        {"hresult", [] { Vtrl::GenerateCheckHRESULT(static_cast<int32_t>(0x80070005)); }, Kind::System},
        {"hresult out of memory", [] { Vtrl::GenerateCheckHRESULT(static_cast<int32_t>(0x8007000E)); }, Kind::Memory},
        {"file", [] { throw Vtrl::CFileException(ENOENT, u"/x", u"open"); }, Kind::File},
        {"memory", [] { Vtrl::ThrowMemoryException(); }, Kind::Memory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Classify(c.raise), c.kind);
    }
}

TEST(Errors, AllDeriveFromTheFrameworkBase)
{
    EXPECT_THROW(Vtrl::GenerateCheck(ERR_TEST_PLAIN), Vtrl::CException);
    EXPECT_THROW(Vtrl::InternalError(), std::exception);
    // This relation lets code that handles system errors catch file errors as well, and it is the
    // reason for the handler order in Classify.
    EXPECT_THROW(throw Vtrl::CFileException(ENOENT, u"/x", u"open"), Vtrl::CSystemException);
}

TEST(Errors, InternalErrorCarriesOurSourcePosition)
{
    // The call that raises must stay exactly two lines below this one. A line added or removed in
    // between makes the comparison of line numbers fail.
    const int line = __LINE__ + 2;
    try {
        Vtrl::InternalError();
    } catch (const Vtrl::CInternalError& error) {
        EXPECT_EQ(error.GetLine(), line);
        // Just the file name is searched for, because the folder part of the recorded path depends
        // on how the build names its sources.
        EXPECT_NE(error.GetFile().find("errors_test.cpp"), std::string::npos);
        // Raised without arguments, the error carries 0 as both type and code.
        EXPECT_EQ(error.GetType(), 0);
        EXPECT_EQ(error.GetCode(), 0);
        EXPECT_NE(std::string(error.what()).find("errors_test.cpp"), std::string::npos);
    }
    EXPECT_NO_THROW(Vtrl::CheckInternal(true));
    EXPECT_THROW(Vtrl::CheckInternal(false), Vtrl::CInternalError);
}

// Without a template the non-empty parameters follow the name after ": " and are joined by "; ".
// So "a", "" and "c" give "ERR_TEST_PLAIN: a; c", with no gap for the empty one. With a template
// the texts go into their numbered places.
TEST(Errors, CheckErrorTexts)
{
    struct Case {
        const Vtrl::CError* error;
        const char16_t* p1;
        const char16_t* p2;
        const char16_t* p3;
        const char* expected;
    } cases[] = {
        {&ERR_TEST_PLAIN, u"", u"", u"", "ERR_TEST_PLAIN"},
        {&ERR_TEST_PLAIN, u"file.tif", u"", u"", "ERR_TEST_PLAIN: file.tif"},
        {&ERR_TEST_PLAIN, u"a", u"", u"c", "ERR_TEST_PLAIN: a; c"},
        {&ERR_TEST_PLAIN, u"", u"b", u"", "ERR_TEST_PLAIN: b"},
        {&ERR_TEST_TEMPLATE, u"page.tif", u"truncated", u"", "Cannot read page.tif (truncated)"},
    };
    for (const Case& c : cases) {
        try {
            Vtrl::GenerateCheck(*c.error, c.p1, c.p2, c.p3);
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_STREQ(error.what(), c.expected);
            EXPECT_TRUE(error.Is(*c.error));
            // GetParam counts from 0 while the template counts from %1. An empty parameter keeps
            // its place: in the row with "a", "" and "c", the "c" is still found at index 2.
            EXPECT_EQ(error.GetParam(0), c.p1);
            EXPECT_EQ(error.GetParam(2), c.p3);
        }
    }
}

TEST(Errors, IsComparesByName)
{
    // Error objects of the same name defined in different modules are one error.
    constexpr Vtrl::CError sameName{u"ERR_TEST_PLAIN"};
    try {
        Vtrl::GenerateCheck(ERR_TEST_PLAIN, u"x");
    } catch (const Vtrl::CCheckException& error) {
        // sameName is a separate object, so a comparison by address would fail here.
        EXPECT_TRUE(error.Is(sameName));
        EXPECT_FALSE(error.Is(ERR_TEST_TEMPLATE));
        EXPECT_FALSE(error.Is(Vtrl::ERR_BAD_ARCHIVE));
    }
}

TEST(Errors, SystemErrorKeepsCodeAndContext)
{
    try {
        // Thrown as a file error but caught by reference to its base, so the object stays whole
        // and the cast below can get the path back. A reference cast to a wrong type would itself
        // raise std::bad_cast.
        throw Vtrl::CFileException(ENOENT, u"/tmp/none", u"open");
    } catch (const Vtrl::CSystemException& error) {
        EXPECT_EQ(error.GetErrorCode(), ENOENT);
        const auto& file = dynamic_cast<const Vtrl::CFileException&>(error);
        EXPECT_EQ(file.GetPath(), u"/tmp/none");
        EXPECT_NE(std::string(error.what()).find("/tmp/none"), std::string::npos);
    }
}

} // namespace
