// CMap: the framework's hash map from a key to a value, on the slot index of hashtable.h.
//
// Nodes hold the key, then the value. Add inserts without looking for an equal key, so one
// key may carry several values (FindIndex, then FindNextIndex, enumerates them); Set and
// GetOrAdd keep one value per key. Iteration is in slot order (see hashtable.h).
//
// The archive form (Serialize) lives with the other container serialisers in
// Vtrl/serialization.h, which a caller of Serialize includes.
#pragma once

#include <type_traits>
#include <utility>

#include "Vtrl/hashtable.h"
#include "Vtrl/object.h"

namespace Vtrl {

class CArchive;

// The node of a map.
template <class TKey, class TValue> struct CMapNode {
    TKey Key;
    TValue Value;
    const TKey& GetKey() const noexcept { return Key; }
};

namespace MapDetail {
template <class T> inline constexpr bool IsCountedPointer = false;
template <class T> inline constexpr bool IsCountedPointer<CPtr<T>> = true;
} // namespace MapDetail

// A hash map. `Allocator` serves the index and the node blocks: the framework allocator, or
// CMallocAllocator for maps that must stay off the current memory manager.
template <class TKey, class TValue, class KeyTraits = CHashKeyTraits<TKey>, class Allocator = CFrameworkAllocator>
class CMap : public CHashIndex<CMapNode<TKey, TValue>, TKey, KeyTraits, Allocator> {
    using Base = CHashIndex<CMapNode<TKey, TValue>, TKey, KeyTraits, Allocator>;

public:
    using TNode = CMapNode<TKey, TValue>;
    using KeyType = TKey;
    using ValueType = TValue;

    // An empty map; `expectedCount` sizes the pool and the index for that many entries.
    explicit CMap(int expectedCount = 0) : Base(expectedCount) {}
    CMap(CMap&&) noexcept = default;
    CMap& operator=(CMap&&) noexcept = default;

    // Inserts a new entry without looking for an equal key; returns the stored value. The value
    // defaults to the value-initialised one (zero, empty, null).
    TValue& Add(const TKey& key, const TValue& value) { return this->AddNode(KeyTraits::Hash(key), key, value).Value; }
    TValue& Add(const TKey& key) { return this->AddNode(KeyTraits::Hash(key), key, TValue()).Value; }

    // Replaces the value of an equal key, else adds the entry. A map of counted pointers removes
    // the old entry and adds a new one (which may then stand at another slot).
    TValue& Set(const TKey& key, const TValue& value)
    {
        if constexpr (MapDetail::IsCountedPointer<TValue>) {
            // The copies hold the new object while the old entry, which may be its only other
            // holder, is released, and the key, which may be the old entry's own.
            TValue held(value);
            TKey heldKey(key);
            this->Delete(heldKey);
            const uint32_t hash = KeyTraits::Hash(heldKey);
            return this->AddNode(hash, std::move(heldKey), std::move(held)).Value;
        } else {
            const int slot = this->FindIndex(key);
            if (slot < 0) {
                return Add(key, value);
            }
            TValue& stored = this->NodeAt(slot).Value;
            stored = value;
            return stored;
        }
    }

    // The value of `key`, adding the key with a value-initialised value (zero, an empty bit set)
    // when it is absent.
    TValue& GetOrAdd(const TKey& key)
    {
        const int slot = this->FindIndex(key);
        return slot >= 0 ? this->NodeAt(slot).Value : Add(key);
    }

    // The value of a key that must be present; an absent key is the internal error.
    TValue& Get(const TKey& key, CSourceLocation where = CSourceLocation::current())
    {
        const int slot = this->FindIndex(key);
        if (slot < 0) {
            InternalError(where);
        }
        return this->NodeAt(slot).Value;
    }
    const TValue& Get(const TKey& key, CSourceLocation where = CSourceLocation::current()) const
    {
        return const_cast<CMap*>(this)->Get(key, where);
    }

    // The value of `key`, or null when it is absent.
    TValue* Lookup(const TKey& key)
    {
        const int slot = this->FindIndex(key);
        return slot >= 0 ? &this->NodeAt(slot).Value : nullptr;
    }
    const TValue* Lookup(const TKey& key) const { return const_cast<CMap*>(this)->Lookup(key); }

    // Key and value at a position of the iteration or of FindIndex.
    const TKey& Key(int slot) const { return this->NodeAt(slot).Key; }
    TValue& Value(int slot) { return this->NodeAt(slot).Value; }
    const TValue& Value(int slot) const { return this->NodeAt(slot).Value; }

    // Stores or loads the map (see SerializeMap in Vtrl/serialization.h).
    void Serialize(CArchive& archive) { SerializeMap(archive, *this); }
};

// Maps of wide strings: to strings, and to counted objects.
template <class TValue> using CUnicodeStringMap = CMap<CUnicodeString, TValue>;
// The same with the index and nodes on the malloc heap.
template <class TValue>
using CMallocUnicodeStringMap = CMap<CUnicodeString, TValue, CHashKeyTraits<CUnicodeString>, CMallocAllocator>;

} // namespace Vtrl
