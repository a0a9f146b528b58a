// Fuzz harness for the container archive forms: arrays, object arrays and maps read from the input.
//
// Input: one byte choosing the archive's buffer size and whether the archive may know its length
// (a memory file) or not (a stream that hides it), then a sequence of containers, each preceded
// by a byte naming its kind. Damaged data must end in a check error (CCheckException); any other
// exception, a crash, a sanitizer report or a huge allocation is a finding. A container that
// loads is stored again, loaded back and stored once more: both stores must give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "Vtrl/geometry.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/serialization.h"

namespace {

class IFuzzItem : public virtual Vtrl::IObject {};

class CFuzzItem : public IFuzzItem {
public:
    void Serialize(Vtrl::CArchive& archive) override
    {
        archive.SerializeVersion(0);
        if (archive.IsStoring()) {
            archive << m_value << m_name;
        } else {
            archive >> m_value >> m_name;
        }
    }

private:
    int32_t m_value = 0;
    Vtrl::CUnicodeString m_name;
};

// A registered class of another interface: refused where IFuzzItem is expected.
class IFuzzOther : public virtual Vtrl::IObject {};
class CFuzzOther : public IFuzzOther {
public:
    void Serialize(Vtrl::CArchive& archive) override { archive.SerializeVersion(0); }
};

const Vtrl::CClassRegistration<CFuzzItem, IFuzzItem> g_item(u"Fuzz.ContainerItem", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CFuzzOther, IFuzzOther> g_other(u"Fuzz.ContainerOther", Vtrl::CF_Archive);

// Hides the length of a memory file, as a pipe would.
class CStreamView : public Vtrl::CBaseFile {
public:
    CStreamView(const uint8_t* data, int64_t length) : m_data(data), m_length(length) {}
    Vtrl::CUnicodeString GetName() const override { return u"fuzz stream"; }
    int64_t GetLength() const override { return -1; }
    int64_t GetPosition() const override { return m_position; }
    int64_t Seek(int64_t offset, int origin) override
    {
        const int64_t base = origin == Vtrl::SO_Begin ? 0 : origin == Vtrl::SO_Current ? m_position : m_length;
        m_position = std::max<int64_t>(0, base + offset);
        return m_position;
    }
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min(count, m_length - m_position));
        if (n > 0) {
            std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
        }
        m_position += n;
        return n;
    }
    void Write(const void*, int64_t) override { std::abort(); }
    void SetLength(int64_t) override { std::abort(); }

private:
    const uint8_t* m_data;
    int64_t m_length;
    int64_t m_position = 0;
};

template <class TContainer, class F> std::vector<uint8_t> Store(TContainer& container, F&& serialize)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    serialize(archive, container);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

template <class TMap> auto SortedEntries(const TMap& map)
{
    std::vector<std::pair<typename TMap::KeyType, typename TMap::ValueType>> entries;
    for (const auto& node : map) {
        entries.emplace_back(node.Key, node.Value);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Store, load into a fresh container, store again: arrays must give the same bytes. A map may
// hold its entries in another slot order after loading (its index is rebuilt from the count),
// so maps must hold the same entries.
template <class TContainer, class F> void CheckRoundTrip(TContainer& container, F&& serialize)
{
    const std::vector<uint8_t> first = Store(container, serialize);
    TContainer copy;
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()));
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    serialize(archive, copy);
    if (archive.GetRemaining() != 0) {
        std::abort();
    }
    if constexpr (requires { typename TContainer::KeyType; }) {
        if (SortedEntries(copy) != SortedEntries(container)) {
            std::abort();
        }
    } else if (Store(copy, serialize) != first) {
        std::abort();
    }
}

template <class TContainer, class F> void LoadOne(Vtrl::CArchive& archive, F&& serialize)
{
    TContainer container;
    serialize(archive, container);
    CheckRoundTrip(container, serialize);
}

void ReadOne(Vtrl::CArchive& archive, uint8_t kind)
{
    const auto array = [](Vtrl::CArchive& a, auto& items) { Vtrl::SerializeArray(a, items); };
    const auto map = [](Vtrl::CArchive& a, auto& items) { items.Serialize(a); };
    switch (kind % 8) {
    case 0:
        LoadOne<Vtrl::CArray<int32_t>>(archive, array);
        break;
    case 1:
        LoadOne<Vtrl::CArray<Vtrl::rational>>(archive, array);
        break;
    case 2:
        LoadOne<Vtrl::CArray<double>>(archive, array);
        break;
    case 3:
        LoadOne<Vtrl::CObjectArray<IFuzzItem>>(archive, array);
        break;
    case 4:
        LoadOne<Vtrl::CMap<Vtrl::CUnicodeString, Vtrl::CUnicodeString>>(archive, map);
        break;
    case 5:
        LoadOne<Vtrl::CMap<int32_t, int64_t>>(archive, map);
        break;
    case 6:
        LoadOne<Vtrl::CArray<Vtrl::CRect>>(archive, array);
        break;
    default:
        LoadOne<Vtrl::CFastArray<int32_t, 4>>(archive, array);
        break;
    }
}

void Run(Vtrl::CArchive& archive)
{
    try {
        for (int step = 0; step < 64; ++step) {
            uint8_t kind = 0;
            archive >> kind;
            ReadOne(archive, kind);
        }
    } catch (const Vtrl::CCheckException&) {
        // Damaged input, reported the way it must be.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const int bufferSizes[] = {1, 7, 64, Vtrl::CArchive::DefaultBufferSize};
    const int bufferSize = bufferSizes[data[0] % 4];
    const int64_t length = static_cast<int64_t>(size - 1);
    if ((data[0] / 4) % 2 == 0) {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, length, u"fuzz input");
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
        Run(archive);
    } else {
        CStreamView file(data + 1, length);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
        Run(archive);
    }
    return 0;
}
