// Mapped gray and colour images: pixels in a file mapped into memory band by band.
//
// CMappedGrayImage and CMappedRGBImage are CMappedRasterImage<C>, one template over the colour
// type above the shared CMappedRasterImageBase.
// The lines of a mapped image lie one after another in a file, from a header offset on, each
// padded to the row alignment (its stride). The image maps only the bands of about 1 MiB that its
// readers and writers touch, counts each mapped band in the image memory budget, and gives back
// every band that holds no locked line when the collector asks. A page image of any size thus
// costs only the address space of the bands in use.
//
// The file is either given (a document component, the pixel block of a bitmap file: never removed)
// or a temporary file the image makes itself in the framework's private virtual root. A temporary
// file is created exclusively with mode 0600 and unlinked as soon as it is mapped, so that page
// pixels are neither readable by others nor left behind by a crash.
//
// All sizes are 64-bit: a colour page of 32512 x 32512 is a 3 GiB file.
#pragma once

#include <cstdint>
#include <mutex>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/mapping.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/unicodestring.h"
#include "imagemodel/cache/linelockcounts.h"

namespace Image {

// How a mapped image lays out its file and its bands; see ComputeMappedRasterLayout.
struct CMappedRasterLayout {
    int32_t Stride = 0;       // bytes of one line in the file, alignment filler included
    int32_t LinesPerBand = 0; // max(1, 1048576 / stride)
    int32_t BandCount = 0;    // ceil(height / lines per band)
    int64_t FileSize = 0;     // header offset + stride x height
};

// The layout of a width x height image of `bytesPerPixel` (1 or 3) bytes a pixel, lines aligned
// to `rowAlignment` bytes, from `headerOffset` on. Width, height and alignment must be above 0 and
// the offset at least 0 (the internal error otherwise). A stride that does not fit 32 bits, or a
// file that the 64-bit file offsets cannot hold, raises ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG with the
// text "<width> x <height>".
CMappedRasterLayout ComputeMappedRasterLayout(int32_t width, int32_t height, int32_t bytesPerPixel,
                                              int32_t rowAlignment, int32_t headerOffset);

// The common part of the mapped gray and colour images.
//
// Readers: a new one on every CreateReader, also while writers exist. Writers: only on a mapping of
// mode 1 (read-write), several at a time. Lines outside 0..height - 1, unlocking a line not held
// and MarkWriter are the internal error.
//
// Threads: the image, its readers and writers are used by one thread at a time; the collector may
// call FreeMemory from another thread, so band mapping and the band holds are guarded by a lock of
// the image.
class CMappedRasterImageBase : public IImage, public GarbageCollector::IMemoryConsumer {
public:
    ~CMappedRasterImageBase() override;
    CMappedRasterImageBase(const CMappedRasterImageBase&) = delete;
    CMappedRasterImageBase& operator=(const CMappedRasterImageBase&) = delete;

    Vtrl::CPtr<IImageInfo> GetImageInfo() const override { return m_info; }
    bool IsWriterMarked() const override { return false; }
    // Unmaps every band that holds no locked line; `all` makes no difference.
    void FreeMemory(bool all) override;

    // The mapping of the image's file (owned by the image). The image document passes its handle
    // to another process. For a temporary file the handle is that of an unlinked file: it cannot be
    // given a name again.
    Vtrl::CFileMapping& GetFileMapping() const { return *m_mapping; }
    // The mapping mode: 1 read-write, 0 read-only, other values writable views without writers.
    int32_t GetMode() const { return m_mode; }
    int32_t GetHeaderOffset() const { return m_headerOffset; }
    int32_t GetRowAlignment() const { return m_rowAlignment; }
    const CMappedRasterLayout& GetLayout() const { return m_layout; }
    // Whether the image made its own temporary file.
    bool HasTemporaryFile() const { return m_temporaryFile; }
    // Whether band b (0..band count - 1) is mapped now.
    bool IsBandMapped(int32_t band) const;

protected:
    // `info` is the image's own information; `mode` as GetMode.
    CMappedRasterImageBase(int32_t mode, int32_t headerOffset, int32_t rowAlignment, Vtrl::CPtr<IImageInfo> info);
    // Validates the sizes, makes or opens the file and registers the image as a memory consumer.
    // An empty `fileName` makes a temporary file.
    void Initialize(const Vtrl::CUnicodeString& fileName, int32_t bytesPerPixel);

    // What the four reader and writer classes share: the lock counts and the image they hold.
    class CLinesAccessor {
    public:
        explicit CLinesAccessor(CMappedRasterImageBase& image);
        ~CLinesAccessor();
        CLinesAccessor(const CLinesAccessor&) = delete;
        CLinesAccessor& operator=(const CLinesAccessor&) = delete;

    protected:
        uint8_t* Lock(int32_t y) { return m_image->LockLine(m_locks, y); }
        void Unlock(int32_t y, Vtrl::CSourceLocation where) { m_image->UnlockLine(m_locks, y, where); }

    private:
        Vtrl::CPtr<CMappedRasterImageBase> m_image;
        CCountedLineLocks m_locks;
    };

    template <TImageColorType C> class CReader;
    template <TImageColorType C> class CWriter;

    // CreateWriter's test: mode 1 only.
    void CheckWriterAllowed(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const;

private:
    // Holds line y for `locks` and returns its first byte, mapping its band when needed.
    uint8_t* LockLine(CCountedLineLocks& locks, int32_t y);
    void UnlockLine(CCountedLineLocks& locks, int32_t y, Vtrl::CSourceLocation where);
    // Gives back every hold of an accessor that goes away.
    void ReleaseAll(const CCountedLineLocks& locks) noexcept;
    // With m_mutex held.
    void MapBand(int32_t band);
    void UnmapBand(int32_t band);
    int64_t BandOffset(int32_t band) const;
    int64_t BandBytes(int32_t band) const;
    int64_t BandCountedBytes(int32_t band) const;

    int32_t m_mode;
    int32_t m_headerOffset;
    int32_t m_rowAlignment;
    int32_t m_height = 0;
    CMappedRasterLayout m_layout;
    Vtrl::CPtr<IImageInfo> m_info;
    Vtrl::CPtrOwner<Vtrl::CFileMapping> m_mapping;
    bool m_temporaryFile = false;
    // Set while the file still has a name that the image must remove.
    bool m_removeFile = false;
    bool m_registered = false;

    mutable std::mutex m_mutex;
    Vtrl::CArray<uint8_t*> m_bandViews; // null while a band is not mapped
    Vtrl::CArray<int32_t> m_bandHolds;  // holds of all accessors on the lines of each band
};

// A gray (C = ICT_Gray, one darkness byte a pixel) or colour (C = ICT_RGB, blue, green, red bytes a
// pixel) image in a mapped file.
template <TImageColorType C> class CMappedRasterImage : public CMappedRasterImageBase {
    static_assert(C == ICT_Gray || C == ICT_RGB, "a mapped raster image holds gray or colour lines");

public:
    using Item = typename ImageKindTraits<C>::Item;

    // A new image of width x height (both above 0) with one resolution for both axes. An empty
    // `fileName` makes a temporary file; a given file is opened with `mode` and must hold at least
    // headerOffset + stride x height bytes when it exists (a shorter one raises CFileException,
    // EINVAL); a missing one is created by a writable mode. Lines are aligned to `rowAlignment` (> 0)
    // bytes. Errors: the internal error for bad sizes, ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG for a file
    // that cannot be addressed, CFileException from the file system.
    CMappedRasterImage(const Vtrl::CUnicodeString& fileName, int32_t headerOffset, int32_t mode, int32_t width,
                       int32_t height, int32_t resolution, int32_t rowAlignment);
    // The same in mode 1, with a copy of `info` (not null): metadata shared, property set copied.
    CMappedRasterImage(const Vtrl::CUnicodeString& fileName, int32_t headerOffset, const IImageInfo* info,
                       int32_t rowAlignment);

    TImageColorType GetColorType() const override { return C; }
    // A new reader of the colour type (IGrayImageReader or IRGBImageReader).
    Vtrl::CPtr<IImageReader> CreateReader() override;
    // A new writer of the colour type; mode 1 only (the internal error otherwise).
    Vtrl::CPtr<IImageWriter> CreateWriter() override;
};

// The two instances, in memoryrasterimage.cpp.
extern template class CMappedRasterImage<ICT_Gray>;
extern template class CMappedRasterImage<ICT_RGB>;

using CMappedGrayImage = CMappedRasterImage<ICT_Gray>;
using CMappedRGBImage = CMappedRasterImage<ICT_RGB>;

} // namespace Image
