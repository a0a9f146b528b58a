// Metadata of the format modules: entries for the facts of a file, and the bounded reader of TIFF
// directories that files their tags.
#include "common/metadatafill.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "Vtrl/array.h"
#include "Vtrl/rational.h"

namespace Formats {

namespace {

// TIFF field types. Types 1 to 12 are the metadata kinds themselves.
enum : uint16_t {
    // The numbers are those stored in the type field of a directory entry. A number not listed
    // here gets size 0 from TypeSize, and its entry is skipped.
    TypeByte = 1,
    TypeAscii = 2,
    TypeShort = 3,
    TypeLong = 4,
    TypeRational = 5,
    TypeSByte = 6,
    TypeUndefined = 7,
    TypeSShort = 8,
    TypeSLong = 9,
    TypeSRational = 10,
    TypeFloat = 11,
    TypeDouble = 12,
    TypeIfd = 13,
    TypeLong8 = 16,
    TypeSLong8 = 17,
    TypeIfd8 = 18,
};

// Bytes taken by one value of the type, or 0 for an unknown type. ReadDirectory depends on the 0
// to drop such entries before it divides by the size. A rational counts as 8 because it is two
// 4-byte numbers.
int64_t TypeSize(uint16_t type)
{
    switch (type) {
    case TypeByte:
    case TypeAscii:
    case TypeSByte:
    case TypeUndefined:
        return 1;
    case TypeShort:
    case TypeSShort:
        return 2;
    case TypeLong:
    case TypeSLong:
    case TypeFloat:
    case TypeIfd:
        return 4;
    case TypeRational:
    case TypeSRational:
    case TypeDouble:
    case TypeLong8:
    case TypeSLong8:
    case TypeIfd8:
        return 8;
    default:
        return 0;
    }
}

// Descriptive tags of an image directory; the others describe the pixel layout.
bool IsDescriptiveImageTag(uint32_t tag)
{
    switch (tag) {
    case 269: // document name
    case 270: // image description
    case TagMake:
    case TagModel:
    case TagOrientation:
    case 282: // x resolution
    case 283: // y resolution
    case 285: // page name
    case 296: // resolution unit
    case 297: // page number
    case TagSoftware:
    case 306:   // date and time
    case 315:   // artist
    case 316:   // host computer
    case 33432: // copyright
        return true;
    default:
        return false;
    }
}

// One value array in the structure's byte order.
class CValues {
public:
    // Keeps only the pointer, with no length: the caller keeps the bytes alive and the indexes
    // inside them.
    CValues(const uint8_t* bytes, bool littleEndian) : m_bytes(bytes), m_little(littleEndian) {}
    // `index` counts values of `size` bytes, not bytes, so index 1 with size 4 reads bytes 4 to 7.
    // `size` is at most 8.
    uint64_t Unsigned(int64_t index, int64_t size) const
    {
        const uint8_t* p = m_bytes + index * size;
        uint64_t value = 0;
        for (int64_t i = 0; i < size; ++i) {
            // Takes the bytes from the least significant up, whatever the order in the file: 34 12
            // in little-endian and 12 34 in big-endian order both give 0x1234.
            const uint64_t byte = p[m_little ? i : size - 1 - i];
            value |= byte << (8 * i);
        }
        return value;
    }
    int64_t Signed(int64_t index, int64_t size) const
    {
        const uint64_t value = Unsigned(index, size);
        const int bits = static_cast<int>(size * 8);
        // A 64-bit pattern already fills the result, so it needs no sign extension.
        if (bits == 64) {
            return static_cast<int64_t>(value);
        }
        const uint64_t sign = uint64_t{1} << (bits - 1);
        // Flipping the sign bit and subtracting it extends the sign. For one byte, 0xFF becomes
        // 127 - 128 = -1, while 0x7F becomes 255 - 128 = 127.
        return static_cast<int64_t>((value ^ sign) - sign);
    }
    const uint8_t* Bytes() const { return m_bytes; }

private:
    const uint8_t* m_bytes;
    bool m_little;
};

// The fraction num/den reduced, when it fits the library's 32-bit fractions.
bool MakeFraction(int64_t numerator, int64_t denominator, Vtrl::rational& out)
{
    // A zero denominator has no value as a fraction; it is refused here, which also keeps the
    // divisor below from being 0.
    if (denominator == 0) {
        return false;
    }
    // The sign moves to the numerator, so 3/-4 becomes -3/4. The callers pass numbers of at most
    // 32 bits, so the negation cannot overflow 64.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    // Reducing comes before the range test, so that more fractions fit: 4294967290/10 is too large
    // as stored but becomes 429496729/1. A zero numerator gives 0/1.
    const int64_t divisor = std::gcd(numerator < 0 ? -numerator : numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
    if (numerator < std::numeric_limits<int32_t>::min() || numerator > std::numeric_limits<int32_t>::max() ||
        denominator > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    out = Vtrl::rational::safeMake(numerator, denominator);
    return true;
}

Vtrl::CPtr<Image::IMetadataEntry> NewEntry()
{
    return Vtrl::CreateObject<Image::IMetadataEntry>(u"Image.MetadataEntry");
}

// The entry for `count` values of `type` at `bytes`, or null when the values have no faithful form.
Vtrl::CPtr<Image::IMetadataEntry> MakeEntry(uint16_t type, int64_t count, const CValues& values)
{
    const int64_t size = TypeSize(type);
    Vtrl::CPtr<Image::IMetadataEntry> entry;
    switch (type) {
    case TypeByte:
    case TypeShort:
    case TypeLong:
    case TypeIfd:
    case TypeLong8:
    case TypeIfd8: {
        Vtrl::CArray<int64_t> integers;
        for (int64_t i = 0; i < count; ++i) {
            const uint64_t value = values.Unsigned(i, size);
            // Entries hold signed 64-bit integers, so an unsigned value of 2^63 or more has no
            // faithful form and the whole entry is given up. Only the 8-byte types can reach this.
            if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return nullptr;
            }
            integers.Add(static_cast<int64_t>(value));
        }
        entry = NewEntry();
        // Byte, short and long keep their own type number. The directory offsets and the 8-byte
        // integers have none among the metadata kinds and are filed as long.
        entry->SetIntegers(integers, type <= TypeLong ? int32_t{type} : int32_t{Image::MT_Long});
        return entry;
    }
    case TypeSByte:
    case TypeSShort:
    case TypeSLong:
    case TypeSLong8: {
        Vtrl::CArray<int64_t> integers;
        for (int64_t i = 0; i < count; ++i) {
            integers.Add(values.Signed(i, size));
        }
        entry = NewEntry();
        // The 8-byte signed type is filed as MT_SLong, and the smaller ones keep their number.
        entry->SetIntegers(integers, type == TypeSLong8 ? int32_t{Image::MT_SLong} : int32_t{type});
        return entry;
    }
    case TypeRational:
    case TypeSRational: {
        Vtrl::CArray<Vtrl::rational> fractions;
        for (int64_t i = 0; i < count; ++i) {
            const bool isSigned = type == TypeSRational;
            // Fraction i occupies the 4-byte numbers 2i and 2i + 1, so the index steps in halves
            // of a rational.
            const int64_t numerator =
                isSigned ? values.Signed(2 * i, 4) : static_cast<int64_t>(values.Unsigned(2 * i, 4));
            const int64_t denominator =
                isSigned ? values.Signed(2 * i + 1, 4) : static_cast<int64_t>(values.Unsigned(2 * i + 1, 4));
            Vtrl::rational fraction;
            // One fraction that cannot be held drops the whole entry, since leaving it out would
            // shift the values after it.
            if (!MakeFraction(numerator, denominator, fraction)) {
                return nullptr;
            }
            fractions.Add(fraction);
        }
        entry = NewEntry();
        entry->SetRationals(fractions, type);
        return entry;
    }
    case TypeFloat:
    case TypeDouble: {
        Vtrl::CArray<double> doubles;
        for (int64_t i = 0; i < count; ++i) {
            // The bytes are first put in order as an integer. Copying its bits into the floating
            // type then gives the value without breaking the aliasing rules.
            const uint64_t bits = values.Unsigned(i, size);
            if (type == TypeFloat) {
                float value;
                const uint32_t bits32 = static_cast<uint32_t>(bits);
                std::memcpy(&value, &bits32, sizeof value);
                doubles.Add(value);
            } else {
                double value;
                std::memcpy(&value, &bits, sizeof value);
                doubles.Add(value);
            }
        }
        entry = NewEntry();
        entry->SetDoubles(doubles, type);
        return entry;
    }
    case TypeAscii: {
        // One or more texts, each ended by a zero byte (the last one's may be missing).
        Vtrl::CArray<Vtrl::CUnicodeString> texts;
        const char* chars = reinterpret_cast<const char*>(values.Bytes());
        int64_t start = 0;
        // The loop runs one step past the last byte to end a text that has no zero. For "AB", a
        // zero and "CD" (count 5) it adds "AB" at i = 2 and "CD" at i = 5. Testing i == count
        // first keeps chars[count] from being read.
        for (int64_t i = 0; i <= count; ++i) {
            if (i == count || chars[i] == '\0') {
                // Empty texts, such as those from padding zeros, are left out.
                if (i > start) {
                    texts.Add(Vtrl::CUnicodeString::FromUtf8(std::string_view(chars + start, size_t(i - start))));
                }
                start = i + 1;
            }
        }
        // A value of zero bytes alone leaves no text, so no entry is made.
        if (texts.IsEmpty()) {
            return nullptr;
        }
        entry = NewEntry();
        entry->SetStrings(texts, Image::MT_Ascii);
        return entry;
    }
    case TypeUndefined:
        entry = NewEntry();
        // The bytes are handed over as stored, with no byte order applied, because their meaning
        // is not known here.
        entry->SetBytes(values.Bytes(), static_cast<int32_t>(count), Image::MT_Undefined);
        return entry;
    default:
        return nullptr;
    }
}

// The kind of directory being read, which decides the tags that are filed and the path they are
// filed under.
enum class TDirectory { Image, Exif, Gps };

// Walks an image directory and the Exif and GPS directories it points to, and files their tags in
// `root`. Damage is not an error here: what cannot be read is left out, and the rest is kept.
class CIfdReader {
public:
    CIfdReader(const CTiffStructure& structure, Image::IMetadata& root) : m_s(structure), m_root(root) {}

    void ReadImageDirectory(uint64_t offset)
    {
        // 0 stands for not found. No directory can start there, because the structure's header
        // does.
        uint64_t exifOffset = 0;
        uint64_t gpsOffset = 0;
        ReadDirectory(offset, TDirectory::Image, &exifOffset, &gpsOffset);
        // Each followed once, and never the directory they came from.
        if (exifOffset != 0 && exifOffset != offset) {
            // The null pointers are never written through, as ReadDirectory stores the offsets for
            // an image directory only. This also keeps the walk to one level, so directories that
            // point at each other cannot make it loop.
            ReadDirectory(exifOffset, TDirectory::Exif, nullptr, nullptr);
        }
        if (gpsOffset != 0 && gpsOffset != offset && gpsOffset != exifOffset) {
            ReadDirectory(gpsOffset, TDirectory::Gps, nullptr, nullptr);
        }
    }

private:
    uint64_t Number(const uint8_t* p, int size) const { return CValues(p, m_s.LittleEndian).Unsigned(0, size); }

    // Offsets in the structure count from its header, so the base is added: with base 12, offset 8
    // is byte 20 of the source. The base must not be negative, which ReadTiffHeader ensures.
    bool ReadAt(uint64_t offset, void* buffer, uint64_t count) const
    {
        CByteSource& source = *m_s.Source;
        const uint64_t base = static_cast<uint64_t>(m_s.Base);
        // The comparison is made by subtraction, since an offset near 2^64 would wrap round if the
        // base were added first.
        if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - base) {
            return false;
        }
        const uint64_t at = base + offset;
        // Contains is asked first, so that both casts to signed values are within the size of the
        // source.
        return source.Contains(at, count) &&
               source.ReadExactAt(static_cast<int64_t>(at), buffer, static_cast<int64_t>(count));
    }

    void ReadDirectory(uint64_t offset, TDirectory directory, uint64_t* exifOffset, uint64_t* gpsOffset)
    {
        // An entry is tag (2 bytes), type (2), count and value field. The last two take 4 bytes
        // each in the classic form and 8 in BigTIFF, which makes 12 or 20 bytes.
        const int countSize = m_s.BigTiff ? 8 : 2;
        const int entrySize = m_s.BigTiff ? 20 : 12;
        const int fieldSize = m_s.BigTiff ? 8 : 4;
        uint8_t countBytes[8];
        if (!ReadAt(offset, countBytes, static_cast<uint64_t>(countSize))) {
            return;
        }
        const uint64_t entries = Number(countBytes, countSize);
        // The count comes from the file and may have 64 bits, so it is limited before the table is
        // allocated from it.
        if (entries == 0 || entries > static_cast<uint64_t>(MaxIfdEntries)) {
            return;
        }
        std::vector<uint8_t> table(static_cast<size_t>(entries) * static_cast<size_t>(entrySize));
        // The sum cannot wrap, because the count was just read at `offset`. The table is read
        // whole or not at all, so a truncated directory files nothing.
        if (!ReadAt(offset + static_cast<uint64_t>(countSize), table.data(), table.size())) {
            return;
        }
        // Declared outside the loop so that its storage is reused from entry to entry.
        std::vector<uint8_t> value;
        for (uint64_t i = 0; i < entries; ++i) {
            const uint8_t* e = table.data() + i * static_cast<uint64_t>(entrySize);
            const uint32_t tag = static_cast<uint32_t>(Number(e, 2));
            const uint16_t type = static_cast<uint16_t>(Number(e + 2, 2));
            const uint64_t count = Number(e + 4, m_s.BigTiff ? 8 : 4);
            const uint8_t* field = e + (m_s.BigTiff ? 12 : 8);
            const int64_t size = TypeSize(type);
            // The size is tested for 0 before the division. Dividing the limit, and not
            // multiplying the count, keeps a huge count from overflowing, so the product below is
            // within MaxTagValueBytes.
            if (size == 0 || count == 0 || count > static_cast<uint64_t>(MaxTagValueBytes / size)) {
                continue;
            }
            const uint64_t bytes = count * static_cast<uint64_t>(size);
            value.resize(static_cast<size_t>(bytes));
            // A value that fits the field is stored in it, from its first byte in either byte
            // order; otherwise the field holds its offset. In the classic form two shorts (4
            // bytes) are in place, and three (6 bytes) are elsewhere.
            if (bytes <= static_cast<uint64_t>(fieldSize)) {
                std::memcpy(value.data(), field, static_cast<size_t>(bytes));
            } else if (!ReadAt(Number(field, fieldSize), value.data(), bytes)) {
                // Only this entry is lost when its value lies outside the source; the entries
                // after it are still read.
                continue;
            }
            // Points into `value`, which the next round resizes, so it must not be kept beyond
            // this one.
            const CValues values(value.data(), m_s.LittleEndian);
            // The two directory pointers are taken out before the filing test, so they do not
            // become entries themselves. If a tag occurs twice, the later valid offset is used.
            if (directory == TDirectory::Image && (tag == TagExifIfd || tag == TagGpsIfd)) {
                // Anything other than a single unsigned offset is ignored, and the offset found so
                // far stays as it was.
                if (count == 1 && (type == TypeLong || type == TypeIfd || type == TypeLong8 || type == TypeIfd8)) {
                    *(tag == TagExifIfd ? exifOffset : gpsOffset) = values.Unsigned(0, size);
                }
                continue;
            }
            if (!Files(directory, tag)) {
                continue;
            }
            Vtrl::CPtr<Image::IMetadataEntry> entry = MakeEntry(type, static_cast<int64_t>(count), values);
            if (!entry.IsNull()) {
                m_root.SetEntry(Path(directory, static_cast<int32_t>(tag)), entry);
            }
        }
    }

    static bool Files(TDirectory directory, uint32_t tag)
    {
        switch (directory) {
        case TDirectory::Image:
            return IsDescriptiveImageTag(tag);
        case TDirectory::Exif:
            // The maker note is the camera maker's private block; the interoperability directory is
            // not followed.
            return tag != 37500 && tag != 40965;
        case TDirectory::Gps:
            return true;
        }
        return false;
    }

    // Exif and GPS tags get branches of their own, so the same tag number in two directories does
    // not meet on one path.
    static Vtrl::CUnicodeString Path(TDirectory directory, int32_t tag)
    {
        switch (directory) {
        case TDirectory::Image:
            return ImageTagPath(tag);
        case TDirectory::Exif:
            return Vtrl::CUnicodeString(u"/ifd/exif/") + Image::MetadataTagName(tag);
        case TDirectory::Gps:
            return Vtrl::CUnicodeString(u"/ifd/gps/") + Image::MetadataTagName(tag);
        }
        return {};
    }

    // Held by reference, as is the root, so both must outlive the reader. FillMetadataFromIfd uses
    // the reader within a single expression.
    const CTiffStructure& m_s;
    Image::IMetadata& m_root;
};

} // namespace

Vtrl::CPtr<Image::IMetadata> NewRootMetadata()
{
    return Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
}

void SetIntegerEntry(Image::IMetadata& root, const Vtrl::CUnicodeString& path, int64_t value, int32_t type)
{
    Vtrl::CPtr<Image::IMetadataEntry> entry = NewEntry();
    entry->SetInteger(value, type);
    root.SetEntry(path, entry);
}

void SetTextEntry(Image::IMetadata& root, const Vtrl::CUnicodeString& path, const Vtrl::CUnicodeString& text)
{
    Vtrl::CPtr<Image::IMetadataEntry> entry = NewEntry();
    entry->SetString(text, Image::MT_Ascii);
    root.SetEntry(path, entry);
}

void SetSourceFileFormat(Image::IMetadata& root, int32_t formatId)
{
    SetIntegerEntry(root, u"img/sourceFileFormat", formatId, Image::MT_Long);
}

Vtrl::CUnicodeString ImageTagPath(int32_t tag)
{
    return Vtrl::CUnicodeString(u"/ifd/") + Image::MetadataTagName(tag);
}

// Accepts the classic and the BigTIFF header at `base`. `firstIfd` is set only on success, but
// `structure` may be partly filled when the version is refused, so callers use it only after true.
bool ReadTiffHeader(CByteSource& source, int64_t base, CTiffStructure& structure, uint64_t& firstIfd)
{
    uint8_t header[16];
    // Only the 8 bytes of the classic header are required here. The other 8 are read once the
    // version calls for them, so a short classic structure is not refused.
    if (base < 0 || !source.ReadExactAt(base, header, 8)) {
        return false;
    }
    bool little;
    if (header[0] == 'I' && header[1] == 'I') {
        little = true;
    } else if (header[0] == 'M' && header[1] == 'M') {
        little = false;
    } else {
        return false;
    }
    const CValues values(header, little);
    // The index counts values of the given size: this is bytes 2 and 3, and the classic offset
    // below, index 1 of size 4, is bytes 4 to 7.
    const uint64_t version = values.Unsigned(1, 2);
    structure.Source = &source;
    structure.Base = base;
    structure.LittleEndian = little;
    if (version == 42) {
        structure.BigTiff = false;
        firstIfd = values.Unsigned(1, 4);
        return true;
    }
    // BigTIFF: version 43, offset size 8, a zero word, then the 8-byte offset.
    if (version == 43 && source.ReadExactAt(base + 8, header + 8, 8) && values.Unsigned(2, 2) == 8 &&
        values.Unsigned(3, 2) == 0) {
        structure.BigTiff = true;
        // Index 1 of size 8 is bytes 8 to 15, the part read in the condition above.
        firstIfd = values.Unsigned(1, 8);
        return true;
    }
    return false;
}

void FillMetadataFromIfd(const CTiffStructure& structure, uint64_t ifdOffset, Image::IMetadata& root)
{
    Vtrl::CheckInternal(structure.Source != nullptr);
    CIfdReader(structure, root).ReadImageDirectory(ifdOffset);
}

void FillMetadataFromExif(const uint8_t* data, size_t size, Image::IMetadata& root)
{
    static constexpr uint8_t prefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Exif data in a JPEG segment starts with these six bytes. Offsets count from the TIFF header
    // after them, so they are removed before the source is made with base 0. The size is tested
    // first, so that a shorter block is not read past its end.
    if (size >= sizeof prefix && std::memcmp(data, prefix, sizeof prefix) == 0) {
        data += sizeof prefix;
        size -= sizeof prefix;
    }
    // A view is enough, because the source is used only within this call, while the caller's data
    // is there.
    Vtrl::CPtr<CByteSource> source = ViewMemorySource(data, size, u"EXIF");
    CTiffStructure structure;
    uint64_t firstIfd = 0;
    // Data without a valid header is passed over silently, and the root stays as it was.
    if (ReadTiffHeader(*source, 0, structure, firstIfd)) {
        FillMetadataFromIfd(structure, firstIfd, root);
    }
}

bool GetIntegerEntry(const Vtrl::CPtr<Image::IMetadata>& root, const Vtrl::CUnicodeString& path, int64_t& value)
{
    if (root.IsNull()) {
        return false;
    }
    const Vtrl::CPtr<Image::IMetadataEntry> entry = root->GetEntry(path);
    // False covers a missing entry as well as one that GetInteger refuses, so a caller cannot tell
    // the two apart.
    return !entry.IsNull() && entry->GetInteger(value);
}

bool GetTextEntry(const Vtrl::CPtr<Image::IMetadata>& root, const Vtrl::CUnicodeString& path,
                  Vtrl::CUnicodeString& text)
{
    // A page without metadata is an ordinary case for callers, so a null root counts as a missing
    // entry and not as an error.
    if (root.IsNull()) {
        return false;
    }
    const Vtrl::CPtr<Image::IMetadataEntry> entry = root->GetEntry(path);
    return !entry.IsNull() && entry->GetString(text);
}

} // namespace Formats
