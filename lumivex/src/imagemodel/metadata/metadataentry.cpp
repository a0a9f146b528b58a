// "Image.MetadataEntry": one typed value array of the metadata tree, with its checks and archive form.
#include "imagemodel/metadata/metadataentry.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// Bytes the smallest stored item of each kind takes: a count of items that cannot
// fit in what remains is refused before anything is allocated.
int64_t MinItemBytes(int32_t type)
{
    // Returns a lower bound, not the real size. A text item costs at least one byte even when it
    // is empty, and a byte string holds one byte per item.
    if (type == MT_Ascii || type == MT_Undefined) {
        return 1;
    }
    // Doubles and integers are stored as 8 raw bytes, so a count of 3 needs at least 24 bytes left
    // in the archive. A bound set above the true minimum would refuse valid archives.
    return 8;
}

// Reads `count` items with `readOne`: reserved up front when the archive knows its
// length (the count was checked against it), grown while reading otherwise.
template <class T, class F> Vtrl::CArray<T> ReadItems(Vtrl::CArchive& archive, int32_t count, F&& readOne)
{
    Vtrl::CArray<T> items;
    if (archive.GetRemaining() >= 0) {
        items.SetBufferSize(count);
    }
    // Items are read strictly in archive order. If a read throws, the partly filled array is local
    // and is simply dropped.
    for (int32_t i = 0; i < count; ++i) {
        items.Add(readOne());
    }
    return items;
}

// Reads a byte string in one go when the remaining length is known, and piece by piece when it is
// not. A false count in an archive of unknown length then meets the end of the data before the
// whole claimed size is allocated.
Vtrl::CArray<uint8_t> ReadBytes(Vtrl::CArchive& archive, int32_t count)
{
    Vtrl::CArray<uint8_t> bytes;
    if (archive.GetRemaining() >= 0) {
        bytes.SetSize(count);
        archive.Read(bytes.begin(), count);
        return bytes;
    }
    constexpr int32_t Chunk = 1 << 16;
    for (int32_t done = 0; done < count;) {
        // The last step takes just the remainder: a count of 150000 is read as 65536, 65536 and
        // 18928 bytes. As done + step never exceeds count, the sum cannot overflow.
        const int32_t step = std::min(Chunk, count - done);
        bytes.SetSize(done + step);
        archive.Read(bytes.begin() + done, step);
        done += step;
    }
    return bytes;
}

template <class T> void CopyOut(const Vtrl::CArray<T>& from, Vtrl::CArray<T>& to)
{
    // The copy is made first and then moved into place, so a failed allocation leaves the caller's
    // array as it was.
    Vtrl::CArray<T> copy(from);
    to = std::move(copy);
}

bool HasNegative(const Vtrl::CArray<int64_t>& values)
{
    return std::any_of(values.begin(), values.end(), [](int64_t v) { return v < 0; });
}

bool HasNegative(const Vtrl::CArray<Vtrl::rational>& values)
{
    // The sign of a fraction is taken from its numerator alone.
    return std::any_of(values.begin(), values.end(), [](const Vtrl::rational& v) { return v.Numerator() < 0; });
}

// Lets the single-value setters go through the array setters, so both share one set of checks.
template <class T> Vtrl::CArray<T> OneItem(const T& value)
{
    Vtrl::CArray<T> items;
    items.Add(value);
    return items;
}

} // namespace

// The final else branches of the copy constructor, Store and Load take whatever is left after the
// text, fraction, byte string and floating kinds to be one of these six. A new type code needs its
// own branch there.
bool CMetadataEntry::IsIntegerType(int32_t type)
{
    return type == MT_Byte || type == MT_Short || type == MT_Long || type == MT_SByte || type == MT_SShort ||
           type == MT_SLong;
}

// Works only through the interface, so the source may be another implementation. The getters'
// results are not tested: if no items arrive, the array stays empty and the setter raises the
// internal error.
CMetadataEntry::CMetadataEntry(const IMetadataEntry& source)
{
    const int32_t type = source.GetType();
    // This must come before the branches, or an unknown code would fall through to the integer
    // case.
    Vtrl::CheckInternal(type >= MT_Empty && type <= MT_Last);
    if (type == MT_Empty) {
        return;
    }
    if (type == MT_Ascii) {
        Vtrl::CArray<Vtrl::CUnicodeString> values;
        source.GetStrings(values);
        SetStrings(values, type);
    } else if (IsFractionType(type)) {
        Vtrl::CArray<Vtrl::rational> values;
        source.GetRationals(values);
        SetRationals(values, type);
    } else if (type == MT_Undefined) {
        Vtrl::CArray<uint8_t> bytes;
        source.GetBytes(bytes);
        SetBytes(bytes.GetPtr(), bytes.GetSize(), type);
    } else if (IsFloatingType(type)) {
        Vtrl::CArray<double> values;
        source.GetDoubles(values);
        SetDoubles(values, type);
    } else {
        Vtrl::CArray<int64_t> values;
        source.GetIntegers(values);
        SetIntegers(values, type);
    }
}

// Frees all five arrays because the old value may be of another kind than the new one. The setters
// call it only after their copy has succeeded; from there on nothing is left that allocates.
void CMetadataEntry::Clear() noexcept
{
    m_type = MT_Empty;
    m_count = 0;
    m_integers.FreeBuffer();
    m_rationals.FreeBuffer();
    m_doubles.FreeBuffer();
    m_strings.FreeBuffer();
    m_bytes.FreeBuffer();
}

// --- Getters ------------------------------------------------------------------

bool CMetadataEntry::GetDoubles(Vtrl::CArray<double>& values) const
{
    // Getters do not convert between kinds: an MT_Long entry asked for doubles returns false and
    // leaves the caller's array untouched. The other array getters follow the same rule.
    if (!IsFloatingType(m_type)) {
        return false;
    }
    CopyOut(m_doubles, values);
    return true;
}

bool CMetadataEntry::GetRationals(Vtrl::CArray<Vtrl::rational>& values) const
{
    if (!IsFractionType(m_type)) {
        return false;
    }
    CopyOut(m_rationals, values);
    return true;
}

bool CMetadataEntry::GetStrings(Vtrl::CArray<Vtrl::CUnicodeString>& values) const
{
    if (m_type != MT_Ascii) {
        return false;
    }
    CopyOut(m_strings, values);
    return true;
}

bool CMetadataEntry::GetIntegers(Vtrl::CArray<int64_t>& values) const
{
    if (!IsIntegerType(m_type)) {
        return false;
    }
    CopyOut(m_integers, values);
    return true;
}

bool CMetadataEntry::GetDouble(double& value) const
{
    if (!IsFloatingType(m_type)) {
        return false;
    }
    // The setters refuse empty arrays, so a typed entry has a first item. The check guards that
    // invariant before index 0 is read.
    Vtrl::CheckInternal(!m_doubles.IsEmpty());
    value = m_doubles[0];
    return true;
}

bool CMetadataEntry::GetRational(Vtrl::rational& value) const
{
    if (!IsFractionType(m_type)) {
        return false;
    }
    Vtrl::CheckInternal(!m_rationals.IsEmpty());
    value = m_rationals[0];
    return true;
}

bool CMetadataEntry::GetString(Vtrl::CUnicodeString& value) const
{
    if (m_type != MT_Ascii) {
        return false;
    }
    Vtrl::CheckInternal(!m_strings.IsEmpty());
    value = m_strings[0];
    return true;
}

bool CMetadataEntry::GetInteger(int64_t& value) const
{
    if (!IsIntegerType(m_type)) {
        return false;
    }
    Vtrl::CheckInternal(!m_integers.IsEmpty());
    value = m_integers[0];
    return true;
}

bool CMetadataEntry::GetBytes(Vtrl::CArray<uint8_t>& bytes) const
{
    if (m_type != MT_Undefined || m_bytes.IsEmpty()) {
        return false;
    }
    CopyOut(m_bytes, bytes);
    return true;
}

// --- Setters: check everything, then replace the whole value --------------------

void CMetadataEntry::SetStrings(const Vtrl::CArray<Vtrl::CUnicodeString>& values, int32_t type)
{
    Vtrl::CheckInternal(type == MT_Ascii && !values.IsEmpty());
    // Copying is the step that can fail, so it comes before Clear: the entry keeps its old value
    // if memory runs out. The other array setters use the same order.
    Vtrl::CArray<Vtrl::CUnicodeString> copy(values);
    Clear();
    m_strings = std::move(copy);
    m_type = type;
    // The size is read from the member because the local copy has been moved from.
    m_count = m_strings.GetSize();
}

void CMetadataEntry::SetDoubles(const Vtrl::CArray<double>& values, int32_t type)
{
    Vtrl::CheckInternal(IsFloatingType(type) && !values.IsEmpty());
    Vtrl::CArray<double> copy(values);
    Clear();
    m_doubles = std::move(copy);
    m_type = type;
    m_count = m_doubles.GetSize();
}

void CMetadataEntry::SetRationals(const Vtrl::CArray<Vtrl::rational>& values, int32_t type)
{
    Vtrl::CheckInternal(IsFractionType(type) && !values.IsEmpty());
    // Only the unsigned kind is scanned: -1/2 is refused as MT_Rational and accepted as
    // MT_SRational.
    Vtrl::CheckInternal(type != MT_Rational || !HasNegative(values));
    Vtrl::CArray<Vtrl::rational> copy(values);
    Clear();
    m_rationals = std::move(copy);
    m_type = type;
    m_count = m_rationals.GetSize();
}

void CMetadataEntry::SetIntegers(const Vtrl::CArray<int64_t>& values, int32_t type)
{
    Vtrl::CheckInternal(IsIntegerType(type) && !values.IsEmpty());
    // For example, -1 is refused as MT_Long and accepted as MT_SLong. Values are held as 64-bit
    // integers whatever the width of the type.
    Vtrl::CheckInternal(!IsUnsignedIntegerType(type) || !HasNegative(values));
    Vtrl::CArray<int64_t> copy(values);
    Clear();
    m_integers = std::move(copy);
    m_type = type;
    m_count = m_integers.GetSize();
}

void CMetadataEntry::SetString(const Vtrl::CUnicodeString& value, int32_t type)
{
    SetStrings(OneItem(value), type);
}

void CMetadataEntry::SetDouble(double value, int32_t type)
{
    SetDoubles(OneItem(value), type);
}

void CMetadataEntry::SetRational(const Vtrl::rational& value, int32_t type)
{
    SetRationals(OneItem(value), type);
}

void CMetadataEntry::SetInteger(int64_t value, int32_t type)
{
    SetIntegers(OneItem(value), type);
}

void CMetadataEntry::SetBytes(const void* bytes, int32_t length, int32_t type)
{
    // An empty byte string is refused, which also gives memcpy below a valid pointer and a
    // positive length.
    Vtrl::CheckInternal(type == MT_Undefined && length > 0 && bytes != nullptr);
    Vtrl::CArray<uint8_t> copy;
    copy.SetSize(length);
    std::memcpy(copy.begin(), bytes, static_cast<size_t>(length));
    Clear();
    m_bytes = std::move(copy);
    m_type = type;
    // A byte string counts no values.
    m_count = 0;
}

// --- Archive ------------------------------------------------------------------

void CMetadataEntry::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        Store(archive);
    } else {
        Load(archive);
    }
}

void CMetadataEntry::Store(Vtrl::CArchive& archive) const
{
    // Version, type code, count and items must keep this order, since Load reads them back in the
    // same sequence.
    archive.SerializeVersion(0);
    archive.WriteSmallValue(m_type);
    if (m_type == MT_Empty) {
        return;
    }
    if (m_type == MT_Ascii) {
        archive.WriteCount(m_strings.GetSize());
        for (const Vtrl::CUnicodeString& value : m_strings) {
            archive << value;
        }
    } else if (IsFractionType(m_type)) {
        archive.WriteCount(m_rationals.GetSize());
        for (const Vtrl::rational& value : m_rationals) {
            archive << value;
        }
    } else if (m_type == MT_Undefined) {
        // The count comes from the array, not from m_count, which is 0 for a byte string.
        archive.WriteCount(m_bytes.GetSize());
        archive.Write(m_bytes.GetPtr(), m_bytes.GetSize());
    } else if (IsFloatingType(m_type)) {
        archive.WriteCount(m_doubles.GetSize());
        for (double value : m_doubles) {
            archive << value;
        }
    } else {
        archive.WriteCount(m_integers.GetSize());
        for (int64_t value : m_integers) {
            archive << value;
        }
    }
}

void CMetadataEntry::Load(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    // The type stays in a local until a setter takes over, so a load that fails while reading
    // leaves the entry with its previous value.
    const int32_t type = archive.ReadSmallValue();
    // Checked before MinItemBytes and the branches below, which treat any unlisted code as an
    // integer kind.
    if (type < MT_Empty || type > MT_Last) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    if (type == MT_Empty) {
        Clear();
        return;
    }
    const int32_t count = archive.ReadCount(MinItemBytes(type));
    // Store cannot produce a count of zero for a typed entry, because the setters refuse empty
    // values.
    if (count < 1) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    // Damaged values are refused here as data errors, so the setters' own checks
    // (programming errors) never fire on loaded data.
    if (type == MT_Ascii) {
        SetStrings(ReadItems<Vtrl::CUnicodeString>(archive, count,
                                                   [&] {
                                                       Vtrl::CUnicodeString value;
                                                       archive >> value;
                                                       return value;
                                                   }),
                   type);
    } else if (IsFractionType(type)) {
        Vtrl::CArray<Vtrl::rational> values = ReadItems<Vtrl::rational>(archive, count, [&] {
            Vtrl::rational value;
            archive >> value;
            return value;
        });
        // The check needs the whole array, so it runs after reading and before SetRationals would
        // report the same value as an internal error.
        if (type == MT_Rational && HasNegative(values)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        SetRationals(values, type);
    } else if (type == MT_Undefined) {
        // The count is at least 1 here, so SetBytes receives a real pointer and a positive length.
        const Vtrl::CArray<uint8_t> bytes = ReadBytes(archive, count);
        SetBytes(bytes.GetPtr(), bytes.GetSize(), type);
    } else if (IsFloatingType(type)) {
        SetDoubles(ReadItems<double>(archive, count,
                                     [&] {
                                         double value = 0;
                                         archive >> value;
                                         return value;
                                     }),
                   type);
    } else {
        Vtrl::CArray<int64_t> values = ReadItems<int64_t>(archive, count, [&] {
            int64_t value = 0;
            archive >> value;
            return value;
        });
        if (IsUnsignedIntegerType(type) && HasNegative(values)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        SetIntegers(values, type);
    }
}

namespace {
// Nothing refers to this constant by name; its constructor does the work during static
// initialization, tying the class to the name under which it is registered.
const Vtrl::CClassRegistration<CMetadataEntry, IMetadataEntry> g_registration(u"Image.MetadataEntry", Vtrl::CF_Archive);
}

} // namespace Image
