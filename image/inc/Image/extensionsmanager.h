// Image::IExtensionsManager ("Image.ExtensionsManager"): loads the extension modules and holds the file formats
// they register.
//
// Codecs and image file formats live in extension modules, framework modules (Vtrl/module.h) that
// sit in the library's own folder. The library makes the manager when it loads, with the default
// list of 21 module file names ("lumivex-codec-<name>.so" and "lumivex-format-<name>.so") and an
// empty format collection. Nothing is loaded until the host calls LoadExtensions:
//
//   Vtrl::CPtr<Image::IExtensionsManager> manager =
//       Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager");
//   manager->LoadExtensions();
//
// A host loads the modules once, from one thread, before other threads open or write files: the
// list and the collection take no lock.
//
// What a module must do:
// - embed its own file name as the version string "OriginalFilename" (VTRL_MODULE_VERSION_INFO,
//   Vtrl/verinfo.h); the manager refuses a module whose record is missing, damaged or names
//   another file (letter case aside), which keeps a renamed or foreign library from being run;
// - register its classes by name (codec modules their codec services) and, in its on-load step,
//   add its formats to the collection reached through "Image.ExtensionsManager" and GetFileFormats;
// - stay loaded for the life of the process (Vtrl::AddNotUnloadingResourceModule): the collection
//   holds its objects until the library unloads;
// - reach the library only through the framework: objects created by name and the interfaces of
//   Image/.
#pragma once

#include "Image/extensions.h"
#include "Image/fileformats.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"

namespace Image {

// The process-wide manager. Created by name it is always the same object, from the library's load
// until it unloads; asking for it outside that time is the internal error.
// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IExtensionsManager : public virtual Vtrl::IObject {
public:
    // 0: Loads the modules of the list, in list order, from the library's own folder. A module file
    // that is absent is skipped with a trace line. A present module whose "OriginalFilename" record is
    // missing, damaged or names another file raises ERR_IMAGE_INVALID_EXTENSION_MODULE with its path,
    // and the modules after it are not loaded. A module that fails to load raises the framework's
    // load error (ERR_MODULE_LOAD_FAILED), and a module file that cannot be read raises
    // Vtrl::CFileException; both stop the loading the same way. Modules loaded by an
    // earlier call are not loaded again, so a second call loads only what was added or installed
    // since.
    virtual void LoadExtensions() = 0;
    // 1: The module list; no reference is added (it lives as long as the manager).
    virtual IExtensions* GetExtensions() = 0;
    // 2: The format collection; no reference is added (it lives as long as the manager).
    virtual IFileFormats* GetFileFormats() = 0;
};

} // namespace Image
