// The byte sources of the format modules: a file read under a lock, or bytes in memory.
#include "common/bytesource.h"

#include <algorithm>
#include <cstring>

namespace Formats {

namespace {

// Keeps the file open for as long as the source lives. Readers on several threads share its single
// position because each read does its own seek under the mutex.
class CFileSource final : public CByteSource {
public:
    // The base class is initialised before the members, so the name is read while `file` still
    // owns the object and only then is it moved into m_file.
    CFileSource(Vtrl::CPtrOwner<Vtrl::CFile> file, int64_t size)
        : CByteSource(file->GetName(), size), m_file(std::move(file))
    {
    }

    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override
    {
        if (offset < 0 || count <= 0 || offset >= GetSize()) {
            return 0;
        }
        // The test above leaves at least one byte after `offset`, so the clamp stays positive:
        // size 100, offset 90 and count 20 give 10.
        count = std::min(count, GetSize() - offset);
        // One position for every reader: seek and read together.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_file->Seek(offset, Vtrl::SO_Begin);
        return m_file->Read(buffer, count);
    }

private:
    std::mutex m_mutex;
    Vtrl::CPtrOwner<Vtrl::CFile> m_file;
};

// Serves bytes in memory, either its own copy or the caller's. m_data is the pointer that reads
// use in both cases.
class CMemorySource final : public CByteSource {
public:
    CMemorySource(const void* data, size_t size, const Vtrl::CUnicodeString& name, bool copy)
        : CByteSource(name, static_cast<int64_t>(size))
    {
        if (copy) {
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            m_copy.assign(bytes, bytes + size);
            // m_data points into m_copy, so the vector must not change after this.
            m_data = m_copy.data();
        } else {
            m_data = static_cast<const uint8_t*>(data);
        }
    }

    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override
    {
        if (offset < 0 || count <= 0 || offset >= GetSize()) {
            return 0;
        }
        count = std::min(count, GetSize() - offset);
        // No lock is needed: there is no shared position, and the bytes stay unchanged while the
        // source lives.
        std::memcpy(buffer, m_data + offset, static_cast<size_t>(count));
        return count;
    }

private:
    std::vector<uint8_t> m_copy;
    const uint8_t* m_data = nullptr;
};

} // namespace

Vtrl::CPtr<CByteSource> OpenFileSource(const Vtrl::CUnicodeString& fileName)
{
    Vtrl::CPtrOwner<Vtrl::CFile> file(new Vtrl::CFile(fileName, Vtrl::FO_Read | Vtrl::FO_ShareRead));
    // The length is taken in its own statement because `file` is moved away in the next one.
    const int64_t size = file->GetLength();
    return Vtrl::CPtr<CByteSource>(new CFileSource(std::move(file), size));
}

Vtrl::CPtr<CByteSource> CopyMemorySource(const void* data, size_t size, const Vtrl::CUnicodeString& name)
{
    return Vtrl::CPtr<CByteSource>(new CMemorySource(data, size, name, true));
}

Vtrl::CPtr<CByteSource> ViewMemorySource(const void* data, size_t size, const Vtrl::CUnicodeString& name)
{
    return Vtrl::CPtr<CByteSource>(new CMemorySource(data, size, name, false));
}

std::vector<uint8_t> ReadFileHeader(const Vtrl::CUnicodeString& fileName, size_t count)
{
    Vtrl::CFile file(fileName, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    std::vector<uint8_t> header(count);
    const int64_t got = file.Read(header.data(), static_cast<int64_t>(count));
    // Cuts the buffer to what was read: a 10-byte file asked for 16 bytes gives a vector of 10.
    header.resize(static_cast<size_t>(got));
    return header;
}

} // namespace Formats
