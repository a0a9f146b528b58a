// Test support: the image services after module start-up, the framework and extension modules a
// program loads once, and the size of an image. Tests, benchmarks and fuzz harnesses share it.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>

#include "Image/extensionsmanager.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace TestSupport {

// The image services, after the modules linked into the program have started.
inline Vtrl::CPtr<Image::IImageServices> Services()
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
}

// Loads the framework modules at `paths` (PROPERTIES_MODULE, TRANSFORMER_MODULE of the build), each
// once per program; a module that does not load ends the program, as nothing after it could pass.
inline void LoadModules(std::initializer_list<const char*> paths)
{
    static std::mutex mutex;
    static std::set<std::string> loaded;
    const std::lock_guard lock(mutex);
    Vtrl::InitializeModules();
    for (const char* path : paths) {
        if (loaded.insert(path).second && Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(path)) == nullptr) {
            std::abort();
        }
    }
}

// Loads the extension modules (file formats, codecs) of the program's folder through the extensions
// manager, as a host has them, once per program.
inline void LoadExtensions()
{
    static const bool loaded = [] {
        Vtrl::InitializeModules();
        Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager")->LoadExtensions();
        return true;
    }();
    (void)loaded;
}

// The width and height of `image`.
inline Vtrl::CSize SizeOf(Image::IImage& image)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image.GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

} // namespace TestSupport
