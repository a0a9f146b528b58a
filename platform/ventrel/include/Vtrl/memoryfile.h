// A file held in memory: growable storage, or a read-only view of bytes owned elsewhere.
//
// The storage grows in multiples of the grow step, at least by half its capacity each
// time, so appending stays linear. Growth beyond the maximum length raises
// CMemoryException, so a seek to an absurd position followed by a write cannot
// allocate an absurd amount.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Vtrl/defs.h"
#include "Vtrl/file.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// Selects the non-owning constructor of CMemoryFile.
struct ViewOfBytes_t {
    explicit ViewOfBytes_t() = default;
};
inline constexpr ViewOfBytes_t ViewOfBytes{};

// Frees a block that came from malloc.
struct CFreeDeleter {
    void operator()(uint8_t* block) const noexcept { std::free(block); }
};
// Bytes handed out by CMemoryFile::Detach; released with free().
using CMemoryFileBytes = std::unique_ptr<uint8_t[], CFreeDeleter>;

class VTRL_API CMemoryFile : public CBaseFile {
public:
    static constexpr int64_t DefaultGrowStep = 1024;
    // 4 GiB: far above any archive the library writes into memory.
    static constexpr int64_t DefaultMaxLength = int64_t{1} << 32;

    // An empty writable file. `growStep` must be at least 1.
    explicit CMemoryFile(int64_t growStep = DefaultGrowStep, CUnicodeString name = {});
    // A writable file holding a copy of `length` bytes, positioned at 0.
    CMemoryFile(const void* data, int64_t length, CUnicodeString name = {});
    // A read-only file over `length` bytes that the caller keeps alive and unchanged
    // for the file's lifetime. Write and SetLength raise CFileException.
    CMemoryFile(ViewOfBytes_t, const void* data, int64_t length, CUnicodeString name = {});
    ~CMemoryFile() override;
    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;

    CUnicodeString GetName() const override { return m_name; }
    int64_t GetLength() const override { return m_length; }
    int64_t GetPosition() const override { return m_position; }
    // Positions past the end are allowed: a read there gives 0 bytes, a write fills
    // the gap with zeros. A negative result raises CFileException.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Read(void* buffer, int64_t count) override;
    void Write(const void* data, int64_t count) override;
    // New bytes are zero; the position is not moved.
    void SetLength(int64_t length) override;

    // The file's bytes (GetLength() of them); valid until the next write or Detach.
    const uint8_t* GetBuffer() const { return m_data; }
    bool IsView() const { return !m_owned; }
    // Growth beyond `maxLength` bytes raises CMemoryException.
    void SetMaxLength(int64_t maxLength);
    int64_t GetMaxLength() const { return m_maxLength; }
    // Hands the bytes to the caller (a copy for a view) and leaves the file empty,
    // writable and at position 0. `length` receives the number of bytes.
    CMemoryFileBytes Detach(int64_t& length);

private:
    void CheckWritable(const char16_t* operation) const;
    // Makes room for `length` bytes; new capacity is zero beyond the old length.
    void Reserve(int64_t length);

    CUnicodeString m_name;
    uint8_t* m_data = nullptr;
    int64_t m_length = 0;
    int64_t m_capacity = 0;
    int64_t m_position = 0;
    int64_t m_growStep = DefaultGrowStep;
    int64_t m_maxLength = DefaultMaxLength;
    bool m_owned = true;
};

} // namespace Vtrl
