// The framework archive: the project's stored-file format and its buffered reader and writer.
//
// The format, fixed for every stored file of the project:
//   - integers, floats and doubles: little-endian, their in-memory width;
//   - booleans: one byte, 0 or 1 (a larger byte on loading is ERR_BAD_ARCHIVE);
//   - small values: unsigned LEB128 of the int32's 32-bit pattern, so 0..127 take one
//     byte and negatives five; more than five bytes or bits beyond 32 are ERR_BAD_ARCHIVE;
//     a longer form than writing gives ("80 00" for 0) reads as its value, so a record read
//     from one stores other bytes than it read, and the same bytes from then on;
//   - versions: a small value; a stored version above the reader's is ERR_BAD_ARCHIVE_VERSION;
//   - strings: the length in code units as a small value, then UTF-16LE units
//     (CUnicodeString) or bytes (CString); the empty string is the single byte 0;
//   - rationals: numerator, then denominator, as int32; a denominator <= 0 is ERR_BAD_ARCHIVE;
//   - polymorphic objects: small value 0 for null, else 1, the registered class name as a
//     CUnicodeString, then what the object's Serialize writes.
//
// Every reader of a count or length refuses one whose items cannot fit in the bytes
// that remain, before it allocates anything (ReadCount, CheckCanRead). When the length
// of the underlying file is unknown (GetRemaining() is -1) that check cannot be made, and
// readers must grow their storage while reading instead of reserving the count up front.
// Data errors are CCheckException with the archive's name as the first parameter.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "Vtrl/defs.h"
#include "Vtrl/errors.h"
#include "Vtrl/file.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

class VTRL_API CArchive {
public:
    enum TDirection { Load = 1, Store = 2 };

    static constexpr int DefaultBufferSize = 4096;
    // Objects nested deeper than this are refused as damaged: every level recurses
    // through ReadObject and the object's Serialize, and the stack is finite.
    static constexpr int MaxObjectDepth = 256;

    // An archive over `file`, which it does not own, starting at the file's current
    // position. `bufferSize` must be at least 1. An empty `name` means the file's name.
    CArchive(CBaseFile& file, TDirection direction, int bufferSize = DefaultBufferSize, CUnicodeString name = {});
    // A storing archive that was not closed is flushed here; errors are lost, so call
    // Close() to see them.
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return m_direction == Load; }
    bool IsStoring() const { return m_direction == Store; }
    TDirection GetDirection() const { return m_direction; }
    const CUnicodeString& UnicodeName() const { return m_name; }
    CBaseFile& GetFile() const { return m_file; }

    // Reads exactly `count` bytes or raises ERR_END_OF_ARCHIVE. Loading only.
    void Read(void* buffer, int64_t count)
    {
        if (count > 0 && count <= m_readEnd - m_cur) {
            std::memcpy(buffer, m_cur, static_cast<size_t>(count));
            m_cur += count;
            return;
        }
        ReadSlow(buffer, count);
    }
    // Storing only.
    void Write(const void* data, int64_t count)
    {
        if (count > 0 && count <= m_writeEnd - m_cur) {
            std::memcpy(m_cur, data, static_cast<size_t>(count));
            m_cur += count;
            return;
        }
        WriteSlow(data, count);
    }

    // Position in the underlying file.
    int64_t GetPosition() const { return m_bufferPosition + (m_cur - m_buffer.get()); }
    // Moves to a position of the underlying file, in either direction. Storing flushes
    // first; loading keeps the buffer when the position lies inside it.
    void Seek(int64_t position);
    // Bytes left to read, or -1 when the file's length is unknown or the archive stores.
    int64_t GetRemaining() const;
    // Raises ERR_BAD_ARCHIVE when fewer than `bytes` bytes remain; does nothing when the
    // remaining length is unknown.
    void CheckCanRead(int64_t bytes)
    {
        if (bytes > m_readEnd - m_cur) {
            CheckCanReadSlow(bytes);
        }
    }

    // Writes the buffered bytes to the file. Storing only.
    void Flush();
    // Storing: flushes. Loading: leaves the file at the archive's position. Further use
    // is the internal error.
    void Close();

    void WriteSmallValue(int32_t value)
    {
        if (static_cast<uint32_t>(value) < 0x80 && m_cur < m_writeEnd) {
            *m_cur++ = static_cast<uint8_t>(value);
            return;
        }
        WriteSmallValueSlow(value);
    }
    int32_t ReadSmallValue()
    {
        if (m_cur < m_readEnd && *m_cur < 0x80) {
            return *m_cur++;
        }
        return ReadSmallValueSlow();
    }
    // Storing writes `current` (at least 0) and returns it; loading returns the stored
    // version, refusing one above `current` (or negative) with ERR_BAD_ARCHIVE_VERSION.
    int SerializeVersion(int current);
    // An int32 item count: negative, or more items of `minItemBytes` bytes each than
    // remain, is ERR_BAD_ARCHIVE.
    int32_t ReadCount(int64_t minItemBytes = 1);
    void WriteCount(int32_t count) { *this << count; }

    // A null object, or a registered class and its Serialize; an unregistered class is
    // the internal error. The object is not changed.
    void WriteObject(const IObject* object);
    // The object WriteObject wrote, or null. An unknown class name, a class without an
    // archive form, a singleton class or nesting beyond MaxObjectDepth is ERR_BAD_ARCHIVE.
    CPtr<IObject> ReadObject() { return ReadObjectOfType(typeid(IObject)); }
    // As ReadObject, but a stored class that does not implement I is ERR_BAD_ARCHIVE
    // raised before an object of it is constructed.
    template <class I> CPtr<I> ReadObjectAs();
    // As ReadObject, refusing a registered class that does not implement `required`
    // before constructing it. The returned object's dynamic type is not checked here.
    CPtr<IObject> ReadObjectOfType(const std::type_info& required);

    CArchive& operator<<(bool value) { return PutByte(value ? 1 : 0); }
    CArchive& operator<<(int8_t value) { return PutRaw(value); }
    CArchive& operator<<(uint8_t value) { return PutByte(value); }
    CArchive& operator<<(int16_t value) { return PutRaw(value); }
    CArchive& operator<<(uint16_t value) { return PutRaw(value); }
    CArchive& operator<<(int32_t value) { return PutRaw(value); }
    CArchive& operator<<(uint32_t value) { return PutRaw(value); }
    CArchive& operator<<(int64_t value) { return PutRaw(value); }
    CArchive& operator<<(uint64_t value) { return PutRaw(value); }
    CArchive& operator<<(float value) { return PutRaw(value); }
    CArchive& operator<<(double value) { return PutRaw(value); }

    // A byte above 1 is ERR_BAD_ARCHIVE.
    CArchive& operator>>(bool& value);
    CArchive& operator>>(int8_t& value) { return GetRaw(value); }
    CArchive& operator>>(uint8_t& value) { return GetRaw(value); }
    CArchive& operator>>(int16_t& value) { return GetRaw(value); }
    CArchive& operator>>(uint16_t& value) { return GetRaw(value); }
    CArchive& operator>>(int32_t& value) { return GetRaw(value); }
    CArchive& operator>>(uint32_t& value) { return GetRaw(value); }
    CArchive& operator>>(int64_t& value) { return GetRaw(value); }
    CArchive& operator>>(uint64_t& value) { return GetRaw(value); }
    CArchive& operator>>(float& value) { return GetRaw(value); }
    CArchive& operator>>(double& value) { return GetRaw(value); }

    // Raises GenerateCheck(error, UnicodeName()).
    [[noreturn]] void RaiseError(const CError& error) const;

private:
    template <class T> static T ToLittleEndian(T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
            uint8_t bytes[sizeof(T)];
            std::memcpy(bytes, &value, sizeof(T));
            for (size_t i = 0; i < sizeof(T) / 2; ++i) {
                const uint8_t t = bytes[i];
                bytes[i] = bytes[sizeof(T) - 1 - i];
                bytes[sizeof(T) - 1 - i] = t;
            }
            std::memcpy(&value, bytes, sizeof(T));
        }
        return value;
    }
    template <class T> CArchive& PutRaw(T value)
    {
        value = ToLittleEndian(value);
        Write(&value, sizeof(T));
        return *this;
    }
    template <class T> CArchive& GetRaw(T& value)
    {
        Read(&value, sizeof(T));
        value = ToLittleEndian(value);
        return *this;
    }
    CArchive& PutByte(uint8_t value)
    {
        if (m_cur < m_writeEnd) {
            *m_cur++ = value;
        } else {
            WriteSlow(&value, 1);
        }
        return *this;
    }

    void ReadSlow(void* buffer, int64_t count);
    void WriteSlow(const void* data, int64_t count);
    void WriteSmallValueSlow(int32_t value);
    int32_t ReadSmallValueSlow();
    void CheckCanReadSlow(int64_t bytes);
    // Refills the loading buffer from the file; returns the bytes now available.
    int64_t Refill();
    void CheckOpen() const;

    CBaseFile& m_file;
    TDirection m_direction;
    CUnicodeString m_name;
    std::unique_ptr<uint8_t[]> m_buffer;
    int64_t m_bufferSize;
    // File position of m_buffer[0].
    int64_t m_bufferPosition = 0;
    uint8_t* m_cur = nullptr;
    // Loading: end of the valid bytes; storing: the buffer start, so reads take the slow path.
    uint8_t* m_readEnd = nullptr;
    // Storing: end of the buffer; loading: the buffer start, so writes take the slow path.
    uint8_t* m_writeEnd = nullptr;
    // File length seen when loading; refreshed before a count is refused.
    int64_t m_fileLength = -1;
    int m_depth = 0;
    bool m_closed = false;
};

// --- Strings and rationals --------------------------------------------------

VTRL_API CArchive& operator<<(CArchive& archive, const CUnicodeString& text);
VTRL_API CArchive& operator>>(CArchive& archive, CUnicodeString& text);
VTRL_API CArchive& operator<<(CArchive& archive, const CString& text);
VTRL_API CArchive& operator>>(CArchive& archive, CString& text);
VTRL_API CArchive& operator<<(CArchive& archive, const rational& value);
// A denominator <= 0 is ERR_BAD_ARCHIVE; a stored fraction that is not reduced is reduced.
VTRL_API CArchive& operator>>(CArchive& archive, rational& value);

// --- Serialiser helpers -----------------------------------------------------

// Reads one byte: 0 or 1; anything else is ERR_BAD_ARCHIVE.
inline void ReadBool(CArchive& archive, bool& value)
{
    archive >> value;
}

// Reads a polymorphic object into `target`, which is null on every error. A stored class
// that does not implement I is ERR_BAD_ARCHIVE before any object of it is constructed;
// the cast of the object read is checked as well.
template <class I> void ReadObject(CArchive& archive, CPtr<I>& target)
{
    target.Release();
    CPtr<IObject> object = archive.ReadObjectOfType(typeid(I));
    if (object.IsNull()) {
        return;
    }
    I* cast = dynamic_cast<I*>(object.Get());
    if (cast == nullptr) {
        object.Release();
        archive.RaiseError(ERR_BAD_ARCHIVE);
    }
    target = cast;
}

template <class I> CPtr<I> CArchive::ReadObjectAs()
{
    CPtr<I> result;
    Vtrl::ReadObject(*this, result);
    return result;
}

// True when both objects' Serialize write the same bytes (both null is true, one
// null is false). The objects are not changed.
VTRL_API bool IsEqualBySerialization(const IObject* first, const IObject* second);

} // namespace Vtrl
