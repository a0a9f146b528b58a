// The JPEG module: when it loads, it adds the JPEG format to the library's format collection.
#include "Image/extensionsmanager.h"
#include "Vtrl/module.h"
#include "Vtrl/verinfo.h"
#include "jpegformat.h"

VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
VTRL_MODULE_VERSION_INFO("FileDescription", "lumivex JPEG file format");

namespace {

Vtrl::ModuleHandle ThisModule()
{
    return Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&ThisModule));
}

void OnLoad()
{
    Vtrl::CPtr<Image::IExtensionsManager> manager =
        Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager");
    manager->GetFileFormats()->Add(Vtrl::CPtr<Image::IImageFileFormat>(new Jpeg::CJpegFileFormat()));
}

void OnUnload() {}

bool Attach()
{
    Vtrl::RegisterModule(ThisModule(), &OnLoad, &OnUnload);
    Vtrl::EndStaticPart();
    if (Vtrl::HasStaticPartError()) {
        return false;
    }
    // The collection holds this module's format until the library unloads.
    Vtrl::AddNotUnloadingResourceModule(ThisModule());
    return true;
}

void Detach()
{
    Vtrl::BeginStaticPart();
    Vtrl::UnregisterModule(ThisModule());
}

} // namespace

VTRL_DEFINE_MODULE(Attach, Detach)
