// Hash containers of the framework: the slot index shared with CMap, its node pool, and CHashTable (sets).
//
// The index is open addressing over a prime number of primary slots [0, hash size). A chain that
// needs more than its primary slot continues in groups of four slots appended behind the primary
// area, the k-th group at slot hash size + 4k. A slot is 0 (empty), an even value (the address of
// a node; nodes are at least 8-byte aligned) or an odd value 2g + 1 (a link to the group whose
// first slot is g). Links stand only in a primary slot or in the last slot of a group. The index
// never holds more than hash size + 4 ceil((hash size / 2) / 4) slots; when a chain cannot grow
// any more, the index is rebuilt: at the same hash size when it is sparse (which compacts the
// groups), else at a larger prime.
//
// Growth rebuilds at the smallest prime above twice the hash size. Rebuilding at the next prime
// alone (UpperPrimeNumber(hash size)) adds a handful of slots: once the overflow area is full,
// nearly every colliding insertion would rebuild the whole index again, so n insertions (or the
// loading of an n-entry map from an archive) would cost O(n^2).
//
// Iteration visits the nodes in slot order; with the deterministic HashKey functions the order,
// and so every archive of a container, is the same from run to run. Nodes come from a pool of
// blocks and keep their address while they are in the container. Deleting nodes, also the one
// an iteration stands on, only empties their slots, so an iteration may delete and go on; an
// insertion during an iteration may reorganise the index and is not allowed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/utility.h"

namespace Vtrl {

// --- Key hashes ----------------------------------------------------------------------------------

// The hash of an integer key: its low 32 bits (an int32 key hashes to its own value).
template <class T>
requires std::is_integral_v<T>
constexpr uint32_t HashKey(T value) noexcept
{
    return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

// The hash of a pointer key: the low 32 bits of the address.
template <class T> inline uint32_t HashKey(T* pointer) noexcept
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// How a container hashes and compares its keys: HashKey (found by argument-dependent lookup for
// class types) and operator==. Specialise for a key type that needs other rules.
template <class TKey> struct CHashKeyTraits {
    static uint32_t Hash(const TKey& key) { return HashKey(key); }
    static bool IsEqual(const TKey& first, const TKey& second) { return first == second; }
};

// --- Node pool -----------------------------------------------------------------------------------

// Fixed-size nodes cut from blocks: the first block holds 16 nodes, each further block twice the
// previous one up to 1 MiB. Freed nodes go to the front of a free list (their first 8 bytes link
// it) and are handed out again first. Blocks are given back only by FreeAll.
template <class Allocator> class CBlockPool {
public:
    static constexpr int32_t MaxBlockBytes = 1 << 20;
    static constexpr int32_t FirstBlockNodes = 16;

    // `nodeBytes` is a multiple of 8 and at least 8.
    explicit CBlockPool(int32_t nodeBytes) noexcept
        : m_nodeBytes(nodeBytes), m_nextBlockBytes(FirstBlockNodes * nodeBytes)
    {
    }
    CBlockPool(CBlockPool&& other) noexcept
        : m_blocks(std::exchange(other.m_blocks, nullptr)), m_freeList(std::exchange(other.m_freeList, nullptr)),
          m_used(std::exchange(other.m_used, 0)), m_nodeBytes(other.m_nodeBytes),
          m_nextBlockBytes(std::exchange(other.m_nextBlockBytes, FirstBlockNodes * other.m_nodeBytes))
    {
    }
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;
    ~CBlockPool() { FreeAll(); }

    int32_t GetNodeBytes() const noexcept { return m_nodeBytes; }
    // Node-area bytes of the block the next allocation beyond the current block will make.
    int32_t GetNextBlockBytes() const noexcept { return m_nextBlockBytes; }
    int GetBlockCount() const noexcept
    {
        int count = 0;
        for (const CBlockHeader* block = m_blocks; block != nullptr; block = block->previous) {
            ++count;
        }
        return count;
    }

    // Raw memory for one node: the front of the free list, else the current block, else a new block.
    void* Allocate()
    {
        if (m_freeList != nullptr) {
            void* node = m_freeList;
            m_freeList = *static_cast<void**>(node);
            return node;
        }
        if (m_blocks == nullptr || m_blocks->bytes - m_used < m_nodeBytes) {
            NewBlock();
        }
        void* node = NodeArea(m_blocks) + m_used;
        m_used += m_nodeBytes;
        return node;
    }

    // Takes back a node whose contents are already destroyed.
    void Free(void* node) noexcept
    {
        ::new (node) void*(m_freeList);
        m_freeList = node;
    }

    // Makes the next block large enough that the pool holds `nodes` nodes: the next block size
    // doubles until it suffices or exceeds 1 MiB. Nothing is allocated here.
    void Reserve(int64_t nodes) noexcept
    {
        int64_t existing = 0;
        for (const CBlockHeader* block = m_blocks; block != nullptr; block = block->previous) {
            existing += block->bytes;
        }
        const int64_t needed = std::max<int64_t>(nodes, 0) * m_nodeBytes;
        while (existing + m_nextBlockBytes < needed && m_nextBlockBytes <= MaxBlockBytes) {
            m_nextBlockBytes *= 2;
        }
    }

    // Gives every block back; the pool starts again at a 16-node block.
    void FreeAll() noexcept
    {
        while (m_blocks != nullptr) {
            CBlockHeader* previous = m_blocks->previous;
            Allocator::Free(m_blocks);
            m_blocks = previous;
        }
        m_freeList = nullptr;
        m_used = 0;
        m_nextBlockBytes = FirstBlockNodes * m_nodeBytes;
    }

    void Swap(CBlockPool& other) noexcept
    {
        std::swap(m_blocks, other.m_blocks);
        std::swap(m_freeList, other.m_freeList);
        std::swap(m_used, other.m_used);
        std::swap(m_nodeBytes, other.m_nodeBytes);
        std::swap(m_nextBlockBytes, other.m_nextBlockBytes);
    }

private:
    struct CBlockHeader {
        CBlockHeader* previous;
        int32_t bytes;
    };
    // The header is padded to 16 bytes so that nodes keep the allocator's 16-byte alignment.
    static constexpr int64_t HeaderBytes = 16;
    static_assert(sizeof(CBlockHeader) <= HeaderBytes);

    static char* NodeArea(CBlockHeader* block) noexcept { return reinterpret_cast<char*>(block) + HeaderBytes; }

    void NewBlock()
    {
        const int32_t bytes = m_nextBlockBytes;
        void* memory = Allocator::Allocate(static_cast<uint64_t>(HeaderBytes + bytes));
        CBlockHeader* block = ::new (memory) CBlockHeader{m_blocks, bytes};
        m_blocks = block;
        m_used = 0;
        m_nextBlockBytes = std::min<int32_t>(2 * bytes, MaxBlockBytes);
    }

    CBlockHeader* m_blocks = nullptr;
    void* m_freeList = nullptr;
    int32_t m_used = 0;
    int32_t m_nodeBytes;
    int32_t m_nextBlockBytes;
};

// --- The shared index ----------------------------------------------------------------------------

// The index, count and node pool of CMap and CHashTable. TNode offers GetKey(); slots are the
// positions of the iteration and of FindIndex.
template <class TNode, class TKey, class KeyTraits, class Allocator> class CHashIndex {
public:
    // The hash size of a new index.
    static constexpr int InitialHashSize = 31;
    // Hash sizes stay below this so that the largest index still fits int32 slot numbers.
    static constexpr int MaxHashSize = 1'400'000'000;

    int GetCount() const noexcept { return m_count; }
    bool IsEmpty() const noexcept { return m_count == 0; }
    // Primary slots; 0 before the first insertion and after FreeBuffer.
    int GetHashSize() const noexcept { return m_hashSize; }
    // Slots in use: the primary slots and the overflow groups.
    int GetIndexSize() const noexcept { return m_index.GetSize(); }
    // The raw slot value: 0, a node address or a link 2g + 1.
    uint64_t GetSlot(int slot) const { return m_index[slot]; }
    bool IsNodeAt(int slot) const { return IsNode(m_index[slot]); }
    // The most slots an index of `hashSize` primary slots may have.
    static int64_t MaxIndexSize(int64_t hashSize) noexcept { return hashSize + 4 * ((hashSize / 2 + 3) / 4); }
    const CBlockPool<Allocator>& GetPool() const noexcept { return m_pool; }

    // The first slot of the chain of `hash`, or -1 when there is no index.
    int FirstPosition(uint32_t hash) const
    {
        if (m_index.GetSize() == 0) {
            return -1;
        }
        CheckInternal(m_hashSize > 0);
        return FirstPositionIn(m_index, hash, m_hashSize);
    }

    // The slot of a node with a key equal to `key`, or -1.
    int FindIndex(const TKey& key) const
    {
        if (m_index.GetSize() == 0) {
            return -1;
        }
        return FindFrom(key, FirstPositionIn(m_index, KeyTraits::Hash(key), m_hashSize));
    }
    // The next slot after `slot` (a result of FindIndex or FindNextIndex) in the chain of `key`
    // whose node has an equal key, or -1: walks the nodes that Add put under one key.
    int FindNextIndex(const TKey& key, int slot) const
    {
        return FindFrom(key, NextPosition(m_index, m_hashSize, slot));
    }
    bool Has(const TKey& key) const { return FindIndex(key) >= 0; }

    // Iteration in slot order: the first slot holding a node, or -1.
    int GetFirstPosition() const noexcept { return NextNodeFrom(0); }
    // The next slot after `slot` holding a node, or -1.
    int GetNextPosition(int slot) const noexcept { return NextNodeFrom(slot + 1); }
    TNode& NodeAt(int slot) { return *NodePointer(m_index[slot]); }
    const TNode& NodeAt(int slot) const { return *NodePointer(m_index[slot]); }

    // Rebuilds the index at hash size UpperPrimeNumber(n - 1) (n itself for a prime n), larger
    // when the nodes do not fit; the nodes are re-inserted in slot order and do not move.
    void Rehash(int n)
    {
        int size = UpperPrimeNumber(std::max(n, 1) - 1);
        for (;;) {
            if (size > MaxHashSize) {
                ThrowMemoryException();
            }
            CIndex fresh;
            fresh.SetBufferSize(static_cast<int>(MaxIndexSize(size)));
            fresh.SetSize(size);
            if (Reinsert(fresh, size)) {
                m_index = std::move(fresh);
                m_hashSize = size;
                return;
            }
            size = GrownHashSize(size);
        }
    }

    // Removes every node with a key equal to `key`; returns how many were removed.
    int Delete(const TKey& key)
    {
        int removed = 0;
        if (m_index.GetSize() == 0) {
            return 0;
        }
        // `key` may live in one of the nodes removed here (Delete(Key(slot))): that node goes
        // last, so that the key is still whole while the rest of the chain is compared with it.
        int ownSlot = -1;
        for (int slot = FirstPositionIn(m_index, KeyTraits::Hash(key), m_hashSize); slot >= 0;
             slot = NextPosition(m_index, m_hashSize, slot)) {
            if (IsNode(m_index[slot]) && KeyTraits::IsEqual(NodeAt(slot).GetKey(), key)) {
                if (IsInNode(&key, slot)) {
                    ownSlot = slot;
                    continue;
                }
                DeleteAt(slot);
                ++removed;
            }
        }
        if (ownSlot >= 0) {
            DeleteAt(ownSlot);
            ++removed;
        }
        return removed;
    }
    // Removes the node at `slot`, which must hold one. The slot stays empty until the next rebuild.
    void DeleteAt(int slot)
    {
        CheckInternal(IsNode(m_index[slot]));
        TNode* node = NodePointer(m_index[slot]);
        m_index[slot] = 0;
        --m_count;
        node->~TNode();
        m_pool.Free(node);
    }

    // Removes every node and keeps the memory; the index is cut back to its primary slots.
    void DeleteAll() noexcept
    {
        if (m_count == 0) {
            return;
        }
        for (uint64_t& slot : m_index) {
            if (IsNode(slot)) {
                TNode* node = NodePointer(slot);
                node->~TNode();
                m_pool.Free(node);
            }
            slot = 0;
        }
        m_index.SetSize(m_hashSize);
        m_count = 0;
    }

    // Removes every node and gives the index and the node blocks back; the next insertion
    // starts again with a 31-slot index and 16-node blocks.
    void FreeBuffer() noexcept
    {
        for (const uint64_t slot : m_index) {
            if (IsNode(slot)) {
                NodePointer(slot)->~TNode();
            }
        }
        m_count = 0;
        m_index.FreeBuffer();
        m_pool.FreeAll();
        m_hashSize = 0;
    }

    // Forward iteration over the nodes in slot order.
    template <bool IsConst> class CIterator {
        using Container = std::conditional_t<IsConst, const CHashIndex, CHashIndex>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TNode;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<IsConst, const TNode&, TNode&>;
        using pointer = std::conditional_t<IsConst, const TNode*, TNode*>;

        CIterator() = default;
        CIterator(Container* container, int slot) : m_container(container), m_slot(slot) {}
        reference operator*() const { return m_container->NodeAt(m_slot); }
        pointer operator->() const { return &m_container->NodeAt(m_slot); }
        // The slot of the current node.
        int GetPosition() const noexcept { return m_slot; }
        CIterator& operator++()
        {
            m_slot = m_container->GetNextPosition(m_slot);
            return *this;
        }
        CIterator operator++(int)
        {
            CIterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const CIterator& a, const CIterator& b) noexcept { return a.m_slot == b.m_slot; }

    private:
        Container* m_container = nullptr;
        int m_slot = -1;
    };
    using iterator = CIterator<false>;
    using const_iterator = CIterator<true>;
    iterator begin() noexcept { return iterator(this, GetFirstPosition()); }
    iterator end() noexcept { return iterator(this, -1); }
    const_iterator begin() const noexcept { return const_iterator(this, GetFirstPosition()); }
    const_iterator end() const noexcept { return const_iterator(this, -1); }

protected:
    using CIndex = CBasicArray<uint64_t, Allocator, ZeroInitArrayItemTraits<uint64_t>>;

    // Pool node size: a multiple of 8, and at least 8 for the free-list link.
    static constexpr int32_t NodeBytes = static_cast<int32_t>((std::max(sizeof(TNode), size_t{8}) + 7) / 8 * 8);
    static_assert(alignof(TNode) <= 16, "the node blocks align nodes to 16 bytes at most");

    // An empty container; with `expectedCount` > 0 the pool is sized for that many nodes and the
    // index built by Rehash(expectedCount).
    explicit CHashIndex(int expectedCount = 0) : m_pool(NodeBytes)
    {
        if (expectedCount > 0) {
            m_pool.Reserve(expectedCount);
            Rehash(expectedCount);
        }
    }
    CHashIndex(CHashIndex&& other) noexcept
        : m_index(std::move(other.m_index)), m_count(std::exchange(other.m_count, 0)),
          m_hashSize(std::exchange(other.m_hashSize, 0)), m_pool(std::move(other.m_pool))
    {
    }
    CHashIndex& operator=(CHashIndex&& other) noexcept
    {
        if (this != &other) {
            FreeBuffer();
            m_index = std::move(other.m_index);
            m_count = std::exchange(other.m_count, 0);
            m_hashSize = std::exchange(other.m_hashSize, 0);
            m_pool.Swap(other.m_pool);
        }
        return *this;
    }
    CHashIndex(const CHashIndex&) = delete;
    CHashIndex& operator=(const CHashIndex&) = delete;
    ~CHashIndex() { FreeBuffer(); }

    // An empty slot for a new node of `hash`: creates the index at the initial hash size, extends
    // the chain by a group, compacts a sparse index or grows it. Never fails.
    int GetInsertIndex(uint32_t hash)
    {
        if (m_index.GetSize() == 0) {
            m_hashSize = InitialHashSize;
            SetIndexSize(m_hashSize);
        }
        int slot = FindFreeIndex(m_index, hash, m_hashSize);
        if (slot >= 0) {
            return slot;
        }
        if (m_count + 1 < m_hashSize / 4) {
            Rehash(m_hashSize);
            slot = FindFreeIndex(m_index, hash, m_hashSize);
        }
        while (slot < 0) {
            Rehash(GrownHashSize(m_hashSize));
            slot = FindFreeIndex(m_index, hash, m_hashSize);
        }
        return slot;
    }

    // Inserts a node built from `args` without looking for an equal key.
    template <class... Args> TNode& AddNode(uint32_t hash, Args&&... args)
    {
        const int slot = GetInsertIndex(hash);
        void* memory = m_pool.Allocate();
        TNode* node;
        try {
            node = ::new (memory) TNode{std::forward<Args>(args)...};
        } catch (...) {
            m_pool.Free(memory);
            throw;
        }
        m_index[slot] = reinterpret_cast<uintptr_t>(node);
        ++m_count;
        return *node;
    }

    // Sets the index to n slots; new slots are 0.
    void SetIndexSize(int n) { m_index.SetSize(n); }

private:
    static bool IsNode(uint64_t slot) noexcept { return slot != 0 && (slot & 1) == 0; }
    static bool IsLink(uint64_t slot) noexcept { return (slot & 1) != 0; }
    static int LinkTarget(uint64_t slot) noexcept { return static_cast<int>(slot >> 1); }
    static uint64_t MakeLink(int group) noexcept { return 2 * static_cast<uint64_t>(group) + 1; }
    static TNode* NodePointer(uint64_t slot) noexcept { return reinterpret_cast<TNode*>(static_cast<uintptr_t>(slot)); }

    // Whether `object` lies inside the node at `slot`.
    bool IsInNode(const void* object, int slot) const noexcept
    {
        const auto* node = reinterpret_cast<const unsigned char*>(NodePointer(m_index[slot]));
        const auto* at = static_cast<const unsigned char*>(object);
        return !std::less<const unsigned char*>()(at, node) &&
               std::less<const unsigned char*>()(at, node + sizeof(TNode));
    }

    // The smallest prime above twice the hash size; see the file comment.
    static int GrownHashSize(int hashSize)
    {
        const int64_t doubled = 2 * int64_t{hashSize};
        if (doubled >= MaxHashSize) {
            ThrowMemoryException();
        }
        return UpperPrimeNumber(static_cast<int>(doubled));
    }

    static int FirstPositionIn(const CIndex& index, uint32_t hash, int hashSize) noexcept
    {
        const int primary = static_cast<int>(hash % static_cast<uint32_t>(hashSize));
        const uint64_t slot = index[primary];
        return IsLink(slot) ? LinkTarget(slot) : primary;
    }

    // The chain walk: a primary slot and the last slot of a group end the chain unless they
    // link on; every other group slot continues with the next slot.
    static int NextPosition(const CIndex& index, int hashSize, int slot) noexcept
    {
        if (slot < hashSize || (slot - hashSize + 1) % 4 == 0) {
            return -1;
        }
        const int next = slot + 1;
        const uint64_t value = index[next];
        return IsLink(value) ? LinkTarget(value) : next;
    }

    int FindFrom(const TKey& key, int slot) const
    {
        const uint64_t* slots = m_index.begin();
        for (; slot >= 0; slot = NextPosition(m_index, m_hashSize, slot)) {
            const uint64_t value = slots[slot];
            if (IsNode(value) && KeyTraits::IsEqual(NodePointer(value)->GetKey(), key)) {
                return slot;
            }
        }
        return -1;
    }

    int NextNodeFrom(int slot) const noexcept
    {
        const int size = m_index.GetSize();
        const uint64_t* slots = m_index.begin();
        for (; slot < size; ++slot) {
            if (IsNode(slots[slot])) {
                return slot;
            }
        }
        return -1;
    }

    // An empty slot in the chain of `hash` in `index`, appending a group behind the index when
    // the chain has none (the chain's last node moves to the group's first slot and its old
    // slot links to the group), or -1 when the overflow area is full.
    static int FindFreeIndex(CIndex& index, uint32_t hash, int hashSize)
    {
        CheckInternal(hashSize > 0 && index.GetSize() >= hashSize);
        int lastNode = -1;
        for (int slot = FirstPositionIn(index, hash, hashSize); slot >= 0; slot = NextPosition(index, hashSize, slot)) {
            const uint64_t value = index[slot];
            if (value == 0) {
                return slot;
            }
            CheckInternal(!IsLink(value));
            lastNode = slot;
        }
        CheckInternal(lastNode >= 0);
        const int size = index.GetSize();
        if (int64_t{size} + 4 > MaxIndexSize(hashSize)) {
            return -1;
        }
        index.SetSize(size + 4);
        index[size] = index[lastNode];
        index[lastNode] = MakeLink(size);
        return size + 1;
    }

    // Places every node of this index into `fresh` (hash size `hashSize`) in slot order; false
    // when one finds no slot.
    bool Reinsert(CIndex& fresh, int hashSize) const
    {
        for (const uint64_t value : m_index) {
            if (!IsNode(value)) {
                continue;
            }
            const int slot = FindFreeIndex(fresh, KeyTraits::Hash(NodePointer(value)->GetKey()), hashSize);
            if (slot < 0) {
                return false;
            }
            fresh[slot] = value;
        }
        return true;
    }

    CIndex m_index;
    int32_t m_count = 0;
    int32_t m_hashSize = 0;
    CBlockPool<Allocator> m_pool;
};

// --- Sets ----------------------------------------------------------------------------------------

// The node of a set: the value is its own key.
template <class T> struct CHashTableNode {
    T Value;
    const T& GetKey() const noexcept { return Value; }
};

// A set of values (ints, object pointers, ...) on the shared index. Add does not look for an
// equal value; Set does.
template <class T, class KeyTraits = CHashKeyTraits<T>, class Allocator = CFrameworkAllocator>
class CHashTable : public CHashIndex<CHashTableNode<T>, T, KeyTraits, Allocator> {
    using Base = CHashIndex<CHashTableNode<T>, T, KeyTraits, Allocator>;

public:
    // An empty set; `expectedCount` sizes the pool and the index for that many values.
    explicit CHashTable(int expectedCount = 0) : Base(expectedCount) {}
    CHashTable(CHashTable&&) noexcept = default;
    CHashTable& operator=(CHashTable&&) noexcept = default;

    // Inserts the value without looking for an equal one; returns the stored value.
    const T& Add(const T& value) { return this->AddNode(KeyTraits::Hash(value), value).Value; }
    // Overwrites a stored value equal to `value`, else adds it; returns the stored value.
    const T& Set(const T& value)
    {
        const int slot = this->FindIndex(value);
        if (slot < 0) {
            return Add(value);
        }
        CHashTableNode<T>& node = this->NodeAt(slot);
        node.Value = value;
        return node.Value;
    }
    // The value at an iteration position.
    const T& Value(int slot) const { return this->NodeAt(slot).Value; }
};

} // namespace Vtrl
