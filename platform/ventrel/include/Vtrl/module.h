// Modules: shared objects that register classes with the framework.
//
// A module exports the data marker `__VentrelUsed` and one entry,
// `VentrelModuleMain(reason)`. No ELF constructor can be ordered after all
// default-priority static initialisers of a module, so the framework calls the
// entry itself once the module's initialisers have run:
// - for a module opened with LoadModule, right after dlopen;
// - for modules linked into the executable, before the first creation by name
//   (or when the host calls InitializeModules).
// The module's raw hook (a constructor of priority 101, see VTRL_DEFINE_MODULE)
// opens the static part and announces the module with NotePendingModule.
#pragma once

#include "Vtrl/defs.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

enum ModuleReason : int { MR_ProcessDetach = 0, MR_ProcessAttach = 1, MR_ThreadAttach = 2, MR_ThreadDetach = 3 };

using ModuleHandle = void*;
using ModuleEntry = int (*)(int reason);
using ModuleStep = void (*)();

VTRL_API int GetVentrelVersion();

// Announces a module whose entry has not run yet (called by its raw hook).
VTRL_API void NotePendingModule(ModuleHandle module, ModuleEntry entry);
// Runs the attach entry of every announced module. A module whose attach fails has
// its registrations withdrawn and is reported by a CCheckException
// (ERR_MODULE_LOAD_FAILED) after all pending modules were tried.
VTRL_API void InitializeModules();
// Opens a module by path and attaches it; a failed attach detaches and closes it
// again and raises ERR_MODULE_LOAD_FAILED with the path. dlopen failures too.
VTRL_API ModuleHandle LoadModule(const CUnicodeString& path);
// Detaches and closes a module opened by LoadModule.
VTRL_API void UnloadModule(ModuleHandle module);

// Called by a module's attach entry: the framework runs `onLoad` now (errors are
// recorded in the open static part) and `onUnload` at UnregisterModule.
VTRL_API void RegisterModule(ModuleHandle module, ModuleStep onLoad, ModuleStep onUnload);
VTRL_API void UnregisterModule(ModuleHandle module);
VTRL_API bool IsModuleRegistered(ModuleHandle module);

// Resource modules stay loaded for the process's life once announced.
VTRL_API void AddNotUnloadingResourceModule(ModuleHandle module);
VTRL_API void RemoveResourceModule(ModuleHandle module);
VTRL_API bool IsResourceModule(ModuleHandle module);

// Withdraws every class registration whose factory lies in `module`.
VTRL_API void WithdrawModuleRegistrations(ModuleHandle module);
// The handle of the module that contains `address` (dladdr), or null.
VTRL_API ModuleHandle ModuleOfAddress(const void* address);
// A module step that does nothing.
inline void NoModuleStep() {}
// Full path of a module's file; the main program for a null handle.
VTRL_API CUnicodeString GetModuleFilePath(ModuleHandle module);

inline constexpr char16_t ERR_MODULE_LOAD_FAILED_NAME[] = u"ERR_MODULE_LOAD_FAILED";

} // namespace Vtrl

// Defines the module's raw hook, its exported marker and its entry. `attach` and
// `detach` are the module's own steps (functions returning bool / void), run by
// the framework through the entry. Use once per module, in one source file.
#define VTRL_DEFINE_MODULE(attach, detach)                                                                             \
    extern "C" VTRL_API const int32_t __VentrelUsed = 0;                                                               \
    namespace {                                                                                                        \
    int VentrelModuleMainImpl(int reason)                                                                              \
    {                                                                                                                  \
        switch (reason) {                                                                                              \
        case ::Vtrl::MR_ProcessAttach:                                                                                 \
            return (attach)() ? 1 : 0;                                                                                 \
        case ::Vtrl::MR_ProcessDetach:                                                                                 \
            (detach)();                                                                                                \
            return 1;                                                                                                  \
        default:                                                                                                       \
            return 1;                                                                                                  \
        }                                                                                                              \
    }                                                                                                                  \
    __attribute__((constructor(101))) void VentrelRawHookAttach()                                                      \
    {                                                                                                                  \
        ::Vtrl::BeginStaticPart();                                                                                     \
        ::Vtrl::NotePendingModule(::Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&VentrelRawHookAttach)),       \
                                  &VentrelModuleMainImpl);                                                             \
    }                                                                                                                  \
    __attribute__((destructor(101))) void VentrelRawHookDetach()                                                       \
    {                                                                                                                  \
        ::Vtrl::EndStaticPart();                                                                                       \
    }                                                                                                                  \
    }                                                                                                                  \
    extern "C" VTRL_API int VentrelModuleMain(int reason)                                                              \
    {                                                                                                                  \
        return VentrelModuleMainImpl(reason);                                                                          \
    }

// A module that stays loaded for the life of the process (a resource module whose objects others
// keep: format modules, the transformer module, the properties module): its attach registers it
// with `onLoad` (a ModuleStep run when the module is registered; Vtrl::NoModuleStep for none),
// closes the static part and, unless that part failed, marks it never to be unloaded. Use once per
// module, in one source file, in place of VTRL_DEFINE_MODULE.
#define VTRL_DEFINE_RESOURCE_MODULE(onLoad)                                                                            \
    namespace {                                                                                                        \
    ::Vtrl::ModuleHandle VentrelThisModule()                                                                           \
    {                                                                                                                  \
        return ::Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&VentrelThisModule));                             \
    }                                                                                                                  \
    bool VentrelAttachResourceModule()                                                                                 \
    {                                                                                                                  \
        ::Vtrl::RegisterModule(VentrelThisModule(), (onLoad), &::Vtrl::NoModuleStep);                                  \
        ::Vtrl::EndStaticPart();                                                                                       \
        if (::Vtrl::HasStaticPartError()) {                                                                            \
            return false;                                                                                              \
        }                                                                                                              \
        ::Vtrl::AddNotUnloadingResourceModule(VentrelThisModule());                                                    \
        return true;                                                                                                   \
    }                                                                                                                  \
    void VentrelDetachResourceModule()                                                                                 \
    {                                                                                                                  \
        ::Vtrl::BeginStaticPart();                                                                                     \
        ::Vtrl::UnregisterModule(VentrelThisModule());                                                                 \
    }                                                                                                                  \
    }                                                                                                                  \
    VTRL_DEFINE_MODULE(VentrelAttachResourceModule, VentrelDetachResourceModule)
