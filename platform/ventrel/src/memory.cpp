// Memory managers: the per-thread current manager, the framework allocator, heaps and block pools.
#include "Vtrl/memory.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "Vtrl/errors.h"

namespace Vtrl {

static_assert(alignof(std::max_align_t) >= 16, "malloc must return blocks aligned to 16 bytes");

namespace {

// Every block of doAlloc and of the heap manager starts with one of these, so the
// caller's part of the block stays aligned to 16.
struct alignas(16) BlockHeader {
    // The manager that gave the block; null for the default manager, whose blocks
    // go straight back to free without a virtual call.
    CMemoryManager* manager;
    // doAlloc: the complement of the manager pointer, checked in debug builds to
    // catch a pointer that did not come from doAlloc. Heap manager: the size.
    uintptr_t word;
};
static_assert(sizeof(BlockHeader) == 16);

// malloc behind a size cap: a request above MaxBlockSize would otherwise reach the
// system allocator (and, in sanitizer builds, abort the process instead of failing).
void* CheckedMalloc(size_t size)
{
    if (size > MaxBlockSize) {
        ThrowMemoryException();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        ThrowMemoryException();
    }
    return block;
}

// Room for `size` user bytes behind a header, or the memory exception on overflow.
size_t WithHeader(size_t size)
{
    if (size > MaxBlockSize) {
        ThrowMemoryException();
    }
    return size + sizeof(BlockHeader);
}

class CMallocManager final : public CMemoryManager {
public:
    constexpr CMallocManager() = default;
    void* Alloc(size_t size) override { return CheckedMalloc(size); }
    void Free(void* block) override { std::free(block); }
};

// The default manager is constant-initialised and never destroyed, so blocks can
// be allocated and freed from any static initialiser or destructor.
union DefaultManagerHolder {
    CMallocManager manager;
    constexpr DefaultManagerHolder() : manager() {}
    ~DefaultManagerHolder() {}
};
constinit DefaultManagerHolder g_default;

// Null stands for the default manager.
constinit thread_local CMemoryManager* t_current = nullptr;

CMemoryManager* Normalise(CMemoryManager* manager)
{
    return manager == &g_default.manager ? nullptr : manager;
}

} // namespace

CMemoryManager::~CMemoryManager() = default;

CMemoryManager& DefaultMemoryManager()
{
    return g_default.manager;
}

CMemoryManager& CurrentMemoryManager()
{
    return t_current != nullptr ? *t_current : g_default.manager;
}

void* doAlloc(size_t size)
{
    CMemoryManager* manager = t_current;
    const size_t total = WithHeader(size);
    void* raw = manager == nullptr ? CheckedMalloc(total) : manager->Alloc(total);
    if (raw == nullptr) {
        ThrowMemoryException();
    }
    assert(reinterpret_cast<uintptr_t>(raw) % 16 == 0);
    auto* header = static_cast<BlockHeader*>(raw);
    header->manager = manager;
    header->word = ~reinterpret_cast<uintptr_t>(manager);
    return header + 1;
}

void doFree(void* block)
{
    if (block == nullptr) {
        return;
    }
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    assert(header->word == ~reinterpret_cast<uintptr_t>(header->manager));
    if (header->manager == nullptr) {
        std::free(header);
    } else {
        header->manager->Free(header);
    }
}

// --- Switcher -------------------------------------------------------------

CMemoryManagerSwitcher::CMemoryManagerSwitcher(CMemoryManager* manager) : m_previous(t_current)
{
    t_current = Normalise(manager);
}

CMemoryManagerSwitcher::~CMemoryManagerSwitcher()
{
    t_current = m_previous;
}

// --- Heap manager ---------------------------------------------------------

CHeapManager::~CHeapManager() = default;

void CHeapManager::Create(int /*options*/)
{
    m_created.store(true, std::memory_order_release);
}

void* CHeapManager::Alloc(size_t size)
{
    CheckInternal(IsCreated());
    auto* header = static_cast<BlockHeader*>(CheckedMalloc(WithHeader(size)));
    header->manager = this;
    header->word = size;
    m_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    m_liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    return header + 1;
}

void CHeapManager::Free(void* block)
{
    if (block == nullptr) {
        return;
    }
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    assert(header->manager == this);
    m_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    m_liveBytes.fetch_sub(static_cast<int64_t>(header->word), std::memory_order_relaxed);
    std::free(header);
}

// --- Block manager --------------------------------------------------------

// A page starts with this link; its items follow, the first at offset 16.
struct alignas(16) CBlockManager::Page {
    Page* next;
};

namespace {

struct FreeItem {
    FreeItem* next;
};

constexpr size_t RoundUp16(size_t size)
{
    return (size + 15) & ~size_t(15);
}

} // namespace

CBlockManager::CBlockManager(size_t itemSize, size_t pageSize, CMemoryManager* source)
    : m_itemSize(RoundUp16(std::max<size_t>(itemSize, 1))), m_pageSize(pageSize),
      m_source(source != nullptr ? source : &DefaultMemoryManager())
{
    CheckInternal(itemSize <= MaxBlockSize && pageSize <= MaxBlockSize);
    CheckInternal(pageSize >= sizeof(Page) + m_itemSize);
}

CBlockManager::~CBlockManager()
{
    Reset();
}

void* CBlockManager::Alloc(size_t size)
{
    CheckInternal(size <= m_itemSize);
    if (m_freeList != nullptr) {
        auto* item = static_cast<FreeItem*>(m_freeList);
        m_freeList = item->next;
        ++m_liveBlocks;
        return item;
    }
    if (static_cast<size_t>(m_end - m_next) < m_itemSize) {
        void* raw = m_source->Alloc(m_pageSize);
        if (raw == nullptr) {
            ThrowMemoryException();
        }
        assert(reinterpret_cast<uintptr_t>(raw) % 16 == 0);
        auto* page = static_cast<Page*>(raw);
        page->next = m_pages;
        m_pages = page;
        ++m_pageCount;
        m_next = reinterpret_cast<char*>(page + 1);
        m_end = static_cast<char*>(raw) + m_pageSize;
    }
    void* item = m_next;
    m_next += m_itemSize;
    ++m_liveBlocks;
    return item;
}

void CBlockManager::Free(void* block)
{
    if (block == nullptr) {
        return;
    }
    auto* item = static_cast<FreeItem*>(block);
    item->next = static_cast<FreeItem*>(m_freeList);
    m_freeList = item;
    --m_liveBlocks;
}

void CBlockManager::Reset()
{
    Page* page = m_pages;
    while (page != nullptr) {
        Page* next = page->next;
        m_source->Free(page);
        page = next;
    }
    m_pages = nullptr;
    m_freeList = nullptr;
    m_next = nullptr;
    m_end = nullptr;
    m_liveBlocks = 0;
    m_pageCount = 0;
}

// --- System figures -------------------------------------------------------

size_t MemoryPageSize()
{
    static const size_t pageSize = [] {
        const long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<size_t>(value) : size_t(4096);
    }();
    return pageSize;
}

size_t AllocationGranularity()
{
    return std::max<size_t>(65536, MemoryPageSize());
}

namespace {

// The first line of a file as an unsigned number; false when it is missing or not
// a plain number ("max" in cgroup v2 means no limit).
bool ReadNumberFile(const std::string& path, uint64_t& value)
{
    std::ifstream file(path);
    std::string text;
    if (!file || !std::getline(file, text) || text.empty() || text.size() > 20) {
        return false;
    }
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// The value of `key` ("MemTotal:", "MemAvailable:") of /proc/meminfo in bytes, or 0.
uint64_t MemInfoValue(const char* key)
{
    std::ifstream file("/proc/meminfo");
    std::string line;
    const size_t length = std::char_traits<char>::length(key);
    while (std::getline(file, line)) {
        if (line.rfind(key, 0) == 0) {
            const uint64_t kib = std::strtoull(line.c_str() + length, nullptr, 10);
            if (kib > 0 && kib < (uint64_t(1) << 53)) {
                return kib * 1024;
            }
        }
    }
    return 0;
}

uint64_t MemInfoTotal()
{
    const uint64_t total = MemInfoValue("MemTotal:");
    if (total != 0) {
        return total;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<uint64_t>(pages) * MemoryPageSize() : 0;
}

uint64_t MemInfoAvailable()
{
    const uint64_t available = MemInfoValue("MemAvailable:");
    if (available != 0) {
        return available;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    return pages > 0 ? static_cast<uint64_t>(pages) * MemoryPageSize() : 0;
}

// The memory figures of one cgroup level.
struct CCgroupFiles {
    const char* root;
    const char* limit;
    const char* usage;
};

// Walks the cgroup directory `relative` under `root` and each of its ancestors (a parent's limit
// bounds its children too): the smallest limit into `limit` and, where the usage is known too,
// the smallest room left into `room`.
void LowerByCgroupChain(const CCgroupFiles& files, std::string relative, uint64_t& limit, uint64_t& room)
{
    const std::string root = files.root;
    for (;;) {
        uint64_t value = 0;
        if (ReadNumberFile(root + relative + "/" + files.limit, value) && value > 0) {
            limit = std::min(limit, value);
            uint64_t usage = 0;
            if (ReadNumberFile(root + relative + "/" + files.usage, usage)) {
                room = std::min(room, AvailablePhysicalMemoryOf(std::numeric_limits<uint64_t>::max(), value, usage));
            }
        }
        if (relative.empty() || relative == "/") {
            return;
        }
        const size_t slash = relative.rfind('/');
        relative.resize(slash == std::string::npos ? 0 : slash);
    }
}

// The process's cgroup limit and room left; each the maximum value when there is none.
void CgroupFigures(uint64_t& limit, uint64_t& room)
{
    limit = std::numeric_limits<uint64_t>::max();
    room = std::numeric_limits<uint64_t>::max();
    std::ifstream file("/proc/self/cgroup");
    std::string line;
    while (std::getline(file, line)) {
        // "id:controllers:path"
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path.find("..") != std::string::npos) {
            continue;
        }
        if (path == "/") {
            path.clear();
        }
        if (controllers.empty()) {
            LowerByCgroupChain({"/sys/fs/cgroup", "memory.max", "memory.current"}, path, limit, room);
            LowerByCgroupChain({"/sys/fs/cgroup/unified", "memory.max", "memory.current"}, path, limit, room);
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            LowerByCgroupChain({"/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes"}, path, limit,
                               room);
        }
    }
}

uint64_t CgroupLimit()
{
    uint64_t limit = 0;
    uint64_t room = 0;
    CgroupFigures(limit, room);
    return limit;
}

} // namespace

uint64_t TotalPhysicalMemory()
{
    static const uint64_t total = [] {
        const uint64_t memTotal = MemInfoTotal();
        const uint64_t limit = CgroupLimit();
        return memTotal == 0 ? (limit == std::numeric_limits<uint64_t>::max() ? 0 : limit) : std::min(memTotal, limit);
    }();
    return total;
}

uint64_t AvailablePhysicalMemoryOf(uint64_t memAvailable, uint64_t cgroupLimit, uint64_t cgroupUsage)
{
    const uint64_t room = cgroupUsage >= cgroupLimit ? 0 : cgroupLimit - cgroupUsage;
    return std::min(memAvailable, room);
}

uint64_t AvailablePhysicalMemory()
{
    uint64_t limit = 0;
    uint64_t room = 0;
    CgroupFigures(limit, room);
    return std::min(MemInfoAvailable(), room);
}

} // namespace Vtrl
