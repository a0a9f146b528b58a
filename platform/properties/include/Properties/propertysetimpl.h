// CPropertySetImpl: the property set held in memory, with its archive form; shared by the library and the properties
// module.
//
// Archive form (version 1 written; 0 and 1 read):
//   version (SerializeVersion)
//   items, each: name (CUnicodeString, never empty)
//                class name (CString, UTF-8 as a rule)   -- version 0: one class byte instead, see below
//                length (small value)
//                the value's own archive form: `length` bytes
//   the empty name, which ends the list.
// Version 0 has a class byte: 255 is followed by 16 GUID bytes and names the class
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; any other byte n names it
// "Orbel5StdPropertyClass%02X". Such sets are written back in version 1 with those names.
//
// A stored class name that is not valid UTF-8 keeps its bytes: each byte outside a
// valid sequence is held as the code unit U+DC00 + byte (U+DC80..U+DCFF) in the wide
// class name, and written back as that byte, so the name of an absent class is stored
// again exactly as it was read, also after copies into other property sets.
//
// A value's own archive form is what its Serialize writes into a fresh archive over a
// memory file, so a reader that does not know the class can carry the bytes along
// unchanged (as a CAbsentClassValue) and a reader that does can skip what it does not read.
//
// The class has no registration of its own: the library makes it directly to read older
// archives, and the properties module registers a subclass as its live set.
#pragma once

#include <cstdint>
#include <utility>

#include "Properties/propertyset.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

class CPropertySetImpl : public IPropertySet {
public:
    // A value whose class is not registered here: its class name and the bytes of its
    // archive form. It is written only inside a property set's archive; its own
    // Serialize is the framework's default (the internal error).
    class CAbsentClassValue : public Vtrl::IObject {
    public:
        CAbsentClassValue() = default;
        CAbsentClassValue(Vtrl::CUnicodeString className, Vtrl::CArray<uint8_t> bytes)
            : m_className(std::move(className)), m_bytes(std::move(bytes))
        {
        }

        const Vtrl::CUnicodeString& GetClassName() const { return m_className; }
        const Vtrl::CArray<uint8_t>& GetBytes() const { return m_bytes; }
        Vtrl::CUnicodeString& ClassName() { return m_className; }
        Vtrl::CArray<uint8_t>& Bytes() { return m_bytes; }

    private:
        Vtrl::CUnicodeString m_className;
        Vtrl::CArray<uint8_t> m_bytes;
    };

    // Property sets nested inside property-set values deeper than this are refused as
    // damaged: each level reads through a fresh archive, so the framework's own
    // object-depth limit does not see them, and the stack is finite.
    static constexpr int MaxNestedSets = 64;

    CPropertySetImpl() = default;
    CPropertySetImpl(const CPropertySetImpl&) = delete;
    CPropertySetImpl& operator=(const CPropertySetImpl&) = delete;
    ~CPropertySetImpl() override;

    Vtrl::IObject* GetProperty(const Vtrl::CUnicodeString& name) override;
    Vtrl::IObject* GetPropertyForChange(const Vtrl::CUnicodeString& name) override;
    bool GetAbsentClassValue(const Vtrl::CUnicodeString& name, Vtrl::CUnicodeString& className,
                             Vtrl::CArray<uint8_t>& bytes) override;
    void SetProperty(const Vtrl::CUnicodeString& name, Vtrl::IObject* value) override;
    bool HasProperties() override;
    void GetPropertyNames(Vtrl::CArray<Vtrl::CUnicodeString>& names) override;
    void CopyFrom(IPropertySet* source) override;
    void RemoveAllProperties() override;

    // Storing: every value of a registered class and every absent-class value, in
    // order; a value of an unregistered class is left out with one trace line naming
    // the property. Loading: replaces the contents. A damaged archive (a negative
    // length, a length beyond the remaining bytes, a stored class that is registered
    // without an archive form or as a singleton, too deep nesting) is ERR_BAD_ARCHIVE;
    // a truncated one ERR_END_OF_ARCHIVE; a version above 1 ERR_BAD_ARCHIVE_VERSION.
    // On an error the set holds the items read before it.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    struct CItem {
        Vtrl::CUnicodeString name;
        Vtrl::CPtr<Vtrl::IObject> value;
    };

    // Index of the first item named `name`, or -1.
    int FindItem(const Vtrl::CUnicodeString& name) const;
    void Store(Vtrl::CArchive& archive);
    void Load(Vtrl::CArchive& archive, int version);

    Vtrl::CArray<CItem> m_items;
};
