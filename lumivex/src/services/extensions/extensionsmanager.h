// The extensions manager ("Image.ExtensionsManager"): the module list, the format collection and the loading of
// the extension modules.
#pragma once

#include <set>
#include <string>

#include "Image/extensionsmanager.h"
#include "services/extensions/extensions.h"
#include "services/extensions/fileformats.h"

namespace Image {

// The trace line of a module that is not in the library's folder; %s is the module's file name.
inline constexpr char16_t ExtensionNotFoundTrace[] =
    u"*** Image: Not loading extension '%s': extension was not found.\n";

// One manager lives from the library's load to its unload (startup/module.h makes it through the
// factory this file installs). Loading is not synchronised: a host loads the modules once, from
// one thread, before it opens files on others.
class CExtensionsManager : public IExtensionsManager {
public:
    // The default module list and an empty collection; nothing is loaded.
    CExtensionsManager();

    void LoadExtensions() override;
    IExtensions* GetExtensions() override { return m_extensions.Get(); }
    IFileFormats* GetFileFormats() override { return m_fileFormats.Get(); }

    // Loads the module of one entry from `folder` (absolute, with or without a trailing '/'); see
    // IExtensionsManager::LoadExtensions. A module already loaded from that path is skipped.
    void LoadExtension(const Vtrl::CPtr<IExtension>& entry, const Vtrl::CUnicodeString& folder);
    // The folder modules are loaded from: the library's own, made absolute.
    static Vtrl::CUnicodeString ModuleFolder();

private:
    const Vtrl::CPtr<CExtensions> m_extensions;
    const Vtrl::CPtr<CFileFormats> m_fileFormats;
    // Paths of the modules loaded so far.
    std::set<std::u16string> m_loaded;
};

} // namespace Image
