// The property set held in memory and its archive form.
#include "Properties/propertysetimpl.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/trace.h"

namespace {

constexpr int CurrentVersion = 1;
// Each value is read from its own archive over its bytes, with this buffer.
constexpr int ValueArchiveBuffer = 4096;
// Reading a value's bytes from an archive of unknown length: the buffer grows by
// this much at a time, so a damaged length cannot reserve memory the input lacks.
constexpr int32_t UnknownLengthPiece = 1 << 16;

// Property sets being loaded on this thread, counting sets nested in values.
thread_local int t_loadingDepth = 0;

class CLoadingDepthGuard {
public:
    explicit CLoadingDepthGuard(Vtrl::CArchive& archive)
    {
        if (t_loadingDepth >= CPropertySetImpl::MaxNestedSets) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        ++t_loadingDepth;
    }
    ~CLoadingDepthGuard() { --t_loadingDepth; }
    CLoadingDepthGuard(const CLoadingDepthGuard&) = delete;
    CLoadingDepthGuard& operator=(const CLoadingDepthGuard&) = delete;
};

// Version 0 stored a class byte: 255 and a GUID, or the number of a standard class.
Vtrl::CUnicodeString ReadClassByte(Vtrl::CArchive& archive)
{
    uint8_t classByte = 0;
    archive >> classByte;
    if (classByte != 255) {
        return Vtrl::Format(u"Orbel5StdPropertyClass%02X", classByte);
    }
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    archive >> data1 >> data2 >> data3;
    archive.Read(data4, sizeof(data4));
    return Vtrl::Format(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3, data4[0], data4[1],
                        data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
}

// Reads `length` bytes (checked against the remaining bytes when they are known).
void ReadBytes(Vtrl::CArchive& archive, int32_t length, Vtrl::CArray<uint8_t>& bytes)
{
    archive.CheckCanRead(length);
    if (length <= UnknownLengthPiece || archive.GetRemaining() >= 0) {
        bytes.SetSize(length);
        if (length > 0) {
            archive.Read(bytes.GetPtr(), length);
        }
        return;
    }
    int32_t done = 0;
    while (done < length) {
        const int32_t piece = std::min(UnknownLengthPiece, length - done);
        bytes.SetSize(done + piece);
        archive.Read(bytes.GetPtr() + done, piece);
        done += piece;
    }
}

// Stored class names are UTF-8, but a name is carried along byte for byte even when
// it is not: each byte that is not part of a valid UTF-8 sequence is held as the code
// unit U+DC00 + byte (U+DC80..U+DCFF, lone surrogates that valid UTF-8 never gives)
// and written back as that byte. So the name of a class that is not registered here
// survives loading, copying through any property set and storing unchanged.
constexpr char16_t EscapedByteBase = 0xDC00;

Vtrl::CUnicodeString DecodeClassName(std::string_view bytes)
{
    std::u16string name;
    name.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<uint8_t>(bytes[i]);
        if (lead < 0x80) {
            name += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // The sequence length, the lead byte's payload and the smallest code of that length.
        const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t code = length == 0 ? 0 : lead & (0x7Fu >> length);
        const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        bool valid = length != 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<uint8_t>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not valid UTF-8.
        valid = valid && code >= smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            name += static_cast<char16_t>(EscapedByteBase + lead);
            ++i;
        } else if (code >= 0x10000) {
            name += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            name += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            i += length;
        } else {
            name += static_cast<char16_t>(code);
            i += length;
        }
    }
    return Vtrl::CUnicodeString(std::move(name));
}

Vtrl::CString EncodeClassName(const Vtrl::CUnicodeString& name)
{
    const std::u16string_view units = name.View();
    std::string bytes;
    bytes.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t code = units[i];
        if (code >= EscapedByteBase + 0x80 && code <= EscapedByteBase + 0xFF) {
            bytes += static_cast<char>(code - EscapedByteBase);
            continue;
        }
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xE0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (code >> 18));
            bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return Vtrl::CString(std::move(bytes));
}

void WriteItem(Vtrl::CArchive& archive, const Vtrl::CUnicodeString& name, const Vtrl::CUnicodeString& className,
               const uint8_t* bytes, int64_t length)
{
    Vtrl::CheckInternal(length >= 0 && length <= std::numeric_limits<int32_t>::max());
    archive << name << EncodeClassName(className);
    archive.WriteSmallValue(static_cast<int32_t>(length));
    if (length > 0) {
        archive.Write(bytes, length);
    }
}

// A new object of the registered class, loaded from its own archive form. Bytes it
// does not read are ignored.
Vtrl::CPtr<Vtrl::IObject> LoadValue(Vtrl::CArchive& archive, const Vtrl::CUnicodeString& className,
                                    const Vtrl::CArray<uint8_t>& bytes)
{
    Vtrl::CClassInfo info{{}, typeid(void), nullptr, {}, Vtrl::CF_None};
    Vtrl::CheckInternal(Vtrl::FindClassInfo(className, info));
    // Loading stored bytes into a shared object, or into a class that has no archive
    // form, is what the framework's object reader refuses as well.
    if ((info.flags & Vtrl::CF_Archive) == 0 || (info.flags & Vtrl::CF_Singleton) != 0) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    Vtrl::CPtr<Vtrl::IObject> value = Vtrl::DoCreateObject(className);
    Vtrl::CheckInternal(!value.IsNull());
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.GetPtr(), bytes.GetSize(), archive.UnicodeName());
    Vtrl::CArchive valueArchive(file, Vtrl::CArchive::Load, ValueArchiveBuffer, archive.UnicodeName());
    value->Serialize(valueArchive);
    valueArchive.Close();
    return value;
}

} // namespace

CPropertySetImpl::~CPropertySetImpl() = default;

int CPropertySetImpl::FindItem(const Vtrl::CUnicodeString& name) const
{
    const int count = m_items.GetSize();
    for (int i = 0; i < count; ++i) {
        if (m_items[i].name == name) {
            return i;
        }
    }
    return -1;
}

Vtrl::IObject* CPropertySetImpl::GetProperty(const Vtrl::CUnicodeString& name)
{
    const int index = FindItem(name);
    if (index < 0) {
        return nullptr;
    }
    Vtrl::IObject* value = m_items[index].value.Get();
    return dynamic_cast<CAbsentClassValue*>(value) != nullptr ? nullptr : value;
}

Vtrl::IObject* CPropertySetImpl::GetPropertyForChange(const Vtrl::CUnicodeString& name)
{
    return GetProperty(name);
}

bool CPropertySetImpl::GetAbsentClassValue(const Vtrl::CUnicodeString& name, Vtrl::CUnicodeString& className,
                                           Vtrl::CArray<uint8_t>& bytes)
{
    const int index = FindItem(name);
    if (index < 0) {
        return false;
    }
    const auto* absent = dynamic_cast<const CAbsentClassValue*>(m_items[index].value.Get());
    if (absent == nullptr) {
        return false;
    }
    className = absent->GetClassName();
    bytes = absent->GetBytes();
    return true;
}

void CPropertySetImpl::SetProperty(const Vtrl::CUnicodeString& name, Vtrl::IObject* value)
{
    Vtrl::CheckInternal(!name.IsEmpty());
    const int index = FindItem(name);
    if (index >= 0) {
        // The old value is released once the set is consistent again: its destructor
        // may be anyone's code.
        Vtrl::CPtr<Vtrl::IObject> old = std::move(m_items[index].value);
        if (value == nullptr) {
            m_items.DeleteAt(index);
        } else {
            m_items[index].value = value;
        }
        return;
    }
    if (value != nullptr) {
        m_items.Add(CItem{name, Vtrl::CPtr<Vtrl::IObject>(value)});
    }
}

bool CPropertySetImpl::HasProperties()
{
    return !m_items.IsEmpty();
}

void CPropertySetImpl::GetPropertyNames(Vtrl::CArray<Vtrl::CUnicodeString>& names)
{
    names.DeleteAll();
    for (const CItem& item : m_items) {
        names.Add(item.name);
    }
}

void CPropertySetImpl::CopyFrom(IPropertySet* source)
{
    Vtrl::CheckInternal(source != nullptr);
    // The copy is built aside and then takes the place of the contents: a source that
    // reads from this very set (itself, or a document forwarding to it) sees it whole,
    // and a failure part-way leaves the set as it was.
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    source->GetPropertyNames(names);
    Vtrl::CArray<CItem> copy;
    for (const Vtrl::CUnicodeString& name : names) {
        Vtrl::IObject* value = source->GetProperty(name);
        if (value == nullptr) {
            Vtrl::CPtr<CAbsentClassValue> absent(new CAbsentClassValue());
            Vtrl::CheckInternal(source->GetAbsentClassValue(name, absent->ClassName(), absent->Bytes()));
            copy.Add(CItem{name, Vtrl::CPtr<Vtrl::IObject>(absent.Get())});
        } else if (Vtrl::HasRegisteredClassName(typeid(*value))) {
            copy.Add(CItem{name, Vtrl::DuplicateObject(value)});
        }
    }
    Vtrl::CArray<CItem> old(std::move(m_items));
    m_items = std::move(copy);
}

void CPropertySetImpl::RemoveAllProperties()
{
    // Values are released after the set is empty: their destructors may be anyone's code.
    Vtrl::CArray<CItem> old(std::move(m_items));
}

void CPropertySetImpl::Serialize(Vtrl::CArchive& archive)
{
    const int version = archive.SerializeVersion(CurrentVersion);
    if (archive.IsStoring()) {
        Store(archive);
    } else {
        Load(archive, version);
    }
}

void CPropertySetImpl::Store(Vtrl::CArchive& archive)
{
    for (const CItem& item : m_items) {
        Vtrl::IObject* value = item.value.Get();
        Vtrl::CheckInternal(value != nullptr);
        if (const auto* absent = dynamic_cast<const CAbsentClassValue*>(value)) {
            const Vtrl::CArray<uint8_t>& bytes = absent->GetBytes();
            WriteItem(archive, item.name, absent->GetClassName(), bytes.GetPtr(), bytes.GetSize());
            continue;
        }
        if (!Vtrl::HasRegisteredClassName(typeid(*value))) {
            // Callers keep transient values here that are meant to be dropped.
            Vtrl::Trace(u"Property set: the value of \"" + item.name +
                        u"\" is not stored: its class has no registered name\n");
            continue;
        }
        Vtrl::CMemoryFile file;
        {
            Vtrl::CArchive valueArchive(file, Vtrl::CArchive::Store, ValueArchiveBuffer);
            value->Serialize(valueArchive);
            valueArchive.Close();
        }
        WriteItem(archive, item.name, Vtrl::GetObjectClassName(value), file.GetBuffer(), file.GetLength());
    }
    archive << Vtrl::CUnicodeString();
}

void CPropertySetImpl::Load(Vtrl::CArchive& archive, int version)
{
    RemoveAllProperties();
    const CLoadingDepthGuard depth(archive);
    for (;;) {
        Vtrl::CUnicodeString name;
        archive >> name;
        if (name.IsEmpty()) {
            return;
        }
        Vtrl::CUnicodeString className;
        if (version == 0) {
            className = ReadClassByte(archive);
        } else {
            Vtrl::CString narrowName;
            archive >> narrowName;
            className = DecodeClassName(narrowName.View());
        }
        const int32_t length = archive.ReadSmallValue();
        if (length < 0) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        Vtrl::CArray<uint8_t> bytes;
        ReadBytes(archive, length, bytes);
        Vtrl::CPtr<Vtrl::IObject> value;
        if (Vtrl::IsRegisteredClassName(className)) {
            value = LoadValue(archive, className, bytes);
        } else {
            value = new CAbsentClassValue(std::move(className), std::move(bytes));
        }
        m_items.Add(CItem{std::move(name), std::move(value)});
    }
}
