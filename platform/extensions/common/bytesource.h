// The bytes of an image file as the format modules read them: random access, bounded by a size fixed at
// open, safe to share between the pages of one file.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Vtrl/diskfile.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/unicodestring.h"

namespace Formats {

// Readers of a file's bytes (decoders, tag parsers) hold one counted source; each keeps its own
// position, so the pages of one file may be read from different threads. The size is taken once,
// when the source is made: a file that grows later is read only up to it, one that shrinks gives
// short reads, which the readers treat as damage.
class CByteSource : public virtual Vtrl::IObject {
public:
    // The name given in errors (the file name; the caller's name for bytes in memory).
    const Vtrl::CUnicodeString& GetName() const { return m_name; }
    int64_t GetSize() const { return m_size; }
    // Reads up to `count` bytes at `offset` into `buffer`; fewer only at the end of the bytes (none
    // at or past it, or for a negative offset). Thread-safe.
    virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count) = 0;
    // Whether `count` bytes at `offset` lie inside the bytes (64-bit, without overflow).
    bool Contains(uint64_t offset, uint64_t count) const
    {
        const uint64_t size = static_cast<uint64_t>(m_size);
        return offset <= size && count <= size - offset;
    }
    // Reads exactly `count` bytes at `offset`; false when fewer are there.
    bool ReadExactAt(int64_t offset, void* buffer, int64_t count) { return ReadAt(offset, buffer, count) == count; }

protected:
    CByteSource(Vtrl::CUnicodeString name, int64_t size) : m_name(std::move(name)), m_size(size) {}

private:
    const Vtrl::CUnicodeString m_name;
    const int64_t m_size;
};

// The bytes of the file `fileName`, opened read-only (open flags 33). A missing or unreadable file
// raises Vtrl::CFileException.
Vtrl::CPtr<CByteSource> OpenFileSource(const Vtrl::CUnicodeString& fileName);

// A copy of `size` bytes at `data`, named `name` in errors.
Vtrl::CPtr<CByteSource> CopyMemorySource(const void* data, size_t size, const Vtrl::CUnicodeString& name);

// Bytes the caller keeps alive and unchanged while the source lives (fuzzing, benchmarks).
Vtrl::CPtr<CByteSource> ViewMemorySource(const void* data, size_t size, const Vtrl::CUnicodeString& name);

// Reads the first `count` bytes of the file `fileName` (fewer when it is shorter): the header
// a content test looks at. A missing or unreadable file raises Vtrl::CFileException.
std::vector<uint8_t> ReadFileHeader(const Vtrl::CUnicodeString& fileName, size_t count);

} // namespace Formats
