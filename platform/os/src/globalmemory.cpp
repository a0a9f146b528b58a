// The process-wide table of global memory blocks.
#include "os/globalmemory.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace Os {

namespace {

// Hands out numbered handles for heap blocks and answers later calls by looking the number up in
// one table. GlobalAlloc allocates the bytes and registers them; locking, sizing and freeing find
// the block by handle, while GlobalHandle and GlobalViewAt start from the address of its first
// byte. Both maps sit behind one mutex and change together, so an address entry leads to an
// existing block. The bytes are shared with views, which can therefore outlive the handle. A
// handle is a key and is not dereferenced, so an unknown one is simply refused.
struct CBlock {
    std::shared_ptr<uint8_t[]> bytes;
    size_t size = 0;
    int32_t locks = 0;
};

// Handles count up from a base that no pointer of a small block can be mistaken for, and are never
// reused, so a freed handle stays unknown instead of naming a later block. A second index finds a
// block by its first byte.
class CBlockTable {
public:
    uintptr_t Add(std::shared_ptr<uint8_t[]> bytes, size_t size)
    {
        // Taken before the move below, which empties `bytes` and would leave no address to index.
        const uintptr_t start = reinterpret_cast<uintptr_t>(bytes.get());
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stepping before use makes the first handle 0x20008 and the next 0x20010; zero is left
        // free to mean "no block".
        m_next += 8;
        m_blocks.emplace(m_next, CBlock{std::move(bytes), size, 0});
        m_byStart.emplace(start, m_next);
        return m_next;
    }

    void* Lock(const void* handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CBlock* block = Find(handle);
        // A full counter refuses the lock, because one more increment would overflow the signed
        // count.
        if (block == nullptr || block->locks == INT32_MAX) {
            return nullptr;
        }
        ++block->locks;
        return block->bytes.get();
    }

    bool Unlock(const void* handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CBlock* block = Find(handle);
        if (block == nullptr || block->locks == 0) {
            return false;
        }
        --block->locks;
        // True means locks remain: after two Lock calls the first Unlock returns true and the
        // second false. False also covers an unknown handle and a block that was not locked.
        return block->locks > 0;
    }

    size_t Size(const void* handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CBlock* block = Find(handle);
        return block == nullptr ? 0 : block->size;
    }

    int32_t LockCount(const void* handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CBlock* block = Find(handle);
        return block == nullptr ? 0 : block->locks;
    }

    uintptr_t HandleAt(const void* pointer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Matches the first byte only; a pointer further into a block finds nothing and gives 0.
        auto it = m_byStart.find(reinterpret_cast<uintptr_t>(pointer));
        return it == m_byStart.end() ? 0 : it->second;
    }

    CGlobalMemoryView ViewAt(const void* pointer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_byStart.find(reinterpret_cast<uintptr_t>(pointer));
        if (it == m_byStart.end()) {
            return {};
        }
        const CBlock& block = m_blocks.at(it->second);
        return CGlobalMemoryView(block.bytes, block.size);
    }

    bool Remove(const void* handle)
    {
        std::shared_ptr<uint8_t[]> removed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_blocks.find(reinterpret_cast<uintptr_t>(handle));
            if (it == m_blocks.end()) {
                return false;
            }
            // Moving the reference out lets it be dropped after the mutex is released, when
            // `removed` leaves the outer scope.
            removed = std::move(it->second.bytes);
            // The allocator may hand the same address out again, and emplace in Add does not
            // overwrite, so a stale entry would keep the dead handle.
            m_byStart.erase(reinterpret_cast<uintptr_t>(removed.get()));
            m_blocks.erase(it);
        }
        // The bytes go here, outside the lock, unless a view still holds them.
        return true;
    }

    int32_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int32_t>(m_blocks.size());
    }

private:
    // Call with m_mutex held, and use the result only while it stays held: another thread could
    // erase the block.
    CBlock* Find(const void* handle)
    {
        auto it = m_blocks.find(reinterpret_cast<uintptr_t>(handle));
        return it == m_blocks.end() ? nullptr : &it->second;
    }

    std::mutex m_mutex;
    std::unordered_map<uintptr_t, CBlock> m_blocks;
    std::unordered_map<uintptr_t, uintptr_t> m_byStart;
    uintptr_t m_next = 0x20000;
};

CBlockTable& Table()
{
    static CBlockTable table;
    return table;
}

} // namespace

HGLOBAL GlobalAlloc(unsigned flags, size_t bytes)
{
    // Any flag bit besides these two is refused, as are empty and oversized requests.
    if ((flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0 || bytes == 0 || bytes > MaxGlobalBlockBytes) {
        return nullptr;
    }
    std::shared_ptr<uint8_t[]> block;
    // Covers the byte array, the shared_ptr's control block and the map nodes made in Add; running
    // out of memory in any of them becomes a null handle.
    try {
        // make_shared of an array value-initialises it; a plain new leaves the bytes as they come.
        block = (flags & GMEM_ZEROINIT) != 0 ? std::shared_ptr<uint8_t[]>(new uint8_t[bytes]())
                                             : std::shared_ptr<uint8_t[]>(new uint8_t[bytes]);
        return reinterpret_cast<HGLOBAL>(Table().Add(std::move(block), bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* GlobalLock(HGLOBAL memory)
{
    return Table().Lock(memory);
}

bool GlobalUnlock(HGLOBAL memory)
{
    return Table().Unlock(memory);
}

size_t GlobalSize(HGLOBAL memory)
{
    return Table().Size(memory);
}

int32_t GlobalLockCount(HGLOBAL memory)
{
    return Table().LockCount(memory);
}

HGLOBAL GlobalHandle(const void* pointer)
{
    return pointer == nullptr ? nullptr : reinterpret_cast<HGLOBAL>(Table().HandleAt(pointer));
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    // Null reports success and the unchanged handle reports failure, so a null argument also
    // yields null.
    return Table().Remove(memory) ? nullptr : memory;
}

int32_t GetGlobalBlockCount()
{
    return Table().Count();
}

CGlobalMemoryView GlobalViewAt(const void* pointer)
{
    return pointer == nullptr ? CGlobalMemoryView() : Table().ViewAt(pointer);
}

} // namespace Os
