// EXIF tags into metadata.
#include "exif.h"

#include <cstring>
#include <numeric>

#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "Vtrl/unicodestring.h"

namespace Jpeg {

namespace {

// The values of these three tags are offsets of further directories, not data. ReadDirectory tests
// for them before it makes an entry; ReadExifTags follows the first two, and the third is
// recognised only so that it is not stored.
constexpr uint16_t TagExifDirectory = 34665;
constexpr uint16_t TagGpsDirectory = 34853;
constexpr uint16_t TagInteroperabilityDirectory = 40965;

// Bytes of one value of TIFF field type `type` (1 to 12), 0 for other types.
size_t TypeBytes(uint16_t type)
{
    // Index 0 gives 0 like the types past the table, so ReadDirectory drops a field of unknown
    // type with a single test.
    static constexpr size_t bytes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? bytes[type] : 0;
}

// A view of the TIFF bytes that reads integers in the byte order it was given. It neither copies
// nor owns the data, which must outlive it. The readers check nothing themselves: the range has to
// pass Fits first. Fits subtracts rather than adds, so a huge offset or count cannot wrap round
// and pass.
class CTiffData {
public:
    CTiffData(const uint8_t* data, size_t size, bool bigEndian) : m_data(data), m_size(size), m_bigEndian(bigEndian) {}

    size_t Size() const { return m_size; }
    // Whether `count` bytes from `offset` lie inside the data.
    bool Fits(uint64_t offset, uint64_t count) const { return offset <= m_size && count <= m_size - offset; }
    const uint8_t* At(size_t offset) const { return m_data + offset; }

    uint16_t U16(size_t offset) const
    {
        const uint8_t* p = m_data + offset;
        // The bytes 01 02 give 0x0102 in big-endian data and 0x0201 in little-endian data; U32 and
        // U64 build on this.
        return static_cast<uint16_t>(m_bigEndian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
    }
    uint32_t U32(size_t offset) const
    {
        const uint32_t a = U16(offset);
        const uint32_t b = U16(offset + 2);
        return m_bigEndian ? (a << 16) | b : a | (b << 16);
    }
    uint64_t U64(size_t offset) const
    {
        const uint64_t a = U32(offset);
        const uint64_t b = U32(offset + 4);
        return m_bigEndian ? (a << 32) | b : a | (b << 32);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    bool m_bigEndian;
};

// The fraction n/d with both terms brought into 32 bits; false for a zero denominator.
bool FitFraction(int64_t n, int64_t d, Vtrl::rational& out)
{
    if (d == 0) {
        return false;
    }
    // The terms come from 32-bit fields, so negating them in 64 bits cannot overflow. 3/-4 becomes
    // -3/4.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // Reducing first spares precision: 4000000000/1000000000 becomes 4/1 and never enters the loop
    // below. For n = 0 the divisor is d, which gives 0/1.
    const int64_t g = std::gcd(n < 0 ? -n : n, d);
    n /= g;
    d /= g;
    // Halving both terms keeps the ratio nearly the same: 4294967295/2 becomes 2147483647/1.
    while (n > INT32_MAX || n < -int64_t{INT32_MAX} || d > INT32_MAX) {
        n /= 2;
        d /= 2;
    }
    // Halving can bring the denominator down to zero, as 4294967295/1 becomes 2147483647/0; such a
    // value counts as not fitting.
    if (d == 0) {
        return false;
    }
    out = Vtrl::rational::safeMake(n, d);
    return true;
}

// One field as a new entry; null when its values cannot be held.
Vtrl::CPtr<Image::IMetadataEntry> MakeEntry(const CTiffData& tiff, uint16_t type, uint32_t count, size_t at)
{
    // The caller has already checked that count * size bytes lie at `at`, so the reads below go
    // unchecked.
    Vtrl::CPtr<Image::IMetadataEntry> entry = Vtrl::CreateObject<Image::IMetadataEntry>(u"Image.MetadataEntry");
    const size_t size = TypeBytes(type);
    switch (type) {
    case Image::MT_Byte:
    case Image::MT_SByte:
    case Image::MT_Short:
    case Image::MT_SShort:
    case Image::MT_Long:
    case Image::MT_SLong: {
        Vtrl::CArray<int64_t> values;
        values.SetSize(static_cast<int>(count));
        for (uint32_t i = 0; i < count; ++i) {
            const size_t p = at + i * size;
            int64_t v = 0;
            switch (type) {
            case Image::MT_Byte:
                v = *tiff.At(p);
                break;
            case Image::MT_SByte:
                // The cast restores the sign before widening: 0xFF becomes -1, not 255. The other
                // signed types do the same at their own width.
                v = static_cast<int8_t>(*tiff.At(p));
                break;
            case Image::MT_Short:
                v = tiff.U16(p);
                break;
            case Image::MT_SShort:
                v = static_cast<int16_t>(tiff.U16(p));
                break;
            case Image::MT_Long:
                v = tiff.U32(p);
                break;
            default:
                v = static_cast<int32_t>(tiff.U32(p));
                break;
            }
            values[static_cast<int>(i)] = v;
        }
        entry->SetIntegers(values, type);
        return entry;
    }
    case Image::MT_Ascii: {
        // Strings end at NUL bytes; the NUL that ends the last one adds no empty string.
        Vtrl::CArray<Vtrl::CUnicodeString> strings;
        const char* text = reinterpret_cast<const char*>(tiff.At(at));
        size_t start = 0;
        // The loop runs one step past the last byte to close a string that has no final NUL;
        // testing i == count first keeps text[count] from being read.
        for (size_t i = 0; i <= count; ++i) {
            if (i == count || text[i] == '\0') {
                // "AB\0" adds "AB" at i = 2 and nothing at i = 3, while "A\0\0B" gives "A", an
                // empty string and "B".
                if (i > start || i < count) {
                    strings.Add(Vtrl::CUnicodeString::FromUtf8(std::string_view(text + start, i - start)));
                }
                start = i + 1;
            }
        }
        if (strings.GetSize() == 0) {
            strings.Add(Vtrl::CUnicodeString());
        }
        entry->SetStrings(strings, type);
        return entry;
    }
    case Image::MT_Rational:
    case Image::MT_SRational: {
        Vtrl::CArray<Vtrl::rational> values;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t p = at + i * size;
            const uint32_t n = tiff.U32(p);
            const uint32_t d = tiff.U32(p + 4);
            Vtrl::rational value;
            const bool fits = type == Image::MT_Rational
                                  ? FitFraction(n, d, value)
                                  : FitFraction(static_cast<int32_t>(n), static_cast<int32_t>(d), value);
            // One fraction that does not fit drops the whole field, so an entry never holds fewer
            // values than its field declared.
            if (!fits) {
                return nullptr;
            }
            values.Add(value);
        }
        entry->SetRationals(values, type);
        return entry;
    }
    case Image::MT_Undefined:
        entry->SetBytes(tiff.At(at), static_cast<int32_t>(count), type);
        return entry;
    case Image::MT_Float:
    case Image::MT_Double: {
        Vtrl::CArray<double> values;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t p = at + i * size;
            if (type == Image::MT_Float) {
                const uint32_t bits = tiff.U32(p);
                float f = 0;
                // Copies the bit pattern; a cast from the integer would convert its numeric value
                // instead.
                std::memcpy(&f, &bits, sizeof(f));
                values.Add(f);
            } else {
                const uint64_t bits = tiff.U64(p);
                double d = 0;
                std::memcpy(&d, &bits, sizeof(d));
                values.Add(d);
            }
        }
        entry->SetDoubles(values, type);
        return entry;
    }
    default:
        return nullptr;
    }
}

// The fields of the directory at `offset` under `prefix`; the offsets of the EXIF and GPS
// directories it points to go to `exif` and `gps` when they are given.
void ReadDirectory(const CTiffData& tiff, uint64_t offset, const Vtrl::CUnicodeString& prefix,
                   Image::IMetadata& metadata, uint64_t* exif, uint64_t* gps)
{
    if (!tiff.Fits(offset, 2)) {
        return;
    }
    // A directory cut by the end of the data gives the fields that fit.
    const uint64_t declared = tiff.U16(static_cast<size_t>(offset));
    // Each field takes 12 bytes after the 2-byte count. With 100 bytes of data and a directory at
    // 8, at most (100 - 8 - 2) / 12 = 7 fields are read, whatever the count says. The check above
    // keeps the subtraction from wrapping.
    const uint64_t count = std::min<uint64_t>(declared, (tiff.Size() - offset - 2) / 12);
    for (uint64_t i = 0; i < count; ++i) {
        const size_t field = static_cast<size_t>(offset + 2 + 12 * i);
        const uint16_t tag = tiff.U16(field);
        const uint16_t type = tiff.U16(field + 2);
        const uint32_t values = tiff.U32(field + 4);
        if (tag == TagExifDirectory || tag == TagGpsDirectory || tag == TagInteroperabilityDirectory) {
            uint64_t* target = tag == TagExifDirectory ? exif : tag == TagGpsDirectory ? gps : nullptr;
            // Calls for the EXIF and GPS directories pass null targets, so pointers inside them
            // lead nowhere. If a pointer tag is repeated, the last usable one wins.
            if (target != nullptr && values >= 1 && (type == Image::MT_Long || type == 13)) {
                *target = tiff.U32(field + 8);
            }
            continue;
        }
        const size_t size = TypeBytes(type);
        if (size == 0 || values == 0) {
            continue;
        }
        // The product needs 64 bits: 536870912 values of 8 bytes would come to 0 in 32 bits and
        // pass the check below.
        const uint64_t bytes = uint64_t{values} * size;
        // Up to 4 bytes of values sit in the field itself, such as two 2-byte numbers; three need
        // 6 bytes, so the field then holds their offset from the start of the TIFF data.
        const uint64_t at = bytes <= 4 ? field + 8 : tiff.U32(field + 8);
        if (!tiff.Fits(at, bytes)) {
            continue;
        }
        Vtrl::CPtr<Image::IMetadataEntry> entry = MakeEntry(tiff, type, values, static_cast<size_t>(at));
        if (entry) {
            metadata.SetEntry(prefix + Image::MetadataTagName(tag), entry);
        }
    }
}

} // namespace

bool ReadExifTags(const uint8_t* tiff, size_t size, Image::IMetadata& metadata)
{
    if (tiff == nullptr || size < 8) {
        return false;
    }
    bool bigEndian = false;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        bigEndian = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        bigEndian = true;
    } else {
        return false;
    }
    const CTiffData data(tiff, size, bigEndian);
    // The number is read in the order just chosen, so the two must agree: "MM" followed by 2A 00
    // gives 0x2A00 and is refused.
    if (data.U16(2) != 42) {
        return false;
    }
    uint64_t exif = 0;
    uint64_t gps = 0;
    ReadDirectory(data, data.U32(4), u"ifd/", metadata, &exif, &gps);
    // Zero means that no pointer was found; offset 0 is the header and cannot be a directory.
    if (exif != 0) {
        ReadDirectory(data, exif, u"ifd/exif/", metadata, nullptr, nullptr);
    }
    if (gps != 0) {
        ReadDirectory(data, gps, u"ifd/gps/", metadata, nullptr, nullptr);
    }
    return true;
}

const uint8_t* ExifTiffData(const uint8_t* segment, size_t segmentSize, size_t& tiffSize)
{
    static constexpr uint8_t Signature[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Set before the tests so that a null result comes with size 0.
    tiffSize = 0;
    if (segment == nullptr || segmentSize < sizeof(Signature) ||
        std::memcmp(segment, Signature, sizeof(Signature)) != 0) {
        return nullptr;
    }
    tiffSize = segmentSize - sizeof(Signature);
    // Points into the caller's segment, so it is valid only as long as that memory is.
    return segment + sizeof(Signature);
}

} // namespace Jpeg
