// Image::CImageServices: the image files and the file-format choice (GetFileFormats, CreateImageFileWriter,
// OpenImageFile, CreateFileOpener).
#include "Image/extensionsmanager.h"
#include "Vtrl/errors.h"
#include "services/extensions/fileopener.h"
#include "services/extensions/formatchoice.h"
#include "services/imageservices.h"

namespace Image {

IFileFormats* CImageServices::GetFileFormats()
{
    const Vtrl::CPtr<IExtensionsManager> manager = Vtrl::CreateObject<IExtensionsManager>(u"Image.ExtensionsManager");
    // The collection goes out without a reference, so the manager must be held elsewhere too (by the
    // library, from its load to its unload).
    Vtrl::CheckInternal(static_cast<const Vtrl::IObject*>(manager.Get())->GetRefCount() > 1);
    IFileFormats* formats = manager->GetFileFormats();
    Vtrl::CheckInternal(formats != nullptr);
    return formats;
}

Vtrl::CPtr<IImageFileWriter> CImageServices::CreateImageFileWriter(const Vtrl::CPtr<IBaseFileOpener>& opener,
                                                                   int32_t formatId)
{
    return CreateImageFileWriterWithFormats(GetFileFormats(), opener, formatId);
}

Vtrl::CPtr<IImageFile> CImageServices::OpenImageFile(const Vtrl::CUnicodeString& fileName, int32_t pdfParameter)
{
    return OpenImageFileWithFormats(GetFileFormats(), fileName, pdfParameter);
}

Vtrl::CPtr<IBaseFileOpener> CImageServices::CreateFileOpener(const Vtrl::CUnicodeString& fileName)
{
    return Vtrl::CPtr<IBaseFileOpener>(new CBaseFileOpener(fileName));
}

} // namespace Image
