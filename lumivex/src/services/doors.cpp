// The table behind the doors: the fake of each door, keyed by the door's address, under one lock.
// Look-ups copy a reference out, so a call never runs under the lock.
#include "services/doors.h"

#include <map>
#include <mutex>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"

namespace Image::DoorTable {

namespace {

struct CTable {
    std::mutex Lock;
    std::map<const void*, std::shared_ptr<const void>> Fakes;
};

CTable& Table()
{
    static CTable* const table = new CTable; // never destroyed: doors may be called at exit
    return *table;
}

} // namespace

std::shared_ptr<const void> Get(const void* door)
{
    CTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.Lock);
    const auto found = table.Fakes.find(door);
    return found == table.Fakes.end() ? nullptr : found->second;
}

std::shared_ptr<const void> Exchange(const void* door, std::shared_ptr<const void> fake)
{
    const Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
    CTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.Lock);
    std::shared_ptr<const void> before;
    const auto found = table.Fakes.find(door);
    if (found != table.Fakes.end()) {
        before = std::move(found->second);
        table.Fakes.erase(found);
    }
    if (fake != nullptr) {
        table.Fakes.emplace(door, std::move(fake));
    }
    return before;
}

std::shared_ptr<const void> UnderDefaultManager(const std::function<std::shared_ptr<const void>()>& make)
{
    const Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
    return make();
}

void RaiseNotAvailable(const char16_t* name)
{
    Vtrl::GenerateInternalError(0, Vtrl::CUnicodeString(name), u"not available yet", __FILE__, __LINE__, 0);
}

} // namespace Image::DoorTable
