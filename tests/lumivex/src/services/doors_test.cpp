// The door mechanism, on a door of the test's own: "not available yet" under the name of what it
// stands for, scoped fakes that are undone in order, and fakes of another signature refused at
// compile time.
#include "services/doors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"

namespace {

using Image::CScopedDoorFake;

// An object to hand the door.
class CDoorTestObject final : public Vtrl::IObject {};

// A door that no subsystem fills.
constexpr Image::CDoor<bool(const Vtrl::IObject&)> DoorsTestQuestionDoor{u"CDoorsTestQuestion", u"the doors test"};

std::string NameOfNotAvailable(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CInternalError& error) {
        EXPECT_EQ(error.GetCondition(), Vtrl::CUnicodeString(u"not available yet"));
        return error.GetFunction().ToUtf8();
    }
    return "no error";
}

TEST(Doors, MissingEntriesSayNotAvailableYetAndScopedFakesAreUndone)
{
    Vtrl::InitializeModules();
    const Vtrl::CPtr<CDoorTestObject> object(new CDoorTestObject);
    const auto ask = [&] { return DoorsTestQuestionDoor(*object); };
    EXPECT_EQ(NameOfNotAvailable([&] { ask(); }), "CDoorsTestQuestion");
    {
        CScopedDoorFake<bool(const Vtrl::IObject&)> outer(DoorsTestQuestionDoor,
                                                          [](const Vtrl::IObject&) { return true; });
        EXPECT_TRUE(ask());
        {
            CScopedDoorFake<bool(const Vtrl::IObject&)> inner(DoorsTestQuestionDoor,
                                                              [](const Vtrl::IObject&) { return false; });
            EXPECT_FALSE(ask());
        }
        EXPECT_TRUE(ask());
    }
    EXPECT_EQ(NameOfNotAvailable([&] { ask(); }), "CDoorsTestQuestion");
    // A fake of another signature does not compile.
    using TQuestion = bool(const Vtrl::IObject&);
    static_assert(!std::is_constructible_v<CScopedDoorFake<TQuestion>, decltype(DoorsTestQuestionDoor),
                                           std::function<int64_t(int)>>);
    static_assert(!std::is_constructible_v<CScopedDoorFake<int64_t(int)>, decltype(DoorsTestQuestionDoor),
                                           std::function<int64_t(int)>>);
}

} // namespace
