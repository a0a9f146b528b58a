// The JPEG file format object.
#include "jpegformat.h"

#include "Vtrl/errors.h"
#include "common/bytesource.h"
#include "common/formatsupport.h"
#include "jpegimagefile.h"
#include "jpegwriter.h"

namespace Jpeg {

CJpegFileFormat::CJpegFileFormat()
    : Formats::CFileFormatBase(Image::FileFormatIdJpeg, u"JPEG", u"image/jpeg", {u"jpg", u"jpeg", u"jpe", u"jfif"}, 0)
{
}

bool CJpegFileFormat::IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const
{
    const std::vector<uint8_t> head = Formats::ReadFileHeader(fileName, 3);
    // The size is tested first, so a shorter header is never indexed past its end.
    return head.size() == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

Vtrl::CPtr<Image::IImageFileWriter> CJpegFileFormat::CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    return Vtrl::CPtr<Image::IImageFileWriter>(new CJpegWriter(Vtrl::CPtr<Image::IImageFileFormat>(this), opener));
}

Vtrl::CPtr<Image::IImageFile> CJpegFileFormat::OpenFile(const Vtrl::CUnicodeString& fileName)
{
    // Goes through the opener path, so a file opened by name is read and refused in the same way
    // as one opened from an opener.
    return OpenFileFromOpener(Formats::Services()->CreateFileOpener(fileName));
}

Vtrl::CPtr<Image::IImageFile> CJpegFileFormat::OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    // The header is read before the image object is made, so a refused file raises here and no
    // object is created. The header is then moved into the image file, which also gets the opener.
    CJpegHeader header = ReadJpegHeader(opener);
    return Vtrl::CPtr<Image::IImageFile>(
        new CJpegImageFile(Vtrl::CPtr<Image::IImageFileFormat>(this), opener, std::move(header)));
}

bool CJpegFileFormat::CanWriteColorType(Image::TImageColorType colorType) const
{
    // Any other colour type gives false.
    return colorType == Image::ICT_Gray || colorType == Image::ICT_RGB;
}

} // namespace Jpeg
