// The start-up of a format module: the framework entry that adds the module's formats when it loads.
//
// A format module's one source file of glue:
//
//   VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
//   namespace {
//   void AddFormats() { Formats::AddFormatToCollection(new CMyFormat()); }
//   }
//   LUMIVEX_FORMAT_MODULE(AddFormats)
//
// The module stays loaded for the life of the process: the format collection holds its objects until
// the library unloads.
#pragma once

#include "Vtrl/module.h"
#include "common/formatbase.h"

#define LUMIVEX_FORMAT_MODULE(addFormats)                                                                              \
    namespace {                                                                                                        \
    Vtrl::ModuleHandle ThisFormatModule()                                                                              \
    {                                                                                                                  \
        return Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&ThisFormatModule));                                \
    }                                                                                                                  \
    void OnFormatModuleLoad()                                                                                          \
    {                                                                                                                  \
        addFormats();                                                                                                  \
    }                                                                                                                  \
    void OnFormatModuleUnload() {}                                                                                     \
    bool AttachFormatModule()                                                                                          \
    {                                                                                                                  \
        Vtrl::RegisterModule(ThisFormatModule(), &OnFormatModuleLoad, &OnFormatModuleUnload);                          \
        Vtrl::EndStaticPart();                                                                                         \
        if (Vtrl::HasStaticPartError()) {                                                                              \
            return false;                                                                                              \
        }                                                                                                              \
        Vtrl::AddNotUnloadingResourceModule(ThisFormatModule());                                                       \
        return true;                                                                                                   \
    }                                                                                                                  \
    void DetachFormatModule()                                                                                          \
    {                                                                                                                  \
        Vtrl::BeginStaticPart();                                                                                       \
        Vtrl::UnregisterModule(ThisFormatModule());                                                                    \
    }                                                                                                                  \
    }                                                                                                                  \
    VTRL_DEFINE_MODULE(AttachFormatModule, DetachFormatModule)
