// The process-wide image memory budget: used-memory accounting, the consumer registry and the collector.
//
// Image storage that can be given back (cached lines, mapped bands, run-length word blocks) is
// counted in the used image memory. When a producer has added data and the usage is above both the
// memory limit and the collection threshold, every registered memory consumer is asked, in
// registration order, to free what nobody holds; the threshold then becomes four thirds of what
// is still in use, so that a collection that could free little is not repeated on every fetch.
//
// Threads. The counters, the limit, the threshold and the registry may be used from several
// threads at once: the counters are atomic, the registry is guarded by a lock, and one collection
// runs at a time. The collector visits the consumers registered when it starts, in registration
// order, and skips those unregistered meanwhile; UnregisterMemoryConsumer waits while another
// thread's collection is inside that consumer's FreeMemory, so a consumer may be destroyed on any
// thread. Images themselves, with their readers and writers, stay one-thread-at-a-time objects:
// FreeMemory runs on whichever thread collects, so a consumer that another thread is using at
// that moment must make its FreeMemory safe against that use itself.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"

namespace GarbageCollector {

// An object that can give image memory back on request. It registers itself when it is
// constructed (RegisterMemoryConsumer) and unregisters first thing in the destructor of its most
// derived class, before anything FreeMemory reads is torn down. The registry holds no reference.
class VTRL_API IMemoryConsumer : public virtual Vtrl::IObject {
public:
    // Frees cached data that no reader holds. With all = false the consumer may keep data it
    // used recently (its own rule); with all = true it keeps only what readers hold. It may
    // register and unregister other consumers; it must not raise for lack of memory.
    virtual void FreeMemory(bool all) = 0;
};

// The limit the module computes at load: physical memory (bytes) / 8, kept in
// [MinImageMemoryBudget, MaxImageMemoryBudget].
inline constexpr int64_t MinImageMemoryBudget = int64_t{64} << 20;
inline constexpr int64_t MaxImageMemoryBudget = int64_t{256} << 20;
int64_t MemoryBudgetForPhysicalMemory(uint64_t physicalBytes);

// The threshold a collection leaves behind when `usedBytes` (>= 0) remain in use:
// usedBytes x 1.3333333333333333 in double precision, truncated. Negative usage is the internal error.
int64_t CollectionThresholdFor(int64_t usedBytes);

// Counts `bytes` (>= 0) more of image storage; never starts a collection. A negative amount,
// or one that would carry the count past INT64_MAX, is the internal error.
void AddUsedMemory(int64_t bytes);
// Counts `bytes` (0 <= bytes <= the used memory) less; anything else is the internal error.
void SubtractUsedMemory(int64_t bytes);
// Producers call this right after they have produced and counted new data: collects (all = false)
// when the used memory is above both the limit and the threshold. While another thread is
// collecting it returns at once: that collection covers the need.
void CollectGarbageIfOverBudget();

// Appends `consumer` (not null) to the registry; one already registered is the internal error.
void RegisterMemoryConsumer(IMemoryConsumer* consumer);
// Removes `consumer`, the others keeping their order; one not registered is the internal error.
// Waits while another thread's collection is inside consumer->FreeMemory.
void UnregisterMemoryConsumer(IMemoryConsumer* consumer);
// Whether `consumer` is registered, and how many are (diagnostics and tests).
bool IsRegisteredMemoryConsumer(const IMemoryConsumer* consumer);
int32_t RegisteredMemoryConsumerCount();

// Calls FreeMemory(all) on every consumer registered now, in registration order, then sets the
// threshold from the memory still in use. Called from a consumer's FreeMemory it does nothing.
// An exception from a consumer ends the collection (the threshold is then left as it was).
void CollectGarbage(bool all);

// The memory operations of the image services:
// the larger of the limit and the threshold, in bytes.
int64_t GetMemoryLimit();
// Sets the limit (stored as given, no clamping), resets the threshold to 0 and, when the used
// memory is above the new limit and above 0, collects (all = false) at once.
void SetMemoryLimit(int64_t limitBytes);
// The used image memory in bytes.
int64_t GetUsedMemory();
// The current collection threshold in bytes.
int64_t GetCollectionThreshold();

} // namespace GarbageCollector
