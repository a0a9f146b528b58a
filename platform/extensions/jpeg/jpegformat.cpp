// The JPEG file format object.
#include "jpegformat.h"

#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "formatsupport.h"
#include "jpegimagefile.h"
#include "jpegwriter.h"

namespace Jpeg {

void CJpegFileFormat::GetExtensions(Vtrl::CArray<Vtrl::CUnicodeString>& extensions) const
{
    extensions.Add(u"jpg");
    extensions.Add(u"jpeg");
    extensions.Add(u"jpe");
    extensions.Add(u"jfif");
}

bool CJpegFileFormat::CanWriteFile(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) const
{
    Vtrl::CheckInternal(!opener.IsNull());
    return FormatSupport::HasExtension(opener->GetFileName(), {u"jpg", u"jpeg", u"jpe", u"jfif"});
}

bool CJpegFileFormat::IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const
{
    // A start-of-image marker followed by the start of another marker.
    Vtrl::CFile file(fileName, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    uint8_t head[3] = {};
    return file.Read(head, sizeof(head)) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

Vtrl::CPtr<Image::IImageFileWriter> CJpegFileFormat::CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    return Vtrl::CPtr<Image::IImageFileWriter>(new CJpegWriter(Vtrl::CPtr<Image::IImageFileFormat>(this), opener));
}

Vtrl::CPtr<Image::IImageFile> CJpegFileFormat::OpenFile(const Vtrl::CUnicodeString& fileName)
{
    return OpenFileFromOpener(FormatSupport::ImageServices()->CreateFileOpener(fileName));
}

Vtrl::CPtr<Image::IImageFileWriter> CJpegFileFormat::CreateFileWriter(const Vtrl::CUnicodeString& fileName)
{
    Vtrl::CheckInternal(!fileName.IsEmpty());
    return CreateWriter(FormatSupport::ImageServices()->CreateFileOpener(fileName));
}

Vtrl::CPtr<Image::IImageFile> CJpegFileFormat::OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    CJpegHeader header = ReadJpegHeader(opener);
    return Vtrl::CPtr<Image::IImageFile>(
        new CJpegImageFile(Vtrl::CPtr<Image::IImageFileFormat>(this), opener, std::move(header)));
}

bool CJpegFileFormat::CanWriteColorType(Image::TImageColorType colorType) const
{
    return colorType == Image::ICT_Gray || colorType == Image::ICT_RGB;
}

Vtrl::CPtr<Image::IImageSaveParameters> CJpegFileFormat::CreateSaveParameters() const
{
    return Vtrl::CPtr<Image::IImageSaveParameters>(new FormatSupport::CSaveParameters());
}

} // namespace Jpeg
