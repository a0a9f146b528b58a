// The library as a framework module: its handle, files and module-wide objects.
#pragma once

#include "Vtrl/memory.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"

namespace Image {

// The library's own module handle; the main program's when none is stored yet.
Vtrl::ModuleHandle GetCurrentModuleHandle();
// Full path of the library's file.
Vtrl::CUnicodeString GetModuleFilePath();
// The folder of the library's file, with a trailing separator: extension modules
// and the colour-management module are loaded from there.
Vtrl::CUnicodeString GetModuleDirectory();
// The framework's shared-files folder of the library's folder.
Vtrl::CUnicodeString GetModuleSharedFilesFolder(const Vtrl::CUnicodeString& subFolder,
                                                const Vtrl::CUnicodeString& secondSubFolder);

// The heap from which the cached line allocators take their pages; usable once the
// module's on-load step ran.
Vtrl::CHeapManager& ModuleHeapManager();

// The process-wide extensions manager, created by the on-load step and released by
// the on-unload step. Until that class exists the module keeps the pointer only.
Vtrl::CPtr<Vtrl::IObject>& GlobalExtensionsManager();
// Creates the extensions manager; one already there is an internal error.
void CreateGlobalExtensionsManager();
// The factory registered for "Image.ExtensionsManager": the module-wide object with
// one more reference; an internal error before the on-load step or after unload.
Vtrl::CPtr<Vtrl::IObject> GetGlobalExtensionsManager();
// Set by the extensions subsystem: builds the manager object for the on-load step.
using ExtensionsManagerFactory = Vtrl::CPtr<Vtrl::IObject> (*)();
void SetExtensionsManagerFactory(ExtensionsManagerFactory factory);

} // namespace Image
