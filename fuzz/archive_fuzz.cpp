// Fuzz harness for the archive readers: typed values chosen by the input, read from the input.
//
// Input: one byte choosing the archive's buffer size, then an archive in which every
// value is preceded by a byte naming its kind. Damaged data must end in a check
// error (CCheckException); any other exception, a crash, a sanitizer report or a
// huge allocation is a finding. Objects that read successfully are written again
// and must write the same bytes every time (archives are deterministic).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/ptrowner.h"

namespace {

class IFuzzLeaf : public virtual Vtrl::IObject {
public:
    virtual int32_t Value() const = 0;
};
class IFuzzNode : public virtual Vtrl::IObject {};

// Version 1 added the label.
class CFuzzLeaf : public IFuzzLeaf {
public:
    int32_t Value() const override { return m_value; }
    void Serialize(Vtrl::CArchive& archive) override
    {
        const int version = archive.SerializeVersion(1);
        if (archive.IsStoring()) {
            archive << m_value << m_label;
        } else {
            archive >> m_value;
            if (version >= 1) {
                archive >> m_label;
            }
        }
    }

private:
    int32_t m_value = 0;
    Vtrl::CUnicodeString m_label;
};

// A node with a nested object, a leaf, a counted array of ints and a few scalars.
class CFuzzNode : public IFuzzNode {
public:
    void Serialize(Vtrl::CArchive& archive) override
    {
        const int version = archive.SerializeVersion(2);
        if (archive.IsStoring()) {
            archive.WriteObject(m_child.Get());
            archive.WriteObject(m_leaf.Get());
            archive.WriteCount(static_cast<int32_t>(m_values.size()));
            for (int32_t value : m_values) {
                archive << value;
            }
            archive << m_scale << m_flag << m_tag;
            archive.WriteSmallValue(m_mode);
            return;
        }
        m_child = archive.ReadObject();
        Vtrl::ReadObject(archive, m_leaf);
        const int32_t count = archive.ReadCount(4);
        m_values.clear();
        m_values.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            int32_t value = 0;
            archive >> value;
            m_values.push_back(value);
        }
        archive >> m_scale;
        Vtrl::ReadBool(archive, m_flag);
        if (version >= 2) {
            archive >> m_tag;
            m_mode = archive.ReadSmallValue();
        }
    }

private:
    Vtrl::CPtr<Vtrl::IObject> m_child;
    Vtrl::CPtr<IFuzzLeaf> m_leaf;
    std::vector<int32_t> m_values;
    Vtrl::rational m_scale;
    bool m_flag = false;
    Vtrl::CString m_tag;
    int32_t m_mode = 0;
};

// Registered without an archive form, and as a singleton: both must be refused.
class CFuzzPlain : public IFuzzLeaf {
public:
    int32_t Value() const override { return 0; }
};
class CFuzzSingleton : public IFuzzLeaf {
public:
    int32_t Value() const override { return 0; }
    void Serialize(Vtrl::CArchive&) override {}
};

Vtrl::CPtr<Vtrl::IObject> SharedSingleton()
{
    static CFuzzSingleton* shared = [] {
        auto* object = new CFuzzSingleton;
        object->AddRef();
        return object;
    }();
    return Vtrl::CPtr<Vtrl::IObject>(shared);
}

const Vtrl::CClassRegistration<CFuzzLeaf, IFuzzLeaf> g_leaf(u"Fuzz.Leaf", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CFuzzNode, IFuzzNode> g_node(u"Fuzz.Node", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CFuzzPlain, IFuzzLeaf> g_plain(u"Fuzz.Plain");
const Vtrl::CClassRegistration<CFuzzSingleton, IFuzzLeaf>
    g_singleton(u"Fuzz.Singleton", Vtrl::CF_Archive | Vtrl::CF_Singleton, &SharedSingleton);

std::vector<uint8_t> WriteForm(const Vtrl::IObject* object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteObject(object);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// An object that was read must write, read back and write again to the same bytes.
void CheckRoundTrip(const Vtrl::IObject* object)
{
    if (object == nullptr) {
        return;
    }
    const std::vector<uint8_t> first = WriteForm(object);
    const Vtrl::CPtr<Vtrl::IObject> copy = Vtrl::DuplicateObject(object);
    if (WriteForm(copy.Get()) != first || !Vtrl::IsEqualBySerialization(object, copy.Get())) {
        std::abort();
    }
}

void ReadOne(Vtrl::CArchive& archive, uint8_t kind)
{
    switch (kind % 13) {
    case 0:
        archive.ReadSmallValue();
        break;
    case 1: {
        Vtrl::CUnicodeString text;
        archive >> text;
        break;
    }
    case 2: {
        Vtrl::CString text;
        archive >> text;
        break;
    }
    case 3: {
        Vtrl::rational value;
        archive >> value;
        if (value.Denominator() <= 0) {
            std::abort();
        }
        break;
    }
    case 4: {
        bool value = false;
        Vtrl::ReadBool(archive, value);
        break;
    }
    case 5: {
        // A counted array of doubles: the count must be refused before the reserve.
        const int32_t count = archive.ReadCount(8);
        std::vector<double> values;
        values.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            double value = 0;
            archive >> value;
            values.push_back(value);
        }
        break;
    }
    case 6:
        archive.SerializeVersion(3);
        break;
    case 7:
        CheckRoundTrip(archive.ReadObject().Get());
        break;
    case 8:
        CheckRoundTrip(archive.ReadObjectAs<IFuzzLeaf>().Get());
        break;
    case 9: {
        Vtrl::CPtr<IFuzzNode> node;
        Vtrl::ReadObject(archive, node);
        CheckRoundTrip(node.Get());
        break;
    }
    case 10: {
        // Step back (or forward) a few bytes, as readers that peek do.
        const int32_t step = archive.ReadSmallValue();
        const int64_t delta = static_cast<int64_t>(step % 64);
        const int64_t target = archive.GetPosition() - delta;
        archive.Seek(target < 0 ? 0 : target);
        break;
    }
    case 11: {
        int64_t wide = 0;
        double real = 0;
        archive >> wide >> real;
        break;
    }
    default: {
        uint16_t half = 0;
        float single = 0;
        archive >> half >> single;
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const int bufferSizes[] = {1, 3, 16, 64, Vtrl::CArchive::DefaultBufferSize};
    const int bufferSize = bufferSizes[data[0] % 5];
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1), u"fuzz input");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    try {
        // Seeking back can revisit bytes; the step limit keeps every input finite.
        for (int step = 0; step < 4096; ++step) {
            uint8_t kind = 0;
            archive >> kind;
            ReadOne(archive, kind);
        }
    } catch (const Vtrl::CCheckException&) {
        // Damaged input, reported the way it must be.
    }
    return 0;
}
