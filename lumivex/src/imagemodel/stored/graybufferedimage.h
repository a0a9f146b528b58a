// Image::CGrayBufferedImage: a read-only gray image over a buffer that the caller owns, with any stride.
//
// The image neither copies nor converts the caller's pixels and never writes to them; the caller
// keeps the buffer alive and unchanged while the image or its reader lives. Every CreateReader
// hands out the one shared reader, so all users share its line locks, which are counted per line.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/object.h"
#include "imagemodel/cache/linelockcounts.h"

namespace Image {

// The reader of a caller's gray buffer. LockLine(y) with y outside 0..height - 1 is the internal
// error, raised before anything is recorded; unlocking a line the reader does not hold is the
// internal error too.
class CGrayBufferedImageReader : public IGrayImageReader {
public:
    // `pixels` not null, width and height above 0, `strideBytes` (from one line start to the
    // next) at least the width; each refused value is the internal error.
    CGrayBufferedImageReader(const CGrayColor* pixels, int32_t width, int32_t height, int32_t strideBytes);

    const CGrayColor* LockLine(int32_t y) override;
    void UnlockLine(int32_t y) override;

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // How many holds on line y are outstanding (0 when none).
    int32_t GetLockCount(int32_t y) const { return m_locks.GetLockCount(y); }

private:
    const CGrayColor* m_pixels;
    int32_t m_width;
    int32_t m_height;
    int32_t m_stride;
    CCountedLineLocks m_locks;
};

class CGrayBufferedImage : public IImage {
public:
    // Checks, in this order, each the internal error: `pixels` null, `strideBytes` < 1, width < 1,
    // height < 1, `strideBytes` < width, `resolutionDpi` < 1. The information (made by
    // "Image.ImageInfoEditor") has the size and `resolutionDpi` for both axes. The buffer must hold
    // (height - 1) x stride + width bytes.
    CGrayBufferedImage(const CGrayColor* pixels, int32_t width, int32_t height, int32_t strideBytes,
                       int32_t resolutionDpi);
    CGrayBufferedImage(const CGrayBufferedImage&) = delete;
    CGrayBufferedImage& operator=(const CGrayBufferedImage&) = delete;
    ~CGrayBufferedImage() override;

    Vtrl::CPtr<IImageInfo> GetImageInfo() const override { return m_info; }
    TImageColorType GetColorType() const override { return ICT_Gray; }
    // The shared reader, with a new reference.
    Vtrl::CPtr<IImageReader> CreateReader() override { return m_reader; }
    // The image is read-only: the internal error.
    Vtrl::CPtr<IImageWriter> CreateWriter() override;
    bool IsWriterMarked() const override { return false; }

private:
    Vtrl::CPtr<CGrayBufferedImageReader> m_reader;
    Vtrl::CPtr<IImageInfo> m_info;
};

} // namespace Image
