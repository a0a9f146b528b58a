// Mapped gray and colour images: bands of a file mapped on demand and unmapped under memory pressure.
#include "imagemodel/stored/memoryrasterimage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/format.h"
#include "Vtrl/memory.h"
#include "imagemodel/cache/imageheap.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "toolset/uniquefilename.h"

namespace Image {

// --- Layout --------------------------------------------------------------------------------------

namespace {

// A band is about this many bytes.
constexpr int64_t BandBytesTarget = 1048576;

[[noreturn]] void RaiseTooBig(int32_t width, int32_t height)
{
    Vtrl::GenerateCheck(ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Vtrl::Format(u"%d x %d", width, height));
}

} // namespace

CMappedRasterLayout ComputeMappedRasterLayout(int32_t width, int32_t height, int32_t bytesPerPixel,
                                              int32_t rowAlignment, int32_t headerOffset)
{
    Vtrl::CheckInternal(width > 0 && height > 0);
    Vtrl::CheckInternal(headerOffset >= 0);
    Vtrl::CheckInternal(rowAlignment > 0);
    Vtrl::CheckInternal(bytesPerPixel == 1 || bytesPerPixel == 3);
    // Every product below has factors under 2^33, so it cannot overflow 64 bits before the tests.
    const int64_t lineBytes = int64_t{width} * bytesPerPixel;
    const int64_t stride = (lineBytes + rowAlignment - 1) / rowAlignment * rowAlignment;
    if (stride > std::numeric_limits<int32_t>::max()) {
        RaiseTooBig(width, height);
    }
    // Files beyond 2^62 bytes exist nowhere; keeping below leaves every offset sum in range.
    constexpr int64_t MaxFileSize = int64_t{1} << 62;
    const int64_t pixelBytes = stride * height;
    if (pixelBytes > MaxFileSize - headerOffset) {
        RaiseTooBig(width, height);
    }
    CMappedRasterLayout layout;
    layout.Stride = static_cast<int32_t>(stride);
    layout.LinesPerBand = static_cast<int32_t>(std::max<int64_t>(1, BandBytesTarget / stride));
    layout.BandCount = static_cast<int32_t>((int64_t{height} + layout.LinesPerBand - 1) / layout.LinesPerBand);
    layout.FileSize = pixelBytes + headerOffset;
    return layout;
}

// --- Temporary files -----------------------------------------------------------------------------

namespace {

// A new empty file named by a fresh GUID with the extension "tmp" in the virtual root, created
// exclusively (an existing name, however it came there, is never reused) and readable by the
// owner alone.
Vtrl::CUnicodeString CreateTemporaryRasterFile()
{
    const Vtrl::CUnicodeString folder = Vtrl::FileSystem::GetVirtualRootDir();
    for (int attempt = 0;; ++attempt) {
        const Vtrl::CUnicodeString name = CreateUniqueFileName(folder, u"tmp");
        const std::string path = name.ToUtf8();
        int fd = -1;
        do {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST || attempt == 16) {
            throw Vtrl::CFileException(errno, name, u"create temporary file");
        }
    }
}

// Refuses a given file that exists but is shorter than the image needs: a view past the end of a
// file is a SIGBUS when touched, and silently growing a damaged file would hide the damage.
void CheckGivenFileLength(const Vtrl::CUnicodeString& name, int64_t size)
{
    struct stat status {};
    if (::stat(name.ToUtf8().c_str(), &status) != 0) {
        return; // missing: the mapping creates it (writable modes) or reports it
    }
    if (S_ISREG(status.st_mode) && status.st_size < size) {
        throw Vtrl::CFileException(EINVAL, name, u"map (file shorter than the image)");
    }
}

} // namespace

// --- The image -----------------------------------------------------------------------------------

CMappedRasterImageBase::CMappedRasterImageBase(int32_t mode, int32_t headerOffset, int32_t rowAlignment,
                                               Vtrl::CPtr<IImageInfo> info)
    : m_mode(mode), m_headerOffset(headerOffset), m_rowAlignment(rowAlignment), m_info(std::move(info))
{
}

void CMappedRasterImageBase::Initialize(const Vtrl::CUnicodeString& fileName, int32_t bytesPerPixel)
{
    const int32_t width = m_info->GetWidth();
    m_height = m_info->GetHeight();
    m_layout = ComputeMappedRasterLayout(width, m_height, bytesPerPixel, m_rowAlignment, m_headerOffset);

    const bool temporary = fileName.IsEmpty();
    const Vtrl::CUnicodeString name = temporary ? CreateTemporaryRasterFile() : fileName;
    try {
        if (temporary) {
            // A writable mapping reserves the file's blocks itself; a read-only one needs the file
            // sized beforehand (a temporary read-only image reads as white).
            if (m_mode == Vtrl::CMapping::MM_ReadOnly && ::truncate(name.ToUtf8().c_str(), m_layout.FileSize) != 0) {
                throw Vtrl::CFileException(errno, name, u"map");
            }
        } else {
            CheckGivenFileLength(name, m_layout.FileSize);
        }
        m_mapping.Reset(new Vtrl::CFileMapping(name, m_mode, m_layout.FileSize));
    } catch (...) {
        if (temporary) {
            ::unlink(name.ToUtf8().c_str());
        }
        throw;
    }
    m_temporaryFile = temporary;
    if (temporary) {
        // The mapping keeps the file open; nothing needs its name any more, and an unlinked file
        // disappears with the process whatever way the process ends.
        m_removeFile = ::unlink(name.ToUtf8().c_str()) != 0;
    }

    m_bandViews.SetSize(m_layout.BandCount);
    m_bandHolds.SetSize(m_layout.BandCount);
    for (int32_t band = 0; band < m_layout.BandCount; ++band) {
        m_bandViews[band] = nullptr;
        m_bandHolds[band] = 0;
    }
    GarbageCollector::RegisterMemoryConsumer(this);
    m_registered = true;
}

CMappedRasterImageBase::~CMappedRasterImageBase()
{
    if (m_registered) {
        GarbageCollector::UnregisterMemoryConsumer(this);
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (int32_t band = 0; band < m_bandViews.GetSize(); ++band) {
            if (m_bandViews[band] == nullptr) {
                continue;
            }
            try {
                UnmapBand(band);
            } catch (...) {
                // A failed flush or unmap cannot be reported from here; the mapping's destructor
                // unmaps what is left, and the budget must not keep counting the band.
                m_bandViews[band] = nullptr;
                GarbageCollector::SubtractUsedMemory(BandCountedBytes(band));
            }
        }
    }
    Vtrl::CUnicodeString name;
    if (m_mapping) {
        name = m_mapping->FileName();
    }
    m_mapping.Reset();
    if (m_removeFile) {
        ::unlink(name.ToUtf8().c_str());
    }
}

bool CMappedRasterImageBase::IsBandMapped(int32_t band) const
{
    Vtrl::CheckInternal(band >= 0 && band < m_layout.BandCount);
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bandViews[band] != nullptr;
}

void CMappedRasterImageBase::CheckWriterAllowed(Vtrl::CSourceLocation where) const
{
    Vtrl::CheckInternal(m_mode == Vtrl::CMapping::MM_ReadWrite, where);
}

int64_t CMappedRasterImageBase::BandOffset(int32_t band) const
{
    return int64_t{m_layout.Stride} * m_layout.LinesPerBand * band + m_headerOffset;
}

int64_t CMappedRasterImageBase::BandBytes(int32_t band) const
{
    const int64_t first = int64_t{m_layout.LinesPerBand} * band;
    const int64_t lines = std::min<int64_t>(m_layout.LinesPerBand, m_height - first);
    return lines * m_layout.Stride;
}

int64_t CMappedRasterImageBase::BandCountedBytes(int32_t band) const
{
    // A view starts at an allocation-granularity boundary: the bytes before the offset are
    // mapped too, and the budget must see them.
    const int64_t granularity = static_cast<int64_t>(Vtrl::AllocationGranularity());
    return BandBytes(band) + BandOffset(band) % granularity;
}

void CMappedRasterImageBase::MapBand(int32_t band)
{
    Vtrl::CheckInternal(m_bandViews[band] == nullptr);
    Vtrl::CMemoryManagerSwitcher heap(&ImageHeapManager());
    const int64_t offset = BandOffset(band);
    const int64_t size = BandBytes(band);
    void* view = m_mode != Vtrl::CMapping::MM_ReadOnly ? m_mapping->GetWriteView(offset, size)
                                                       : m_mapping->GetReadView(offset, size);
    uint8_t* bytes = static_cast<uint8_t*>(view);
    // Page faults here rather than inside the callers' pixel loops. A writable view of a temporary
    // file is populated writable at once: touching it by reading would map each page read-only and
    // fault it again on the first write. Pages of a given file are only read, so that a band that is
    // merely read is not written back to the disk.
    const int64_t page = static_cast<int64_t>(Vtrl::MemoryPageSize());
    bool populated = false;
#ifdef MADV_POPULATE_WRITE
    if (m_temporaryFile && m_mode != Vtrl::CMapping::MM_ReadOnly) {
        const uintptr_t first = reinterpret_cast<uintptr_t>(bytes) / page * page;
        const uintptr_t end = reinterpret_cast<uintptr_t>(bytes) + static_cast<uintptr_t>(size);
        populated = ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
    }
#endif
    for (int64_t at = 0; !populated && at < size; at += page) {
        static_cast<void>(*static_cast<volatile const uint8_t*>(bytes + at));
    }
    m_bandViews[band] = bytes;
    GarbageCollector::AddUsedMemory(BandCountedBytes(band));
}

void CMappedRasterImageBase::UnmapBand(int32_t band)
{
    Vtrl::CheckInternal(band >= 0 && band < m_layout.BandCount);
    uint8_t* view = m_bandViews[band];
    Vtrl::CheckInternal(view != nullptr);
    // Changes to a given file reach the disk when a band goes; an unlinked temporary file has no
    // reader but this image, so syncing it would only cost disk writes.
    if (m_mode == Vtrl::CMapping::MM_ReadWrite && !m_temporaryFile) {
        m_mapping->Flush();
    }
    m_mapping->CloseView(view);
    m_bandViews[band] = nullptr;
    GarbageCollector::SubtractUsedMemory(BandCountedBytes(band));
}

uint8_t* CMappedRasterImageBase::LockLine(CCountedLineLocks& locks, int32_t y)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const int32_t band = y / m_layout.LinesPerBand;
    bool mapped = false;
    uint8_t* line = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The hold comes before the mapping, so that a collection started by the mapping keeps
        // this band.
        locks.Lock(y);
        ++m_bandHolds[band];
        if (m_bandViews[band] == nullptr) {
            try {
                MapBand(band);
            } catch (...) {
                --m_bandHolds[band];
                static_cast<void>(locks.Unlock(y));
                throw;
            }
            mapped = true;
        }
        line = m_bandViews[band] + int64_t{y % m_layout.LinesPerBand} * m_layout.Stride;
    }
    if (mapped) {
        // Outside the image's lock: the collection calls FreeMemory of this image too.
        try {
            GarbageCollector::CollectGarbageIfOverBudget();
        } catch (...) {
            UnlockLine(locks, y, Vtrl::CSourceLocation::current());
            throw;
        }
    }
    return line;
}

void CMappedRasterImageBase::UnlockLine(CCountedLineLocks& locks, int32_t y, Vtrl::CSourceLocation where)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Vtrl::CheckInternal(locks.Unlock(y), where);
    --m_bandHolds[y / m_layout.LinesPerBand];
}

void CMappedRasterImageBase::ReleaseAll(const CCountedLineLocks& locks) noexcept
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const Vtrl::CDynamicBitSet& lines = locks.GetLockedLines();
    for (int y = lines.FindFirstElement(); y >= 0; y = lines.FindNextElement(y)) {
        m_bandHolds[y / m_layout.LinesPerBand] -= locks.GetLockCount(y);
    }
}

void CMappedRasterImageBase::FreeMemory(bool /*all*/)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (int32_t band = m_layout.BandCount - 1; band >= 0; --band) {
        if (m_bandViews[band] != nullptr && m_bandHolds[band] == 0) {
            UnmapBand(band);
        }
    }
}

// --- Readers and writers -------------------------------------------------------------------------

CMappedRasterImageBase::CLinesAccessor::CLinesAccessor(CMappedRasterImageBase& image) : m_image(&image) {}

CMappedRasterImageBase::CLinesAccessor::~CLinesAccessor()
{
    // A reader dropped with lines still locked (an exception in its user) must not pin its bands.
    m_image->ReleaseAll(m_locks);
}

template <TImageColorType C>
class CMappedRasterImageBase::CReader final : public ImageKindTraits<C>::Reader,
                                              private CMappedRasterImageBase::CLinesAccessor {
public:
    using Item = typename ImageKindTraits<C>::Item;
    explicit CReader(CMappedRasterImageBase& image) : CLinesAccessor(image) {}
    const Item* LockLine(int32_t y) override { return reinterpret_cast<const Item*>(Lock(y)); }
    void UnlockLine(int32_t y) override { Unlock(y, Vtrl::CSourceLocation::current()); }
};

template <TImageColorType C>
class CMappedRasterImageBase::CWriter final : public ImageKindTraits<C>::Writer,
                                              private CMappedRasterImageBase::CLinesAccessor {
public:
    using Item = typename ImageKindTraits<C>::Item;
    explicit CWriter(CMappedRasterImageBase& image) : CLinesAccessor(image) {}
    Item* LockLine(int32_t y) override { return reinterpret_cast<Item*>(Lock(y)); }
    void UnlockLine(int32_t y) override { Unlock(y, Vtrl::CSourceLocation::current()); }
    // Mapped images hold whatever was written; no line is ever a substitute.
    void MarkWriter(int32_t /*y*/) override { Vtrl::InternalError(); }
};

namespace {

Vtrl::CPtr<IImageInfo> NewInfo(int32_t width, int32_t height, int32_t resolution)
{
    Vtrl::CheckInternal(width > 0 && height > 0);
    return Vtrl::CPtr<IImageInfo>(new CImageInfo(width, height, resolution, resolution));
}

Vtrl::CPtr<IImageInfo> CopyInfo(const IImageInfo* info)
{
    Vtrl::CheckInternal(info != nullptr);
    return Vtrl::CPtr<IImageInfo>(new CImageInfo(info, true));
}

} // namespace

template <TImageColorType C>
CMappedRasterImage<C>::CMappedRasterImage(const Vtrl::CUnicodeString& fileName, int32_t headerOffset, int32_t mode,
                                          int32_t width, int32_t height, int32_t resolution, int32_t rowAlignment)
    : CMappedRasterImageBase(mode, headerOffset, rowAlignment, NewInfo(width, height, resolution))
{
    Initialize(fileName, sizeof(Item));
}

template <TImageColorType C>
CMappedRasterImage<C>::CMappedRasterImage(const Vtrl::CUnicodeString& fileName, int32_t headerOffset,
                                          const IImageInfo* info, int32_t rowAlignment)
    : CMappedRasterImageBase(Vtrl::CMapping::MM_ReadWrite, headerOffset, rowAlignment, CopyInfo(info))
{
    Initialize(fileName, sizeof(Item));
}

template <TImageColorType C> Vtrl::CPtr<IImageReader> CMappedRasterImage<C>::CreateReader()
{
    return Vtrl::CPtr<IImageReader>(new CReader<C>(*this));
}

template <TImageColorType C> Vtrl::CPtr<IImageWriter> CMappedRasterImage<C>::CreateWriter()
{
    CheckWriterAllowed();
    return Vtrl::CPtr<IImageWriter>(new CWriter<C>(*this));
}

template class CMappedRasterImage<ICT_Gray>;
template class CMappedRasterImage<ICT_RGB>;

} // namespace Image
