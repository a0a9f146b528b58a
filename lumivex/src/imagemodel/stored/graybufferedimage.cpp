// The buffered gray image: a read-only view of a caller's gray pixels, one shared reader.
#include "imagemodel/stored/graybufferedimage.h"

#include "Image/imageinfoeditor.h"
#include "Vtrl/errors.h"

namespace Image {

// Presents a caller's rows of gray pixels as an image without copying them. The image constructor
// checks the arguments, has the information made and creates the one reader; that reader's
// LockLine turns a line number into an address in the buffer and counts the hold, and UnlockLine
// takes one hold back.
CGrayBufferedImageReader::CGrayBufferedImageReader(const CGrayColor* pixels, int32_t width, int32_t height,
                                                   int32_t strideBytes)
    : m_pixels(pixels), m_width(width), m_height(height), m_stride(strideBytes)
{
    Vtrl::CheckInternal(pixels != nullptr);
    Vtrl::CheckInternal(strideBytes > 0);
    Vtrl::CheckInternal(width > 0);
    Vtrl::CheckInternal(height > 0);
    Vtrl::CheckInternal(strideBytes >= width);
}

const CGrayColor* CGrayBufferedImageReader::LockLine(int32_t y)
{
    // The range first: a negative y must not reach the lock counts, which would grow for it.
    Vtrl::CheckInternal(static_cast<uint32_t>(y) < static_cast<uint32_t>(m_height));
    m_locks.Lock(y);
    return m_pixels + static_cast<int64_t>(y) * m_stride;
}

void CGrayBufferedImageReader::UnlockLine(int32_t y)
{
    Vtrl::CheckInternal(m_locks.Unlock(y));
}

CGrayBufferedImage::CGrayBufferedImage(const CGrayColor* pixels, int32_t width, int32_t height, int32_t strideBytes,
                                       int32_t resolutionDpi)
{
    // The reader repeats the tests of buffer and size, but testing here refuses bad arguments
    // before the information object is created.
    Vtrl::CheckInternal(pixels != nullptr);
    Vtrl::CheckInternal(strideBytes >= 1);
    Vtrl::CheckInternal(width >= 1);
    Vtrl::CheckInternal(height >= 1);
    Vtrl::CheckInternal(strideBytes >= width);
    Vtrl::CheckInternal(resolutionDpi >= 1);
    const Vtrl::CPtr<IImageInfoEditor> editor = Vtrl::CreateObject<IImageInfoEditor>(u"Image.ImageInfoEditor");
    m_info = editor->CreateImageInfoWithResolution(width, height, resolutionDpi);
    m_reader = new CGrayBufferedImageReader(pixels, width, height, strideBytes);
}

CGrayBufferedImage::~CGrayBufferedImage() = default;

Vtrl::CPtr<IImageWriter> CGrayBufferedImage::CreateWriter()
{
    Vtrl::InternalError();
}

} // namespace Image
