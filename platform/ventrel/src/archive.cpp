// The framework archive: buffering, the compact encodings and polymorphic objects.
#include "Vtrl/archive.h"

#include <algorithm>
#include <utility>

namespace Vtrl {

namespace {

// Strings longer than this are read in pieces of this many units when the archive's
// length is unknown, so a damaged length cannot reserve memory the data never fills.
constexpr int32_t UnknownLengthChunk = 1 << 16;

// Refuses a buffer size that could only be a mistake.
constexpr int MaxBufferSize = 1 << 30;

} // namespace

// The buffer is a window on the file that starts at m_bufferPosition, so an archive may begin in
// the middle of a file. Loading starts with nothing to read, storing with the whole buffer to
// fill; the limit of the other direction sits on m_cur and leaves it no bytes. An empty name falls
// back to the file's own.
CArchive::CArchive(CBaseFile& file, TDirection direction, int bufferSize, CUnicodeString name)
    : m_file(file), m_direction(direction), m_name(name.IsEmpty() ? file.GetName() : std::move(name)),
      m_bufferSize(bufferSize)
{
    CheckInternal(direction == Load || direction == Store);
    CheckInternal(bufferSize >= 1 && bufferSize <= MaxBufferSize);
    m_buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bufferSize));
    m_bufferPosition = file.GetPosition();
    m_cur = m_buffer.get();
    if (IsLoading()) {
        m_readEnd = m_cur;
        m_writeEnd = m_cur;
        m_fileLength = file.GetLength();
    } else {
        m_readEnd = m_cur;
        m_writeEnd = m_cur + bufferSize;
    }
}

// A loading archive destroyed without Close() leaves the file wherever read-ahead took it.
CArchive::~CArchive()
{
    if (!m_closed && IsStoring()) {
        // A destructor cannot report; Close() is the way to see write errors.
        try {
            Flush();
        } catch (...) {
        }
    }
}

void CArchive::CheckOpen() const
{
    CheckInternal(!m_closed);
}

void CArchive::RaiseError(const CError& error) const
{
    GenerateCheck(error, m_name);
}

// The window must be used up first: bytes between m_cur and m_readEnd would be skipped. It is
// moved on and emptied before the read, so a Read that throws leaves no stale bytes behind.
// Returns 0 at the end of the file.
int64_t CArchive::Refill()
{
    m_bufferPosition += m_readEnd - m_buffer.get();
    m_cur = m_buffer.get();
    m_readEnd = m_cur;
    const int64_t n = m_file.Read(m_buffer.get(), m_bufferSize);
    CheckInternal(n >= 0 && n <= m_bufferSize);
    m_readEnd += n;
    return n;
}

void CArchive::ReadSlow(void* buffer, int64_t count)
{
    CheckOpen();
    CheckInternal(IsLoading() && count >= 0 && (buffer != nullptr || count == 0));
    if (count == 0) {
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t left = count;
    const int64_t buffered = m_readEnd - m_cur;
    if (buffered > 0) {
        std::memcpy(out, m_cur, static_cast<size_t>(buffered));
        m_cur += buffered;
        out += buffered;
        left -= buffered;
    }
    // With a 4096-byte buffer loaded from position 0 and m_cur at 3996, a read of 5000 copies the
    // last 100 bytes, then takes 4900 directly; m_bufferPosition goes from 0 to 4096 and on to
    // 8996.
    if (left >= m_bufferSize) {
        // Large blocks go straight from the file to the caller.
        m_bufferPosition += m_readEnd - m_buffer.get();
        m_cur = m_buffer.get();
        m_readEnd = m_cur;
        const int64_t n = m_file.Read(out, left);
        CheckInternal(n >= 0 && n <= left);
        m_bufferPosition += n;
        if (n < left) {
            RaiseError(ERR_END_OF_ARCHIVE);
        }
        return;
    }
    while (left > 0) {
        const int64_t n = Refill();
        if (n == 0) {
            RaiseError(ERR_END_OF_ARCHIVE);
        }
        const int64_t take = std::min(n, left);
        std::memcpy(out, m_cur, static_cast<size_t>(take));
        m_cur += take;
        out += take;
        left -= take;
    }
}

// Tops up the buffer before flushing, so bytes reach the file in order. With an 8-byte buffer and
// 3 bytes of room, 6 bytes split into 3 and 3, the second part staying buffered; 20 bytes split
// into 3 and 17, and the 17 go directly to the file.
void CArchive::WriteSlow(const void* data, int64_t count)
{
    CheckOpen();
    CheckInternal(IsStoring() && count >= 0 && (data != nullptr || count == 0));
    if (count == 0) {
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const int64_t room = m_writeEnd - m_cur;
    const int64_t first = std::min(room, count);
    std::memcpy(m_cur, in, static_cast<size_t>(first));
    m_cur += first;
    in += first;
    const int64_t left = count - first;
    if (left == 0) {
        return;
    }
    Flush();
    if (left >= m_bufferSize) {
        m_file.Write(in, left);
        m_bufferPosition += left;
    } else {
        std::memcpy(m_cur, in, static_cast<size_t>(left));
        m_cur += left;
    }
}

// Empties the buffer into the file but does not call the file's own Flush().
void CArchive::Flush()
{
    CheckOpen();
    CheckInternal(IsStoring());
    const int64_t n = m_cur - m_buffer.get();
    if (n > 0) {
        m_file.Write(m_buffer.get(), n);
    }
    m_bufferPosition += n;
    m_cur = m_buffer.get();
}

void CArchive::Close()
{
    if (m_closed) {
        return;
    }
    if (IsStoring()) {
        Flush();
    } else {
        // The file may stand further on than the caller has read: after a 4096-byte refill of
        // which 10 bytes were used, it is moved back by 4086.
        const int64_t position = GetPosition();
        m_file.Seek(position, SO_Begin);
        m_bufferPosition = position;
    }
    m_cur = m_buffer.get();
    m_readEnd = m_cur;
    m_writeEnd = m_cur;
    // Set last, so that a Flush or Seek that throws leaves the archive open.
    m_closed = true;
}

void CArchive::Seek(int64_t position)
{
    CheckOpen();
    if (IsStoring()) {
        Flush();
        m_file.Seek(position, SO_Begin);
        m_bufferPosition = position;
        return;
    }
    // Inside the buffered window (its end included) only the cursor moves, so a
    // reader that steps back a little costs nothing.
    const int64_t window = m_readEnd - m_buffer.get();
    if (position >= m_bufferPosition && position - m_bufferPosition <= window) {
        m_cur = m_buffer.get() + (position - m_bufferPosition);
        return;
    }
    m_file.Seek(position, SO_Begin);
    m_bufferPosition = position;
    m_cur = m_buffer.get();
    m_readEnd = m_cur;
}

// Asks the file anew instead of using m_fileLength, so growth is seen. Returns -1 when storing,
// when closed, or when the file has no known length; a position past the end gives 0.
int64_t CArchive::GetRemaining() const
{
    if (!IsLoading() || m_closed) {
        return -1;
    }
    const int64_t length = m_file.GetLength();
    if (length < 0) {
        return -1;
    }
    return std::max<int64_t>(0, length - GetPosition());
}

// Lets a reader refuse a damaged length before it allocates for it. A negative m_fileLength means
// the length is unknown: the check passes, and a lack of data shows only when the read itself
// fails.
void CArchive::CheckCanReadSlow(int64_t bytes)
{
    CheckOpen();
    CheckInternal(IsLoading() && bytes >= 0);
    if (m_fileLength < 0) {
        return;
    }
    if (bytes <= m_fileLength - GetPosition()) {
        return;
    }
    // The file may have grown since the archive was opened.
    m_fileLength = m_file.GetLength();
    if (m_fileLength >= 0 && bytes > m_fileLength - GetPosition()) {
        RaiseError(ERR_BAD_ARCHIVE);
    }
}

// --- Small values, versions and counts ----------------------------------------

void CArchive::WriteSmallValueSlow(int32_t value)
{
    // Seven bits go into a byte, lowest first, with the top bit marking that more follow: 300
    // becomes AC 02. Going through uint32_t makes a negative value end after five bytes: -1
    // becomes FF FF FF FF 0F.
    uint8_t bytes[5];
    int n = 0;
    uint32_t bits = static_cast<uint32_t>(value);
    while (bits >= 0x80) {
        bytes[n++] = static_cast<uint8_t>(bits | 0x80);
        bits >>= 7;
    }
    bytes[n++] = static_cast<uint8_t>(bits);
    Write(bytes, n);
}

int32_t CArchive::ReadSmallValueSlow()
{
    // The fifth byte carries bits 28..31 only: a larger value there is either a
    // continuation (a sixth byte) or bits beyond 32.
    uint32_t bits = 0;
    // With five bytes buffered no value can run past the window, so they are taken without a check
    // on each. The loop further down must accept the same encodings.
    if (m_readEnd - m_cur >= 5) {
        for (int i = 0; i < 5; ++i) {
            const uint8_t byte = *m_cur++;
            if (i == 4 && byte > 0x0F) {
                RaiseError(ERR_BAD_ARCHIVE);
            }
            bits |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
            if (byte < 0x80) {
                break;
            }
        }
        return static_cast<int32_t>(bits);
    }
    for (int i = 0; i < 5; ++i) {
        uint8_t byte = 0;
        Read(&byte, 1);
        if (i == 4 && byte > 0x0F) {
            RaiseError(ERR_BAD_ARCHIVE);
        }
        bits |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if (byte < 0x80) {
            break;
        }
    }
    return static_cast<int32_t>(bits);
}

// Returns the version whose layout the caller must handle: its own when storing, the stored one
// when loading. With current 3, stored versions 0 to 3 are accepted and 4 is refused.
int CArchive::SerializeVersion(int current)
{
    CheckInternal(current >= 0);
    if (IsStoring()) {
        WriteSmallValue(current);
        return current;
    }
    const int32_t stored = ReadSmallValue();
    if (stored < 0 || stored > current) {
        RaiseError(ERR_BAD_ARCHIVE_VERSION);
    }
    return stored;
}

int32_t CArchive::ReadCount(int64_t minItemBytes)
{
    CheckInternal(minItemBytes >= 0);
    int32_t count = 0;
    *this >> count;
    if (count < 0) {
        RaiseError(ERR_BAD_ARCHIVE);
    }
    // The division tests for overflow before the product is formed. A count of 1000 with at least
    // 8 bytes an item needs 8000 bytes left in the file; a minItemBytes of 0 turns the check off.
    if (minItemBytes > 0) {
        if (count > INT64_MAX / minItemBytes) {
            RaiseError(ERR_BAD_ARCHIVE);
        }
        CheckCanRead(count * minItemBytes);
    }
    return count;
}

CArchive& CArchive::operator>>(bool& value)
{
    uint8_t byte = 0;
    *this >> byte;
    if (byte > 1) {
        RaiseError(ERR_BAD_ARCHIVE);
    }
    value = byte != 0;
    return *this;
}

// --- Polymorphic objects ------------------------------------------------------

void CArchive::WriteObject(const IObject* object)
{
    // Tag 0 stands for null; tag 1 is followed by the class name and the object's own data. No
    // identity is kept: an object written twice is read back as two.
    if (object == nullptr) {
        WriteSmallValue(0);
        return;
    }
    const CUnicodeString name = GetObjectClassName(object);
    // What is written here must be readable: the class needs an archive form and
    // cannot be a singleton.
    CClassInfo info{{}, std::type_index(typeid(void)), nullptr, {}, CF_None};
    CheckInternal(FindClassInfo(name, info));
    CheckInternal((info.flags & CF_Archive) != 0 && (info.flags & CF_Singleton) == 0);
    WriteSmallValue(1);
    *this << name;
    // Storing does not change the object; Serialize serves both directions.
    const_cast<IObject*>(object)->Serialize(*this);
}

CPtr<IObject> CArchive::ReadObjectOfType(const std::type_info& required)
{
    const int32_t tag = ReadSmallValue();
    if (tag == 0) {
        return nullptr;
    }
    if (tag != 1) {
        RaiseError(ERR_BAD_ARCHIVE);
    }
    CUnicodeString name;
    *this >> name;
    CClassInfo info{{}, std::type_index(typeid(void)), nullptr, {}, CF_None};
    // The name comes from the data, so the class is checked in full before the factory runs.
    // FindClassInfo must come first, since the tests after it read the info it fills in.
    if (!FindClassInfo(name, info) || (info.flags & CF_Archive) == 0 || (info.flags & CF_Singleton) != 0 ||
        !info.Implements(required) || m_depth >= MaxObjectDepth) {
        RaiseError(ERR_BAD_ARCHIVE);
    }
    CPtr<IObject> object = info.factory();
    CheckInternal(!object.IsNull());
    // Objects read inside Serialize come back through this method one level deeper, and
    // MaxObjectDepth bounds that recursion. The guard restores the depth on an exception too.
    struct CDepthGuard {
        int& depth;
        explicit CDepthGuard(int& d) : depth(d) { ++depth; }
        ~CDepthGuard() { --depth; }
    } guard(m_depth);
    object->Serialize(*this);
    return object;
}

// --- Strings and rationals ----------------------------------------------------

namespace {

// Reads `length` items of `unitBytes` bytes into storage that `grow` resizes to a
// number of items and returns a pointer to.
template <class Grow> void ReadUnits(CArchive& archive, int32_t length, int64_t unitBytes, Grow&& grow)
{
    archive.CheckCanRead(length * unitBytes);
    if (length <= UnknownLengthChunk || archive.GetRemaining() >= 0) {
        archive.Read(grow(length, 0), length * unitBytes);
        return;
    }
    // A length of 150000 is read as 65536, 65536 and 18928 items. Storage grows only after the
    // previous piece has arrived, and grow is called for each piece because resizing may move the
    // storage.
    int32_t done = 0;
    while (done < length) {
        const int32_t piece = std::min(UnknownLengthChunk, length - done);
        archive.Read(grow(done + piece, done), piece * unitBytes);
        done += piece;
    }
}

} // namespace

CArchive& operator<<(CArchive& archive, const CUnicodeString& text)
{
    // The length counts 16-bit units, and the units are stored low byte first whatever the host.
    const int32_t length = text.GetLength();
    archive.WriteSmallValue(length);
    if constexpr (std::endian::native == std::endian::little) {
        archive.Write(text.c_str(), int64_t{length} * 2);
    } else {
        for (int32_t i = 0; i < length; ++i) {
            archive << static_cast<uint16_t>(text[i]);
        }
    }
    return archive;
}

CArchive& operator>>(CArchive& archive, CUnicodeString& text)
{
    const int32_t length = archive.ReadSmallValue();
    if (length < 0) {
        archive.RaiseError(ERR_BAD_ARCHIVE);
    }
    if (length == 0) {
        text.Empty();
        return archive;
    }
    // The text is resized in place, so a read that fails partway leaves it changed.
    ReadUnits(archive, length, 2, [&text](int32_t size, int32_t from) -> void* {
        text.SetLength(size);
        return text.GetBuffer() + from;
    });
    if constexpr (std::endian::native != std::endian::little) {
        for (int32_t i = 0; i < length; ++i) {
            const char16_t unit = text[i];
            text.SetAt(i, static_cast<char16_t>((unit >> 8) | (unit << 8)));
        }
    }
    return archive;
}

CArchive& operator<<(CArchive& archive, const CString& text)
{
    const int32_t length = text.GetLength();
    archive.WriteSmallValue(length);
    archive.Write(text.c_str(), length);
    return archive;
}

CArchive& operator>>(CArchive& archive, CString& text)
{
    const int32_t length = archive.ReadSmallValue();
    if (length < 0) {
        archive.RaiseError(ERR_BAD_ARCHIVE);
    }
    if (length == 0) {
        text.SetLength(0);
        return archive;
    }
    ReadUnits(archive, length, 1, [&text](int32_t size, int32_t from) -> void* {
        text.SetLength(size);
        return text.GetBuffer() + from;
    });
    return archive;
}

CArchive& operator<<(CArchive& archive, const rational& value)
{
    return archive << value.Numerator() << value.Denominator();
}

CArchive& operator>>(CArchive& archive, rational& value)
{
    int32_t numerator = 0;
    int32_t denominator = 0;
    archive >> numerator >> denominator;
    // Caught here as bad data, before a zero or negative denominator reaches the rational.
    if (denominator <= 0) {
        archive.RaiseError(ERR_BAD_ARCHIVE);
    }
    value = rational(numerator, denominator);
    return archive;
}

} // namespace Vtrl
