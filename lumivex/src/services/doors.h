// The one door mechanism to subsystems not built yet. No door of the library is open now: a
// subsystem still to come declares its door here, and deletes it when it lands.
//
// A door is declared once, with its signature, the name of the real class or function it stands
// for and the subsystem that fills it: CDoor<Signature>{name, subsystem}. Calling a door calls the
// fake a test put in place (CScopedDoorFake, which restores what was there before) or raises the
// internal error with the condition "not available yet" and the door's name as the function. A
// fake of another signature does not compile. The subsystem, when it lands, replaces the door's
// calls with direct ones and deletes the door and its test fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Image/imagedocument.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

namespace DoorTable {
// The fake put in place for `door` (null: none), and its exchange (returns what was there).
std::shared_ptr<const void> Get(const void* door);
std::shared_ptr<const void> Exchange(const void* door, std::shared_ptr<const void> fake);
[[noreturn]] void RaiseNotAvailable(const char16_t* name);
} // namespace DoorTable

template <class Signature> struct CDoor;

template <class Result, class... Arguments> struct CDoor<Result(Arguments...)> {
    // The real class or function the door stands for, as the "not available yet" error names it.
    const char16_t* Name;
    // The subsystem that fills the door (and then deletes it).
    const char16_t* FilledBy;

    Result operator()(Arguments... arguments) const
    {
        // The call runs on a reference of its own: a fake may be replaced meanwhile.
        const auto fake = std::static_pointer_cast<const std::function<Result(Arguments...)>>(DoorTable::Get(this));
        if (fake == nullptr) {
            DoorTable::RaiseNotAvailable(Name);
        }
        return (*fake)(std::forward<Arguments>(arguments)...);
    }
};

// Puts `fake` behind `door` for the lifetime of the object (tests, and fuzz harnesses that go
// past a door).
template <class Signature> class CScopedDoorFake {
public:
    CScopedDoorFake(const CDoor<Signature>& door, std::type_identity_t<std::function<Signature>> fake)
        : m_door(&door), m_before(DoorTable::Exchange(&door, MakeFake(std::move(fake))))
    {
    }
    ~CScopedDoorFake() { DoorTable::Exchange(m_door, std::move(m_before)); }
    CScopedDoorFake(const CScopedDoorFake&) = delete;
    CScopedDoorFake& operator=(const CScopedDoorFake&) = delete;

private:
    static std::shared_ptr<const void> MakeFake(std::function<Signature> fake);

    const CDoor<Signature>* m_door;
    std::shared_ptr<const void> m_before;
};

namespace DoorTable {
// Runs `make` under the default memory manager: the table outlives whatever manager the caller
// has switched in.
std::shared_ptr<const void> UnderDefaultManager(const std::function<std::shared_ptr<const void>()>& make);
} // namespace DoorTable

template <class Signature>
std::shared_ptr<const void> CScopedDoorFake<Signature>::MakeFake(std::function<Signature> fake)
{
    Vtrl::CheckInternal(static_cast<bool>(fake));
    return DoorTable::UnderDefaultManager(
        [&fake] { return std::make_shared<const std::function<Signature>>(std::move(fake)); });
}

} // namespace Image
