// The streams over framework files and archives, and the exact read and skip.
#include "toolset/imagestreams.h"

#include <algorithm>
#include <cstring>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"

namespace Image {

// --- File read stream ----------------------------------------------------------------------------

CFileReadStream::CFileReadStream(const Vtrl::CPtr<IBaseFileOpener>& opener)
{
    Vtrl::CheckInternal(opener != nullptr);
    m_name = opener->GetFileName();
    m_file = opener->OpenFile();
    Vtrl::CheckInternal(static_cast<bool>(m_file));
    m_length = m_file->GetLength();
    Reset();
}

void CFileReadStream::Reset()
{
    // An empty file fails here: position 0 is outside a file of length 0.
    SeekFileChecked(*m_file, 0, Vtrl::SO_Begin);
    m_position = 0;
    m_index = 0;
    m_fill = 0;
    m_block.SetSize(0);
    m_block.FreeBuffer();
}

bool CFileReadStream::Refill()
{
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(m_length - m_position, ReadAheadBytes));
    m_index = 0;
    m_fill = 0;
    if (want <= 0) {
        return false;
    }
    // The block never shrinks: after the first refill of a pass, refills allocate nothing.
    if (m_block.GetSize() < want) {
        m_block.SetSize(want);
    }
    const int64_t got = m_file->Read(m_block.GetPtr(), want);
    m_fill = static_cast<int32_t>(std::clamp<int64_t>(got, 0, want));
    return m_fill > 0;
}

int32_t CFileReadStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int32_t total = 0;
    while (total < size) {
        const int32_t take = static_cast<int32_t>(std::min<int64_t>(size - total, m_length - m_position));
        if (take <= 0) {
            break;
        }
        const int32_t unread = m_fill - m_index;
        const int32_t copy = std::min(take, unread);
        if (copy > 0) {
            std::memcpy(out + total, m_block.GetPtr() + m_index, static_cast<size_t>(copy));
            m_index += copy;
            m_position += copy;
            total += copy;
        }
        if (copy == take) {
            continue;
        }
        if (!Refill()) {
            break;
        }
    }
    return total;
}

int32_t CFileReadStream::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0);
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(m_length - m_position, 0, size));
    const int32_t unread = m_fill - m_index;
    m_position += n;
    if (n <= unread) {
        m_index += n;
        return n;
    }
    // Beyond the block: move the file to the new position, which may be the end itself (a skip
    // to exactly the end of the file is a skip, not a damaged file). The next Read refills.
    m_file->Seek(m_position, Vtrl::SO_Begin);
    m_index = 0;
    m_fill = 0;
    return n;
}

// --- Archive read stream -------------------------------------------------------------------------

CArchiveReadStream::CArchiveReadStream(Vtrl::CArchive& archive, int64_t length) : m_archive(archive)
{
    Vtrl::CheckInternal(archive.IsLoading());
    Vtrl::CheckInternal(length > 0);
    Vtrl::CheckInternal(!__builtin_add_overflow(archive.GetPosition(), length, &m_end));
}

void CArchiveReadStream::Reset()
{
    Vtrl::InternalError();
}

int32_t CArchiveReadStream::Clamp(int32_t size) const
{
    return static_cast<int32_t>(std::clamp<int64_t>(m_end - m_archive.GetPosition(), 0, size));
}

int32_t CArchiveReadStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    const int32_t n = Clamp(size);
    if (n > 0) {
        m_archive.Read(buffer, n);
    }
    return n;
}

int32_t CArchiveReadStream::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0);
    const int32_t n = Clamp(size);
    uint8_t chunk[8192];
    for (int32_t done = 0; done < n;) {
        const int32_t step = std::min<int32_t>(n - done, sizeof chunk);
        m_archive.Read(chunk, step);
        done += step;
    }
    return n;
}

// --- Write streams -------------------------------------------------------------------------------

CFileWriteStream::CFileWriteStream(Vtrl::CBaseFile* file) : m_file(file)
{
    Vtrl::CheckInternal(file != nullptr);
}

void CFileWriteStream::Write(const void* data, int32_t size)
{
    CheckStreamBuffer(data, size);
    if (size > 0) {
        m_file->Write(data, size);
    }
}

CArchiveWriteStream::CArchiveWriteStream(Vtrl::CArchive& archive) : m_archive(archive)
{
    Vtrl::CheckInternal(archive.IsStoring());
}

void CArchiveWriteStream::Write(const void* data, int32_t size)
{
    CheckStreamBuffer(data, size);
    if (size > 0) {
        m_archive.Write(data, size);
    }
}

// --- Exact reads and skips -----------------------------------------------------------------------

void ReadStreamExact(CReadImageStream& stream, void* buffer, int32_t size)
{
    if (stream.Read(buffer, size) != size) {
        Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_FILE, stream.GetName(), {}, {});
    }
}

void SkipStreamExact(CReadImageStream& stream, int32_t size)
{
    if (stream.Skip(size) != size) {
        Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_FILE, stream.GetName(), {}, {});
    }
}

} // namespace Image
