// The memory gray image: one aligned buffer, a writer or readers with counted line locks.
#include "imagemodel/stored/memorygrayimage.h"

#include <cassert>
#include <cstdint>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "imagemodel/cache/linelockcounts.h"

namespace Image {

namespace {

Vtrl::CPtr<CImageInfo> NewImageInfo(int32_t width, int32_t height)
{
    Vtrl::CheckInternal(width > 0 && height > 0);
    return Vtrl::CPtr<CImageInfo>(new CImageInfo(width, height, 0, 0));
}

Vtrl::CPtr<CImageInfo> CopyOfImageInfo(const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(!info.IsNull());
    return Vtrl::CPtr<CImageInfo>(new CImageInfo(info.Get(), true));
}

} // namespace

CMemoryImage::CMemoryImage(int32_t width, int32_t height) : m_info(NewImageInfo(width, height)) {}

CMemoryImage::CMemoryImage(const Vtrl::CPtr<IImageInfo>& info) : m_info(CopyOfImageInfo(info)) {}

CMemoryImage::~CMemoryImage() = default;

// --- Reader and writer ---------------------------------------------------------------------------

class CMemoryGrayImage::CReader : public IGrayImageReader {
public:
    // The list takes a plain pointer, not a reference, so it does not keep the reader alive; the
    // destructor has to remove the entry, or CreateWriter would go on refusing.
    explicit CReader(CMemoryGrayImage* image) : m_image(image) { m_image->m_readers.Add(this); }
    // The body runs before m_image is released, so the list still exists here even when this
    // reader holds the last reference to the image.
    ~CReader() override
    {
        Vtrl::CArray<const CReader*>& readers = m_image->m_readers;
        for (int i = 0; i < readers.GetSize(); ++i) {
            if (readers[i] == this) {
                readers.DeleteAt(i);
                return;
            }
        }
        assert(false && "a reader missing from its image's list");
    }

    const CGrayColor* LockLine(int32_t y) override
    {
        // The range first: a bad y must not reach the lock counts, which would grow for it.
        Vtrl::CheckInternal(m_image->IsLine(y));
        m_locks.Lock(y);
        return m_image->LineAt(y);
    }
    void UnlockLine(int32_t y) override { Vtrl::CheckInternal(m_locks.Unlock(y)); }

private:
    Vtrl::CPtr<CMemoryGrayImage> m_image;
    CCountedLineLocks m_locks;
};

class CMemoryGrayImage::CWriter : public IGrayImageWriter {
public:
    explicit CWriter(CMemoryGrayImage* image) : m_image(image) { m_image->m_writer = this; }
    // Clearing the pointer is what lets CreateReader and CreateWriter succeed again. As in the
    // reader, m_image is still held at this point.
    ~CWriter() override { m_image->m_writer = nullptr; }

    CGrayColor* LockLine(int32_t y) override
    {
        Vtrl::CheckInternal(m_image->IsLine(y));
        m_locks.Lock(y);
        return m_image->LineAt(y);
    }
    // The buffer never moves, so a stray unlock endangers nothing; it is let pass.
    void UnlockLine(int32_t y) override { static_cast<void>(m_locks.Unlock(y)); }
    void MarkWriter(int32_t) override { Vtrl::InternalError(); }

private:
    Vtrl::CPtr<CMemoryGrayImage> m_image;
    CCountedLineLocks m_locks;
};

// --- The image -----------------------------------------------------------------------------------

CMemoryGrayImage::CMemoryGrayImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignmentBytes)
    : CMemoryImage(info), m_rowAlignment(rowAlignmentBytes)
{
    Initialize(nullptr);
}

CMemoryGrayImage::CMemoryGrayImage(int32_t width, int32_t height, CGrayColor* pixels)
    : CMemoryImage(width, height), m_rowAlignment(1)
{
    Initialize(pixels);
}

CMemoryGrayImage::~CMemoryGrayImage()
{
    if (m_ownsPixels) {
        Vtrl::doFree(m_pixels);
    }
}

void CMemoryGrayImage::Initialize(CGrayColor* pixels)
{
    const Vtrl::CPtr<IImageInfo> info = GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    Vtrl::CheckInternal(m_width >= 1);
    Vtrl::CheckInternal(m_height >= 1);
    // Has to precede the arithmetic below, which divides by the alignment and takes remainders of
    // it.
    Vtrl::CheckInternal(m_rowAlignment >= 1);

    const int64_t alignment = m_rowAlignment;
    // Width 100 with alignment 16 gives 16 * (115 / 16) = 112, so each line ends in 12 filler
    // bytes.
    m_stride = alignment * ((int64_t{m_width} + alignment - 1) / alignment);
    if (pixels != nullptr) {
        m_pixels = pixels;
        m_ownsPixels = false;
    } else {
        // At most (2^32) x (2^31 - 1) + 2^31 bytes: no overflow in 64 bits. The extra alignment
        // bytes leave room for the start offset.
        const int64_t bytes = ImageBufferSize(m_stride, m_height) + alignment;
        if (static_cast<uint64_t>(bytes) > Vtrl::MaxBlockSize) {
            Vtrl::ThrowMemoryException();
        }
        m_pixels = static_cast<CGrayColor*>(Vtrl::doAlloc(static_cast<size_t>(bytes)));
        m_ownsPixels = true;
    }
    const uint64_t misalignment = reinterpret_cast<uintptr_t>(m_pixels) % static_cast<uint64_t>(alignment);
    m_startOffset =
        static_cast<int64_t>((static_cast<uint64_t>(alignment) - misalignment) % static_cast<uint64_t>(alignment));
    // Kept apart from m_pixels, which must stay the address the allocator returned because the
    // destructor frees it.
    m_line0 = m_pixels + m_startOffset;
}

Vtrl::CPtr<IImageReader> CMemoryGrayImage::CreateReader()
{
    // Other readers are not tested for, so they may coexist; a producer has to release its writer
    // before this call.
    Vtrl::CheckInternal(m_writer == nullptr);
    return Vtrl::CPtr<IImageReader>(new CReader(this));
}

Vtrl::CPtr<IImageWriter> CMemoryGrayImage::CreateWriter()
{
    Vtrl::CheckInternal(m_readers.IsEmpty());
    Vtrl::CheckInternal(m_writer == nullptr);
    return Vtrl::CPtr<IImageWriter>(new CWriter(this));
}

} // namespace Image
