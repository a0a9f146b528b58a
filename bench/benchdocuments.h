// The set-up the document benchmarks share: the image services after module start-up, and a
// scratch folder in the virtual root.
#pragma once

#include <initializer_list>

#include "Image/imageservices.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace BenchDocuments {

// The image services, made once per program after loading `modules` (paths of framework modules
// the benchmark needs besides the library); later calls return the same object and ignore the list.
inline Image::IImageServices& Services(std::initializer_list<const char*> modules = {})
{
    static const Vtrl::CPtr<Image::IImageServices> services = [&] {
        Vtrl::InitializeModules();
        for (const char* module : modules) {
            Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(module));
        }
        return Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    }();
    return *services;
}

// `name` inside this program's scratch folder, a fresh "<prefix><GUID>" folder of the virtual root
// made at the first call (the prefix of that call names it).
inline Vtrl::CUnicodeString Folder(const char16_t* prefix, const char16_t* name)
{
    static const Vtrl::CUnicodeString root = [&] {
        Vtrl::CUnicodeString folder(prefix);
        folder += Vtrl::CreateGuidText();
        folder = Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(), folder);
        Vtrl::FileSystem::MakeDir(folder, true);
        return folder;
    }();
    return Vtrl::FileSystem::Merge(root, name);
}

} // namespace BenchDocuments
