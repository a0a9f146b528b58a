// Start-up and shut-down of the library inside the framework.
//
// Load: the raw hook opens the framework's static part; the static initialisers of
// every source file register the classes, build the settings, error objects and
// constants, and check the framework version (an error there is recorded, not
// thrown); then the framework runs the module's attach entry, which registers the
// module with its on-load and on-unload steps, closes the static part and fails the
// attach if any static step failed. Unload mirrors it.
#include "startup/module.h"

#include <dlfcn.h>

#include "Vtrl/defs.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"

namespace Image {
namespace {

Vtrl::ModuleHandle g_moduleHandle = nullptr;
ExtensionsManagerFactory g_extensionsManagerFactory = nullptr;

// Constant-initialised: usable from the first static initialiser on.
constinit Vtrl::CHeapManager g_moduleHeap;

void OnLoad()
{
    CreateGlobalExtensionsManager();
    g_moduleHeap.Create(1);
}

void OnUnload()
{
    Vtrl::CPtr<Vtrl::IObject> manager = std::move(GlobalExtensionsManager());
    manager.Release();
}

bool Attach()
{
    Vtrl::RegisterModule(GetCurrentModuleHandle(), &OnLoad, &OnUnload);
    Vtrl::EndStaticPart();
    return !Vtrl::HasStaticPartError();
}

void Detach()
{
    Vtrl::BeginStaticPart();
    Vtrl::UnregisterModule(GetCurrentModuleHandle());
}

// Runs a load-time step: its error is recorded in the static part.
template <class F> void StaticStep(F&& step)
{
    try {
        step();
    } catch (const Vtrl::CException& error) {
        if (!Vtrl::RecordStaticPartError(error)) {
            throw;
        }
    }
}

struct CModuleChecks {
    CModuleChecks()
    {
        StaticStep([] { Vtrl::CheckInternal(Vtrl::GetVentrelVersion() == Vtrl::VentrelVersion); });
        StaticStep([] {
            Vtrl::ModuleHandle module = GetCurrentModuleHandle();
            Vtrl::CheckInternal(module != nullptr);
            Vtrl::AddNotUnloadingResourceModule(module);
        });
    }
    ~CModuleChecks() { Vtrl::RemoveResourceModule(g_moduleHandle); }
};

} // namespace

Vtrl::ModuleHandle GetCurrentModuleHandle()
{
    if (g_moduleHandle == nullptr) {
        g_moduleHandle = Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&GetCurrentModuleHandle));
    }
    return g_moduleHandle;
}

Vtrl::CUnicodeString GetModuleFilePath()
{
    Vtrl::ModuleHandle module = GetCurrentModuleHandle();
    Vtrl::CheckInternal(module != nullptr);
    return Vtrl::GetModuleFilePath(module);
}

Vtrl::CUnicodeString GetModuleDirectory()
{
    return Vtrl::FileSystem::GetDrivePath(GetModuleFilePath());
}

Vtrl::CUnicodeString GetModuleSharedFilesFolder(const Vtrl::CUnicodeString& subFolder,
                                                const Vtrl::CUnicodeString& secondSubFolder)
{
    return Vtrl::GetSharedFilesFolder(GetModuleDirectory(), subFolder, secondSubFolder);
}

Vtrl::CHeapManager& ModuleHeapManager()
{
    return g_moduleHeap;
}

Vtrl::CPtr<Vtrl::IObject>& GlobalExtensionsManager()
{
    static Vtrl::CPtr<Vtrl::IObject> manager;
    return manager;
}

void CreateGlobalExtensionsManager()
{
    Vtrl::CPtr<Vtrl::IObject>& manager = GlobalExtensionsManager();
    Vtrl::CheckInternal(manager.IsNull());
    if (g_extensionsManagerFactory != nullptr) {
        manager = g_extensionsManagerFactory();
    }
}

Vtrl::CPtr<Vtrl::IObject> GetGlobalExtensionsManager()
{
    Vtrl::CPtr<Vtrl::IObject> manager = GlobalExtensionsManager();
    Vtrl::CheckInternal(!manager.IsNull());
    return manager;
}

void SetExtensionsManagerFactory(ExtensionsManagerFactory factory)
{
    g_extensionsManagerFactory = factory;
}

// Declared after the helpers it calls, before any registration of this file.
const CModuleChecks g_moduleChecks;

} // namespace Image

namespace {
bool LumivexAttach()
{
    return Image::Attach();
}
void LumivexDetach()
{
    Image::Detach();
}
} // namespace

VTRL_DEFINE_MODULE(LumivexAttach, LumivexDetach)
