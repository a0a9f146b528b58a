// The set-up benchmarks share: the image services after module start-up, a scratch folder in
// the virtual root, and a noisy colour page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "Image/imageservices.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"
#include "services.h"

namespace BenchSetup {

// The image services after loading `modules` (paths of framework modules the benchmark needs besides
// the library), made once per program; later calls return the same object and ignore the list.
inline const Vtrl::CPtr<Image::IImageServices>& Services(std::initializer_list<const char*> modules = {})
{
    static const Vtrl::CPtr<Image::IImageServices> services = [&] {
        TestSupport::LoadModules(modules);
        return TestSupport::Services();
    }();
    return services;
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

// Blue-green-red pixels of smooth colour with noise, like a scanned photograph on paper.
inline std::vector<uint8_t> NoisyColorPixels(int32_t width, int32_t height, uint32_t seed)
{
    std::vector<uint8_t> bgr(size_t{3} * width * height);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &bgr[(size_t{3} * y * width) + size_t{3} * x];
            p[0] = static_cast<uint8_t>((x / 10 + random() % 16) & 255);
            p[1] = static_cast<uint8_t>((y / 14 + random() % 16) & 255);
            p[2] = static_cast<uint8_t>(((x + y) / 24 + random() % 16) & 255);
        }
    }
    return bgr;
}

} // namespace BenchSetup
