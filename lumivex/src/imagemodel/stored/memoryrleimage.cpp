// Image::CMemoryRLEImage: run-length lines in word blocks, its reader and writer, and its two loaders.
#include "imagemodel/stored/memoryrleimage.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "Vtrl/memory.h"
#include "Vtrl/trace.h"
#include "imagemodel/cache/imageheap.h"
#include "imagemodel/cache/linelockcounts.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "toolset/seekfilechecked.h"

namespace Image {

namespace {

constexpr int64_t WordBytes = sizeof(CRleStroke);

// A destructor cannot raise what went wrong: the trace is where it is told. A trace that fails
// itself is dropped.
void TraceUnclosedLine(int32_t y, const Vtrl::CUnicodeString& reason) noexcept
{
    try {
        Vtrl::Trace(Vtrl::Format(u"Image: a memory run-length image could not close line %d, begun by a writer that "
                                 u"went away: ",
                                 y) +
                    reason + u"\n");
    } catch (...) {
    }
}

} // namespace

// --- Reader and writer ---------------------------------------------------------------------------

class CMemoryRLEImage::CReader final : public IRLEImageReader {
public:
    explicit CReader(CMemoryRLEImage& image) : m_image(&image) { image.AddReader(this); }
    ~CReader() override { m_image->RemoveReader(this); }
    CReader(const CReader&) = delete;
    CReader& operator=(const CReader&) = delete;

    const CRleStroke* LockLine(int32_t y) override
    {
        // The line is looked up first: a refused line leaves no hold behind.
        const CRleStroke* line = m_image->GetLine(y);
        m_locks.Lock(y);
        return line;
    }
    void UnlockLine(int32_t y) override { Vtrl::CheckInternal(m_locks.Unlock(y)); }
    bool HoldsAnyLine() const { return !m_locks.GetLockedLines().IsEmpty(); }

private:
    Vtrl::CPtr<CMemoryRLEImage> m_image;
    CCountedLineLocks m_locks;
};

class CMemoryRLEImage::CWriter final : public IRLEImageWriter {
public:
    explicit CWriter(CMemoryRLEImage& image) : m_image(&image), m_maxWords(image.m_maxWords) {}
    ~CWriter() override
    {
        // A producer that failed between BeginLine and EndLine leaves a line without its
        // terminator; readers would run off its end, so it becomes an all-white line.
        if (m_lineBegun) {
            try {
                m_image->CommitBlankLine(m_begunLine);
            } catch (const Vtrl::CException& error) {
                TraceUnclosedLine(m_begunLine, error.GetMessage());
            } catch (const std::exception& error) {
                TraceUnclosedLine(m_begunLine, Vtrl::CUnicodeString::FromUtf8(error.what()));
            } catch (...) {
                TraceUnclosedLine(m_begunLine, u"an unknown exception");
            }
        }
        m_image->m_writer = nullptr;
    }
    CWriter(const CWriter&) = delete;
    CWriter& operator=(const CWriter&) = delete;

    void UnlockLine(int32_t y) override
    {
        Vtrl::CheckInternal(!m_lineBegun);
        Vtrl::CheckInternal(m_locks.Has(y));
        m_locks.Reset(y);
    }
    // Memory images hold what was written; no line is a substitute.
    void MarkWriter(int32_t /*y*/) override { Vtrl::InternalError(); }
    CRleStroke* BeginLine(int32_t y) override { return BeginLine(y, m_maxWords); }
    CRleStroke* BeginLine(int32_t y, int32_t maxWords) override
    {
        Vtrl::CheckInternal(maxWords >= 1 && maxWords <= m_maxWords);
        Vtrl::CheckInternal(!m_lineBegun);
        Vtrl::CheckInternal(y >= 0 && y < m_image->m_height);
        Vtrl::CheckInternal(!m_locks.Has(y));
        m_locks.Set(y);
        CRleStroke* room = nullptr;
        try {
            room = m_image->StartLine(y, maxWords);
        } catch (...) {
            m_locks.Reset(y);
            throw;
        }
        m_lineBegun = true;
        m_begunLine = y;
        return room;
    }
    void EndLine(int32_t y, const CRleStroke* end) override
    {
        Vtrl::CheckInternal(m_lineBegun);
        Vtrl::CheckInternal(m_locks.Has(y));
        // Ending another line than the begun one would measure the words from the wrong start.
        Vtrl::CheckInternal(y == m_begunLine);
        m_lineBegun = false;
        try {
            m_image->CommitLine(y, end);
        } catch (...) {
            m_image->CommitBlankLine(y);
            throw;
        }
    }
    CRleStroke* LockLine(int32_t y) override
    {
        Vtrl::CheckInternal(y >= 0 && !m_locks.Has(y));
        CRleStroke* line = const_cast<CRleStroke*>(m_image->GetLine(y));
        m_locks.Set(y);
        return line;
    }
    // A begun line is held too.
    bool HoldsAnyLine() const { return !m_locks.IsEmpty(); }

private:
    Vtrl::CPtr<CMemoryRLEImage> m_image;
    int32_t m_maxWords;
    // A writer holds a line at most once (a second LockLine of a line is refused).
    Vtrl::CDynamicBitSet m_locks;
    bool m_lineBegun = false;
    int32_t m_begunLine = -1;
};

// --- The image -----------------------------------------------------------------------------------

CMemoryRLEImage::CMemoryRLEImage(int32_t width, int32_t height, int32_t resolution)
{
    Vtrl::CheckInternal(width > 0 && height > 0);
    m_info = new CImageInfo(width, height, resolution, resolution);
    Initialize();
}

CMemoryRLEImage::CMemoryRLEImage(const IImageInfo* info)
{
    Vtrl::CheckInternal(info != nullptr);
    m_info = new CImageInfo(info, true);
    Initialize();
}

void CMemoryRLEImage::Initialize()
{
    m_width = m_info->GetWidth();
    m_height = m_info->GetHeight();
    Vtrl::CheckInternal(m_width > 0);
    Vtrl::CheckInternal(m_height > 0);
    // A stroke word holds 16-bit boundaries; wider lines cannot be written, and a block must hold
    // at least one line of the maximum length.
    Vtrl::CheckInternal(m_width <= RleMaxWidth);
    m_maxWords = RleLineRoom(m_width);
    m_lines.SetSize(m_height);
    std::fill_n(m_lines.GetPtr(), m_height, nullptr);
    m_blockWords = static_cast<int32_t>(std::min<int64_t>(int64_t{m_height} * m_maxWords, MaxBlockWords));
    GarbageCollector::RegisterMemoryConsumer(this);
    m_registered = true;
}

CMemoryRLEImage::~CMemoryRLEImage()
{
    if (m_registered) {
        GarbageCollector::UnregisterMemoryConsumer(this);
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    for (int i = m_blocks.GetSize() - 1; i >= 0; --i) {
        Vtrl::doFree(m_blocks[i].Words);
        GarbageCollector::SubtractUsedMemory(WordBytes * m_blockWords);
    }
}

Vtrl::CPtr<IImageReader> CMemoryRLEImage::CreateReader()
{
    Vtrl::CheckInternal(m_writer == nullptr);
    return Vtrl::CPtr<IImageReader>(new CReader(*this));
}

Vtrl::CPtr<IImageWriter> CMemoryRLEImage::CreateWriter()
{
    Vtrl::CheckInternal(m_readers.GetSize() == 0);
    Vtrl::CheckInternal(m_writer == nullptr);
    CWriter* writer = new CWriter(*this);
    m_writer = writer;
    return Vtrl::CPtr<IImageWriter>(writer);
}

void CMemoryRLEImage::AddReader(CReader* reader)
{
    for (int i = 0; i < m_readers.GetSize(); ++i) {
        Vtrl::CheckInternal(m_readers[i] != reader);
    }
    m_readers.Add(reader);
}

void CMemoryRLEImage::RemoveReader(CReader* reader)
{
    for (int i = 0; i < m_readers.GetSize(); ++i) {
        if (m_readers[i] == reader) {
            m_readers.DeleteAt(i);
            return;
        }
    }
    Vtrl::InternalError();
}

bool CMemoryRLEImage::IsAnyLineHeld() const
{
    for (const CReader* reader : m_readers) {
        if (reader->HoldsAnyLine()) {
            return true;
        }
    }
    return m_writer != nullptr && m_writer->HoldsAnyLine();
}

int32_t CMemoryRLEImage::GetBlockCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_blocks.GetSize();
}

const CRleStroke* CMemoryRLEImage::GetLine(int32_t y) const
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const CRleStroke* line = m_lines[y];
    Vtrl::CheckInternal(line != nullptr);
    return line;
}

CRleStroke* CMemoryRLEImage::AllocateWords(int32_t n)
{
    if (m_blocks.GetSize() == 0 || m_blockWords - m_blocks[m_blocks.GetSize() - 1].Used < n) {
        m_blocks.Grow(m_blocks.GetSize() + 1);
        m_freeOrder.Grow(m_blocks.GetSize() + 1);
        m_freeHoldsLine.Grow(m_blocks.GetSize() + 1);
        void* words = nullptr;
        {
            Vtrl::CMemoryManagerSwitcher heap(&ImageHeapManager());
            words = Vtrl::doAlloc(static_cast<size_t>(WordBytes * m_blockWords));
        }
        m_blocks.Add(CBlock{static_cast<CRleStroke*>(words), 0});
        GarbageCollector::AddUsedMemory(WordBytes * m_blockWords);
    }
    CBlock& last = m_blocks[m_blocks.GetSize() - 1];
    return last.Words + last.Used;
}

void CMemoryRLEImage::SetLastBlockUsed(const CRleStroke* end)
{
    Vtrl::CheckInternal(m_blocks.GetSize() > 0);
    CBlock& last = m_blocks[m_blocks.GetSize() - 1];
    Vtrl::CheckInternal(end >= last.Words + last.Used && end <= last.Words + m_blockWords);
    last.Used = static_cast<int32_t>(end - last.Words);
}

CRleStroke* CMemoryRLEImage::StartLine(int32_t y, int32_t n)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    Vtrl::CheckInternal(n <= m_maxWords);
    std::lock_guard<std::mutex> guard(m_mutex);
    CRleStroke* room = AllocateWords(n);
    m_lines[y] = room;
    return room;
}

void CMemoryRLEImage::CommitLine(int32_t y, const CRleStroke* end)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const CRleStroke* line = m_lines[y];
    Vtrl::CheckInternal(line != nullptr);
    // The room of a begun line lies in the last block's free part; an end outside it is no
    // end of this line (and no pointer difference may be taken across blocks).
    Vtrl::CheckInternal(m_blocks.GetSize() > 0);
    const CBlock& last = m_blocks[m_blocks.GetSize() - 1];
    Vtrl::CheckInternal(line >= last.Words && end > line && end <= last.Words + m_blockWords);
    const int64_t n = end - line;
    Vtrl::CheckInternal(n > 0 && n <= m_maxWords);
    Vtrl::CheckInternal(IsRleTerminator(end[-1]));
    SetLastBlockUsed(end);
}

void CMemoryRLEImage::CommitBlankLine(int32_t y)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    CRleStroke* line = m_lines[y];
    *line = RleTerminator;
    SetLastBlockUsed(line + 1);
}

void CMemoryRLEImage::InstallLine(int32_t y, const CRleStroke* words, int32_t n)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    CRleStroke* room = AllocateWords(n);
    std::memcpy(room, words, static_cast<size_t>(WordBytes * n));
    SetLastBlockUsed(room + n);
    m_lines[y] = room;
}

void CMemoryRLEImage::FreeMemory(bool /*all*/)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const int count = m_blocks.GetSize();
    if (count == 0) {
        return;
    }
    // Blocks by start address, so that each line finds its block by binary search. The scratch
    // arrays already hold room for every block (see AllocateWords): nothing is allocated here.
    Vtrl::CMallocArray<int32_t>& order = m_freeOrder;
    order.SetSize(count);
    for (int i = 0; i < count; ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [this](int32_t a, int32_t b) { return std::less<>()(m_blocks[a].Words, m_blocks[b].Words); });
    Vtrl::CMallocArray<uint8_t>& holdsLine = m_freeHoldsLine;
    holdsLine.SetSize(count);
    std::fill_n(holdsLine.GetPtr(), count, uint8_t{0});
    int unmarked = count;
    for (int32_t y = 0; y < m_height && unmarked > 0; ++y) {
        const CRleStroke* line = m_lines[y];
        if (line == nullptr) {
            continue;
        }
        // The last block that starts at or before the line.
        const int32_t* found =
            std::upper_bound(order.begin(), order.end(), line, [this](const CRleStroke* p, int32_t index) {
                return std::less<>()(p, m_blocks[index].Words);
            });
        Vtrl::CheckInternal(found != order.begin());
        const int32_t block = found[-1];
        Vtrl::CheckInternal(std::less<>()(line, m_blocks[block].Words + m_blockWords));
        if (holdsLine[block] == 0) {
            holdsLine[block] = 1;
            --unmarked;
        }
    }
    for (int i = count - 1; i >= 0; --i) {
        if (holdsLine[i] == 0) {
            Vtrl::doFree(m_blocks[i].Words);
            m_blocks.DeleteAt(i);
            GarbageCollector::SubtractUsedMemory(WordBytes * m_blockWords);
        }
    }
}

bool CMemoryRLEImage::IsValidLine(const CRleStroke* words, int32_t count, int32_t width)
{
    if (width < 1 || width > RleMaxWidth || count < 1 || !IsRleTerminator(words[count - 1])) {
        return false;
    }
    int32_t previousEnd = -1;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const int32_t start = words[i].Start;
        const int32_t end = words[i].End;
        if (start <= previousEnd || end <= start || end > width) {
            return false;
        }
        previousEnd = end;
    }
    return true;
}

bool CMemoryRLEImage::LoadFromFile(Vtrl::CBaseFile& file, int64_t offset)
{
    Vtrl::CheckInternal(!IsAnyLineHeld());
    SeekFileChecked(file, offset, Vtrl::SO_Begin);
    Vtrl::CArray<CRleStroke> buffer;
    buffer.SetSize(std::max(m_maxWords, 8));
    CRleStroke* words = buffer.GetPtr();
    int32_t count = 0; // words in the buffer
    for (int32_t y = 0; y < m_height; ++y) {
        const int64_t got = file.Read(words + count, WordBytes * (m_maxWords - count));
        const int64_t partial = got % WordBytes;
        if (partial != 0) {
            // The partial word is read again, whole or not, with the next line.
            file.Seek(-partial, Vtrl::SO_Current);
        }
        count += static_cast<int32_t>(got / WordBytes);
        if (count == 0) {
            return false;
        }
        const CRleStroke* terminator = std::find_if(words, words + count, IsRleTerminator);
        if (terminator == words + count) {
            return false;
        }
        const int32_t n = static_cast<int32_t>(terminator - words) + 1;
        // Tested before the line is installed: readers may trust every line to fit the width.
        if (!IsValidLine(words, n, m_width)) {
            return false;
        }
        InstallLine(y, words, n);
        count -= n;
        std::memmove(words, words + n, static_cast<size_t>(WordBytes * count));
    }
    return true;
}

void CMemoryRLEImage::Serialize(Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(archive.IsLoading());
    Vtrl::CheckInternal(!IsAnyLineHeld());
    Vtrl::CArray<CRleStroke> buffer;
    buffer.SetSize(m_maxWords);
    CRleStroke* words = buffer.GetPtr();
    for (int32_t y = 0; y < m_height; ++y) {
        const int32_t n = archive.ReadCount(WordBytes);
        if (n < 1 || n > m_maxWords) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        archive.Read(words, WordBytes * n);
        // IsValidLine tests the terminator before it walks the strokes.
        if (!IsValidLine(words, n, m_width)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        InstallLine(y, words, n);
    }
}

} // namespace Image
