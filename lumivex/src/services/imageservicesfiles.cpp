// Image::CImageServices: the image files and the file-format choice (operations 0 to 3).
//
// Not available until the extensions manager and the file-format collection are built.
#include "services/imageservices.h"

namespace Image {

IFileFormats* CImageServices::GetFileFormats()
{
    RaiseNotAvailableYet(u"GetFileFormats");
}

Vtrl::CPtr<IImageFileWriter> CImageServices::CreateImageFileWriter(const Vtrl::CPtr<IBaseFileOpener>& /*opener*/,
                                                                   int32_t /*formatId*/)
{
    RaiseNotAvailableYet(u"CreateImageFileWriter");
}

Vtrl::CPtr<IImageFile> CImageServices::OpenImageFile(const Vtrl::CUnicodeString& /*fileName*/, int32_t /*pdfParameter*/)
{
    RaiseNotAvailableYet(u"OpenImageFile");
}

Vtrl::CPtr<IBaseFileOpener> CImageServices::CreateFileOpener(const Vtrl::CUnicodeString& /*fileName*/)
{
    RaiseNotAvailableYet(u"CreateFileOpener");
}

} // namespace Image
