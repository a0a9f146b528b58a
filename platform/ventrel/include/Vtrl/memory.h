// Memory managers and the framework allocator.
//
// Every thread has a current memory manager; the default one sits on malloc.
// doAlloc takes a block from the current manager and records that manager in a
// 16-byte header in front of the block, so doFree gives the block back to the
// manager that made it, whatever manager is current when it is freed.
//
// The global operator new is never replaced (in a shared object that would take
// over allocation for the whole process): counted objects and the framework
// containers call doAlloc and doFree themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "Vtrl/defs.h"

namespace Vtrl {

class VTRL_API CMemoryManager {
public:
    virtual ~CMemoryManager();
    // Returns a block of at least `size` bytes aligned to 16, or raises CMemoryException.
    virtual void* Alloc(size_t size) = 0;
    // Takes back a block this manager returned; null is ignored.
    virtual void Free(void* block) = 0;
};

// The name the image model uses for the manager base.
using IMemoryManager = CMemoryManager;

// The manager on malloc: the default of every thread.
VTRL_API CMemoryManager& DefaultMemoryManager();
// The current manager of the calling thread.
VTRL_API CMemoryManager& CurrentMemoryManager();

// A block from the current manager. Never returns null: a size that cannot be
// served raises CMemoryException. Size 0 is allowed; blocks are aligned to 16 bytes.
VTRL_API void* doAlloc(size_t size);
// Gives a doAlloc block back to the manager it came from. Null is allowed and ignored.
VTRL_API void doFree(void* block);

// The largest block any manager of the framework hands out: larger requests
// raise CMemoryException before reaching the system allocator.
inline constexpr size_t MaxBlockSize = size_t(1) << 39;

// Scope guard: makes `manager` current for the calling thread (null means the
// default manager) and restores the previous one on destruction.
class VTRL_API CMemoryManagerSwitcher {
public:
    explicit CMemoryManagerSwitcher(CMemoryManager* manager);
    ~CMemoryManagerSwitcher();
    CMemoryManagerSwitcher(const CMemoryManagerSwitcher&) = delete;
    CMemoryManagerSwitcher& operator=(const CMemoryManagerSwitcher&) = delete;

private:
    CMemoryManager* m_previous;
};

// A private heap, usable once Create has been called; allocation before that is
// an internal error. Counts its live blocks and bytes. Safe to use from several
// threads at once (one module-wide heap serves every cached image).
class VTRL_API CHeapManager : public CMemoryManager {
public:
    constexpr CHeapManager() = default;
    ~CHeapManager() override;
    CHeapManager(const CHeapManager&) = delete;
    CHeapManager& operator=(const CHeapManager&) = delete;
    // `options` is accepted for compatibility; every heap is growable.
    void Create(int options);
    bool IsCreated() const { return m_created.load(std::memory_order_acquire); }
    void* Alloc(size_t size) override;
    void Free(void* block) override;
    int64_t LiveBlocks() const { return m_liveBlocks.load(std::memory_order_relaxed); }
    // Sum of the sizes requested for the live blocks.
    int64_t LiveBytes() const { return m_liveBytes.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_created{false};
    std::atomic<int64_t> m_liveBlocks{0};
    std::atomic<int64_t> m_liveBytes{0};
};

// A pool of fixed-size items carved from pages of another manager; freed items go
// to a free list and Reset returns every page. Items are aligned to 16 bytes (the
// item size is rounded up to a multiple of 16). Not synchronised: one thread at a time.
class VTRL_API CBlockManager : public CMemoryManager {
public:
    // `itemSize` bytes per item, `pageSize` bytes per page taken from `source`
    // (null: the default manager). A page too small for one item is an internal error.
    CBlockManager(size_t itemSize, size_t pageSize, CMemoryManager* source = nullptr);
    ~CBlockManager() override;
    CBlockManager(const CBlockManager&) = delete;
    CBlockManager& operator=(const CBlockManager&) = delete;
    // Sizes above the item size are an internal error.
    void* Alloc(size_t size) override;
    void Free(void* block) override;
    // Gives every page back to the source; every item handed out becomes invalid.
    void Reset();
    // The item size after rounding up to 16.
    size_t ItemSize() const { return m_itemSize; }
    int64_t LiveBlocks() const { return m_liveBlocks; }
    int64_t PageCount() const { return m_pageCount; }

private:
    struct Page;
    size_t m_itemSize;
    size_t m_pageSize;
    CMemoryManager* m_source;
    Page* m_pages = nullptr;
    void* m_freeList = nullptr;
    char* m_next = nullptr;
    char* m_end = nullptr;
    int64_t m_liveBlocks = 0;
    int64_t m_pageCount = 0;
};

// Base of classes placed on a particular heap H, which offers static Alloc and Free.
template <class H> class CAllocatedOn {
public:
    static void* operator new(size_t size) { return H::Alloc(size); }
    static void operator delete(void* block) { H::Free(block); }
};

// max(65536, page size).
VTRL_API size_t AllocationGranularity();
// The system's memory page size.
VTRL_API size_t MemoryPageSize();
// Physical memory: MemTotal, or the process's cgroup limit when that is smaller.
VTRL_API uint64_t TotalPhysicalMemory();
// Physical memory free for use now: MemAvailable, or the room the process's cgroup has left
// (its limit minus its usage, the smallest over the cgroup and its ancestors) when that is
// smaller. Read afresh on every call.
VTRL_API uint64_t AvailablePhysicalMemory();
// The rule of AvailablePhysicalMemory for given figures: min(memAvailable, limit - usage), the
// room 0 when the usage has reached the limit. A cgroup without a limit passes the maximum value.
VTRL_API uint64_t AvailablePhysicalMemoryOf(uint64_t memAvailable, uint64_t cgroupLimit, uint64_t cgroupUsage);

} // namespace Vtrl
