// A file held in memory.
#include "Vtrl/memoryfile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "Vtrl/errors.h"

namespace Vtrl {

// Keeps a file's contents in one heap buffer, tracked by a position, a length and a capacity.
// Growth goes through Reserve, which reallocates in whole grow steps, and bytes that a longer
// length newly exposes are zeroed or written first. A file can instead view the caller's bytes; it
// then refuses changes and does not free them, until Detach leaves it empty and owning.
CMemoryFile::CMemoryFile(int64_t growStep, CUnicodeString name) : m_name(std::move(name)), m_growStep(growStep)
{
    CheckInternal(growStep >= 1);
}

CMemoryFile::CMemoryFile(const void* data, int64_t length, CUnicodeString name) : m_name(std::move(name))
{
    CheckInternal(length >= 0 && (data != nullptr || length == 0));
    Reserve(length);
    if (length > 0) {
        std::memcpy(m_data, data, static_cast<size_t>(length));
    }
    m_length = length;
}

// Nothing is copied, so the bytes must outlive their use here. The const_cast holds because
// CheckWritable stops Write and SetLength while m_owned is false.
CMemoryFile::CMemoryFile(ViewOfBytes_t, const void* data, int64_t length, CUnicodeString name)
    : m_name(std::move(name)), m_data(static_cast<uint8_t*>(const_cast<void*>(data))), m_length(length),
      m_capacity(length), m_owned(false)
{
    CheckInternal(length >= 0 && (data != nullptr || length == 0));
}

CMemoryFile::~CMemoryFile()
{
    if (m_owned) {
        std::free(m_data);
    }
}

// The position may land past the end; the length stays as it is until a write there fills the gap.
int64_t CMemoryFile::Seek(int64_t offset, int origin)
{
    int64_t base = 0;
    switch (origin) {
    case SO_Begin:
        break;
    case SO_Current:
        base = m_position;
        break;
    case SO_End:
        base = m_length;
        break;
    default:
        InternalError();
    }
    // Both terms are within int64 range; refuse sums that would overflow.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        throw CFileException(EINVAL, m_name, u"seek");
    }
    m_position = base + offset;
    return m_position;
}

int64_t CMemoryFile::Read(void* buffer, int64_t count)
{
    CheckInternal(count >= 0 && (buffer != nullptr || count == 0));
    if (m_position >= m_length || count == 0) {
        return 0;
    }
    const int64_t available = m_length - m_position;
    const int64_t n = count < available ? count : available;
    std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

void CMemoryFile::Write(const void* data, int64_t count)
{
    CheckInternal(count >= 0 && (data != nullptr || count == 0));
    CheckWritable(u"write");
    if (count == 0) {
        return;
    }
    // Comparing by subtraction avoids overflow in position + count. With a maximum of 100 and a
    // count of 30, position 70 passes and 71 fails.
    if (count > m_maxLength || m_position > m_maxLength - count) {
        ThrowMemoryException();
    }
    const int64_t end = m_position + count;
    Reserve(end);
    // After a seek past the end the gap may hold stale bytes: with length 10 and position 15,
    // bytes 10 to 14 are cleared.
    if (m_position > m_length) {
        std::memset(m_data + m_length, 0, static_cast<size_t>(m_position - m_length));
    }
    std::memcpy(m_data + m_position, data, static_cast<size_t>(count));
    m_position = end;
    if (end > m_length) {
        m_length = end;
    }
}

void CMemoryFile::SetLength(int64_t length)
{
    CheckWritable(u"set length");
    if (length < 0) {
        throw CFileException(EINVAL, m_name, u"set length");
    }
    // Shrinking keeps the buffer and the position, so a later read may start past the end and
    // return 0.
    if (length > m_length) {
        Reserve(length);
        std::memset(m_data + m_length, 0, static_cast<size_t>(length - m_length));
    }
    m_length = length;
}

void CMemoryFile::SetMaxLength(int64_t maxLength)
{
    CheckInternal(maxLength >= 0);
    m_maxLength = maxLength;
}

// Hands the buffer itself to the caller, or a copy if the bytes are only viewed. The copy is made
// before any member changes, so a failed allocation leaves the file as it was.
CMemoryFileBytes CMemoryFile::Detach(int64_t& length)
{
    length = m_length;
    CMemoryFileBytes bytes;
    if (m_owned) {
        bytes.reset(m_data);
    } else {
        // malloc(0) may return null; one byte keeps "no bytes" distinct from failure.
        bytes.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(m_length > 0 ? m_length : 1))));
        if (!bytes) {
            ThrowMemoryException();
        }
        if (m_length > 0) {
            std::memcpy(bytes.get(), m_data, static_cast<size_t>(m_length));
        }
    }
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
    m_position = 0;
    m_owned = true;
    return bytes;
}

void CMemoryFile::CheckWritable(const char16_t* operation) const
{
    if (!m_owned) {
        throw CFileException(EROFS, m_name, operation);
    }
}

void CMemoryFile::Reserve(int64_t length)
{
    if (length <= m_capacity) {
        return;
    }
    if (length > m_maxLength) {
        ThrowMemoryException();
    }
    // Whole grow steps, and at least half the capacity more: a run of appends then
    // costs amortised linear time instead of one reallocation per step.
    int64_t wanted = m_capacity + m_capacity / 2;
    if (wanted < length) {
        wanted = length;
    }
    // Rounds up to whole steps: capacity 100, step 64 and length 110 give wanted 150, 3 steps and
    // 192 bytes.
    const int64_t steps = wanted / m_growStep + (wanted % m_growStep != 0 ? 1 : 0);
    int64_t capacity = steps > INT64_MAX / m_growStep ? INT64_MAX : steps * m_growStep;
    if (capacity > m_maxLength) {
        capacity = m_maxLength > length ? m_maxLength : length;
    }
    if (static_cast<uint64_t>(capacity) > SIZE_MAX) {
        ThrowMemoryException();
    }
    // On failure realloc leaves the old block valid, so m_data is replaced only after the check.
    void* grown = std::realloc(m_data, static_cast<size_t>(capacity));
    if (grown == nullptr) {
        ThrowMemoryException();
    }
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = capacity;
}

} // namespace Vtrl
