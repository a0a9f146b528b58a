// Version information of a module: the ".ventrel_verinfo" section of an ELF64 file.
//
// The file is outside data: every offset, size and count is checked against the
// file's size before it is used, in 64-bit arithmetic that cannot wrap.
#include "Vtrl/verinfo.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Vtrl/diskfile.h"

// Finds a module's version entries by walking ELF64 section headers and turns them into key and
// value pairs. The path constructor and FromBytes both wrap their input in a CByteSource and hand
// it to a CVerInfoReader used for one Read. Read goes from the file header to the section table,
// on to the section names and then to the matching section, checking the numbers from one stage
// before the next relies on them. A file without a section table, section names or a matching
// section gives a result with no entries, while a malformed one is reported as
// ERR_BAD_MODULE_FILE.
VTRL_MODULE_VERSION_INFO("OriginalFilename", "libventrel.so");

namespace Vtrl {

namespace {

constexpr uint64_t ElfHeaderSize = 64;
constexpr uint64_t SectionHeaderSize = 64; // the fields read; entries may be longer
constexpr uint64_t MaxSectionHeaderEntry = 256;
// Together with MaxSectionHeaderEntry this caps the table held in memory at 65536 * 256 bytes, 16
// MiB.
constexpr uint64_t MaxSections = 65536;
constexpr uint32_t SectionTypeStrtab = 3;
constexpr uint32_t SectionTypeNobits = 8;
constexpr uint16_t SectionIndexExtended = 0xFFFF;

uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const unsigned char* p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Le64(const unsigned char* p)
{
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

struct CSection {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

CSection DecodeSection(const unsigned char* p)
{
    // Bytes 8 to 23 hold the section's flags and address, which the search does not need.
    return CSection{Le32(p), Le32(p + 4), Le64(p + 24), Le64(p + 32), Le32(p + 40)};
}

// Random access to the bytes of a module file.
class CByteSource {
public:
    virtual ~CByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly `count` bytes at `offset`; the caller has checked the bounds.
    virtual void ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
};

class CMemorySource : public CByteSource {
public:
    // Keeps only the pointer, so the caller's bytes must outlive the source.
    CMemorySource(const void* data, size_t size) : m_data(static_cast<const unsigned char*>(data)), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    void ReadAt(uint64_t offset, void* buffer, size_t count) override
    {
        CheckInternal(offset <= m_size && count <= m_size - offset);
        if (count != 0) {
            std::memcpy(buffer, m_data + offset, count);
        }
    }

private:
    const unsigned char* m_data;
    size_t m_size;
};

class CFileSource : public CByteSource {
public:
    explicit CFileSource(const CUnicodeString& path) : m_file(path, FO_Read | FO_ShareRead)
    {
        // The size is taken once, so later bounds checks use this value even if the file changes;
        // a file that has shrunk shows up as a short read in ReadAt.
        m_size = static_cast<uint64_t>(m_file.GetLength());
    }
    uint64_t Size() const override { return m_size; }
    void ReadAt(uint64_t offset, void* buffer, size_t count) override
    {
        CheckInternal(offset <= m_size && count <= m_size - offset);
        m_file.Seek(static_cast<int64_t>(offset), SO_Begin);
        if (m_file.Read(buffer, static_cast<int64_t>(count)) != static_cast<int64_t>(count)) {
            // The file was cut while we read it.
            GenerateCheck(ERR_BAD_MODULE_FILE, m_file.GetName());
        }
    }

private:
    CFile m_file;
    uint64_t m_size = 0;
};

bool FitsIn(uint64_t offset, uint64_t size, uint64_t total)
{
    // Compares by subtraction because offset + size could wrap: an offset of 2^64 - 8 with size 16
    // would add up to 8 and seem to fit.
    return offset <= total && size <= total - offset;
}

} // namespace

// Holds references to the source and the name, so both must outlive it. Section decodes from
// m_table and works only after Read has filled it; ReadSection goes to the source and serves the
// one header needed before that.
class CVerInfoReader {
public:
    CVerInfoReader(CByteSource& source, const CUnicodeString& name) : m_source(source), m_name(name) {}

    CVerInfo Read()
    {
        CVerInfo info;
        const uint64_t fileSize = m_source.Size();
        Check(fileSize >= ElfHeaderSize);
        unsigned char header[ElfHeaderSize];
        m_source.ReadAt(0, header, sizeof header);
        Check(std::memcmp(header,
                          "\x7F"
                          "ELF",
                          4) == 0);
        Check(header[4] == 2 && header[5] == 1 && header[6] == 1); // ELF64, little-endian, version 1
        const uint64_t tableOffset = Le64(header + 0x28);
        const uint64_t entrySize = Le16(header + 0x3A);
        uint64_t count = Le16(header + 0x3C);
        uint64_t namesIndex = Le16(header + 0x3E);
        if (tableOffset == 0) {
            return info; // no section table (a stripped file): nothing to find
        }
        Check(entrySize >= SectionHeaderSize && entrySize <= MaxSectionHeaderEntry);
        // Room for one entry must be proved first: the extended numbering below reads entry 0, and
        // the later fileSize - tableOffset must not wrap.
        Check(FitsIn(tableOffset, entrySize, fileSize));
        if (count == 0 || namesIndex == SectionIndexExtended) {
            // Extended numbering: the real values sit in the first section header.
            const CSection first = ReadSection(tableOffset, entrySize, 0);
            if (count == 0) {
                count = first.size;
            }
            if (namesIndex == SectionIndexExtended) {
                namesIndex = first.link;
            }
        }
        // Dividing avoids the overflow of count * entrySize, as an extended count can be any
        // 64-bit value. With 1000 bytes after tableOffset and 64-byte entries, at most 15 sections
        // pass.
        Check(count >= 1 && count <= MaxSections && count <= (fileSize - tableOffset) / entrySize);
        m_table.resize(static_cast<size_t>(count * entrySize));
        m_source.ReadAt(tableOffset, m_table.data(), m_table.size());
        if (namesIndex == 0) {
            return info; // no section names
        }
        Check(namesIndex < count);
        const CSection names = Section(namesIndex, entrySize);
        Check(names.type == SectionTypeStrtab && FitsIn(names.offset, names.size, fileSize));

        constexpr size_t wantedLength = sizeof VersionInfoSectionName; // with its zero byte
        // Entry 0 is reserved in ELF and describes no real section.
        for (uint64_t i = 1; i < count; ++i) {
            const CSection section = Section(i, entrySize);
            // Keeps the subtraction below from wrapping. Name offset 0 is let through for an empty
            // name table, where 0 - 0 leaves too few bytes and the section is skipped.
            Check(section.name < names.size || section.name == 0);
            if (names.size - section.name < wantedLength) {
                continue;
            }
            char candidate[wantedLength];
            m_source.ReadAt(names.offset + section.name, candidate, wantedLength);
            // Comparing the zero byte too makes this a whole-name match, so a longer name that
            // merely begins the same way is passed over.
            if (std::memcmp(candidate, VersionInfoSectionName, wantedLength) != 0) {
                continue;
            }
            // Only the matching section is held to these rules. A NOBITS section occupies no bytes
            // in the file, and the size cap comes before the allocation it limits.
            Check(section.type != SectionTypeNobits && section.size <= MaxVersionInfoSize &&
                  FitsIn(section.offset, section.size, fileSize));
            std::string content(static_cast<size_t>(section.size), '\0');
            m_source.ReadAt(section.offset, content.data(), content.size());
            ParseEntries(content, info);
            // The first match ends the search. An empty section still sets this flag, which tells
            // it apart from a file that has no such section.
            info.m_hasSection = true;
            return info;
        }
        return info;
    }

private:
    void Check(bool condition) const
    {
        if (!condition) {
            GenerateCheck(ERR_BAD_MODULE_FILE, m_name);
        }
    }

    CSection ReadSection(uint64_t tableOffset, uint64_t entrySize, uint64_t index)
    {
        unsigned char bytes[SectionHeaderSize];
        m_source.ReadAt(tableOffset + index * entrySize, bytes, sizeof bytes);
        return DecodeSection(bytes);
    }

    CSection Section(uint64_t index, uint64_t entrySize) const
    {
        return DecodeSection(m_table.data() + index * entrySize);
    }

    // Splits zero-terminated "key=value" entries at their first equals sign: "A=1", two zero
    // bytes, "B=x=y" and a zero give (A, 1) and (B, x=y). An empty value is accepted; an empty
    // key, a missing equals sign or a last entry without its zero is a bad file. Repeated keys are
    // kept in file order.
    void ParseEntries(std::string_view content, CVerInfo& info) const
    {
        size_t start = 0;
        while (start < content.size()) {
            if (content[start] == '\0') {
                ++start; // padding between entries
                continue;
            }
            const size_t end = content.find('\0', start);
            Check(end != std::string_view::npos);
            const std::string_view entry = content.substr(start, end - start);
            const size_t equals = entry.find('=');
            Check(equals != std::string_view::npos && equals > 0);
            info.m_entries.emplace_back(CUnicodeString::FromUtf8(entry.substr(0, equals)),
                                        CUnicodeString::FromUtf8(entry.substr(equals + 1)));
            start = end + 1;
        }
    }

    CByteSource& m_source;
    const CUnicodeString& m_name;
    std::vector<unsigned char> m_table;
};

CVerInfo::CVerInfo(const CUnicodeString& modulePath)
{
    CFileSource source(modulePath);
    *this = CVerInfoReader(source, modulePath).Read();
}

// The name serves only to identify the data in error reports. Null data is allowed with size 0,
// which Read then rejects as shorter than an ELF header.
CVerInfo CVerInfo::FromBytes(const void* data, size_t size, const CUnicodeString& name)
{
    CheckInternal(data != nullptr || size == 0);
    CMemorySource source(data, size);
    return CVerInfoReader(source, name).Read();
}

CUnicodeString CVerInfo::GetString(const CUnicodeString& key) const
{
    // A linear search in file order, so the first of several entries with the same key wins.
    for (const auto& [entryKey, value] : m_entries) {
        if (entryKey == key) {
            return value;
        }
    }
    return {};
}

} // namespace Vtrl
