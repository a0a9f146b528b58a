// Growable arrays of the framework: CArray, CMallocArray, CFastArray, CObjectArray, CPointerArray.
//
// Every array is an item count, a capacity and a buffer; items [0, size) are
// constructed and items [size, capacity) are raw memory. Buffers grow by at least
// half their capacity (at least 8 items, or N for a fast array), are never shrunk
// by removing items, and are given back only by FreeBuffer or the destructor.
//
// What an item needs is described by ArrayItemTraits<T>:
//  - IsPlain items (trivially copyable types) are relocated with one memmove and
//    dropped without any work; other items are move-constructed at their new place
//    and the old one destroyed.
//  - Construct makes the items SetSize adds. The default default-initialises: plain
//    types without a constructor (int, pointers, byte records) stay uninitialised,
//    while types with a default constructor get it (CPoint and CRect zero, rational
//    0/1, strings and inner arrays empty, counted pointers null). Specialise the
//    traits, usually by deriving from DefaultArrayItemTraits<T>, for a type whose
//    array items start with another value.
//
// The arrays check no index or count of their callers in release builds (except
// CPointerArray::DeleteFirst); debug and sanitizer builds stop on a bad one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "Vtrl/object.h"

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define VTRL_ARRAY_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VTRL_ARRAY_CHECKS 1
#endif
#endif
#ifndef VTRL_ARRAY_CHECKS
#define VTRL_ARRAY_CHECKS 0
#endif

#if VTRL_ARRAY_CHECKS
#define VTRL_ARRAY_ASSERT(condition)                                                                                   \
    ((condition) ? void(0) : ::Vtrl::ArrayDetail::CheckFailed(#condition, __FILE__, __LINE__))
#else
#define VTRL_ARRAY_ASSERT(condition) ((void)0)
#endif

namespace Vtrl {

namespace ArrayDetail {

// A caller broke an index or count contract: a bug in our own code, stopped at once
// in checking builds like a failed assert.
[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: array check failed: %s\n", file, line, condition);
    std::abort();
}

inline constexpr int64_t MaxItems = std::numeric_limits<int32_t>::max();

inline int32_t ClampCapacity(int64_t capacity)
{
    return static_cast<int32_t>(capacity < MaxItems ? capacity : MaxItems);
}

} // namespace ArrayDetail

// Item rules every traits class offers; see the file comment.
template <class T> struct DefaultArrayItemTraits {
    static constexpr bool IsPlain = std::is_trivially_copyable_v<T>;

    // Makes `count` new items in raw memory for SetSize. All or none: when a
    // constructor raises, the items already made are destroyed again.
    static void Construct(T* items, int count)
    {
        if constexpr (std::is_nothrow_default_constructible_v<T>) {
            for (int i = 0; i < count; ++i) {
                ::new (static_cast<void*>(items + i)) T;
            }
        } else {
            int made = 0;
            try {
                for (; made < count; ++made) {
                    ::new (static_cast<void*>(items + made)) T;
                }
            } catch (...) {
                std::destroy_n(items, made);
                throw;
            }
        }
    }
};

// New items are value-initialised: zero for plain types. The "zero-initialising
// instance" of an array of plain values: CArray<int64_t, ZeroInitArrayItemTraits<int64_t>>.
template <class T> struct ZeroInitArrayItemTraits : DefaultArrayItemTraits<T> {
    static void Construct(T* items, int count)
    {
        if constexpr (std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>) {
            if (count > 0) {
                std::memset(static_cast<void*>(items), 0, static_cast<size_t>(count) * sizeof(T));
            }
        } else {
            std::uninitialized_value_construct_n(items, count);
        }
    }
};

// The item rules of T in arrays; specialise for types whose new items are special.
template <class T> struct ArrayItemTraits : DefaultArrayItemTraits<T> {
};

// Buffers from the framework allocator of the current memory manager (doAlloc).
struct CFrameworkAllocator {
    static void* Allocate(uint64_t bytes) { return doAlloc(static_cast<size_t>(bytes)); }
    static void Free(void* block) noexcept { doFree(block); }
};

// Buffers from the malloc heap, for memory that must not come from the current manager.
struct CMallocAllocator {
    static void* Allocate(uint64_t bytes)
    {
        void* block = std::malloc(static_cast<size_t>(bytes));
        if (block == nullptr) {
            ThrowMemoryException();
        }
        return block;
    }
    static void Free(void* block) noexcept { std::free(block); }
};

// The operations common to CBasicArray and CFastArray. Derived supplies the buffer
// policy: Grow(n) (growth rule, then reallocation) and SetBufferSize(n).
template <class T, class Traits, class Derived> class CArrayOperations {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    int GetSize() const noexcept { return static_cast<int>(m_end - m_buffer); }
    int GetBufferSize() const noexcept { return static_cast<int>(m_capacityEnd - m_buffer); }
    bool IsEmpty() const noexcept { return m_end == m_buffer; }

    T& operator[](int index)
    {
        VTRL_ARRAY_ASSERT(index >= 0 && index < Size());
        return m_buffer[index];
    }
    const T& operator[](int index) const
    {
        VTRL_ARRAY_ASSERT(index >= 0 && index < Size());
        return m_buffer[index];
    }
    // The items, or null when there are none.
    T* GetPtr() noexcept { return m_end != m_buffer ? m_buffer : nullptr; }
    const T* GetPtr() const noexcept { return m_end != m_buffer ? m_buffer : nullptr; }

    T* begin() noexcept { return m_buffer; }
    T* end() noexcept { return m_end; }
    const T* begin() const noexcept { return m_buffer; }
    const T* end() const noexcept { return m_end; }

    // Makes the array hold n items: new ones are made by Traits::Construct, dropped
    // ones destroyed from the last to the first. The buffer never shrinks.
    void SetSize(int n)
    {
        VTRL_ARRAY_ASSERT(n >= 0);
        if (n > Size()) {
            self().Grow(n);
            Traits::Construct(m_buffer + Size(), n - Size());
            m_end = m_buffer + n;
        } else if (n < Size()) {
            DeleteAt(n, Size() - n);
        }
    }

    // Appends a copy of the item. The item may be one of this array's own.
    void Add(const T& item)
    {
        if (m_end != m_capacityEnd) [[likely]] {
            ::new (static_cast<void*>(m_end)) T(item);
            ++m_end;
        } else {
            AddGrowing(T(item));
        }
    }
    void Add(T&& item)
    {
        if (m_end != m_capacityEnd) [[likely]] {
            ::new (static_cast<void*>(m_end)) T(std::move(item));
            ++m_end;
        } else {
            AddGrowing(T(std::move(item)));
        }
    }

    // Appends copies of all items of `other`, which may be this array.
    void AddArray(const Derived& other)
    {
        const int count = other.GetSize();
        if (count == 0) {
            return;
        }
        VTRL_ARRAY_ASSERT(int64_t{Size()} + count <= ArrayDetail::MaxItems);
        self().Grow(static_cast<int>(ArrayDetail::ClampCapacity(int64_t{Size()} + count)));
        CopyConstruct(m_buffer + Size(), other.m_buffer, count);
        m_end += count;
    }

    // Inserts `count` copies of `value` before `index`; nothing when count <= 0.
    // The value may be one of this array's own items.
    void InsertAt(const T& value, int index, int count = 1)
    {
        if (count <= 0) {
            return;
        }
        VTRL_ARRAY_ASSERT(index >= 0 && index <= Size());
        if (IsOwnItem(&value)) {
            const T copy(value);
            InsertCopies(copy, index, count);
        } else {
            InsertCopies(value, index, count);
        }
    }

    // Opens a gap of newSize - size items at `index` for the caller to write. Gap
    // items of plain types are uninitialised; others are made by Traits::Construct
    // so that they can be assigned.
    void InsertSpace(int index, int newSize)
    {
        VTRL_ARRAY_ASSERT(index >= 0 && index <= Size() && newSize >= Size());
        const int gap = newSize - Size();
        if (gap == 0) {
            return;
        }
        self().Grow(newSize);
        MoveElements(m_buffer + index + gap, m_buffer + index, Size() - index);
        if constexpr (!Traits::IsPlain) {
            try {
                Traits::Construct(m_buffer + index, gap);
            } catch (...) {
                MoveElements(m_buffer + index, m_buffer + index + gap, Size() - index);
                throw;
            }
        }
        m_end = m_buffer + newSize;
    }

    // Removes `count` items from `index` on, destroying them from the last to the first.
    void DeleteAt(int index, int count = 1)
    {
        if (count == 0) {
            return;
        }
        VTRL_ARRAY_ASSERT(index >= 0 && count > 0 && index <= Size() - count);
        DestroyBackwards(m_buffer + index, count);
        MoveElements(m_buffer + index, m_buffer + index + count, Size() - index - count);
        m_end -= count;
    }

    // Destroys all items, last first; the buffer stays.
    void DeleteAll() noexcept
    {
        DestroyBackwards(m_buffer, Size());
        m_end = m_buffer;
    }

    // Makes `dest` an item-by-item copy; an exact reservation when dest is too small.
    void CopyTo(Derived& dest) const
    {
        if (&dest == &self()) {
            return;
        }
        dest.DeleteAll();
        if (dest.Capacity() < Size()) {
            dest.SetBufferSize(Size());
        }
        CopyConstruct(dest.m_buffer, m_buffer, Size());
        dest.m_end = dest.m_buffer + Size();
    }

    // Relocates `count` constructed items from `source` to raw memory at `target`,
    // in one buffer (the ranges may overlap) or between buffers. Afterwards the
    // items live at `target` and what `target` does not cover of `source` is raw.
    static void MoveElements(T* target, T* source, int count) noexcept
    {
        if (count <= 0 || target == source) {
            return;
        }
        if constexpr (Traits::IsPlain) {
            std::memmove(static_cast<void*>(target), static_cast<const void*>(source),
                         static_cast<size_t>(count) * sizeof(T));
        } else {
            static_assert(std::is_nothrow_move_constructible_v<T>,
                          "array items that are not plain need a move constructor that does not raise");
            if (std::less<T*>()(source, target)) {
                for (int i = count - 1; i >= 0; --i) {
                    RelocateOne(target + i, source + i);
                }
            } else {
                for (int i = 0; i < count; ++i) {
                    RelocateOne(target + i, source + i);
                }
            }
        }
    }

protected:
    static_assert(alignof(T) <= 16, "the allocators align buffers to 16 bytes");

    CArrayOperations() noexcept = default;
    CArrayOperations(T* buffer, int32_t capacity) noexcept
        : m_buffer(buffer), m_end(buffer), m_capacityEnd(buffer + capacity)
    {
    }

    int Size() const noexcept { return static_cast<int>(m_end - m_buffer); }
    int Capacity() const noexcept { return static_cast<int>(m_capacityEnd - m_buffer); }
    // Installs a buffer that holds `size` items.
    void SetBuffer(T* buffer, int size, int capacity) noexcept
    {
        m_buffer = buffer;
        m_end = buffer + size;
        m_capacityEnd = buffer + capacity;
    }

    Derived& self() noexcept { return static_cast<Derived&>(*this); }
    const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }

    static void RelocateOne(T* target, T* source) noexcept
    {
        ::new (static_cast<void*>(target)) T(std::move(*source));
        source->~T();
    }

    static void DestroyBackwards(T* items, int count) noexcept
    {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (int i = count - 1; i >= 0; --i) {
                items[i].~T();
            }
        }
    }

    static void CopyConstruct(T* target, const T* source, int count)
    {
        if constexpr (Traits::IsPlain) {
            if (count > 0) {
                std::memcpy(static_cast<void*>(target), static_cast<const void*>(source),
                            static_cast<size_t>(count) * sizeof(T));
            }
        } else {
            std::uninitialized_copy_n(source, count, target);
        }
    }

    bool IsOwnItem(const T* item) const noexcept
    {
        return !std::less<const T*>()(item, m_buffer) && std::less<const T*>()(item, m_buffer + Size());
    }

    // Raw memory for `capacity` items. Callers allocate before they touch the old
    // buffer, so a failed allocation leaves the array as it was.
    template <class Allocator> static T* AllocateItems(int32_t capacity)
    {
        return static_cast<T*>(Allocator::Allocate(static_cast<uint64_t>(capacity) * sizeof(T)));
    }

    // Pointers rather than counts: a store of an int item cannot alias them, which
    // keeps appending loops as tight as std::vector's.
    T* m_buffer = nullptr;
    T* m_end = nullptr;
    T* m_capacityEnd = nullptr;

private:
    // Growing frees the old buffer, so the item arrives here as a copy of its own.
    void AddGrowing(T&& item)
    {
        self().Grow(Size() + 1);
        ::new (static_cast<void*>(m_end)) T(std::move(item));
        ++m_end;
    }

    void InsertCopies(const T& value, int index, int count)
    {
        VTRL_ARRAY_ASSERT(int64_t{Size()} + count <= ArrayDetail::MaxItems);
        self().Grow(static_cast<int>(ArrayDetail::ClampCapacity(int64_t{Size()} + count)));
        MoveElements(m_buffer + index + count, m_buffer + index, Size() - index);
        if constexpr (Traits::IsPlain) {
            for (int i = 0; i < count; ++i) {
                ::new (static_cast<void*>(m_buffer + index + i)) T(value);
            }
        } else {
            try {
                std::uninitialized_fill_n(m_buffer + index, count, value);
            } catch (...) {
                MoveElements(m_buffer + index, m_buffer + index + count, Size() - index);
                throw;
            }
        }
        m_end += count;
    }
};

// A growable array on `Allocator`. Use the names CArray and CMallocArray.
template <class T, class Allocator, class Traits = ArrayItemTraits<T>>
class CBasicArray : public CArrayOperations<T, Traits, CBasicArray<T, Allocator, Traits>> {
    using Base = CArrayOperations<T, Traits, CBasicArray<T, Allocator, Traits>>;

public:
    CBasicArray() noexcept = default;
    // Copies the items into an exact reservation. Delegating makes this a constructed
    // array before the copying starts, so an item copy that raises frees the buffer.
    CBasicArray(const CBasicArray& other) : CBasicArray() { other.CopyTo(*this); }
    CBasicArray(CBasicArray&& other) noexcept : Base() { TakeOver(other); }
    CBasicArray& operator=(const CBasicArray& other)
    {
        other.CopyTo(*this);
        return *this;
    }
    CBasicArray& operator=(CBasicArray&& other) noexcept
    {
        if (this != &other) {
            FreeBuffer();
            TakeOver(other);
        }
        return *this;
    }
    ~CBasicArray() { FreeBuffer(); }

    // Ensures room for n items: capacity += max(8, capacity / 2, n - capacity).
    void Grow(int n)
    {
        if (n > this->Capacity()) {
            const int64_t capacity = this->Capacity();
            const int64_t delta = std::max<int64_t>({8, capacity / 2, int64_t{n} - capacity});
            Reallocate(ArrayDetail::ClampCapacity(capacity + delta));
        }
    }

    // Reallocates to exactly n items (n >= size); 0 frees the buffer.
    void SetBufferSize(int n)
    {
        VTRL_ARRAY_ASSERT(n >= this->Size());
        if (n != this->Capacity()) {
            Reallocate(n);
        }
    }

    // DeleteAll, then gives the buffer back; capacity 0.
    void FreeBuffer() noexcept
    {
        this->DeleteAll();
        Allocator::Free(this->m_buffer);
        this->SetBuffer(nullptr, 0, 0);
    }

private:
    void Reallocate(int32_t capacity)
    {
        const int size = this->Size();
        T* buffer = capacity > 0 ? Base::template AllocateItems<Allocator>(capacity) : nullptr;
        Base::MoveElements(buffer, this->m_buffer, size);
        Allocator::Free(this->m_buffer);
        this->SetBuffer(buffer, size, capacity);
    }
    void TakeOver(CBasicArray& other) noexcept
    {
        this->SetBuffer(other.m_buffer, other.Size(), other.Capacity());
        other.SetBuffer(nullptr, 0, 0);
    }
};

// A growable array on the framework allocator (doAlloc, the current memory manager).
template <class T, class Traits = ArrayItemTraits<T>> using CArray = CBasicArray<T, CFrameworkAllocator, Traits>;

// The same array on the malloc heap; a failed malloc raises CMemoryException.
template <class T, class Traits = ArrayItemTraits<T>> using CMallocArray = CBasicArray<T, CMallocAllocator, Traits>;

// An array whose first N items live inside the object: no heap while it holds N
// items or fewer. Capacity is N exactly while the inline area is in use.
template <class T, int N, class Allocator = CFrameworkAllocator, class Traits = ArrayItemTraits<T>>
class CFastArray : public CArrayOperations<T, Traits, CFastArray<T, N, Allocator, Traits>> {
    using Base = CArrayOperations<T, Traits, CFastArray<T, N, Allocator, Traits>>;
    static_assert(N > 0, "a fast array needs at least one inline item");

public:
    CFastArray() noexcept : Base(InlineArea(), N) {}
    CFastArray(const CFastArray& other) : CFastArray() { other.CopyTo(*this); }
    // Takes the items over as MoveTo does.
    CFastArray(CFastArray&& other) noexcept : CFastArray() { other.MoveTo(*this); }
    CFastArray& operator=(const CFastArray& other)
    {
        other.CopyTo(*this);
        return *this;
    }
    CFastArray& operator=(CFastArray&& other) noexcept
    {
        other.MoveTo(*this);
        return *this;
    }
    ~CFastArray() { FreeBuffer(); }

    bool IsInline() const noexcept { return this->m_buffer == InlineArea(); }

    // Ensures room for n items: capacity += max(n - capacity, N, capacity / 2).
    void Grow(int n)
    {
        if (n > this->Capacity()) {
            const int64_t capacity = this->Capacity();
            const int64_t delta = std::max<int64_t>({int64_t{n} - capacity, N, capacity / 2});
            SetBufferSize(ArrayDetail::ClampCapacity(capacity + delta));
        }
    }

    // n <= N: back to the inline area (heap buffer freed); n > N: exactly n items on
    // the heap. n >= size.
    void SetBufferSize(int n)
    {
        const int size = this->Size();
        VTRL_ARRAY_ASSERT(n >= size);
        if (n <= N) {
            if (!IsInline()) {
                T* heap = this->m_buffer;
                Base::MoveElements(InlineArea(), heap, size);
                Allocator::Free(heap);
                this->SetBuffer(InlineArea(), size, N);
            }
            return;
        }
        if (n == this->Capacity()) {
            return;
        }
        T* buffer = Base::template AllocateItems<Allocator>(n);
        Base::MoveElements(buffer, this->m_buffer, size);
        if (!IsInline()) {
            Allocator::Free(this->m_buffer);
        }
        this->SetBuffer(buffer, size, n);
    }

    // DeleteAll, then frees a heap buffer and returns to the inline area.
    void FreeBuffer() noexcept
    {
        this->DeleteAll();
        if (!IsInline()) {
            Allocator::Free(this->m_buffer);
            this->SetBuffer(InlineArea(), 0, N);
        }
    }

    // Hands the contents to `dest`: inline items are moved into dest's buffer, a heap
    // buffer is handed over whole (dest's own heap buffer is freed first). This array
    // is left empty on its inline area.
    void MoveTo(CFastArray& dest) noexcept
    {
        if (&dest == this) {
            return;
        }
        const int size = this->Size();
        if (IsInline()) {
            dest.DeleteAll();
            Base::MoveElements(dest.m_buffer, this->m_buffer, size);
            dest.m_end = dest.m_buffer + size;
        } else {
            dest.FreeBuffer();
            dest.SetBuffer(this->m_buffer, size, this->Capacity());
        }
        this->SetBuffer(InlineArea(), 0, N);
    }

private:
    T* InlineArea() noexcept { return reinterpret_cast<T*>(m_inline); }
    const T* InlineArea() const noexcept { return reinterpret_cast<const T*>(m_inline); }

    alignas(T) unsigned char m_inline[sizeof(T) * N];
};

// The fast array whose heap buffer is on the malloc heap.
template <class T, int N, class Traits = ArrayItemTraits<T>>
using CMallocFastArray = CFastArray<T, N, CMallocAllocator, Traits>;

// An array of counted pointers to I: each non-null item holds one reference. New
// items of SetSize are null; removed items are released from the last to the
// first, each slot nulled before its object is released.
template <class I> class CObjectArray : public CArray<CPtr<I>> {
    using Base = CArray<CPtr<I>>;

public:
    using Base::Add;
    // Adds a reference to a non-null object.
    void Add(I* object) { Base::Add(CPtr<I>(object)); }
    void DeleteOneAt(int index) { this->DeleteAt(index, 1); }
};

// An array of owned raw pointers: every non-null item is deleted with the array
// (through the virtual destructor where T has one). Items are read-only through
// the array so that ownership cannot be lost by overwriting one.
template <class T> class CPointerArray {
public:
    CPointerArray() noexcept = default;
    CPointerArray(const CPointerArray&) = delete;
    CPointerArray& operator=(const CPointerArray&) = delete;
    CPointerArray(CPointerArray&& other) noexcept = default;
    CPointerArray& operator=(CPointerArray&& other) noexcept
    {
        if (this != &other) {
            FreeBuffer();
            m_items = std::move(other.m_items);
        }
        return *this;
    }
    ~CPointerArray() { FreeBuffer(); }

    int GetSize() const noexcept { return m_items.GetSize(); }
    int GetBufferSize() const noexcept { return m_items.GetBufferSize(); }
    bool IsEmpty() const noexcept { return m_items.IsEmpty(); }
    T* operator[](int index) const { return m_items[index]; }
    T* const* GetPtr() const noexcept { return m_items.GetPtr(); }
    T* const* begin() const noexcept { return m_items.begin(); }
    T* const* end() const noexcept { return m_items.end(); }

    void Grow(int n) { m_items.Grow(n); }
    // Takes ownership of `object`, also when growing fails (it is deleted then).
    void Add(T* object)
    {
        try {
            m_items.Add(object);
        } catch (...) {
            DeleteObject(object);
            throw;
        }
    }

    // Deletes items [0, count) from the first to the last and moves the rest down.
    // A negative size or count, or a count above the size, is the internal error,
    // raised before anything is deleted; each condition has its own check line.
    void DeleteFirst(int count)
    {
        CheckInternal(m_items.GetSize() >= 0);
        CheckInternal(count >= 0);
        CheckInternal(count <= m_items.GetSize());
        if (count == 0) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            T* object = std::exchange(m_items[i], nullptr);
            DeleteObject(object);
        }
        m_items.DeleteAt(0, count);
    }

    // Deletes every item and gives the buffer back.
    void FreeBuffer() noexcept
    {
        for (int i = 0; i < m_items.GetSize(); ++i) {
            DeleteObject(std::exchange(m_items[i], nullptr));
        }
        m_items.FreeBuffer();
    }

private:
    static void DeleteObject(T* object) noexcept
    {
        static_assert(sizeof(T) > 0, "owned items must be of a complete type");
        delete object;
    }

    CArray<T*> m_items;
};

} // namespace Vtrl
