// The doors to subsystems not built yet: "not available yet" under the name of what they stand
// for, scoped fakes that are undone in order, and fakes of another signature refused at compile
// time.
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

// An object to hand the doors.
class CDoorTestObject final : public Vtrl::IObject {};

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
    const auto ask = [&] { return Image::IsFastCropParamsEntry(*object); };
    EXPECT_EQ(NameOfNotAvailable([&] { ask(); }), "CFastCropParams");
    {
        CScopedDoorFake<bool(const Vtrl::IObject&)> outer(Image::IsFastCropParamsEntry,
                                                          [](const Vtrl::IObject&) { return true; });
        EXPECT_TRUE(ask());
        {
            CScopedDoorFake<bool(const Vtrl::IObject&)> inner(Image::IsFastCropParamsEntry,
                                                              [](const Vtrl::IObject&) { return false; });
            EXPECT_FALSE(ask());
        }
        EXPECT_TRUE(ask());
    }
    EXPECT_EQ(NameOfNotAvailable([&] { ask(); }), "CFastCropParams");
    // A fake of another signature does not compile.
    using TQuestion = bool(const Vtrl::IObject&);
    static_assert(!std::is_constructible_v<CScopedDoorFake<TQuestion>, decltype(Image::IsFastCropParamsEntry),
                                           std::function<int64_t(int)>>);
    static_assert(!std::is_constructible_v<CScopedDoorFake<int64_t(int)>, decltype(Image::IsFastCropParamsEntry),
                                           std::function<int64_t(int)>>);
}

} // namespace
