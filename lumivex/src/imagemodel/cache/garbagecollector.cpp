// The image memory budget, the registry of memory consumers and the collector.
//
// The collector walks the consumers registered when it starts without copying the registry:
// every entry carries the serial number of its registration, entries stay in registration (and
// so serial) order, and the collector remembers only the serial of the next entry to visit and
// the serial the registry had at the start. Consumers that FreeMemory (or another thread)
// unregisters meanwhile are no longer found and so are skipped; consumers registered meanwhile
// have a later serial and are left for the next collection. Nothing is allocated while
// collecting, so a collection cannot fail for lack of memory.
#include "Image/garbagecollector.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "imagemodel/cache/linereclaim.h"

namespace GarbageCollector {
namespace {

// Limit, usage and threshold: zero before the static initialisers run.
constinit std::atomic<int64_t> g_memoryBudget{0};
constinit std::atomic<int64_t> g_usedMemory{0};
constinit std::atomic<int64_t> g_collectionThreshold{0};

struct CRegistryEntry {
    IMemoryConsumer* Consumer;
    uint64_t Serial;
};

class CRegistry {
public:
    void Register(IMemoryConsumer* consumer)
    {
        Vtrl::CheckInternal(consumer != nullptr);
        std::lock_guard lock(m_mutex);
        Vtrl::CheckInternal(Find(consumer) < 0);
        m_entries.Add(CRegistryEntry{consumer, m_nextSerial});
        ++m_nextSerial;
    }

    void Unregister(IMemoryConsumer* consumer)
    {
        std::unique_lock lock(m_mutex);
        if (m_closed) {
            // The module is being unloaded: a consumer that outlives the registry has
            // nothing left to leave.
            return;
        }
        // Another thread's collection may be inside this consumer right now.
        m_visitDone.wait(lock, [&] { return m_visiting != consumer || m_collector == std::this_thread::get_id(); });
        const int index = Find(consumer);
        Vtrl::CheckInternal(index >= 0);
        m_entries.DeleteAt(index);
    }

    bool IsRegistered(const IMemoryConsumer* consumer)
    {
        std::lock_guard lock(m_mutex);
        return Find(consumer) >= 0;
    }

    int32_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_entries.GetSize();
    }

    bool IsCollectingThread()
    {
        std::lock_guard lock(m_mutex);
        return m_collector == std::this_thread::get_id();
    }

    // Collections run one at a time under this lock.
    std::mutex& CollectionMutex() { return m_collection; }

    // Runs one collection; the caller holds the collection lock.
    void Collect(bool all)
    {
        // One process barrier for the whole collection, however many cached images it visits.
        const Image::CLineCollectionScope lineCollection;
        uint64_t next = 0;
        uint64_t end = 0;
        {
            std::lock_guard lock(m_mutex);
            m_collector = std::this_thread::get_id();
            end = m_nextSerial;
        }
        struct CEndOfCollection {
            CRegistry& Registry;
            ~CEndOfCollection()
            {
                {
                    std::lock_guard lock(Registry.m_mutex);
                    Registry.m_visiting = nullptr;
                    Registry.m_collector = std::thread::id();
                }
                Registry.m_visitDone.notify_all();
            }
        } endOfCollection{*this};
        for (;;) {
            IMemoryConsumer* consumer = nullptr;
            {
                std::lock_guard lock(m_mutex);
                const bool hadVisit = m_visiting != nullptr;
                m_visiting = nullptr;
                if (hadVisit) {
                    m_visitDone.notify_all();
                }
                const int index = FirstAtOrAfter(next);
                if (index < m_entries.GetSize() && m_entries[index].Serial < end) {
                    consumer = m_entries[index].Consumer;
                    next = m_entries[index].Serial + 1;
                    m_visiting = consumer;
                }
            }
            if (consumer == nullptr) {
                break;
            }
            consumer->FreeMemory(all);
        }
    }

    // Module unload: the block goes back and later unregistrations are ignored.
    void Close()
    {
        std::lock_guard lock(m_mutex);
        m_entries.FreeBuffer();
        m_closed = true;
    }

private:
    int Find(const IMemoryConsumer* consumer) const
    {
        for (int i = 0; i < m_entries.GetSize(); ++i) {
            if (m_entries.GetPtr()[i].Consumer == consumer) {
                return i;
            }
        }
        return -1;
    }

    // Index of the first entry whose serial is at least `serial` (entries are in serial order).
    int FirstAtOrAfter(uint64_t serial) const
    {
        const CRegistryEntry* first = m_entries.GetPtr();
        const CRegistryEntry* last = first + m_entries.GetSize();
        return static_cast<int>(
            std::lower_bound(first, last, serial, [](const CRegistryEntry& e, uint64_t s) { return e.Serial < s; }) -
            first);
    }

    std::mutex m_mutex;
    std::condition_variable m_visitDone;
    std::mutex m_collection;
    Vtrl::CMallocArray<CRegistryEntry> m_entries;
    uint64_t m_nextSerial = 0;
    IMemoryConsumer* m_visiting = nullptr;
    std::thread::id m_collector;
    bool m_closed = false;
};

// Built on first use and never destroyed (the union does not run the member's destructor):
// consumers held by static objects of other units may still unregister while the module's
// statics go away. Its block is given back by the unload step below.
union CRegistryStorage {
    CRegistryStorage() : Registry() {}
    ~CRegistryStorage() {}
    CRegistry Registry;
};

CRegistry& Registry()
{
    static CRegistryStorage storage;
    return storage.Registry;
}

struct CModuleState {
    CModuleState()
    {
        g_memoryBudget.store(MemoryBudgetForPhysicalMemory(Vtrl::TotalPhysicalMemory()), std::memory_order_relaxed);
        Registry();
    }
    ~CModuleState() { Registry().Close(); }
};
const CModuleState g_moduleState;

void CollectLocked(bool all)
{
    Registry().Collect(all);
    g_collectionThreshold.store(CollectionThresholdFor(g_usedMemory.load(std::memory_order_relaxed)),
                                std::memory_order_relaxed);
}

bool IsOverBudget()
{
    const int64_t used = g_usedMemory.load(std::memory_order_relaxed);
    return used > g_memoryBudget.load(std::memory_order_relaxed) &&
           used > g_collectionThreshold.load(std::memory_order_relaxed);
}

} // namespace

int64_t MemoryBudgetForPhysicalMemory(uint64_t physicalBytes)
{
    const uint64_t budget = std::clamp(physicalBytes >> 3, static_cast<uint64_t>(MinImageMemoryBudget),
                                       static_cast<uint64_t>(MaxImageMemoryBudget));
    return static_cast<int64_t>(budget);
}

int64_t CollectionThresholdFor(int64_t usedBytes)
{
    const double threshold = static_cast<double>(usedBytes) * 1.3333333333333333;
    Vtrl::CheckInternal(threshold >= 0.0);
    // Four thirds of any int64 usage can pass INT64_MAX; such a threshold means "never again".
    if (threshold >= 9223372036854775807.0) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(threshold);
}

void AddUsedMemory(int64_t bytes)
{
    Vtrl::CheckInternal(bytes >= 0);
    int64_t used = g_usedMemory.load(std::memory_order_relaxed);
    do {
        Vtrl::CheckInternal(bytes <= std::numeric_limits<int64_t>::max() - used);
    } while (!g_usedMemory.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
}

void SubtractUsedMemory(int64_t bytes)
{
    Vtrl::CheckInternal(bytes >= 0);
    int64_t used = g_usedMemory.load(std::memory_order_relaxed);
    do {
        Vtrl::CheckInternal(bytes <= used);
    } while (!g_usedMemory.compare_exchange_weak(used, used - bytes, std::memory_order_relaxed));
}

void CollectGarbageIfOverBudget()
{
    if (!IsOverBudget()) {
        return;
    }
    CRegistry& registry = Registry();
    if (registry.IsCollectingThread()) {
        return;
    }
    std::unique_lock collection(registry.CollectionMutex(), std::try_to_lock);
    if (collection.owns_lock() && IsOverBudget()) {
        CollectLocked(false);
    }
}

void RegisterMemoryConsumer(IMemoryConsumer* consumer)
{
    Registry().Register(consumer);
}

void UnregisterMemoryConsumer(IMemoryConsumer* consumer)
{
    Registry().Unregister(consumer);
}

bool IsRegisteredMemoryConsumer(const IMemoryConsumer* consumer)
{
    return Registry().IsRegistered(consumer);
}

int32_t RegisteredMemoryConsumerCount()
{
    return Registry().Count();
}

void CollectGarbage(bool all)
{
    CRegistry& registry = Registry();
    if (registry.IsCollectingThread()) {
        return;
    }
    std::lock_guard collection(registry.CollectionMutex());
    CollectLocked(all);
}

int64_t GetMemoryLimit()
{
    return std::max(g_memoryBudget.load(std::memory_order_relaxed),
                    g_collectionThreshold.load(std::memory_order_relaxed));
}

void SetMemoryLimit(int64_t limitBytes)
{
    g_memoryBudget.store(limitBytes, std::memory_order_relaxed);
    g_collectionThreshold.store(0, std::memory_order_relaxed);
    const int64_t used = g_usedMemory.load(std::memory_order_relaxed);
    if (used > limitBytes && used > 0) {
        CollectGarbage(false);
    }
}

int64_t GetUsedMemory()
{
    return g_usedMemory.load(std::memory_order_relaxed);
}

int64_t GetCollectionThreshold()
{
    return g_collectionThreshold.load(std::memory_order_relaxed);
}

} // namespace GarbageCollector
