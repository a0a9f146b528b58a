// The bitmap file format object.
#include "bmpformat.h"

#include "Image/imageerrors.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "bmpimagefile.h"
#include "bmplayout.h"
#include "bmpwriter.h"
#include "formatsupport.h"
#include "os/globalmemory.h"

namespace Bmp {

void CBmpFileFormat::GetExtensions(Vtrl::CArray<Vtrl::CUnicodeString>& extensions) const
{
    extensions.Add(u"bmp");
    extensions.Add(u"dib");
}

bool CBmpFileFormat::CanWriteFile(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) const
{
    Vtrl::CheckInternal(!opener.IsNull());
    return FormatSupport::HasExtension(opener->GetFileName(), {u"bmp", u"dib"});
}

bool CBmpFileFormat::IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const
{
    Vtrl::CFile file(fileName, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    uint8_t head[18] = {};
    return LooksLikeBmpFile(head, file.Read(head, sizeof(head)));
}

Vtrl::CPtr<Image::IImageFileWriter> CBmpFileFormat::CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    return Vtrl::CPtr<Image::IImageFileWriter>(new CBmpWriter(Vtrl::CPtr<Image::IImageFileFormat>(this), opener));
}

Vtrl::CPtr<Image::IImageFile> CBmpFileFormat::OpenFile(const Vtrl::CUnicodeString& fileName)
{
    return OpenFileFromOpener(FormatSupport::ImageServices()->CreateFileOpener(fileName));
}

Vtrl::CPtr<Image::IImageFileWriter> CBmpFileFormat::CreateFileWriter(const Vtrl::CUnicodeString& fileName)
{
    Vtrl::CheckInternal(!fileName.IsEmpty());
    return CreateWriter(FormatSupport::ImageServices()->CreateFileOpener(fileName));
}

Vtrl::CPtr<Image::IImageFile> CBmpFileFormat::OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    return OpenBmpFile(Vtrl::CPtr<Image::IImageFileFormat>(this), opener);
}

bool CBmpFileFormat::CanWriteColorType(Image::TImageColorType colorType) const
{
    return colorType == Image::ICT_RLE || colorType == Image::ICT_Gray || colorType == Image::ICT_RGB;
}

Vtrl::CPtr<Image::IImageSaveParameters> CBmpFileFormat::CreateSaveParameters() const
{
    return Vtrl::CPtr<Image::IImageSaveParameters>(new FormatSupport::CSaveParameters());
}

Vtrl::CPtr<Image::IImageFile> CBmpFileFormat::OpenDIB(const void* dib, size_t sizeBytes, int32_t xResolutionDpi,
                                                      int32_t yResolutionDpi)
{
    Vtrl::CheckInternal(xResolutionDpi >= 0 && yResolutionDpi >= 0);
    // The view keeps the block's bytes alive while they are read, whatever another thread frees.
    const Os::CGlobalMemoryView block = Os::GlobalViewAt(dib);
    Vtrl::CheckInternal(!block.IsEmpty() && sizeBytes >= 1 && sizeBytes <= block.Size());
    return OpenPackedBitmap(Vtrl::CPtr<Image::IImageFileFormat>(this), block.Data(), static_cast<int64_t>(sizeBytes),
                            xResolutionDpi, yResolutionDpi);
}

Vtrl::CPtr<Image::IImageFile> CBmpFileFormat::OpenDIB(const void* dib, size_t sizeBytes, int32_t resolutionDpi)
{
    return OpenDIB(dib, sizeBytes, resolutionDpi, resolutionDpi);
}

} // namespace Bmp
