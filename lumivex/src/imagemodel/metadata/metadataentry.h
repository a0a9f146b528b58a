// Image::CMetadataEntry: the typed value array of the metadata tree ("Image.MetadataEntry").
#pragma once

#include <cstdint>

#include "Image/metadata.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"

namespace Image {

// Archive form: version 0, the type code as a small value, and for a non-empty entry
// an int32 item count (the byte count of a byte string) followed by the items:
// strings and fractions in the framework's forms, bytes as bytes, doubles and
// integers as 8 raw bytes each.
class CMetadataEntry : public IMetadataEntry {
public:
    // An empty entry: type MT_Empty, count 0.
    CMetadataEntry() = default;
    // A copy of any entry: its values fetched with the array getter of its kind and
    // stored with the matching setter. A type code outside 0..12 is the internal error.
    explicit CMetadataEntry(const IMetadataEntry& source);

    int32_t GetType() const override { return m_type; }
    int32_t GetCount() const override { return m_count; }
    bool GetDoubles(Vtrl::CArray<double>& values) const override;
    bool GetRationals(Vtrl::CArray<Vtrl::rational>& values) const override;
    bool GetStrings(Vtrl::CArray<Vtrl::CUnicodeString>& values) const override;
    bool GetIntegers(Vtrl::CArray<int64_t>& values) const override;
    bool GetDouble(double& value) const override;
    bool GetRational(Vtrl::rational& value) const override;
    bool GetString(Vtrl::CUnicodeString& value) const override;
    bool GetInteger(int64_t& value) const override;
    bool GetBytes(Vtrl::CArray<uint8_t>& bytes) const override;

    void SetStrings(const Vtrl::CArray<Vtrl::CUnicodeString>& values, int32_t type) override;
    void SetDoubles(const Vtrl::CArray<double>& values, int32_t type) override;
    void SetRationals(const Vtrl::CArray<Vtrl::rational>& values, int32_t type) override;
    void SetIntegers(const Vtrl::CArray<int64_t>& values, int32_t type) override;
    void SetString(const Vtrl::CUnicodeString& value, int32_t type) override;
    void SetDouble(double value, int32_t type) override;
    void SetRational(const Vtrl::rational& value, int32_t type) override;
    void SetInteger(int64_t value, int32_t type) override;
    void SetBytes(const void* bytes, int32_t length, int32_t type) override;

    // Loading refuses a type code outside 0..12, an empty or negative item count and
    // a negative value (numerator) of an unsigned kind with ERR_BAD_ARCHIVE.
    void Serialize(Vtrl::CArchive& archive) override;

    static bool IsIntegerType(int32_t type);
    static bool IsFractionType(int32_t type) { return type == MT_Rational || type == MT_SRational; }
    static bool IsFloatingType(int32_t type) { return type == MT_Float || type == MT_Double; }
    static bool IsUnsignedIntegerType(int32_t type) { return type == MT_Byte || type == MT_Short || type == MT_Long; }

private:
    void Clear() noexcept;
    void Store(Vtrl::CArchive& archive) const;
    void Load(Vtrl::CArchive& archive);

    int32_t m_type = MT_Empty;
    int32_t m_count = 0;
    // Only the array of the entry's kind holds items.
    Vtrl::CArray<int64_t> m_integers;
    Vtrl::CArray<Vtrl::rational> m_rationals;
    Vtrl::CArray<double> m_doubles;
    Vtrl::CArray<Vtrl::CUnicodeString> m_strings;
    Vtrl::CArray<uint8_t> m_bytes;
};

} // namespace Image
