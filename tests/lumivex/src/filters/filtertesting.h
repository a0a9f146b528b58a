// What the filter tests share: the framework started and the outside transformers loaded once,
// writable gray planes, and the pixels of an image read back densely.
#pragma once

#include <cstdint>
#include <vector>

#include "Vtrl/module.h"
#include "stretchtesting.h"

namespace FilterTesting {

using namespace StretchTesting;

inline void LoadTransformers()
{
    static const bool loaded = [] {
        Prepare();
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        return true;
    }();
    (void)loaded;
}

// A writable gray image of the services, width x height, every pixel 77 (so that a pixel left
// unwritten shows).
inline Vtrl::CPtr<Image::IImage> Plane(int32_t width, int32_t height)
{
    const Vtrl::CPtr<Image::IImage> plane = Services()->CreateMappedGrayImage(width, height, 300, 4);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(plane);
    for (int32_t y = 0; y < height; ++y) {
        std::fill_n(writer->LockLine(y), width, uint8_t{77});
        writer->UnlockLine(y);
    }
    return plane;
}

} // namespace FilterTesting
