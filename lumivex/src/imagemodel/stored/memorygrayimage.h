// Image::CMemoryImage and Image::CMemoryGrayImage: a writable gray image whose lines lie in one aligned buffer.
//
// Line y starts at line 0 + y x stride, where the stride is the width raised to the next multiple
// of the row alignment and line 0 is the first byte of the buffer whose address is a multiple of
// the alignment; so every line start is aligned and per-line loops may use aligned vector loads.
// The bytes from the width to the stride are filler. Offsets and sizes are 64-bit: a page of more
// than 2^31 bytes is addressed correctly, and a buffer larger than any allocation can be is refused
// before anything is allocated.
//
// One writer or any number of readers, never both: a producer writes through the writer, releases
// it, and readers follow. The image is not a memory consumer; its buffer lives as long as it does.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "imagemodel/info/imageinfoimpl.h"

namespace Image {

// Base of the memory images: holds the image information and answers IsWriterMarked (false).
class CMemoryImage : public IImage {
public:
    CMemoryImage(const CMemoryImage&) = delete;
    CMemoryImage& operator=(const CMemoryImage&) = delete;

    // The image's own information, with an added reference.
    Vtrl::CPtr<IImageInfo> GetImageInfo() const override { return m_info; }
    // Memory images never record substituted lines.
    bool IsWriterMarked() const override { return false; }

protected:
    // Width and height above 0 (the internal error otherwise); resolution 0, no metadata.
    CMemoryImage(int32_t width, int32_t height);
    // A copy of `info` (not null, the internal error otherwise): size and resolutions copied,
    // metadata shared, property set copied.
    explicit CMemoryImage(const Vtrl::CPtr<IImageInfo>& info);
    ~CMemoryImage() override;

private:
    Vtrl::CPtr<CImageInfo> m_info;
};

// The gray image in one buffer. Readers are new on each CreateReader; CreateReader while the
// writer exists, and CreateWriter while a reader or the writer exists, are the internal error.
// LockLine of a line outside 0..height - 1 is the internal error, raised before the reader or
// writer records anything. Locks are counted per line; a reader that unlocks a line it does not
// hold raises the internal error, a writer ignores it. MarkWriter is the internal error.
class CMemoryGrayImage : public CMemoryImage {
public:
    // An image with a copy of `info` (not null; width and height above 0) in a buffer of its own,
    // lines aligned to `rowAlignmentBytes` (>= 1) bytes. The pixels are not initialised. Bad
    // sizes or alignment are the internal error; a buffer of more than Vtrl::MaxBlockSize bytes,
    // or one the system cannot give, is the framework's memory exception.
    CMemoryGrayImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignmentBytes);
    // A width x height image (both above 0) with resolution 0 and row alignment 1. A non-null
    // `pixels` is used as the buffer, not owned: it must hold width x height bytes and outlive
    // the image. Null makes the image allocate its own (not initialised).
    CMemoryGrayImage(int32_t width, int32_t height, CGrayColor* pixels = nullptr);
    ~CMemoryGrayImage() override;

    TImageColorType GetColorType() const override { return ICT_Gray; }
    // A new IGrayImageReader; the internal error while the writer exists.
    Vtrl::CPtr<IImageReader> CreateReader() override;
    // The one IGrayImageWriter; the internal error while a reader or the writer exists.
    Vtrl::CPtr<IImageWriter> CreateWriter() override;

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    int32_t GetRowAlignment() const { return m_rowAlignment; }
    // Bytes from one line start to the next.
    int64_t GetStride() const { return m_stride; }
    // Whether the image allocated its buffer (and frees it).
    bool OwnsPixels() const { return m_ownsPixels; }

private:
    class CReader;
    class CWriter;

    void Initialize(CGrayColor* pixels);
    bool IsLine(int32_t y) const { return static_cast<uint32_t>(y) < static_cast<uint32_t>(m_height); }
    CGrayColor* LineAt(int32_t y) const { return m_line0 + static_cast<int64_t>(y) * m_stride; }

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rowAlignment = 1;
    int64_t m_stride = 0;
    int64_t m_startOffset = 0;
    CGrayColor* m_pixels = nullptr;
    CGrayColor* m_line0 = nullptr;
    bool m_ownsPixels = false;
    Vtrl::CArray<const CReader*> m_readers;
    const CWriter* m_writer = nullptr;
};

} // namespace Image
