// An extension module for the loader's tests: when it loads it adds one fake format, id TEST_FORMAT_ID,
// to the collection it reaches by name. Built several times, with the right "OriginalFilename"
// record, with another one (TEST_MODULE_RECORD) or with none (TEST_MODULE_NO_RECORD).
#include "Image/extensionsmanager.h"
#include "Image/imagefileformat.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/verinfo.h"

#if defined(TEST_MODULE_RECORD)
// Puts one format into the shared collection when the library is loaded. The macro at the end
// hands Attach and Detach to the module system; Attach registers OnLoad, which gets the extensions
// manager by name and adds the format. That format can be found by its id, but it matches no file
// for reading or writing, and its opening and writing methods raise an internal error.
VTRL_MODULE_VERSION_INFO("OriginalFilename", TEST_MODULE_RECORD);
#elif !defined(TEST_MODULE_NO_RECORD)
VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
#endif
VTRL_MODULE_VERSION_INFO("FileDescription", "lumivex loader test module");

namespace {

class CTestFormat : public Image::IImageFileFormat {
public:
    int32_t GetId() const override { return TEST_FORMAT_ID; }
    Vtrl::CUnicodeString GetName() const override { return u"Loader test"; }
    void GetExtensions(Vtrl::CArray<Vtrl::CUnicodeString>& extensions) const override { extensions.Add(u"ldt"); }
    Vtrl::CUnicodeString GetMimeType() const override { return {}; }
    bool CanRead(int32_t flags) const override { return flags == 0; }
    bool CanWrite(int32_t) const override { return false; }
    bool CanWriteFile(const Vtrl::CPtr<Image::IBaseFileOpener>&) const override { return false; }
    bool IsFileOfFormat(const Vtrl::CUnicodeString&) const override { return false; }
    Vtrl::CPtr<Image::IImageFileWriter> CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>&) override
    {
        Vtrl::InternalError();
    }
    Vtrl::CPtr<Image::IImageFile> OpenFile(const Vtrl::CUnicodeString&) override { Vtrl::InternalError(); }
    Vtrl::CPtr<Image::IImageFileWriter> CreateFileWriter(const Vtrl::CUnicodeString&) override
    {
        Vtrl::InternalError();
    }
    Vtrl::CPtr<Image::IImageFile> OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>&) override
    {
        Vtrl::InternalError();
    }
    bool CanWriteColorType(Image::TImageColorType) const override { return false; }
    int32_t GetPriority() const override { return 0; }
    bool SupportsMultiplePages() const override { return false; }
    Vtrl::CPtr<Image::IImageSaveParameters> CreateSaveParameters() const override { Vtrl::InternalError(); }
};

Vtrl::ModuleHandle ThisModule()
{
    // The function's own address lies inside this library, so looking up its owner gives this
    // module and not the program that loaded it.
    return Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&ThisModule));
}

void OnLoad()
{
    Vtrl::CPtr<Image::IExtensionsManager> manager =
        Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager");
    manager->GetFileFormats()->Add(Vtrl::CPtr<Image::IImageFileFormat>(new CTestFormat()));
}

// Does not take the format out of the collection. Its code lives in this library, which is why
// Attach marks the module as one that must stay loaded.
void OnUnload() {}

bool Attach()
{
    Vtrl::RegisterModule(ThisModule(), &OnLoad, &OnUnload);
    Vtrl::EndStaticPart();
    // Errors of the static part are checked once it has ended; on an error Attach reports failure
    // and does not mark the module as staying loaded.
    if (Vtrl::HasStaticPartError()) {
        return false;
    }
    // The collection holds this module's objects until the library unloads.
    Vtrl::AddNotUnloadingResourceModule(ThisModule());
    return true;
}

void Detach()
{
    // Mirrors Attach in reverse: the static part is opened again before the module is
    // unregistered.
    Vtrl::BeginStaticPart();
    Vtrl::UnregisterModule(ThisModule());
}

} // namespace

VTRL_DEFINE_MODULE(Attach, Detach)
