// The shared archive forms of the framework containers: arrays, object arrays and maps.
//
// An array or a map is stored as its item count (int32), then its items in order: plain items as
// their raw bytes, rationals, strings and objects through their archive operators, a map's
// entries as key then value in slot order. Loading refuses a negative count, and a count whose
// items cannot fit in the bytes left in the archive, with ERR_BAD_ARCHIVE before anything is
// allocated. It then reserves exactly the count; when the archive cannot tell how many bytes
// remain, it grows while reading instead, so a damaged count costs no more memory than the
// bytes that really follow it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/map.h"
#include "Vtrl/rational.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// How one item of a container is written and read. The default is the raw bytes of a plain
// value without padding (integers, doubles, points, rectangles, records of 8-byte values);
// specialise it for other item types. MinBytes is the least an item can take in an archive.
template <class T, class = void> struct CArchiveItem {
    static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                  "this item type has no archive form: specialise CArchiveItem for it");
    static_assert(std::endian::native == std::endian::little, "raw items are stored little-endian");
    static constexpr bool IsRaw = true;
    static constexpr int64_t MinBytes = sizeof(T);
    static void Write(CArchive& archive, const T& item) { archive.Write(&item, sizeof(T)); }
    static void Read(CArchive& archive, T& item) { archive.Read(&item, sizeof(T)); }
};

// One byte, 0 or 1.
template <> struct CArchiveItem<bool> {
    static constexpr bool IsRaw = false;
    static constexpr int64_t MinBytes = 1;
    static void Write(CArchive& archive, const bool& item) { archive << item; }
    static void Read(CArchive& archive, bool& item) { ReadBool(archive, item); }
};

template <> struct CArchiveItem<rational> {
    static constexpr bool IsRaw = false;
    static constexpr int64_t MinBytes = 8;
    static void Write(CArchive& archive, const rational& item) { archive << item; }
    static void Read(CArchive& archive, rational& item) { archive >> item; }
};

template <> struct CArchiveItem<CUnicodeString> {
    static constexpr bool IsRaw = false;
    static constexpr int64_t MinBytes = 1;
    static void Write(CArchive& archive, const CUnicodeString& item) { archive << item; }
    static void Read(CArchive& archive, CUnicodeString& item) { archive >> item; }
};

template <> struct CArchiveItem<CString> {
    static constexpr bool IsRaw = false;
    static constexpr int64_t MinBytes = 1;
    static void Write(CArchive& archive, const CString& item) { archive << item; }
    static void Read(CArchive& archive, CString& item) { archive >> item; }
};

// A polymorphic object or null; reading refuses an object that does not implement I.
template <class I> struct CArchiveItem<CPtr<I>> {
    static constexpr bool IsRaw = false;
    static constexpr int64_t MinBytes = 1;
    static void Write(CArchive& archive, const CPtr<I>& item) { archive.WriteObject(item.Get()); }
    static void Read(CArchive& archive, CPtr<I>& item) { ReadObject(archive, item); }
};

namespace SerializationDetail {

// Raw items read at a time while the archive's remaining length is unknown.
inline constexpr int64_t UnknownLengthChunkBytes = 64 * 1024;

template <class T, class Traits, class Derived> void LoadRawItems(CArchive& archive, Derived& array, int32_t count)
{
    int32_t done = 0;
    try {
        if (archive.GetRemaining() >= 0) {
            archive.Read(array.GetPtr(), int64_t{count} * int64_t{sizeof(T)});
            done = count;
            return;
        }
        const int32_t chunk = static_cast<int32_t>(std::max<int64_t>(1, UnknownLengthChunkBytes / int64_t{sizeof(T)}));
        while (done < count) {
            const int32_t piece = std::min(chunk, count - done);
            array.SetSize(done + piece);
            archive.Read(array.GetPtr() + done, int64_t{piece} * int64_t{sizeof(T)});
            done += piece;
        }
    } catch (...) {
        // Only the items that were read stay: the others were never written.
        array.SetSize(done);
        throw;
    }
}

} // namespace SerializationDetail

// Stores or loads an array (CArray, CMallocArray, CFastArray, CObjectArray) through CArchiveItem.
// Loading first empties the array (releasing counted items, last first), reads the count, reserves
// exactly that many items when the capacity is smaller (SetBufferSize), makes the items (zero,
// 0/1, empty, null) and reads each in order. A capacity above the count is kept.
template <class T, class Traits, class Derived>
void SerializeArray(CArchive& archive, CArrayOperations<T, Traits, Derived>& items)
{
    using Item = CArchiveItem<T>;
    Derived& array = static_cast<Derived&>(items);
    if (archive.IsStoring()) {
        const int32_t count = array.GetSize();
        archive.WriteCount(count);
        if constexpr (Item::IsRaw) {
            archive.Write(array.GetPtr(), int64_t{count} * int64_t{sizeof(T)});
        } else {
            for (const T& item : array) {
                Item::Write(archive, item);
            }
        }
        return;
    }
    array.DeleteAll();
    const int32_t count = archive.ReadCount(Item::MinBytes);
    if (count == 0) {
        return;
    }
    const bool lengthKnown = archive.GetRemaining() >= 0;
    if constexpr (Item::IsRaw) {
        if (lengthKnown) {
            if (array.GetBufferSize() < count) {
                array.SetBufferSize(count);
            }
            array.SetSize(count);
        }
        SerializationDetail::LoadRawItems<T, Traits>(archive, array, count);
    } else if (lengthKnown) {
        if (array.GetBufferSize() < count) {
            array.SetBufferSize(count);
        }
        array.SetSize(count);
        for (int32_t i = 0; i < count; ++i) {
            Item::Read(archive, array[i]);
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            array.SetSize(i + 1);
            Item::Read(archive, array[i]);
        }
    }
}

// Stores or loads a map: the count, then key and value of every node in slot order. Storing
// checks that it wrote as many entries as the count (the internal error otherwise). Loading
// empties the map, reads the count and, when the archive's length is known, rebuilds the index at
// hash size UpperPrimeNumber(count - 1) before adding the entries; duplicate keys are not looked
// for, a stored map never has any.
template <class TKey, class TValue, class KeyTraits, class Allocator>
void SerializeMap(CArchive& archive, CMap<TKey, TValue, KeyTraits, Allocator>& map)
{
    using KeyItem = CArchiveItem<TKey>;
    using ValueItem = CArchiveItem<TValue>;
    if (archive.IsStoring()) {
        const int32_t count = map.GetCount();
        archive.WriteCount(count);
        int32_t written = 0;
        for (const auto& node : map) {
            KeyItem::Write(archive, node.Key);
            ValueItem::Write(archive, node.Value);
            ++written;
        }
        CheckInternal(written == count);
        return;
    }
    map.DeleteAll();
    const int32_t count = archive.ReadCount(KeyItem::MinBytes + ValueItem::MinBytes);
    if (count <= 0) {
        return;
    }
    if (archive.GetRemaining() >= 0) {
        map.Rehash(count);
    }
    for (int32_t i = 0; i < count; ++i) {
        TKey key{};
        KeyItem::Read(archive, key);
        TValue& value = map.Add(key);
        ValueItem::Read(archive, value);
    }
}

} // namespace Vtrl
