// The extensions manager and the loading of extension modules.
//
// Native code is loaded by name, so the name and the file are checked before anything runs: the
// name must be a bare file name (the module comes from the library's own folder, never from a
// path a caller slipped in), the loader is always given an absolute path (with a bare name dlopen
// would search the system's library path), and the module's "OriginalFilename" record must name
// the file itself, which keeps a renamed or foreign library from being run.
#include "services/extensions/extensionsmanager.h"

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/format.h"
#include "Vtrl/memory.h"
#include "Vtrl/module.h"
#include "Vtrl/trace.h"
#include "Vtrl/verinfo.h"
#include "startup/module.h"

namespace Image {
namespace {

constexpr char16_t OriginalFilenameKey[] = u"OriginalFilename";

// The module's "OriginalFilename"; empty when the file has no record or its version section is
// damaged (both count as a mismatch).
Vtrl::CUnicodeString ReadOriginalFilename(const Vtrl::CUnicodeString& path)
{
    try {
        return Vtrl::CVerInfo(path).GetString(OriginalFilenameKey);
    } catch (const Vtrl::CCheckException& error) {
        if (!error.Is(Vtrl::ERR_BAD_MODULE_FILE)) {
            throw;
        }
        return {};
    }
}

Vtrl::CPtr<Vtrl::IObject> CreateManagerObject()
{
    // The manager lives as long as the library: never on a heap a caller had switched in.
    Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
    return Vtrl::CPtr<Vtrl::IObject>(static_cast<Vtrl::IObject*>(new CExtensionsManager()));
}

// Installed before the module's on-load step runs, which makes the manager through it.
struct CInstallFactory {
    CInstallFactory() { SetExtensionsManagerFactory(&CreateManagerObject); }
} const g_installFactory;

const Vtrl::CClassRegistration<CExtensionsManager, IExtensionsManager>
    g_registration(u"Image.ExtensionsManager", Vtrl::CF_Singleton, &GetGlobalExtensionsManager);

} // namespace

CExtensionsManager::CExtensionsManager() : m_extensions(new CExtensions()), m_fileFormats(new CFileFormats()) {}

void CExtensionsManager::LoadExtensions()
{
    const Vtrl::CUnicodeString folder = ModuleFolder();
    // The count is read afresh before each step: a module's start-up may change the list.
    for (int32_t i = 0; i < m_extensions->GetCount(); ++i) {
        LoadExtension(m_extensions->GetAt(i), folder);
    }
}

void CExtensionsManager::LoadExtension(const Vtrl::CPtr<IExtension>& entry, const Vtrl::CUnicodeString& folder)
{
    Vtrl::CheckInternal(!entry.IsNull());
    const Vtrl::CUnicodeString name = entry->GetName();
    Vtrl::CheckInternal(IsBareModuleFileName(name));
    Vtrl::CheckInternal(folder.StartsWith(u"/"));
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder, name);
    if (m_loaded.count(path.Std()) != 0) {
        return;
    }
    if (!Vtrl::FileSystem::AccessFile(path)) {
        Vtrl::Trace(Vtrl::Format(ExtensionNotFoundTrace, name));
        return;
    }
    const Vtrl::CUnicodeString original = ReadOriginalFilename(path);
    if (original.IsEmpty() || !original.EqualsNoCase(Vtrl::FileSystem::GetNameExt(path))) {
        Vtrl::GenerateCheck(ERR_IMAGE_INVALID_EXTENSION_MODULE, path);
    }
    Vtrl::LoadModule(path);
    m_loaded.insert(path.Std());
}

Vtrl::CUnicodeString CExtensionsManager::ModuleFolder()
{
    Vtrl::CUnicodeString folder = GetModuleDirectory();
    if (!folder.StartsWith(u"/")) {
        folder = Vtrl::FileSystem::CanonicalizePath(folder);
    }
    return folder;
}

} // namespace Image
