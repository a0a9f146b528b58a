// The bitmap file format object.
#include "bmpformat.h"

#include "Vtrl/errors.h"
#include "bmpimagefile.h"
#include "bmplayout.h"
#include "bmpwriter.h"
#include "common/bytesource.h"
#include "common/formatsupport.h"
#include "os/globalmemory.h"

namespace Bmp {

// Describes the bitmap format to the library and opens bitmaps from a file name, an opener or a
// block of global memory. A file name is first turned into an opener, so both file routes end in
// OpenBmpFile, while memory goes to OpenPackedBitmap once its size has been checked. Writers and
// opened files are given a pointer to this object as their format.
CBmpFileFormat::CBmpFileFormat()
    : Formats::CFileFormatBase(Image::FileFormatIdBmp, u"BMP", u"image/bmp", {u"bmp", u"dib"}, 0)
{
}

bool CBmpFileFormat::IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const
{
    // 18 bytes are the 14-byte file header plus the 4-byte size field after it. If fewer come
    // back, the count passed on makes the test answer false.
    const std::vector<uint8_t> head = Formats::ReadFileHeader(fileName, 18);
    return LooksLikeBmpFile(head.data(), static_cast<int64_t>(head.size()));
}

Vtrl::CPtr<Image::IImageFileWriter> CBmpFileFormat::CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    return Vtrl::CPtr<Image::IImageFileWriter>(new CBmpWriter(Vtrl::CPtr<Image::IImageFileFormat>(this), opener));
}

Vtrl::CPtr<Image::IImageFile> CBmpFileFormat::OpenFile(const Vtrl::CUnicodeString& fileName)
{
    return OpenFileFromOpener(Formats::Services()->CreateFileOpener(fileName));
}

Vtrl::CPtr<Image::IImageFile> CBmpFileFormat::OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    return OpenBmpFile(Vtrl::CPtr<Image::IImageFileFormat>(this), opener);
}

Vtrl::CPtr<Image::IImageFile> CBmpFileFormat::OpenDIB(const void* dib, size_t sizeBytes, int32_t xResolutionDpi,
                                                      int32_t yResolutionDpi)
{
    // 0 is allowed and means that the header's own resolution is used.
    Vtrl::CheckInternal(xResolutionDpi >= 0 && yResolutionDpi >= 0);
    // The view keeps the block's bytes alive while they are read, whatever another thread frees.
    const Os::CGlobalMemoryView block = Os::GlobalViewAt(dib);
    // The parser takes sizeBytes as the full length of the data, so it must not exceed the block's
    // real size.
    Vtrl::CheckInternal(!block.IsEmpty() && sizeBytes >= 1 && sizeBytes <= block.Size());
    return OpenPackedBitmap(Vtrl::CPtr<Image::IImageFileFormat>(this), block.Data(), static_cast<int64_t>(sizeBytes),
                            xResolutionDpi, yResolutionDpi);
}

Vtrl::CPtr<Image::IImageFile> CBmpFileFormat::OpenDIB(const void* dib, size_t sizeBytes, int32_t resolutionDpi)
{
    return OpenDIB(dib, sizeBytes, resolutionDpi, resolutionDpi);
}

} // namespace Bmp
