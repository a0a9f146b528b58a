// Helpers of the property-set tests: archive byte builders, test values and a foreign property set.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Properties/propertyset.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/object.h"

namespace PropertySetTesting {

using Bytes = std::vector<uint8_t>;

// Builds archive bytes by hand, in the framework's encodings.
class CBytes {
public:
    // Takes a braced byte list. Like the other builders it appends and returns the object, so an
    // archive can be written as one chain in file order.
    CBytes& Raw(std::initializer_list<uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    CBytes& Raw(const Bytes& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Unsigned LEB128 of the 32-bit pattern.
    CBytes& Small(int32_t value)
    {
        // Made unsigned so that the shift brings in zeros and the loop ends for negative values
        // too: -1 becomes FF FF FF FF 0F.
        uint32_t rest = static_cast<uint32_t>(value);
        // The body runs at least once, so 0 still yields one byte, 00. For 300 the low seven bits
        // are 2C, written as AC because more follows, and then 02.
        do {
            uint8_t byte = rest & 0x7F;
            rest >>= 7;
            if (rest != 0) {
                byte |= 0x80;
            }
            m_bytes.push_back(byte);
        } while (rest != 0);
        return *this;
    }
    CBytes& Wide(std::u16string_view text)
    {
        // The length counts UTF-16 units, not bytes, and each unit follows with its low byte
        // first: u"A" becomes 01 41 00.
        Small(static_cast<int32_t>(text.size()));
        for (char16_t unit : text) {
            m_bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
            m_bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        return *this;
    }
    CBytes& Narrow(std::string_view text)
    {
        // Here the length is in bytes, one per character.
        Small(static_cast<int32_t>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    // One item of the version 1 form.
    CBytes& Item(std::u16string_view name, std::string_view className, const Bytes& value)
    {
        // The value's byte count stands before the value itself. Item(u"a", "T", {5}) gives 01 61
        // 00, 01 54, 01, 05.
        Wide(name).Narrow(className).Small(static_cast<int32_t>(value.size()));
        return Raw(value);
    }
    Bytes Get() const { return m_bytes; }
    // Lets a finished chain be passed wherever Bytes are expected, without calling Get.
    operator Bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// The name LoadObject gives its file. ExpectCheckError looks for the same name in the error, so
// the two must go on sharing this constant.
inline constexpr char16_t ArchiveName[] = u"props.bin";

// Runs the object's own Serialize against a file in memory. The archive is closed before the
// buffer is read, and the result is a copy because the file ends with this function.
inline Bytes StoreObject(Vtrl::IObject& object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    object.Serialize(archive);
    archive.Close();
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Loads the object from the bytes; returns the bytes the object did not read.
inline int64_t LoadObject(Vtrl::IObject& object, const Bytes& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), ArchiveName);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    object.Serialize(archive);
    // Asked before the archive is closed. Zero means the object read exactly its own bytes; a
    // larger value shows trailing data it left alone.
    const int64_t remaining = archive.GetRemaining();
    archive.Close();
    return remaining;
}

// The check error that `action` raises must be `expected`, naming the archive.
inline void ExpectCheckError(const std::function<void()>& action, const Vtrl::CError& expected)
{
    // Fails the test if the action returns normally. Only CCheckException is caught, so an
    // exception of another type leaves this helper.
    try {
        action();
        ADD_FAILURE() << "no error, expected " << Vtrl::CUnicodeString(expected.GetName()).ToUtf8();
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(expected)) << error.GetErrorName().ToUtf8();
        // The first parameter of the error must be the archive's name, so the action has to load
        // through LoadObject or a file of the same name.
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(ArchiveName));
    }
}

// Keeps the order in which the set reports its names, so tests can check order as well as content.
inline std::vector<std::u16string> Names(IPropertySet& set)
{
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    set.GetPropertyNames(names);
    std::vector<std::u16string> result;
    for (const Vtrl::CUnicodeString& name : names) {
        result.push_back(name.Std());
    }
    return result;
}

inline Bytes ToBytes(const Vtrl::CArray<uint8_t>& bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

inline Vtrl::CArray<uint8_t> ToArray(const Bytes& bytes)
{
    Vtrl::CArray<uint8_t> array;
    for (uint8_t byte : bytes) {
        array.Add(byte);
    }
    return array;
}

// IObject is a virtual base, so a class that reaches it along several paths still holds a single
// one.
class ITestValue : public virtual Vtrl::IObject {
public:
    virtual int32_t Value() const = 0;
};

// A registered value with an archive form: version 0, an int32 and a label.
class CTestValue : public ITestValue {
public:
    CTestValue() = default;
    // Explicit, so a plain number does not turn into a value object unnoticed.
    explicit CTestValue(int32_t value, Vtrl::CUnicodeString label = {}) : m_value(value), m_label(std::move(label)) {}
    int32_t Value() const override { return m_value; }
    const Vtrl::CUnicodeString& Label() const { return m_label; }
    void Serialize(Vtrl::CArchive& archive) override
    {
        // The version goes first in both directions; it is the leading 00 in TestValueBytes. The
        // number and the label must then be read in the order they were stored.
        archive.SerializeVersion(0);
        if (archive.IsStoring()) {
            archive << m_value << m_label;
        } else {
            archive >> m_value >> m_label;
        }
    }

private:
    int32_t m_value = 0;
    Vtrl::CUnicodeString m_label;
};

// The registered name in narrow form, as CBytes::Item takes it. It must stay the same text as the
// wide name in TestValueRegistration.
inline constexpr char TestValueClass[] = "Test.PropertyValue";

// The archive form of CTestValue(value) with an empty label.
inline Bytes TestValueBytes(int32_t value)
{
    // Unsigned bits make the shifts well defined for negative values. After the version byte the
    // number follows lowest byte first, and the final 00 is the length of the empty label: 258
    // gives 00 02 01 00 00 00.
    const uint32_t bits = static_cast<uint32_t>(value);
    return {0x00,
            static_cast<uint8_t>(bits),
            static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 24),
            0x00};
}

// A value whose class has no registered name: never stored, never copied.
class CTransientValue : public ITestValue {
public:
    int32_t Value() const override { return -1; }
};

// An inline variable in a header is a single object however many test sources include it, so the
// class is registered once per program.
inline const Vtrl::CClassRegistration<CTestValue, ITestValue> TestValueRegistration(u"Test.PropertyValue",
                                                                                    Vtrl::CF_Archive);

// Another implementation of the interface, as a host or another module might write
// it: a plain list that hands out absent-class values it was given.
class CListPropertySet : public IPropertySet {
public:
    // An entry holds either a live value or, with `value` null, the class name and raw bytes of a
    // value whose class is absent.
    struct CEntry {
        Vtrl::CUnicodeString name;
        Vtrl::CPtr<Vtrl::IObject> value;
        Vtrl::CUnicodeString absentClass;
        Bytes absentBytes;
    };
    std::vector<CEntry> entries;
    // Makes GetAbsentClassValue fail, as a broken source would.
    bool refuseAbsent = false;

    void AddAbsent(const Vtrl::CUnicodeString& name, const Vtrl::CUnicodeString& className, const Bytes& bytes)
    {
        entries.push_back(CEntry{name, nullptr, className, bytes});
    }

    Vtrl::IObject* GetProperty(const Vtrl::CUnicodeString& name) override
    {
        // Null comes back both for an unknown name and for an absent-class entry;
        // GetAbsentClassValue tells the two apart. The pointer is borrowed from the entry.
        const CEntry* entry = Find(name);
        return entry != nullptr ? entry->value.Get() : nullptr;
    }
    // Hands out the same object as GetProperty, with no copy made before a change.
    Vtrl::IObject* GetPropertyForChange(const Vtrl::CUnicodeString& name) override { return GetProperty(name); }
    bool GetAbsentClassValue(const Vtrl::CUnicodeString& name, Vtrl::CUnicodeString& className,
                             Vtrl::CArray<uint8_t>& bytes) override
    {
        const CEntry* entry = Find(name);
        // Entries with a live value are turned down as well as unknown names, and `refuseAbsent`
        // turns down everything. On false the output arguments are left untouched.
        if (refuseAbsent || entry == nullptr || !entry->value.IsNull()) {
            return false;
        }
        className = entry->absentClass;
        bytes = ToArray(entry->absentBytes);
        return true;
    }
    void SetProperty(const Vtrl::CUnicodeString& name, Vtrl::IObject* value) override
    {
        // Appends without looking for the name. If a name is set twice, both entries are listed
        // and Find returns the first.
        entries.push_back(CEntry{name, value, {}, {}});
    }
    bool HasProperties() override { return !entries.empty(); }
    void GetPropertyNames(Vtrl::CArray<Vtrl::CUnicodeString>& names) override
    {
        // The caller's array is emptied first, so the result holds just this set's names in the
        // order they were added.
        names.DeleteAll();
        for (const CEntry& entry : entries) {
            names.Add(entry.name);
        }
    }
    // This set serves as a source for other sets to read; being asked to copy is reported as an
    // internal error.
    void CopyFrom(IPropertySet*) override { Vtrl::InternalError(); }
    void RemoveAllProperties() override { entries.clear(); }

private:
    // A plain search from the front. The pointer leads into the vector, so it holds only until
    // `entries` is next changed.
    const CEntry* Find(const Vtrl::CUnicodeString& name) const
    {
        for (const CEntry& entry : entries) {
            if (entry.name == name) {
                return &entry;
            }
        }
        return nullptr;
    }
};

} // namespace PropertySetTesting
