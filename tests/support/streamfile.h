// Test and fuzz support: a read-only file over bytes whose length is not known, as a
// pipe or network stream is, and the bytes an object's archive form takes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/file.h"
#include "Vtrl/memoryfile.h"

namespace TestSupport {

// GetLength() is -1, so archives cannot check counts against the remaining bytes and
// must grow while reading: the path that bounded reads have to survive too.
class CStreamFile : public Vtrl::CBaseFile {
public:
    CStreamFile(const uint8_t* data, int64_t size, Vtrl::CUnicodeString name = u"stream")
        : m_data(data), m_size(size), m_name(std::move(name))
    {
    }
    explicit CStreamFile(std::vector<uint8_t> bytes, Vtrl::CUnicodeString name = u"stream")
        : m_owned(std::move(bytes)), m_data(m_owned.data()), m_size(static_cast<int64_t>(m_owned.size())),
          m_name(std::move(name))
    {
    }
    Vtrl::CUnicodeString GetName() const override { return m_name; }
    int64_t GetLength() const override { return -1; }
    int64_t GetPosition() const override { return m_position; }
    int64_t Seek(int64_t offset, int origin) override
    {
        Vtrl::CheckInternal(origin == Vtrl::SO_Begin || origin == Vtrl::SO_Current);
        const int64_t target = (origin == Vtrl::SO_Current ? m_position : 0) + offset;
        Vtrl::CheckInternal(target >= 0);
        m_position = target;
        return m_position;
    }
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min(count, m_size - m_position));
        if (n > 0) {
            std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
        }
        m_position += n;
        return n;
    }
    void Write(const void*, int64_t) override { Vtrl::InternalError(); }
    void SetLength(int64_t) override { Vtrl::InternalError(); }

private:
    std::vector<uint8_t> m_owned;
    const uint8_t* m_data;
    int64_t m_size;
    Vtrl::CUnicodeString m_name;
    int64_t m_position = 0;
};

// The bytes `object.Serialize` writes into a storing archive.
template <class T> std::vector<uint8_t> StoredBytes(T& object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    object.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Reads `object` from `file` through a loading archive with the given buffer size.
template <class T> void LoadFrom(T& object, Vtrl::CBaseFile& file, int bufferSize = Vtrl::CArchive::DefaultBufferSize)
{
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    object.Serialize(archive);
}

// Loads `object` from `bytes` through an archive named `name`; returns how many bytes it read.
template <class T>
int64_t LoadBytes(T& object, const std::vector<uint8_t>& bytes, const Vtrl::CUnicodeString& name,
                  int bufferSize = Vtrl::CArchive::DefaultBufferSize)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), name);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    object.Serialize(archive);
    return archive.GetPosition();
}

// The round trip of an archive fuzz harness. Input: a control byte, then the archive.
// Bit 0 picks a file of unknown length (else a memory file), bits 1..3 the archive's
// buffer size. A damaged archive must raise a CCheckException (the input is then done);
// one that loads must store, load again and store the same bytes, else the process
// aborts so the fuzzer reports it. `make` builds a fresh object of the class under test.
template <class Make> void FuzzArchiveRoundTrip(const uint8_t* data, size_t size, Make&& make)
{
    if (size < 1) {
        return;
    }
    static constexpr int BufferSizes[] = {1, 2, 7, 16, 64, 512, 4096, 65536};
    const uint8_t control = data[0];
    const int bufferSize = BufferSizes[(control >> 1) & 7];
    const int64_t length = static_cast<int64_t>(size - 1);
    auto object = make();
    try {
        if ((control & 1) != 0) {
            CStreamFile file(data + 1, length);
            LoadFrom(*object, file, bufferSize);
        } else {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, length);
            LoadFrom(*object, file, bufferSize);
        }
    } catch (const Vtrl::CCheckException&) {
        return;
    }
    const std::vector<uint8_t> first = StoredBytes(*object);
    auto again = make();
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()));
    LoadFrom(*again, file);
    if (StoredBytes(*again) != first) {
        std::abort();
    }
}

// The check of a harness whose object leaves no trace of a damaged archive: the archive of the
// round-trip input (`data`, `size` as FuzzArchiveRoundTrip takes them: a control byte, then the
// archive) loaded from a memory file into a fresh object of `make`; when that ends in a check
// error the object must still store the bytes it stored before, else the process aborts.
template <class Make> void FuzzDamageLeavesObjectAsItWas(const uint8_t* data, size_t size, Make&& make)
{
    if (size < 1) {
        return;
    }
    auto object = make();
    const std::vector<uint8_t> before = StoredBytes(*object);
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1));
        LoadFrom(*object, file);
    } catch (const Vtrl::CCheckException&) {
        if (StoredBytes(*object) != before) {
            std::abort();
        }
    }
}

} // namespace TestSupport
