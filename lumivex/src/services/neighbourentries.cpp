// The table of neighbour entries: a map from name to function under one lock. Look-ups copy the
// function out, so a call never runs under the lock and an entry may be replaced meanwhile.
#include "services/neighbourentries.h"

#include <map>
#include <mutex>
#include <string>

#include "Vtrl/memory.h"

namespace Image::NeighbourEntries {

namespace {

struct CTable {
    std::mutex Lock;
    std::map<std::u16string, std::any> Entries;
};

CTable& Table()
{
    static CTable* const table = new CTable; // never destroyed: entries may be asked for at exit
    return *table;
}

} // namespace

std::any Get(const char16_t* name)
{
    CTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.Lock);
    const auto found = table.Entries.find(name);
    return found == table.Entries.end() ? std::any() : found->second;
}

std::any Exchange(const char16_t* name, std::any function)
{
    // The table outlives whatever memory manager the caller has switched in.
    const Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
    CTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.Lock);
    std::any& slot = table.Entries[name];
    std::any before = std::move(slot);
    slot = function; // a copy made under the default manager
    if (!slot.has_value()) {
        table.Entries.erase(name);
    }
    return before;
}

void RaiseNotAvailable(const char16_t* name)
{
    Vtrl::GenerateInternalError(0, Vtrl::CUnicodeString(name), u"not available yet", __FILE__, __LINE__, 0);
}

} // namespace Image::NeighbourEntries
